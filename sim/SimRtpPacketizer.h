#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KestroSim {

// Cuts one message into RTP packets (12-byte header, no CSRC, no padding):
// consecutive sequence numbers (16-bit, wrapping), one timestamp, the
// marker on the last packet.
class SimRtpPacketizer
{
public:
    struct Options
    {
        size_t mChunkSize = 1400;
        uint8_t mPayloadType = 0x40;
        bool mExtension = false;
        uint32_t mSsrc = 0x4B53494D;
    };

    // At least one packet; an empty message gives none.
    static std::vector<std::vector<uint8_t>> Split(const std::vector<uint8_t>& aMessage, uint16_t aFirstSequence,
                                                   uint32_t aTimestamp, const Options& aOptions);

    // One packet header with the given fields.
    static std::vector<uint8_t> Header(uint16_t aSequence, uint32_t aTimestamp, bool aMarker,
                                       const Options& aOptions);
};

} // namespace KestroSim

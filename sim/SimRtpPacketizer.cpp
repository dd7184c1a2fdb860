/*
 * Splits one message into RTP packets. Split walks the message in chunks of mChunkSize bytes and
 * prefixes each chunk with a header from Header. The packets get consecutive sequence numbers from
 * aFirstSequence, share one timestamp, and only the final chunk carries the marker.
 */
#include "SimRtpPacketizer.h"

#include <algorithm>

namespace KestroSim {

std::vector<uint8_t> SimRtpPacketizer::Header(uint16_t aSequence, uint32_t aTimestamp, bool aMarker,
                                              const Options& aOptions)
{
    std::vector<uint8_t> header(12, 0);
    // 0x80 is version 2; the extension option sets only the X bit and appends no extension header.
    header[0] = static_cast<uint8_t>(0x80 | (aOptions.mExtension ? 0x10 : 0));
    header[1] = static_cast<uint8_t>((aMarker ? 0x80 : 0) | (aOptions.mPayloadType & 0x7F));
    header[2] = static_cast<uint8_t>(aSequence >> 8);
    header[3] = static_cast<uint8_t>(aSequence);
    for (int i = 0; i < 4; ++i) {
        header[4 + i] = static_cast<uint8_t>(aTimestamp >> (24 - 8 * i));
        header[8 + i] = static_cast<uint8_t>(aOptions.mSsrc >> (24 - 8 * i));
    }
    return header;
}

std::vector<std::vector<uint8_t>> SimRtpPacketizer::Split(const std::vector<uint8_t>& aMessage,
                                                          uint16_t aFirstSequence, uint32_t aTimestamp,
                                                          const Options& aOptions)
{
    std::vector<std::vector<uint8_t>> packets;
    // A chunk size of 0 is treated as 1 so the loop always advances. Example: 3000 bytes in chunks
    // of 1400 give 1400, 1400 and 200 bytes with sequences n, n + 1 and n + 2, and the marker on
    // the third.
    const size_t chunk = std::max<size_t>(aOptions.mChunkSize, 1);
    uint16_t sequence = aFirstSequence;
    for (size_t offset = 0; offset < aMessage.size(); offset += chunk) {
        const size_t length = std::min(chunk, aMessage.size() - offset);
        const bool last = offset + length == aMessage.size();
        std::vector<uint8_t> packet = Header(sequence, aTimestamp, last, aOptions);
        packet.insert(packet.end(), aMessage.begin() + static_cast<std::ptrdiff_t>(offset),
                      aMessage.begin() + static_cast<std::ptrdiff_t>(offset + length));
        packets.push_back(std::move(packet));
        // Wraps from 65535 to 0.
        sequence = static_cast<uint16_t>(sequence + 1);
    }
    return packets;
}

} // namespace KestroSim

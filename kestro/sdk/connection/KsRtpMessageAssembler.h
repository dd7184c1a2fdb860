#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KestroConnection {

// Reassembles protocol messages carried in RTP packets (payload type 0x40):
// the payloads of consecutive packets of one frame, up to the packet with
// the marker, form one message. Used by KsProtocolTavrixEthernetHadrel and
// callable without sockets.
//
// Frame tracking (per assembler: last sequence number, last timestamp,
// in-frame and first-frame flags):
// - outside a frame, a packet with the marker ends the (partial) frame in
//   progress so that the next packet starts one; a packet with a new
//   timestamp and a sequence number of last + 2 starts a frame at once;
// - inside a frame, a packet with sequence number last + 1 (16-bit, so
//   65535 is followed by 0) is appended; its marker completes the message;
// - any other packet leaves the frame (a gap): it marks a missed frame,
//   once per timestamp (the last gap's timestamp is one value for the
//   process) and never before the first frame was entered;
// - a packet below the last sequence number and above 655 is old and does
//   not count as a gap; the last sequence number and timestamp follow the
//   newest packet, across the wrap from above 64880 to below 655.
//
// A frame that would grow beyond the message size limit is dropped and
// reported by GetError.
class KsRtpMessageAssembler
{
public:
    static constexpr uint8_t PAYLOAD_TYPE = 0x40;
    static constexpr size_t FRAME_RESERVE = 200000;

    // aMaxMessageSize: the largest message accepted.
    explicit KsRtpMessageAssembler(size_t aMaxMessageSize);

    // Back to the state of a new stream (last sequence 0, last timestamp 0,
    // not in a frame, first frame).
    void Reset();
    // Clears the missed flag, the error and the completed message before a
    // read.
    void StartRead();

    // Parses one datagram and follows the frame. std::runtime_error for a
    // packet that is not RTP version 2, has no payload, has the extension
    // flag ("Extended RTP paquet not supported.") or another payload type
    // ("Wrong payload type."). True when the packet completed a message.
    bool AddPacket(const uint8_t* aData, size_t aSize);

    // The last completed message (until StartRead).
    const std::vector<uint8_t>& GetMessage() const;
    bool IsMissed() const;
    // Empty, or why a frame was dropped since StartRead.
    const std::string& GetError() const;

    uint16_t GetLastSequence() const;
    uint32_t GetLastTimestamp() const;
    bool IsInFrame() const;
    bool IsFirstFrame() const;

private:
    static std::atomic<uint32_t> sLastGapTimestamp;

    size_t mMaxMessageSize;
    uint16_t mLastSequence = 0;
    uint32_t mLastTimestamp = 0;
    bool mInFrame = false;
    bool mFirstFrame = true;
    bool mMissed = false;
    std::vector<uint8_t> mFrame;
    std::vector<uint8_t> mMessage;
    std::string mError;
};

} // namespace KestroConnection

/*
 * Rebuilds messages from a stream of RTP packets. Packets in sequence inside a frame are appended
 * until one carries the marker, which hands the frame over as the message. Any other packet breaks
 * the frame and may flag a missed frame. The last sequence number and timestamp persist across
 * reads until Reset, while the missed flag, error text and message are cleared at each read.
 */
#include "connection/KsRtpMessageAssembler.h"

#include "connection/KsRtpPacketReceiver.h"

#include <stdexcept>

namespace KestroConnection {

namespace {

// Sequence numbers below this count as wrapped when the last one was above
// WRAP_HIGH.
constexpr uint16_t sWrapLow = 655;
// Example: with a last sequence of 65000, the sequence 3 counts as wrapped and advances the
// stream.
constexpr uint16_t sWrapHigh = 64880;

} // namespace

// Static, so every assembler in the process shares it: a gap at a given timestamp flags a missed
// frame only once across all instances.
std::atomic<uint32_t> KsRtpMessageAssembler::sLastGapTimestamp{0};

KsRtpMessageAssembler::KsRtpMessageAssembler(size_t aMaxMessageSize)
    : mMaxMessageSize(aMaxMessageSize)
{
    mFrame.reserve(FRAME_RESERVE);
}

void KsRtpMessageAssembler::Reset()
{
    mLastSequence = 0;
    mLastTimestamp = 0;
    mInFrame = false;
    mFirstFrame = true;
    mFrame.clear();
    // Reset also clears the per-read results, so a new stream starts with no leftover message or
    // error.
    StartRead();
}

void KsRtpMessageAssembler::StartRead()
{
    mMissed = false;
    mError.clear();
    mMessage.clear();
}

bool KsRtpMessageAssembler::AddPacket(const uint8_t* aData, size_t aSize)
{
    KsRtpPacketReceiver packet(aData, aSize);
    packet.DecodeHeader();
    if (packet.HasExtension()) {
        throw std::runtime_error("Extended RTP paquet not supported.");
    }
    if (packet.GetPayloadType() != PAYLOAD_TYPE) {
        throw std::runtime_error("Wrong payload type.");
    }

    const uint16_t sequence = packet.GetSequenceNumber();
    const uint32_t timestamp = packet.GetTimestamp();
    bool completed = false;

    bool markerOutsideFrame = false;
    // Outside a frame, a new timestamp with the sequence last+2 starts one. Example: last 100,
    // sequence 102, so mLastSequence becomes 101 and the check below accepts 102 as the next
    // packet.
    if (!mInFrame) {
        markerOutsideFrame = packet.GetMarker();
        if (timestamp != mLastTimestamp && sequence == static_cast<uint16_t>(mLastSequence + 2)) {
            mInFrame = true;
            mFrame.clear();
            mLastSequence = static_cast<uint16_t>(sequence - 1);
        }
    }

    // A sequence behind the last one but above sWrapLow is treated as old and ignored. Lower
    // numbers may be wrapped ones and are not ignored here.
    const bool old = sequence < mLastSequence && sequence > sWrapLow;
    if (!old) {
        if (mInFrame && sequence == static_cast<uint16_t>(mLastSequence + 1)) {
            mFirstFrame = false;
            // An oversized frame is dropped with an error text and ends the frame, without
            // throwing.
            if (mFrame.size() + packet.GetPayloadSize() > mMaxMessageSize) {
                mError = "RTP frame larger than " + std::to_string(mMaxMessageSize) + " bytes";
                mInFrame = false;
                mFrame.clear();
            } else {
                mFrame.insert(mFrame.end(), packet.GetPayload(), packet.GetPayload() + packet.GetPayloadSize());
                if (packet.GetMarker()) {
                    // Hand the frame over without copying it; the frame
                    // takes the message's old storage for the next one.
                    mMessage.swap(mFrame);
                    mFrame.clear();
                    completed = true;
                }
            }
        } else {
            mInFrame = false;
            mFrame.clear();
            // A broken frame flags a miss only for a timestamp not yet recorded, and never before
            // any in-frame packet has arrived in sequence.
            if (timestamp != sLastGapTimestamp.load()) {
                if (!mFirstFrame) {
                    mMissed = true;
                }
                sLastGapTimestamp.store(timestamp);
            }
        }
    }

    // The comparison is done in 32 bits, so 65535 + 1 does not wrap to 0. Old packets never move
    // the last sequence back.
    if (static_cast<uint32_t>(sequence) >= static_cast<uint32_t>(mLastSequence) + 1 ||
        (sequence < sWrapLow && mLastSequence > sWrapHigh)) {
        mLastSequence = sequence;
        mLastTimestamp = timestamp;
    }
    // A marker seen outside a frame closes the previous frame, so the next packet in sequence
    // starts a new frame.
    if (markerOutsideFrame) {
        mInFrame = true;
    }
    return completed;
}

const std::vector<uint8_t>& KsRtpMessageAssembler::GetMessage() const
{
    return mMessage;
}

bool KsRtpMessageAssembler::IsMissed() const
{
    return mMissed;
}

const std::string& KsRtpMessageAssembler::GetError() const
{
    return mError;
}

uint16_t KsRtpMessageAssembler::GetLastSequence() const
{
    return mLastSequence;
}

uint32_t KsRtpMessageAssembler::GetLastTimestamp() const
{
    return mLastTimestamp;
}

bool KsRtpMessageAssembler::IsInFrame() const
{
    return mInFrame;
}

bool KsRtpMessageAssembler::IsFirstFrame() const
{
    return mFirstFrame;
}

} // namespace KestroConnection

/*
 * Reads one detection frame set per Fetch. The header comes from the stream queue or follows a
 * written request; its identifier is checked, and its count sizes the echoes result. Echo frames
 * are then pulled and passed to the layout's decoder until that count is reached. After that the
 * header's LED power and timestamp are stored, and a set with a new timestamp is converted and
 * published by a swap. One poll budget covers every wait of a Fetch, and mLastTimestamp keeps the
 * last published timestamp between calls.
 */
#include "device/KsCanFrameSetReader.h"

#include "connection/KsProtocolCan.h"
#include "connection/TxTimeoutException.h"
#include "core/KsEcho.h"
#include "core/KsResultEchoes.h"
#include "core/KsUtils.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensor.h"

#include <stdexcept>
#include <utility>

namespace KestroDevice {

using KestroConnection::KsCanFrame;
using KestroConnection::KsProtocolCan;

namespace {

const char* const sTimeoutText = "Timeout when fetching echoes";

uint32_t Load32(const KsCanFrame& aFrame, size_t aIndex)
{
    return uint32_t(aFrame.mData[aIndex]) | (uint32_t(aFrame.mData[aIndex + 1]) << 8) |
           (uint32_t(aFrame.mData[aIndex + 2]) << 16) | (uint32_t(aFrame.mData[aIndex + 3]) << 24);
}

} // namespace

KsCanFrameSetReader::KsCanFrameSetReader(Layout aLayout)
    : mLayout(std::move(aLayout))
{
    // No echo frame could be read without a decoder, and the LED power byte must index the
    // header's data.
    if (!mLayout.mDecode || mLayout.mLedPowerByte >= sizeof(KsCanFrame::mData)) {
        throw std::invalid_argument("Invalid CAN frame set layout");
    }
}

uint32_t KsCanFrameSetReader::GetLastTimestamp() const
{
    return mLastTimestamp;
}

std::string KsCanFrameSetReader::UnexpectedDataText(uint32_t aId)
{
    return "Unexpected data, id = " + KestroCore::IntToString(aId, 16, false);
}

KsCanFrame KsCanFrameSetReader::WaitForFrame(KsProtocolCan& aProtocol, uint32_t& aBudget)
{
    // aBudget is shared by reference across one Fetch. With 500 polls and a 1 ms sleep after each
    // empty one, the whole set gets about half a second, not each frame.
    while (aBudget > 0) {
        --aBudget;
        if (aProtocol.HasStreamedFrame()) {
            return aProtocol.PopStreamedFrame();
        }
        KestroCore::SleepMilliseconds(1);
    }
    throw KestroException::TxTimeoutException(sTimeoutText, false);
}

void KsCanFrameSetReader::DropStaleFrames(KsProtocolCan& aProtocol)
{
    // The drop is bounded, so a queue that keeps filling still lets the request go out.
    for (size_t dropped = 0; dropped < MAX_DROPPED_FRAMES && aProtocol.HasStreamedFrame(); ++dropped) {
        aProtocol.PopStreamedFrame();
    }
}

bool KsCanFrameSetReader::IsEchoId(uint32_t aId, uint32_t aTxBaseId) const
{
    // Both values are widened so that base + 98 cannot wrap for a base near the top of uint32_t. A
    // base of 0x100 accepts echo ids 0x102 to 0x162.
    const uint64_t id = aId;
    const uint64_t base = aTxBaseId;
    if (mLayout.mEchoOnBaseId && id == base) {
        return true;
    }
    return id >= base + FIRST_ECHO_OFFSET && id <= base + LAST_ECHO_OFFSET;
}

bool KsCanFrameSetReader::Fetch(KsSensor& aSensor, KsProtocolCan& aProtocol, const KsCanFrame& aRequest,
                                uint32_t aTxBaseId)
{
    uint32_t budget = POLL_BUDGET;
    KsCanFrame header;
    if (aProtocol.IsStreaming()) {
        // Streaming sends no request: an empty queue or an empty frame means no set is waiting.
        if (!aProtocol.HasStreamedFrame()) {
            return false;
        }
        header = aProtocol.PopStreamedFrame();
        if (header.IsEmpty()) {
            return false;
        }
    } else {
        DropStaleFrames(aProtocol);
        if (!aProtocol.WriteFrame(aRequest)) {
            throw KestroException::TxTimeoutException(sTimeoutText, false);
        }
        if (mLayout.mAnsweredRequest) {
            const KsCanFrame answer = aProtocol.PopAnswer();
            // The answer's d0 must repeat the request's command byte.
            if (answer.mData[0] != aRequest.mData[0]) {
                throw std::runtime_error(UnexpectedDataText(answer.mId));
            }
            header = WaitForFrame(aProtocol, budget);
        } else {
            // The write waited for the set's first frame.
            header = aProtocol.PopStreamedFrame();
        }
    }
    if (uint64_t(header.mId) != uint64_t(aTxBaseId) + HEADER_OFFSET) {
        throw std::runtime_error(UnexpectedDataText(header.mId));
    }

    KestroConnection::KsResultEchoes& echoes = *aSensor.GetResultEchoes();
    const uint32_t count = header.mData[0];
    // The count is set before decoding, so the room handed to the decoder never passes the
    // records.
    echoes.SetEchoCount(count);
    KestroConnection::KsEcho* records = echoes.GetEchoes(0).Records().data();
    uint32_t decoded = 0;
    while (decoded < count) {
        const KsCanFrame frame = WaitForFrame(aProtocol, budget);
        if (!IsEchoId(frame.mId, aTxBaseId)) {
            throw std::runtime_error(UnexpectedDataText(frame.mId));
        }
        const uint32_t room = count - decoded;
        const uint32_t taken = mLayout.mDecode(frame, records + decoded, room);
        // A decoder that takes nothing, or more than the room, ends the loop. With count 5, takes
        // of 2, 2 and 1 end at 5, while 2, 2 and 0 leave 4 and fail the check below.
        if (taken == 0 || taken > room) {
            break;
        }
        decoded += taken;
    }
    if (decoded != count) {
        throw std::runtime_error("Missing echoes");
    }

    const uint8_t ledPower = header.mData[mLayout.mLedPowerByte];
    echoes.GetBuffer()->SetPropertyRawStorage(KestroCore::KsPropertyIds::ID_CURRENT_LED_POWER, &ledPower, 1, 1);
    const uint32_t timestamp = Load32(header, 4);
    echoes.SetTimestamp(timestamp);
    // When the timestamp matches the last published one, the Cartesian computation and the swap
    // are skipped. Because mLastTimestamp starts at 0, a first set stamped 0 also gives false.
    if (timestamp == mLastTimestamp) {
        return false;
    }
    aSensor.ComputeCartesianEchoes();
    echoes.Swap();
    // The timestamp is recorded only after the conversion and the swap have returned.
    mLastTimestamp = timestamp;
    return true;
}

} // namespace KestroDevice

/*
 * Speaks a sensor's request/answer and streaming protocol over a KsInterfaceCan, in two variants
 * chosen by the aZarn flag. Received frames arrive through the interface's NEW_DATA signal in
 * Callback, which sorts each one into an answer queue or a stream queue. Query and the streaming
 * switch write a request and then pop the answer queue. HasStreamedFrame and HasAnswer trigger one
 * interface read when their queue is empty. Streaming is switched off by the constructor when the
 * interface is already connected, and by Connect right after it connects.
 */
#include "connection/KsProtocolCan.h"

#include "connection/KsConnectionInfoCan.h"
#include "connection/KsInterfaceCan.h"
#include "core/KsUtils.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace KestroConnection {

namespace {

// For Belunex sensors, the streaming switch is written up to five times until an answer is queued.
constexpr int BELUNEX_SWITCH_ATTEMPTS = 5;
constexpr uint32_t SWITCH_SETTLE_MS = 10;

// Runs in the constructor's initialiser list, so a non-CAN interface is rejected before the base
// class stores it.
KsInterfaceCan* CheckedInterface(KsConnection* aInterface)
{
    auto* can = dynamic_cast<KsInterfaceCan*>(aInterface);
    if (can == nullptr) {
        throw std::invalid_argument("The CAN protocol needs a CAN interface");
    }
    return can;
}

// Bytes 2 to 7 are left as KsCanFrame constructs them.
KsCanFrame Command(uint8_t aCommand, uint8_t aSecond)
{
    KsCanFrame frame;
    frame.mData[0] = aCommand;
    frame.mData[1] = aSecond;
    return frame;
}

} // namespace

KsProtocolCan::KsProtocolCan(KsConnectionInfo* aInfo, KsConnection* aInterface, bool aZarn)
    : KsConnection(aInfo, CheckedInterface(aInterface))
    , mCan(static_cast<KsInterfaceCan*>(aInterface))
    , mZarn(aZarn)
{
    if (dynamic_cast<KsConnectionInfoCan*>(aInfo) == nullptr) {
        throw std::invalid_argument("The CAN protocol needs a CAN connection description");
    }
    // Subscribes before anything is written, so answers to the first streaming switch reach the
    // queues.
    mCan->ConnectSignal(this, NEW_DATA);
    if (mCan->IsConnected()) {
        SetStreamingDetections(false, 0);
    }
}

KsProtocolCan::~KsProtocolCan()
{
    mCan->DisconnectSignal(this, NEW_DATA);
    // The signal is detached first, so Callback is not called during destruction; the interface is
    // disconnected only when it reports IsMaster.
    if (mCan->IsMaster()) {
        try {
            mCan->Disconnect();
        } catch (...) {
            // Nothing to report to while being destroyed.
        }
    }
    mAnswers.clear();
    mStream.clear();
}

void KsProtocolCan::Callback(KestroCore::KsObject* aSender, SIGNALS aSignal, void* aExtraData)
{
    // Any other sender or signal, or a null frame, is treated as a logic error.
    if (aSender != mCan || aSignal != NEW_DATA || aExtraData == nullptr) {
        throw std::logic_error("Unhandled signal");
    }
    const KsCanFrame& frame = *static_cast<const KsCanFrame*>(aExtraData);
    const uint16_t base = static_cast<KsConnectionInfoCan*>(GetConnectionInfo())->GetBaseTxId();
    bool answer = false;
    if (mZarn) {
        // With base Tx id 0x100, a Zarn answer has id 0x101 with bit 7 set in byte 0, and a
        // Belunex answer has id 0x100. Every other frame goes to the stream queue.
        answer = uint32_t(frame.mId) == uint32_t(base) + 1 && (frame.mData[0] & 0x80) != 0;
    } else {
        answer = frame.mId == base;
    }
    (answer ? mAnswers : mStream).push_back(frame);
}

void KsProtocolCan::Connect()
{
    mCan->Connect();
    SetStreamingDetections(false, 0);
}

void KsProtocolCan::Disconnect()
{
    mCan->Disconnect();
}

void KsProtocolCan::SetStreamingDetections(bool aOn, uint8_t aParameter)
{
    if (mZarn) {
        // Zarn: a single plain write, with no answer awaited.
        WriteFrameNoAnswer(Command(aOn ? ZARN_STREAM_ON : ZARN_STREAM_OFF, aParameter));
    } else {
        const KsCanFrame request = Command(aOn ? BELUNEX_STREAM_ON : BELUNEX_STREAM_OFF, aParameter);
        bool answered = false;
        for (int attempt = 0; attempt < BELUNEX_SWITCH_ATTEMPTS && !answered; ++attempt) {
            WriteFrame(request);
            // An empty frame from PopAnswer means no answer yet. An answer that reports a failure
            // throws from PopAnswer instead of being retried.
            answered = !PopAnswer().IsEmpty();
        }
        if (!answered) {
            throw std::runtime_error("Couldnt change streaming detection status - No answer from sensor");
        }
    }
    // The state is recorded only after the switch succeeded, then the code pauses 10 ms before
    // returning.
    mStreaming = aOn;
    KestroCore::SleepMilliseconds(SWITCH_SETTLE_MS);
}

bool KsProtocolCan::IsStreaming() const
{
    return mStreaming;
}

KsCanFrame KsProtocolCan::QueryCommand(uint8_t aCommand, uint8_t aSubId)
{
    return Query(Command(aCommand, aSubId));
}

KsCanFrame KsProtocolCan::Query(const KsCanFrame& aRequest)
{
    // An answer that came after an earlier request gave up must not pass for
    // the answer to this one.
    mAnswers.clear();
    if (!WriteFrame(aRequest)) {
        throw std::runtime_error("Couldnt get any answer from sensor");
    }
    const KsCanFrame answer = PopAnswer();
    // Zarn answers carry the command plus 128, so request 0x05 expects 0x85; Belunex answers echo
    // the command unchanged. Byte 1, the sub id, must match in both variants.
    const uint8_t command = mZarn ? uint8_t(aRequest.mData[0] + 128) : aRequest.mData[0];
    if (answer.mData[0] != command || answer.mData[1] != aRequest.mData[1]) {
        throw std::runtime_error("Got erroneous data. Received " + std::to_string(answer.mData[0]) + "/" +
                                 std::to_string(answer.mData[1]));
    }
    return answer;
}

KsCanFrame KsProtocolCan::PopAnswer()
{
    if (mAnswers.empty()) {
        return KsCanFrame();
    }
    const KsCanFrame answer = mAnswers.front();
    mAnswers.pop_front();
    // Bytes 2 to 7 all 0xFF mark a refused command, and the error names it in hex; a Zarn answer
    // byte 0x85 reports 5.
    if (std::all_of(answer.mData + 2, answer.mData + 8, [](uint8_t aByte) { return aByte == 0xFF; })) {
        // Zarn sensors set bit 7 of the command in their answers.
        const uint8_t command = mZarn ? uint8_t(answer.mData[0] & 0x7F) : answer.mData[0];
        throw std::runtime_error("Sensor failed to process command:" + KestroCore::IntToString(command, 16, false));
    }
    return answer;
}

KsCanFrame KsProtocolCan::PopStreamedFrame()
{
    if (mStream.empty()) {
        return KsCanFrame();
    }
    const KsCanFrame frame = mStream.front();
    mStream.pop_front();
    return frame;
}

bool KsProtocolCan::HasStreamedFrame()
{
    if (mStream.empty()) {
        // Makes one interface read only when the queue is empty, then checks the queue again.
        mCan->Read(mCan);
    }
    return !mStream.empty();
}

bool KsProtocolCan::HasAnswer()
{
    if (mAnswers.empty()) {
        mCan->Read(mCan);
    }
    return !mAnswers.empty();
}

bool KsProtocolCan::ReadOnce()
{
    return mCan->Read(mCan);
}

bool KsProtocolCan::WriteFrame(const KsCanFrame& aFrame)
{
    // Requests go to the description's Rx id, while Callback matches answers against the base Tx
    // id.
    return mCan->WriteWithRetry(static_cast<KsConnectionInfoCan*>(GetConnectionInfo())->GetRxId(), aFrame.mData);
}

void KsProtocolCan::WriteFrameNoAnswer(const KsCanFrame& aFrame)
{
    mCan->Write(static_cast<KsConnectionInfoCan*>(GetConnectionInfo())->GetRxId(), aFrame.mData);
}

bool KsProtocolCan::IsZarn() const
{
    return mZarn;
}

KsInterfaceCan* KsProtocolCan::GetCanInterface() const
{
    return mCan;
}

} // namespace KestroConnection

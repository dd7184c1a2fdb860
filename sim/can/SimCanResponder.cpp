/*
 * A responder keeps every frame written on its Rx id and answers requests from a table keyed by
 * command and sub-id, queueing the answer frame on the bus it is attached to. The bus sets mBus
 * through Attach and Detach, and the destructor detaches from it; without a bus, answers and
 * streamed frames are dropped. The streaming switches a request carries set mStreaming, which
 * subclasses read when they override OnRequest and OnBusIdle.
 */
#include "SimCanResponder.h"

namespace KestroSim {

namespace {

// Six 0xFF bytes fill frame bytes 2 to 7 of a refused request.
constexpr SimCanResponder::Payload REFUSAL = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

} // namespace

SimCanResponder::SimCanResponder(Variant aVariant, uint16_t aRxId, uint16_t aBaseTxId)
    : mVariant(aVariant)
    , mRxId(aRxId)
    , mBaseTxId(aBaseTxId)
{
}

SimCanResponder::~SimCanResponder()
{
    // Detaching here stops the bus from calling a responder that has been destroyed.
    if (mBus != nullptr) {
        mBus->Detach(this);
    }
}

SimCanResponder::Variant SimCanResponder::GetVariant() const
{
    return mVariant;
}

uint16_t SimCanResponder::GetRxId() const
{
    return mRxId;
}

uint16_t SimCanResponder::GetBaseTxId() const
{
    return mBaseTxId;
}

uint16_t SimCanResponder::AnswerId() const
{
    return mVariant == Variant::Zarn ? uint16_t(mBaseTxId + 1) : mBaseTxId;
}

void SimCanResponder::SetAnswer(uint8_t aCommand, uint8_t aSubId, const Payload& aPayload)
{
    // A later SetAnswer or Refuse for the same pair replaces the earlier entry.
    mAnswers[{aCommand, aSubId}] = aPayload;
}

void SimCanResponder::Refuse(uint8_t aCommand, uint8_t aSubId)
{
    mAnswers[{aCommand, aSubId}] = REFUSAL;
}

void SimCanResponder::SetSilent(bool aSilent)
{
    mSilent = aSilent;
}

void SimCanResponder::SetAnswerDelayReads(int aReads)
{
    mDelayReads = aReads;
}

const std::vector<std::pair<uint8_t, uint8_t>>& SimCanResponder::StreamingSwitches() const
{
    return mSwitches;
}

bool SimCanResponder::IsStreaming() const
{
    return mStreaming;
}

const std::vector<SimCanBus::Frame>& SimCanResponder::Received() const
{
    return mReceived;
}

void SimCanResponder::SendStreamedFrame(uint16_t aOffset, const std::vector<uint8_t>& aData, int aDelayReads)
{
    if (mBus != nullptr) {
        mBus->QueueFrame(uint32_t(mBaseTxId) + aOffset, aData, aDelayReads);
    }
}

void SimCanResponder::Answer(uint8_t aCommand, uint8_t aSubId, const Payload& aPayload)
{
    if (mBus == nullptr || mSilent) {
        return;
    }
    SimCanBus::Frame frame;
    frame.mId = AnswerId();
    frame.mLength = 8;
    // Zarn sets the high bit, so command 0x05 is answered with 0x85.
    frame.mData[0] = mVariant == Variant::Zarn ? uint8_t(aCommand | 0x80) : aCommand;
    frame.mData[1] = aSubId;
    for (size_t i = 0; i < aPayload.size(); ++i) {
        frame.mData[2 + i] = aPayload[i];
    }
    // Answer frames always carry 8 bytes and take the delay that is set when they are queued.
    frame.mDelayReads = mDelayReads;
    mBus->QueueFrame(frame);
}

void SimCanResponder::OnRequest(const SimCanBus::Frame& aFrame)
{
    mReceived.push_back(aFrame);
    const uint8_t command = aFrame.mData[0];
    const uint8_t second = aFrame.mData[1];
    const bool zarn = mVariant == Variant::Zarn;
    // Zarn switches streaming on with 5 and off with 3; Belunex uses 3 and 1.
    const uint8_t on = zarn ? 5 : 3;
    const uint8_t off = zarn ? 3 : 1;
    const bool isSwitch = command == on || command == off;
    if (isSwitch) {
        mSwitches.emplace_back(command, second);
        mStreaming = command == on;
    }
    // An answer from the table comes first. A Belunex switch without one is echoed with a zero
    // payload, a Zarn switch gets nothing, and any other request without an entry is not answered.
    const auto answer = mAnswers.find({command, second});
    if (answer != mAnswers.end()) {
        Answer(command, second, answer->second);
    } else if (isSwitch && !zarn) {
        Answer(command, second, Payload{});
    }
}

// Does nothing here, so a plain responder never sends frames on its own.
void SimCanResponder::OnBusIdle()
{
}

} // namespace KestroSim

/*
 * Builds detection frame sets in a model's layout, using the subclass's EncodeHeader and
 * EncodeEchoes, and queues them through SendStreamedFrame. QueueNextFrameSet serves the sets in
 * turn and moves the timestamp on. OnBusIdle calls it while the streaming flag, set by the
 * switches the base OnRequest sees, is on. Subclasses install their answers through Respond, which
 * also applies the refusal and silence faults.
 */
#include "SimCanSensorPersonality.h"

#include <algorithm>
#include <string>

namespace KestroSim {

SimCanSensorPersonality::SimCanSensorPersonality(Variant aVariant, uint16_t aRxId, uint16_t aBaseTxId)
    : SimCanResponder(aVariant, aRxId, aBaseTxId)
{
}

SimCanSensorPersonality::Faults& SimCanSensorPersonality::GetFaults()
{
    return mFaults;
}

std::vector<SimCanSensorPersonality::FrameSet>& SimCanSensorPersonality::FrameSets()
{
    return mFrameSets;
}

void SimCanSensorPersonality::SetNextTimestamp(uint32_t aTimestamp, uint32_t aStep)
{
    mNextTimestamp = aTimestamp;
    mTimestampStep = aStep;
}

uint32_t SimCanSensorPersonality::GetNextTimestamp() const
{
    return mNextTimestamp;
}

size_t SimCanSensorPersonality::ServedSets() const
{
    return mServed;
}

void SimCanSensorPersonality::QueueNextFrameSet()
{
    // While silent or answering only, neither the served count nor the timestamp moves on.
    if (mFaults.mSilent || mFaults.mAnswerOnly) {
        return;
    }
    static const FrameSet empty;
    // Sets are served in a cycle: with 3 sets the fourth request serves the first again. An empty
    // list serves a set with no echoes.
    const FrameSet& set = mFrameSets.empty() ? empty : mFrameSets[mServed % mFrameSets.size()];
    uint32_t timestamp = mNextTimestamp;
    // With mNextTimestamp 10 and a step of 1, sets carry 10, 11, 12. With the repeat fault on from
    // the start, they carry 10, 10, 10, and mNextTimestamp stays at 11.
    if (mFaults.mRepeatTimestamp && mServed > 0) {
        timestamp = mLastTimestamp;
    } else {
        mNextTimestamp += mTimestampStep;
    }
    mLastTimestamp = timestamp;
    ++mServed;

    for (const SimCanBus::Frame& frame : FramesOf(set, timestamp)) {
        // The offset is taken back from the frame's id. All 8 bytes are sent, and make already
        // pads shorter encodings with zeros.
        SendStreamedFrame(uint16_t(frame.mId - GetBaseTxId()), std::vector<uint8_t>(frame.mData, frame.mData + 8));
    }
}

std::vector<SimCanBus::Frame> SimCanSensorPersonality::FramesOf(const FrameSet& aSet, uint32_t aTimestamp) const
{
    const auto make = [this](uint16_t aOffset, const std::vector<uint8_t>& aData) {
        SimCanBus::Frame frame;
        frame.mId = uint32_t(GetBaseTxId()) + aOffset;
        frame.mLength = 8;
        std::copy_n(aData.begin(), std::min<size_t>(aData.size(), 8), frame.mData);
        return frame;
    };
    std::vector<SimCanBus::Frame> frames;
    // By default the header counts echoes, not echo frames.
    const uint8_t count = mFaults.mAnnouncedCount ? *mFaults.mAnnouncedCount : uint8_t(aSet.mEchoes.size());
    frames.push_back(make(mFaults.mHeaderOffset.value_or(1), EncodeHeader(count, aSet.mLedPower, aTimestamp)));
    const std::vector<std::vector<uint8_t>> echoes = EncodeEchoes(aSet.mEchoes);
    for (size_t i = 0; i < echoes.size(); ++i) {
        // The index counts encoded echo frames; the default of -1 matches none.
        if (int(i) == mFaults.mMissingEchoFrame) {
            continue;
        }
        // Only the first echo frame can be moved; the others stay at 2 + i. If frame 0 is also the
        // missing one, the offset is never used.
        const uint16_t offset = (i == 0 && mFaults.mFirstEchoOffset) ? *mFaults.mFirstEchoOffset : uint16_t(2 + i);
        frames.push_back(make(offset, echoes[i]));
    }
    return frames;
}

void SimCanSensorPersonality::Respond(uint8_t aCommand, uint8_t aSubId, const Payload& aPayload)
{
    // Silence is set again at each Respond, so a change to mFaults.mSilent takes effect at the
    // next request.
    SetSilent(mFaults.mSilent);
    if (mFaults.mRefused.count({aCommand, aSubId}) != 0) {
        Refuse(aCommand, aSubId);
    } else {
        SetAnswer(aCommand, aSubId, aPayload);
    }
}

void SimCanSensorPersonality::OnBusIdle()
{
    if (IsStreaming()) {
        QueueNextFrameSet();
    }
}

void SimCanSensorPersonality::Put16(Payload& aPayload, size_t aByte, uint16_t aValue)
{
    // aByte is the frame byte index and the payload starts at frame byte 2. Put16(p, 2, 0x1234)
    // stores p[0] = 0x34 and p[1] = 0x12.
    aPayload[aByte - 2] = uint8_t(aValue);
    aPayload[aByte - 1] = uint8_t(aValue >> 8);
}

void SimCanSensorPersonality::Put32(Payload& aPayload, size_t aByte, uint32_t aValue)
{
    Put16(aPayload, aByte, uint16_t(aValue));
    // The low half goes at aByte and the high half at aByte + 2, both little-endian.
    Put16(aPayload, aByte + 2, uint16_t(aValue >> 16));
}

uint16_t SimCanSensorPersonality::Get16(const SimCanBus::Frame& aFrame, size_t aByte)
{
    // Unlike Put16, this reads frame data at aByte itself, little-endian.
    return uint16_t(aFrame.mData[aByte] | (aFrame.mData[aByte + 1] << 8));
}

uint32_t SimCanSensorPersonality::Get32(const SimCanBus::Frame& aFrame, size_t aByte)
{
    return uint32_t(Get16(aFrame, aByte)) | (uint32_t(Get16(aFrame, aByte + 2)) << 16);
}

SimCanResponder::Payload SimCanSensorPersonality::Slice(const std::vector<uint8_t>& aField, size_t aIndex)
{
    Payload payload{};
    for (size_t i = 0; i < payload.size(); ++i) {
        // Slice i covers field bytes 6i to 6i + 5: slice 1 of a 10-byte field gives bytes 6 to 9
        // and then two zeros.
        const size_t at = 6 * aIndex + i;
        payload[i] = at < aField.size() ? aField[at] : 0;
    }
    return payload;
}

std::vector<uint8_t> SimCanSensorPersonality::Field(const std::string& aText, size_t aSize)
{
    std::vector<uint8_t> field(aSize, 0);
    // Longer text is cut to aSize, so a text that fills the field has no zero byte after it.
    std::copy_n(aText.begin(), std::min(aText.size(), aSize), field.begin());
    return field;
}

} // namespace KestroSim

/*
 * Answers the Zarn variant of the CAN command protocol from one Description that tests may change
 * at any time. OnRequest takes the command and sub-id from the first two data bytes. It sends
 * reads to Information or Configuration and writes to Write, then passes every frame to the base
 * responder. EncodeHeader and EncodeEchoes set the byte layout of detection frames, and the
 * operation mode in the Description chooses between the two echo layouts.
 */
#include "SimZarnCanSensor.h"

namespace KestroSim {

namespace {

constexpr uint8_t FRAME_SET = 4;
constexpr uint8_t READ_INFO = 6;
constexpr uint8_t READ_CONFIG = 7;
constexpr uint8_t WRITE_CONFIG = 8;

} // namespace

SimZarnCanSensor::SimZarnCanSensor(uint16_t aRxId, uint16_t aBaseTxId)
    : SimCanSensorPersonality(Variant::Zarn, aRxId, aBaseTxId)
{
    // Seeds the CAN settings groups (sub-ids 9 and 10) with the bus identifiers, so reading them
    // returns the ids in use until a write changes them.
    mDescription.mTxBaseId = aBaseTxId;
    mDescription.mRxBaseId = aRxId;
    SetName("Zarn CAN");
}

SimZarnCanSensor::Description& SimZarnCanSensor::GetDescription()
{
    return mDescription;
}

void SimZarnCanSensor::SetName(const std::string& aText)
{
    mDescription.mName.fill(0);
    // Fills only the even bytes and leaves each odd byte zero, so each character becomes a
    // two-byte unit with its value first. Text past 32 characters is cut off. For example, "Zarn"
    // gives Z,0,a,0,r,0,n,0 followed by zeros.
    for (size_t i = 0; i < aText.size() && 2 * i < mDescription.mName.size(); ++i) {
        mDescription.mName[2 * i] = uint8_t(aText[i]);
    }
}

SimCanResponder::Payload SimZarnCanSensor::Information(uint8_t aSubId) const
{
    const Description& d = mDescription;
    Payload payload{};
    if (aSubId == 0) {
        Put16(payload, 4, d.mTemperatureRaw);
    } else if (aSubId == 1) {
        Put16(payload, 2, d.mDeviceType);
        Put32(payload, 4, d.mOptions);
    } else if (aSubId == 2) {
        Put16(payload, 2, d.mFirmwareVersion);
    } else if (aSubId == 3) {
        Put16(payload, 2, d.mFpgaVersion);
        payload[4] = d.mHealth;
    } else if (aSubId >= 4 && aSubId <= 9) {
        // Long text fields are read in pieces: the sub-id minus the range's first id picks the
        // slice. Sub-id 12 returns slice 2 of the 64-byte name, and the 32-byte serial uses six
        // sub-ids, 4 to 9.
        payload = Slice(Field(d.mSerialNumber, 32), aSubId - 4);
    } else if (aSubId >= 10 && aSubId <= 20) {
        payload = Slice(std::vector<uint8_t>(d.mName.begin(), d.mName.end()), aSubId - 10);
    } else if (aSubId >= 21 && aSubId <= 23) {
        payload = Slice(Field(d.mSoftwarePartNumber, 16), aSubId - 21);
    } else if (aSubId >= 24 && aSubId <= 26) {
        payload = Slice(Field(d.mHardwarePartNumber, 16), aSubId - 24);
    }
    return payload;
}

SimCanResponder::Payload SimZarnCanSensor::Configuration(uint8_t aSubId) const
{
    const Description& d = mDescription;
    Payload payload{};
    switch (aSubId) {
    case 0:
        payload[0] = d.mAccumulation;
        payload[1] = d.mOversampling;
        payload[2] = d.mBaseSamples;
        break;
    case 1:
        payload[0] = d.mRefreshRate;
        break;
    case 2:
        Put32(payload, 4, d.mThreshold);
        break;
    case 9:
        payload[0] = d.mBaudRate;
        payload[1] = d.mFrameFormat;
        Put32(payload, 4, d.mTxBaseId);
        break;
    case 10:
        Put32(payload, 4, d.mRxBaseId);
        break;
    case 11:
        payload[0] = d.mOperationMode;
        payload[1] = d.mMaxEchoes;
        Put16(payload, 4, d.mMessageDelay);
        Put16(payload, 6, d.mCycleDelay);
        break;
    default: {
        // Any other sub-id is a single item. One that is not in mItems, such as 12, is answered
        // with zeros rather than an error.
        const auto item = d.mItems.find(aSubId);
        if (item != d.mItems.end()) {
            Put32(payload, 2, item->second);
        }
        break;
    }
    }
    return payload;
}

void SimZarnCanSensor::Write(uint8_t aSubId, const SimCanBus::Frame& aFrame)
{
    Description& d = mDescription;
    switch (aSubId) {
    case 0:
        d.mAccumulation = aFrame.mData[2];
        d.mOversampling = aFrame.mData[3];
        d.mBaseSamples = aFrame.mData[4];
        break;
    case 1:
        d.mRefreshRate = aFrame.mData[2];
        break;
    case 2:
        d.mThreshold = Get32(aFrame, 4);
        break;
    case 9:
        d.mBaudRate = aFrame.mData[2];
        d.mFrameFormat = aFrame.mData[3];
        d.mTxBaseId = Get32(aFrame, 4);
        break;
    case 10:
        d.mRxBaseId = Get32(aFrame, 4);
        break;
    case 11:
        d.mOperationMode = aFrame.mData[2];
        d.mMaxEchoes = aFrame.mData[3];
        d.mMessageDelay = Get16(aFrame, 4);
        d.mCycleDelay = Get16(aFrame, 6);
        break;
    default:
        // Only items that already exist are overwritten, so a write never adds a sub-id to mItems,
        // and an unknown one is dropped.
        if (d.mItems.count(aSubId) != 0) {
            d.mItems[aSubId] = Get32(aFrame, 2);
        }
        break;
    }
}

void SimZarnCanSensor::OnRequest(const SimCanBus::Frame& aFrame)
{
    const uint8_t command = aFrame.mData[0];
    const uint8_t subId = aFrame.mData[1];
    // A refused command/sub-id pair still gets its normal reply. Refusal only stops the write into
    // the description and the queuing of the next frame set.
    const bool refused = GetFaults().mRefused.count({command, subId}) != 0;
    if (command == READ_INFO) {
        Respond(command, subId, Information(subId));
    } else if (command == READ_CONFIG) {
        Respond(command, subId, Configuration(subId));
    } else if (command == WRITE_CONFIG) {
        if (!refused) {
            Write(subId, aFrame);
        }
        // The reply to a write echoes the request's bytes after the command and sub-id, whether or
        // not the write was applied, so a refused write looks accepted on the bus.
        Payload echo{};
        for (size_t i = 0; i < echo.size(); ++i) {
            echo[i] = aFrame.mData[2 + i];
        }
        Respond(command, subId, echo);
    }
    // Every frame, answered above or not, is also passed to the base responder, and the next frame
    // set is queued only after that call.
    SimCanResponder::OnRequest(aFrame);
    if (command == FRAME_SET && !refused) {
        QueueNextFrameSet();
    }
}

std::vector<uint8_t> SimZarnCanSensor::EncodeHeader(uint8_t aCount, uint8_t aLedPower, uint32_t aTimestamp) const
{
    // Eight bytes: the count, a zero, the LED power, a zero, then the timestamp little-endian, so
    // 0x12345678 becomes 78 56 34 12.
    return {aCount, 0, aLedPower, 0, uint8_t(aTimestamp), uint8_t(aTimestamp >> 8), uint8_t(aTimestamp >> 16),
            uint8_t(aTimestamp >> 24)};
}

std::vector<std::vector<uint8_t>> SimZarnCanSensor::EncodeEchoes(const std::vector<Echo>& aEchoes) const
{
    std::vector<std::vector<uint8_t>> frames;
    // Bit 3 (value 8) of the operation mode, set by default, chooses the wide layout: one echo per
    // eight-byte frame with 16-bit distance and amplitude, then flags and channel.
    if ((mDescription.mOperationMode & 8) != 0) {
        for (const Echo& echo : aEchoes) {
            frames.push_back({uint8_t(echo.mDistance), uint8_t(echo.mDistance >> 8), uint8_t(echo.mAmplitude),
                              uint8_t(echo.mAmplitude >> 8), uint8_t(echo.mFlags), uint8_t(echo.mChannel), 0, 0});
        }
        return frames;
    }
    // Compact layout: two echoes per frame, four bytes each. An odd count leaves the second half
    // of the last frame zero, so five echoes make three frames.
    for (size_t i = 0; i < aEchoes.size(); i += 2) {
        std::vector<uint8_t> frame(8, 0);
        for (size_t k = 0; k < 2 && i + k < aEchoes.size(); ++k) {
            const Echo& echo = aEchoes[i + k];
            // Keeps the low 12 bits of the amplitude and the low 4 of the channel: amplitude
            // 0x0ABC on channel 3 packs to 0x3ABC, sent as BC 3A.
            const uint16_t packed = uint16_t((echo.mAmplitude & 0x0FFF) | ((echo.mChannel & 0x0F) << 12));
            frame[4 * k] = uint8_t(echo.mDistance);
            frame[4 * k + 1] = uint8_t(echo.mDistance >> 8);
            frame[4 * k + 2] = uint8_t(packed);
            frame[4 * k + 3] = uint8_t(packed >> 8);
        }
        frames.push_back(frame);
    }
    return frames;
}

} // namespace KestroSim

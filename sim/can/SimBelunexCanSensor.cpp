/*
 * Simulates the Belunex variant of a CAN sensor. Byte 0 of each request frame holds the command
 * and byte 1 the sub id. OnRequest answers reads of constants and configuration from the mutable
 * Description, applies configuration writes and echoes them, then hands every request to the base
 * responder. A frame set is queued only after the base has handled the request, and the two
 * encoders give the byte layout of the set's header and echo frames. Base-class faults decide
 * whether a write applies and whether a frame set is sent.
 */
#include "SimBelunexCanSensor.h"

namespace KestroSim {

namespace {

constexpr uint8_t FRAME_SET = 2;
constexpr uint8_t READ_CONSTANTS = 4;
constexpr uint8_t READ_CONFIG = 5;
constexpr uint8_t WRITE_CONFIG = 6;

} // namespace

SimBelunexCanSensor::SimBelunexCanSensor(uint16_t aRxId, uint16_t aBaseTxId)
    : SimCanSensorPersonality(Variant::Belunex, aRxId, aBaseTxId)
{
    // The description's base ids start out equal to the bus identifiers given to the base class;
    // later writes change only the description.
    mDescription.mTxBaseId = aBaseTxId;
    mDescription.mRxBaseId = aRxId;
}

SimBelunexCanSensor::Description& SimBelunexCanSensor::GetDescription()
{
    return mDescription;
}

void SimBelunexCanSensor::SetFrameSetAnswerByte(std::optional<uint8_t> aByte)
{
    mFrameSetAnswerByte = aByte;
}

SimCanResponder::Payload SimBelunexCanSensor::Constants(uint8_t aSubId) const
{
    const Description& d = mDescription;
    // Each 16-bit version becomes two little-endian bytes, giving 8 bytes for four numbers. The
    // sub id minus the first of its pair picks the slice, so sub id 3 gives slice 1 of the
    // firmware bytes.
    const auto versions = [](const std::array<uint16_t, 4>& aNumbers) {
        std::vector<uint8_t> bytes;
        for (uint16_t number : aNumbers) {
            bytes.push_back(uint8_t(number));
            bytes.push_back(uint8_t(number >> 8));
        }
        return bytes;
    };
    Payload payload{};
    // Sub ids outside 0 to 30 answer an all-zero payload.
    if (aSubId == 0) {
        Put16(payload, 2, d.mSegments);
    } else if (aSubId == 1) {
        Put16(payload, 2, d.mDeviceType);
        Put32(payload, 4, d.mOptions);
    } else if (aSubId == 2 || aSubId == 3) {
        payload = Slice(versions(d.mFirmwareVersion), aSubId - 2);
    } else if (aSubId == 4 || aSubId == 5) {
        payload = Slice(versions(d.mBootLoaderVersion), aSubId - 4);
    } else if (aSubId == 6) {
        Put16(payload, 2, d.mFpgaVersion);
        payload[4] = d.mHealth;
    } else if (aSubId >= 7 && aSubId <= 12) {
        // Each string is passed through Field with 32 and split over six sub ids; for example, sub
        // id 9 gives slice 2 of the serial number.
        payload = Slice(Field(d.mSerialNumber, 32), aSubId - 7);
    } else if (aSubId >= 13 && aSubId <= 18) {
        payload = Slice(Field(d.mName, 32), aSubId - 13);
    } else if (aSubId >= 19 && aSubId <= 24) {
        payload = Slice(Field(d.mHardwarePartNumber, 32), aSubId - 19);
    } else if (aSubId >= 25 && aSubId <= 30) {
        payload = Slice(Field(d.mSoftwarePartNumber, 32), aSubId - 25);
    }
    return payload;
}

SimCanResponder::Payload SimBelunexCanSensor::Configuration(uint8_t aSubId) const
{
    const Description& d = mDescription;
    Payload payload{};
    // Groups other than 0 to 6 and 8, including 7, answer all zeros.
    switch (aSubId) {
    case 0:
        payload[0] = d.mAccumulation;
        payload[1] = d.mOversampling;
        payload[2] = d.mBaseSamples;
        break;
    case 1:
        payload[0] = d.mSmoothing;
        Put32(payload, 4, d.mThreshold);
        break;
    case 2:
        payload[0] = d.mLedPower;
        payload[1] = d.mDelayEchoes;
        Put16(payload, 4, d.mDelayFrames);
        break;
    case 3:
        Put16(payload, 2, d.mDistanceUnits);
        Put16(payload, 4, d.mAcquisitionOptions);
        break;
    case 4:
        payload[0] = d.mBaudRate;
        payload[1] = d.mFrameFormat;
        Put32(payload, 4, d.mTxBaseId);
        break;
    case 5:
        Put32(payload, 4, d.mRxBaseId);
        break;
    case 6:
        payload[1] = d.mMaxEchoes;
        Put16(payload, 4, d.mMessageDelay);
        Put16(payload, 6, d.mCycleDelay);
        break;
    case 8:
        Put32(payload, 4, d.mSegmentEnable);
        break;
    default:
        break;
    }
    return payload;
}

void SimBelunexCanSensor::Write(uint8_t aSubId, const SimCanBus::Frame& aFrame)
{
    Description& d = mDescription;
    // Only the listed groups change the description; any other sub id is still echoed by OnRequest
    // but has no effect.
    switch (aSubId) {
    case 0:
        d.mAccumulation = aFrame.mData[2];
        d.mOversampling = aFrame.mData[3];
        d.mBaseSamples = aFrame.mData[4];
        break;
    case 1:
        d.mSmoothing = aFrame.mData[2];
        d.mThreshold = Get32(aFrame, 4);
        break;
    case 2:
        d.mLedPower = aFrame.mData[2];
        d.mDelayEchoes = aFrame.mData[3];
        d.mDelayFrames = Get16(aFrame, 4);
        break;
    case 3:
        d.mDistanceUnits = Get16(aFrame, 2);
        d.mAcquisitionOptions = Get16(aFrame, 4);
        break;
    case 4:
        d.mBaudRate = aFrame.mData[2];
        d.mFrameFormat = aFrame.mData[3];
        d.mTxBaseId = Get32(aFrame, 4);
        break;
    case 5:
        d.mRxBaseId = Get32(aFrame, 4);
        break;
    case 6:
        d.mMaxEchoes = aFrame.mData[3];
        d.mMessageDelay = Get16(aFrame, 4);
        d.mCycleDelay = Get16(aFrame, 6);
        break;
    case 8:
        d.mSegmentEnable = Get32(aFrame, 4);
        break;
    default:
        break;
    }
}

void SimBelunexCanSensor::OnRequest(const SimCanBus::Frame& aFrame)
{
    const uint8_t command = aFrame.mData[0];
    const uint8_t subId = aFrame.mData[1];
    // Refusal is looked up per command and sub id pair. It blocks only a configuration write and
    // the queuing of a frame set; both commands are still answered.
    const bool refused = GetFaults().mRefused.count({command, subId}) != 0;
    bool frameSet = false;
    if (command == READ_CONSTANTS) {
        Respond(command, subId, Constants(subId));
    } else if (command == READ_CONFIG) {
        Respond(command, subId, Configuration(subId));
    } else if (command == WRITE_CONFIG) {
        if (!refused) {
            Write(subId, aFrame);
        }
        // The echo copies the request's bytes from data byte 2 onward, so it confirms what was
        // sent whether or not the write applied.
        Payload echo{};
        for (size_t i = 0; i < echo.size(); ++i) {
            echo[i] = aFrame.mData[2 + i];
        }
        Respond(command, subId, echo);
    } else if (command == FRAME_SET) {
        // When an answer byte is set, silence is switched on and the answer is streamed with that
        // d0 and the sub id. Only a request with a command not handled here sets silence back to
        // the fault setting.
        frameSet = !refused && !GetFaults().mSilent;
        if (mFrameSetAnswerByte && frameSet) {
            // The answer goes out by hand with the byte asked for.
            SetSilent(true);
            SendStreamedFrame(0, {*mFrameSetAnswerByte, subId, 0, 0, 0, 0, 0, 0});
        } else {
            Respond(command, subId, Payload{});
        }
    } else {
        // Other commands, such as streaming on and off, reset silence to the fault setting before
        // the base responder sees them.
        SetSilent(GetFaults().mSilent);
    }
    SimCanResponder::OnRequest(aFrame);
    if (frameSet) {
        QueueNextFrameSet();
    }
}

std::vector<uint8_t> SimBelunexCanSensor::EncodeHeader(uint8_t aCount, uint8_t aLedPower, uint32_t aTimestamp) const
{
    // Count, LED power, two zero bytes, then the timestamp little-endian: 0x01020304 gives 04 03
    // 02 01.
    return {aCount, aLedPower, 0, 0, uint8_t(aTimestamp), uint8_t(aTimestamp >> 8), uint8_t(aTimestamp >> 16),
            uint8_t(aTimestamp >> 24)};
}

std::vector<std::vector<uint8_t>> SimBelunexCanSensor::EncodeEchoes(const std::vector<Echo>& aEchoes) const
{
    std::vector<std::vector<uint8_t>> frames;
    for (const Echo& echo : aEchoes) {
        // One 8-byte frame per echo: the low 16 bits of distance, amplitude, flags and channel,
        // each little-endian. A distance of 1234 (0x04D2) gives D2 04.
        frames.push_back({uint8_t(echo.mDistance), uint8_t(echo.mDistance >> 8), uint8_t(echo.mAmplitude),
                          uint8_t(echo.mAmplitude >> 8), uint8_t(echo.mFlags), uint8_t(echo.mFlags >> 8),
                          uint8_t(echo.mChannel), uint8_t(echo.mChannel >> 8)});
    }
    return frames;
}

} // namespace KestroSim

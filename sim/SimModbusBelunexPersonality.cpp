/*
 * Simulates a Belunex sensor behind its carrier board. Report Slave ID and detection requests are
 * answered here, and every other request goes on to the carrier personality. Both local answers
 * come from the static builders and are then adjusted by fault knobs held under mBelunexMutex.
 * Detection frames enter a queue through QueueFrame, and each 0x41 request takes one out; once the
 * queue is empty, mLastFrame is answered again. Port writes can be turned into exceptions before
 * the carrier sees them.
 */
#include "SimModbusBelunexPersonality.h"

#include <algorithm>

namespace KestroSim {

namespace {

constexpr size_t TEXT_FIELD = 32;
constexpr size_t CRC_SIZE = 2;
constexpr uint16_t REGISTER_COUNT = 14;

// Little-endian, low byte first: 0x1234 becomes 34 12, and bits above 16 are dropped.
void Put16(std::vector<uint8_t>& aOut, uint32_t aValue)
{
    aOut.push_back(static_cast<uint8_t>(aValue));
    aOut.push_back(static_cast<uint8_t>(aValue >> 8));
}

// Low word first, so 0x00000021 becomes 21 00 00 00.
void Put32(std::vector<uint8_t>& aOut, uint32_t aValue)
{
    Put16(aOut, aValue & 0xFFFF);
    Put16(aOut, aValue >> 16);
}

// Always writes exactly 32 bytes, cutting longer texts and zero-padding shorter ones, so every
// later field keeps a fixed offset.
void PutText(std::vector<uint8_t>& aOut, const std::string& aText)
{
    for (size_t i = 0; i < TEXT_FIELD; ++i) {
        aOut.push_back(i < aText.size() ? static_cast<uint8_t>(aText[i]) : 0);
    }
}

} // namespace

SimModbusBelunexPersonality::SimModbusBelunexPersonality()
    : SimModbusBelunexPersonality(Identity{}, Description{})
{
}

SimModbusBelunexPersonality::SimModbusBelunexPersonality(Identity aIdentity, Description aCarrier)
    : SimModbusCarrierPersonality(std::move(aCarrier))
    , mIdentity(std::move(aIdentity))
{
    SetHoldingRegisters(0, DefaultRegisters());
}

SimModbusBelunexPersonality::~SimModbusBelunexPersonality() = default;

std::vector<uint16_t> SimModbusBelunexPersonality::DefaultRegisters()
{
    // Accumulation, oversampling, points, (3), threshold offset x 64, laser
    // intensity, acquisition options, LED change delay, (8), saturated
    // channels, (engine), smoothing, segments enable, (13).
    std::vector<uint16_t> registers{5, 3, 40, 0, 128, 53, 0x0003, 16, 0, 2, 1, 4, 0x01FF, 0};
    // Guarantees exactly REGISTER_COUNT values: a shorter list would be zero-padded and a longer
    // one cut.
    registers.resize(REGISTER_COUNT);
    return registers;
}

void SimModbusBelunexPersonality::QueueFrame(const Frame& aFrame)
{
    std::lock_guard<std::mutex> lock(mBelunexMutex);
    mFrames.push_back(aFrame);
}

void SimModbusBelunexPersonality::SetFrame(const Frame& aFrame)
{
    std::lock_guard<std::mutex> lock(mBelunexMutex);
    // Emptying the queue keeps older queued frames from replacing aFrame at the next detection
    // request.
    mFrames.clear();
    mLastFrame = aFrame;
}

void SimModbusBelunexPersonality::SetReportSlaveIdLength(size_t aLength)
{
    std::lock_guard<std::mutex> lock(mBelunexMutex);
    mReportLength = aLength;
}

void SimModbusBelunexPersonality::SetPortWriteExceptionCode(uint8_t aCode)
{
    std::lock_guard<std::mutex> lock(mBelunexMutex);
    mPortWriteException = aCode;
}

std::optional<std::vector<uint8_t>> SimModbusBelunexPersonality::Answer(const std::vector<uint8_t>& aRequest)
{
    // Too short to hold address and function, so no answer at all is given rather than an
    // exception.
    if (aRequest.size() < 2) {
        return std::nullopt;
    }
    const uint8_t function = aRequest[1];
    if (function == FC_REPORT_SLAVE_ID) {
        std::lock_guard<std::mutex> lock(mBelunexMutex);
        std::vector<uint8_t> answer = ReportSlaveIdAnswer(aRequest[0], mIdentity);
        // A fault length L (with CRC) cuts or zero-pads the 156-byte body to L - 2 bytes, and
        // lengths below 5 count as 5, so address, function and count byte stay. The count byte
        // still says 153. Example: L = 100 gives 98 bytes, and L = 2 gives 3.
        if (mReportLength != 0) {
            answer.resize(std::max<size_t>(mReportLength, 3 + CRC_SIZE) - CRC_SIZE);
        }
        return answer;
    }
    if (function == FC_DETECTIONS) {
        std::lock_guard<std::mutex> lock(mBelunexMutex);
        // Each request consumes one queued frame; with the queue empty, the last frame answered or
        // the one given to SetFrame is repeated.
        if (!mFrames.empty()) {
            mLastFrame = mFrames.front();
            mFrames.pop_front();
        }
        return DetectionAnswer(aRequest[0], mLastFrame);
    }
    // Faulted port writes never reach the carrier, so they are not logged in its request list and
    // its ports stay as they were. The code is read under the lock, but the exception is built
    // after releasing it.
    if (function == FC_CARRIER && aRequest.size() >= 3 && (aRequest[2] == 1 || aRequest[2] == 5)) {
        uint8_t code = 0;
        {
            std::lock_guard<std::mutex> lock(mBelunexMutex);
            code = mPortWriteException;
        }
        if (code != 0) {
            return ExceptionAnswer(aRequest, code);
        }
    }
    return SimModbusCarrierPersonality::Answer(aRequest);
}

std::vector<uint8_t> SimModbusBelunexPersonality::ReportSlaveIdAnswer(uint8_t aAddress, const Identity& aIdentity)
{
    // The count byte is 153, the bytes after it without CRC: 32 + 1 + 3 x 32 + 8 + 8 + 2 + 4 + 2.
    std::vector<uint8_t> answer{aAddress, FC_REPORT_SLAVE_ID,
                                static_cast<uint8_t>(REPORT_SLAVE_ID_LENGTH - CRC_SIZE - 3)};
    PutText(answer, aIdentity.mSerialNumber);
    answer.push_back(0xFF);
    PutText(answer, aIdentity.mDeviceName);
    PutText(answer, aIdentity.mPartNumber);
    PutText(answer, aIdentity.mSoftwarePartNumber);
    for (uint16_t word : aIdentity.mFirmware) {
        Put16(answer, word);
    }
    for (uint16_t word : aIdentity.mBootloader) {
        Put16(answer, word);
    }
    Put16(answer, aIdentity.mFpgaVersion);
    Put32(answer, aIdentity.mOptions);
    Put16(answer, aIdentity.mDeviceType);
    return answer;
}

std::vector<uint8_t> SimModbusBelunexPersonality::DetectionAnswer(uint8_t aAddress, const Frame& aFrame)
{
    // A count byte, then 6 bytes per record; two records give 3 + 12 + 7 = 22 bytes.
    std::vector<uint8_t> answer{aAddress, FC_DETECTIONS, static_cast<uint8_t>(aFrame.mRecords.size())};
    for (const Record& record : aFrame.mRecords) {
        Put16(answer, record.mDistance);
        Put16(answer, record.mAmplitude);
        answer.push_back(record.mFlags);
        answer.push_back(record.mChannel);
    }
    // The trailer is 7 bytes: timestamp, LED power and two zero bytes.
    Put32(answer, aFrame.mTimestamp);
    answer.push_back(aFrame.mLedPower);
    answer.push_back(0);
    answer.push_back(0);
    return answer;
}

} // namespace KestroSim

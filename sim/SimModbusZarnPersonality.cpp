/*
 * Simulates a sensor slave with a fixed register map. Answer locks mMutex, lets Dispatch build the
 * reply for Report Slave ID, holding and input reads, single writes or detection frames, and then
 * applies a one-shot truncation set by ShortenNextAnswer. Holding registers start from
 * DefaultRegisters, overlaid by the description. Through the same mutex, the test can refuse
 * addresses, queue detection frames and read back the log of writes. Answers are built without a
 * CRC.
 */
#include "SimModbusZarnPersonality.h"

#include <algorithm>

namespace KestroSim {

namespace {

constexpr uint8_t FC_READ_HOLDING = 0x03;
constexpr uint8_t FC_READ_INPUT = 0x04;
constexpr uint8_t FC_WRITE_SINGLE = 0x06;
constexpr uint8_t FC_REPORT_SLAVE_ID = 0x11;
constexpr uint8_t FC_DETECTIONS = 0x41;
constexpr uint8_t FC_DETECTIONS_EXTENDED = 0x6A;
// This length includes two CRC bytes that ReportSlaveIdAnswer leaves out.
constexpr size_t REPORT_LENGTH = 156;
// This holding register's value caps the records in each detection answer.
constexpr uint16_t MAX_DETECTIONS_REGISTER = 8;

// Writes little-endian, unlike Modbus register data: 0x1234 puts 0x34 and then 0x12.
void Put16(std::vector<uint8_t>& aBytes, size_t aAt, uint16_t aValue)
{
    aBytes[aAt] = static_cast<uint8_t>(aValue & 0xFF);
    aBytes[aAt + 1] = static_cast<uint8_t>(aValue >> 8);
}

void Push16(std::vector<uint8_t>& aBytes, uint16_t aValue)
{
    aBytes.push_back(static_cast<uint8_t>(aValue & 0xFF));
    aBytes.push_back(static_cast<uint8_t>(aValue >> 8));
}

// Copies at most aField characters; the rest of the field keeps the zeros it was created with.
void PutText(std::vector<uint8_t>& aBytes, size_t aAt, size_t aField, const std::string& aText)
{
    for (size_t i = 0; i < aField && i < aText.size(); ++i) {
        aBytes[aAt + i] = static_cast<uint8_t>(aText[i]);
    }
}

// Request words are big-endian, so bytes 0x00 0x1E give 30.
uint16_t RequestWord(const std::vector<uint8_t>& aRequest, size_t aAt)
{
    return static_cast<uint16_t>(aRequest[aAt] << 8 | aRequest[aAt + 1]);
}

} // namespace

SimModbusZarnPersonality::SimModbusZarnPersonality()
    : SimModbusZarnPersonality(Description{})
{
}

SimModbusZarnPersonality::SimModbusZarnPersonality(Description aDescription)
    : mDescription(std::move(aDescription))
    , mHolding(DefaultRegisters())
{
    // Description entries override defaults or add registers beyond 30, which reads and writes
    // then accept.
    for (const auto& [address, value] : mDescription.mHolding) {
        mHolding[address] = value;
    }
}

SimModbusZarnPersonality::~SimModbusZarnPersonality() = default;

std::map<uint16_t, uint16_t> SimModbusZarnPersonality::DefaultRegisters()
{
    std::map<uint16_t, uint16_t> registers;
    // Registers 0 to 30 all exist, so reads and writes anywhere in that range succeed unless an
    // address is refused.
    for (uint16_t address = 0; address <= 30; ++address) {
        registers[address] = 0;
    }
    registers[0] = 4;      // accumulation exponent
    registers[1] = 2;      // oversampling exponent
    registers[2] = 30;     // base point count
    registers[3] = 9;      // refresh rate exponent (type 8)
    registers[4] = 256;    // threshold offset 1.0
    registers[5] = 50;     // LED power %
    registers[6] = 0x0003; // acquisition options
    registers[7] = 10;     // LED change delay
    registers[8] = 48;     // detections per 0x41 answer
    registers[11] = 2;     // smoothing
    registers[14] = 1000;  // distance resolution (mm)
    registers[15] = 0xFFFF;
    registers[18] = 0;
    registers[27] = 1; // stop bits
    registers[28] = 0; // parity
    registers[29] = 4; // 115200
    registers[30] = 1; // slave address
    return registers;
}

void SimModbusZarnPersonality::QueueFrame(const Frame& aFrame)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mFrames.push_back(aFrame);
}

void SimModbusZarnPersonality::SetHoldingRegister(uint16_t aAddress, uint16_t aValue)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mHolding[aAddress] = aValue;
}

uint16_t SimModbusZarnPersonality::GetHoldingRegister(uint16_t aAddress) const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto it = mHolding.find(aAddress);
    // Unknown addresses read as 0 here, though Dispatch answers them with an exception.
    return it == mHolding.end() ? 0 : it->second;
}

std::vector<std::pair<uint16_t, uint16_t>> SimModbusZarnPersonality::GetWrites() const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    return mWrites;
}

void SimModbusZarnPersonality::RefuseRegister(uint16_t aAddress)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mRefused.insert(aAddress);
}

void SimModbusZarnPersonality::AcceptRegister(uint16_t aAddress)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mRefused.erase(aAddress);
}

void SimModbusZarnPersonality::ShortenNextAnswer(uint8_t aFunction, size_t aLength)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    // There is one entry per function, so a second call before the answer replaces the length.
    mShortened[aFunction] = aLength;
}

std::vector<uint8_t> SimModbusZarnPersonality::ReportSlaveIdAnswer(uint8_t aAddress, const Description& aDescription)
{
    // The answer is 154 bytes without CRC. The byte count of 151 leaves out the address, function
    // and count bytes and two CRC bytes from the 156.
    std::vector<uint8_t> answer(REPORT_LENGTH - 2, 0);
    answer[0] = aAddress;
    answer[1] = FC_REPORT_SLAVE_ID;
    answer[2] = static_cast<uint8_t>(REPORT_LENGTH - 5);
    PutText(answer, 3, 32, aDescription.mSerialNumber);
    answer[35] = aDescription.mRunStatus;
    // The device name as 16-bit code units, low byte first.
    for (size_t i = 0; i < 32 && i < aDescription.mDeviceName.size(); ++i) {
        // Each character fills the low byte of its code unit at 36 + 2i and the high byte stays 0,
        // so 32 characters span bytes 36 to 99.
        answer[36 + 2 * i] = static_cast<uint8_t>(aDescription.mDeviceName[i]);
    }
    PutText(answer, 100, 16, aDescription.mSoftwarePartNumber);
    PutText(answer, 116, 16, aDescription.mHardwarePartNumber);
    // The four firmware words sit at bytes 132 to 139, and bytes 140 to 145 stay zero.
    for (size_t i = 0; i < 4; ++i) {
        Put16(answer, 132 + 2 * i, aDescription.mFirmware[i]);
    }
    Put16(answer, 146, aDescription.mFpgaVersion);
    // The 32-bit options split into a low word at byte 148 and a high word at byte 150.
    Put16(answer, 148, static_cast<uint16_t>(aDescription.mDeviceOptions & 0xFFFF));
    Put16(answer, 150, static_cast<uint16_t>(aDescription.mDeviceOptions >> 16));
    Put16(answer, 152, aDescription.mDeviceType);
    return answer;
}

std::vector<uint8_t> SimModbusZarnPersonality::DetectionAnswer(uint8_t aAddress, uint8_t aFunction,
                                                               const Frame& aFrame, size_t aCap)
{
    // Uncapped frames send every record regardless of the cap.
    const size_t sent = aFrame.mUncapped ? aFrame.mRecords.size() : std::min(aFrame.mRecords.size(), aCap);
    // The count byte is the announced count when one is set, otherwise the number of records sent,
    // so a test can make it disagree with the records that follow.
    std::vector<uint8_t> answer{aAddress, aFunction,
                                aFrame.mAnnouncedCount ? *aFrame.mAnnouncedCount : static_cast<uint8_t>(sent)};
    for (size_t i = 0; i < sent; ++i) {
        const Record& record = aFrame.mRecords[i];
        Push16(answer, record.mDistance);
        Push16(answer, record.mAmplitude);
        // Extended records take 6 bytes, with flags and channel in separate bytes. Plain records
        // take 5, packing the channel into the high nibble and the flags into the low one, so
        // channel bits above the fourth are lost.
        if (aFunction == FC_DETECTIONS_EXTENDED) {
            answer.push_back(record.mFlags);
            answer.push_back(record.mChannel);
        } else {
            answer.push_back(static_cast<uint8_t>((record.mChannel << 4) | (record.mFlags & 0x0F)));
        }
    }
    // A 6-byte trailer follows: the timestamp's low word, its high word, then the LED power. Two
    // plain records give 3 + 10 + 6 = 19 bytes.
    Push16(answer, static_cast<uint16_t>(aFrame.mTimestamp & 0xFFFF));
    Push16(answer, static_cast<uint16_t>(aFrame.mTimestamp >> 16));
    Push16(answer, aFrame.mLedPower);
    return answer;
}

std::optional<std::vector<uint8_t>> SimModbusZarnPersonality::Answer(const std::vector<uint8_t>& aRequest)
{
    // A request too short to carry a function gets no answer.
    if (aRequest.size() < 2) {
        return std::nullopt;
    }
    const std::lock_guard<std::mutex> lock(mMutex);
    std::optional<std::vector<uint8_t>> answer = Dispatch(aRequest);
    // Shortening applies to any answer of that function, exception answers included, and is used
    // up once applied: a 19-byte answer cut to 10 keeps its first 10 bytes.
    const auto shortened = mShortened.find(aRequest[1]);
    if (answer && shortened != mShortened.end()) {
        answer->resize(std::min(answer->size(), shortened->second));
        mShortened.erase(shortened);
    }
    return answer;
}

std::optional<std::vector<uint8_t>> SimModbusZarnPersonality::Dispatch(const std::vector<uint8_t>& aRequest)
{
    switch (aRequest[1]) {
    case FC_REPORT_SLAVE_ID:
        return ReportSlaveIdAnswer(aRequest[0], mDescription);
    case FC_READ_HOLDING:
    case FC_READ_INPUT: {
        // A read must be exactly address, function, start and count.
        if (aRequest.size() != 6) {
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
        }
        const uint16_t first = RequestWord(aRequest, 2);
        const uint16_t count = RequestWord(aRequest, 4);
        // The count must be between 1 and 125, which keeps the byte count of 2 × count within one
        // byte.
        if (count == 0 || count > 125) {
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
        }
        std::vector<uint8_t> answer{aRequest[0], aRequest[1], static_cast<uint8_t>(2 * count)};
        // One missing or refused address in the range fails the whole read with illegal data
        // address.
        for (uint32_t address = first; address < uint32_t{first} + count; ++address) {
            uint16_t value = 0;
            if (aRequest[1] == FC_READ_INPUT) {
                // Input registers have only address 0, the temperature, so a read of two registers
                // from 0 fails at address 1.
                if (address != 0) {
                    return ExceptionAnswer(aRequest, ILLEGAL_DATA_ADDRESS);
                }
                value = mDescription.mTemperature;
            } else {
                const auto it = mHolding.find(static_cast<uint16_t>(address));
                if (it == mHolding.end() || mRefused.count(static_cast<uint16_t>(address)) != 0) {
                    return ExceptionAnswer(aRequest, ILLEGAL_DATA_ADDRESS);
                }
                value = it->second;
            }
            // Register values go out big-endian.
            answer.push_back(static_cast<uint8_t>(value >> 8));
            answer.push_back(static_cast<uint8_t>(value & 0xFF));
        }
        return answer;
    }
    case FC_WRITE_SINGLE: {
        if (aRequest.size() != 6) {
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
        }
        const uint16_t address = RequestWord(aRequest, 2);
        const auto it = mHolding.find(address);
        // A write needs an existing address that is not refused.
        if (it == mHolding.end() || mRefused.count(address) != 0) {
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_ADDRESS);
        }
        it->second = RequestWord(aRequest, 4);
        mWrites.emplace_back(address, it->second);
        // The write is logged and the request echoed back.
        return aRequest;
    }
    case FC_DETECTIONS:
    case FC_DETECTIONS_EXTENDED: {
        // Each detection request takes the next queued frame. With the queue empty, the last frame
        // is sent again; before any frame, a default Frame is sent.
        if (!mFrames.empty()) {
            mLastFrame = mFrames.front();
            mFrames.pop_front();
        }
        const Frame frame = mLastFrame ? *mLastFrame : Frame{};
        // operator[] adds register 8 with value 0 if it is missing.
        return DetectionAnswer(aRequest[0], aRequest[1], frame, mHolding[MAX_DETECTIONS_REGISTER]);
    }
    default:
        // Any other function is answered with illegal function.
        return ExceptionAnswer(aRequest, ILLEGAL_FUNCTION);
    }
}

} // namespace KestroSim

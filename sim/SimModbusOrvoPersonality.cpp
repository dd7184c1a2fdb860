/*
 * Simulates the single-segment sensor as a Modbus slave. Answer takes the lock, applies the
 * one-shot silence and exception knobs for the request's function, lets Dispatch build the frame,
 * then applies any pending shortening. Dispatch handles the standard and identity functions and
 * passes every other code to DispatchService, which serves the service functions and refuses the
 * rest as illegal. The generation is derived once from firmware word 0 and decides frame layouts,
 * which holding registers exist and whether the learn functions work. Tests queue measurements and
 * traces, set registers and read back recorded reads, writes, calibration blocks and counters
 * through locked setters and getters, while the static answer builders use no member state.
 */
#include "SimModbusOrvoPersonality.h"

#include <algorithm>

namespace KestroSim {

namespace {

constexpr uint8_t FC_READ_HOLDING = 0x03;
constexpr uint8_t FC_READ_INPUT = 0x04;
constexpr uint8_t FC_WRITE_SINGLE = 0x06;
constexpr uint8_t FC_REPORT_SLAVE_ID = 0x11;
constexpr uint8_t FC_CALIBRATION = 0x43;
constexpr uint8_t FC_STORE = 0x46;
constexpr uint8_t FC_RESET = 0x47;
constexpr uint8_t FC_TRACE = 0x42;
constexpr uint8_t FC_SEND_CALIBRATION = 0x44;
constexpr uint8_t FC_STORE_CALIBRATION = 0x45;
constexpr uint8_t FC_READ_REGISTER32 = 0x64;
constexpr uint8_t FC_WRITE_REGISTER32 = 0x65;
constexpr uint8_t FC_LEARN = 0x66;
constexpr uint8_t FC_LEARN_STATE = 0x67;
constexpr uint8_t FC_LEARN_TRACE = 0x68;
constexpr uint8_t FC_WRITE_LEARN_TRACE = 0x69;
// Data bytes of a 0x44 request, so a valid 0x44 request is 47 bytes with address and function.
constexpr size_t CALIBRATION_BLOCK = 45;
constexpr size_t LEARN_TRACES = 6;
constexpr size_t LEARN_TRACE_WORDS = 120;
// Input registers 19 to 30 form the measurement window; 0x04 reads outside it get illegal data
// address.
constexpr uint16_t FIRST_INPUT_REGISTER = 19;
constexpr uint16_t LAST_INPUT_REGISTER = 30;

// Low byte first, so 0x1234 becomes 0x34, 0x12; aBytes must already hold two bytes at aAt.
void Put16(std::vector<uint8_t>& aBytes, size_t aAt, uint16_t aValue)
{
    aBytes[aAt] = static_cast<uint8_t>(aValue & 0xFF);
    aBytes[aAt + 1] = static_cast<uint8_t>(aValue >> 8);
}

// Low word first, each little-endian: 0x11223344 gives 0x44, 0x33, 0x22, 0x11.
void Put32(std::vector<uint8_t>& aBytes, size_t aAt, uint32_t aValue)
{
    Put16(aBytes, aAt, static_cast<uint16_t>(aValue & 0xFFFF));
    Put16(aBytes, aAt + 2, static_cast<uint16_t>(aValue >> 16));
}

// Copies at most aField characters and no terminator; shorter text leaves the rest of the field
// zero in the zero-filled answers here, and longer text is cut.
void PutText(std::vector<uint8_t>& aBytes, size_t aAt, size_t aField, const std::string& aText)
{
    for (size_t i = 0; i < aField && i < aText.size(); ++i) {
        aBytes[aAt + i] = static_cast<uint8_t>(aText[i]);
    }
}

// Standard Modbus fields are big-endian, unlike Put16 and the service functions' word reader.
uint16_t RequestWord(const std::vector<uint8_t>& aRequest, size_t aAt)
{
    return static_cast<uint16_t>(aRequest[aAt] << 8 | aRequest[aAt + 1]);
}

} // namespace

SimModbusOrvoPersonality::SimModbusOrvoPersonality()
    : SimModbusOrvoPersonality(Description{})
{
}

// mGeneration and mHolding are initialised from mDescription, which works because they are
// declared after it.
SimModbusOrvoPersonality::SimModbusOrvoPersonality(Description aDescription)
    : mDescription(std::move(aDescription))
    , mGeneration(Generation(mDescription.mFirmware[0]))
    , mHolding(DefaultRegisters(mGeneration))
{
    // Overrides replace only registers the generation defines, so a generation-1 sensor drops an
    // override for register 9.
    for (const auto& [address, value] : mDescription.mHolding) {
        if (mHolding.count(address) != 0) {
            mHolding[address] = value;
        }
    }
}

SimModbusOrvoPersonality::~SimModbusOrvoPersonality() = default;

// Ranges are checked in order: 2000 gives 4, 3050 gives 3, 3025 gives 2, 5 gives 3, and 3000 or 2
// fall through to 1.
uint8_t SimModbusOrvoPersonality::Generation(uint16_t aWord)
{
    if ((aWord >= 7 && aWord < 2560) || aWord > 3078) {
        return 4;
    }
    if ((aWord >= 4 && aWord < 7) || (aWord > 3040 && aWord < 3079)) {
        return 3;
    }
    if (aWord > 3021 && aWord < 3035) {
        return 2;
    }
    return 1;
}

// Generation 1 has registers 0-4, 29 and 30; generation 2 adds 6, 7 and 11; generations 3 and 4
// also add 9, 10, 12 and 13.
std::map<uint16_t, uint16_t> SimModbusOrvoPersonality::DefaultRegisters(uint8_t aGeneration)
{
    std::map<uint16_t, uint16_t> registers{{0, 3}, {1, 1}, {2, 10}, {3, 0}, {4, 75}, {29, 5}, {30, 1}};
    if (aGeneration >= 2) {
        registers[6] = 0x0001;
        registers[7] = 20;
        // Stores -3 as its 16-bit two's complement, 0xFFFD.
        registers[11] = static_cast<uint16_t>(-3);
    }
    if (aGeneration >= 3) {
        registers[9] = 1;
        registers[10] = 0;
        registers[12] = 5;
        registers[13] = 16;
    }
    return registers;
}

uint8_t SimModbusOrvoPersonality::GetGeneration() const
{
    return mGeneration;
}

void SimModbusOrvoPersonality::QueueMeasurement(const Measurement& aMeasurement)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mMeasurements.push_back(aMeasurement);
}

void SimModbusOrvoPersonality::SetHoldingRegister(uint16_t aAddress, uint16_t aValue)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    // Unlike the description's overrides, this can add a register the generation lacks, which 0x03
    // and 0x06 then accept.
    mHolding[aAddress] = aValue;
}

uint16_t SimModbusOrvoPersonality::GetHoldingRegister(uint16_t aAddress) const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto it = mHolding.find(aAddress);
    return it == mHolding.end() ? 0 : it->second;
}

// Getters return copies taken under the lock, so a test sees a snapshot that later requests on the
// slave's thread do not change.
std::vector<std::pair<uint16_t, uint16_t>> SimModbusOrvoPersonality::GetReads() const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    return mReads;
}

std::vector<std::pair<uint16_t, uint16_t>> SimModbusOrvoPersonality::GetWrites() const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    return mWrites;
}

// A refused register stays in the map, but any 0x03 range containing it and any 0x06 to it answer
// illegal data address on every later request.
void SimModbusOrvoPersonality::RefuseRegister(uint16_t aAddress)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mRefused.insert(aAddress);
}

// One-shot per function: ShortenNextAnswer(0x11, 10) cuts the next 54-byte Report Slave ID to 10
// bytes; answers are never lengthened, and a second call before that request replaces the length.
void SimModbusOrvoPersonality::ShortenNextAnswer(uint8_t aFunction, size_t aLength)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mShortened[aFunction] = aLength;
}

// Frames without CRC are total - 2 bytes, with byte count total - 5: 56 gives a 54-byte vector
// with count 51, generation 4 gives 70 bytes with count 67.
std::vector<uint8_t> SimModbusOrvoPersonality::ReportSlaveIdAnswer(uint8_t aAddress, const Description& aDescription)
{
    const bool generation4 = Generation(aDescription.mFirmware[0]) == 4;
    const size_t total = generation4 ? 72 : 56;
    std::vector<uint8_t> answer(total - 2, 0);
    answer[0] = aAddress;
    answer[1] = FC_REPORT_SLAVE_ID;
    answer[2] = static_cast<uint8_t>(total - 5);
    // Below generation 4 the serial number has an 8-byte field at bytes 3-10; in generation 4
    // those bytes stay zero and it moves to bytes 54-69.
    if (!generation4) {
        PutText(answer, 3, 8, aDescription.mSerialNumber);
    }
    answer[11] = aDescription.mRunStatus;
    PutText(answer, 12, 11, aDescription.mSoftwarePartNumber);
    PutText(answer, 23, 11, aDescription.mPartNumber);
    // Element 3 first, element 0 last.
    for (size_t element = 0; element < 4; ++element) {
        Put16(answer, 40 - 2 * element, aDescription.mFirmware[element]);
    }
    Put16(answer, 46, aDescription.mFpgaVersion);
    Put32(answer, 48, aDescription.mDeviceOptions);
    Put16(answer, 52, aDescription.mDeviceType);
    if (generation4) {
        PutText(answer, 54, 16, aDescription.mSerialNumber);
    }
    return answer;
}

std::vector<uint8_t> SimModbusOrvoPersonality::CalibrationAnswer(uint8_t aAddress, const Description& aDescription)
{
    const bool generation4 = Generation(aDescription.mFirmware[0]) == 4;
    // Generation 4 frames are 35 bytes plus two per compensation entry, 47 with the six default
    // entries; earlier generations are 27 bytes with no compensation.
    std::vector<uint8_t> answer(generation4 ? 35 + 2 * aDescription.mCompensation.size() : 27, 0);
    answer[0] = aAddress;
    answer[1] = FC_CALIBRATION;
    // The signed delay goes out as its two's complement, little-endian: 2500 gives 0xC4, 0x09.
    Put16(answer, 2, static_cast<uint16_t>(aDescription.mTimebaseDelay));
    PutText(answer, 4, 11, aDescription.mPartNumber);
    if (generation4) {
        PutText(answer, 15, 16, aDescription.mSerialNumber);
        Put32(answer, 31, aDescription.mDeviceOptions);
        for (size_t i = 0; i < aDescription.mCompensation.size(); ++i) {
            Put16(answer, 35 + 2 * i, static_cast<uint16_t>(aDescription.mCompensation[i]));
        }
    } else {
        PutText(answer, 15, 8, aDescription.mSerialNumber);
        Put32(answer, 23, aDescription.mDeviceOptions);
    }
    return answer;
}

std::vector<uint8_t> SimModbusOrvoPersonality::MeasurementAnswer(uint8_t aAddress, const Measurement& aMeasurement,
                                                                 uint16_t aFirst, uint16_t aCount)
{
    // Only indices 19 to 30 are filled, so aFirst + aCount must stay within 31, which Dispatch
    // checks before calling.
    std::array<uint16_t, LAST_INPUT_REGISTER + 1> registers{};
    registers[19] = aMeasurement.mLedPower;
    // The 32-bit timestamp spans two registers, low word at 20 and high word at 21.
    registers[20] = static_cast<uint16_t>(aMeasurement.mTimestamp & 0xFFFF);
    registers[21] = static_cast<uint16_t>(aMeasurement.mTimestamp >> 16);
    registers[22] = aMeasurement.mTemperature;
    registers[23] = aMeasurement.mCount;
    // Echo slot i puts distance at 24 + 2i and amplitude at 25 + 2i, so slot 2 uses 28 and 29.
    for (size_t i = 0; i < 3; ++i) {
        registers[24 + 2 * i] = aMeasurement.mEchoes[i].first;
        registers[25 + 2 * i] = aMeasurement.mEchoes[i].second;
    }
    registers[30] = aMeasurement.mPredictedTemperature;
    // Registers go out high byte first, unlike the identity frames; reading 19 to 30 gives 3 + 24
    // bytes.
    std::vector<uint8_t> answer{aAddress, FC_READ_INPUT, static_cast<uint8_t>(2 * aCount)};
    for (uint16_t address = aFirst; address < aFirst + aCount; ++address) {
        answer.push_back(static_cast<uint8_t>(registers[address] >> 8));
        answer.push_back(static_cast<uint8_t>(registers[address] & 0xFF));
    }
    return answer;
}

std::optional<std::vector<uint8_t>> SimModbusOrvoPersonality::Answer(const std::vector<uint8_t>& aRequest)
{
    if (aRequest.size() < 2) {
        return std::nullopt;
    }
    const std::lock_guard<std::mutex> lock(mMutex);
    // Knobs apply in the order silence, exception, shortening, each consumed by the first request
    // of its function, so silence and exception set together take two requests to use up.
    if (mSilenced.erase(aRequest[1]) != 0) {
        return std::nullopt;
    }
    if (const auto exception = mExceptions.find(aRequest[1]); exception != mExceptions.end()) {
        const uint8_t code = exception->second;
        mExceptions.erase(exception);
        // An injected exception skips Dispatch, so nothing is recorded and no queued measurement
        // or trace is consumed.
        return ExceptionAnswer(aRequest, code);
    }
    std::optional<std::vector<uint8_t>> answer = Dispatch(aRequest);
    const auto shortened = mShortened.find(aRequest[1]);
    if (answer && shortened != mShortened.end()) {
        answer->resize(std::min(answer->size(), shortened->second));
        mShortened.erase(shortened);
    }
    return answer;
}

std::optional<std::vector<uint8_t>> SimModbusOrvoPersonality::Dispatch(const std::vector<uint8_t>& aRequest)
{
    switch (aRequest[1]) {
    case FC_REPORT_SLAVE_ID:
        return ReportSlaveIdAnswer(aRequest[0], mDescription);
    case FC_CALIBRATION:
        return CalibrationAnswer(aRequest[0], mDescription);
    case FC_STORE:
    case FC_RESET:
        return std::vector<uint8_t>{aRequest[0], aRequest[1]};
    case FC_READ_HOLDING: {
        if (aRequest.size() != 6) {
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
        }
        const uint16_t first = RequestWord(aRequest, 2);
        const uint16_t count = RequestWord(aRequest, 4);
        // Keeps 2 * count within the one-byte byte count: 125 registers give 250 data bytes.
        if (count == 0 || count > 125) {
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
        }
        // The range is logged before its registers are checked, so GetReads also lists reads that
        // end in an exception.
        mReads.emplace_back(first, count);
        std::vector<uint8_t> answer{aRequest[0], aRequest[1], static_cast<uint8_t>(2 * count)};
        // A 32-bit bound keeps the loop finite when first + count passes 65535.
        for (uint32_t address = first; address < uint32_t{first} + count; ++address) {
            const auto it = mHolding.find(static_cast<uint16_t>(address));
            // One absent or refused register makes the whole read an exception and discards the
            // partial answer.
            if (it == mHolding.end() || mRefused.count(static_cast<uint16_t>(address)) != 0) {
                return ExceptionAnswer(aRequest, ILLEGAL_DATA_ADDRESS);
            }
            answer.push_back(static_cast<uint8_t>(it->second >> 8));
            answer.push_back(static_cast<uint8_t>(it->second & 0xFF));
        }
        return answer;
    }
    case FC_WRITE_SINGLE: {
        if (aRequest.size() != 6) {
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
        }
        const uint16_t address = RequestWord(aRequest, 2);
        const auto it = mHolding.find(address);
        if (it == mHolding.end() || mRefused.count(address) != 0) {
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_ADDRESS);
        }
        // Any 16-bit value is accepted, and the normal answer echoes the request unchanged.
        it->second = RequestWord(aRequest, 4);
        mWrites.emplace_back(address, it->second);
        return aRequest;
    }
    case FC_READ_INPUT: {
        if (aRequest.size() != 6) {
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
        }
        const uint16_t first = RequestWord(aRequest, 2);
        const uint16_t count = RequestWord(aRequest, 4);
        // The range must lie within 19 to 30: first 19 with count 12 passes, first 25 with count 7
        // ends at 32 and is refused.
        if (count == 0 || first < FIRST_INPUT_REGISTER || uint32_t{first} + count > LAST_INPUT_REGISTER + 1u) {
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_ADDRESS);
        }
        // A measurement is consumed only by a valid read; an empty queue repeats the last one, or
        // a default Measurement if none was ever queued.
        if (!mMeasurements.empty()) {
            mLast = mMeasurements.front();
            mMeasurements.pop_front();
        }
        return MeasurementAnswer(aRequest[0], mLast ? *mLast : Measurement{}, first, count);
    }
    default:
        return DispatchService(aRequest);
    }
}

// ---- Service functions ------------------------------------------------------

std::optional<size_t> SimModbusOrvoPersonality::RequestDataLength(uint8_t aFunction) const
{
    // These lengths match the sizes DispatchService checks: 0x64 takes 2 data bytes (4 in all),
    // 0x65 takes 6 (8), 0x66 and 0x68 take 1 (3); 0x42, 0x45, 0x67 and 0x69 carry no data.
    switch (aFunction) {
    case FC_TRACE:
    case FC_STORE_CALIBRATION:
    case FC_LEARN_STATE:
    case FC_WRITE_LEARN_TRACE: return 0;
    case FC_READ_REGISTER32: return 2;
    case FC_WRITE_REGISTER32: return 6;
    case FC_SEND_CALIBRATION: return CALIBRATION_BLOCK;
    case FC_LEARN:
    case FC_LEARN_TRACE: return 1;
    default: return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> SimModbusOrvoPersonality::DispatchService(const std::vector<uint8_t>& aRequest)
{
    // Service functions read 16-bit fields little-endian, the reverse of RequestWord.
    const auto word = [&aRequest](size_t aAt) { return static_cast<uint16_t>(aRequest[aAt] | aRequest[aAt + 1] << 8); };
    const std::vector<uint8_t> bare{aRequest[0], aRequest[1]};
    switch (aRequest[1]) {
    case FC_TRACE:
        // An empty trace queue resends the last trace, or a default one with timestamp 1 and no
        // samples.
        if (!mTraces.empty()) {
            mLastTrace = mTraces.front();
            mTraces.pop_front();
        }
        return TraceAnswer(aRequest[0], mLastTrace ? *mLastTrace : Trace{});
    case FC_READ_REGISTER32: {
        if (aRequest.size() != 4) {
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
        }
        const auto it = mRegisters32.find(word(2));
        if (it == mRegisters32.end()) {
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_ADDRESS);
        }
        return RegisterAnswer(aRequest[0], it->second);
    }
    case FC_WRITE_REGISTER32:
        if (aRequest.size() != 8) {
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
        }
        // Low word from bytes 4-5, high word from 6-7; writing a new address creates the register.
        mRegisters32[word(2)] = static_cast<uint32_t>(word(4)) | static_cast<uint32_t>(word(6)) << 16;
        // The acknowledgement is address, function and the register address.
        return std::vector<uint8_t>(aRequest.begin(), aRequest.begin() + 4);
    case FC_SEND_CALIBRATION:
        if (aRequest.size() != 2 + CALIBRATION_BLOCK) {
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
        }
        // Keeps the 45 data bytes without address and function.
        mCalibrationBlocks.emplace_back(aRequest.begin() + 2, aRequest.end());
        return bare;
    case FC_STORE_CALIBRATION:
        ++mStoreCalibrations;
        return bare;
    default:
        break;
    }
    // 0x66 to 0x69 are the learn functions; any other code reaching here, or any learn function
    // below generation 3, is an illegal function.
    const bool learning = aRequest[1] >= FC_LEARN && aRequest[1] <= FC_WRITE_LEARN_TRACE;
    if (!learning || mGeneration < 3) {
        return ExceptionAnswer(aRequest, ILLEGAL_FUNCTION);
    }
    switch (aRequest[1]) {
    case FC_LEARN:
        if (aRequest.size() != 3) {
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
        }
        mLearnArguments.push_back(aRequest[2]);
        return bare;
    case FC_LEARN_STATE:
        return LearnStateAnswer(aRequest[0], mLearnState);
    case FC_LEARN_TRACE:
        if (aRequest.size() != 3 || aRequest[2] >= LEARN_TRACES) {
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
        }
        return LearnTraceAnswer(aRequest[0], aRequest[2], mLearnTraceBase);
    // Only 0x69 reaches this branch, since the range check admits 0x66 to 0x69 and the others have
    // cases.
    default:
        ++mWriteLearnTraces;
        return bare;
    }
}

std::vector<uint8_t> SimModbusOrvoPersonality::TraceAnswer(uint8_t aAddress, const Trace& aTrace)
{
    // Timestamp at 2-5, two zero bytes at 6-7, length at 8-9, samples from 10; three samples give
    // 16 bytes.
    std::vector<uint8_t> answer(10 + 2 * aTrace.mSamples.size(), 0);
    answer[0] = aAddress;
    answer[1] = FC_TRACE;
    Put32(answer, 2, aTrace.mTimestamp);
    // A set mAnnouncedLength replaces the sample count, so the length field can disagree with the
    // samples sent.
    Put16(answer, 8, aTrace.mAnnouncedLength.value_or(static_cast<uint16_t>(aTrace.mSamples.size())));
    for (size_t i = 0; i < aTrace.mSamples.size(); ++i) {
        Put16(answer, 10 + 2 * i, aTrace.mSamples[i]);
    }
    return answer;
}

std::vector<uint8_t> SimModbusOrvoPersonality::RegisterAnswer(uint8_t aAddress, uint32_t aValue)
{
    std::vector<uint8_t> answer(6, 0);
    answer[0] = aAddress;
    answer[1] = FC_READ_REGISTER32;
    Put32(answer, 2, aValue);
    return answer;
}

std::vector<uint8_t> SimModbusOrvoPersonality::LearnStateAnswer(uint8_t aAddress, uint16_t aState)
{
    std::vector<uint8_t> answer(4, 0);
    answer[0] = aAddress;
    answer[1] = FC_LEARN_STATE;
    Put16(answer, 2, aState);
    return answer;
}

std::vector<uint8_t> SimModbusOrvoPersonality::LearnTraceAnswer(uint8_t aAddress, uint8_t aIndex, uint16_t aFirst)
{
    // 242 bytes: address, function and 120 little-endian words.
    std::vector<uint8_t> answer(2 + 2 * LEARN_TRACE_WORDS, 0);
    answer[0] = aAddress;
    answer[1] = FC_LEARN_TRACE;
    for (size_t j = 0; j < LEARN_TRACE_WORDS; ++j) {
        // Words wrap at 65536; with aFirst 0, trace 5 runs from 600 to 719.
        Put16(answer, 2 + 2 * j, static_cast<uint16_t>(aFirst + LEARN_TRACE_WORDS * aIndex + j));
    }
    return answer;
}

void SimModbusOrvoPersonality::QueueTrace(const Trace& aTrace)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mTraces.push_back(aTrace);
}

void SimModbusOrvoPersonality::SetRegister32(uint16_t aAddress, uint32_t aValue)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mRegisters32[aAddress] = aValue;
}

std::optional<uint32_t> SimModbusOrvoPersonality::GetRegister32(uint16_t aAddress) const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto it = mRegisters32.find(aAddress);
    if (it == mRegisters32.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::vector<std::vector<uint8_t>> SimModbusOrvoPersonality::GetCalibrationBlocks() const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    return mCalibrationBlocks;
}

int SimModbusOrvoPersonality::GetStoreCalibrationCount() const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    return mStoreCalibrations;
}

std::vector<uint8_t> SimModbusOrvoPersonality::GetLearnArguments() const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    return mLearnArguments;
}

void SimModbusOrvoPersonality::SetLearnState(uint16_t aState)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mLearnState = aState;
}

void SimModbusOrvoPersonality::SetLearnTraceBase(uint16_t aFirst)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    mLearnTraceBase = aFirst;
}

int SimModbusOrvoPersonality::GetWriteLearnTraceCount() const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    return mWriteLearnTraces;
}

void SimModbusOrvoPersonality::ExceptionOnNext(uint8_t aFunction, uint8_t aCode)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    // A later call for the same function before its request replaces the code.
    mExceptions[aFunction] = aCode;
}

void SimModbusOrvoPersonality::SilenceOnNext(uint8_t aFunction)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    // A set, so repeated calls before the request still silence only one request.
    mSilenced.insert(aFunction);
}

} // namespace KestroSim

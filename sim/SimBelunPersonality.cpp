/*
 * Builds the register image of a simulated Belun sensor and writes detection frames and trace sets
 * into a SimRegisterDevice. ParseDescription turns a key=value text into a Description, and the
 * constructor keeps it. Install writes the constants block, the configuration block and the other
 * registers from that Description, then sets a command hook. The hook shares a mutex-guarded
 * Commands record with SetCommandResult, SetCommandBusyReads and GetCommands, so settings changed
 * after Install still reach devices already installed. The Put helpers write little-endian fields
 * into zero-filled byte vectors.
 */
#include "SimBelunPersonality.h"

#include "SimRegisterDevice.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace KestroSim {

namespace {

constexpr uint32_t HORIZONTAL_FOV_ADDRESS = 0x100000;
constexpr uint32_t FILTERED_BITS_ADDRESS = 0x100021;
constexpr uint32_t TIME_BASE_DELAYS_ADDRESS = 0x100D40;
constexpr uint32_t COMPENSATIONS_ADDRESS = 0x100D84;
constexpr uint32_t REAL_DISTANCE_OFFSET_ADDRESS = 0x100DC4;
constexpr uint32_t TEMP_COMP_ADDRESS = 0x100E0D;
constexpr uint32_t LED_POWER_COUNT_ADDRESS = 0x1022F0;
constexpr uint32_t LED_LEVELS_ADDRESS = 0x1024C9;
constexpr uint32_t CROSSTALK_ADDRESS = 0x200000;
constexpr uint32_t PULSE_PERIOD_ADDRESS = 0x280008;
constexpr uint32_t TEMPERATURE_SCALE_ADDRESS = 0x440000;
constexpr uint32_t SYSTEM_TEMPERATURE_ADDRESS = 0x4C0000;
constexpr uint32_t PREDICTED_TEMPERATURE_ADDRESS = 0x4C0008;
constexpr uint8_t OP_EXECUTE = 0x57;
constexpr uint8_t OP_EXECUTE_SECONDARY = 0x5E;

// Writes the low aSize bytes of aValue little-endian, lowest first: Put(c, 77, 300, 2) stores
// 0x2C, then 0x01. Higher bits are dropped and there is no bounds check, so aAt + aSize must not
// exceed the vector's size.
void Put(std::vector<uint8_t>& aBytes, size_t aAt, uint64_t aValue, size_t aSize)
{
    for (size_t i = 0; i < aSize; ++i) {
        aBytes[aAt + i] = static_cast<uint8_t>(aValue >> (8 * i));
    }
}

// Copies the float's four bytes in the machine's own byte order; the caller keeps aAt + 4 within
// the vector.
void PutFloat(std::vector<uint8_t>& aBytes, size_t aAt, float aValue)
{
    std::memcpy(aBytes.data() + aAt, &aValue, sizeof(aValue));
}

// Copies at most 32 characters and no terminator. Shorter texts end in the zeros the vector was
// filled with, while a text of 32 or more characters fills the slot with no zero.
void PutText(std::vector<uint8_t>& aBytes, size_t aAt, const std::string& aText)
{
    std::memcpy(aBytes.data() + aAt, aText.data(), std::min<size_t>(aText.size(), 32));
}

// Accepts a whole non-negative number up to aMaximum in any form std::stoull takes with base 0
// (decimal, 0x hex or leading-0 octal), so "0x10" gives 16. "08" stops after the 0 and fails the
// length check. Text too large for unsigned long long makes stoull throw, and the catch turns that
// into the same invalid_argument naming aWord.
uint64_t ParseNumber(const std::string& aWord, const std::string& aText, uint64_t aMaximum)
{
    size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(aText, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    // Empty text makes stoull throw and leaves used at 0, which equals the size, so the empty
    // check is what rejects it (an empty piece between two '/' in led-levels, for example). The
    // minus check is needed because stoull accepts "-1" and wraps it to a huge value.
    if (aText.empty() || used != aText.size() || aText[0] == '-' || value > aMaximum) {
        throw std::invalid_argument("Invalid value in Belun description: " + aWord);
    }
    return value;
}

// Splits at the first '-' and reads each half as 0..255, so "2-4" gives {2, 4}. A leading '-'
// leaves an empty minimum and throws.
std::pair<uint8_t, uint8_t> ParseRange(const std::string& aWord, const std::string& aText)
{
    const size_t dash = aText.find('-');
    if (dash == std::string::npos) {
        throw std::invalid_argument("Expected MIN-MAX in Belun description: " + aWord);
    }
    return {static_cast<uint8_t>(ParseNumber(aWord, aText.substr(0, dash), 255)),
            static_cast<uint8_t>(ParseNumber(aWord, aText.substr(dash + 1), 255))};
}

} // namespace

// Commas become spaces, then each word must hold '=' and is split at the first one. Keys may
// repeat and the last one wins; led-levels clears the list first, so a repeat replaces it. Any
// error throws before aEchoes is written.
SimBelunPersonality::Description SimBelunPersonality::ParseDescription(const std::string& aText, uint16_t* aEchoes)
{
    Description d;
    std::string text = aText;
    std::replace(text.begin(), text.end(), ',', ' ');
    std::istringstream words(text);
    std::string word;
    bool ledCountGiven = false;
    uint16_t echoes = 0;
    while (words >> word) {
        const size_t equal = word.find('=');
        if (equal == std::string::npos) {
            throw std::invalid_argument("Expected KEY=VALUE in Belun description: " + word);
        }
        const std::string key = word.substr(0, equal);
        const std::string value = word.substr(equal + 1);
        if (key == "vertical") {
            d.mVertical = static_cast<uint16_t>(ParseNumber(word, value, 0xFFFF));
        } else if (key == "horizontal") {
            d.mHorizontal = static_cast<uint16_t>(ParseNumber(word, value, 0xFFFF));
        } else if (key == "reference") {
            d.mReference = static_cast<uint16_t>(ParseNumber(word, value, 0xFFFF));
        } else if (key == "max-per-segment") {
            d.mMaxPerSegment = static_cast<uint8_t>(ParseNumber(word, value, 0xFF));
        } else if (key == "distance-scale") {
            d.mDistanceScale = static_cast<uint32_t>(ParseNumber(word, value, 0xFFFFFFFF));
        } else if (key == "raw-bits") {
            d.mRawBits = static_cast<uint8_t>(ParseNumber(word, value, 0xFF));
        } else if (key == "raw-scale") {
            d.mRawScale = static_cast<uint32_t>(ParseNumber(word, value, 0xFFFFFFFF));
        } else if (key == "filtered-bits") {
            d.mFilteredBits = static_cast<uint8_t>(ParseNumber(word, value, 0xFF));
        } else if (key == "cpu-load") {
            d.mCpuLoad = static_cast<uint32_t>(ParseNumber(word, value, 0xFFFFFFFF));
        } else if (key == "backup-flag") {
            d.mBackupFlag = static_cast<uint32_t>(ParseNumber(word, value, 0xFFFFFFFF));
        } else if (key == "pulse-period") {
            d.mPulsePeriod = static_cast<uint16_t>(ParseNumber(word, value, 0xFFFF));
        } else if (key == "temperature-exponent") {
            d.mTemperatureExponent = static_cast<uint8_t>(ParseNumber(word, value, 0xFF));
        } else if (key == "accumulation") {
            std::tie(d.mAccumulationMin, d.mAccumulationMax) = ParseRange(word, value);
        } else if (key == "oversampling") {
            std::tie(d.mOversamplingMin, d.mOversamplingMax) = ParseRange(word, value);
        } else if (key == "led-count") {
            d.mLedCount = static_cast<uint8_t>(ParseNumber(word, value, 0xFF));
            ledCountGiven = true;
        } else if (key == "led-levels") {
            d.mLedLevels.clear();
            std::istringstream levels(value);
            std::string level;
            // Each '/'-separated piece goes through ParseNumber, so "10//20" fails on the empty
            // piece, while a trailing '/' adds no piece because getline stops at the end of input.
            while (std::getline(levels, level, '/')) {
                d.mLedLevels.push_back(static_cast<uint8_t>(ParseNumber(word, level, 0xFF)));
            }
            if (d.mLedLevels.empty() || d.mLedLevels.size() > 16) {
                throw std::invalid_argument("Expected 1 to 16 LED levels in Belun description: " + word);
            }
        } else if (key == "echoes") {
            echoes = static_cast<uint16_t>(ParseNumber(word, value, 0xFFFF));
        } else {
            throw std::invalid_argument("Unknown key in Belun description: " + word);
        }
    }
    // led-count wins wherever it stands in the text. Otherwise the count follows the levels, so
    // "led-levels=10/20" alone gives 2, and an empty text gives 3 from the three default levels.
    if (!ledCountGiven) {
        d.mLedCount = static_cast<uint8_t>(d.mLedLevels.size());
    }
    // echoes is only reported, never stored in the Description, and stays 0 unless the key is
    // given.
    if (aEchoes != nullptr) {
        *aEchoes = echoes;
    }
    return d;
}

// Uses the member defaults of Description, including DefaultConfig for the configuration block.
SimBelunPersonality::SimBelunPersonality()
    : SimBelunPersonality(Description{})
{
}

SimBelunPersonality::SimBelunPersonality(Description aDescription)
    : mDescription(std::move(aDescription))
{
}

// Builds the 82-byte default configuration with every field set; offsets 39 to 42 stay zero.
// Signed values are stored in two's complement: -3 at offset 67 becomes 0xFD, and -128 at offset
// 71 becomes the bytes 80 FF FF FF.
std::vector<uint8_t> SimBelunPersonality::DefaultConfig()
{
    std::vector<uint8_t> c(82, 0);
    PutText(c, 0, "front left");
    c[32] = 3;
    c[33] = 2;
    c[34] = 20;
    Put(c, 35, 0x1FE, 4);
    // Six floats fill offsets 43 to 66, four bytes apart.
    PutFloat(c, 43, 1.5f);
    PutFloat(c, 47, -2.25f);
    PutFloat(c, 51, 0.5f);
    PutFloat(c, 55, 0.125f);
    PutFloat(c, 59, -1.0f);
    PutFloat(c, 63, 2.0f);
    c[67] = static_cast<uint8_t>(-3);
    c[68] = 1;
    c[69] = 2; // not 1: false
    c[70] = 1;
    Put(c, 71, static_cast<uint32_t>(-128), 4);
    c[75] = 50;
    c[76] = 1;
    Put(c, 77, 300, 2);
    c[79] = 4;
    c[80] = 1;
    c[81] = 0;
    return c;
}

// Builds the 393-byte constants image. Ten 32-byte texts fill offsets 0 to 319, and the word at
// 320 is the device type (0x400140 once installed at 0x400000). The Description supplies the
// accumulation and oversampling limits, the vertical, horizontal and reference values, the sample
// maximum, the segment limit and the scales; the other values are fixed. Offsets 348 to 352 and
// 375 stay zero.
std::vector<uint8_t> SimBelunPersonality::ConstantsBlock(const Description& aD)
{
    std::vector<uint8_t> c(393, 0);
    const char* texts[] = {"PN-BELUN", "SW-77", "SN-000042", "Maker", "G-1", "2026-01-02", "3.4.5", "1.0", "A2", "F9"};
    for (size_t i = 0; i < 10; ++i) {
        PutText(c, 32 * i, texts[i]);
    }
    Put(c, 320, 13, 2);
    Put(c, 322, 0xA5A5, 4);
    c[326] = aD.mAccumulationMin;
    c[327] = aD.mAccumulationMax;
    c[328] = aD.mOversamplingMin;
    c[329] = aD.mOversamplingMax;
    c[330] = 1;
    c[331] = 40;
    Put(c, 332, aD.mVertical, 2);
    Put(c, 334, aD.mHorizontal, 2);
    Put(c, 336, aD.mReference, 2);
    Put(c, 338, 2500, 4);
    Put(c, 342, 0x100, 4);
    Put(c, 346, aD.mNumberSampleMax, 2);
    c[353] = aD.mMaxPerSegment;
    Put(c, 354, aD.mDistanceScale, 4);
    c[358] = aD.mRawBits;
    Put(c, 359, aD.mRawScale, 4);
    // Negative limits are stored in two's complement: -8 as F8 FF and -64000 as 00 06 FF FF.
    Put(c, 363, static_cast<uint16_t>(-8), 2);
    Put(c, 365, 8, 2);
    Put(c, 367, static_cast<uint32_t>(-64000), 4);
    Put(c, 371, 64000, 4);
    Put(c, 376, 1, 2);
    Put(c, 378, 1000, 2);
    c[382] = 1;
    c[383] = 16;
    c[384] = 7;
    Put(c, 385, 100, 4);
    return c;
}

// Writes each register block from the Description at its address, then replaces the device's
// command hook. Every device installed from one personality shares its command log and command
// settings.
void SimBelunPersonality::Install(SimRegisterDevice& aDevice) const
{
    const Description& d = mDescription;
    aDevice.SetMemory(CONSTANTS_ADDRESS, ConstantsBlock(d));
    aDevice.SetMemory(CONFIG_ADDRESS, d.mConfig);
    std::vector<uint8_t> fov(5, 0);
    // Byte 0 of this block stays zero; bytes 1 to 4 hold 120000 little-endian (C0 D4 01 00).
    Put(fov, 1, 120000, 4);
    aDevice.SetMemory(HORIZONTAL_FOV_ADDRESS, fov);
    aDevice.SetMemory(FILTERED_BITS_ADDRESS, {d.mFilteredBits});
    // The count is the third byte, at 0x1022F2, after two zero bytes.
    aDevice.SetMemory(LED_POWER_COUNT_ADDRESS, {0, 0, d.mLedCount});
    std::vector<uint8_t> levels(16, 0);
    // Always 16 bytes: fewer levels are padded with zeros and more than 16 are cut. Only a
    // Description built in code can have more than 16, since ParseDescription caps the list at 16.
    std::copy_n(d.mLedLevels.begin(), std::min<size_t>(d.mLedLevels.size(), 16), levels.begin());
    aDevice.SetMemory(LED_LEVELS_ADDRESS, levels);
    std::vector<uint8_t> offset(4, 0);
    Put(offset, 0, static_cast<uint32_t>(-250), 4);
    aDevice.SetMemory(REAL_DISTANCE_OFFSET_ADDRESS, offset);
    aDevice.SetMemory(TEMP_COMP_ADDRESS, {0, 1});
    // Time base delays and compensations: 1000 + i each, up to the next block.
    std::vector<uint8_t> delays(4 * 17, 0);
    // Delay i is 1000 + i, so delay 16 is 1016. The 68 bytes from 0x100D40 end exactly at
    // COMPENSATIONS_ADDRESS (0x100D84).
    for (size_t i = 0; i < 17; ++i) {
        Put(delays, 4 * i, 1000 + i, 4);
    }
    aDevice.SetMemory(TIME_BASE_DELAYS_ADDRESS, delays);
    std::vector<uint8_t> compensations(4 * 16, 0);
    // 16 words, 64 bytes, ending exactly at REAL_DISTANCE_OFFSET_ADDRESS (0x100DC4).
    for (size_t i = 0; i < 16; ++i) {
        Put(compensations, 4 * i, 1000 + i, 4);
    }
    aDevice.SetMemory(COMPENSATIONS_ADDRESS, compensations);
    // One 4-byte buffer serves several registers; each Put rewrites all four bytes, so nothing
    // carries over from the previous value.
    std::vector<uint8_t> value(4, 0);
    Put(value, 0, d.mCpuLoad, 4);
    aDevice.SetMemory(CPU_LOAD_ADDRESS, value);
    Put(value, 0, d.mBackupFlag, 4);
    aDevice.SetMemory(BACKUP_FLAG_ADDRESS, value);
    aDevice.SetMemory(CROSSTALK_ADDRESS, {d.mCrosstalk[0], d.mCrosstalk[1]});
    std::vector<uint8_t> period(2, 0);
    Put(period, 0, d.mPulsePeriod, 2);
    aDevice.SetMemory(PULSE_PERIOD_ADDRESS, period);
    aDevice.SetMemory(TEMPERATURE_SCALE_ADDRESS, {d.mTemperatureExponent});
    Put(value, 0, d.mSystemTemperature, 4);
    aDevice.SetMemory(SYSTEM_TEMPERATURE_ADDRESS, value);
    Put(value, 0, d.mPredictedTemperature, 4);
    aDevice.SetMemory(PREDICTED_TEMPERATURE_ADDRESS, value);

    // The hook holds its own copy of the shared_ptr. That keeps the Commands record alive as long
    // as the hook exists, even after this personality is gone, and lets later setter calls change
    // the hook's answers.
    std::shared_ptr<Commands> commands = mCommands;
    SimRegisterDevice* device = &aDevice;
    aDevice.SetCommandHook([commands, device](uint8_t aOpcode, uint32_t, const std::vector<uint8_t>&) -> uint16_t {
        // Only the two execute opcodes are handled; the address and data of a command are ignored.
        if (aOpcode != OP_EXECUTE && aOpcode != OP_EXECUTE_SECONDARY) {
            return SimRegisterDevice::ERROR_COMMAND_NOT_FOUND;
        }
        std::lock_guard<std::mutex> lock(commands->mMutex);
        commands->mLog.push_back(aOpcode);
        // A busy count of 0 leaves the device's busy state untouched; a positive count is applied
        // again on every command.
        if (commands->mBusyReads > 0) {
            device->SetBusyReads(commands->mBusyReads);
        }
        return commands->mResult;
    });
}

// Takes effect for the next command on every device already installed.
void SimBelunPersonality::SetCommandResult(uint16_t aErrorCode)
{
    std::lock_guard<std::mutex> lock(mCommands->mMutex);
    mCommands->mResult = aErrorCode;
}

void SimBelunPersonality::SetCommandBusyReads(int aReads)
{
    std::lock_guard<std::mutex> lock(mCommands->mMutex);
    mCommands->mBusyReads = aReads;
}

// Returns a copy taken under the mutex, so the caller can read it while the hook keeps logging.
std::vector<uint8_t> SimBelunPersonality::GetCommands() const
{
    std::lock_guard<std::mutex> lock(mCommands->mMutex);
    return mCommands->mLog;
}

// Writes the 12-byte header (timestamp, count, LED power, four zero bytes) and the records right
// after it at 0x50000C. Data ready is set last, so a reader that sees the flag finds the header
// and records in place. With aCount 0 only the header and the flag change, and earlier records
// stay in memory.
void SimBelunPersonality::PutFrame(SimRegisterDevice& aDevice, uint32_t aTimestamp, uint16_t aCount,
                                   uint16_t aLedPower)
{
    std::vector<uint8_t> header(12, 0);
    Put(header, 0, aTimestamp, 4);
    Put(header, 4, aCount, 2);
    Put(header, 6, aLedPower, 2);
    aDevice.SetMemory(DETECTION_HEADER_ADDRESS, header);
    if (aCount > 0) {
        std::vector<uint8_t> records(12u * aCount, 0);
        for (uint32_t i = 0; i < aCount; ++i) {
            // Record 2 holds 1002, 22, channel 2 and flags 0x8002. The 12u keeps the size product
            // unsigned: at most 786420 bytes for 65535 records.
            Put(records, 12 * i, 1000 + i, 4);
            Put(records, 12 * i + 4, 20 + i, 4);
            Put(records, 12 * i + 8, i % 16, 2);
            Put(records, 12 * i + 10, 0x8000 | i, 2);
        }
        aDevice.SetMemory(DETECTION_RECORDS_ADDRESS, records);
    }
    aDevice.SetMemory(DATA_READY_ADDRESS, {1});
}

// Clears only the data ready byte; the header and records stay.
void SimBelunPersonality::PutNotReady(SimRegisterDevice& aDevice)
{
    aDevice.SetMemory(DATA_READY_ADDRESS, {0});
}

// The sum is truncated to 16 bits: timestamp 100, trace 2 and sample 5 give 1300 + 2000 + 5 =
// 3305, and larger sums wrap modulo 65536.
uint16_t SimBelunPersonality::TraceSample(uint32_t aTimestamp, uint32_t aTrace, uint32_t aSample)
{
    return static_cast<uint16_t>(aTimestamp * 13 + aTrace * 1000 + aSample);
}

// aReady is stored as given, so 0 marks the set as not ready.
void SimBelunPersonality::PutTracesReady(SimRegisterDevice& aDevice, bool aFiltered, uint8_t aReady)
{
    aDevice.SetMemory(aFiltered ? FILTERED_TRACES_READY_ADDRESS : RAW_TRACES_READY_ADDRESS, {aReady});
}

// Lays out the 20-byte header (bytes 8 to 13 stay zero) and the samples trace after trace, then
// sets the ready byte only after the whole set is in memory.
void SimBelunPersonality::PutTraceSet(SimRegisterDevice& aDevice, bool aFiltered, uint32_t aTimestamp,
                                      uint16_t aCount, uint16_t aLength, uint32_t aChannelMask)
{
    // size_t{aCount} makes the product wide: 65535 traces of 65535 samples need over 8 GB and
    // would overflow 32-bit arithmetic.
    std::vector<uint8_t> set(20 + size_t{aCount} * aLength * 2, 0);
    Put(set, 0, aTimestamp, 4);
    Put(set, 4, aCount, 2);
    Put(set, 6, aLength, 2);
    Put(set, 14, aChannelMask, 4);
    for (uint32_t trace = 0; trace < aCount; ++trace) {
        for (uint32_t sample = 0; sample < aLength; ++sample) {
            // Sample s of trace t sits at 20 + (t * aLength + s) * 2; with aLength 10, trace 1,
            // sample 3 is at byte 46.
            Put(set, 20 + (size_t{trace} * aLength + sample) * 2, TraceSample(aTimestamp, trace, sample), 2);
        }
    }
    aDevice.SetMemory(aFiltered ? FILTERED_TRACES_ADDRESS : RAW_TRACES_ADDRESS, set);
    PutTracesReady(aDevice, aFiltered, 1);
}

// Scans the device's write log and keeps the first data byte of each write that starts exactly at
// TRANSACTION_MODE_ADDRESS. Empty writes are skipped, and so are writes that start elsewhere, even
// if they cover that address.
std::vector<uint8_t> SimBelunPersonality::TransactionModeWrites(const SimRegisterDevice& aDevice)
{
    std::vector<uint8_t> values;
    for (const auto& t : aDevice.GetTransactions(SimRegisterDevice::OP_WRITE)) {
        if (t.mAddress == TRANSACTION_MODE_ADDRESS && !t.mData.empty()) {
            values.push_back(t.mData[0]);
        }
    }
    return values;
}

} // namespace KestroSim

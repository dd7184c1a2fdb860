#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KestroSim {

class SimRegisterDevice;

// The register image of a Belun sensor, written into a SimRegisterDevice
// (in process, or the device behind a channel of the stand-in SPI adapter or
// behind the Modbus tunnel): the constants block at 0x400000 (device type at
// 0x400140), the configuration block at 0x000000, the advanced registers
// (horizontal field of view, filtered amplitude bits, real distance offset,
// temperature compensation), the LED power count and levels, the time base
// delays and compensations, CPU load and calibration backup flag, and the
// registers of the Belunex (crosstalk, pulse period, temperature scale and
// temperatures).
//
// Detection frames are written on demand (data ready, header, records).
// Install also fills the device's command hook: opcodes 0x57 and 0x5E are
// logged, answer with the chosen error code and keep the device busy for a
// chosen number of status reads.
class SimBelunPersonality
{
public:
    struct Description {
        uint16_t mVertical = 1;
        uint16_t mHorizontal = 8;
        uint16_t mReference = 1;
        uint8_t mMaxPerSegment = 6;
        // "Number Sample Max" of the constants block (offset 346).
        uint16_t mNumberSampleMax = 1024;
        uint8_t mAccumulationMin = 2;
        uint8_t mAccumulationMax = 4;
        uint8_t mOversamplingMin = 0;
        uint8_t mOversamplingMax = 3;
        uint32_t mDistanceScale = 1000;
        uint8_t mRawBits = 6;
        uint32_t mRawScale = 64;
        uint8_t mFilteredBits = 3;
        uint8_t mLedCount = 3;
        std::vector<uint8_t> mLedLevels = {25, 50, 100};
        std::vector<uint8_t> mConfig = DefaultConfig();
        uint32_t mCpuLoad = 50;
        uint32_t mBackupFlag = 2;
        // Belunex registers: crosstalk bytes (0x200000), pulse period
        // (0x280008), temperature scale exponent (0x440000), system and
        // predicted temperatures (0x4C0000, 0x4C0008).
        uint8_t mCrosstalk[2] = {1, 2};
        uint16_t mPulsePeriod = 1000;
        uint8_t mTemperatureExponent = 4;
        uint32_t mSystemTemperature = 400;
        uint32_t mPredictedTemperature = 480;
    };

    static constexpr uint32_t CONFIG_ADDRESS = 0x000000;
    static constexpr uint32_t CONSTANTS_ADDRESS = 0x400000;
    static constexpr uint32_t DATA_READY_ADDRESS = 0x480000;
    static constexpr uint32_t CPU_LOAD_ADDRESS = 0x480025;
    static constexpr uint32_t BACKUP_FLAG_ADDRESS = 0x480051;
    static constexpr uint32_t DETECTION_HEADER_ADDRESS = 0x500000;
    static constexpr uint32_t DETECTION_RECORDS_ADDRESS = 0x50000C;
    static constexpr uint32_t TRANSACTION_MODE_ADDRESS = 0xFFFB01;

    SimBelunPersonality();
    explicit SimBelunPersonality(Description aDescription);

    const Description& GetDescription() const { return mDescription; }

    // Writes the image into aDevice and fills its command hook.
    void Install(SimRegisterDevice& aDevice) const;

    // Commands 0x57 and 0x5E: the error code they answer with and the status
    // reads that find the device busy afterwards.
    void SetCommandResult(uint16_t aErrorCode);
    void SetCommandBusyReads(int aReads);
    // The command opcodes run so far, oldest first.
    std::vector<uint8_t> GetCommands() const;

    // A 82-byte configuration block with a value in every field.
    static std::vector<uint8_t> DefaultConfig();
    static std::vector<uint8_t> ConstantsBlock(const Description& aDescription);

    // A description from plain text: "key=value" words separated by spaces
    // or commas, every key optional (the defaults above):
    //   vertical, horizontal, reference, max-per-segment, distance-scale,
    //   raw-bits, raw-scale, filtered-bits, cpu-load, backup-flag,
//   pulse-period, temperature-exponent: numbers;
    //   accumulation, oversampling: MIN-MAX exponent limits;
    //   led-levels: levels separated by '/' (the LED count follows them
    //   unless led-count is given);
    //   echoes: a first detection frame of that many records (0: none).
    // std::invalid_argument naming the word for an unknown key or a bad
    // value.
    static Description ParseDescription(const std::string& aText, uint16_t* aEchoes = nullptr);
    // A detection list of aCount records (record i: distance 1000 + i,
    // amplitude 20 + i, channel i mod 16, flags 0x8000 | i) and data ready.
    static void PutFrame(SimRegisterDevice& aDevice, uint32_t aTimestamp, uint16_t aCount, uint16_t aLedPower = 50);
    static void PutNotReady(SimRegisterDevice& aDevice);

    // Trace sets read from memory: the ready byte at 0x4A0004 (raw) or
    // 0x4A0005 (filtered), the 20-byte header at 0x800000 (raw) or 0x600000
    // (filtered): timestamp, trace count, trace length, six bytes, channel
    // mask; then aCount traces of aLength 16-bit samples (TraceSample) from
    // +20.
    static constexpr uint32_t RAW_TRACES_READY_ADDRESS = 0x4A0004;
    static constexpr uint32_t FILTERED_TRACES_READY_ADDRESS = 0x4A0005;
    static constexpr uint32_t RAW_TRACES_ADDRESS = 0x800000;
    static constexpr uint32_t FILTERED_TRACES_ADDRESS = 0x600000;
    static void PutTraceSet(SimRegisterDevice& aDevice, bool aFiltered, uint32_t aTimestamp, uint16_t aCount,
                            uint16_t aLength, uint32_t aChannelMask);
    static void PutTracesReady(SimRegisterDevice& aDevice, bool aFiltered, uint8_t aReady);
    static uint16_t TraceSample(uint32_t aTimestamp, uint32_t aTrace, uint32_t aSample);
    // The values written at 0xFFFB01, oldest first.
    static std::vector<uint8_t> TransactionModeWrites(const SimRegisterDevice& aDevice);

private:
    struct Commands {
        std::mutex mMutex;
        std::vector<uint8_t> mLog;
        uint16_t mResult = 0;
        int mBusyReads = 0;
    };

    Description mDescription;
    std::shared_ptr<Commands> mCommands = std::make_shared<Commands>();
};

} // namespace KestroSim

#pragma once

#include "device/KsSensor.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KestroConnection {
class KsConnectionUniversal;
struct TxIntelHexImage;
} // namespace KestroConnection

namespace KestroDevice {

class KsCarrierEnhancedModbus;
class KsUpdateCommand;

// The Belun family over the register protocol (directly over SPI or through
// a Modbus carrier board): constants, configuration and calibration from
// fixed addresses of the sensor's memory, the configuration written back,
// resets and commands, and the polling of detections and states.
//
// Derives virtually from KsSensor so that the private sensor layer can
// combine it with further bases over one shared sensor; such a derived class
// passes false as the most-derived flag and builds the KsSensor base itself.
//
// Every operation that talks to the sensor throws std::runtime_error "No
// connection associated to the device." without a register-protocol
// connection, before anything is sent.
class KsSensorBelun : public virtual KsSensor
{
public:
    // Register map.
    static constexpr uint32_t CONFIG_ADDRESS = 0x000000;
    static constexpr uint32_t CONFIG_SIZE = 82;
    static constexpr uint32_t HORIZONTAL_FOV_ADDRESS = 0x100000;
    static constexpr uint32_t FILTERED_BITS_ADDRESS = 0x100021;
    static constexpr uint32_t TIME_BASE_DELAYS_ADDRESS = 0x100D40;
    static constexpr uint32_t COMPENSATIONS_ADDRESS = 0x100D84;
    static constexpr uint32_t REAL_DISTANCE_OFFSET_ADDRESS = 0x100DC4;
    static constexpr uint32_t TEMP_COMP_PULSE_ADDRESS = 0x100E0D;
    static constexpr uint32_t TEMP_COMP_TABLE_ADDRESS = 0x100E0E;
    static constexpr uint32_t LED_POWER_COUNT_ADDRESS = 0x1022F0;
    static constexpr uint32_t LED_LEVELS_ADDRESS = 0x1024C9;
    static constexpr uint32_t CONSTANTS_ADDRESS = 0x400000;
    static constexpr uint32_t CONSTANTS_SIZE = 393;
    static constexpr uint32_t DATA_READY_ADDRESS = 0x480000;
    static constexpr uint32_t CPU_LOAD_ADDRESS = 0x480025;
    static constexpr uint32_t BACKUP_FLAG_ADDRESS = 0x480051;
    static constexpr uint32_t DETECTION_HEADER_ADDRESS = 0x500000;
    static constexpr uint32_t DETECTION_RECORDS_ADDRESS = 0x50000C;
    // The detection list header counts the echoes of a frame in 16 bits.
    static constexpr uint32_t MAX_ECHOES_PER_FRAME = 0xFFFF;
    static constexpr uint32_t TRANSACTION_MODE_ADDRESS = 0xFFFB01;
    static constexpr uint32_t ADVANCED_COMMAND_ADDRESS = 0x4A0006;

    // Software updates.
    static constexpr uint32_t UPDATE_COMMAND_ADDRESS = 0xFFFFFF;
    static constexpr uint32_t STAGING_ADDRESS = 0x800000;
    static constexpr uint32_t ASIC_HEADER_ADDRESS = 0xA80000;
    static constexpr uint32_t ASIC_DATA_ADDRESS = 0xA80004;
    static constexpr uint32_t TRANSACTION_REGISTER_ADDRESS = 0xFFFB02;
    static constexpr uint8_t OP_CHIP_ERASE = 0xC7;
    static constexpr uint32_t FIRMWARE_BLOCK_SIZE = 4096;
    static constexpr uint32_t FIRMWARE_BUFFER_SIZE = 102400;
    static constexpr uint32_t ASIC_BLOCK_SIZE = 512;
    static constexpr uint32_t SECTION_FIRMWARE = 0x100005;
    static constexpr uint32_t SECTION_ASIC_PATCH = 0x100007;
    static constexpr uint32_t SECTION_FPGA_ALGORITHM_FIRST = 0x100008;
    static constexpr uint32_t SECTION_FPGA_DATA_FIRST = 0x100009;
    static constexpr uint32_t SECTION_FPGA_ALGORITHM_SECOND = 0x100002;
    static constexpr uint32_t SECTION_FPGA_DATA_SECOND = 0x100003;

    static constexpr uint8_t OP_EXECUTE = 0x57;
    static constexpr uint8_t OP_EXECUTE_SECONDARY = 0x5E;
    static constexpr uint8_t TRANSACTION_MODE_RESYNC = 2;

    static constexpr size_t MAX_LED_LEVELS = 16;
    static constexpr uint32_t DETECTION_RECORD_SIZE = 12;
    static constexpr uint32_t RECORDS_PER_CHUNK = 42;
    static constexpr uint32_t SINGLE_CHUNK_BYTES = 512;

    // Property ids of this model.
    static constexpr uint32_t ID_DEVICE_NAME = 0x22;
    static constexpr uint32_t ID_PART_NUMBER = 0xF03;
    static constexpr uint32_t ID_SOFTWARE_PART_NUMBER = 0x10FC;
    static constexpr uint32_t ID_SERIAL_NUMBER = 0xF00;
    static constexpr uint32_t ID_MANUFACTURER = 0x610021;
    static constexpr uint32_t ID_GROUP_ID = 0x610020;
    static constexpr uint32_t ID_BUILD_DATE = 0x610022;
    static constexpr uint32_t ID_FIRMWARE_VERSION = 0x610013;
    static constexpr uint32_t ID_BOOTLOADER_VERSION = 0x610014;
    static constexpr uint32_t ID_ASIC_VERSION = 0x610015;
    static constexpr uint32_t ID_FPGA_VERSION = 0x610016;
    static constexpr uint32_t ID_REFERENCE_SEGMENTS = 0x1023;
    static constexpr uint32_t ID_ACCUMULATION_LIMITS = 0x1011;
    static constexpr uint32_t ID_OVERSAMPLING_LIMITS = 0x1012;
    static constexpr uint32_t ID_BASE_POINT_COUNT = 0xA2;
    static constexpr uint32_t ID_NUMBER_SAMPLE_MAX = 0x100E;
    static constexpr uint32_t ID_MAX_DETECTION_PER_SEGMENT = 0x1024;
    static constexpr uint32_t ID_DISTANCE_SCALE = 0x1003;
    static constexpr uint32_t ID_RAW_AMPLITUDE_SCALE_BITS = 0xAA0025;
    static constexpr uint32_t ID_RAW_AMPLITUDE_SCALE = 0x1002;
    static constexpr uint32_t ID_FILTERED_AMPLITUDE_SCALE = 0x1004;
    static constexpr uint32_t ID_FILTERED_AMPLITUDE_SCALE_BITS = 0xAA0027;
    static constexpr uint32_t ID_SMOOTHING = 0x610005;
    static constexpr uint32_t ID_PULSE_FREQUENCY = 0x610024;
    static constexpr uint32_t ID_CPU_LOAD_SCALE = 0x500102;
    static constexpr uint32_t ID_TEMPERATURE_SCALE = 0x1017;
    static constexpr uint32_t ID_CHANGE_DELAY_FRAME = 0x61000F;
    static constexpr uint32_t ID_CHANGE_DELAY_CHANNEL = 0x61000E;
    static constexpr uint32_t ID_LEARNED_TRACE_OPTIONS = 0x134;
    static constexpr uint32_t ID_LED_POWER_COUNT = 0xAA0061;
    static constexpr uint32_t ID_AVAILABLE_LED_POWER = 0xAA0013;
    static constexpr uint32_t ID_CURRENT_LED_POWER = 0x500103;
    static constexpr uint32_t ID_BASE_SAMPLE_DISTANCE = 0xE0;
    static constexpr uint32_t ID_THRESHOLD_OFFSET = 0x610007;
    static constexpr uint32_t ID_REAL_DISTANCE_OFFSET = 0x1006;
    static constexpr uint32_t ID_X_POSITION = 0xA5;
    static constexpr uint32_t ID_Y_POSITION = 0xA6;
    static constexpr uint32_t ID_Z_POSITION = 0xA7;
    static constexpr uint32_t ID_YAW = 0xA8;
    static constexpr uint32_t ID_PITCH = 0xA9;
    static constexpr uint32_t ID_ROLL = 0xAA;
    static constexpr uint32_t ID_TIME_BASE_DELAYS = 0x12A;
    static constexpr uint32_t ID_COMPENSATIONS = 0x132;
    static constexpr uint32_t ID_SYSTEM_TEMPERATURE = 0x1A03;
    static constexpr uint32_t ID_PREDICTED_TEMPERATURE = 0x1A13;
    static constexpr uint32_t ID_CPU_LOAD = 0x500100;
    static constexpr uint32_t ID_SMOOTHING_ENABLE = 0x610006;
    static constexpr uint32_t ID_CROSSTALK_ECHO_REMOVAL = 0x610011;
    static constexpr uint32_t ID_CROSSTALK_REMOVAL = 0x610010;
    static constexpr uint32_t ID_SATURATION_COMPENSATION = 0x610009;
    static constexpr uint32_t ID_OVERSHOOT_MANAGEMENT = 0x61000B;
    static constexpr uint32_t ID_DEMERGING = 0x610012;
    static constexpr uint32_t ID_STATIC_NOISE_REMOVAL = 0xCF;
    static constexpr uint32_t ID_OPTIONS = 0xF02;
    static constexpr uint32_t ID_REFERENCE_SEGMENT_MASK = 0x610026;
    static constexpr uint32_t ID_SEGMENT_ENABLE = 0x610008;
    static constexpr uint32_t ID_AUTO_LED_POWER = 0x61000D;
    static constexpr uint32_t ID_TEMPERATURE_COMPENSATION = 0x1148;
    static constexpr uint32_t ID_ACCUMULATION_EXPONENT = 0xA0;
    static constexpr uint32_t ID_OVERSAMPLING_EXPONENT = 0xA1;
    static constexpr uint32_t ID_LED_INTENSITY = 0x2A;
    static constexpr uint32_t ID_CALIBRATION_BACKUP_FLAG = 0x500104;

    KsSensorBelun(KestroConnection::KsConnection* aConnection, bool aMostDerived = true);
    // Deletes the attached carrier.
    ~KsSensorBelun() override;

    // Takes the carrier (ownership passes on success) and its properties;
    // std::logic_error "Carrier already set" when one is attached.
    void SetCarrier(KsCarrierEnhancedModbus* aCarrier);
    KsCarrierEnhancedModbus* GetCarrier() const { return mCarrier.get(); }

    void GetConstants() override;
    void UpdateConstants() override;
    void UpdateLedIntensityList();
    // TxConfigException while the distance or raw amplitude scale is still 1.
    void GetConfig() override;
    // Writes the configuration block and the two temperature-compensation
    // bytes with plain writes inside the write-enable bracket that the
    // caller (KsSensorBelunex::SetConfig) holds; marks nothing clean.
    void SetConfig() override;
    void GetCalib() override;
    bool GetEchoes() override;
    void GetStates() override;
    void Reset(int aResetType, int aResetOptions, int aValue) override;
    void WriteTransactionMode(uint8_t aValue);
    // Opcode 0x57 (0x5E) inside a write-enable bracket; write disable also
    // when the command fails.
    void ExecuteCommand();
    void ExecuteSecondaryCommand();

    bool IsLedIntensityAdjusted() const { return mLedIntensityAdjusted; }
    void SetLedIntensityAdjusted(bool aAdjusted) { mLedIntensityAdjusted = aAdjusted; }
    uint16_t GetTotalSegmentCount() const { return mTotalSegmentCount; }
    // Traces a trace set can address: the total segment count of the last
    // constants read, 0 before.
    uint16_t GetTraceChannelCapacity() const { return mTraceChannelCapacity; }
    // The calibration restore point: the raw time base delays and
    // compensations of the last calibration read (or of a service copy).
    const std::vector<uint32_t>& GetTimeBaseDelayRestore() const { return mTimeBaseDelayRestore; }
    const std::vector<uint32_t>& GetCompensationRestore() const { return mCompensationRestore; }
    bool IsResyncRequested() const { return mResyncRequested; }

    // The records of one chunk of the detection list (aCount records of 12
    // bytes in aData) into aRecords from aFirst, with the base 512 x
    // aFilteredScale. aRecords must hold aFirst + aCount records.
    static void DecodeDetectionRecords(const uint8_t* aData, uint32_t aCount, uint32_t aFilteredScale,
                                       KestroConnection::KsEcho* aRecords);

    // The process-wide not-ready counters back to their start values.
    static void ResetNotReadyCounters();

    // ---- Software updates. The progress (percent) and cancel properties may
    // be null; the cancel property is read at the cancellation points only,
    // and a cancelled update returns normally without reset.

    // A .txb package: the main firmware (0x100005), else the ASIC patch
    // (0x100007), else both FPGA passes (0x100008/0x100009, then
    // 0x100002/0x100003); std::logic_error "Provided file is not for this
    // device" or "No data in txb file" before anything is sent.
    void LoadFirmwareFile(const std::string& aPath, KestroCore::KsIntegerProperty* aProgress,
                          KestroCore::KsBoolProperty* aCancel) override;
    // Types 0 (main firmware), 1 (FPGA: mAlgorithmData and mData), 2 (ASIC
    // patch as Intel HEX text); std::logic_error "Missing firmware data" for
    // an empty image and "Invalid firmware type" before anything is sent.
    void UpdateFirmware(int aFirmwareType, KsFirmwareData& aData, KestroCore::KsIntegerProperty* aProgress,
                        KestroCore::KsBoolProperty* aCancel) override;
    // The main firmware through the RAM staging area in 4096-byte blocks;
    // write enable is off again on every way out.
    void WriteFirmwareImage(const uint8_t* aImage, uint32_t aSize, KestroCore::KsBoolProperty* aCancel,
                            KestroCore::KsIntegerProperty* aProgress);
    // The FPGA algorithm and data images in blocks of one transaction, each
    // read back and compared, then programmed by the sensor.
    void WriteFpgaImage(const uint8_t* aAlgorithm, uint32_t aAlgorithmSize, const uint8_t* aData, uint32_t aDataSize,
                        KestroCore::KsBoolProperty* aCancel, KestroCore::KsIntegerProperty* aProgress);
    // The patch zone from an Intel HEX image; std::logic_error before
    // anything is sent for an image without data or wider than 65535 bytes.
    void WriteAsicPatch(const KestroConnection::TxIntelHexImage& aImage, KestroCore::KsIntegerProperty* aProgress);
    // std::runtime_error "Error to erease chip (write enable)." without write
    // enable, before anything is sent.
    void EraseChip(uint16_t aRetries);
    void EraseChipAndReset();

    // The update commands at 0xFFFFFF.
    void StartFirmwareUpdate();
    void CommitRamBlock(uint32_t aOffset, uint32_t aLength, uint16_t aCrc);
    uint8_t ReadBlockStatus();
    uint8_t CloseFirmwareUpdate();
    uint16_t ReadDeviceCrc(uint32_t aArgument);
    void ReadDeviceInfo(uint8_t* aDestination);
    void EnableReadBack(uint32_t aValue);
    void OpenFpgaUpdate(uint32_t aAlgorithmSize, uint32_t aDataSize, uint16_t aCrc);
    void CheckFpgaUpdateStatus();
    void StartFpgaProgramming();
    void CheckFpgaProgramStatus();

protected:
    KestroConnection::KsConnectionUniversal* mConnection = nullptr;
    uint16_t mTotalSegmentCount = 0;
    bool mLedIntensityAdjusted = false;
    std::unique_ptr<KsCarrierEnhancedModbus> mCarrier;
    bool mResyncRequested = false;
    bool mReadCalibrationBackupFlag = true;
    uint16_t mTraceChannelCapacity = 0;
    std::vector<uint32_t> mTimeBaseDelayRestore;
    std::vector<uint32_t> mCompensationRestore;

    // Writes aSize bytes at aAddress with opcode 0x02 (5 retries, post-write
    // time-out 10000 ms), inside the write-enable bracket the caller holds.
    void WriteBlock(uint32_t aAddress, const uint8_t* aData, uint32_t aSize);

private:
    void InitProperties();
    KestroConnection::KsConnectionUniversal& Connection() const;
    // Reads aSize bytes at aAddress; returns the answer data area.
    const uint8_t* ReadBlock(uint32_t aAddress, uint32_t aSize, uint16_t aRetries, uint16_t aPreReadTimeout = 0);
    void RunCommand(uint8_t aOpcode, bool aSleeps);
    void ReadLedLevels();
    bool PollEchoes();
    void NotReady();
    // Writes the command block (code and arguments, little endian).
    void WriteUpdateCommand(const KsUpdateCommand& aCommand, uint16_t aPostTimeout = 10000);
    // Reads aSize bytes of the command answer.
    const uint8_t* ReadUpdateAnswer(uint32_t aSize);
    // One phase of the FPGA update; false when cancelled.
    bool WriteFpgaPhase(uint32_t aAddress, const uint8_t* aImage, uint32_t aSize, uint32_t aChunk, uint32_t aReadBack,
                        bool aDataPhase, uint32_t& aWritten, uint32_t aTotal, KestroCore::KsBoolProperty* aCancel,
                        KestroCore::KsIntegerProperty* aProgress);

    static std::atomic<int64_t> sNotReadyPolls;
    static std::atomic<int64_t> sThresholdBase;
};

} // namespace KestroDevice

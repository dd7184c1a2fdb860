#pragma once

#include "device/KsSensorBelun.h"
#include "private/KsPrvSensor.h"

#include <cstddef>
#include <cstdint>

namespace KestroDevice {

// The service part of the Belun family over the register protocol: raw and
// filtered traces read from the sensor's memory zones, memory access by
// register reads and writes (memory type, segment and end flag play no part
// here), the calibration written into zone 1 with a restore point kept by
// the sensor object, the constants block of zone 6 and the commands of the
// advanced command registers (zone 11 +0, +2, +6).
//
// Counts, lengths and masks of a trace header come from the device: a header
// that addresses more traces than the channel capacity, traces longer than
// 1184 samples or channels that do not exist gives no traces (0), and every
// block written is checked against the command buffer before anything is
// sent.
//
// Built as a base of the private Belunex, which shares its Belun part.
class KsPrvSensorBelun : public KsPrvSensor, public virtual KsSensorBelun
{
public:
    static constexpr uint16_t MAX_TRACE_LENGTH = 1184;
    // A trace header's channel mask has 32 bits: channels from 32 on never
    // receive samples, and no trace entry is kept for them.
    static constexpr uint16_t MAX_TRACE_CHANNELS = 32;
    static constexpr uint32_t TRACE_HEADER_SIZE = 20;
    static constexpr uint32_t CONSTANTS_BLOCK_SIZE = 326;
    static constexpr size_t CONSTANT_TEXT_SIZE = 32;
    static constexpr uint16_t REGISTER_RETRIES = 5;
    static constexpr uint16_t WRITE_POST_TIMEOUT_MS = 10000;

    // Zones of the register map and the offsets used in them.
    static constexpr size_t ZONE_CALIBRATION = 1;
    static constexpr size_t ZONE_CONSTANTS = 6;
    static constexpr size_t ZONE_ADVANCED_COMMANDS = 11;
    static constexpr size_t ZONE_FILTERED_TRACES = 15;
    static constexpr size_t ZONE_RAW_TRACES = 17;
    static constexpr uint32_t OFFSET_TIME_BASE_DELAYS = 0xD40;
    static constexpr uint32_t OFFSET_COMPENSATIONS = 0xD84;
    static constexpr uint32_t OFFSET_RAW_TRACES_READY = 4;
    static constexpr uint32_t OFFSET_FILTERED_TRACES_READY = 5;
    static constexpr uint32_t OFFSET_COMMAND_ARGUMENT = 0;
    static constexpr uint32_t OFFSET_COMMAND_FLAG = 2;
    static constexpr uint32_t OFFSET_COMMAND_CODE = 6;

    KsPrvSensorBelun(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBases);
    ~KsPrvSensorBelun() override;

    // ---- KsPrvSensor
    // One trace set of aTraceType (0 raw, 1 filtered) from sensor memory,
    // published with one trace per channel of the capacity (at most
    // MAX_TRACE_CHANNELS); the header's trace count, or 0 when the sensor had
    // none ready or the header is refused (nothing is published then).
    uint16_t GetTraces(int aTraceType) override;
    // Register writes (retrying form) and reads of aSize bytes at aAddress;
    // an address above 32 bits or a size above 16 bits: std::out_of_range
    // before anything is sent.
    void WriteMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, const uint8_t* aData, uint16_t aSegment,
                     uint8_t aEndFlag) override;
    void ReadMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, uint8_t* aBuffer, uint16_t aSegment,
                    uint8_t aEndFlag) override;
    // The time base delays (0x12A, one per channel) and compensations
    // (0x132, 0xAA0061 of them) written at zone 1 +0xD40 and +0xD84 inside a
    // write-enable bracket that stays open on success; a failure disables
    // writing. A block larger than the command buffer: std::length_error
    // naming the property, before anything is sent.
    void SetCalib() override;
    // The calibration into the restore point; nothing is sent.
    void WriteCalib() override;
    // The restore point back into the calibration, then SetCalib;
    // std::logic_error "No calibration restore point" when it holds fewer
    // values than the calibration, before anything changes.
    void RestoreCalib() override;

    // ---- KsSensor
    // The public data, then the traces the data mask asks for (8 raw,
    // 16 filtered).
    bool GetData() override;
    void GetConfig() override;

    // ---- Further operations
    // The constants block (326 bytes) at zone 6, then the carrier's identity
    // when a private carrier is attached; writing is disabled afterwards.
    void WriteConstants();
    // Byte 1 at zone 11 +2.
    void RaiseAdvancedCommandFlag();
    // aCode at zone 11 +6, then the execute command.
    void RunAdvancedCommand(uint8_t aCode);
    // Two bytes of aValue at zone 11 +0.
    void WriteAdvancedCommandArgument(int aValue);
    // Two bytes at zone 11 +0 (+2): the second byte when the first is not 0,
    // else -1.
    int ReadAdvancedCommandArgument();
    int ReadAdvancedCommandFlag();

    uint16_t GetMaxTraceLength() const { return mMaxTraceLength; }

protected:
    // Both trace providers sized for the channels (0x1020 x 0x1021, at most
    // MAX_TRACE_CHANNELS) and the smaller of the device's maximum length
    // 0x100E and MAX_TRACE_LENGTH, the filtered one first.
    void SizeTraceResults();

private:
    KestroConnection::KsConnectionUniversal& UniversalConnection() const;
    // Channels (0x1020 x 0x1021, 16 bits) and compensations (0xAA0061).
    uint32_t CalibrationChannels() const;
    uint32_t CompensationCount() const;
    // std::length_error when a calibration block does not fit the command
    // buffer.
    void CheckCalibrationFits(uint32_t aChannels, uint32_t aCompensations) const;
    void WriteCalibrationBlock(uint32_t aPropertyId, uint32_t aAddress, uint32_t aCount);
    int ReadAdvancedRegister(uint32_t aOffset);

    uint16_t mMaxTraceLength = MAX_TRACE_LENGTH;
};

} // namespace KestroDevice

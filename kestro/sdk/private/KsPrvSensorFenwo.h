#pragma once

#include "device/KsSensorFenwo.h"
#include "private/KsPrvSensor.h"

#include <cstdint>
#include <string>

namespace KestroDevice {

// The service twin of the Fenwo sensor: raw (2-byte samples) and filtered
// (4-byte samples) traces and device states pushed by the data server, the
// trace constants, eight further state properties and the calibration
// commands. The sensor has no memory access.
//
// Publication: a sensor frame arrives as echoes (0x0020), states (0x0002),
// raw traces (0x0004) and filtered traces (0x0010), one pushed message per
// GetData. With echoes in the data mask a trace message only fills the set
// side and the next states message with a new timestamp publishes it under
// that timestamp; without echoes a trace message publishes at once under
// the previous timestamp + 1 (and GetData returns false for it).
//
// The counts and sizes of a trace message come from the device: a message
// whose traces do not fit the channel count or the trace storage is refused
// with std::runtime_error before anything is copied.
//
// In auxiliary data-server mode every exchange with the configuration server
// is skipped.
class KsPrvSensorFenwo : public KsSensorFenwo, public KsPrvSensor
{
public:
    // Sensor properties.
    static constexpr uint32_t ID_NUMBER_SAMPLE_MAX = 0x100E;
    static constexpr uint32_t ID_TRACE_LENGTH = 0x1001;
    static constexpr uint32_t ID_TRACE_POINT_DISTANCE = 0x1009;
    static constexpr uint32_t ID_TRACE_START_DISTANCE = 0x1006;
    // State properties.
    static constexpr uint32_t ID_STATE_ECHO_COUNT = 0x1A07;
    static constexpr uint32_t ID_STATE_SOURCE_CURRENT = 0x1A05;
    static constexpr uint32_t ID_STATE_SOURCE_VOLTAGE = 0x1A06;
    static constexpr uint32_t ID_STATE_ECHO_AMPLITUDE = 0x1A09;
    static constexpr uint32_t ID_STATE_ECHO_DISTANCE = 0x1A08;
    static constexpr uint32_t ID_STATE_POSITION = 0x1A04;
    static constexpr uint32_t ID_STATE_ZONE_STATUS = 0x1A0C;
    static constexpr uint32_t ID_STATE_ZONE_COUNTER = 0x1A0B;

    // Pushed message codes and the trace element.
    static constexpr uint16_t PUSHED_STATES = 0x0002;
    static constexpr uint16_t PUSHED_RAW_TRACES = 0x0004;
    static constexpr uint16_t PUSHED_FILTERED_TRACES = 0x0010;
    static constexpr uint16_t ELEMENT_TIMESTAMP = 0x1050;
    static constexpr uint16_t ELEMENT_TRACES = 0x0003;

    // Calibration commands.
    static constexpr uint16_t REQUEST_SET_CALIBRATION = 0x7003;
    static constexpr uint16_t REQUEST_WRITE_CALIBRATION = 0x7004;
    static constexpr uint16_t REQUEST_RESTORE_CALIBRATION = 0x7005;
    static constexpr int SET_CALIBRATION_READS = 10;

    static constexpr int64_t DEFAULT_NUMBER_SAMPLE_MAX = 256;

    KsPrvSensorFenwo(KestroConnection::KsConnection* aConnection, bool aAuxiliaryDataServerMode);
    ~KsPrvSensorFenwo() override;

    // The public constants, then (outside auxiliary mode) the four trace
    // constants, then both trace results sized and given the trace length
    // on both sides.
    void GetConstants() override;
    // 0x100E defaults to 256 while it holds no value.
    void UpdateConstants() override;
    bool ProcessDataAnswer(uint16_t aCode) override;
    bool ProcessStates();
    // aTraceType 0 raw, 1 filtered.
    bool ProcessTraces(int aTraceType);

    uint16_t GetTraces(int aTraceType) override;
    // Throw std::logic_error "Not implemented".
    void WriteMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, const uint8_t* aData, uint16_t aSegment,
                     uint8_t aEndFlag) override;
    void ReadMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, uint8_t* aBuffer, uint16_t aSegment,
                    uint8_t aEndFlag) override;

    // Sends the modified calibration properties (0x7003) and reads the
    // answer up to ten times ("SetCalib timeout."); a refusal throws
    // TxComException and the properties stay modified. The idle flag is not
    // touched.
    void SetCalib() override;
    // 0x7004 / 0x7005; a refusal throws TxComException.
    void WriteCalib() override;
    void RestoreCalib() override;

    uint32_t ToDeviceDataMask(uint32_t aMask) override;

protected:
    // Both trace results sized from the channel count (0x1021 x 0x1020) and
    // 0x100E, then given the trace length 0x1001 on both sides (each swap
    // fires that result's new-data signal).
    void SizeTraceResults();

private:
    void InitPrivateProperties();
    void SendCalibrationCommand(uint16_t aRequestCode);
    // Publishes the set side of an initialised trace result under aTimestamp.
    void PublishTraces(int aTraceType, uint32_t aTimestamp);
};

} // namespace KestroDevice

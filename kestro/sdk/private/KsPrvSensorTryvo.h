#pragma once

#include "device/KsSensorTryvo.h"
#include "private/KsPrvISensorTryvo.h"
#include "private/KsPrvSensor.h"

#include <cstdint>
#include <string>

namespace KestroDevice {

// The private twin of the Tryvo (device type 19): the public sensor with all its behaviour,
// the service interface KsPrvSensor and the short-waveform capture control.
// Its engine client must be a KsPrvKestroEngine (the private device factory
// builds it so): the private operations take it from the sensor at each
// call and throw std::logic_error "Engine is not a private engine" for any
// other engine client.
//
// - "Short waveform length" (0x1796): 320, a clean constant.
// - Trace types 0 and 1 are the sensor's own providers (published through
//   the engine's buffer streamers), type 4 the engine's short-waveform
//   provider; GetTraces asks nothing (waveforms arrive on the engine's
//   streams).
// - Memory access goes through the engine's requests 0x700E / 0x700F.
// - The data mask is sent with the private conversion (raw traces 0x04,
//   filtered traces 0x08, further data 0x200 beside states and echoes).
class KsPrvSensorTryvo : public KsPrvSensor, public KsSensorTryvo, public KsPrvISensorTryvo
{
public:
    static constexpr uint32_t sShortWaveformLengthId = 0x1796;
    static constexpr uint16_t sShortWaveformLength = 320;

    // aConnection may be null (a recording's sensor); the sensor owns it.
    explicit KsPrvSensorTryvo(KestroConnection::KsConnection* aConnection);
    ~KsPrvSensorTryvo() override;

    // ---- KsPrvSensor -----------------------------------------------------

    uint16_t GetTraces(int aTraceType) override;
    void WriteMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, const uint8_t* aData, uint16_t aSegment,
                     uint8_t aEndFlag) override;
    void ReadMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, uint8_t* aBuffer, uint16_t aSegment,
                    uint8_t aEndFlag) override;
    KestroConnection::KsPrvResultTraces* GetResultTraces(int aTraceType) override;
    // The private conversion, for both bases (the engine sensor's
    // SetDataMask sends it).
    uint32_t ToDeviceDataMask(uint32_t aMask) override;

    // ---- KsPrvISensorTryvo -----------------------------------------------

    void SetShortWaveformRecordPath(const std::string& aPath) override;
    void StartShortWaveformRecording() override;
    void StopShortWaveformRecording() override;
};

} // namespace KestroDevice

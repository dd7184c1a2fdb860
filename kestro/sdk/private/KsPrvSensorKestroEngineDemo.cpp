/*
 * Adapts the engine-demo sensor to the private sensor interface by forwarding memory access,
 * short-waveform trace results and short-waveform recording control to the engine object that
 * KsPrvEngineSensorSupport::Engine resolves for this sensor. The constructor registers the
 * short-waveform length once. Trace results of the short-waveform type come from the engine, and
 * every other type comes from the base sensor. GetTraces always reports 0 traces.
 */
#include "private/KsPrvSensorKestroEngineDemo.h"

#include "private/KsPrvEngineSensorSupport.h"
#include "private/KsPrvKestroEngine.h"
#include "private/KsPrvResultTraces.h"

namespace KestroDevice {

KsPrvSensorKestroEngineDemo::KsPrvSensorKestroEngineDemo(KestroConnection::KsConnection* aConnection)
    : KsPrvSensor()
    , KsSensorKestroEngineDemo(aConnection)
{
    KsPrvEngineSensorSupport::AddShortWaveformLength(*this, sShortWaveformLengthId, sShortWaveformLength);
}

KsPrvSensorKestroEngineDemo::~KsPrvSensorKestroEngineDemo() = default;

uint16_t KsPrvSensorKestroEngineDemo::GetTraces(int)
{
    return 0;
}

void KsPrvSensorKestroEngineDemo::WriteMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, const uint8_t* aData,
                       uint16_t aSegment, uint8_t aEndFlag)
{
    KsPrvEngineSensorSupport::Engine(*this).WriteMemory(aMemoryType, aAddress, aSize, aData, aSegment, aEndFlag);
}

void KsPrvSensorKestroEngineDemo::ReadMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, uint8_t* aBuffer, uint16_t aSegment,
                      uint8_t aEndFlag)
{
    KsPrvEngineSensorSupport::Engine(*this).ReadMemory(aMemoryType, aAddress, aSize, aBuffer, aSegment, aEndFlag);
}

KestroConnection::KsPrvResultTraces* KsPrvSensorKestroEngineDemo::GetResultTraces(int aTraceType)
{
    // Only the engine's short-waveform type is redirected; any other trace type, known or not, is
    // resolved by KsPrvSensor.
    if (aTraceType == KestroConnection::KsPrvKestroEngine::sShortWaveformTraceType) {
        return KsPrvEngineSensorSupport::Engine(*this).GetShortWaveformTraces().get();
    }
    return KsPrvSensor::GetResultTraces(aTraceType);
}

// Keeps the base sensor's mapping of the private data mask to device bits unchanged.
uint32_t KsPrvSensorKestroEngineDemo::ToDeviceDataMask(uint32_t aMask)
{
    return KsPrvSensor::ToDeviceDataMask(aMask);
}

void KsPrvSensorKestroEngineDemo::SetShortWaveformRecordPath(const std::string& aPath)
{
    KsPrvEngineSensorSupport::Engine(*this).SetShortWaveformRecordPath(aPath);
}

void KsPrvSensorKestroEngineDemo::StartShortWaveformRecording()
{
    KsPrvEngineSensorSupport::Engine(*this).StartShortWaveformRecording();
}

void KsPrvSensorKestroEngineDemo::StopShortWaveformRecording()
{
    KsPrvEngineSensorSupport::Engine(*this).StopShortWaveformRecording();
}

} // namespace KestroDevice

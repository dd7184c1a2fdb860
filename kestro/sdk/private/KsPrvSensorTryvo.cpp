/*
 * Forwards the Tryvo's service operations to its engine client, which
 * KsPrvEngineSensorSupport::Engine looks up again on every call. These operations are memory reads
 * and writes, the short-waveform record path, starting and stopping that recording, and the
 * short-waveform trace provider. Other trace types fall through to the providers of KsPrvSensor,
 * and GetTraces fetches nothing.
 */
#include "private/KsPrvSensorTryvo.h"

#include "private/KsPrvEngineSensorSupport.h"
#include "private/KsPrvKestroEngine.h"
#include "private/KsPrvResultTraces.h"

namespace KestroDevice {

KsPrvSensorTryvo::KsPrvSensorTryvo(KestroConnection::KsConnection* aConnection)
    : KsPrvSensor()
    , KsSensorTryvo(aConnection)
{
    // Runs in the constructor body, so both bases are fully built when the length property is
    // added.
    KsPrvEngineSensorSupport::AddShortWaveformLength(*this, sShortWaveformLengthId, sShortWaveformLength);
}

KsPrvSensorTryvo::~KsPrvSensorTryvo() = default;

uint16_t KsPrvSensorTryvo::GetTraces(int)
{
    return 0;
}

void KsPrvSensorTryvo::WriteMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, const uint8_t* aData,
                       uint16_t aSegment, uint8_t aEndFlag)
{
    KsPrvEngineSensorSupport::Engine(*this).WriteMemory(aMemoryType, aAddress, aSize, aData, aSegment, aEndFlag);
}

void KsPrvSensorTryvo::ReadMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, uint8_t* aBuffer, uint16_t aSegment,
                      uint8_t aEndFlag)
{
    KsPrvEngineSensorSupport::Engine(*this).ReadMemory(aMemoryType, aAddress, aSize, aBuffer, aSegment, aEndFlag);
}

KestroConnection::KsPrvResultTraces* KsPrvSensorTryvo::GetResultTraces(int aTraceType)
{
    // Only this type is answered by the engine; types 0 and 1 and every other type go to
    // KsPrvSensor.
    if (aTraceType == KestroConnection::KsPrvKestroEngine::sShortWaveformTraceType) {
        return KsPrvEngineSensorSupport::Engine(*this).GetShortWaveformTraces().get();
    }
    return KsPrvSensor::GetResultTraces(aTraceType);
}

uint32_t KsPrvSensorTryvo::ToDeviceDataMask(uint32_t aMask)
{
    // The qualified call picks the private conversion over the public one that KsSensorTryvo also
    // brings in.
    return KsPrvSensor::ToDeviceDataMask(aMask);
}

void KsPrvSensorTryvo::SetShortWaveformRecordPath(const std::string& aPath)
{
    KsPrvEngineSensorSupport::Engine(*this).SetShortWaveformRecordPath(aPath);
}

void KsPrvSensorTryvo::StartShortWaveformRecording()
{
    KsPrvEngineSensorSupport::Engine(*this).StartShortWaveformRecording();
}

void KsPrvSensorTryvo::StopShortWaveformRecording()
{
    KsPrvEngineSensorSupport::Engine(*this).StopShortWaveformRecording();
}

} // namespace KestroDevice

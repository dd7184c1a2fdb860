#pragma once

#include <cstdint>

namespace KestroConnection {
class KsPrvKestroEngine;
}

namespace KestroDevice {

class KsEngineSensor;

// What the two private engine sensors (KsPrvSensorTryvo and
// KsPrvSensorKestroEngineDemo) share beyond their bases.
class KsPrvEngineSensorSupport
{
public:
    // The sensor's engine client as the private engine, looked up at each
    // call: std::logic_error "No engine client set for this sensor" without
    // one, "Engine is not a private engine" for another engine client.
    static KestroConnection::KsPrvKestroEngine& Engine(KsEngineSensor& aSensor);

    // Adds the read-only constant "Short waveform length" (device id 0, two
    // bytes) with aLength forced and clean.
    static void AddShortWaveformLength(KsEngineSensor& aSensor, uint32_t aId, uint16_t aLength);
};

} // namespace KestroDevice

#pragma once

class KsHost;

namespace KestroConnection {
class KsConnectionInfo;
}
namespace KestroDevice {
class KsSensor;
}

// The sensor type of the demonstration plugin: the engine's demonstration
// board (device type 21) reached over Ethernet.
class TxmDemoSensorType
{
public:
    static constexpr unsigned sDeviceType = 21;
    static constexpr const char* sName = "KestroEngineDemo";

    // Registers the sensor type and the "Ethernet" connection kind, then
    // initialises Kestro with the host again so that its Connect and Replay
    // commands see the registries. A null host registers only.
    static bool Initialize(KsHost* aHost);
    static void Register();

    // The engine demonstration sensor over the connection stack built for
    // the description (which passes to the stack), not connected.
    static KestroDevice::KsSensor* CreateSensor(KestroConnection::KsConnectionInfo* aInfo);
};

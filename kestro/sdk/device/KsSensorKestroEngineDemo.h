#pragma once

#include "device/KsEngineSensor.h"

namespace KestroDevice {

// The engine's demonstration board (device type 21): the Tryvo behaviour
// without the sensor-state properties, without the state test at
// connection, and without closing the FTP sessions at disconnection (they
// end with the sensor).
class KsSensorKestroEngineDemo : public KsEngineSensor
{
public:
    // aConnection may be null; the sensor owns it and makes its own
    // properties container.
    explicit KsSensorKestroEngineDemo(KestroConnection::KsConnection* aConnection);
    ~KsSensorKestroEngineDemo() override;
};

} // namespace KestroDevice

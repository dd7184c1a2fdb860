#pragma once

#include "device/KsEngineSensor.h"

namespace KestroDevice {

// The Tryvo lidar, built on the engine (device type 19): a KsSensor driven
// through the engine client, with the engine-sensor operations of
// KsISensorTryvo. Its state results carry the sensor state ("Lidar state"),
// the fan speed and the debug mode, which the keep-alive refreshes. A Tryvo
// that reports the "Safe" state when it connects stays connected with the
// keep-alive only: nothing is read and no detection stream is connected.
// Disconnect also quits both FTP sessions.
class KsSensorTryvo : public KsEngineSensor
{
public:
    // aConnection may be null; the sensor owns it and makes its own
    // properties container.
    explicit KsSensorTryvo(KestroConnection::KsConnection* aConnection);
    ~KsSensorTryvo() override;
};

} // namespace KestroDevice

#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/core/KsSensorBase.h"

namespace KestroConnection {
class KsConnectionInfo;
}
namespace KestroDevice {
class KsSensor;
}

// The sensor creator most sensor types register (KsSensorBase::
// RegisterSensor): the connection stack that the connection factory builds
// for the description, and over it the sensor that the private device
// factory builds for the device type, not connected yet.
class KESTRO_EXPORT KsSensorCreator
{
public:
    // Takes the description (the stack owns it once built; it is destroyed
    // on failure). Throws std::runtime_error when no stack can be built for
    // the description or no sensor of the type for the stack.
    static KestroDevice::KsSensor* Create(unsigned aDeviceType, KestroConnection::KsConnectionInfo* aInfo);

    // Create bound to the device type, for RegisterSensor.
    static KsSensorBase::SensorCreator ForDeviceType(unsigned aDeviceType);
};

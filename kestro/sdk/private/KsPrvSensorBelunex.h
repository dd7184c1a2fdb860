#pragma once

#include "device/KsSensorBelunex.h"
#include "private/KsPrvSensorBelun.h"

namespace KestroDevice {

// The private Belunex (device type 13), directly over SPI or through a
// Modbus carrier board: the Belunex model with the service part of the
// Belun family sharing one Belun part. Its KsSensor data-mask conversion is
// the public one (states and echoes); through KsPrvSensor it is the private
// one.
class KsPrvSensorBelunex : public KsSensorBelunex, public virtual KsPrvSensorBelun
{
public:
    KsPrvSensorBelunex(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBases = true);
    ~KsPrvSensorBelunex() override;

    // The Belunex configuration, then the trace providers sized.
    void GetConfig() override;
};

} // namespace KestroDevice

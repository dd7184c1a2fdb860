#pragma once

#include "device/KsSensorCirra.h"
#include "private/KsPrvSensorZarn.h"

namespace KestroDevice {

// The service twin of the Cirra (device type 8): the public Cirra with the
// Zarn twin's service functions, over one shared Zarn part. Where both the
// Cirra and the Zarn twin override an operation this class decides: the
// constants are the Cirra's (rate list first), then both trace providers
// are sized; the configuration and derived constants are the Cirra's; data,
// traces, memory and calibration are the Zarn twin's.
class KsPrvSensorCirra : public KsSensorCirra, public virtual KsPrvSensorZarn
{
public:
    explicit KsPrvSensorCirra(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBases = true);
    ~KsPrvSensorCirra() override;

    void GetConstants() override;
};

} // namespace KestroDevice

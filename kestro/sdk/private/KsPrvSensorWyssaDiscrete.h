#pragma once

#include "device/KsSensorWyssaDiscrete.h"
#include "private/KsPrvSensorKestroAuto.h"

namespace KestroDevice {

// The WyssaDiscrete model with the family's service functions (device type
// 15): its APD and controller settings, four further states, and traces of
// signed samples.
class KsPrvSensorWyssaDiscrete : public KsSensorWyssaDiscrete, public KsPrvSensorKestroAuto
{
public:
    // aConstructVirtualBase: true when this class is the most derived one.
    KsPrvSensorWyssaDiscrete(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBase);
    ~KsPrvSensorWyssaDiscrete() override;

    // The WyssaDiscrete's constants, the trace sizing, then the scale of
    // "APD Gain" (0x101A).
    void GetConstants() override;

private:
    void CreateProperties();
};

} // namespace KestroDevice

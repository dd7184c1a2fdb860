#pragma once

#include "device/KsSensorKestroAuto.h"

namespace KestroDevice {

// The WyssaDiscrete model of the KestroAuto family (device type 15). It adds
// its property rows to the family's and, once the constants are read, turns
// them into the enumeration lists and limits of its configuration properties
// and scales its temperature states.
class KsSensorWyssaDiscrete : public virtual KsSensorKestroAuto
{
public:
    // See KsSensorVerot for aConstructVirtualBase.
    KsSensorWyssaDiscrete(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBase);
    ~KsSensorWyssaDiscrete() override;

    void GetConstants() override;
    void UpdateConstants() override;
};

} // namespace KestroDevice

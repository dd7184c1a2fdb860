#pragma once

#include "device/KsSensorKestroAuto.h"

namespace KestroDevice {

// The Verot model of the KestroAuto family (device type 17). It adds its
// property rows to the family's and, once the constants are read, turns them
// into the enumeration lists and limits of its configuration properties.
class KsSensorVerot : public virtual KsSensorKestroAuto
{
public:
    // aConstructVirtualBase: true when this class is the most derived one and
    // hands the connection to the family base; a subclass that constructs
    // the family base itself passes false (the connection is then the
    // subclass's to pass).
    KsSensorVerot(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBase);
    ~KsSensorVerot() override;

    void GetConstants() override;
};

} // namespace KestroDevice

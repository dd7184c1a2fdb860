#pragma once

#include "device/KsSensorVerot.h"
#include "private/KsPrvSensorKestroAuto.h"

namespace KestroDevice {

// The Verot model with the family's service functions (device type 17): its
// signal-processing thresholds and switches, and the raw amplitude scale on
// its float thresholds once the constants are read (the integer thresholds
// keep their raw values).
class KsPrvSensorVerot : public KsSensorVerot, public KsPrvSensorKestroAuto
{
public:
    // aConstructVirtualBase: true when this class is the most derived one.
    KsPrvSensorVerot(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBase);
    ~KsPrvSensorVerot() override;

    // The Verot's constants, the trace sizing, then the scales.
    void GetConstants() override;

private:
    void CreateProperties();
};

} // namespace KestroDevice

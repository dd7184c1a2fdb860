/*
 * Builds the private Belunex over a single shared KsSensor base and resizes its trace providers
 * after every Belunex configuration read.
 */
#include "private/KsPrvSensorBelunex.h"

namespace KestroDevice {

KsPrvSensorBelunex::KsPrvSensorBelunex(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBases)
    : KsSensor(aConstructVirtualBases ? aConnection : nullptr, nullptr)
    , KsSensorBelun(aConnection, false)
    , KsPrvSensorBelun(aConnection, false)
    , KsSensorBelunex(aConnection, false)
{
}

KsPrvSensorBelunex::~KsPrvSensorBelunex() = default;

void KsPrvSensorBelunex::GetConfig()
{
    KsSensorBelunex::GetConfig();
    // Sizing needs the configuration just read.
    SizeTraceResults();
}

} // namespace KestroDevice

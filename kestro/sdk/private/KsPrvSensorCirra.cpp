/*
 * Builds the Cirra service twin over one shared Zarn part; after the Cirra constants are read,
 * both trace providers are initialised from them.
 */
#include "private/KsPrvSensorCirra.h"

namespace KestroDevice {

KsPrvSensorCirra::KsPrvSensorCirra(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBases)
    : KsSensorZarn(aConstructVirtualBases ? aConnection : nullptr)
    , KsPrvSensorZarn(aConnection, false)
    , KsSensorCirra(aConnection, false)
{
}

KsPrvSensorCirra::~KsPrvSensorCirra() = default;

void KsPrvSensorCirra::GetConstants()
{
    KsSensorCirra::GetConstants();
    InitTraceProviders();
}

} // namespace KestroDevice

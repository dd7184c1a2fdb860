/*
 * Builds the SPI layer's base and keeps the typed SPI description for GetSpiInfo.
 */
#include "connection/KsInterfaceSpi.h"

#include "connection/KsConnectionInfoSpi.h"

namespace KestroConnection {

KsInterfaceSpi::KsInterfaceSpi(KsConnectionInfoSpi* aInfo, KsConnection* aLowerInterface)
    : KsConnection(aInfo, aLowerInterface)
    , mSpiInfo(aInfo)
{
}

KsInterfaceSpi::~KsInterfaceSpi() = default;

} // namespace KestroConnection

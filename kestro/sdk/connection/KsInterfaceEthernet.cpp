#include "connection/KsInterfaceEthernet.h"

#include "connection/KsConnectionInfoEthernet.h"

namespace KestroConnection {

KsInterfaceEthernet::KsInterfaceEthernet(KsConnectionInfoEthernet* aInfo, KsConnection* aLowerInterface)
    : KsConnection(aInfo, aLowerInterface)
    , mEthernetInfo(aInfo)
{
}

KsInterfaceEthernet::~KsInterfaceEthernet() = default;

KsConnectionInfoEthernet* KsInterfaceEthernet::GetEthernetInfo() const
{
    return mEthernetInfo;
}

} // namespace KestroConnection

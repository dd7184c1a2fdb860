/*
 * Narrows Ethernet discovery to the loopback interface and a chosen port for one scope, then
 * resets the interface list and puts back the earlier port.
 */
#include "ScopedLoopbackNetwork.h"

#include "connection/KsEthernet.h"
#include "connection/KsNetworkInterfaceList.h"

namespace KestroSim {

using KestroConnection::KsEthernet;
using KestroConnection::KsNetworkInterfaceList;

ScopedLoopbackNetwork::ScopedLoopbackNetwork(uint16_t aDiscoveryPort)
    : mPreviousPort(KsEthernet::GetDiscoveryPort())
{
    KsNetworkInterfaceList::SetAllowedInterfaces({LOOPBACK_INTERFACE});
    KsEthernet::SetDiscoveryPort(aDiscoveryPort);
}

ScopedLoopbackNetwork::~ScopedLoopbackNetwork()
{
    KsNetworkInterfaceList::Reset();
    KsEthernet::SetDiscoveryPort(mPreviousPort);
}

} // namespace KestroSim

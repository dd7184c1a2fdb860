#include "connection/KsInterfaceEthernet.h"

#include "connection/KsConnectionInfoEthernet.h"

#include <stdexcept>
#include <string>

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

KsInterfaceEthernet* KsInterfaceEthernet::FromLowerInterface(KsConnection* aLowerInterface, const char* aCarrier)
{
    if (aLowerInterface == nullptr) {
        return nullptr;
    }
    auto* ethernet = dynamic_cast<KsInterfaceEthernet*>(aLowerInterface);
    if (ethernet == nullptr) {
        throw std::invalid_argument(std::string("The protocol over ") + aCarrier + " needs an Ethernet interface.");
    }
    return ethernet;
}

} // namespace KestroConnection

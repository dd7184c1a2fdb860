/*
 * Shared code of the Ethernet layer: a non-waiting UDP receive built from the subclass's poll and
 * receive, and the check that a protocol's lower interface is an Ethernet one.
 */
#include "connection/KsInterfaceEthernet.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/TxComException.h"

#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>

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

std::optional<uint32_t> KsInterfaceEthernet::ReceiveWaitingFromUDP(uint32_t& aFromAddress, uint16_t& aFromPort,
                                                                   char* aBuffer, uint32_t aSize)
{
    // Polls with a zero timeout; when nothing waits, aFromAddress and aFromPort are left
    // untouched.
    if (IsUDPDataAvailable(0) == 0) {
        return std::nullopt;
    }
    std::string from;
    const auto takeSender = [&] {
        in_addr address{};
        // The sender arrives as text. inet_pton turns a dotted IPv4 string into s_addr, already in
        // network byte order, and any text it cannot parse gives 0.
        aFromAddress = inet_pton(AF_INET, from.c_str(), &address) == 1 ? address.s_addr : 0;
    };
    try {
        const uint32_t received = ReceiveFromUDP(from, aFromPort, aBuffer, aSize);
        takeSender();
        return received;
    } catch (const KestroException::TxComException&) {
        // Fills in the sender even when the receive fails, then rethrows the same exception.
        takeSender();
        throw;
    }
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

/*
 * Turns a connection description into a connection. An engine description with the engine protocol
 * kind gets an engine RTP protocol over a new Ethernet interface; any other type goes to the
 * general factory, and an engine description with another kind gets null.
 */
#include "connection/KsEngineConnectionFactory.h"

#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"
#include "connection/KsProtocolKestroEngineRTP.h"

#include <memory>
#include <stdexcept>

namespace KestroConnection {

KsConnection* KsEngineConnectionFactory::CreateConnection(KsConnectionInfo* aInfo, KsConnection* aExisting,
                                                          uint16_t aDeviceType)
{
    if (aInfo == nullptr) {
        throw std::invalid_argument("Connection not valid.");
    }
    if (aInfo->GetType() != CONNECTION_ENGINE) {
        return KsConnectionFactory::CreateConnection(aInfo, aExisting, aDeviceType);
    }
    auto* info = dynamic_cast<KsConnectionInfoEthernet*>(aInfo);
    if (info == nullptr) {
        throw std::invalid_argument("Connection not valid.");
    }
    if (info->GetTransport() != sEngineProtocolKind) {
        return nullptr;
    }
    auto ethernet = std::make_unique<KsEthernet>(info);
    // The connection owns the interface and the description from here on.
    auto connection = std::make_unique<KsProtocolKestroEngineRTP>(info, ethernet.get());
    // Released only after the protocol object exists, so if its constructor throws, the unique_ptr
    // still frees the interface.
    ethernet.release();
    return connection.release();
}

} // namespace KestroConnection

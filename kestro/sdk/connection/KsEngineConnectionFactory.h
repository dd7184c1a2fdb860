#pragma once

#include <cstdint>

namespace KestroConnection {

class KsConnection;
class KsConnectionInfo;

// The connection factory of the engine sensors: a description of connection
// type 3 (CONNECTION_ENGINE) with protocol kind 1 (UDP transport) becomes a
// KsProtocolKestroEngineRTP over a new KsEthernet, owning both and the
// description; type 3 with another protocol kind gives null and creates
// nothing (the caller keeps the description). Every other type is handed to
// KsConnectionFactory with the same arguments. A null description:
// std::invalid_argument "Connection not valid.".
class KsEngineConnectionFactory
{
public:
    static constexpr uint32_t sEngineProtocolKind = 1;

    static KsConnection* CreateConnection(KsConnectionInfo* aInfo, KsConnection* aExisting, uint16_t aDeviceType);
};

} // namespace KestroConnection

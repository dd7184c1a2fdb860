#pragma once

#include <cstdint>

namespace KestroConnection {

class KsConnection;
class KsConnectionInfo;

// Turns a connection description into a connection stack: the interface
// layer and the protocol layer are chosen from the description's type number
// (KsConnectionType), its own settings and the device type, built bottom-up,
// and the top layer is returned. Every layer points to the description; the
// caller owns the stack (and through its owns flag the description, see
// KsConnection). Unless a row says otherwise the stack is returned not
// connected.
//
// Refusals: a null description is std::invalid_argument "Connection not
// valid."; types 1, 3 and numbers outside the table are std::invalid_argument
// "Invalid connection type."; a type whose transport this version does not
// contain is std::logic_error "Connection type N is not supported by this
// version.". Nothing is allocated before a refusal, and a null result
// allocates nothing either: the caller keeps the description and `existing`.
class KsConnectionFactory
{
public:
    // `existing` is an already built connection whose transport is to be
    // shared (serial bus, CAN master adapter); aDeviceType 0 means none is
    // passed.
    static KsConnection* CreateConnection(KsConnectionInfo* aInfo, KsConnection* aExisting, uint16_t aDeviceType);

private:
    // One function per row of the table.
    static KsConnection* CreateSpi(KsConnectionInfo* aInfo, uint16_t aDeviceType);
    static KsConnection* CreateModbus(KsConnectionInfo* aInfo, KsConnection* aExisting, uint16_t aDeviceType);
    static KsConnection* CreateEthernet(KsConnectionInfo* aInfo);
    static KsConnection* CreateUsb(KsConnectionInfo* aInfo);
    static KsConnection* CreateCan(KsConnectionInfo* aInfo, KsConnection* aExisting, uint16_t aDeviceType);

    // std::logic_error "Connection type N is not supported by this version."
    [[noreturn]] static void ThrowNotSupported(int aType);
};

} // namespace KestroConnection

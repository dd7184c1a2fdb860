#pragma once

#include <cstdint>

namespace KestroConnection {
class KsConnection;
}

namespace KestroDevice {

class KsCarrierEnhancedModbus;
class KsSensor;

// Builds the sensor model class that serves a device type: over a live
// connection (device type and the connection description's type decide) or
// without a connection for a recording (device type and protocol kind,
// KsProtocolKind). The caller owns the sensor; a sensor built over a
// connection owns that connection.
//
// A pair that the tables do not list gives null. A listed model that this
// version does not contain throws std::logic_error "Device type T over
// protocol kind K is not supported by this version." (for a connection:
// "... over connection type C ..." or "... without a connection ...").
// Every refusal happens before anything is allocated, and the caller keeps
// the connection it passed, as for a null result.
class KsDeviceFactory
{
public:
    // Null: std::invalid_argument "Connection not valid.". Connects the
    // connection when it is not connected (its errors pass through), then
    // builds the model for its device type.
    static KsSensor* CreateDevice(KestroConnection::KsConnection* aConnection);
    // The model for a live connection; aConnection may be null where the
    // table allows it. A connection without a description:
    // std::invalid_argument "Connection not valid.".
    static KsSensor* CreateDevice(uint16_t aDeviceType, KestroConnection::KsConnection* aConnection);
    // The model for a recording, built without a connection, with its
    // configuration made read-only (MakeConfigurationReadOnly). A device type
    // or protocol kind of 0: std::invalid_argument "Invalid device type or
    // protocol".
    static KsSensor* CreateDevice(uint32_t aDeviceType, uint32_t aProtocolKind);

    // Clears the editable feature bit of every CAT_CONFIGURATION property of
    // the sensor's container, each under the property's lock: a replayed
    // sensor shows its configuration but does not let it be edited.
    static void MakeConfigurationReadOnly(KsSensor& aSensor);

    // Builds the carrier board that a Belunex on a Modbus line gets (by
    // default a KsCarrierEnhancedModbus on the same connection). Replacing
    // it lets tests reach the path where the carrier cannot be built: the
    // sensor already built is then released, with its connection. Null
    // restores the default; returns the maker replaced. Not thread-safe:
    // set it while no device is being built.
    using CarrierMaker = KsCarrierEnhancedModbus* (*)(KestroConnection::KsConnection* aConnection);
    static CarrierMaker SetCarrierMaker(CarrierMaker aMaker);

    // std::logic_error "Device type T over protocol kind K is not supported
    // by this version.".
    [[noreturn]] static void ThrowNotSupportedForKind(uint32_t aDeviceType, uint32_t aProtocolKind);
    // The same for a connection: "... over connection type C ..." or, for a
    // null connection, "Device type T without a connection is not supported
    // by this version.".
    [[noreturn]] static void ThrowNotSupportedForConnection(uint32_t aDeviceType,
                                                            const KestroConnection::KsConnection* aConnection);
};

} // namespace KestroDevice

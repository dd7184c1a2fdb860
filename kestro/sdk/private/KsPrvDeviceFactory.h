#pragma once

#include <cstdint>

namespace KestroConnection {
class KsConnection;
}

namespace KestroDevice {

class KsSensor;

// Builds the private twin of a sensor model (its KsSensor class together
// with KsPrvSensor) for record replay and service work. The caller owns the
// sensor (delete it through KsSensor); a sensor built over a connection owns
// that connection.
//
// While a model's private class is not part of this version, its rows build
// the public class when that exists (a sensor without KsPrvSensor, which the
// record players accept), and otherwise throw std::logic_error "Device type
// T over protocol kind K is not supported by this version." (or "... over
// connection type C ...", "... without a connection ...") before anything is
// allocated: the caller then keeps the connection it passed.
namespace KsPrvDeviceFactory {

// A sensor without a connection for a recording, with its configuration
// made read-only. A device type or protocol kind of 0: std::invalid_argument
// "Invalid device type or protocol". A pair without a private row goes to
// KsDeviceFactory::CreateDevice(type, kind) unchanged.
KsSensor* CreateSensor(uint32_t aDeviceType, uint32_t aProtocolKind);

// A sensor over a connection (which may be null where the table allows it),
// or null for a pair the table does not list. No fallback, no property
// changed.
KsSensor* CreateSensorForConnection(uint32_t aDeviceType, KestroConnection::KsConnection* aConnection);

// Null: std::invalid_argument "Connection not valid.". Connects the
// connection when it is not connected, then CreateSensorForConnection with
// the connection's device type. Errors of Connect pass through.
KsSensor* CreateSensorFromConnection(KestroConnection::KsConnection* aConnection);

} // namespace KsPrvDeviceFactory

} // namespace KestroDevice

#pragma once

#include <cstdint>
#include <utility>

// The signatures of record files (.txl): each tells the device type and the
// protocol kind of the recorded sensor.
namespace KestroPrivate::TxTxlFileFormat {

// {device type, protocol kind} of a record signature; {0, 0} for a signature
// that is not a record signature.
std::pair<uint16_t, uint16_t> DeviceTypeFromSignature(uint32_t aSignature);

// The signature a record of this device type reached by this protocol kind
// is written with. The Fenwo device types 2, 4, 5, 6 and 16 all share the
// signature of type 2; types 19 and 21 have one signature whatever the kind.
// A pair that cannot be recorded throws std::invalid_argument "Unknown device
// type / protocol for recording.".
uint32_t SignatureFromDeviceType(uint16_t aDeviceType, uint16_t aProtocolKind);

} // namespace KestroPrivate::TxTxlFileFormat

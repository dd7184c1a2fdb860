#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

namespace KestroConnection {
class KsLibModbusSerial;
} // namespace KestroConnection

namespace KestroCore {
class KsPropertiesContainer;
class KsProperty;
} // namespace KestroCore

namespace KestroDevice {

// The holding-register rules that the sensor models on a serial Modbus line
// share: one unsigned 16-bit register per configuration property (the
// property's device id is its register), read into element 0 with the
// kind's ordinary setter and marked clean, written back one register at a
// time when modified, and a 2 ms busy wait after every register exchange.
//
// aIndexEnumId names the one enum (if any) whose register holds the position
// of its pair rather than the pair's value; 0: none.
class KsModbusRegisterMap
{
public:
    static constexpr uint32_t EXCHANGE_WAIT_MICROSECONDS = 2000;

    // The busy wait that follows an exchange.
    static void WaitAfterExchange();

    // Stores aValue into element 0 of aProperty by its kind and marks the
    // property clean. Floats (their raw value, with SetRawValue) and signed
    // integers take it as a signed 16-bit number: what WriteModified writes
    // as the value truncated to 16 bits reads back unchanged. The caller
    // holds the property's lock.
    static void StoreRegister(KestroCore::KsProperty& aProperty, uint16_t aValue, uint32_t aIndexEnumId);

    // Reads aIds.size() registers from aFirst, waits, then stores each into
    // the property of its id (0: the register is skipped).
    static void ReadInto(KestroConnection::KsLibModbusSerial& aTransport, KestroCore::KsPropertiesContainer& aProperties,
                         uint16_t aFirst, std::initializer_list<uint32_t> aIds, uint32_t aIndexEnumId);

    // The register value of element 0 of aProperty (caller holds its lock).
    // A float without a scale: std::logic_error "Float properties must have
    // a scale for modbus communication.".
    static int64_t RegisterValue(const KestroCore::KsProperty& aProperty, uint32_t aIndexEnumId);

    // Writes every modified configuration property that aSelect accepts to
    // its register, marks it clean and waits, in the container's order.
    static void WriteModified(KestroConnection::KsLibModbusSerial& aTransport,
                              KestroCore::KsPropertiesContainer& aProperties,
                              const std::function<bool(const KestroCore::KsProperty&)>& aSelect,
                              uint32_t aIndexEnumId);
};

} // namespace KestroDevice

/*
 * Moves property values to and from a serial Modbus device, one 16-bit holding register per
 * property. ReadInto fetches consecutive registers in one exchange and passes each to
 * StoreRegister, which converts it by property type. WriteModified turns each modified, selected
 * configuration property into a value with RegisterValue and writes it alone. Both touch each
 * property only under its lock and pause after every exchange.
 */
#include "device/KsModbusRegisterMap.h"

#include "connection/KsLibModbusSerial.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsUtils.h"

#include <array>
#include <stdexcept>

namespace KestroDevice {

using KestroCore::KsBitFieldProperty;
using KestroCore::KsBoolProperty;
using KestroCore::KsEnumProperty;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;

void KsModbusRegisterMap::WaitAfterExchange()
{
    // Follows every block read and every single-register write, so writing five modified
    // properties costs at least 10 ms of waiting.
    KestroCore::WaitMicroseconds(EXCHANGE_WAIT_MICROSECONDS);
}

void KsModbusRegisterMap::StoreRegister(KsProperty& aProperty, uint16_t aValue, uint32_t aIndexEnumId)
{
    // Two's complement view of the register: 0xFFFF gives -1, while 0x7FFF stays 32767.
    const int32_t signedValue = static_cast<int16_t>(aValue);
    switch (aProperty.GetType()) {
    case KsProperty::TYPE_FLOAT:
        aProperty.SetRawValue(0, signedValue);
        break;
    case KsProperty::TYPE_ENUM: {
        auto& enumProperty = static_cast<KsEnumProperty&>(aProperty);
        // Only the enum named by aIndexEnumId (never when it is 0) takes the register as a
        // position among its pairs; other enums take it as a pair value.
        if (aIndexEnumId != 0 && aProperty.GetId() == aIndexEnumId) {
            enumProperty.SetValueIndex(0, aValue);
        } else {
            enumProperty.SetValue(0, aValue);
        }
        break;
    }
    case KsProperty::TYPE_BITFIELD:
        static_cast<KsBitFieldProperty&>(aProperty).SetValue(0, aValue);
        break;
    default: {
        auto& integer = static_cast<KsIntegerProperty&>(aProperty);
        // Signed integers take the reinterpreted value and unsigned ones the plain value: 0xFFFF
        // stores -1 or 65535.
        if (integer.Signed()) {
            integer.SetValue(0, signedValue);
        } else {
            integer.SetValue(0, aValue);
        }
        break;
    }
    }
    // Without this, the value just read would count as modified and WriteModified would send it
    // back.
    aProperty.SetClean();
}

void KsModbusRegisterMap::ReadInto(KestroConnection::KsLibModbusSerial& aTransport, KsPropertiesContainer& aProperties,
                                   uint16_t aFirst, std::initializer_list<uint32_t> aIds, uint32_t aIndexEnumId)
{
    std::array<uint16_t, 128> values{};
    // The n-th id maps to register aFirst + n. With aFirst 10 and ids {A, 0, B}, A gets register
    // 10, register 11 is read but skipped, and B gets register 12.
    aTransport.ReadRegisters(aFirst, static_cast<uint8_t>(aIds.size()), values.data());
    WaitAfterExchange();
    size_t index = 0;
    for (uint32_t id : aIds) {
        if (id != 0) {
            KsProperty* property = aProperties.GetProperty(id);
            auto lock = property->Lock();
            StoreRegister(*property, values[index], aIndexEnumId);
        }
        ++index;
    }
}

int64_t KsModbusRegisterMap::RegisterValue(const KsProperty& aProperty, uint32_t aIndexEnumId)
{
    switch (aProperty.GetType()) {
    case KsProperty::TYPE_BITFIELD:
        return static_cast<int64_t>(static_cast<const KsBitFieldProperty&>(aProperty).ValueT<uint64_t>(0));
    case KsProperty::TYPE_BOOL:
        return static_cast<const KsBoolProperty&>(aProperty).Value(0) ? 1 : 0;
    case KsProperty::TYPE_ENUM: {
        const auto& enumProperty = static_cast<const KsEnumProperty&>(aProperty);
        return aIndexEnumId != 0 && aProperty.GetId() == aIndexEnumId
                   ? static_cast<int64_t>(enumProperty.ValueIndex(0))
                   : static_cast<int64_t>(enumProperty.ValueT<uint64_t>(0));
    }
    case KsProperty::TYPE_FLOAT: {
        const auto& floatProperty = static_cast<const KsFloatProperty&>(aProperty);
        if (floatProperty.GetScaleUnlocked() == 0) {
            throw std::logic_error("Float properties must have a scale for modbus communication.");
        }
        return floatProperty.RawValue(0);
    }
    default:
        // WriteModified keeps the low 16 bits: -1 goes out as 0xFFFF, and StoreRegister reads it
        // back as -1 for a signed integer.
        return static_cast<int32_t>(static_cast<const KsIntegerProperty&>(aProperty).Value(0));
    }
}

void KsModbusRegisterMap::WriteModified(KestroConnection::KsLibModbusSerial& aTransport,
                                        KsPropertiesContainer& aProperties,
                                        const std::function<bool(const KsProperty&)>& aSelect, uint32_t aIndexEnumId)
{
    for (KsProperty* property : aProperties.FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
        auto lock = property->Lock();
        if (!property->IsModified() || !aSelect(*property)) {
            continue;
        }
        const int64_t value = RegisterValue(*property, aIndexEnumId);
        aTransport.WriteRegisters(static_cast<uint16_t>(property->GetDeviceId()), static_cast<uint16_t>(value));
        // Reached only when the write returned. A throwing write or RegisterValue leaves this
        // property modified, while those written before it stay clean.
        property->SetClean();
        WaitAfterExchange();
    }
}

} // namespace KestroDevice

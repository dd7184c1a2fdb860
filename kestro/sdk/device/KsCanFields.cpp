/*
 * Moves little-endian fields between CAN frame data bytes and the properties of a container.
 * Load16 and Load32 read fields, Store writes the low bytes of a value, and Request builds a
 * command frame. SetFromDevice and the DeviceValue overloads convert between a device's raw value
 * and a property according to the property's type, taking the property's lock when they fetch it
 * themselves. IsModified, SetClean and SetCleanModified read and clear the modified flags of
 * chosen properties.
 */
#include "device/KsCanFields.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"

namespace KestroDevice {

using KestroConnection::KsCanFrame;
using KestroCore::KsBitFieldProperty;
using KestroCore::KsEnumProperty;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;

uint16_t KsCanFields::Load16(const KsCanFrame& aFrame, size_t aIndex)
{
    // Byte aIndex is the low byte and aIndex + 1 the high one, so bytes 0x34, 0x12 give 0x1234.
    // The caller keeps aIndex + 1 inside mData.
    return uint16_t(aFrame.mData[aIndex] | (aFrame.mData[aIndex + 1] << 8));
}

uint32_t KsCanFields::Load32(const KsCanFrame& aFrame, size_t aIndex)
{
    // Two 16-bit halves, low half first: bytes 78 56 34 12 from aIndex give 0x12345678.
    return uint32_t(Load16(aFrame, aIndex)) | (uint32_t(Load16(aFrame, aIndex + 2)) << 16);
}

void KsCanFields::Store(KsCanFrame& aFrame, size_t aIndex, uint64_t aValue, uint32_t aSize)
{
    // The loop stops at the end of mData. With 8 data bytes, aIndex 6 and aSize 4 write only bytes
    // 6 and 7.
    for (uint32_t i = 0; i < aSize && aIndex + i < sizeof(aFrame.mData); ++i) {
        aFrame.mData[aIndex + i] = uint8_t(aValue >> (8 * i));
    }
}

KsCanFrame KsCanFields::Request(uint8_t aCommand, uint8_t aSubId)
{
    KsCanFrame frame;
    frame.mData[0] = aCommand;
    frame.mData[1] = aSubId;
    return frame;
}

void KsCanFields::SetFromDevice(KsPropertiesContainer& aContainer, uint32_t aId, uint64_t aValue)
{
    KsProperty* property = aContainer.GetProperty(aId);
    // The lock covers both the type query and the set that follows.
    auto lock = property->Lock();
    switch (property->GetTypeUnlocked()) {
    case KsProperty::TYPE_FLOAT:
        // The low 32 bits go in as the float's raw bits, with no numeric conversion.
        property->SetRawValue(0, static_cast<int32_t>(static_cast<uint32_t>(aValue)));
        break;
    case KsProperty::TYPE_ENUM:
        static_cast<KsEnumProperty*>(property)->SetValue(0, aValue);
        break;
    case KsProperty::TYPE_BITFIELD:
        static_cast<KsBitFieldProperty*>(property)->SetValue(0, aValue);
        break;
    default: {
        auto* integer = static_cast<KsIntegerProperty*>(property);
        if (integer->Signed()) {
            // A signed field of the unit size: sign-extended from its top bit.
            const uint32_t bits = 8 * integer->UnitSizeUnlocked();
            const uint64_t sign = uint64_t{1} << (bits - 1);
            // A 64-bit field takes the whole value, because a shift by 64 would be undefined.
            const uint64_t field = bits >= 64 ? aValue : aValue & ((uint64_t{1} << bits) - 1);
            // The XOR followed by the subtraction extends the top bit. With unit size 2 the sign
            // is 0x8000, and 0xFFFE becomes 0x7FFE - 0x8000 = -2.
            integer->SetValue(0, static_cast<int64_t>((field ^ sign) - sign));
        } else {
            integer->SetValueUnsigned(0, aValue);
        }
        break;
    }
    }
}

uint64_t KsCanFields::DeviceValue(const KsProperty& aProperty)
{
    switch (aProperty.GetTypeUnlocked()) {
    case KsProperty::TYPE_FLOAT:
        // Mirrors the float case of SetFromDevice: the raw bits, zero-extended.
        return static_cast<uint32_t>(static_cast<const KsFloatProperty&>(aProperty).RawValue(0));
    case KsProperty::TYPE_ENUM:
        return static_cast<const KsEnumProperty&>(aProperty).ValueT<uint64_t>(0);
    case KsProperty::TYPE_BITFIELD:
        return static_cast<const KsBitFieldProperty&>(aProperty).ValueT<uint64_t>(0);
    default:
        // A negative value keeps its two's-complement bits. -2 becomes 0xFFFF...FFFE, so a 2-byte
        // Store writes FE FF.
        return static_cast<uint64_t>(static_cast<const KsIntegerProperty&>(aProperty).Value(0));
    }
}

uint64_t KsCanFields::DeviceValue(const KsPropertiesContainer& aContainer, uint32_t aId)
{
    const KsProperty* property = aContainer.GetProperty(aId);
    // Takes the lock, then reuses the overload that expects the lock to be held.
    auto lock = property->Lock();
    return DeviceValue(*property);
}

bool KsCanFields::IsModified(const KsPropertiesContainer& aContainer, std::initializer_list<uint32_t> aIds)
{
    // Stops at the first modified id; an empty list gives false.
    for (uint32_t id : aIds) {
        if (aContainer.GetProperty(id)->IsModifiedLocked()) {
            return true;
        }
    }
    return false;
}

void KsCanFields::SetClean(const KsPropertiesContainer& aContainer, std::initializer_list<uint32_t> aIds)
{
    for (uint32_t id : aIds) {
        aContainer.GetProperty(id)->SetCleanLocked();
    }
}

void KsCanFields::SetCleanModified(const KsPropertiesContainer& aContainer, uint32_t aCategory)
{
    for (KsProperty* property : aContainer.FindPropertiesByCategories(aCategory)) {
        // Each property is locked on its own while it is checked and cleaned.
        auto lock = property->Lock();
        if (property->IsModified()) {
            property->SetClean();
        }
    }
}

} // namespace KestroDevice

#pragma once

#include "connection/KsCanFrame.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace KestroCore {
class KsPropertiesContainer;
class KsProperty;
} // namespace KestroCore

namespace KestroDevice {

// The fields of the CAN sensors' 8-byte command and answer frames
// (little-endian) and the way the models move them between frames and their
// configuration properties.
class KsCanFields
{
public:
    static uint16_t Load16(const KestroConnection::KsCanFrame& aFrame, size_t aIndex);
    static uint32_t Load32(const KestroConnection::KsCanFrame& aFrame, size_t aIndex);
    // The aSize low bytes of aValue from data byte aIndex on.
    static void Store(KestroConnection::KsCanFrame& aFrame, size_t aIndex, uint64_t aValue, uint32_t aSize);
    // A request frame: command, sub-id, six zero bytes.
    static KestroConnection::KsCanFrame Request(uint8_t aCommand, uint8_t aSubId);

    // A value read from the sensor through the property's ordinary setter
    // (limits and enum lists apply); a float takes the raw device value.
    static void SetFromDevice(KestroCore::KsPropertiesContainer& aContainer, uint32_t aId, uint64_t aValue);
    // Element 0 as the device stores it (a float's raw value); the caller
    // holds the property's mutex.
    static uint64_t DeviceValue(const KestroCore::KsProperty& aProperty);
    // The same under the property's mutex.
    static uint64_t DeviceValue(const KestroCore::KsPropertiesContainer& aContainer, uint32_t aId);
    static bool IsModified(const KestroCore::KsPropertiesContainer& aContainer, std::initializer_list<uint32_t> aIds);
    static void SetClean(const KestroCore::KsPropertiesContainer& aContainer, std::initializer_list<uint32_t> aIds);
    // Marks every modified property of aCategory clean.
    static void SetCleanModified(const KestroCore::KsPropertiesContainer& aContainer, uint32_t aCategory);
};

} // namespace KestroDevice

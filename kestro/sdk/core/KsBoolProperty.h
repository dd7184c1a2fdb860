#pragma once

#include "core/KsProperty.h"

#include <cstdint>
#include <string>

namespace KestroCore {

// Switches (kind TYPE_BOOL): one byte per element, 1 for true and 0 for false.
//
// The text form is "true" / "false"; SetStringValue accepts both in any case.
// As everywhere in the property family, operations without the "Locked"
// suffix expect the caller to hold the property's mutex.
class KsBoolProperty : public KsProperty
{
public:
    KsBoolProperty(uint32_t aCategory, uint32_t aFeatures, uint32_t aId, uint16_t aDeviceId,
                   const std::string& aDescription);
    ~KsBoolProperty() override;

    // Initialized check, index check, then the element (any non-zero byte is
    // true).
    bool Value(size_t aIndex) const;

    // Edit check; an empty property receives one element for index 0. Emits
    // VALUE_CHANGED unless the property is initialized and already holds the
    // value.
    void SetValue(size_t aIndex, bool aValue);
    void ForceValue(size_t aIndex, bool aValue);

    // "true" when the element's byte is 1, "false" otherwise.
    std::string GetStringValue(size_t aIndex) const override;
    // "true" or "false" in any case; anything else throws
    // std::invalid_argument.
    void SetStringValue(size_t aIndex, const std::string& aValue) override;
    void ForceStringValue(size_t aIndex, const std::string& aValue) override;

    // bool only; anything else throws std::invalid_argument "Invalid value type".
    void SetAnyValue(size_t aIndex, const boost::any& aValue) override;

    KsProperty* Clone() const override;

    bool ValueLocked(size_t aIndex) const;
    void SetValueLocked(size_t aIndex, bool aValue);
    void ForceValueLocked(size_t aIndex, bool aValue);

protected:
    KsBoolProperty(const KsBoolProperty& aOther);
};

} // namespace KestroCore

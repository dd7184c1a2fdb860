/*
 * Implements the switch property on one byte per element, with text and boost::any input both
 * reduced to SetValue. SetValue writes only 1 or 0, and emits VALUE_CHANGED only for a real change
 * or the first write.
 */
#include "core/KsBoolProperty.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace KestroCore {

KsBoolProperty::KsBoolProperty(uint32_t aCategory, uint32_t aFeatures, uint32_t aId, uint16_t aDeviceId,
                               const std::string& aDescription)
    : KsProperty(TYPE_BOOL, aCategory, aFeatures, aId, aDeviceId, 1, 1, aDescription)
{
}

KsBoolProperty::KsBoolProperty(const KsBoolProperty& aOther) = default;

KsBoolProperty::~KsBoolProperty() = default;

bool KsBoolProperty::Value(size_t aIndex) const
{
    CheckInitialized();
    CheckIndex(aIndex);
    // Any non-zero byte reads as true here, including bytes written through raw storage.
    return Element(aIndex)[0] != 0;
}

void KsBoolProperty::SetValue(size_t aIndex, bool aValue)
{
    CheckEditable();
    PrepareIndex(aIndex);
    // Normalizing to 1 or 0 keeps the stored bytes comparable in the equality test that follows.
    const uint8_t byte = aValue ? 1 : 0;
    uint8_t& element = Element(aIndex)[0];
    // An initialized property that already holds the value returns with no signal; the first write
    // always emits.
    if (IsInitialized() && element == byte) {
        return;
    }
    element = byte;
    SetInitialized(true);
    EmitValueChanged();
}

void KsBoolProperty::ForceValue(size_t aIndex, bool aValue)
{
    RunForced([&] { SetValue(aIndex, aValue); });
}

std::string KsBoolProperty::GetStringValue(size_t aIndex) const
{
    CheckInitialized();
    CheckIndex(aIndex);
    return Element(aIndex)[0] == 1 ? "true" : "false";
}

void KsBoolProperty::SetStringValue(size_t aIndex, const std::string& aValue)
{
    CheckEditable();
    // The text is lowered on a copy, so "TRUE" and "True" both match. The cast to unsigned char
    // keeps std::tolower defined for bytes above 127.
    std::string lower(aValue);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "true") {
        SetValue(aIndex, true);
    } else if (lower == "false") {
        SetValue(aIndex, false);
    } else {
        throw std::invalid_argument("Invalid string value (use \"true\" or \"false\".");
    }
}

void KsBoolProperty::ForceStringValue(size_t aIndex, const std::string& aValue)
{
    RunForced([&] { SetStringValue(aIndex, aValue); });
}

void KsBoolProperty::SetAnyValue(size_t aIndex, const boost::any& aValue)
{
    CheckEditable();
    // The type must be exactly bool, so an int 1 is refused rather than converted.
    if (aValue.type() != typeid(bool)) {
        throw std::invalid_argument("Invalid value type");
    }
    SetValue(aIndex, boost::any_cast<bool>(aValue));
}

KsProperty* KsBoolProperty::Clone() const
{
    // The caller owns the returned copy.
    return new KsBoolProperty(*this);
}

bool KsBoolProperty::ValueLocked(size_t aIndex) const
{
    // The Locked twins run the plain operation inside RunLocked.
    return RunLocked([&] { return Value(aIndex); });
}

void KsBoolProperty::SetValueLocked(size_t aIndex, bool aValue)
{
    RunLocked([&] { SetValue(aIndex, aValue); });
}

void KsBoolProperty::ForceValueLocked(size_t aIndex, bool aValue)
{
    RunLocked([&] { ForceValue(aIndex, aValue); });
}

} // namespace KestroCore

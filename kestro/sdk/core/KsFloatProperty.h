#pragma once

#include "core/KsProperty.h"

#include <cstdint>
#include <string>

namespace KestroCore {

// Single-precision numbers with limits and a number of decimals for the text
// form (kind TYPE_FLOAT).
//
// Without a scale (scale 0) every element is stored as a float. With a scale
// every element is stored as a signed 32-bit raw device value and the value is
// raw / scale; SetValue rounds scale x value half away from zero. The stride
// is always 4; the unit size is the size of the raw value on the device.
//
// Limits start at +-3.4028235e38 without a scale, and at the range of the unit
// size divided by the scale with one (1: -128..127, 2: -32768..32767,
// 4: -2^31..2^31). SetScale changes the scale only, never the limits.
//
// As everywhere in the property family, operations without the "Locked"
// suffix expect the caller to hold the property's mutex; MinValue, MaxValue,
// SetScale and GetScale lock by themselves.
class KsFloatProperty : public KsProperty
{
public:
    KsFloatProperty(uint32_t aCategory, uint32_t aFeatures, uint32_t aId, uint16_t aDeviceId, uint32_t aUnitSize,
                    uint32_t aScale, uint32_t aDecimals, const std::string& aDescription);
    ~KsFloatProperty() override;

    // ---- Values ----------------------------------------------------------

    // Initialized check, index check; the stored float, or RawValue / scale.
    float Value(size_t aIndex) const;
    // The stored element as a signed 32-bit number (std::out_of_range for an
    // index past the count). No initialized check.
    int32_t RawValue(size_t aIndex) const;
    // The same two readings from the backup.
    float BackupValue(size_t aIndex) const;
    int32_t BackupRawValue(size_t aIndex) const;

    // Edit check; an empty property receives one element for index 0; values
    // outside the limits (and NaN) are refused with std::out_of_range. With a
    // scale, nothing happens when the value and the current one read the same
    // with six significant digits; otherwise the rounded raw value is set by
    // SetRawValue. Emits VALUE_CHANGED when the element changes.
    void SetValue(size_t aIndex, float aValue);
    void ForceValue(size_t aIndex, float aValue);

    // Edit check; an empty property receives one element for index 0; the
    // raw value must lie within scale x limits (without a scale only 0
    // passes: an unscaled property has no raw device values). Emits
    // VALUE_CHANGED when the element changes. ForceRawValue is the base's.
    void SetRawValue(size_t aIndex, int32_t aRawValue) override;

    // 1- and 2-byte device elements are sign-extended, 8-byte elements
    // truncated to 32 bits, 4-byte elements copied.
    void SetRawStorage(const uint8_t* aSource, size_t aCount, uint32_t aSize) override;

    // ---- Limits and scale ----------------------------------------------------

    // std::invalid_argument when the minimum is above the maximum. Elements
    // outside the new limits are set to the nearer limit with SetValue (so
    // with the edit check); then LIMITS_CHANGED is emitted. Refused limits
    // change nothing.
    void SetLimits(float aMinimum, float aMaximum);
    // SetLimits with both bounds divided by the scale (unchanged without one).
    void SetRawLimits(int32_t aMinimum, int32_t aMaximum);
    float MinValue() const;
    float MaxValue() const;
    // The same without taking the mutex, for callers that hold it.
    float MinValueUnlocked() const;
    float MaxValueUnlocked() const;
    // Number of decimals of the text form; GetDecimals locks by itself.
    uint32_t GetDecimals() const;
    uint32_t GetDecimalsUnlocked() const;
    void SetScale(uint32_t aScale);
    uint32_t GetScale() const;
    uint32_t GetScaleUnlocked() const;

    // ---- Text form ----------------------------------------------------------

    // Fixed notation with exactly "decimals" digits after the point, C locale.
    std::string GetStringValue(size_t aIndex) const override;
    // Reads a number (leading blanks skipped, trailing characters ignored;
    // std::ios_base::failure when nothing can be read) and sets it with
    // SetValue. Nothing happens when the text equals GetStringValue.
    void SetStringValue(size_t aIndex, const std::string& aValue) override;
    void ForceStringValue(size_t aIndex, const std::string& aValue) override;

    // float, double or int, converted to float and set with SetValue;
    // anything else std::invalid_argument "Invalid value type".
    void SetAnyValue(size_t aIndex, const boost::any& aValue) override;

    // True without a scale, false with one.
    bool Signed() const override;

    KsProperty* Clone() const override;

    // ---- Locked twins -------------------------------------------------------------

    float ValueLocked(size_t aIndex) const;
    int32_t RawValueLocked(size_t aIndex) const;
    void SetValueLocked(size_t aIndex, float aValue);
    void ForceValueLocked(size_t aIndex, float aValue);
    void SetLimitsLocked(float aMinimum, float aMaximum);
    void SetRawLimitsLocked(int32_t aMinimum, int32_t aMaximum);

protected:
    KsFloatProperty(const KsFloatProperty& aOther);

private:
    static int32_t ReadRaw(std::span<const uint8_t> aElement);
    float ToValue(std::span<const uint8_t> aElement) const;
    // The rounded raw value of aValue under the current scale, or
    // std::out_of_range when it lies beyond the 32-bit range.
    int32_t ScaledRaw(float aValue) const;
    // std::out_of_range unless aRaw lies within scale x [aMinimum, aMaximum].
    void CheckRawWithin(int32_t aRaw, float aMinimum, float aMaximum) const;
    void ThrowOutsideLimits() const;

    float mMinimum;
    float mMaximum;
    uint32_t mScale;
    uint32_t mDecimals;
};

} // namespace KestroCore

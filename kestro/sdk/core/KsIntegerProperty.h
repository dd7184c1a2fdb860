#pragma once

#include "core/KsProperty.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace KestroCore {

// Signed or unsigned integers of 1, 2, 4 or 8 bytes with a minimum and a
// maximum (kind TYPE_INTEGER).
//
// The stride equals the unit size. A signed property keeps its limits in
// the signed pair (SetLimits, MinValue, MaxValue), an unsigned one in the
// unsigned pair (SetLimitsUnsigned, MinValueT<uint64_t>, ...); both start at
// the full range of the unit size. Values are set with SetValue (signed
// properties; non-negative values are handed on for unsigned ones) or
// SetValueUnsigned (unsigned properties only) and read with the typed
// getters ValueT<T>, which refuse a value that T cannot hold.
//
// The text form is the decimal number; SetStringValue also reads other bases.
// Raw device values pass through the base SetRawStorage and SetRawValue
// (zero-extension from narrower device sizes).
//
// As everywhere in the property family, operations without the "Locked"
// suffix expect the caller to hold the property's mutex.
class KsIntegerProperty : public KsProperty
{
public:
    // std::out_of_range "Invalid unit size." for a unit size other than 1, 2,
    // 4 or 8.
    KsIntegerProperty(uint32_t aCategory, uint32_t aFeatures, uint32_t aId, uint16_t aDeviceId,
                      uint32_t aUnitSize, const std::string& aDescription, bool aSigned);
    ~KsIntegerProperty() override;

    // ---- Typed getters ---------------------------------------------------

    // Element aIndex as T (int8 ... uint64): initialized check, index check,
    // then std::out_of_range when T cannot hold the value.
    template <typename T>
    T ValueT(size_t aIndex) const;
    // The limits of the property's own signedness as T.
    template <typename T>
    T MinValueT() const;
    template <typename T>
    T MaxValueT() const;

    int64_t Value(size_t aIndex) const;
    int64_t MinValue() const;
    int64_t MaxValue() const;

    // ---- Setters (edit check first) --------------------------------------

    // An empty property receives one element for index 0. Signed property:
    // the value must lie within the limits and fit the stride. Unsigned
    // property: negative values are refused, others go to SetValueUnsigned.
    // Emits VALUE_CHANGED when the element changes.
    void SetValue(size_t aIndex, int64_t aValue);
    // Unsigned properties only (std::logic_error for a signed one).
    void SetValueUnsigned(size_t aIndex, uint64_t aValue);
    void ForceValue(size_t aIndex, int64_t aValue);
    void ForceValueUnsigned(size_t aIndex, uint64_t aValue);

    // ---- Limits (no edit check of their own) -------------------------------

    // Stores new limits; elements outside them are set to the nearer bound
    // (through SetValue / SetValueUnsigned, so with the edit check), then
    // LIMITS_CHANGED is emitted, followed by one VALUE_CHANGED when an
    // element was moved. Refused limits change nothing.
    // SetLimits on an unsigned property hands the bounds on to
    // SetLimitsUnsigned (unit size 8 and negative bounds are refused).
    void SetLimits(int64_t aMinimum, int64_t aMaximum);
    // Unsigned properties only (std::logic_error for a signed one).
    void SetLimitsUnsigned(uint64_t aMinimum, uint64_t aMaximum);

    // ---- Text form ----------------------------------------------------------

    // The decimal value: no grouping, no sign for positive values.
    std::string GetStringValue(size_t aIndex) const override;
    // Decimal text; see the form with a base.
    void SetStringValue(size_t aIndex, const std::string& aValue) override;
    // Reads the text in aBase (strtoll rules: 0 guesses the base, 16 accepts
    // "0x") and hands it to SetValue. Nothing happens when the text equals
    // GetStringValue(aIndex). An unsigned 8-byte property also accepts the
    // values above the signed range.
    void SetStringValue(size_t aIndex, const std::string& aValue, uint8_t aBase);
    void ForceStringValue(size_t aIndex, const std::string& aValue) override;

    // int -> SetValue; uint8, uint16, uint32, uint64 -> SetValueUnsigned;
    // int8, int16, int64 -> SetValue; anything else std::invalid_argument
    // "Invalid value type".
    void SetAnyValue(size_t aIndex, const boost::any& aValue) override;

    bool Signed() const override;

    KsProperty* Clone() const override;

    // ---- Locked twins ---------------------------------------------------------

    int64_t ValueLocked(size_t aIndex) const;
    template <typename T>
    T ValueTLocked(size_t aIndex) const
    {
        return RunLocked([&] { return ValueT<T>(aIndex); });
    }
    int64_t MinValueLocked() const;
    int64_t MaxValueLocked() const;
    void SetValueLocked(size_t aIndex, int64_t aValue);
    void ForceValueLocked(size_t aIndex, int64_t aValue);
    void ForceValueUnsignedLocked(size_t aIndex, uint64_t aValue);
    void SetLimitsLocked(int64_t aMinimum, int64_t aMaximum);
    void SetLimitsUnsignedLocked(uint64_t aMinimum, uint64_t aMaximum);

protected:
    KsIntegerProperty(const KsIntegerProperty& aOther);

private:
    // The refusal texts of one getter family.
    struct FitMessages
    {
        const char* negative;
        const char* tooLarge;
    };

    // aValue (signed or unsigned, after the property's signedness) as T, or
    // std::out_of_range with the family's texts.
    template <typename T, typename V>
    T Fit(V aValue, const FitMessages& aMessages) const;

    // Element aIndex widened to 64 bits (sign-extended for a signed
    // property); the caller has checked the index.
    int64_t LoadElementSigned(size_t aIndex) const;
    uint64_t LoadElementUnsigned(size_t aIndex) const;

    // Fit checks of the stride (messages of SetValue / SetValueUnsigned).
    void CheckFitsSigned(int64_t aValue) const;
    void CheckFitsUnsigned(uint64_t aValue) const;

    // Common tail of the setters: store aBits into the element when it
    // differs (or when the property is not initialized yet) and emit.
    void StoreElement(size_t aIndex, uint64_t aBits);

    std::string LimitsOrderText(const std::string& aMinimum, const std::string& aMaximum) const;

    int64_t mSignedMinimum = 0;
    int64_t mSignedMaximum = 0;
    uint64_t mUnsignedMinimum = 0;
    uint64_t mUnsignedMaximum = 0;
    bool mSigned;
};

// ---- Template members -----------------------------------------------------

template <typename T, typename V>
T KsIntegerProperty::Fit(V aValue, const FitMessages& aMessages) const
{
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "ValueT takes integer types");
    if constexpr (std::is_signed_v<V>) {
        if (aValue < 0) {
            if constexpr (std::is_unsigned_v<T>) {
                throw std::out_of_range(aMessages.negative + IdText());
            } else if (aValue < static_cast<int64_t>(std::numeric_limits<T>::min())) {
                throw std::out_of_range(aMessages.tooLarge + IdText());
            }
            return static_cast<T>(aValue);
        }
    }
    if (static_cast<uint64_t>(aValue) > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        throw std::out_of_range(aMessages.tooLarge + IdText());
    }
    return static_cast<T>(aValue);
}

template <typename T>
T KsIntegerProperty::ValueT(size_t aIndex) const
{
    static constexpr FitMessages messages{
        "Value is negative with an unsigned return type. Use ValueT<TYPE> with a signed TYPE. Property id: ",
        "Value is bigger than what the return type can hold. Use ValueT<TYPE> with a TYPE big enough. "
        "Property id: "};
    CheckInitialized();
    CheckIndex(aIndex);
    if (!IsIntegerWidth(Stride())) {
        throw std::logic_error("Invalid stride");
    }
    if (mSigned) {
        return Fit<T>(LoadElementSigned(aIndex), messages);
    }
    return Fit<T>(LoadElementUnsigned(aIndex), messages);
}

template <typename T>
T KsIntegerProperty::MinValueT() const
{
    static constexpr FitMessages messages{
        "Value is negative with an unsigned return type. Use MinValueT<TYPE> with a signed TYPE. Property id: ",
        "Return type is not big enough for the value. Use MinValueT<type> with a type big enough. Property id: "};
    if (mSigned) {
        return Fit<T>(mSignedMinimum, messages);
    }
    return Fit<T>(mUnsignedMinimum, messages);
}

template <typename T>
T KsIntegerProperty::MaxValueT() const
{
    static constexpr FitMessages messages{
        "Value is negative with an unsigned return type. Use MaxValueT<TYPE> with a signed TYPE. Property id: ",
        "Return type is not big enough for the value. Use MaxValueT<type> with a type big enough. Property id: "};
    if (mSigned) {
        return Fit<T>(mSignedMaximum, messages);
    }
    return Fit<T>(mUnsignedMaximum, messages);
}

} // namespace KestroCore

#pragma once

#include "core/KsProperty.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace KestroCore {

// A number chosen from an ordered list of (value, text) pairs (kind
// TYPE_ENUM). Duplicated values and texts are allowed.
//
// With the store-value flag set an element holds the enum value itself;
// with it clear it holds the position of the value's pair in the list (the
// last pair with that value). The getters always answer with values; a
// stored position that has no pair is refused with std::out_of_range
// "Enum index not valid. Property id: ".
//
// The text form is the pair's text. The pair list is filled by the
// property's creator before values are set; AddEnumPair and ClearEnum emit
// nothing. As everywhere in the property family, operations without the
// "Locked" suffix expect the caller to hold the property's mutex.
class KsEnumProperty : public KsProperty
{
public:
    using EnumPair = std::pair<uint64_t, std::string>;

    KsEnumProperty(uint32_t aCategory, uint32_t aFeatures, uint32_t aId, uint16_t aDeviceId,
                   uint32_t aUnitSize, bool aStoreValue, const std::string& aDescription);
    ~KsEnumProperty() override;

    // ---- Pair list ---------------------------------------------------------

    // Appends a pair; std::invalid_argument when the value does not fit the
    // unit size.
    void AddEnumPair(uint64_t aValue, const std::string& aText);
    void ClearEnum();
    // Clears and reserves room for aCount pairs.
    void ClearEnum(size_t aCount);
    // Number of pairs; takes the lock itself.
    size_t EnumSize() const;
    // A copy of the pair list in order; takes the lock itself.
    std::vector<EnumPair> GetEnumPairs() const;

    bool GetStoreValue() const;
    bool GetStoreValueUnlocked() const;

    // ---- Values ------------------------------------------------------------

    // Initialized check, index check, then the element's enum value;
    // std::out_of_range when T (uint8_t ... uint64_t) cannot hold it.
    template <typename T>
    T ValueT(size_t aIndex) const
    {
        static_assert(std::is_unsigned_v<T> && !std::is_same_v<T, bool>, "ValueT takes unsigned integers");
        const uint64_t value = ElementValue(aIndex);
        if (value > std::numeric_limits<T>::max()) {
            throw std::out_of_range(
                "Value is bigger than what the return type can hold. Use ValueT<TYPE> with a TYPE big enough. "
                "Property id: " +
                IdText());
        }
        return static_cast<T>(value);
    }
    uint32_t Value(size_t aIndex) const;
    // Position of the first pair holding the element's value.
    size_t ValueIndex(size_t aIndex) const;
    // Position of the first pair holding aValue; std::out_of_range when none.
    size_t EnumIndexOf(uint64_t aValue) const;
    // The element as stored in the backup (a position when the store-value
    // flag is clear).
    uint64_t BackupValue(size_t aIndex) const;

    // Edit check; an empty property receives one element for index 0;
    // aValue must be in the pair list and fit the stride. Emits
    // VALUE_CHANGED when the stored number changes.
    void SetValue(size_t aIndex, uint64_t aValue);
    void ForceValue(size_t aIndex, uint64_t aValue);
    // SetValue with the value of the pair at aPosition.
    void SetValueIndex(size_t aIndex, size_t aPosition);
    void ForceValueIndex(size_t aIndex, size_t aPosition);

    // The text of the first pair with the element's value; the value in
    // decimal when no pair has it.
    std::string GetStringValue(size_t aIndex) const override;
    // SetValue with the value of the first pair whose text equals aValue
    // exactly.
    void SetStringValue(size_t aIndex, const std::string& aValue) override;
    void ForceStringValue(size_t aIndex, const std::string& aValue) override;

    // int (not negative), uint8_t, uint16_t, uint32_t and uint64_t; anything
    // else throws std::invalid_argument "Invalid value type".
    void SetAnyValue(size_t aIndex, const boost::any& aValue) override;

    KsProperty* Clone() const override;

    // ---- Locked twins ---------------------------------------------------------

    void AddEnumPairLocked(uint64_t aValue, const std::string& aText);
    void ClearEnumLocked();
    void ClearEnumLocked(size_t aCount);
    template <typename T>
    T ValueTLocked(size_t aIndex) const
    {
        return RunLocked([&] { return ValueT<T>(aIndex); });
    }
    uint32_t ValueLocked(size_t aIndex) const;
    size_t ValueIndexLocked(size_t aIndex) const;
    size_t EnumIndexOfLocked(uint64_t aValue) const;
    void SetValueLocked(size_t aIndex, uint64_t aValue);
    void ForceValueLocked(size_t aIndex, uint64_t aValue);
    void SetValueIndexLocked(size_t aIndex, size_t aPosition);

protected:
    KsEnumProperty(const KsEnumProperty& aOther);

private:
    // Initialized, index and stride checks, then the element's enum value.
    uint64_t ElementValue(size_t aIndex) const;
    // The enum value that a stored number stands for.
    uint64_t ValueOfStored(uint64_t aStored) const;

    std::vector<EnumPair> mPairs;
    const bool mStoreValue;
};

} // namespace KestroCore

#pragma once

#include "core/KsProperty.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace KestroCore {

// Flag words of 1, 2, 4 or 8 bytes (kind TYPE_BITFIELD) with an upper limit
// and a mask of mutually exclusive bits (at most one of them may be set).
//
// The text form is base 2, most significant bit first, without leading
// zeros. SetStringValue also accepts 'x' for "leave this bit as it is"; the
// text is aligned to bit 0 and bits above its length are cleared.
//
// As everywhere in the property family, operations without the "Locked"
// suffix expect the caller to hold the property's mutex.
class KsBitFieldProperty : public KsProperty
{
public:
    // std::invalid_argument "Invalid unit size" for a unit size other than 1,
    // 2, 4 or 8. The limit starts at the largest value of the unit size.
    KsBitFieldProperty(uint32_t aCategory, uint32_t aFeatures, uint32_t aId, uint32_t aDeviceId,
                       uint32_t aUnitSize, const std::string& aDescription);
    ~KsBitFieldProperty() override;

    // Initialized check, index check, then the element; std::out_of_range
    // when T (uint8_t ... uint64_t) cannot hold it.
    template <typename T>
    T ValueT(size_t aIndex) const
    {
        static_assert(std::is_unsigned_v<T> && !std::is_same_v<T, bool>, "ValueT takes unsigned integers");
        const uint64_t value = ElementValue(aIndex);
        if (value > std::numeric_limits<T>::max()) {
            throw std::out_of_range(std::string(sValueTooBigForType) + IdText());
        }
        return static_cast<T>(value);
    }
    uint32_t Value(size_t aIndex) const;

    // Edit check; at most one exclusive bit; an empty property receives one
    // element for index 0; the value must not exceed the limit. Emits
    // VALUE_CHANGED unless the property is initialized and already holds the
    // value.
    void SetValue(size_t aIndex, uint64_t aValue);
    void ForceValue(size_t aIndex, uint64_t aValue);

    // Bit aBit (modulo 64) of the element, through ValueT and SetValue.
    bool BitState(size_t aIndex, uint8_t aBit) const;
    void SetBit(size_t aIndex, uint8_t aBit);
    void ResetBit(size_t aIndex, uint8_t aBit);

    // std::out_of_range when an element is above the new limit or the limit
    // is above the largest value of the unit size. No signal.
    void SetLimit(uint64_t aLimit);
    // Stores the mask of mutually exclusive bits; takes the lock itself.
    void SetExclusiveBits(uint64_t aMask);

    // Position of the single set bit of aMask (0 when none is set);
    // std::logic_error "More than one bit are set." for several bits.
    static uint8_t BitIndex(uint64_t aMask);

    std::string GetStringValue(size_t aIndex) const override;
    // '0' clears, '1' sets and 'x' keeps a bit; the last character is bit 0.
    // A refused text (bad character, limit, exclusive bits) changes nothing.
    // Emits VALUE_CHANGED once when the element changed.
    void SetStringValue(size_t aIndex, const std::string& aValue) override;
    void ForceStringValue(size_t aIndex, const std::string& aValue) override;

    // int, unsigned int and uint64_t; anything else throws
    // std::invalid_argument "Invalid value type".
    void SetAnyValue(size_t aIndex, const boost::any& aValue) override;

    KsProperty* Clone() const override;

    // ---- Locked twins ---------------------------------------------------------

    template <typename T>
    T ValueTLocked(size_t aIndex) const
    {
        return RunLocked([&] { return ValueT<T>(aIndex); });
    }
    uint32_t ValueLocked(size_t aIndex) const;
    void SetValueLocked(size_t aIndex, uint64_t aValue);
    void ForceValueLocked(size_t aIndex, uint64_t aValue);
    bool BitStateLocked(size_t aIndex, uint8_t aBit) const;
    void SetBitLocked(size_t aIndex, uint8_t aBit);
    void ResetBitLocked(size_t aIndex, uint8_t aBit);
    void SetLimitLocked(uint64_t aLimit);

protected:
    KsBitFieldProperty(const KsBitFieldProperty& aOther);

private:
    static constexpr const char* sIndexMessage =
        "Index not valid, verify property count. Bitfield property id: ";
    static constexpr const char* sValueTooBigForType =
        "Value is bigger than what the return type can hold. Use ValueT<TYPE> with a TYPE big enough. "
        "Bitfield property id: ";

    // Initialized, index and stride checks, then the element zero-extended.
    uint64_t ElementValue(size_t aIndex) const;
    // The largest value of the unit size.
    uint64_t MaximumOfUnitSize() const;

    bool mDeferSignals = false;
    uint64_t mExclusiveBits = 0;
    uint64_t mLimit = 0;
};

} // namespace KestroCore

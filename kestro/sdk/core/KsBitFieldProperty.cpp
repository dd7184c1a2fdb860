/*
 * Implements the flag-word property. Each element is an unsigned integer of the unit size in the
 * property's byte storage, read with LoadUnsigned and written with StoreUnsigned. SetValue checks,
 * in order, edit rights, the exclusive-bit mask, the index, the stride and the limit, then stores
 * the value and emits VALUE_CHANGED. The bit operations and SetAnyValue all write through
 * SetValue. SetStringValue applies a text one bit at a time through SetValue with signals held
 * back, restores a storage snapshot on any refusal, and emits at most once at the end.
 */
#include "core/KsBitFieldProperty.h"

#include "core/KsUtils.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace KestroCore {

namespace {

// A width of 8 would need a 64-bit shift, which is undefined, so widths of 8 and above return the
// 64-bit maximum directly. Example: width 2 gives (1 << 16) - 1 = 65535.
uint64_t MaximumOfWidth(size_t aWidth)
{
    return aWidth >= 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << (8 * aWidth)) - 1;
}

} // namespace

KsBitFieldProperty::KsBitFieldProperty(uint32_t aCategory, uint32_t aFeatures, uint32_t aId,
                                       uint32_t aDeviceId, uint32_t aUnitSize,
                                       const std::string& aDescription)
    : KsProperty(TYPE_BITFIELD, aCategory, aFeatures, aId, aDeviceId, aUnitSize, aUnitSize, aDescription)
{
    // The base constructor has already run, so a refused unit size throws before any limit is set.
    if (!IsIntegerWidth(aUnitSize)) {
        throw std::invalid_argument("Invalid unit size");
    }
    mLimit = MaximumOfWidth(aUnitSize);
}

KsBitFieldProperty::KsBitFieldProperty(const KsBitFieldProperty& aOther) = default;

KsBitFieldProperty::~KsBitFieldProperty() = default;

uint64_t KsBitFieldProperty::ElementValue(size_t aIndex) const
{
    CheckInitialized();
    CheckIndex(aIndex, sIndexMessage);
    // LoadUnsigned reads one integer of the element's width, so a stride that IsIntegerWidth
    // refuses is rejected before the read.
    if (!IsIntegerWidth(Stride())) {
        throw std::out_of_range("Invalid stride. Bitfield property id: " + IdText());
    }
    return LoadUnsigned(Element(aIndex));
}

uint64_t KsBitFieldProperty::MaximumOfUnitSize() const
{
    return MaximumOfWidth(UnitSizeUnlocked());
}

uint32_t KsBitFieldProperty::Value(size_t aIndex) const
{
    return ValueT<uint32_t>(aIndex);
}

void KsBitFieldProperty::SetValue(size_t aIndex, uint64_t aValue)
{
    CheckEditable();
    // Only the bits inside the mask are counted. With mask 0b0110, the value 0b0110 counts 2 and
    // is refused; 0b0101 counts 1 (bit 2) and passes.
    if (std::popcount(aValue & mExclusiveBits) > 1) {
        throw std::logic_error("Several exclusive bits are set.");
    }
    PrepareIndex(aIndex, sIndexMessage);
    if (!IsIntegerWidth(Stride())) {
        throw std::out_of_range("Invalid stride");
    }
    if (aValue > mLimit) {
        throw std::out_of_range("Value is bigger than the limit. Bitfield property id: " + IdText());
    }
    const std::span<uint8_t> element = Element(aIndex);
    // The equality shortcut applies only to an initialized property; an uninitialized one stores
    // the value and emits even when the bytes already match.
    if (IsInitialized() && LoadUnsigned(element) == aValue) {
        return;
    }
    StoreUnsigned(element, aValue);
    SetInitialized(true);
    // SetStringValue sets mDeferSignals so that its many single-bit calls do not each emit.
    if (!mDeferSignals) {
        EmitValueChanged();
    }
}

void KsBitFieldProperty::ForceValue(size_t aIndex, uint64_t aValue)
{
    RunForced([&] { SetValue(aIndex, aValue); });
}

bool KsBitFieldProperty::BitState(size_t aIndex, uint8_t aBit) const
{
    // Reading through ValueT<uint64_t> fits every unit size. The modulo keeps the shift below 64,
    // so bit 70 reads bit 6.
    return ((ValueT<uint64_t>(aIndex) >> (aBit % 64)) & 1) != 0;
}

void KsBitFieldProperty::SetBit(size_t aIndex, uint8_t aBit)
{
    // Because the result goes back through SetValue, the limit and exclusive-bit checks apply to
    // it. Setting a second exclusive bit throws and leaves the element as it was.
    SetValue(aIndex, ValueT<uint64_t>(aIndex) | (uint64_t{1} << (aBit % 64)));
}

void KsBitFieldProperty::ResetBit(size_t aIndex, uint8_t aBit)
{
    SetValue(aIndex, ValueT<uint64_t>(aIndex) & ~(uint64_t{1} << (aBit % 64)));
}

void KsBitFieldProperty::SetLimit(uint64_t aLimit)
{
    // Every element must stay within the new limit.
    if (IsIntegerWidth(Stride())) {
        // Elements are checked only when the stride is an integer width, because LoadUnsigned
        // cannot read any other width.
        const size_t count = Count();
        for (size_t i = 0; i < count; ++i) {
            if (aLimit < LoadUnsigned(Element(i))) {
                throw std::out_of_range("Current value is bigger than the new limit. Bitfield property id: " +
                                        IdText());
            }
        }
    }
    // Example: with unit size 1 the maximum is 255, so a limit of 300 is refused here even if
    // every element passed.
    if (aLimit > MaximumOfUnitSize()) {
        throw std::out_of_range("Limit is bigger than maximum possible value. Bitfield property id: " + IdText());
    }
    mLimit = aLimit;
}

void KsBitFieldProperty::SetExclusiveBits(uint64_t aMask)
{
    // Changing the mask does not check the stored elements; only later SetValue calls are held to
    // it.
    RunLocked([&] { mExclusiveBits = aMask; });
}

uint8_t KsBitFieldProperty::BitIndex(uint64_t aMask)
{
    if (std::popcount(aMask) > 1) {
        throw std::logic_error("More than one bit are set.");
    }
    // countr_zero gives the position of the lowest set bit, so mask 0x8 yields 3. A zero mask also
    // yields 0, the same as bit 0.
    return aMask == 0 ? 0 : static_cast<uint8_t>(std::countr_zero(aMask));
}

std::string KsBitFieldProperty::GetStringValue(size_t aIndex) const
{
    return IntToString(ValueT<uint64_t>(aIndex), 2, false);
}

void KsBitFieldProperty::SetStringValue(size_t aIndex, const std::string& aValue)
{
    CheckEditable();
    // Each character stands for one bit, so unit size 2 allows at most 16 characters.
    if (aValue.size() > 8 * size_t{UnitSizeUnlocked()}) {
        throw std::out_of_range("String too long. Bitfield property id: " + IdText());
    }
    if (aValue.find_first_not_of("01x") != std::string::npos) {
        throw std::invalid_argument(
            "Invalid argument. The string can only contains 0, 1 and x characters. Bitfield property id: " +
            IdText());
    }
    // This gives an empty property its first element so that CheckIndex passes. It happens before
    // the snapshot, outside the rollback, and emits its own signal.
    if (aIndex == 0 && Count() == 0) {
        SetValue(0, 0);
    }
    CheckIndex(aIndex, sIndexMessage);

    // Snapshot for a refusal half-way (limit or exclusive bits).
    const std::vector<uint8_t> before(StorageBytes().begin(), StorageBytes().end());
    const bool wasInitialized = IsInitialized();

    mDeferSignals = true;
    try {
        // This marks the property initialized under deferral; the single emission at the end
        // covers it through wasInitialized.
        if (!wasInitialized) {
            SetValue(0, 0);
        }
        const uint64_t oldValue = LoadUnsigned(Element(aIndex));
        const size_t length = aValue.size();
        // Bits at and above the text length are cleared first. The mask would need a 64-bit shift,
        // so a 64-character text skips it. Example: old 0b11010 with text "x0x" is masked with 7
        // to 0b010, then the middle '0' clears bit 1, giving 0.
        if (length < 64) {
            SetValue(aIndex, oldValue & ((uint64_t{1} << length) - 1));
        }
        for (size_t i = 0; i < length; ++i) {
            // The first character maps to the highest bit of the text: for length 3, i = 0 is bit
            // 2.
            const uint64_t bit = uint64_t{1} << (length - 1 - i);
            const uint64_t current = LoadUnsigned(Element(aIndex));
            if (aValue[i] == '0') {
                SetValue(aIndex, current & ~bit);
            } else if (aValue[i] == '1') {
                SetValue(aIndex, current | bit);
            }
        }
        mDeferSignals = false;
        // A refusal never reaches this point, so one signal reports the whole text.
        if (!wasInitialized || LoadUnsigned(Element(aIndex)) != oldValue) {
            EmitValueChanged();
        }
    } catch (...) {
        mDeferSignals = false;
        std::copy(before.begin(), before.end(), StorageBytes().begin());
        SetInitialized(wasInitialized);
        throw;
    }
}

void KsBitFieldProperty::ForceStringValue(size_t aIndex, const std::string& aValue)
{
    RunForced([&] { SetStringValue(aIndex, aValue); });
}

void KsBitFieldProperty::SetAnyValue(size_t aIndex, const boost::any& aValue)
{
    CheckEditable();
    if (const auto* i = boost::any_cast<int>(&aValue)) {
        // An int is sign-extended, so -1 becomes 0xFFFFFFFFFFFFFFFF; SetValue refuses it whenever
        // the limit is below the 64-bit maximum.
        SetValue(aIndex, static_cast<uint64_t>(static_cast<int64_t>(*i)));
    } else if (const auto* u = boost::any_cast<unsigned int>(&aValue)) {
        SetValue(aIndex, *u);
    } else if (const auto* u64 = boost::any_cast<uint64_t>(&aValue)) {
        SetValue(aIndex, *u64);
    } else {
        throw std::invalid_argument("Invalid value type");
    }
}

KsProperty* KsBitFieldProperty::Clone() const
{
    // The defaulted copy takes the limit, the exclusive mask and mDeferSignals along with the base
    // state; the caller owns the new object.
    return new KsBitFieldProperty(*this);
}

uint32_t KsBitFieldProperty::ValueLocked(size_t aIndex) const
{
    // Each Locked twin below runs its plain operation inside RunLocked.
    return RunLocked([&] { return Value(aIndex); });
}

void KsBitFieldProperty::SetValueLocked(size_t aIndex, uint64_t aValue)
{
    RunLocked([&] { SetValue(aIndex, aValue); });
}

void KsBitFieldProperty::ForceValueLocked(size_t aIndex, uint64_t aValue)
{
    RunLocked([&] { ForceValue(aIndex, aValue); });
}

bool KsBitFieldProperty::BitStateLocked(size_t aIndex, uint8_t aBit) const
{
    return RunLocked([&] { return BitState(aIndex, aBit); });
}

void KsBitFieldProperty::SetBitLocked(size_t aIndex, uint8_t aBit)
{
    RunLocked([&] { SetBit(aIndex, aBit); });
}

void KsBitFieldProperty::ResetBitLocked(size_t aIndex, uint8_t aBit)
{
    RunLocked([&] { ResetBit(aIndex, aBit); });
}

void KsBitFieldProperty::SetLimitLocked(uint64_t aLimit)
{
    RunLocked([&] { SetLimit(aLimit); });
}

} // namespace KestroCore

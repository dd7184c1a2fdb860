/*
 * Enumerations stored as integers of one unit size per element, each element holding either the
 * value itself or, when mStoreValue is off, the position of its pair in an ordered list of
 * value-text pairs. Every read goes through ElementValue, which loads the stored number and maps a
 * position back to its pair's value. Every write ends in SetValue, which finds the pair, derives
 * the stored number and checks that it fits the stride. The pair list must be filled before values
 * are set, since setters refuse values without a pair. The Locked twins at the end run the plain
 * operations under the property's lock.
 */
#include "core/KsEnumProperty.h"

#include <algorithm>

namespace KestroCore {

namespace {

// The largest number an element of aWidth bytes holds (0 for widths that
// hold no integer).
uint64_t MaximumOfWidth(size_t aWidth)
{
    // Widths other than 1, 2, 4 and 8 give 0, so with such a unit size AddEnumPair refuses every
    // value above 0; width 1 gives 255, and a pair for 256 throws.
    switch (aWidth) {
    case 1:
        return std::numeric_limits<uint8_t>::max();
    case 2:
        return std::numeric_limits<uint16_t>::max();
    case 4:
        return std::numeric_limits<uint32_t>::max();
    case 8:
        return std::numeric_limits<uint64_t>::max();
    default:
        return 0;
    }
}

} // namespace

// The unit size also serves as the stride, so each element is exactly one stored number.
KsEnumProperty::KsEnumProperty(uint32_t aCategory, uint32_t aFeatures, uint32_t aId, uint16_t aDeviceId,
                               uint32_t aUnitSize, bool aStoreValue, const std::string& aDescription)
    : KsProperty(TYPE_ENUM, aCategory, aFeatures, aId, aDeviceId, aUnitSize, aUnitSize, aDescription)
    , mStoreValue(aStoreValue)
{
}

KsEnumProperty::KsEnumProperty(const KsEnumProperty& aOther) = default;

KsEnumProperty::~KsEnumProperty() = default;

// ---- Pair list ------------------------------------------------------------------

void KsEnumProperty::AddEnumPair(uint64_t aValue, const std::string& aText)
{
    // The pair's value must fit the unit size, also in position mode, where only the pair's
    // position is stored.
    if (aValue > MaximumOfWidth(UnitSizeUnlocked())) {
        throw std::invalid_argument("Value is higher than the property size. Property id: " + IdText());
    }
    // Duplicate values and texts are accepted; lookups by value take the first matching pair,
    // while SetValue stores the last one's position.
    mPairs.emplace_back(aValue, aText);
}

void KsEnumProperty::ClearEnum()
{
    mPairs.clear();
}

void KsEnumProperty::ClearEnum(size_t aCount)
{
    mPairs.clear();
    // Reserves room for aCount pairs that are about to be added.
    mPairs.reserve(aCount);
}

size_t KsEnumProperty::EnumSize() const
{
    return RunLocked([this] { return mPairs.size(); });
}

std::vector<KsEnumProperty::EnumPair> KsEnumProperty::GetEnumPairs() const
{
    // Returns a copy, so the caller's list does not follow later AddEnumPair or ClearEnum calls.
    return RunLocked([this] { return mPairs; });
}

bool KsEnumProperty::GetStoreValue() const
{
    return RunLocked([this] { return mStoreValue; });
}

bool KsEnumProperty::GetStoreValueUnlocked() const
{
    return mStoreValue;
}

// ---- Values -------------------------------------------------------------------------

uint64_t KsEnumProperty::ValueOfStored(uint64_t aStored) const
{
    // In store-value mode the stored number is the value; otherwise it is a pair position. With
    // pairs (10,a),(20,b), stored 1 gives 20 and stored 2 throws.
    if (mStoreValue) {
        return aStored;
    }
    if (aStored >= mPairs.size()) {
        throw std::out_of_range("Enum index not valid. Property id: " + IdText());
    }
    return mPairs[aStored].first;
}

uint64_t KsEnumProperty::ElementValue(size_t aIndex) const
{
    CheckInitialized();
    CheckIndex(aIndex);
    // Only widths that hold an integer can be loaded, so a stride of 3 throws here even on an
    // initialized element.
    if (!IsIntegerWidth(Stride())) {
        throw std::out_of_range("Invalid stride. Property id: " + IdText());
    }
    return ValueOfStored(LoadUnsigned(Element(aIndex)));
}

uint32_t KsEnumProperty::Value(size_t aIndex) const
{
    return ValueT<uint32_t>(aIndex);
}

size_t KsEnumProperty::ValueIndex(size_t aIndex) const
{
    return EnumIndexOf(ElementValue(aIndex));
}

size_t KsEnumProperty::EnumIndexOf(uint64_t aValue) const
{
    // The first pair with the value decides, so with duplicate values this position can differ
    // from the one SetValue stored.
    const auto found =
        std::find_if(mPairs.begin(), mPairs.end(), [aValue](const EnumPair& pair) { return pair.first == aValue; });
    if (found == mPairs.end()) {
        throw std::out_of_range("No index associated to this value. Property id: " + IdText());
    }
    return static_cast<size_t>(found - mPairs.begin());
}

uint64_t KsEnumProperty::BackupValue(size_t aIndex) const
{
    // The backup is read without the initialized check and without ValueOfStored, so in position
    // mode this returns the stored position, not the pair's value.
    CheckIndex(aIndex);
    if (!IsIntegerWidth(Stride())) {
        throw std::out_of_range("Invalid stride. Property id: " + IdText());
    }
    return LoadUnsigned(BackupElement(aIndex));
}

void KsEnumProperty::SetValue(size_t aIndex, uint64_t aValue)
{
    CheckEditable();
    PrepareIndex(aIndex);

    const size_t stride = Stride();
    // Comparing needs a loadable number, so an uninitialized element or an odd stride always goes
    // on to the full store.
    if (IsInitialized() && IsIntegerWidth(stride)) {
        // An element that already stands for the value stays as it is (also
        // the position of an earlier duplicate, or a value no longer listed).
        const uint64_t stored = LoadUnsigned(Element(aIndex));
        if (mStoreValue ? stored == aValue : stored < mPairs.size() && mPairs[stored].first == aValue) {
            // Returns without storing or signalling, so writing an equal value emits nothing.
            return;
        }
    }

    // The last pair with the value decides the stored position.
    const auto found = std::find_if(mPairs.rbegin(), mPairs.rend(),
                                    [aValue](const EnumPair& pair) { return pair.first == aValue; });
    if (found == mPairs.rend()) {
        throw std::out_of_range("No associated value found for this enum. Property id: " + IdText());
    }
    // found.base() points one past the match, hence the minus one: with three pairs and the last
    // match at position 1, the distance is 2 and the position is 1.
    const uint64_t number =
        mStoreValue ? aValue : static_cast<uint64_t>(std::distance(mPairs.begin(), found.base()) - 1);

    if (!IsIntegerWidth(stride)) {
        throw std::out_of_range("Invalid stride");
    }
    // In store-value mode the value itself must fit (300 in a 1-byte stride throws); in position
    // mode the position must fit.
    if (number > MaximumOfWidth(stride)) {
        throw std::out_of_range("Value is too big. Increase stride/unitsize. Property id: " + IdText());
    }

    StoreUnsigned(Element(aIndex), number);
    // Marked before the emission so that receivers can read the new value.
    SetInitialized(true);
    EmitValueChanged();
}

void KsEnumProperty::ForceValue(size_t aIndex, uint64_t aValue)
{
    // Runs the ordinary setter inside RunForced, so it shares the setter's lookups, stride checks
    // and signalling.
    RunForced([&] { SetValue(aIndex, aValue); });
}

void KsEnumProperty::SetValueIndex(size_t aIndex, size_t aPosition)
{
    CheckEditable();
    // SetValue looks the pair up again by value, so with duplicate values the stored position is
    // the last duplicate's, not aPosition.
    if (aPosition >= mPairs.size()) {
        throw std::out_of_range("Enum index not valid. Property id: " + IdText());
    }
    SetValue(aIndex, mPairs[aPosition].first);
}

void KsEnumProperty::ForceValueIndex(size_t aIndex, size_t aPosition)
{
    RunForced([&] { SetValueIndex(aIndex, aPosition); });
}

std::string KsEnumProperty::GetStringValue(size_t aIndex) const
{
    const uint64_t value = ElementValue(aIndex);
    const auto found =
        std::find_if(mPairs.begin(), mPairs.end(), [value](const EnumPair& pair) { return pair.first == value; });
    // A stored value without a pair, possible in store-value mode, reads as its decimal number
    // instead of throwing.
    return found == mPairs.end() ? std::to_string(value) : found->second;
}

void KsEnumProperty::SetStringValue(size_t aIndex, const std::string& aValue)
{
    CheckEditable();
    // The first pair whose text matches exactly decides.
    const auto found =
        std::find_if(mPairs.begin(), mPairs.end(), [&aValue](const EnumPair& pair) { return pair.second == aValue; });
    if (found == mPairs.end()) {
        throw std::out_of_range("No associated string value found for this enum. Property id: " + IdText());
    }
    SetValue(aIndex, found->first);
}

void KsEnumProperty::ForceStringValue(size_t aIndex, const std::string& aValue)
{
    RunForced([&] { SetStringValue(aIndex, aValue); });
}

void KsEnumProperty::SetAnyValue(size_t aIndex, const boost::any& aValue)
{
    CheckEditable();
    // boost::any_cast matches the exact type, so types such as int64_t or short throw "Invalid
    // value type"; only int can be negative, and a negative int is refused.
    if (const auto* i = boost::any_cast<int>(&aValue)) {
        if (*i < 0) {
            throw std::invalid_argument("No negative value for enum properties");
        }
        SetValue(aIndex, static_cast<uint64_t>(*i));
    } else if (const auto* u8 = boost::any_cast<uint8_t>(&aValue)) {
        SetValue(aIndex, *u8);
    } else if (const auto* u16 = boost::any_cast<uint16_t>(&aValue)) {
        SetValue(aIndex, *u16);
    } else if (const auto* u32 = boost::any_cast<uint32_t>(&aValue)) {
        SetValue(aIndex, *u32);
    } else if (const auto* u64 = boost::any_cast<uint64_t>(&aValue)) {
        SetValue(aIndex, *u64);
    } else {
        throw std::invalid_argument("Invalid value type");
    }
}

KsProperty* KsEnumProperty::Clone() const
{
    // The defaulted copy constructor carries the pair list and the storage mode into the clone,
    // which the caller then owns.
    return new KsEnumProperty(*this);
}

// ---- Locked twins ---------------------------------------------------------------

void KsEnumProperty::AddEnumPairLocked(uint64_t aValue, const std::string& aText)
{
    // Each twin runs the plain operation under the property's lock through RunLocked, for callers
    // that do not already hold it.
    RunLocked([&] { AddEnumPair(aValue, aText); });
}

void KsEnumProperty::ClearEnumLocked()
{
    RunLocked([&] { ClearEnum(); });
}

void KsEnumProperty::ClearEnumLocked(size_t aCount)
{
    RunLocked([&] { ClearEnum(aCount); });
}

uint32_t KsEnumProperty::ValueLocked(size_t aIndex) const
{
    return RunLocked([&] { return Value(aIndex); });
}

size_t KsEnumProperty::ValueIndexLocked(size_t aIndex) const
{
    return RunLocked([&] { return ValueIndex(aIndex); });
}

size_t KsEnumProperty::EnumIndexOfLocked(uint64_t aValue) const
{
    return RunLocked([&] { return EnumIndexOf(aValue); });
}

void KsEnumProperty::SetValueLocked(size_t aIndex, uint64_t aValue)
{
    RunLocked([&] { SetValue(aIndex, aValue); });
}

void KsEnumProperty::ForceValueLocked(size_t aIndex, uint64_t aValue)
{
    RunLocked([&] { ForceValue(aIndex, aValue); });
}

void KsEnumProperty::SetValueIndexLocked(size_t aIndex, size_t aPosition)
{
    RunLocked([&] { SetValueIndex(aIndex, aPosition); });
}

} // namespace KestroCore

/*
 * Implements integer properties whose elements are 1, 2, 4 or 8 byte signed or unsigned integers,
 * checked against a minimum and a maximum before they are stored. Every setter runs the same steps
 * in order: edit check, index preparation, dispatch on signedness, limit check, stride fit check,
 * then StoreElement. StoreElement writes the element and emits VALUE_CHANGED only when the bits
 * differ. A signed property keeps its limits in the signed pair of fields and an unsigned one in
 * the unsigned pair; the other pair stays at zero. The text, boost::any and Locked entry points
 * all end in SetValue or SetValueUnsigned, so they share these checks.
 */
#include "core/KsIntegerProperty.h"

#include "core/KsUtils.h"

#include <boost/any.hpp>

#include <vector>

namespace KestroCore {

namespace {

// Each refusal text is followed by the property's IdText() in the thrown message.
constexpr const char* sOutOfRange = "Value out of range. Check min and max value. Property id: ";
constexpr const char* sTooBig = "Value is too big. Increase stride/unitsize. Property id: ";
constexpr const char* sNegative = "Negative value for unsigned property. Property id: ";

// Largest signed and unsigned values of an element of aWidth bytes.
int64_t SignedMaximumOf(size_t aWidth)
{
    // Width 8 is handled on its own because shifting a 64-bit value by 64 is undefined. For width
    // 2 the formula gives (1 << 15) - 1 = 32767.
    return aWidth >= 8 ? std::numeric_limits<int64_t>::max()
                       : static_cast<int64_t>((uint64_t{1} << (8 * aWidth - 1)) - 1);
}

int64_t SignedMinimumOf(size_t aWidth)
{
    // The two's complement minimum is one below the negated maximum: width 2 gives -32767 - 1 =
    // -32768.
    return -SignedMaximumOf(aWidth) - 1;
}

uint64_t UnsignedMaximumOf(size_t aWidth)
{
    // Width 4 gives (1 << 32) - 1 = 4294967295; width 8 again avoids a 64-bit shift.
    return aWidth >= 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << (8 * aWidth)) - 1;
}

} // namespace

// ---- Construction ---------------------------------------------------------------

KsIntegerProperty::KsIntegerProperty(uint32_t aCategory, uint32_t aFeatures, uint32_t aId, uint16_t aDeviceId,
                                     uint32_t aUnitSize, const std::string& aDescription, bool aSigned)
    : KsProperty(TYPE_INTEGER, aCategory, aFeatures, aId, aDeviceId, aUnitSize, aUnitSize, aDescription)
    , mSigned(aSigned)
{
    // This check comes before the limits are derived, because the width helpers above only handle
    // widths of 1, 2, 4 or 8.
    if (!IsIntegerWidth(aUnitSize)) {
        throw std::out_of_range("Invalid unit size.");
    }
    // The limits start at the full range of the unit size. Only the pair that matches the
    // signedness is filled; the other pair stays 0.
    if (mSigned) {
        mSignedMinimum = SignedMinimumOf(aUnitSize);
        mSignedMaximum = SignedMaximumOf(aUnitSize);
    } else {
        mUnsignedMinimum = 0;
        mUnsignedMaximum = UnsignedMaximumOf(aUnitSize);
    }
}

// Runs under the source's mutex (Clone is called with it held).
KsIntegerProperty::KsIntegerProperty(const KsIntegerProperty& aOther)
    : KsProperty(aOther)
    , mSignedMinimum(aOther.mSignedMinimum)
    , mSignedMaximum(aOther.mSignedMaximum)
    , mUnsignedMinimum(aOther.mUnsignedMinimum)
    , mUnsignedMaximum(aOther.mUnsignedMaximum)
    , mSigned(aOther.mSigned)
{
}

KsIntegerProperty::~KsIntegerProperty() = default;

// The caller takes ownership of the returned heap object.
KsProperty* KsIntegerProperty::Clone() const
{
    return new KsIntegerProperty(*this);
}

bool KsIntegerProperty::Signed() const
{
    return mSigned;
}

// ---- Getters ------------------------------------------------------------------------

int64_t KsIntegerProperty::LoadElementSigned(size_t aIndex) const
{
    // LoadSigned widens the element to 64 bits; the caller must already have checked aIndex.
    return LoadSigned(Element(aIndex));
}

uint64_t KsIntegerProperty::LoadElementUnsigned(size_t aIndex) const
{
    return LoadUnsigned(Element(aIndex));
}

int64_t KsIntegerProperty::Value(size_t aIndex) const
{
    // Reads the element as int64_t. On an unsigned 8-byte property, a value above
    // 9223372036854775807 makes Fit throw std::out_of_range; ValueT<uint64_t> reads those.
    return ValueT<int64_t>(aIndex);
}

int64_t KsIntegerProperty::MinValue() const
{
    return MinValueT<int64_t>();
}

int64_t KsIntegerProperty::MaxValue() const
{
    // An unsigned 8-byte property starts with the maximum 18446744073709551615, which int64_t
    // cannot hold, so this throws until smaller limits are set.
    return MaxValueT<int64_t>();
}

// ---- Setters ----------------------------------------------------------------------------

void KsIntegerProperty::CheckFitsSigned(int64_t aValue) const
{
    // The stride bounds what the element bytes can hold. SetLimits never checks limits against the
    // width, so a value inside the limits can still be refused here.
    const size_t stride = Stride();
    if (!IsIntegerWidth(stride)) {
        throw std::logic_error("Invalid stride.");
    }
    if (aValue < SignedMinimumOf(stride) || aValue > SignedMaximumOf(stride)) {
        throw std::out_of_range(sTooBig + IdText());
    }
}

void KsIntegerProperty::CheckFitsUnsigned(uint64_t aValue) const
{
    const size_t stride = Stride();
    if (!IsIntegerWidth(stride)) {
        throw std::logic_error("Invalid stride.");
    }
    if (aValue > UnsignedMaximumOf(stride)) {
        throw std::out_of_range(sTooBig + IdText());
    }
}

void KsIntegerProperty::StoreElement(size_t aIndex, uint64_t aBits)
{
    const std::span<uint8_t> element = Element(aIndex);
    // The mask cuts aBits to the element width so that a sign-extended value compares correctly.
    // For example, -1 on a 1-byte element arrives as 0xFFFFFFFFFFFFFFFF, is masked to 0xFF and
    // matches a stored 0xFF, so nothing is written or emitted. A property that is not yet
    // initialized is always written, even when the bits are equal.
    if (IsInitialized() && LoadUnsigned(element) == (aBits & UnsignedMaximumOf(element.size()))) {
        return;
    }
    StoreUnsigned(element, aBits);
    // The property is marked initialized before the emission, so a receiver that reads the value
    // in its callback passes the initialized check.
    SetInitialized(true);
    EmitValueChanged();
}

void KsIntegerProperty::SetValue(size_t aIndex, int64_t aValue)
{
    // The edit check and index preparation come before any value check, so a non-editable property
    // refuses even a valid value.
    CheckEditable();
    PrepareIndex(aIndex);
    // An unsigned property accepts SetValue only for non-negative values. For example, -5 is
    // refused here instead of wrapping to 18446744073709551611.
    if (!mSigned) {
        if (aValue < 0) {
            throw std::out_of_range(sNegative + IdText());
        }
        SetValueUnsigned(aIndex, static_cast<uint64_t>(aValue));
        return;
    }
    // The limits are checked before the stride fit, so a value the limits exclude is reported with
    // the limit message.
    if (aValue < mSignedMinimum || aValue > mSignedMaximum) {
        throw std::out_of_range(sOutOfRange + IdText());
    }
    CheckFitsSigned(aValue);
    // The cast keeps the two's complement bit pattern; for example, -2 becomes 0xFFFFFFFFFFFFFFFE.
    StoreElement(aIndex, static_cast<uint64_t>(aValue));
}

void KsIntegerProperty::SetValueUnsigned(size_t aIndex, uint64_t aValue)
{
    CheckEditable();
    PrepareIndex(aIndex);
    // Signed values must go through SetValue so that the signed limits are applied.
    if (mSigned) {
        throw std::logic_error("Use SetValue() for signed properties. Property id: " + IdText());
    }
    if (aValue < mUnsignedMinimum || aValue > mUnsignedMaximum) {
        throw std::out_of_range(sOutOfRange + IdText());
    }
    CheckFitsUnsigned(aValue);
    StoreElement(aIndex, aValue);
}

void KsIntegerProperty::ForceValue(size_t aIndex, int64_t aValue)
{
    // Runs the same checks and emission as SetValue, wrapped in the base class's RunForced.
    RunForced([&] { SetValue(aIndex, aValue); });
}

void KsIntegerProperty::ForceValueUnsigned(size_t aIndex, uint64_t aValue)
{
    RunForced([&] { SetValueUnsigned(aIndex, aValue); });
}

// ---- Limits --------------------------------------------------------------------------------

std::string KsIntegerProperty::LimitsOrderText(const std::string& aMinimum, const std::string& aMaximum) const
{
    return "SetLimits(): Invalid min value is higher than the max value. Property id: " + IdText() + "(" +
           GetDescription() + ")" + " min: " + aMinimum + " max: " + aMaximum;
}

void KsIntegerProperty::SetLimits(int64_t aMinimum, int64_t aMaximum)
{
    // The order is checked first for both signednesses, so an inverted pair is never handed on to
    // SetLimitsUnsigned.
    if (aMaximum < aMinimum) {
        throw std::invalid_argument(LimitsOrderText(std::to_string(aMinimum), std::to_string(aMaximum)));
    }
    if (!mSigned) {
        // An unsigned 8-byte property's limits can lie beyond the int64_t range, so they must come
        // through SetLimitsUnsigned.
        if (UnitSizeUnlocked() == 8) {
            throw std::out_of_range(
                "Limit can be too big, use SetLimitsUnsigned() function instead. Property id: " + IdText());
        }
        // A negative bound would wrap around to a huge unsigned limit.
        if (aMinimum < 0) {
            throw std::out_of_range(sNegative + IdText());
        }
        SetLimitsUnsigned(static_cast<uint64_t>(aMinimum), static_cast<uint64_t>(aMaximum));
        return;
    }
    // Unchanged limits return early without emitting LIMITS_CHANGED.
    if (aMinimum == mSignedMinimum && aMaximum == mSignedMaximum) {
        return;
    }

    // Find the elements to move and refuse before anything changes.
    std::vector<std::pair<size_t, int64_t>> moves;
    // The first pass only collects moves: each element outside the new limits gets the nearer
    // bound. For example, limits [0, 10] move 15 to 10 and -3 to 0. A bound that does not fit the
    // stride throws before any field changes.
    if (IsInitialized()) {
        const size_t count = Count();
        for (size_t i = 0; i < count; ++i) {
            const int64_t value = LoadElementSigned(i);
            if (value < aMinimum || value > aMaximum) {
                const int64_t bound = value < aMinimum ? aMinimum : aMaximum;
                CheckFitsSigned(bound);
                moves.emplace_back(i, bound);
            }
        }
        if (!moves.empty()) {
            // The edit check is needed only when an element will move, so a non-editable property
            // can still receive new limits that all its values already satisfy.
            CheckEditable();
        }
    }

    // The limits are stored before the moves so that SetValue accepts each bound under the new
    // limits.
    mSignedMinimum = aMinimum;
    mSignedMaximum = aMaximum;
    for (const auto& [index, bound] : moves) {
        SetValue(index, bound);
    }
    // Each moved element has already emitted through StoreElement. LIMITS_CHANGED follows, then
    // one more VALUE_CHANGED when anything moved.
    EmitSignal(LIMITS_CHANGED, nullptr);
    if (!moves.empty()) {
        EmitValueChanged();
    }
}

void KsIntegerProperty::SetLimitsUnsigned(uint64_t aMinimum, uint64_t aMaximum)
{
    if (aMaximum < aMinimum) {
        throw std::invalid_argument(LimitsOrderText(std::to_string(aMinimum), std::to_string(aMaximum)));
    }
    if (mSigned) {
        throw std::logic_error("Use SetLimits() for signed properties. Property id: " + IdText());
    }
    if (aMinimum == mUnsignedMinimum && aMaximum == mUnsignedMaximum) {
        return;
    }

    // Uses the same two passes as SetLimits, with unsigned values, CheckFitsUnsigned and
    // SetValueUnsigned for the moves.
    std::vector<std::pair<size_t, uint64_t>> moves;
    if (IsInitialized()) {
        const size_t count = Count();
        for (size_t i = 0; i < count; ++i) {
            const uint64_t value = LoadElementUnsigned(i);
            if (value < aMinimum || value > aMaximum) {
                const uint64_t bound = value < aMinimum ? aMinimum : aMaximum;
                CheckFitsUnsigned(bound);
                moves.emplace_back(i, bound);
            }
        }
        if (!moves.empty()) {
            CheckEditable();
        }
    }

    mUnsignedMinimum = aMinimum;
    mUnsignedMaximum = aMaximum;
    for (const auto& [index, bound] : moves) {
        SetValueUnsigned(index, bound);
    }
    EmitSignal(LIMITS_CHANGED, nullptr);
    if (!moves.empty()) {
        EmitValueChanged();
    }
}

// ---- Text and type-erased values -------------------------------------------------------------

std::string KsIntegerProperty::GetStringValue(size_t aIndex) const
{
    // Reads with the property's own signedness so the full range prints; for example, an unsigned
    // 8-byte maximum gives 18446744073709551615.
    if (mSigned) {
        return std::to_string(ValueT<int64_t>(aIndex));
    }
    return std::to_string(ValueT<uint64_t>(aIndex));
}

void KsIntegerProperty::SetStringValue(size_t aIndex, const std::string& aValue)
{
    SetStringValue(aIndex, aValue, 10);
}

void KsIntegerProperty::SetStringValue(size_t aIndex, const std::string& aValue, uint8_t aBase)
{
    CheckEditable();
    // The text comparison is literal. "0x10" differs from "16" and is parsed, after which
    // StoreElement finds equal bits and emits nothing.
    if (IsInitialized() && aValue == GetStringValue(aIndex)) {
        return;
    }
    int64_t value = 0;
    try {
        // Values are parsed signed first, so the signed limits and SetValue's unsigned hand-off
        // apply to ordinary text.
        value = StringToInt(aValue, aBase);
    } catch (const std::overflow_error&) {
        // The upper half of an 8-byte unsigned property is out of reach of
        // the signed conversion; read it unsigned so that every text that
        // GetStringValue writes can be set again.
        if (mSigned) {
            throw;
        }
        SetValueUnsigned(aIndex, StringToUInt(aValue, aBase));
        return;
    }
    SetValue(aIndex, value);
}

void KsIntegerProperty::ForceStringValue(size_t aIndex, const std::string& aValue)
{
    RunForced([&] { SetStringValue(aIndex, aValue); });
}

void KsIntegerProperty::SetAnyValue(size_t aIndex, const boost::any& aValue)
{
    const std::type_info& type = aValue.type();
    // int and the signed fixed-width types go to SetValue, so an unsigned property still accepts
    // their non-negative values. The unsigned fixed-width types go to SetValueUnsigned, which
    // refuses them on a signed property.
    if (type == typeid(int)) {
        SetValue(aIndex, boost::any_cast<int>(aValue));
    } else if (type == typeid(uint8_t)) {
        SetValueUnsigned(aIndex, boost::any_cast<uint8_t>(aValue));
    } else if (type == typeid(uint16_t)) {
        SetValueUnsigned(aIndex, boost::any_cast<uint16_t>(aValue));
    } else if (type == typeid(uint32_t)) {
        SetValueUnsigned(aIndex, boost::any_cast<uint32_t>(aValue));
    } else if (type == typeid(uint64_t)) {
        SetValueUnsigned(aIndex, boost::any_cast<uint64_t>(aValue));
    } else if (type == typeid(int8_t)) {
        SetValue(aIndex, boost::any_cast<int8_t>(aValue));
    } else if (type == typeid(int16_t)) {
        SetValue(aIndex, boost::any_cast<int16_t>(aValue));
    } else if (type == typeid(int64_t)) {
        SetValue(aIndex, boost::any_cast<int64_t>(aValue));
    } else {
        // Any type not listed, such as double or bool, is refused rather than converted.
        throw std::invalid_argument("Invalid value type");
    }
}

// ---- Locked twins --------------------------------------------------------------------------------

int64_t KsIntegerProperty::ValueLocked(size_t aIndex) const
{
    // Each Locked twin runs one call of the unlocked form under the property's mutex, through
    // RunLocked.
    return RunLocked([&] { return Value(aIndex); });
}

int64_t KsIntegerProperty::MinValueLocked() const
{
    return RunLocked([this] { return MinValue(); });
}

int64_t KsIntegerProperty::MaxValueLocked() const
{
    return RunLocked([this] { return MaxValue(); });
}

void KsIntegerProperty::SetValueLocked(size_t aIndex, int64_t aValue)
{
    RunLocked([&] { SetValue(aIndex, aValue); });
}

void KsIntegerProperty::ForceValueLocked(size_t aIndex, int64_t aValue)
{
    RunLocked([&] { ForceValue(aIndex, aValue); });
}

void KsIntegerProperty::ForceValueUnsignedLocked(size_t aIndex, uint64_t aValue)
{
    RunLocked([&] { ForceValueUnsigned(aIndex, aValue); });
}

void KsIntegerProperty::SetLimitsLocked(int64_t aMinimum, int64_t aMaximum)
{
    RunLocked([&] { SetLimits(aMinimum, aMaximum); });
}

void KsIntegerProperty::SetLimitsUnsignedLocked(uint64_t aMinimum, uint64_t aMaximum)
{
    RunLocked([&] { SetLimitsUnsigned(aMinimum, aMaximum); });
}

} // namespace KestroCore

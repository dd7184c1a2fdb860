/*
 * Implements a float property whose elements are either plain floats (scale 0) or signed raw
 * device integers read as raw / scale. Reads go through ToValue, which picks the form from mScale.
 * Writes go through SetValue, which checks the limits and then either copies the float bytes or
 * rounds to a raw value and passes it to SetRawValue, which checks it again against scale x
 * limits. SetLimits first finds and checks every out-of-range element, then stores the new limits
 * and moves those elements with SetValue. Text is formatted and parsed in the C locale, so the
 * global locale has no effect.
 */
#include "core/KsFloatProperty.h"

#include <boost/any.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ios>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace KestroCore {

namespace {

// Used for the default limits of an unscaled property, or one whose unit size is not 1, 2 or 4.
constexpr float sLargest = std::numeric_limits<float>::max();
// 2^31 in single precision: also the single-precision image of INT32_MAX.
constexpr float sTwoPow31 = 2147483648.0f;

// The text that a default-formatted stream writes for aValue (six
// significant digits, shortest of fixed and scientific), in the C locale.
std::string ShortText(float aValue)
{
    // Six significant digits plus sign, point and a three-digit exponent fit easily in 32 bytes.
    char text[32];
    // General format with precision 6 mirrors %g: 1234567.0f gives "1.23457e+06" and 0.5f gives
    // "0.5". Widening to double keeps the float's exact value.
    const auto result =
        std::to_chars(text, text + sizeof text, static_cast<double>(aValue), std::chars_format::general, 6);
    return std::string(text, result.ptr);
}

// aValue in fixed notation with aDecimals digits after the point, C locale.
std::string FixedText(float aValue, uint32_t aDecimals)
{
    // A float has at most 149 significant digits after the point; longer
    // forms only add zeros.
    constexpr uint32_t significant = 160;
    // The cap keeps the output inside the 256-byte buffer: the largest float has 39 integer
    // digits, so 39 + 1 + 160 digits still fit. For aDecimals 200 the precision is 160, and 40
    // zeros are appended afterwards.
    const uint32_t precision = std::min(aDecimals, significant);
    char text[256];
    const auto result = std::to_chars(text, text + sizeof text, static_cast<double>(aValue),
                                      std::chars_format::fixed, static_cast<int>(precision));
    std::string out(text, result.ptr);
    // "inf" and "nan" must not get trailing zeros.
    if (aDecimals > precision && std::isfinite(aValue)) {
        out.append(aDecimals - precision, '0');
    }
    return out;
}

} // namespace

// ---- Construction ------------------------------------------------------------------

KsFloatProperty::KsFloatProperty(uint32_t aCategory, uint32_t aFeatures, uint32_t aId, uint16_t aDeviceId,
                                 uint32_t aUnitSize, uint32_t aScale, uint32_t aDecimals,
                                 const std::string& aDescription)
    : KsProperty(TYPE_FLOAT, aCategory, aFeatures, aId, aDeviceId, aUnitSize, sizeof(float), aDescription)
    , mMinimum(-sLargest)
    , mMaximum(sLargest)
    , mScale(aScale)
    , mDecimals(aDecimals)
{
    // Example: unit size 2 with scale 100 gives limits -327.68 .. 327.67.
    if (aScale != 0) {
        const auto scale = static_cast<float>(aScale);
        switch (aUnitSize) {
        case 1:
            mMinimum = -128.0f / scale;
            mMaximum = 127.0f / scale;
            break;
        case 2:
            mMinimum = -32768.0f / scale;
            mMaximum = 32767.0f / scale;
            break;
        case 4:
            // 2^31 stands in for INT32_MAX too, since INT32_MAX rounds to 2^31 in single
            // precision.
            mMinimum = -sTwoPow31 / scale;
            mMaximum = sTwoPow31 / scale;
            break;
        default:
            break;
        }
    }
}

// Runs under the source's mutex (Clone is called with it held).
KsFloatProperty::KsFloatProperty(const KsFloatProperty& aOther)
    : KsProperty(aOther)
    , mMinimum(aOther.mMinimum)
    , mMaximum(aOther.mMaximum)
    , mScale(aOther.mScale)
    , mDecimals(aOther.mDecimals)
{
}

KsFloatProperty::~KsFloatProperty() = default;

KsProperty* KsFloatProperty::Clone() const
{
    return new KsFloatProperty(*this);
}

bool KsFloatProperty::Signed() const
{
    return mScale == 0;
}

// ---- Reading ---------------------------------------------------------------------------

int32_t KsFloatProperty::ReadRaw(std::span<const uint8_t> aElement)
{
    // Checked first, so LoadSigned only ever sees 1, 2 or 4 bytes.
    if (aElement.size() != 1 && aElement.size() != 2 && aElement.size() != 4) {
        throw std::logic_error("Raw value only valid with size 1, 2 or 4");
    }
    return static_cast<int32_t>(LoadSigned(aElement));
}

float KsFloatProperty::ToValue(std::span<const uint8_t> aElement) const
{
    if (mScale == 0) {
        float value = 0.0f;
        // memcpy reads the four stored bytes with no alignment or aliasing assumption.
        std::memcpy(&value, aElement.data(), sizeof value);
        return value;
    }
    // Divided in double, then narrowed: raw -12345 with scale 100 reads -123.45.
    return static_cast<float>(static_cast<double>(ReadRaw(aElement)) / mScale);
}

float KsFloatProperty::Value(size_t aIndex) const
{
    CheckInitialized();
    CheckIndex(aIndex);
    return ToValue(Element(aIndex));
}

int32_t KsFloatProperty::RawValue(size_t aIndex) const
{
    CheckIndex(aIndex);
    return ReadRaw(Element(aIndex));
}

float KsFloatProperty::BackupValue(size_t aIndex) const
{
    CheckInitialized();
    CheckIndex(aIndex);
    return ToValue(BackupElement(aIndex));
}

int32_t KsFloatProperty::BackupRawValue(size_t aIndex) const
{
    CheckIndex(aIndex);
    return ReadRaw(BackupElement(aIndex));
}

// ---- Writing ---------------------------------------------------------------------------

void KsFloatProperty::ThrowOutsideLimits() const
{
    throw std::out_of_range("Value outside the limits. Property id: " + IdText());
}

int32_t KsFloatProperty::ScaledRaw(float aValue) const
{
    // Rounded half away from zero, in single precision.
    const float scaled = static_cast<float>(mScale) * aValue;
    // The sign test uses aValue; the scale is nonzero on every path that reaches here, so scaled
    // has the same sign. Example: scale 10, value -2.36 gives -23.6 - 0.5 = -24.1, which truncates
    // to -24.
    const float rounded = aValue >= 0.0f ? scaled + 0.5f : scaled - 0.5f;
    // A 32-bit raw value cannot hold more; 2^31 itself is the single-precision
    // image of the largest raw value and stands for it.
    if (!(rounded >= -sTwoPow31 && rounded <= sTwoPow31)) {
        // The test is negated so that NaN, for which every comparison is false, also lands here.
        ThrowOutsideLimits();
    }
    // Casting 2^31 to int32_t would overflow, so it maps to the largest raw value.
    if (rounded >= sTwoPow31) {
        return std::numeric_limits<int32_t>::max();
    }
    // The cast truncates toward zero, which completes the rounding half away from zero.
    return static_cast<int32_t>(rounded);
}

void KsFloatProperty::CheckRawWithin(int32_t aRaw, float aMinimum, float aMaximum) const
{
    const auto raw = static_cast<float>(aRaw);
    const auto scale = static_cast<float>(mScale);
    if (raw < scale * aMinimum || raw > scale * aMaximum) {
        ThrowOutsideLimits();
    }
}

void KsFloatProperty::SetValue(size_t aIndex, float aValue)
{
    CheckEditable();
    PrepareIndex(aIndex);
    // NaN is tested on its own because both limit comparisons are false for it and it would
    // otherwise pass.
    if (std::isnan(aValue) || aValue < mMinimum || aValue > mMaximum) {
        ThrowOutsideLimits();
    }

    if (mScale == 0) {
        const std::span<uint8_t> element = Element(aIndex);
        // Exact float equality: storing -0.0 over 0.0 counts as no change and emits nothing.
        if (IsInitialized() && ToValue(element) == aValue) {
            return;
        }
        std::memcpy(element.data(), &aValue, sizeof aValue);
        SetInitialized(true);
        EmitValueChanged();
        return;
    }

    // Example: raw 12345 with scale 100 reads 123.45; setting 123.450001f prints the same six
    // digits, so nothing is written.
    if (IsInitialized() && ShortText(aValue) == ShortText(ToValue(Element(aIndex)))) {
        return;
    }
    // ScaledRaw can still refuse the value; SetRawValue repeats the edit check and skips the write
    // when the raw value is unchanged.
    SetRawValue(aIndex, ScaledRaw(aValue));
}

void KsFloatProperty::ForceValue(size_t aIndex, float aValue)
{
    RunForced([&] { SetValue(aIndex, aValue); });
}

void KsFloatProperty::SetRawValue(size_t aIndex, int32_t aRawValue)
{
    CheckEditable();
    if (aIndex == 0 && Count() == 0) {
        SetCount(1);
    }
    if (aIndex >= Count()) {
        throw std::out_of_range("Invalid property count.");
    }
    // With scale 0 both bounds become zero, so only raw 0 passes.
    CheckRawWithin(aRawValue, mMinimum, mMaximum);

    const std::span<uint8_t> element = Element(aIndex);
    if (IsInitialized() && ReadRaw(element) == aRawValue) {
        return;
    }
    // The cast keeps the two's-complement bits: -1 is stored as 4294967295, and ReadRaw brings
    // back -1.
    StoreUnsigned(element, static_cast<uint32_t>(aRawValue));
    SetInitialized(true);
    EmitValueChanged();
}

void KsFloatProperty::SetRawStorage(const uint8_t* aSource, size_t aCount, uint32_t aSize)
{
    CheckEditable();
    // Raw device values of a float are signed.
    StoreRawStorage(aSource, aCount, aSize, true);
}

// ---- Limits and scale --------------------------------------------------------------------

void KsFloatProperty::SetLimits(float aMinimum, float aMaximum)
{
    // Also refuses NaN bounds, which would let every value pass.
    if (!(aMinimum <= aMaximum)) {
        throw std::invalid_argument("Invalid min value is higher than the max value.");
    }
    // Unchanged limits return before any element is examined or any signal is emitted.
    if (aMinimum == mMinimum && aMaximum == mMaximum) {
        return;
    }

    // Find the elements to move and refuse before anything changes.
    std::vector<std::pair<size_t, float>> moves;
    // An uninitialized property has no values to move, so only the limits change.
    if (IsInitialized()) {
        const size_t count = Count();
        for (size_t i = 0; i < count; ++i) {
            const float value = ToValue(Element(i));
            if (value < aMinimum || value > aMaximum) {
                const float bound = value < aMinimum ? aMinimum : aMaximum;
                if (mScale != 0) {
                    // The bound's raw value is checked now, so that the SetValue calls below
                    // cannot throw after the limits have already been replaced.
                    CheckRawWithin(ScaledRaw(bound), aMinimum, aMaximum);
                }
                moves.emplace_back(i, bound);
            }
        }
        if (!moves.empty()) {
            // The edit check is needed only when values move; a property that may not be edited
            // can still take limits that all its values satisfy.
            CheckEditable();
        }
    }

    // The new limits are stored before the moves, so that SetValue accepts the bounds.
    mMinimum = aMinimum;
    mMaximum = aMaximum;
    for (const auto& [index, bound] : moves) {
        SetValue(index, bound);
    }
    // Emitted after any VALUE_CHANGED signals from the moves.
    EmitSignal(LIMITS_CHANGED, nullptr);
}

void KsFloatProperty::SetRawLimits(int32_t aMinimum, int32_t aMaximum)
{
    if (mScale == 0) {
        // Without a scale, raw limits are taken as plain numbers.
        SetLimits(static_cast<float>(aMinimum), static_cast<float>(aMaximum));
        return;
    }
    // Divided as Value divides, so that a raw value on a raw limit reads as
    // the limit.
    SetLimits(static_cast<float>(static_cast<double>(aMinimum) / mScale),
              static_cast<float>(static_cast<double>(aMaximum) / mScale));
}

float KsFloatProperty::MinValue() const
{
    // Takes the mutex itself, unlike the Unlocked form.
    return RunLocked([this] { return mMinimum; });
}

float KsFloatProperty::MaxValue() const
{
    return RunLocked([this] { return mMaximum; });
}

float KsFloatProperty::MinValueUnlocked() const
{
    return mMinimum;
}

float KsFloatProperty::MaxValueUnlocked() const
{
    return mMaximum;
}

uint32_t KsFloatProperty::GetDecimals() const
{
    return RunLocked([this] { return mDecimals; });
}

uint32_t KsFloatProperty::GetDecimalsUnlocked() const
{
    return mDecimals;
}

void KsFloatProperty::SetScale(uint32_t aScale)
{
    RunLocked([this, aScale] {
        if (aScale != mScale) {
            // The stored raw values read otherwise.
            NoteChange();
        }
        // The limits stay as they were, so the raw range behind them changes with the new scale.
        mScale = aScale;
    });
}

uint32_t KsFloatProperty::GetScale() const
{
    return RunLocked([this] { return mScale; });
}

uint32_t KsFloatProperty::GetScaleUnlocked() const
{
    return mScale;
}

// ---- Text and type-erased values ---------------------------------------------------------

std::string KsFloatProperty::GetStringValue(size_t aIndex) const
{
    // Goes through Value, so an uninitialized property or a bad index throws here.
    return FixedText(Value(aIndex), mDecimals);
}

void KsFloatProperty::SetStringValue(size_t aIndex, const std::string& aValue)
{
    CheckEditable();
    std::string current;
    // When uninitialized, current stays empty and both early returns are skipped.
    if (IsInitialized()) {
        current = GetStringValue(aIndex);
        if (aValue == current) {
            return;
        }
    }

    std::istringstream in(aValue);
    // The C locale makes "1.5" parse with a point whatever the global locale is.
    in.imbue(std::locale::classic());
    in.exceptions(std::ios_base::failbit | std::ios_base::badbit);
    float value = 0.0f;
    in >> value;

    // Example: with 0 decimals current is "3"; the text "3.0" parses to 3, whose short text "3"
    // matches, so nothing is set.
    if (IsInitialized() && ShortText(value) == current) {
        return;
    }
    SetValue(aIndex, value);
}

void KsFloatProperty::ForceStringValue(size_t aIndex, const std::string& aValue)
{
    RunForced([&] { SetStringValue(aIndex, aValue); });
}

void KsFloatProperty::SetAnyValue(size_t aIndex, const boost::any& aValue)
{
    const std::type_info& type = aValue.type();
    if (type == typeid(float)) {
        SetValue(aIndex, boost::any_cast<float>(aValue));
    } else if (type == typeid(double)) {
        SetValue(aIndex, static_cast<float>(boost::any_cast<double>(aValue)));
    } else if (type == typeid(int)) {
        // Large ints lose precision: 16777217 becomes 16777216.
        SetValue(aIndex, static_cast<float>(boost::any_cast<int>(aValue)));
    } else {
        throw std::invalid_argument("Invalid value type");
    }
}

// ---- Locked twins ---------------------------------------------------------------------------

float KsFloatProperty::ValueLocked(size_t aIndex) const
{
    // Each locked twin takes the mutex and runs its unlocked counterpart inside it.
    return RunLocked([&] { return Value(aIndex); });
}

int32_t KsFloatProperty::RawValueLocked(size_t aIndex) const
{
    return RunLocked([&] { return RawValue(aIndex); });
}

void KsFloatProperty::SetValueLocked(size_t aIndex, float aValue)
{
    RunLocked([&] { SetValue(aIndex, aValue); });
}

void KsFloatProperty::ForceValueLocked(size_t aIndex, float aValue)
{
    RunLocked([&] { ForceValue(aIndex, aValue); });
}

void KsFloatProperty::SetLimitsLocked(float aMinimum, float aMaximum)
{
    RunLocked([&] { SetLimits(aMinimum, aMaximum); });
}

void KsFloatProperty::SetRawLimitsLocked(int32_t aMinimum, int32_t aMaximum)
{
    RunLocked([&] { SetRawLimits(aMinimum, aMaximum); });
}

} // namespace KestroCore

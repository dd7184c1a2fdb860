/*
 * Wraps one core property for the user interface and owns the two bridges created from it at
 * construction. It holds the property either modifiable or read-only. Unit conversion uses the
 * KsUnits table selected by mUnitType. ValueText checks the element against the invalid raw value
 * and formats it, all under the property's lock. FormattedValue then fills the display format with
 * that text, the element's name and the unit symbol.
 */
#include "ui/core/KsKCProperty.h"

#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsUnits.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsBufferProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsTextProperty.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

using KestroCore::KsProperty;

namespace {

// Text shown for an element past the count or holding the invalid raw value.
const QString sNoValue = QStringLiteral("--");

// The conversion of a unit type, or null for the identity (type 0, a type
// outside the table, or units not initialized yet).
const KsUnits::Conversion* ConversionOf(int aUnitType)
{
    // Both the type range and the singleton are checked before indexing sConversions.
    if (aUnitType <= 0 || aUnitType >= KsUnits::TypeCount || KsUnits::Singleton() == nullptr) {
        return nullptr;
    }
    return &KsUnits::sConversions[aUnitType];
}

// Value x factor + offset in single precision, as the display does it.
float ToDisplay(const KsUnits::Conversion* aConversion, float aValue)
{
    // Unlike ToDisplayUnit, this stays in float, so displayed text matches single-precision
    // rounding.
    return aConversion == nullptr ? aValue : aValue * aConversion->mFactor + aConversion->mOffset;
}

} // namespace

// Only mProperty is set, which makes the wrapper modifiable.
KsKCProperty::KsKCProperty(KsProperty* aProperty)
    : mProperty(aProperty)
{
    if (aProperty == nullptr) {
        throw std::runtime_error(tr("Invalid property").toStdString());
    }
    CreateBridges();
}

// Only mConstProperty is set; IsReadOnly is then true and GetSDKProperty throws.
KsKCProperty::KsKCProperty(const KsProperty* aProperty)
    : mConstProperty(aProperty)
{
    if (aProperty == nullptr) {
        throw std::runtime_error(tr("Invalid property").toStdString());
    }
    CreateBridges();
}

// Destroys both bridges in the body, while every other member is still alive.
KsKCProperty::~KsKCProperty()
{
    mSDKCallbackLimitsChanged.reset();
    mSDKCallbackValueChanged.reset();
}

void KsKCProperty::CreateBridges()
{
    // The const accessor works for both constructors, so both kinds of wrapper get bridges.
    const KsProperty* property = GetSDKConstProperty();
    mSDKCallbackValueChanged =
        std::make_unique<KsSDKToKCCallback>(this, property, KestroCore::KsObject::VALUE_CHANGED);
    mSDKCallbackLimitsChanged =
        std::make_unique<KsSDKToKCCallback>(this, property, KestroCore::KsObject::LIMITS_CHANGED);
}

KsProperty* KsKCProperty::GetSDKProperty()
{
    if (mProperty == nullptr) {
        // This branch runs only for a read-only wrapper, so mConstProperty is the non-null pointer
        // used for the id.
        throw std::logic_error(tr("Property %1 (%2) is not modifiable")
                                   .arg(mDisplayName)
                                   .arg(mConstProperty->GetId())
                                   .toStdString());
    }
    return mProperty;
}

const KsProperty* KsKCProperty::GetSDKConstProperty() const
{
    return mConstProperty != nullptr ? mConstProperty : mProperty;
}

// clang-format off
KestroCore::KsBitFieldProperty* KsKCProperty::GetSDKBitProperty() { return dynamic_cast<KestroCore::KsBitFieldProperty*>(mProperty); }
KestroCore::KsBoolProperty* KsKCProperty::GetSDKBoolProperty() { return dynamic_cast<KestroCore::KsBoolProperty*>(mProperty); }
KestroCore::KsBufferProperty* KsKCProperty::GetSDKBufferProperty() { return dynamic_cast<KestroCore::KsBufferProperty*>(mProperty); }
KestroCore::KsEnumProperty* KsKCProperty::GetSDKEnumProperty() { return dynamic_cast<KestroCore::KsEnumProperty*>(mProperty); }
KestroCore::KsFloatProperty* KsKCProperty::GetSDKFloatProperty() { return dynamic_cast<KestroCore::KsFloatProperty*>(mProperty); }
KestroCore::KsIntegerProperty* KsKCProperty::GetSDKIntegerProperty() { return dynamic_cast<KestroCore::KsIntegerProperty*>(mProperty); }
KestroCore::KsTextProperty* KsKCProperty::GetSDKTextProperty() { return dynamic_cast<KestroCore::KsTextProperty*>(mProperty); }
const KestroCore::KsBitFieldProperty* KsKCProperty::GetSDKBitProperty() const { return dynamic_cast<const KestroCore::KsBitFieldProperty*>(GetSDKConstProperty()); }
const KestroCore::KsBoolProperty* KsKCProperty::GetSDKBoolProperty() const { return dynamic_cast<const KestroCore::KsBoolProperty*>(GetSDKConstProperty()); }
const KestroCore::KsBufferProperty* KsKCProperty::GetSDKBufferProperty() const { return dynamic_cast<const KestroCore::KsBufferProperty*>(GetSDKConstProperty()); }
const KestroCore::KsEnumProperty* KsKCProperty::GetSDKEnumProperty() const { return dynamic_cast<const KestroCore::KsEnumProperty*>(GetSDKConstProperty()); }
const KestroCore::KsFloatProperty* KsKCProperty::GetSDKFloatProperty() const { return dynamic_cast<const KestroCore::KsFloatProperty*>(GetSDKConstProperty()); }
const KestroCore::KsIntegerProperty* KsKCProperty::GetSDKIntegerProperty() const { return dynamic_cast<const KestroCore::KsIntegerProperty*>(GetSDKConstProperty()); }
const KestroCore::KsTextProperty* KsKCProperty::GetSDKTextProperty() const { return dynamic_cast<const KestroCore::KsTextProperty*>(GetSDKConstProperty()); }
// clang-format on

double KsKCProperty::ToDisplayUnit(double aValue) const
{
    const KsUnits::Conversion* conversion = ConversionOf(mUnitType);
    if (conversion == nullptr) {
        return aValue;
    }
    // The float factor and offset are widened before use. Example: factor 2, offset 10 turns 5
    // into 20.
    return aValue * static_cast<double>(conversion->mFactor) + static_cast<double>(conversion->mOffset);
}

double KsKCProperty::FromDisplayUnit(double aValue) const
{
    const KsUnits::Conversion* conversion = ConversionOf(mUnitType);
    // A zero factor would divide by zero, so the value is passed through unchanged.
    if (conversion == nullptr || conversion->mFactor == 0.0f) {
        return aValue;
    }
    // Inverse of ToDisplayUnit: with factor 2 and offset 10, 20 gives back 5.
    return (aValue - static_cast<double>(conversion->mOffset)) / static_cast<double>(conversion->mFactor);
}

QString KsKCProperty::UnitSymbol() const
{
    const KsUnits::Conversion* conversion = ConversionOf(mUnitType);
    return conversion == nullptr ? QString() : conversion->mShortName;
}

void KsKCProperty::SetInvalidRawValue(uint64_t aValue)
{
    mInvalidRawValue = aValue;
    mHasInvalidValue = true;
}

bool KsKCProperty::IsValidValue(uint64_t aIndex) const
{
    const KsProperty* property = GetSDKConstProperty();
    const auto lock = property->Lock();
    // The count check happens under the lock, because the unlocked variant does not check it.
    if (aIndex >= property->Count()) {
        return false;
    }
    return IsValidValueUnlocked(aIndex);
}

bool KsKCProperty::IsValidValueUnlocked(uint64_t aIndex) const
{
    // With no invalid value set, any index counts as valid here; bounds are the caller's concern.
    if (!mHasInvalidValue) {
        return true;
    }
    const KsProperty* property = GetSDKConstProperty();
    const uint32_t unitSize = property->UnitSizeUnlocked();
    if (unitSize != 1 && unitSize != 2 && unitSize != 4 && unitSize != 8) {
        throw std::invalid_argument(tr("Property has an invalid size to check validity").toStdString());
    }
    const std::vector<uint8_t> storage = property->GetStorage();
    // The element starts at index × stride. With stride 8, unit size 4 and index 2, bytes 16 to 19
    // are read.
    const uint64_t offset = aIndex * property->Stride();
    // A short storage counts as invalid instead of reading past its end.
    if (offset + unitSize > storage.size()) {
        return false;
    }
    // Narrow values are zero-extended, so the invalid raw value must be the unsigned pattern of
    // the element's width. For a 16-bit -1 that is 65535, not the all-ones 64-bit value.
    uint64_t raw = 0;
    switch (unitSize) {
    case 1:
        raw = storage[offset];
        break;
    case 2: {
        uint16_t value;
        // memcpy reads the bytes in host order without needing alignment.
        std::memcpy(&value, storage.data() + offset, sizeof value);
        raw = value;
        break;
    }
    case 4: {
        uint32_t value;
        std::memcpy(&value, storage.data() + offset, sizeof value);
        raw = value;
        break;
    }
    default:
        std::memcpy(&raw, storage.data() + offset, sizeof raw);
        break;
    }
    return raw != mInvalidRawValue;
}

QString KsKCProperty::ValueText(uint64_t aIndex) const
{
    const KsProperty* property = GetSDKConstProperty();
    // The lock is held for the whole formatting. That is why the Unlocked validity check is used
    // below.
    const auto lock = property->Lock();
    if (aIndex >= property->Count() || !IsValidValueUnlocked(aIndex)) {
        return sNoValue;
    }
    const uint32_t kind = property->GetTypeUnlocked();
    if (kind == KsProperty::TYPE_FLOAT) {
        const auto* floatProperty = static_cast<const KestroCore::KsFloatProperty*>(property);
        // Converted in float, then written with the property's decimals in the current locale.
        // Value 1.5 with factor 2 and 2 decimals gives "3.00" in the C locale.
        const float value = ToDisplay(ConversionOf(mUnitType), floatProperty->Value(aIndex));
        return QLocale().toString(static_cast<double>(value), 'f',
                                  static_cast<int>(floatProperty->GetDecimalsUnlocked()));
    }
    if (kind == KsProperty::TYPE_INTEGER) {
        const auto* integer = static_cast<const KestroCore::KsIntegerProperty*>(property);
        const KsUnits::Conversion* conversion = ConversionOf(mUnitType);
        if (conversion == nullptr) {
            // Without a conversion the number is written exactly, whatever its size.
            if (integer->Signed()) {
                return QLocale().toString(static_cast<qlonglong>(integer->ValueT<int64_t>(aIndex)));
            }
            return QLocale().toString(static_cast<qulonglong>(integer->ValueT<uint64_t>(aIndex)));
        }
        // With a conversion, the integer goes through float and the result is truncated toward
        // zero. Value 7 with factor 0.5 gives 3.5, then "3"; -7 gives "-3".
        const float value = integer->Signed() ? static_cast<float>(integer->ValueT<int64_t>(aIndex))
                                              : static_cast<float>(integer->ValueT<uint64_t>(aIndex));
        return QLocale().toString(static_cast<qlonglong>(std::trunc(ToDisplay(conversion, value))));
    }
    // Every other kind uses the property's own string form.
    return QString::fromStdString(property->GetStringValue(aIndex));
}

QString KsKCProperty::FormattedValue(uint64_t aIndex, bool aWithName) const
{
    // One pass over the format: "%n" is the name (removed, with the blank
    // after it, without name), "%v" the value, "%u" the unit symbol. What is
    // put in is never read as a placeholder again.
    const QString& format = mDisplayFormat;
    const qsizetype length = format.size();
    QString result;
    result.reserve(length + 16);
    QString value;
    bool haveValue = false;
    for (qsizetype i = 0; i < length; ++i) {
        const QChar c = format.at(i);
        // A '%' as the last character is copied as is.
        if (c != QLatin1Char('%') || i + 1 >= length) {
            result += c;
            continue;
        }
        const QChar code = format.at(i + 1);
        if (code == QLatin1Char('n')) {
            ++i;
            if (aWithName) {
                // With per-index names, this text is padded and ends in a tab (see DisplayNameOf).
                result += DisplayNameOf(aIndex);
            } else if (i + 1 < length && format.at(i + 1) == QLatin1Char(' ')) {
                ++i;
            }
        } else if (code == QLatin1Char('v')) {
            ++i;
            // The value is computed at most once, so several "%v" cost a single lock and
            // conversion.
            if (!haveValue) {
                value = ValueText(aIndex);
                haveValue = true;
            }
            result += value;
        } else if (code == QLatin1Char('u')) {
            ++i;
            result += UnitSymbol();
        } else {
            // An unknown code keeps the '%' and leaves the next character to the next pass. So
            // "%x" stays "%x", and "%%v" gives "%" followed by the value.
            result += c;
        }
    }
    return result;
}

QString KsKCProperty::DisplayNameOf(uint64_t aIndex) const
{
    if (mIndexedDisplayNames.isEmpty()) {
        return mDisplayName;
    }
    // An index beyond the per-index names falls back to mDisplayName, yet it is still padded and
    // tabbed.
    QString name = mDisplayName;
    if (aIndex < static_cast<uint64_t>(mIndexedDisplayNames.size())) {
        name = mIndexedDisplayNames.at(static_cast<qsizetype>(aIndex));
    }
    qsizetype longest = 0;
    for (const QString& indexed : mIndexedDisplayNames) {
        longest = std::max(longest, indexed.size());
    }
    // Padding only lengthens. With names "X" and "Long", index 0 gives "X" plus three blanks and a
    // tab, and a longer fallback name is kept whole.
    return name.leftJustified(longest, QLatin1Char(' ')) + QLatin1Char('\t');
}

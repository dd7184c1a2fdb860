/*
 * Stores fixed-size, zero-padded texts and converts between narrow, UTF-16 and UTF-8 forms
 * according to the encoding chosen at construction. Every setter checks the length against the
 * element size and ends in StoreBytes, which zeroes the element, copies the bytes, marks the
 * property initialized and emits VALUE_CHANGED. Getters read up to the first zero byte or unit.
 * Force variants route SetValue through RunForced, and Locked variants wrap the unlocked call in
 * RunLocked.
 */
#include "core/KsTextProperty.h"

#include "connection/TxException.h"
#include "core/KsUtils.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace KestroCore {

// aSize is given as both unit size and stride, so one element holds exactly aSize bytes.
KsTextProperty::KsTextProperty(uint32_t aCategory, uint32_t aFeatures, uint32_t aId, uint16_t aDeviceId,
                               uint32_t aSize, uint32_t aEncoding, const std::string& aDescription)
    : KsProperty(TYPE_TEXT, aCategory, aFeatures, aId, aDeviceId, aSize, aSize, aDescription)
    , mEncoding(aEncoding)
{
}

KsTextProperty::KsTextProperty(const KsTextProperty& aOther) = default;

KsTextProperty::~KsTextProperty() = default;

uint32_t KsTextProperty::GetEncoding() const
{
    return mEncoding;
}

std::string KsTextProperty::Value(size_t aIndex) const
{
    // This check comes before the initialization and index checks, so a UTF-16 property throws
    // this exception even when empty.
    if (mEncoding == ENCODING_UTF16) {
        throw KestroException::TxException("Can not return string on UTF16 text property.");
    }
    CheckInitialized();
    CheckIndex(aIndex);
    const std::span<const uint8_t> element = Element(aIndex);
    // A text that fills the whole element carries no zero; a size-4 element holding ABCD returns
    // all four bytes.
    const auto end = std::find(element.begin(), element.end(), uint8_t{0});
    return std::string(element.begin(), end);
}

std::u16string KsTextProperty::WideValue(size_t aIndex) const
{
    CheckInitialized();
    CheckIndex(aIndex);
    const std::span<const uint8_t> element = Element(aIndex);
    if (mEncoding != ENCODING_UTF16) {
        const auto end = std::find(element.begin(), element.end(), uint8_t{0});
        return NarrowToWide(std::string(element.begin(), end));
    }
    std::u16string text;
    // An odd element size drops its last byte: size 5 gives 2 units. memcpy reads each unit
    // without assuming alignment.
    const size_t units = UnitSizeUnlocked() / 2;
    for (size_t i = 0; i < units; ++i) {
        char16_t unit;
        std::memcpy(&unit, element.data() + 2 * i, sizeof unit);
        if (unit == 0) {
            break;
        }
        text.push_back(unit);
    }
    return text;
}

void KsTextProperty::SetValue(size_t aIndex, const std::string& aValue)
{
    CheckEditable();
    PrepareIndex(aIndex);
    const size_t size = UnitSizeUnlocked();
    if (mEncoding == ENCODING_ASCII || mEncoding == ENCODING_UTF8) {
        // The limit is in bytes and no terminator is reserved, so an 8-byte element takes abcdefgh
        // exactly.
        if (aValue.size() > size) {
            ThrowTooLong();
        }
        StoreBytes(aIndex, aValue.data(), aValue.size());
        return;
    }
    // Each byte becomes a 2-byte unit, so an 8-byte element takes at most 4 characters.
    if (aValue.size() > size / 2) {
        ThrowTooLong();
    }
    // One 16-bit unit per byte, sign-extended as the device firmware expects.
    std::vector<char16_t> units(aValue.size());
    // Byte 0xE9 becomes unit 0xFFE9 here, since the signed char -23 is widened.
    std::transform(aValue.begin(), aValue.end(), units.begin(), [](char c) {
        return static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(c)));
    });
    StoreBytes(aIndex, units.data(), units.size() * sizeof(char16_t));
}

void KsTextProperty::ForceValue(size_t aIndex, const std::string& aValue)
{
    RunForced([&] { SetValue(aIndex, aValue); });
}

void KsTextProperty::SetValue(size_t aIndex, const std::u16string& aValue)
{
    CheckEditable();
    PrepareIndex(aIndex);
    const size_t size = UnitSizeUnlocked();
    if (mEncoding == ENCODING_ASCII) {
        // Only the low byte of each unit survives: U+00E9 gives 0xE9 and U+20AC gives 0xAC.
        std::string bytes(aValue.size(), '\0');
        std::transform(aValue.begin(), aValue.end(), bytes.begin(),
                       [](char16_t unit) { return static_cast<char>(unit & 0xFF); });
        if (bytes.size() > size) {
            ThrowTooLong();
        }
        StoreBytes(aIndex, bytes.data(), bytes.size());
    } else if (mEncoding == ENCODING_UTF16) {
        if (aValue.size() > size / 2) {
            ThrowTooLong();
        }
        StoreBytes(aIndex, aValue.data(), aValue.size() * sizeof(char16_t));
    } else {
        // The limit applies to the encoded bytes, so U+00E9 counts as 2 bytes against the element
        // size.
        const std::string bytes = WideToNarrow(aValue);
        if (bytes.size() > size) {
            ThrowTooLong();
        }
        StoreBytes(aIndex, bytes.data(), bytes.size());
    }
}

void KsTextProperty::ForceValue(size_t aIndex, const std::u16string& aValue)
{
    RunForced([&] { SetValue(aIndex, aValue); });
}

std::string KsTextProperty::GetStringValue(size_t aIndex) const
{
    if (mEncoding != ENCODING_UTF16) {
        return Value(aIndex);
    }
    const std::u16string wide = WideValue(aIndex);
    // UTF-16 elements are narrowed by keeping each unit's low byte, as the ASCII branch of the
    // wide setter does.
    std::string text(wide.size(), '\0');
    std::transform(wide.begin(), wide.end(), text.begin(),
                   [](char16_t unit) { return static_cast<char>(unit & 0xFF); });
    return text;
}

void KsTextProperty::SetStringValue(size_t aIndex, const std::string& aValue)
{
    SetValue(aIndex, aValue);
}

void KsTextProperty::ForceStringValue(size_t aIndex, const std::string& aValue)
{
    RunForced([&] { SetValue(aIndex, aValue); });
}

void KsTextProperty::SetAnyValue(size_t aIndex, const boost::any& aValue)
{
    // This check comes first, so a non-editable property fails before the value's type is looked
    // at.
    CheckEditable();
    if (const auto* text = boost::any_cast<std::string>(&aValue)) {
        SetValue(aIndex, *text);
        return;
    }
    const char* pointer = nullptr;
    // Both const and mutable char pointers are accepted; the text is taken up to its zero
    // terminator.
    if (const auto* constPointer = boost::any_cast<const char*>(&aValue)) {
        pointer = *constPointer;
    } else if (const auto* mutablePointer = boost::any_cast<char*>(&aValue)) {
        pointer = *mutablePointer;
    } else if (const auto* wide = boost::any_cast<std::u16string>(&aValue)) {
        SetValue(aIndex, *wide);
        return;
    } else {
        throw std::invalid_argument("Invalid value type");
    }
    if (pointer == nullptr) {
        throw std::invalid_argument("Null string pointer. Property id: " + IdText());
    }
    SetValue(aIndex, std::string(pointer));
}

void KsTextProperty::SetRawStorage(const uint8_t* aSource, size_t aCount, uint32_t aSize)
{
    CheckEditable();
    const size_t stride = Stride();
    // Fast path: pieces exactly one stride long go to StoreRawStorage as they are. A UTF-16
    // property also needs at least 2 bytes per piece to take this path.
    if (aSize == stride && (mEncoding != ENCODING_UTF16 || aSize >= 2)) {
        StoreRawStorage(aSource, aCount, aSize, false);
        return;
    }

    size_t count = aCount;
    size_t size = aSize;
    // With stride 8, five 1-byte pieces HELLO become one 5-byte text in element 0.
    if (size == 1 && count > 1) {
        // A run of single bytes is one text.
        size = count;
        count = 1;
    }
    const bool wide = mEncoding == ENCODING_UTF16;
    // The wide limit is half the stride because the narrow SetValue turns each byte into one
    // 16-bit unit.
    if ((wide && size > stride / 2) || (!wide && size > stride)) {
        throw std::logic_error("Property storage size is too small.");
    }
    if (count != 0 && size != 0 && aSource == nullptr) {
        throw std::invalid_argument("Null source pointer. Property id: " + IdText());
    }

    // The count is set first so every index written below exists. Size 0 stores empty texts, which
    // zeroes each element.
    SetCount(count);
    for (size_t i = 0; i < count; ++i) {
        const char* piece = reinterpret_cast<const char*>(aSource) + i * size;
        // The piece keeps any zero bytes it contains; Value later stops at the first one.
        SetValue(i, size == 0 ? std::string() : std::string(piece, size));
    }
}

KsProperty* KsTextProperty::Clone() const
{
    return new KsTextProperty(*this);
}

std::string KsTextProperty::ValueLocked(size_t aIndex) const
{
    return RunLocked([&] { return Value(aIndex); });
}

void KsTextProperty::SetValueLocked(size_t aIndex, const std::string& aValue)
{
    RunLocked([&] { SetValue(aIndex, aValue); });
}

void KsTextProperty::ForceValueLocked(size_t aIndex, const std::string& aValue)
{
    RunLocked([&] { ForceValue(aIndex, aValue); });
}

void KsTextProperty::SetValueLocked(size_t aIndex, const std::u16string& aValue)
{
    RunLocked([&] { SetValue(aIndex, aValue); });
}

void KsTextProperty::ForceValueLocked(size_t aIndex, const std::u16string& aValue)
{
    RunLocked([&] { ForceValue(aIndex, aValue); });
}

void KsTextProperty::StoreBytes(size_t aIndex, const void* aBytes, size_t aSize)
{
    const std::span<uint8_t> element = Element(aIndex);
    // Zeroing first pads a shorter text and drops the tail of a longer previous one.
    std::fill(element.begin(), element.end(), uint8_t{0});
    // The copy is skipped for an empty text, so memcpy is never handed a source that may be null.
    if (aSize != 0) {
        std::memcpy(element.data(), aBytes, aSize);
    }
    // Marked before the emission so that receivers can read the new text.
    SetInitialized(true);
    EmitValueChanged();
}

void KsTextProperty::ThrowTooLong() const
{
    throw std::out_of_range("Input string is too long. Property id: " + IdText());
}

} // namespace KestroCore

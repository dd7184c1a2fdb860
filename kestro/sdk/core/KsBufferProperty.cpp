/*
 * Implements the byte-block property: each element is a block of Stride() bytes. An "open buffer",
 * one with stride 0 and no value yet, takes its size from the first write through SizeOpenBuffer
 * and Resize. SetValue copies bytes and emits; SetStringValue parses hexadecimal pairs into a
 * block and hands it to SetValue. SetRawStorage lays out many elements at once, padding short
 * ones; SetBufferAtOffset patches storage in place without a signal. GetStringValue produces
 * upper-case hexadecimal, two digits per byte.
 */
#include "core/KsBufferProperty.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace KestroCore {

namespace {

// One pair (or an odd last character) of a hexadecimal text as a byte:
// leading blanks are skipped and the conversion stops at the first
// character that is not a hexadecimal digit. A result of 0 counts only for
// the exact text "00". On refusal aError holds the error number of the
// conversion (0 when it converted but the pair is not accepted).
bool ConvertHexPair(const std::string& aPair, uint8_t& aByte, int& aError)
{
    const char* first = aPair.data();
    const char* last = first + aPair.size();
    // std::from_chars accepts no leading blanks, so they are skipped here.
    while (first != last && std::isspace(static_cast<unsigned char>(*first)) != 0) {
        ++first;
    }
    unsigned value = 0;
    // The prefix "0x" is not accepted: "0x" parses as 0, stops at 'x', and is then refused by the
    // "00" rule below.
    const std::errc error = std::from_chars(first, last, value, 16).ec;
    if (error != std::errc()) {
        // Errors are mapped to errno numbers for the message: "G1" gives EINVAL, and a pair too
        // large for unsigned gives ERANGE.
        aError = error == std::errc::result_out_of_range ? ERANGE : EINVAL;
        return false;
    }
    if (value == 0 && aPair != "00") {
        aError = 0;
        return false;
    }
    aByte = static_cast<uint8_t>(value);
    return true;
}

} // namespace

KsBufferProperty::KsBufferProperty(uint32_t aCategory, uint32_t aFeatures, uint32_t aId, uint16_t aDeviceId,
                                   uint32_t aBufferSize, const std::string& aDescription)
    : KsProperty(TYPE_BUFFER, aCategory, aFeatures, aId, aDeviceId, aBufferSize, aBufferSize, aDescription)
{
}

KsBufferProperty::KsBufferProperty(const KsBufferProperty& aOther) = default;

KsBufferProperty::~KsBufferProperty() = default;

size_t KsBufferProperty::Size() const
{
    // The size of a buffer is the stride of one element.
    return Stride();
}

const uint8_t* KsBufferProperty::Value(size_t aIndex) const
{
    CheckInitialized();
    CheckIndex(aIndex);
    return Element(aIndex).data();
}

std::vector<uint8_t> KsBufferProperty::ValueVector(size_t aIndex) const
{
    CheckInitialized();
    CheckIndex(aIndex);
    const std::span<const uint8_t> element = Element(aIndex);
    return std::vector<uint8_t>(element.begin(), element.end());
}

std::vector<uint8_t> KsBufferProperty::BackupValueVector(size_t aIndex) const
{
    // Unlike ValueVector, there is no initialized check; the bytes come from BackupElement.
    CheckIndex(aIndex);
    const std::span<const uint8_t> element = BackupElement(aIndex);
    return std::vector<uint8_t>(element.begin(), element.end());
}

void KsBufferProperty::SetValue(size_t aIndex, const uint8_t* aBytes, uint32_t aSize)
{
    CheckEditable();
    CheckSource(aBytes, aSize);
    // This runs before PrepareIndex so that an open buffer has its stride before an element is
    // made. Example: stride 0, uninitialized, aSize 16 gives Resize(16).
    SizeOpenBuffer(aSize);
    PrepareIndex(aIndex);
    // Shorter data fills only the front of the element; bytes past aSize are not written.
    if (aSize > Stride()) {
        ThrowTooLarge();
    }
    if (aSize != 0) {
        std::memcpy(Element(aIndex).data(), aBytes, aSize);
    }
    // Marked before the emission so that receivers can read the new bytes.
    SetInitialized(true);
    // Unlike the bool and bitfield properties, there is no equality shortcut, so every accepted
    // write emits.
    EmitValueChanged();
}

void KsBufferProperty::SetValue(size_t aIndex, const std::vector<uint8_t>& aBytes)
{
    // A vector longer than uint32 cannot be passed on. CheckEditable runs first so that an edit
    // refusal takes precedence over the size error.
    if (aBytes.size() > std::numeric_limits<uint32_t>::max()) {
        CheckEditable();
        ThrowTooLarge();
    }
    SetValue(aIndex, aBytes.data(), static_cast<uint32_t>(aBytes.size()));
}

void KsBufferProperty::ForceValue(size_t aIndex, const uint8_t* aBytes, uint32_t aSize)
{
    RunForced([&] { SetValue(aIndex, aBytes, aSize); });
}

void KsBufferProperty::SetBufferAtOffset(const uint8_t* aBytes, uint32_t aOffset, uint32_t aSize)
{
    CheckEditable();
    const std::span<uint8_t> storage = StorageBytes();
    if (aOffset > storage.size()) {
        throw std::out_of_range("Offset is over the property size. Property id: " + IdText());
    }
    // Both operands are 32-bit: the sum cannot wrap in 64 bits.
    if (uint64_t{aOffset} + uint64_t{aSize} > storage.size()) {
        throw std::out_of_range("Offset and size is over the property size. Property id: " + IdText());
    }
    CheckSource(aBytes, aSize);
    // This patches the storage directly: it does not mark the property initialized and emits no
    // signal.
    if (aSize != 0) {
        std::memcpy(storage.data() + aOffset, aBytes, aSize);
    }
}

void KsBufferProperty::ForceBufferAtOffset(const uint8_t* aBytes, uint32_t aOffset, uint32_t aSize)
{
    RunForced([&] { SetBufferAtOffset(aBytes, aOffset, aSize); });
}

void KsBufferProperty::Resize(uint32_t aSize)
{
    // A stride of 0 allows a resize even when elements exist; a non-zero stride allows it only
    // while the property is empty.
    if (Stride() != 0 && Count() != 0) {
        throw std::logic_error("Cannot resize buffer if its not empy. Property id: " + IdText());
    }
    // The unit size and the stride are both set to aSize.
    SetElementSize(aSize, aSize);
}

std::string KsBufferProperty::GetStringValue(size_t aIndex) const
{
    CheckIndex(aIndex);
    CheckInitialized();
    static constexpr char sDigits[] = "0123456789ABCDEF";
    std::string text;
    const std::span<const uint8_t> element = Element(aIndex);
    text.reserve(2 * element.size());
    for (const uint8_t byte : element) {
        // High nibble first: byte 0x3C becomes "3C".
        text.push_back(sDigits[byte >> 4]);
        text.push_back(sDigits[byte & 0x0F]);
    }
    return text;
}

void KsBufferProperty::SetStringValue(size_t aIndex, const std::string& aValue)
{
    CheckEditable();
    // The length is halved and rounded down: "ABC" gives size 1, and the 'C' is converted but
    // dropped.
    const size_t size = aValue.size() / 2;
    if (size > std::numeric_limits<uint32_t>::max()) {
        throw std::out_of_range("String too long. Verify property size. Property id: " + IdText());
    }
    SizeOpenBuffer(static_cast<uint32_t>(size));
    const size_t count = Count();
    // An empty property accepts any index here; otherwise index 0 is always accepted, and other
    // indices must be below the count.
    if (count != 0 && aIndex != 0 && aIndex >= count) {
        throw std::out_of_range(sIndexNotValid + IdText());
    }
    if (size > Stride()) {
        throw std::out_of_range("String too long. Verify property size. Property id: " + IdText());
    }

    // All bytes are parsed before SetValue, so a bad pair throws before anything is copied into
    // the element.
    std::vector<uint8_t> bytes(size);
    for (size_t offset = 0; offset < aValue.size(); offset += 2) {
        uint8_t byte = 0;
        int error = 0;
        // At an odd last offset, substr returns one character; "C" converts to 12.
        if (!ConvertHexPair(aValue.substr(offset, 2), byte, error)) {
            throw std::invalid_argument("Could not convert hex string to uint8_t values (error " +
                                        std::to_string(error) + " ) Property id: " + IdText());
        }
        // An odd last character is checked but not stored.
        if (offset / 2 < size) {
            bytes[offset / 2] = byte;
        }
    }
    SetValue(aIndex, bytes.data(), static_cast<uint32_t>(size));
}

void KsBufferProperty::ForceStringValue(size_t aIndex, const std::string& aValue)
{
    RunForced([&] { SetStringValue(aIndex, aValue); });
}

void KsBufferProperty::SetRawStorage(const uint8_t* aSource, size_t aCount, uint32_t aSize)
{
    CheckEditable();
    SizeOpenBuffer(aSize);
    const size_t stride = Stride();
    if (aSize > stride) {
        ThrowTooLarge();
    }
    // With a count of zero, a null source is accepted.
    CheckSource(aSource, aCount == 0 ? 0 : aSize);
    if (aSize == stride) {
        // A size equal to the stride is stored as it is; with stride 0 the count passed on becomes
        // 0.
        StoreRawStorage(aSource, stride == 0 ? 0 : aCount, aSize, false);
        return;
    }
    // This guard stops aCount * stride from overflowing size_t before the allocation.
    if (aCount > std::numeric_limits<size_t>::max() / stride) {
        throw std::length_error("Property count too large: " + std::to_string(aCount) +
                                " Property id: " + IdText());
    }
    // Short elements are padded with zeros. Example: aSize 3, stride 4, count 2 puts source bytes
    // 0–2 in slots 0–2 and bytes 3–5 in slots 4–6, leaving slots 3 and 7 at zero.
    std::vector<uint8_t> slots(aCount * stride, 0);
    for (size_t i = 0; i < aCount && aSize != 0; ++i) {
        std::memcpy(slots.data() + i * stride, aSource + i * aSize, aSize);
    }
    StoreRawStorage(slots.data(), aCount, static_cast<uint32_t>(stride), false);
}

void KsBufferProperty::SetAnyValue(size_t aIndex, const boost::any& aValue)
{
    CheckEditable();
    // A byte vector is taken as raw bytes; std::string and C-string pointers are taken as
    // hexadecimal text.
    if (const auto* bytes = boost::any_cast<std::vector<uint8_t>>(&aValue)) {
        SetValue(aIndex, *bytes);
        return;
    }
    if (const auto* text = boost::any_cast<std::string>(&aValue)) {
        SetStringValue(aIndex, *text);
        return;
    }
    const char* pointer = nullptr;
    if (const auto* constPointer = boost::any_cast<const char*>(&aValue)) {
        pointer = *constPointer;
    } else if (const auto* mutablePointer = boost::any_cast<char*>(&aValue)) {
        pointer = *mutablePointer;
    } else {
        throw std::invalid_argument("Invalid value type");
    }
    if (pointer == nullptr) {
        throw std::invalid_argument("Null string pointer. Property id: " + IdText());
    }
    SetStringValue(aIndex, std::string(pointer));
}

KsProperty* KsBufferProperty::Clone() const
{
    // The caller owns the returned copy.
    return new KsBufferProperty(*this);
}

void KsBufferProperty::SetValueLocked(size_t aIndex, const uint8_t* aBytes, uint32_t aSize)
{
    // The Locked twins run the plain operation inside RunLocked.
    RunLocked([&] { SetValue(aIndex, aBytes, aSize); });
}

void KsBufferProperty::SetValueLocked(size_t aIndex, const std::vector<uint8_t>& aBytes)
{
    RunLocked([&] { SetValue(aIndex, aBytes); });
}

void KsBufferProperty::ForceValueLocked(size_t aIndex, const uint8_t* aBytes, uint32_t aSize)
{
    RunLocked([&] { ForceValue(aIndex, aBytes, aSize); });
}

void KsBufferProperty::SizeOpenBuffer(uint32_t aSize)
{
    // Only a stride-0, uninitialized property is resized; once sized or initialized, the stride
    // stays.
    if (Stride() == 0 && !IsInitialized()) {
        Resize(aSize);
    }
}

void KsBufferProperty::CheckSource(const void* aBytes, size_t aSize) const
{
    // A null pointer is accepted only for a size of zero, where nothing is copied.
    if (aBytes == nullptr && aSize != 0) {
        throw std::invalid_argument("Null buffer pointer. Property id: " + IdText());
    }
}

void KsBufferProperty::ThrowTooLarge() const
{
    throw std::out_of_range("Buffer too large. Verify property size. Property id: " + IdText());
}

} // namespace KestroCore

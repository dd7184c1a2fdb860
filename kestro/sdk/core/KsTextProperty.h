#pragma once

#include "core/KsProperty.h"

#include <cstdint>
#include <string>

namespace KestroCore {

// Fixed-size text fields (kind TYPE_TEXT): names, serial numbers, versions.
//
// The unit size (equal to the stride) is the element's size in bytes, i.e.
// the maximum length of the text. Shorter texts are padded with zeros. The
// encoding decides the storage form of one element:
// - ENCODING_ASCII: 8-bit characters;
// - ENCODING_UTF16: 16-bit code units in the machine's byte order;
// - ENCODING_UTF8: UTF-8 bytes.
// "Wide" strings are UTF-16 (std::u16string).
//
// Setters store and emit VALUE_CHANGED every time, also when the text was
// already there. As everywhere in the property family, operations without
// the "Locked" suffix expect the caller to hold the property's mutex.
class KsTextProperty : public KsProperty
{
public:
    enum ENCODINGS : uint32_t {
        ENCODING_ASCII = 1,
        ENCODING_UTF16 = 2,
        ENCODING_UTF8 = 3
    };

    KsTextProperty(uint32_t aCategory, uint32_t aFeatures, uint32_t aId, uint16_t aDeviceId,
                   uint32_t aSize, uint32_t aEncoding, const std::string& aDescription);
    ~KsTextProperty() override;

    uint32_t GetEncoding() const;

    // The element's bytes up to the first zero byte (the whole element when
    // it has none). A UTF-16 property throws KestroException::TxException.
    std::string Value(size_t aIndex) const;
    // The element as UTF-16: 8-bit and UTF-8 elements are decoded as UTF-8,
    // UTF-16 elements are read up to the first zero unit.
    std::u16string WideValue(size_t aIndex) const;

    // Narrow text: copied as bytes into 8-bit and UTF-8 elements; each byte
    // becomes one (sign-extended) 16-bit unit of a UTF-16 element.
    // std::out_of_range when it does not fit the element.
    void SetValue(size_t aIndex, const std::string& aValue);
    void ForceValue(size_t aIndex, const std::string& aValue);
    // Wide text: cut to low bytes for 8-bit elements, copied for UTF-16
    // elements, encoded as UTF-8 for UTF-8 elements.
    void SetValue(size_t aIndex, const std::u16string& aValue);
    void ForceValue(size_t aIndex, const std::u16string& aValue);

    // Value for 8-bit and UTF-8 elements; the UTF-16 units cut to their low
    // bytes for UTF-16 elements.
    std::string GetStringValue(size_t aIndex) const override;
    // The narrow SetValue.
    void SetStringValue(size_t aIndex, const std::string& aValue) override;
    void ForceStringValue(size_t aIndex, const std::string& aValue) override;

    // std::string and const char* (narrow SetValue), std::u16string (wide
    // SetValue); anything else throws std::invalid_argument "Invalid value
    // type".
    void SetAnyValue(size_t aIndex, const boost::any& aValue) override;

    // Raw device bytes: elements of the stride's size are copied (UTF-16
    // elements need at least 2 bytes); a run of single bytes is taken as one
    // text; other element sizes are stored piece by piece with the narrow
    // SetValue. std::logic_error "Property storage size is too small." when
    // a piece does not fit the element.
    void SetRawStorage(const uint8_t* aSource, size_t aCount, uint32_t aSize) override;

    KsProperty* Clone() const override;

    std::string ValueLocked(size_t aIndex) const;
    void SetValueLocked(size_t aIndex, const std::string& aValue);
    void ForceValueLocked(size_t aIndex, const std::string& aValue);
    void SetValueLocked(size_t aIndex, const std::u16string& aValue);
    void ForceValueLocked(size_t aIndex, const std::u16string& aValue);

protected:
    KsTextProperty(const KsTextProperty& aOther);

private:
    // Zeroes the element and copies the bytes to its start; marks the
    // property initialized and emits.
    void StoreBytes(size_t aIndex, const void* aBytes, size_t aSize);
    void ThrowTooLong() const;

    const uint32_t mEncoding;
};

} // namespace KestroCore

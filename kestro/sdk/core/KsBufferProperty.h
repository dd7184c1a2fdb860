#pragma once

#include "core/KsProperty.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KestroCore {

// Opaque byte blocks of a fixed size per element (kind TYPE_BUFFER): device
// data without numeric meaning such as identifiers and packed records.
//
// Unit size and stride are both the buffer size. A buffer created with size
// 0 stays open until its first value, whose size it then takes (Resize).
// The text form is hexadecimal: two upper-case digits per byte, in storage
// order.
//
// Value setters emit VALUE_CHANGED every time, also for unchanged bytes;
// SetBufferAtOffset emits nothing. As everywhere in the property family,
// operations without the "Locked" suffix expect the caller to hold the
// property's mutex.
class KsBufferProperty : public KsProperty
{
public:
    KsBufferProperty(uint32_t aCategory, uint32_t aFeatures, uint32_t aId, uint16_t aDeviceId,
                     uint32_t aBufferSize, const std::string& aDescription);
    ~KsBufferProperty() override;

    // Bytes per element (the stride).
    size_t Size() const;

    // Initialized check, index check, then the element's first byte; valid
    // until the property's storage changes.
    const uint8_t* Value(size_t aIndex) const;
    // A copy of the element's bytes.
    std::vector<uint8_t> ValueVector(size_t aIndex) const;
    // A copy of the element's bytes in the backup (index check only).
    std::vector<uint8_t> BackupValueVector(size_t aIndex) const;

    // Copies aSize bytes to the start of the element; the element's other
    // bytes keep their content. An open buffer takes aSize as its size; an
    // empty property receives one element for index 0. std::out_of_range
    // when aSize exceeds the element size.
    void SetValue(size_t aIndex, const uint8_t* aBytes, uint32_t aSize);
    void SetValue(size_t aIndex, const std::vector<uint8_t>& aBytes);
    void ForceValue(size_t aIndex, const uint8_t* aBytes, uint32_t aSize);

    // Writes aSize bytes at aOffset of the whole storage (all elements end
    // to end). std::out_of_range when the range leaves the storage. No signal,
    // the initialized flag is left as it is.
    virtual void SetBufferAtOffset(const uint8_t* aBytes, uint32_t aOffset, uint32_t aSize);
    virtual void ForceBufferAtOffset(const uint8_t* aBytes, uint32_t aOffset, uint32_t aSize);

    // Sets unit size and stride; std::logic_error while the property has a
    // size and elements.
    void Resize(uint32_t aSize);

    std::string GetStringValue(size_t aIndex) const override;
    // Hexadecimal text, two digits per byte; an open buffer takes half the
    // text's length as its size.
    void SetStringValue(size_t aIndex, const std::string& aValue) override;
    void ForceStringValue(size_t aIndex, const std::string& aValue) override;

    // Elements of aSize bytes (at most the element size) each copied to the
    // start of a zeroed element. An open buffer takes aSize as its size.
    void SetRawStorage(const uint8_t* aSource, size_t aCount, uint32_t aSize) override;

    // std::vector<uint8_t> (SetValue), std::string and const char*
    // (SetStringValue: hexadecimal text); anything else throws
    // std::invalid_argument "Invalid value type".
    void SetAnyValue(size_t aIndex, const boost::any& aValue) override;

    KsProperty* Clone() const override;

    void SetValueLocked(size_t aIndex, const uint8_t* aBytes, uint32_t aSize);
    void SetValueLocked(size_t aIndex, const std::vector<uint8_t>& aBytes);
    void ForceValueLocked(size_t aIndex, const uint8_t* aBytes, uint32_t aSize);

protected:
    KsBufferProperty(const KsBufferProperty& aOther);

private:
    // Resize for an open buffer that holds no value yet.
    void SizeOpenBuffer(uint32_t aSize);
    // std::invalid_argument for a null pointer to a non-empty range.
    void CheckSource(const void* aBytes, size_t aSize) const;
    void ThrowTooLarge() const;
};

} // namespace KestroCore

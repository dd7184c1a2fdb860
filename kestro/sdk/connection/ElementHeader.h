#pragma once

#include <cstdint>

namespace KestroConnection {

// A view over the bytes of one element header of the request/answer protocol
// (little-endian fields). The view does not own the bytes; SetBuffer points
// it at a header that lies in a buffer, and the caller makes sure that
// GetHeaderSize() bytes are there.
class ElementHeader
{
public:
    virtual ~ElementHeader();

    // Every layout starts with the 2-byte id at offset 0.
    virtual void SetBuffer(uint8_t* aBytes);
    virtual uint32_t GetHeaderSize() const = 0;
    virtual uint16_t GetId() const;
    virtual uint32_t GetCount() const = 0;
    virtual uint32_t GetElementSize() const = 0;
    virtual void SetId(uint16_t aId);
    virtual void SetCount(uint32_t aCount) = 0;
    virtual void SetElementSize(uint32_t aElementSize) = 0;
    // The largest count the layout can carry.
    virtual uint32_t GetMaxCount() const = 0;

protected:
    ElementHeader() = default;
    ElementHeader(const ElementHeader&) = default;
    ElementHeader& operator=(const ElementHeader&) = default;

    static uint16_t Load16(const uint8_t* aBytes);
    static uint32_t Load32(const uint8_t* aBytes);
    static void Store16(uint8_t* aBytes, uint16_t aValue);
    static void Store32(uint8_t* aBytes, uint32_t aValue);

    // The header's first byte, as given to SetBuffer.
    uint8_t* mBytes = nullptr;
};

} // namespace KestroConnection

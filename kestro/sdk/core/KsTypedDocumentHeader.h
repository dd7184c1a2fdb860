#pragma once

#include <cstddef>
#include <cstdint>

namespace KestroCore {

// The 16-byte header of an element or section of a typed binary document
// (record, configuration and firmware files); little-endian on disk.
struct KsTypedDocumentHeader
{
    static constexpr size_t SIZE = 16;
    static constexpr uint32_t FLAG_SECTION = 1; // the header opens a section
    static constexpr uint32_t FLAG_FINAL = 2;   // final main section of the document

    uint32_t mId = 0;
    // Value element: size of one value; section: length of its content.
    uint32_t mUnitSize = 0;
    // Value element: number of values; section: always 1.
    uint32_t mCount = 0;
    uint32_t mFlags = 0;

    bool IsSection() const { return (mFlags & FLAG_SECTION) != 0; }
    bool IsFinal() const { return (mFlags & FLAG_FINAL) != 0; }

    // The header from its SIZE bytes on disk.
    static KsTypedDocumentHeader Decode(const uint8_t* aBytes)
    {
        KsTypedDocumentHeader header;
        header.mId = LoadU32(aBytes);
        header.mUnitSize = LoadU32(aBytes + 4);
        header.mCount = LoadU32(aBytes + 8);
        header.mFlags = LoadU32(aBytes + 12);
        return header;
    }

    // Writes the header's SIZE bytes as they are stored on disk.
    void Encode(uint8_t* aBytes) const
    {
        StoreU32(aBytes, mId);
        StoreU32(aBytes + 4, mUnitSize);
        StoreU32(aBytes + 8, mCount);
        StoreU32(aBytes + 12, mFlags);
    }

    static uint32_t LoadU32(const uint8_t* aBytes)
    {
        return static_cast<uint32_t>(aBytes[0]) | (static_cast<uint32_t>(aBytes[1]) << 8)
               | (static_cast<uint32_t>(aBytes[2]) << 16) | (static_cast<uint32_t>(aBytes[3]) << 24);
    }

    static void StoreU32(uint8_t* aBytes, uint32_t aValue)
    {
        aBytes[0] = static_cast<uint8_t>(aValue);
        aBytes[1] = static_cast<uint8_t>(aValue >> 8);
        aBytes[2] = static_cast<uint8_t>(aValue >> 16);
        aBytes[3] = static_cast<uint8_t>(aValue >> 24);
    }
};

} // namespace KestroCore

/*
 * Reads and writes the little-endian fields that every element header layout shares, through the
 * pointer set by SetBuffer: the 2-byte id at offset 0, plus the byte helpers that the V1 and V2
 * layouts use for their count and size fields. Nothing is copied, and each accessor works directly
 * on the bytes, so SetBuffer must come before any get or set.
 */
#include "connection/ElementHeader.h"

namespace KestroConnection {

ElementHeader::~ElementHeader() = default;

void ElementHeader::SetBuffer(uint8_t* aBytes)
{
    mBytes = aBytes;
}

uint16_t ElementHeader::GetId() const
{
    return Load16(mBytes);
}

void ElementHeader::SetId(uint16_t aId)
{
    Store16(mBytes, aId);
}

uint16_t ElementHeader::Load16(const uint8_t* aBytes)
{
    // The low byte comes first, so the bytes 34 12 load as 0x1234.
    return static_cast<uint16_t>(aBytes[0] | (aBytes[1] << 8));
}

uint32_t ElementHeader::Load32(const uint8_t* aBytes)
{
    return static_cast<uint32_t>(aBytes[0]) | (static_cast<uint32_t>(aBytes[1]) << 8) |
           (static_cast<uint32_t>(aBytes[2]) << 16) | (static_cast<uint32_t>(aBytes[3]) << 24);
}

void ElementHeader::Store16(uint8_t* aBytes, uint16_t aValue)
{
    aBytes[0] = static_cast<uint8_t>(aValue);
    aBytes[1] = static_cast<uint8_t>(aValue >> 8);
}

void ElementHeader::Store32(uint8_t* aBytes, uint32_t aValue)
{
    aBytes[0] = static_cast<uint8_t>(aValue);
    aBytes[1] = static_cast<uint8_t>(aValue >> 8);
    aBytes[2] = static_cast<uint8_t>(aValue >> 16);
    aBytes[3] = static_cast<uint8_t>(aValue >> 24);
}

} // namespace KestroConnection

/*
 * Lays the 8-byte element header over the shared view, with a 2-byte count at offset 2 and a
 * 4-byte element size at offset 4, both little-endian. SetCount keeps only the low 16 bits, so a
 * count of 0x10005 is stored as 5.
 */
#include "connection/ElementHeaderV1.h"

namespace KestroConnection {

ElementHeaderV1::ElementHeaderV1() = default;

ElementHeaderV1::~ElementHeaderV1() = default;

uint32_t ElementHeaderV1::GetHeaderSize() const
{
    return SIZE;
}

uint32_t ElementHeaderV1::GetCount() const
{
    return Load16(mBytes + 2);
}

uint32_t ElementHeaderV1::GetElementSize() const
{
    return Load32(mBytes + 4);
}

void ElementHeaderV1::SetCount(uint32_t aCount)
{
    Store16(mBytes + 2, static_cast<uint16_t>(aCount));
}

void ElementHeaderV1::SetElementSize(uint32_t aElementSize)
{
    Store32(mBytes + 4, aElementSize);
}

uint32_t ElementHeaderV1::GetMaxCount() const
{
    return 0xFFFF;
}

} // namespace KestroConnection

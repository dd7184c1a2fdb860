/*
 * Lays the 10-byte element header over the shared view, with a 4-byte count at offset 2 and a
 * 4-byte element size at offset 6, both little-endian. Any count up to 0xFFFFFFFF is stored whole.
 */
#include "connection/ElementHeaderV2.h"

namespace KestroConnection {

ElementHeaderV2::ElementHeaderV2() = default;

ElementHeaderV2::~ElementHeaderV2() = default;

uint32_t ElementHeaderV2::GetHeaderSize() const
{
    return SIZE;
}

uint32_t ElementHeaderV2::GetCount() const
{
    return Load32(mBytes + 2);
}

uint32_t ElementHeaderV2::GetElementSize() const
{
    return Load32(mBytes + 6);
}

void ElementHeaderV2::SetCount(uint32_t aCount)
{
    Store32(mBytes + 2, aCount);
}

void ElementHeaderV2::SetElementSize(uint32_t aElementSize)
{
    Store32(mBytes + 6, aElementSize);
}

uint32_t ElementHeaderV2::GetMaxCount() const
{
    return 0xFFFFFFFF;
}

} // namespace KestroConnection

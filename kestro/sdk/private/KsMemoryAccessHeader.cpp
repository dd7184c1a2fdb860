/*
 * Packs and unpacks the 16-byte memory access header byte by byte in little-endian order, so the
 * layout depends neither on the host's byte order nor on struct padding. Encode and Decode use the
 * same offsets: address at 0, size at 8, memory type at 12, end flag at 13, segment at 14.
 */
#include "private/KsMemoryAccessHeader.h"

#include <stdexcept>

namespace KestroDevice {

namespace {

template <typename T>
void PutLittleEndian(uint8_t* aOut, T aValue)
{
    for (size_t i = 0; i < sizeof(T); ++i) {
        // Widening to 64 bits first lets one loop serve every field width. A uint16_t of 0x1234 is
        // written as 0x34, then 0x12.
        aOut[i] = static_cast<uint8_t>(static_cast<uint64_t>(aValue) >> (8 * i));
    }
}

template <typename T>
T GetLittleEndian(const uint8_t* aData)
{
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<uint64_t>(aData[i]) << (8 * i);
    }
    return static_cast<T>(value);
}

} // namespace

// There is no length argument, so the caller must supply 16 writable bytes.
void KsMemoryAccessHeader::Encode(uint8_t* aOut) const
{
    PutLittleEndian(aOut, mAddress);
    PutLittleEndian(aOut + 8, mSize);
    aOut[12] = mMemoryType;
    aOut[13] = mEndFlag;
    PutLittleEndian(aOut + 14, mSegment);
}

KsMemoryAccessHeader KsMemoryAccessHeader::Decode(const uint8_t* aData, size_t aLength)
{
    if (aData == nullptr || aLength < sSize) {
        throw std::invalid_argument("Memory access header too short.");
    }
    KsMemoryAccessHeader header;
    header.mAddress = GetLittleEndian<uint64_t>(aData);
    header.mSize = GetLittleEndian<uint32_t>(aData + 8);
    header.mMemoryType = aData[12];
    header.mEndFlag = aData[13];
    header.mSegment = GetLittleEndian<uint16_t>(aData + 14);
    return header;
}

} // namespace KestroDevice

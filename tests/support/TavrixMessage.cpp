/*
 * Builds little-endian protocol messages for tests. Answer or Request writes the fixed header and
 * records whether element counts take 32 or 16 bits. ElementHeader, Element, Values and Raw then
 * append to the same buffer. Bytes copies the buffer and writes the total size into bytes 4 to 7
 * of the copy, so call it after the last append.
 */
#include "TavrixMessage.h"

namespace KestroTest {

TavrixMessage::TavrixMessage(bool aElementHeaderV2)
    : mV2(aElementHeaderV2)
{
}

TavrixMessage TavrixMessage::Answer(uint16_t aRequestCode, uint16_t aAnswerCode, bool aElementHeaderV2,
                                    uint16_t aVersion)
{
    // Header layout: version (2 bytes), answer code (2), a size placeholder (4) and request code
    // (2). That is 10 bytes, and the resize pads it with six zeros to 16.
    TavrixMessage message(aElementHeaderV2);
    Put16(message.mBytes, aVersion);
    Put16(message.mBytes, aAnswerCode);
    // A placeholder only: Bytes overwrites these four bytes with the real or overridden total.
    Put32(message.mBytes, 16);
    Put16(message.mBytes, aRequestCode);
    message.mBytes.resize(16, 0);
    return message;
}

TavrixMessage TavrixMessage::Request(uint16_t aRequestCode, bool aElementHeaderV2, uint16_t aVersion)
{
    // Eight bytes: version, request code and the size placeholder, which Bytes replaces.
    TavrixMessage message(aElementHeaderV2);
    Put16(message.mBytes, aVersion);
    Put16(message.mBytes, aRequestCode);
    Put32(message.mBytes, 8);
    return message;
}

TavrixMessage& TavrixMessage::ElementHeader(uint16_t aId, uint32_t aCount, uint32_t aElementSize)
{
    Put16(mBytes, aId);
    // The header is 10 bytes in V2 and 8 in V1, where the count is truncated to 16 bits. For
    // example, a count of 70000 is written as 4464.
    if (mV2) {
        Put32(mBytes, aCount);
    } else {
        Put16(mBytes, static_cast<uint16_t>(aCount));
    }
    Put32(mBytes, aElementSize);
    return *this;
}

TavrixMessage& TavrixMessage::Element(uint16_t aId, uint32_t aCount, uint32_t aElementSize, const void* aData)
{
    ElementHeader(aId, aCount, aElementSize);
    // The product is taken in size_t. Three 4-byte values give 12 data bytes after the header.
    const size_t size = static_cast<size_t>(aCount) * aElementSize;
    const size_t at = mBytes.size();
    mBytes.resize(at + size);
    // With a zero count nothing is copied, so aData may be null for an empty element.
    if (size > 0) {
        std::memcpy(mBytes.data() + at, aData, size);
    }
    return *this;
}

TavrixMessage& TavrixMessage::Raw(const std::vector<uint8_t>& aBytes)
{
    mBytes.insert(mBytes.end(), aBytes.begin(), aBytes.end());
    return *this;
}

TavrixMessage& TavrixMessage::OverrideTotalSize(uint32_t aTotalSize)
{
    mTotalOverride = aTotalSize;
    return *this;
}

std::vector<uint8_t> TavrixMessage::Bytes() const
{
    std::vector<uint8_t> bytes = mBytes;
    // Without an override the total is the real length. An Answer with one V2 element of two
    // uint16_t values gives 16 + 10 + 4 = 30. Both factories write at least 8 bytes, so indexes 4
    // to 7 exist.
    const uint32_t total = mTotalOverride.value_or(static_cast<uint32_t>(bytes.size()));
    bytes[4] = static_cast<uint8_t>(total);
    bytes[5] = static_cast<uint8_t>(total >> 8);
    bytes[6] = static_cast<uint8_t>(total >> 16);
    bytes[7] = static_cast<uint8_t>(total >> 24);
    return bytes;
}

void TavrixMessage::Put16(std::vector<uint8_t>& aBytes, uint16_t aValue)
{
    aBytes.push_back(static_cast<uint8_t>(aValue));
    aBytes.push_back(static_cast<uint8_t>(aValue >> 8));
}

void TavrixMessage::Put32(std::vector<uint8_t>& aBytes, uint32_t aValue)
{
    for (int shift = 0; shift < 32; shift += 8) {
        aBytes.push_back(static_cast<uint8_t>(aValue >> shift));
    }
}

// The caller must supply at least two readable bytes, or four for Get32. The low byte comes first.
uint16_t TavrixMessage::Get16(const uint8_t* aBytes)
{
    return static_cast<uint16_t>(aBytes[0] | (aBytes[1] << 8));
}

uint32_t TavrixMessage::Get32(const uint8_t* aBytes)
{
    return static_cast<uint32_t>(aBytes[0]) | (static_cast<uint32_t>(aBytes[1]) << 8) |
           (static_cast<uint32_t>(aBytes[2]) << 16) | (static_cast<uint32_t>(aBytes[3]) << 24);
}

} // namespace KestroTest

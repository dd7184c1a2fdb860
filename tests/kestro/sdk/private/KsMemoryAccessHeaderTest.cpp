/*
 * Checks the 16-byte memory access header, all little-endian: an 8-byte address, a 4-byte size,
 * one byte each for memory type and end flag, and a 2-byte segment. Encode and Decode must
 * round-trip every field, and Decode must reject a short or null buffer.
 */
#include "private/KsMemoryAccessHeader.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

using KestroDevice::KsMemoryAccessHeader;

TEST(KsMemoryAccessHeaderTest, LittleEndianLayoutBothWays)
{
    KsMemoryAccessHeader header;
    header.mAddress = 0x0102030405060708ull;
    header.mSize = 0xA1B2C3D4;
    header.mMemoryType = 3;
    header.mEndFlag = 2;
    header.mSegment = 0x0200;
    std::array<uint8_t, 16> bytes{};
    header.Encode(bytes.data());
    const std::array<uint8_t, 16> expected{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                                           0xD4, 0xC3, 0xB2, 0xA1, 0x03, 0x02, 0x00, 0x02};
    EXPECT_EQ(bytes, expected);

    const KsMemoryAccessHeader decoded = KsMemoryAccessHeader::Decode(bytes.data(), bytes.size());
    EXPECT_EQ(decoded.mAddress, header.mAddress);
    EXPECT_EQ(decoded.mSize, header.mSize);
    EXPECT_EQ(decoded.mMemoryType, 3);
    EXPECT_EQ(decoded.mEndFlag, 2);
    EXPECT_EQ(decoded.mSegment, 0x0200);
    // A buffer one byte short of the 16-byte header throws rather than reading past its end.
    EXPECT_THROW(KsMemoryAccessHeader::Decode(bytes.data(), 15), std::invalid_argument);
    EXPECT_THROW(KsMemoryAccessHeader::Decode(nullptr, 16), std::invalid_argument);
}

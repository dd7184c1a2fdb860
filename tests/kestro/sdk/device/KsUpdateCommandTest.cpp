/*
 * Checks the byte form of an update command: a 32-bit code followed by zero to four 32-bit
 * arguments, each written little-endian into a buffer of MAXIMUM_SIZE bytes. The compile-time
 * checks fix which constructor arities exist. The table test compares the written prefix with the
 * expected bytes and requires every byte past GetSize to stay zero.
 */
#include "device/KsUpdateCommand.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <vector>

using KestroDevice::KsUpdateCommand;

// The block holds the code and at most four arguments: a fifth one is not
// a block the type can build.
static_assert(std::is_constructible_v<KsUpdateCommand, uint32_t>);
static_assert(std::is_constructible_v<KsUpdateCommand, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>);
static_assert(!std::is_constructible_v<KsUpdateCommand, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>);
static_assert(!std::is_constructible_v<KsUpdateCommand, uint32_t, const char*>);
static_assert(KsUpdateCommand::MAXIMUM_SIZE == 20);

TEST(KsUpdateCommandTest, CodeThenArgumentsLittleEndian)
{
    struct Case
    {
        KsUpdateCommand mCommand;
        std::vector<uint8_t> mWritten;
    };
    // The CRC is passed as a 32-bit argument, so 0xBEEF is written as EF BE 00 00 in the last
    // word.
    const uint16_t crc = 0xBEEF;
    const Case cases[] = {
        {KsUpdateCommand(1), {1, 0, 0, 0}},
        {KsUpdateCommand(2, 0x12345678u), {2, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}},
        {KsUpdateCommand(0, 0x00ABCDEFu, 0, 0), {0, 0, 0, 0, 0xEF, 0xCD, 0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {KsUpdateCommand(4, 1, 0x01020304u, 0xFFFFFFFFu, crc),
         {4, 0, 0, 0, 1, 0, 0, 0, 4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xBE, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mCommand.GetCode());
        ASSERT_EQ(c.mCommand.GetSize(), c.mWritten.size());
        // The argument count follows from the size: 16 bytes make four words, one of them the
        // code, so three arguments.
        EXPECT_EQ(c.mCommand.GetArgumentCount(), c.mWritten.size() / 4 - 1);
        const auto bytes = c.mCommand.GetBytes();
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.mCommand.GetSize()), c.mWritten);
        // The tail must stay zero. For example, the one-word command leaves bytes 4 to 19 of the
        // 20-byte buffer at 0.
        for (size_t i = c.mCommand.GetSize(); i < bytes.size(); ++i) {
            EXPECT_EQ(bytes[i], 0) << i;
        }
    }
}

/*
 * Checks the checksum routines against published check values, a bit-by-bit reference and each
 * other. Most cases use the nine ASCII digits "123456789", the usual check input in CRC
 * catalogues, so each expected value can be compared with a standard's table. Further cases cover
 * empty input, chaining a CRC across blocks, advancing a CRC through zero bytes, the byte-order
 * and length rules of the CCITT routine, and how the plain sum relates to its complement.
 */
#include "connection/KsChecksums.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

using namespace KestroConnection;

namespace {

const uint8_t* Digits()
{
    return reinterpret_cast<const uint8_t*>("123456789");
}

} // namespace

TEST(KsChecksumsTest, CheckValuesOverTheNineDigits)
{
    EXPECT_EQ(TxComputeCRC16(Digits(), 9), 0x4B37);
    EXPECT_EQ(TxComputeCRC16Table(0xFFFF, Digits(), 9), 0x4B37); // MODBUS
    EXPECT_EQ(TxComputeCRC16Table(0, Digits(), 9), 0xBB3D);      // ARC
    EXPECT_EQ(TxComputeCRC32(0, Digits(), 9), 0xCBF43926u);
    EXPECT_EQ(TxComputeCRC16XModem(Digits(), 9), 0x31C3);
    // Worked: the digits are 0x31 to 0x39, whose sum is 9 × 0x35 = 477 = 0x01DD.
    EXPECT_EQ(TxComputeSum16(Digits(), 9), 0x01DD);
    // This is the sum's complement modulo 0x10000: 0x10000 − 0x01DD = 0xFE23.
    EXPECT_EQ(TxComputeChecksum16(Digits(), 9), 0xFE23);
}

// The fast paths (eight bytes per step, and 64-byte folds where the processor
// multiplies without carry) against the definition, bit by bit, over every
// length up to several folds and every start offset, with several initial
// values.
TEST(KsChecksumsTest, Crc16StepsAgreeWithTheBitwiseDefinition)
{
    // The reference uses the reflected polynomial 0xA001, one bit per step, lowest bit first, with
    // no final XOR, so it returns the raw register for any start value.
    const auto bitwise = [](uint16_t aInit, const uint8_t* aData, size_t aLength) {
        uint16_t crc = aInit;
        for (size_t i = 0; i < aLength; ++i) {
            crc = static_cast<uint16_t>(crc ^ aData[i]);
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
            }
        }
        return crc;
    };
    std::vector<uint8_t> data(4200);
    uint32_t seed = 0x12345678;
    for (uint8_t& byte : data) {
        // A linear congruential sequence with a fixed seed makes any failing length or offset
        // reproduce on every run. Only the top byte is kept.
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    for (uint16_t init : {uint16_t{0}, uint16_t{0xFFFF}, uint16_t{0x1D0F}}) {
        // Offsets 0 to 7 put the first byte at every position relative to an eight-byte step.
        for (size_t offset = 0; offset < 8; ++offset) {
            // Every length from 0 to 300 covers every tail left after the wide steps.
            for (size_t length = 0; length <= 300; ++length) {
                ASSERT_EQ(TxComputeCRC16Table(init, data.data() + offset, length),
                          bitwise(init, data.data() + offset, length))
                    << "init " << init << " offset " << offset << " length " << length;
            }
            // Lengths around the wider folds.
            for (size_t length : {511, 512, 513, 767, 1023, 1024, 1040, 2047, 4096, 4099}) {
                ASSERT_EQ(TxComputeCRC16Table(init, data.data() + offset, length),
                          bitwise(init, data.data() + offset, length))
                    << "init " << init << " offset " << offset << " length " << length;
            }
        }
    }
}

TEST(KsChecksumsTest, Crc16ShiftThroughZeroBytesAndCombination)
{
    std::vector<uint8_t> zeros(70000, 0);
    for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{4096}, size_t{65537}}) {
        for (uint16_t crc : {uint16_t{0}, uint16_t{1}, uint16_t{0x8000}, uint16_t{0xBEEF}}) {
            // Shifting through n zero bytes must equal running the table routine over n zeros.
            // This includes n = 0, lengths around the eight-byte step and one length past 65536.
            EXPECT_EQ(TxShiftCRC16(crc, n), TxComputeCRC16Table(crc, zeros.data(), n)) << n << " " << crc;
        }
    }
    // One pass gives the block's own CRC and the running one.
    const uint16_t running = TxComputeCRC16Table(0xFFFF, Digits(), 4);
    const uint16_t block = TxComputeCRC16Table(0xFFFF, Digits() + 4, 5);
    // CRCs are linear, so the CRC of the whole run from 0xFFFF is the block's CRC XOR the first
    // part's CRC shifted across the block's 5 bytes. The first part is XORed with 0xFFFF first
    // because the block's own CRC already carries the start value's share.
    EXPECT_EQ(static_cast<uint16_t>(block ^ TxShiftCRC16(static_cast<uint16_t>(running ^ 0xFFFF), 5)), 0x4B37);
}

TEST(KsChecksumsTest, EmptyInputGivesTheStartValues)
{
    // TxComputeCRC16 takes no start value and begins at 0xFFFF, matching the table routine started
    // at 0xFFFF.
    EXPECT_EQ(TxComputeCRC16(nullptr, 0), 0xFFFF);
    EXPECT_EQ(TxComputeCRC16Table(0x1234, nullptr, 0), 0x1234);
    EXPECT_EQ(TxComputeCRC16CCITT(0xABCD, nullptr, 0, 0), 0xABCD);
    EXPECT_EQ(TxComputeCRC32(0, nullptr, 0), 0u);
    EXPECT_EQ(TxComputeSum16(nullptr, 0), 0);
    EXPECT_EQ(TxComputeChecksum16(nullptr, 0), 0);
    EXPECT_EQ(TxComputeCRC16XModem(nullptr, 0), 0);
}

TEST(KsChecksumsTest, Crc32ChainsOverBlocks)
{
    const uint32_t first = TxComputeCRC32(0, Digits(), 4);
    // The first block's result becomes the start value of the next, and the chain ends where one
    // pass over all nine digits does.
    EXPECT_EQ(TxComputeCRC32(first, Digits() + 4, 5), 0xCBF43926u);
}

TEST(KsChecksumsTest, CcittMatchesXModemAndHonoursByteOrder)
{
    const uint8_t data[] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    const uint8_t swapped[] = {'2', '1', '4', '3', '6', '5', '8', '7'};
    EXPECT_EQ(TxComputeCRC16CCITT(0, data, sizeof(data), 0), TxComputeCRC16XModem(data, sizeof(data)));
    // A nonzero last argument, 1 or 7 here, reads each byte pair swapped, so swapped input gives
    // the unswapped result.
    EXPECT_EQ(TxComputeCRC16CCITT(0, swapped, sizeof(swapped), 1), TxComputeCRC16CCITT(0, data, sizeof(data), 0));
    EXPECT_EQ(TxComputeCRC16CCITT(0, swapped, sizeof(swapped), 7), TxComputeCRC16CCITT(0, data, sizeof(data), 0));
    // CRC-16/CCITT-FALSE over "12345678" (init 0xFFFF) is 0xA12B.
    EXPECT_EQ(TxComputeCRC16CCITT(0xFFFF, data, sizeof(data), 0), 0xA12B);
}

TEST(KsChecksumsTest, CcittRefusesAnOddLength)
{
    const uint8_t data[] = {1, 2, 3};
    // The CCITT routine works on byte pairs, so an odd length is refused with
    // std::invalid_argument.
    EXPECT_THROW(TxComputeCRC16CCITT(0, data, 3, 0), std::invalid_argument);
}

TEST(KsChecksumsTest, ChecksumPlusSumIsZeroAndXModemTakesOddLengths)
{
    std::vector<uint8_t> bytes(1001);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    // The cast wraps the total to 16 bits, where a sum plus its complement is zero.
    EXPECT_EQ(static_cast<uint16_t>(TxComputeSum16(bytes.data(), bytes.size())
                                    + TxComputeChecksum16(bytes.data(), bytes.size())),
              0);
    EXPECT_EQ(TxComputeCRC16(bytes.data(), bytes.size()), TxComputeCRC16Table(0xFFFF, bytes.data(), bytes.size()));
    // The CCITT routine needs an even length, so both routines are compared over the first 1000 of
    // the 1001 bytes.
    EXPECT_EQ(TxComputeCRC16XModem(bytes.data(), 1000), TxComputeCRC16CCITT(0, bytes.data(), 1000, 0));
}

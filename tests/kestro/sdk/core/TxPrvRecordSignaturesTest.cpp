/*
 * Checks the two-way mapping between record signatures and (device type, protocol kind) pairs.
 * Every table row must decode to its pair, unknown signatures decode to (0, 0), and encoding gives
 * back each row's signature except one row that is only ever read. Encoding also folds several
 * device types onto one shared signature and ignores the kind for two device types. It throws
 * std::invalid_argument for any pair it cannot record.
 */
#include "core/TxPrvRecordSignatures.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using KestroPrivate::TxTxlFileFormat::DeviceTypeFromSignature;
using KestroPrivate::TxTxlFileFormat::SignatureFromDeviceType;

namespace {

// One expected mapping; the field widths match the uint32_t signature and the uint16_t pair that
// the functions take and return.
struct Row
{
    uint32_t mSignature;
    uint16_t mDeviceType;
    uint16_t mProtocolKind;
};

// Every record signature with the sensor it stands for.
constexpr Row sRows[] = {
    {0x00000009, 14, 4}, {0x0000000A, 14, 1}, {0x0000000B, 14, 5}, {0x0000000C, 20, 4},
    {0x0000000D, 20, 1}, {0x0000000E, 20, 5}, {0x00000010, 19, 6}, {0x00000012, 21, 6},
    {0x0B20280E, 11, 1}, {0x16162727, 2, 6},  {0x16271627, 5, 6},  {0x23456789, 7, 4},
    {0x2345678A, 7, 1},  {0x2345678B, 7, 5},  {0x49131563, 13, 3}, {0x49131564, 13, 2},
    {0x49131565, 13, 1}, {0x49131566, 13, 5}, {0x6789ABCD, 8, 4},  {0x6789ABCE, 8, 1},
    {0x6789ABCF, 8, 5},  {0x9ABCDEF0, 9, 4},  {0x9ABCDEF1, 9, 1},  {0x9ABCDEF2, 9, 5},
    {0x9C01ABCB, 15, 6}, {0x9C01ABCC, 17, 6}, {0x9C01ABCD, 18, 6}, {0xDEF01234, 10, 1},
};

} // namespace

TEST(TxPrvRecordSignaturesTest, SignaturesMapToDeviceTypeAndProtocolKind)
{
    for (const Row& row : sRows) {
        SCOPED_TRACE(row.mSignature);
        const auto [deviceType, protocolKind] = DeviceTypeFromSignature(row.mSignature);
        EXPECT_EQ(deviceType, row.mDeviceType);
        EXPECT_EQ(protocolKind, row.mProtocolKind);
    }
    // Decoding never throws: any signature outside the table, including 0x16162728, one above a
    // known signature, yields the pair (0, 0).
    for (const uint32_t unknown : {0u, 1u, 0x43218765u, 0x16162728u, 0xFFFFFFFFu}) {
        EXPECT_EQ(DeviceTypeFromSignature(unknown), std::make_pair(uint16_t{0}, uint16_t{0}));
    }
}

TEST(TxPrvRecordSignaturesTest, SignatureFromDeviceTypeInvertsTheTable)
{
    for (const Row& row : sRows) {
        // This row, type 5 with kind 6, cannot come back from encoding, since encoding (5, 6)
        // yields the shared signature 0x16162727 checked below.
        if (row.mSignature == 0x16271627) {
            continue; // never written
        }
        SCOPED_TRACE(row.mSignature);
        EXPECT_EQ(SignatureFromDeviceType(row.mDeviceType, row.mProtocolKind), row.mSignature);
    }
}

TEST(TxPrvRecordSignaturesTest, SharedAndKindFreeSignatures)
{
    // Every Fenwo model over Ethernet is recorded as device type 2.
    for (const uint16_t fenwo : {2, 4, 5, 6, 16}) {
        EXPECT_EQ(SignatureFromDeviceType(fenwo, 6), 0x16162727u);
    }
    // The fold loses the model: encoding type 4 and decoding the result yields type 2, not 4.
    EXPECT_EQ(DeviceTypeFromSignature(SignatureFromDeviceType(4, 6)), std::make_pair(uint16_t{2}, uint16_t{6}));
    // Tryvo and the engine demo ignore the protocol kind.
    for (const uint16_t kind : {0, 1, 4, 6, 99}) {
        // Types 19 and 21 map to one signature whatever kind is passed, even 99, which appears
        // nowhere in the table.
        EXPECT_EQ(SignatureFromDeviceType(19, kind), 0x00000010u);
        EXPECT_EQ(SignatureFromDeviceType(21, kind), 0x00000012u);
    }
}

TEST(TxPrvRecordSignaturesTest, PairsOutsideTheTableAreRefused)
{
    // Each pair is either a known device type with a kind it has no row for, such as (2, 1) or
    // (13, 4), or a type absent from the table, such as 0, 1 and 22.
    const std::pair<uint16_t, uint16_t> refused[] = {
        {2, 1}, {16, 4}, {15, 1}, {17, 5}, {18, 4}, {13, 4}, {11, 4}, {0, 0}, {1, 6}, {22, 6}, {7, 6},
    };
    for (const auto& [deviceType, protocolKind] : refused) {
        SCOPED_TRACE(std::to_string(deviceType) + "/" + std::to_string(protocolKind));
        try {
            SignatureFromDeviceType(deviceType, protocolKind);
            // Reached only when the call returns instead of throwing; a throw of any other
            // exception type escapes the loop and fails the test.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Unknown device type / protocol for recording.");
        }
    }
}

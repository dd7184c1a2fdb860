/*
 * Tests for a binary document reader. It opens a file and reads a little-endian prologue
 * (signature, then version), section headers and raw values, while tracking how many bytes remain.
 * WriteFile puts each test's bytes into a temp file. ReadPrologue runs before any header is read,
 * and reads past the end throw std::ios_base::failure.
 */
#include "core/KsTypedDocumentInput.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ios>
#include <stdexcept>
#include <vector>

using KestroCore::KsTypedDocumentInput;

namespace {

// Each call rewrites the same file name, so every case in a loop sees only its own bytes.
std::string WriteFile(const KestroTest::TempDir& aDir, const std::vector<uint8_t>& aBytes)
{
    const auto path = aDir.File("document.bin");
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
    return path.string();
}

} // namespace

TEST(KsTypedDocumentInputTest, ReadsPrologueHeadersAndBytesLittleEndian)
{
    KestroTest::TempDir dir;
    // Header fields are little-endian 32-bit words, so 0xA0 0x15 reads back as id 0x15A0.
    const std::vector<uint8_t> bytes = {0x09, 0, 0, 0,  4, 0, 0, 0,           // signature 9, version 4
                                        0xA0, 0x15, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, // header
                                        0x34, 0x12, 0xAA, 0xBB};
    KsTypedDocumentInput input(WriteFile(dir, bytes));
    input.ReadPrologue(0);
    EXPECT_EQ(input.GetSignature(), 9u);
    EXPECT_EQ(input.GetVersion(), 4u);
    const auto header = input.ReadMainSectionHeader();
    EXPECT_EQ(header.mId, 0x15A0u);
    EXPECT_EQ(header.mUnitSize, 2u);
    EXPECT_TRUE(header.IsSection());
    EXPECT_TRUE(header.IsFinal());
    EXPECT_EQ(input.ReadU16(), 0x1234);
    EXPECT_EQ(input.GetRemaining(), 2u);
    // A ReadBytes that is too long throws but consumes nothing, since the following ReadBytes(2)
    // still gets both bytes.
    EXPECT_THROW(input.ReadBytes(3), std::ios_base::failure);
    EXPECT_EQ(input.ReadBytes(2), (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_THROW(input.ReadU16(), std::ios_base::failure);
}

TEST(KsTypedDocumentInputTest, PrologueChecks)
{
    KestroTest::TempDir dir;
    struct Case
    {
        std::vector<uint8_t> bytes;
        uint32_t expected;
        const char* text;
    };
    // ReadPrologue(0) accepts any signature, while a nonzero argument must match the file.
    // Versions 3 and 5 are accepted and 2 and 6 refused. The 0x09 file with expected 0x43218765
    // fails on the signature before the version is looked at.
    const Case cases[] = {
        {{0x65, 0x87, 0x21, 0x43, 5, 0, 0, 0}, 0x43218765, nullptr},
        {{0x65, 0x87, 0x21, 0x43, 3, 0, 0, 0}, 0, nullptr},
        {{0x09, 0, 0, 0, 5, 0, 0, 0}, 0x43218765, "Wrong signature file."},
        {{0x09, 0, 0, 0, 2, 0, 0, 0}, 0, "Wrong document version."},
        {{0x09, 0, 0, 0, 6, 0, 0, 0}, 0, "Wrong document version."},
    };
    for (const auto& c : cases) {
        KsTypedDocumentInput input(WriteFile(dir, c.bytes));
        if (c.text == nullptr) {
            EXPECT_NO_THROW(input.ReadPrologue(c.expected));
            continue;
        }
        try {
            input.ReadPrologue(c.expected);
            ADD_FAILURE() << "accepted, expected " << c.text;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

/*
 * Tests the Intel HEX reader at three levels: one record line parsed into a TxIntelHexRecord, a
 * whole text buffer folded into a 64 KiB TxIntelHexImage, and a file read from disk. It also
 * covers the in-place byte swap on a filled image. Record builds lines with a correct checksum, so
 * each case can vary one field. ReadText passes a std::string to the buffer reader.
 */
#include "connection/KsIntelHex.h"

#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ios>
#include <string>
#include <vector>

using namespace KestroConnection;
using ::testing::HasSubstr;

namespace {

// One record line with a correct checksum.
std::string Record(uint16_t aAddress, uint8_t aType, const std::vector<uint8_t>& aData)
{
    // Big enough for the widest chunk, "%02X%04X%02X": eight digits plus the terminating zero.
    char text[16];
    std::string line = ":";
    // The checksum covers the byte count, both address bytes, the type and every data byte. For
    // ":0300300002337A1E" the sum is 03+00+30+00+02+33+7A = 0xE2, and its two's complement 0x1E
    // ends the line.
    uint8_t sum = static_cast<uint8_t>(aData.size() + (aAddress >> 8) + (aAddress & 0xFF) + aType);
    std::snprintf(text, sizeof(text), "%02X%04X%02X", static_cast<unsigned>(aData.size()), aAddress, aType);
    line += text;
    for (uint8_t byte : aData) {
        std::snprintf(text, sizeof(text), "%02X", byte);
        line += text;
        sum = static_cast<uint8_t>(sum + byte);
    }
    // -sum is computed in int; the cast back to uint8_t keeps the low byte, so the bytes of the
    // line add to zero modulo 256.
    std::snprintf(text, sizeof(text), "%02X", static_cast<uint8_t>(-sum));
    return line + text;
}

// End-of-file record: no data, type 1, checksum -(0x01) = 0xFF.
const std::string sEnd = ":00000001FF";

std::unique_ptr<TxIntelHexImage> ReadText(const std::string& aText)
{
    // The reader takes a byte pointer and an int length, not a string.
    return TxReadIntelHexBuffer(reinterpret_cast<const uint8_t*>(aText.data()), static_cast<int>(aText.size()));
}

} // namespace

// The parser returns 0 for a line it accepts and -1 for any it refuses, including a null pointer.
TEST(KsIntelHexTest, ParsesRecordLines)
{
    struct Case
    {
        const char* line;
        int result;
    };
    const Case cases[] = {
        {":0300300002337A1E", 0},
        {":0300300002337a1e", 0},
        {":0300300002337A1E\r", 0},   // line ending of a Windows file
        {":0300300002337A1Exyz", 0},  // text after the checksum is ignored
        {":00000001FF", 0},
        {":0300300002337A1F", -1},    // wrong checksum
        {":0300300002337A", -1},      // checksum missing
        {":0500300002337A1E", -1},    // fewer data bytes than counted
        {":03003000023G7A1E", -1},    // not a hexadecimal digit
        {":0300300002337AG1", -1},
        {"0300300002337A1E0", -1},    // no colon
        {":00000001F", -1},           // ten characters
        {"", -1},
    };
    for (const auto& c : cases) {
        TxIntelHexRecord record;
        EXPECT_EQ(TxParseIntelHexRecord(c.line, record), c.result) << c.line;
    }
    TxIntelHexRecord record;
    EXPECT_EQ(TxParseIntelHexRecord(nullptr, record), -1);
}

TEST(KsIntelHexTest, ParsedRecordHoldsItsFields)
{
    TxIntelHexRecord record;
    ASSERT_EQ(TxParseIntelHexRecord(":0300300002337A1E", record), 0);
    EXPECT_EQ(record.mByteCount, 3);
    EXPECT_EQ(record.mAddress, 0x0030);
    EXPECT_EQ(record.mRecordType, 0);
    EXPECT_EQ(record.mData[0], 0x02);
    EXPECT_EQ(record.mData[1], 0x33);
    EXPECT_EQ(record.mData[2], 0x7A);
    EXPECT_EQ(record.mChecksum, 0x1E);

    // 255 is the largest count two hex digits can carry, so mData must hold at least 255 bytes.
    const std::vector<uint8_t> full(255, 0xA5);
    ASSERT_EQ(TxParseIntelHexRecord(Record(0x1234, 0, full).c_str(), record), 0);
    EXPECT_EQ(record.mByteCount, 255);
    EXPECT_EQ(record.mData[254], 0xA5);
}

TEST(KsIntelHexTest, BufferFillsTheImage)
{
    // Highest address 0x0103 is the last byte of the record at 0x0100 (0x0100 + 4 - 1). The empty
    // record at 0x0200 and the record at 0x0300 after the end record leave both bounds unchanged.
    const std::string text = Record(0x0010, 0, {1, 2, 3, 4}) + "\n" + Record(0x0100, 0, {5, 6, 7, 8}) + "\n"
                             + Record(0x0000, 4, {0x00, 0x01}) + "\n" // extended address: ignored
                             + Record(0x0200, 0, {}) + "\n"          // empty data record: ignored
                             + sEnd + "\n" + Record(0x0300, 0, {9}) + "\n"; // after the end: not read
    const auto image = ReadText(text);
    EXPECT_EQ(image->mLowestAddress, 0x0010);
    EXPECT_EQ(image->mHighestAddress, 0x0103);
    EXPECT_EQ(image->mByteCount, 8);
    EXPECT_EQ(image->mData[0x10], 1);
    EXPECT_EQ(image->mData[0x103], 8);
    // mWriteCounts counts writes per address, so untouched addresses stay 0.
    EXPECT_EQ(image->mWriteCounts[0x10], 1);
    EXPECT_EQ(image->mWriteCounts[0x0F], 0);
    EXPECT_EQ(image->mData[0x300], 0);
}

TEST(KsIntelHexTest, AddressesWrapAndOverlapsAreCounted)
{
    // Four bytes at 0xFFFE land on 0xFFFE, 0xFFFF, 0x0000 and 0x0001. The second record writes
    // 0x0000 again.
    const std::string text = Record(0xFFFE, 0, {1, 2, 3, 4}) + "\n" + Record(0x0000, 0, {9}) + "\n";
    const auto image = ReadText(text); // no end record: accepted
    EXPECT_EQ(image->mLowestAddress, 0x0000);
    EXPECT_EQ(image->mHighestAddress, 0xFFFF);
    // mByteCount counts every byte written, overlaps included: 4 + 1 = 5, though only four
    // addresses are used.
    EXPECT_EQ(image->mByteCount, 5);
    EXPECT_EQ(image->mData[0xFFFF], 2);
    // The later record wins an overlapping address, and mWriteCounts shows the overlap as 2.
    EXPECT_EQ(image->mData[0x0000], 9);
    EXPECT_EQ(image->mWriteCounts[0x0000], 2);
}

TEST(KsIntelHexTest, InvalidBuffersAreRefused)
{
    const std::string good = Record(0x0010, 0, {1, 2});
    const std::string cases[] = {
        ":0300300002337A1F\n" + sEnd,          // bad checksum
        good + "\n\n" + sEnd,                  // empty line
        good + "\n" + std::string(1100, '0'),  // over-long line
        good + "\nhello\n",
        std::string(":0300300002\0" "337A1E", 18), // zero byte inside a line
    };
    for (const auto& text : cases) {
        try {
            ReadText(text);
            ADD_FAILURE() << "accepted: " << text.substr(0, 40);
        } catch (const std::ios_base::failure& e) {
            EXPECT_THAT(e.what(), HasSubstr("Buffer not valid.")) << text.substr(0, 40);
        }
    }
    // A null pointer with a non-zero length, or a negative length, throws invalid_argument. A null
    // pointer with length 0 gives an empty image.
    EXPECT_THROW(TxReadIntelHexBuffer(nullptr, 5), std::invalid_argument);
    EXPECT_THROW(TxReadIntelHexBuffer(reinterpret_cast<const uint8_t*>("x"), -1), std::invalid_argument);
    EXPECT_EQ(TxReadIntelHexBuffer(nullptr, 0)->mByteCount, 0);
}

TEST(KsIntelHexTest, SwapsWordsBetweenLowestAndHighestAddress)
{
    // Adjacent pairs are swapped from the lowest address upward: 1,2,3,4 becomes 2,1,4,3.
    auto image = ReadText(Record(0, 0, {1, 2, 3, 4}));
    EXPECT_EQ(TxSwapIntelHexImageBytes(*image), 0);
    EXPECT_EQ(image->mData[0], 2);
    EXPECT_EQ(image->mData[1], 1);
    EXPECT_EQ(image->mData[2], 4);
    EXPECT_EQ(image->mData[3], 3);

    auto odd = ReadText(Record(0, 0, {1, 2, 3}));
    // An odd span of three bytes is refused with -1, and the image is left as it was.
    EXPECT_EQ(TxSwapIntelHexImageBytes(*odd), -1);
    EXPECT_EQ(odd->mData[0], 1);

    // The wrapped record makes the span 0x0000..0xFFFF, so the pairs are (0xFFFE, 0xFFFF) and
    // (0x0000, 0x0001). That gives 2 at 0xFFFE and 4 at 0x0000.
    auto full = ReadText(Record(0xFFFE, 0, {1, 2, 3, 4}));
    EXPECT_EQ(TxSwapIntelHexImageBytes(*full), 0);
    EXPECT_EQ(full->mData[0xFFFE], 2);
    EXPECT_EQ(full->mData[0x0000], 4);

    TxIntelHexImage empty;
    EXPECT_EQ(TxSwapIntelHexImageBytes(empty), 0);
}

TEST(KsIntelHexTest, FileReaderReadsAndReportsThePath)
{
    KestroTest::TempDir dir;
    const auto good = dir.File("image.hex");
    // CR LF line endings are accepted in files as well as in buffers.
    std::ofstream(good) << Record(0x0030, 0, {0x02, 0x33, 0x7A}) << "\r\n" << sEnd << "\r\n";
    const auto image = TxReadIntelHexFile(good.string());
    EXPECT_EQ(image->mLowestAddress, 0x30);
    EXPECT_EQ(image->mHighestAddress, 0x32);
    EXPECT_EQ(image->mData[0x31], 0x33);

    const auto bad = dir.File("bad.hex");
    std::ofstream(bad) << ":0300300002337A1F\n";
    // A bad checksum, a missing file and a directory all raise the same "File <path> not found."
    // text.
    for (const auto& path : {bad, dir.File("missing.hex"), dir.Path()}) {
        try {
            TxReadIntelHexFile(path.string());
            ADD_FAILURE() << "accepted " << path;
        } catch (const std::ios_base::failure& e) {
            EXPECT_THAT(e.what(), HasSubstr("File " + path.string() + " not found."));
        }
    }
}

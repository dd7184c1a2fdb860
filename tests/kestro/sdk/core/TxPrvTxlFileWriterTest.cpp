/*
 * Tests a writer that builds a binary document. The document starts with an 8-byte prologue: the
 * signature word, then the value 5. After that come 16-byte headers holding id, unit size, count
 * and flags, each followed by its payload. Calls go constructor, then StartSection, WriteElement
 * or WriteProperty, then EndSection; EndSection(true) finishes the document. A main section stays
 * in memory until it ends and is then written whole, with the sizes of nested sections filled in.
 * The helpers read the file back and decode headers at offsets each test works out by hand, and
 * the later tests check that a refused write leaves the file ending at its last whole section.
 */
#include "core/TxPrvTxlFileWriter.h"

#include "core/KsCutBackFailure.h"
#include "core/KsIntegerProperty.h"
#include "core/KsTextProperty.h"
#include "core/KsTypedDocumentHeader.h"
#include "core/TxPrvTxlFileReader.h"

#include "ExceptionText.h"
#include "ScopedFileSizeLimit.h"
#include "ScopedFileWriteLimit.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

using KestroCore::KsTypedDocumentHeader;
using KestroPrivate::TxTxlFileFormat::TxPrvTxlFileWriter;
using KestroTest::ExpectError;

namespace {

// Reads the whole file as raw bytes; a path that cannot be opened yields an empty vector, so a
// size check fails instead of throwing.
std::vector<uint8_t> FileBytes(const std::filesystem::path& aPath)
{
    std::ifstream in(aPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The size check flags a header that would run past the end of the bytes read.
KsTypedDocumentHeader HeaderAt(const std::vector<uint8_t>& aBytes, size_t aOffset)
{
    EXPECT_LE(aOffset + KsTypedDocumentHeader::SIZE, aBytes.size());
    return KsTypedDocumentHeader::Decode(aBytes.data() + aOffset);
}

// Reads four bytes as one word; the tests expect the low-order bytes first, as the uint64 check
// and the FE FF bytes of -2 show.
uint32_t U32At(const std::vector<uint8_t>& aBytes, size_t aOffset)
{
    return KsTypedDocumentHeader::LoadU32(aBytes.data() + aOffset);
}

// Compares all four decoded fields. In these tests flags are 0 for elements, 1 for a section ended
// with EndSection(false) and 3 for the section that ends the document.
void ExpectHeader(const KsTypedDocumentHeader& aHeader, uint32_t aId, uint32_t aUnitSize, uint32_t aCount,
                  uint32_t aFlags)
{
    EXPECT_EQ(aHeader.mId, aId);
    EXPECT_EQ(aHeader.mUnitSize, aUnitSize);
    EXPECT_EQ(aHeader.mCount, aCount);
    EXPECT_EQ(aHeader.mFlags, aFlags);
}

} // namespace

TEST(TxPrvTxlFileWriterTest, WriterDestroyedAfterOpenLeavesAnEmptyLastSection)
{
    KestroTest::TempDir dir;
    const auto path = dir.File("empty.txl");
    { TxPrvTxlFileWriter writer(path.string(), 0x23456789u); }
    const auto bytes = FileBytes(path);
    // 24 bytes are the prologue plus one header: with no section started, the destructor still
    // writes an empty 0x15A0 section (unit size 0) flagged as last.
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(U32At(bytes, 0), 0x23456789u);
    EXPECT_EQ(U32At(bytes, 4), 5u);
    ExpectHeader(HeaderAt(bytes, 8), 0x15A0, 0, 1, 3);
}

TEST(TxPrvTxlFileWriterTest, NestedSectionSizesArePatchedIntoTheMainSection)
{
    KestroTest::TempDir dir;
    const auto path = dir.File("nested.txo");
    const uint32_t three[] = {1, 2, 3};
    const uint16_t two[] = {0xAAAA, 0xBBBB};
    {
        TxPrvTxlFileWriter writer(path.string(), 7u);
        writer.StartSection(0x100);
        writer.WriteElement(0x101, 3, 4, 4, three);
        writer.StartSection(0x200);
        writer.WriteElement(0x201, 2, 2, 2, two);
        writer.EndSection(false); // nested
        writer.EndSection(true);  // main, last
    }
    const auto bytes = FileBytes(path);
    // 88 = prologue 8 + main header 16 + a body of 64: element 0x101 (16 + 3×4 = 28), the nested
    // header 16, and element 0x201 (16 + 2×2 = 20).
    ASSERT_EQ(bytes.size(), 8u + 16 + 64);
    ExpectHeader(HeaderAt(bytes, 8), 0x100, 64, 1, 3);
    ExpectHeader(HeaderAt(bytes, 24), 0x101, 4, 3, 0);
    // Payload of 0x101 runs from 40 to 51, so offset 48 holds its third value.
    EXPECT_EQ(U32At(bytes, 48), 3u);
    // The nested unit size 20 covers only its own body, one element header plus four bytes; its
    // flags are 1 because it was ended with false.
    ExpectHeader(HeaderAt(bytes, 52), 0x200, 20, 1, 1);
    ExpectHeader(HeaderAt(bytes, 68), 0x201, 2, 2, 0);
    // Payload of 0x201 sits at 84..87 as AA AA BB BB, so byte 84 starts the first value and byte
    // 87 ends the second.
    EXPECT_EQ(bytes[84], 0xAA);
    EXPECT_EQ(bytes[87], 0xBB);
}

TEST(TxPrvTxlFileWriterTest, MainSectionsAreWrittenWhenTheyEnd)
{
    KestroTest::TempDir dir;
    const auto path = dir.File("frames.txl");
    {
        TxPrvTxlFileWriter writer(path.string(), uint16_t{14}, uint16_t{4});
        writer.StartSection(0x1100);
        writer.WriteTextElement(0x22, "abc");
        EXPECT_EQ(FileBytes(path).size(), 8u); // still in memory
        writer.EndSection(false);
        // 43 = 8 + header 16 + text element 0x22 (16 + the 3 bytes "abc", no terminator): the
        // section reached the file the moment it ended.
        EXPECT_EQ(FileBytes(path).size(), 8u + 16 + 19);
        writer.StartSection(0x15A0);
        writer.WriteElement(0x1A11, uint64_t{0x0102030405060708});
        writer.StartSection(0x1800); // left open: the destructor ends it
    }
    const auto bytes = FileBytes(path);
    // 99 bytes: the first section's 35, then the 0x15A0 header and its 40-byte body, made of the
    // uint64 element (16 + 8) and the 0x1800 header the destructor closed with size 0.
    ASSERT_EQ(bytes.size(), 8u + 35 + 16 + 24 + 16);
    EXPECT_EQ(U32At(bytes, 0), 0x00000009u); // device type 14 over USB
    ExpectHeader(HeaderAt(bytes, 8), 0x1100, 19, 1, 1);
    ExpectHeader(HeaderAt(bytes, 24), 0x22, 1, 3, 0);
    EXPECT_EQ(std::string(bytes.begin() + 40, bytes.begin() + 43), "abc");
    ExpectHeader(HeaderAt(bytes, 43), 0x15A0, 40, 1, 3);
    ExpectHeader(HeaderAt(bytes, 59), 0x1A11, 8, 1, 0);
    // Offset 75 is the element's payload; its first word is the low half of the uint64.
    EXPECT_EQ(U32At(bytes, 75), 0x05060708u);
    // The open nested 0x1800 gets flags 1, while its parent at 43 took 3 as the last section.
    ExpectHeader(HeaderAt(bytes, 83), 0x1800, 0, 1, 1);
}

TEST(TxPrvTxlFileWriterTest, StridedValuesKeepTheirLowBytes)
{
    KestroTest::TempDir dir;
    const auto path = dir.File("strided.txl");
    struct Record
    {
        uint32_t mValue;
        uint32_t mOther;
    };
    const Record records[] = {{0x11223344, 0xFFFFFFFF}, {0x55667788, 0xFFFFFFFF}};
    {
        TxPrvTxlFileWriter writer(path.string(), 1u);
        writer.StartSection(1);
        // Count 2 of unit size 2, taken every sizeof(Record) = 8 bytes starting at mValue: mOther
        // is skipped, and each value is cut to its two low bytes.
        writer.WriteElement(2, 2, 2, sizeof(Record), &records[0].mValue);
        writer.EndSection(true);
    }
    const auto bytes = FileBytes(path);
    // 44 = prologue 8 + section header 16 + element header 16 + 2×2 payload bytes.
    ASSERT_EQ(bytes.size(), 8u + 16 + 16 + 4);
    // The payload bytes 44 33 88 77 hold 0x3344 from the first record and 0x7788 from the second.
    EXPECT_EQ(U32At(bytes, 40), 0x77883344u);
}

TEST(TxPrvTxlFileWriterTest, PropertiesBecomeElements)
{
    KestroTest::TempDir dir;
    const auto path = dir.File("properties.txo");
    KestroCore::KsIntegerProperty integer(8, 1, 0x10, 0, 2, "integer", true);
    integer.ForceValueLocked(0, -2);
    KestroCore::KsIntegerProperty empty(8, 1, 0x11, 0, 4, "empty", false);
    KestroCore::KsTextProperty ascii(8, 1, 0x12, 0, 6, KestroCore::KsTextProperty::ENCODING_ASCII, "ascii");
    ascii.ForceValueLocked(0, std::string("ab"));
    KestroCore::KsTextProperty wide(8, 1, 0x13, 0, 8, KestroCore::KsTextProperty::ENCODING_UTF16, "wide");
    wide.ForceValueLocked(0, std::u16string(u"xy"));
    {
        TxPrvTxlFileWriter writer(path.string(), 1u);
        writer.StartSection(1);
        writer.WriteProperty(&integer);
        writer.WriteProperty(&empty); // no values: nothing
        writer.WriteProperty(&ascii);
        writer.WriteProperty(&wide);
        // The null property throws and adds nothing, as the total size below confirms.
        ExpectError<std::invalid_argument>([&] { writer.WriteProperty(nullptr); }, "Null property.");
        writer.EndSection(true);
    }
    const auto bytes = FileBytes(path);
    // Section header 16, then 0x10 (16 + 2), 0x12 (16 + 6) and 0x13 (16 + 4); the property without
    // values adds no header at all.
    ASSERT_EQ(bytes.size(), 8u + 16 + 18 + 22 + 20);
    ExpectHeader(HeaderAt(bytes, 24), 0x10, 2, 1, 0);
    // -2 stored in the two-byte unit, low byte first: FE FF.
    EXPECT_EQ(bytes[40], 0xFE);
    EXPECT_EQ(bytes[41], 0xFF);
    ExpectHeader(HeaderAt(bytes, 42), 0x12, 1, 6, 0);
    // "ab" is zero-padded to the 6 given to the ASCII property's constructor.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 58, bytes.begin() + 64),
              (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 0}));
    // UTF-16 text: one byte per character, padded to unit size / 2.
    ExpectHeader(HeaderAt(bytes, 64), 0x13, 1, 4, 0);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 80, bytes.end()), (std::vector<uint8_t>{'x', 'y', 0, 0}));
}

TEST(TxPrvTxlFileWriterTest, OpenChecksSignatureAndCreatesExclusively)
{
    KestroTest::TempDir dir;
    const auto existing = dir.File("existing.txl");
    std::ofstream(existing) << "keep me";

    ExpectError<std::invalid_argument>([&] { TxPrvTxlFileWriter(dir.File("zero.txl").string(), 0u); },
                                       "Signature cannot be 0");
    // The zero signature is refused before anything reaches the disk, so no file appears.
    EXPECT_FALSE(std::filesystem::exists(dir.File("zero.txl")));

    // An existing path is refused rather than overwritten; its seven bytes stay as they were.
    ExpectError<std::invalid_argument>([&] { TxPrvTxlFileWriter(existing.string(), 9u); }, "File already exist");
    EXPECT_EQ(FileBytes(existing), (std::vector<uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));

    // A link planted at the path is never followed, dangling or not.
    const auto target = dir.File("target.txl");
    std::filesystem::create_symlink(target, dir.File("dangling.txl"));
    ExpectError<std::invalid_argument>([&] { TxPrvTxlFileWriter(dir.File("dangling.txl").string(), 9u); },
                                       "File already exist");
    // Following the dangling link would have created target.txl; its absence shows the link was
    // not followed.
    EXPECT_FALSE(std::filesystem::exists(target));
    std::filesystem::create_symlink(existing, dir.File("link.txl"));
    ExpectError<std::invalid_argument>([&] { TxPrvTxlFileWriter(dir.File("link.txl").string(), 9u); },
                                       "File already exist");
    EXPECT_EQ(FileBytes(existing).size(), 7u);

    // A missing parent directory gives a logic_error carrying errno 2 (ENOENT) and its system
    // text.
    ExpectError<std::logic_error>(
        [&] { TxPrvTxlFileWriter((dir.Path() / "missing" / "a.txl").string(), 9u); },
        "Could not create file - Error code: 2: No such file or directory");

    // The path here already exists, yet the device-type error comes instead of "File already
    // exist": the pair 3/6 is checked before the file is created.
    ExpectError<std::invalid_argument>([&] { TxPrvTxlFileWriter(existing.string(), uint16_t{3}, uint16_t{6}); },
                                       "Unknown device type / protocol for recording.");
}

TEST(TxPrvTxlFileWriterTest, MisuseIsRefused)
{
    KestroTest::TempDir dir;
    TxPrvTxlFileWriter writer(dir.File("misuse.txl").string(), 1u);
    // With no section open, EndSection and WriteElement both throw; Open also throws on a writer
    // its constructor has already opened.
    EXPECT_THROW(writer.EndSection(false), std::logic_error);
    EXPECT_THROW(writer.WriteElement(1, uint32_t{1}), std::logic_error);
    EXPECT_THROW(writer.Open(dir.File("other.txl").string(), 1u), std::logic_error);
    writer.StartSection(1);
    writer.EndSection(true);
    // The document is finished and its file closed.
    EXPECT_THROW(writer.StartSection(2), std::logic_error);
    // 24 bytes: prologue plus section 1 with an empty body; the refused StartSection(2) added
    // nothing.
    EXPECT_EQ(FileBytes(dir.File("misuse.txl")).size(), 24u);
}

TEST(TxPrvTxlFileWriterTest, StdoutInAnyCaseWritesToStandardOutput)
{
    KestroTest::TempDir dir;
    testing::internal::CaptureStdout();
    {
        // This path name sends the document to standard output, where CaptureStdout collects it;
        // the block closes the writer before the capture is read.
        TxPrvTxlFileWriter writer("StdOut", 0x10u);
        writer.StartSection(0x15A0);
        writer.WriteElement(0x1701, uint32_t{5});
        writer.EndSection(false);
        writer.StartSection(0x15A0); // pending: not written by the destructor
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<uint8_t> bytes(out.begin(), out.end());
    // 44 = prologue + the ended 0x15A0 section holding one uint32 element (16 + 4). Unlike the
    // file cases, no section is added at destruction.
    ASSERT_EQ(bytes.size(), 8u + 16 + 20);
    EXPECT_EQ(U32At(bytes, 0), 0x10u);
    EXPECT_EQ(U32At(bytes, 4), 5u);
    ExpectHeader(HeaderAt(bytes, 8), 0x15A0, 20, 1, 1);
    // No file named StdOut appears in the working directory.
    EXPECT_FALSE(std::filesystem::exists("StdOut"));
}

TEST(TxPrvTxlFileWriterTest, LargeSectionsGrowTheBuffer)
{
    KestroTest::TempDir dir;
    const auto path = dir.File("large.txl");
    std::vector<uint8_t> block(250000);
    for (size_t i = 0; i < block.size(); ++i) {
        // Bytes step by 7 and wrap at 256, so the payloads are compared against varied content
        // rather than a constant fill.
        block[i] = static_cast<uint8_t>(i * 7);
    }
    {
        TxPrvTxlFileWriter writer(path.string(), 1u);
        writer.StartSection(1);
        writer.WriteElement(2, static_cast<uint32_t>(block.size()), 1, 1, block.data());
        // The same 250000 bytes again, as 62500 units of 4, so both payloads equal block.
        writer.WriteElement(3, static_cast<uint32_t>(block.size() / 4), 4, 4, block.data());
        writer.EndSection(true);
    }
    const auto bytes = FileBytes(path);
    ASSERT_EQ(bytes.size(), 8u + 16 + 2 * (16 + block.size()));
    // Main unit size 500032 = 2 × (16 + 250000).
    ExpectHeader(HeaderAt(bytes, 8), 1, 2 * (16 + 250000), 1, 3);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), bytes.begin() + 40));
    // The second payload ends the file, so it is compared from bytes.end() back by the block size.
    EXPECT_TRUE(std::equal(block.begin(), block.end(), bytes.end() - static_cast<long>(block.size())));
}

// A file size limit refuses the second main section at its start, inside it
// and just before its end: the file keeps the first one, now flagged as the
// last, and the failure carries the system's reason.
TEST(TxPrvTxlFileWriterTest, RefusedWriteEndsTheDocumentAtItsLastWholeSection)
{
    const std::vector<uint8_t> block(5000, 0x5A);
    // The prologue and a first main section of one 8-byte element.
    constexpr size_t kWhole = 8 + 16 + 16 + 8;
    // kWhole is 48. A limit of 48 refuses the second section's header at its start, 55 stops
    // inside that header, and 5079 is one byte short of the 5032-byte section that would end at
    // 5080.
    for (const size_t limit : {kWhole, kWhole + 7, kWhole + 16 + 16 + block.size() - 1}) {
        SCOPED_TRACE(limit);
        KestroTest::TempDir dir;
        const auto path = dir.File("full.txl");
        {
            TxPrvTxlFileWriter writer(path.string(), 0x12u);
            writer.StartSection(0x1100);
            writer.WriteElement(0x1A11, uint64_t{77});
            writer.EndSection(false);
            // The first section is on disk in full before any limit applies.
            ASSERT_EQ(std::filesystem::file_size(path), kWhole);

            writer.StartSection(0x15A0);
            writer.WriteElement(0x1801, static_cast<uint32_t>(block.size()), 1, 1, block.data());
            // The limit comes after WriteElement because the second section reaches the file only
            // when EndSection writes it.
            ScopedFileSizeLimit full(limit);
            try {
                writer.EndSection(false);
                ADD_FAILURE() << "the refused write was not reported";
            } catch (const std::ios_base::failure& error) {
                // EFBIG ("File too large") is the system's refusal, carried in error.code().
                EXPECT_EQ(error.code().value(), EFBIG);
                EXPECT_STREQ(error.what(), "Could not write file: File too large");
            }
            // The document is closed: nothing more goes to the file.
            EXPECT_THROW(writer.StartSection(0x15A0), std::logic_error);
        }
        const auto bytes = FileBytes(path);
        ASSERT_EQ(bytes.size(), kWhole);
        // The partial second section is gone, and the first section's flags changed from 1 to 3 so
        // it now ends the document; its unit size 24 is one element of 16 + 8.
        ExpectHeader(HeaderAt(bytes, 8), 0x1100, 24, 1, 3);

        // It reads back as a whole document.
        KestroPrivate::TxTxlFileFormat::TxPrvTxlFileReader reader(path.string(), 0x12u);
        // The reader yields the section id, then the element id; after that NextElement returns
        // false and keeps doing so.
        ASSERT_TRUE(reader.NextElement());
        EXPECT_EQ(reader.GetElementId(), 0x1100u);
        ASSERT_TRUE(reader.NextElement());
        EXPECT_EQ(reader.GetElementId(), 0x1A11u);
        EXPECT_FALSE(reader.NextElement());
        EXPECT_FALSE(reader.NextElement());
    }
}

TEST(TxPrvTxlFileWriterTest, RefusedPrologueLeavesNoFile)
{
    KestroTest::TempDir dir;
    const auto path = dir.File("nothing.txl");
    {
        // A 4-byte limit cannot hold the 8-byte prologue, so the constructor throws and no file is
        // left behind.
        ScopedFileSizeLimit full(4);
        EXPECT_THROW(TxPrvTxlFileWriter(path.string(), 0x12u), std::ios_base::failure);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A device that refuses the writes and then the cut-back too: the file ends
// with part of a section, and the failure says so (the write's reason as its
// code, the cut-back's beside it). Refused: the truncation, or the rewrite of
// the last whole section's flags.
TEST(TxPrvTxlFileWriterTest, FailedCutBackIsReported)
{
    const std::vector<uint8_t> block(5000, 0x5A);
    constexpr size_t kWhole = 8 + 16 + 16 + 8;
    for (const bool truncate : {true, false}) {
        SCOPED_TRACE(truncate ? "truncate" : "rewrite");
        KestroTest::TempDir dir;
        const auto path = dir.File("damaged.txl");
        TxPrvTxlFileWriter writer(path.string(), 0x12u);
        writer.StartSection(0x1100);
        writer.WriteElement(0x1A11, uint64_t{77});
        writer.EndSection(false);
        writer.StartSection(0x15A0);
        writer.WriteElement(0x1801, static_cast<uint32_t>(block.size()), 1, 1, block.data());
        // Only this path is limited, to 148 bytes (kWhole + 100), so the second section's write
        // stops partway through. RefuseTruncate or RefuseRewrite then makes one step of the
        // cut-back fail.
        KestroTest::ScopedFileWriteLimit full(path.string(), kWhole + 100);
        if (truncate)
            full.RefuseTruncate(EIO);
        else
            full.RefuseRewrite(EROFS);
        try {
            writer.EndSection(false);
            ADD_FAILURE() << "the refused write was not reported";
        } catch (const KestroCore::KsCutBackFailure& error) {
            EXPECT_EQ(error.code().value(), EFBIG);
            // The write's EFBIG stays the main code, and the cut-back's own errno is reported
            // through CutBackError.
            EXPECT_EQ(error.CutBackError().value(), truncate ? EIO : EROFS);
            EXPECT_EQ(std::string(error.what()),
                      "Could not write file, nor cut it back to its last whole section (" +
                          std::string(truncate ? "Input/output error" : "Read-only file system") +
                          "): File too large");
        }
        EXPECT_THROW(writer.StartSection(0x15A0), std::logic_error);
        // What the file took stays.
        EXPECT_EQ(std::filesystem::file_size(path), truncate ? kWhole + 100 : kWhole);
    }
}

// The limit holds for the file under test only: another file written at the
// same time takes every byte.
TEST(TxPrvTxlFileWriterTest, WriteLimitKeepsToItsFile)
{
    KestroTest::TempDir dir;
    const auto limited = dir.File("limited.txl");
    const auto other = dir.File("other.txl");
    const std::vector<uint8_t> block(5000, 0x5A);
    TxPrvTxlFileWriter first(limited.string(), 0x12u);
    TxPrvTxlFileWriter second(other.string(), 0x12u);
    // The limit is set after both constructors, so both 8-byte prologues are already written.
    KestroTest::ScopedFileWriteLimit full(limited.string(), 100);
    for (TxPrvTxlFileWriter* writer : {&first, &second}) {
        writer->StartSection(0x15A0);
        writer->WriteElement(0x1801, static_cast<uint32_t>(block.size()), 1, 1, block.data());
    }
    EXPECT_THROW(first.EndSection(true), std::ios_base::failure);
    second.EndSection(true);
    // With no whole section to fall back to, the limited file is cut back to its prologue.
    EXPECT_EQ(std::filesystem::file_size(limited), 8u);
    EXPECT_EQ(std::filesystem::file_size(other), 8u + 16u + 16u + block.size());
    // One refused write in total; the unlimited file took every byte.
    EXPECT_EQ(KestroTest::ScopedFileWriteLimit::RefusedWrites(), 1);
}

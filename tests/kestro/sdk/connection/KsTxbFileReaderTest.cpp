/*
 * Checks that KsTxbFileReader parses a binary package: a signature and version, then a main
 * section header whose content opens with a device type element, then sections that each have a
 * 16-byte header of id, unit size, count and flags followed by their bytes. RawBytes assembles
 * such files field by field, and Package works out the main content length for well-formed ones.
 * The fixture's Write stores the bytes in a temporary directory so the reader's constructor can
 * open them by path. Tests cover accepted layouts, the file extension, open errors, each refused
 * field and truncation.
 */
#include "connection/KsTxbFileReader.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ios>
#include <stdexcept>
#include <string>
#include <vector>

using KestroConnection::KsTxbFileReader;

namespace {

// Builds the raw bytes of a package, field by field, little-endian.
class RawBytes
{
public:
    // Low byte first, then high byte, the same little-endian order as U32.
    RawBytes& U16(uint16_t aValue)
    {
        mBytes.push_back(static_cast<uint8_t>(aValue));
        mBytes.push_back(static_cast<uint8_t>(aValue >> 8));
        return *this;
    }
    RawBytes& U32(uint32_t aValue)
    {
        // Shifts of 0, 8, 16 and 24 emit the bytes from low to high, so 0x00000050 becomes 50 00
        // 00 00.
        for (int shift = 0; shift < 32; shift += 8) {
            mBytes.push_back(static_cast<uint8_t>(aValue >> shift));
        }
        return *this;
    }
    RawBytes& Header(uint32_t aId, uint32_t aUnitSize, uint32_t aCount, uint32_t aFlags)
    {
        return U32(aId).U32(aUnitSize).U32(aCount).U32(aFlags);
    }
    RawBytes& Bytes(const std::vector<uint8_t>& aBytes)
    {
        mBytes.insert(mBytes.end(), aBytes.begin(), aBytes.end());
        return *this;
    }
    // Defaults to the accepted signature and version 5; tests pass other values to build refused
    // prologues.
    RawBytes& Prologue(uint32_t aSignature = KsTxbFileReader::SIGNATURE, uint32_t aVersion = 5)
    {
        return U32(aSignature).U32(aVersion);
    }
    // Main section header and device type element, with the given content length.
    RawBytes& MainStart(uint32_t aContentLength, uint16_t aDeviceType = 7)
    {
        // The main header has count 1 and flags 3, the shape the reader accepts. The device type
        // element is a 16-byte header with unit size 2 and count 1, followed by its 2-byte value,
        // which is why the smallest content length is 18.
        return Header(KsTxbFileReader::ID_MAIN_SECTION, aContentLength, 1, 3)
            .Header(KsTxbFileReader::ID_DEVICE_TYPE, 2, 1, 0)
            .U16(aDeviceType);
    }
    const std::vector<uint8_t>& Get() const { return mBytes; }

private:
    std::vector<uint8_t> mBytes;
};

// Bytes count up from aFirst and wrap past 255, so different sections get data that can be told
// apart.
std::vector<uint8_t> Filled(size_t aLength, uint8_t aFirst)
{
    std::vector<uint8_t> bytes(aLength);
    for (size_t i = 0; i < aLength; ++i) {
        bytes[i] = static_cast<uint8_t>(aFirst + i);
    }
    return bytes;
}

// A well-formed package with the given sections.
RawBytes Package(uint16_t aDeviceType, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& aSections)
{
    // The 18 covers the device type element. Each section adds its 16-byte header plus one byte
    // per element, since sections are written with unit size 1 and a count equal to their length.
    uint32_t content = 18;
    for (const auto& section : aSections) {
        content += 16 + static_cast<uint32_t>(section.second.size());
    }
    RawBytes raw;
    raw.Prologue().MainStart(content, aDeviceType);
    for (const auto& section : aSections) {
        raw.Header(section.first, 1, static_cast<uint32_t>(section.second.size()), 0).Bytes(section.second);
    }
    return raw;
}

class KsTxbFileReaderTest : public ::testing::Test
{
protected:
    // Writes in binary mode so no byte is translated. Opening again with the same name truncates
    // the file, so loops that reuse a name get fresh contents each time.
    std::string Write(const std::vector<uint8_t>& aBytes, const std::string& aName = "package.txb")
    {
        const auto path = mDir.File(aName);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
        return path.string();
    }

    KestroTest::TempDir mDir;
};

} // namespace

TEST_F(KsTxbFileReaderTest, ReadsDeviceTypeAndSectionsInFileOrder)
{
    const RawBytes raw = Package(14, {{KsTxbFileReader::ID_FIRMWARE, Filled(10, 1)},
                                      {KsTxbFileReader::ID_FPGA_ALGORITHM, Filled(20, 100)}});
    // Main section content: device type 18, then 16 + 10 and 16 + 20.
    EXPECT_EQ(raw.Get()[12], 80);

    // The offset 12 checked above is the low byte of the main header's unit size field, which
    // follows the 8 prologue bytes and the 4-byte id: 18 + 26 + 36 = 80.
    const KsTxbFileReader reader(Write(raw.Get()));
    EXPECT_EQ(reader.GetDeviceType(), 14);
    ASSERT_EQ(reader.GetSections().size(), 2u);
    EXPECT_EQ(reader.GetSections()[0].mId, KsTxbFileReader::ID_FIRMWARE);
    EXPECT_EQ(reader.GetSections()[0].mData, Filled(10, 1));
    EXPECT_EQ(reader.GetSections()[1].mId, KsTxbFileReader::ID_FPGA_ALGORITHM);
    EXPECT_EQ(reader.GetSections()[1].mData, Filled(20, 100));
}

TEST_F(KsTxbFileReaderTest, PackageWithOnlyTheDeviceTypeAndEmptySections)
{
    const KsTxbFileReader onlyType(Write(Package(9, {}).Get()));
    EXPECT_EQ(onlyType.GetDeviceType(), 9);
    EXPECT_TRUE(onlyType.GetSections().empty());

    // A section with count 0 is kept with empty data rather than dropped, and the section after it
    // still reads.
    const KsTxbFileReader emptySection(Write(Package(9, {{0x100008, {}}, {0x100009, {1}}}).Get()));
    ASSERT_EQ(emptySection.GetSections().size(), 2u);
    EXPECT_TRUE(emptySection.GetSections()[0].mData.empty());
}

TEST_F(KsTxbFileReaderTest, ExtensionIsCheckedWithoutRegardToCase)
{
    const auto bytes = Package(3, {}).Get();
    EXPECT_NO_THROW(KsTxbFileReader(Write(bytes, "UPPER.TXB")));
    EXPECT_NO_THROW(KsTxbFileReader(Write(bytes, "mixed.TxB")));
    // Only a final .txb extension passes. A different extension, no extension, or .txb followed by
    // another one is refused with logic_error before the contents matter.
    for (const char* name : {"package.bin", "package", "package.txb.old"}) {
        try {
            KsTxbFileReader reader(Write(bytes, name));
            ADD_FAILURE() << "accepted " << name;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Firmware upgrade file must be a Tavrix Binary file (txb)") << name;
        }
    }
}

TEST_F(KsTxbFileReaderTest, FilesThatDoNotOpenReportTheErrorNumber)
{
    // A directory with the right extension gets past the extension check, so it is the open itself
    // that fails.
    std::filesystem::create_directory(mDir.File("folder.txb"));
    struct Case
    {
        std::string path;
        int error;
    };
    // The message carries the errno value from the failed open, for example ENOENT for a missing
    // file.
    const Case cases[] = {{mDir.File("missing.txb").string(), ENOENT}, {mDir.File("folder.txb").string(), EISDIR}};
    for (const auto& c : cases) {
        try {
            KsTxbFileReader reader(c.path);
            ADD_FAILURE() << "opened " << c.path;
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(e.what()), "Could not open file - Error code: " + std::to_string(c.error));
        }
    }
}

TEST_F(KsTxbFileReaderTest, MalformedPackagesAreRefused)
{
    const char* noFirmware = "File does not contain firmware data.";
    const char* mainError = "Error reading main section from file";
    struct Case
    {
        const char* name;
        RawBytes raw;
        std::string text;
    };
    // Versions 2 and 6 are refused while 5 passes, and a main header must have flags 3 and count
    // 1. The other structural faults all end in the no-firmware text: a wrong main or device type
    // id, a device type not of size 2, or lengths that do not fit the content. The last row needs
    // its count refused as larger than what remains, not wrapped around a 32-bit remainder.
    const Case cases[] = {
        {"wrong signature", RawBytes().Prologue(0x23456789).MainStart(18), "Wrong signature file."},
        {"version 2", RawBytes().Prologue(KsTxbFileReader::SIGNATURE, 2).MainStart(18), "Wrong document version."},
        {"version 6", RawBytes().Prologue(KsTxbFileReader::SIGNATURE, 6).MainStart(18), "Wrong document version."},
        {"main header not a section",
         RawBytes().Prologue().Header(KsTxbFileReader::ID_MAIN_SECTION, 18, 1, 0).Header(0x100001, 2, 1, 0).U16(1),
         mainError},
        {"main header count 2",
         RawBytes().Prologue().Header(KsTxbFileReader::ID_MAIN_SECTION, 18, 2, 1).Header(0x100001, 2, 1, 0).U16(1),
         mainError},
        {"wrong main id", RawBytes().Prologue().Header(0x15A0, 18, 1, 3).Header(0x100001, 2, 1, 0).U16(1),
         noFirmware},
        {"device type id", RawBytes().Prologue().Header(0x100000, 18, 1, 3).Header(0x100005, 2, 1, 0).U16(1),
         noFirmware},
        {"device type size", RawBytes().Prologue().Header(0x100000, 20, 1, 3).Header(0x100001, 4, 1, 0).U32(1),
         noFirmware},
        {"content shorter than the device type", RawBytes().Prologue().MainStart(0), noFirmware},
        {"content length 17", RawBytes().Prologue().MainStart(17), noFirmware},
        {"header does not fit", RawBytes().Prologue().MainStart(18 + 5).Bytes(Filled(5, 0)), noFirmware},
        {"section longer than the content",
         RawBytes().Prologue().MainStart(18 + 16 + 4).Header(0x100005, 1, 5, 0).Bytes(Filled(5, 0)), noFirmware},
        {"huge section count",
         RawBytes().Prologue().MainStart(18 + 16 + 4).Header(0x100005, 1, 0xFFFFFFF0u, 0).Bytes(Filled(4, 0)),
         noFirmware},
        {"count that wraps a 32-bit remainder",
         RawBytes().Prologue().MainStart(0xFFFFFFFFu).Header(0x100005, 1, 0xFFFFFFFFu, 0).Bytes(Filled(4, 0)),
         noFirmware},
    };
    // Only logic_error counts as a refusal; any other exception type fails the row with its
    // message.
    for (const auto& c : cases) {
        try {
            KsTxbFileReader reader(Write(c.raw.Get()));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(e.what()), c.text) << c.name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

TEST_F(KsTxbFileReaderTest, TruncatedFilesFailAsStreamErrors)
{
    // The full file is 8 prologue bytes, 16 for the main header, 16 + 2 for the device type, 16
    // for the section header and 64 data bytes, 122 in all. A cut at 40 falls just before the
    // device type value, and one at 42 falls just before the section header.
    const std::vector<uint8_t> full = Package(5, {{0x100005, Filled(64, 0)}}).Get();
    // Cut inside the signature, version, headers, device type and section data.
    for (size_t length : {size_t(0), size_t(3), size_t(6), size_t(20), size_t(40), size_t(42), size_t(60),
                          full.size() - 1}) {
        const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_THROW(KsTxbFileReader(Write(cut)), std::ios_base::failure) << length;
    }
    // A main section that claims more than the file holds.
    RawBytes claimsMore;
    // Here the section count fits inside the claimed content, so the reader goes on reading and
    // runs past the end of the 8 data bytes. That surfaces as ios_base::failure rather than a
    // logic_error.
    claimsMore.Prologue().MainStart(0x7FFFFFFF).Header(0x100005, 1, 0x7FFFFF00, 0).Bytes(Filled(8, 0));
    EXPECT_THROW(KsTxbFileReader(Write(claimsMore.Get())), std::ios_base::failure);
}

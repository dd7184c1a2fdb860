/*
 * Exercises TxPrvTxlFileReader on documents made by TxPrvTxlFileWriter and on hand-built byte
 * streams. A document is an 8-byte prologue (signature, version) followed by main sections. Every
 * element, whether section or value, starts with a 16-byte little-endian header of id, unit size,
 * count and flags, and a section's unit size is the byte length of its content. The reader walks
 * elements with NextElement, descending into nested sections and returning false at each section
 * end, and also offers typed, strided and in-place value reads plus raw header, byte and seek
 * access. Malformed structure surfaces as std::logic_error, running out of file as
 * std::ios_base::failure.
 */
#include "core/TxPrvTxlFileReader.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsBufferProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsTextProperty.h"
#include "core/TxPrvTxlFileWriter.h"

#include "ExceptionText.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <ios>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using KestroCore::KsProperty;
using KestroPrivate::TxTxlFileFormat::TxPrvTxlFileReader;
using KestroPrivate::TxTxlFileFormat::TxPrvTxlFileWriter;
using KestroTest::ExpectError;

namespace {

// Flag bit that marks a header as a section; plain value elements here use flags 0.
constexpr uint32_t sSection = 1;
// The section flag plus the bit that marks the final main section, after which the reader stops
// walking.
constexpr uint32_t sLast = 3;

// Raw bytes of a document, for files the writer would never produce.
class RawDocument
{
public:
    // Appends the least significant byte first, the little-endian order the reader decodes, so
    // U32(0x04030201) adds the bytes 01 02 03 04.
    RawDocument& U32(uint32_t aValue)
    {
        for (int shift = 0; shift < 32; shift += 8) {
            mBytes.push_back(static_cast<uint8_t>(aValue >> shift));
        }
        return *this;
    }
    RawDocument& U16(uint16_t aValue)
    {
        mBytes.push_back(static_cast<uint8_t>(aValue));
        mBytes.push_back(static_cast<uint8_t>(aValue >> 8));
        return *this;
    }
    // The defaults give a signature present in the signature table and version 5, the version the
    // writer records; cases below show that versions 3, 4 and 5 are read.
    RawDocument& Prologue(uint32_t aSignature = 0x23456789, uint32_t aVersion = 5)
    {
        return U32(aSignature).U32(aVersion);
    }
    // Writes only the 16-byte header; the caller appends the content bytes that the unit size and
    // count promise, or deliberately fewer.
    RawDocument& Header(uint32_t aId, uint32_t aUnitSize, uint32_t aCount, uint32_t aFlags)
    {
        return U32(aId).U32(aUnitSize).U32(aCount).U32(aFlags);
    }
    // Padding with a recognizable byte, used where the content length matters but its value does
    // not.
    RawDocument& Fill(size_t aLength, uint8_t aByte = 0xEE)
    {
        mBytes.insert(mBytes.end(), aLength, aByte);
        return *this;
    }
    // Writes the bytes verbatim in binary mode; reusing a name overwrites the previous file, which
    // the case loop below relies on.
    std::string Save(const KestroTest::TempDir& aDir, const std::string& aName = "raw.txl") const
    {
        const auto path = aDir.File(aName);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(mBytes.data()), static_cast<std::streamsize>(mBytes.size()));
        return path.string();
    }

private:
    std::vector<uint8_t> mBytes;
};

// Walks the whole document; returns "" or the kind and text of the error.
std::string WalkAll(const std::string& aPath, uint32_t aExpectedSignature = 0)
{
    try {
        TxPrvTxlFileReader reader(aPath, aExpectedSignature);
        // Two ends of a main section in a row: the last one has been read.
        int mainEnds = 0;
        // The step cap turns a reader that never reports the end into the result "endless walk"
        // instead of a hang.
        for (int step = 0; step < 1000; ++step) {
            if (reader.NextElement()) {
                mainEnds = 0;
                // Sizing in 64 bits keeps unit size × count from wrapping before the read; the
                // reader itself then checks the request against the element.
                std::vector<uint8_t> values(uint64_t{reader.GetUnitSize()} * reader.GetCount());
                reader.ReadElementValues(values.data(), reader.GetUnitSize(), reader.GetCount(),
                                         reader.GetUnitSize());
            } else if (!reader.IsInNestedSection() && ++mainEnds == 2) {
                return "";
            }
        }
        return "endless walk";
    } catch (const std::ios_base::failure& error) {
        return std::string("io: ") + error.what();
    } catch (const std::logic_error& error) {
        return std::string("logic: ") + error.what();
    }
}

// ASSERT_TRUE inside a void helper returns only from the helper, so the calling test goes on after
// a missing element; the header fields are checked before any read of the values.
void ExpectElement(TxPrvTxlFileReader& aReader, uint32_t aId, uint32_t aUnitSize, uint32_t aCount)
{
    ASSERT_TRUE(aReader.NextElement());
    EXPECT_EQ(aReader.GetElementId(), aId);
    EXPECT_EQ(aReader.GetUnitSize(), aUnitSize);
    EXPECT_EQ(aReader.GetCount(), aCount);
}

} // namespace

TEST(TxPrvTxlFileReaderTest, EveryElementTypeRoundTrips)
{
    KestroTest::TempDir dir;
    const auto path = dir.File("types.txl").string();
    // The three fields are written as three elements, each a column taken with stride
    // sizeof(Echo), and read back into the same layout.
    struct Echo
    {
        int32_t mDistance;
        uint16_t mChannel;
        uint64_t mTimestamp;
    };
    const Echo echoes[] = {{-5, 3, 100}, {70000, 65535, 200}, {0, 0, 300}};
    const uint32_t block[] = {10, 20, 30, 40};
    {
        TxPrvTxlFileWriter writer(path, 0x6789ABCDu);
        writer.StartSection(0x1100);
        writer.WriteElement(0x01, int8_t{-8});
        writer.WriteElement(0x02, uint8_t{200});
        writer.WriteElement(0x03, int16_t{-1600});
        writer.WriteElement(0x04, uint16_t{60000});
        writer.WriteElement(0x05, int32_t{-320000});
        writer.WriteElement(0x06, uint32_t{4000000000u});
        writer.WriteElement(0x07, 1.5f);
        writer.WriteElement(0x08, int64_t{-64});
        writer.WriteElement(0x09, uint64_t{0xFEDCBA9876543210});
        writer.WriteElement(0x0A, 2.25);
        writer.WriteTextElement(0x0B, "text");
        writer.WriteTextElement(0x0C, "");
        writer.StartSection(0x1800);
        // The writer's argument order is count, unit size, stride, source; the reader's
        // ReadElementValues takes unit size, count, stride.
        writer.WriteElement(0x1801, 3, 4, sizeof(Echo), &echoes[0].mDistance);
        writer.WriteElement(0x1805, 3, 2, sizeof(Echo), &echoes[0].mChannel);
        writer.WriteElement(0x1807, 3, 8, sizeof(Echo), &echoes[0].mTimestamp);
        writer.StartSection(0x1101); // empty, nested twice
        writer.EndSection(false);
        writer.EndSection(false);
        writer.WriteElement(0x0D, 4, 4, 4, block);
        writer.EndSection(false);
        writer.StartSection(0x15A0);
        writer.EndSection(true);
    }

    TxPrvTxlFileReader reader(path, 0x6789ABCDu);
    EXPECT_EQ(reader.GetSignature(), 0x6789ABCDu);
    EXPECT_EQ(reader.GetVersion(), 5u);
    // No element has been loaded yet, so there is no element data.
    EXPECT_EQ(reader.GetElementData(), nullptr);
    // Content of 0x1100: 12 value headers of 16 bytes each and their 46 value bytes, the nested
    // 0x1800 as 16 + 106, and 0x0D as 16 + 16, for 392 bytes in all; a section's count is 1.
    ExpectElement(reader, 0x1100, 16 * 12 + 1 + 1 + 2 + 2 + 4 + 4 + 4 + 8 + 8 + 8 + 4 + 0 + (16 + 106) + 32, 1);
    EXPECT_TRUE(reader.GetCurrentElement().IsSection());
    EXPECT_FALSE(reader.IsInNestedSection());
    ExpectElement(reader, 0x01, 1, 1);
    EXPECT_EQ(reader.ReadElementValue<int8_t>(), -8);
    ExpectElement(reader, 0x02, 1, 1);
    EXPECT_EQ(reader.ReadElementValue<uint8_t>(), 200);
    ExpectElement(reader, 0x03, 2, 1);
    EXPECT_EQ(reader.ReadElementValue<int16_t>(), -1600);
    ExpectElement(reader, 0x04, 2, 1);
    EXPECT_EQ(reader.ReadElementValue<uint16_t>(), 60000);
    ExpectElement(reader, 0x05, 4, 1);
    EXPECT_EQ(reader.ReadElementValue<int32_t>(), -320000);
    ExpectElement(reader, 0x06, 4, 1);
    EXPECT_EQ(reader.ReadElementValue<uint32_t>(), 4000000000u);
    ExpectElement(reader, 0x07, 4, 1);
    EXPECT_EQ(reader.ReadElementValue<float>(), 1.5f);
    ExpectElement(reader, 0x08, 8, 1);
    EXPECT_EQ(reader.ReadElementValue<int64_t>(), -64);
    ExpectElement(reader, 0x09, 8, 1);
    EXPECT_EQ(reader.ReadElementValue<uint64_t>(), 0xFEDCBA9876543210u);
    ExpectElement(reader, 0x0A, 8, 1);
    EXPECT_EQ(reader.ReadElementValue<double>(), 2.25);
    ExpectElement(reader, 0x0B, 1, 4);
    EXPECT_EQ(reader.ReadElementText(), "text");
    // An empty text is stored with unit size 1 and count 0.
    ExpectElement(reader, 0x0C, 1, 0);
    EXPECT_EQ(reader.ReadElementText(), "");

    // 106 = three column elements (16 + 12, 16 + 6, 16 + 24) plus the 16-byte header of the empty
    // 0x1101.
    ExpectElement(reader, 0x1800, 106, 1);
    EXPECT_TRUE(reader.IsInNestedSection());
    Echo read[3] = {};
    ExpectElement(reader, 0x1801, 4, 3);
    reader.ReadElementValues(&read[0].mDistance, 4, 3, sizeof(Echo));
    ExpectElement(reader, 0x1805, 2, 3);
    reader.ReadElementValues(&read[0].mChannel, 2, 3, sizeof(Echo));
    ExpectElement(reader, 0x1807, 8, 3);
    reader.ReadElementValues(&read[0].mTimestamp, 8, 3, sizeof(Echo));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read[i].mDistance, echoes[i].mDistance);
        EXPECT_EQ(read[i].mChannel, echoes[i].mChannel);
        EXPECT_EQ(read[i].mTimestamp, echoes[i].mTimestamp);
    }
    // An empty section still has count 1, with unit size 0.
    ExpectElement(reader, 0x1101, 0, 1);
    // Each false ends one section, innermost first, and clears the element data; the walk then
    // resumes in the enclosing section.
    EXPECT_FALSE(reader.NextElement()); // end of 0x1101
    EXPECT_EQ(reader.GetElementData(), nullptr);
    EXPECT_FALSE(reader.NextElement()); // end of 0x1800
    ExpectElement(reader, 0x0D, 4, 4);
    EXPECT_FALSE(reader.IsInNestedSection());
    uint32_t values[4] = {};
    // This form takes only the count and derives the unit size from the pointed-to type.
    reader.ReadElementValues(values, 4);
    EXPECT_EQ(values[3], 40u);
    EXPECT_FALSE(reader.NextElement()); // end of the main section 0x1100

    // The call after a main section ends loads the following main section.
    ExpectElement(reader, 0x15A0, 0, 1);
    // It was written with EndSection(true), so its header carries the final flag.
    EXPECT_TRUE(reader.GetCurrentElement().IsFinal());
    EXPECT_FALSE(reader.NextElement());
    EXPECT_FALSE(reader.NextElement()); // after the last main section, always false
    EXPECT_FALSE(reader.NextElement());
}

TEST(TxPrvTxlFileReaderTest, EveryPropertyKindRoundTrips)
{
    using namespace KestroCore;
    KestroTest::TempDir dir;
    const auto path = dir.File("configuration.txo").string();

    // Each kind twice: filled with values, and empty to load the file into.
    using Factory = std::function<std::unique_ptr<KsProperty>(bool)>;
    const std::vector<Factory> factories = {
        [](bool aFill) {
            auto p = std::make_unique<KsIntegerProperty>(8, 1, 0x10, 0, 2, "signed 16", true);
            if (aFill) {
                p->ForceValueLocked(0, -1234);
                p->SetCountLocked(3);
                p->ForceValueLocked(2, 77);
            }
            return std::unique_ptr<KsProperty>(std::move(p));
        },
        [](bool aFill) {
            auto p = std::make_unique<KsIntegerProperty>(8, 1, 0x11, 0, 8, "unsigned 64", false);
            if (aFill) {
                p->ForceValueUnsignedLocked(0, 0xF000000000000001u);
            }
            return std::unique_ptr<KsProperty>(std::move(p));
        },
        [](bool aFill) {
            auto p = std::make_unique<KsFloatProperty>(8, 1, 0x20, 0, 4, 0, 3, "float");
            if (aFill) {
                p->ForceValueLocked(0, -2.5f);
            }
            return std::unique_ptr<KsProperty>(std::move(p));
        },
        [](bool aFill) {
            // A 2-byte device value kept in a 4-byte slot.
            auto p = std::make_unique<KsFloatProperty>(8, 1, 0x21, 0, 2, 10, 1, "scaled float");
            if (aFill) {
                p->ForceValueLocked(0, -12.3f);
                p->SetCountLocked(2);
                p->ForceValueLocked(1, 3000.0f);
            }
            return std::unique_ptr<KsProperty>(std::move(p));
        },
        [](bool aFill) {
            auto p = std::make_unique<KsBoolProperty>(8, 1, 0x30, 0, "bool");
            if (aFill) {
                p->ForceValueLocked(0, true);
                p->SetCountLocked(2);
                p->ForceValueLocked(1, false);
            }
            return std::unique_ptr<KsProperty>(std::move(p));
        },
        [](bool aFill) {
            auto p = std::make_unique<KsTextProperty>(8, 1, 0x40, 0, 16, KsTextProperty::ENCODING_ASCII, "ascii");
            if (aFill) {
                p->ForceValueLocked(0, std::string("Device name"));
            }
            return std::unique_ptr<KsProperty>(std::move(p));
        },
        [](bool aFill) {
            auto p = std::make_unique<KsTextProperty>(8, 1, 0x41, 0, 16, KsTextProperty::ENCODING_UTF8, "utf8");
            if (aFill) {
                p->ForceValueLocked(0, std::string("D\xC3\xA9j\xC3\xA0"));
            }
            return std::unique_ptr<KsProperty>(std::move(p));
        },
        [](bool aFill) {
            auto p = std::make_unique<KsTextProperty>(8, 1, 0x42, 0, 16, KsTextProperty::ENCODING_UTF16, "utf16");
            if (aFill) {
                p->ForceValueLocked(0, std::u16string(u"Wide"));
            }
            return std::unique_ptr<KsProperty>(std::move(p));
        },
        [](bool aFill) {
            auto p = std::make_unique<KsBitFieldProperty>(8, 1, 0x50, 0, 4, "bits");
            if (aFill) {
                p->ForceValueLocked(0, 0x80000005u);
            }
            return std::unique_ptr<KsProperty>(std::move(p));
        },
        [](bool aFill) {
            auto p = std::make_unique<KsEnumProperty>(8, 1, 0x60, 0, 1, false, "enum");
            p->AddEnumPairLocked(0, "Off");
            p->AddEnumPairLocked(5, "On");
            if (aFill) {
                p->ForceValueLocked(0, 5);
            }
            return std::unique_ptr<KsProperty>(std::move(p));
        },
        [](bool aFill) {
            auto p = std::make_unique<KsBufferProperty>(8, 1, 0x70, 0, 6, "buffer");
            if (aFill) {
                const uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0x7F, 0x80, 0x01};
                p->ForceValueLocked(0, bytes, sizeof(bytes));
            }
            return std::unique_ptr<KsProperty>(std::move(p));
        },
    };

    std::vector<std::unique_ptr<KsProperty>> filled;
    std::vector<std::unique_ptr<KsProperty>> loaded;
    // filled and loaded stay index-aligned, which the comparison below relies on.
    for (const Factory& factory : factories) {
        filled.push_back(factory(true));
        loaded.push_back(factory(false));
    }
    {
        TxPrvTxlFileWriter writer(path, 0x12345678u);
        // All properties go into one main section, which is also the final one.
        writer.StartSection(2);
        for (const auto& property : filled) {
            writer.WriteProperty(property.get());
        }
        writer.EndSection(true);
    }

    // Loaded the way a configuration is loaded: raw storage by element id.
    TxPrvTxlFileReader reader(path, 0x12345678u);
    // The first element is the main section header itself.
    ASSERT_TRUE(reader.NextElement());
    size_t seen = 0;
    while (reader.NextElement()) {
        // Elements are matched by id, so the check does not depend on the order in which the
        // writer emits them.
        auto match = std::find_if(loaded.begin(), loaded.end(),
                                  [&](const auto& aProperty) { return aProperty->GetId() == reader.GetElementId(); });
        ASSERT_NE(match, loaded.end()) << reader.GetElementId();
        std::vector<uint8_t> bytes(size_t{reader.GetUnitSize()} * reader.GetCount());
        reader.ReadElementValues(bytes.data(), reader.GetUnitSize(), reader.GetCount(), reader.GetUnitSize());
        (*match)->ForceRawStorageLocked(bytes.data(), reader.GetCount(), reader.GetUnitSize());
        ++seen;
    }
    EXPECT_EQ(seen, filled.size());
    for (size_t i = 0; i < filled.size(); ++i) {
        SCOPED_TRACE(filled[i]->GetDescription());
        // Counts must match first, because the loop below reads both properties index by index.
        ASSERT_EQ(loaded[i]->Count(), filled[i]->Count());
        for (size_t index = 0; index < filled[i]->Count(); ++index) {
            EXPECT_EQ(loaded[i]->GetStringValueLocked(index), filled[i]->GetStringValueLocked(index));
        }
    }
    EXPECT_EQ(loaded[3]->GetStorage(), filled[3]->GetStorage()); // negative scaled value sign-extended back
}

TEST(TxPrvTxlFileReaderTest, TwoMainSectionsTheFirstNotLast)
{
    KestroTest::TempDir dir;
    // Content length 24 = one 16-byte header plus two 4-byte values; sSection without the last bit
    // makes the reader go on to a second main section.
    const auto path =
        RawDocument().Prologue().Header(0x1100, 24, 1, sSection).Header(7, 4, 2, 0).U32(1).U32(2)
            .Header(0x15A0, 0, 1, sLast).Save(dir);
    TxPrvTxlFileReader reader(path, 0x23456789u);
    ExpectElement(reader, 0x1100, 24, 1);
    ExpectElement(reader, 7, 4, 2);
    uint32_t second = 0;
    // GetElementData points at the element's raw little-endian values; the second value starts 4
    // bytes in.
    std::memcpy(&second, reader.GetElementData() + 4, sizeof(second));
    EXPECT_EQ(second, 2u);
    EXPECT_FALSE(reader.NextElement());
    ExpectElement(reader, 0x15A0, 0, 1);
    // The second main section carries the final flag, so the walk stays finished after it.
    EXPECT_FALSE(reader.NextElement());
    EXPECT_FALSE(reader.NextElement());
}

TEST(TxPrvTxlFileReaderTest, ValueReadsMustMatchTheElement)
{
    KestroTest::TempDir dir;
    // Section length 26 = a 16-byte header plus five 2-byte values; the raw value bytes run 01
    // through 0A.
    const auto path = RawDocument().Prologue().Header(1, 26, 1, sLast).Header(2, 2, 5, 0).U32(0x04030201)
                          .U32(0x08070605).U16(0x0A09).Save(dir);
    TxPrvTxlFileReader reader(path, 0);
    ASSERT_TRUE(reader.NextElement());
    ExpectElement(reader, 2, 2, 5);
    const std::string wrongSize = "Trying to read the wrong number of elements, or with a wrong size.";
    uint16_t values[6] = {0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC};
    // Counts 4 and 6 are refused, and so is unit 1 × count 10, which covers the same 10 bytes: the
    // unit size and the count must each match exactly.
    ExpectError<std::logic_error>([&] { reader.ReadElementValues(values, 2, 4, 2); }, wrongSize);
    ExpectError<std::logic_error>([&] { reader.ReadElementValues(values, 2, 6, 2); }, wrongSize);
    ExpectError<std::logic_error>([&] { reader.ReadElementValues(values, 1, 10, 1); }, wrongSize);
    // A single-value read needs count 1, so it fails on this 5-value element.
    ExpectError<std::logic_error>([&] { (void)reader.ReadElementValue<uint16_t>(); }, wrongSize);
    EXPECT_EQ(values[0], 0xCCCC); // nothing copied
    // Text reads demand unit size 1, which is checked apart from the count.
    ExpectError<std::logic_error>([&] { (void)reader.ReadElementText(); }, "Wrong unit size of a text element.");
    // A full read copies exactly five values and leaves the sixth slot as it was.
    reader.ReadElementValues(values, 5);
    EXPECT_EQ(values[0], 0x0201);
    EXPECT_EQ(values[4], 0x0A09);
    EXPECT_EQ(values[5], 0xCCCC);
    // Into every other 16-bit slot.
    uint16_t spread[10] = {};
    // A stride of 4 bytes puts the values in slots 0, 2, 4, 6 and 8, so the second value 0x0403
    // lands in spread[2] and the odd slots stay 0.
    reader.ReadElementValues(spread, 2, 5, 4);
    EXPECT_EQ(spread[2], 0x0403);
    EXPECT_EQ(spread[3], 0);
    EXPECT_EQ(spread[8], 0x0A09);
}

// The values in place carry the checks of ReadElementValues, and those of
// several elements of one main section stay valid together until the next
// main section is loaded.
TEST(TxPrvTxlFileReaderTest, ValuesInPlaceOfSeveralElementsOfOneMainSection)
{
    KestroTest::TempDir dir;
    // Section length 60 = element 2 (16 + 8) + element 3 (16 + 4) + element 4 (16 + 0); element 5
    // follows as the final main section.
    const auto path = RawDocument()
                          .Prologue()
                          .Header(1, 16 + 8 + 16 + 4 + 16, 1, sSection)
                          .Header(2, 4, 2, 0)
                          .U32(11)
                          .U32(12)
                          .Header(3, 2, 2, 0)
                          .U16(21)
                          .U16(22)
                          .Header(4, 1, 0, 0)
                          .Header(5, 0, 1, sLast)
                          .Save(dir);
    TxPrvTxlFileReader reader(path, 0);
    ASSERT_TRUE(reader.NextElement());
    ExpectElement(reader, 2, 4, 2);
    const std::string wrongSize = "Trying to read the wrong number of elements, or with a wrong size.";
    // GetElementValues(unit size, count) returns a pointer into the loaded main section and
    // refuses mismatches with the same text as ReadElementValues.
    ExpectError<std::logic_error>([&] { (void)reader.GetElementValues(4, 3); }, wrongSize);
    ExpectError<std::logic_error>([&] { (void)reader.GetElementValues(2, 4); }, wrongSize);
    const uint8_t* first = reader.GetElementValues(4, 2);
    ExpectElement(reader, 3, 2, 2);
    const uint8_t* second = reader.GetElementValues(2, 2);
    ExpectElement(reader, 4, 1, 0);
    // A count of 0 means no values, so the pointer is null.
    EXPECT_EQ(reader.GetElementValues(1, 0), nullptr);
    uint32_t value32 = 0;
    // first is still read here after two later NextElement calls within the same main section.
    std::memcpy(&value32, first + 4, sizeof(value32));
    EXPECT_EQ(value32, 12u);
    uint16_t value16 = 0;
    std::memcpy(&value16, second + 2, sizeof(value16));
    EXPECT_EQ(value16, 22u);
    EXPECT_FALSE(reader.NextElement());
    // A section header whose count is not 1 does not describe its content.
    ExpectElement(reader, 5, 0, 1);
    // Unit size 0 means zero value bytes, so the pointer is null.
    EXPECT_EQ(reader.GetElementValues(0, 1), nullptr);
}

TEST(TxPrvTxlFileReaderTest, ReadsNeverLeaveTheCurrentElement)
{
    // A nested section whose count is not 1: its header does not describe
    // its 2 content bytes, so value and text reads of it are refused.
    KestroTest::TempDir dir;
    // Main section length 34 = nested header 16 + 1 fill byte + a value header 16 + its byte 'z';
    // the nested section's unit size 1 says that its content is only the fill byte.
    const auto path = RawDocument()
                          .Prologue()
                          .Header(1, 34, 1, sLast)
                          .Header(2, 1, 0x270001, sSection)
                          .Fill(1)
                          .Header(3, 1, 1, 0)
                          .Fill(1, 'z')
                          .Save(dir);
    TxPrvTxlFileReader reader(path, 0);
    ASSERT_TRUE(reader.NextElement());
    ExpectElement(reader, 2, 1, 0x270001);
    const std::string wrongSize = "Trying to read the wrong number of elements, or with a wrong size.";
    // The buffer is large enough, so the refusal comes from the reader's own check and not from a
    // lack of room.
    std::vector<uint8_t> bytes(0x270001);
    ExpectError<std::logic_error>([&] { reader.ReadElementValues(bytes.data(), 1, 0x270001, 1); }, wrongSize);
    ExpectError<std::logic_error>([&] { (void)reader.GetElementValues(1, 0x270001); }, wrongSize);
    // Text reads of this element get the size error, not the unit-size error, because its unit
    // size is 1.
    ExpectError<std::logic_error>([&] { (void)reader.ReadElementText(); }, wrongSize);
    // Its single content byte cannot hold an element.
    ExpectError<std::logic_error>([&] { reader.NextElement(); }, "Error reading main section from file");
}

TEST(TxPrvTxlFileReaderTest, PrologueAndOpenErrors)
{
    KestroTest::TempDir dir;
    // Open failures are logic errors whose text carries the error code reported when opening.
    ExpectError<std::logic_error>([&] { TxPrvTxlFileReader(dir.File("missing.txl").string(), 0); },
                                  "Could not open file - Error code: 2");
    ExpectError<std::logic_error>([&] { TxPrvTxlFileReader(dir.Path().string(), 0); },
                                  "Could not open file - Error code: 21");
    const auto record = RawDocument().Prologue(0x23456789, 3).Header(1, 0, 1, sLast).Save(dir, "record.txl");
    // Version 3 is read here, and version 4 further below.
    EXPECT_EQ(TxPrvTxlFileReader(record, 0).GetVersion(), 3u);
    // The expected signature differs from the file's 0x23456789, so the file is refused.
    ExpectError<std::logic_error>([&] { TxPrvTxlFileReader(record, 0x43218765); }, "Wrong signature file.");
    for (const uint32_t version : {0u, 2u, 6u, 0xFFFFFFFFu}) {
        const auto path = RawDocument().Prologue(0x23456789, version).Header(1, 0, 1, sLast).Save(dir);
        ExpectError<std::logic_error>([&] { TxPrvTxlFileReader(path, 0); }, "Wrong document version.");
    }
    const auto shortFile = RawDocument().U32(0x23456789).Save(dir, "short.txl");
    // Only 4 of the 8 prologue bytes exist, so the stream fails with std::ios_base::failure rather
    // than a logic error.
    EXPECT_THROW(TxPrvTxlFileReader(shortFile, 0), std::ios_base::failure);
}

TEST(TxPrvTxlFileReaderTest, MalformedDocumentsAreRefused)
{
    const std::string mainError = "logic: Error reading main section from file";
    const std::string endOfFile = "io: Unexpected end of file.";
    struct Case
    {
        const char* mName;
        RawDocument mDocument;
        std::string mExpected;
    };
    // Truncation ends in an io error, and inconsistent structure ends in the main section error.
    // The wrap cases show that unit size × count is not taken in 32 bits: 0x10000 × 0x10000 would
    // wrap to 0, and 0x40000001 × 4 would wrap to 4, which would fit the 4 value bytes present. A
    // missing last flag sends the reader past the end looking for another main section, and the 4
    // GiB size fails on the short file instead of being read.
    const Case cases[] = {
        {"sound document", RawDocument().Prologue().Header(1, 20, 1, sLast).Header(2, 4, 1, 0).U32(9), ""},
        {"trailing bytes after the last section are not read",
         RawDocument().Prologue().Header(1, 0, 1, sLast).Fill(5), ""},
        {"no main section at all", RawDocument().Prologue(), endOfFile},
        {"main header is not a section", RawDocument().Prologue().Header(1, 0, 1, 0), mainError},
        {"main section count is not 1", RawDocument().Prologue().Header(1, 0, 2, sLast), mainError},
        {"main section asks for 4 GiB", RawDocument().Prologue().Header(1, 0xFFFFFFFF, 1, sLast).Fill(64),
         endOfFile},
        {"main section truncated", RawDocument().Prologue().Header(1, 32, 1, sLast).Fill(20), endOfFile},
        {"main header truncated", RawDocument().Prologue().U32(1).U32(0), endOfFile},
        {"missing last flag", RawDocument().Prologue().Header(1, 20, 1, sSection).Header(2, 4, 1, 0).U32(9),
         endOfFile},
        {"element header runs past its section", RawDocument().Prologue().Header(1, 8, 1, sLast).Fill(8),
         mainError},
        {"element values run past their section",
         RawDocument().Prologue().Header(1, 20, 1, sLast).Header(2, 4, 2, 0).U32(9), mainError},
        {"unit size x count wraps in 32 bits",
         RawDocument().Prologue().Header(1, 16, 1, sLast).Header(2, 0x10000, 0x10000, 0), mainError},
        {"unit size x count wraps to a small size",
         RawDocument().Prologue().Header(1, 20, 1, sLast).Header(2, 0x40000001, 4, 0).U32(9), mainError},
        {"nested section runs past the main section",
         RawDocument().Prologue().Header(1, 32, 1, sLast).Header(2, 100, 1, sSection).Fill(16), mainError},
        {"element runs past its nested section",
         RawDocument()
             .Prologue()
             .Header(1, 56, 1, sLast)
             .Header(2, 20, 1, sSection)
             .Header(3, 8, 1, 0)
             .Fill(8)
             .Header(4, 0, 0, 0),
         mainError},
        {"header straddles the end of a nested section",
         RawDocument().Prologue().Header(1, 40, 1, sLast).Header(2, 8, 1, sSection).Header(3, 0, 0, 0).Fill(8),
         mainError},
    };
    KestroTest::TempDir dir;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.mName);
        // Every case saves to the same default name, overwriting the previous document.
        const std::string result = WalkAll(test.mDocument.Save(dir));
        // The stream's failure texts may carry a suffix of the library.
        EXPECT_TRUE(test.mExpected.empty() ? result.empty() : result.starts_with(test.mExpected)) << result;
    }
}

TEST(TxPrvTxlFileReaderTest, RawHeadersIndexMainSectionsAndSeekRestartsTheWalk)
{
    KestroTest::TempDir dir;
    const auto path = dir.File("frames.txl").string();
    {
        // Writes an empty 0x1100 main section, then three 0x15A0 frames each holding its frame
        // number, with the third marked final.
        TxPrvTxlFileWriter writer(path, 0x16162727u);
        writer.StartSection(0x1100);
        writer.EndSection(false);
        for (uint32_t frame = 0; frame < 3; ++frame) {
            writer.StartSection(0x15A0);
            writer.WriteElement(0x1701, frame);
            writer.EndSection(frame == 2);
        }
    }
    TxPrvTxlFileReader reader(path, 0);
    std::vector<std::streampos> frames;
    for (;;) {
        // The position is taken before the header is read, so SeekTopLevel can return there.
        const std::streampos position = reader.tellg();
        const auto header = reader.ReadSectionHeader();
        if (header.mId == 0x15A0) {
            frames.push_back(position);
        }
        // Skips the section's content by its unit size, landing on the next main header.
        reader.seekg(header.mUnitSize, std::ios::cur);
        if (header.IsFinal()) {
            break;
        }
    }
    ASSERT_EQ(frames.size(), 3u);
    // Nothing follows the final section, so another header read runs out of file.
    EXPECT_THROW(reader.ReadSectionHeader(), std::ios_base::failure);

    // SeekTopLevel restarts the element walk at the start of a main section; 20 = an element
    // header of 16 + one uint32_t.
    reader.SeekTopLevel(frames[1]);
    ExpectElement(reader, 0x15A0, 20, 1);
    ExpectElement(reader, 0x1701, 4, 1);
    EXPECT_EQ(reader.ReadElementValue<uint32_t>(), 1u);
    // Ending frame 1 lets the walk go on into frame 2 without another seek.
    EXPECT_FALSE(reader.NextElement());
    ExpectElement(reader, 0x15A0, 20, 1);
    ExpectElement(reader, 0x1701, 4, 1);
    EXPECT_EQ(reader.ReadElementValue<uint32_t>(), 2u);
    // Offset 8 lies just past the prologue, where the first main section begins.
    reader.SeekTopLevel(8);
    ExpectElement(reader, 0x1100, 0, 1);

    uint8_t bytes[4] = {};
    reader.SeekTopLevel(0);
    EXPECT_EQ(reader.ReadBytes(bytes, 4), 4u);
    // Offset 0 reads the prologue; 0x27 is the low byte of the signature 0x16162727.
    EXPECT_EQ(bytes[0], 0x27);
}

TEST(TxPrvTxlFileReaderTest, RawReadsAreLittleEndianAndBoundedByTheFile)
{
    KestroTest::TempDir dir;
    // The content is the bytes 34 12 AA BB.
    const auto path = RawDocument().Prologue(9, 4).Header(0x15A0, 4, 1, sLast).U16(0x1234).U16(0xBBAA).Save(dir);
    TxPrvTxlFileReader reader(path, 0);
    // ReadMainSectionHeader reads and checks a header without starting the element walk, so raw
    // reads can follow straight after it.
    const auto header = reader.ReadMainSectionHeader();
    EXPECT_EQ(header.mId, 0x15A0u);
    EXPECT_EQ(header.mUnitSize, 4u);
    EXPECT_TRUE(header.IsSection());
    EXPECT_TRUE(header.IsFinal());
    EXPECT_EQ(reader.ReadU16(), 0x1234);
    // U16(0xBBAA) stored AA first, so the raw bytes come out as AA, BB.
    EXPECT_EQ(reader.ReadBytes(uint64_t{2}), (std::vector<uint8_t>{0xAA, 0xBB}));
    // All four content bytes have been used and the file ends here.
    EXPECT_THROW(reader.ReadU16(), std::ios_base::failure);

    // A length beyond the file is refused before anything is allocated.
    TxPrvTxlFileReader huge(path, 0);
    EXPECT_THROW(huge.ReadBytes(uint64_t{1} << 62), std::ios_base::failure);
    TxPrvTxlFileReader past(path, 0);
    past.ReadSectionHeader();
    // After the header only 4 content bytes remain, so a read of 5 is refused.
    EXPECT_THROW(past.ReadBytes(uint64_t{5}), std::ios_base::failure);

    // A header without the section flag, and a final section with count 2, are both refused by the
    // checked header read.
    for (const auto& [flags, count] : {std::pair{0u, 1u}, std::pair{sLast, 2u}}) {
        const auto bad = RawDocument().Prologue().Header(1, 0, count, flags).Save(dir, "bad.txl");
        TxPrvTxlFileReader badReader(bad, 0);
        ExpectError<std::logic_error>([&] { (void)badReader.ReadMainSectionHeader(); },
                                      "Error reading main section from file");
    }
}

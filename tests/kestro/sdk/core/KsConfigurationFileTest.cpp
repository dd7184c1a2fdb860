/*
 * Tests saving a property container to a configuration file and loading it back. OpenAndReadHeader
 * checks the signature and returns a reader plus the header entries. ReadConfiguration, which must
 * come after it on that reader, stores the configuration section's elements into a container. The
 * Sensor helper builds a fixed set of properties, Load runs both steps and returns any error text,
 * and WriteFile builds files by hand with TxPrvTxlFileWriter. The tests cover the header,
 * signatures, skipped elements, narrower and wider element widths, whole-file rollback on refusal,
 * and what Save leaves on disk when it fails.
 */
#include "core/KsConfigurationFile.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsBufferProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "core/TxPrvTxlFileReader.h"
#include "core/TxPrvTxlFileWriter.h"

#include "ExceptionText.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <sys/resource.h>

using KestroCore::KsConfigurationFile;
using KestroCore::KsEnumProperty;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsTextProperty;
using KestroPrivate::TxTxlFileFormat::TxPrvTxlFileWriter;
using KestroTest::MessageOf;

namespace {

// Files are written with this signature and, except where a test passes 0 or SIGNATURE + 1, opened
// expecting it.
constexpr uint32_t SIGNATURE = 0x4B43;
constexpr uint32_t CONFIG = KsProperty::CAT_CONFIGURATION;
constexpr uint32_t CALIBRATION = KsProperty::CAT_CALIBRATION;
constexpr uint32_t EDITABLE = KsProperty::F_EDITABLE;

// A sensor's properties: an integer (0x10, 0..1000), a float (0x11, 0..50),
// an enum (0x12, values 1 and 2), a text (0x13), a read-only configuration
// integer (0x14) and a calibration integer (0x20).
struct Sensor
{
    // Every property is seeded from the arguments, and the second Gain element gets aInteger + 1,
    // so a load can be checked element by element. Fixed and Offset also start at aInteger, so
    // still reading the loading sensor's value (5 in the tests) proves they were passed over.
    Sensor(int64_t aInteger, float aFloat, uint64_t aEnum, const std::string& aText)
    {
        // The fifth argument is the unit size: Gain is an unsigned 2-byte integer, the width that
        // the refusal messages for 0x10 report.
        auto* integer = new KsIntegerProperty(CONFIG, EDITABLE, 0x10, 0, 2, "Gain", false);
        integer->SetLimits(0, 1000);
        // The count must reach 2 before ForceValueLocked writes index 1.
        integer->SetCountLocked(2);
        integer->ForceValueLocked(0, aInteger);
        integer->ForceValueLocked(1, aInteger + 1);
        // The 0 after the unit size is what the tests call a float without a scale (compare 10 in
        // the scaled cases), so a narrower element for 0x11 is refused.
        auto* real = new KsFloatProperty(CONFIG, EDITABLE, 0x11, 0, 4, 0, 2, "Range");
        real->SetLimits(0.0f, 50.0f);
        real->ForceValueLocked(0, aFloat);
        auto* enumeration = new KsEnumProperty(CONFIG, EDITABLE, 0x12, 0, 4, true, "Mode");
        enumeration->AddEnumPair(1, "Near");
        enumeration->AddEnumPair(2, "Far");
        enumeration->ForceValueLocked(0, aEnum);
        // Its 16 bytes of storage are why the 17-letter text in the narrower-element cases is
        // refused.
        auto* text = new KsTextProperty(CONFIG, EDITABLE, 0x13, 0, 16, KsTextProperty::ENCODING_ASCII, "Name");
        {
            // The lock is held only for the ForceStringValue call and released at the end of the
            // block.
            const auto lock = text->Lock();
            text->ForceStringValue(0, aText);
        }
        // Flags 0 leave this property not editable, so ReadConfiguration skips its element and it
        // keeps aInteger.
        auto* fixed = new KsIntegerProperty(CONFIG, 0, 0x14, 0, 4, "Fixed", false);
        fixed->ForceValueLocked(0, aInteger);
        // The calibration category is why loading never writes this one, even when the file holds
        // an element for 0x20.
        auto* calibration = new KsIntegerProperty(CALIBRATION, EDITABLE, 0x20, 0, 4, "Offset", false);
        calibration->ForceValueLocked(0, aInteger);
        for (KsProperty* property : std::initializer_list<KsProperty*>{integer, real, enumeration, text, fixed, calibration}) {
            mProperties.AddProperty(property);
        }
    }

    // The id must exist in mProperties and be of type P. The property's lock is held while aGet
    // runs, and aGet's return value is returned.
    template <typename P, typename F>
    auto Read(uint32_t aId, F&& aGet) const
    {
        const auto& property = *dynamic_cast<const P*>(mProperties.FindProperty(aId));
        const auto lock = property.Lock();
        return aGet(property);
    }

    // aIndex selects the element, so Integer(1) reads the second Gain value set in the
    // constructor.
    int64_t Integer(size_t aIndex = 0) const { return Read<KsIntegerProperty>(0x10, [&](auto& p) { return p.Value(aIndex); }); }
    float Float() const { return Read<KsFloatProperty>(0x11, [](auto& p) { return p.Value(0); }); }
    uint32_t Enum() const { return Read<KsEnumProperty>(0x12, [](auto& p) { return p.Value(0); }); }
    std::string Text() const { return Read<KsTextProperty>(0x13, [](auto& p) { return p.GetStringValue(0); }); }
    int64_t Fixed() const { return Read<KsIntegerProperty>(0x14, [](auto& p) { return p.Value(0); }); }
    int64_t Calibration() const { return Read<KsIntegerProperty>(0x20, [](auto& p) { return p.Value(0); }); }


    KsPropertiesContainer mProperties;
};

// Reads the whole file as raw bytes, so a test can check that Save left an existing file
// unchanged.
std::string Contents(const std::filesystem::path& aPath)
{
    std::ifstream file(aPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Reads only the header; a FormatError or other exception from OpenAndReadHeader reaches the
// caller.
std::vector<KsConfigurationFile::HeaderEntry> Header(const std::filesystem::path& aPath)
{
    std::vector<KsConfigurationFile::HeaderEntry> header;
    KsConfigurationFile::OpenAndReadHeader(aPath.string(), SIGNATURE, header);
    return header;
}

// Turns any exception from the two reading steps into its message through MessageOf; the tests
// expect "" when loading succeeds. aWritten is set only if ReadConfiguration returns, to the size
// of its result, which the tests treat as the number of properties stored.
std::string Load(const std::filesystem::path& aPath, Sensor& aSensor, size_t* aWritten = nullptr)
{
    return MessageOf([&] {
        std::vector<KsConfigurationFile::HeaderEntry> header;
        auto reader = KsConfigurationFile::OpenAndReadHeader(aPath.string(), SIGNATURE, header);
        const auto written = KsConfigurationFile::ReadConfiguration(*reader, aSensor.mProperties);
        if (aWritten != nullptr) {
            *aWritten = written.size();
        }
    });
}

// A hand-built file: the usual header, then configuration elements written
// by the callback.
template <typename F>
void WriteFile(const std::filesystem::path& aPath, F&& aElements)
{
    // Writing starts at construction with the signature, followed by a header section holding only
    // a sensor name.
    TxPrvTxlFileWriter writer(aPath.string(), SIGNATURE);
    writer.StartSection(KsConfigurationFile::SECTION_HEADER);
    writer.WriteTextElement(KsConfigurationFile::ELEMENT_SENSOR_NAME, "Hand");
    // false leaves room for a further section. StructuralFaults shows that a header closed with
    // true, as the last section, is read as a file without a main section.
    writer.EndSection(false);
    writer.StartSection(KsConfigurationFile::SECTION_CONFIGURATION);
    aElements(writer);
    // true closes the configuration section as the file's last section.
    writer.EndSection(true);
}

} // namespace

// The loading sensor starts from different values (5, 1.0, 1, "Back"), so each restored value can
// be told apart from one left unchanged.
TEST(KsConfigurationFileTest, SaveThenLoadRestoresTheConfiguration)
{
    KestroTest::TempDir folder;
    const auto path = folder.File("sensor.txo");
    Sensor saved(700, 12.5f, 2, "Front");
    // The arguments after the signature are a time, a name, an empty comment and a serial text;
    // the header assertions show each one as its own entry.
    KsConfigurationFile::Save(path.string(), SIGNATURE, 0x1122334455667788ULL, "Sensor one", "", "SN-42",
                              saved.mProperties);

    const auto header = Header(path);
    // Four entries in a fixed order: id 21 carrying the time, the name, id 23 carrying the
    // comment, and the serial text.
    ASSERT_EQ(header.size(), 4u);
    EXPECT_EQ(header[0].mId, 21u);
    EXPECT_EQ(header[0].mTime, 0x1122334455667788ULL);
    EXPECT_EQ(header[1].mText, "Sensor one");
    EXPECT_EQ(header[2].mId, 23u);
    EXPECT_EQ(header[2].mText, ""); // an empty comment is an element of count 0
    EXPECT_EQ(header[3].mText, "SN-42");

    Sensor loaded(5, 1.0f, 1, "Back");
    size_t written = 0;
    EXPECT_EQ(Load(path, loaded, &written), "");
    // The four written are Gain, Range, Mode and Name; Fixed (read-only) and Offset (calibration)
    // are passed over.
    EXPECT_EQ(written, 4u); // the read-only property is skipped
    EXPECT_EQ(loaded.Integer(0), 700);
    EXPECT_EQ(loaded.Integer(1), 701);
    EXPECT_FLOAT_EQ(loaded.Float(), 12.5f);
    EXPECT_EQ(loaded.Enum(), 2u);
    EXPECT_EQ(loaded.Text(), "Front");
    EXPECT_EQ(loaded.Fixed(), 5);
    EXPECT_EQ(loaded.Calibration(), 5); // never written: not configuration
}

// Three malformed files: a header alone marked as the last section, a configuration section with
// no header before it, and a header followed by section 7 instead of the configuration section.
TEST(KsConfigurationFileTest, StructuralFaults)
{
    KestroTest::TempDir folder;
    const auto lastHeader = folder.File("last-header.txo");
    {
        TxPrvTxlFileWriter writer(lastHeader.string(), SIGNATURE);
        writer.StartSection(KsConfigurationFile::SECTION_HEADER);
        writer.WriteTextElement(KsConfigurationFile::ELEMENT_COMMENT, "cut short");
        writer.EndSection(true);
    }
    const auto noHeader = folder.File("no-header.txo");
    {
        TxPrvTxlFileWriter writer(noHeader.string(), SIGNATURE);
        writer.StartSection(KsConfigurationFile::SECTION_CONFIGURATION);
        writer.EndSection(true);
    }
    const auto wrongMain = folder.File("wrong-main.txo");
    {
        TxPrvTxlFileWriter writer(wrongMain.string(), SIGNATURE);
        writer.StartSection(KsConfigurationFile::SECTION_HEADER);
        writer.EndSection(false);
        writer.StartSection(7);
        writer.EndSection(true);
    }
    Sensor sensor(5, 1.0f, 1, "Back");
    EXPECT_EQ(Load(lastHeader, sensor), "Cannot find a main section in the configuration file");
    // The header-only file still yields its one comment entry, so that fault is found only when
    // the main section is looked for.
    EXPECT_EQ(Header(lastHeader).size(), 1u);
    EXPECT_EQ(Load(noHeader, sensor), "Configuration file has no header");
    // A wrong main section produces the same message as a missing header.
    EXPECT_EQ(Load(wrongMain, sensor), "Configuration file has no header");
    try {
        // OpenAndReadHeader alone throws here, as a FormatError of kind NoHeader, before any
        // configuration is read.
        Header(noHeader);
        FAIL();
    } catch (const KsConfigurationFile::FormatError& error) {
        EXPECT_EQ(error.GetKind(), KsConfigurationFile::FormatError::Kind::NoHeader);
    }

    std::vector<KsConfigurationFile::HeaderEntry> header;
    // The file is well formed, so the only fault left is the signature that differs by one.
    EXPECT_EQ(MessageOf([&] { KsConfigurationFile::OpenAndReadHeader(lastHeader.string(), SIGNATURE + 1, header); }),
              "Wrong signature file.");
}

// A sensor model without a signature of its own (0) loads a configuration
// file of any signature; saving still needs one.
TEST(KsConfigurationFileTest, ExpectedSignatureZeroLoadsAnySignature)
{
    // The signatures tried include the top of the uint32_t range; none is 0, since Save refuses 0.
    KestroTest::TempDir folder;
    Sensor saved(640, 7.5f, 2, "Side");
    for (const uint32_t signature : {SIGNATURE, 0x16162727u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(signature);
        // Each signature gets its own file name because Save refuses a path that already exists.
        const auto path = folder.File("any-" + std::to_string(signature) + ".txo");
        KsConfigurationFile::Save(path.string(), signature, 0, "Sensor", "", "SN-1", saved.mProperties);
        Sensor loaded(5, 1.0f, 1, "Back");
        const std::string message = MessageOf([&] {
            std::vector<KsConfigurationFile::HeaderEntry> header;
            auto reader = KsConfigurationFile::OpenAndReadHeader(path.string(), 0, header);
            // With 0 expected, the reader still reports the signature actually stored in the file.
            EXPECT_EQ(reader->GetSignature(), signature);
            // A failing ASSERT returns only from this lambda, which skips ReadConfiguration; the
            // value checks below then fail as well.
            ASSERT_EQ(header.size(), 4u);
            EXPECT_EQ(header[1].mText, "Sensor");
            KsConfigurationFile::ReadConfiguration(*reader, loaded.mProperties);
        });
        EXPECT_EQ(message, "");
        EXPECT_EQ(loaded.Integer(0), 640);
        EXPECT_EQ(loaded.Text(), "Side");
    }
}

TEST(KsConfigurationFileTest, SkippedElements)
{
    KestroTest::TempDir folder;
    const auto path = folder.File("skipped.txo");
    WriteFile(path, [](TxPrvTxlFileWriter& aWriter) {
        // An element with a count of 0 and no data stores nothing, so Gain keeps 5.
        aWriter.WriteElement(0x10, 0, 2, 2, nullptr);  // count 0
        aWriter.WriteElement<uint32_t>(0x99, 3);         // unknown id
        aWriter.WriteElement<uint32_t>(0x14, 77);        // read-only
        aWriter.WriteElement<uint32_t>(0x20, 9);         // not configuration
        aWriter.WriteElement<uint32_t>(0x12, 2);
    });
    Sensor sensor(5, 1.0f, 1, "Back");
    size_t written = 0;
    EXPECT_EQ(Load(path, sensor, &written), "");
    // Only the Mode element is stored; the empty, unknown, read-only and calibration elements are
    // passed over without an error.
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(sensor.Integer(), 5);
    EXPECT_EQ(sensor.Fixed(), 5);
    EXPECT_EQ(sensor.Calibration(), 5);
    EXPECT_EQ(sensor.Enum(), 2u);
}

// A file saved by this program loads into a later model of the sensor in
// which one saved property is no configuration property any more (passed
// over like an id the sensor lacks) and two have grown: their narrower
// values are zero-extended, also the signed one's, as the same bytes from
// the device would be.
TEST(KsConfigurationFileTest, FileOfAnEarlierModelLoads)
{
    // The saving model has an extra signed 2-byte Offset (0x15) holding -300, which the loading
    // model declares 8 bytes wide.
    KestroTest::TempDir folder;
    const auto path = folder.File("earlier.txo");
    Sensor saved(700, 12.5f, 2, "Front");
    auto* offset = new KsIntegerProperty(CONFIG, EDITABLE, 0x15, 0, 2, "Offset", true);
    offset->SetLimits(-1000, 1000);
    offset->ForceValueLocked(0, -300);
    saved.mProperties.AddProperty(offset);
    KsConfigurationFile::Save(path.string(), SIGNATURE, 0, "Sensor one", "", "SN-42", saved.mProperties);

    Sensor later(5, 1.0f, 1, "Back");
    // After this, lookups for 0x11 find the calibration Range, as Float() reading 1.0 shows, so
    // the saved float element is passed over.
    auto* range = new KsFloatProperty(CALIBRATION, EDITABLE, 0x11, 0, 4, 0, 2, "Range");
    range->ForceValueLocked(0, 1.0f);
    later.mProperties.AddProperty(range, true);
    // The later Gain is 4 bytes wide and starts with one element at 5; loading the 2-byte file
    // element brings both 700 and 701 back.
    auto* gain = new KsIntegerProperty(CONFIG, EDITABLE, 0x10, 0, 4, "Gain", false);
    gain->SetLimits(0, 100000);
    gain->ForceValueLocked(0, 5);
    later.mProperties.AddProperty(gain, true);
    auto* wideOffset = new KsIntegerProperty(CONFIG, EDITABLE, 0x15, 0, 8, "Offset", true);
    wideOffset->SetLimits(-100000, 100000);
    wideOffset->ForceValueLocked(0, 0);
    later.mProperties.AddProperty(wideOffset);

    size_t written = 0;
    EXPECT_EQ(Load(path, later, &written), "");
    // Range is missing from the count because it is a calibration property in this model.
    EXPECT_EQ(written, 4u); // gain, mode, name and offset
    EXPECT_EQ(later.Integer(0), 700);
    EXPECT_EQ(later.Integer(1), 701);
    EXPECT_FLOAT_EQ(later.Float(), 1.0f);
    EXPECT_EQ(later.Enum(), 2u);
    EXPECT_EQ(later.Text(), "Front");
    // -300 in 2 bytes is 0xFED4; zero-extended into 8 bytes it reads as 65236, not -300.
    EXPECT_EQ(later.Read<KsIntegerProperty>(0x15, [](auto& p) { return p.Value(0); }), 0xFED4); // -300 in 2 bytes
}

// An element narrower than its property is stored as the property stores
// raw device values: integers of every kind zero-extended (a signed
// integer's too), a float's raw values sign-extended, a buffer's values in
// zeroed slots, a text's as its texts. Where that storage refuses, the
// property's own refusal reaches the caller; a stored value outside the
// limits is refused too.
TEST(KsConfigurationFileTest, NarrowerElementsAreStoredAsDeviceValues)
{
    // Each case pairs a fresh property with one hand-written element for id 0x40 and expects
    // either the text of element 0 or the refusal message.
    struct Case
    {
        const char* mName;
        std::function<KsProperty*()> mProperty;
        std::function<void(TxPrvTxlFileWriter&)> mElement;
        std::string mValue;   // the text of element 0 after loading
        std::string mMessage; // or the refusal
    };
    constexpr uint32_t id = 0x40;
    // Returns a factory instead of a property, so each loop pass gets a new property for its own
    // container.
    const auto integer = [](uint32_t aUnitSize, bool aSigned, int64_t aMinimum, int64_t aMaximum) {
        return [=]() -> KsProperty* {
            auto* property = new KsIntegerProperty(CONFIG, EDITABLE, id, 0, aUnitSize, "Value", aSigned);
            property->SetLimits(aMinimum, aMaximum);
            return property;
        };
    };
    // A buffer property of 4-byte values; the narrower case expects the 2 file bytes 01 A5
    // followed by two zero bytes.
    const auto buffer = []() -> KsProperty* { return new KestroCore::KsBufferProperty(CONFIG, EDITABLE, id, 0, 4, "Table"); };
    const auto text = []() -> KsProperty* {
        return new KsTextProperty(CONFIG, EDITABLE, id, 0, 16, KsTextProperty::ENCODING_ASCII, "Name");
    };
    const std::vector<Case> cases = {
        {"unsigned 1 -> 4", integer(4, false, 0, 1000), [](auto& w) { w.template WriteElement<uint8_t>(id, 0xFF); },
         "255", ""},
        {"signed 1 -> 2", integer(2, true, -1000, 1000), [](auto& w) { w.template WriteElement<uint8_t>(id, 0xFF); },
         "255", ""},
        {"signed 2 -> 8", integer(8, true, -100000, 100000),
         [](auto& w) { w.template WriteElement<int16_t>(id, -2); }, "65534", ""},
        {"signed 1 -> 4", integer(4, true, -1000, 1000), [](auto& w) { w.template WriteElement<int8_t>(id, -128); },
         "128", ""},
        {"bit field 2 -> 4",
         []() -> KsProperty* { return new KestroCore::KsBitFieldProperty(CONFIG, EDITABLE, id, 0, 4, "Bits"); },
         [](auto& w) { w.template WriteElement<uint16_t>(id, 0x8001); }, "1000000000000001", ""},
        {"enumeration 1 -> 4",
         []() -> KsProperty* {
             // The pair 0x81 lets the case check that a 1-byte 0x81 stays 0x81 (129) and is not
             // sign-extended to a negative value.
             auto* property = new KsEnumProperty(CONFIG, EDITABLE, id, 0, 4, true, "Mode");
             property->AddEnumPair(1, "Near");
             property->AddEnumPair(0x81, "Far");
             return property;
         },
         [](auto& w) { w.template WriteElement<uint8_t>(id, 0x81); }, "Far", ""},
        {"scaled float 1 -> 2",
         []() -> KsProperty* { return new KsFloatProperty(CONFIG, EDITABLE, id, 0, 2, 10, 1, "Offset"); },
         [](auto& w) { w.template WriteElement<int8_t>(id, -5); }, "-0.5", ""},
        {"float without a scale 2 -> 4",
         []() -> KsProperty* { return new KsFloatProperty(CONFIG, EDITABLE, id, 0, 4, 0, 1, "Range"); },
         [](auto& w) { w.template WriteElement<uint16_t>(id, 5); }, "",
         "Configuration element 0x40 has a unit size of 2 bytes, which the property's floats cannot take."},
        {"buffer 2 -> 4", buffer, [](auto& w) { w.template WriteElement<uint16_t>(id, 0xA501); }, "01A50000", ""},
        {"buffer 8 -> 4", buffer, [](auto& w) { w.template WriteElement<uint64_t>(id, 1); }, "",
         "Buffer too large. Verify property size. Property id: 0x40"},
        {"buffer of values without bytes", buffer, [](auto& w) { w.WriteElement(id, 0xFFFFFFFF, 0, 0, nullptr); }, "",
         "Configuration element 0x40 has values of 0 bytes."},
        {"text of 4-byte pieces", text, [](auto& w) { w.WriteElement(id, 1, 4, 4, "Abcd"); }, "Abcd", ""},
        {"text longer than the property", text, [](auto& w) { w.WriteTextElement(id, "Seventeen letters"); }, "",
         "Property storage size is too small."},
        {"text of values without bytes", text, [](auto& w) { w.WriteElement(id, 0xFFFFFFFF, 0, 0, nullptr); }, "",
         "Configuration element 0x40 has values of 0 bytes."},
        {"stored value outside the limits", integer(4, true, -100, 100),
         [](auto& w) { w.template WriteElement<int8_t>(id, -101); }, "", // 155
         "Configuration element 0x40 holds a value outside the property's limits."},
    };
    // Each case gets its own folder and container, so a refusal in one case cannot leak into the
    // next. Worked values: int16 -2 is 0xFFFE = 65534; int8 -128 is 0x80 = 128; scaled int8 -5
    // over 10 is -0.5; int8 -101 is 0x9B = 155, above the limit of 100.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.mName);
        KestroTest::TempDir folder;
        const auto path = folder.File("narrow.txo");
        WriteFile(path, [&](TxPrvTxlFileWriter& aWriter) { test.mElement(aWriter); });
        KsPropertiesContainer properties;
        KsProperty* property = test.mProperty();
        properties.AddProperty(property);
        const std::string message = MessageOf([&] {
            std::vector<KsConfigurationFile::HeaderEntry> header;
            auto reader = KsConfigurationFile::OpenAndReadHeader(path.string(), SIGNATURE, header);
            KsConfigurationFile::ReadConfiguration(*reader, properties);
        });
        EXPECT_EQ(message, test.mMessage);
        if (test.mMessage.empty()) {
            // A successful load leaves exactly one element.
            EXPECT_EQ(property->Count(), 1u);
            EXPECT_EQ(property->GetStringValueLocked(0), test.mValue);
        } else {
            // The property starts with no elements, so a count of 0 shows that the refused element
            // stored nothing.
            EXPECT_EQ(property->Count(), 0u);
        }
    }
}

// A file saved by this program from a model in which one configuration
// property is wider than in the loading sensor: the wider values are stored
// truncated, as the property stores raw device values, when every one fits
// the loading property's unit size (read signed for signed integers and
// floats), and read back as saved. A value that the truncation would change
// refuses the file naming the element, even where the truncated value would
// lie within the limits; nothing of the file is then stored.
TEST(KsConfigurationFileTest, WiderElementsLoadWhenTheirValuesFit)
{
    // The saving model's 0x15 is wider than the loading sensor's. Loading is checked both for the
    // property's value and for the sensor's other values.
    struct Case
    {
        const char* mName;
        std::function<KsProperty*()> mSaved;   // the saving model's property
        std::function<KsProperty*()> mLoading; // the loading sensor's
        std::string mValue;                    // its element 0 after loading
        std::string mMessage;                  // or the refusal
    };
    constexpr uint32_t id = 0x15;
    // These properties set no limits, so a refusal in these cases comes only from the fit check.
    const auto integer = [](uint32_t aUnitSize, bool aSigned, int64_t aValue) {
        return [=]() -> KsProperty* {
            auto* property = new KsIntegerProperty(CONFIG, EDITABLE, id, 0, aUnitSize, "Offset", aSigned);
            property->ForceValueLocked(0, aValue);
            return property;
        };
    };
    const auto bits = [](uint32_t aUnitSize, uint64_t aValue) {
        return [=]() -> KsProperty* {
            auto* property = new KestroCore::KsBitFieldProperty(CONFIG, EDITABLE, id, 0, aUnitSize, "Bits");
            property->ForceValueLocked(0, aValue);
            return property;
        };
    };
    // Scale 10: -12.5 is stored raw as -125, which fits a signed 2-byte value. 4000 becomes 40000,
    // above 32767, and is refused.
    const auto scaled = [](uint32_t aUnitSize, float aValue) {
        return [=]() -> KsProperty* {
            auto* property = new KsFloatProperty(CONFIG, EDITABLE, id, 0, aUnitSize, 10, 1, "Tilt");
            property->ForceValueLocked(0, aValue);
            return property;
        };
    };
    const std::string doesNotFit = "Configuration element 0x15 holds a value that does not fit the property's ";
    // Fit examples: 65536 + 700 would truncate to 700 and 65536 - 300 to -300, yet both are
    // refused. int32_t min - 1 is refused in 4 bytes, and 0x18001 has bit 16 set.
    const std::vector<Case> cases = {
        {"unsigned 4 -> 2", integer(4, false, 65000), integer(2, false, 0), "65000", ""},
        {"unsigned 4 -> 2, too large", integer(4, false, 65536 + 700), integer(2, false, 0), "", doesNotFit + "2 bytes."},
        {"signed 4 -> 2, negative", integer(4, true, -300), integer(2, true, 0), "-300", ""},
        {"signed 4 -> 2, too large", integer(4, true, 65536 - 300), integer(2, true, 0), "", doesNotFit + "2 bytes."},
        {"signed 8 -> 4, lowest", integer(8, true, std::numeric_limits<int32_t>::min()), integer(4, true, 0), "-2147483648", ""},
        {"signed 8 -> 4, too small", integer(8, true, int64_t{std::numeric_limits<int32_t>::min()} - 1), integer(4, true, 0), "",
         doesNotFit + "4 bytes."},
        {"bit field 8 -> 2", bits(8, 0x8001), bits(2, 0), "1000000000000001", ""},
        {"bit field 8 -> 2, high bit", bits(8, 0x18001), bits(2, 0), "", doesNotFit + "2 bytes."},
        {"scaled float 4 -> 2", scaled(4, -12.5f), scaled(2, 0.0f), "-12.5", ""},
        {"scaled float 4 -> 2, too large", scaled(4, 4000.0f), scaled(2, 0.0f), "", doesNotFit + "2 bytes."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.mName);
        KestroTest::TempDir folder;
        const auto path = folder.File("wider.txo");
        Sensor saved(700, 12.5f, 2, "Front");
        saved.mProperties.AddProperty(test.mSaved());
        KsConfigurationFile::Save(path.string(), SIGNATURE, 0, "Sensor one", "", "SN-42", saved.mProperties);

        Sensor loading(5, 1.0f, 1, "Back");
        KsProperty* property = test.mLoading();
        loading.mProperties.AddProperty(property);
        // Taken before loading, so a refused file can be shown to leave this property as it was.
        const std::string before = property->GetStringValueLocked(0);
        EXPECT_EQ(Load(path, loading), test.mMessage);
        EXPECT_EQ(property->GetStringValueLocked(0), test.mMessage.empty() ? test.mValue : before);
        // Gain and Name show the whole file was dropped on refusal, not only the 0x15 element.
        EXPECT_EQ(loading.Integer(0), test.mMessage.empty() ? 700 : 5);
        EXPECT_EQ(loading.Text(), test.mMessage.empty() ? "Front" : "Back");
    }
}

// A file that forces what it likes into a sensor is refused as a whole: every
// property changed before the bad element is restored. (An element for a
// calibration property is passed over, see SkippedElements.)
TEST(KsConfigurationFileTest, RefusedElementsRestoreEverything)
{
    struct Case
    {
        const char* mName;
        std::function<void(TxPrvTxlFileWriter&)> mBadElement;
        std::string mMessage;
    };
    // Each bad element follows valid Name and Mode changes, so the checks show those earlier
    // changes undone. The enum value 9 has no pair and is reported with the limits message.
    const std::vector<Case> cases = {
        {"wider value that does not fit", [](TxPrvTxlFileWriter& aWriter) { aWriter.WriteElement<uint32_t>(0x10, 0x10005); },
         "Configuration element 0x10 holds a value that does not fit the property's 2 bytes."},
        {"narrower float without a scale",
         [](TxPrvTxlFileWriter& aWriter) { aWriter.WriteElement<uint16_t>(0x11, 5); },
         "Configuration element 0x11 has a unit size of 2 bytes, which the property's floats cannot take."},
        {"integer above its limit", [](TxPrvTxlFileWriter& aWriter) { aWriter.WriteElement<uint16_t>(0x10, 1001); },
         "Configuration element 0x10 holds a value outside the property's limits."},
        {"float outside its limits", [](TxPrvTxlFileWriter& aWriter) { aWriter.WriteElement<float>(0x11, 80.0f); },
         "Configuration element 0x11 holds a value outside the property's limits."},
        {"enum value without a pair", [](TxPrvTxlFileWriter& aWriter) { aWriter.WriteElement<uint32_t>(0x12, 9); },
         "Configuration element 0x12 holds a value outside the property's limits."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.mName);
        KestroTest::TempDir folder;
        const auto path = folder.File("bad.txo");
        WriteFile(path, [&](TxPrvTxlFileWriter& aWriter) {
            aWriter.WriteTextElement(0x13, "Changed");
            aWriter.WriteElement<uint32_t>(0x12, 2);
            test.mBadElement(aWriter);
        });
        Sensor sensor(5, 1.0f, 1, "Back");
        EXPECT_EQ(Load(path, sensor), test.mMessage);
        EXPECT_EQ(sensor.Text(), "Back");
        EXPECT_EQ(sensor.Enum(), 1u);
        EXPECT_EQ(sensor.Integer(), 5);
        EXPECT_FLOAT_EQ(sensor.Float(), 1.0f);
        // Calibration is checked as well, so the rollback is shown to leave the calibration
        // property at its starting value too.
        EXPECT_EQ(sensor.Calibration(), 5);
    }
}

TEST(KsConfigurationFileTest, ExistingTargetIsNeverTouched)
{
    KestroTest::TempDir folder;
    const auto path = folder.File("kept.txo");
    // A file already sits at the target path before Save runs.
    std::ofstream(path) << "operator's file";
    Sensor sensor(5, 1.0f, 1, "Back");
    EXPECT_EQ(MessageOf([&] {
                  KsConfigurationFile::Save(path.string(), SIGNATURE, 0, "n", "c", "s", sensor.mProperties);
              }),
              "File already exist");
    // The refused Save left the operator's bytes unchanged.
    EXPECT_EQ(Contents(path), "operator's file");
    EXPECT_EQ(MessageOf([&] {
                  // A zero signature is refused even for a path that does not exist yet.
                  KsConfigurationFile::Save(folder.File("zero.txo").string(), 0, 0, "n", "c", "s", sensor.mProperties);
              }),
              "Signature cannot be 0");
    // Only kept.txo remains, so the refused zero-signature save left no file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

TEST(KsConfigurationFileTest, SaveFailingPartWayLeavesNoFile)
{
    // The file-size limit lets the header section reach the disk and makes
    // the configuration section's write fail.
    KestroTest::TempDir folder;
    Sensor sensor(5, 1.0f, 1, "Back");
    // 4096 one-byte values make the configuration section larger than the 512-byte limit set
    // below.
    auto* big = new KestroCore::KsBufferProperty(CONFIG, EDITABLE, 0x30, 0, 1, "Table");
    big->SetCountLocked(4096);
    sensor.mProperties.AddProperty(big);

    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Ignoring SIGXFSZ makes a write past the file-size limit fail with an error instead of ending
    // the test process.
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Only the soft limit is lowered, so setrlimit with previous can raise it again.
    small.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string message = MessageOf([&] {
        KsConfigurationFile::Save(folder.File("part.txo").string(), SIGNATURE, 0, "n", "c", "s", sensor.mProperties);
    });
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_NE(message, "");
    // Nothing remains in the folder, so a failed Save removes its partial file; on failure the
    // error message is printed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 0) << message;
}

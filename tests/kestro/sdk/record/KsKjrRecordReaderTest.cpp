/*
 * Reads KJR records, line-oriented JSON files written by KjrLines into a temporary folder, through
 * the public and private readers, each over a RecordTestSensor so the values land in a known
 * model. A record is a header line, a start-properties line, and then frame and property-change
 * lines counted from position 1. The public reader publishes the first frame already in
 * CreateSensor, while the private one stays at position 0 until ReadNext. The tests cover header
 * and line refusals (which throw, yet count as read), the property kinds and forced out-of-range
 * values, when changes are announced, moves and backward steps across property-change lines, and
 * the end of a record.
 */
#include "record/KsKjrRecordReader.h"
#include "record/KsPrvKjrRecordReader.h"

#include "AnnouncedChanges.h"
#include "ExceptionText.h"
#include "KjrLines.h"
#include "RecordTestSensor.h"
#include "TempDir.h"

#include "core/KsBufferProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsObject.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KestroRecord::KsKjrRecordReader;
using KestroRecord::KsPrvKjrRecordReader;
using KestroTest::KjrLines;
using KestroTest::RecordTestSensor;

// The readers over the test sensor in place of the device factories' models.
class TestKjrReader : public KsKjrRecordReader
{
public:
    using KsKjrRecordReader::KsKjrRecordReader;
    // The static_cast holds because the reader's sensor is the one that NewSensor below creates.
    RecordTestSensor& Sensor() { return *static_cast<RecordTestSensor*>(GetSensor()); }

protected:
    // Makes the reader fill a RecordTestSensor in place of a device-factory model.
    KestroDevice::KsSensor* NewSensor() override { return new RecordTestSensor(); }
};

// The same substitution for the private reader, which differs from the public one in when the
// first frame is read.
class TestPrvKjrReader : public KsPrvKjrRecordReader
{
public:
    using KsPrvKjrRecordReader::KsPrvKjrRecordReader;
    RecordTestSensor& Sensor() { return *static_cast<RecordTestSensor*>(GetSensor()); }

protected:
    KestroDevice::KsSensor* NewSensor() override { return new RecordTestSensor(); }
};

// Geometry 4 x 2, two echoes per channel (16 records), distance scale 100,
// amplitude scale 10; the configuration value as given.
std::vector<std::string> StartEntries(uint32_t aValue = 1)
{
    // Derived values used throughout: 4 x 2 channels x 2 echoes = 16 echo records. At distance
    // scale 100, a 1.0 m echo publishes as 100. At amplitude scale 10, amplitude 2.5 publishes as
    // 25.
    return {KjrLines::Entry(0x1020, "4"),
            KjrLines::Entry(0x1021, "2"),
            KjrLines::Entry(0x1024, "2"),
            KjrLines::Entry(0x1003, "100"),
            KjrLines::Entry(0x1004, "10"),
            KjrLines::Entry(0x200003, "40.0"),
            KjrLines::Entry(0x200004, "10.0"),
            KjrLines::Entry(RecordTestSensor::sValueId, std::to_string(aValue))};
}

std::string ValueChange(uint32_t aValue)
{
    // A property-change line: a "prop" array holding one entry that sets the configuration value.
    return "{\"prop\":[" + KjrLines::Entry(RecordTestSensor::sValueId, std::to_string(aValue)) + "]}";
}

// A frame line with one echo at this distance (metres).
std::string FrameAt(double aDistance, const std::string& aMore = "")
{
    // Channel 1, amplitude 2.5. aMore is added as further members of the frame object after a
    // comma, so FrameAt(1.0, "\"ts\":0") also carries a time stamp.
    return "{\"frame\":{" + KjrLines::Echoes({KjrLines::Echo(1, aDistance, 2.5)}) + (aMore.empty() ? "" : "," + aMore) +
           "}}";
}

class KjrReaderTest : public ::testing::Test
{
protected:
    std::string Write(const KjrLines& aLines)
    {
        // The running counter gives record0.kjr, record1.kjr and so on, so tests that write
        // several records never overwrite a file a reader still has open.
        const std::string path = mDir.File("record" + std::to_string(mFiles++) + ".kjr").string();
        aLines.WriteTo(path);
        return path;
    }
    static KjrLines Start(uint32_t aValue = 1)
    {
        KjrLines lines;
        // Device type 21, protocol kind 6 and time stamp 1767225600; the first test checks these
        // values back through the getters.
        lines.Header(21, 6, 1767225600).Properties(StartEntries(aValue));
        return lines;
    }
    // The private reader of a record holding aLine between two good frames,
    // the first of them read.
    std::unique_ptr<TestPrvKjrReader> ReaderPastFirstFrame(const std::string& aLine)
    {
        // Positions: 1 is frame 1.0, 2 is aLine, 3 is frame 2.0. After the single ReadNext the
        // reader publishes 100, and its next step meets aLine.
        KjrLines lines = Start();
        lines.Line(FrameAt(1.0)).Line(aLine).Line(FrameAt(2.0));
        auto reader = std::make_unique<TestPrvKjrReader>(Write(lines));
        reader->CreateSensor();
        reader->ReadNext();
        return reader;
    }
    static std::vector<int32_t> Published(RecordTestSensor& aSensor)
    {
        std::vector<int32_t> distances;
        // Raw distances of echo set 1, in units of the distance scale: frame 1.0 gives 100, frame
        // 2.0 gives 200.
        for (const auto& echo : aSensor.GetResultEchoes()->GetEchoes(1).ValidRecords()) {
            distances.push_back(echo.mDistance);
        }
        return distances;
    }
    static uint32_t Value(RecordTestSensor& aSensor)
    {
        // Element 0 of the configuration value.
        return aSensor.GetProperties()->GetIntegerProperty(RecordTestSensor::sValueId)->ValueTLocked<uint32_t>(0);
    }

    KestroTest::TempDir mDir;
    int mFiles = 0;
};

TEST_F(KjrReaderTest, PublicAndPrivateReadersStartDifferently)
{
    KjrLines lines = Start();
    lines.Line(FrameAt(1.0)).Line(FrameAt(2.0));
    const std::string path = Write(lines);

    TestKjrReader reader(path);
    // The record size counts the lines after the header and the start properties: two frames here.
    EXPECT_EQ(reader.GetRecordSize(), 2);
    EXPECT_EQ(reader.GetDeviceType(), 21u);
    EXPECT_EQ(reader.GetProtocolKind(), 6u);
    EXPECT_EQ(reader.GetRecordTimestamp(), 1767225600u);
    reader.CreateSensor();
    // The public reader has already read and published the first frame, so it stands at position
    // 1.
    EXPECT_EQ(reader.GetCurrentPosition(), 1);
    EXPECT_EQ(Published(reader.Sensor()), (std::vector<int32_t>{100}));
    EXPECT_EQ(reader.Sensor().GetResultEchoes()->GetMaxDetections(), 16u);
    // 2.5 x amplitude scale 10 = 25.
    EXPECT_EQ(reader.Sensor().GetResultEchoes()->GetEchoes(1).At(0).mAmplitude, 25u);

    TestPrvKjrReader prvReader(path);
    prvReader.CreateSensor();
    // The private reader has applied only the start properties, so it needs a ReadNext to reach
    // frame 1.
    EXPECT_EQ(prvReader.GetCurrentPosition(), 0);
    prvReader.ReadNext();
    EXPECT_EQ(prvReader.GetCurrentPosition(), 1);
    EXPECT_EQ(Published(prvReader.Sensor()), (std::vector<int32_t>{100}));
    // Static, and reads only the header, so it needs no reader object.
    EXPECT_EQ(KsKjrRecordReader::GetSensorTypeId(path), 21u);
}

TEST_F(KjrReaderTest, RecordSizes)
{
    KjrLines headerOnly;
    headerOnly.Header(21, 6, 0);
    // Without a start-properties line, the constructor itself refuses the file.
    KestroTest::ExpectError<std::logic_error>([&] { TestKjrReader reader(Write(headerOnly)); }, "Record is too short.");

    // Start properties only: record size 0.
    const std::string startOnly = Write(Start());
    TestKjrReader reader(startOnly);
    EXPECT_EQ(reader.GetRecordSize(), 0);
    // Size 0: the public CreateSensor fails reading its first frame. The private CreateSensor
    // succeeds, and only its ReadNext meets the end.
    KestroTest::ExpectError<std::out_of_range>([&] { reader.CreateSensor(); }, "End of file reached");
    TestPrvKjrReader prvReader(startOnly);
    prvReader.CreateSensor();
    KestroTest::ExpectError<std::out_of_range>([&] { prvReader.ReadNext(); }, "End of file reached");
    // Position 0 re-applies the start properties, then meets the end.
    KestroTest::ExpectError<std::out_of_range>([&] { prvReader.MoveTo(0); }, "End of file reached");
}

TEST_F(KjrReaderTest, HeaderRefusals)
{
    struct Case
    {
        const char* mName;
        std::string mHeader;
        std::string mMessage;
    };
    // Each header is followed by good start properties, so only the header decides the error.
    // "prot_version" must be the integer 1. A parse failure's message is "Error parsing header"
    // joined directly to the parser's own text.
    const std::vector<Case> cases = {
        {"Version2", "{\"header\":{\"prot_version\":2,\"devicetype\":21}}", "Invalid kjr protocol version"},
        {"VersionMissing", "{\"header\":{\"devicetype\":21}}", "Invalid kjr protocol version"},
        {"VersionText", "{\"header\":{\"prot_version\":\"1\"}}", "Invalid kjr protocol version"},
        {"NoHeader", "{\"head\":{}}", "First line of the file is not the header"},
        {"RootArray", "[1,2]", "First line of the file is not the header"},
        {"NotJson", "{\"header\":", "Error parsing headerInvalid value."},
        {"DeviceTypeText", "{\"header\":{\"prot_version\":1,\"devicetype\":\"21\"}}",
         "Header member \"devicetype\" is not an unsigned integer."},
        {"ProtocolObject", "{\"header\":{\"prot_version\":1,\"protocol\":{}}}",
         "Header member \"protocol\" is not an unsigned integer."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.mName);
        KjrLines lines;
        lines.Line(test.mHeader).Properties(StartEntries());
        const std::string path = Write(lines);
        // The constructor and the static GetSensorTypeId refuse the same headers with the same
        // message.
        KestroTest::ExpectError<std::runtime_error>([&] { TestKjrReader reader(path); }, test.mMessage);
        KestroTest::ExpectError<std::runtime_error>([&] { KsKjrRecordReader::GetSensorTypeId(path); },
                                                    test.mMessage);
    }
    // Missing members read as 0.
    KjrLines lines;
    // Only "prot_version" is required.
    lines.Line("{\"header\":{\"prot_version\":1}}").Properties(StartEntries());
    TestKjrReader reader(Write(lines));
    EXPECT_EQ(reader.GetDeviceType(), 0u);
    EXPECT_EQ(reader.GetRecordTimestamp(), 0u);
}

TEST_F(KjrReaderTest, FrameMembersApplyStatesThenEchoPropertiesThenEchoes)
{
    // Keys in the order echoes, echoes_prop, states; "ts" last.
    const std::string frame =
        "{\"frame\":{" + KjrLines::Echoes({KjrLines::Echo(9, 0.5, 1.0, 3, 1.5, 2.5, 3.5, 77)}) +
        ",\"echoes_prop\":[" + KjrLines::Entry(RecordTestSensor::sEchoPropertyId, "[4,5]") + "],\"states\":[" +
        KjrLines::Entry(RecordTestSensor::sStateId, "66") + "],\"ts\":1234}}";
    // The echo reads as channel 9, distance 0.5 (50 after scale 100), amplitude 1.0 (10 after
    // scale 10), flags 3, three coordinates and echo time stamp 77.
    KjrLines lines = Start();
    lines.Line(frame).Line(FrameAt(1.0, "\"ts\":0"));
    TestPrvKjrReader reader(Write(lines));
    reader.CreateSensor();
    RecordTestSensor& sensor = reader.Sensor();
    int newData = 0;
    // The swap callback counts publications of the echo buffer. Exactly one for this frame shows
    // that states, echo properties and echoes leave together in one publication.
    sensor.GetResultEchoes()->GetBuffer()->SetSwapCallback([&] { ++newData; });
    reader.ReadNext();
    EXPECT_EQ(newData, 1);
    const auto& echo = sensor.GetResultEchoes()->GetEchoes(1).At(0);
    EXPECT_EQ(echo.mChannelIndex, 9);
    EXPECT_EQ(echo.mDistance, 50);
    EXPECT_EQ(echo.mAmplitude, 10u);
    EXPECT_EQ(echo.mFlags, 3u);
    EXPECT_EQ(echo.mTimestamp, 77u);
    // The frame's "ts" 1234 stamps both the echoes and the states.
    EXPECT_EQ(sensor.GetResultEchoes()->GetTimestamp(1), 1234u);
    EXPECT_EQ(sensor.GetResultStates()->GetTimestamp(), 1234u);
    EXPECT_EQ(sensor.GetResultStates()->GetProperties().GetIntegerProperty(RecordTestSensor::sStateId)->ValueTLocked<uint32_t>(0),
              66u);
    auto* echoProperty = static_cast<KestroCore::KsIntegerProperty*>(
        sensor.GetResultEchoes()->GetBuffer()->GetProperties(1)->GetProperty(RecordTestSensor::sEchoPropertyId));
    // The echo-property value "[4,5]" gives two elements; element 1 is 5.
    EXPECT_EQ(echoProperty->Count(), 2u);
    EXPECT_EQ(echoProperty->ValueTLocked<uint32_t>(1), 5u);

    // "ts" 0 leaves the time stamps alone (the set side still holds its own).
    reader.ReadNext();
    // The second frame's "ts" of 0 leaves the states' time stamp at 1234.
    EXPECT_EQ(sensor.GetResultStates()->GetTimestamp(), 1234u);
}

TEST_F(KjrReaderTest, PropertyKinds)
{
    KjrLines lines;
    // The last two entries, an id the test model lacks and an entry without "val", must not stop
    // CreateSensor from applying the rest.
    lines.Header(21, 6, 0)
        .Properties({KjrLines::Entry(RecordTestSensor::sEnumId, "2", "\"enum\":{\"Low\":1,\"High\":2}"),
                     KjrLines::Entry(RecordTestSensor::sFloatId, "1.5", "\"limits\":[-2.0,2.0]"),
                     KjrLines::Entry(RecordTestSensor::sSignedId, "[-3,4]", "\"signed\":true,\"limits\":[-10,10]"),
                     KjrLines::Entry(RecordTestSensor::sTextId, "\"name\""),
                     KjrLines::Entry(RecordTestSensor::sBufferId, "[\"0102\",\"0304\"]"),
                     KjrLines::Entry(0x7E7777, "1"),
                     "{\"id\":" + std::to_string(RecordTestSensor::sValueId) + "}"});
    TestPrvKjrReader reader(Write(lines));
    reader.CreateSensor();
    KestroCore::KsPropertiesContainer& properties = *reader.Sensor().GetProperties();
    auto* enumeration = properties.GetEnumProperty(RecordTestSensor::sEnumId);
    // Enum value 2 reads back through its pair as "High". Applying a record does not mark the
    // property modified.
    EXPECT_EQ(enumeration->GetStringValueLocked(0), "High");
    EXPECT_FALSE(enumeration->IsModified());
    auto* number = properties.GetFloatProperty(RecordTestSensor::sFloatId);
    EXPECT_FLOAT_EQ(number->ValueLocked(0), 1.5f);
    // The entry's "limits" become the property's range.
    EXPECT_FLOAT_EQ(number->MaxValue(), 2.0f);
    auto* integer = properties.GetIntegerProperty(RecordTestSensor::sSignedId);
    EXPECT_EQ(integer->Count(), 2u);
    EXPECT_EQ(integer->ValueLocked(0), -3);
    EXPECT_EQ(integer->MinValueLocked(), -10);
    EXPECT_EQ(properties.GetTextProperty(RecordTestSensor::sTextId)->GetStringValueLocked(0), "name");
    // Two hex strings give a buffer of two elements.
    EXPECT_EQ(properties.GetBufferProperty(RecordTestSensor::sBufferId)->Count(), 2u);
}

// Lines that are refused: never an abort, never the end of the record.
TEST_F(KjrReaderTest, RefusedLines)
{
    // The messages below show this id as 0x7e0100.
    const uint32_t value = RecordTestSensor::sValueId;
    struct Case
    {
        const char* mName;
        std::string mLine;
        std::string mMessage;
    };
    // Each line sits between two good frames, and each message is the full what() text. Worked
    // cases: -2147483649 is one below the smallest 32-bit signed value. 3e7 m x 100 is 3e9,
    // outside the raw distance's range. 17 echoes exceed the 16 records of the 4 x 2 x 2 geometry.
    const std::vector<Case> cases = {
        {"LeadingBlank", " " + FrameAt(1.0), "Record line is not a properties line."},
        {"FrameNotObject", "{\"frame\":[1]}", "Record line is not a frame."},
        {"PropertiesNotJson", "{\"prop\":[}", "Error parsing propertiesInvalid value."},
        {"FrameNotJson", "{\"frame\":{", "Error parsing frameMissing a name for object member."},
        {"StatesNotArray", "{\"frame\":{\"states\":{}}}", "Could not read states properties."},
        {"EchoPropertiesNotArray", "{\"frame\":{\"echoes_prop\":1}}", "Could not read echoes properties."},
        {"SignedMismatch", "{\"prop\":[" + KjrLines::Entry(value, "1", "\"signed\":true") + "]}",
         "Signed / unsigned property mismatch"},
        {"ValueObject", "{\"prop\":[" + KjrLines::Entry(value, "{}") + "]}",
         "Property 0x7e0100: a value is not an unsigned integer."},
        {"NegativeUnsigned", "{\"prop\":[" + KjrLines::Entry(value, "-1") + "]}",
         "Property 0x7e0100: a value is not an unsigned integer."},
        {"IdText", "{\"prop\":[{\"id\":\"1\",\"val\":1}]}", "A property id is not an unsigned 32-bit integer."},
        {"EnumValueTooWide", "{\"prop\":[" + KjrLines::Entry(RecordTestSensor::sEnumId, "300") + "]}",
         "Property 0x7e0102: a value does not fit the property's storage."},
        {"SignedValueTooWide", "{\"prop\":[" + KjrLines::Entry(RecordTestSensor::sSignedId, "-2147483649") + "]}",
         "Property 0x7e0104: a value does not fit the property's storage."},
        {"TsText", FrameAt(1.0, "\"ts\":\"5\""), "The frame's \"ts\" is not an integer."},
        {"EchoesNotArray", "{\"frame\":{\"echoes\":3}}", "The frame's \"echoes\" is not an array."},
        {"ShortEcho", "{\"frame\":{\"echoes\":[[1,2,3]]}}", "Echo 0 is not an array of eight values."},
        {"EchoValueText", "{\"frame\":{\"echoes\":[[1,\"2\",3,0,0,0,0,0]]}}",
         "Echo 0 holds a value of the wrong type."},
        {"DistanceOutOfRange", FrameAt(3e7), "Echo distance outside the range of its raw value."},
        {"AmplitudeOutOfRange", "{\"frame\":{\"echoes\":[[1,1,1e300,0,0,0,0,0]]}}",
         "Echo amplitude outside the range of its raw value."},
        {"CoordinateOutOfRange", "{\"frame\":{\"echoes\":[[1,1,1,0,1e300,0,0,0]]}}",
         "Echo 0 coordinate outside the range of a float."},
        {"TooManyEchoes", "{\"frame\":{" + KjrLines::Echoes(std::vector<std::string>(17, KjrLines::Echo(0, 1, 1))) + "}}",
         "The frame holds 17 echoes, more than the 16 echo records."},
        {"EnumNotObject", "{\"prop\":[" + KjrLines::Entry(RecordTestSensor::sEnumId, "1", "\"enum\":[1]") + "]}",
         "Property 0x7e0102: \"enum\" is not an object."},
        {"LimitsShort", "{\"prop\":[" + KjrLines::Entry(RecordTestSensor::sFloatId, "1", "\"limits\":[1]") + "]}",
         "Property 0x7e0103: \"limits\" is not an array of two numbers."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.mName);
        const auto reader = ReaderPastFirstFrame(test.mLine);
        std::string message;
        // std::out_of_range is how the end of a record is signalled, so a refused line must throw
        // some other exception. Otherwise it would pass for the end.
        try {
            reader->ReadNext();
            ADD_FAILURE() << "no error";
        } catch (const std::out_of_range& error) {
            ADD_FAILURE() << "taken for the end: " << error.what();
        } catch (const std::exception& error) {
            message = error.what();
        }
        EXPECT_EQ(message, test.mMessage);
        // A refused line publishes nothing; the echoes are still those of frame 1.0.
        EXPECT_EQ(Published(reader->Sensor()), (std::vector<int32_t>{100}));
        // The refused line counts as read: the next step goes on.
        reader->ReadNext();
        // Frame 2.0 (200) arrives on the very next step, so the refused line was consumed.
        EXPECT_EQ(Published(reader->Sensor()), (std::vector<int32_t>{200}));
    }
}

// Counts the value-changed signals of the properties it watches.
class ValueChanges : public KestroCore::KsObject
{
public:
    // Watch subscribes this object to the property's VALUE_CHANGED signal. Callback counts only
    // that signal and ignores any other it receives.
    void Watch(KestroCore::KsProperty& aProperty) { aProperty.ConnectSignal(this, VALUE_CHANGED); }
    void Callback(KsObject*, SIGNALS aSignal, void*) override { mCount += aSignal == VALUE_CHANGED ? 1 : 0; }
    int mCount = 0;
};

// Recorded values are forced: a recording made by a sensor whose values lie
// outside the limits (or the enumeration pairs) of the replayed model plays
// to its end, each value as recorded, with the limits and pairs of its entry;
// only the values that changed are announced, once each.
TEST_F(KjrReaderTest, ValuesOutsideTheirLimitsReplayToTheEnd)
{
    const uint32_t fov = 0x200004; // a read-only common float
    KjrLines lines;
    // Each start value lies outside its entry's own limits or pairs: floats 5.5 and -3.0 against
    // [-2, 2], signed -50 against [-10, 10], value 9 against [0, 5], enum 7 without a pair.
    lines.Header(21, 6, 0).Properties(
        {KjrLines::Entry(0x1020, "4"), KjrLines::Entry(0x1021, "2"), KjrLines::Entry(0x1024, "2"),
         KjrLines::Entry(0x1003, "100"), KjrLines::Entry(0x1004, "10"), KjrLines::Entry(fov, "10.0"),
         KjrLines::Entry(RecordTestSensor::sFloatId, "[5.5,-3.0]", "\"limits\":[-2.0,2.0]"),
         KjrLines::Entry(RecordTestSensor::sSignedId, "-50", "\"signed\":true,\"limits\":[-10,10]"),
         KjrLines::Entry(RecordTestSensor::sValueId, "9", "\"limits\":[0,5]"),
         KjrLines::Entry(RecordTestSensor::sEnumId, "7", "\"enum\":{\"Low\":1,\"High\":2}")});
    // State 66 also lies outside its limits [0, 10], and is still applied as recorded.
    lines.Line(FrameAt(1.0, "\"states\":[" + KjrLines::Entry(RecordTestSensor::sStateId, "66", "\"limits\":[0,10]") +
                                 "]"));
    // The field of view's limits would clamp its recorded 10.0, an edit of a
    // read-only property.
    lines.Line("{\"prop\":[" + KjrLines::Entry(fov, "12.5", "\"limits\":[0.0,5.0]") + "," +
               KjrLines::Entry(RecordTestSensor::sValueId, "4000000000") + "]}");
    lines.Line(FrameAt(2.0)).Line(FrameAt(3.0));
    TestPrvKjrReader reader(Write(lines));
    reader.CreateSensor();
    RecordTestSensor& sensor = reader.Sensor();
    KestroCore::KsPropertiesContainer& properties = *sensor.GetProperties();
    ValueChanges changes;
    // The watchers are attached after CreateSensor, so the start line's own application is not
    // counted.
    for (const uint32_t id : {fov, RecordTestSensor::sFloatId, RecordTestSensor::sValueId}) {
        changes.Watch(*properties.GetProperty(id));
    }

    auto* number = properties.GetFloatProperty(RecordTestSensor::sFloatId);
    EXPECT_FLOAT_EQ(number->ValueLocked(0), 5.5f);
    EXPECT_FLOAT_EQ(number->ValueLocked(1), -3.0f);
    EXPECT_FLOAT_EQ(number->MinValue(), -2.0f);
    EXPECT_FLOAT_EQ(number->MaxValue(), 2.0f);
    // The forced values do not mark the property modified.
    EXPECT_FALSE(number->IsModifiedLocked());
    auto* integer = properties.GetIntegerProperty(RecordTestSensor::sSignedId);
    EXPECT_EQ(integer->ValueLocked(0), -50);
    EXPECT_EQ(integer->MinValueLocked(), -10);
    EXPECT_EQ(Value(sensor), 9u);
    auto* enumeration = properties.GetEnumProperty(RecordTestSensor::sEnumId);
    EXPECT_EQ(enumeration->ValueLocked(0), 7u);
    // 7 has no pair, so the text is the number itself.
    EXPECT_EQ(enumeration->GetStringValueLocked(0), "7");
    // The entry's pairs are kept even though the value lies outside them.
    EXPECT_EQ(enumeration->GetEnumPairs().at(1), (KestroCore::KsEnumProperty::EnumPair{2, "High"}));

    reader.ReadNext();
    EXPECT_EQ(sensor.GetResultStates()->GetProperties().GetIntegerProperty(RecordTestSensor::sStateId)->ValueTLocked<uint32_t>(0),
              66u);
    reader.ReadNext();
    // One step took the property-change line together with frame 2.0, going from position 1 to 3.
    EXPECT_EQ(reader.GetCurrentPosition(), 3);
    auto* fieldOfView = properties.GetFloatProperty(fov);
    EXPECT_FLOAT_EQ(fieldOfView->ValueLocked(0), 12.5f);
    // The value 12.5 stays above the new maximum 5.0 that arrived with it.
    EXPECT_FLOAT_EQ(fieldOfView->MaxValue(), 5.0f);
    EXPECT_FALSE(fieldOfView->IsModifiedLocked());
    // 4000000000 is above the limits [0, 5] and above the 32-bit signed range, yet it is kept as
    // recorded.
    EXPECT_EQ(Value(sensor), 4000000000u);
    reader.ReadNext();
    EXPECT_EQ(Published(sensor), (std::vector<int32_t>{300}));
    // Frame 3.0 was position 4, the last line.
    KestroTest::ExpectError<std::out_of_range>([&] { reader.ReadNext(); }, "End of file reached");
    // The field of view and the configuration value changed once each; the
    // float kept its start values.
    EXPECT_EQ(changes.mCount, 2);
    // changes was declared after the reader and is destroyed before the reader's sensor. The
    // connections are removed here so no signal can reach it afterwards.
    for (const uint32_t id : {fov, RecordTestSensor::sFloatId, RecordTestSensor::sValueId}) {
        properties.GetProperty(id)->DisconnectSignal(&changes, KestroCore::KsObject::VALUE_CHANGED);
    }
}

// A state that changes from frame to frame is announced once per change,
// after the write has released the property's lock, with the new value in
// place; a frame that repeats a value announces nothing. So are a property
// change and the start values that a move to position 0 puts back.
TEST_F(KjrReaderTest, ChangedValuesAreAnnouncedOnceTheLockIsReleased)
{
    // Builds a frame's "states" member that sets the state property to aValue.
    const auto states = [](const char* aValue) {
        return "\"states\":[" + KjrLines::Entry(RecordTestSensor::sStateId, aValue) + "]";
    };
    KjrLines lines = Start(1);
    lines.Line(FrameAt(1.0, states("5")))
        .Line(FrameAt(2.0, states("5")))
        .Line(ValueChange(7))
        .Line(FrameAt(3.0, states("8")))
        .Line(FrameAt(4.0, states("8")));
    TestPrvKjrReader reader(Write(lines));
    reader.CreateSensor();
    RecordTestSensor& sensor = reader.Sensor();
    KestroTest::AnnouncedChanges state(
        *sensor.GetResultStates()->GetProperties().GetProperty(RecordTestSensor::sStateId),
        KestroTest::AnnouncedChanges::Watch::Values);
    KestroTest::AnnouncedChanges value(*sensor.GetProperties()->GetProperty(RecordTestSensor::sValueId),
                                       KestroTest::AnnouncedChanges::Watch::Values);
    using Texts = std::vector<std::string>;
    struct Step
    {
        Texts mStates;
        Texts mValues;
    };
    // Per step: frame 1 announces state 5. Frame 2 repeats 5 and announces nothing. The change to
    // 7 and frame 3 form one step that announces state 8 and value 7. Frame 4 repeats 8 and
    // announces nothing.
    const std::vector<Step> steps = {{{"5"}, {}}, {{}, {}}, {{"8"}, {"7"}}, {{}, {}}};
    for (const Step& step : steps) {
        reader.ReadNext();
        EXPECT_EQ(state.Take(), step.mStates);
        EXPECT_EQ(value.Take(), step.mValues);
    }
    // Position 0 puts back the start value 1 and reads on to the first frame, so state 8 returns
    // to 5. Both changes are announced.
    reader.MoveTo(0);
    EXPECT_EQ(state.Take(), Texts{"5"});
    EXPECT_EQ(value.Take(), Texts{"1"});
    // Every announcement above was seen while the property's lock was free.
    EXPECT_TRUE(state.AlwaysUnlocked());
    EXPECT_TRUE(value.AlwaysUnlocked());
}

// Limits and enumeration pairs that a record changes between frames are
// announced as a limits change, once per change, after the write has
// released the property's lock and before the value it brings: a bound
// spin box takes the new range before the value, a combo box the new
// choices. An entry that repeats its limits and pairs announces nothing, and
// pairs the list holds already are not added again (the start line is
// applied twice at the start and once more at every move to position 0).
TEST_F(KjrReaderTest, ChangedLimitsAndPairsAreAnnouncedOnceTheLockIsReleased)
{
    // Helpers that build the entries the steps below change; each sets the limits or pairs given.
    const auto signedEntry = [](const char* aValue, const char* aLimits) {
        return KjrLines::Entry(RecordTestSensor::sSignedId, aValue,
                               std::string("\"signed\":true,\"limits\":") + aLimits);
    };
    const auto floatEntry = [](const char* aLimits) {
        return KjrLines::Entry(RecordTestSensor::sFloatId, "1.5", std::string("\"limits\":") + aLimits);
    };
    const auto enumEntry = [](const char* aValue, const char* aPairs) {
        return KjrLines::Entry(RecordTestSensor::sEnumId, aValue, std::string("\"enum\":") + aPairs);
    };
    const auto change = [](const std::vector<std::string>& aEntries) {
        std::string line = "{\"prop\":[";
        for (size_t i = 0; i < aEntries.size(); ++i) {
            line += (i == 0 ? "" : ",") + aEntries[i];
        }
        return line + "]}";
    };
    // The start line adds signed 3 in [-10, 10], float 1.5 in [-2, 2], and enum 1 with pairs Low=1
    // and High=2.
    std::vector<std::string> start = StartEntries();
    start.push_back(signedEntry("3", "[-10,10]"));
    start.push_back(floatEntry("[-2.0,2.0]"));
    start.push_back(enumEntry("1", "{\"Low\":1,\"High\":2}"));
    KjrLines lines;
    lines.Header(21, 6, 1767225600).Properties(start);
    lines.Line(FrameAt(1.0))
        .Line(change({signedEntry("15", "[-20,20]")}))
        .Line(FrameAt(2.0))
        .Line(change({signedEntry("15", "[-20,20]"), floatEntry("[-4.0,4.0]")}))
        .Line(FrameAt(3.0))
        .Line(change({enumEntry("3", "{\"Low\":1,\"High\":2,\"Top\":3}")}))
        .Line(FrameAt(4.0))
        .Line(change({enumEntry("3", "{\"Low\":1,\"High\":2,\"Top\":3}")}))
        .Line(FrameAt(5.0));
    TestPrvKjrReader reader(Write(lines));
    reader.CreateSensor();
    KestroCore::KsPropertiesContainer& properties = *reader.Sensor().GetProperties();
    auto* enumeration = properties.GetEnumProperty(RecordTestSensor::sEnumId);
    using Pairs = std::vector<KestroCore::KsEnumProperty::EnumPair>;
    // CreateSensor applied the start line twice, and the pairs are still listed once.
    EXPECT_EQ(enumeration->GetEnumPairs(), (Pairs{{1, "Low"}, {2, "High"}}));

    // Without a Watch argument, AnnouncedChanges records limits and pairs notes as well as values.
    KestroTest::AnnouncedChanges integer(*properties.GetProperty(RecordTestSensor::sSignedId));
    KestroTest::AnnouncedChanges number(*properties.GetProperty(RecordTestSensor::sFloatId));
    KestroTest::AnnouncedChanges choice(*enumeration);
    using Notes = std::vector<std::string>;
    struct Step
    {
        Notes mInteger;
        Notes mNumber;
        Notes mChoice;
    };
    // Step 2 announces the new limits before value 15. Step 3 repeats the signed entry, which
    // announces nothing, while the float gets new limits but keeps 1.5, so only limits are
    // announced. Step 4 adds the Top pair, then value 3 shows as "Top". Step 5 repeats everything
    // and announces nothing.
    const std::vector<Step> steps = {
        {{}, {}, {}},
        {{"limits -20 20", "value 15"}, {}, {}},
        {{}, {"limits -4 4"}, {}},
        {{}, {}, {"pairs 1=Low 2=High 3=Top", "value Top"}},
        {{}, {}, {}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        reader.ReadNext();
        EXPECT_EQ(integer.Take(), steps[i].mInteger);
        EXPECT_EQ(number.Take(), steps[i].mNumber);
        EXPECT_EQ(choice.Take(), steps[i].mChoice);
    }
    // The start line puts its limits back; its pairs are held already.
    reader.MoveTo(0);
    // The start line restores limits [-10, 10] and value 3, and float limits [-2, 2]. The enum
    // goes back to Low, but its pairs already hold Low and High, so no pairs note appears.
    EXPECT_EQ(integer.Take(), (Notes{"limits -10 10", "value 3"}));
    EXPECT_EQ(number.Take(), Notes{"limits -2 2"});
    EXPECT_EQ(choice.Take(), Notes{"value Low"});
    // Top stays: pairs are only added, never taken away, by a move to position 0.
    EXPECT_EQ(enumeration->GetEnumPairs(), (Pairs{{1, "Low"}, {2, "High"}, {3, "Top"}}));
    EXPECT_TRUE(integer.AlwaysUnlocked());
    EXPECT_TRUE(number.AlwaysUnlocked());
    EXPECT_TRUE(choice.AlwaysUnlocked());
}

// Entries that are not objects, or lack "id" or "val", are passed over.
TEST_F(KjrReaderTest, EntriesWithoutIdOrValueArePassedOver)
{
    KjrLines lines = Start();
    // Passed over: 5, "text", [1,2], null, an object without "id", and an object without "val".
    // Only the complete entry applies, setting 8, and the line is not refused, so the next step
    // reaches frame 2.0.
    lines.Line(FrameAt(1.0))
        .Line("{\"prop\":[5,\"text\",[1,2],null,{\"val\":3}," + KjrLines::Entry(RecordTestSensor::sValueId, "8") +
              ",{\"id\":" + std::to_string(RecordTestSensor::sValueId) + "}]}")
        .Line(FrameAt(2.0));
    TestPrvKjrReader reader(Write(lines));
    reader.CreateSensor();
    reader.ReadNext();
    reader.ReadNext();
    EXPECT_EQ(Value(reader.Sensor()), 8u);
    EXPECT_EQ(Published(reader.Sensor()), (std::vector<int32_t>{200}));
}

// A recorded sensor whose channels an echo's 16-bit channel index cannot
// name is refused before its results are sized.
TEST_F(KjrReaderTest, ChannelsBeyondTheChannelIndexAreRefused)
{
    // 16 vertical channels and one echo per channel. 4096 x 16 = 65536 channels, the most a 16-bit
    // index (0 to 65535) can name. 4097 x 16 = 65552 is one row too many.
    for (const uint32_t horizontal : {4096u, 4097u}) {
        SCOPED_TRACE(horizontal);
        KjrLines lines;
        lines.Header(21, 6, 0).Properties({KjrLines::Entry(0x1020, std::to_string(horizontal)),
                                           KjrLines::Entry(0x1021, "16"), KjrLines::Entry(0x1024, "1")});
        lines.Line(FrameAt(1.0));
        TestPrvKjrReader reader(Write(lines));
        const std::string message = KestroTest::MessageOf([&] { reader.CreateSensor(); });
        if (horizontal == 4096) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(reader.Sensor().GetResultEchoes()->GetMaxDetections(), 65536u);
        } else {
            EXPECT_EQ(message, "The record describes 65552 channels (4097 horizontal x 16 vertical + 0 reference), "
                               "more than the 65536 a 16-bit channel index can address.");
            // The refusal comes before the results are sized, so they stay uninitialised.
            EXPECT_FALSE(reader.Sensor().GetResultEchoes()->IsInitialized());
        }
    }
}

// A million levels of nesting cost the parser heap, not stack: each line is
// refused with its usual error, whether the nesting is left open or closed.
TEST_F(KjrReaderTest, MillionLevelNestingIsRefusedLikeAnyBadLine)
{
    const size_t depth = 1000000;
    const std::string open(depth, '[');
    // A closed array parses into a value that is not a header. The open array and the unclosed
    // objects fail in the parser.
    const std::string closed = open + std::string(depth, ']');
    const std::string objects = [&] {
        std::string text;
        text.reserve(depth * 6);
        for (size_t i = 0; i < depth; ++i) {
            text += "{\"a\":";
        }
        return text;
    }();

    // Header line.
    for (const std::string* header : {&open, &objects, &closed}) {
        KjrLines lines;
        lines.Line(*header).Properties(StartEntries());
        const std::string path = Write(lines);
        const std::string expected =
            header == &closed ? "First line of the file is not the header" : "Error parsing header";
        // rfind(expected, 0) == 0 tests only the start of the message, since the parser's text
        // after it varies.
        EXPECT_EQ(KestroTest::MessageOf([&] { TestKjrReader reader(path); }).rfind(expected, 0), 0u);
        EXPECT_EQ(KestroTest::MessageOf([&] { KsKjrRecordReader::GetSensorTypeId(path); }).rfind(expected, 0), 0u);
    }

    // Frame and property-change lines between two good frames.
    struct Case
    {
        const char* mName;
        std::string mLine;
        std::string mMessageStart;
    };
    // FrameClosed gives a frame whose value is not an object. EchoesClosed gives an echoes array
    // whose first element is an array, but not of eight values.
    const std::vector<Case> cases = {
        {"FrameOpen", "{\"frame\":" + open, "Error parsing frame"},
        {"FrameObjects", "{\"frame\":" + objects, "Error parsing frame"},
        {"FrameClosed", "{\"frame\":" + closed + "}", "Record line is not a frame."},
        {"EchoesClosed", "{\"frame\":{\"echoes\":" + closed + "}}", "Echo 0 is not an array of eight values."},
        {"PropertiesOpen", "{\"prop\":" + open, "Error parsing properties"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.mName);
        const auto reader = ReaderPastFirstFrame(test.mLine);
        const std::string message = KestroTest::MessageOf([&] { reader->ReadNext(); });
        // The message is streamed on failure, since only its start is compared.
        EXPECT_EQ(message.rfind(test.mMessageStart, 0), 0u) << message;
        reader->ReadNext();
        EXPECT_EQ(Published(reader->Sensor()), (std::vector<int32_t>{200}));
    }
}

TEST_F(KjrReaderTest, EmptyLineEndsTheRecord)
{
    KjrLines lines = Start();
    // Positions: 1 is frame 1.0, 2 is the empty line, 3 is frame 2.0.
    lines.Line(FrameAt(1.0)).Line("").Line(FrameAt(2.0));
    TestPrvKjrReader reader(Write(lines));
    reader.CreateSensor();
    reader.ReadNext();
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The empty line acts as the end each time, and the position stays at the last frame.
        KestroTest::ExpectError<std::out_of_range>([&] { reader.ReadNext(); }, "End of file reached");
        EXPECT_EQ(reader.GetCurrentPosition(), 1);
    }
    // MoveTo goes to position 3 directly, past the empty line that stops ReadNext.
    reader.MoveTo(3);
    EXPECT_EQ(Published(reader.Sensor()), (std::vector<int32_t>{200}));
}

TEST_F(KjrReaderTest, LongRunOfPropertyChangesIsOneStep)
{
    KjrLines lines = Start();
    for (uint32_t i = 0; i < 10000; ++i) {
        // Values 10 through 10009, each on its own property-change line ahead of the only frame.
        lines.Line(ValueChange(i + 10));
    }
    lines.Line(FrameAt(1.0));
    TestPrvKjrReader reader(Write(lines));
    reader.CreateSensor();
    reader.ReadNext();
    EXPECT_EQ(Value(reader.Sensor()), 10009u);
    // One step applied 10000 change lines and the frame, so it lands on position 10001 with the
    // last value, 9999 + 10 = 10009.
    EXPECT_EQ(reader.GetCurrentPosition(), 10001);
}

TEST_F(KjrReaderTest, MovesAndBackwardStepsAcrossPropertyChanges)
{
    // Lines: 3 frame 1.0, 4 change 2, 5 change 3, 6 frame 2.0, 7 change 4,
    // 8 frame 3.0.
    KjrLines lines = Start();
    lines.Line(FrameAt(1.0)).Line(ValueChange(2)).Line(ValueChange(3)).Line(FrameAt(2.0));
    lines.Line(ValueChange(4)).Line(FrameAt(3.0));
    TestPrvKjrReader reader(Write(lines));
    // Change lines count toward the size: three frames plus three changes.
    EXPECT_EQ(reader.GetRecordSize(), 6);
    reader.CreateSensor();
    RecordTestSensor& sensor = reader.Sensor();
    reader.ReadNext();
    reader.ReadNext();
    // The second step took changes 2 and 3 with frame 2.0 and stopped on the frame.
    EXPECT_EQ(reader.GetCurrentPosition(), 4);
    EXPECT_EQ(Value(sensor), 3u);
    reader.ReadNext();
    EXPECT_EQ(reader.GetCurrentPosition(), 6);
    EXPECT_EQ(Published(sensor), (std::vector<int32_t>{300}));
    KestroTest::ExpectError<std::out_of_range>([&] { reader.ReadNext(); }, "End of file reached");

    // Backwards over the property changes, frame by frame.
    reader.ReadPrevious();
    // Stepping back lands on the previous frame. The value stays 4, because the change at position
    // 5 is not undone.
    EXPECT_EQ(reader.GetCurrentPosition(), 4);
    EXPECT_EQ(Published(sensor), (std::vector<int32_t>{200}));
    EXPECT_EQ(Value(sensor), 4u);
    reader.ReadPrevious();
    EXPECT_EQ(reader.GetCurrentPosition(), 1);
    EXPECT_EQ(Published(sensor), (std::vector<int32_t>{100}));
    // From the first frame: position 0 re-applies the start properties.
    reader.ReadPrevious();
    // Position 0 re-applies the start properties (value 1) and reads on to the first frame, so the
    // position stays 1.
    EXPECT_EQ(reader.GetCurrentPosition(), 1);
    EXPECT_EQ(Value(sensor), 1u);

    // A move to a property-change line applies it and the frame after it.
    reader.MoveTo(3);
    // The move lands on the frame after the change line, position 4, with value 3 applied.
    EXPECT_EQ(reader.GetCurrentPosition(), 4);
    EXPECT_EQ(Value(sensor), 3u);
    // 7 is past the record size of 6.
    KestroTest::ExpectError<std::out_of_range>([&] { reader.MoveTo(7); }, "Requested frame larger than record size");
    reader.MoveTo(6);
    EXPECT_EQ(Published(sensor), (std::vector<int32_t>{300}));
}

TEST_F(KjrReaderTest, SensorTypeIdErrors)
{
    // Code 2 is the system's "no such file" error number.
    KestroTest::ExpectError<std::logic_error>(
        [&] { KsKjrRecordReader::GetSensorTypeId(mDir.File("missing.kjr").string()); },
        "Could not open file - Error code: 2");
    KjrLines empty;
    // An empty file has no header line to read.
    KestroTest::ExpectError<std::runtime_error>([&] { KsKjrRecordReader::GetSensorTypeId(Write(empty)); },
                                                "Cannot read first line of the file");
}

} // namespace

/*
 * Tests KsPrvTxlRecordReader on files built with TxlBytes and written to a temporary directory by
 * the fixture. TestTxlReader swaps in a RecordTestSensor, so every check reads that sensor's
 * properties, echoes, states and traces. Each test keeps one call order: construct the reader on a
 * path, which may already refuse the file, call CreateSensor, which reads the header and the first
 * frame, then step with ReadNext, ReadPrevious or MoveTo. AddHeader, AddFrame and AddValueChange
 * write the usual sections; the cases cover positions, property changes and their announcements,
 * field widening, time stamps, channel indexes, older documents, malformed files and the sensor
 * type id.
 */
#include "record/KsPrvTxlRecordReader.h"

#include "AnnouncedChanges.h"
#include "ExceptionText.h"
#include "RecordTestSensor.h"
#include "TempDir.h"
#include "TxlBytes.h"

#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsObject.h"
#include "core/KsPropertiesContainer.h"
#include "core/TxPrvTxlFileWriter.h"
#include "private/KsPrvResultTraces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KestroRecord::KsPrvTxlRecordReader;
using KestroTest::RecordTestSensor;
using KestroTest::TxlBytes;

constexpr uint32_t SIGNATURE = 0x12; // engine demonstration board, Ethernet
// ID_TIMESTAMP is read both in the echoes section and in the states section.
constexpr uint32_t ID_HEADER = 0x1100;
constexpr uint32_t ID_PROPERTIES = 0x1101;
constexpr uint32_t ID_FRAME = 0x15A0;
constexpr uint32_t ID_ECHOES = 0x1800;
constexpr uint32_t ID_STATES = 0x1A00;
constexpr uint32_t ID_TIMESTAMP = 0x1A11;
// 2026-01-01 00:00 UTC as a persistence time (microseconds since
// 2000-01-01 05:00 UTC).
constexpr uint64_t T0 = (1767225600ULL * 1000 - 946702800000ULL) * 1000;

// The reader over the test sensor in place of the device factory's model.
class TestTxlReader : public KsPrvTxlRecordReader
{
public:
    using KsPrvTxlRecordReader::KsPrvTxlRecordReader;
    // Only valid after CreateSensor: the cast assumes the sensor is the RecordTestSensor that
    // NewSensor builds.
    RecordTestSensor& Sensor() { return *static_cast<RecordTestSensor*>(GetSensor()); }

protected:
    KestroDevice::KsSensor* NewSensor() override { return new RecordTestSensor(); }
};

// The defaults give 4 x 2 channels with 2 echoes each, so 2 x 8 = 16 echo records, the capacity
// the malformed cases quote; the field order matters to the brace initialisation {4096, 4096, 8,
// 1, 8} used below.
struct HeaderValues
{
    uint16_t mHorizontal = 4;
    uint16_t mVertical = 2;
    uint8_t mEchoesPerChannel = 2;
    uint32_t mValue = 1;
    uint16_t mTraceLength = 8;
};

// aFinal makes the header the record's last section, leaving no frame to read. The distance scale
// of 100 checked in the first test comes from this header.
TxlBytes& AddHeader(TxlBytes& aBytes, const HeaderValues& aValues = {}, bool aFinal = false)
{
    return aBytes.Open(ID_HEADER)
        .Open(ID_PROPERTIES)
        .Value<uint16_t>(0x1020, aValues.mHorizontal)
        .Value<uint16_t>(0x1021, aValues.mVertical)
        .Value<uint8_t>(0x1024, aValues.mEchoesPerChannel)
        .Value<uint32_t>(0x1003, 100)
        .Value<uint32_t>(0x1004, 10)
        .Value<uint16_t>(0x100E, aValues.mTraceLength)
        .Value<uint32_t>(RecordTestSensor::sValueId, aValues.mValue)
        .Close()
        .Close(aFinal);
}

// A frame with echoes of these raw distances (amplitude = distance + 1).
TxlBytes& AddFrame(TxlBytes& aBytes, const std::vector<int32_t>& aDistances, bool aFinal = false)
{
    // For example {20, 21} is written with the amplitudes {21, 22}.
    std::vector<uint32_t> amplitudes;
    for (int32_t distance : aDistances) {
        amplitudes.push_back(static_cast<uint32_t>(distance + 1));
    }
    return aBytes.Open(ID_FRAME)
        .Open(ID_ECHOES)
        .Values<int32_t>(0x1801, aDistances)
        .Values<uint32_t>(0x1802, amplitudes)
        .Close()
        .Close(aFinal);
}

TxlBytes& AddValueChange(TxlBytes& aBytes, uint32_t aValue, bool aFinal = false)
{
    // A top-level properties section between frames, carrying a new value for the test property.
    return aBytes.Open(ID_PROPERTIES).Value<uint32_t>(RecordTestSensor::sValueId, aValue).Close(aFinal);
}

class TxlReaderTest : public ::testing::Test
{
protected:
    std::string Write(const TxlBytes& aBytes)
    {
        // Numbering the files keeps every record of a test at a distinct path in the same
        // temporary directory.
        const std::string path = mDir.File("record" + std::to_string(mFiles++) + ".txl").string();
        aBytes.WriteTo(path);
        return path;
    }
    std::string WriteBytes(const std::vector<uint8_t>& aBytes)
    {
        const std::string path = mDir.File("record" + std::to_string(mFiles++) + ".txl").string();
        TxlBytes::WriteBytes(path, aBytes);
        return path;
    }

    static std::vector<int32_t> PublishedDistances(RecordTestSensor& aSensor)
    {
        std::vector<int32_t> distances;
        // Buffer 1 holds the published echoes; only their valid records count.
        for (const auto& echo : aSensor.GetResultEchoes()->GetEchoes(1).ValidRecords()) {
            distances.push_back(echo.mDistance);
        }
        return distances;
    }
    static uint32_t Value(RecordTestSensor& aSensor)
    {
        // Index 0 of the test property, read as uint32.
        return aSensor.GetProperties()->GetIntegerProperty(RecordTestSensor::sValueId)->ValueTLocked<uint32_t>(0);
    }

    KestroTest::TempDir mDir;
    int mFiles = 0;
};

TEST_F(TxlReaderTest, StepsThroughFramesAndMovesByFrameIndex)
{
    TxlBytes bytes(SIGNATURE);
    AddHeader(bytes);
    AddFrame(bytes, {10});
    AddFrame(bytes, {20, 21});
    AddFrame(bytes, {30}, true);
    TestTxlReader reader(Write(bytes));
    // Three frames give a record size of 2: the size is the index of the last frame, not the frame
    // count.
    EXPECT_EQ(reader.GetRecordSize(), 2);
    EXPECT_EQ(reader.GetDeviceType(), 21u);
    EXPECT_EQ(reader.GetProtocolKind(), 6u);

    reader.CreateSensor();
    RecordTestSensor& sensor = reader.Sensor();
    // CreateSensor has already published frame 0.
    EXPECT_EQ(reader.GetCurrentPosition(), 0);
    EXPECT_EQ(PublishedDistances(sensor), (std::vector<int32_t>{10}));
    // E x C = 2 x (4 x 2) records, scales from the header.
    EXPECT_EQ(sensor.GetResultEchoes()->GetMaxDetections(), 16u);
    EXPECT_EQ(sensor.GetResultEchoes()->GetDistanceScale(), 100u);
    EXPECT_EQ(sensor.GetResultEchoes()->GetEchoes(1).At(0).mAmplitude, 11u);

    reader.ReadNext();
    EXPECT_EQ(PublishedDistances(sensor), (std::vector<int32_t>{20, 21}));
    reader.ReadNext();
    EXPECT_EQ(reader.GetCurrentPosition(), 2);
    // A ReadNext on the last frame throws out_of_range and leaves the position on 2.
    KestroTest::ExpectError<std::out_of_range>([&] { reader.ReadNext(); }, "End of file reached");
    EXPECT_EQ(reader.GetCurrentPosition(), 2);

    reader.MoveTo(1);
    EXPECT_EQ(reader.GetCurrentPosition(), 1);
    EXPECT_EQ(PublishedDistances(sensor), (std::vector<int32_t>{20, 21}));
    reader.ReadPrevious();
    EXPECT_EQ(reader.GetCurrentPosition(), 0);
    EXPECT_EQ(PublishedDistances(sensor), (std::vector<int32_t>{10}));
    const std::string beyond = "Cannot move to a frame superior to the number of frames.";
    // ReadPrevious from 0 and a MoveTo past 2 both fail with the same logic_error.
    KestroTest::ExpectError<std::logic_error>([&] { reader.ReadPrevious(); }, beyond);
    KestroTest::ExpectError<std::logic_error>([&] { reader.MoveTo(3); }, beyond);
    reader.MoveTo(2);
    EXPECT_EQ(PublishedDistances(sensor), (std::vector<int32_t>{30}));
}

TEST_F(TxlReaderTest, RecordsWithoutFrames)
{
    // What the document writer leaves when nothing followed the header: an
    // empty last frame, met as a step without results.
    const std::string written = mDir.File("written.txl").string();
    {
        // The writer lives only in this block, so its lifetime has ended before a reader opens the
        // file; it writes a header and nothing more.
        KestroPrivate::TxTxlFileFormat::TxPrvTxlFileWriter writer(written, SIGNATURE);
        writer.StartSection(ID_HEADER);
        writer.StartSection(ID_PROPERTIES);
        writer.WriteElement<uint16_t>(0x1020, 4);
        writer.EndSection(false);
        writer.EndSection(false);
    }
    TxlBytes built(SIGNATURE);
    AddHeader(built);
    built.Open(ID_FRAME).Close(true);
    for (const std::string& path : {written, Write(built)}) {
        SCOPED_TRACE(path);
        TestTxlReader reader(path);
        // Without any frame holding results the record size is -1, yet position 0 exists and
        // MoveTo(0) succeeds.
        EXPECT_EQ(reader.GetRecordSize(), -1);
        reader.CreateSensor();
        EXPECT_EQ(reader.GetCurrentPosition(), 0);
        EXPECT_EQ(reader.Sensor().GetResultEchoes()->GetEchoCount(1), 0u);
        KestroTest::ExpectError<std::out_of_range>([&] { reader.ReadNext(); }, "End of file reached");
        reader.MoveTo(0);
        EXPECT_EQ(reader.GetCurrentPosition(), 0);
    }

    // A header that is the last section: the first step is the end.
    TxlBytes headerOnly(SIGNATURE);
    AddHeader(headerOnly, {}, true);
    TestTxlReader reader(Write(headerOnly));
    // With no frame after the header, CreateSensor itself meets the end of the file.
    KestroTest::ExpectError<std::out_of_range>([&] { reader.CreateSensor(); }, "End of file reached");
}

TEST_F(TxlReaderTest, WriterEmptyFinalFrameAfterFrames)
{
    TxlBytes bytes(SIGNATURE);
    AddHeader(bytes);
    AddFrame(bytes, {10});
    AddFrame(bytes, {20});
    bytes.Open(ID_FRAME).Close(true);
    TestTxlReader reader(Write(bytes));
    // Two frames with echoes and an empty final frame give size 1; the empty frame adds no
    // position.
    EXPECT_EQ(reader.GetRecordSize(), 1);
    reader.CreateSensor();
    reader.ReadNext();
    // The empty frame is a step that publishes nothing; the position stays
    // on the last frame (never above the record size).
    reader.ReadNext();
    EXPECT_EQ(reader.GetCurrentPosition(), 1);
    EXPECT_EQ(PublishedDistances(reader.Sensor()), (std::vector<int32_t>{20}));
    // After the empty step only the end remains.
    EXPECT_THROW(reader.ReadNext(), std::out_of_range);
    reader.ReadPrevious();
    EXPECT_EQ(PublishedDistances(reader.Sensor()), (std::vector<int32_t>{10}));
}

TEST_F(TxlReaderTest, PropertyChangesBetweenFrames)
{
    TxlBytes bytes(SIGNATURE);
    AddHeader(bytes);
    AddFrame(bytes, {10});
    AddValueChange(bytes, 2);
    AddFrame(bytes, {20});
    AddValueChange(bytes, 3);
    AddValueChange(bytes, 4);
    AddFrame(bytes, {30}, true);
    TestTxlReader reader(Write(bytes));
    // The three value changes add no positions: three frames still give size 2.
    EXPECT_EQ(reader.GetRecordSize(), 2);
    reader.CreateSensor();
    RecordTestSensor& sensor = reader.Sensor();
    EXPECT_EQ(Value(sensor), 1u);
    // The header's value 1 is applied without marking the property modified.
    EXPECT_FALSE(sensor.GetProperties()->GetProperty(RecordTestSensor::sValueId)->IsModified());

    // Each property change is a step of its own; the position is the frame.
    struct Step
    {
        int32_t mPosition;
        uint32_t mValue;
        std::vector<int32_t> mDistances;
    };
    // Each step is {position, value, distances}: the change to 2 is read while still on frame 0,
    // frame 1 follows, the changes to 3 and 4 stay on frame 1, and frame 2 shows 30.
    const std::vector<Step> steps = {{0, 2, {10}}, {1, 2, {20}}, {1, 3, {20}}, {1, 4, {20}}, {2, 4, {30}}};
    for (const Step& step : steps) {
        reader.ReadNext();
        EXPECT_EQ(reader.GetCurrentPosition(), step.mPosition);
        EXPECT_EQ(Value(sensor), step.mValue);
        EXPECT_EQ(PublishedDistances(sensor), step.mDistances);
    }
    EXPECT_THROW(reader.ReadNext(), std::out_of_range);

    // Backwards frame by frame; changes are not re-applied, position 0
    // re-applies the header.
    reader.ReadPrevious();
    EXPECT_EQ(reader.GetCurrentPosition(), 1);
    EXPECT_EQ(PublishedDistances(sensor), (std::vector<int32_t>{20}));
    // Frame 1 was first shown with the value 2, but going back leaves 4, the last value read; only
    // position 0 brings back the header's 1.
    EXPECT_EQ(Value(sensor), 4u);
    reader.ReadPrevious();
    EXPECT_EQ(reader.GetCurrentPosition(), 0);
    EXPECT_EQ(PublishedDistances(sensor), (std::vector<int32_t>{10}));
    EXPECT_EQ(Value(sensor), 1u);
    // Position 0 is the lower bound.
    EXPECT_THROW(reader.ReadPrevious(), std::logic_error);
}

// Counts the value-changed signals of the properties it watches.
class ValueChanges : public KestroCore::KsObject
{
public:
    // Each test disconnects every watched property again before this object goes out of scope.
    void Watch(KestroCore::KsProperty& aProperty) { aProperty.ConnectSignal(this, VALUE_CHANGED); }
    // Other signals reaching this object leave the count unchanged.
    void Callback(KsObject*, SIGNALS aSignal, void*) override { mCount += aSignal == VALUE_CHANGED ? 1 : 0; }
    int mCount = 0;
};

// Recorded properties are forced: values outside the replayed model's
// limits are stored as recorded, each change announced once, and the record
// plays to its end.
TEST_F(TxlReaderTest, ValuesOutsideTheirLimitsReplayToTheEnd)
{
    TxlBytes bytes(SIGNATURE);
    AddHeader(bytes);
    AddFrame(bytes, {10});
    // A properties section between frame 0 and the next frame, with values that all lie outside
    // the limits set below.
    bytes.Open(ID_PROPERTIES)
        .Value<uint32_t>(RecordTestSensor::sValueId, 9)
        .Value<float>(RecordTestSensor::sFloatId, 5.5f)
        .Value<int32_t>(RecordTestSensor::sSignedId, -50)
        .Value<float>(0x200004, 12.5f)
        .Close();
    // A frame carrying only a state, 66, above the state's limit of 10 set below.
    bytes.Open(ID_FRAME)
        .Open(ID_STATES)
        .Open(ID_PROPERTIES)
        .Value<uint32_t>(RecordTestSensor::sStateId, 66)
        .Close()
        .Close()
        .Close();
    AddFrame(bytes, {20});
    AddFrame(bytes, {30}, true);
    TestTxlReader reader(Write(bytes));
    reader.CreateSensor();
    RecordTestSensor& sensor = reader.Sensor();
    KestroCore::KsPropertiesContainer& properties = *sensor.GetProperties();
    // The replayed model's limits, which the recorded values lie outside.
    properties.GetIntegerProperty(RecordTestSensor::sValueId)->SetLimitsUnsignedLocked(0, 5);
    properties.GetFloatProperty(RecordTestSensor::sFloatId)->SetLimitsLocked(-2.0f, 2.0f);
    properties.GetIntegerProperty(RecordTestSensor::sSignedId)->SetLimitsLocked(-10, 10);
    properties.GetFloatProperty(0x200004)->SetLimitsLocked(0.0f, 5.0f);
    auto* state = sensor.GetResultStates()->GetProperties().GetIntegerProperty(RecordTestSensor::sStateId);
    state->SetLimitsUnsignedLocked(0, 10);
    ValueChanges changes;
    for (const uint32_t id : {RecordTestSensor::sValueId, RecordTestSensor::sFloatId, 0x200004u}) {
        changes.Watch(*properties.GetProperty(id));
    }
    changes.Watch(*state);

    // Step 1 applies the properties section: 9 > 5, 5.5 > 2, -50 < -10 and 12.5 > 5 are all stored
    // as written.
    reader.ReadNext();
    EXPECT_EQ(Value(sensor), 9u);
    EXPECT_FLOAT_EQ(properties.GetFloatProperty(RecordTestSensor::sFloatId)->ValueLocked(0), 5.5f);
    EXPECT_EQ(properties.GetIntegerProperty(RecordTestSensor::sSignedId)->ValueLocked(0), -50);
    EXPECT_FLOAT_EQ(properties.GetFloatProperty(0x200004)->ValueLocked(0), 12.5f);
    EXPECT_FALSE(properties.GetProperty(0x200004)->IsModifiedLocked());
    // Step 2 is the state frame; steps 3 and 4 are the frames with 20 and 30, the last of the
    // record.
    reader.ReadNext();
    EXPECT_EQ(state->ValueTLocked<uint32_t>(0), 66u);
    reader.ReadNext();
    reader.ReadNext();
    EXPECT_EQ(PublishedDistances(sensor), (std::vector<int32_t>{30}));
    EXPECT_THROW(reader.ReadNext(), std::out_of_range);
    // The three recorded properties and the state, once each.
    EXPECT_EQ(changes.mCount, 4);
    // Disconnect before changes goes out of scope, which happens before the reader declared
    // earlier is destroyed.
    for (const uint32_t id : {RecordTestSensor::sValueId, RecordTestSensor::sFloatId, 0x200004u}) {
        properties.GetProperty(id)->DisconnectSignal(&changes, KestroCore::KsObject::VALUE_CHANGED);
    }
    state->DisconnectSignal(&changes, KestroCore::KsObject::VALUE_CHANGED);
}

// A state that changes from frame to frame is announced once per change,
// after the write has released the property's lock, with the new value in
// place; a frame that repeats a value announces nothing. So are a property
// change and the record header that a move to position 0 puts back.
TEST_F(TxlReaderTest, ChangedValuesAreAnnouncedOnceTheLockIsReleased)
{
    // A frame whose states section holds only the state property.
    const auto frame = [](TxlBytes& aBytes, uint32_t aState, bool aFinal = false) {
        aBytes.Open(ID_FRAME)
            .Open(ID_STATES)
            .Open(ID_PROPERTIES)
            .Value<uint32_t>(RecordTestSensor::sStateId, aState)
            .Close()
            .Close()
            .Close(aFinal);
    };
    TxlBytes bytes(SIGNATURE);
    AddHeader(bytes);
    frame(bytes, 5);
    frame(bytes, 5);
    AddValueChange(bytes, 7);
    frame(bytes, 8);
    frame(bytes, 8, true);
    TestTxlReader reader(Write(bytes));
    reader.CreateSensor();
    RecordTestSensor& sensor = reader.Sensor();
    // Created after CreateSensor, so the state 5 of the first frame is not among the taken
    // announcements.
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
    // The first frame was read by CreateSensor.
    const std::vector<Step> steps = {{{}, {}}, {{}, {"7"}}, {{"8"}, {}}, {{}, {}}};
    // The four steps read the repeated 5, the change to 7, the state 8 and the repeated 8: only
    // the change and the first 8 are announced.
    for (const Step& step : steps) {
        reader.ReadNext();
        EXPECT_EQ(state.Take(), step.mStates);
        EXPECT_EQ(value.Take(), step.mValues);
    }
    // Back at position 0 the header restores the value 1 and frame 0 the state 5, each announced
    // once.
    reader.MoveTo(0);
    EXPECT_EQ(state.Take(), Texts{"5"});
    EXPECT_EQ(value.Take(), Texts{"1"});
    EXPECT_TRUE(state.AlwaysUnlocked());
    EXPECT_TRUE(value.AlwaysUnlocked());
}

// Echo elements narrower than their field are widened: the distance
// sign-extended, the other fields zero-extended; the channel indexes too.
TEST_F(TxlReaderTest, NarrowEchoElementsAreWidened)
{
    // Holds the published fields in comparable form; operator== is defaulted for EXPECT_EQ.
    struct Echo
    {
        int32_t mDistance;
        uint32_t mAmplitude;
        uint32_t mBase;
        uint32_t mFlags;
        uint64_t mTimestamp;
        uint16_t mChannel;
        bool operator==(const Echo&) const = default;
    };
    TxlBytes bytes(SIGNATURE);
    AddHeader(bytes);
    // Frame 0: two echoes from narrow elements; 0x1805 is written as six bytes in two units of
    // three, giving the channels 3 and 1.
    bytes.Open(ID_FRAME)
        .Open(ID_ECHOES)
        .Values<int16_t>(0x1801, {-2, 300})
        .Values<uint16_t>(0x1802, {0xFFFF, 2})
        .Values<uint8_t>(0x1803, {0xFF, 1})
        .Values<uint16_t>(0x1806, {0x8001, 0})
        .Values<uint32_t>(0x1807, {0xFFFFFFFF, 5})
        .Element(0x1805, 3, 2, std::vector<uint8_t>{3, 0, 0, 1, 0, 0}.data())
        .Close()
        .Close();
    // Frame 1 has no 0x1803, 0x1806 or 0x1805 elements, so those fields read 0 instead of keeping
    // frame 0's values.
    bytes.Open(ID_FRAME)
        .Open(ID_ECHOES)
        .Values<int8_t>(0x1801, {-128, 127})
        .Values<uint8_t>(0x1802, {0x80, 0x7F})
        .Values<uint8_t>(0x1807, {0xFE, 0})
        .Close()
        .Close(true);
    TestTxlReader reader(Write(bytes));
    reader.CreateSensor();
    const auto published = [&reader] {
        std::vector<Echo> echoes;
        for (const auto& echo : reader.Sensor().GetResultEchoes()->GetEchoes(1).ValidRecords()) {
            echoes.push_back({echo.mDistance, echo.mAmplitude, echo.mBase, echo.mFlags, echo.mTimestamp,
                              echo.mChannelIndex});
        }
        return echoes;
    };
    // The int16 -2 stays -2, while 0xFFFF, 0xFF, 0x8001 and 0xFFFFFFFF keep their unsigned values.
    EXPECT_EQ(published(), (std::vector<Echo>{{-2, 0xFFFF, 0xFF, 0x8001, 0xFFFFFFFF, 3}, {300, 2, 1, 0, 5, 1}}));
    reader.ReadNext();
    // The int8 -128 stays negative, while the uint8 0x80 becomes an amplitude of 128.
    EXPECT_EQ(published(), (std::vector<Echo>{{-128, 0x80, 0, 0, 0xFE, 0}, {127, 0x7F, 0, 0, 0, 0}}));
}

TEST_F(TxlReaderTest, TimeStamps)
{
    TxlBytes bytes(SIGNATURE);
    AddHeader(bytes);
    // Frame 0: echoes with their own time stamp.
    bytes.Open(ID_FRAME).Open(ID_ECHOES).Values<int32_t>(0x1801, {1}).Value<uint64_t>(ID_TIMESTAMP, T0).Close().Close();
    // Frame 1: echoes without, states with: the echoes take the frame's.
    bytes.Open(ID_FRAME)
        .Open(ID_ECHOES)
        .Values<int32_t>(0x1801, {2})
        .Close()
        .Open(ID_STATES)
        .Value<uint64_t>(ID_TIMESTAMP, T0 + 7000)
        .Open(ID_PROPERTIES)
        .Value<uint32_t>(RecordTestSensor::sStateId, 77)
        .Close()
        .Close()
        .Close();
    // Frame 2: echoes with their own.
    bytes.Open(ID_FRAME)
        .Open(ID_ECHOES)
        .Values<int32_t>(0x1801, {3})
        .Value<uint64_t>(ID_TIMESTAMP, T0 + 12000)
        .Close()
        .Close(true);
    TestTxlReader reader(Write(bytes));
    reader.CreateSensor();
    RecordTestSensor& sensor = reader.Sensor();
    // The record time stamp is the first time in the file, T0, in epoch seconds, the same value
    // ToEpochSeconds gives.
    EXPECT_EQ(reader.GetRecordTimestamp(), 1767225600u);
    EXPECT_EQ(KsPrvTxlRecordReader::ToEpochSeconds(T0), 1767225600u);
    // Published echo times count milliseconds from T0: frame 0 is 0, T0 + 7000 microseconds is 7
    // and T0 + 12000 is 12.
    EXPECT_EQ(sensor.GetResultEchoes()->GetTimestamp(1), 0u);
    reader.ReadNext();
    // Frame 1's echoes carry no time stamp, so they take the states section's T0 + 7000.
    EXPECT_EQ(sensor.GetResultEchoes()->GetTimestamp(1), 7u);
    EXPECT_EQ(sensor.GetResultStates()->GetTimestamp(), 7u);
    EXPECT_EQ(sensor.GetResultStates()->GetProperties().GetIntegerProperty(RecordTestSensor::sStateId)->ValueTLocked<uint32_t>(0),
              77u);
    reader.ReadNext();
    EXPECT_EQ(sensor.GetResultEchoes()->GetTimestamp(1), 12u);
}

TEST_F(TxlReaderTest, ChannelIndexesInEitherOrder)
{
    const std::vector<uint16_t> horizontal = {1, 3, 0};
    const std::vector<uint8_t> vertical = {1, 0, 1};
    const std::vector<uint16_t> expected = {5, 3, 4}; // vertical x 4 + horizontal
    // Both element orders must give the same indexes; the multiplier 4 is the header's horizontal
    // count 0x1020, so vertical 1 and horizontal 1 give 5.
    for (bool verticalFirst : {false, true}) {
        SCOPED_TRACE(verticalFirst);
        TxlBytes bytes(SIGNATURE);
        AddHeader(bytes);
        bytes.Open(ID_FRAME).Open(ID_ECHOES).Values<int32_t>(0x1801, {1, 2, 3});
        if (verticalFirst) {
            bytes.Values<uint8_t>(0x1809, vertical).Values<uint16_t>(0x1805, horizontal);
        } else {
            bytes.Values<uint16_t>(0x1805, horizontal).Values<uint8_t>(0x1809, vertical);
        }
        bytes.Close().Close(true);
        TestTxlReader reader(Write(bytes));
        reader.CreateSensor();
        std::vector<uint16_t> channels;
        for (const auto& echo : reader.Sensor().GetResultEchoes()->GetEchoes(1).ValidRecords()) {
            channels.push_back(echo.mChannelIndex);
        }
        EXPECT_EQ(channels, expected);
    }
}

TEST_F(TxlReaderTest, VersionThreeDocuments)
{
    // The float's bit pattern is written as a uint32 element and read back as 45.5; memcpy copies
    // the bits without breaking aliasing rules.
    float fov = 45.5f;
    uint32_t fovBits = 0;
    std::memcpy(&fovBits, &fov, sizeof(fov));
    // The second argument selects version 3 of the document format.
    TxlBytes bytes(SIGNATURE, 3);
    bytes.Open(ID_HEADER)
        .Open(ID_PROPERTIES)
        .Value<uint16_t>(0x1020, 4)
        .Value<uint16_t>(0x1021, 1)
        .Value<uint32_t>(0x1003, 100)
        .Value<uint32_t>(0x200003, fovBits)
        .Close()
        .Close();
    // Plain property elements in the states section, unknown ids in the
    // echoes: older documents allow both.
    bytes.Open(ID_FRAME)
        .Open(ID_STATES)
        .Value<uint32_t>(RecordTestSensor::sStateId, 5)
        .Value<uint32_t>(RecordTestSensor::sValueId, 9)
        .Value<uint32_t>(0x7777, 1)
        .Close()
        .Open(ID_ECHOES)
        .Values<int32_t>(0x1801, {4})
        .Value<uint32_t>(0x7777, 1)
        .Close()
        .Close(true);
    TestTxlReader reader(Write(bytes));
    reader.CreateSensor();
    RecordTestSensor& sensor = reader.Sensor();
    // The sValueId element from the states section reaches the sensor's own properties and the
    // 0x7777 elements are passed over, whereas version 5 refuses unknown elements, as the
    // malformed cases show.
    EXPECT_FLOAT_EQ(sensor.GetProperties()->GetFloatProperty(0x200003)->ValueLocked(0), 45.5f);
    EXPECT_EQ(sensor.GetResultStates()->GetProperties().GetIntegerProperty(RecordTestSensor::sStateId)->ValueTLocked<uint32_t>(0),
              5u);
    EXPECT_EQ(Value(sensor), 9u);
    EXPECT_EQ(PublishedDistances(sensor), (std::vector<int32_t>{4}));
}

TEST_F(TxlReaderTest, TracesTakeTheFrameTimeStampUntilTheyCarryTheirOwn)
{
    // A null aTraceTime leaves the trace without a time stamp of its own.
    const auto addTraceFrame = [](TxlBytes& aBytes, uint64_t aStateTime, const uint64_t* aTraceTime, bool aFinal) {
        aBytes.Open(ID_FRAME).Open(ID_STATES).Value<uint64_t>(ID_TIMESTAMP, aStateTime).Close();
        aBytes.Open(0x1780).Open(0x1700).Value<uint32_t>(0x1701, 3).Value<uint32_t>(0x1706, 4);
        aBytes.Values<uint16_t>(0x1705, {1, 2, 3, 4});
        if (aTraceTime != nullptr) {
            aBytes.Value<uint64_t>(ID_TIMESTAMP, *aTraceTime);
        }
        aBytes.Close().Close().Close(aFinal);
    };
    TxlBytes bytes(SIGNATURE);
    AddHeader(bytes);
    const uint64_t own = T0 + 50000;
    // This frame's states time, T0 + 2000, is the first time in the file and the reference the
    // published times count from.
    addTraceFrame(bytes, T0 + 2000, nullptr, false);
    addTraceFrame(bytes, T0 + 3000, &own, false);
    addTraceFrame(bytes, T0 + 4000, nullptr, true);
    TestTxlReader reader(Write(bytes));
    reader.CreateSensor();
    KestroConnection::KsPrvResultTraces* traces = reader.Sensor().GetResultTraces(0);
    EXPECT_EQ(traces->GetTimestamp(1), 0u); // states first: T0 + 2000 is the file's first time
    const KestroConnection::TraceList* published = traces->GetBuffer(1);
    EXPECT_EQ(published->mTraceCount, 1u);
    EXPECT_EQ(published->mTraceLength, 4u);
    EXPECT_EQ(published->mFirstChannelIndex, 3u);
    EXPECT_TRUE(published->mTraces[3].mReceived);
    EXPECT_EQ(std::vector<uint16_t>(published->mTraces[3].mSamples.begin(), published->mTraces[3].mSamples.begin() + 4),
              (std::vector<uint16_t>{1, 2, 3, 4}));
    reader.ReadNext();
    // The trace's own T0 + 50000 gives (50000 - 2000) / 1000 = 48, not the frame's 1.
    EXPECT_EQ(traces->GetTimestamp(1), 48u);
    reader.ReadNext();
    // The third trace has no time stamp again, yet does not take its frame's T0 + 4000, which
    // would give 2.
    EXPECT_NE(traces->GetTimestamp(1), 2u); // not the frame's time stamp any more
}

// Malformed files: refused with a clear error that is never taken for the
// end of the record, and never written past the results.
struct MalformedCase
{
    const char* mName;
    std::function<std::vector<uint8_t>()> mBytes;
    bool mFailsWhenOpened; // constructor, else a step
    std::string mMessage;  // empty: any error but std::out_of_range
};

// A good frame with one echo comes first, so CreateSensor succeeds and whatever aFrameContent adds
// is met by a ReadNext; the version defaults to 5.
std::vector<uint8_t> WithFrame(const std::function<void(TxlBytes&)>& aFrameContent, uint32_t aVersion = 5,
                               HeaderValues aHeader = {})
{
    TxlBytes bytes(SIGNATURE, aVersion);
    AddHeader(bytes, aHeader);
    AddFrame(bytes, {1});
    bytes.Open(ID_FRAME);
    aFrameContent(bytes);
    bytes.Close(true);
    return bytes.Bytes();
}

std::vector<MalformedCase> MalformedCases()
{
    return {
        {"FirstSectionNotHeader",
         [] {
             // A frame as first section is refused by the constructor.
             TxlBytes bytes(SIGNATURE);
             AddFrame(bytes, {1}, true);
             return bytes.Bytes();
         },
         true, "Could not find record header when starting to read the record."},
        {"NoSectionAtAll", [] { return TxlBytes(SIGNATURE).Bytes(); }, true,
         "Could not find record header when starting to read the record."},
        {"UnknownTopLevelSection",
         [] {
             TxlBytes bytes(SIGNATURE);
             AddHeader(bytes);
             AddFrame(bytes, {1});
             // 0x1234 is not a section the reader handles at top level.
             bytes.Open(0x1234).Close(true);
             return bytes.Bytes();
         },
         false, "Next section type is not handled."},
        {"UnknownVersion5Element",
         [] { return WithFrame([](TxlBytes& b) { b.Open(ID_ECHOES).Value<uint32_t>(0x1808, 1).Close(); }); }, false,
         "Invalid element ID: 0x1808"},
        {"UnknownVersion5StateElement",
         [] { return WithFrame([](TxlBytes& b) { b.Open(ID_STATES).Value<uint32_t>(0x7E1000, 1).Close(); }); }, false,
         "Invalid element ID: 0x7e1000"},
        {"TruncatedSection",
         [] {
             // Dropping the last 5 bytes cuts the file inside its final section; the error must
             // not be the end-of-record out_of_range.
             const std::vector<uint8_t> bytes = WithFrame([](TxlBytes& b) { b.Open(ID_ECHOES).Values<int32_t>(0x1801, {1, 2}).Close(); });
             return std::vector<uint8_t>(bytes.begin(), bytes.end() - 5);
         },
         false, ""},
        {"SampleCountDiffersFromLength",
         [] {
             return WithFrame([](TxlBytes& b) {
                 // The sample count 0x1706 says 4 but 0x1705 holds 3 samples.
                 b.Open(0x1780).Open(0x1700).Value<uint32_t>(0x1701, 0).Value<uint32_t>(0x1706, 4);
                 b.Values<uint16_t>(0x1705, {1, 2, 3}).Close().Close();
             });
         },
         false, "Trying to read the wrong number of elements, or with a wrong size."},
        {"TraceChannelAtCapacity",
         [] {
             return WithFrame([](TxlBytes& b) {
                 // 4 x 2 channels allow trace channels 0 to 7, so 8 is refused.
                 b.Open(0x1780).Open(0x1700).Value<uint32_t>(0x1701, 8).Close().Close();
             });
         },
         false, "Trace channel index 8 is not below the trace capacity of 8."},
        {"EchoElementAboveCapacity",
         [] {
             return WithFrame([](TxlBytes& b) {
                 // 17 distances for 2 x 8 = 16 echo records.
                 b.Open(ID_ECHOES).Values<int32_t>(0x1801, std::vector<int32_t>(17, 5)).Close();
             });
         },
         false, "Echo element 0x1801 holds 17 values, more than the 16 echo records."},
        {"IndexElementAboveCapacity",
         [] {
             return WithFrame([](TxlBytes& b) {
                 b.Open(ID_ECHOES).Values<uint32_t>(0x1805, std::vector<uint32_t>(100000, 5)).Close();
             });
         },
         false, "Echo element 0x1805 holds 100000 values, more than the 16 echo records."},
        {"EchoElementOfLargerUnit",
         [] {
             // An 8-byte unit for the amplitude element is refused.
             return WithFrame([](TxlBytes& b) { b.Open(ID_ECHOES).Values<uint64_t>(0x1802, {1, 2}).Close(); });
         },
         false, "Echo element 0x1802 has a unit size of 8 bytes, which its echo field does not take."},
        {"IndexElementOfEightBytes",
         [] {
             return WithFrame([](TxlBytes& b) { b.Open(ID_ECHOES).Values<uint64_t>(0x1809, {1}).Close(); });
         },
         false, "Echo element 0x1809 has a unit size of 8 bytes, which its echo field does not take."},
        {"ChannelCombinationWithoutHorizontalCount",
         [] {
             TxlBytes bytes(SIGNATURE);
             // The header sets no properties, so combining 0x1805 and 0x1809 finds the horizontal
             // count 0x1020 unset.
             bytes.Open(ID_HEADER).Open(ID_PROPERTIES).Close().Close();
             bytes.Open(ID_FRAME)
                 .Open(ID_ECHOES)
                 .Values<uint16_t>(0x1805, {1})
                 .Values<uint16_t>(0x1809, {1})
                 .Close()
                 .Close(true);
             return bytes.Bytes();
         },
         false, "Property not initialized. Set a value first. ID:0x1020"},
        {"TooManyEchoRecords",
         [] {
             TxlBytes bytes(SIGNATURE);
             // 4096 x 4096 channels with 8 echoes each make 134217728 echo records; the file
             // opens, and some error other than out_of_range is expected once replay starts.
             AddHeader(bytes, {4096, 4096, 8, 1, 8});
             AddFrame(bytes, {1}, true);
             return bytes.Bytes();
         },
         false, ""},
    };
}

TEST_F(TxlReaderTest, MalformedFiles)
{
    for (const MalformedCase& test : MalformedCases()) {
        SCOPED_TRACE(test.mName);
        const std::string path = WriteBytes(test.mBytes());
        std::string message;
        bool endOfRecord = false;
        bool opened = false;
        try {
            TestTxlReader reader(path);
            // Set only once the constructor has returned, to tell an open failure from a step
            // failure.
            opened = true;
            reader.CreateSensor();
            // Ten steps are more than any of these files holds, so each case reaches its malformed
            // part.
            for (int step = 0; step < 10; ++step) {
                reader.ReadNext();
            }
        } catch (const std::out_of_range& error) {
            endOfRecord = true;
            message = error.what();
        } catch (const std::exception& error) {
            message = error.what();
        }
        EXPECT_FALSE(endOfRecord) << message;
        EXPECT_EQ(opened, !test.mFailsWhenOpened);
        if (!test.mMessage.empty()) {
            EXPECT_EQ(message, test.mMessage);
        } else {
            EXPECT_FALSE(message.empty());
        }
    }
}

TEST_F(TxlReaderTest, RefusedFrameIsNotPublishedAndTheNextStepGoesOn)
{
    TxlBytes bytes(SIGNATURE);
    AddHeader(bytes);
    AddFrame(bytes, {1});
    // The middle frame holds the unknown echo element 0x1808 next to a valid distance.
    bytes.Open(ID_FRAME).Open(ID_ECHOES).Values<int32_t>(0x1801, {2}).Value<uint32_t>(0x1808, 1).Close().Close();
    AddFrame(bytes, {3}, true);
    TestTxlReader reader(Write(bytes));
    reader.CreateSensor();
    EXPECT_THROW(reader.ReadNext(), std::runtime_error);
    // The refused frame publishes nothing, so frame 0's distance 1 stays.
    EXPECT_EQ(PublishedDistances(reader.Sensor()), (std::vector<int32_t>{1}));
    reader.ReadNext();
    EXPECT_EQ(PublishedDistances(reader.Sensor()), (std::vector<int32_t>{3}));
    // The refused frame still counts as position 1.
    EXPECT_EQ(reader.GetCurrentPosition(), 2);
}

TEST_F(TxlReaderTest, SensorTypeIdFromTheRecordHeader)
{
    struct Case
    {
        const char* mName;
        std::function<void(TxlBytes&)> mProperties;
        uint32_t mExpected;
    };
    // 0x610018 is read at unit sizes 1, 2 and 4; at 8 it is passed over and the id is 0. Of two
    // 0x200002 elements the later, 13, is taken, and 0x610018 wins over 0x200002 even when written
    // after it.
    const std::vector<Case> cases = {
        {"DeviceTypeUnit1", [](TxlBytes& b) { b.Value<uint8_t>(0x610018, 21); }, 21},
        {"DeviceTypeUnit2", [](TxlBytes& b) { b.Value<uint16_t>(0x610018, 300); }, 300},
        {"DeviceTypeUnit4", [](TxlBytes& b) { b.Value<uint32_t>(0x610018, 70000); }, 70000},
        {"DeviceTypeUnit8PassedOver", [](TxlBytes& b) { b.Value<uint64_t>(0x610018, 5); }, 0},
        {"OlderElementOnly", [](TxlBytes& b) { b.Value<uint16_t>(0x200002, 19).Value<uint16_t>(0x200002, 13); }, 13},
        {"DeviceTypeWinsOverOlder",
         [](TxlBytes& b) { b.Value<uint16_t>(0x200002, 19).Value<uint16_t>(0x1020, 4).Value<uint16_t>(0x610018, 21); },
         21},
        {"Neither", [](TxlBytes& b) { b.Value<uint16_t>(0x1020, 4); }, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.mName);
        TxlBytes bytes(SIGNATURE);
        bytes.Open(ID_HEADER).Open(ID_PROPERTIES);
        test.mProperties(bytes);
        bytes.Close().Close(true);
        // GetSensorTypeId is static and works on a path, with no reader or sensor built.
        EXPECT_EQ(KsPrvTxlRecordReader::GetSensorTypeId(Write(bytes)), test.mExpected);
    }
    TxlBytes frameFirst(SIGNATURE);
    AddFrame(frameFirst, {1}, true);
    // A record without a header fails with the same message as the constructor gives.
    KestroTest::ExpectError<std::logic_error>(
        [&] { KsPrvTxlRecordReader::GetSensorTypeId(Write(frameFirst)); },
        "Could not find record header when starting to read the record.");
}

} // namespace

/*
 * Tests for the private Fenwo sensor that feed it hand-built or simulated messages through an
 * in-memory byte pipe and check what GetData publishes. PipedPrvFenwo supplies the pipe, forces
 * the sizing constants and sizes the trace results. States and Traces build the messages,
 * NewDataCounter counts NEW_DATA signals, and TraceHolds checks trace bytes against the pattern
 * that Traces writes. Each test pushes messages, then calls GetData once per message, so decoding
 * happens only inside those calls. The tests then read buffer 1 of each trace result, the
 * published side, along with the result states and their properties.
 */
#include "private/KsPrvSensorFenwo.h"

#include "BytePipe.h"
#include "ExceptionText.h"
#include "PipeProtocol.h"
#include "SimFenwoSensor.h"
#include "TavrixMessage.h"
#include "TempDir.h"
#include "connection/TxComException.h"
#include "core/KsBufferProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultStates.h"
#include "device/KsPropertyIds.h"
#include "private/KsPrvResultTraces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using KestroConnection::KsPrvResultTraces;
using KestroConnection::TraceList;
using KestroCore::KsPropertyIds;
using KestroDevice::KsPrvSensor;
using KestroDevice::KsPrvSensorFenwo;
using KestroSim::SimFenwoSensor;
using KestroTest::BytePipe;
using KestroTest::MessageOf;
using KestroTest::PipeProtocol;
using KestroTest::TavrixMessage;

namespace {

// These sizes are forced before the trace results are sized. Raw samples take 2 bytes and filtered
// ones 4, so a raw trace holds 512 × 2 = 1024 bytes and a filtered one 2048. The refusal rows of
// the table rely on these limits.
constexpr uint32_t kChannels = 16;
constexpr uint32_t kTraceLength = 512;

// A private Fenwo whose data connection is a byte pipe filled with pushed
// messages, its trace results sized as the constants read sizes them (16
// channels, 512 samples), without a configuration server.
class PipedPrvFenwo : public KsPrvSensorFenwo
{
public:
    explicit PipedPrvFenwo(bool aSize = true, bool aAuxiliary = false)
        : KsPrvSensorFenwo(nullptr, aAuxiliary)
    {
        // SetOwner(true) is set on the protocol, while mPipe keeps a raw pointer. Push uses it to
        // queue bytes, and the auxiliary test uses it to inspect what was sent.
        mPipe = new BytePipe();
        auto protocol = std::make_unique<PipeProtocol>(nullptr, mPipe);
        protocol->SetOwner(true);
        protocol->ForceElementHeaderV1(true);
        protocol->SetProtocolVersion(3);
        protocol->Connect();
        // The data connection must be attached before UpdateConstants and the echo buffer setup.
        // The base was built with a null first argument, so no configuration server answers.
        SetDataConnection(std::move(protocol));
        UpdateConstants();
        GetResultEchoes()->Init(65536, 2097152, 96);
        // The three integers are forced before SizeTraceResults, which reads them. With aSize
        // false the trace results stay unsized, and trace messages are refused, as
        // TraceMessagesBeforeSizingAreRefused checks.
        if (aSize) {
            Force(KsPropertyIds::ID_HORIZONTAL_SEGMENTS, kChannels);
            Force(ID_NUMBER_SAMPLE_MAX, kTraceLength);
            Force(ID_TRACE_LENGTH, kTraceLength);
            SizeTraceResults();
        }
    }

    // Writes slot 0 of integer property aId while holding the lock the property returns. The lock
    // is released at the end of the scope, after the write.
    void Force(uint32_t aId, int64_t aValue)
    {
        KestroCore::KsIntegerProperty* property = GetProperties()->GetIntegerProperty(aId);
        auto lock = property->Lock();
        property->ForceValue(0, aValue);
    }

    // Only queues bytes; they are decoded by later GetData calls, one message per call in these
    // tests.
    void Push(const std::vector<uint8_t>& aBytes) { mPipe->Queue(aBytes); }

    BytePipe* mPipe = nullptr;
};

// Counts NEW_DATA signals from one sender. It registers in the constructor and unregisters in the
// destructor, so it must be destroyed before its sender. In PublicationTable the counters are
// declared after the sensor and are therefore destroyed first.
class NewDataCounter : public KestroCore::KsObject
{
public:
    explicit NewDataCounter(KestroCore::KsObject* aSender)
        : mSender(aSender)
    {
        mSender->ConnectSignal(this, NEW_DATA);
    }
    ~NewDataCounter() override { mSender->DisconnectSignal(this, NEW_DATA); }
    void Callback(KsObject* /*aSender*/, SIGNALS aSignal, void* /*aExtraData*/) override
    {
        if (aSignal == NEW_DATA) {
            ++mCount;
        }
    }
    int mCount = 0;

private:
    // Kept only so the destructor can unregister from the same sender.
    KestroCore::KsObject* mSender;
};

// Builds message code 0x0002 with three single uint32 values: the timestamp under 0x1050, the echo
// count under 0x1053 and twice the count under 0x1075. With the default 12, the last value is 24.
std::vector<uint8_t> States(uint32_t aTimestamp, uint32_t aEchoCount = 12)
{
    return TavrixMessage::Request(0x0002, false, 3)
        .Values<uint32_t>(0x1050, {aTimestamp})
        .Values<uint32_t>(0x1053, {aEchoCount})
        .Values<uint32_t>(0x1075, {aEchoCount * 2})
        .Bytes();
}

// aCount traces of aSize bytes each; byte k of trace i is (i * 7 + k) & 0xFF.
std::vector<uint8_t> Traces(bool aFiltered, uint32_t aCount, uint32_t aSize)
{
    // Widened to 64 bits before multiplying, so count times size cannot wrap in 32-bit arithmetic.
    std::vector<uint8_t> data(uint64_t{aCount} * aSize);
    for (uint32_t i = 0; i < aCount; ++i) {
        for (uint32_t k = 0; k < aSize; ++k) {
            // The cast keeps only the low byte. For trace 2, byte 300 gives (14 + 300) & 0xFF =
            // 58.
            data[uint64_t{i} * aSize + k] = static_cast<uint8_t>(i * 7 + k);
        }
    }
    // Code 0x0010 carries the traces that end up in the filtered result and 0x0004 those that end
    // up in the raw one. All traces go in a single element 0x0003 of aCount items of aSize bytes.
    return TavrixMessage::Request(aFiltered ? 0x0010 : 0x0004, false, 3)
        .Values<uint32_t>(0x4242, {9})
        .Element(0x0003, aCount, aSize, data.data())
        .Bytes();
}

// Reads the samples of trace aTrace as raw bytes, whatever their width, and compares the first
// aSize of them with the Traces pattern. It returns false at the first byte that differs.
bool TraceHolds(TraceList& aList, uint32_t aTrace, uint32_t aSize)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(aList.mTraces[aTrace].mSamples.data());
    for (uint32_t k = 0; k < aSize; ++k) {
        if (bytes[k] != static_cast<uint8_t>(aTrace * 7 + k)) {
            return false;
        }
    }
    return true;
}

// The expected outcome for one trace result: how many NEW_DATA signals it sent, plus the timestamp
// and trace count of its published buffer 1.
struct Published
{
    int mSignals = 0;
    uint32_t mTimestamp = 0;
    uint32_t mTraceCount = 0;
};

} // namespace

// What each pushed message publishes, by data mask. A frame arrives as
// echoes, states, raw traces, filtered traces; with echoes in the mask the
// traces wait for the next states message.
TEST(KsPrvSensorFenwoTest, PublicationTable)
{
    constexpr uint32_t raw = KsPrvSensor::PRV_DATA_RAW_TRACES;
    constexpr uint32_t filtered = KsPrvSensor::PRV_DATA_FILTERED_TRACES;
    constexpr uint32_t echoes = KsPrvSensor::PRV_DATA_ECHOES;
    constexpr uint32_t states = KsPrvSensor::PRV_DATA_STATES;
    // Each row gives the data mask, the messages pushed in order, what each GetData returns or the
    // text it throws, and the expected raw, filtered and state publications.
    const struct
    {
        const char* what;
        uint32_t mask;
        std::vector<std::vector<uint8_t>> messages;
        std::vector<std::string> results; // GetData per message
        Published raw;
        Published filtered;
        int stateSignals;
        uint32_t stateTimestamp;
    } cases[] = {
        {"states, echoes and raw: traces wait for the next states", states | echoes | raw,
         {Traces(false, 16, 1024)}, {"true"}, {0, 0, 0}, {0, 0, 0}, 0, 0},
        {"states, echoes and raw: states publish the waiting raw traces", states | echoes | raw,
         {Traces(false, 16, 1024), States(40)}, {"true", "true"}, {1, 40, 16}, {0, 0, 0}, 1, 40},
        {"raw only: published at once under the previous timestamp + 1", raw,
         {Traces(false, 16, 1024), Traces(false, 4, 8)}, {"false", "false"}, {2, 2, 4}, {0, 0, 0}, 0, 0},
        {"filtered with echoes: states publish only the filtered traces", filtered | echoes,
         {Traces(true, 16, 2048), States(5)}, {"true", "true"}, {0, 0, 0}, {1, 5, 16}, 1, 5},
        {"repeated states timestamp", states | echoes | raw,
         {States(7), States(7, 99)}, {"true", "false"}, {1, 7, 0}, {0, 0, 0}, 1, 7},
        {"zero states timestamp", states | echoes | raw, {States(0)}, {"false"}, {0, 0, 0}, {0, 0, 0}, 0, 0},
        {"states without timestamp first", states,
         {TavrixMessage::Request(0x0002, false, 3).Values<uint32_t>(0x1053, {3}).Values<uint32_t>(0x1050, {3}).Bytes()},
         {"false"}, {0, 0, 0}, {0, 0, 0}, 0, 0},
        {"timestamp with two values", states,
         {TavrixMessage::Request(0x0002, false, 3).Values<uint32_t>(0x1050, {8, 8}).Values<uint32_t>(0x1053, {3}).Bytes()},
         {"Unable to push the element in the buffer, count or size do not match."}, {0, 0, 0}, {0, 0, 0}, 0, 0},
        {"more traces than channels", raw, {Traces(false, 17, 8)},
         {"Trace element 0x0003 refused: 17 traces for 16 channels"}, {0, 0, 0}, {0, 0, 0}, 0, 0},
        {"a trace larger than its storage", raw, {Traces(false, 2, 1026)},
         {"Trace element 0x0003 refused: traces of 1026 bytes, a trace holds 1024"}, {0, 0, 0}, {0, 0, 0}, 0, 0},
        {"filtered traces hold 4-byte samples", filtered, {Traces(true, 1, 2050)},
         {"Trace element 0x0003 refused: traces of 2050 bytes, a trace holds 2048"}, {0, 0, 0}, {0, 0, 0}, 0, 0},
        {"unknown code", raw, {TavrixMessage::Request(0x0044, false, 3).Bytes()}, {"false"}, {0, 0, 0},
         {0, 0, 0}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh sensor per row keeps publications and timestamps from carrying over between
        // rows.
        PipedPrvFenwo sensor;
        sensor.KsSensor::SetDataMask(c.mask);
        KsPrvResultTraces& rawTraces = *sensor.GetResultTraces(0);
        KsPrvResultTraces& filteredTraces = *sensor.GetResultTraces(1);
        NewDataCounter rawSignals(&rawTraces);
        NewDataCounter filteredSignals(&filteredTraces);
        NewDataCounter stateSignals(sensor.GetResultStates());
        // Guards the loop below, which indexes the results by message.
        ASSERT_EQ(c.messages.size(), c.results.size());
        for (size_t i = 0; i < c.messages.size(); ++i) {
            sensor.Push(c.messages[i]);
            std::string result;
            try {
                // The text of a thrown exception replaces the boolean, so refusals and returns
                // compare in the same column.
                result = sensor.GetData() ? "true" : "false";
            } catch (const std::exception& e) {
                result = e.what();
            }
            EXPECT_EQ(result, c.results[i]) << "message " << i;
        }
        // The raw-only row shows how timestamps advance. The first message publishes at 0 + 1, the
        // second at 1 + 1 = 2, so the row expects 2 signals, timestamp 2 and the 4 traces of the
        // last message.
        const auto check = [](KsPrvResultTraces& aTraces, const NewDataCounter& aSignals, const Published& aExpected) {
            EXPECT_EQ(aSignals.mCount, aExpected.mSignals);
            EXPECT_EQ(aTraces.GetTimestamp(1), aExpected.mTimestamp);
            EXPECT_EQ(aTraces.GetBuffer(1)->mTraceCount, aExpected.mTraceCount);
        };
        {
            SCOPED_TRACE("raw");
            check(rawTraces, rawSignals, c.raw);
        }
        {
            SCOPED_TRACE("filtered");
            check(filteredTraces, filteredSignals, c.filtered);
        }
        EXPECT_EQ(stateSignals.mCount, c.stateSignals);
        EXPECT_EQ(sensor.GetResultStates()->GetTimestamp(), c.stateTimestamp);
        // The value is -1 when the property holds no value. The repeated-timestamp row still
        // expects 12, not 99, so a states message with an already published timestamp leaves the
        // property unchanged.
        const int64_t echoCount =
            sensor.GetResultStates()->GetProperties().GetIntegerProperty(KsPrvSensorFenwo::ID_STATE_ECHO_COUNT)->Count() == 0
                ? -1
                : sensor.GetResultStates()->GetProperties().GetIntegerProperty(KsPrvSensorFenwo::ID_STATE_ECHO_COUNT)->ValueLocked(0);
        EXPECT_EQ(echoCount, c.stateSignals > 0 ? 12 : -1);
    }
}

TEST(KsPrvSensorFenwoTest, SixteenTracesOf1024BytesArriveWithTheirChannels)
{
    // Raw traces alone publish at once. Buffer 1 holds all 16, each channel index equal to its
    // position, with trace length 512 samples for 1024 bytes.
    PipedPrvFenwo sensor;
    sensor.KsSensor::SetDataMask(KsPrvSensor::PRV_DATA_RAW_TRACES);
    sensor.Push(Traces(false, 16, 1024));
    EXPECT_FALSE(sensor.GetData());
    KsPrvResultTraces& traces = *sensor.GetResultTraces(0);
    TraceList& list = *traces.GetBuffer(1);
    ASSERT_EQ(list.mTraceCount, 16u);
    EXPECT_EQ(list.mTraceLength, kTraceLength);
    for (uint32_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(list.mTraces[i].mReceived);
        EXPECT_EQ(list.mTraces[i].mChannelIndex, i);
        EXPECT_TRUE(TraceHolds(list, i, 1024));
    }
}

// A refused trace message changes neither side: the set side keeps its
// count, its flags and its samples.
TEST(KsPrvSensorFenwoTest, RefusedTraceMessagesCopyNothing)
{
    // The first message has more traces than channels, and the second has traces longer than the
    // 1024-byte raw storage.
    for (const auto& message : {Traces(false, 17, 4), Traces(false, 3, 1030)}) {
        PipedPrvFenwo sensor;
        // With echoes in the mask, the valid 2-trace message waits in buffer 0 instead of being
        // published. That waiting side is what the refusal must leave untouched.
        sensor.KsSensor::SetDataMask(KsPrvSensor::PRV_DATA_RAW_TRACES | KsPrvSensor::PRV_DATA_ECHOES);
        sensor.Push(Traces(false, 2, 16));
        ASSERT_TRUE(sensor.GetData());
        sensor.Push(message);
        EXPECT_THROW(sensor.GetData(), std::runtime_error);
        TraceList& set = *sensor.GetResultTraces(0)->GetBuffer(0);
        EXPECT_EQ(set.mTraceCount, 2u);
        EXPECT_TRUE(TraceHolds(set, 0, 16));
        EXPECT_TRUE(TraceHolds(set, 1, 16));
        EXPECT_TRUE(set.mTraces[0].mReceived);
        EXPECT_TRUE(set.mTraces[1].mReceived);
    }
}

TEST(KsPrvSensorFenwoTest, TraceMessagesBeforeSizingAreRefused)
{
    PipedPrvFenwo sensor(false);
    sensor.KsSensor::SetDataMask(KsPrvSensor::PRV_DATA_RAW_TRACES);
    sensor.Push(Traces(false, 1, 2));
    // MessageOf gives the text thrown by the call. The trace result stays uninitialised after the
    // refusal.
    EXPECT_EQ(MessageOf([&] { sensor.GetData(); }), "Trace element 0x0003 refused: the trace results are not sized");
    EXPECT_FALSE(sensor.GetResultTraces(0)->IsInitialised());
    // States still publish without sized trace results.
    sensor.KsSensor::SetDataMask(KsPrvSensor::PRV_DATA_RAW_TRACES | KsPrvSensor::PRV_DATA_STATES);
    sensor.Push(States(3));
    EXPECT_TRUE(sensor.GetData());
}

TEST(KsPrvSensorFenwoTest, PropertiesDefaultsAndUnsupportedOperations)
{
    // Nothing is forced, so the values read are the ones set at construction.
    PipedPrvFenwo sensor(false);
    KestroCore::KsPropertiesContainer& c = *sensor.GetProperties();
    // 0x100E never read: 256.
    EXPECT_EQ(c.GetIntegerProperty(KsPrvSensorFenwo::ID_NUMBER_SAMPLE_MAX)->ValueLocked(0), 256);
    EXPECT_EQ(c.GetProperty(KsPrvSensorFenwo::ID_TRACE_LENGTH)->GetDeviceId(), 0x1036u);
    EXPECT_EQ(c.GetProperty(KsPrvSensorFenwo::ID_TRACE_POINT_DISTANCE)->GetDeviceId(), 0x100Bu);
    EXPECT_EQ(c.GetProperty(KsPrvSensorFenwo::ID_TRACE_START_DISTANCE)->GetDeviceId(), 0x1009u);
    KestroCore::KsPropertiesContainer& s = sensor.GetResultStates()->GetProperties();
    // These eight ids exist in the states container and not in the configuration one.
    for (uint32_t id : {0x1A07u, 0x1A05u, 0x1A06u, 0x1A09u, 0x1A08u, 0x1A04u, 0x1A0Cu, 0x1A0Bu}) {
        EXPECT_NE(s.FindProperty(id), nullptr) << std::hex << id;
        EXPECT_EQ(c.FindProperty(id), nullptr) << std::hex << id;
    }
    // The states' position and the configuration's pan tilt share device id
    // 0x1020 in their own containers.
    EXPECT_EQ(s.FindPropertyByDeviceId(0x1020)->GetId(), 0x1A04u);
    EXPECT_EQ(c.FindPropertyByDeviceId(0x1020)->GetId(), 0x11004u);

    // The five public bits 0x9B map to the device mask 0x21E.
    EXPECT_EQ(sensor.ToDeviceDataMask(1 | 2 | 8 | 16 | 0x80), 0x02u | 0x10u | 0x04u | 0x08u | 0x200u);
    EXPECT_EQ(sensor.GetTraces(0), 0);
    uint8_t byte = 0;
    EXPECT_EQ(MessageOf([&] { sensor.ReadMemory(3, 0x1000, 1, &byte, 0, 0); }), "Not implemented");
    EXPECT_EQ(MessageOf([&] { sensor.WriteMemory(3, 0, 1, &byte, 0, 0); }), "Not implemented");
    // A valid Intel HEX file gives the calls something readable. rfind(..., 0) == 0 checks that
    // the text starts with "Not implemented", in both write and verify modes.
    KestroTest::TempDir dir;
    const std::string path = dir.File("image.hex").string();
    {
        std::ofstream out(path);
        out << ":0400000001020304F2\n:00000001FF\n";
    }
    EXPECT_EQ(MessageOf([&] { sensor.DumpIntelHex(path, nullptr, false, false); }).rfind("Not implemented", 0), 0u);
    EXPECT_EQ(MessageOf([&] { sensor.DumpIntelHex(path, nullptr, true, false); }).rfind("Not implemented", 0), 0u);
}

TEST(KsPrvSensorFenwoTest, AuxiliaryModeLeavesTracesUnsizedAndSendsNoCommand)
{
    // The second constructor argument selects auxiliary mode, and aSize false skips the forced
    // sizing.
    PipedPrvFenwo sensor(false, true);
    sensor.GetConstants();
    EXPECT_FALSE(sensor.GetResultTraces(0)->IsInitialised());
    EXPECT_FALSE(sensor.GetResultTraces(1)->IsInitialised());
    sensor.SetCalib();
    sensor.WriteCalib();
    sensor.RestoreCalib();
    // None of the calls above put any bytes on the pipe.
    EXPECT_TRUE(sensor.mPipe->GetSent().empty());
}

// The simulated Fenwo's pushed messages decode as the sensor pushes them.
TEST(KsPrvSensorFenwoTest, SimulatedMessagesDecode)
{
    PipedPrvFenwo sensor;
    sensor.KsSensor::SetDataMask(KsPrvSensor::PRV_DATA_STATES | KsPrvSensor::PRV_DATA_ECHOES |
                                 KsPrvSensor::PRV_DATA_RAW_TRACES | KsPrvSensor::PRV_DATA_FILTERED_TRACES);
    // With echoes in the mask, both trace messages wait. The states message then publishes both
    // kinds at its timestamp 5, so each of the three GetData calls returns true.
    sensor.Push(SimFenwoSensor::BuildTraceMessage(false, 4, 16, 64));
    sensor.Push(SimFenwoSensor::BuildTraceMessage(true, 4, 16, 64));
    sensor.Push(SimFenwoSensor::BuildStatesMessage(5));
    EXPECT_TRUE(sensor.GetData());
    EXPECT_TRUE(sensor.GetData());
    EXPECT_TRUE(sensor.GetData());
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        KsPrvResultTraces& traces = *sensor.GetResultTraces(type);
        EXPECT_EQ(traces.GetTimestamp(1), 5u);
        TraceList& list = *traces.GetBuffer(1);
        const auto* bytes = reinterpret_cast<const uint8_t*>(list.mTraces[9].mSamples.data());
        uint32_t sample = 0;
        // Sample 10 starts at byte 20 of a raw trace (2-byte samples) and at byte 40 of a filtered
        // one (4-byte samples).
        std::memcpy(&sample, bytes + 10 * (type == 0 ? 2 : 4), type == 0 ? 2 : 4);
        EXPECT_EQ(sample, SimFenwoSensor::TraceSample(type == 1, 4, 9, 10));
    }
    // The states message also fills the result states' properties with the simulator's values.
    KestroCore::KsPropertiesContainer& s = sensor.GetResultStates()->GetProperties();
    EXPECT_EQ(s.GetIntegerProperty(KsPrvSensorFenwo::ID_STATE_ECHO_COUNT)->ValueLocked(0),
              SimFenwoSensor::sStateEchoCount);
    EXPECT_EQ(s.GetIntegerProperty(KsPrvSensorFenwo::ID_STATE_ZONE_COUNTER)->ValueLocked(0),
              SimFenwoSensor::sStateZoneCounter);
    EXPECT_FLOAT_EQ(s.GetFloatProperty(KsPrvSensorFenwo::ID_STATE_SOURCE_CURRENT)->ValueLocked(0), 1.5f);
    EXPECT_FLOAT_EQ(s.GetFloatProperty(KsPrvSensorFenwo::ID_STATE_ECHO_DISTANCE)->ValueLocked(0), 4.25f);
}

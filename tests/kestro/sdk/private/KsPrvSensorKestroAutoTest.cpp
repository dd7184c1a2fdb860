/*
 * Tests the Kestro auto sensor's trace decoding, data masks and model property tables. A Hadrel
 * subclass gets a byte-pipe data protocol, and Feed starts a request, queues a Tavrix answer built
 * by Traces into the pipe, reads it back and processes it. Each trace test then checks the set
 * under assembly (buffer 0), the published set (buffer 1), the shared trace counter, the NEW_DATA
 * signals counted by NewData, and any warning printed to stderr or exception thrown. The model
 * tests force integer properties with ForceInteger, call UpdateConstants and check the enum
 * choices and float scales it derives.
 */
#include "private/KsPrvSensorKestroAuto.h"

#include "BytePipe.h"
#include "PipeProtocol.h"
#include "TavrixMessage.h"
#include "connection/TxComException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsObject.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultStates.h"
#include "device/KsPropertyIds.h"
#include "private/KsPrvSensorHadrel.h"
#include "private/KsPrvSensorVerot.h"
#include "private/KsPrvSensorWyssaDiscrete.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using KestroConnection::KsPrvResultTraces;
using KestroConnection::TraceList;
using KestroCore::KsObject;
using KestroCore::KsPropertyIds;
using KestroDevice::KsPrvSensorHadrel;
using KestroDevice::KsPrvSensorKestroAuto;
using KestroDevice::KsPrvSensorVerot;
using KestroDevice::KsPrvSensorWyssaDiscrete;
using KestroDevice::KsSensorKestroAuto;
using KestroException::TxComException;
using KestroTest::BytePipe;
using KestroTest::PipeProtocol;
using KestroTest::TavrixMessage;

namespace {

// Every trace kind of DecodingHadrel gets this many slots; OverflowingSetResetsTheCount fills
// exactly this many and then adds one more.
constexpr uint32_t kSlots = 16;
// Largest sample count per trace; a length of kMaxLength + 1 is the length_error case.
constexpr uint32_t kMaxLength = 64;

// Counts NEW_DATA signals. DecodingHadrel connects it to all four result trace objects, so mCount
// sums publications over every kind.
struct NewData : KsObject
{
    void Callback(KsObject*, SIGNALS aSignal, void*) override
    {
        if (aSignal == NEW_DATA) {
            ++mCount;
        }
    }
    int mCount = 0;
};

// A private Hadrel without configuration connection whose data-server
// connection is a byte pipe; its four trace results hold kSlots traces of
// kMaxLength samples.
class DecodingHadrel : public KsPrvSensorHadrel
{
public:
    // KsSensorKestroAuto must appear in this initializer list because it is a virtual base, which
    // the most-derived class initializes. The protocol is connected before it is handed over, and
    // each kind gets kSlots by kMaxLength storage.
    explicit DecodingHadrel(bool aOverTcp)
        : KsSensorKestroAuto(nullptr)
        , KsPrvSensorHadrel(nullptr, false)
    {
        auto protocol = std::make_unique<PipeProtocol>(nullptr, &mPipe, PipeProtocol::Mode::Packet);
        protocol->Connect();
        SetDataProtocol(std::move(protocol), aOverTcp);
        for (int type = 0; type < 4; ++type) {
            GetResultTraces(type)->Init(kSlots, kMaxLength);
            GetResultTraces(type)->ConnectSignal(&mNewData, KsObject::NEW_DATA);
        }
    }
    // Runs before mPipe, mNewData and the base are destroyed. The trace objects belong to the base
    // and outlive mNewData, so the signals are disconnected first. Dropping the protocol here
    // keeps it from holding a pointer into the already destroyed mPipe.
    ~DecodingHadrel() override
    {
        for (int type = 0; type < 4; ++type) {
            GetResultTraces(type)->DisconnectSignal(&mNewData, KsObject::NEW_DATA);
        }
        SetDataProtocol(nullptr, true);
    }

    // Plays one exchange: opens a request for aCode, puts the answer bytes in the pipe, lets the
    // protocol read them, then returns ProcessDataAnswer's verdict for that code.
    bool Feed(uint16_t aCode, const std::vector<uint8_t>& aAnswer)
    {
        GetDataProtocol()->StartRequest(aCode);
        mPipe.Queue(aAnswer);
        GetDataProtocol()->ReadAnswer();
        return ProcessDataAnswer(aCode);
    }

    // Buffer 0 is read as the set still being assembled; the tests read it when nothing was
    // published.
    TraceList& Set(int aType) { return *GetResultTraces(aType)->GetBuffer(0); }
    // Buffer 1 is read after a NEW_DATA signal, as the published set.
    TraceList& Published(int aType) { return *GetResultTraces(aType)->GetBuffer(1); }

    NewData mNewData;

private:
    BytePipe mPipe;
};

// Trace t of the range gets sample i = (aFirst + t) * 256 + i, so each value shows its trace and
// position. For example, Samples(8, 4, 64) gives trace 8 values 2048..2111 and trace 11 values
// 2816..2879. Values wrap modulo 65536 once a trace index reaches 256.
std::vector<uint16_t> Samples(uint32_t aFirst, uint32_t aCount, uint32_t aLength)
{
    std::vector<uint16_t> samples;
    for (uint32_t t = 0; t < aCount; ++t) {
        for (uint32_t i = 0; i < aLength; ++i) {
            samples.push_back(static_cast<uint16_t>((aFirst + t) * 256 + i));
        }
    }
    return samples;
}

// A trace answer: 0x01A3, 0x2501, 0x1050, 0x0003 (aSamples or the samples
// of the range), 0x0004.
std::vector<uint8_t> Traces(uint16_t aCode, uint32_t aLength, uint32_t aFirst, uint32_t aCount, uint32_t aTimestamp,
                            uint8_t aLast, std::vector<uint16_t> aSamples = {}, bool aWithSamples = true)
{
    // An empty aSamples means "fill from the range", so callers pass explicit samples only to
    // build mismatched answers.
    if (aSamples.empty()) {
        aSamples = Samples(aFirst, aCount, aLength);
    }
    TavrixMessage message = TavrixMessage::Answer(aCode, 0, false);
    message.Values<uint32_t>(0x01A3, {aLength})
        .Values<uint32_t>(0x2501, {aFirst, aCount})
        .Values<uint32_t>(0x1050, {aTimestamp});
    if (aWithSamples) {
        message.Values<uint16_t>(0x0003, aSamples);
    }
    // The last element is appended after the optional samples, so an answer without samples still
    // carries its last flag.
    return message.Values<uint8_t>(0x0004, {aLast}).Bytes();
}

// Whether slot aIndex was filled by a decoded element.
bool Received(const TraceList& aList, uint32_t aIndex)
{
    return aList.mTraces[aIndex].mReceived;
}

// The exact text written to stderr when the second answer of a TCP set carries timestamp 101 after
// 100.
const std::string kChangedWarning =
    "Warning: timestamp changed in the middle of a traces transmission process(expected 100 got 101).\n"
    "It may means that some traces may arise from different acquisitions\n"
    "It is probably caused by a firmware error\n";
// Written to stderr when a UDP answer carries an earlier timestamp than the set under assembly.
const std::string kMissedWarning = "Warning: missed an UDP packet, the previous trace block is incomplete\n";

TEST(KsPrvSensorKestroAutoTest, TraceAnswersAssembleSets)
{
    struct Step
    {
        std::vector<uint8_t> mAnswer;
        bool mResult;
    };
    // mPublished is the expected NEW_DATA count, mTraceCount and mFirst describe the checked list,
    // and mCounter is the trace counter after every step.
    struct Row
    {
        const char* mName;
        bool mTcp;
        std::vector<Step> mSteps;
        int mPublished;
        uint32_t mTraceCount;
        uint32_t mFirst;
        std::string mWarnings;
        uint32_t mCounter;
    };
    // In the lower-range-last row the set still spans 8 traces from index 0, so ranges merge
    // whatever their order. In the UDP earlier-timestamp row the second answer returns false,
    // nothing is published and the counter stays at the first answer's 4.
    const Row rows[] = {
        {"one answer {8, 4}", true, {{Traces(4, 64, 8, 4, 100, 1), true}}, 1, 4, 8, "", 0},
        {"one answer over UDP", false, {{Traces(4, 64, 8, 4, 100, 1), true}}, 1, 4, 8, "", 0},
        {"a set in two answers",
         true,
         {{Traces(4, 64, 0, 4, 100, 0), true}, {Traces(4, 64, 4, 4, 100, 1), true}},
         1,
         8,
         0,
         "",
         0},
        {"a set in two answers, the lower range last",
         false,
         {{Traces(4, 64, 4, 4, 100, 0), true}, {Traces(4, 64, 0, 4, 100, 1), true}},
         1,
         8,
         0,
         "",
         0},
        {"the timestamp changes over TCP",
         true,
         {{Traces(4, 64, 0, 4, 100, 0), true}, {Traces(4, 64, 4, 4, 101, 1), true}},
         1,
         8,
         0,
         kChangedWarning,
         0},
        {"an earlier timestamp over UDP skips the answer",
         false,
         {{Traces(4, 64, 0, 4, 100, 0), true}, {Traces(4, 64, 4, 4, 99, 1), false}},
         0,
         8,
         0,
         kMissedWarning,
         4},
        {"an unfinished set", true, {{Traces(4, 64, 0, 4, 100, 0), true}}, 0, 4, 0, "", 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        DecodingHadrel sensor(row.mTcp);
        // Captures stderr from here, so any warning printed by the steps is compared whole with
        // mWarnings.
        testing::internal::CaptureStderr();
        for (const Step& step : row.mSteps) {
            EXPECT_EQ(sensor.Feed(4, step.mAnswer), step.mResult);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.mWarnings);
        EXPECT_EQ(sensor.mNewData.mCount, row.mPublished);
        EXPECT_EQ(sensor.GetTraceCounter(), row.mCounter);
        // Rows with a publication check buffer 1; unfinished or skipped sets are checked in buffer
        // 0.
        TraceList& list = row.mPublished > 0 ? sensor.Published(0) : sensor.Set(0);
        EXPECT_EQ(list.mTraceCount, row.mTraceCount);
        EXPECT_EQ(list.mFirstChannelIndex, row.mFirst);
        EXPECT_EQ(list.mTraceLength, 64u);
        if (row.mPublished > 0) {
            // Every trace of the set carries its own samples.
            for (uint32_t t = list.mFirstChannelIndex; t < list.mFirstChannelIndex + list.mTraceCount; ++t) {
                ASSERT_TRUE(Received(list, t)) << t;
                EXPECT_EQ(list.mTraces[t].mSamples[0], t * 256);
                EXPECT_EQ(list.mTraces[t].mSamples[63], t * 256 + 63);
            }
            // The slot just past the range must stay empty, so no answer spilled over.
            EXPECT_FALSE(Received(list, list.mFirstChannelIndex + list.mTraceCount));
            // The published timestamp is that of the last answer: 101 in the changed-timestamp
            // row, 100 otherwise.
            EXPECT_EQ(sensor.GetResultTraces(0)->GetTimestamp(1), row.mWarnings.empty() ? 100u : 101u);
        }
    }
}

TEST(KsPrvSensorKestroAutoTest, TraceAnswerCodesAndEmptyAnswers)
{
    // A started set of 4 traces is used to show that both empty kinds of answer discard it.
    DecodingHadrel sensor(true);
    sensor.Feed(4, Traces(4, 64, 0, 4, 100, 0));
    EXPECT_EQ(sensor.GetTraceCounter(), 4u);
    // Code 14 resets the set.
    EXPECT_FALSE(sensor.Feed(4, TavrixMessage::Answer(4, 14, false).Bytes()));
    EXPECT_EQ(sensor.GetTraceCounter(), 0u);
    EXPECT_EQ(sensor.Set(0).mTraceCount, 0u);
    // Once reset, the sensor no longer waits for the rest of the set.
    EXPECT_TRUE(sensor.IsAnswerComplete());

    sensor.Feed(4, Traces(4, 64, 0, 4, 100, 0));
    // So does an answer without element.
    EXPECT_FALSE(sensor.Feed(4, TavrixMessage::Answer(4, 0, false).Bytes()));
    EXPECT_EQ(sensor.GetTraceCounter(), 0u);
    EXPECT_EQ(sensor.Set(0).mTraceCount, 0u);

    // Another code: its text, with that code as error code.
    try {
        // Request code 0x10 with answer code 7 is neither 14 nor an empty answer, so it throws:
        // the message names the code, the error code is 7, and the error is not fatal.
        sensor.Feed(0x10, TavrixMessage::Answer(0x10, 7, false).Bytes());
        FAIL() << "no error";
    } catch (const TxComException& error) {
        EXPECT_STREQ(error.what(), "Error processing traces - Answer code(7)");
        EXPECT_EQ(error.GetErrorCode(), 7);
        EXPECT_FALSE(error.IsFatal());
    }
    EXPECT_EQ(sensor.mNewData.mCount, 0);
}

TEST(KsPrvSensorKestroAutoTest, OverflowingSetResetsTheCount)
{
    DecodingHadrel sensor(true);
    // The first answer fills all 16 slots; the second adds one trace at index 0, giving 16 + 1 =
    // 17 traces for 16 slots. The count overflows even though index 0 lies inside the storage.
    EXPECT_TRUE(sensor.Feed(4, Traces(4, 8, 0, kSlots, 100, 0)));
    try {
        sensor.Feed(4, Traces(4, 8, 0, 1, 100, 1));
        FAIL() << "no error";
    } catch (const TxComException& error) {
        EXPECT_STREQ(error.what(), "Error processing traces - Buffer Overflow");
        EXPECT_EQ(error.GetErrorCode(), 0);
    }
    // After the overflow, the set, the counter and the pending state are cleared and nothing is
    // published.
    EXPECT_EQ(sensor.Set(0).mTraceCount, 0u);
    EXPECT_EQ(sensor.GetTraceCounter(), 0u);
    EXPECT_TRUE(sensor.IsAnswerComplete());
    EXPECT_EQ(sensor.mNewData.mCount, 0);
}

// An element that would write outside the trace storage is refused whole:
// no sample of it lands anywhere (ASan watches the copies).
TEST(KsPrvSensorKestroAutoTest, ElementsBeyondTheStorageWriteNothing)
{
    struct Row
    {
        const char* mName;
        std::vector<uint8_t> mAnswer;
        const char* mError;
    };
    // The rows trace as follows. Range 14..17 ends past slot 15. Index 0xFFFFFFF0 is far past the
    // slots. 24 samples cannot cover 4 traces of 8 (32 needed). Length 65 exceeds kMaxLength, and
    // each case maps to a different exception type.
    const Row rows[] = {
        {"a range beyond the slots", Traces(4, 8, kSlots - 2, 4, 100, 1, Samples(0, 4, 8)), "out_of_range"},
        {"a range far beyond the slots", Traces(4, 8, 0xFFFFFFF0u, 2, 100, 1, Samples(0, 2, 8)), "out_of_range"},
        {"an element shorter than its range", Traces(4, 8, 0, 4, 100, 1, Samples(0, 3, 8)), "runtime_error"},
        {"a length above the maximum", Traces(4, kMaxLength + 1, 0, 1, 100, 1, Samples(0, 1, 8)), "length_error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        DecodingHadrel sensor(true);
        std::string error;
        try {
            sensor.Feed(4, row.mAnswer);
        } catch (const std::out_of_range&) {
            error = "out_of_range";
        } catch (const std::length_error&) {
            error = "length_error";
        } catch (const std::runtime_error&) {
            error = "runtime_error";
        }
        EXPECT_EQ(error, row.mError);
        // Every sample of every slot is scanned for zero, so a partial copy before the exception
        // would be caught even in slots outside the declared range.
        for (const auto& trace : sensor.Set(0).mTraces) {
            EXPECT_FALSE(trace.mReceived);
            for (uint16_t sample : trace.mSamples) {
                ASSERT_EQ(sample, 0u);
            }
        }
        EXPECT_EQ(sensor.mNewData.mCount, 0);
    }

    // Samples before any range write nothing.
    DecodingHadrel sensor(true);
    // This answer has a length, samples and a last flag, but no range element.
    const std::vector<uint8_t> answer = TavrixMessage::Answer(4, 0, false)
                                            .Values<uint32_t>(0x01A3, {8})
                                            .Values<uint16_t>(0x0003, Samples(0, 2, 8))
                                            .Values<uint8_t>(0x0004, {1})
                                            .Bytes();
    // The answer is still accepted and publishes a set, but its samples have no range to go to, so
    // no slot is marked received.
    EXPECT_TRUE(sensor.Feed(4, answer));
    for (const auto& trace : sensor.Published(0).mTraces) {
        EXPECT_FALSE(trace.mReceived);
    }
}

// One trace counter per sensor, shared by the trace kinds.
TEST(KsPrvSensorKestroAutoTest, TraceKindsShareOneCounter)
{
    DecodingHadrel sensor(true);
    // A set of 2 traces is started with request code 4.
    sensor.Feed(4, Traces(4, 8, 0, 2, 100, 0));
    EXPECT_EQ(sensor.GetTraceCounter(), 2u);
    // A filtered answer continues the count (no new set begins).
    sensor.Feed(0x10, Traces(0x10, 8, 2, 2, 100, 0));
    EXPECT_EQ(sensor.GetTraceCounter(), 4u);
    // Without a configuration connection the device part of the disconnection
    // refuses, after the data connection is closed.
    EXPECT_THROW(sensor.Disconnect(), std::exception);
    // The failed disconnection leaves the count of 4 in place.
    EXPECT_EQ(sensor.GetTraceCounter(), 4u);
}

TEST(KsPrvSensorKestroAutoTest, HadrelKindsAndMasks)
{
    DecodingHadrel sensor(true);
    // Repeated calls return the same object, and kinds 2 and 3 are distinct. Index 4 is past the
    // four kinds and yields null.
    EXPECT_EQ(sensor.GetResultTraces(2), sensor.GetResultTraces(2));
    EXPECT_NE(sensor.GetResultTraces(2), nullptr);
    EXPECT_NE(sensor.GetResultTraces(3), nullptr);
    EXPECT_NE(sensor.GetResultTraces(2), sensor.GetResultTraces(3));
    EXPECT_EQ(sensor.GetResultTraces(4), nullptr);
    for (int type = 0; type < 4; ++type) {
        EXPECT_TRUE(sensor.GetResultTraces(type)->IsSigned()) << type;
    }

    // The mask table.
    const std::pair<uint32_t, uint32_t> masks[] = {{0x20, 0x80}, {0x40, 0x100}, {0x62, 0x190}, {1 | 2 | 8 | 16, 0x1E}};
    for (const auto& [mask, device] : masks) {
        EXPECT_EQ(sensor.ToDeviceDataMask(mask), device) << mask;
        // The same body serves the sensor.
        EXPECT_EQ(static_cast<KestroDevice::KsSensor&>(sensor).ToDeviceDataMask(mask), device) << mask;
    }

    // 0x0100 fills type 3, 0x0200 is nobody's.
    EXPECT_TRUE(sensor.Feed(0x100, Traces(0x100, 8, 0, 2, 100, 1)));
    EXPECT_EQ(sensor.Published(3).mTraceCount, 2u);
    EXPECT_EQ(sensor.Published(2).mTraceCount, 0u);
    // Code 0x80 fills kind 2 with 3 traces from index 1.
    EXPECT_TRUE(sensor.Feed(0x80, Traces(0x80, 8, 1, 3, 100, 1)));
    EXPECT_EQ(sensor.Published(2).mTraceCount, 3u);
    // No kind takes code 0x200, so the answer is refused with false.
    EXPECT_FALSE(sensor.Feed(0x200, Traces(0x200, 8, 0, 2, 100, 1)));
}

TEST(KsPrvSensorKestroAutoTest, PendingMaskSendsRequestsInOrder)
{
    DecodingHadrel sensor(true);
    // 0x62 holds bits 0x02, 0x20 and 0x40. The first request goes out as code 0x20 and clears bit
    // 0x02 (pending 0x60). Bits 0x20 and 0x40 follow as 0x80 and 0x100.
    uint32_t pending = 0x62;
    std::vector<uint16_t> codes;
    // Each call that sends a request returns true and clears one bit; the loop ends when nothing
    // is pending.
    while (sensor.RequestNextData(pending)) {
        codes.push_back(sensor.GetDataProtocol()->GetRequestCode());
        if (codes.size() == 1) {
            EXPECT_EQ(pending, 0x60u);
        }
    }
    EXPECT_EQ(codes, (std::vector<uint16_t>{0x20, 0x80, 0x100}));
    EXPECT_EQ(pending, 0u);

    // 0x1B gives four requests, and code 0x20 again leads, ahead of the lower bit 0x01.
    pending = 1 | 2 | 8 | 16;
    codes.clear();
    while (sensor.RequestNextData(pending)) {
        codes.push_back(sensor.GetDataProtocol()->GetRequestCode());
    }
    EXPECT_EQ(codes, (std::vector<uint16_t>{0x20, 0x02, 0x04, 0x10}));
}

// ---- Models ------------------------------------------------------------------------

template <typename T>
void ForceInteger(T& aSensor, uint32_t aId, const std::vector<int64_t>& aValues)
{
    // The count is set to the number of values first, so each index written by ForceValue exists.
    // Every write happens under the property's lock.
    auto* property = aSensor.GetProperties()->GetIntegerProperty(aId);
    auto lock = property->Lock();
    property->SetCount(aValues.size());
    for (size_t i = 0; i < aValues.size(); ++i) {
        property->ForceValue(i, aValues[i]);
    }
}

TEST(KsPrvSensorKestroAutoTest, ModelPropertyTables)
{
    KsPrvSensorVerot verot(nullptr, true);
    auto& c = *verot.GetProperties();
    // 0x1156 and 0x1157 share one description, and the two Verot ids map to the device ids 0x2501
    // and 0x1037.
    EXPECT_EQ(c.GetProperty(0x1156)->GetDescription(), c.GetProperty(0x1157)->GetDescription());
    EXPECT_EQ(c.GetProperty(0x9B)->GetDeviceId(), 0x2501u);
    EXPECT_EQ(c.GetProperty(0x100E)->GetDeviceId(), 0x1037u);
    EXPECT_EQ(c.GetProperty(0x1709)->GetDescription(), "Enable filtered trace");
    // Unlike the Hadrel and Wyssa kinds, Verot's first kind holds unsigned samples.
    EXPECT_FALSE(verot.GetResultTraces(0)->IsSigned());

    KsPrvSensorWyssaDiscrete wyssa(nullptr, true);
    auto& w = *wyssa.GetProperties();
    EXPECT_TRUE(wyssa.GetResultTraces(0)->IsSigned());
    EXPECT_TRUE(wyssa.GetResultTraces(1)->IsSigned());
    EXPECT_EQ(w.GetProperty(0x1142)->GetDescription(), "Tï¿½ Factor (V/°C)");
    {
        auto* options = dynamic_cast<KestroCore::KsBitFieldProperty*>(w.GetProperty(0x1144));
        auto lock = options->Lock();
        // The bit field refuses 0x3 and accepts 0x2.
        EXPECT_THROW(options->SetValue(0, 0x3), std::exception);
        options->SetValue(0, 0x2);
    }
    {
        auto* phase = w.GetIntegerProperty(0x1145);
        auto lock = phase->Lock();
        // The phase accepts 0xFFFF but refuses 0x10000, so its values fit in 16 bits.
        phase->SetValue(0, 0xFFFF);
        EXPECT_THROW(phase->SetValue(0, 0x10000), std::exception);
    }
    auto& states = wyssa.GetResultStates()->GetProperties();
    // These four ids live only in the result states, not in the sensor's own properties.
    for (uint32_t id : {0x1A15u, 0x1A16u, 0x1A17u, 0x1A18u}) {
        EXPECT_NE(states.FindProperty(id), nullptr) << id;
        EXPECT_EQ(w.FindProperty(id), nullptr) << id;
    }

    KsPrvSensorHadrel hadrel(nullptr, true);
    auto& h = *hadrel.GetProperties();
    EXPECT_EQ(h.GetProperty(0x116A)->GetDescription(), h.GetProperty(0x115B)->GetDescription());
    auto* mode = h.GetEnumProperty(0xE5);
    auto lock = mode->Lock();
    // The Hadrel's 0xE5 enum offers 7 choices.
    EXPECT_EQ(mode->EnumSize(), 7u);
}

// The Hadrel's constants: limits, scales and choices, and their refusals.
class ConstantsHadrel : public KsPrvSensorHadrel
{
public:
    ConstantsHadrel()
        : KsSensorKestroAuto(nullptr)
        , KsPrvSensorHadrel(nullptr, false)
    {
        // The values forced here feed UpdateConstants in HadrelDerivedSettings. 0x1011 holds the
        // exponent limits {2, 5}.
        ForceInteger(*this, KsPropertyIds::ID_HORIZONTAL_SEGMENTS, {4});
        ForceInteger(*this, KsPropertyIds::ID_VERTICAL_SEGMENTS, {2});
        ForceInteger(*this, 0x100E, {32});
        ForceInteger(*this, 0x1002, {256});
        ForceInteger(*this, 0x1003, {1000});
        ForceInteger(*this, 0x1017, {10});
        ForceInteger(*this, 0xAA0013, {50});
        ForceInteger(*this, 0x1028, {4});
        ForceInteger(*this, 0x4A, {1, 100});
        ForceInteger(*this, 0x4B, {2, 200});
        ForceInteger(*this, 0x86, {16, 512});
        ForceInteger(*this, 0x1011, {2, 5});
        ForceInteger(*this, 0x1012, {0, 3});
    }
};

TEST(KsPrvSensorKestroAutoTest, HadrelDerivedSettings)
{
    ConstantsHadrel sensor;
    auto& c = *sensor.GetProperties();
    sensor.UpdateConstants();
    {
        auto* exponent = c.GetEnumProperty(0xA0);
        auto lock = exponent->Lock();
        // Limits {2, 5} give 5 - 2 + 1 = 4 exponent choices.
        ASSERT_EQ(exponent->EnumSize(), 4u);
    }
    // The expected scales equal the values forced into 0x1002 (256), 0x1017 (10) and 0x1003
    // (1000).
    EXPECT_EQ(c.GetFloatProperty(0x1158)->GetScale(), 256u);
    EXPECT_EQ(c.GetFloatProperty(0xFFCD)->GetScale(), 10u);
    EXPECT_EQ(c.GetFloatProperty(0x1165)->GetScale(), 1000u);
    EXPECT_EQ(c.GetFloatProperty(0x61004B)->GetScale(), 10u);

    // Limits 2 and 32: a choice for every exponent, 32 reading as 1 << 0.
    ForceInteger(sensor, 0x1011, {2, 32});
    sensor.UpdateConstants();
    {
        auto* exponent = c.GetEnumProperty(0xA0);
        auto lock = exponent->Lock();
        // Limits {2, 32} give 32 - 2 + 1 = 31 choices, and the last pairs 32 with the label "1".
        ASSERT_EQ(exponent->EnumSize(), 31u);
        EXPECT_EQ(exponent->GetEnumPairs().back(), (KestroCore::KsEnumProperty::EnumPair{32, "1"}));
    }
    // Limits spanning 2^32 exponents are refused before the choices change.
    ForceInteger(sensor, 0x1011, {0, 0xFFFFFFFF});
    try {
        sensor.UpdateConstants();
        FAIL() << "no error";
    } catch (const std::out_of_range& error) {
        EXPECT_NE(std::string(error.what()).find("0x1011"), std::string::npos) << error.what();
    }
    {
        auto* exponent = c.GetEnumProperty(0xA0);
        auto lock = exponent->Lock();
        EXPECT_EQ(exponent->EnumSize(), 31u);
    }
    // One or three elements leave the choices as they were.
    for (const std::vector<int64_t>& limits : {std::vector<int64_t>{7}, std::vector<int64_t>{1, 2, 3}}) {
        // Only exactly two limits are used; other counts leave the 31 choices untouched.
        ForceInteger(sensor, 0x1011, limits);
        sensor.UpdateConstants();
        auto* exponent = c.GetEnumProperty(0xA0);
        auto lock = exponent->Lock();
        EXPECT_EQ(exponent->EnumSize(), 31u);
    }
}


} // namespace

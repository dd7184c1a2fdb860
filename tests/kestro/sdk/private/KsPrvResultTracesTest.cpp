/*
 * Tests KsPrvResultTraces, which keeps trace lists on two sides of a result buffer: side 0 is
 * written, and side 1 is published to readers who hold a read lock. A table of sizing cases runs
 * Init, SetTraceCount, SetTraceLength and SetSampleSize in order, checks only the last step's
 * exception text, then compares side 0's storage and counts with the expected values. Further
 * tests cover per-side timestamps and received flags, Swap publishing a frame with one NEW_DATA
 * signal, replacing the buffer with a streamer, Init waiting for a reader's guard, and a
 * multi-threaded run where a writer re-initialises while readers check every frame.
 */
#include "private/KsPrvResultTraces.h"

#include "ExceptionText.h"
#include "core/KsDoubleBuffer.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsBufferStreamer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using KestroConnection::KsBufferStreamer;
using KestroConnection::KsDoubleBuffer;
using KestroConnection::KsPrvResultTraces;
using KestroConnection::KsReadLock;
using KestroConnection::Trace;
using KestroConnection::TraceList;
using KestroCore::KsObject;
using KestroTest::MessageOf;

namespace {

// Property id under which each side's properties container holds its timestamp; the streamer test
// uses it to show the two sides hold separate property objects.
constexpr uint32_t kTimestampId = 0x1A01;
// Expected text when an unforced count or length asks for more than the storage on side 0 holds.
const std::string kSmaller = "Buffer is smaller than requested size.";

// Counts NEW_DATA signals. The count is atomic because with a streamer the signal comes from
// another thread, and the test polls it while the worker runs.
class NewDataCounter : public KsObject
{
public:
    // Other signals are ignored; NEW_DATA must carry no extra data.
    void Callback(KsObject* /*aSender*/, SIGNALS aSignal, void* aExtraData) override
    {
        if (aSignal == NEW_DATA) {
            EXPECT_EQ(aExtraData, nullptr);
            ++calls;
        }
    }
    std::atomic<int> calls{0};
};

// One step of a case: Init(a, b), SetTraceCount(a, force), SetTraceLength(a,
// force) or SetSampleSize(a).
struct Step
{
    // INIT uses a as the trace count and b as the trace length; COUNT and LENGTH use a and force;
    // SAMPLE_SIZE uses a only.
    enum Kind { INIT, COUNT, LENGTH, SAMPLE_SIZE } kind;
    uint32_t a;
    uint32_t b = 0;
    bool force = false;
};

Step Init(uint32_t aCount, uint32_t aLength)
{
    // b is the trace length, and force keeps its false default.
    return {Step::INIT, aCount, aLength};
}
Step Count(uint32_t aCount, bool aForce = false)
{
    return {Step::COUNT, aCount, 0, aForce};
}
Step Length(uint32_t aLength, bool aForce = false)
{
    return {Step::LENGTH, aLength, 0, aForce};
}
Step SampleSize(uint32_t aSize)
{
    // a is narrowed to uint8_t in Apply, so only its low 8 bits reach SetSampleSize.
    return {Step::SAMPLE_SIZE, aSize};
}

// One table row: the steps to run, the last step's expected error, and the expected state of side
// 0 afterwards.
struct SizingCase
{
    const char* name;
    std::vector<Step> steps;
    // Text of the last step's exception ("" when it must succeed); a text
    // ending in "..." only checks the beginning.
    std::string error;
    // Expected set side after the steps.
    std::vector<size_t> units;
    // Expected mChannelIndex of each trace in order; kNone marks traces added by a forced count
    // growth.
    std::vector<uint16_t> channels;
    // Expected mTraceCount, mTraceLength, mMaxTraceCount and mMaxTraceLength of side 0, in that
    // order.
    uint32_t traceCount;
    uint32_t traceLength;
    uint32_t maxTraceCount;
    uint32_t maxTraceLength;
};

class TraceSizing : public ::testing::TestWithParam<SizingCase>
{
};

// Runs one step on aTraces. Exceptions propagate to the caller, which decides whether they fail
// the test or become the checked message.
void Apply(KsPrvResultTraces& aTraces, const Step& aStep)
{
    switch (aStep.kind) {
    case Step::INIT:
        aTraces.Init(aStep.a, aStep.b);
        break;
    case Step::COUNT:
        aTraces.SetTraceCount(aStep.a, aStep.force);
        break;
    case Step::LENGTH:
        aTraces.SetTraceLength(aStep.a, aStep.force);
        break;
    case Step::SAMPLE_SIZE:
        aTraces.SetSampleSize(static_cast<uint8_t>(aStep.a));
        break;
    }
}

// Every step except the last runs bare, so an exception there fails the test. The last step runs
// through MessageOf, which gives "" when nothing is thrown. A failing step must therefore leave
// side 0 exactly as the earlier steps left it.
TEST_P(TraceSizing, SetSideFollowsTheSteps)
{
    const SizingCase& c = GetParam();
    KsPrvResultTraces traces;
    for (size_t i = 0; i + 1 < c.steps.size(); ++i) {
        Apply(traces, c.steps[i]);
    }
    const std::string message = MessageOf([&] { Apply(traces, c.steps.back()); });
    // The size check keeps "..." on its own from matching everything. rfind(prefix, 0) is 0 only
    // when the message starts with the prefix, so "Trace buffer too large: ..." accepts any
    // message starting "Trace buffer too large: ".
    if (c.error.size() > 3 && c.error.ends_with("...")) {
        EXPECT_EQ(message.rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << message;
    } else {
        EXPECT_EQ(message, c.error);
    }

    // Only side 0 is checked; side 1 is what readers see.
    const TraceList& list = *traces.GetBuffer(0);
    std::vector<size_t> units;
    std::vector<uint16_t> channels;
    for (const Trace& trace : list.mTraces) {
        units.push_back(trace.mSamples.size());
        channels.push_back(trace.mChannelIndex);
        // None of the steps sets received flags, so resizing must leave every trace unflagged.
        EXPECT_FALSE(trace.mReceived);
    }
    EXPECT_EQ(units, c.units);
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(list.mTraceCount, c.traceCount);
    EXPECT_EQ(list.mTraceLength, c.traceLength);
    EXPECT_EQ(list.mMaxTraceCount, c.maxTraceCount);
    EXPECT_EQ(list.mMaxTraceLength, c.maxTraceLength);
    // What readers may read lies within the storage.
    ASSERT_LE(list.mTraceCount, list.mTraces.size());
    for (const Trace& trace : list.mTraces) {
        // mSamples counts 16-bit units, so a trace needs length × sample size / 2 of them. With
        // sample size 4 and length 100 that is 200, as in FourByteSamples. The size_t cast widens
        // the product before multiplying.
        EXPECT_GE(trace.mSamples.size(), size_t{list.mTraceLength} * traces.GetSampleSize() / 2);
    }
}

const std::vector<size_t> k4x100{100, 100, 100, 100};
const std::vector<uint16_t> k0123{0, 1, 2, 3};
// Channel index the cases expect on traces added by a forced count growth.
constexpr uint16_t kNone = 0xFFFF;
const uint32_t kMax = std::numeric_limits<uint32_t>::max();

// In these rows an unforced count or length may not exceed the current maxima. A forced one
// resizes the storage and raises the maximum. A later Init clamps the count and length to the new
// maxima: 3 and 80 become 2 and 50. The size cap depends on the sample size: 65536 traces fail at
// 1025 two-byte samples and at 513 four-byte ones.
INSTANTIATE_TEST_SUITE_P(
    KsPrvResultTracesTest, TraceSizing,
    ::testing::Values(
        SizingCase{"Init", {Init(4, 100)}, "", k4x100, k0123, 0, 0, 4, 100},
        SizingCase{"FourByteSamples", {SampleSize(4), Init(4, 100)}, "", {200, 200, 200, 200}, k0123, 0, 0, 4, 100},
        SizingCase{"SampleSizeAfterInit",
                   {Init(4, 100), SampleSize(4)},
                   "Cannot change data size after initialisation.",
                   k4x100,
                   k0123,
                   0,
                   0,
                   4,
                   100},
        SizingCase{"OddSampleSize", {SampleSize(3)}, "Invalid sample size.", {}, {}, 0, 0, 0, 0},
        SizingCase{"ZeroSampleSize", {SampleSize(0)}, "Invalid sample size.", {}, {}, 0, 0, 0, 0},
        SizingCase{"SecondInitKeepsCounts",
                   {Init(4, 100), Count(1), Length(20), Init(2, 50)},
                   "",
                   {50, 50},
                   {0, 1},
                   1,
                   20,
                   2,
                   50},
        // Counts above the new maxima would let readers run past the storage.
        SizingCase{"SmallerInitLowersCounts",
                   {Init(4, 100), Count(3), Length(80), Init(2, 50)},
                   "",
                   {50, 50},
                   {0, 1},
                   2,
                   50,
                   2,
                   50},
        SizingCase{"CountAboveMaximum", {Init(4, 100), Count(5)}, kSmaller, k4x100, k0123, 0, 0, 4, 100},
        SizingCase{"CountWithinMaximum", {Init(4, 100), Count(3)}, "", k4x100, k0123, 3, 0, 4, 100},
        SizingCase{"ForcedCountGrowth",
                   {Init(4, 100), Length(100, true), Count(6, true)},
                   "",
                   {100, 100, 100, 100, 100, 100},
                   {0, 1, 2, 3, kNone, kNone},
                   6,
                   100,
                   6,
                   100},
        SizingCase{"ForcedCountShrink",
                   {Init(4, 100), Count(2, true)},
                   "",
                   {100, 100},
                   {0, 1},
                   2,
                   0,
                   2,
                   100},
        SizingCase{"ForcedLengthGrowth",
                   {Init(4, 100), Length(120, true)},
                   "",
                   {120, 120, 120, 120},
                   k0123,
                   0,
                   120,
                   4,
                   120},
        SizingCase{"LengthWithinMaximum", {Init(4, 100), Length(80)}, "", k4x100, k0123, 0, 80, 4, 100},
        SizingCase{"LengthAboveMaximum", {Init(4, 100), Length(101)}, kSmaller, k4x100, k0123, 0, 0, 4, 100},
        // Traces added by a forced count growth hold only the length of the
        // time: an unforced growth of the length must not pass them.
        SizingCase{"LengthAboveShortestTrace",
                   {Init(4, 100), Length(50), Count(6, true), Length(100)},
                   kSmaller,
                   {100, 100, 100, 100, 50, 50},
                   {0, 1, 2, 3, kNone, kNone},
                   6,
                   50,
                   6,
                   100},
        SizingCase{"LengthUpToShortestTrace",
                   {Init(4, 100), Length(50), Count(6, true), Length(50, true), Length(40), Length(50)},
                   "",
                   {50, 50, 50, 50, 50, 50},
                   {0, 1, 2, 3, kNone, kNone},
                   6,
                   50,
                   6,
                   50},
        SizingCase{"ForcedMaximumLengthFillsShortTraces",
                   {Init(4, 100), Length(50), Count(6, true), Length(100, true)},
                   "",
                   {100, 100, 100, 100, 100, 100},
                   {0, 1, 2, 3, kNone, kNone},
                   6,
                   100,
                   6,
                   100},
        SizingCase{"InitAboveTheCap",
                   {Init(4, 100), Init(65536, 1025)},
                   "Trace buffer too large: ...",
                   k4x100,
                   k0123,
                   0,
                   0,
                   4,
                   100},
        SizingCase{"InitBeyondTheChannelIndex",
                   {Init(4, 100), Init(65537, 1)},
                   "Trace buffer too large: 65537 traces are more than the 65536 a 16-bit channel index can address.",
                   k4x100,
                   k0123,
                   0,
                   0,
                   4,
                   100},
        SizingCase{"InitOverflowingThirtyTwoBits",
                   {Init(4, 100), Init(kMax, kMax)},
                   "Trace buffer too large: ...",
                   k4x100,
                   k0123,
                   0,
                   0,
                   4,
                   100},
        SizingCase{"FourByteSamplesHalveTheCap",
                   {SampleSize(4), Init(65536, 513)},
                   "Trace buffer too large: ...",
                   {},
                   {},
                   0,
                   0,
                   0,
                   0},
        SizingCase{"ForcedLengthAboveTheCap",
                   {Init(4, 100), Length(kMax, true)},
                   "Trace buffer too large: ...",
                   k4x100,
                   k0123,
                   0,
                   0,
                   4,
                   100},
        SizingCase{"ForcedCountAboveTheCap",
                   {Init(4, 100), Count(kMax, true)},
                   "Trace buffer too large: ...",
                   k4x100,
                   k0123,
                   0,
                   0,
                   4,
                   100}),
    [](const auto& aInfo) { return std::string(aInfo.param.name); });

// Before Init there is no timestamp, so GetTimestamp throws. A second Init must still leave
// exactly one property on each side, reset to 0, and each side must have its own trace list.
TEST(KsPrvResultTracesTest, InitGivesEverySideOneTimestamp)
{
    KsPrvResultTraces traces;
    EXPECT_FALSE(traces.IsInitialised());
    EXPECT_NE(MessageOf([&] { traces.GetTimestamp(1); }), "");
    traces.Init(4, 100);
    traces.Init(2, 50);
    EXPECT_TRUE(traces.IsInitialised());
    for (int side : {0, 1}) {
        EXPECT_EQ(traces.GetResultBuffer()->GetProperties(side)->Size(), 1u);
        EXPECT_EQ(traces.GetTimestamp(side), 0u);
        EXPECT_EQ(traces.GetBuffer(side)->mTraces.size(), 2u);
    }
    EXPECT_NE(traces.GetBuffer(0), traces.GetBuffer(1));
}

// A forced length growth must keep the first 100 samples of each trace and zero-fill the 20 new
// ones.
TEST(KsPrvResultTracesTest, ForcedLengthKeepsTheSamples)
{
    KsPrvResultTraces traces;
    traces.Init(2, 100);
    for (Trace& trace : traces.GetBuffer(0)->mTraces) {
        for (size_t i = 0; i < trace.mSamples.size(); ++i) {
            // Values start at 1, so a kept sample can never be mistaken for zero fill.
            trace.mSamples[i] = static_cast<uint16_t>(i + 1);
        }
    }
    traces.SetTraceLength(120, true);
    for (const Trace& trace : traces.GetBuffer(0)->mTraces) {
        ASSERT_EQ(trace.mSamples.size(), 120u);
        for (size_t i = 0; i < 120; ++i) {
            EXPECT_EQ(trace.mSamples[i], i < 100 ? i + 1 : 0);
        }
    }
}

// ClearReceivedFlags and SetFirstChannelIndex each act on the side they are given and leave the
// other side alone.
TEST(KsPrvResultTracesTest, ClearReceivedFlagsTouchesOneSideOnly)
{
    KsPrvResultTraces traces;
    traces.Init(4, 10);
    traces.SetTraceCount(2);
    for (int side : {0, 1}) {
        for (Trace& trace : traces.GetBuffer(side)->mTraces) {
            trace.mReceived = true;
        }
    }
    traces.ClearReceivedFlags(0);
    for (const Trace& trace : traces.GetBuffer(0)->mTraces) {
        EXPECT_FALSE(trace.mReceived);
    }
    for (const Trace& trace : traces.GetBuffer(1)->mTraces) {
        EXPECT_TRUE(trace.mReceived);
    }
    // The value comes first and the side second, so 7 lands on side 0 and side 1 stays 0.
    traces.SetFirstChannelIndex(7, 0);
    EXPECT_EQ(traces.GetBuffer(0)->mFirstChannelIndex, 7u);
    EXPECT_EQ(traces.GetBuffer(1)->mFirstChannelIndex, 0u);
}

// After Swap, side 1 shows the count, length, timestamp and sample written on side 0, and the
// counter has seen exactly one NEW_DATA.
TEST(KsPrvResultTracesTest, SwapPublishesTheFrameAndSignalsOnce)
{
    KsPrvResultTraces traces;
    NewDataCounter counter;
    traces.ConnectSignal(&counter, KsObject::NEW_DATA);
    traces.Init(2, 10);
    traces.SetTraceCount(2);
    traces.SetTraceLength(10);
    traces.SetTimestamp(1234);
    traces.GetBuffer(0)->mTraces[1].mSamples[9] = 77;
    EXPECT_EQ(traces.GetTimestamp(0), 1234u);
    // Until Swap, the published side keeps its own timestamp of 0.
    EXPECT_EQ(traces.GetTimestamp(1), 0u);

    traces.GetResultBuffer()->Swap();
    EXPECT_EQ(counter.calls, 1);
    // Side 1 is read only while the read lock is held.
    KsReadLock lock = traces.GetResultBuffer()->GetReadLock(false);
    EXPECT_EQ(traces.GetTimestamp(1), 1234u);
    const TraceList& published = traces.GetResultBuffer()->GetConstBuffer(1)->Data();
    EXPECT_EQ(published.mTraceCount, 2u);
    EXPECT_EQ(published.mTraceLength, 10u);
    EXPECT_EQ(published.mTraces[1].mSamples[9], 77);
    // counter is declared after traces and is destroyed first, so it is disconnected before it
    // goes away.
    traces.DisconnectSignal(&counter, KsObject::NEW_DATA);
}

TEST(KsPrvResultTracesTest, StreamerTakesTheTimestampAndIsSizedByInit)
{
    KsPrvResultTraces traces;
    traces.Init(2, 10);
    traces.SetTimestamp(55);
    auto streamer = std::make_unique<KsBufferStreamer<TraceList>>();
    auto* raw = streamer.get();
    // SetBuffer takes the unique_ptr; raw stays usable to check the installed buffer.
    traces.SetBuffer(std::move(streamer));
    EXPECT_EQ(traces.GetResultBuffer(), raw);
    // A null buffer is rejected with std::invalid_argument.
    EXPECT_THROW(traces.SetBuffer(nullptr), std::invalid_argument);

    // The sides have no traces until Init; the published side and the set
    // side each have their own "Timestamp" (a clone of the old published
    // one, value 0).
    for (TraceList* list : raw->GetBuffers()) {
        EXPECT_TRUE(list->mTraces.empty());
    }
    KestroCore::KsPropertiesContainer* published = raw->GetProperties(1);
    KestroCore::KsPropertiesContainer* set = raw->GetProperties(0);
    ASSERT_EQ(published->Size(), 1u);
    ASSERT_EQ(set->Size(), 1u);
    // Each side must hold its own timestamp object, so a set on side 0 cannot change what readers
    // see before a swap.
    EXPECT_NE(published->GetProperty(kTimestampId), set->GetProperty(kTimestampId));
    EXPECT_EQ(traces.GetTimestamp(1), 0u);
    traces.Init(3, 20);
    for (TraceList* list : raw->GetBuffers()) {
        EXPECT_EQ(list->mTraces.size(), 3u);
        EXPECT_EQ(list->mTraces[2].mSamples.size(), 20u);
    }

    NewDataCounter counter;
    traces.ConnectSignal(&counter, KsObject::NEW_DATA);
    // Each frame: side 0 still holds one property, the timestamp is set and swapped, the worker's
    // signal is awaited, and then side 1 must show that frame's number.
    for (uint32_t frame = 1; frame <= 3; ++frame) {
        ASSERT_EQ(raw->GetProperties(0)->Size(), 1u);
        traces.SetTimestamp(frame);
        raw->Swap();
        // Wait for the worker to publish this frame (bounded by the test's
        // time-out, not by a clock).
        while (counter.calls < static_cast<int>(frame)) {
            std::this_thread::yield();
        }
        KsReadLock lock = raw->GetReadLock(false);
        EXPECT_EQ(traces.GetTimestamp(1), frame);
    }
    traces.DisconnectSignal(&counter, KsObject::NEW_DATA);
}

// A reader holding a guard on the published side keeps Init out: Init waits
// until the guard is released, and the reader's traces stay intact meanwhile.
TEST(KsPrvResultTracesTest, InitWaitsForReadersOfThePublishedSide)
{
    KsPrvResultTraces traces;
    traces.Init(4, 100);
    traces.SetTraceCount(4);
    traces.SetTraceLength(100);
    traces.GetResultBuffer()->Swap();

    // Publishes a 4 × 100 frame and then holds a shared lock on it, as a reader would.
    KsReadLock guard = traces.GetResultBuffer()->GetReadLock(false);
    const TraceList& published = traces.GetResultBuffer()->GetConstBuffer(1)->Data();
    // Pointer into the published storage; if Init freed or moved it while the guard is held, the
    // check below would show it.
    const uint16_t* samples = published.mTraces[3].mSamples.data();

    std::atomic<bool> done{false};
    // Runs Init on its own thread, because it is expected to block until the guard goes.
    std::thread resizer([&] {
        traces.Init(1, 10);
        done = true;
    });
    // Once Init waits for the guard, new readers are held back. (An Init
    // that does not wait ends the loop by finishing.)
    auto* lock = guard.mutex();
    while (!done) {
        if (!lock->try_lock_shared()) {
            break;
        }
        lock->unlock_shared();
        std::this_thread::yield();
    }
    // Init must still be waiting while the guard is held.
    EXPECT_FALSE(done);
    EXPECT_EQ(published.mTraces.size(), 4u);
    EXPECT_EQ(published.mTraces[3].mSamples.data(), samples);
    // Sample 99 was never written, so it must still read 0; the storage has not been overwritten.
    EXPECT_EQ(samples[99], 0);
    // Releasing the guard lets Init finish.
    guard.unlock();
    resizer.join();
    EXPECT_TRUE(done);
    KsReadLock after = traces.GetResultBuffer()->GetReadLock(false);
    // Init also resized the published side, to 1 trace and a count of 1.
    EXPECT_EQ(traces.GetResultBuffer()->GetConstBuffer(1)->Data().mTraces.size(), 1u);
    EXPECT_EQ(traces.GetResultBuffer()->GetConstBuffer(1)->Data().mTraceCount, 1u);
}

// One writer publishes frames and re-sizes the buffer now and then; readers
// check every published frame. Every sample of a frame carries the frame's
// number, so a torn or freed frame shows. Run it under ThreadSanitizer too.
void RunReadersAndWriter(KsPrvResultTraces& aTraces)
{
    // The writer publishes 300 frames, read by 3 reader threads.
    constexpr int kFrames = 300;
    constexpr int kReaders = 3;
    std::atomic<bool> stop{false};
    std::atomic<int> framesRead{0};
    std::atomic<int> errors{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                KsReadLock lock = aTraces.GetResultBuffer()->GetReadLock(false);
                const auto* side = aTraces.GetResultBuffer()->GetConstBuffer(1);
                // A side that is not there yet is skipped without counting a frame.
                if (side == nullptr) {
                    continue;
                }
                const TraceList& list = side->Data();
                // A count beyond the storage would let the loop below index past mTraces.
                if (list.mTraceCount > list.mTraces.size()) {
                    ++errors;
                    continue;
                }
                uint16_t value = 0;
                bool first = true;
                // Every sample in every readable trace must equal the first one read, which is the
                // frame number.
                for (uint32_t t = 0; t < list.mTraceCount; ++t) {
                    const Trace& trace = list.mTraces[t];
                    if (trace.mSamples.size() < list.mTraceLength) {
                        ++errors;
                        break;
                    }
                    for (uint32_t s = 0; s < list.mTraceLength; ++s) {
                        if (first) {
                            value = trace.mSamples[s];
                            first = false;
                        } else if (trace.mSamples[s] != value) {
                            ++errors;
                            break;
                        }
                    }
                }
                ++framesRead;
            }
        });
    }

    std::thread writer([&] {
        for (int frame = 1; frame <= kFrames; ++frame) {
            // Every 50th frame re-sizes the buffer. Frame 50 gives Init(2 + 1, 16 + 17) = Init(3,
            // 33), and frame 100 gives Init(4, 17).
            if (frame % 50 == 0) {
                aTraces.Init(static_cast<uint32_t>(2 + frame % 7), static_cast<uint32_t>(16 + frame % 33));
            }
            // The list is fetched after any Init, and count and length are set to the maxima, so
            // every trace and sample in use gets written.
            TraceList& list = *aTraces.GetBuffer(0);
            aTraces.ClearReceivedFlags(0);
            aTraces.SetTraceCount(list.mMaxTraceCount);
            aTraces.SetTraceLength(list.mMaxTraceLength);
            aTraces.SetTimestamp(static_cast<uint32_t>(frame));
            for (uint32_t t = 0; t < list.mTraceCount; ++t) {
                Trace& trace = list.mTraces[t];
                // Only the first mTraceLength samples are filled; readers check only those.
                std::fill(trace.mSamples.begin(), trace.mSamples.begin() + list.mTraceLength,
                          static_cast<uint16_t>(frame));
                trace.mReceived = true;
            }
            // Swap publishes the filled frame to readers.
            aTraces.GetResultBuffer()->Swap();
        }
    });
    writer.join();
    // Let the readers see at least a few frames before stopping.
    while (framesRead < kReaders) {
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(errors, 0);
}

// Same stress run on the buffer KsPrvResultTraces starts with.
TEST(KsPrvResultTracesTest, ReadersAndWriterWithReInitOnDoubleBuffer)
{
    KsPrvResultTraces traces;
    traces.Init(8, 64);
    RunReadersAndWriter(traces);
}

// Same stress run after a streamer replaces that buffer.
TEST(KsPrvResultTracesTest, ReadersAndWriterWithReInitOnStreamer)
{
    KsPrvResultTraces traces;
    traces.SetBuffer(std::make_unique<KsBufferStreamer<TraceList>>());
    traces.Init(8, 64);
    RunReadersAndWriter(traces);
}

} // namespace

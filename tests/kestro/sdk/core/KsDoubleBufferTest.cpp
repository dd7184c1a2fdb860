/*
 * Checks a double buffer of echo records in which index 1 names the side readers see and any other
 * index names the side a producer writes. Swap exchanges the two sides under the buffer's shared
 * lock, releases the lock, then runs the swap callback. Readers hold a KsReadLock from GetReadLock
 * while they look at the get side. Each side also carries its own copy of the per-frame
 * properties, written only through the buffer's SetProperty calls. The tests trace the side
 * pointers across swaps and the lock's reader count, then run a producer against several readers.
 */
#include "core/EchoBuffer.h"
#include "core/KsDoubleBuffer.h"
#include "core/KsIntegerProperty.h"

#include "SignalCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

using KestroConnection::EchoBuffer;
using KestroConnection::KsBufferSide;
using KestroConnection::KsDoubleBuffer;
using KestroConnection::KsEcho;
using KestroConnection::KsReadLock;
using KestroCore::KsIntegerProperty;
using KestroCore::KsObject;
using KestroCore::KsProperty;
using KestroTest::SignalCounter;

namespace {

// Id of the per-frame integer property; the duplicate check in PerFrameProperties reuses it.
constexpr uint32_t kFrameId = 0x1A01;

// Builds a heap property with element 0 forced to 0, so a reader finds frame 0 on the get side
// before any swap has published a value.
KsIntegerProperty* FrameProperty(uint32_t aId = kFrameId)
{
    auto* property = new KsIntegerProperty(KsProperty::CAT_INFO, KsProperty::F_DEVICE, aId, 0, 8, "Frame", false);
    property->ForceValueLocked(0, 0);
    return property;
}

// Waits (yielding) until a swap has marked itself running: from then on
// no new reader may enter.
void WaitUntilSwapping(KsDoubleBuffer<EchoBuffer>& aBuffer)
{
    // A failed try_lock_shared means a swap holds or waits for the exclusive side. A successful
    // probe must be released at once, or the probe itself becomes a reader that keeps the swap
    // from running.
    for (;;) {
        if (!aBuffer.GetLock().try_lock_shared()) {
            return;
        }
        aBuffer.GetLock().unlock_shared();
        std::this_thread::yield();
    }
}

// Side 1 is the get side and every other index is the set side. GetBuffers lists the get side's
// data first, then the set side's.
TEST(KsDoubleBufferTest, SwapExchangesTheSidesAndCallsTheCallback)
{
    KsDoubleBuffer<EchoBuffer> buffer;
    int swaps = 0;
    buffer.SetSwapCallback([&] { ++swaps; });

    KsBufferSide<EchoBuffer>* getSide = buffer.GetBuffer(1);
    KsBufferSide<EchoBuffer>* setSide = buffer.GetBuffer(0);
    EXPECT_NE(getSide, setSide);
    EXPECT_EQ(buffer.GetBuffer(7), setSide); // any side but 1 is the set side
    EXPECT_EQ(buffer.GetConstBuffer(1), getSide);
    EXPECT_EQ(buffer.GetBuffers(), (std::vector<EchoBuffer*>{&getSide->Data(), &setSide->Data()}));
    EXPECT_EQ(buffer.GetProperties(0), &setSide->Properties());

    // Swap exchanges which side object each index returns; the two KsBufferSide objects themselves
    // keep their addresses.
    buffer.Swap();
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(buffer.GetBuffer(1), setSide);
    EXPECT_EQ(buffer.GetBuffer(0), getSide);
}

// With no callback set, calling the empty std::function throws only after the sides were exchanged
// and the lock was released.
TEST(KsDoubleBufferTest, SwapWithoutCallbackThrowsAfterExchangingTheSides)
{
    KsDoubleBuffer<EchoBuffer> buffer;
    KsBufferSide<EchoBuffer>* setSide = buffer.GetBuffer(0);
    EXPECT_THROW(buffer.Swap(), std::bad_function_call);
    EXPECT_EQ(buffer.GetBuffer(1), setSide);
    // The lock is free again.
    KsReadLock lock = buffer.GetReadLock(false);
    EXPECT_TRUE(lock.owns_lock());
}

// The get side keeps the added property itself and the set side gets a separate copy. The writes
// below reach only the set copy, and Swap publishes them.
TEST(KsDoubleBufferTest, PerFrameProperties)
{
    KsDoubleBuffer<EchoBuffer> buffer;
    buffer.SetSwapCallback([] {});
    KsIntegerProperty* original = FrameProperty();
    buffer.AddProperty(original);

    KsProperty* getCopy = buffer.GetProperties(1)->GetProperty(kFrameId);
    KsProperty* setCopy = buffer.GetProperties(0)->GetProperty(kFrameId);
    EXPECT_EQ(getCopy, original);
    EXPECT_NE(setCopy, original);

    // Nothing emits: neither the properties nor the containers.
    SignalCounter receiver;
    buffer.GetProperties(0)->ConnectSignal(&receiver, KsObject::VALUE_CHANGED);
    setCopy->ConnectSignal(&receiver, KsObject::VALUE_CHANGED);
    // The write lands on the set copy only, so the get side still reads 0 and the counter
    // connected to both the container and the copy stays at 0.
    buffer.SetPropertyValue(kFrameId, 0, boost::any(uint64_t{42}));
    EXPECT_EQ(receiver.valueChanged, 0);
    EXPECT_EQ(buffer.GetProperties(0)->GetIntegerProperty(kFrameId)->ValueTLocked<uint64_t>(0), 42u);
    EXPECT_EQ(buffer.GetProperties(1)->GetIntegerProperty(kFrameId)->ValueTLocked<uint64_t>(0), 0u);

    // SetPropertyCount grows the set copy to 3 elements. The raw storage call then replaces them
    // with two one-byte elements {5, 6}, giving a count of 2 with no modified mark.
    buffer.SetPropertyCount(kFrameId, 3);
    EXPECT_EQ(setCopy->Count(), 3u);
    const uint8_t raw[2] = {5, 6};
    buffer.SetPropertyRawStorage(kFrameId, raw, 2, 1);
    EXPECT_EQ(setCopy->Count(), 2u);
    EXPECT_FALSE(setCopy->IsModifiedLocked());
    EXPECT_EQ(buffer.GetProperties(0)->GetIntegerProperty(kFrameId)->ValueTLocked<uint64_t>(1), 6u);

    // After the swap the former set copy, holding 5 at element 0, is the one readers see.
    buffer.Swap();
    EXPECT_EQ(buffer.GetProperties(1)->GetIntegerProperty(kFrameId)->ValueTLocked<uint64_t>(0), 5u);

    // An unknown id throws runtime_error. A second property with an id already present throws
    // invalid_argument; the unique_ptr frees it because the buffer refused it.
    EXPECT_THROW(buffer.SetPropertyValue(0x99, 0, boost::any(uint64_t{1})), std::runtime_error);
    std::unique_ptr<KsIntegerProperty> duplicate(FrameProperty());
    EXPECT_THROW(buffer.AddProperty(duplicate.get()), std::invalid_argument);
}

// The first reader is held in a unique_ptr so it can be released at a chosen moment, after both
// the second swap and the late reader are queued.
TEST(KsDoubleBufferTest, SwapWaitsForReadersAndLateReadersWaitForTheSwap)
{
    KsDoubleBuffer<EchoBuffer> buffer;
    std::atomic<int> swaps{0};
    buffer.SetSwapCallback([&] { ++swaps; });
    KsBufferSide<EchoBuffer>* firstGetSide = buffer.GetBuffer(1);

    auto reader = std::make_unique<KsReadLock>(buffer.GetReadLock(false));
    auto firstSwap = std::async(std::launch::async, [&] { buffer.Swap(); });
    // Waiting here makes sure the first swap is registered before the second swap and the late
    // reader start, so both queue behind it.
    WaitUntilSwapping(buffer);

    // A second swap queues behind the first; a late reader waits for them.
    auto secondSwap = std::async(std::launch::async, [&] { buffer.Swap(); });
    std::promise<KsBufferSide<EchoBuffer>*> seen;
    std::thread lateReader([&] {
        KsReadLock lock = buffer.GetReadLock(false);
        seen.set_value(buffer.GetBuffer(1));
    });

    // A guard that owns nothing is handed out at once, even now.
    KsReadLock unlocked = buffer.GetReadLock(true);
    EXPECT_FALSE(unlocked.owns_lock());
    // The standard guard refuses to unlock what it does not own.
    EXPECT_THROW(unlocked.unlock(), std::system_error);

    // No swap has run while the first reader holds its lock, and the reader count of 1 shows the
    // late reader has not entered either.
    EXPECT_EQ(swaps.load(), 0); // the first reader still holds the get side
    EXPECT_EQ(buffer.GetLock().ReaderCount(), 1u);
    // Releasing the only reader lets the first swap exchange the sides, then the queued swap and
    // the late reader proceed.
    reader.reset();

    firstSwap.get();
    secondSwap.get();
    lateReader.join();
    EXPECT_EQ(swaps.load(), 2);
    // Two swaps bring the first get side back.
    EXPECT_EQ(buffer.GetBuffer(1), firstGetSide);
    // Only a non-null side is checked, because the late reader may enter between the two swaps or
    // after both.
    EXPECT_NE(seen.get_future().get(), nullptr);
    EXPECT_EQ(buffer.GetLock().ReaderCount(), 0u);
}

// The current set side is expected on the get side after one swap.
TEST(KsDoubleBufferTest, ReaderArrivingDuringASwapSeesTheNewGetSide)
{
    KsDoubleBuffer<EchoBuffer> buffer;
    buffer.SetSwapCallback([] {});
    KsBufferSide<EchoBuffer>* newGetSide = buffer.GetBuffer(0);

    auto reader = std::make_unique<KsReadLock>(buffer.GetReadLock(false));
    auto swap = std::async(std::launch::async, [&] { buffer.Swap(); });
    WaitUntilSwapping(buffer);
    auto late = std::async(std::launch::async, [&] {
        KsReadLock lock = buffer.GetReadLock(false);
        return buffer.GetBuffer(1);
    });
    reader.reset();
    swap.get();
    EXPECT_EQ(late.get(), newGetSide);
}

// If Swap still held the exclusive lock while running the callback, the callback's read lock would
// wait on the swap, and the swap on the callback, so the test would hang.
TEST(KsDoubleBufferTest, SwapCallbackRunsWithoutTheBufferLock)
{
    KsDoubleBuffer<EchoBuffer> buffer;
    bool readInside = false;
    buffer.SetSwapCallback([&] {
        KsReadLock lock = buffer.GetReadLock(false);
        readInside = lock.owns_lock();
    });
    buffer.Swap();
    EXPECT_TRUE(readInside);
}

// One producer swaps frames while several readers check every frame they
// see: all valid records and the frame property carry the same frame number,
// so a half-written or exchanged-under-the-reader frame would show.
TEST(KsDoubleBufferTest, ReadersNeverSeeAHalfWrittenFrame)
{
    // 64 records per side, so frame counts cycle through 1 to 64 across the 1500 frames.
    constexpr int kFrames = 1500;
    constexpr size_t kRecords = 64;
    constexpr int kReaders = 4;

    KsDoubleBuffer<EchoBuffer> buffer;
    // Both sides are sized up front, so the writer can use At(i) up to index 63 on whichever side
    // is currently the set side.
    for (EchoBuffer* echoes : buffer.GetBuffers()) {
        echoes->Resize(kRecords);
    }
    buffer.AddProperty(FrameProperty());
    std::atomic<int> published{0};
    buffer.SetSwapCallback([&] { ++published; });

    std::atomic<bool> done{false};
    std::atomic<int> badFrames{0};
    std::atomic<int> framesRead{0};
    std::atomic<int> started{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            uint64_t last = 0;
            ++started;
            // Every reader reads at least once, however the threads are scheduled.
            do {
                KsReadLock lock = buffer.GetReadLock(false);
                const KsBufferSide<EchoBuffer>* side = buffer.GetConstBuffer(1);
                const EchoBuffer& echoes = side->Data();
                const uint64_t frame =
                    side->Properties().GetIntegerProperty(kFrameId)->ValueTLocked<uint64_t>(0);
                // Frames only move forward on the get side. The record count must match the
                // writer's formula: frame 0 is the untouched initial side with no records, and
                // frame 70, for example, has 1 + 70 % 64 = 7 records.
                bool good = frame >= last && echoes.Count() == (frame == 0 ? 0 : 1 + frame % kRecords);
                // Every valid record must carry the frame number the property reports, so records
                // and property from different frames show up as bad.
                for (const KsEcho& echo : echoes.ValidRecords()) {
                    good = good && static_cast<uint64_t>(echo.mDistance) == frame && echo.mTimestamp == frame;
                }
                if (!good) {
                    ++badFrames;
                }
                last = frame;
                ++framesRead;
            } while (!done.load());
        });
    }
    // The writer starts once every reader runs, so reads and swaps overlap.
    while (started.load() < kReaders) {
        std::this_thread::yield();
    }

    // Each frame is written completely into the set side, its number is stored in the set copy of
    // the property, and only then does Swap publish it.
    for (int frame = 1; frame <= kFrames; ++frame) {
        EchoBuffer& echoes = buffer.GetBuffer(0)->Data();
        // Frame 63 uses 64 records, frame 64 wraps to 1 record, and frame 65 uses 2.
        const uint32_t count = 1 + static_cast<uint32_t>(frame % kRecords);
        // Overwrite the previous frame completely, record by record.
        for (size_t i = 0; i < count; ++i) {
            KsEcho& echo = echoes.At(i);
            echo.mDistance = frame;
            echo.mTimestamp = static_cast<uint64_t>(frame);
        }
        // The count is set after all records are written; records past the count from an older
        // frame are outside ValidRecords.
        echoes.SetCount(count);
        buffer.SetPropertyValue(kFrameId, 0, boost::any(static_cast<uint64_t>(frame)));
        buffer.Swap();
    }
    // Readers finish the loop they are in and then stop; the do-while has already given each of
    // them at least one read.
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }

    // One callback per frame and a reader count of 0 show that every swap ran and every read lock
    // was released.
    EXPECT_EQ(published.load(), kFrames);
    EXPECT_EQ(badFrames.load(), 0);
    EXPECT_GT(framesRead.load(), 0);
    EXPECT_EQ(buffer.GetLock().ReaderCount(), 0u);
}

} // namespace

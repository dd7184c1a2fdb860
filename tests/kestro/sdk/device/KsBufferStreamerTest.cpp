#include "core/EchoBuffer.h"
#include "core/KsIntegerProperty.h"
#include "core/KsResultEchoes.h"
#include "device/KsBufferStreamer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using KestroConnection::EchoBuffer;
using KestroConnection::KsBufferSide;
using KestroConnection::KsBufferStreamer;
using KestroConnection::KsReadLock;
using KestroConnection::KsResultEchoes;
using KestroCore::KsIntegerProperty;
using KestroCore::KsObject;
using KestroCore::KsProperty;

namespace {

using Streamer = KsBufferStreamer<EchoBuffer>;
using Side = KsBufferSide<EchoBuffer>;

constexpr uint32_t kFrameId = 0x1A01;

KsIntegerProperty* FrameProperty()
{
    auto* property = new KsIntegerProperty(KsProperty::CAT_INFO, KsProperty::F_DEVICE, kFrameId, 0, 8, "Frame", false);
    property->ForceValueLocked(0, 0);
    return property;
}

uint64_t FrameNumber(KestroCore::KsPropertiesContainer* aProperties)
{
    return aProperties->GetIntegerProperty(kFrameId)->ValueTLocked<uint64_t>(0);
}

// Counts swap callbacks and lets a test wait for a number of them. The wait
// is bounded only as a safety net against a hung test; it never paces a
// test.
class CallbackProbe
{
public:
    void Install(Streamer& aStreamer)
    {
        aStreamer.SetSwapCallback([this] {
            std::lock_guard<std::mutex> lock(mMutex);
            ++mCount;
            mThreads.insert(std::this_thread::get_id());
            mCondition.notify_all();
        });
    }

    bool WaitFor(int aCount)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, std::chrono::seconds(30), [&] { return mCount >= aCount; });
    }

    int Count()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCount;
    }

    std::set<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mThreads;
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    int mCount = 0;
    std::set<std::thread::id> mThreads;
};

// A swap callback that holds the worker until the test opens the gate, so
// that a test can queue frames while the worker is known to be busy.
class Gate
{
public:
    void Enter()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        ++mEntered;
        mCondition.notify_all();
        mCondition.wait(lock, [this] { return mOpen; });
    }

    void WaitEntered(int aCount)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mCondition.wait(lock, [&] { return mEntered >= aCount; });
    }

    void Open()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mCondition.notify_all();
    }

    int Entered()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntered;
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    int mEntered = 0;
    bool mOpen = false;
};

TEST(KsBufferStreamerTest, StartsWithTheThirdSidePublishedAndTheSecondNextInLine)
{
    Streamer streamer;
    const std::vector<EchoBuffer*> data = streamer.GetBuffers();
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(std::set<EchoBuffer*>(data.begin(), data.end()).size(), 3u);

    {
        KsReadLock lock = streamer.GetReadLock(false);
        EXPECT_EQ(&streamer.GetBuffer(1)->Data(), data[2]);
        EXPECT_EQ(streamer.GetBuffer(1)->Data().Count(), 0u);
    }
    EXPECT_EQ(streamer.GetConstBuffer(0), nullptr);
    Side* set = streamer.GetBuffer(0);
    EXPECT_EQ(&set->Data(), data[1]);
    EXPECT_EQ(streamer.GetConstBuffer(0), set);
    EXPECT_EQ(streamer.GetBuffer(0), set); // the producer keeps its side
    EXPECT_EQ(streamer.GetProperties(0), &set->Properties());
}

TEST(KsBufferStreamerTest, OneSwapIsPublishedByTheWorkerThread)
{
    CallbackProbe probe; // outlives the worker that calls it
    Streamer streamer;
    probe.Install(streamer);
    const std::vector<EchoBuffer*> data = streamer.GetBuffers();

    Side* frame = streamer.GetBuffer(0);
    frame->Data().Resize(4);
    frame->Data().SetCount(3);
    streamer.Swap();
    EXPECT_EQ(streamer.GetConstBuffer(0), nullptr);

    ASSERT_TRUE(probe.WaitFor(1));
    {
        KsReadLock lock = streamer.GetReadLock(false);
        EXPECT_EQ(streamer.GetBuffer(1), frame);
        EXPECT_EQ(streamer.GetBuffer(1)->Data().Count(), 3u);
    }
    EXPECT_EQ(probe.Count(), 1);
    EXPECT_EQ(probe.Threads().count(std::this_thread::get_id()), 0u);

    // The previously published side 2 went back to the pool behind side 0.
    Side* next = streamer.GetBuffer(0);
    EXPECT_EQ(&next->Data(), data[2]);
}

TEST(KsBufferStreamerTest, NewestFrameWinsWhileTheWorkerIsBusy)
{
    Gate gate; // outlives the worker that calls it
    std::atomic<int> callbacks{0};
    Streamer streamer;
    streamer.SetSwapCallback([&] {
        ++callbacks;
        gate.Enter();
    });
    streamer.AddProperty(FrameProperty());

    // Frame 1 is published; the worker is then held in its callback.
    streamer.GetBuffer(0);
    streamer.SetPropertyValue(kFrameId, 0, uint64_t{1});
    streamer.Swap();
    gate.WaitEntered(1);

    // Frames 2 and 3 are completed while the worker is busy; frame 2 never
    // reaches the readers and its side is free again at once.
    Side* second = streamer.GetBuffer(0);
    streamer.SetPropertyValue(kFrameId, 0, uint64_t{2});
    streamer.Swap();
    streamer.GetBuffer(0);
    streamer.SetPropertyValue(kFrameId, 0, uint64_t{3});
    streamer.Swap();
    EXPECT_EQ(streamer.GetBuffer(0), second);

    gate.Open();
    // The worker publishes frame 3 once; wait for its callback.
    while (callbacks.load() < 2) {
        std::this_thread::yield();
    }
    {
        KsReadLock lock = streamer.GetReadLock(false);
        EXPECT_EQ(FrameNumber(streamer.GetProperties(1)), 3u);
    }
    EXPECT_EQ(callbacks.load(), 2);
}

TEST(KsBufferStreamerTest, SwapReturnsAtOnceWhileAReaderHoldsTheGetSide)
{
    CallbackProbe probe; // outlives the worker that calls it
    Streamer streamer;
    probe.Install(streamer);
    streamer.AddProperty(FrameProperty());

    KsReadLock reader = streamer.GetReadLock(false);
    Side* before = streamer.GetBuffer(1);

    streamer.GetBuffer(0);
    streamer.SetPropertyValue(kFrameId, 0, uint64_t{7});
    streamer.Swap(); // must not wait for the reader

    // The worker waits for the reader: wait until it has marked the swap
    // running (a new reader would then be refused), and check that the
    // reader still sees its side.
    while (streamer.GetLock().try_lock_shared()) {
        streamer.GetLock().unlock_shared();
        std::this_thread::yield();
    }
    EXPECT_EQ(streamer.GetBuffer(1), before);
    EXPECT_EQ(probe.Count(), 0);

    reader.unlock();
    ASSERT_TRUE(probe.WaitFor(1));
    KsReadLock after = streamer.GetReadLock(false);
    EXPECT_EQ(FrameNumber(streamer.GetProperties(1)), 7u);
}

TEST(KsBufferStreamerTest, DeferredReadLockHoldsNothing)
{
    Streamer streamer;
    KsReadLock deferred = streamer.GetReadLock(true);
    EXPECT_FALSE(deferred.owns_lock());
    EXPECT_EQ(streamer.GetLock().ReaderCount(), 0u);
    KsReadLock held = streamer.GetReadLock(false);
    EXPECT_EQ(streamer.GetLock().ReaderCount(), 1u);
}

TEST(KsBufferStreamerTest, EverySideGetsItsOwnCopyOfAPerFrameProperty)
{
    Streamer streamer;
    KsIntegerProperty* original = FrameProperty();
    streamer.AddProperty(original);

    // Side 0 holds the property itself, the get side (2) and the first set
    // side (1) their own copies.
    KsProperty* published = streamer.GetProperties(1)->FindProperty(kFrameId);
    KsProperty* set = streamer.GetProperties(0)->FindProperty(kFrameId);
    ASSERT_NE(published, nullptr);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(std::set<KsProperty*>({original, published, set}).size(), 3u);
    EXPECT_EQ(set->GetDescription(), "Frame");

    streamer.SetPropertyValue(kFrameId, 0, uint64_t{42});
    EXPECT_EQ(static_cast<KsIntegerProperty*>(set)->ValueTLocked<uint64_t>(0), 42u);
    EXPECT_EQ(static_cast<KsIntegerProperty*>(published)->ValueTLocked<uint64_t>(0), 0u);
    EXPECT_EQ(original->ValueTLocked<uint64_t>(0), 0u);

    // The same id cannot be added twice.
    std::unique_ptr<KsIntegerProperty> again(FrameProperty());
    EXPECT_THROW(streamer.AddProperty(again.get()), std::invalid_argument);
}

TEST(KsBufferStreamerTest, PropertyOperationsOnTheSetSide)
{
    Streamer streamer;
    streamer.AddProperty(FrameProperty());

    // Without GetBuffer(0) first the operations take the set side themselves.
    streamer.SetPropertyCount(kFrameId, 3);
    Side* set = const_cast<Side*>(streamer.GetConstBuffer(0));
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->Properties().GetProperty(kFrameId)->Count(), 3u);

    const uint64_t raw[2] = {5, 6};
    streamer.SetPropertyRawStorage(kFrameId, reinterpret_cast<const uint8_t*>(raw), 2, 8);
    KsProperty* property = set->Properties().GetProperty(kFrameId);
    EXPECT_EQ(property->Count(), 2u);
    EXPECT_FALSE(property->IsModifiedLocked());

    EXPECT_THROW(streamer.SetPropertyValue(0x9999, 0, uint64_t{1}), std::runtime_error);
    EXPECT_EQ(streamer.GetConstBuffer(0), set); // a failure leaves the side with the producer
}

TEST(KsBufferStreamerTest, SwapWithoutASetSideHandsNothingOver)
{
    CallbackProbe probe; // outlives the worker that calls it
    Streamer streamer;
    probe.Install(streamer);
    Side* published = streamer.GetBuffer(1);
    streamer.Swap();

    // Publish one real frame to know that the worker has looked.
    Side* frame = streamer.GetBuffer(0);
    streamer.Swap();
    ASSERT_TRUE(probe.WaitFor(1));
    EXPECT_EQ(probe.Count(), 1);
    KsReadLock lock = streamer.GetReadLock(false);
    EXPECT_EQ(streamer.GetBuffer(1), frame);
    EXPECT_NE(frame, published);
}

TEST(KsBufferStreamerTest, DestructionWithAFrameQueuedEndsTheWorker)
{
    Gate gate;
    std::atomic<int> callbacks{0};
    {
        Streamer streamer;
        streamer.SetSwapCallback([&] {
            ++callbacks;
            gate.Enter();
        });
        streamer.GetBuffer(0);
        streamer.Swap();
        gate.WaitEntered(1);
        streamer.GetBuffer(0);
        streamer.Swap(); // queued behind the busy worker
        gate.Open();
        // The destructor stops and joins the worker whether or not it has
        // looked at the queued frame yet.
    }
    EXPECT_GE(callbacks.load(), 1);
    EXPECT_LE(callbacks.load(), 2);

    // Nothing swapped: the worker publishes nothing on its way out.
    std::atomic<int> idle{0};
    {
        Streamer streamer;
        streamer.SetSwapCallback([&] { ++idle; });
    }
    EXPECT_EQ(idle.load(), 0);
}

TEST(KsBufferStreamerTest, AThrowingObserverDoesNotStopTheWorker)
{
    std::atomic<int> calls{0};
    Streamer streamer;
    streamer.SetSwapCallback([&] {
        ++calls;
        throw std::runtime_error("observer failed");
    });
    streamer.GetBuffer(0);
    streamer.Swap();
    while (calls.load() < 1) {
        std::this_thread::yield();
    }
    streamer.GetBuffer(0);
    streamer.Swap();
    while (calls.load() < 2) {
        std::this_thread::yield();
    }
    SUCCEED();
}

// Observer of the echo results that reads the published frame in the
// worker's thread, as the views' bridge does. A test waits for the frame it
// needs to have reached the observer itself: the worker publishes a frame
// before it tells its observers, so a frame visible to readers may not have
// reached them yet.
class FrameReader : public KsObject
{
public:
    explicit FrameReader(KsResultEchoes& aEchoes)
        : mEchoes(aEchoes)
    {
    }

    void Callback(KsObject* /*aSender*/, SIGNALS aSignal, void* /*aExtraData*/) override
    {
        if (aSignal != NEW_DATA) {
            return;
        }
        KsReadLock lock = mEchoes.GetBuffer()->GetReadLock(false);
        const uint32_t stamp = mEchoes.GetTimestamp(1);
        lock.unlock();
        std::lock_guard<std::mutex> guard(mMutex);
        if (stamp < mLast) {
            mOutOfOrder = true;
        }
        mLast = stamp;
        ++mFrames;
        mCondition.notify_all();
    }

    // True once the observer has read the frame stamped aStamp (or a later
    // one). The wait ends on that callback; its bound only keeps a broken
    // test from hanging.
    bool WaitForFrame(uint32_t aStamp)
    {
        std::unique_lock<std::mutex> guard(mMutex);
        return mCondition.wait_for(guard, std::chrono::seconds(30), [&] { return mLast >= aStamp; });
    }

    uint32_t Frames()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mFrames;
    }
    bool OutOfOrder()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mOutOfOrder;
    }

private:
    KsResultEchoes& mEchoes;
    std::mutex mMutex;
    std::condition_variable mCondition;
    uint32_t mFrames = 0;
    uint32_t mLast = 0;
    bool mOutOfOrder = false;
};

// One producer, several readers, the worker in between: every published
// frame is whole (all echoes carry the frame's number), frames never go
// backwards, the last frame is published, and the stop is clean.
TEST(KsBufferStreamerTest, ProducerAndReadersHandOffWholeFrames)
{
    constexpr uint32_t kFrames = 3000;
    constexpr uint32_t kEchoes = 16;
    constexpr int kReaders = 4;

    KsResultEchoes echoes;
    echoes.Init(1000, 1, kEchoes);
    echoes.SetBuffer(std::make_unique<Streamer>());
    FrameReader observer(echoes);
    echoes.ConnectSignal(&observer, KsObject::NEW_DATA);

    std::atomic<bool> done{false};
    std::atomic<bool> torn{false};
    std::atomic<bool> backwards{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            uint32_t last = 0;
            while (!done.load()) {
                KsReadLock lock = echoes.GetBuffer()->GetReadLock(false);
                const uint32_t frame = echoes.GetTimestamp(1);
                const EchoBuffer& data = echoes.GetEchoes(1);
                for (const auto& echo : data.ValidRecords()) {
                    if (static_cast<uint32_t>(echo.mDistance) != frame) {
                        torn = true;
                    }
                }
                if (frame < last) {
                    backwards = true;
                }
                last = frame;
            }
        });
    }

    for (uint32_t frame = 1; frame <= kFrames; ++frame) {
        EchoBuffer& data = echoes.GetEchoes(0);
        const uint32_t count = 1 + frame % kEchoes;
        for (uint32_t i = 0; i < count; ++i) {
            data.At(i).mDistance = static_cast<int32_t>(frame);
        }
        echoes.SetEchoCount(count);
        echoes.SetTimestamp(frame);
        echoes.Swap();
    }

    // The last frame always reaches the observer (and so, published before
    // it is told, the readers).
    const bool lastFrameObserved = observer.WaitForFrame(kFrames);
    {
        KsReadLock lock = echoes.GetBuffer()->GetReadLock(false);
        EXPECT_EQ(echoes.GetTimestamp(1), kFrames);
    }
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
    echoes.DisconnectSignal(&observer, KsObject::NEW_DATA);

    EXPECT_TRUE(lastFrameObserved);
    EXPECT_FALSE(torn.load());
    EXPECT_FALSE(backwards.load());
    EXPECT_FALSE(observer.OutOfOrder());
    EXPECT_GE(observer.Frames(), 1u);
    EXPECT_LE(observer.Frames(), kFrames);
}

} // namespace

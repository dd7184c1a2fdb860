// Swap latency of the echo buffers as the producer (an RTP receive thread)
// sees it, with 0 to 4 readers that copy every published frame, as views do.
//
//   bench_sdk --benchmark_filter=Swap --benchmark_counters_tabular=true
//
// The producer is paced at kFrameRate (far above a sensor's frame rate):
// it fills the distances of a frame of 4,096 echoes, swaps, and sleeps until
// the next frame is due. Each reader waits for the next published frame,
// then copies its 4,096 echoes under the read guard (what a view does after
// the new-data signal). Every Swap is timed; the frames published (swap
// callbacks) are counted against the frames offered.
// - BM_StreamerSwap: KsBufferStreamer::Swap queues the frame for the worker
//   and never waits. Target: p99 at most 2 us, maximum at most 50 us, and
//   every frame published while the readers keep up (dropped 0).
// - BM_StreamerSwapLimit: the least a hand-over to another thread costs with
//   the same pacing, data and readers: one atomic exchange and the wake-up
//   of a sleeping thread, which publishes the frame under an exclusive lock
//   that the readers share while they copy.
// - BM_DoubleBufferSwap: KsDoubleBuffer::Swap, which waits for the readers
//   of the get side, for comparison.
// Counters: median_ns, p99_ns, max_ns (one Swap), offered and published
// frames, dropped (offered - published), frames_per_s (published per second).

#include "core/EchoBuffer.h"
#include "core/KsDoubleBuffer.h"
#include "device/KsBufferStreamer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

using KestroConnection::EchoBuffer;
using KestroConnection::KsBuffer;
using KestroConnection::KsBufferStreamer;
using KestroConnection::KsDoubleBuffer;
using KestroConnection::KsEcho;
using KestroConnection::KsReadLock;

namespace {

constexpr size_t kEchoes = 4096;
constexpr int kFrameRate = 10000;
constexpr auto kFramePeriod = std::chrono::nanoseconds(1000000000 / kFrameRate);
using Clock = std::chrono::steady_clock;

// Readers that copy each published frame once (aCopy copies the published
// frame under its read guard into the reader's records).
class Readers
{
public:
    using Copy = std::function<void(std::vector<KsEcho>&)>;

    Readers(const std::atomic<uint32_t>& aPublished, int aCount, Copy aCopy)
        : mCopy(std::move(aCopy))
    {
        for (int i = 0; i < aCount; ++i) {
            mThreads.emplace_back([this, &aPublished] {
                std::vector<KsEcho> copy(kEchoes);
                uint32_t seen = aPublished.load();
                while (!mStop.load(std::memory_order_relaxed)) {
                    aPublished.wait(seen);
                    seen = aPublished.load();
                    mCopy(copy);
                    benchmark::DoNotOptimize(copy.data());
                }
            });
        }
    }

    // aPublished must be bumped after this so that every reader wakes.
    void Stop() { mStop = true; }

    void Join()
    {
        for (auto& thread : mThreads) {
            thread.join();
        }
    }

private:
    Copy mCopy;
    std::atomic<bool> mStop{false};
    std::vector<std::thread> mThreads;
};

// Waits (at most a second) until the hand-over thread has published every
// frame offered; a frame replaced by a newer one before its publication
// never is, so the wait ends at the time-out when frames were dropped.
void WaitForPublished(const std::atomic<uint32_t>& aPublished, uint64_t aOffered)
{
    const auto end = Clock::now() + std::chrono::seconds(1);
    while (aPublished.load() < aOffered && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void ReportLatencies(benchmark::State& aState, std::vector<double>& aLatencies, uint64_t aOffered,
                     uint64_t aPublished, double aSeconds)
{
    std::sort(aLatencies.begin(), aLatencies.end());
    if (!aLatencies.empty()) {
        aState.counters["median_ns"] = aLatencies[aLatencies.size() / 2];
        aState.counters["p99_ns"] = aLatencies[aLatencies.size() * 99 / 100];
        aState.counters["max_ns"] = aLatencies.back();
    }
    aState.counters["offered"] = static_cast<double>(aOffered);
    aState.counters["published"] = static_cast<double>(aPublished);
    aState.counters["dropped"] = static_cast<double>(aOffered - std::min(aOffered, aPublished));
    aState.counters["frames_per_s"] = aSeconds > 0 ? static_cast<double>(aPublished) / aSeconds : 0.0;
    aState.SetItemsProcessed(static_cast<int64_t>(aPublished));
}

// One paced frame per iteration: fill, timed hand-over, sleep to the next
// frame. aHandOver is timed.
template <typename HandOver>
void PacedFrames(benchmark::State& aState, EchoBuffer* (*aSetSide)(void*), void* aContext, HandOver aHandOver,
                 std::vector<double>& aLatencies)
{
    aLatencies.reserve(1 << 20);
    int32_t frame = 0;
    Clock::time_point next = Clock::now();
    for (auto _ : aState) {
        EchoBuffer& data = *aSetSide(aContext);
        ++frame;
        KsEcho* records = data.Records().data();
        for (size_t i = 0; i < kEchoes; ++i) {
            records[i].mDistance = frame;
        }
        data.SetCount(kEchoes);
        const auto start = Clock::now();
        aHandOver();
        const auto end = Clock::now();
        if (aLatencies.size() < aLatencies.capacity()) {
            aLatencies.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        }
        next += kFramePeriod;
        if (next < end) {
            next = end; // late: the next frame is due now
        } else {
            std::this_thread::sleep_until(next);
        }
    }
}

EchoBuffer* SetSideOf(void* aBuffer)
{
    return &static_cast<KsBuffer<EchoBuffer>*>(aBuffer)->GetBuffer(0)->Data();
}

// aPublished is counted by the buffer's swap callback: it outlives the
// buffer (declared before it), so the worker never calls into a counter
// that has ended.
void SwapLatency(benchmark::State& aState, KsBuffer<EchoBuffer>& aBuffer, std::atomic<uint32_t>& aPublished)
{
    for (EchoBuffer* echoes : aBuffer.GetBuffers()) {
        echoes->Resize(kEchoes);
    }
    aBuffer.SetSwapCallback([&aPublished] {
        aPublished.fetch_add(1);
        aPublished.notify_all();
    });
    Readers readers(aPublished, static_cast<int>(aState.range(0)), [&aBuffer](std::vector<KsEcho>& aCopy) {
        KsReadLock lock = aBuffer.GetReadLock(false);
        const auto records = aBuffer.GetBuffer(1)->Data().ValidRecords();
        std::copy(records.begin(), records.end(), aCopy.begin());
    });

    std::vector<double> latencies;
    const auto start = Clock::now();
    PacedFrames(aState, &SetSideOf, &aBuffer, [&aBuffer] { aBuffer.Swap(); }, latencies);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t offered = static_cast<uint64_t>(aState.iterations());
    WaitForPublished(aPublished, offered);
    ReportLatencies(aState, latencies, offered, aPublished.load(), seconds);
    aState.counters["readers"] = static_cast<double>(aState.range(0));

    readers.Stop();
    aPublished.fetch_add(1);
    aPublished.notify_all();
    readers.Join();
}

void BM_StreamerSwap(benchmark::State& aState)
{
    std::atomic<uint32_t> published{0};
    KsBufferStreamer<EchoBuffer> streamer;
    SwapLatency(aState, streamer, published);
}
BENCHMARK(BM_StreamerSwap)->DenseRange(0, 4)->UseRealTime()->MinTime(1.0);

// The least hand-over to another thread that readers can read from: three
// frames; the producer puts its frame into a slot with one atomic exchange
// and wakes the sleeping publisher thread, which makes the frame the
// published one under an exclusive lock (the readers copy it under a shared
// one) and leaves the previous published frame in the slot. The same
// readers as the figure's.
void BM_StreamerSwapLimit(benchmark::State& aState)
{
    constexpr uint32_t kFilled = 0x100;
    constexpr uint32_t kIndex = 0xFF;
    EchoBuffer frames[3];
    for (EchoBuffer& frame : frames) {
        frame.Resize(kEchoes);
    }
    std::atomic<uint32_t> published{0};
    std::shared_mutex lock;
    uint32_t shown = 2;
    std::atomic<uint32_t> slot{1};
    uint32_t current = 0;
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        for (;;) {
            uint32_t seen = slot.load();
            if (stop.load()) {
                return;
            }
            if ((seen & kFilled) == 0) {
                slot.wait(seen);
                continue;
            }
            {
                std::unique_lock<std::shared_mutex> exclusive(lock);
                // The producer may have put a newer frame in meanwhile.
                while (!slot.compare_exchange_weak(seen, shown)) {
                }
                shown = seen & kIndex;
            }
            published.fetch_add(1);
            published.notify_all();
        }
    });
    Readers readers(published, static_cast<int>(aState.range(0)), [&](std::vector<KsEcho>& aCopy) {
        std::shared_lock<std::shared_mutex> shared(lock);
        const auto records = frames[shown].ValidRecords();
        std::copy(records.begin(), records.end(), aCopy.begin());
    });

    struct Context
    {
        EchoBuffer* frames;
        uint32_t* current;
    } context{frames, &current};
    const auto setSide = [](void* aContext) {
        auto* c = static_cast<Context*>(aContext);
        return &c->frames[*c->current];
    };
    std::vector<double> latencies;
    const auto start = Clock::now();
    PacedFrames(
        aState, setSide, &context,
        [&] {
            const uint32_t previous = slot.exchange(current | kFilled);
            current = previous & kIndex;
            if ((previous & kFilled) == 0) {
                slot.notify_one();
            }
        },
        latencies);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t offered = static_cast<uint64_t>(aState.iterations());
    WaitForPublished(published, offered);
    ReportLatencies(aState, latencies, offered, published.load(), seconds);
    aState.counters["readers"] = static_cast<double>(aState.range(0));

    readers.Stop();
    published.fetch_add(1);
    published.notify_all();
    readers.Join();
    stop = true;
    slot.fetch_add(0x200);
    slot.notify_one();
    publisher.join();
}
BENCHMARK(BM_StreamerSwapLimit)->DenseRange(0, 4)->UseRealTime()->MinTime(1.0);

void BM_DoubleBufferSwap(benchmark::State& aState)
{
    std::atomic<uint32_t> published{0};
    KsDoubleBuffer<EchoBuffer> buffer;
    SwapLatency(aState, buffer, published);
}
BENCHMARK(BM_DoubleBufferSwap)->DenseRange(0, 4)->UseRealTime()->MinTime(1.0);

} // namespace

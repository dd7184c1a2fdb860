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
//   the same pacing and data: one atomic exchange and the wake-up of a
//   sleeping thread, nothing else.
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
#include <memory>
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
// Time for the worker to publish the last frame before the count is read.
constexpr auto kSettle = std::chrono::milliseconds(20);

using Clock = std::chrono::steady_clock;

// Readers that copy each published frame once under the read guard.
class Readers
{
public:
    Readers(KsBuffer<EchoBuffer>& aBuffer, const std::atomic<uint32_t>& aPublished, int aCount)
    {
        for (int i = 0; i < aCount; ++i) {
            mThreads.emplace_back([this, &aBuffer, &aPublished] {
                std::vector<KsEcho> copy(kEchoes);
                uint32_t seen = aPublished.load();
                while (!mStop.load(std::memory_order_relaxed)) {
                    aPublished.wait(seen);
                    seen = aPublished.load();
                    KsReadLock lock = aBuffer.GetReadLock(false);
                    const auto records = aBuffer.GetBuffer(1)->Data().ValidRecords();
                    std::copy(records.begin(), records.end(), copy.begin());
                    lock.unlock();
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
    std::atomic<bool> mStop{false};
    std::vector<std::thread> mThreads;
};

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

void SwapLatency(benchmark::State& aState, KsBuffer<EchoBuffer>& aBuffer)
{
    for (EchoBuffer* echoes : aBuffer.GetBuffers()) {
        echoes->Resize(kEchoes);
    }
    std::atomic<uint32_t> published{0};
    aBuffer.SetSwapCallback([&published] {
        published.fetch_add(1);
        published.notify_all();
    });
    Readers readers(aBuffer, published, static_cast<int>(aState.range(0)));

    std::vector<double> latencies;
    const auto start = Clock::now();
    PacedFrames(aState, &SetSideOf, &aBuffer, [&aBuffer] { aBuffer.Swap(); }, latencies);
    std::this_thread::sleep_for(kSettle);
    const double seconds = std::chrono::duration<double>(Clock::now() - start - kSettle).count();
    const uint64_t offered = static_cast<uint64_t>(aState.iterations());
    ReportLatencies(aState, latencies, offered, published.load(), seconds);
    aState.counters["readers"] = static_cast<double>(aState.range(0));

    readers.Stop();
    published.fetch_add(1);
    published.notify_all();
    readers.Join();
}

void BM_StreamerSwap(benchmark::State& aState)
{
    KsBufferStreamer<EchoBuffer> streamer;
    SwapLatency(aState, streamer);
}
BENCHMARK(BM_StreamerSwap)->DenseRange(0, 4)->UseRealTime()->MinTime(1.0);

// A bare hand-over: the frame's index goes to a sleeping thread with one
// atomic exchange and a wake-up; the thread counts it.
void BM_StreamerSwapLimit(benchmark::State& aState)
{
    EchoBuffer frames[2];
    for (EchoBuffer& frame : frames) {
        frame.Resize(kEchoes);
    }
    std::atomic<uint32_t> slot{0};
    std::atomic<uint32_t> published{0};
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        for (;;) {
            const uint32_t seen = slot.load();
            if (stop.load()) {
                return;
            }
            if ((seen & 0x100) == 0) {
                slot.wait(seen);
                continue;
            }
            slot.fetch_and(~0x100u);
            published.fetch_add(1);
        }
    });
    uint32_t current = 0;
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
            const uint32_t previous = slot.exchange(current | 0x100);
            current = previous & 0xFF;
            if ((previous & 0x100) == 0) {
                slot.notify_one();
            }
        },
        latencies);
    std::this_thread::sleep_for(kSettle);
    const double seconds = std::chrono::duration<double>(Clock::now() - start - kSettle).count();
    ReportLatencies(aState, latencies, static_cast<uint64_t>(aState.iterations()), published.load(), seconds);
    aState.counters["readers"] = 0;
    stop = true;
    slot.fetch_add(0x200);
    slot.notify_one();
    receiver.join();
}
BENCHMARK(BM_StreamerSwapLimit)->UseRealTime()->MinTime(1.0);

void BM_DoubleBufferSwap(benchmark::State& aState)
{
    KsDoubleBuffer<EchoBuffer> buffer;
    SwapLatency(aState, buffer);
}
BENCHMARK(BM_DoubleBufferSwap)->DenseRange(0, 4)->UseRealTime()->MinTime(1.0);

} // namespace

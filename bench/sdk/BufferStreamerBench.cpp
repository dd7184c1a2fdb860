// Swap latency of the echo buffers as the producer (an RTP receive thread)
// sees it, with 0 to 4 readers holding the get side in a loop.
//
//   bench_sdk --benchmark_filter=Swap --benchmark_counters_tabular=true
//
// KsBufferStreamer::Swap only queues the frame for the worker; the double
// buffer's Swap waits for the readers. Counters: median and p99 of one Swap
// in nanoseconds.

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
using KestroConnection::KsReadLock;

namespace {

constexpr size_t kEchoes = 512;

// Readers that read the whole get side under the read lock, as a view does.
class Readers
{
public:
    Readers(KsBuffer<EchoBuffer>& aBuffer, int aCount)
    {
        for (int i = 0; i < aCount; ++i) {
            mThreads.emplace_back([this, &aBuffer] {
                uint64_t sum = 0;
                while (!mStop.load(std::memory_order_relaxed)) {
                    KsReadLock lock = aBuffer.GetReadLock(false);
                    for (const auto& echo : aBuffer.GetBuffer(1)->Data().ValidRecords()) {
                        sum += static_cast<uint32_t>(echo.mDistance);
                    }
                }
                benchmark::DoNotOptimize(sum);
            });
        }
    }

    ~Readers()
    {
        mStop = true;
        for (auto& thread : mThreads) {
            thread.join();
        }
    }

private:
    std::atomic<bool> mStop{false};
    std::vector<std::thread> mThreads;
};

void SwapLatency(benchmark::State& aState, KsBuffer<EchoBuffer>& aBuffer)
{
    for (EchoBuffer* echoes : aBuffer.GetBuffers()) {
        echoes->Resize(kEchoes);
    }
    aBuffer.SetSwapCallback([] {});
    Readers readers(aBuffer, static_cast<int>(aState.range(0)));

    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    int32_t frame = 0;
    for (auto _ : aState) {
        EchoBuffer& data = aBuffer.GetBuffer(0)->Data();
        ++frame;
        for (size_t i = 0; i < kEchoes; ++i) {
            data.At(i).mDistance = frame;
        }
        data.SetCount(kEchoes);
        const auto start = std::chrono::steady_clock::now();
        aBuffer.Swap();
        const auto end = std::chrono::steady_clock::now();
        if (latencies.size() < latencies.capacity()) {
            latencies.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        }
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        aState.counters["median_ns"] = latencies[latencies.size() / 2];
        aState.counters["p99_ns"] = latencies[latencies.size() * 99 / 100];
    }
    aState.counters["readers"] = static_cast<double>(aState.range(0));
}

void BM_StreamerSwap(benchmark::State& aState)
{
    KsBufferStreamer<EchoBuffer> streamer;
    SwapLatency(aState, streamer);
}
BENCHMARK(BM_StreamerSwap)->DenseRange(0, 4)->UseRealTime();

void BM_DoubleBufferSwap(benchmark::State& aState)
{
    KsDoubleBuffer<EchoBuffer> buffer;
    SwapLatency(aState, buffer);
}
BENCHMARK(BM_DoubleBufferSwap)->DenseRange(0, 4)->UseRealTime();

} // namespace

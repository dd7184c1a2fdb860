// Trace frames: what the writer protocol of the trace results costs per
// frame, against copying the frame's samples alone.
//
//   bench_sdk --benchmark_filter=TraceWriter --benchmark_counters_tabular=true
//
// A frame is 16,384 traces of 256 two-byte samples (8 MiB of samples), the
// largest frame a private engine builds. Items are frames; bytes are sample
// bytes.
// - BM_TraceWriterFrame: the writer protocol on a KsPrvResultTraces (double
//   buffer, no reader): ClearReceivedFlags, SetFirstChannelIndex,
//   SetTraceCount, SetTraceLength, SetTimestamp, the copy of every trace's
//   samples from a source frame with its received flag, and Swap with its
//   NEW_DATA emission.
// - BM_TraceWriterFrameLimit: one memcpy of the same 8 MiB into alternating
//   destination buffers (the two sides).
// Target: frames_per_s at least 0.5 x the limit's, and allocs_per_frame 0
// (counted by the replaced global operator new below, which only adds a
// relaxed atomic increment to every allocation of this program).

#include "private/KsPrvResultTraces.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

std::atomic<uint64_t> sAllocations{0};

} // namespace

// The allocations counted so far, for the other benchmarks of this program
// (one replaced operator new serves them all).
uint64_t KestroBenchAllocationCount()
{
    return sAllocations.load(std::memory_order_relaxed);
}

void* operator new(std::size_t aSize)
{
    sAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(aSize == 0 ? 1 : aSize)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* aMemory) noexcept
{
    std::free(aMemory);
}

void operator delete(void* aMemory, std::size_t /*aSize*/) noexcept
{
    std::free(aMemory);
}

namespace {

using KestroConnection::KsPrvResultTraces;
using KestroConnection::Trace;
using KestroConnection::TraceList;

constexpr uint32_t kTraces = 16384;
constexpr uint32_t kSamples = 256;
constexpr size_t kFrameBytes = size_t{kTraces} * kSamples * sizeof(uint16_t);

std::vector<uint16_t> SourceFrame()
{
    std::vector<uint16_t> samples(size_t{kTraces} * kSamples);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<uint16_t>(i * 31);
    }
    return samples;
}

void SetCounters(benchmark::State& aState)
{
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * kFrameBytes));
    aState.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(aState.iterations()), benchmark::Counter::kIsRate);
}

void BM_TraceWriterFrame(benchmark::State& aState)
{
    const std::vector<uint16_t> source = SourceFrame();
    KsPrvResultTraces traces;
    traces.Init(kTraces, kSamples);
    uint32_t frame = 0;
    uint64_t allocations = 0;
    for (auto _ : aState) {
        const uint64_t before = sAllocations.load(std::memory_order_relaxed);
        TraceList& list = *traces.GetBuffer(0);
        traces.ClearReceivedFlags(0);
        traces.SetFirstChannelIndex(0, 0);
        traces.SetTraceCount(kTraces);
        traces.SetTraceLength(kSamples);
        traces.SetTimestamp(++frame);
        const uint16_t* from = source.data();
        for (uint32_t t = 0; t < kTraces; ++t) {
            Trace& trace = list.mTraces[t];
            std::memcpy(trace.mSamples.data(), from, kSamples * sizeof(uint16_t));
            trace.mReceived = true;
            from += kSamples;
        }
        traces.GetResultBuffer()->Swap();
        allocations += sAllocations.load(std::memory_order_relaxed) - before;
    }
    SetCounters(aState);
    aState.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TraceWriterFrame)->Unit(benchmark::kMillisecond);

void BM_TraceWriterFrameLimit(benchmark::State& aState)
{
    const std::vector<uint16_t> source = SourceFrame();
    std::vector<uint16_t> sides[2] = {std::vector<uint16_t>(source.size()), std::vector<uint16_t>(source.size())};
    size_t side = 0;
    uint64_t allocations = 0;
    for (auto _ : aState) {
        const uint64_t before = sAllocations.load(std::memory_order_relaxed);
        std::memcpy(sides[side].data(), source.data(), kFrameBytes);
        benchmark::DoNotOptimize(sides[side].data());
        side ^= 1;
        allocations += sAllocations.load(std::memory_order_relaxed) - before;
    }
    SetCounters(aState);
    aState.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TraceWriterFrameLimit)->Unit(benchmark::kMillisecond);

} // namespace

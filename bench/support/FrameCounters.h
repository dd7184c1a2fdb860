#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace KestroBench {

// Items and rates of a benchmark whose iterations are frames of aEchoes
// echoes each: items are echoes, with frames_per_s and echoes_per_s.
inline void SetFrameCounters(benchmark::State& aState, unsigned aEchoes)
{
    const auto frames = static_cast<double>(aState.iterations());
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * aEchoes);
    aState.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    aState.counters["echoes_per_s"] = benchmark::Counter(frames * aEchoes, benchmark::Counter::kIsRate);
}

} // namespace KestroBench

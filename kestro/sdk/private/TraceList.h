#pragma once

#include "core/KsBufferSide.h"
#include "private/Trace.h"

#include <cstdint>
#include <vector>

namespace KestroConnection {

// The traces of one buffer side. mTraces has mMaxTraceCount entries; the
// current frame uses the first mTraceCount of them, each mTraceLength samples
// long. A new list is empty with every count, length and index 0.
//
// Invariants kept by KsPrvResultTraces: mTraceCount <= mTraces.size(), and
// every entry of mTraces holds storage for at least mTraceLength samples.
struct TraceList
{
    std::vector<Trace> mTraces;
    // Samples per trace in the current frame.
    uint32_t mTraceLength = 0;
    // Samples per trace for which storage was allocated by Init.
    uint32_t mMaxTraceLength = 0;
    // Lowest channel index of the current frame (a frame assembled from
    // several blocks of channels starts here).
    uint32_t mFirstChannelIndex = 0;
    uint32_t mTraceCount = 0;
    uint32_t mMaxTraceCount = 0;
};

// One side of a trace buffer: the side's traces and its per-frame
// properties.
using TraceBuffer = KsBufferSide<TraceList>;

} // namespace KestroConnection

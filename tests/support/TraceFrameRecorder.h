#pragma once

#include "ResultFrameRecorder.h"

#include <cstdint>
#include <vector>

namespace KestroConnection {
class KsPrvResultTraces;
}

namespace KestroTest {

struct TraceFrame : StreamFrameFields
{
    struct Trace
    {
        std::vector<uint16_t> mSamples;
        uint16_t mChannel = 0;
        bool mReceived = false;
    };
    std::vector<Trace> mTraces;
};

// Watches a trace result provider: every published frame is copied (under
// the buffer's read lock: traceCount traces of traceLength samples with their
// channel indices and received flags, and the waveform streams' per-frame
// properties).
class TraceFrameRecorder final : public ResultFrameRecorder<TraceFrame>
{
public:
    using Trace = TraceFrame::Trace;

    explicit TraceFrameRecorder(KestroConnection::KsPrvResultTraces& aTraces);
    ~TraceFrameRecorder() override;
};

} // namespace KestroTest

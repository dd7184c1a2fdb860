#pragma once

#include "core/KsObject.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace KestroConnection {
class KsPrvResultTraces;
}

namespace KestroTest {

// Watches a trace result provider: every NEW_DATA copies the published
// frame (under the buffer's read lock: traceCount traces of traceLength
// samples with their channel indices and received flags, and the waveform
// streams' per-frame properties); every EXCEPTION keeps the error's text.
// Signals may come from any thread; the waits end on a signal (the cap only
// keeps a broken test from hanging).
class TraceFrameRecorder : public KestroCore::KsObject
{
public:
    struct Trace
    {
        std::vector<uint16_t> mSamples;
        uint16_t mChannel = 0;
        bool mReceived = false;
    };
    struct Frame
    {
        std::vector<Trace> mTraces;
        uint32_t mTimestamp = 0;
        std::optional<bool> mComplete;
        std::optional<uint64_t> mLoss;
        std::optional<uint64_t> mReceived;
        std::optional<uint64_t> mTimestampUs;
    };

    explicit TraceFrameRecorder(KestroConnection::KsPrvResultTraces& aTraces);
    ~TraceFrameRecorder() override;

    void Callback(KsObject* aSender, SIGNALS aSignal, void* aExtraData) override;

    bool WaitForFrames(size_t aCount);
    bool WaitForErrors(size_t aCount);

    std::vector<Frame> Frames() const;
    std::vector<std::string> Errors() const;
    size_t FrameCount() const;

private:
    KestroConnection::KsPrvResultTraces& mTraces;
    mutable std::mutex mMutex;
    std::condition_variable mCondition;
    std::vector<Frame> mFrames;
    std::vector<std::string> mErrors;
};

} // namespace KestroTest

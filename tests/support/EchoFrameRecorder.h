#pragma once

#include "core/KsEcho.h"
#include "core/KsObject.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace KestroConnection {
class KsResultEchoes;
}

namespace KestroTest {

// Watches a sensor's echo results: every NEW_DATA copies the published frame
// (under the buffer's read lock) with the per-frame properties of the engine
// stream; every EXCEPTION keeps the error's text. Signals may come from any
// thread; the waits end on a signal (the cap only keeps a broken test from
// hanging).
class EchoFrameRecorder : public KestroCore::KsObject
{
public:
    struct Frame
    {
        std::vector<KestroConnection::KsEcho> mEchoes;
        std::optional<bool> mComplete;
        std::optional<uint64_t> mLoss;
        std::optional<uint64_t> mReceived;
        std::optional<uint64_t> mTotal;
        std::optional<uint64_t> mFrameConfig;
        std::optional<uint64_t> mTimestampUs;
        uint32_t mTimestamp = 0;
        std::vector<uint16_t> mNoise;
    };

    explicit EchoFrameRecorder(KestroConnection::KsResultEchoes& aEchoes);
    ~EchoFrameRecorder() override;

    void Callback(KsObject* aSender, SIGNALS aSignal, void* aExtraData) override;

    // True once at least aCount frames (errors) were recorded.
    bool WaitForFrames(size_t aCount);
    bool WaitForErrors(size_t aCount);

    std::vector<Frame> Frames() const;
    std::vector<std::string> Errors() const;
    size_t FrameCount() const;

private:
    KestroConnection::KsResultEchoes& mEchoesResult;
    mutable std::mutex mMutex;
    std::condition_variable mCondition;
    std::vector<Frame> mFrames;
    std::vector<std::string> mErrors;
};

} // namespace KestroTest

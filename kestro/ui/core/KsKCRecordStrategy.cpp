/*
 * Stops a recording after a frame count, a duration, or both. IsRecordingFinished runs once per
 * frame in the recorder's thread and emits InternalRecordingStopped once; the slot stops the
 * recorder and emits RecordingStopped in the strategy's thread. Remaining makes the limits for the
 * next split file.
 */
#include "ui/core/KsKCRecordStrategy.h"

#include "record/KsRecorder.h"

KsKCRecordStrategy::KsKCRecordStrategy()
    : QObject(nullptr)
{
    mRecorder = nullptr;
    connect(this, &KsKCRecordStrategy::InternalRecordingStopped, this, &KsKCRecordStrategy::InternalStopRecording);
}

KsKCRecordStrategy::~KsKCRecordStrategy() = default;

bool KsKCRecordStrategy::IsRecordingFinished()
{
    bool finished = false;
    if (mMaxFrames >= 1) {
        // The counter is pre-incremented. With mMaxFrames 3, calls 1 to 3 return false and the
        // fourth call finishes.
        finished = ++mFrameCount > static_cast<uint64_t>(mMaxFrames);
    }
    if (!finished && mMaxSeconds >= 1 && mRecorder != nullptr) {
        finished = mRecorder->GetRecordTime() >= static_cast<uint64_t>(mMaxSeconds) * 1000U;
    }
    if (!finished) {
        return false;
    }
    // mStopped keeps later frames from emitting again.
    if (!mStopped) {
        mStopped = true;
        emit InternalRecordingStopped();
    }
    return true;
}

std::unique_ptr<KsKCRecordStrategy> KsKCRecordStrategy::Remaining(uint64_t aElapsedMilliseconds) const
{
    if (mMaxFrames < 1 && mMaxSeconds < 1) {
        return nullptr;
    }
    auto next = std::make_unique<KsKCRecordStrategy>();
    if (mMaxFrames >= 1) {
        const uint64_t counted = mFrameCount.load();
        const uint64_t limit = static_cast<uint64_t>(mMaxFrames);
        // Example: limit 100 with 40 counted leaves 60; a count at or over the limit leaves 1.
        const uint64_t left = counted < limit ? limit - counted : 1;
        next->mMaxFrames = static_cast<int>(left);
    }
    if (mMaxSeconds >= 1) {
        const uint64_t limit = static_cast<uint64_t>(mMaxSeconds) * 1000U;
        // Rounded up: a 10 s limit with 2500 ms elapsed leaves (7500 + 999) / 1000 = 8 s.
        const uint64_t left = aElapsedMilliseconds < limit ? (limit - aElapsedMilliseconds + 999U) / 1000U : 1;
        next->mMaxSeconds = static_cast<int>(left);
    }
    return next;
}

void KsKCRecordStrategy::InternalStopRecording()
{
    if (mRecorder != nullptr) {
        mRecorder->StopRecording();
    }
    emit RecordingStopped();
}

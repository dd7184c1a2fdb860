#pragma once

#include "ui/core/KestroGlobal.h"

#include "record/KsRecordStrategy.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>

// The stop condition of a recording: at most a number of frames and/or
// seconds. The recorder asks once per frame (from its own thread); when the
// limit is passed the strategy stops the recorder in the GUI thread and then
// emits RecordingStopped, which the controller turns into the end of the
// recording.
class KESTRO_EXPORT KsKCRecordStrategy : public QObject, public KestroRecord::KsRecordStrategy
{
    Q_OBJECT

public:
    KsKCRecordStrategy();
    ~KsKCRecordStrategy() override;

    // The first frame that exceeds mMaxFrames, or the first frame at or past
    // mMaxSeconds, finishes the recording; InternalRecordingStopped is
    // emitted once.
    bool IsRecordingFinished() override;

    // A strategy for the next file of a recording split at a size or time
    // limit: what is left of the frame and time limits after aElapsed
    // milliseconds in this file (at least one frame or second). Empty when
    // this strategy has no limit.
    std::unique_ptr<KsKCRecordStrategy> Remaining(uint64_t aElapsedMilliseconds) const;

    // Values below 1 mean no limit.
    int mMaxFrames = -1;
    int mMaxSeconds = -1;

signals:
    void RecordingStopped();
    void InternalRecordingStopped();

public slots:
    void InternalStopRecording();

private:
    // Counted in the recorder's thread, read by Remaining in the GUI thread.
    std::atomic<uint64_t> mFrameCount{0};
    bool mStopped = false;
};

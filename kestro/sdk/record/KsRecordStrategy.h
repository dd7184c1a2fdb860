#pragma once

namespace KestroRecord {

class KsRecorder;

// Decides when a recording ends. A recorder asks once per frame it records,
// from whatever thread it writes in; the strategy counts the frame and
// arranges the stop itself.
class KsRecordStrategy
{
public:
    KsRecordStrategy() = default;
    virtual ~KsRecordStrategy();

    KsRecordStrategy(const KsRecordStrategy&) = delete;
    KsRecordStrategy& operator=(const KsRecordStrategy&) = delete;

    virtual bool IsRecordingFinished() = 0;

    // The recorder watched (not owned); null until a recording hands the
    // strategy over.
    KsRecorder* mRecorder = nullptr;
};

} // namespace KestroRecord

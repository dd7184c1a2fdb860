#pragma once

#include "longoperation/TxLongOperation.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// The stand-in updater of the demonstration board: counts from 0 to 100 %
// without touching any device. It stops early when cancelled or asked to
// end, and succeeds only at 100 %.
class TxmDemoUpdater : public TxLongOperation
{
    Q_OBJECT

public:
    TxmDemoUpdater();
    ~TxmDemoUpdater() override;

    bool IsFinished() override;
    QString StatusMessage() override;
    // Starts counting again from 0, also after a cancelled run.
    void Start() override;
    // Also wakes a step that is waiting, so the work ends at once.
    void End() override;

    // The pause between two percent steps (tests shorten it).
    static inline std::chrono::milliseconds sStepLength{30};

protected:
    void Execute() override;

private:
    std::atomic<bool> mFinished{false};
    std::mutex mWaitMutex;
    std::condition_variable mWake;
};

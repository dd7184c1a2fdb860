/*
 * Simulates a board update as a long operation: Execute raises mPercentage from 1 to 100, waiting
 * sStepLength before each step, and stops early on a cancel or an interruption. IsFinished and
 * StatusMessage only read the atomic flags that Execute sets.
 */
#include "TxmDemoUpdater.h"


TxmDemoUpdater::TxmDemoUpdater() = default;

TxmDemoUpdater::~TxmDemoUpdater()
{
    End();
}

bool TxmDemoUpdater::IsFinished()
{
    return mFinished.load();
}

QString TxmDemoUpdater::StatusMessage()
{
    if (!mFinished.load())
        return tr("Updating the demonstration board...");
    if (mSucceeded.load())
        return tr("Update done.");
    return Canceled() ? tr("Update cancelled.") : tr("Update interrupted.");
}

void TxmDemoUpdater::Start()
{
    mFinished = false;
    mSucceeded = false;
    mPercentage = 0;
    TxLongOperation::Start();
}

void TxmDemoUpdater::End()
{
    mThread.requestInterruption();
    {
        // Taking and releasing the wait mutex before notifying means a step that has checked its
        // predicate but not yet blocked cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(mWaitMutex);
    }
    mWake.notify_all();
    TxLongOperation::End();
}

void TxmDemoUpdater::Execute()
{
    const auto step = sStepLength;
    auto stopped = [this] { return Canceled() || mThread.isInterruptionRequested(); };
    for (int percent = 1; percent <= 100; ++percent) {
        if (step.count() > 0) {
            std::unique_lock<std::mutex> lock(mWaitMutex);
            mWake.wait_for(lock, step, stopped);
        }
        if (stopped()) {
            mFinished = true;
            return;
        }
        mPercentage = percent;
    }
    mSucceeded = true;
    mFinished = true;
}

#pragma once

#include "longoperation/TxLongOperation.h"

#include <QString>

// A long operation driven by the test instead of a worker thread: its status
// text and percentage are set directly, it ends when the test calls Finish,
// and it counts what the dialog asked of it. No thread is ever started.
class KsScriptedOperation : public TxLongOperation
{
public:
    ~KsScriptedOperation() override { ++sDestroyed; }

    bool IsFinished() override { return mFinished; }
    QString StatusMessage() override { return mStatus; }
    void Start() override { ++mStarts; }
    void End() override { ++mEnds; }
    void Cancel() override
    {
        ++mCancels;
        mFinished = true;
    }

    void SetPercentage(int aPercentage) { mPercentage = aPercentage; }
    void Finish(bool aSucceeded)
    {
        mSucceeded = aSucceeded;
        mFinished = true;
    }

    QString mStatus;
    bool mFinished = false;
    int mStarts = 0;
    int mEnds = 0;
    int mCancels = 0;
    static inline int sDestroyed = 0;

protected:
    void Execute() override {}
};

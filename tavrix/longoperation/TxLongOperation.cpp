/*
 * Runs a subclass's Execute on its own worker thread, with atomic cancel, success and percentage
 * values for the GUI thread to poll, while Start, End and Cancel drive that thread.
 */
#include "longoperation/TxLongOperation.h"

TxLongOperation::TxLongOperation()
    : QObject(nullptr)
    , mThread(nullptr)
{
}

TxLongOperation::~TxLongOperation() = default;

int TxLongOperation::PercentageDone() const
{
    return mPercentage.load();
}

void TxLongOperation::Start()
{
    mCanceled.store(false);
    // One connection whatever the number of starts, so a run executes once.
    disconnect(mCompute);
    // A direct connection makes Execute run in the worker thread, because run() emits Compute from
    // there.
    mCompute = connect(&mThread, &TxWorkerThread::Compute, this, [this] { Execute(); }, Qt::DirectConnection);
    mThread.start(QThread::InheritPriority);
}

void TxLongOperation::End()
{
    mThread.requestInterruption();
    if (QThread::currentThread() == mThread.thread()) {
        mThread.wait();
    }
}

void TxLongOperation::Cancel()
{
    mCanceled.store(true);
    End();
}

bool TxLongOperation::Canceled() const
{
    return mCanceled.load();
}

bool TxLongOperation::Succeeded() const
{
    return mSucceeded.load();
}

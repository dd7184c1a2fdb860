#pragma once

#include "core/TavrixGlobal.h"
#include "longoperation/TxWorkerThread.h"

#include <QObject>
#include <QString>

#include <atomic>

// Lengthy work (a firmware update, say) run on a worker thread of its own and
// polled by the GUI thread for progress, status text and result. Subclasses
// implement Execute (the work), IsFinished and StatusMessage, and keep the
// polled values safe to read while Execute runs. Destroy an operation only
// after its work has ended (End from the creating thread waits for it).
class TAVRIX_EXPORT TxLongOperation : public QObject
{
    Q_OBJECT

public:
    TxLongOperation();
    ~TxLongOperation() override;

    virtual bool IsFinished() = 0;
    virtual QString StatusMessage() = 0;
    // 0..100, or negative for "busy, amount unknown".
    virtual int PercentageDone() const;
    // Clears the cancel flag and runs Execute on the worker thread.
    virtual void Start();
    // Requests interruption; from the creating thread also waits for the
    // work to end. From the worker itself it returns at once.
    virtual void End();
    // Raises the cancel flag, then End().
    virtual void Cancel();

    bool Canceled() const;
    bool Succeeded() const;

protected:
    // The work; runs in the worker thread. Should return soon after
    // Canceled() or mThread.isInterruptionRequested() becomes true.
    virtual void Execute() = 0;

    bool mFlag = false; // free for subclasses; the base never reads it
    std::atomic<int> mPercentage {0};
    std::atomic<bool> mSucceeded {false};
    TxWorkerThread mThread;

private:
    std::atomic<bool> mCanceled {false};
    QMetaObject::Connection mCompute;
};

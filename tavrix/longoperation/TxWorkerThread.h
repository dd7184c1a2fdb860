#pragma once

#include "core/TavrixGlobal.h"

#include <QThread>

// The worker thread of one long operation. run() emits Compute once; the
// operation's work is connected to it directly, so it runs in this thread.
// Whatever the work throws is caught and logged; nothing escapes the thread.
class TAVRIX_EXPORT TxWorkerThread : public QThread
{
    Q_OBJECT

public:
    explicit TxWorkerThread(QObject* aParent = nullptr);
    ~TxWorkerThread() override;

signals:
    void Compute();

protected:
    void run() override;

private:
    static void ReportError(const QString& aError);
};

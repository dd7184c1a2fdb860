#include "longoperation/TxWorkerThread.h"

#include "errorlog/TxErrorLogForm.h"

#include <cxxabi.h>

#include <exception>

TxWorkerThread::TxWorkerThread(QObject* aParent)
    : QThread(aParent)
{
}

TxWorkerThread::~TxWorkerThread() = default;

void TxWorkerThread::run()
{
    try {
        emit Compute();
    } catch (const abi::__forced_unwind&) {
        throw; // thread cancellation must unwind through
    } catch (const std::exception& e) {
        const char* what = e.what();
        ReportError(QString::fromUtf8(what ? what : ""));
    } catch (...) {
        ReportError(tr("Unknown error in long operation"));
    }
}

void TxWorkerThread::ReportError(const QString& aError)
{
    // Never waits for the GUI thread. Without an error log the text still
    // reaches Qt's message output.
    if (TxErrorLogForm* log = TxErrorLogForm::Singleton()) {
        emit log->EmitError(aError);
    } else {
        qCritical("%s", qUtf8Printable(aError));
    }
}

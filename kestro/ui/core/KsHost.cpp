/*
 * Sends the host's EmitError and EmitMessage signals into the error log. The window is the
 * connection context, so emissions from another thread are queued to the window's thread.
 */
#include "ui/core/KsHost.h"

#include "errorlog/TxErrorLogForm.h"

KsHost::KsHost(QWidget* aParent)
    : QMainWindow(aParent)
{
    connect(this, &KsHost::EmitError, this,
            [](const QString& aError) { TxErrorLogForm::LogMessage(QtCriticalMsg, 0, aError); });
    connect(this, &KsHost::EmitMessage, this,
            [](const QString& aMessage, TxU32 aCode) { TxErrorLogForm::LogMessage(QtWarningMsg, aCode, aMessage); });
}

KsHost::~KsHost() = default;

#include "TxmOperationLogForm.h"

#include "ui/views/KsOperationLog.h"

TxmOperationLogForm::TxmOperationLogForm(KsOperationLog* aLog, QWidget* aParent)
    : KsDockWidget(aParent)
    , mLog(aLog)
{
    setWindowTitle(tr("Operation Log"));
    setMinimumSize(360, 200);
    setWidget(aLog);
    aLog->show();
}

TxmOperationLogForm::~TxmOperationLogForm()
{
    // The log is not one of the children this window deletes.
    if (mLog && mLog->parent() == this) {
        mLog->hide();
        mLog->setParent(nullptr);
    }
}

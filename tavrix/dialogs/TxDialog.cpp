/*
 * Keeps a static count of live dialogs, raised by the constructor and lowered by the destructor,
 * and ModalWorkActive combines it with Qt's modal, pop-up and nested event-loop state. The message
 * helpers forward to TxMessageBox with this dialog as parent.
 */
#include "dialogs/TxDialog.h"

#include "dialogs/TxMessageBox.h"

#include <QApplication>
#include <QThread>

// A plain counter with no locking, because it is changed only from the GUI thread.
TxU32 TxDialog::sActiveDialogCount = 0;

TxDialog::TxDialog(QWidget* aParent)
    : QDialog(aParent)
{
    ++sActiveDialogCount;
}

TxDialog::~TxDialog()
{
    --sActiveDialogCount;
}

TxU32 TxDialog::ActiveCount()
{
    return sActiveDialogCount;
}

bool TxDialog::ModalWorkActive()
{
    if (sActiveDialogCount != 0 || QApplication::activeModalWidget() != nullptr ||
        QApplication::activePopupWidget() != nullptr)
        return true;
    // The application's own loop is the first; a second one runs inside it.
    return QThread::currentThread()->loopLevel() > 1;
}

bool TxDialog::Question(const QString& aText)
{
    return TxMessageBox::Question(this, aText);
}

void TxDialog::ShowError(const QString& aText)
{
    TxMessageBox::ShowError(this, aText);
}

void TxDialog::ShowInfo(const QString& aText)
{
    TxMessageBox::ShowInfo(this, aText);
}

#include "dialogs/TxDialog.h"

#include "dialogs/TxMessageBox.h"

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

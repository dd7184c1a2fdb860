/*
 * Raises TxDialog's count of open dialogs when constructed and lowers it again when destroyed.
 */
#include "dialogs/TxActiveDialogScope.h"

#include "dialogs/TxDialog.h"

TxActiveDialogScope::TxActiveDialogScope()
{
    ++TxDialog::sActiveDialogCount;
}

TxActiveDialogScope::~TxActiveDialogScope()
{
    --TxDialog::sActiveDialogCount;
}

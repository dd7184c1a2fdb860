#pragma once

#include "core/TavrixGlobal.h"

// Counts as one open dialog (TxDialog::ActiveCount) for its lifetime. For
// modal work that is not a TxDialog but keeps an event loop running (a
// message box, a synchronous upload behind a progress dialog), so that work
// which must not run under an open dialog (tearing down a sensor controller)
// waits until it is over. GUI thread only.
class TAVRIX_EXPORT TxActiveDialogScope
{
public:
    TxActiveDialogScope();
    ~TxActiveDialogScope();

    TxActiveDialogScope(const TxActiveDialogScope&) = delete;
    TxActiveDialogScope& operator=(const TxActiveDialogScope&) = delete;
};

#pragma once

#include "core/TavrixGlobal.h"

#include <QDialog>

// Base of every dialog of the system. Counts the dialogs alive plus the
// message boxes being shown and other modal work (TxActiveDialogScope), so
// that work which must not run under an open dialog (tearing down a sensor
// controller) can wait. GUI thread only.
class TAVRIX_EXPORT TxDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TxDialog(QWidget* aParent = nullptr);
    ~TxDialog() override;

    static TxU32 ActiveCount();
    // True while an event loop runs that work which must not run under an
    // open dialog has to wait for: a dialog or modal work counted above, any
    // modal or pop-up window shown (QFileDialog, QMessageBox, QInputDialog,
    // QColorDialog, a plain QDialog's exec(), a modal QProgressDialog, a
    // context menu), or any event loop started inside the application's own
    // (a further exec() or QEventLoop of the GUI thread). The code that
    // started such a loop is still on the stack: what it uses must stay.
    static bool ModalWorkActive();

protected:
    // The TxMessageBox operations of the same name with this dialog as parent.
    bool Question(const QString& aText);
    void ShowError(const QString& aText);
    void ShowInfo(const QString& aText);

private:
    friend class TxActiveDialogScope;

    static TxU32 sActiveDialogCount;
};

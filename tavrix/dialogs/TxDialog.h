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

protected:
    // The TxMessageBox operations of the same name with this dialog as parent.
    bool Question(const QString& aText);
    void ShowError(const QString& aText);
    void ShowInfo(const QString& aText);

private:
    friend class TxActiveDialogScope;

    static TxU32 sActiveDialogCount;
};

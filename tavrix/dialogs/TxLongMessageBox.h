#pragma once

#include "dialogs/TxDialog.h"

class QLabel;
class QTextEdit;

// A modal message with a long, scrollable, read-only details text (plain or
// rich text). Counts as an open dialog while shown.
class TAVRIX_EXPORT TxLongMessageBox : public TxDialog
{
    Q_OBJECT

public:
    ~TxLongMessageBox() override;

    // Shows one box titled like the parent's window and returns once closed.
    static void Show(QWidget* aParent, const QString& aMessage, const QString& aDetails);

private:
    explicit TxLongMessageBox(QWidget* aParent);

    QLabel* mMessage = nullptr;
    QTextEdit* mDetails = nullptr;
};

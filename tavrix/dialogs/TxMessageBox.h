#pragma once

#include "core/TavrixGlobal.h"

#include <QString>

#include <exception>

class QWidget;

// The standard modal message boxes. Each takes its title from the parent's
// window (empty without a parent) and counts as an open dialog
// (TxDialog::ActiveCount) while shown. GUI thread only.
class TAVRIX_EXPORT TxMessageBox
{
public:
    TxMessageBox() = delete;

    // Ok / Cancel; true when Ok was pressed.
    static bool Confirm(QWidget* aParent, const QString& aText);
    // Yes / No; true when Yes was pressed.
    static bool Question(QWidget* aParent, const QString& aText);
    static void ShowError(QWidget* aParent, const QString& aText);
    // Shows the message part of a coded exception text ("<code> <message>").
    static void ShowError(QWidget* aParent, const std::exception& aException);
    static void ShowInfo(QWidget* aParent, const QString& aText);
    static void ShowWarning(QWidget* aParent, const QString& aText);

private:
    // Runs one box, counted as an open dialog while it is shown.
    static int Run(int aIcon, QWidget* aParent, const QString& aText, int aButtons);
};

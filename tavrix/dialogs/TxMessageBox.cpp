/*
 * Every public box goes through Run. Run holds a TxActiveDialogScope for the box's whole lifetime,
 * titles the box after the parent's window and picks the QMessageBox static function by icon.
 * Callers compare the button it returns with the one that means yes.
 */
#include "dialogs/TxMessageBox.h"

#include "core/TxUtilities.h"
#include "dialogs/TxActiveDialogScope.h"

#include <QMessageBox>
#include <QWidget>

int TxMessageBox::Run(int aIcon, QWidget* aParent, const QString& aText, int aButtons)
{
    // Held until the static QMessageBox call returns, so the count covers the box's nested event
    // loop.
    const TxActiveDialogScope counted;

    const QString title = aParent ? aParent->window()->windowTitle() : QString();
    const auto buttons = QMessageBox::StandardButtons(aButtons);
    switch (static_cast<QMessageBox::Icon>(aIcon)) {
    case QMessageBox::Question:
        // NoButton as the default button lets QMessageBox choose a suitable default from the
        // buttons given.
        return QMessageBox::question(aParent, title, aText, buttons, QMessageBox::NoButton);
    case QMessageBox::Critical:
        return QMessageBox::critical(aParent, title, aText, buttons, QMessageBox::NoButton);
    case QMessageBox::Warning:
        return QMessageBox::warning(aParent, title, aText, buttons, QMessageBox::NoButton);
    // Any other icon value, NoIcon included, shows an information box.
    default:
        return QMessageBox::information(aParent, title, aText, buttons, QMessageBox::NoButton);
    }
}

bool TxMessageBox::Confirm(QWidget* aParent, const QString& aText)
{
    // Any result other than Ok, including closing the box, gives false.
    return Run(QMessageBox::Question, aParent, aText, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

bool TxMessageBox::Question(QWidget* aParent, const QString& aText)
{
    return Run(QMessageBox::Question, aParent, aText, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TxMessageBox::ShowError(QWidget* aParent, const QString& aText)
{
    Run(QMessageBox::Critical, aParent, aText, QMessageBox::Ok);
}

void TxMessageBox::ShowError(QWidget* aParent, const std::exception& aException)
{
    QString text;
    // A null code pointer: only the message part of the text is shown.
    TxExtractException(aException, nullptr, &text);
    ShowError(aParent, text);
}

void TxMessageBox::ShowInfo(QWidget* aParent, const QString& aText)
{
    Run(QMessageBox::Information, aParent, aText, QMessageBox::Ok);
}

void TxMessageBox::ShowWarning(QWidget* aParent, const QString& aText)
{
    Run(QMessageBox::Warning, aParent, aText, QMessageBox::Ok);
}

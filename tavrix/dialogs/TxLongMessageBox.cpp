/*
 * Builds a modal box with a message label above a read-only text area and an Ok button. Show
 * creates one on the stack and runs it until it is closed; as a TxDialog it counts as open for
 * that whole time.
 */
#include "dialogs/TxLongMessageBox.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QTextEdit>
#include <QVBoxLayout>

TxLongMessageBox::TxLongMessageBox(QWidget* aParent)
    : TxDialog(aParent)
{
    setWindowTitle(aParent ? aParent->window()->windowTitle() : QString());
    mDetails = new QTextEdit(this);
    mDetails->setReadOnly(true);
    mMessage = new QLabel(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mMessage);
    layout->addWidget(mDetails);
    layout->addWidget(buttons);
}

TxLongMessageBox::~TxLongMessageBox() = default;

void TxLongMessageBox::Show(QWidget* aParent, const QString& aMessage, const QString& aDetails)
{
    // The box lives on the stack, so it and its child widgets are destroyed when Show returns.
    TxLongMessageBox box(aParent);
    box.mMessage->setText(aMessage);
    box.mDetails->setText(aDetails);
    box.exec();
}

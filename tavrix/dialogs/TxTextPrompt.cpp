/*
 * Shows a label beside a line edit, above Ok and Cancel. Configure sets the title, the prompt, the
 * maximum length and the masking. Ok copies the edit's text into mText before accepting, so Text()
 * holds the entry only after Ok.
 */
#include "dialogs/TxTextPrompt.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

TxTextPrompt::TxTextPrompt(QWidget* aParent)
    : TxDialog(aParent)
{
    mLabel = new QLabel(this);
    mEdit = new QLineEdit(this);
    mEdit->setMinimumWidth(300);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* row = new QHBoxLayout;
    row->addWidget(mLabel);
    row->addWidget(mEdit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        mText = mEdit->text();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

TxTextPrompt::~TxTextPrompt() = default;

void TxTextPrompt::Configure(const QString& aTitle, const QString& aLabel, size_t aMaxLength, bool aPassword)
{
    setWindowTitle(aTitle);
    mLabel->setText(aLabel);
    // QLineEdit takes an int, so the length is clamped: for example, SIZE_MAX becomes INT_MAX
    // instead of wrapping to a negative value.
    mEdit->setMaxLength(static_cast<int>(std::min<size_t>(aMaxLength, std::numeric_limits<int>::max())));
    // A false flag leaves an earlier Password echo mode in place.
    if (aPassword) {
        mEdit->setEchoMode(QLineEdit::Password);
    }
}

QString TxTextPrompt::Text() const
{
    return mText;
}

/*
 * Each AddItem appends a radio button below the prompt label, with its value in a parallel vector.
 * Configure sets the title, the text and the initial check, and appends the button box last so
 * that it sits below every choice. Accepted copies the checked choice's index and value before
 * closing.
 */
#include "dialogs/TxRadioPrompt.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

TxRadioPrompt::TxRadioPrompt(QWidget* aParent)
    : TxDialog(aParent)
{
    mLayout = new QVBoxLayout;
    mLabel = new QLabel(tr("Choose:"), this);
    mButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    mLayout->addWidget(mLabel);
    setLayout(mLayout);
    connect(mButtonBox, &QDialogButtonBox::accepted, this, &TxRadioPrompt::Accepted);
    connect(mButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

TxRadioPrompt::~TxRadioPrompt() = default;

void TxRadioPrompt::AddItem(const QString& aText, unsigned aValue)
{
    auto* button = new QRadioButton(aText, this);
    mLayout->addWidget(button);
    mButtons.push_back(button);
    mValues.push_back(aValue);
}

void TxRadioPrompt::Configure(const QString& aTitle, const QString& aLabel, size_t aCheckedIndex)
{
    setWindowTitle(aTitle);
    mLabel->setText(aLabel);
    // An out-of-range index checks nothing; if nothing gets checked, Accepted keeps the earlier
    // selection, 0 by default.
    if (aCheckedIndex < mButtons.size()) {
        mButtons[aCheckedIndex]->setChecked(true);
    }
    mLayout->addWidget(mButtonBox);
}

size_t TxRadioPrompt::SelectedIndex() const
{
    return mSelectedIndex;
}

unsigned TxRadioPrompt::SelectedValue() const
{
    return mSelectedValue;
}

void TxRadioPrompt::Accepted()
{
    // Radio buttons with the same parent are auto-exclusive, so at most one is checked.
    for (size_t i = 0; i < mButtons.size(); ++i) {
        if (mButtons[i]->isChecked()) {
            mSelectedIndex = i;
            mSelectedValue = mValues[i];
            break;
        }
    }
    accept();
}

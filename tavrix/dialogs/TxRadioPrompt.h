#pragma once

#include "dialogs/TxDialog.h"

#include <cstddef>
#include <vector>

class QDialogButtonBox;
class QLabel;
class QRadioButton;
class QVBoxLayout;

// Asks the operator to pick one of several choices, each carrying a value.
// Build it, AddItem every choice, Configure once, exec(), then read the
// selection when the result is Accepted.
class TAVRIX_EXPORT TxRadioPrompt : public TxDialog
{
    Q_OBJECT

public:
    explicit TxRadioPrompt(QWidget* aParent = nullptr);
    ~TxRadioPrompt() override;

    void AddItem(const QString& aText, unsigned aValue);
    // Title, prompt text and the initially checked choice (an index below the
    // number of items); adds the Ok/Cancel buttons below the choices.
    void Configure(const QString& aTitle, const QString& aLabel, size_t aCheckedIndex);

    size_t SelectedIndex() const;
    unsigned SelectedValue() const;

private:
    void Accepted();

    QVBoxLayout* mLayout = nullptr;
    QLabel* mLabel = nullptr;
    QDialogButtonBox* mButtonBox = nullptr;
    std::vector<QRadioButton*> mButtons;
    std::vector<unsigned> mValues;
    size_t mSelectedIndex = 0;
    unsigned mSelectedValue = 0;
};

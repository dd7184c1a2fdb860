#pragma once

#include "dialogs/TxDialog.h"

#include <cstddef>

class QLabel;
class QLineEdit;

// Asks the operator for one line of text, optionally masked as a password.
// Build it, Configure, exec(), then read Text() when the result is Accepted.
class TAVRIX_EXPORT TxTextPrompt : public TxDialog
{
    Q_OBJECT

public:
    explicit TxTextPrompt(QWidget* aParent = nullptr);
    ~TxTextPrompt() override;

    void Configure(const QString& aTitle, const QString& aLabel, size_t aMaxLength, bool aPassword);

    QString Text() const;

private:
    QLabel* mLabel = nullptr;
    QLineEdit* mEdit = nullptr;
    QString mText;
};

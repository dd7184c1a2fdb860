#pragma once

#include "dialogs/TxDialog.h"

#include <QPixmap>

class KsPluginManager;
class QLabel;
class QTextEdit;
class QVBoxLayout;

// The about box: product title, the maker's logo, part number, the versions
// of the host and of every enabled plugin library, the legal notice and the
// Qt version. Fixed size, white background; run modally by the caller.
class KhAboutForm : public TxDialog
{
    Q_OBJECT

public:
    KhAboutForm(KsPluginManager* aManager, QWidget* aParent);
    ~KhAboutForm() override;

private:
    QVBoxLayout* mLayout = nullptr;
    QLabel* mLogoLabel = nullptr;
    QLabel* mTitleLabel = nullptr;
    QLabel* mPartNumberLabel = nullptr;
    QLabel* mNoticeLabel = nullptr;
    QPixmap mLogo;
    QTextEdit* mVersions = nullptr;
};

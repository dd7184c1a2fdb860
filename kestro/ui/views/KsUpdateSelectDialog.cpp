/*
 * Lets the operator pick an update file and, when the caller offers any, one software type. The
 * constructor makes a radio button for each of the five known codes but lays out only the offered
 * ones and hides the rest. ButtonBoxAccepted tells the two kinds apart by layout membership, so it
 * asks for a type only when one was offered, and then for a file. The browse slot fills the line
 * edit and remembers the folder in QSettings; accepting stores the choice for the getters.
 */
#include "ui/views/KsUpdateSelectDialog.h"

#include "dialogs/TxMessageBox.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

#include <utility>

namespace {
constexpr int kMinimumWidth = 400;
} // namespace

KsUpdateSelectDialog::KsUpdateSelectDialog(QWidget* aParent, QList<uchar> aSoftwareTypes,
                                           const QList<QString>& aFileFilters)
    : TxDialog(aParent)
    , mFileFilters(aFileFilters)
{
    setWindowFlags(windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(tr("Code Update"));

    auto* mainLayout = new QVBoxLayout(this);
    // The window manager may ignore the fixed-size hint; the layout keeps
    // the dialog at its size hint, at least this wide.
    mainLayout->setSizeConstraint(QLayout::SetFixedSize);
    mainLayout->addStrut(kMinimumWidth);

    auto* fileLayout = new QHBoxLayout();
    fileLayout->addWidget(new QLabel(tr("File:"), this));
    mFileEdit = new QLineEdit(this);
    fileLayout->addWidget(mFileEdit);
    auto* browse = new QPushButton(tr("Browse"), this);
    browse->setObjectName(QStringLiteral("BrowseButton"));
    fileLayout->addWidget(browse);
    mainLayout->addLayout(fileLayout);

    mTypeGroup = new QGroupBox(tr("Type"), this);
    auto* typeLayout = new QHBoxLayout(mTypeGroup);
    // This order fixes the order of mTypeButtons and of the type layout; each button keeps its
    // code in the "softwareType" property, which is read back on accept.
    const std::pair<QString, uchar> buttons[] = {{tr("FPGA"), sFpga},
                                                 {tr("CPU"), sCpu},
                                                 {tr("Factory"), sFactory},
                                                 {tr("ASIC"), sAsic},
                                                 {tr("Carrier board"), sCarrierBoard}};
    bool anyOffered = false;
    for (const auto& [text, code] : buttons) {
        auto* button = new QRadioButton(text, mTypeGroup);
        button->setProperty("softwareType", static_cast<uint>(code));
        mTypeButtons.append(button);
        if (aSoftwareTypes.contains(code)) {
            typeLayout->addWidget(button);
            anyOffered = true;
        } else {
            // Buttons not offered stay children of the group but outside its layout; hiding keeps
            // them off screen, and being outside the layout marks them as not offered.
            button->hide();
        }
    }
    // With no type offered, e.g. an empty aSoftwareTypes, the whole group is hidden and accepting
    // needs only a file.
    if (!anyOffered)
        mTypeGroup->hide();
    mainLayout->addWidget(mTypeGroup);

    mButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    mainLayout->addWidget(mButtonBox);

    connect(browse, &QPushButton::clicked, this, &KsUpdateSelectDialog::PBBrowseClicked);
    connect(mButtonBox, &QDialogButtonBox::accepted, this, &KsUpdateSelectDialog::ButtonBoxAccepted);
    connect(mButtonBox, &QDialogButtonBox::rejected, this, &KsUpdateSelectDialog::ButtonBoxRejected);
}

KsUpdateSelectDialog::~KsUpdateSelectDialog() = default;

void KsUpdateSelectDialog::PBBrowseClicked()
{
    QSettings settings;
    settings.beginGroup(QLatin1String(sSettingsGroup));
    const QString directory = settings.value(QLatin1String(sDirectoryKey), QString()).toString();

    QFileDialog dialog(this, QString(), QString(), QString());
    dialog.setNameFilters(mFileFilters);
    dialog.setDirectory(directory);
    // Cancel or an empty selection leaves both the line edit and the saved folder unchanged.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // Written inside the group begun above, so the next browse starts in this folder.
    settings.setValue(QLatin1String(sDirectoryKey), dialog.directory().path());
    mFileEdit->setText(dialog.selectedFiles().first());
}

void KsUpdateSelectDialog::ButtonBoxAccepted()
{
    bool offered = false;
    bool chosen = false;
    // The first checked button wins; radio buttons with the group box as common parent are
    // exclusive, so at most one is checked.
    for (QRadioButton* button : mTypeButtons) {
        // Only the offered buttons stand in the group's layout.
        offered = offered || mTypeGroup->layout()->indexOf(button) >= 0;
        if (!chosen && button->isChecked()) {
            mSoftwareType = static_cast<uchar>(button->property("softwareType").toUInt());
            chosen = true;
        }
    }
    // A type is demanded only when one was offered; otherwise mSoftwareType keeps its earlier
    // value, 0 for a new dialog. After a warning the dialog stays open.
    if (!chosen && offered) {
        TxMessageBox::ShowWarning(this, tr("Choose a type."));
        return;
    }
    mFile = mFileEdit->text();
    if (mFile.isEmpty()) {
        TxMessageBox::ShowWarning(this, tr("Choose a file."));
        return;
    }
    accept();
}

void KsUpdateSelectDialog::ButtonBoxRejected()
{
    reject();
}

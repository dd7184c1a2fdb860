/*
 * Builds the tab for one-off memory reads and writes, and for uploading an Intel HEX file to the
 * sensor. The memory-type radio group drives which rows are visible and how the address row is
 * labelled, and FieldCommand turns the current field values into a DebugCommand. Read and Write
 * then run that command through RunDebugCommand. Dump HEX uploads in the GUI thread: a progress
 * property signals Callback, which moves a window-modal progress dialog held in mProgressDialog
 * until the upload returns.
 */
#include "ui/views/BasicDebugForm.h"

#include "ui/core/KsSensorBase.h"
#include "ui/views/KsDebugForm.h"

#include "dialogs/TxActiveDialogScope.h"
#include "dialogs/TxMessageBox.h"

#include "core/KsIntegerProperty.h"
#include "core/KsProperty.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTextEdit>

BasicDebugForm::BasicDebugForm(KsDebugForm* aForm)
    : QWidget(nullptr)
    , mForm(aForm)
{
    mLayout = new QFormLayout(this);
    mTypeGroup = new QButtonGroup(this);
    mTypeGroup->setExclusive(true);
    mAsicBox = new QComboBox(this);
    mAsicBox->setObjectName(QStringLiteral("AsicBox"));
    // Adds the memory-type radio buttons to mTypeGroup, filled from aForm. mAsicBox is passed
    // along so that this call can populate it.
    AddMemoryTypeRow(aForm, mLayout, mTypeGroup, mAsicBox);
    mLayout->addRow(tr("Asic:"), mAsicBox);

    mAddressBox = new QSpinBox(this);
    mAddressBox->setObjectName(QStringLiteral("AddressBox"));
    mAddressBox->setDisplayIntegerBase(16);
    mAddressBox->setPrefix(QStringLiteral("0x"));
    // The range ends at the largest value a QSpinBox int can hold.
    mAddressBox->setRange(0, 0x7FFFFFFF);
    mLayout->addRow(tr("Address:"), mAddressBox);

    mLengthBox = new QSpinBox(this);
    mLengthBox->setObjectName(QStringLiteral("LengthBox"));
    mLengthBox->setDisplayIntegerBase(16);
    mLengthBox->setPrefix(QStringLiteral("0x"));
    // A length of zero cannot be entered.
    mLengthBox->setRange(1, static_cast<int>(DebugCommand::sMaxLength));
    mLayout->addRow(tr("Length:"), mLengthBox);

    mValueEdit = new QLineEdit(this);
    mValueEdit->setObjectName(QStringLiteral("ValueEdit"));
    // The validator is parented to the edit, so it is deleted with the edit.
    mValueEdit->setValidator(new QRegularExpressionValidator(DebugCommand::sHexInputRegExp, mValueEdit));
    mLayout->addRow(tr("Value (hex):"), mValueEdit);

    auto* fileRow = new QHBoxLayout();
    mFileEdit = new QLineEdit(this);
    mFileEdit->setObjectName(QStringLiteral("FileEdit"));
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    fileRow->addWidget(mFileEdit);
    fileRow->addWidget(browse);
    mLayout->addRow(tr("File"), fileRow);

    auto* buttons = new QHBoxLayout();
    auto* read = new QPushButton(tr("Read"), this);
    read->setObjectName(QStringLiteral("ReadButton"));
    auto* write = new QPushButton(tr("Write"), this);
    write->setObjectName(QStringLiteral("WriteButton"));
    auto* dump = new QPushButton(tr("Dump HEX"), this);
    dump->setObjectName(QStringLiteral("DumpHexButton"));
    buttons->addWidget(read);
    buttons->addWidget(write);
    buttons->addWidget(dump);
    mLayout->addRow(buttons);

    mSaveToNvmBox = new QCheckBox(tr("Save to NVM"), this);
    mSaveToNvmBox->setObjectName(QStringLiteral("SaveToNvmBox"));
    mLayout->addRow(mSaveToNvmBox);

    mOutput = new QTextEdit(this);
    mOutput->setObjectName(QStringLiteral("Output"));
    mOutput->setReadOnly(true);
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    mOutput->setFont(font);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHorizontalStretch(1);
    policy.setVerticalStretch(1);
    mOutput->setSizePolicy(policy);
    mLayout->addRow(mOutput);

    // Each click on a memory-type button re-applies the visibility and labelling rules below.
    connect(mTypeGroup, &QButtonGroup::idClicked, this, [this]() { UpdateMemoryTypeFields(); });
    connect(read, &QPushButton::clicked, this, &BasicDebugForm::ReadClicked);
    connect(write, &QPushButton::clicked, this, &BasicDebugForm::WriteClicked);
    connect(browse, &QPushButton::clicked, this, &BasicDebugForm::BrowseClicked);
    connect(dump, &QPushButton::clicked, this, &BasicDebugForm::DumpHexClicked);

    // Applies the rules once for the initial radio state.
    UpdateMemoryTypeFields();
}

BasicDebugForm::~BasicDebugForm() = default;

void BasicDebugForm::UpdateMemoryTypeFields()
{
    const int type = mTypeGroup->checkedId();
    const bool eeprom = type == KsDebugForm::sEepromType;

    if (auto* label = qobject_cast<QLabel*>(mLayout->labelForField(mAddressBox)))
        label->setText(eeprom && mForm->EepromNamedIds() ? tr("IDs") : tr("Address:"));

    // The Asic row is shown only for ASIC registers and only when there is at least one entry to
    // choose.
    const bool asicShown = type == KsDebugForm::sAsicRegisterType && mAsicBox->count() > 0;
    mLayout->setRowVisible(mAsicBox, asicShown);

    mSaveToNvmBox->setVisible(eeprom || mForm->DeviceSavesToNvm());
}

DebugCommand BasicDebugForm::FieldCommand() const
{
    DebugCommand command;
    const int type = mTypeGroup->checkedId();
    // With no radio button checked, checkedId returns −1, which becomes sUnset.
    command.mMemoryType = type < 0 ? DebugCommand::sUnset : static_cast<uint8_t>(type);
    command.mAddress = static_cast<uint64_t>(mAddressBox->value());
    command.mLength = static_cast<uint32_t>(mLengthBox->value());
    // The Asic choice is used only while its row is shown. Otherwise mOptions keeps the default
    // from DebugCommand.
    if (!mAsicBox->isHidden())
        command.mOptions = static_cast<uint8_t>(mAsicBox->currentData().toUInt());
    return command;
}

void BasicDebugForm::ReadClicked()
{
    DebugCommand command = FieldCommand();
    command.mRead = 1;
    // Invalid field combinations are dropped silently, and the output keeps its previous text.
    if (command.IsValid())
        mOutput->setPlainText(RunDebugCommand(mForm, command));
}

void BasicDebugForm::WriteClicked()
{
    DebugCommand command = FieldCommand();
    command.mRead = 0;
    command.mValues = mValueEdit->text();
    // Bit 1 of the options requests the NVM save, and only when the checkbox is shown and checked.
    if (!mSaveToNvmBox->isHidden() && mSaveToNvmBox->isChecked())
        command.mOptions |= 1;
    if (command.IsValid())
        RunDebugCommand(mForm, command);
}

void BasicDebugForm::BrowseClicked()
{
    QFileDialog dialog(this, tr("Select File"), QString(), tr("All Files (*.*)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    mFileEdit->setText(dialog.selectedFiles().first());
}

void BasicDebugForm::DumpHexClicked()
{
    QString path;
    {
        // The dialog lives in this scope so that it is gone before the upload starts.
        QFileDialog dialog(this, QString(), QString(), QString());
        dialog.setNameFilter(QStringLiteral("Kestro™") + tr(" Intel Hex Files (*.hex)"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        path = dialog.selectedFiles().first();
    }

    // The upload runs here, in the GUI thread, while the progress dialog
    // lets events through: it counts as an open dialog, so that a sensor
    // lost meanwhile is torn down only after it returned.
    const TxActiveDialogScope counted;

    KestroCore::KsIntegerProperty progress(KestroCore::KsProperty::CAT_OTHER, 1, 1, 0, 2, std::string(), false);
    // Routes the property's VALUE_CHANGED to Callback. The signal is disconnected again before the
    // property leaves scope.
    progress.ConnectSignal(this, KestroCore::KsObject::VALUE_CHANGED);

    mProgressDialog = new QProgressDialog(tr("Uploading HEX file"), QString(), 0, 100, this);
    mProgressDialog->setWindowTitle(tr("Dump File"));
    // The upload cannot be cancelled from the dialog.
    mProgressDialog->setCancelButton(nullptr);
    mProgressDialog->setWindowModality(Qt::WindowModal);
    mProgressDialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The dialog shows 100 at the end instead of starting over.
    mProgressDialog->setAutoReset(false);
    mProgressDialog->setAutoClose(false);
    // Each new value is drawn (and lets events through) from the start.
    mProgressDialog->setMinimumDuration(0);
    mProgressDialog->show();

    try {
        mForm->Sensor()->DumpIntelHex(path, &progress, false, mSaveToNvmBox->isChecked());
    } catch (const std::exception& e) {
        TxMessageBox::ShowError(this, QString::fromUtf8(e.what()));
    }

    progress.DisconnectSignal(this, KestroCore::KsObject::VALUE_CHANGED);
    // mProgressDialog is checked before use, so accept and delete are skipped when the dialog no
    // longer exists.
    if (mProgressDialog) {
        mProgressDialog->accept();
        delete mProgressDialog.data();
    }
    // Cleared so that a late Callback finds no dialog and returns.
    mProgressDialog = nullptr;
}

void BasicDebugForm::Callback(KestroCore::KsObject* aSender, SIGNALS aSignal, void*)
{
    // Only value changes during an upload move the dialog. Any other signal is ignored.
    if (aSignal != VALUE_CHANGED || mProgressDialog == nullptr)
        return;
    auto* property = dynamic_cast<KestroCore::KsIntegerProperty*>(aSender);
    if (property == nullptr)
        return;
    int value = 0;
    {
        // The value is read under the property's lock, and the lock is released before the dialog
        // is updated.
        auto lock = property->Lock();
        value = static_cast<int>(property->Value(0));
    }
    // With the dialog window-modal and a minimum duration of 0, each new value redraws the dialog
    // and lets pending events run.
    mProgressDialog->setValue(value);
}

/*
 * Edits one DebugCommand in a modal form and writes it back only when the fields make a complete
 * command. The constructor builds the rows and fills them when the command's name is not empty.
 * UpdateMemoryTypeFields then keeps the address caption, the ASIC row and the save-to-NVM box in
 * step with the chosen type and direction. accept() parses the address, builds a fresh command,
 * checks it with IsValid and packs the save flag and ASIC key into mOptions before copying it over
 * the caller's command.
 */
#include "ui/views/CommandEditor.h"

#include "ui/views/AdvancedDebugForm.h"
#include "ui/views/KsDebugForm.h"

#include "dialogs/TxMessageBox.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSpinBox>

#include <algorithm>

namespace {

// "0x" and up to 16 hexadecimal digits: any 64-bit address.
const QRegularExpression kAddressRegExp(QStringLiteral("(0[xX])?[0-9a-fA-F]{1,16}"));

} // namespace

CommandEditor::CommandEditor(DebugCommand* aCommand, AdvancedDebugForm* aParent)
    : QDialog(aParent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowContextHelpButtonHint)
    , mCommand(aCommand)
    , mParent(aParent)
{
    setWindowTitle(tr("Command editor"));
    mLayout = new QFormLayout(this);

    // Without a command no other widget is built and the other members stay null; accept() tests
    // mCommand before touching any of them.
    if (mCommand == nullptr) {
        TxMessageBox::ShowError(this, tr("Invalid input command"));
        // exec() then returns rejected at once.
        QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
        return;
    }

    mNameEdit = new QLineEdit(this);
    mNameEdit->setObjectName(QStringLiteral("NameEdit"));
    mLayout->addRow(tr("Command name:"), mNameEdit);

    mReadWriteGroup = new QButtonGroup(this);
    auto* readWrite = new QHBoxLayout();
    auto* read = new QRadioButton(QStringLiteral("Read"), this);
    auto* write = new QRadioButton(QStringLiteral("Write"), this);
    // Ids 1 for Read and 0 for Write are the values of DebugCommand::mRead, so accept() stores
    // checkedId() directly; -1, when neither is checked, becomes sUnset.
    mReadWriteGroup->addButton(read, 1);
    mReadWriteGroup->addButton(write, 0);
    readWrite->addWidget(read);
    readWrite->addWidget(write);
    mLayout->addRow(readWrite);

    mTypeGroup = new QButtonGroup(this);
    mAsicBox = new QComboBox(this);
    mAsicBox->setObjectName(QStringLiteral("AsicBox"));
    AddMemoryTypeRow(mParent->Form(), mLayout, mTypeGroup, mAsicBox);
    mLayout->addRow(tr("Asic:"), mAsicBox);

    mAddressEdit = new QLineEdit(QStringLiteral("0x0"), this);
    mAddressEdit->setObjectName(QStringLiteral("AddressEdit"));
    // The validator still lets unfinished text such as "0x" stand, so accept() parses the address
    // again.
    mAddressEdit->setValidator(new QRegularExpressionValidator(kAddressRegExp, mAddressEdit));
    mLayout->addRow(tr("Address:"), mAddressEdit);

    mLengthBox = new QSpinBox(this);
    mLengthBox->setObjectName(QStringLiteral("LengthBox"));
    mLengthBox->setDisplayIntegerBase(16);
    mLengthBox->setPrefix(QStringLiteral("0x"));
    mLengthBox->setRange(1, static_cast<int>(DebugCommand::sMaxLength));
    mLayout->addRow(tr("Length:"), mLengthBox);

    mValuesEdit = new QLineEdit(this);
    mValuesEdit->setObjectName(QStringLiteral("ValuesEdit"));
    mValuesEdit->setValidator(new QRegularExpressionValidator(DebugCommand::sHexInputRegExp, mValuesEdit));
    mLayout->addRow(tr("Value (hex):"), mValuesEdit);

    mSaveToNvmBox = new QCheckBox(tr("Save to NVM"), this);
    mSaveToNvmBox->setObjectName(QStringLiteral("SaveToNvmBox"));
    mLayout->addRow(mSaveToNvmBox);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    mLayout->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CommandEditor::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CommandEditor::reject);

    // A command with an empty name is treated as new: the fields keep their defaults (address 0x0,
    // length 0x1, no direction checked).
    const bool existing = !mCommand->mName.isEmpty();
    if (existing) {
        mNameEdit->setText(mCommand->mName);
        (mCommand->mRead != 0 ? read : write)->setChecked(true);
        mAddressEdit->setText(FormatAddress(mCommand->mAddress));
        // Lengths above sMaxLength are clamped first, so a stored 0x12345 shows as 0xFFFF; a
        // stored 0 becomes the box minimum 0x1.
        mLengthBox->setValue(static_cast<int>(std::min<uint32_t>(mCommand->mLength, DebugCommand::sMaxLength)));
        mValuesEdit->setText(mCommand->mValues);
        // Type buttons are looked up by memory type code; a code without a button, such as sUnset,
        // leaves the selection as it is.
        if (QAbstractButton* type = mTypeGroup->button(mCommand->mMemoryType))
            type->setChecked(true);
    }

    // The ids are ignored: any click in either group recomputes all dependent fields, and the
    // direct call sets them for the loaded or default state.
    connect(mTypeGroup, &QButtonGroup::idClicked, this, [this]() { UpdateMemoryTypeFields(); });
    connect(mReadWriteGroup, &QButtonGroup::idClicked, this, [this]() { UpdateMemoryTypeFields(); });
    UpdateMemoryTypeFields();

    if (existing) {
        KsDebugForm* form = mParent->Form();
        const bool nvmType = mCommand->mMemoryType == KsDebugForm::sEepromType || form->DeviceSavesToNvm();
        // Bit 0 of mOptions is the save flag, shown only for a write to a memory that saves to
        // NVM; the other bits hold the ASIC key, so 0x05 selects the item whose data is 4.
        mSaveToNvmBox->setChecked(mCommand->mRead == 0 && (mCommand->mOptions & 1) != 0 && nvmType);
        if (mCommand->mMemoryType == KsDebugForm::sAsicRegisterType) {
            const int item = mAsicBox->findData(QVariant::fromValue(static_cast<uint>(mCommand->mOptions & ~1u)));
            if (item >= 0)
                mAsicBox->setCurrentIndex(item);
        }
    }
}

CommandEditor::~CommandEditor() = default;

bool CommandEditor::ParseAddress(const QString& aText, uint64_t& aAddress)
{
    // The anchored pattern must match the whole trimmed text: " 0x1F " gives 31, while "0x", "1F
    // G" or seventeen digits fail. At most 16 hex digits fit in 64 bits.
    const QRegularExpressionMatch match = QRegularExpression(QRegularExpression::anchoredPattern(kAddressRegExp.pattern()))
                                              .match(aText.trimmed());
    if (!match.hasMatch())
        return false;
    bool ok = false;
    QString digits = aText.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits.remove(0, 2);
    aAddress = digits.toULongLong(&ok, 16);
    return ok;
}

QString CommandEditor::FormatAddress(uint64_t aAddress)
{
    // Lowercase digits without padding: 255 gives "0xff" and 0 gives "0x0".
    return QStringLiteral("0x") + QString::number(aAddress, 16);
}

void CommandEditor::UpdateMemoryTypeFields()
{
    KsDebugForm* form = mParent->Form();
    const int type = mTypeGroup->checkedId();
    const bool eeprom = type == KsDebugForm::sEepromType;
    if (auto* label = qobject_cast<QLabel*>(mLayout->labelForField(mAddressEdit)))
        label->setText(eeprom && form->EepromNamedIds() ? tr("IDs") : tr("Address:"));
    mLayout->setRowVisible(mAsicBox, type == KsDebugForm::sAsicRegisterType && mAsicBox->count() > 0);
    // A direction not yet chosen gives -1 and hides the save box as a read does.
    const bool write = mReadWriteGroup->checkedId() == 0;
    mSaveToNvmBox->setVisible(write && (eeprom || form->DeviceSavesToNvm()));
}

void CommandEditor::accept()
{
    if (mCommand == nullptr) {
        reject();
        return;
    }
    // Each failed check shows a message and returns without QDialog::accept, so the dialog stays
    // open with its fields.
    if (mNameEdit->text().isEmpty()) {
        TxMessageBox::ShowError(this, tr("Set a name."));
        return;
    }
    uint64_t address = 0;
    if (!ParseAddress(mAddressEdit->text(), address)) {
        TxMessageBox::ShowError(this, tr("Set the address as a hexadecimal number of at most 16 digits."));
        return;
    }
    DebugCommand command;
    command.mName = mNameEdit->text();
    const int readWrite = mReadWriteGroup->checkedId();
    command.mRead = readWrite < 0 ? DebugCommand::sUnset : static_cast<uint8_t>(readWrite);
    const int type = mTypeGroup->checkedId();
    command.mMemoryType = type < 0 ? DebugCommand::sUnset : static_cast<uint8_t>(type);
    command.mAddress = address;
    command.mLength = static_cast<uint32_t>(mLengthBox->value());
    command.mValues = mValuesEdit->text();
    command.mOptions = 0;
    if (!command.IsValid())
        return;

    uint8_t options = 0;
    // Only widgets that are not hidden count, so a checked box or ASIC choice left from another
    // type or direction is dropped.
    if (!mSaveToNvmBox->isHidden() && mSaveToNvmBox->isChecked())
        options |= 1;
    if (!mAsicBox->isHidden())
        options |= static_cast<uint8_t>(mAsicBox->currentData().toUInt());
    command.mOptions = options;
    // A read keeps no values, so turning an edited write into a read discards its value text.
    if (command.mRead == 1)
        command.mValues.clear();
    *mCommand = command;
    QDialog::accept();
}

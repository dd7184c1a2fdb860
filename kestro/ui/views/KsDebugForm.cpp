/*
 * Builds the debug dock as a tab widget holding the Basic and Advanced forms, and gives those tabs
 * shared helpers: the device type, a raw memory command runner and the memory-type selector row. A
 * command goes from a tab through RunDebugCommand, which checks length and address, turns write
 * values from hexadecimal text into bytes, and calls the sensor model's ReadMemory or WriteMemory.
 * Every std::exception on that path ends in an error box and an empty result.
 */
#include "ui/views/KsDebugForm.h"

#include "ui/core/KsSensorBase.h"
#include "ui/views/AdvancedDebugForm.h"
#include "ui/views/BasicDebugForm.h"

#include "dialogs/TxMessageBox.h"

#include "core/KsIntegerProperty.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QTabWidget>

#include <algorithm>
#include <stdexcept>
#include <vector>

KsDebugForm::KsDebugForm(KsSensorBase* aSensor, QWidget* aParent)
    : KsDockWidget(aParent)
    , mSensor(aSensor)
{
    setWindowTitle(tr("Debug"));
    mTabs = new QTabWidget(this);
    mBasic = new BasicDebugForm(this);
    mTabs->addTab(mBasic, tr("Basic"));
    mAdvanced = new AdvancedDebugForm(this);
    mTabs->addTab(mAdvanced, tr("Advanced"));
    setWidget(mTabs);
}

KsDebugForm::~KsDebugForm() = default;

int64_t KsDebugForm::DeviceType() const
{
    const KestroCore::KsIntegerProperty* property = mSensor->GetIntProperty(sDeviceTypeId);
    auto lock = property->Lock();
    return property->Value(0);
}

// Any std::exception, including a sensor without the property, counts as device type 0, which
// matches neither special type.
int64_t KsDebugForm::DeviceTypeOrZero() const
{
    try {
        return DeviceType();
    } catch (const std::exception&) {
        return 0;
    }
}

bool KsDebugForm::DeviceSavesToNvm() const
{
    const int64_t type = DeviceTypeOrZero();
    return type == sSaveToNvmDeviceType || type == sWordAddressDeviceType;
}

bool KsDebugForm::EepromNamedIds() const
{
    // The model's name is compared with the translated "IDs", so both texts must come out of the
    // same translation.
    return mSensor->GetMemoryTypeName(sEepromType) == tr("IDs");
}

QString RunDebugCommand(KsDebugForm* aForm, DebugCommand aCommand)
{
    try {
        // The check runs before every run; this keeps a command that skipped
        // it from allocating and transferring an unbounded block.
        if (aCommand.mLength == 0 || aCommand.mLength > DebugCommand::sMaxLength)
            throw std::length_error(
                KsDebugForm::tr("Invalid command length: %1.").arg(aCommand.mLength).toStdString());
        std::vector<unsigned char> buffer(aCommand.mLength, 0);
        KsSensorBase* sensor = aForm->Sensor();

        // This device's EEPROM takes its address as a 16-bit word.
        const bool wordAddress =
            aForm->DeviceType() == KsDebugForm::sWordAddressDeviceType && aCommand.mMemoryType == KsDebugForm::sEepromType;
        // DeviceType, unlike DeviceTypeOrZero, throws for a sensor without the property, so such a
        // command ends in the error box.
        if (wordAddress && aCommand.mAddress > 0xFFFF)
            throw std::out_of_range(KsDebugForm::tr("The address 0x%1 does not fit in 16 bits on this device.")
                                        .arg(aCommand.mAddress, 0, 16)
                                        .toStdString());
        // Example: on device type 18, EEPROM address 0x1234 goes out as address 0 with word
        // 0x1234, and 0x10000 is refused above; other devices get the full address and word 0.
        const uint64_t address = wordAddress ? 0 : aCommand.mAddress;
        const auto word = static_cast<unsigned short>(wordAddress ? aCommand.mAddress : 0);

        if (aCommand.mRead == 1) {
            sensor->ReadMemory(aCommand.mMemoryType, address, aCommand.mLength, buffer.data(), word,
                               aCommand.mOptions);
            // Example: bytes 0x0A and 0xFF give "0a ff ", with a trailing blank.
            QString text;
            text.reserve(static_cast<qsizetype>(buffer.size()) * 3);
            for (unsigned char byte : buffer)
                text += QStringLiteral("%1 ").arg(byte, 2, 16, QLatin1Char('0'));
            return text;
        }
        if (aCommand.mRead == 0) {
            const QString digits = DebugCommand::HexDigits(aCommand.mValues);
            // Two digits per byte: a length of 3 needs exactly 6 digits from HexDigits.
            if (digits.size() != static_cast<qsizetype>(aCommand.mLength) * 2)
                throw std::invalid_argument(KsDebugForm::tr("Values and length are inconsistent.").toStdString());
            for (uint32_t i = 0; i < aCommand.mLength; ++i) {
                bool ok = false;
                // Each pair is parsed in base 16 into buffer[i]; a pair such as "1g" fails toUInt
                // and stops the command before anything is written.
                const uint value = digits.mid(static_cast<qsizetype>(i) * 2, 2).toUInt(&ok, 16);
                if (!ok)
                    throw std::invalid_argument(
                        KsDebugForm::tr("Values hold a character that is not a hexadecimal digit.").toStdString());
                buffer[i] = static_cast<unsigned char>(value);
            }
            sensor->WriteMemory(aCommand.mMemoryType, address, aCommand.mLength, buffer.data(), word,
                                aCommand.mOptions);
            return QString();
        }
        // Any mRead other than 0 or 1 is refused.
        throw std::logic_error("Invalid command (read/write)");
    } catch (const std::exception& e) {
        TxMessageBox::ShowError(aForm, e);
    }
    return QString();
}

void AddMemoryTypeRow(KsDebugForm* aForm, QFormLayout* aLayout, QButtonGroup* aGroup, QComboBox* aAsicBox)
{
    KsSensorBase* sensor = aForm->Sensor();
    std::vector<uint8_t> offered;
    sensor->GetMemoryTypes(offered);

    auto* row = new QHBoxLayout();
    // With no memory type the dock is disabled, but the empty row is still added.
    if (offered.empty()) {
        aForm->setEnabled(false);
    } else {
        // Only codes 1 to 5 get a button, in ascending order whatever the order of the list; the
        // button id is the code, so the group's checked id is the memory type.
        for (uint8_t code = 1; code <= 5; ++code) {
            if (std::find(offered.begin(), offered.end(), code) == offered.end())
                continue;
            auto* button = new QRadioButton(sensor->GetMemoryTypeName(code));
            aGroup->addButton(button, code);
            row->addWidget(button);
            // A list of one entry checks its button, so the form starts with a choice made.
            if (offered.size() == 1)
                button->setChecked(true);
        }
    }
    aLayout->addRow(row);

    // QMap iterates in ascending key order, so the box lists ASICs by key; each key is stored as
    // uint item data.
    const QMap<unsigned short, QString> asics = sensor->GetAsicList();
    for (auto it = asics.cbegin(); it != asics.cend(); ++it)
        aAsicBox->addItem(it.value(), QVariant::fromValue(static_cast<uint>(it.key())));
}

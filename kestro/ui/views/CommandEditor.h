#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/views/DebugCommand.h"

#include <QDialog>

class AdvancedDebugForm;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QSpinBox;

// The dialog that edits one saved debug command in place: name, read or
// write, memory type, ASIC, address (hexadecimal, 64 bits), length, values
// and save-to-NVM. Ok stores the fields only when the command is complete.
class KESTRO_EXPORT CommandEditor : public QDialog
{
    Q_OBJECT

public:
    // The command is changed in place on acceptance; it is not owned.
    CommandEditor(DebugCommand* aCommand, AdvancedDebugForm* aParent);
    ~CommandEditor() override;

    void accept() override;

    // The address field's text as an address; false when it is not a
    // hexadecimal number of at most 64 bits.
    static bool ParseAddress(const QString& aText, uint64_t& aAddress);
    static QString FormatAddress(uint64_t aAddress);

private:
    void UpdateMemoryTypeFields();

    DebugCommand* mCommand;
    AdvancedDebugForm* mParent;
    QFormLayout* mLayout = nullptr;
    QButtonGroup* mTypeGroup = nullptr;
    QButtonGroup* mReadWriteGroup = nullptr;
    QComboBox* mAsicBox = nullptr;
    QSpinBox* mLengthBox = nullptr;
    QLineEdit* mAddressEdit = nullptr;
    QLineEdit* mValuesEdit = nullptr;
    QLineEdit* mNameEdit = nullptr;
    QCheckBox* mSaveToNvmBox = nullptr;
};

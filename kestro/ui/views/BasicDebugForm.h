#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/views/DebugCommand.h"

#include "core/KsObject.h"

#include <QPointer>
#include <QProgressDialog>
#include <QWidget>

class KsDebugForm;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTextEdit;

// The "Basic" tab of the debug dock: one read or write of a memory block
// chosen by memory type, ASIC, address and length, and the upload of an
// Intel HEX image into the sensor with a progress dialog. It receives the
// upload's progress property as a KsObject. GUI thread only.
class KESTRO_EXPORT BasicDebugForm : public QWidget, public KestroCore::KsObject
{
    Q_OBJECT

public:
    explicit BasicDebugForm(KsDebugForm* aForm);
    ~BasicDebugForm() override;

    // The progress of an upload (the progress property's value changed).
    void Callback(KestroCore::KsObject* aSender, SIGNALS aSignal, void* aExtraData) override;

    // The open upload dialog; null when no upload runs.
    QProgressDialog* ProgressDialog() const { return mProgressDialog; }

private:
    // Captions and visibility that follow the chosen memory type.
    void UpdateMemoryTypeFields();
    // The command of the fields (memory type, address, length, ASIC key).
    DebugCommand FieldCommand() const;
    void ReadClicked();
    void WriteClicked();
    void BrowseClicked();
    void DumpHexClicked();

    KsDebugForm* mForm;
    QFormLayout* mLayout = nullptr;
    QButtonGroup* mTypeGroup = nullptr;
    QComboBox* mAsicBox = nullptr;
    QSpinBox* mAddressBox = nullptr;
    QSpinBox* mLengthBox = nullptr;
    QLineEdit* mValueEdit = nullptr;
    QLineEdit* mFileEdit = nullptr;
    QTextEdit* mOutput = nullptr;
    QCheckBox* mSaveToNvmBox = nullptr;
    QPointer<QProgressDialog> mProgressDialog;
};

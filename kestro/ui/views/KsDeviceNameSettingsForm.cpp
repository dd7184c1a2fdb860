/*
 * Builds the device-name dialog. When the sensor model has or can create a wrapper for the name
 * property and the line edit accepts it, the edit is bound to the property; otherwise a read-only
 * field shows the sensor name. Rejecting restores the property under its lock.
 */
#include "ui/views/KsDeviceNameSettingsForm.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSensorBase.h"
#include "ui/widgets/KsLineEdit.h"

#include "errorlog/TxErrorLogForm.h"

#include "core/KsProperty.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <stdexcept>

namespace {
constexpr unsigned kNameId = 0x22;
}

KsDeviceNameSettingsForm::KsDeviceNameSettingsForm(KsSensorBase* aSensor, QWidget* aParent)
    : TxDialog(aParent)
    , mSensor(aSensor)
{
    setWindowTitle(tr("Device Name"));
    auto* layout = new QGridLayout(this);

    // Models that do not show the name elsewhere have no wrapper for it yet.
    KsKCProperty* name = mSensor->GetKCProperty(kNameId);
    // If no wrapper can be had even then, the read-only field is used.
    if (name == nullptr)
        name = mSensor->AddKCProperty(mSensor->FindProperty(kNameId));
    bool bound = false;
    if (name != nullptr) {
        auto* edit = new KsLineEdit();
        try {
            edit->SetProperty(name);
            edit->SetLayout(layout, 0, 1);
            bound = true;
        } catch (const std::logic_error&) {
            // A name the operator may not change: shown, not editable.
            delete edit;
        }
    }
    if (!bound) {
        // The caption falls back to a fixed text when there is no wrapper.
        layout->addWidget(new QLabel(name != nullptr ? name->GetDisplayName() : tr("Device Name")), 0, 0);
        auto* edit = new QLineEdit(mSensor->GetSensorName());
        edit->setReadOnly(true);
        layout->addWidget(edit, 0, 1);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons, 1, 0, 1, -1);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Cancel goes to this class's reject, so it restores the name just as Escape and closing do.
    connect(buttons, &QDialogButtonBox::rejected, this, &KsDeviceNameSettingsForm::reject);
}

void KsDeviceNameSettingsForm::reject()
{
    if (KestroCore::KsProperty* name = mSensor->FindProperty(kNameId)) {
        try {
            auto lock = name->Lock();
            name->Restore();
        } catch (const std::exception& e) {
            // A failed restore is logged, and the dialog still closes.
            TxErrorLogForm::LogError(e, QString());
        }
    }
    TxDialog::reject();
}

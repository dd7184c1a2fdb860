#pragma once

#include "ui/core/KestroGlobal.h"

#include "dialogs/TxDialog.h"

class KsSensorBase;

// Modal dialog for the sensor's device name (text property 0x22). Every
// accepted keystroke goes into the property at once; Ok keeps the change
// pending until the controller applies it, and every way of rejecting the
// dialog (Cancel, Escape, the title-bar close) restores the name. A sensor
// whose name cannot be edited gets a read-only field.
class KESTRO_EXPORT KsDeviceNameSettingsForm : public TxDialog
{
    Q_OBJECT

public:
    KsDeviceNameSettingsForm(KsSensorBase* aSensor, QWidget* aParent);

    void reject() override;

private:
    KsSensorBase* mSensor = nullptr;
};

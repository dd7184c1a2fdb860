#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/core/KsDockWidget.h"
#include "ui/core/KsResultSubscription.h"

class KsKCResultProvider;
class KsLabel;
class KsSensorBase;
class QGridLayout;
class QVBoxLayout;

// The dock "Device State" (window 1): the sensor's temperatures in the group
// "Temperature" and, in "Timers && Load", its running time (the echoes'
// timestamp, refreshed on every echo frame), its processor load and the
// measured refresh rate. The values are property-bound labels. Sensor
// plugins derive from it and add their device information in
// SetupDeviceInformation through AddWidget.
class KESTRO_EXPORT KsSystemStateForm : public KsDockWidget
{
    Q_OBJECT

public:
    explicit KsSystemStateForm(QWidget* aParent);
    ~KsSystemStateForm() override;

    unsigned PermanentId() const override { return 1; }

    // Binds the dock to the sensor; called once.
    virtual void SetSensor(KsSensorBase* aSensor);

    // Appends the widget to the next free cell of the main grid.
    void AddWidget(QWidget* aWidget);

    KsLabel* RunningTimeLabel() const { return mRunningTime; }
    QGridLayout* TemperatureLayout() const { return mTemperatureLayout; }
    QVBoxLayout* TimersLayout() const { return mTimersLayout; }

protected:
    // Called by SetSensor once the common labels exist, before the stretches.
    virtual void SetupDeviceInformation();

    KsSensorBase* mSensor = nullptr;

private slots:
    void StateNewData();

private:
    QGridLayout* mMainLayout = nullptr;
    QGridLayout* mTemperatureLayout = nullptr;
    QVBoxLayout* mTimersLayout = nullptr;
    KsLabel* mRunningTime = nullptr;
    KsResultSubscription mSubscription;
    KsKCResultProvider* mEchoProvider = nullptr;
};

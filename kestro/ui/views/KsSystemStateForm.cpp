/*
 * Builds the Device State dock in two steps. The constructor lays out an empty Temperature group
 * and a Timers && Load group holding only the running-time label. SetSensor then fills both groups
 * from the sensor's states provider and properties, and lets a derived class add widgets before
 * stretches close the groups. After that, every new-data signal of the echoes provider rewrites
 * the running time from the SDK sensor's echoes timestamp.
 */
#include "ui/views/KsSystemStateForm.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsKCResultProvider.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsSensorBase.h"
#include "ui/widgets/KsLabel.h"

#include "core/TxUtilities.h"

#include "core/KsProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "core/KsResultStates.h"
#include "device/KsSensor.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

namespace {

// These masks select the states and echoes result providers in GetResultProvider; mSubscription is
// also built with the states mask before it is handed to the sensor in SetSensor.
constexpr uint32_t kStatesMask = 1;
constexpr uint32_t kEchoesMask = 2;
constexpr unsigned kTemperaturesId = 0x1A03;
constexpr unsigned kProcessorLoadId = 0x500100;
constexpr unsigned kMeasuredRateId = 0x500101;

// The property of the states with at least one value, else null.
KestroCore::KsProperty* WithValues(KestroCore::KsPropertiesContainer& aContainer, unsigned aId)
{
    KestroCore::KsProperty* property = aContainer.FindProperty(aId);
    if (property == nullptr)
        return nullptr;
    // The count is read under the property's lock, but the pointer returned is used after that
    // lock has been released.
    auto lock = property->Lock();
    return property->Count() != 0 ? property : nullptr;
}

} // namespace

KsSystemStateForm::KsSystemStateForm(QWidget* aParent)
    : KsDockWidget(aParent)
    , mSubscription(kStatesMask)
{
    setWindowTitle(tr("Device State"));
    auto* content = new QWidget(this);
    mMainLayout = new QGridLayout(content);
    auto* temperatures = new QGroupBox(tr("Temperature"));
    temperatures->setObjectName(QStringLiteral("GBTemperature"));
    mTemperatureLayout = new QGridLayout(temperatures);
    auto* timers = new QGroupBox(tr("Timers && Load"));
    timers->setObjectName(QStringLiteral("GBTimers"));
    mTimersLayout = new QVBoxLayout(timers);
    mMainLayout->addWidget(temperatures, 0, 0);
    mMainLayout->addWidget(timers, 0, 1);
    // The running-time label is added first, so it stays at the top of Timers && Load, above the
    // load and rate labels that SetSensor appends.
    mRunningTime = new KsLabel();
    mRunningTime->setObjectName(QStringLiteral("RunningTime"));
    mTimersLayout->addWidget(mRunningTime);
    setWidget(content);
}

KsSystemStateForm::~KsSystemStateForm() = default;

void KsSystemStateForm::SetSensor(KsSensorBase* aSensor)
{
    // aSensor must not be null, because it is dereferenced right away.
    mSensor = aSensor;
    mEchoProvider = mSensor->GetResultProvider(kEchoesMask);
    KsKCResultProvider* statesProvider = mSensor->GetResultProvider(kStatesMask);
    // Temperatures and load are read only when the states provider exists and its SDK provider is
    // a KsResultStates; otherwise both are left out, while the measured rate below is still added.
    auto* states = statesProvider != nullptr
                       ? dynamic_cast<KestroConnection::KsResultStates*>(statesProvider->GetSDKProvider())
                       : nullptr;

    if (states != nullptr) {
        // A temperature display appears only when the property exists, holds at least one value
        // and AddKCProperty returns a wrapper.
        if (KestroCore::KsProperty* temperatures = WithValues(states->GetProperties(), kTemperaturesId)) {
            if (KsKCProperty* wrapper = mSensor->AddKCProperty(temperatures))
                wrapper->CreateDisplayWidget(mTemperatureLayout, true);
        }
        if (KestroCore::KsProperty* load = WithValues(states->GetProperties(), kProcessorLoadId)) {
            auto* label = new KsLabel();
            label->setObjectName(QStringLiteral("ProcessorLoad"));
            label->SetProperty(mSensor->AddKCProperty(load));
            mTimersLayout->addWidget(label);
        }
    }
    if (KsKCProperty* rate = mSensor->GetKCProperty(kMeasuredRateId)) {
        auto* label = new KsLabel();
        label->setObjectName(QStringLiteral("MeasuredRate"));
        label->SetProperty(rate);
        mTimersLayout->addWidget(label);
    }

    SetupDeviceInformation();

    // Stretches come after SetupDeviceInformation, so widgets a derived class adds stay above
    // them; the stretch row is one past the last used row, which keeps the temperature rows at the
    // top.
    mTemperatureLayout->setRowStretch(mTemperatureLayout->rowCount(), 100);
    mTimersLayout->addStretch(100);

    // Without an echoes provider nothing is connected, and the running-time label keeps its empty
    // text.
    if (mEchoProvider != nullptr)
        connect(mEchoProvider->GetSDKCallbackNewData(), &KsSDKToKCCallback::SignalFromSDK, this,
                &KsSystemStateForm::StateNewData);
    mSensor->Subscribe(&mSubscription);
}

void KsSystemStateForm::SetupDeviceInformation() {}

void KsSystemStateForm::AddWidget(QWidget* aWidget)
{
    mMainLayout->addWidget(aWidget);
}

void KsSystemStateForm::StateNewData()
{
    // Does nothing until a sensor is bound whose SDK sensor is not null.
    KestroDevice::KsSensor* sensor = mSensor != nullptr ? mSensor->GetSDKSensor() : nullptr;
    if (sensor == nullptr)
        return;
    mRunningTime->setText(TxToElapsedTimeString(sensor->GetResultEchoes()->GetTimestamp(1)));
}

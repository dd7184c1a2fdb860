#include "TxmDemoSensorUi.h"

#include "ui/core/KsHost.h"
#include "ui/core/KsKCProperty.h"
#include "ui/core/KsResultSubscription.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsStaticUi.h"
#include "ui/widgets/KsLabel.h"

#include "private/KsPrvSensor.h"
#include "device/KsSensor.h"

#include <exception>

TxmDemoSensorUi::TxmDemoSensorUi(KsSensorBase* aSensor)
    : KsSensorUi(aSensor)
{
}

TxmDemoSensorUi::~TxmDemoSensorUi()
{
    if (mRateLabel) {
        if (KsHost* host = KsStaticUi::Host())
            host->RemoveStatusBarWidget(mRateLabel);
        delete mRateLabel.data();
    }
    // Detaches itself from the model, which still exists here.
    mEchoesSubscription.reset();
}

void TxmDemoSensorUi::Setup()
{
    KsSensorUi::Setup();
    KsSensorBase* sensor = GetSensor();
    if (sensor == nullptr)
        return;

    if (!mRateLabel) {
        auto* label = new KsLabel();
        label->setObjectName(QStringLiteral("TxmDemoRateLabel"));
        label->SetProperty(sensor->GetKCProperty(sMeasuredRateId));
        mRateLabel = label;
        if (KsHost* host = KsStaticUi::Host())
            host->AddStatusBarWidget(label);
    }

    if (!sensor->IsLive())
        return;
    if (!mEchoesSubscription) {
        mEchoesSubscription = std::make_unique<KsResultSubscription>(KestroDevice::KsPrvSensor::PRV_DATA_ECHOES);
        sensor->Subscribe(mEchoesSubscription.get());
    }
    try {
        sensor->GetSDKSensor()->StartAcquisition();
    } catch (const std::exception& error) {
        sensor->AddErrorLog(tr("Cannot start the acquisition: %1").arg(QString::fromStdString(error.what())));
    }
}

KsLabel* TxmDemoSensorUi::RateLabel() const
{
    return mRateLabel.data();
}

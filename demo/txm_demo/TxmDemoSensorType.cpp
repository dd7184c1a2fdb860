/*
 * Registers the demonstration board with Kestro: an "Ethernet" connection widget and a sensor
 * entry binding the name and device type to three factories. One builds the TxmDemoSensor model,
 * one builds a KsPrvRecordPlayer from a path for replay, and one builds the live SDK sensor.
 */
#include "TxmDemoSensorType.h"

#include "TxmDemoSensor.h"

#include "ui/core/KestroPlugin.h"
#include "ui/core/KsConnectionBaseV2.h"
#include "ui/core/KsConnectionEthernetWidget.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsSensorCreator.h"

#include "device/KsSensor.h"
#include "record/KsPrvRecordPlayer.h"

#include <memory>

bool TxmDemoSensorType::Initialize(KsHost* aHost)
{
    Register();
    // Registering before KsInit lets Kestro's commands find the new entries; the result is true in
    // every case.
    if (aHost != nullptr)
        KsInit(aHost);
    return true;
}

void TxmDemoSensorType::Register()
{
    KsConnectionBaseV2::RegisterType(QStringLiteral("Ethernet"), &KsConnectionEthernetWidget::Create);
    KsSensorBase::RegisterSensor(
        QString::fromLatin1(sName), sDeviceType,
        [](std::unique_ptr<KestroDevice::KsSensor> aSensor) -> KsSensorBase* {
            return new TxmDemoSensor(std::move(aSensor));
        },
        [](const std::string& aPath) { return std::make_unique<KestroRecord::KsPrvRecordPlayer>(aPath); },
        &TxmDemoSensorType::CreateSensor);
}

KestroDevice::KsSensor* TxmDemoSensorType::CreateSensor(KestroConnection::KsConnectionInfo* aInfo)
{
    return KsSensorCreator::Create(sDeviceType, aInfo);
}

#include "TxmDemoSensorType.h"

#include "TxmDemoSensor.h"

#include "ui/core/KestroPlugin.h"
#include "ui/core/KsConnectionBaseV2.h"
#include "ui/core/KsConnectionEthernetWidget.h"
#include "ui/core/KsSensorBase.h"

#include "connection/KsConnection.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfo.h"
#include "device/KsSensor.h"
#include "private/KsPrvDeviceFactory.h"
#include "record/KsPrvRecordPlayer.h"

#include <memory>
#include <stdexcept>

bool TxmDemoSensorType::Initialize(KsHost* aHost)
{
    Register();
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
    std::unique_ptr<KestroConnection::KsConnectionInfo> info(aInfo);
    std::unique_ptr<KestroConnection::KsConnection> stack(
        KestroConnection::KsConnectionFactory::CreateConnection(info.get(), nullptr, 0));
    if (!stack)
        throw std::runtime_error("No connection can be built for the engine demonstration board.");
    // The stack frees the description with itself.
    stack->SetOwner(true);
    info.release();
    KestroDevice::KsSensor* sensor =
        KestroDevice::KsPrvDeviceFactory::CreateSensorForConnection(sDeviceType, stack.get());
    if (sensor == nullptr)
        throw std::runtime_error("The engine demonstration board cannot be built for this connection.");
    stack.release();
    return sensor;
}

#include "private/KsPrvDeviceFactory.h"

#include "connection/KsConnection.h"
#include "connection/KsConnectionInfo.h"
#include "connection/KsProtocolTavrixUSB.h"
#include "device/KsDeviceFactory.h"
#include "device/KsKestroEngine.h"
#include "device/KsSensor.h"
#include "device/KsSensorFenwo.h"
#include "device/KsSensorHadrel.h"
#include "device/KsSensorKestroEngineDemo.h"
#include "device/KsSensorTryvo.h"
#include "device/KsSensorVerot.h"
#include "device/KsSensorWyssaDiscrete.h"
#include "private/KsPrvSensorHadrel.h"
#include "private/KsPrvSensorVerot.h"
#include "private/KsPrvSensorWyssaDiscrete.h"
#include "private/KsPrvKestroEngine.h"
#include "private/KsPrvSensorKestroEngineDemo.h"
#include "private/KsPrvSensorTryvo.h"
#include "private/KsPrvCarrierEnhancedModbus.h"
#include "private/KsPrvSensorBelunex.h"
#include "private/KsPrvSensorFenwo.h"
#include "private/KsPrvSensorCirra.h"
#include "private/KsPrvSensorOrvoModbus.h"
#include "private/KsPrvSensorZarn.h"

#include <memory>
#include <stdexcept>

namespace KestroDevice {

using KestroConnection::KsConnection;
using KestroConnection::KsConnectionInfo;

namespace {

constexpr uint32_t sBelunexType = 13;
constexpr uint32_t sWyssaDiscreteType = 15;
constexpr uint32_t sVerotType = 17;
constexpr uint32_t sHadrelType = 18;
constexpr uint32_t sTryvoType = 19;
constexpr uint32_t sEngineDemoType = 21;
constexpr uint32_t sCirraType = 8;

bool IsZarnFamily(uint32_t aType)
{
    return aType == 7 || aType == 9 || aType == 14 || aType == 20;
}

bool IsFenwo(uint32_t aType)
{
    return aType == 2 || aType == 4 || aType == 5 || aType == 6 || aType == 16;
}

bool IsOrvo(uint32_t aType)
{
    return aType == 10 || aType == 11;
}

// The connection description's type; -1 without a connection.
int ConnectionTypeOf(const KsConnection* aConnection)
{
    if (aConnection == nullptr) {
        return -1;
    }
    const KsConnectionInfo* info = aConnection->GetConnectionInfo();
    if (info == nullptr) {
        throw std::invalid_argument("Connection not valid.");
    }
    return info->GetType();
}

// What a row is asked to build: the device type, and either the protocol
// kind of a recording (no connection) or the live connection (may be null).
struct Request
{
    uint32_t mDeviceType = 0;
    KsConnection* mConnection = nullptr;
    bool mForRecording = false;
    uint32_t mProtocolKind = 0;
};

[[noreturn]] void ThrowNotSupported(const Request& aRequest)
{
    if (aRequest.mForRecording) {
        KsDeviceFactory::ThrowNotSupportedForKind(aRequest.mDeviceType, aRequest.mProtocolKind);
    }
    KsDeviceFactory::ThrowNotSupportedForConnection(aRequest.mDeviceType, aRequest.mConnection);
}

// ---- One function per model row ------------------------------------------
// Each builds the private class of its model with the request's connection
// (null for a recording) and returns its KsSensor part, or throws the "not
// supported" error before allocating anything. A sensor whose further parts
// (engine, carrier board) fail to build is released before the error
// propagates.

// KsPrvSensorBelunex (connection, construct virtual base); with aCarrier a
// new KsPrvCarrierEnhancedModbus over the same connection handed to
// KsSensorBelun::SetCarrier.
KsSensor* CreateBelunex(const Request& aRequest, bool aCarrier)
{
    std::unique_ptr<KsPrvSensorBelunex> sensor = std::make_unique<KsPrvSensorBelunex>(aRequest.mConnection, true);
    if (aCarrier) {
        auto carrier = std::make_unique<KsPrvCarrierEnhancedModbus>(aRequest.mConnection);
        sensor->SetCarrier(carrier.get());
        carrier.release();
    }
    return sensor.release();
}

// KsPrvSensorWyssaDiscrete (15), KsPrvSensorVerot (17), KsPrvSensorHadrel
// (18) (connection, construct virtual base).
KsSensor* CreateKestroAutoFamily(const Request& aRequest)
{
    if (aRequest.mDeviceType == sWyssaDiscreteType) {
        return new KsPrvSensorWyssaDiscrete(aRequest.mConnection, true);
    }
    if (aRequest.mDeviceType == sVerotType) {
        return new KsPrvSensorVerot(aRequest.mConnection, true);
    }
    if (aRequest.mDeviceType == sHadrelType) {
        return new KsPrvSensorHadrel(aRequest.mConnection, true);
    }
    ThrowNotSupported(aRequest);
}

// A private engine sensor with its private engine: the sensor is built
// first (it owns the connection from then on) and takes the engine built
// over it. A failing engine releases the sensor.
template <typename SensorT>
KsSensor* BuildEngineSensor(KsConnection* aConnection)
{
    std::unique_ptr<SensorT> sensor = std::make_unique<SensorT>(aConnection);
    sensor->SetEngine(std::make_unique<KestroConnection::KsPrvKestroEngine>(sensor.get()));
    return sensor.release();
}

// KsPrvSensorTryvo (19) / KsPrvSensorKestroEngineDemo (21) (connection) with
// a new KsPrvKestroEngine over the sensor handed to SetEngine.
KsSensor* CreateEngineSensor(const Request& aRequest)
{
    if (aRequest.mDeviceType == sTryvoType) {
        return BuildEngineSensor<KsPrvSensorTryvo>(aRequest.mConnection);
    }
    return BuildEngineSensor<KsPrvSensorKestroEngineDemo>(aRequest.mConnection);
}

// KsPrvSensorFenwo (connection, auxiliary data-server mode off).
KsSensor* CreateFenwo(const Request& aRequest)
{
    return new KsPrvSensorFenwo(aRequest.mConnection, false);
}

// KsPrvSensorZarn, or KsPrvSensorCirra for type 8 (connection, construct
// virtual base).
KsSensor* CreateZarnOrCirra(const Request& aRequest)
{
    // The sensor talks through the USB protocol layer; refused before the
    // sensor takes the connection.
    if (aRequest.mConnection != nullptr &&
        dynamic_cast<KestroConnection::KsProtocolTavrixUSB*>(aRequest.mConnection) == nullptr) {
        throw std::invalid_argument("The Zarn sensor needs a USB protocol connection");
    }
    if (aRequest.mDeviceType == sCirraType) {
        return new KsPrvSensorCirra(aRequest.mConnection, true);
    }
    return new KsPrvSensorZarn(aRequest.mConnection, true);
}

// KsPrvSensorOrvoModbus (connection, construct virtual base).
KsSensor* CreateOrvo(const Request& aRequest)
{
    return new KsPrvSensorOrvoModbus(aRequest.mConnection, true);
}

// The private row for a recording; null when the pair has none.
KsSensor* CreatePrivateForRecording(uint32_t aType, uint32_t aKind)
{
    const Request request{aType, nullptr, true, aKind};
    if (aType == sBelunexType && aKind == PROTOCOL_UNIVERSAL_WITH_CARRIER) {
        return CreateBelunex(request, true);
    }
    if (aType == sBelunexType && aKind == PROTOCOL_UNIVERSAL) {
        return CreateBelunex(request, false);
    }
    if ((aType == sWyssaDiscreteType || aType == sVerotType || aType == sHadrelType) && aKind == PROTOCOL_ETHERNET) {
        return CreateKestroAutoFamily(request);
    }
    if ((aType == sTryvoType || aType == sEngineDemoType) && aKind == PROTOCOL_ETHERNET) {
        return CreateEngineSensor(request);
    }
    if (IsFenwo(aType) && aKind == PROTOCOL_ETHERNET) {
        return CreateFenwo(request);
    }
    if ((IsZarnFamily(aType) || aType == sCirraType) && aKind == PROTOCOL_USB) {
        return CreateZarnOrCirra(request);
    }
    if (IsOrvo(aType) && aKind == PROTOCOL_MODBUS) {
        return CreateOrvo(request);
    }
    return nullptr;
}

} // namespace

namespace KsPrvDeviceFactory {

KsSensor* CreateSensor(uint32_t aDeviceType, uint32_t aProtocolKind)
{
    if (aDeviceType == 0 || aProtocolKind == 0) {
        throw std::invalid_argument("Invalid device type or protocol");
    }
    std::unique_ptr<KsSensor> sensor(CreatePrivateForRecording(aDeviceType, aProtocolKind));
    if (!sensor) {
        return KsDeviceFactory::CreateDevice(aDeviceType, aProtocolKind);
    }
    KsDeviceFactory::MakeConfigurationReadOnly(*sensor);
    return sensor.release();
}

KsSensor* CreateSensorForConnection(uint32_t aDeviceType, KsConnection* aConnection)
{
    using KestroConnection::CONNECTION_MODBUS;
    using KestroConnection::CONNECTION_SPI;
    using KestroConnection::CONNECTION_USB;

    const int connectionType = ConnectionTypeOf(aConnection);
    const Request request{aDeviceType, aConnection, false, 0};

    if (aDeviceType == sBelunexType) {
        if (aConnection != nullptr && (connectionType == CONNECTION_SPI || connectionType == CONNECTION_MODBUS)) {
            return CreateBelunex(request, connectionType == CONNECTION_MODBUS);
        }
        return nullptr;
    }
    if (aDeviceType == sWyssaDiscreteType || aDeviceType == sVerotType || aDeviceType == sHadrelType) {
        return CreateKestroAutoFamily(request);
    }
    if (aDeviceType == sTryvoType || aDeviceType == sEngineDemoType) {
        return CreateEngineSensor(request);
    }
    if (IsZarnFamily(aDeviceType) || aDeviceType == sCirraType) {
        if (aConnection == nullptr || connectionType == CONNECTION_USB) {
            return CreateZarnOrCirra(request);
        }
        return nullptr;
    }
    if (IsOrvo(aDeviceType)) {
        return CreateOrvo(request);
    }
    if (IsFenwo(aDeviceType)) {
        return CreateFenwo(request);
    }
    return nullptr;
}

KsSensor* CreateSensorFromConnection(KsConnection* aConnection)
{
    if (aConnection == nullptr) {
        throw std::invalid_argument("Connection not valid.");
    }
    if (!aConnection->IsConnected()) {
        aConnection->Connect();
    }
    return CreateSensorForConnection(static_cast<uint16_t>(aConnection->GetDeviceType()), aConnection);
}

} // namespace KsPrvDeviceFactory

} // namespace KestroDevice

/*
 * Maps a device type to the sensor model class that serves it. Over a live connection, the
 * connection description's type picks the variant; for a recording, a numeric protocol kind picks
 * it. Protocol checks by dynamic_cast happen before any sensor takes the connection, so a refusal
 * leaves the connection with the caller. Belunex over Modbus also gets a carrier board made
 * through a replaceable maker function held in file-scope state. Recording sensors have their
 * configuration properties made read-only once they are built.
 */
#include "device/KsDeviceFactory.h"

#include "connection/KsConnection.h"
#include "connection/KsConnectionInfo.h"
#include "connection/KsProtocolCan.h"
#include "connection/KsProtocolTavrixUSB.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "device/KsCarrierEnhancedModbus.h"
#include "device/KsSensor.h"
#include "device/KsSensorBelunex.h"
#include "device/KsSensorBelunexCan.h"
#include "device/KsSensorBelunexModbus.h"
#include "device/KsSensorCirra.h"
#include "device/KsSensorFenwo.h"
#include "device/KsSensorHadrel.h"
#include "device/KsSensorOrvoModbus.h"
#include "device/KsSensorZarn.h"
#include "device/KsSensorZarnCan.h"
#include "device/KsSensorZarnModbus.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace KestroDevice {

using KestroConnection::KsConnection;
using KestroConnection::KsConnectionInfo;
using KestroCore::KsProperty;

namespace {

// The default maker puts the carrier on the same connection the sensor was given.
KsCarrierEnhancedModbus* MakeCarrier(KsConnection* aConnection)
{
    return new KsCarrierEnhancedModbus(aConnection);
}

// Starts as MakeCarrier and never becomes null, because SetCarrierMaker maps a null argument back
// to the default.
KsDeviceFactory::CarrierMaker sCarrierMaker = &MakeCarrier;

// The models of the serial, USB and Ethernet families by device type.
bool IsZarnFamily(uint32_t aType)
{
    // These numbers match KsZarnDeviceTypes in KsDeviceType.h; type 8 is handled together with
    // this family by the callers, not by this test.
    return aType == 7 || aType == 9 || aType == 14 || aType == 20;
}

bool IsFenwo(uint32_t aType)
{
    // These numbers match KsFenwoDeviceTypes; for example, 16 is Fenwo, while 3 is in no list and
    // ends in a null result.
    return aType == 2 || aType == 4 || aType == 5 || aType == 6 || aType == 16;
}

// These three match eBelunex, eCirra and eHadrel in KsDeviceType.h.
constexpr uint32_t sBelunexType = 13;
constexpr uint32_t sCirraType = 8;
constexpr uint32_t sHadrelType = 18;

bool IsOrvo(uint32_t aType)
{
    // These numbers match KsOrvoModbusDeviceTypes.
    return aType == 10 || aType == 11;
}

// The connection description's type; -1 without a connection.
int ConnectionTypeOf(const KsConnection* aConnection)
{
    if (aConnection == nullptr) {
        return -1;
    }
    // A connection that exists but has no description is refused rather than mapped to -1, so only
    // a null connection reaches the branches that accept having none.
    const KsConnectionInfo* info = aConnection->GetConnectionInfo();
    if (info == nullptr) {
        throw std::invalid_argument("Connection not valid.");
    }
    return info->GetType();
}

// The CAN models talk through the CAN command protocol only. Checked before
// the sensor takes the connection: a refused connection stays the caller's.
void CheckCanProtocol(KsConnection* aConnection)
{
    // The cast tests the connection object itself, so a connection whose description says CAN but
    // whose class is another protocol is refused.
    if (dynamic_cast<KestroConnection::KsProtocolCan*>(aConnection) == nullptr) {
        throw std::invalid_argument("Connection not valid.");
    }
}

} // namespace

KsSensor* KsDeviceFactory::CreateDevice(KsConnection* aConnection)
{
    if (aConnection == nullptr) {
        throw std::invalid_argument("Connection not valid.");
    }
    if (!aConnection->IsConnected()) {
        // Connecting first lets the connection report its device type; a failure here propagates
        // and no sensor is built.
        aConnection->Connect();
    }
    // The cast selects the uint16_t overload for live connections rather than the recording
    // overload, which takes uint32_t.
    return CreateDevice(static_cast<uint16_t>(aConnection->GetDeviceType()), aConnection);
}

KsSensor* KsDeviceFactory::CreateDevice(uint16_t aDeviceType, KsConnection* aConnection)
{
    using KestroConnection::CONNECTION_CAN;
    using KestroConnection::CONNECTION_MODBUS;
    using KestroConnection::CONNECTION_SPI;
    using KestroConnection::CONNECTION_USB;

    // This is computed before any type branch, so a connection without a description throws
    // std::invalid_argument even for types that ignore the connection type, such as Orvo, and for
    // unknown types.
    const int connectionType = ConnectionTypeOf(aConnection);
    // A null connection gives -1, which is never CONNECTION_USB, so the null test is needed for
    // the no-connection case.
    const bool noneOrUsb = aConnection == nullptr || connectionType == CONNECTION_USB;

    if (aDeviceType == sBelunexType) {
        // KsSensorBelunex over SPI; over Modbus with a KsCarrierEnhancedModbus
        // on the same connection; KsSensorBelunexCan over CAN.
        if (aConnection != nullptr && connectionType == CONNECTION_SPI) {
            return new KsSensorBelunex(aConnection);
        }
        if (aConnection != nullptr && connectionType == CONNECTION_MODBUS) {
            // The sensor owns the connection from here on; a carrier that
            // cannot be built releases it with the sensor.
            auto sensor = std::make_unique<KsSensorBelunex>(aConnection);
            // The maker is called through the file-scope pointer, so a maker installed by
            // SetCarrierMaker is used here.
            std::unique_ptr<KsCarrierEnhancedModbus> carrier(sCarrierMaker(aConnection));
            // SetCarrier runs while the carrier is still held, so if it throws, both objects are
            // deleted here; once it returns, this function no longer deletes the carrier.
            sensor->SetCarrier(carrier.get());
            carrier.release();
            return sensor.release();
        }
        if (aConnection != nullptr && connectionType == CONNECTION_CAN) {
            // Belunex over CAN must pass the protocol class check before KsSensorBelunexCan takes
            // the connection.
            CheckCanProtocol(aConnection);
            return new KsSensorBelunexCan(aConnection);
        }
        // Belunex over USB, over a null connection or over any other type ends here with null, and
        // the caller keeps the connection.
        return nullptr;
    }
    // Orvo ignores the connection type, so even a null connection builds a KsSensorOrvoModbus.
    if (IsOrvo(aDeviceType)) {
        // KsSensorOrvoModbus over any connection.
        return new KsSensorOrvoModbus(aConnection);
    }
    if (IsZarnFamily(aDeviceType) || aDeviceType == sCirraType) {
        // KsSensorZarn (KsSensorCirra for type 8) without a connection or over
        // USB; KsSensorZarnModbus over Modbus; KsSensorZarnCan over CAN.
        if (noneOrUsb) {
            // Checked before the sensor takes the connection: a refused
            // connection stays the caller's.
            if (aConnection != nullptr &&
                dynamic_cast<KestroConnection::KsProtocolTavrixUSB*>(aConnection) == nullptr) {
                throw std::invalid_argument("Connection not valid.");
            }
            // Example: type 8 over a KsProtocolTavrixUSB connection passes the check and gets
            // KsSensorCirra with flag true, while type 7 gets KsSensorZarn; a null connection
            // skips the check.
            if (aDeviceType == sCirraType) {
                return new KsSensorCirra(aConnection, true);
            }
            return new KsSensorZarn(aConnection);
        }
        // Reached only with a non-null connection whose type is not USB.
        if (connectionType == CONNECTION_MODBUS) {
            return new KsSensorZarnModbus(aConnection);
        }
        if (connectionType == CONNECTION_CAN) {
            CheckCanProtocol(aConnection);
            return new KsSensorZarnCan(aConnection);
        }
        // Zarn or Cirra over SPI or any unlisted connection type gives null.
        return nullptr;
    }
    // Hadrel takes any connection, null included, without a type check.
    if (aDeviceType == sHadrelType) {
        // KsSensorHadrel (connection, most-derived flag true).
        return new KsSensorHadrel(aConnection, true);
    }
    if (IsFenwo(aDeviceType)) {
        // KsSensorFenwo (connection, auxiliary data-server mode off).
        return new KsSensorFenwo(aConnection, false);
    }
    // Unknown device types give null without touching the connection.
    return nullptr;
}

KsDeviceFactory::CarrierMaker KsDeviceFactory::SetCarrierMaker(CarrierMaker aMaker)
{
    const CarrierMaker previous = sCarrierMaker;
    // Returning the replaced maker lets a test put it back afterwards.
    sCarrierMaker = aMaker != nullptr ? aMaker : &MakeCarrier;
    return previous;
}

KsSensor* KsDeviceFactory::CreateDevice(uint32_t aDeviceType, uint32_t aProtocolKind)
{
    // Zero is refused for either argument before anything is allocated; a nonzero pair that no
    // branch lists falls through to null instead.
    if (aDeviceType == 0 || aProtocolKind == 0) {
        throw std::invalid_argument("Invalid device type or protocol");
    }

    KsSensor* sensor = nullptr;
    if (aDeviceType == sBelunexType) {
        // Kind 2: KsSensorBelunex with a connection-less
        // KsCarrierEnhancedModbus; 3: KsSensorBelunex; 1: KsSensorBelunexModbus;
        // 5: KsSensorBelunexCan.
        if (aProtocolKind == PROTOCOL_UNIVERSAL_WITH_CARRIER) {
            // The sensor and carrier are each held by a unique_ptr until SetCarrier returns, so a
            // throw from either constructor or from SetCarrier deletes what was already built.
            auto belunex = std::make_unique<KsSensorBelunex>(nullptr);
            auto carrier = std::make_unique<KsCarrierEnhancedModbus>(nullptr);
            belunex->SetCarrier(carrier.get());
            carrier.release();
            sensor = belunex.release();
        } else if (aProtocolKind == PROTOCOL_UNIVERSAL) {
            sensor = new KsSensorBelunex(nullptr);
        } else if (aProtocolKind == PROTOCOL_MODBUS) {
            sensor = new KsSensorBelunexModbus(nullptr);
        } else if (aProtocolKind == PROTOCOL_CAN) {
            sensor = new KsSensorBelunexCan(nullptr);
        }
    } else if (IsOrvo(aDeviceType)) {
        // Kind 1: KsSensorOrvoModbus.
        if (aProtocolKind == PROTOCOL_MODBUS) {
            sensor = new KsSensorOrvoModbus(nullptr);
        }
    } else if (IsZarnFamily(aDeviceType) || aDeviceType == sCirraType) {
        // Kind 4: KsSensorZarn (KsSensorCirra for type 8); 1:
        // KsSensorZarnModbus; 5: KsSensorZarnCan.
        if (aProtocolKind == PROTOCOL_USB && aDeviceType == sCirraType) {
            sensor = new KsSensorCirra(nullptr, true);
        } else if (aProtocolKind == PROTOCOL_USB) {
            sensor = new KsSensorZarn(nullptr);
        } else if (aProtocolKind == PROTOCOL_MODBUS) {
            sensor = new KsSensorZarnModbus(nullptr);
        } else if (aProtocolKind == PROTOCOL_CAN) {
            sensor = new KsSensorZarnCan(nullptr);
        }
    } else if (aDeviceType == sHadrelType) {
        // Any kind: KsSensorHadrel.
        sensor = new KsSensorHadrel(nullptr, true);
    } else if (IsFenwo(aDeviceType)) {
        // Kind 6: KsSensorFenwo.
        if (aProtocolKind == PROTOCOL_ETHERNET) {
            sensor = new KsSensorFenwo(nullptr, false);
        }
    }

    // Only a built sensor is made read-only; a null result passes straight back.
    if (sensor != nullptr) {
        MakeConfigurationReadOnly(*sensor);
    }
    return sensor;
}

void KsDeviceFactory::MakeConfigurationReadOnly(KsSensor& aSensor)
{
    // Only the properties FindPropertiesByCategories returns for CAT_CONFIGURATION are touched;
    // constant and calibration properties keep their features.
    for (KsProperty* property : aSensor.GetProperties()->FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
        auto lock = property->Lock();
        // The features are read and written while the lock is held, hence the unlocked getter; the
        // mask clears F_EDITABLE alone and keeps every other feature bit.
        property->SetFeatures(property->GetFeaturesUnlocked() & ~static_cast<uint32_t>(KsProperty::F_EDITABLE));
    }
}

void KsDeviceFactory::ThrowNotSupportedForKind(uint32_t aDeviceType, uint32_t aProtocolKind)
{
    // Example: type 13 with kind 6 gives "Device type 13 over protocol kind 6 is not supported by
    // this version."
    throw std::logic_error("Device type " + std::to_string(aDeviceType) + " over protocol kind " +
                           std::to_string(aProtocolKind) + " is not supported by this version.");
}

void KsDeviceFactory::ThrowNotSupportedForConnection(uint32_t aDeviceType, const KsConnection* aConnection)
{
    // A null connection and a connection without a description both produce the "without a
    // connection" message.
    const KsConnectionInfo* info = aConnection != nullptr ? aConnection->GetConnectionInfo() : nullptr;
    if (info == nullptr) {
        throw std::logic_error("Device type " + std::to_string(aDeviceType) +
                               " without a connection is not supported by this version.");
    }
    throw std::logic_error("Device type " + std::to_string(aDeviceType) + " over connection type " +
                           std::to_string(info->GetType()) + " is not supported by this version.");
}

} // namespace KestroDevice

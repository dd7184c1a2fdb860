#include "connection/KsConnectionFactory.h"

#include "connection/KsCanKomodo.h"
#include "connection/KsConnectionInfo.h"
#include "connection/KsConnectionInfoCan.h"
#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsConnectionInfoSpi.h"
#include "connection/KsConnectionInfoUsb.h"
#include "connection/KsConnectionUniversalModbus.h"
#include "connection/KsConnectionUniversalSpi.h"
#include "connection/KsEthernet.h"
#include "connection/KsLibModbusSerial.h"
#include "connection/KsLibUsb.h"
#include "connection/KsProtocolCan.h"
#include "connection/KsProtocolTavrixEthernet.h"
#include "connection/KsProtocolTavrixEthernetUDP.h"
#include "connection/KsProtocolTavrixUSB.h"
#include "connection/KsSpiFTDI.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace KestroConnection {

KsConnection* KsConnectionFactory::CreateConnection(KsConnectionInfo* aInfo, KsConnection* aExisting,
                                                    uint16_t aDeviceType)
{
    if (aInfo == nullptr)
        throw std::invalid_argument("Connection not valid.");

    switch (aInfo->GetType()) {
    case CONNECTION_SPI:
        return CreateSpi(aInfo, aDeviceType);
    case CONNECTION_MODBUS:
        return CreateModbus(aInfo, aExisting, aDeviceType);
    case CONNECTION_ETHERNET:
        return CreateEthernet(aInfo);
    case CONNECTION_USB:
        return CreateUsb(aInfo);
    case CONNECTION_CAN:
        return CreateCan(aInfo, aExisting, aDeviceType);
    default:
        throw std::invalid_argument("Invalid connection type.");
    }
}

// Type 0: KsSpiFTDI under KsConnectionUniversalSpi, not connected. A failed
// load of the adapter libraries propagates with nothing left allocated.
KsConnection* KsConnectionFactory::CreateSpi(KsConnectionInfo* aInfo, uint16_t aDeviceType)
{
    auto* info = dynamic_cast<KsConnectionInfoSpi*>(aInfo);
    if (info == nullptr)
        throw std::invalid_argument("Connection not valid.");

    auto spi = std::make_unique<KsSpiFTDI>(info, nullptr);
    auto protocol = std::make_unique<KsConnectionUniversalSpi>(info, spi.get());
    if (protocol->GetDeviceType() == 0 && aDeviceType != 0)
        protocol->SetDeviceType(aDeviceType);
    spi.release();
    return protocol.release();
}

// Type 2: KsLibModbusSerial (sharing the serial transport of `existing`),
// with KsConnectionUniversalModbus on top for device type 13 or a passed
// device type.
KsConnection* KsConnectionFactory::CreateModbus(KsConnectionInfo* aInfo, KsConnection* aExisting,
                                                uint16_t aDeviceType)
{
    auto* info = dynamic_cast<KsConnectionInfoModbus*>(aInfo);
    if (info == nullptr)
        throw std::invalid_argument("Connection not valid.");

    // The line of `existing`: the serial layer itself, or the one below it.
    KsConnection* line = aExisting;
    if (line != nullptr && dynamic_cast<KsLibModbusSerial*>(line) == nullptr)
        line = line->GetLowerInterface();

    // Step 1: the serial layer reads the device type while connecting; its
    // failures propagate and nothing stays open.
    auto serial = std::make_unique<KsLibModbusSerial>(info, line);
    serial->Connect();

    // Step 2: the register protocol through the carrier board, over the
    // disconnected serial layer.
    const uint16_t reported = serial->GetDeviceType();
    if (reported == KsLibModbusSerial::RULE2_DEVICE_TYPE || aDeviceType != 0) {
        serial->Disconnect();
        auto protocol = std::make_unique<KsConnectionUniversalModbus>(info, serial.get());
        if (protocol->GetDeviceType() == 0 && aDeviceType != 0)
            protocol->SetDeviceType(aDeviceType);
        if (aExisting != nullptr)
            protocol->SetDeviceType(aExisting->GetDeviceType());
        serial.release();
        return protocol.release();
    }

    // Step 3: the serial layer, connected.
    return serial.release();
}

// Type 4: KsEthernet under the TCP (transport 0) or UDP (transport 1)
// request/answer protocol. Any other transport gives null; it is checked
// before the interface is built, so nothing is left behind.
KsConnection* KsConnectionFactory::CreateEthernet(KsConnectionInfo* aInfo)
{
    auto* info = dynamic_cast<KsConnectionInfoEthernet*>(aInfo);
    if (info == nullptr)
        throw std::invalid_argument("Connection not valid.");

    const uint32_t transport = info->GetTransport();
    if (transport != KsConnectionInfoEthernet::TRANSPORT_TCP && transport != KsConnectionInfoEthernet::TRANSPORT_UDP)
        return nullptr;

    // The interface takes the description's device type.
    auto ethernet = std::make_unique<KsEthernet>(info);
    std::unique_ptr<KsConnection> protocol;
    if (transport == KsConnectionInfoEthernet::TRANSPORT_TCP)
        protocol = std::make_unique<KsProtocolTavrixEthernet>(info, ethernet.get());
    else
        protocol = std::make_unique<KsProtocolTavrixEthernetUDP>(info, ethernet.get());
    ethernet.release();
    return protocol.release();
}

// Type 5: KsLibUsb under KsProtocolTavrixUSB.
KsConnection* KsConnectionFactory::CreateUsb(KsConnectionInfo* aInfo)
{
    auto* info = dynamic_cast<KsConnectionInfoUsb*>(aInfo);
    if (info == nullptr)
        throw std::invalid_argument("Connection not valid.");

    auto usb = std::make_unique<KsLibUsb>(info, nullptr);
    auto protocol = std::make_unique<KsProtocolTavrixUSB>(info, usb.get());
    usb.release();
    return protocol.release();
}

// Type 6: KsCanKomodo (sharing the adapter of `existing`) under
// KsProtocolCan, the Zarn variant for device types 7, 8, 9, 14 and 20, the
// Belunex variant for 13; the protocol takes the device type.
KsConnection* KsConnectionFactory::CreateCan(KsConnectionInfo* aInfo, KsConnection* aExisting,
                                             uint16_t aDeviceType)
{
    auto* info = dynamic_cast<KsConnectionInfoCan*>(aInfo);
    if (info == nullptr)
        throw std::invalid_argument("Connection not valid.");

    bool zarn = false;
    switch (aDeviceType) {
    case 7:
    case 8:
    case 9:
    case 14:
    case 20:
        zarn = true;
        break;
    case 13:
        zarn = false;
        break;
    default:
        throw std::invalid_argument("Unsupported device type for canbus protocol");
    }

    // The adapter of `existing`: the CAN interface itself or the one below a
    // protocol layer, and that interface's master when it has one, so that
    // the adapter port is never opened twice.
    KsInterfaceCan* master = nullptr;
    if (aExisting != nullptr) {
        master = dynamic_cast<KsInterfaceCan*>(aExisting);
        if (master == nullptr)
            master = dynamic_cast<KsInterfaceCan*>(aExisting->GetLowerInterface());
        if (master != nullptr && !master->IsMaster())
            master = master->GetMaster();
    }

    auto can = std::make_unique<KsCanKomodo>(info, master);
    auto protocol = std::make_unique<KsProtocolCan>(info, can.get(), zarn);
    // The device factory picks the sensor model by this type until the
    // sensor's constants tell its own.
    protocol->SetDeviceType(aDeviceType);
    can.release();
    return protocol.release();
}

void KsConnectionFactory::ThrowNotSupported(int aType)
{
    throw std::logic_error("Connection type " + std::to_string(aType) + " is not supported by this version.");
}

} // namespace KestroConnection

/*
 * Builds a sensor that is not yet connected for a connection description: the connection factory
 * makes a stack over the description, then the private device factory makes a sensor of the device
 * type over that stack. Ownership moves one step at a time, from description to stack to sensor,
 * and each handover happens only after its step succeeded.
 */
#include "ui/core/KsSensorCreator.h"

#include "connection/KsConnection.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfo.h"
#include "device/KsSensor.h"
#include "private/KsPrvDeviceFactory.h"

#include <memory>
#include <stdexcept>
#include <string>

KestroDevice::KsSensor* KsSensorCreator::Create(unsigned aDeviceType, KestroConnection::KsConnectionInfo* aInfo)
{
    std::unique_ptr<KestroConnection::KsConnectionInfo> info(aInfo);
    std::unique_ptr<KestroConnection::KsConnection> stack(
        KestroConnection::KsConnectionFactory::CreateConnection(info.get(), nullptr, 0));
    // The throw happens while info still owns the description, so the description is destroyed
    // with it.
    if (!stack)
        throw std::runtime_error("No connection can be built for this sensor.");
    // The stack frees the description with itself.
    stack->SetOwner(true);
    info.release();
    KestroDevice::KsSensor* sensor =
        KestroDevice::KsPrvDeviceFactory::CreateSensorForConnection(aDeviceType, stack.get());
    // A throw here destroys the stack, and with it the description it now owns.
    if (sensor == nullptr) {
        throw std::runtime_error("No sensor of device type " + std::to_string(aDeviceType) +
                                 " can be built for this connection.");
    }
    // The sensor owns the stack now.
    stack.release();
    return sensor;
}

KsSensorBase::SensorCreator KsSensorCreator::ForDeviceType(unsigned aDeviceType)
{
    return [aDeviceType](KestroConnection::KsConnectionInfo* aInfo) { return Create(aDeviceType, aInfo); };
}

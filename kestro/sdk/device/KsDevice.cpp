/*
 * Ties a device to one connection stack and one property container, and guards connect and
 * disconnect so that each real state change emits exactly one signal. The constructor marks the
 * connection as owned and creates a container only when none is given. The destructor deletes
 * whatever the two owns flags name.
 */
#include "device/KsDevice.h"

#include "connection/KsConnection.h"
#include "core/KsPropertiesContainer.h"

#include <stdexcept>

namespace KestroDevice {

namespace {

constexpr const char* sNoConnection = "No connection assiciated to the device.";

} // namespace

KsDevice::KsDevice(KestroConnection::KsConnection* aConnection, KestroCore::KsPropertiesContainer* aProperties)
    : mProperties(aProperties)
    , mConnection(aConnection)
{
    if (mConnection != nullptr) {
        mConnection->SetOwner(true);
    }
    if (mProperties == nullptr) {
        try {
            mProperties = new KestroCore::KsPropertiesContainer();
        } catch (...) {
            // A constructor that throws does not run the destructor, so the connection taken above
            // is deleted here before the error passes on.
            delete mConnection;
            throw;
        }
        mOwnsProperties = true;
    }
}

KsDevice::~KsDevice()
{
    if (mOwnsProperties) {
        delete mProperties;
    }
    if (mOwnsConnection) {
        delete mConnection;
    }
}

void KsDevice::Connect()
{
    if (mConnection == nullptr) {
        throw std::runtime_error(sNoConnection);
    }
    if (!mConnection->IsConnected()) {
        mConnection->Connect();
        // The signal is emitted only after the connection call returns, so a connection call that
        // throws emits no signal; Disconnect follows the same rule.
        EmitSignal(CONNECTED, nullptr);
    }
}

void KsDevice::Disconnect()
{
    if (mConnection == nullptr) {
        throw std::runtime_error(sNoConnection);
    }
    if (mConnection->IsConnected()) {
        mConnection->Disconnect();
        EmitSignal(DISCONNECTED, nullptr);
    }
}

void KsDevice::DisconnectUnreachable()
{
    Disconnect();
}

KestroConnection::KsConnection* KsDevice::GetConnection()
{
    return mConnection;
}

KestroCore::KsPropertiesContainer* KsDevice::GetProperties() const
{
    return mProperties;
}

} // namespace KestroDevice

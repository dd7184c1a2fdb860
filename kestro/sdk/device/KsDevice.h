#pragma once

#include "core/KsObject.h"

namespace KestroCore {
class KsPropertiesContainer;
}

namespace KestroConnection {
class KsConnection;
}

namespace KestroDevice {

// A device reachable through one connection stack (a protocol layer on an
// interface layer) and described by one property container. Connecting and
// disconnecting emit CONNECTED and DISCONNECTED (extra data null) on real
// transitions only.
//
// Ownership: the device owns its connection stack from construction on, also
// when a constructor throws: it sets the top layer's owns flag, so deleting
// the device deletes the whole stack and its description. It owns the
// container only when it created it (no container given).
//
// No lock of its own; the caller serialises the operations on one device.
class KsDevice : public KestroCore::KsObject
{
public:
    // aConnection may be null (a device built for a recording has none).
    KsDevice(KestroConnection::KsConnection* aConnection, KestroCore::KsPropertiesContainer* aProperties);
    ~KsDevice() override;

    KsDevice(const KsDevice&) = delete;
    KsDevice& operator=(const KsDevice&) = delete;

    // Without a connection: std::runtime_error "No connection assiciated to
    // the device.". Connects the stack and emits CONNECTED unless it is
    // already connected.
    virtual void Connect();
    // Same error; disconnects and emits DISCONNECTED when connected.
    virtual void Disconnect();
    // The device no longer answers: disconnects without any exchange with
    // it. The base runs Disconnect; a model whose Disconnect talks to the
    // device overrides it.
    virtual void DisconnectUnreachable();
    virtual KestroConnection::KsConnection* GetConnection();

    // Never null.
    KestroCore::KsPropertiesContainer* GetProperties() const;

private:
    KestroCore::KsPropertiesContainer* mProperties;
    bool mOwnsConnection = true;
    bool mOwnsProperties = false;
    KestroConnection::KsConnection* mConnection;
};

} // namespace KestroDevice

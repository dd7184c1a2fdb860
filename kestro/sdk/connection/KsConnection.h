#pragma once

#include "core/KsObject.h"

#include <cstdint>
#include <memory>

namespace KestroConnection {

class KsConnectionInfo;

// One layer of a connection stack. An interface layer talks to the operating
// system or an adapter library and has no lower interface; a protocol layer
// sits on an interface layer (its lower interface). Every layer of one stack
// points to the same connection description.
//
// Ownership: a layer is built with its owns flag clear. A device that takes a
// stack sets the flag on the top layer only; destroying a layer with the flag
// set destroys its lower interface (which closes itself in its own
// destructor) and then the description, so the shared description is
// destroyed once.
//
// Buffers: a send and a receive buffer of equal size, absent until a
// subclass allocates them with ResizeInternalBuffers.
class KsConnection : public KestroCore::KsObject
{
public:
    // Device type 0, no buffers, owns flag clear.
    KsConnection(KsConnectionInfo* aInfo, KsConnection* aLowerInterface);
    ~KsConnection() override;

    KsConnection(const KsConnection&) = delete;
    KsConnection& operator=(const KsConnection&) = delete;

    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    // Run after a connection is made; the base does nothing.
    virtual void Init();
    // The lower interface's state; false without one.
    virtual bool IsConnected() const;
    virtual uint16_t GetDeviceType() const;
    virtual void SetDeviceType(uint16_t aDeviceType);
    // Replaces both buffers by arrays of aNewSize bytes that start with the
    // first min(old size, aNewSize) bytes of the old ones (the rest is zero).
    virtual void ResizeInternalBuffers(const uint32_t& aNewSize);

    KsConnectionInfo* GetConnectionInfo() const;
    KsConnection* GetLowerInterface() const;

    // The owns flag (see the class comment).
    void SetOwner(bool aOwner);
    bool IsOwner() const;

    // Size of each of the two buffers, and the buffers themselves (null
    // while the size is 0).
    uint32_t GetBufferSize() const;
    uint8_t* GetSendBuffer();
    const uint8_t* GetSendBuffer() const;
    uint8_t* GetReceiveBuffer();
    const uint8_t* GetReceiveBuffer() const;

private:
    KsConnectionInfo* mInfo;
    uint16_t mDeviceType = 0;
    KsConnection* mLowerInterface;
    std::unique_ptr<uint8_t[]> mSendBuffer;
    std::unique_ptr<uint8_t[]> mReceiveBuffer;
    uint32_t mBufferSize = 0;
    bool mOwner = false;
};

} // namespace KestroConnection

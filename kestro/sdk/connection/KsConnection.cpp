/*
 * Base layer of a connection stack: it keeps the shared description and the lower interface as
 * plain pointers, a device type, the owns flag, and send and receive buffers that are always
 * resized together so they share one size.
 */
#include "connection/KsConnection.h"

#include "connection/KsConnectionInfo.h"

#include <algorithm>
#include <cstring>

namespace KestroConnection {

KsConnection::KsConnection(KsConnectionInfo* aInfo, KsConnection* aLowerInterface)
    : mInfo(aInfo)
    , mLowerInterface(aLowerInterface)
{
}

KsConnection::~KsConnection()
{
    if (mOwner) {
        delete mLowerInterface;
        delete mInfo;
    }
}

void KsConnection::Init()
{
}

bool KsConnection::IsConnected() const
{
    return mLowerInterface != nullptr && mLowerInterface->IsConnected();
}

uint16_t KsConnection::GetDeviceType() const
{
    return mDeviceType;
}

void KsConnection::SetDeviceType(uint16_t aDeviceType)
{
    mDeviceType = aDeviceType;
}

void KsConnection::ResizeInternalBuffers(const uint32_t& aNewSize)
{
    const uint32_t newSize = aNewSize;
    // The arrays are value-initialized, so bytes past the copied prefix read as zero; a new size
    // of 0 leaves both buffers null.
    std::unique_ptr<uint8_t[]> send(newSize > 0 ? new uint8_t[newSize]() : nullptr);
    std::unique_ptr<uint8_t[]> receive(newSize > 0 ? new uint8_t[newSize]() : nullptr);
    // Example: growing from 64 to 256 bytes copies 64 bytes into each buffer, and shrinking to 16
    // copies 16. Before any allocation mBufferSize is 0, so nothing is copied.
    const uint32_t kept = std::min(mBufferSize, newSize);
    if (kept > 0) {
        std::memcpy(send.get(), mSendBuffer.get(), kept);
        std::memcpy(receive.get(), mReceiveBuffer.get(), kept);
    }
    // The old arrays are freed only here, when the moves replace them after their bytes were
    // copied.
    mSendBuffer = std::move(send);
    mReceiveBuffer = std::move(receive);
    mBufferSize = newSize;
}

KsConnectionInfo* KsConnection::GetConnectionInfo() const
{
    return mInfo;
}

KsConnection* KsConnection::GetLowerInterface() const
{
    return mLowerInterface;
}

void KsConnection::SetOwner(bool aOwner)
{
    mOwner = aOwner;
}

bool KsConnection::IsOwner() const
{
    return mOwner;
}

uint32_t KsConnection::GetBufferSize() const
{
    return mBufferSize;
}

uint8_t* KsConnection::GetSendBuffer()
{
    return mSendBuffer.get();
}

const uint8_t* KsConnection::GetSendBuffer() const
{
    return mSendBuffer.get();
}

uint8_t* KsConnection::GetReceiveBuffer()
{
    return mReceiveBuffer.get();
}

const uint8_t* KsConnection::GetReceiveBuffer() const
{
    return mReceiveBuffer.get();
}

} // namespace KestroConnection

#pragma once

// The peer of a request/answer protocol in the fuzz targets: the fuzz input
// is what the peer sends, handed out in order, read as a byte stream (TCP
// style) or one packet at a time (USB or UDP style).
#include "connection/KsConnection.h"
#include "connection/KsProtocolTavrix.h"
#include "connection/TxTimeoutException.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace KestroFuzz {

class FuzzPeerBytes : public KestroConnection::KsConnection
{
public:
    FuzzPeerBytes(const uint8_t* aData, size_t aSize)
        : KsConnection(nullptr, nullptr)
        , mData(aData)
        , mSize(aSize)
    {
    }
    void Connect() override { mConnected = true; }
    void Disconnect() override { mConnected = false; }
    bool IsConnected() const override { return mConnected; }

    // Up to aMax of the remaining bytes.
    size_t Take(uint8_t* aDestination, size_t aMax)
    {
        const size_t count = std::min(aMax, mSize - mPosition);
        if (count > 0) {
            std::memcpy(aDestination, mData + mPosition, count);
        }
        mPosition += count;
        return count;
    }
    // The echoed request code of the next answer, when its 16-byte header is
    // there.
    bool PeekEchoedCode(uint16_t& aCode) const
    {
        if (mSize - mPosition < 16) {
            return false;
        }
        aCode = static_cast<uint16_t>(mData[mPosition + 8] | (mData[mPosition + 9] << 8));
        return true;
    }
    void Drop() { mPosition = mSize; }
    size_t Remaining() const { return mSize - mPosition; }
    bool AtEnd() const { return mPosition >= mSize; }
    size_t Position() const { return mPosition; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPosition = 0;
    bool mConnected = false;
};

class FuzzPeerProtocol : public KestroConnection::KsProtocolTavrix
{
public:
    enum class Reads
    {
        Stream,      // what arrives, at most the size asked for
        ExactStream, // the size asked for, else a receive time-out
        Packet,      // one packet: up to the buffer's size
    };

    FuzzPeerProtocol(FuzzPeerBytes* aPeer, Reads aReads)
        : KsProtocolTavrix(nullptr, aPeer)
        , mPeer(aPeer)
        , mReads(aReads)
    {
    }

    void ReadAnswer() override
    {
        if (mReads == Reads::Packet) {
            ReadPacketAnswer(true);
        } else {
            ReadStreamAnswer([this] { mPeer->Drop(); });
        }
    }

    void ReadRequest() override
    {
        if (mReads == Reads::Packet) {
            KsProtocolTavrix::ReadRequest();
        } else {
            ReadStreamRequest([this] { mPeer->Drop(); });
        }
    }

    uint32_t Read(uint32_t aSize) override
    {
        if (mReads == Reads::Packet) {
            return static_cast<uint32_t>(mPeer->Take(GetReceiveBuffer(), GetBufferSize()));
        }
        // The buffers grow like the TCP variant's, but only to what is there:
        // a message may claim far more than the peer sent.
        const auto available = static_cast<uint32_t>(std::min<size_t>(aSize, mPeer->Remaining()));
        if (available > GetBufferSize()) {
            ResizeInternalBuffers(available);
        }
        const size_t taken = mPeer->Take(GetReceiveBuffer(), available);
        if (mReads == Reads::ExactStream) {
            if (taken < aSize) {
                throw KestroException::TxTimeoutException("Receive time-out", false);
            }
            return aSize;
        }
        return static_cast<uint32_t>(taken);
    }

private:
    FuzzPeerBytes* mPeer;
    Reads mReads;
};

} // namespace KestroFuzz

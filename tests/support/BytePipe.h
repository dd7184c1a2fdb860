#pragma once

#include "connection/KsConnection.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace KestroTest {

// An interface layer without a socket: what the layer above sends is recorded
// and handed to a peer callback (a simulated sensor, or a test); what it
// receives comes from a queue of chunks that the peer or the test fills.
//
// Receive reads a byte stream across chunks (TCP style) and throws
// TxTimeoutException when fewer bytes are queued than asked for;
// ReceivePacket takes one whole chunk (USB bulk or UDP datagram style).
// Thread-safe; the peer callback runs without the pipe's lock, so it may
// queue answers into the same pipe.
class BytePipe : public KestroConnection::KsConnection
{
public:
    using Peer = std::function<void(const std::vector<uint8_t>& aSent)>;

    explicit BytePipe(KestroConnection::KsConnectionInfo* aInfo = nullptr);
    ~BytePipe() override;

    void Connect() override;
    void Disconnect() override;
    bool IsConnected() const override;

    // Not connected: TxComException "Pipe not connected." (fatal).
    void Send(const uint8_t* aBytes, size_t aSize);
    // Exactly aSize bytes; fewer queued: TxTimeoutException "Receive time-out"
    // after consuming what was there. A failure set with FailNextReceive is
    // thrown instead.
    uint32_t Receive(uint8_t* aDestination, uint32_t aSize);
    // The next chunk, cut to aCapacity; none: TxTimeoutException.
    uint32_t ReceivePacket(uint8_t* aDestination, uint32_t aCapacity);
    // Drops every queued byte.
    void FlushReceive();

    // Queues one chunk for the layer above.
    void Queue(std::vector<uint8_t> aBytes);
    size_t PendingBytes() const;

    void SetPeer(Peer aPeer);
    // Every Send, in order.
    std::vector<std::vector<uint8_t>> GetSent() const;
    void ClearSent();

    // The next Connect throws TxComException(aMessage, fatal) when set.
    void FailNextConnect(const std::string& aMessage);
    // The next Receive or ReceivePacket throws TxComException(aMessage, 0,
    // aFatal).
    void FailNextReceive(const std::string& aMessage, bool aFatal);

    int GetConnectCalls() const;
    int GetDisconnectCalls() const;
    int GetFlushCalls() const;

    // *aFlag becomes true when the pipe is destroyed (ownership tests).
    void SetDestroyedFlag(bool* aFlag);

private:
    void ThrowPendingFailure();

    mutable std::mutex mMutex;
    bool mConnected = false;
    std::deque<std::vector<uint8_t>> mChunks;
    size_t mFrontConsumed = 0;
    std::vector<std::vector<uint8_t>> mSent;
    Peer mPeer;
    std::string mConnectFailure;
    std::string mReceiveFailure;
    bool mReceiveFailureFatal = false;
    int mConnectCalls = 0;
    int mDisconnectCalls = 0;
    int mFlushCalls = 0;
    bool* mDestroyedFlag = nullptr;
};

} // namespace KestroTest

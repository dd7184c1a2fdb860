/*
 * Simulates a connection in memory. Send records each message and passes it to the peer callback,
 * while Receive and ReceivePacket drain a deque of chunks that the peer or test filled through
 * Queue. mFrontConsumed marks how much of the front chunk Receive has already read, so the stream
 * and packet styles share one queue. Failures set through FailNextConnect or FailNextReceive are
 * thrown once and cleared, and counters let tests check how often Connect, Disconnect and
 * FlushReceive ran.
 */
#include "BytePipe.h"

#include "connection/TxComException.h"
#include "connection/TxTimeoutException.h"

#include <algorithm>
#include <cstring>

namespace KestroTest {

using KestroException::TxComException;
using KestroException::TxTimeoutException;

BytePipe::BytePipe(KestroConnection::KsConnectionInfo* aInfo)
    : KsConnection(aInfo, nullptr)
{
}

BytePipe::~BytePipe()
{
    // The flag pointer must still point at a live bool when the pipe is destroyed.
    if (mDestroyedFlag != nullptr) {
        *mDestroyedFlag = true;
    }
}

void BytePipe::Connect()
{
    std::lock_guard<std::mutex> lock(mMutex);
    ++mConnectCalls;
    // The message is cleared before the throw so only the next Connect fails; mConnected keeps its
    // previous value.
    if (!mConnectFailure.empty()) {
        const std::string message = mConnectFailure;
        mConnectFailure.clear();
        throw TxComException(message, 0, true);
    }
    mConnected = true;
}

void BytePipe::Disconnect()
{
    std::lock_guard<std::mutex> lock(mMutex);
    ++mDisconnectCalls;
    mConnected = false;
}

bool BytePipe::IsConnected() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mConnected;
}

void BytePipe::Send(const uint8_t* aBytes, size_t aSize)
{
    // The peer is copied under the lock and called after the lock is released. std::mutex is not
    // recursive, so a peer calling Queue while the lock was held would deadlock.
    Peer peer;
    std::vector<uint8_t> sent(aBytes, aBytes + aSize);
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mConnected) {
            throw TxComException("Pipe not connected.", 0, true);
        }
        mSent.push_back(sent);
        peer = mPeer;
    }
    if (peer) {
        peer(sent);
    }
}

// Callers hold mMutex. The failure is cleared before the throw so that it fires exactly once.
void BytePipe::ThrowPendingFailure()
{
    if (!mReceiveFailure.empty()) {
        const std::string message = mReceiveFailure;
        mReceiveFailure.clear();
        throw TxComException(message, 0, mReceiveFailureFatal);
    }
}

uint32_t BytePipe::Receive(uint8_t* aDestination, uint32_t aSize)
{
    std::lock_guard<std::mutex> lock(mMutex);
    ThrowPendingFailure();
    uint32_t done = 0;
    while (done < aSize && !mChunks.empty()) {
        const std::vector<uint8_t>& front = mChunks.front();
        // Example: with chunks of 3 and 5 bytes queued, Receive(4) takes all 3 bytes of the first
        // chunk and pops it, then takes 1 byte of the second, leaving mFrontConsumed at 1.
        const size_t take = std::min<size_t>(aSize - done, front.size() - mFrontConsumed);
        std::memcpy(aDestination + done, front.data() + mFrontConsumed, take);
        done += static_cast<uint32_t>(take);
        mFrontConsumed += take;
        if (mFrontConsumed == front.size()) {
            mChunks.pop_front();
            mFrontConsumed = 0;
        }
    }
    if (done < aSize) {
        throw TxTimeoutException("Receive time-out", false);
    }
    return done;
}

uint32_t BytePipe::ReceivePacket(uint8_t* aDestination, uint32_t aCapacity)
{
    std::lock_guard<std::mutex> lock(mMutex);
    ThrowPendingFailure();
    if (mChunks.empty()) {
        throw TxTimeoutException("Receive time-out", false);
    }
    const std::vector<uint8_t> front = std::move(mChunks.front());
    mChunks.pop_front();
    // The part of the front chunk already read by Receive is skipped. In the example above,
    // ReceivePacket would return the remaining 4 bytes. Bytes beyond aCapacity are dropped with
    // the chunk.
    const size_t skip = mFrontConsumed;
    mFrontConsumed = 0;
    const size_t size = std::min<size_t>(front.size() - skip, aCapacity);
    std::memcpy(aDestination, front.data() + skip, size);
    return static_cast<uint32_t>(size);
}

void BytePipe::FlushReceive()
{
    std::lock_guard<std::mutex> lock(mMutex);
    ++mFlushCalls;
    mChunks.clear();
    mFrontConsumed = 0;
}

void BytePipe::Queue(std::vector<uint8_t> aBytes)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // An empty chunk would make ReceivePacket return 0 bytes instead of timing out, so it is never
    // queued.
    if (!aBytes.empty()) {
        mChunks.push_back(std::move(aBytes));
    }
}

size_t BytePipe::PendingBytes() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    size_t total = 0;
    for (const auto& chunk : mChunks) {
        total += chunk.size();
    }
    // The already-read part of the front chunk is no longer pending.
    return total - mFrontConsumed;
}

void BytePipe::SetPeer(Peer aPeer)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mPeer = std::move(aPeer);
}

std::vector<std::vector<uint8_t>> BytePipe::GetSent() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mSent;
}

void BytePipe::ClearSent()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mSent.clear();
}

void BytePipe::FailNextConnect(const std::string& aMessage)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mConnectFailure = aMessage;
}

void BytePipe::FailNextReceive(const std::string& aMessage, bool aFatal)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mReceiveFailure = aMessage;
    mReceiveFailureFatal = aFatal;
}

int BytePipe::GetConnectCalls() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mConnectCalls;
}

int BytePipe::GetDisconnectCalls() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mDisconnectCalls;
}

int BytePipe::GetFlushCalls() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mFlushCalls;
}

void BytePipe::SetDestroyedFlag(bool* aFlag)
{
    // The flag pointer is stored without the lock and read only in the destructor.
    mDestroyedFlag = aFlag;
}

} // namespace KestroTest

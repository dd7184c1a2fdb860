#include "connection/KsProtocolKestroEngineRTP.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"
#include "connection/KsRtpPacketReceiver.h"
#include "connection/TxNotConnectedException.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <sys/eventfd.h>
#include <unistd.h>

namespace KestroConnection {

namespace {

// A description without a unicast sensor address (a multicast group, or no
// address at all) cannot restrict senders or interfaces.
bool NamesUnicastSensor(const std::string& aAddress)
{
    return !aAddress.empty() && aAddress != "0.0.0.0" && !KsUdpReceiveSocket::IsMulticastAddress(aAddress);
}

} // namespace

KsProtocolKestroEngineRTP::KsProtocolKestroEngineRTP(KsConnectionInfoEthernet* aInfo, KsEthernet* aInterface)
    : KsConnection(aInfo, aInterface)
    , mInfo(aInfo)
{
    if (aInfo == nullptr || aInterface == nullptr) {
        throw std::invalid_argument("Connection not valid.");
    }
    mReceiveBuffer.reset(new uint8_t[RECEIVE_BUFFER_SIZE]());
    mWakeEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mWakeEvent < 0) {
        throw std::system_error(errno, std::generic_category(), "Engine stream: no wake event");
    }
    SetDeviceType(aInfo->GetDeviceType());
    SetOwner(true);
}

KsProtocolKestroEngineRTP::~KsProtocolKestroEngineRTP()
{
    try {
        Disconnect();
    } catch (...) {
        // Only a stop from the receive thread itself can fail here; the
        // socket closes with its member.
    }
    if (mWakeEvent >= 0) {
        ::close(mWakeEvent);
    }
}

void KsProtocolKestroEngineRTP::Connect()
{
    if (mConnected) {
        return;
    }
    const uint32_t port = mInfo->GetPort();
    if (port > 0xFFFF) {
        throw std::invalid_argument("Invalid UDP port: " + std::to_string(port));
    }

    KsDatagramSourceFilter filter;
    bool filterSenders = false;
    std::string bindAddress;
    if (NamesUnicastSensor(mInfo->GetIpAddress())) {
        filter.SetSensor(mInfo->GetIpAddress());
        filterSenders = true;
        // Listen only on the interface that reaches the sensor; when the
        // route cannot be told, on every interface (senders stay checked).
        bindAddress = KsUdpReceiveSocket::FindLocalAddressTowards(filter.GetAddress());
    }

    mSocket.Open(bindAddress, static_cast<uint16_t>(port), mInfo->GetTimeout(), mInfo->GetReceiveBufferSize());
    mSourceFilter = filter;
    mFilterSenders = filterSenders;
    mConnected = true;

    if (mSocket.GetGrantedReceiveBufferSize() < mSocket.GetRequestedReceiveBufferSize()) {
        ReportError(std::make_exception_ptr(std::runtime_error(
            "UDP receive buffer smaller than requested on port " + std::to_string(mSocket.GetLocalPort()) +
            ": requested " + std::to_string(mSocket.GetRequestedReceiveBufferSize()) + " bytes, granted " +
            std::to_string(mSocket.GetGrantedReceiveBufferSize()) +
            " bytes; bursts may be lost (the system limit is net.core.rmem_max)")));
    }
}

void KsProtocolKestroEngineRTP::Disconnect()
{
    StopReceiveThread();
    if (mConnected) {
        mSocket.Close();
        mConnected = false;
    }
}

bool KsProtocolKestroEngineRTP::IsConnected() const
{
    return mConnected;
}

void KsProtocolKestroEngineRTP::SetPacketCallback(PacketCallback aCallback)
{
    mPacketCallback = std::move(aCallback);
}

void KsProtocolKestroEngineRTP::SetErrorCallback(ErrorCallback aCallback)
{
    mErrorCallback = std::move(aCallback);
}

void KsProtocolKestroEngineRTP::StartReceiveThread()
{
    if (!mConnected) {
        throw KestroException::TxNotConnectedException("Device not connected.", false);
    }
    if (mRunning.load()) {
        return;
    }
    // A thread whose stop was asked from its own callback leaves its loop
    // once the flag is clear: collect it before raising the flag again.
    if (mReceiveThread.joinable()) {
        mReceiveThread.join();
    }
    if (mRunning.exchange(true)) {
        return;
    }
    ClearWake();
    try {
        mReceiveThread = std::thread([this] { ReceiveLoop(); });
    } catch (...) {
        mRunning = false;
        throw;
    }
}

void KsProtocolKestroEngineRTP::StopReceiveThread()
{
    if (mRunning.exchange(false)) {
        WakeReceiveThread();
    }
    // The loop's own record of its thread: the std::thread object may still
    // be being assigned by the starting thread when the loop runs.
    if (mLoopThread.load() == std::this_thread::get_id()) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "StopReceiveThread called from the receive thread");
    }
    if (mReceiveThread.joinable()) {
        mReceiveThread.join();
    }
    ClearWake();
}

void KsProtocolKestroEngineRTP::WakeReceiveThread()
{
    const uint64_t one = 1;
    // A full counter already wakes the thread.
    [[maybe_unused]] const ssize_t written = ::write(mWakeEvent, &one, sizeof(one));
}

void KsProtocolKestroEngineRTP::ClearWake()
{
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t read = ::read(mWakeEvent, &value, sizeof(value));
}

bool KsProtocolKestroEngineRTP::IsReceiving() const
{
    return mRunning.load();
}

uint16_t KsProtocolKestroEngineRTP::GetLocalUDPPort() const
{
    return mSocket.GetLocalPort();
}

std::string KsProtocolKestroEngineRTP::GetLocalUDPAddress() const
{
    return mSocket.GetLocalAddress();
}

uint32_t KsProtocolKestroEngineRTP::GetGrantedReceiveBufferSize() const
{
    return mSocket.GetGrantedReceiveBufferSize();
}

uint64_t KsProtocolKestroEngineRTP::GetRejectedDatagramCount() const
{
    return mRejectedDatagrams.load();
}

void KsProtocolKestroEngineRTP::ReportError(std::exception_ptr aError)
{
    if (!mErrorCallback) {
        return;
    }
    try {
        const ErrorCallback callback = mErrorCallback;
        callback(aError);
    } catch (...) {
        // An error handler that fails has nobody left to tell; the receive
        // thread must go on (an exception leaving it would end the process).
    }
}

void KsProtocolKestroEngineRTP::ReceiveLoop()
{
    mLoopThread.store(std::this_thread::get_id());
    while (mRunning.load()) {
        try {
            // One system call per datagram while they are queued; the wait
            // (which a stop interrupts) only when the socket is empty.
            uint32_t size = 0;
            if (!mSocket.TryReceive(mReceiveBuffer.get(), RECEIVE_BUFFER_SIZE, mSenderAddress, mSenderPort, size)) {
                if (!mSocket.WaitForDatagram(mWakeEvent)) {
                    // Woken by a stop: the loop sees the flag.
                    continue;
                }
                size = mSocket.Receive(mReceiveBuffer.get(), RECEIVE_BUFFER_SIZE, mSenderAddress, mSenderPort);
            }
            HandleDatagram(mReceiveBuffer.get(), size, mSenderAddress, mSenderPort);
        } catch (...) {
            ReportError(std::current_exception());
        }
    }
    mLoopThread.store(std::thread::id());
}

void KsProtocolKestroEngineRTP::HandleDatagram(const uint8_t* aData, uint32_t aSize, const std::string& aFromAddress,
                                               uint16_t aFromPort)
{
    if (mFilterSenders && !mSourceFilter.Accepts(aFromAddress, aFromPort)) {
        mRejectedDatagrams.fetch_add(1);
        return;
    }
    KsRtpPacketReceiver packet(aData, aSize);
    packet.DecodeHeader();
    // Called through a copy: the callback may replace itself (the switch to
    // a steady packet handler) while it runs.
    const PacketCallback callback = mPacketCallback;
    callback(packet);
}

void KsProtocolKestroEngineRTP::RequestSequenceReset()
{
    mResetRequested.store(true);
}

void KsProtocolKestroEngineRTP::StartProbation(uint16_t aSequence)
{
    mProbation = mMinSequential;
    mMaxSequence = static_cast<uint16_t>(aSequence - 1);
}

void KsProtocolKestroEngineRTP::InitSequence(uint16_t aSequence)
{
    mBaseSequence = aSequence;
    mMaxSequence = aSequence;
    mBadSequence = RTP_SEQ_MOD + 1;
    mCycles = 0;
    mReceived = 0;
}

bool KsProtocolKestroEngineRTP::UpdateSequence(uint16_t aSequence)
{
    if (mResetRequested.exchange(false)) {
        InitSequence(mMaxSequence);
    }
    const uint16_t delta = static_cast<uint16_t>(aSequence - mMaxSequence);

    if (mProbation != 0) {
        const uint16_t previous = mMaxSequence;
        mMaxSequence = aSequence;
        if (aSequence == static_cast<uint16_t>(previous + 1)) {
            mProbation -= 1;
            if (mProbation == 0) {
                InitSequence(aSequence);
                mReceived += 1;
                return true;
            }
            return false;
        }
        mProbation = static_cast<uint32_t>(mMinSequential) - 1;
        return false;
    }
    if (delta < mMaxDropout) {
        if (aSequence < mMaxSequence) {
            mCycles += RTP_SEQ_MOD;
        }
        mMaxSequence = aSequence;
        mReceived += 1;
        return true;
    }
    if (delta <= RTP_SEQ_MOD - mMaxMisorder) {
        if (aSequence == mBadSequence) {
            InitSequence(aSequence);
            mReceived += 1;
            return true;
        }
        mBadSequence = (static_cast<uint32_t>(aSequence) + 1) & (RTP_SEQ_MOD - 1);
        return false;
    }
    // A duplicate or reordered packet.
    mReceived += 1;
    return true;
}

uint64_t KsProtocolKestroEngineRTP::GetReceivedPacketCount() const
{
    return mReceived;
}

uint32_t KsProtocolKestroEngineRTP::GetLostPacketCount() const
{
    const uint64_t expected = mCycles + mMaxSequence - mBaseSequence + 1;
    if (mReceived >= expected) {
        return 0;
    }
    const uint64_t lost = expected - mReceived;
    return lost > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(lost);
}

} // namespace KestroConnection

#pragma once

#include "connection/KsConnection.h"
#include "connection/KsDatagramSourceFilter.h"
#include "connection/KsUdpReceiveSocket.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace KestroConnection {

class KsConnectionInfoEthernet;
class KsEthernet;
class KsRtpPacketReceiver;

// The receiving end of one RTP stream (RFC 3550 over UDP) of an engine
// sensor: detections on port 5004, waveforms on 5005 to 5007.
//
// Connect opens a UDP socket on the description's port with the
// description's time-out as receive time-out and its receive buffer size.
// The socket is bound to the local address from which this host reaches the
// sensor (the description's IP address), so that it does not listen on
// other interfaces, and only datagrams whose sender is the sensor's address
// are handled; others are counted (GetRejectedDatagramCount) and dropped.
// When the description names no unicast sensor address (a multicast group)
// neither restriction can apply: the socket listens on every interface and
// takes any sender.
//
// StartReceiveThread runs ReceiveLoop: one datagram at a time into a fixed
// 64,000-byte buffer (a longer datagram is refused, not cut), checked as an
// RTP packet (version 2, a non-empty payload) and handed to the packet
// callback, which sees the packet only during the call. Every failure of a
// receive, a check or a callback goes to the error callback and the loop
// goes on; a receive time-out arrives there as a TxComException with error
// code KsSocketError::TIMED_OUT (10060), once per time-out of silence. The
// thread waits for a datagram together with a wake event, so a stop ends it
// at once rather than after the time-out.
//
// Sequence statistics follow RFC 3550 appendix A.1 (maximum dropout 3000,
// maximum misorder 100, minimum sequential 1). They belong to the receive
// thread: the packet handlers update and read them there; other threads read
// them only while the thread is stopped, and ask for a restart with
// RequestSequenceReset.
//
// Threads: callbacks are replaced while the receive thread is stopped or by
// the packet callback itself. StopReceiveThread must not be called from the
// receive thread (std::system_error, resource deadlock).
class KsProtocolKestroEngineRTP : public KsConnection
{
public:
    using PacketCallback = std::function<void(const KsRtpPacketReceiver&)>;
    using ErrorCallback = std::function<void(std::exception_ptr)>;

    static constexpr uint32_t RECEIVE_BUFFER_SIZE = 64000;
    static constexpr uint16_t MAX_DROPOUT = 3000;
    static constexpr uint16_t MAX_MISORDER = 100;
    static constexpr uint8_t MIN_SEQUENTIAL = 1;
    static constexpr uint32_t RTP_SEQ_MOD = 1u << 16;

    // Takes ownership of both (owner flag set); device type from the
    // description. A null argument: std::invalid_argument, nothing taken.
    KsProtocolKestroEngineRTP(KsConnectionInfoEthernet* aInfo, KsEthernet* aInterface);
    // Disconnects (the receive thread has ended, the socket is closed).
    ~KsProtocolKestroEngineRTP() override;

    // Opens and binds the socket; does nothing when connected. Socket
    // failures propagate and leave it disconnected. When the system grants
    // a smaller receive buffer than the description asks for, the error
    // callback (when set) receives a std::runtime_error saying so; the
    // connection is made all the same.
    void Connect() override;
    // Stops the receive thread, closes the socket.
    void Disconnect() override;
    bool IsConnected() const override;

    void SetPacketCallback(PacketCallback aCallback);
    void SetErrorCallback(ErrorCallback aCallback);

    // Starts the receive thread unless it runs. Not connected:
    // KestroException::TxNotConnectedException. A thread that cannot be
    // created: std::system_error, not receiving.
    void StartReceiveThread();
    // Stops and joins the receive thread: a waiting receive is woken at
    // once; returns at once when it is not running.
    void StopReceiveThread();
    bool IsReceiving() const;

    // The bound local port; 0 while disconnected.
    uint16_t GetLocalUDPPort() const;
    // The bound local address (dotted text; "0.0.0.0" for every interface).
    std::string GetLocalUDPAddress() const;
    // The usable receive buffer granted at Connect, in bytes.
    uint32_t GetGrantedReceiveBufferSize() const;
    // Datagrams dropped because they did not come from the sensor.
    uint64_t GetRejectedDatagramCount() const;

    // One received datagram as the receive thread handles it: from another
    // sender than the sensor it is counted and dropped; otherwise it is
    // checked as an RTP packet and handed to the packet callback. Failures
    // are thrown (the receive thread passes them to the error callback).
    // Runs in the receive thread, or while it is stopped.
    void HandleDatagram(const uint8_t* aData, uint32_t aSize, const std::string& aFromAddress, uint16_t aFromPort);

    // ---- Sequence statistics (receive thread) ----------------------------

    // Any thread: the next UpdateSequence restarts the statistics.
    void RequestSequenceReset();
    // On the first packet of a stream: probation, highest = aSequence - 1.
    void StartProbation(uint16_t aSequence);
    void InitSequence(uint16_t aSequence);
    // True when the packet is accepted.
    bool UpdateSequence(uint16_t aSequence);
    uint64_t GetReceivedPacketCount() const;
    // Expected minus received, 0 when more were received, saturated at
    // 0xFFFFFFFF.
    uint32_t GetLostPacketCount() const;

private:
    void ReceiveLoop();
    void WakeReceiveThread();
    void ClearWake();
    void ReportError(std::exception_ptr aError);

    PacketCallback mPacketCallback;
    ErrorCallback mErrorCallback;
    std::unique_ptr<uint8_t[]> mReceiveBuffer;
    bool mConnected = false;
    KsConnectionInfoEthernet* mInfo;
    // Filled by each receive.
    uint16_t mSenderPort = 0;
    std::string mSenderAddress;

    KsUdpReceiveSocket mSocket;
    KsDatagramSourceFilter mSourceFilter;
    bool mFilterSenders = false;
    std::atomic<uint64_t> mRejectedDatagrams{0};

    std::atomic<bool> mRunning{false};
    // Made readable by StopReceiveThread to wake the receive thread's wait.
    int mWakeEvent = -1;
    std::thread mReceiveThread;
    // The receive thread's id while its loop runs.
    std::atomic<std::thread::id> mLoopThread{};

    uint16_t mMaxDropout = MAX_DROPOUT;
    uint16_t mMaxMisorder = MAX_MISORDER;
    uint8_t mMinSequential = MIN_SEQUENTIAL;
    uint16_t mMaxSequence = 0;
    uint64_t mCycles = 0;
    uint64_t mBaseSequence = 0;
    uint32_t mBadSequence = 0;
    uint32_t mProbation = 0;
    uint64_t mReceived = 0;
    std::atomic<bool> mResetRequested{false};
};

} // namespace KestroConnection

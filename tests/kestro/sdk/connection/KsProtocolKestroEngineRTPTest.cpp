/*
 * Tests for the engine RTP connection over loopback UDP. RtpPacket builds raw datagrams, and
 * LoopbackSender sends them from a bound source address. Recorder collects what the connection's
 * packet and error callbacks see on its receive thread. Each fixture test installs the recorder,
 * then calls Connect and then StartReceiveThread. It sends datagrams to the connection's own local
 * address and port, waits on the recorder with a bounded wait, and then checks order, payload,
 * messages and codes. The last tests drive StartProbation and UpdateSequence directly on an
 * unconnected connection to check the received and lost counters.
 */
#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"
#include "connection/KsProtocolKestroEngineRTP.h"
#include "connection/KsRtpPacketReceiver.h"
#include "connection/KsSocketError.h"
#include "connection/TxComException.h"
#include "connection/TxNotConnectedException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using KestroConnection::KsConnectionInfoEthernet;
using KestroConnection::KsEthernet;
using KestroConnection::KsProtocolKestroEngineRTP;
using KestroConnection::KsRtpPacketReceiver;
using KestroConnection::KsSocketError;
using KestroException::TxComException;

namespace {

using Bytes = std::vector<uint8_t>;

// The simulated engine's address; the host reaches it through 127.0.0.1.
constexpr const char* kSensor = "127.0.0.5";
// A second loopback address. The connection does not accept its datagrams, because only kSensor is
// the configured sensor address.
constexpr const char* kStranger = "127.0.0.6";

// Builds the 12-byte fixed RTP header in network byte order, followed by the payload. Byte 0 is
// 0x80, which means version 2 with no padding, extension or CSRC bits, so tests OR those bits in
// afterwards. Byte 1 holds the marker in its top bit and the payload type below it. For example,
// sequence 65535 becomes the bytes 0xFF 0xFF.
Bytes RtpPacket(uint16_t aSequence, uint32_t aTimestamp, const Bytes& aPayload, bool aMarker = false,
                uint8_t aPayloadType = 96, uint32_t aSsrc = 0x11223344)
{
    // Each multi-byte field is written high byte first. For example, timestamp 1000 (0x000003E8)
    // gives 0x00 0x00 0x03 0xE8, because each cast keeps only the low 8 bits of the shifted value.
    const uint8_t header[] = {0x80, static_cast<uint8_t>((aMarker ? 0x80 : 0) | aPayloadType),
                              static_cast<uint8_t>(aSequence >> 8), static_cast<uint8_t>(aSequence),
                              static_cast<uint8_t>(aTimestamp >> 24), static_cast<uint8_t>(aTimestamp >> 16),
                              static_cast<uint8_t>(aTimestamp >> 8), static_cast<uint8_t>(aTimestamp),
                              static_cast<uint8_t>(aSsrc >> 24), static_cast<uint8_t>(aSsrc >> 16),
                              static_cast<uint8_t>(aSsrc >> 8), static_cast<uint8_t>(aSsrc)};
    // Sized once and filled in place (GCC 12 sees false overflows in a
    // vector grown by an insert after its initial bytes).
    Bytes packet(sizeof(header) + aPayload.size());
    // The inner copy writes the header and returns the iterator just past it. The outer copy then
    // places the payload from that point.
    std::copy(aPayload.begin(), aPayload.end(), std::copy(std::begin(header), std::end(header), packet.begin()));
    return packet;
}

// A UDP socket bound to one loopback address, standing in for a sensor or a
// stranger.
class LoopbackSender
{
public:
    // Binds to the given address with port 0, so the system picks the port. The bound address
    // becomes the source of every datagram, and the connection filters on that source.
    explicit LoopbackSender(const char* aFrom)
        : mFd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, aFrom, &local.sin_addr);
        if (mFd < 0 || ::bind(mFd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            throw std::runtime_error("test sender: cannot bind");
        }
    }
    ~LoopbackSender() { ::close(mFd); }

    // Sends one datagram to the given address and port. Both a failure and a send shorter than the
    // datagram throw with the errno text.
    void Send(const Bytes& aDatagram, const std::string& aTo, uint16_t aPort)
    {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(aPort);
        inet_pton(AF_INET, aTo.c_str(), &target.sin_addr);
        if (::sendto(mFd, aDatagram.data(), aDatagram.size(), 0, reinterpret_cast<sockaddr*>(&target),
                     sizeof(target)) != static_cast<ssize_t>(aDatagram.size())) {
            throw std::runtime_error(std::string("test sender: ") + std::strerror(errno));
        }
    }

private:
    int mFd;
};

// One packet as the callback saw it. The payload is copied into its own vector, so the test can
// read it after the callback has returned.
struct Received
{
    uint16_t sequence;
    uint32_t timestamp;
    uint32_t ssrc;
    bool marker;
    uint8_t payloadType;
    Bytes payload;
};

// What the callbacks saw, with a bounded wait (a safety net against a hung
// test, never a pace).
class Recorder
{
public:
    // Both lambdas capture this. The recorder must therefore outlive every call from the
    // connection's receive thread, which is why the fixture declares it before the connection.
    void Install(KsProtocolKestroEngineRTP& aConnection)
    {
        aConnection.SetPacketCallback([this](const KsRtpPacketReceiver& aPacket) { OnPacket(aPacket); });
        aConnection.SetErrorCallback([this](std::exception_ptr aError) { OnError(aError); });
    }

    // Runs on the receive thread. The packet is copied under the lock, and every waiter is then
    // woken so its predicate is checked again.
    void OnPacket(const KsRtpPacketReceiver& aPacket)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mPackets.push_back({aPacket.GetSequenceNumber(), aPacket.GetTimestamp(), aPacket.GetSsrc(),
                            aPacket.GetMarker(), aPacket.GetPayloadType(),
                            Bytes(aPacket.GetPayload(), aPacket.GetPayload() + aPacket.GetPayloadSize())});
        mCondition.notify_all();
    }

    // Rethrows the error to sort it by type. A TxComException with TIMED_OUT only bumps the
    // time-out count. Any other TxComException keeps its message and code. Any other
    // std::exception keeps its message with code -1.
    void OnError(std::exception_ptr aError)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        try {
            std::rethrow_exception(aError);
        } catch (const TxComException& error) {
            // Time-outs of a silent stream are kept apart, as the packet
            // handlers drop them.
            if (error.GetErrorCode() == KsSocketError::TIMED_OUT) {
                ++mTimeouts;
                mCondition.notify_all();
                return;
            }
            mErrors.push_back(error.what());
            mCodes.push_back(error.GetErrorCode());
        } catch (const std::exception& error) {
            mErrors.push_back(error.what());
            // -1 marks an error that carries no socket code, such as std::bad_function_call when
            // no packet callback is set.
            mCodes.push_back(-1);
        }
        mCondition.notify_all();
    }

    // Returns true as soon as at least aCount packets are recorded, or false after 20 seconds. The
    // predicate is checked under the lock, so a notify that came before the wait is not lost.
    bool WaitPackets(size_t aCount)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, std::chrono::seconds(20), [&] { return mPackets.size() >= aCount; });
    }

    // Same bounded wait as WaitPackets, but on the time-out count.
    bool WaitTimeouts(size_t aCount)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, std::chrono::seconds(20), [&] { return mTimeouts >= aCount; });
    }

    // Same bounded wait, on the number of recorded errors; time-outs are not included.
    bool WaitErrors(size_t aCount)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, std::chrono::seconds(20), [&] { return mErrors.size() >= aCount; });
    }

    // Returns a copy taken under the lock, so the test can index it while the receive thread keeps
    // appending.
    std::vector<Received> Packets()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mPackets;
    }

    std::vector<std::string> Errors()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mErrors;
    }

    std::vector<int> Codes()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCodes;
    }

private:
    // Guards every container and counter below. mCondition is notified after each record.
    std::mutex mMutex;
    std::condition_variable mCondition;
    std::vector<Received> mPackets;
    std::vector<std::string> mErrors;
    std::vector<int> mCodes;
    // Time-outs are only counted, never stored as errors. Errors() therefore stays empty on a
    // silent stream.
    size_t mTimeouts = 0;
};

// A short receive time-out keeps stops quick.
std::unique_ptr<KsProtocolKestroEngineRTP> MakeConnection(uint32_t aTimeoutMs = 50, uint32_t aBuffer = 200000,
                                                          const std::string& aSensor = kSensor, uint32_t aPort = 0)
{
    // Port 0 lets the system choose the local port, and a nonzero port is used as the bind port,
    // as SocketFailuresLeaveItDisconnected shows. The description and interface are created with
    // new and handed to the connection, which reports itself as their owner in
    // OwnsItsDescriptionAndTakesItsDeviceType.
    auto* info = new KsConnectionInfoEthernet(aSensor, aPort, "engine", KestroConnection::CONNECTION_ENGINE,
                                              KsConnectionInfoEthernet::TRANSPORT_UDP, 0, aTimeoutMs);
    // This is the socket receive buffer requested at connect time. When the system grants less,
    // the connection reports it through the error callback.
    info->SetReceiveBufferSize(aBuffer);
    auto* ethernet = new KsEthernet(info);
    return std::make_unique<KsProtocolKestroEngineRTP>(info, ethernet);
}

// Fixture for tests with a running receive thread. Open must run before Send, because Send reads
// the local address and port of the connected socket.
class EngineRtpTest : public ::testing::Test
{
protected:
    // The callbacks are installed before Connect, so an error raised during Connect reaches the
    // recorder. Connect comes before StartReceiveThread, because starting while disconnected
    // throws TxNotConnectedException.
    void Open(uint32_t aTimeoutMs = 50)
    {
        mConnection = MakeConnection(aTimeoutMs);
        mRecorder.Install(*mConnection);
        mConnection->Connect();
        mConnection->StartReceiveThread();
    }

    void Send(LoopbackSender& aSender, const Bytes& aDatagram)
    {
        // Datagrams go to the address and port the connection actually bound, not to a fixed port.
        aSender.Send(aDatagram, mConnection->GetLocalUDPAddress(), mConnection->GetLocalUDPPort());
    }

    // The connection goes first: its thread still calls the recorder.
    Recorder mRecorder;
    // Bound to kSensor, the address the connection was given as its sensor. Datagrams from any
    // other source are rejected.
    LoopbackSender mSensor{kSensor};
    std::unique_ptr<KsProtocolKestroEngineRTP> mConnection;
};

TEST_F(EngineRtpTest, HandsPacketsToTheCallbackInOrder)
{
    Open();
    EXPECT_TRUE(mConnection->IsConnected());
    EXPECT_TRUE(mConnection->IsReceiving());
    EXPECT_NE(mConnection->GetLocalUDPPort(), 0);
    // Bound to the interface that reaches the sensor, not to every one.
    EXPECT_EQ(mConnection->GetLocalUDPAddress(), "127.0.0.1");

    // The sequence run 65535, 0, 1, 2 crosses the 16-bit wrap, and all four packets still reach
    // the callback in the order they were sent.
    Send(mSensor, RtpPacket(65535, 1000, {1, 2, 3}));
    Send(mSensor, RtpPacket(0, 2000, {4}, true));
    Bytes padded = RtpPacket(1, 3000, {5, 6, 0, 3});
    padded[0] |= 0x20; // padding: the last byte counts 3 bytes
    Send(mSensor, padded);
    Bytes withCsrc = RtpPacket(2, 4000, {0xAA, 0xAA, 0xAA, 0xAA, 7});
    withCsrc[0] |= 0x01; // one CSRC entry before the payload
    Send(mSensor, withCsrc);
    // The connection must strip the padding from the third packet, leaving {5}. It must skip the
    // 4-byte CSRC entry of the fourth packet, leaving {7}.
    ASSERT_TRUE(mRecorder.WaitPackets(4));

    const std::vector<Received> packets = mRecorder.Packets();
    EXPECT_EQ(packets[0].sequence, 65535);
    EXPECT_EQ(packets[0].timestamp, 1000u);
    EXPECT_EQ(packets[0].ssrc, 0x11223344u);
    EXPECT_EQ(packets[0].payloadType, 96);
    EXPECT_FALSE(packets[0].marker);
    EXPECT_EQ(packets[0].payload, (Bytes{1, 2, 3}));
    EXPECT_EQ(packets[1].sequence, 0);
    EXPECT_TRUE(packets[1].marker);
    EXPECT_EQ(packets[2].payload, (Bytes{5}));
    EXPECT_EQ(packets[3].payload, (Bytes{7}));
    EXPECT_TRUE(mRecorder.Errors().empty());
}

// Datagrams that are no usable RTP packet: each gives one error and the next
// datagram is handled as usual.
TEST_F(EngineRtpTest, BadDatagramsReachTheErrorCallbackAndTheLoopGoesOn)
{
    // Each case is one bad datagram. Exactly one error is expected per case, in the order sent.
    Open();
    struct Case
    {
        const char* name;
        Bytes datagram;
        std::string message;
    };
    Bytes version1 = RtpPacket(1, 0, {1});
    // 0x40 puts version 1 in the top two bits of byte 0.
    version1[0] = 0x40;
    // The padding count 3 covers all 3 payload bytes, so nothing is left as payload.
    Bytes allPadding = RtpPacket(1, 0, {9, 9, 3});
    allPadding[0] |= 0x20;
    // The padding count 200 is larger than the whole datagram.
    Bytes paddingBeyond = RtpPacket(1, 0, {200});
    paddingBeyond[0] |= 0x20;
    Bytes csrcBeyond = RtpPacket(1, 0, {1, 2, 3});
    csrcBeyond[0] |= 0x0F; // 15 CSRC entries announced, 3 bytes present
    // Except for the version check, every refusal reads "Payload is empty". That includes
    // datagrams of 1 and 5 bytes, which are shorter than the 12-byte header.
    const Case cases[] = {
        {"version 1", version1, "RTP header: Unexpected protocol version. Expected version: 2 Received packet version: 1"},
        {"header only", RtpPacket(1, 0, {}), "RTP header: Payload is empty"},
        {"padding is the payload", allPadding, "RTP header: Payload is empty"},
        {"padding beyond the datagram", paddingBeyond, "RTP header: Payload is empty"},
        {"CSRC list beyond the datagram", csrcBeyond, "RTP header: Payload is empty"},
        {"five bytes", Bytes{0x80, 96, 0, 1, 0}, "RTP header: Payload is empty"},
        {"one byte", Bytes{0x80}, "RTP header: Payload is empty"},
    };
    for (const Case& c : cases) {
        Send(mSensor, c.datagram);
    }
    // A valid packet sent after all the bad ones. Its arrival proves the loop keeps running, and
    // it marks the point by which the earlier errors have been recorded.
    Send(mSensor, RtpPacket(7, 70, {1}));
    ASSERT_TRUE(mRecorder.WaitPackets(1));
    const std::vector<std::string> errors = mRecorder.Errors();
    // Exactly one error per case: none was merged, dropped or doubled.
    ASSERT_EQ(errors.size(), std::size(cases));
    for (size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(errors[i], cases[i].message) << cases[i].name;
    }
    EXPECT_EQ(mRecorder.Packets()[0].sequence, 7);
}

// huge is 12 header bytes plus RECEIVE_BUFFER_SIZE bytes of payload, 12 bytes over the buffer.
// exact is 12 plus RECEIVE_BUFFER_SIZE - 12, which fills the buffer exactly.
TEST_F(EngineRtpTest, ADatagramLargerThanTheBufferIsRefusedNotCut)
{
    Open();
    Bytes huge = RtpPacket(1, 0, Bytes(KsProtocolKestroEngineRTP::RECEIVE_BUFFER_SIZE, 0x55));
    Send(mSensor, huge);
    Bytes exact = RtpPacket(2, 0, Bytes(KsProtocolKestroEngineRTP::RECEIVE_BUFFER_SIZE - 12, 0x66));
    Send(mSensor, exact);
    ASSERT_TRUE(mRecorder.WaitPackets(1));
    ASSERT_EQ(mRecorder.Codes().size(), 1u);
    // The oversize datagram is reported with EMSGSIZE instead of being delivered as a cut-down
    // packet.
    EXPECT_EQ(mRecorder.Codes()[0], EMSGSIZE);
    EXPECT_NE(mRecorder.Errors()[0].find("Error to receive UDP data on address: 127.0.0.1"), std::string::npos);
    EXPECT_EQ(mRecorder.Packets()[0].sequence, 2);
    // The packet that exactly fills the buffer arrives whole.
    EXPECT_EQ(mRecorder.Packets()[0].payload.size(), KsProtocolKestroEngineRTP::RECEIVE_BUFFER_SIZE - 12);
}

TEST_F(EngineRtpTest, DatagramsFromOtherSendersAreDropped)
{
    Open();
    LoopbackSender stranger(kStranger);
    // Both datagrams come from the stranger's address. Even the one that is not valid RTP is only
    // rejected and counted, with no error.
    Send(stranger, RtpPacket(1, 0, {0xEE}));
    Send(stranger, Bytes{0x40}); // not even RTP: no error either
    Send(mSensor, RtpPacket(2, 0, {0x01}));
    ASSERT_TRUE(mRecorder.WaitPackets(1));
    // Stopping the thread first makes the counters final before they are read.
    mConnection->StopReceiveThread();

    EXPECT_EQ(mRecorder.Packets().size(), 1u);
    EXPECT_EQ(mRecorder.Packets()[0].payload, (Bytes{0x01}));
    EXPECT_TRUE(mRecorder.Errors().empty());
    // 2 is the two stranger datagrams, and the sensor's packet is not counted as rejected.
    EXPECT_EQ(mConnection->GetRejectedDatagramCount(), 2u);
}

TEST_F(EngineRtpTest, EachSilentTimeOutIsReportedWithTheTimeOutCode)
{
    // A 10 ms receive time-out on a silent stream. Each expiry reaches the error callback with
    // TIMED_OUT, and three are awaited.
    Open(10);
    ASSERT_TRUE(mRecorder.WaitTimeouts(3));
    mConnection->StopReceiveThread();
    EXPECT_FALSE(mConnection->IsReceiving());
    EXPECT_TRUE(mRecorder.Errors().empty()); // nothing but time-outs
    // Time-outs end neither the connection nor the stream.
    EXPECT_TRUE(mConnection->IsConnected());
}

// A stop does not wait for the receive time-out: a receive that waits is
// woken at once, and the thread can be started again.
TEST_F(EngineRtpTest, AStopWakesAWaitingReceiveAtOnce)
{
    // The 60-second bound on the stop is far below this time-out. A stop that waited for the
    // time-out to run out would fail the check.
    Open(600000); // ten minutes of receive time-out
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        mConnection->StopReceiveThread();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_FALSE(mConnection->IsReceiving());
        mConnection->StartReceiveThread();
        // Each round uses its own sequence number, 10, 11 and 12. The recorder keeps counting
        // across rounds, so round n waits for n + 1 packets.
        Send(mSensor, RtpPacket(static_cast<uint16_t>(10 + round), 0, {1}));
        ASSERT_TRUE(mRecorder.WaitPackets(static_cast<size_t>(round + 1)));
    }
    EXPECT_TRUE(mRecorder.Errors().empty());
}

TEST_F(EngineRtpTest, StartAndStopAreIdempotentAndRestartable)
{
    Open();
    mConnection->StartReceiveThread(); // still one thread
    mConnection->StopReceiveThread();
    mConnection->StopReceiveThread(); // returns at once
    EXPECT_FALSE(mConnection->IsReceiving());

    mConnection->StartReceiveThread();
    Send(mSensor, RtpPacket(3, 0, {1}));
    ASSERT_TRUE(mRecorder.WaitPackets(1));
    // Disconnect also ends receiving and clears the local port to 0.
    mConnection->Disconnect();
    EXPECT_FALSE(mConnection->IsConnected());
    EXPECT_FALSE(mConnection->IsReceiving());
    EXPECT_EQ(mConnection->GetLocalUDPPort(), 0);
    // Starting the thread needs a connected socket.
    EXPECT_THROW(mConnection->StartReceiveThread(), KestroException::TxNotConnectedException);

    mConnection->Connect(); // a new socket
    EXPECT_TRUE(mConnection->IsConnected());
}

TEST_F(EngineRtpTest, StopFromTheReceiveThreadIsRefusedAndEndsTheLoop)
{
    // This test builds the connection by hand, because the packet callback must be replaced before
    // the thread starts.
    mConnection = MakeConnection();
    mRecorder.Install(*mConnection);
    // Only the packet callback is replaced. The recorder's error callback stays in place and
    // receives the refusal.
    mConnection->SetPacketCallback([this](const KsRtpPacketReceiver&) { mConnection->StopReceiveThread(); });
    mConnection->Connect();
    mConnection->StartReceiveThread();
    Send(mSensor, RtpPacket(1, 0, {1}));
    // The refusal arrives as an error whose message names StopReceiveThread. Even so, the loop
    // ends after that callback.
    ASSERT_TRUE(mRecorder.WaitErrors(1));
    EXPECT_NE(mRecorder.Errors()[0].find("StopReceiveThread"), std::string::npos);
    EXPECT_FALSE(mConnection->IsReceiving());
    // The thread is collected by the next stop or start, and by the
    // destructor.
    mConnection->StartReceiveThread();
    EXPECT_TRUE(mConnection->IsReceiving());
}

// The first callback installs its successor while it is still running. It then keeps using its
// captures.
TEST_F(EngineRtpTest, TheCallbackMayReplaceItself)
{
    mConnection = MakeConnection();
    mRecorder.Install(*mConnection);
    int first = 0;
    mConnection->SetPacketCallback([this, &first](const KsRtpPacketReceiver& aPacket) {
        ++first;
        mConnection->SetPacketCallback([this](const KsRtpPacketReceiver& aNext) { mRecorder.OnPacket(aNext); });
        // Still safe to use the captures after the replacement.
        first += aPacket.GetSequenceNumber() == 1 ? 10 : 0;
    });
    mConnection->Connect();
    mConnection->StartReceiveThread();
    Send(mSensor, RtpPacket(1, 0, {1}));
    Send(mSensor, RtpPacket(2, 0, {1}));
    ASSERT_TRUE(mRecorder.WaitPackets(1));
    mConnection->StopReceiveThread();
    // 11 is the one increment plus 10 for sequence 1. A second call to the old lambda would have
    // raised it further, and packet 2 went to the new callback instead.
    EXPECT_EQ(first, 11);
    EXPECT_EQ(mRecorder.Packets()[0].sequence, 2);
}

// Setting the callback to nullptr leaves an empty std::function. Calling it throws
// std::bad_function_call, which reaches the error callback with that exception's own text.
TEST_F(EngineRtpTest, WithoutAPacketCallbackEveryPacketIsAnError)
{
    mConnection = MakeConnection();
    mRecorder.Install(*mConnection);
    mConnection->SetPacketCallback(nullptr);
    mConnection->Connect();
    mConnection->StartReceiveThread();
    Send(mSensor, RtpPacket(1, 0, {1}));
    ASSERT_TRUE(mRecorder.WaitErrors(1));
    EXPECT_EQ(mRecorder.Errors()[0], std::bad_function_call().what());
}

TEST(EngineRtpConnectTest, ReportsASmallerReceiveBufferThanRequested)
{
    // 0x3FFFFFFF is 1073741823 bytes, which the expected message below quotes.
    constexpr uint32_t kHuge = 0x3FFFFFFF;
    auto connection = MakeConnection(50, kHuge);
    Recorder recorder;
    recorder.Install(*connection);
    connection->Connect();
    // Skips when the system really grants that much, since there is then nothing to report.
    if (connection->GetGrantedReceiveBufferSize() >= kHuge) {
        GTEST_SKIP() << "this system grants " << kHuge << " bytes";
    }
    ASSERT_EQ(recorder.Errors().size(), 1u);
    EXPECT_NE(recorder.Errors()[0].find("UDP receive buffer smaller than requested"), std::string::npos);
    EXPECT_NE(recorder.Errors()[0].find("requested 1073741823 bytes"), std::string::npos);
    // The smaller buffer is reported but is not a failure, and the connection stays up.
    EXPECT_TRUE(connection->IsConnected());

    // A request the system grants is not reported.
    auto modest = MakeConnection(50, 16384);
    Recorder quiet;
    quiet.Install(*modest);
    modest->Connect();
    EXPECT_GE(modest->GetGrantedReceiveBufferSize(), 16384u);
    EXPECT_TRUE(quiet.Errors().empty());
}

TEST(EngineRtpConnectTest, SocketFailuresLeaveItDisconnected)
{
    auto first = MakeConnection();
    first->Connect();
    // A second Connect while connected does nothing and does not throw.
    first->Connect(); // connected: nothing happens

    // Binds to the port the first connection already holds, so bind fails with EADDRINUSE. That
    // code appears in parentheses in the message.
    auto second = MakeConnection(50, 200000, kSensor, first->GetLocalUDPPort());
    try {
        second->Connect();
        FAIL() << "a second bind to the port must fail";
    } catch (const TxComException& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to set bind UDP socket(" + std::to_string(EADDRINUSE) + ")");
    }
    EXPECT_FALSE(second->IsConnected());

    // 70000 does not fit in a 16-bit port. The connection is still built, and Connect throws
    // std::invalid_argument.
    auto badPort = MakeConnection(50, 200000, kSensor, 70000);
    EXPECT_THROW(badPort->Connect(), std::invalid_argument);
    EXPECT_FALSE(badPort->IsConnected());

    // A connection without a description and interface is refused at construction.
    EXPECT_THROW(KsProtocolKestroEngineRTP(nullptr, nullptr), std::invalid_argument);
}

TEST(EngineRtpConnectTest, OwnsItsDescriptionAndTakesItsDeviceType)
{
    // Built without the time-out arguments, so their defaults apply.
    auto* info = new KsConnectionInfoEthernet(kSensor, 0, "engine", KestroConnection::CONNECTION_ENGINE,
                                              KsConnectionInfoEthernet::TRANSPORT_UDP);
    // The device type is read from the description when the connection is built.
    info->SetDeviceType(0x1234);
    KsProtocolKestroEngineRTP connection(info, new KsEthernet(info));
    EXPECT_TRUE(connection.IsOwner());
    EXPECT_EQ(connection.GetDeviceType(), 0x1234);
    // The connection returns the same description pointer it was given.
    EXPECT_EQ(connection.GetConnectionInfo(), info);
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_FALSE(connection.IsReceiving());
}

// ---- Sequence statistics ------------------------------------------------------

struct SequenceCase
{
    // Name used as the test suffix by the instantiation below.
    const char* name;
    // Passed to StartProbation. In every case it equals the first sequence number of the run.
    uint16_t probation;
    std::vector<uint16_t> sequence;
    // The expected result of UpdateSequence for each entry of sequence, index by index.
    std::vector<bool> accepted;
    uint64_t received;
    // Expected lost count. In every case it equals the expected packets (first to highest
    // sequence, inclusive, wrap included) minus the received ones, with 0 when that difference is
    // negative.
    uint32_t lost;
};

class SequenceTest : public ::testing::TestWithParam<SequenceCase>
{
};

TEST_P(SequenceTest, AcceptsAndCounts)
{
    const SequenceCase& c = GetParam();
    auto connection = MakeConnection();
    connection->StartProbation(c.probation);
    for (size_t i = 0; i < c.sequence.size(); ++i) {
        // Reports the index of each mismatching packet.
        EXPECT_EQ(connection->UpdateSequence(c.sequence[i]), c.accepted[i]) << "packet " << i;
    }
    EXPECT_EQ(connection->GetReceivedPacketCount(), c.received);
    EXPECT_EQ(connection->GetLostPacketCount(), c.lost);
}

// Gap: 100..103 expects 4 and receives 3, so lost is 1. Reordered: 100..200 expects 101, and 140
// arrives late as the third received packet, so lost is 98. Duplicate: 3 received against 2
// expected, so lost stays 0. WrapWithGap: 65530 to 2 spans 9 numbers across the wrap, so lost is
// 7. JumpRestarts: 5000 is refused, and the counts then start again at 5001, giving 2 received and
// 0 lost.
INSTANTIATE_TEST_SUITE_P(
    Statistics, SequenceTest,
    ::testing::Values(
        SequenceCase{"InOrder", 10, {10, 11, 12}, {true, true, true}, 3, 0},
        SequenceCase{"Wrap", 65534, {65534, 65535, 0, 1}, {true, true, true, true}, 4, 0},
        SequenceCase{"Gap", 100, {100, 102, 103}, {true, true, true}, 3, 1},
        SequenceCase{"JumpRestarts", 100, {100, 5000, 5001, 5002}, {true, false, true, true}, 2, 0},
        SequenceCase{"Reordered", 100, {100, 200, 140}, {true, true, true}, 3, 98},
        SequenceCase{"Duplicate", 100, {100, 101, 101}, {true, true, true}, 3, 0},
        SequenceCase{"WrapWithGap", 65530, {65530, 2}, {true, true}, 2, 7}),
    [](const ::testing::TestParamInfo<SequenceCase>& aInfo) { return aInfo.param.name; });

TEST(EngineRtpSequenceTest, ResetRestartsAtTheHighestSequence)
{
    auto connection = MakeConnection();
    connection->StartProbation(20);
    // Six packets, 20 to 25, in order.
    for (uint16_t s = 20; s <= 25; ++s) {
        connection->UpdateSequence(s);
    }
    EXPECT_EQ(connection->GetReceivedPacketCount(), 6u);
    connection->RequestSequenceReset();
    // After the reset, 26 is accepted and counting restarts from the highest sequence, 25. That
    // gives 2 expected and 1 received, so the lost count is 1.
    EXPECT_TRUE(connection->UpdateSequence(26));
    EXPECT_EQ(connection->GetReceivedPacketCount(), 1u);
    EXPECT_EQ(connection->GetLostPacketCount(), 1u);
}

TEST(EngineRtpSequenceTest, LostCountSaturates)
{
    auto connection = MakeConnection();
    connection->StartProbation(0);
    connection->UpdateSequence(0);
    // Forward steps just below the dropout limit: 2998 packets lost per
    // step, more than 32 bits can count after 1.5 million steps.
    uint16_t s = 0;
    // 1.5 million steps lose 2998 × 1,500,000 = 4,497,000,000 packets, which is more than
    // 4,294,967,295. The lost count therefore stops at its 32-bit maximum instead of wrapping.
    for (int i = 0; i < 1500000; ++i) {
        s = static_cast<uint16_t>(s + 2999);
        connection->UpdateSequence(s);
    }
    // The first packet plus one per step; the received count is wide enough not to saturate.
    EXPECT_EQ(connection->GetReceivedPacketCount(), 1500001u);
    EXPECT_EQ(connection->GetLostPacketCount(), 0xFFFFFFFFu);
}

} // namespace

/*
 * Runs KsEthernet against real loopback sockets. It covers TCP connect, send and receive against a
 * local listener, UDP datagrams to and from a peer socket, and discovery against simulated sensors
 * that share one discovery port. Failures are caught through Catch and CatchCom, so each test can
 * check the message text, the error code and whether the error is fatal. Errors from a closed or
 * reset TCP stream are fatal, while a receive time-out, a refused connect and an empty UDP
 * datagram are not. Discovery tests wrap each description that GetDeviceList returns in a
 * unique_ptr, since the caller owns them.
 */
#include "EthernetTestSupport.h"
#include "ScopedLoopbackNetwork.h"
#include "SimDiscoveryReplyBuilder.h"
#include "SimEthernetSensor.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"
#include "connection/KsNetworkInterfaceList.h"
#include "connection/KsSocketError.h"
#include "connection/TxComException.h"
#include "connection/TxTimeoutException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace KestroConnection;
using namespace EthernetTest;
using KestroException::TxComException;
using KestroException::TxTimeoutException;
using KestroSim::ScopedLoopbackNetwork;
using KestroSim::SimEthernetSensor;

namespace {

// A TCP listener on 127.0.0.1 and the server end of the connection it
// accepts.
class TcpServer
{
public:
    // Binds with port 0, so the system picks a free port, which getsockname reads back. A backlog
    // of 0 lets a test fill the accept queue.
    explicit TcpServer(int aBacklog = 4)
        : mListen(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(mListen, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
        ::listen(mListen, aBacklog);
        socklen_t length = sizeof(local);
        getsockname(mListen, reinterpret_cast<sockaddr*>(&local), &length);
        mPort = ntohs(local.sin_port);
    }
    // Closes the accepted connection before the listener.
    ~TcpServer()
    {
        CloseClient();
        ::close(mListen);
    }

    uint16_t Port() const { return mPort; }
    // Blocks until a client connects. Connected calls it after Connect, while the finished
    // handshake waits in the listen queue.
    void Accept() { mClient = ::accept(mListen, nullptr, nullptr); }
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE and turns it into an error
    // return, which is ignored here.
    void Send(const std::string& aBytes) const { ::send(mClient, aBytes.data(), aBytes.size(), MSG_NOSIGNAL); }
    // Loops because recv may return fewer bytes than asked. On close or error it stops, and the
    // result is shorter than aLength.
    std::string Receive(size_t aLength) const
    {
        std::string bytes(aLength, '\0');
        size_t received = 0;
        while (received < aLength) {
            const ssize_t n = ::recv(mClient, bytes.data() + received, aLength - received, 0);
            if (n <= 0) {
                break;
            }
            received += static_cast<size_t>(n);
        }
        bytes.resize(received);
        return bytes;
    }
    // aReset: the peer sees a reset instead of an orderly close.
    void CloseClient(bool aReset = false)
    {
        if (mClient >= 0) {
            if (aReset) {
                // Linger on with a time of 0 makes close discard unsent data and send a reset.
                const linger option{1, 0};
                setsockopt(mClient, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
            }
            ::close(mClient);
            // -1 marks that there is no client, so a second call and the destructor do nothing.
            mClient = -1;
        }
    }

private:
    int mListen;
    int mClient = -1;
    uint16_t mPort = 0;
};

struct Connected
{
    // Declared first so it is built before mInfo, whose initializer reads its port. Members are
    // destroyed in reverse, so mEthernet goes before the description it points to.
    TcpServer mServer;
    std::unique_ptr<KsConnectionInfoEthernet> mInfo;
    std::unique_ptr<KsEthernet> mEthernet;

    // The default time-out is 1,000 ms; a short one lets a test reach a receive time-out quickly.
    explicit Connected(uint32_t aTimeoutMs = 1000)
        : mInfo(NewInfo(sSensorAddress, mServer.Port(), aTimeoutMs))
    {
        mEthernet = std::make_unique<KsEthernet>(mInfo.get());
        // Connect comes first; otherwise Accept would block forever.
        mEthernet->Connect();
        mServer.Accept();
    }
};

// Returns a copy of the caught exception so the test can inspect it after the call. A call that
// throws nothing records a failure and gives a placeholder, and exceptions of other types pass on
// to the test framework.
template <typename Exception, typename F>
Exception Catch(F&& aCall)
{
    try {
        aCall();
    } catch (const Exception& error) {
        return error;
    }
    ADD_FAILURE() << "no exception";
    return Exception("", false);
}

// The same for TxComException, taking the call as a std::function.
TxComException CatchCom(const std::function<void()>& aCall)
{
    try {
        aCall();
    } catch (const TxComException& error) {
        return error;
    }
    ADD_FAILURE() << "no exception";
    return TxComException("", 0, false);
}

} // namespace

// ---- TCP -------------------------------------------------------------------

TEST(KsEthernetTest, ConnectsAndExchangesBytesThatArriveInPieces)
{
    Connected c;
    EXPECT_TRUE(c.mEthernet->IsConnected());
    // The local address comes back in host order: 0x7F000001 is 127.0.0.1.
    EXPECT_EQ(c.mEthernet->GetLocalAddress(), 0x7F000001u);

    // Sends in two pieces 20 ms apart, so the second piece arrives after Receive has already
    // begun.
    std::thread server([&c] {
        c.mServer.Send("0123456789");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.mServer.Send("abcdef");
    });
    char buffer[16];
    // Receive returns only once all 16 bytes are in, gathering both pieces.
    EXPECT_EQ(c.mEthernet->Receive(buffer, 16), 16u);
    server.join();
    EXPECT_EQ(std::string(buffer, 16), "0123456789abcdef");

    EXPECT_EQ(c.mEthernet->Send("hello", 5), 5);
    EXPECT_EQ(c.mServer.Receive(5), "hello");

    // Disconnect leaves IsConnected false.
    c.mEthernet->Disconnect();
    EXPECT_FALSE(c.mEthernet->IsConnected());
}

TEST(KsEthernetTest, ConnectFailures)
{
    // The listener is closed at the end of the block, so its port refuses connections afterwards.
    uint16_t closedPort = 0;
    {
        TcpServer server;
        closedPort = server.Port();
    }
    std::unique_ptr<KsConnectionInfoEthernet> info(NewInfo(sSensorAddress, closedPort, 200));
    KsEthernet refused(info.get());
    const TxComException error = CatchCom([&] { refused.Connect(); });
    // A refused connect names the socket error with its text and is not fatal.
    EXPECT_EQ(std::string(error.what()), "Failed to initialize socket (connect): " + KsSocketError::Text(ECONNREFUSED));
    EXPECT_FALSE(error.IsFatal());
    EXPECT_FALSE(refused.IsConnected());

    // A listener whose queue is full drops the handshake: the connect runs
    // into the description's time-out.
    TcpServer full(0);
    // This socket connects first and is never accepted, leaving no room in the queue for the next
    // handshake.
    const int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(full.Port());
    ASSERT_EQ(::connect(waiting, reinterpret_cast<const sockaddr*>(&target), sizeof(target)), 0);
    std::unique_ptr<KsConnectionInfoEthernet> slowInfo(NewInfo(sSensorAddress, full.Port(), 50));
    KsEthernet slow(slowInfo.get());
    const TxComException timeout = CatchCom([&] { slow.Connect(); });
    // The time-out comes from the description's 50 ms and is reported with the library's own
    // timed-out code rather than errno.
    EXPECT_EQ(std::string(timeout.what()), "Failed to initialize socket (connect): 10060: Connection timed out");
    EXPECT_EQ(timeout.GetErrorCode(), KsSocketError::TIMED_OUT);
    ::close(waiting);

    // A null description is refused at construction.
    EXPECT_THROW(KsEthernet(nullptr), std::invalid_argument);
}

TEST(KsEthernetTest, ReceiveTimeOutIsNotFatal)
{
    Connected c(30);
    char buffer[4];
    // 30 ms pass without data, so Receive throws the time-out exception, which is not fatal.
    const TxTimeoutException error = Catch<TxTimeoutException>([&] { c.mEthernet->Receive(buffer, 4); });
    EXPECT_STREQ(error.what(), "Error in recv() : Timeout on select");
    EXPECT_FALSE(error.IsFatal());
}

TEST(KsEthernetTest, ClosedOrResetStreamIsFatal)
{
    Connected c;
    // After an orderly close, the next Receive reads end of stream and reports a fatal close.
    c.mServer.CloseClient();
    char buffer[4];
    TxComException error = CatchCom([&] { c.mEthernet->Receive(buffer, 4); });
    EXPECT_STREQ(error.what(), "Error in Receive ( connection close ).");
    EXPECT_TRUE(error.IsFatal());

    Connected reset;
    // The local stack learns of a reset only on a later send, hence the loop of sends.
    reset.mServer.CloseClient(true);
    error = CatchCom([&] {
        // The first send may still be accepted locally; the reset shows on
        // the next ones at the latest.
        for (int i = 0; i < 100; ++i) {
            reset.mEthernet->Send("x", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_STREQ(error.what(), "Error in Send (connection close.).");
    EXPECT_TRUE(error.IsFatal());
    // The reset keeps its own error code while sharing the close message.
    EXPECT_EQ(error.GetErrorCode(), KsSocketError::CONNECTION_RESET);

    // A zero-byte send on the first connection gets the same fatal close message.
    const TxComException zero = CatchCom([&] { c.mEthernet->Send("x", 0); });
    EXPECT_STREQ(zero.what(), "Error in Send (connection close.).");
    EXPECT_TRUE(zero.IsFatal());
}

TEST(KsEthernetTest, OperationsWithoutConnection)
{
    std::unique_ptr<KsConnectionInfoEthernet> info(NewInfo(sSensorAddress, 1, 100));
    KsEthernet ethernet(info.get());
    EXPECT_FALSE(ethernet.IsConnected());
    char buffer[2];
    // With no socket yet, the send fails with the EBADF text.
    EXPECT_EQ(std::string(CatchCom([&] { ethernet.Send("ab", 2); }).what()),
              "Error in Send (send): " + KsSocketError::Text(EBADF));
    const TxComException receive = CatchCom([&] { ethernet.Receive(buffer, 2); });
    // Receive without a socket reports error code 1, the same code the empty UDP datagram gives
    // below.
    EXPECT_EQ(receive.GetErrorCode(), 1);
    // Flushing and disconnecting with no connection do nothing rather than throw.
    EXPECT_NO_THROW(ethernet.FlushReceive());
    EXPECT_NO_THROW(ethernet.Disconnect());
    EXPECT_THROW(ethernet.GetLocalAddress(), TxComException);
    EXPECT_THROW(ethernet.IsUDPDataAvailable(0), TxComException);
}

TEST(KsEthernetTest, FlushReceiveDropsWhatIsWaiting)
{
    Connected c;
    // 700 bytes are sent, then 10 ms pass so they reach the local receive buffer before the flush.
    c.mServer.Send(std::string(700, 'z'));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    c.mEthernet->FlushReceive();
    c.mServer.Send("ok");
    char buffer[2];
    c.mEthernet->Receive(buffer, 2);
    // Only the bytes sent after the flush are read.
    EXPECT_EQ(std::string(buffer, 2), "ok");
}

// ---- UDP -------------------------------------------------------------------

TEST(KsEthernetTest, UdpDatagramsBothWays)
{
    std::unique_ptr<KsConnectionInfoEthernet> info(NewInfo(sSensorAddress, 0, 100));
    KsEthernet ethernet(info.get());
    // Local port 0 lets the system pick a port; GetLocalUDPPort reports the one chosen.
    ethernet.OpenUDPSocket(0, 200, true);
    const uint16_t port = ethernet.GetLocalUDPPort();
    ASSERT_NE(port, 0);
    // 0 means no datagram is waiting; the argument is how long to wait.
    EXPECT_EQ(ethernet.IsUDPDataAvailable(0), 0);

    UdpSocket peer(sForeignAddress);
    peer.SendTo(sSensorAddress, port, {1, 2, 3});
    // 1 once the datagram has arrived within the wait.
    EXPECT_EQ(ethernet.IsUDPDataAvailable(500000), 1);
    std::string from;
    uint16_t fromPort = 0;
    char buffer[16];
    // Returns the datagram length and fills in the sender's address text and port.
    EXPECT_EQ(ethernet.ReceiveFromUDP(from, fromPort, buffer, sizeof(buffer)), 3u);
    EXPECT_EQ(from, sForeignAddress);
    EXPECT_EQ(fromPort, peer.Port());

    EXPECT_EQ(ethernet.SendToUDP(sForeignAddress, peer.Port(), "abcd", 4), 4);
    char answer[8] = {};
    EXPECT_EQ(::recv(peer.Fd(), answer, sizeof(answer), 0), 4);
    EXPECT_STREQ(answer, "abcd");
    // A text that is not a dotted address is refused.
    EXPECT_THROW(ethernet.SendToUDP("not an address", 1, "x", 1), TxComException);

    ethernet.CloseUDPSocket();
    // After closing, the UDP calls throw as they did before opening.
    EXPECT_THROW(ethernet.IsUDPDataAvailable(0), TxComException);
}

TEST(KsEthernetTest, UdpReceiveFailures)
{
    std::unique_ptr<KsConnectionInfoEthernet> info(NewInfo(sSensorAddress, 4321, 100));
    KsEthernet ethernet(info.get());
    ethernet.OpenUDPSocket(0, 20, true);
    const uint16_t port = ethernet.GetLocalUDPPort();
    std::string from;
    uint16_t fromPort = 0;
    char buffer[4];

    TxComException error = CatchCom([&] { ethernet.ReceiveFromUDP(from, fromPort, buffer, sizeof(buffer)); });
    // The time-out message names the description's address and port (4321), not the local UDP
    // port.
    EXPECT_STREQ(error.what(),
                 "Error to receive UDP data on address: 127.0.0.1 on port: 4321 (10060: Connection timed out)");
    EXPECT_EQ(error.GetErrorCode(), KsSocketError::TIMED_OUT);

    UdpSocket peer(sSensorAddress);
    // An empty datagram is reported like a closed stream, but unlike TCP it is not fatal.
    peer.SendTo(sSensorAddress, port, {});
    ASSERT_EQ(ethernet.IsUDPDataAvailable(500000), 1);
    error = CatchCom([&] { ethernet.ReceiveFromUDP(from, fromPort, buffer, sizeof(buffer)); });
    EXPECT_STREQ(error.what(), "Error in Receive ( connection close ).");
    EXPECT_EQ(error.GetErrorCode(), 1);
    EXPECT_FALSE(error.IsFatal());

    // Larger than the buffer: refused, not cut.
    peer.SendTo(sSensorAddress, port, {1, 2, 3, 4, 5});
    ASSERT_EQ(ethernet.IsUDPDataAvailable(500000), 1);
    // A 5-byte datagram does not fit 4 bytes, so it is refused with EMSGSIZE.
    error = CatchCom([&] { ethernet.ReceiveFromUDP(from, fromPort, buffer, sizeof(buffer)); });
    EXPECT_EQ(error.GetErrorCode(), EMSGSIZE);
}

// The receive that does not wait: nothing on an empty socket (at once, even
// with a long receive time-out), each waiting datagram with its sender, and
// the failures of ReceiveFromUDP with the sender filled in.
TEST(KsEthernetTest, UdpReceiveWaitingTakesOnlyWhatIsQueued)
{
    std::unique_ptr<KsConnectionInfoEthernet> info(NewInfo(sSensorAddress, 0, 100));
    KsEthernet ethernet(info.get());
    uint32_t from = 0;
    uint16_t fromPort = 0;
    char buffer[4];
    // Without a UDP socket the call throws instead of reporting nothing.
    EXPECT_THROW(ethernet.ReceiveWaitingFromUDP(from, fromPort, buffer, sizeof(buffer)), TxComException);

    // A long receive time-out; the next check shows that ReceiveWaitingFromUDP does not wait for
    // it.
    ethernet.OpenUDPSocket(0, 60000, true);
    const uint16_t port = ethernet.GetLocalUDPPort();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ethernet.ReceiveWaitingFromUDP(from, fromPort, buffer, sizeof(buffer)).has_value());
    // Far below the time-out: an empty queue gives nullopt at once.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    UdpSocket peer(sForeignAddress);
    // Three datagrams are queued in order (two bytes, empty, five bytes), and the calls below take
    // them one per call.
    peer.SendTo(sSensorAddress, port, {7, 8});
    peer.SendTo(sSensorAddress, port, {});
    peer.SendTo(sSensorAddress, port, {1, 2, 3, 4, 5});
    ASSERT_EQ(ethernet.IsUDPDataAvailable(500000), 1);
    // Returns the length. The sender comes back as the raw network-order address, compared with
    // s_addr from inet_pton.
    const std::optional<uint32_t> received = ethernet.ReceiveWaitingFromUDP(from, fromPort, buffer, sizeof(buffer));
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, 2u);
    EXPECT_EQ(std::string(buffer, 2), std::string("\x07\x08"));
    in_addr expected{};
    inet_pton(AF_INET, sForeignAddress, &expected);
    EXPECT_EQ(from, expected.s_addr);
    EXPECT_EQ(fromPort, peer.Port());

    // Cleared so that the next check shows the failing call fills in the sender.
    from = 0;
    fromPort = 0;
    TxComException error = CatchCom([&] { ethernet.ReceiveWaitingFromUDP(from, fromPort, buffer, sizeof(buffer)); });
    EXPECT_STREQ(error.what(), "Error in Receive ( connection close ).");
    EXPECT_EQ(from, expected.s_addr);
    EXPECT_EQ(fromPort, peer.Port());
    error = CatchCom([&] { ethernet.ReceiveWaitingFromUDP(from, fromPort, buffer, sizeof(buffer)); });
    // The oversized third datagram gives EMSGSIZE, after which the queue is empty.
    EXPECT_EQ(error.GetErrorCode(), EMSGSIZE);
    EXPECT_FALSE(ethernet.ReceiveWaitingFromUDP(from, fromPort, buffer, sizeof(buffer)).has_value());
}

// ---- Discovery -------------------------------------------------------------

TEST(KsEthernetTest, DiscoveryFindsEachReplyLayoutOnLoopback)
{
    using Layout = KsDiscoveryReply::Layout;
    struct Sensor
    {
        const char* mAddress;
        Layout mLayout;
        uint16_t mDeviceType;
    };
    const std::vector<Sensor> sensors = {{"127.0.0.2", Layout::A, 21},
                                         {"127.0.0.3", Layout::B, 0},
                                         {"127.0.0.4", Layout::C, 18},
                                         {"127.0.0.5", Layout::D, 6}};
    std::vector<std::unique_ptr<SimEthernetSensor>> sims;
    uint16_t discoveryPort = 0;
    // The first sim gets discovery port 0 and picks one; each later sim is given that same port,
    // so one broadcast reaches all four.
    for (const Sensor& sensor : sensors) {
        SimEthernetSensor::Settings settings = SensorSettings("", sensor.mAddress);
        settings.mReplyLayout = sensor.mLayout;
        settings.mDeviceType = sensor.mDeviceType;
        settings.mName = std::string("sim ") + sensor.mAddress;
        settings.mDiscoveryPort = discoveryPort;
        sims.push_back(std::make_unique<SimEthernetSensor>(settings));
        sims.back()->Start();
        discoveryPort = sims.back()->GetDiscoveryPort();
    }
    // The scoped loopback network is set up on the shared discovery port for the rest of the test.
    ScopedLoopbackNetwork loopback(discoveryPort);

    std::vector<std::unique_ptr<KsConnectionInfo>> found;
    for (KsConnectionInfo* info : KsEthernet::GetDeviceList(100, false)) {
        // GetDeviceList gives raw pointers the caller owns; wrapping them frees them at the end.
        found.emplace_back(info);
    }
    // Each sensor answers both requests; one description per sensor.
    ASSERT_EQ(found.size(), sensors.size());
    for (size_t i = 0; i < sensors.size(); ++i) {
        const auto it = std::find_if(found.begin(), found.end(), [&](const auto& aInfo) {
            return aInfo->GetAddress() == sensors[i].mAddress;
        });
        ASSERT_NE(it, found.end()) << sensors[i].mAddress;
        const auto* info = dynamic_cast<const KsConnectionInfoEthernet*>(it->get());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->GetDisplayName(), std::string("sim ") + sensors[i].mAddress);
        // Layout D carries no port, so its description has 48620; the others report the sim's TCP
        // port.
        const uint32_t port = sensors[i].mLayout == Layout::D ? 48620u : sims[i]->GetTcpPort();
        EXPECT_EQ(info->GetPort(), port);
    }
    for (const auto& sim : sims) {
        // Each sim saw two requests, so one description per sensor means the duplicate answers
        // were merged.
        EXPECT_EQ(sim->GetDiscoveryRequestCount(), 2u);
    }
}

TEST(KsEthernetTest, DiscoveryIgnoresMalformedReplies)
{
    SimEthernetSensor good(SensorSettings("", "127.0.0.2"));
    good.Start();
    SimEthernetSensor::Settings badSettings = SensorSettings("", "127.0.0.3");
    // Shares the good sensor's discovery port.
    badSettings.mDiscoveryPort = good.GetDiscoveryPort();
    SimEthernetSensor bad(badSettings);
    bad.Start();

    std::vector<uint8_t> truncated = bad.BuildDiscoveryReply();
    truncated.resize(16); // the answer header alone
    std::vector<uint8_t> failed = bad.BuildDiscoveryReply();
    failed[2] = 1; // answer code
    // One scripted reply per request, both unusable: the header alone, and answer code 1.
    bad.ScriptDiscoveryReplies({truncated, failed});

    ScopedLoopbackNetwork loopback(good.GetDiscoveryPort());
    std::vector<std::unique_ptr<KsConnectionInfo>> found;
    for (KsConnectionInfo* info : KsEthernet::GetDeviceList(100, false)) {
        found.emplace_back(info);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->GetAddress(), "127.0.0.2");
    // The bad sensor was asked both times, so it is missing from the list because of its replies,
    // not because requests went astray.
    EXPECT_EQ(bad.GetDiscoveryRequestCount(), 2u);
}

// Replies shorter than their layout and datagrams longer than the receive
// buffer still list their sensor, with what arrived of each field.
TEST(KsEthernetTest, DiscoveryReadsShortAndOversizedReplies)
{
    SimEthernetSensor::Settings shortSettings = SensorSettings("", "127.0.0.2");
    shortSettings.mName = "short";
    SimEthernetSensor shortReply(shortSettings);
    shortReply.Start();
    SimEthernetSensor::Settings longSettings = SensorSettings("", "127.0.0.3");
    longSettings.mName = "long";
    longSettings.mDiscoveryPort = shortReply.GetDiscoveryPort();
    SimEthernetSensor longReply(longSettings);
    longReply.Start();

    // Layout A cut after the first byte of its flag word (232), which holds
    // bit 0x04 (state code 3); the name (168) is inside.
    std::vector<uint8_t> cut = shortReply.BuildDiscoveryReply();
    // Resizes, then sets the first flag byte, as in the parser's cut cases.
    cut.resize(233);
    cut[232] = 0x14;
    // Layout A followed by bytes up to 1,100.
    std::vector<uint8_t> oversized = longReply.BuildDiscoveryReply();
    // Pads with 0xEE to 1,100 bytes. The receive buffer keeps the first 1,024, which still hold
    // the whole layout-A reply.
    oversized.resize(1100, 0xEE);
    // Scripted twice, once per discovery request.
    shortReply.ScriptDiscoveryReplies({cut, cut});
    longReply.ScriptDiscoveryReplies({oversized, oversized});

    ScopedLoopbackNetwork loopback(shortReply.GetDiscoveryPort());
    std::vector<std::unique_ptr<KsConnectionInfo>> found;
    for (KsConnectionInfo* info : KsEthernet::GetDeviceList(100, false)) {
        found.emplace_back(info);
    }
    ASSERT_EQ(found.size(), 2u);
    for (const auto& [address, name, port] :
         {std::tuple{"127.0.0.2", "short", shortReply.GetTcpPort()}, std::tuple{"127.0.0.3", "long", longReply.GetTcpPort()}}) {
        SCOPED_TRACE(address);
        const auto it = std::find_if(found.begin(), found.end(),
                                     [&](const auto& aInfo) { return aInfo->GetAddress() == address; });
        ASSERT_NE(it, found.end());
        const auto* info = dynamic_cast<const KsConnectionInfoEthernet*>(it->get());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->GetDisplayName(), name);
        // Ports come from the reply bytes that arrived, so both show the sim's TCP port.
        EXPECT_EQ(info->GetPort(), port);
        if (std::string(name) == "short") {
            // Only the cut reply's state is checked: its first flag byte 0x14 gives 3.
            EXPECT_EQ(info->GetStateCode(), 3u);
        }
    }
}

TEST(KsEthernetTest, DiscoveryWithoutUsableInterface)
{
    ScopedLoopbackNetwork loopback(FreeUdpPort());
    // An allowed-interface list that names no real interface leaves nothing to bind, so opening
    // fails and GetDeviceList passes the error on.
    KsNetworkInterfaceList::SetAllowedInterfaces({"no-such-interface"});
    EXPECT_STREQ(CatchCom([] { KsEthernet::OpenBroadcastSockets(); }).what(), "Failed to open & bind socket.");
    EXPECT_STREQ(CatchCom([] { KsEthernet::GetDeviceList(10, false); }).what(), "Failed to open & bind socket.");

    // A source that throws gives a different message from the same open step.
    KsNetworkInterfaceList::SetSource([]() -> std::vector<KsNetworkInterfaceList::Entry> {
        throw std::runtime_error("no table");
    });
    EXPECT_STREQ(CatchCom([] { KsEthernet::OpenBroadcastSockets(); }).what(),
                 "Failed to get ip / subnet mask (GetIpAddrTable).");

    // Broadcasting over no sockets is an error, while reading replies from no sockets just gives
    // an empty list.
    EXPECT_STREQ(CatchCom([] { KsEthernet::BroadcastDiscoveryRequest({}, false); }).what(),
                 "Failed to broadcast request.");
    EXPECT_TRUE(KsEthernet::ReadDiscoveryReplies({}).empty());
}

TEST(KsEthernetTest, BroadcastSocketsAreBoundToTheDiscoveryPort)
{
    const uint16_t port = FreeUdpPort();
    ScopedLoopbackNetwork loopback(port);
    EXPECT_EQ(KsEthernet::GetDiscoveryPort(), port);
    std::vector<KsEthernet::BroadcastSocket> sockets = KsEthernet::OpenBroadcastSockets();
    // Exactly one socket, for the loopback interface.
    ASSERT_EQ(sockets.size(), 1u);
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    getsockname(sockets[0].mSocket, reinterpret_cast<sockaddr*>(&local), &length);
    EXPECT_EQ(ntohs(local.sin_port), port);
    EXPECT_EQ(ntohl(local.sin_addr.s_addr), 0x7F000001u);
    // The broadcast address is the local address with its low 24 bits set: 0x7F000001 becomes
    // 0x7FFFFFFF.
    EXPECT_EQ(ntohl(sockets[0].mBroadcastAddress), 0x7FFFFFFFu);
    // CloseSocket returns the invalid handle for the caller to store; closing the old handle again
    // throws.
    EXPECT_EQ(KsEthernet::CloseSocket(sockets[0].mSocket), KsEthernet::INVALID_SOCKET_HANDLE);
    EXPECT_THROW(KsEthernet::CloseSocket(sockets[0].mSocket), TxComException);
}

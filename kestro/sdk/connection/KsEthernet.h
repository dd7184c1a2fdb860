#pragma once

#include "connection/KsInterfaceEthernet.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KestroConnection {

class KsConnectionInfo;
class KsConnectionInfoEthernet;

// The Ethernet interface layer over POSIX sockets: one TCP client socket for
// request/answer traffic and one UDP socket for data streams, both with the
// description's time-outs (poll before each transfer, SO_RCVTIMEO /
// SO_SNDTIMEO on the socket), and sensor discovery by UDP broadcast.
//
// Failures are KestroException::TxComException; error codes and error texts
// use the numbers of KsSocketError (a receive time-out is 10060). A closed
// or reset stream, and a send or receive time-out reported by the socket
// itself, are fatal; a poll time-out is not (TxTimeoutException). Sends never
// raise SIGPIPE (MSG_NOSIGNAL).
//
// Discovery sends the two requests of KsDiscoveryReply on every local IPv4
// interface of KsNetworkInterfaceList (which tests and settings can restrict)
// to the discovery port (48620 unless SetDiscoveryPort changed it), from a
// socket bound to the interface's address and that port, and collects the
// replies that arrive on those sockets. Replies from any sender are read;
// each is checked and bounded by KsDiscoveryReply::Parse.
//
// Not locked: one thread uses an instance at a time. Discovery uses its own
// sockets and may run beside an open connection.
class KsEthernet : public KsInterfaceEthernet
{
public:
    using Socket = int;
    static constexpr Socket INVALID_SOCKET_HANDLE = -1;
    // SO_RCVBUF of the TCP socket.
    static constexpr int TCP_RECEIVE_BUFFER_SIZE = 100000;
    // Discovery listens on at most this many sockets.
    static constexpr size_t MAX_DISCOVERY_SOCKETS = 64;
    // poll time-out of ReadDiscoveryReplies.
    static constexpr uint32_t DISCOVERY_POLL_MICROSECONDS = 512;

    struct BroadcastSocket
    {
        Socket mSocket = INVALID_SOCKET_HANDLE;
        // Broadcast address of the socket's interface (address | ~mask),
        // network byte order.
        uint32_t mBroadcastAddress = 0;
    };

    // Takes the device type from the description. A null description:
    // std::invalid_argument.
    explicit KsEthernet(KsConnectionInfoEthernet* aInfo, KsConnection* aLowerInterface = nullptr);
    // Disconnects; a failure there is not reported.
    ~KsEthernet() override;

    // Opens the TCP connection to the description's IP address and port.
    // Failures: "Failed to initialize socket (getaddrinfo): ", "(socket): ",
    // "(connect): " + error text (a connect that does not complete within
    // the description's time-out gives the time-out error), "Unable to set
    // option on TCP socket" + error text, "Failed to set socket option
    // SO_RCVTIMEO (setsockopt): " / "SO_SNDTIMEO" + error text. Nothing stays
    // open after a failure. A connection already open is closed first.
    void Connect() override;
    // Closes the TCP socket and the UDP socket when open.
    void Disconnect() override;
    bool IsConnected() const override;

    int Send(const char* aData, uint32_t aLength) override;
    uint32_t Receive(char* aBuffer, uint32_t aLength) override;
    void FlushReceive() override;
    uint32_t GetLocalAddress() override;

    int SendToUDP(const std::string& aAddress, uint16_t aPort, const char* aData, uint32_t aLength) override;
    // A datagram longer than aSize is not truncated: it fails like a socket
    // error (error code EMSGSIZE). A receive time-out fails with error code
    // KsSocketError::TIMED_OUT; an empty datagram with "Error in Receive (
    // connection close )." (code 1, not fatal).
    uint32_t ReceiveFromUDP(std::string& aFromAddress, uint16_t& aFromPort, char* aBuffer,
                            uint32_t aSize) override;
    // Opens the UDP socket (closing one that is open): receive time-out,
    // the description's receive buffer size, the description's multicast
    // group when it has one, and with aBindPort a bind to any address and
    // aPort (0: a free port).
    void OpenUDPSocket(uint16_t aPort, uint32_t aReceiveTimeoutMs, bool aBindPort) override;
    // With true, the next OpenUDPSocket sets SO_REUSEADDR before binding, so
    // that the any-address bind can sit beside sockets bound to a specific
    // address on the same port that also set it. Off by default.
    void SetUDPAddressReuse(bool aReuse);
    void CloseUDPSocket() override;
    uint16_t GetLocalUDPPort() override;
    int IsUDPDataAvailable(uint32_t aTimeoutMicroseconds) override;
    // One system call: a receive that does not wait (MSG_DONTWAIT). Fails
    // like ReceiveFromUDP, and like IsUDPDataAvailable while the socket is
    // closed.
    std::optional<uint32_t> ReceiveWaitingFromUDP(uint32_t& aFromAddress, uint16_t& aFromPort, char* aBuffer,
                                                  uint32_t aSize) override;

    // ---- Discovery -----------------------------------------------------

    // One UDP socket per allowed local IPv4 address, with SO_BROADCAST and
    // SO_REUSEADDR, bound to that address and the discovery port; addresses
    // whose socket fails are skipped. Throws "Failed to get ip / subnet mask
    // (GetIpAddrTable)." when the interface list cannot be read and "Failed
    // to open & bind socket." when no socket could be opened.
    static std::vector<BroadcastSocket> OpenBroadcastSockets();
    // Sends the version 1 and then the version 2 request on every socket to
    // the discovery port of 255.255.255.255 (aLimitedBroadcast) or of the
    // socket's broadcast address. "Failed to broadcast request." when the
    // list is empty or no request could be sent at all.
    static void BroadcastDiscoveryRequest(const std::vector<BroadcastSocket>& aSockets, bool aLimitedBroadcast);
    // Calls aSend for every socket (true: that socket's send succeeded).
    // "Failed to broadcast request." when the list is empty or no send
    // succeeded.
    static void SendOnEverySocket(const std::vector<BroadcastSocket>& aSockets,
                                  const std::function<bool(const BroadcastSocket&)>& aSend);
    // Reads, without waiting longer than DISCOVERY_POLL_MICROSECONDS for
    // each round, the replies that have arrived on the sockets, and returns
    // one new description per usable reply in arrival order (the caller owns
    // them). A reply with the same IP address and port as one already
    // collected is dropped.
    static std::vector<KsConnectionInfo*> ReadDiscoveryReplies(const std::vector<BroadcastSocket>& aSockets);
    // OpenBroadcastSockets, BroadcastDiscoveryRequest, a wait of aTimeoutMs
    // (KestroCore::SleepMilliseconds), ReadDiscoveryReplies; the sockets are
    // closed in every case.
    static std::vector<KsConnectionInfo*> GetDeviceList(uint32_t aTimeoutMs, bool aLimitedBroadcast);
    // Closes the socket; returns INVALID_SOCKET_HANDLE. Failure: "Failed to
    // close socket: " + error text.
    static Socket CloseSocket(Socket aSocket);

    // Process-wide UDP port of discovery requests and of the sockets that
    // send them (default 48620).
    static void SetDiscoveryPort(uint16_t aPort);
    static uint16_t GetDiscoveryPort();

private:
    // Waits for the TCP socket; false on time-out. aWhat names the check in
    // the error text of a failing poll.
    bool WaitTcp(short aEvents, const char* aWhat);
    void SetTcpReceiveTimeout(uint32_t aMilliseconds);
    std::string UdpErrorText(const std::string& aPrefix) const;
    int GetTimeoutMs() const;

    Socket mTcpSocket = INVALID_SOCKET_HANDLE;
    Socket mUdpSocket = INVALID_SOCKET_HANDLE;
    bool mConnected = false;
    bool mUdpAddressReuse = false;
};

} // namespace KestroConnection

#pragma once

#include <cstdint>
#include <string>

namespace KestroConnection {

// The receiving UDP socket of a sensor data stream (IPv4, POSIX sockets).
//
// Unlike the general UDP socket of KsEthernet it binds to one local address
// (the interface that reaches the sensor) when asked, and it tells how much
// of the requested receive buffer the system granted. A datagram larger than
// the caller's buffer is refused rather than cut (MSG_TRUNC gives its real
// length).
//
// Failures are KestroException::TxComException with the numbers of
// KsSocketError: a receive time-out is KsSocketError::TIMED_OUT (10060).
//
// Not locked: one thread receives at a time; Close runs when no receive is in
// progress.
class KsUdpReceiveSocket
{
public:
    KsUdpReceiveSocket();
    // Closes the socket.
    ~KsUdpReceiveSocket();

    KsUdpReceiveSocket(const KsUdpReceiveSocket&) = delete;
    KsUdpReceiveSocket& operator=(const KsUdpReceiveSocket&) = delete;

    // Opens the socket (closing one that is open): receive time-out in
    // milliseconds (0: none), receive buffer (SO_RCVBUF) of the requested
    // size, then a bind to aLocalAddress (dotted text; empty or "0.0.0.0":
    // every interface) and aPort (0: a free port). Failures: "Unable to open
    // the socket with UDP protocol.", "Unable to set option on UDP socket " +
    // error text, "Unable to set bind UDP socket(<code>)"; nothing stays
    // open after a failure.
    void Open(const std::string& aLocalAddress, uint16_t aPort, uint32_t aReceiveTimeoutMs,
              uint32_t aReceiveBufferSize);
    void Close();
    bool IsOpen() const;

    // Receives one datagram into aBuffer and tells its sender. A time-out
    // fails with error code 10060; a datagram longer than aSize fails with
    // the EMSGSIZE code; an empty datagram fails with "Error in Receive (
    // connection close )." (code 1). The sender is filled in every case
    // where a datagram arrived.
    uint32_t Receive(uint8_t* aBuffer, uint32_t aSize, std::string& aFromAddress, uint16_t& aFromPort);

    // The bound port and address; 0 / empty while closed.
    uint16_t GetLocalPort() const;
    std::string GetLocalAddress() const;

    // The usable receive buffer the system granted at Open, in bytes (Linux
    // reports twice the usable size; this is the usable size), and the size
    // that was requested.
    uint32_t GetGrantedReceiveBufferSize() const;
    uint32_t GetRequestedReceiveBufferSize() const;

    // The local IPv4 address (dotted text) from which this host reaches
    // aRemoteAddress, as the routing table chooses it; empty when it cannot
    // be told (no route, not an IPv4 unicast address). Sends nothing.
    static std::string FindLocalAddressTowards(const std::string& aRemoteAddress);

    // True for a dotted IPv4 address in 224.0.0.0/4.
    static bool IsMulticastAddress(const std::string& aAddress);

private:
    int mSocket = -1;
    uint32_t mGranted = 0;
    uint32_t mRequested = 0;
};

} // namespace KestroConnection

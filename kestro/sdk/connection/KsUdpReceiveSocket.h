#pragma once

#include "connection/TxComException.h"

#include <cstdint>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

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

    // Receive without waiting: false at once when no datagram is waiting;
    // otherwise as Receive, the length in aLength.
    bool TryReceive(uint8_t* aBuffer, uint32_t aSize, std::string& aFromAddress, uint16_t& aFromPort,
                    uint32_t& aLength);

    // Waits until a datagram is waiting (true), or aWakeFd (an eventfd or a
    // pipe's read end; -1: none) becomes readable (false, nothing read from
    // it). When the receive time-out passes first it fails as Receive does
    // on a time-out (error code 10060), so a receive thread that waits here
    // can be woken at once and still reports one time-out per time-out of
    // silence.
    bool WaitForDatagram(int aWakeFd);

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

    // The steps of opening and reading an IPv4 UDP socket, shared with the
    // UDP socket of KsEthernet so both report failures alike.
    // A new socket (close-on-exec); failure: "Unable to open the socket with
    // UDP protocol.".
    static int CreateSocket();
    // The failure of a socket option: "Unable to set option on UDP socket " +
    // error text, with the KsSocketError code of aError.
    static KestroException::TxComException OptionFailure(int aError);
    // SO_RCVTIMEO of aMilliseconds (0: none); failure: OptionFailure.
    static void SetReceiveTimeout(int aSocket, uint32_t aMilliseconds);
    // SO_RCVBUF of aBytes; failure: OptionFailure.
    static void SetReceiveBufferSize(int aSocket, int aBytes);
    // Binds to aAddress:aPort; failure: "Unable to set bind UDP
    // socket(<code>)".
    static void Bind(int aSocket, const in_addr& aAddress, uint16_t aPort);
    // recvfrom resumed after a signal, with MSG_TRUNC and aFlags (e.g.
    // MSG_DONTWAIT): the result is the datagram's real length, larger than
    // aSize when it did not fit; -1 with errno on failure.
    static ssize_t ReceiveFrom(int aSocket, void* aBuffer, uint32_t aSize, sockaddr_in& aFrom, int aFlags = 0);

private:
    // Receive and TryReceive (aFlags MSG_DONTWAIT: false when none waits).
    bool ReceiveWithFlags(uint8_t* aBuffer, uint32_t aSize, std::string& aFromAddress, uint16_t& aFromPort,
                          int aFlags, uint32_t& aLength);

    int mSocket = -1;
    uint32_t mTimeoutMs = 0;
    uint32_t mGranted = 0;
    uint32_t mRequested = 0;
    // The text of the last sender's address: a stream's datagrams come
    // from one sender, whose address is then not formatted again.
    in_addr mLastSender{};
    std::string mLastSenderText;
};

} // namespace KestroConnection

/*
 * Wraps one bound IPv4 UDP socket for receiving datagrams, plus static helpers that build,
 * configure, bind and read raw socket descriptors and that Open reuses. Open must succeed before
 * Receive, TryReceive or WaitForDatagram run; it records the time-out that WaitForDatagram reuses
 * and the buffer sizes that the getters report. Receive and TryReceive share ReceiveWithFlags,
 * which asks recvfrom for the real datagram length so oversized datagrams become errors, and
 * caches the text of the last sender's address. Every failure is thrown as a TxComException whose
 * code comes from KsSocketError, except where a fixed code is written out.
 */
#include "connection/KsUdpReceiveSocket.h"

#include "connection/KsSocketError.h"
#include "connection/TxComException.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace KestroConnection {

using KestroException::TxComException;

namespace {

std::string AddressText(const in_addr& aAddress)
{
    char text[INET_ADDRSTRLEN] = {};
    // The buffer starts zero-filled, so the returned text is always terminated.
    inet_ntop(AF_INET, &aAddress, text, sizeof(text));
    return text;
}

bool ParseAddress(const std::string& aText, in_addr& aAddress)
{
    // inet_pton returns 1 only for a well-formed dotted IPv4 address; 0 and -1 both count as
    // failure here.
    return inet_pton(AF_INET, aText.c_str(), &aAddress) == 1;
}

// Closes a socket unless released (failure paths of Open).
struct SocketGuard
{
    // Setting mFd to -1 releases ownership, so the destructor leaves the descriptor open.
    int mFd;
    ~SocketGuard()
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
};

} // namespace

KsUdpReceiveSocket::KsUdpReceiveSocket() = default;

KsUdpReceiveSocket::~KsUdpReceiveSocket()
{
    Close();
}

void KsUdpReceiveSocket::Open(const std::string& aLocalAddress, uint16_t aPort, uint32_t aReceiveTimeoutMs,
                              uint32_t aReceiveBufferSize)
{
    // Any socket already open is closed first, so a failed Open leaves the object closed rather
    // than holding the old socket.
    Close();
    const int fd = CreateSocket();
    // Until guard.mFd is cleared below, every throw from the following steps closes fd.
    SocketGuard guard{fd};

    SetReceiveTimeout(fd, aReceiveTimeoutMs);
    // The request is capped at INT_MAX / 2 so it fits the int that SO_RCVBUF takes; for example
    // 4294967295 becomes 1073741823. A request of 0 skips the option and keeps the system default.
    const int requested = static_cast<int>(std::min<uint32_t>(aReceiveBufferSize, INT_MAX / 2));
    if (requested > 0) {
        SetReceiveBufferSize(fd, requested);
    }
    int granted = 0;
    socklen_t grantedLength = sizeof(granted);
    // The granted size is read back before binding, so mGranted reflects what the kernel actually
    // accepted.
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &grantedLength) != 0) {
        throw OptionFailure(errno);
    }

    in_addr local{};
    local.s_addr = htonl(INADDR_ANY);
    // An empty address keeps INADDR_ANY; text that does not parse is refused before bind with code
    // EINVAL.
    if (!aLocalAddress.empty() && !ParseAddress(aLocalAddress, local)) {
        throw TxComException("Unable to set bind UDP socket(" + std::to_string(EINVAL) + ")", EINVAL, false);
    }
    Bind(fd, local, aPort);

    // The members are only set once every step has succeeded, so a failure leaves them as Close
    // left them.
    guard.mFd = -1;
    mSocket = fd;
    mTimeoutMs = aReceiveTimeoutMs;
    mRequested = static_cast<uint32_t>(requested);
    // Linux doubles the value given to SO_RCVBUF for its own bookkeeping and
    // reports the doubled value.
    mGranted = static_cast<uint32_t>(granted) / 2;
}

void KsUdpReceiveSocket::Close()
{
    if (mSocket >= 0) {
        ::close(mSocket);
        mSocket = -1;
    }
    // The buffer sizes are reset even when no socket was open, so the getters return 0 while
    // closed.
    mGranted = 0;
    mRequested = 0;
}

bool KsUdpReceiveSocket::IsOpen() const
{
    return mSocket >= 0;
}

uint32_t KsUdpReceiveSocket::Receive(uint8_t* aBuffer, uint32_t aSize, std::string& aFromAddress,
                                     uint16_t& aFromPort)
{
    uint32_t length = 0;
    // Without MSG_DONTWAIT, ReceiveWithFlags either returns true or throws, so length is always
    // set when this returns. A time-out from SO_RCVTIMEO surfaces as EAGAIN and is thrown.
    ReceiveWithFlags(aBuffer, aSize, aFromAddress, aFromPort, 0, length);
    return length;
}

bool KsUdpReceiveSocket::TryReceive(uint8_t* aBuffer, uint32_t aSize, std::string& aFromAddress, uint16_t& aFromPort,
                                    uint32_t& aLength)
{
    return ReceiveWithFlags(aBuffer, aSize, aFromAddress, aFromPort, MSG_DONTWAIT, aLength);
}

bool KsUdpReceiveSocket::ReceiveWithFlags(uint8_t* aBuffer, uint32_t aSize, std::string& aFromAddress,
                                          uint16_t& aFromPort, int aFlags, uint32_t& aLength)
{
    sockaddr_in from{};
    // A datagram larger than the buffer is refused instead of silently cut.
    const ssize_t result = ReceiveFrom(mSocket, aBuffer, aSize, from, aFlags);
    // Only the non-blocking call treats "nothing waiting" as a normal false; a blocking receive
    // that gets EAGAIN has timed out and falls through to the throw.
    if (result < 0 && (aFlags & MSG_DONTWAIT) != 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return false;
    }
    if (result >= 0) {
        // The address is formatted again only when the sender changes or nothing is cached yet; an
        // empty cache forces formatting even for a sender whose address equals the
        // zero-initialised mLastSender.
        if (mLastSenderText.empty() || from.sin_addr.s_addr != mLastSender.s_addr) {
            mLastSender = from.sin_addr;
            mLastSenderText = AddressText(from.sin_addr);
        }
        aFromAddress = mLastSenderText;
        aFromPort = ntohs(from.sin_port);
    }
    // Because MSG_TRUNC reports the real length, a 2000-byte datagram read into a 1500-byte buffer
    // gives result 2000 and fails with EMSGSIZE; the sender fields were still filled above.
    if (result < 0 || static_cast<size_t>(result) > aSize) {
        const int error = result < 0 ? errno : EMSGSIZE;
        std::string message = "Error to receive UDP data on address: " + GetLocalAddress() +
                              " on port: " + std::to_string(GetLocalPort()) + " (" + KsSocketError::Text(error) + ")";
        if (result > 0) {
            message += " datagram of " + std::to_string(result) + " bytes from " + aFromAddress;
        }
        throw TxComException(message, KsSocketError::FromErrno(error), false);
    }
    // A zero-length datagram is reported as a closed connection with the fixed code 1, not as a
    // KsSocketError code.
    if (result == 0) {
        throw TxComException("Error in Receive ( connection close ).", 1, false);
    }
    aLength = static_cast<uint32_t>(result);
    return true;
}

bool KsUdpReceiveSocket::WaitForDatagram(int aWakeFd)
{
    pollfd descriptors[2] = {};
    descriptors[0].fd = mSocket;
    descriptors[0].events = POLLIN;
    descriptors[1].fd = aWakeFd;
    descriptors[1].events = POLLIN;
    // When there is no wake descriptor, only the first slot is passed to poll, so the -1 entry is
    // never examined.
    const nfds_t count = aWakeFd >= 0 ? 2 : 1;
    // A time-out of 0 means poll waits without limit; the deadline is then unused.
    const int timeout = mTimeoutMs == 0 ? -1 : static_cast<int>(std::min<uint32_t>(mTimeoutMs, INT_MAX));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
    for (;;) {
        int wait = timeout;
        if (timeout >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The remaining time is recomputed on each pass, so a poll restarted after EINTR does
            // not extend the total wait beyond the time-out.
            wait = left.count() < 0 ? 0 : static_cast<int>(left.count());
        }
        const int result = ::poll(descriptors, count, wait);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            throw TxComException("Error to receive UDP data on address: " + GetLocalAddress() +
                                     " on port: " + std::to_string(GetLocalPort()) + " (" +
                                     KsSocketError::Text(error) + ")",
                                 KsSocketError::FromErrno(error), false);
        }
        // The wake descriptor is checked before the socket, so a wake wins even when a datagram is
        // also waiting; the wake data is left unread for the caller.
        if (count == 2 && (descriptors[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            return false;
        }
        if (descriptors[0].revents != 0) {
            // A pending error of the socket is reported by the receive.
            return true;
        }
        // poll returned 0 only when the deadline passed; EAGAIN is reported so the code matches
        // that of a Receive that timed out through SO_RCVTIMEO.
        if (result == 0) {
            throw TxComException("Error to receive UDP data on address: " + GetLocalAddress() +
                                     " on port: " + std::to_string(GetLocalPort()) + " (" +
                                     KsSocketError::Text(EAGAIN) + ")",
                                 KsSocketError::FromErrno(EAGAIN), false);
        }
    }
}

uint16_t KsUdpReceiveSocket::GetLocalPort() const
{
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    // Returning 0 instead of throwing lets the error messages above call this while building a
    // message, even on a closed socket.
    if (mSocket < 0 || getsockname(mSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return 0;
    }
    return ntohs(local.sin_port);
}

std::string KsUdpReceiveSocket::GetLocalAddress() const
{
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (mSocket < 0 || getsockname(mSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return std::string();
    }
    return AddressText(local.sin_addr);
}

uint32_t KsUdpReceiveSocket::GetGrantedReceiveBufferSize() const
{
    return mGranted;
}

uint32_t KsUdpReceiveSocket::GetRequestedReceiveBufferSize() const
{
    return mRequested;
}

std::string KsUdpReceiveSocket::FindLocalAddressTowards(const std::string& aRemoteAddress)
{
    in_addr remote{};
    // The any, broadcast and multicast addresses have no single route source, so they are refused
    // before a socket is created.
    if (!ParseAddress(aRemoteAddress, remote) || remote.s_addr == htonl(INADDR_ANY) ||
        remote.s_addr == htonl(INADDR_BROADCAST) || IsMulticastAddress(aRemoteAddress)) {
        return std::string();
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        return std::string();
    }
    SocketGuard guard{fd};
    // Connecting a UDP socket only chooses the route and the source address;
    // no datagram leaves the host.
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr = remote;
    target.sin_port = htons(9);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) {
        return std::string();
    }
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_addr.s_addr == htonl(INADDR_ANY)) {
        return std::string();
    }
    return AddressText(local.sin_addr);
}

bool KsUdpReceiveSocket::IsMulticastAddress(const std::string& aAddress)
{
    in_addr address{};
    // IN_MULTICAST tests host byte order, hence the ntohl; text that does not parse is never
    // multicast.
    return ParseAddress(aAddress, address) && IN_MULTICAST(ntohl(address.s_addr));
}

int KsUdpReceiveSocket::CreateSocket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        throw TxComException("Unable to open the socket with UDP protocol.", KsSocketError::FromErrno(errno), false);
    }
    return fd;
}

TxComException KsUdpReceiveSocket::OptionFailure(int aError)
{
    return TxComException("Unable to set option on UDP socket " + KsSocketError::Text(aError),
                          KsSocketError::FromErrno(aError), false);
}

void KsUdpReceiveSocket::SetReceiveTimeout(int aSocket, uint32_t aMilliseconds)
{
    timeval timeout{};
    // The milliseconds are split into seconds and microseconds: 2500 becomes 2 s and 500000 µs. A
    // value of 0 gives a zero timeval, which means no time-out for SO_RCVTIMEO.
    timeout.tv_sec = static_cast<time_t>(aMilliseconds / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((aMilliseconds % 1000) * 1000);
    if (setsockopt(aSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
        throw OptionFailure(errno);
    }
}

void KsUdpReceiveSocket::SetReceiveBufferSize(int aSocket, int aBytes)
{
    if (setsockopt(aSocket, SOL_SOCKET, SO_RCVBUF, &aBytes, sizeof(aBytes)) != 0) {
        throw OptionFailure(errno);
    }
}

void KsUdpReceiveSocket::Bind(int aSocket, const in_addr& aAddress, uint16_t aPort)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = aAddress;
    local.sin_port = htons(aPort);
    if (::bind(aSocket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        // The errno is converted before the message is built, so the text and the exception carry
        // the same KsSocketError code.
        const int code = KsSocketError::FromErrno(errno);
        throw TxComException("Unable to set bind UDP socket(" + std::to_string(code) + ")", code, false);
    }
}

ssize_t KsUdpReceiveSocket::ReceiveFrom(int aSocket, void* aBuffer, uint32_t aSize, sockaddr_in& aFrom, int aFlags)
{
    ssize_t result;
    do {
        // The address length is reset on each attempt because recvfrom overwrites it.
        socklen_t length = sizeof(aFrom);
        result = ::recvfrom(aSocket, aBuffer, aSize, MSG_TRUNC | aFlags, reinterpret_cast<sockaddr*>(&aFrom),
                            &length);
    } while (result < 0 && errno == EINTR);
    return result;
}

} // namespace KestroConnection

/*
 * Gives a sensor description a TCP link, a UDP socket and network-wide discovery over BSD sockets.
 * Connect resolves the description's IPv4 address and port, connects without blocking within the
 * description's time-out and stores the socket; Send and Receive then loop over it, polling before
 * every call and throwing TxComException or TxTimeoutException. OpenUDPSocket sets up the separate
 * UDP socket used by the UDP send, receive and wait calls, and Disconnect or the destructor closes
 * both. GetDeviceList opens one broadcast socket per interface, sends both discovery request
 * versions, sleeps, then parses replies with KsDiscoveryReply into new descriptions; the discovery
 * port is shared process-wide.
 */
#include "connection/KsEthernet.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsDiscoveryReply.h"
#include "connection/KsNetworkInterfaceList.h"
#include "connection/KsSocketError.h"
#include "connection/KsUdpReceiveSocket.h"
#include "connection/TxComException.h"
#include "connection/TxTimeoutException.h"
#include "core/KsUtils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace KestroConnection {

using KestroException::TxComException;
using KestroException::TxTimeoutException;

namespace {

// Shared by every KsEthernet and by the static discovery calls, and atomic so a port stored on one
// thread is read correctly by discovery on another.
std::atomic<uint16_t> sDiscoveryPort{KsDiscoveryReply::DEFAULT_PORT};

// Splits milliseconds for SO_RCVTIMEO and SO_SNDTIMEO, e.g. 2500 gives 2 s and 500000 µs; 0 gives
// a zero timeval, which these options take as no time-out.
timeval ToTimeval(uint32_t aMilliseconds)
{
    timeval value{};
    value.tv_sec = static_cast<time_t>(aMilliseconds / 1000);
    value.tv_usec = static_cast<suseconds_t>((aMilliseconds % 1000) * 1000);
    return value;
}

// poll that resumes after a signal with the time left.
int PollRetrying(pollfd* aFds, nfds_t aCount, const timespec& aTimeout)
{
    timespec left = aTimeout;
    for (;;) {
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        const int result = ppoll(aFds, aCount, &left, nullptr);
        // Any outcome but an EINTR failure goes back to the caller, including 0 for a time-out;
        // errno stays as ppoll left it, for the caller to read.
        if (result >= 0 || errno != EINTR) {
            return result;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Subtracts the time spent in the interrupted ppoll, e.g. 1000 ms left and interrupted
        // after 300 ms retries with 700 ms; a negative remainder is clamped to 0, so the last
        // retry only checks readiness.
        const int64_t spent = (now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
        int64_t remaining = left.tv_sec * 1000000000LL + left.tv_nsec - spent;
        remaining = std::max<int64_t>(remaining, 0);
        left.tv_sec = static_cast<time_t>(remaining / 1000000000LL);
        left.tv_nsec = static_cast<long>(remaining % 1000000000LL);
    }
}

// Used for the TCP waits; GetTimeoutMs never passes a negative value, so e.g. 2000 becomes 2 s and
// 0 ns.
timespec Milliseconds(int aMilliseconds)
{
    timespec value{};
    value.tv_sec = aMilliseconds / 1000;
    value.tv_nsec = static_cast<long>(aMilliseconds % 1000) * 1000000L;
    return value;
}

// Used for the UDP and discovery waits, e.g. 1500000 µs becomes 1 s and 500000000 ns.
timespec Microseconds(uint32_t aMicroseconds)
{
    timespec value{};
    value.tv_sec = static_cast<time_t>(aMicroseconds / 1000000u);
    value.tv_nsec = static_cast<long>(aMicroseconds % 1000000u) * 1000L;
    return value;
}

// INET_ADDRSTRLEN holds the longest dotted IPv4 text; the result names reply senders and is
// compared in the duplicate check of discovery.
std::string AddressText(const in_addr& aAddress)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &aAddress, text, sizeof(text));
    return text;
}

// Closes a socket and ignores a failure (clean-up paths).
void CloseQuietly(int aSocket)
{
    // Skipping the invalid handle lets guards and destructors call this on sockets that were
    // already handed over or closed.
    if (aSocket != KsEthernet::INVALID_SOCKET_HANDLE) {
        ::close(aSocket);
    }
}

// Owns the result of getaddrinfo.
struct AddressListDeleter
{
    // Lets a unique_ptr free the getaddrinfo list on every exit path of Connect, throws included.
    void operator()(addrinfo* aList) const { freeaddrinfo(aList); }
};

} // namespace

KsEthernet::KsEthernet(KsConnectionInfoEthernet* aInfo, KsConnection* aLowerInterface)
    : KsInterfaceEthernet(aInfo, aLowerInterface)
{
    // Every later call reads address, port and time-outs from this description, so a null one is
    // refused here.
    if (aInfo == nullptr) {
        throw std::invalid_argument("The Ethernet interface needs an Ethernet connection description.");
    }
    SetDeviceType(aInfo->GetDeviceType());
}

KsEthernet::~KsEthernet()
{
    // Disconnect throws when a close fails; the handler then closes whichever handles are still
    // set, ignoring errors, so no exception leaves the destructor.
    try {
        Disconnect();
    } catch (...) {
        // A failing close is not reported from a destructor.
        CloseQuietly(mTcpSocket);
        CloseQuietly(mUdpSocket);
    }
}

int KsEthernet::GetTimeoutMs() const
{
    // Clamps the unsigned description time-out to int for ppoll, e.g. 4000000000 becomes INT_MAX.
    return static_cast<int>(std::min<uint32_t>(GetEthernetInfo()->GetTimeout(), INT_MAX));
}

// ---- TCP -------------------------------------------------------------------

void KsEthernet::Connect()
{
    // Calling Connect again drops the previous TCP connection first; the UDP socket is left alone.
    if (mTcpSocket != INVALID_SOCKET_HANDLE) {
        mTcpSocket = CloseSocket(mTcpSocket);
        mConnected = false;
    }
    const KsConnectionInfoEthernet* info = GetEthernetInfo();

    // IPv4 only, and only the first address getaddrinfo returns is tried.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(info->GetPort());
    const int resolved = getaddrinfo(info->GetIpAddress().c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        // EAI_SYSTEM means the reason is in errno; other codes are described by gai_strerror,
        // prefixed with the numeric code.
        const std::string text = resolved == EAI_SYSTEM ? KsSocketError::LastErrorText()
                                                        : std::to_string(resolved) + ": " + gai_strerror(resolved);
        throw TxComException("Failed to initialize socket (getaddrinfo): " + text, resolved, false);
    }
    std::unique_ptr<addrinfo, AddressListDeleter> addresses(found);

    // SOCK_CLOEXEC keeps the descriptor from passing into programs started with exec.
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0) {
        throw TxComException("Failed to initialize socket (socket): " + KsSocketError::LastErrorText(),
                             KsSocketError::FromErrno(errno), false);
    }
    // Closes the socket unless the connection is made.
    struct Guard
    {
        int mFd;
        ~Guard() { CloseQuietly(mFd); }
    } guard{fd};

    // Set before connecting, while the receive window is still to be negotiated.
    const int receiveBuffer = TCP_RECEIVE_BUFFER_SIZE;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer)) != 0) {
        const int error = errno;
        throw TxComException("Unable to set option on TCP socket" + KsSocketError::Text(error),
                             KsSocketError::FromErrno(error), false);
    }
    // These bound each blocking send and recv; Send and Receive also poll with the same time-out
    // before each call.
    const timeval timeout = ToTimeval(info->GetTimeout());
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
        throw TxComException("Failed to set socket option SO_RCVTIMEO (setsockopt): " +
                                 KsSocketError::LastErrorText(),
                             KsSocketError::FromErrno(errno), false);
    }
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0) {
        throw TxComException("Failed to set socket option SO_SNDTIMEO (setsockopt): " +
                                 KsSocketError::LastErrorText(),
                             KsSocketError::FromErrno(errno), false);
    }

    // Connect without blocking and wait for the result at most the
    // description's time-out.
    const int flags = fcntl(fd, F_GETFL, 0);
    // Non-blocking only for the connect; the saved flags are restored after success, so later send
    // and recv block up to their socket time-outs.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int error = 0;
    if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        error = errno;
        // An interrupted connect keeps going in the background, so EINTR is waited out like
        // EINPROGRESS, by polling for writability.
        if (error == EINPROGRESS || error == EINTR) {
            pollfd entry{fd, POLLOUT, 0};
            const int ready = PollRetrying(&entry, 1, Milliseconds(GetTimeoutMs()));
            if (ready < 0) {
                error = errno;
            } else if (ready == 0) {
                error = ETIMEDOUT;
            } else {
                // Writability only says the attempt ended; SO_ERROR yields 0 on success or the
                // failure, e.g. ECONNREFUSED.
                socklen_t length = sizeof(error);
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                    error = errno;
                }
            }
        }
    }
    // An immediate success leaves error at 0 and never waits.
    if (error != 0) {
        throw TxComException("Failed to initialize socket (connect): " + KsSocketError::Text(error),
                             KsSocketError::FromErrno(error), false);
    }
    fcntl(fd, F_SETFL, flags);

    // Disarms the guard so the socket survives; mConnected becomes true only here, after every
    // step succeeded.
    guard.mFd = INVALID_SOCKET_HANDLE;
    mTcpSocket = fd;
    mConnected = true;
}

void KsEthernet::Disconnect()
{
    // Cleared first, so IsConnected reports false even when a close below throws.
    mConnected = false;
    if (mTcpSocket != INVALID_SOCKET_HANDLE) {
        mTcpSocket = CloseSocket(mTcpSocket);
    }
    if (mUdpSocket != INVALID_SOCKET_HANDLE) {
        // Disconnect also closes the UDP socket from OpenUDPSocket.
        CloseUDPSocket();
    }
}

bool KsEthernet::IsConnected() const
{
    // Only Connect and Disconnect change this; a peer that closed is noticed by Send or Receive
    // throwing, not here.
    return mConnected;
}

// Returns false on time-out and true once the socket is ready, which includes POLLERR or POLLHUP;
// those then surface as an error from the following send or recv.
bool KsEthernet::WaitTcp(short aEvents, const char* aWhat)
{
    pollfd entry{mTcpSocket, aEvents, 0};
    const int ready = PollRetrying(&entry, 1, Milliseconds(GetTimeoutMs()));
    if (ready < 0) {
        const int error = errno;
        throw TxComException(std::string(aWhat) + KsSocketError::Text(error), KsSocketError::FromErrno(error),
                             false);
    }
    return ready > 0;
}

int KsEthernet::Send(const char* aData, uint32_t aLength)
{
    // Nothing is sent for zero bytes; the caller gets the connection-close exception with the
    // third argument true.
    if (aLength == 0) {
        throw TxComException("Error in Send (connection close.).", 0, true);
    }
    if (mTcpSocket == INVALID_SOCKET_HANDLE) {
        throw TxComException("Error in Send (send): " + KsSocketError::Text(EBADF), EBADF, false);
    }
    uint32_t sent = 0;
    // Loops because send may take only part of the data; each pass waits up to the full time-out
    // again, so three partial sends at 2000 ms may take close to 6000 ms.
    while (sent < aLength) {
        if (!WaitTcp(POLLOUT, "Error checking if data can be sent:")) {
            throw TxTimeoutException("Error in SelectTcpWrite() : Timeout on select", false);
        }
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process.
        const ssize_t result = ::send(mTcpSocket, aData + sent, aLength - sent, MSG_NOSIGNAL);
        if (result > 0) {
            sent += static_cast<uint32_t>(result);
            continue;
        }
        if (result < 0 && errno == EINTR) {
            continue;
        }
        // A send that returns 0 is treated as a reset connection.
        const int code = result == 0 ? KsSocketError::CONNECTION_RESET : KsSocketError::FromErrno(errno);
        if (code == KsSocketError::CONNECTION_ABORTED || code == KsSocketError::CONNECTION_RESET) {
            throw TxComException("Error in Send (connection close.).", code, true);
        }
        if (code == KsSocketError::TIMED_OUT) {
            throw TxComException("Timeout in Send (connection close.).", code, true);
        }
        throw TxComException("Error in Send (send): " + KsSocketError::LastErrorText(), code, false);
    }
    return static_cast<int>(sent);
}

// Returns only after exactly aLength bytes, or throws; there is no short read, so the caller must
// know how long the message is.
uint32_t KsEthernet::Receive(char* aBuffer, uint32_t aLength)
{
    if (mTcpSocket == INVALID_SOCKET_HANDLE) {
        throw TxComException("Error in Receive (recv): " + KsSocketError::Text(EBADF), 1, false);
    }
    uint32_t received = 0;
    while (received < aLength) {
        if (!WaitTcp(POLLIN, "Error checking for data availability:")) {
            throw TxTimeoutException("Error in recv() : Timeout on select", false);
        }
        const ssize_t result = ::recv(mTcpSocket, aBuffer + received, aLength - received, 0);
        if (result > 0) {
            received += static_cast<uint32_t>(result);
            continue;
        }
        // recv returns 0 when the peer shut the connection down.
        if (result == 0) {
            throw TxComException("Error in Receive ( connection close ).", 0, true);
        }
        if (errno == EINTR) {
            continue;
        }
        const int code = KsSocketError::FromErrno(errno);
        if (code == KsSocketError::CONNECTION_ABORTED || code == KsSocketError::CONNECTION_RESET) {
            throw TxComException("Error in Receive (connection close.).", code, true);
        }
        if (code == KsSocketError::TIMED_OUT) {
            throw TxComException("Timeout in Receive (connection close.).", code, true);
        }
        throw TxComException("Error in Receive (recv): " + KsSocketError::LastErrorText(), 1, false);
    }
    return received;
}

// Affects only blocking recv calls; the poll in WaitTcp keeps using the description's time-out.
void KsEthernet::SetTcpReceiveTimeout(uint32_t aMilliseconds)
{
    const timeval timeout = ToTimeval(aMilliseconds);
    if (setsockopt(mTcpSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
        throw TxComException("Failed to set socket option SO_RCVTIMEO (setsockopt): " +
                                 KsSocketError::LastErrorText(),
                             KsSocketError::FromErrno(errno), false);
    }
}

void KsEthernet::FlushReceive()
{
    if (mTcpSocket == INVALID_SOCKET_HANDLE) {
        return;
    }
    // With a 1 ms time-out, recv fails once nothing arrives within 1 ms and returns 0 when the
    // peer closed; either ends the draining loop. The description's time-out is then restored.
    SetTcpReceiveTimeout(1);
    char chunk[512];
    for (;;) {
        const ssize_t result = ::recv(mTcpSocket, chunk, sizeof(chunk), 0);
        if (result > 0 || (result < 0 && errno == EINTR)) {
            continue;
        }
        break;
    }
    SetTcpReceiveTimeout(GetEthernetInfo()->GetTimeout());
}

uint32_t KsEthernet::GetLocalAddress()
{
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (getsockname(mTcpSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        const int code = KsSocketError::FromErrno(errno);
        throw TxComException("Unable to get socket name(" + std::to_string(code) + ")", code, false);
    }
    return ntohl(local.sin_addr.s_addr);
}

// ---- UDP -------------------------------------------------------------------

std::string KsEthernet::UdpErrorText(const std::string& aPrefix) const
{
    const KsConnectionInfoEthernet* info = GetEthernetInfo();
    return aPrefix + info->GetIpAddress() + " on port: " + std::to_string(info->GetPort());
}

void KsEthernet::OpenUDPSocket(uint16_t aPort, uint32_t aReceiveTimeoutMs, bool aBindPort)
{
    // Replaces any open UDP socket; the guard closes the new one when an option or the bind
    // throws, so mUdpSocket ends up either fully set up or invalid.
    if (mUdpSocket != INVALID_SOCKET_HANDLE) {
        CloseUDPSocket();
    }
    const int fd = KsUdpReceiveSocket::CreateSocket();
    struct Guard
    {
        int mFd;
        ~Guard() { CloseQuietly(mFd); }
    } guard{fd};

    KsUdpReceiveSocket::SetReceiveTimeout(fd, aReceiveTimeoutMs);
    KsUdpReceiveSocket::SetReceiveBufferSize(
        fd, static_cast<int>(std::min<uint32_t>(GetEthernetInfo()->GetReceiveBufferSize(), INT_MAX)));
    const std::string& group = GetEthernetInfo()->GetMulticastGroup();
    // Joins the group on the interface the system picks (INADDR_ANY); text that is not a dotted
    // IPv4 address fails with EINVAL.
    if (!group.empty()) {
        ip_mreq membership{};
        if (inet_pton(AF_INET, group.c_str(), &membership.imr_multiaddr) != 1) {
            throw KsUdpReceiveSocket::OptionFailure(EINVAL);
        }
        membership.imr_interface.s_addr = htonl(INADDR_ANY);
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
            throw KsUdpReceiveSocket::OptionFailure(errno);
        }
    }
    // Without a bind the kernel assigns a port at the first send, and GetLocalUDPPort reports
    // which.
    if (aBindPort) {
        // SO_REUSEADDR only counts when set before bind, so SetUDPAddressReuse must come before
        // OpenUDPSocket.
        if (mUdpAddressReuse) {
            const int on = 1;
            if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
                throw KsUdpReceiveSocket::OptionFailure(errno);
            }
        }
        in_addr any{};
        any.s_addr = htonl(INADDR_ANY);
        KsUdpReceiveSocket::Bind(fd, any, aPort);
    }
    guard.mFd = INVALID_SOCKET_HANDLE;
    mUdpSocket = fd;
}

void KsEthernet::SetUDPAddressReuse(bool aReuse)
{
    mUdpAddressReuse = aReuse;
}

void KsEthernet::CloseUDPSocket()
{
    if (mUdpSocket != INVALID_SOCKET_HANDLE) {
        const Socket socket = mUdpSocket;
        // The member is cleared before closing, so a throwing close leaves no stale handle.
        mUdpSocket = INVALID_SOCKET_HANDLE;
        CloseSocket(socket);
    }
}

uint16_t KsEthernet::GetLocalUDPPort()
{
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (getsockname(mUdpSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        const int code = KsSocketError::FromErrno(errno);
        throw TxComException("Unable to get socket name(" + std::to_string(code) + ")", code, false);
    }
    // Host byte order.
    return ntohs(local.sin_port);
}

int KsEthernet::SendToUDP(const std::string& aAddress, uint16_t aPort, const char* aData, uint32_t aLength)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(aPort);
    const std::string failure =
        "Error to send UDP data on address: " + aAddress + " on port: " + std::to_string(aPort);
    // Only dotted IPv4 text is accepted, not host names.
    if (inet_pton(AF_INET, aAddress.c_str(), &target.sin_addr) != 1) {
        throw TxComException(failure, EINVAL, false);
    }
    ssize_t result;
    // Retries only when a signal interrupted sendto; for UDP a success is the whole datagram.
    do {
        result = ::sendto(mUdpSocket, aData, aLength, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target),
                          sizeof(target));
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        throw TxComException(failure, KsSocketError::FromErrno(errno), false);
    }
    return static_cast<int>(result);
}

uint32_t KsEthernet::ReceiveFromUDP(std::string& aFromAddress, uint16_t& aFromPort, char* aBuffer, uint32_t aSize)
{
    sockaddr_in from{};
    // A datagram larger than the buffer is refused instead of silently cut.
    const ssize_t result = KsUdpReceiveSocket::ReceiveFrom(mUdpSocket, aBuffer, aSize, from);
    if (result < 0 || static_cast<size_t>(result) > aSize) {
        const int error = result < 0 ? errno : EMSGSIZE;
        throw TxComException(UdpErrorText("Error to receive UDP data on address: ") + " (" +
                                 KsSocketError::Text(error) + ")",
                             KsSocketError::FromErrno(error), false);
    }
    // The sender is filled in before the zero-length check, so an empty datagram still reports who
    // sent it.
    aFromAddress = AddressText(from.sin_addr);
    aFromPort = ntohs(from.sin_port);
    if (result == 0) {
        throw TxComException("Error in Receive ( connection close ).", 1, false);
    }
    return static_cast<uint32_t>(result);
}

std::optional<uint32_t> KsEthernet::ReceiveWaitingFromUDP(uint32_t& aFromAddress, uint16_t& aFromPort, char* aBuffer,
                                                          uint32_t aSize)
{
    if (mUdpSocket == INVALID_SOCKET_HANDLE) {
        throw TxComException("Error checking for data availability:" + KsSocketError::Text(EBADF), EBADF, false);
    }
    sockaddr_in from{};
    // MSG_DONTWAIT makes an empty queue return nullopt at once instead of waiting.
    const ssize_t result = KsUdpReceiveSocket::ReceiveFrom(mUdpSocket, aBuffer, aSize, from, MSG_DONTWAIT);
    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return std::nullopt;
    }
    if (result >= 0) {
        // Kept in network byte order, unlike GetLocalAddress.
        aFromAddress = from.sin_addr.s_addr;
        aFromPort = ntohs(from.sin_port);
    }
    if (result < 0 || static_cast<size_t>(result) > aSize) {
        const int error = result < 0 ? errno : EMSGSIZE;
        throw TxComException(UdpErrorText("Error to receive UDP data on address: ") + " (" +
                                 KsSocketError::Text(error) + ")",
                             KsSocketError::FromErrno(error), false);
    }
    if (result == 0) {
        throw TxComException("Error in Receive ( connection close ).", 1, false);
    }
    return static_cast<uint32_t>(result);
}

// Only one descriptor is polled, so this returns 1 when a datagram waits and 0 on time-out; a
// time-out of 0 checks without waiting.
int KsEthernet::IsUDPDataAvailable(uint32_t aTimeoutMicroseconds)
{
    if (mUdpSocket == INVALID_SOCKET_HANDLE) {
        throw TxComException("Error checking for data availability:" + KsSocketError::Text(EBADF), EBADF, false);
    }
    pollfd entry{mUdpSocket, POLLIN, 0};
    const int ready = PollRetrying(&entry, 1, Microseconds(aTimeoutMicroseconds));
    if (ready < 0) {
        const int error = errno;
        throw TxComException("Error checking for data availability:" + KsSocketError::Text(error),
                             KsSocketError::FromErrno(error), false);
    }
    return ready;
}

// ---- Discovery -------------------------------------------------------------

void KsEthernet::SetDiscoveryPort(uint16_t aPort)
{
    // Changes both the port later discovery sockets bind to and the port requests are sent to, for
    // every KsEthernet in the process.
    sDiscoveryPort.store(aPort);
}

uint16_t KsEthernet::GetDiscoveryPort()
{
    return sDiscoveryPort.load();
}

// Returns the invalid handle so callers can write mTcpSocket = CloseSocket(mTcpSocket); EINTR is
// not reported as a failure.
KsEthernet::Socket KsEthernet::CloseSocket(Socket aSocket)
{
    if (::close(aSocket) != 0 && errno != EINTR) {
        throw TxComException("Failed to close socket: " + KsSocketError::LastErrorText(),
                             KsSocketError::FromErrno(errno), false);
    }
    return INVALID_SOCKET_HANDLE;
}

// One socket per interface, bound to that interface's address and the discovery port, with
// SO_REUSEADDR so the port can be shared. Interfaces whose socket cannot be set up are skipped,
// and the call throws only when none is left.
std::vector<KsEthernet::BroadcastSocket> KsEthernet::OpenBroadcastSockets()
{
    std::vector<KsNetworkInterfaceList::Entry> interfaces;
    try {
        interfaces = KsNetworkInterfaceList::GetInterfaces();
    } catch (const std::exception&) {
        throw TxComException("Failed to get ip / subnet mask (GetIpAddrTable).", 0, false);
    }

    const uint16_t port = GetDiscoveryPort();
    std::vector<BroadcastSocket> sockets;
    for (const KsNetworkInterfaceList::Entry& entry : interfaces) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd < 0) {
            continue;
        }
        const int on = 1;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = entry.mAddress;
        local.sin_port = htons(port);
        if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
            CloseQuietly(fd);
            continue;
        }
        sockets.push_back({fd, entry.GetBroadcastAddress()});
    }
    if (sockets.empty()) {
        throw TxComException("Failed to open & bind socket.", 0, false);
    }
    return sockets;
}

void KsEthernet::SendOnEverySocket(const std::vector<BroadcastSocket>& aSockets,
                                   const std::function<bool(const BroadcastSocket&)>& aSend)
{
    // Succeeds when at least one socket sent; failures on the others are dropped.
    bool anySent = false;
    for (const BroadcastSocket& socket : aSockets) {
        if (aSend(socket)) {
            anySent = true;
        }
    }
    if (!anySent) {
        throw TxComException("Failed to broadcast request.", 0, false);
    }
}

void KsEthernet::BroadcastDiscoveryRequest(const std::vector<BroadcastSocket>& aSockets, bool aLimitedBroadcast)
{
    // Both protocol versions go out on every socket, and a socket counts as sent when either
    // request left whole.
    const std::vector<uint8_t> first = KsDiscoveryReply::BuildRequest(1);
    const std::vector<uint8_t> second = KsDiscoveryReply::BuildRequest(2);
    SendOnEverySocket(aSockets, [&](const BroadcastSocket& aSocket) {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(GetDiscoveryPort());
        target.sin_addr.s_addr = aLimitedBroadcast ? htonl(INADDR_BROADCAST) : aSocket.mBroadcastAddress;
        bool sent = false;
        for (const std::vector<uint8_t>* request : {&first, &second}) {
            const ssize_t count = ::sendto(aSocket.mSocket, request->data(), request->size(), MSG_NOSIGNAL,
                                           reinterpret_cast<const sockaddr*>(&target), sizeof(target));
            sent = sent || count == static_cast<ssize_t>(request->size());
        }
        return sent;
    });
}

std::vector<KsConnectionInfo*> KsEthernet::ReadDiscoveryReplies(const std::vector<BroadcastSocket>& aSockets)
{
    std::vector<pollfd> entries;
    for (const BroadcastSocket& socket : aSockets) {
        // At most MAX_DISCOVERY_SOCKETS sockets are polled; further ones are ignored, as are
        // repeated and closed handles.
        if (entries.size() == MAX_DISCOVERY_SOCKETS) {
            break;
        }
        const bool listed = std::any_of(entries.begin(), entries.end(),
                                        [&socket](const pollfd& aEntry) { return aEntry.fd == socket.mSocket; });
        if (!listed && socket.mSocket != INVALID_SOCKET_HANDLE) {
            entries.push_back({socket.mSocket, POLLIN, 0});
        }
    }

    std::vector<std::unique_ptr<KsConnectionInfoEthernet>> collected;
    uint8_t datagram[KsDiscoveryReply::MAXIMUM_SIZE];
    // Reading stops when one poll of DISCOVERY_POLL_MICROSECONDS finds nothing ready or fails, so
    // a steady stream of replies keeps the loop going.
    while (!entries.empty()) {
        for (pollfd& entry : entries) {
            entry.revents = 0;
        }
        if (PollRetrying(entries.data(), entries.size(), Microseconds(DISCOVERY_POLL_MICROSECONDS)) < 1) {
            break;
        }
        for (const pollfd& entry : entries) {
            // A socket with POLLERR is read too; its recvfrom returns the pending error, which is
            // skipped.
            if ((entry.revents & (POLLIN | POLLERR)) == 0) {
                continue;
            }
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            const ssize_t received = ::recvfrom(entry.fd, datagram, sizeof(datagram), MSG_DONTWAIT | MSG_TRUNC,
                                                reinterpret_cast<sockaddr*>(&from), &length);
            // Errors are ignored; of a datagram larger than the buffer its
            // first bytes are read (MSG_TRUNC gives the datagram's length).
            if (received <= 0) {
                continue;
            }
            // A 1500-byte datagram reports 1500, so the size is clamped to the 1024 bytes actually
            // held in the buffer.
            const size_t size = std::min(static_cast<size_t>(received), sizeof(datagram));
            std::unique_ptr<KsConnectionInfoEthernet> info =
                KsDiscoveryReply::Parse(datagram, size, AddressText(from.sin_addr));
            if (!info) {
                continue;
            }
            // A sensor answering both requests or on several interfaces is kept once per address
            // and port; the first usable reply wins.
            const bool duplicate = std::any_of(collected.begin(), collected.end(), [&info](const auto& aKnown) {
                return aKnown->GetIpAddress() == info->GetIpAddress() && aKnown->GetPort() == info->GetPort();
            });
            if (!duplicate) {
                collected.push_back(std::move(info));
            }
        }
    }

    // Ownership passes to the caller, who must delete each description.
    std::vector<KsConnectionInfo*> result;
    result.reserve(collected.size());
    for (auto& info : collected) {
        result.push_back(info.release());
    }
    return result;
}

std::vector<KsConnectionInfo*> KsEthernet::GetDeviceList(uint32_t aTimeoutMs, bool aLimitedBroadcast)
{
    // The Closer closes every socket on each exit, including a throw from the broadcast.
    std::vector<BroadcastSocket> sockets = OpenBroadcastSockets();
    struct Closer
    {
        std::vector<BroadcastSocket>& mSockets;
        ~Closer()
        {
            for (BroadcastSocket& socket : mSockets) {
                CloseQuietly(socket.mSocket);
                socket.mSocket = INVALID_SOCKET_HANDLE;
            }
        }
    } closer{sockets};

    BroadcastDiscoveryRequest(sockets, aLimitedBroadcast);
    // Replies queue in the sockets' receive buffers during this sleep; reading afterwards goes on
    // while replies keep arriving.
    KestroCore::SleepMilliseconds(aTimeoutMs);
    return ReadDiscoveryReplies(sockets);
}

} // namespace KestroConnection

/*
 * Runs an FTP client session over POSIX sockets. A control handle carries commands and replies,
 * and each transfer opens its own data handle, passive or active, which copies its settings from
 * the control handle. Commands are sent by SendLine, and ReadReply judges each reply by its first
 * digit. Most public calls return 1 or 0, leave the reason in the control handle's response, and
 * throw std::invalid_argument for null or malformed arguments. Transfer opens the local file, sets
 * the type, opens the data connection, copies blocks with optional line-ending conversion, and
 * then CloseData reads the final reply. Every handle shares the abort flag, and Quit, Close and
 * CloseData clear it.
 */
#include "connection/FtpEngine.h"

#include "connection/FtpReplyParser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KestroConnection {

namespace {

// Holds milliseconds and is shared by every engine in the process. It is atomic, so a setter on
// one thread does not race a wait that reads it. OpenActive takes it as its total wait for the
// server's connection.
std::atomic<int64_t> sWaitLimitMs{FtpEngine::DEFAULT_WAIT_LIMIT.count()};

// OpenActive polls in slices no longer than this, so it sees an abort within one slice.
constexpr int SLICE_MILLISECONDS = 50;
// The size of the stdio buffer that Transfer gives the local file through setvbuf.
constexpr size_t FILE_BUFFER_SIZE = 64 * 1024;

struct FileCloser
{
    void operator()(FILE* aFile) const
    {
        if (aFile != nullptr) {
            std::fclose(aFile);
        }
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct AddressListDeleter
{
    void operator()(addrinfo* aList) const { freeaddrinfo(aList); }
};

// Like every response text set in this file, the result ends with a newline.
std::string ErrnoText(const std::string& aWhat, int aError)
{
    return aWhat + ": " + std::strerror(aError) + "\n";
}

// The TCP port of a service name; 0 when the system does not know it.
uint16_t ServicePort(const char* aName)
{
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    // The reentrant lookup keeps its strings in buffer, so found points into this frame; only its
    // port is read before returning.
    if (getservbyname_r(aName, "tcp", &entry, buffer, sizeof(buffer), &found) != 0 || found == nullptr) {
        return 0;
    }
    // The service entry stores the port in network byte order.
    return ntohs(static_cast<uint16_t>(found->s_port));
}

// Connects aSocket (of aHandle) to aAddress, waiting as the handle waits.
// Empty on success, else the reason.
std::string ConnectSocket(FtpHandle& aHandle, int aSocket, const sockaddr_in& aAddress)
{
    // The socket is made non-blocking so that connect returns at once and the wait goes through
    // aHandle.Wait, which can time out or be aborted. The old flags are restored only on success.
    const int flags = fcntl(aSocket, F_GETFL, 0);
    fcntl(aSocket, F_SETFL, flags | O_NONBLOCK);
    int error = 0;
    if (::connect(aSocket, reinterpret_cast<const sockaddr*>(&aAddress), sizeof(aAddress)) != 0) {
        error = errno;
        // EINPROGRESS means the connection is still under way. Once the socket is writable,
        // SO_ERROR holds the outcome, and 0 means connected.
        if (error == EINPROGRESS || error == EINTR) {
            const FtpHandle::eWait waited = aHandle.Wait(POLLOUT);
            if (waited == FtpHandle::eWait::TIMED_OUT) {
                return "timed out\n";
            }
            if (waited == FtpHandle::eWait::ABORTED) {
                return "aborted\n";
            }
            if (waited == FtpHandle::eWait::FAILED) {
                return ErrnoText("poll", errno);
            }
            socklen_t length = sizeof(error);
            if (getsockopt(aSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
        }
    }
    // error stays 0 when connect succeeds at once, with no wait.
    if (error != 0) {
        return std::string(std::strerror(error)) + "\n";
    }
    fcntl(aSocket, F_SETFL, flags);
    return {};
}

bool IsValidMode(char aMode)
{
    return aMode == 'A' || aMode == 'I';
}

std::string ModeText(char aMode)
{
    return std::string("Invalid mode ") + aMode + "\n";
}

} // namespace

void FtpEngine::SetWaitLimit(std::chrono::milliseconds aLimit)
{
    // A negative limit becomes 0. OpenActive then polls once without blocking and reports a
    // time-out unless a connection or reply is already there.
    sWaitLimitMs = std::max<int64_t>(aLimit.count(), 0);
}

std::chrono::milliseconds FtpEngine::WaitLimit()
{
    return std::chrono::milliseconds(sWaitLimitMs.load());
}

FtpEngine::FtpEngine()
    : mControl(std::make_unique<FtpHandle>(FtpHandle::DIRECTION_CONTROL, &mAbort))
{
    mControl->Reset();
}

FtpEngine::~FtpEngine() = default;

// The length counts the prefix, the argument and the CRLF that SendLine appends. For example, "CWD
// " with "/data" is 4 + 5 + 2 = 11 bytes. CR or LF in the argument would end the command line
// early, so such arguments throw before anything is sent.
void FtpEngine::CheckCommand(const std::string& aPrefix, const char* aArgument)
{
    size_t length = aPrefix.size() + 2;
    if (aArgument != nullptr) {
        const size_t argumentLength = std::strlen(aArgument);
        if (std::memchr(aArgument, '\r', argumentLength) != nullptr ||
            std::memchr(aArgument, '\n', argumentLength) != nullptr) {
            throw std::invalid_argument("FTP argument holds a CR, LF or NUL character");
        }
        length += argumentLength;
    }
    if (length > MAX_COMMAND_LENGTH) {
        throw std::invalid_argument("FTP command longer than " + std::to_string(MAX_COMMAND_LENGTH) + " bytes");
    }
}

// Sends nothing when the control connection is closed. The line is logged only after it has been
// sent in full, and with aLogMasked the log sees "PASS ****" in place of the password.
bool FtpEngine::SendLine(const std::string& aLine, bool aLogMasked)
{
    if (!mControl->IsOpen()) {
        mControl->SetResponse("Not connected to a server\n");
        return false;
    }
    const std::string line = aLine + "\r\n";
    if (!mControl->SendAll(line.data(), line.size())) {
        return false;
    }
    if (mLog) {
        mLog(aLogMasked ? std::string("PASS ****\r\n") : line, true);
    }
    return true;
}

// True only when a reply was read and its first character is aExpected: '1' for a preliminary
// reply, '2' for completion, '3' when the server needs more.
bool FtpEngine::ReadReply(char aExpected)
{
    if (!mControl->ReadReply()) {
        return false;
    }
    return !mControl->Response().empty() && mControl->Response()[0] == aExpected;
}

int FtpEngine::SendCommand(const std::string& aLine, char aExpected)
{
    // When sending fails, no reply is read.
    return SendLine(aLine) && ReadReply(aExpected) ? 1 : 0;
}

// ---- Session -------------------------------------------------------------

int FtpEngine::Connect(const char* aHost)
{
    if (aHost == nullptr) {
        throw std::invalid_argument("No FTP server given");
    }
    // Drops any earlier connection, its buffered input and its reply text before the new
    // connection starts.
    mControl->Close();
    mControl->mReader.Reset();
    mControl->SetResponse("");

    std::string host(aHost);
    uint16_t port = 0;
    // Text after the first colon is the port. For example, "host:2121" gives 2121, while
    // "host:70000" is numeric and refused as above 65535. "host:123456" has six characters, so it
    // is looked up as a service name.
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
        const std::string portText = host.substr(colon + 1);
        host.resize(colon);
        const bool numeric = !portText.empty() && portText.size() <= 5 &&
                             std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (numeric) {
            const unsigned long value = std::stoul(portText);
            if (value == 0 || value > 65535) {
                mControl->SetResponse("Invalid port " + portText + "\n");
                return 0;
            }
            port = static_cast<uint16_t>(value);
        } else {
            port = ServicePort(portText.c_str());
            if (port == 0) {
                mControl->SetResponse("Unknown service " + portText + "\n");
                return 0;
            }
        }
    } else {
        // Without a port, the system's ftp service is used, or 21 if the system does not know it.
        port = ServicePort("ftp");
        if (port == 0) {
            port = 21;
        }
    }

    // Only IPv4 over TCP is looked up, and only the first address returned is used.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (resolved != 0 || found == nullptr) {
        mControl->SetResponse("Unknown host " + host + ": " + gai_strerror(resolved) + "\n");
        return 0;
    }
    std::unique_ptr<addrinfo, AddressListDeleter> addresses(found);
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof(address));
    // The lookup was given no service, so the port is filled in here.
    address.sin_port = htons(port);

    // SOCK_CLOEXEC keeps the socket from being inherited by programs this process starts with
    // exec.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        mControl->SetResponse(ErrnoText("socket", errno));
        return 0;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // The socket is stored before connecting, so that mControl->Close() on failure closes it.
    mControl->mSocket = fd;
    const std::string failure = ConnectSocket(*mControl, fd, address);
    if (!failure.empty()) {
        mControl->Close();
        mControl->SetResponse("connect: " + failure);
        return 0;
    }
    // The peer address is where passive data connections go and the only address an active
    // listener accepts. The local address is where the active listener binds.
    socklen_t length = sizeof(mControl->mPeerAddress);
    getpeername(fd, reinterpret_cast<sockaddr*>(&mControl->mPeerAddress), &length);
    length = sizeof(mControl->mLocalAddress);
    getsockname(fd, reinterpret_cast<sockaddr*>(&mControl->mLocalAddress), &length);

    // The server's greeting must be a 2xx reply; otherwise the connection is closed.
    if (!ReadReply('2')) {
        mControl->Close();
        return 0;
    }
    return 1;
}

int FtpEngine::Login(const char* aUser, const char* aPassword)
{
    if (aUser == nullptr || aPassword == nullptr) {
        throw std::invalid_argument("No FTP user name or password given");
    }
    // The limit is checked with >=, so a name exactly MAX_LOGIN_LENGTH characters long is refused.
    if (std::strlen(aUser) >= MAX_LOGIN_LENGTH || std::strlen(aPassword) >= MAX_LOGIN_LENGTH) {
        mControl->SetResponse("User name or password too long\n");
        return 0;
    }
    // Both arguments are checked before anything is sent, so a bad password cannot leave USER sent
    // on its own.
    CheckCommand("USER ", aUser);
    CheckCommand("PASS ", aPassword);
    // USER expects 3xx, meaning a password is needed. A 2xx reply means the user is logged in
    // without one, which counts as success while the connection stays open.
    if (!SendCommand(std::string("USER ") + aUser, '3')) {
        const std::string& reply = mControl->Response();
        return mControl->IsOpen() && !reply.empty() && reply[0] == '2' ? 1 : 0;
    }
    return SendLine(std::string("PASS ") + aPassword, true) && ReadReply('2') ? 1 : 0;
}

int FtpEngine::Quit()
{
    mAbort = false;
    // mBusy is set between a transfer opening its data connection and CloseData.
    if (mControl->mBusy) {
        mControl->SetResponse("A data transfer is in progress\n");
        return 0;
    }
    if (!mControl->IsOpen()) {
        mControl->SetResponse("error: no anwser from server\n");
        return 0;
    }
    // The control connection is closed whatever the QUIT reply is.
    const int result = SendCommand("QUIT", '2');
    mControl->Close();
    return result;
}

void FtpEngine::Close()
{
    mAbort = false;
    mControl->Close();
}

bool FtpEngine::IsConnected() const
{
    return mControl->IsOpen();
}

const char* FtpEngine::LastResponse() const
{
    // Gives null while a transfer is busy. The pointer stays valid only until the response text
    // next changes.
    return mControl->mBusy ? nullptr : mControl->Response().c_str();
}

// ---- Settings ------------------------------------------------------------

void FtpEngine::SetCallback(Callback aCallback)
{
    // This and the other settings below are stored on the control handle. NewDataHandle copies
    // them into each new data handle, so a change affects only later transfers.
    mControl->mProgressCallback = aCallback;
}

void FtpEngine::SetCallbackArg(void* aUserData)
{
    mControl->mUserData = aUserData;
}

void FtpEngine::SetCallbackBytes(int64_t aBytes)
{
    // Negative values become 0.
    mControl->mProgressInterval = std::max<int64_t>(aBytes, 0);
}

void FtpEngine::Abort()
{
    // Only the flag is set. Every handle holds a pointer to it, so a running wait or transfer sees
    // it on its next check.
    mAbort = true;
}

void FtpEngine::ClearAbort()
{
    mAbort = false;
}

void FtpEngine::SetIdleTime(int aMilliseconds)
{
    // Negative values become 0.
    mControl->mIdleTimeout = std::chrono::milliseconds(std::max(aMilliseconds, 0));
}

void FtpEngine::SetIdleCallback(Callback aCallback)
{
    mControl->mIdleCallback = aCallback;
}

void FtpEngine::SetConnectionMode(FtpHandle::eConnectionMode aMode)
{
    mControl->mMode = aMode;
}

void FtpEngine::SetLogCallback(LogCallback aCallback)
{
    mLog = std::move(aCallback);
    if (mLog) {
        // The lambda captures this. It lives in the control handle, which the engine owns.
        mControl->mReceiveLog = [this](const char* aData, size_t aLength) {
            if (mLog) {
                mLog(std::string(aData, aLength), false);
            }
        };
    } else {
        mControl->mReceiveLog = nullptr;
    }
}

// ---- One-line commands ---------------------------------------------------

int FtpEngine::SimpleCommand(const std::string& aPrefix, const char* aArgument)
{
    // Throws on a bad argument before anything is sent. A null argument sends the prefix alone, as
    // for CDUP.
    CheckCommand(aPrefix, aArgument);
    return SendCommand(aArgument != nullptr ? aPrefix + aArgument : aPrefix, '2');
}

int FtpEngine::Cdup()
{
    return SimpleCommand("CDUP", nullptr);
}

int FtpEngine::Chdir(const char* aPath)
{
    return SimpleCommand("CWD ", aPath);
}

int FtpEngine::Delete(const char* aPath)
{
    return SimpleCommand("DELE ", aPath);
}

int FtpEngine::Mkdir(const char* aPath)
{
    return SimpleCommand("MKD ", aPath);
}

int FtpEngine::Rmdir(const char* aPath)
{
    return SimpleCommand("RMD ", aPath);
}

int FtpEngine::Site(const char* aCommand)
{
    return SimpleCommand("SITE ", aCommand);
}

int FtpEngine::Raw(const char* aCommandLine)
{
    // With an empty prefix, the whole line is the argument, so only the CR, LF and length checks
    // apply.
    return SimpleCommand("", aCommandLine);
}

int FtpEngine::Pwd(std::string& aPath)
{
    // Returns 1 only when the command got a 2xx reply and the parser found a value in it.
    return SimpleCommand("PWD", nullptr) && FtpReplyParser::ParseQuoted(mControl->Response(), aPath) ? 1 : 0;
}

int FtpEngine::SysType(std::string& aType)
{
    return SimpleCommand("SYST", nullptr) && FtpReplyParser::ParseFirstWord(mControl->Response(), aType) ? 1 : 0;
}

int FtpEngine::ModDate(const char* aPath, std::string& aDate)
{
    return SimpleCommand("MDTM ", aPath) && FtpReplyParser::ParseAfterCode(mControl->Response(), aDate) ? 1 : 0;
}

int FtpEngine::Rename(const char* aFrom, const char* aTo)
{
    if (aFrom == nullptr || aTo == nullptr) {
        throw std::invalid_argument("No FTP path given");
    }
    CheckCommand("RNFR ", aFrom);
    CheckCommand("RNTO ", aTo);
    // RNTO is sent only after RNFR got a 3xx reply.
    return SendCommand(std::string("RNFR ") + aFrom, '3') && SendCommand(std::string("RNTO ") + aTo, '2') ? 1 : 0;
}

int FtpEngine::Size(const char* aPath, int64_t& aSize, char aMode)
{
    if (aPath == nullptr) {
        throw std::invalid_argument("No FTP path given");
    }
    CheckCommand("SIZE ", aPath);
    if (!IsValidMode(aMode)) {
        mControl->SetResponse(ModeText(aMode));
        return 0;
    }
    // TYPE is set first, because the size a server reports may depend on the transfer type.
    if (!SendCommand(std::string("TYPE ") + aMode, '2') || !SendCommand(std::string("SIZE ") + aPath, '2')) {
        return 0;
    }
    return FtpReplyParser::ParseSize(mControl->Response(), aSize) ? 1 : 0;
}

// ---- Transfers -----------------------------------------------------------

int FtpEngine::Get(const char* aLocalPath, const char* aRemotePath, char aMode, long aOffset)
{
    return Transfer(aLocalPath, aRemotePath, eTransfer::RETRIEVE, aMode, aOffset);
}

int FtpEngine::Put(const char* aLocalPath, const char* aRemotePath, char aMode, long aOffset)
{
    return Transfer(aLocalPath, aRemotePath, eTransfer::STORE, aMode, aOffset);
}

int FtpEngine::List(const char* aLocalPath, const char* aRemotePath)
{
    // The LIST kind sends MLSD, and always in ASCII mode.
    return Transfer(aLocalPath, aRemotePath, eTransfer::LIST, 'A', 0);
}

int FtpEngine::NameList(const char* aLocalPath, const char* aRemotePath)
{
    return Transfer(aLocalPath, aRemotePath, eTransfer::NAME_LIST, 'A', 0);
}

// The new handle shares the abort flag, points back at the control handle, and takes a copy of its
// mode, progress and idle settings.
std::unique_ptr<FtpHandle> FtpEngine::NewDataHandle(FtpHandle::eDirection aDirection)
{
    auto data = std::make_unique<FtpHandle>(aDirection, &mAbort);
    data->mMode = mControl->mMode;
    data->mControl = mControl.get();
    data->mProgressCallback = mControl->mProgressCallback;
    data->mProgressInterval = mControl->mProgressInterval;
    data->mUserData = mControl->mUserData;
    data->mIdleTimeout = mControl->mIdleTimeout;
    data->mIdleCallback = mControl->mIdleCallback;
    return data;
}

std::unique_ptr<FtpHandle> FtpEngine::OpenData(const std::string& aCommand, FtpHandle::eDirection aDirection,
                                               long aOffset)
{
    if (mControl->mMode == FtpHandle::MODE_ACTIVE) {
        return OpenActive(aCommand, aDirection, aOffset);
    }
    return OpenPassive(aCommand, aDirection, aOffset);
}

std::unique_ptr<FtpHandle> FtpEngine::OpenPassive(const std::string& aCommand, FtpHandle::eDirection aDirection,
                                                  long aOffset)
{
    // Order: PASV, then the optional REST, then the command. The data connection is made before
    // the command's reply is read.
    if (!SendCommand("PASV", '2')) {
        return nullptr;
    }
    std::array<uint8_t, 4> announcedHost{};
    uint16_t port = 0;
    if (!FtpReplyParser::ParsePassive(mControl->Response(), announcedHost, port)) {
        return nullptr;
    }
    // The data connection goes to the server we talk to, whatever host the
    // reply names.
    sockaddr_in address = mControl->mPeerAddress;
    address.sin_port = htons(port);

    // A nonzero offset is sent as REST, and it must get a 3xx reply.
    if (aOffset != 0 && !SendCommand("REST " + std::to_string(aOffset), '3')) {
        return nullptr;
    }
    auto data = NewDataHandle(aDirection);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        mControl->SetResponse(ErrnoText("socket", errno));
        return nullptr;
    }
    // The socket is stored on the data handle at once, so the handle holds it from here on.
    data->mSocket = fd;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    const linger noLinger{0, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof(noLinger));

    if (!SendLine(aCommand)) {
        return nullptr;
    }
    const std::string failure = ConnectSocket(*data, fd, address);
    if (!failure.empty()) {
        mControl->SetResponse("Data connection failed: " + failure);
        return nullptr;
    }
    // The command must get a preliminary 1xx reply before the data connection is handed back.
    if (!ReadReply('1')) {
        return nullptr;
    }
    return data;
}

std::unique_ptr<FtpHandle> FtpEngine::OpenActive(const std::string& aCommand, FtpHandle::eDirection aDirection,
                                                 long aOffset)
{
    // Active mode listens on the control connection's local address with a port the system picks,
    // announces it with PORT, and then waits for the server to connect.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (listener < 0) {
        mControl->SetResponse(ErrnoText("socket", errno));
        return nullptr;
    }
    // The guard closes the listener on every return, including after a connection is accepted; the
    // accepted socket is separate.
    struct ListenerGuard
    {
        int mFd;
        ~ListenerGuard() { ::close(mFd); }
    } guard{listener};
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in local = mControl->mLocalAddress;
    local.sin_port = 0;
    socklen_t length = sizeof(local);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
        ::listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        mControl->SetResponse(ErrnoText("listen", errno));
        return nullptr;
    }
    // PORT takes the four address bytes in network order, then the port's high and low bytes. For
    // example, port 50000 is sent as 195,80, since 195 * 256 + 80 = 50000.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&local.sin_addr.s_addr);
    const uint16_t port = ntohs(local.sin_port);
    char portCommand[64];
    std::snprintf(portCommand, sizeof(portCommand), "PORT %u,%u,%u,%u,%u,%u", bytes[0], bytes[1], bytes[2], bytes[3],
                  static_cast<unsigned>(port >> 8), static_cast<unsigned>(port & 0xFF));
    if (!SendCommand(portCommand, '2')) {
        return nullptr;
    }
    if (aOffset != 0 && !SendCommand("REST " + std::to_string(aOffset), '3')) {
        return nullptr;
    }
    // The transfer command must get a 1xx reply before the wait for the connection starts.
    if (!SendCommand(aCommand, '1')) {
        return nullptr;
    }

    // Wait for the server's connection, or for a reply that says there will
    // be none. Connections from any other host are closed.
    int left = static_cast<int>(WaitLimit().count());
    do {
        if (mAbort) {
            mControl->SetResponse("aborted waiting for connection\n");
            return nullptr;
        }
        pollfd entries[2] = {{listener, POLLIN, 0}, {mControl->mSocket, POLLIN, 0}};
        const int slice = std::min(left, SLICE_MILLISECONDS);
        // Reply bytes already buffered on the control handle mean a reply may be waiting, so the
        // poll does not block.
        const bool buffered = mControl->mReadPosition < mControl->mReadCount;
        const int ready = ::poll(entries, 2, buffered ? 0 : std::max(slice, 0));
        if (ready < 0 && errno != EINTR) {
            mControl->SetResponse(ErrnoText("poll", errno));
            return nullptr;
        }
        // The listener is checked first, so an accepted connection wins over a reply in the same
        // slice. A connection from another address is closed, and continue skips the time
        // deduction, so it uses up no wait time.
        if (ready > 0 && (entries[0].revents & POLLIN) != 0) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &fromLength, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (from.sin_addr.s_addr == mControl->mPeerAddress.sin_addr.s_addr) {
                    auto data = NewDataHandle(aDirection);
                    data->mSocket = fd;
                    return data;
                }
                ::close(fd);
            }
            continue;
        }
        // A reply on the control connection before any data connection means the server will not
        // connect. The reply is read into the response, and the call fails.
        if (buffered || (ready > 0 && (entries[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)) {
            ReadReply('2');
            return nullptr;
        }
        // For example, a 120 ms limit polls for 50, 50 and 20 ms, and the loop ends when left
        // reaches 0.
        left -= slice;
    } while (left > 0);
    mControl->SetResponse("timed out waiting for connection\n");
    return nullptr;
}

int FtpEngine::CloseData(std::unique_ptr<FtpHandle> aData)
{
    mAbort = false;
    // The byte count is kept before the handle is freed.
    mTransferredBytes = aData->mTransferred;
    // The data connection is shut down and freed before the final reply is read. For an upload,
    // the server only learns that the file has ended when the connection closes.
    if (aData->mSocket >= 0) {
        ::shutdown(aData->mSocket, SHUT_RDWR);
    }
    aData.reset();
    mControl->mBusy = false;
    // The final reply must be 2xx. The flag and busy state are cleared even when it is not.
    return ReadReply('2') ? 1 : 0;
}

int FtpEngine::Transfer(const char* aLocalPath, const char* aRemotePath, eTransfer aKind, char aMode, long aOffset)
{
    const char* verb = aKind == eTransfer::NAME_LIST ? "NLST"
                       : aKind == eTransfer::LIST    ? "MLSD"
                       : aKind == eTransfer::RETRIEVE ? "RETR"
                                                      : "STOR";
    if (aLocalPath == nullptr) {
        throw std::invalid_argument("No local file given");
    }
    // The remote path is checked before any state is reset. The outcome flags start out as
    // complete and not aborted.
    CheckCommand(std::string(verb) + " ", aRemotePath);
    mTransferComplete = true;
    mTransferAborted = false;
    mTransferredBytes = 0;
    if (aOffset < 0) {
        throw std::invalid_argument("Negative transfer offset");
    }

    const bool upload = aKind == eTransfer::STORE;
    // An upload reads the local file. A download appends when resuming at an offset and truncates
    // otherwise. Image mode adds 'b'.
    std::string fileMode = upload ? "r" : (aOffset != 0 ? "a" : "w");
    if (aMode == 'I') {
        fileMode += "b";
    }
    FilePtr file(std::fopen(aLocalPath, fileMode.c_str()));
    if (!file) {
        mControl->SetResponse(std::string(std::strerror(errno)) + "\n");
        return 0;
    }
    std::vector<char> fileBuffer(FILE_BUFFER_SIZE);
    // setvbuf comes before any read or write of the file, as stdio requires.
    setvbuf(file.get(), fileBuffer.data(), _IOFBF, fileBuffer.size());
    // An upload resumes by seeking the local file to aOffset; a download resumes by appending.
    if (upload && aOffset != 0 && std::fseek(file.get(), aOffset, SEEK_SET) != 0) {
        mControl->SetResponse(std::string(std::strerror(errno)) + "\n");
        return 0;
    }
    if (!IsValidMode(aMode)) {
        mControl->SetResponse(ModeText(aMode));
        return 0;
    }
    if (!SendCommand(std::string("TYPE ") + aMode, '2')) {
        return 0;
    }
    const bool fileTransfer = aKind == eTransfer::RETRIEVE || aKind == eTransfer::STORE;
    // The list kinds accept a null remote path and then send the verb alone.
    if (fileTransfer && aRemotePath == nullptr) {
        mControl->SetResponse("Missing path argument for file transfer\n");
        return 0;
    }
    const std::string command = aRemotePath != nullptr ? std::string(verb) + " " + aRemotePath : std::string(verb);

    auto data = OpenData(command, upload ? FtpHandle::DIRECTION_WRITE : FtpHandle::DIRECTION_READ, aOffset);
    if (!data) {
        return 0;
    }
    // From here until CloseData, Quit is refused and LastResponse gives null.
    mControl->mBusy = true;
    const bool ascii = aMode == 'A';
    std::vector<char> block(FtpHandle::BUFFER_SIZE);
    std::string converted;
    std::string error;

    if (!upload) {
        bool pendingCr = false;
        for (;;) {
            const ssize_t received = data->Receive(block.data(), block.size(), error);
            // A negative count is an error, and the abort flag decides whether it counts as
            // aborted. Zero means the server closed the data connection, which ends the file
            // normally.
            if (received < 0) {
                mTransferComplete = false;
                mTransferAborted = mAbort.load();
                break;
            }
            if (received == 0) {
                break;
            }
            const char* out = block.data();
            size_t outLength = static_cast<size_t>(received);
            if (ascii) {
                // CRLF becomes LF, also across blocks.
                converted.clear();
                // A CR is held until the next byte is seen, and is dropped only when that byte is
                // LF. For example, blocks "a\r" and "\nb" write "a" and then "\nb".
                for (ssize_t i = 0; i < received; ++i) {
                    const char c = block[static_cast<size_t>(i)];
                    if (pendingCr && c != '\n') {
                        converted.push_back('\r');
                    }
                    pendingCr = c == '\r';
                    if (!pendingCr) {
                        converted.push_back(c);
                    }
                }
                out = converted.data();
                outLength = converted.size();
            }
            if (std::fwrite(out, 1, outLength, file.get()) != outLength) {
                std::perror("localfile write");
                mTransferComplete = false;
                break;
            }
            // A handle that reports itself stopped ends the loop with the transfer marked
            // incomplete but not aborted.
            if (data->mStopped) {
                mTransferComplete = false;
                break;
            }
            if (mAbort) {
                mTransferComplete = false;
                mTransferAborted = true;
                break;
            }
        }
        // A CR still held at the end is written only when the transfer completed.
        if (pendingCr && mTransferComplete) {
            std::fputc('\r', file.get());
        }
    } else {
        // last carries across blocks, so a CRLF split between two reads does not get a second CR.
        // Each LF not already preceded by CR gets one.
        char last = '\0';
        for (;;) {
            const size_t read = std::fread(block.data(), 1, block.size(), file.get());
            // A read of 0 ends the upload. It counts as incomplete only on a read error, not at
            // end of file.
            if (read == 0) {
                if (std::ferror(file.get())) {
                    mTransferComplete = false;
                }
                break;
            }
            const char* out = block.data();
            size_t outLength = read;
            if (ascii) {
                converted.clear();
                for (size_t i = 0; i < read; ++i) {
                    if (block[i] == '\n' && last != '\r') {
                        converted.push_back('\r');
                    }
                    converted.push_back(block[i]);
                    last = block[i];
                }
                out = converted.data();
                outLength = converted.size();
            }
            if (!data->Send(out, outLength, error)) {
                std::fprintf(stderr, "short write: passed %zu, wrote %d\n", outLength, 0);
                mTransferComplete = false;
                mTransferAborted = mAbort.load();
                break;
            }
            if (data->mStopped) {
                mTransferComplete = false;
                break;
            }
            if (mAbort) {
                mTransferComplete = false;
                mTransferAborted = true;
                break;
            }
        }
    }

    // Only a download has written data that needs flushing.
    if (!upload && std::fflush(file.get()) != 0) {
        mTransferComplete = false;
    }
    // CloseData runs even after a failed loop, so the server's reply is still read. Its result is
    // what the call returns, while the two flags record the local outcome.
    const int result = CloseData(std::move(data));
    // The file is released before fclose so that a close error can be checked. Such an error marks
    // a download incomplete.
    FILE* raw = file.release();
    if (std::fclose(raw) != 0 && !upload) {
        mTransferComplete = false;
    }
    return result;
}

// ---- Server-to-server copy -------------------------------------------------

int FtpEngine::Fxp(FtpEngine& aSource, FtpEngine& aTarget, const char* aSourcePath, const char* aTargetPath,
                   char aMode)
{
    if (aSourcePath == nullptr || aTargetPath == nullptr) {
        throw std::invalid_argument("No FTP path given");
    }
    CheckCommand("RETR ", aSourcePath);
    CheckCommand("STOR ", aTargetPath);
    if (!IsValidMode(aMode)) {
        // Both engines get the mode error, so either one can report it.
        aSource.mControl->SetResponse(ModeText(aMode));
        aTarget.mControl->SetResponse(ModeText(aMode));
        return 0;
    }
    const std::string type = std::string("TYPE ") + aMode;
    if (!aSource.SendCommand(type, '2') || !aTarget.SendCommand(type, '2') || !aSource.SendCommand("PASV", '2')) {
        return 0;
    }
    std::array<uint8_t, 4> announcedHost{};
    uint16_t port = 0;
    if (!FtpReplyParser::ParsePassive(aSource.mControl->Response(), announcedHost, port)) {
        return 0;
    }
    // The target connects to the source server itself, not to the host its
    // reply names.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&aSource.mControl->mPeerAddress.sin_addr.s_addr);
    // The PORT line is built from the source's peer address and the port from the source's PASV
    // reply.
    char portCommand[64];
    std::snprintf(portCommand, sizeof(portCommand), "PORT %u,%u,%u,%u,%u,%u", bytes[0], bytes[1], bytes[2], bytes[3],
                  static_cast<unsigned>(port >> 8), static_cast<unsigned>(port & 0xFF));
    if (!aTarget.SendCommand(portCommand, '2')) {
        return 0;
    }
    if (!aSource.SendLine(std::string("RETR ") + aSourcePath) || !aTarget.SendLine(std::string("STOR ") + aTargetPath)) {
        return 0;
    }
    // Both started replies are read, even when the first fails, so neither engine is left with an
    // unread reply; the completion replies below are read the same way.
    const bool sourceStarted = aSource.ReadReply('1');
    const bool targetStarted = aTarget.ReadReply('1');
    if (!sourceStarted || !targetStarted) {
        return 0;
    }
    const bool sourceDone = aSource.ReadReply('2');
    const bool targetDone = aTarget.ReadReply('2');
    return sourceDone && targetDone ? 1 : 0;
}

} // namespace KestroConnection

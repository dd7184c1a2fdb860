/*
 * Runs a scripted FTP server for tests. The constructor binds a listener on a free port and starts
 * an accept thread, which gives each control connection a thread of its own. A session reads
 * command lines and records each one. It then answers from a one-shot pushed reply, a standing
 * scripted reply or a built-in default, in that order. Transfer verbs go through HandleTransfer,
 * which takes the PORT target or the PASV listener as the data connection. Content, script and
 * counters sit under one mutex that the test thread and the session threads share, and mStop ends
 * the polling loops.
 */
#include "ScriptedFtpPeer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KestroTest {

namespace {

// Poll timeout of the accept, line-reading and data-accept loops; it bounds how long they take to
// notice mStop.
constexpr int SLICE_MS = 50;
// How long the peer waits for a client's data connection.
constexpr int DATA_WAIT_MS = 5000;

// Builds an IPv4 address from dotted text and a host-order port, which htons converts. Text that
// inet_pton rejects throws instead of leaving a zero address.
sockaddr_in MakeAddress(const std::string& aAddress, uint16_t aPort)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(aPort);
    if (inet_pton(AF_INET, aAddress.c_str(), &address.sin_addr) != 1) {
        throw std::invalid_argument("Not an IPv4 address: " + aAddress);
    }
    return address;
}

// Binding port 0 lets the system pick a free port, which getsockname reads back into aPort.
// SO_REUSEADDR lets an address be bound again soon after an earlier test closed it. If bind or
// listen fails, the socket is closed and the errno text is thrown.
int Listen(const std::string& aAddress, uint16_t& aPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address = MakeAddress(aAddress, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(std::string("ScriptedFtpPeer: cannot listen: ") + std::strerror(error));
    }
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    aPort = ntohs(address.sin_port);
    return fd;
}

// Connects from aSource (port 0) to aTarget; -1 on failure.
int ConnectFrom(const std::string& aSource, const std::string& aTarget, uint16_t aPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding the source address first makes the connection come from that address, which is how a
    // stranger connection differs from one made from the peer's own address.
    sockaddr_in source = MakeAddress(aSource, 0);
    sockaddr_in target = MakeAddress(aTarget, aPort);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof(source)) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops until every byte is out, since send may take only part. EINTR retries, and any other error
// returns false. MSG_NOSIGNAL turns a write to a closed client into a failed send instead of a
// SIGPIPE.
bool SendAll(int aSocket, const char* aData, size_t aLength)
{
    size_t sent = 0;
    while (sent < aLength) {
        const ssize_t result = ::send(aSocket, aData + sent, aLength - sent, MSG_NOSIGNAL);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<size_t>(result);
    }
    return true;
}

// Upper-cases byte by byte; the unsigned char parameter keeps toupper defined for bytes above 127.
// Verbs are compared in this form, so "retr" matches "RETR".
std::string Upper(std::string aText)
{
    std::transform(aText.begin(), aText.end(), aText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return aText;
}

} // namespace

// The listener is open and mPort is set before the thread starts, so Port and HostAndPort are
// valid as soon as the constructor returns.
ScriptedFtpPeer::ScriptedFtpPeer(const std::string& aAddress)
    : mAddress(aAddress)
{
    mListener = Listen(mAddress, mPort);
    mThread = std::thread([this] { Run(); });
}

// Shuts down in this order: mStop ends the accept loop, and joining that thread means no session
// threads are added. Each session thread is then joined, and the listener is closed last.
ScriptedFtpPeer::~ScriptedFtpPeer()
{
    mStop = true;
    if (mThread.joinable()) {
        mThread.join();
    }
    for (auto& thread : mSessionThreads) {
        thread.join();
    }
    ::close(mListener);
}

std::string ScriptedFtpPeer::HostAndPort() const
{
    return mAddress + ":" + std::to_string(mPort);
}

void ScriptedFtpPeer::SetFile(const std::string& aName, std::string aBytes)
{
    std::lock_guard lock(mMutex);
    // Replaces any file of the same name; STOR and RNTO store through this same map.
    mFiles[aName] = std::move(aBytes);
}

// Returns the bytes by value under the lock, so the caller holds nothing inside the map while
// sessions change it.
std::optional<std::string> ScriptedFtpPeer::GetFile(const std::string& aName) const
{
    std::lock_guard lock(mMutex);
    const auto found = mFiles.find(aName);
    if (found == mFiles.end()) {
        return std::nullopt;
    }
    return found->second;
}

void ScriptedFtpPeer::SetListing(std::string aBytes)
{
    std::lock_guard lock(mMutex);
    mListing = std::move(aBytes);
}

void ScriptedFtpPeer::SetGreeting(std::string aRawReply)
{
    std::lock_guard lock(mMutex);
    mGreeting = std::move(aRawReply);
}

void ScriptedFtpPeer::SetReply(const std::string& aVerb, std::string aRawReply)
{
    std::lock_guard lock(mMutex);
    // Stored upper-cased because Serve upper-cases the received verb, so a lookup matches whatever
    // case the test used.
    mReplies[Upper(aVerb)] = std::move(aRawReply);
}

void ScriptedFtpPeer::PushReply(const std::string& aVerb, std::string aRawReply)
{
    std::lock_guard lock(mMutex);
    // Replies queue per verb in order of pushing. For example, two pushes for PASS answer the
    // first two PASS commands, and later ones get the SetReply value or the default.
    mPushed[Upper(aVerb)].push_back(std::move(aRawReply));
}

void ScriptedFtpPeer::SetStartReply(std::string aRawReply)
{
    std::lock_guard lock(mMutex);
    mStartReply = std::move(aRawReply);
}

void ScriptedFtpPeer::SetPassiveHost(const std::string& aCommaSeparatedHost)
{
    std::lock_guard lock(mMutex);
    mPassiveHost = aCommaSeparatedHost;
}

void ScriptedFtpPeer::SetDataLimit(size_t aBytes)
{
    std::lock_guard lock(mMutex);
    mDataLimit = aBytes;
}

void ScriptedFtpPeer::SetDataPace(std::chrono::milliseconds aDelay)
{
    std::lock_guard lock(mMutex);
    mDataPace = aDelay;
}

void ScriptedFtpPeer::SetStrangerAddress(const std::string& aAddress)
{
    std::lock_guard lock(mMutex);
    mStrangerAddress = aAddress;
}

std::vector<std::string> ScriptedFtpPeer::Commands() const
{
    std::lock_guard lock(mMutex);
    // Returns a copy, so a test can read it while sessions keep appending.
    return mCommands;
}

void ScriptedFtpPeer::ClearCommands()
{
    std::lock_guard lock(mMutex);
    mCommands.clear();
}

void ScriptedFtpPeer::Silence()
{
    std::lock_guard lock(mMutex);
    mSilent = true;
}

size_t ScriptedFtpPeer::Sessions() const
{
    std::lock_guard lock(mMutex);
    return mSessions;
}

size_t ScriptedFtpPeer::StrangerConnections() const
{
    std::lock_guard lock(mMutex);
    return mStrangers;
}

// The oldest pushed reply for the verb is removed and returned first. Only when that queue is
// empty or absent is the SetReply value used, and it is not consumed. nullopt means the built-in
// reply applies. An empty string counts as a reply, and SendRaw sends nothing for it.
std::optional<std::string> ScriptedFtpPeer::TakeScripted(const std::string& aVerb)
{
    std::lock_guard lock(mMutex);
    auto pushed = mPushed.find(aVerb);
    if (pushed != mPushed.end() && !pushed->second.empty()) {
        std::string reply = pushed->second.front();
        pushed->second.erase(pushed->second.begin());
        return reply;
    }
    const auto found = mReplies.find(aVerb);
    if (found != mReplies.end()) {
        return found->second;
    }
    return std::nullopt;
}

// Polls in SLICE_MS steps so that mStop is seen promptly. Each accepted connection counts as a
// session and gets a thread that serves it and then closes the socket. mSessionThreads is changed
// only here, and the destructor reads it only after this thread has ended.
void ScriptedFtpPeer::Run()
{
    while (!mStop) {
        pollfd entry{mListener, POLLIN, 0};
        if (::poll(&entry, 1, SLICE_MS) <= 0) {
            continue;
        }
        const int control = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (control < 0) {
            continue;
        }
        {
            std::lock_guard lock(mMutex);
            ++mSessions;
        }
        mSessionThreads.emplace_back([this, control] {
            Serve(control);
            ::close(control);
        });
    }
}

bool ScriptedFtpPeer::SendRaw(int aSocket, const std::string& aBytes)
{
    // Empty bytes count as success without a send, which is how an empty greeting or scripted
    // reply leaves the client waiting.
    return aBytes.empty() || SendAll(aSocket, aBytes.data(), aBytes.size());
}

// Returns the next line from aBuffer without its LF or a trailing CR, reading 4096-byte chunks as
// needed. Bytes past the line stay buffered for the next call. For example, a buffer holding "USER
// a\r\nPASS" yields "USER a" and keeps "PASS". It returns false on mStop, on a close by the client
// or on a receive error; a poll timeout just loops.
bool ScriptedFtpPeer::ReadLine(int aSocket, std::string& aBuffer, std::string& aLine)
{
    for (;;) {
        const size_t end = aBuffer.find('\n');
        if (end != std::string::npos) {
            aLine = aBuffer.substr(0, end);
            aBuffer.erase(0, end + 1);
            if (!aLine.empty() && aLine.back() == '\r') {
                aLine.pop_back();
            }
            return true;
        }
        if (mStop) {
            return false;
        }
        pollfd entry{aSocket, POLLIN, 0};
        if (::poll(&entry, 1, SLICE_MS) <= 0) {
            continue;
        }
        char chunk[4096];
        const ssize_t received = ::recv(aSocket, chunk, sizeof(chunk), 0);
        if (received <= 0) {
            return false;
        }
        aBuffer.append(chunk, static_cast<size_t>(received));
    }
}

// Returns the data socket for one transfer, or -1 if none comes.
int ScriptedFtpPeer::OpenDataConnection(Session& aSession)
{
    std::string stranger;
    std::optional<std::pair<std::string, uint16_t>> active;
    {
        std::lock_guard lock(mMutex);
        stranger = mStrangerAddress;
    }
    // The session fields belong to this thread and need no lock; only mStrangerAddress is shared.
    active = aSession.mActiveTarget;
    if (active) {
        // The pending PORT target is consumed, so each PORT serves one transfer. Active mode takes
        // precedence over a PASV listener.
        aSession.mActiveTarget.reset();
        if (!stranger.empty()) {
            // The stranger connects first and is counted. The peer then waits up to 1 s for the
            // client to close that connection before closing it itself.
            const int other = ConnectFrom(stranger, active->first, active->second);
            if (other >= 0) {
                std::lock_guard lock(mMutex);
                ++mStrangers;
                // Give the client time to look at it and close it.
                pollfd entry{other, POLLIN, 0};
                ::poll(&entry, 1, 1000);
                ::close(other);
            }
        }
        return ConnectFrom(mAddress, active->first, active->second);
    }
    // Passive mode: the listener made by PASV is closed after one accept or after the wait runs
    // out, so each transfer needs a PASV of its own.
    int& listener = aSession.mPassiveListener;
    if (listener < 0) {
        return -1;
    }
    // Waited time is counted in slices, so 5000 / 50 allows up to 100 polls before giving up.
    for (int waited = 0; waited < DATA_WAIT_MS && !mStop; waited += SLICE_MS) {
        pollfd entry{listener, POLLIN, 0};
        if (::poll(&entry, 1, SLICE_MS) > 0) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            ::close(listener);
            listener = -1;
            return fd;
        }
    }
    ::close(listener);
    listener = -1;
    return -1;
}

// The payload is prepared before any data connection opens. RETR of an unknown name answers 550
// and opens nothing. MLSD sends the stored listing, and NLST sends each stored name on a CRLF
// line, in map order. STOR has no payload: it reads the data connection to its end and stores the
// bytes under the argument. If no data connection comes, 425 is sent and the start reply is not.
void ScriptedFtpPeer::HandleTransfer(Session& aSession, int aControl, const std::string& aVerb, const std::string& aArgument)
{
    std::string payload;
    if (aVerb == "RETR") {
        const auto file = GetFile(aArgument);
        if (!file) {
            SendRaw(aControl, "550 No such file\r\n");
            return;
        }
        payload = *file;
    } else if (aVerb == "MLSD") {
        std::lock_guard lock(mMutex);
        payload = mListing;
    } else if (aVerb == "NLST") {
        std::lock_guard lock(mMutex);
        for (const auto& [name, bytes] : mFiles) {
            payload += name + "\r\n";
        }
    }
    const int data = OpenDataConnection(aSession);
    if (data < 0) {
        SendRaw(aControl, "425 Cannot open data connection\r\n");
        return;
    }
    std::string start;
    {
        std::lock_guard lock(mMutex);
        start = mStartReply;
    }
    SendRaw(aControl, start);
    if (aVerb == "STOR") {
        std::string received;
        char chunk[65536];
        for (;;) {
            const ssize_t count = ::recv(data, chunk, sizeof(chunk), 0);
            if (count <= 0) {
                break;
            }
            received.append(chunk, static_cast<size_t>(count));
        }
        ::close(data);
        SetFile(aArgument, std::move(received));
        SendRaw(aControl, "226 Transfer complete\r\n");
        return;
    }
    // The data limit applies to RETR only. For example, a 3000-byte file with a limit of 1000
    // sends 1000 bytes and still replies 226.
    size_t limit = payload.size();
    std::chrono::milliseconds pace{0};
    {
        std::lock_guard lock(mMutex);
        if (mDataLimit && aVerb == "RETR") {
            limit = std::min(limit, *mDataLimit);
        }
        pace = mDataPace;
    }
    // Without a pace the payload goes out in one send. With a pace it goes in 1024-byte pieces
    // with the delay after each; 2500 bytes at 10 ms gives pieces of 1024, 1024 and 452 over about
    // 30 ms. A failed send ends the loop, and 226 is still sent.
    if (pace.count() == 0) {
        SendAll(data, payload.data(), limit);
    } else {
        for (size_t sent = 0; sent < limit && !mStop;) {
            const size_t piece = std::min<size_t>(1024, limit - sent);
            if (!SendAll(data, payload.data() + sent, piece)) {
                break;
            }
            sent += piece;
            // Paced in short steps, so that the peer stops at once.
            const auto until = std::chrono::steady_clock::now() + pace;
            // Sleeps in 5 ms steps, so that a set mStop ends even a long delay within about 5 ms.
            while (!mStop && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
    ::shutdown(data, SHUT_WR);
    ::close(data);
    // Sent only after the data socket is half-closed and closed, so the client has the whole
    // payload by the time it reads 226.
    SendRaw(aControl, "226 Transfer complete\r\n");
}

// Sends the greeting first; a failed send ends the session. It then handles lines until QUIT,
// mStop or a close by the client. Each line is recorded before anything else, so a silenced peer
// still logs it while sending nothing. The verb is the text before the first space, upper-cased,
// and the rest of the line is the argument.
void ScriptedFtpPeer::Serve(int aControl)
{
    std::string greeting;
    {
        std::lock_guard lock(mMutex);
        greeting = mGreeting;
    }
    if (!SendRaw(aControl, greeting)) {
        return;
    }
    Session session;
    // Closes the session's PASV listener on every way out of Serve, including the QUIT returns.
    struct ListenerCloser
    {
        Session& mSession;
        ~ListenerCloser()
        {
            if (mSession.mPassiveListener >= 0) {
                ::close(mSession.mPassiveListener);
            }
        }
    } closer{session};
    std::string buffer;
    std::string line;
    while (ReadLine(aControl, buffer, line)) {
        {
            std::lock_guard lock(mMutex);
            mCommands.push_back(line);
            if (mSilent) {
                continue;
            }
        }
        const size_t blank = line.find(' ');
        const std::string verb = Upper(line.substr(0, blank));
        const std::string argument = blank == std::string::npos ? std::string() : line.substr(blank + 1);

        const bool transfer = verb == "RETR" || verb == "STOR" || verb == "MLSD" || verb == "NLST";
        // A scripted reply takes the place of a transfer too, so no data connection opens. A
        // scripted QUIT still ends the session after it is sent.
        if (const auto scripted = TakeScripted(verb)) {
            SendRaw(aControl, *scripted);
            if (verb == "QUIT") {
                return;
            }
            continue;
        }
        if (transfer) {
            HandleTransfer(session, aControl, verb, argument);
            continue;
        }
        std::string reply;
        if (verb == "USER") {
            reply = "331 Password required\r\n";
        } else if (verb == "PASS") {
            reply = "230 Logged in\r\n";
        } else if (verb == "TYPE") {
            reply = "200 Type set\r\n";
        } else if (verb == "SIZE") {
            const auto file = GetFile(argument);
            reply = file ? "213 " + std::to_string(file->size()) + "\r\n" : "550 No such file\r\n";
        } else if (verb == "PASV") {
            // A new PASV replaces an earlier listener that was never used.
            if (session.mPassiveListener >= 0) {
                ::close(session.mPassiveListener);
            }
            uint16_t port = 0;
            session.mPassiveListener = Listen(mAddress, port);
            std::string host;
            {
                std::lock_guard lock(mMutex);
                host = mPassiveHost;
            }
            // Without SetPassiveHost the peer's own address is announced, with its dots turned
            // into commas.
            if (host.empty()) {
                host = mAddress;
                std::replace(host.begin(), host.end(), '.', ',');
            }
            // The port is split into high and low bytes; for example, 50000 is announced as
            // 195,80, since 195*256+80 = 50000.
            reply = "227 Entering Passive Mode (" + host + "," + std::to_string(port >> 8) + "," +
                    std::to_string(port & 0xFF) + ")\r\n";
        } else if (verb == "PORT") {
            unsigned values[6] = {};
            if (std::sscanf(argument.c_str(), "%u,%u,%u,%u,%u,%u", &values[0], &values[1], &values[2], &values[3],
                            &values[4], &values[5]) == 6) {
                session.mActiveTarget = std::make_pair(std::to_string(values[0]) + "." + std::to_string(values[1]) + "." +
                                                   std::to_string(values[2]) + "." + std::to_string(values[3]),
                                               static_cast<uint16_t>(values[4] * 256 + values[5]));
                reply = "200 PORT command successful\r\n";
            } else {
                reply = "501 Bad PORT\r\n";
            }
        } else if (verb == "REST") {
            reply = "350 Restarting\r\n";
        } else if (verb == "RNFR") {
            // The name is remembered even when no such file exists; a following RNTO then finds
            // nothing and answers 503.
            session.mRenameFrom = argument;
            reply = GetFile(argument) ? "350 Ready for destination name\r\n" : "550 No such file\r\n";
        } else if (verb == "RNTO") {
            // Moves the bytes to the new name under one lock, replacing any file already held
            // under that name.
            std::lock_guard lock(mMutex);
            auto found = mFiles.find(session.mRenameFrom);
            if (found == mFiles.end()) {
                reply = "503 Bad sequence\r\n";
            } else {
                std::string bytes = std::move(found->second);
                mFiles.erase(found);
                mFiles[argument] = std::move(bytes);
                reply = "250 Renamed\r\n";
            }
        } else if (verb == "QUIT") {
            SendRaw(aControl, "221 Goodbye\r\n");
            return;
        } else if (verb == "CWD" || verb == "CDUP" || verb == "DELE" || verb == "MKD" || verb == "RMD" ||
                   verb == "SITE" || verb == "NOOP") {
            // These commands are accepted without changing the stored files.
            reply = "250 OK\r\n";
        } else if (verb == "PWD") {
            reply = "257 \"/logs\" is the current directory\r\n";
        } else if (verb == "SYST") {
            reply = "215 UNIX Type: L8\r\n";
        } else if (verb == "MDTM") {
            reply = GetFile(argument) ? "213 20240102030405\r\n" : "550 No such file\r\n";
        } else {
            reply = "502 Command not implemented\r\n";
        }
        SendRaw(aControl, reply);
    }
}

} // namespace KestroTest

/*
 * Simulates a network sensor over IPv4 for tests. Start loads the property definition, binds a
 * wake-up eventfd, a UDP data socket, the TCP listeners and the optional discovery socket, then
 * starts the accept and discovery threads. AcceptLoop gives each accepted connection a session
 * thread that runs SessionLoop, which reads requests, applies scripted faults, exchange hooks,
 * default handling and request hooks, and sends the answer. The properties, listeners, hooks,
 * fault and discovery scripts, counters and RTP sequence are shared between threads under mMutex.
 * Stop clears mRunning, signals the eventfd, joins every thread and closes the sockets.
 */
#include "SimEthernetSensor.h"

#include "SimDiscoveryReplyBuilder.h"
#include "SimRtpPacketizer.h"
#include "SimSensorProtocol.h"
#include "SimStreamEnd.h"

#include "connection/KsNetworkInterfaceList.h"
#include "core/KsProperty.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KestroSim {

using KestroConnection::KsDiscoveryReply;
using KestroCore::KsProperty;

namespace {

// Request codes that SessionLoop handles by default; any other code gets an answer without
// elements unless a hook adds some.
constexpr uint16_t sRequestRead = 0x0002;
constexpr uint16_t sRequestWrite = 0x0003;
constexpr uint16_t sRequestReadConstants = 0x7000;
constexpr uint16_t sRequestReadCalibration = 0x7002;
constexpr uint16_t sRequestReadConfiguration = 0x7006;
constexpr uint16_t sRequestSetConfiguration = 0x7007;
// Element of a read request whose values are the device ids to answer with.
constexpr uint16_t sElementReadList = 0x0070;
// Device id answered from the configured device type when no property has this id.
constexpr uint16_t sElementDeviceType = 0x00E0;

// RTP timestamps of every simulated sensor of the process, so that two
// messages never share one.
std::atomic<uint32_t> sRtpTimestamp{90000};

// Captures errno as it stands at the call, so callers throw right after the failing system call.
[[noreturn]] void ThrowSystemError(const std::string& aWhat)
{
    throw std::system_error(errno, std::system_category(), aWhat);
}

// The address is already in network byte order and is copied as is; only the port is converted
// with htons.
sockaddr_in MakeAddress(in_addr aAddress, uint16_t aPort)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = aAddress;
    address.sin_port = htons(aPort);
    return address;
}

// inet_pton returns 1 only for a valid dotted IPv4 text; 0 (bad text) and -1 both become a
// runtime_error that names the text.
in_addr ParseAddress(const std::string& aText)
{
    in_addr address{};
    if (inet_pton(AF_INET, aText.c_str(), &address) != 1) {
        throw std::runtime_error("Invalid IPv4 address: " + aText);
    }
    return address;
}

// Reads back the port the kernel assigned, which is how a requested port 0 becomes the real port
// reported by the getters.
uint16_t LocalPort(int aSocket)
{
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (getsockname(aSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        ThrowSystemError("getsockname");
    }
    return ntohs(local.sin_port);
}

// SOCK_CLOEXEC keeps the descriptors out of any program started through exec.
int OpenSocket(int aType)
{
    const int fd = ::socket(AF_INET, aType | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ThrowSystemError("socket");
    }
    return fd;
}

void BindSocket(int aSocket, in_addr aAddress, uint16_t aPort, bool aReuse)
{
    const int on = 1;
    if (aReuse && setsockopt(aSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        ThrowSystemError("setsockopt");
    }
    const sockaddr_in local = MakeAddress(aAddress, aPort);
    if (::bind(aSocket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &aAddress, text, sizeof(text));
        ThrowSystemError(std::string("bind ") + text + ":" + std::to_string(aPort));
    }
}

// Resetting to -1 makes a second close a no-op, which matters because Start's error path runs both
// Stop and CloseSockets.
void CloseIfOpen(int& aSocket)
{
    if (aSocket >= 0) {
        ::close(aSocket);
        aSocket = -1;
    }
}

// The broadcast address of the interface that holds aAddress; INADDR_ANY
// when none does.
in_addr BroadcastAddressOf(in_addr aAddress)
{
    // The any-address returns at once without reading the interface list.
    in_addr broadcast{};
    broadcast.s_addr = htonl(INADDR_ANY);
    if (aAddress.s_addr == htonl(INADDR_ANY)) {
        return broadcast;
    }
    for (const auto& entry : KestroConnection::KsNetworkInterfaceList::ReadSystemInterfaces()) {
        // The first interface whose network (address masked by netmask) contains aAddress wins.
        // Single-host netmasks are skipped, so an interface whose netmask is all ones never
        // supplies the broadcast.
        if (entry.mNetmask != 0xFFFFFFFFu && (entry.mAddress & entry.mNetmask) == (aAddress.s_addr & entry.mNetmask)) {
            broadcast.s_addr = entry.GetBroadcastAddress();
            break;
        }
    }
    return broadcast;
}

// Adds the element of one property (its device id, count, unit size and
// values).
void AddPropertyElement(SimSensorProtocol& aProtocol, KsProperty& aProperty)
{
    // The property's lock is held while storage, stride and unit size are read, so they describe
    // one consistent state.
    auto lock = aProperty.Lock();
    const std::vector<uint8_t> storage = aProperty.GetStorage();
    const size_t stride = aProperty.Stride();
    // Value count is bytes over stride, e.g. 12 bytes with stride 4 gives 3 values; a zero stride
    // gives 0 instead of dividing by zero.
    const size_t count = stride == 0 ? 0 : storage.size() / stride;
    aProtocol.AddElement(static_cast<uint16_t>(aProperty.GetDeviceId()), static_cast<uint32_t>(count),
                         aProperty.UnitSizeUnlocked(), storage.data(), static_cast<uint32_t>(stride));
}

} // namespace

// Listener 0 is registered from the TCP settings here; its socket and port are filled in by Start.
// The empty container lets WithProperties work before Start.
SimEthernetSensor::SimEthernetSensor(const Settings& aSettings)
    : mSettings(aSettings)
    , mProperties(std::make_unique<KestroCore::KsPropertiesContainer>())
{
    Listener main;
    main.mSettings.mPort = aSettings.mTcpPort;
    main.mSettings.mProtocolVersion = aSettings.mProtocolVersion;
    main.mSettings.mForceElementHeaderV1 = aSettings.mForceElementHeaderV1;
    mListeners.push_back(std::move(main));
}

SimEthernetSensor::~SimEthernetSensor()
{
    Stop();
}

// A second Start while running does nothing. Any failure stops everything that was started, closes
// the sockets and rethrows.
void SimEthernetSensor::Start()
{
    if (mRunning) {
        return;
    }
    try {
        // Loading into a fresh container and swapping it in under the lock means a failed load
        // keeps the previous properties.
        auto properties = std::make_unique<KestroCore::KsPropertiesContainer>();
        if (!mSettings.mDefinitionFile.empty()) {
            properties->LoadPropertiesFromJson(mSettings.mDefinitionFile, false);
        }
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mProperties = std::move(properties);
        }

        const in_addr address = ParseAddress(mSettings.mBindAddress);
        // The eventfd is the stop signal polled by the accept, discovery and stream loops. Nothing
        // reads it, so after Stop writes once it stays readable for every poller.
        mStopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (mStopEvent < 0) {
            ThrowSystemError("eventfd");
        }

        // Discovery replies, UDP datagrams and RTP packets all leave from this socket, so they
        // come from the sensor's address on a kernel-chosen port.
        mDataSocket = OpenSocket(SOCK_DGRAM);
        BindSocket(mDataSocket, address, 0, false);

        mListenSocket = OpenSocket(SOCK_STREAM);
        BindSocket(mListenSocket, address, mSettings.mTcpPort, true);
        if (::listen(mListenSocket, 16) != 0) {
            ThrowSystemError("listen");
        }
        // With mTcpPort 0 in the settings this is the port the kernel chose.
        mTcpPort = LocalPort(mListenSocket);
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Listener 0 shares mListenSocket rather than owning a second descriptor; CloseSockets
            // relies on this to avoid closing it twice.
            mListeners[0].mSocket = mListenSocket;
            mListeners[0].mPort = mTcpPort;
            for (size_t i = 1; i < mListeners.size(); ++i) {
                Listener& listener = mListeners[i];
                listener.mSocket = OpenSocket(SOCK_STREAM);
                BindSocket(listener.mSocket, address, listener.mSettings.mPort, true);
                if (::listen(listener.mSocket, 16) != 0) {
                    ThrowSystemError("listen");
                }
                listener.mPort = LocalPort(listener.mSocket);
            }
        }

        if (mSettings.mDiscovery) {
            // Binding to the interface's broadcast address lets the socket receive broadcast
            // requests; with no matching interface, or the any-address, the socket binds to the
            // sensor address itself.
            in_addr listen = BroadcastAddressOf(address);
            if (listen.s_addr == htonl(INADDR_ANY)) {
                listen = address;
            }
            mDiscoverySocket = OpenSocket(SOCK_DGRAM);
            BindSocket(mDiscoverySocket, listen, mSettings.mDiscoveryPort, true);
            mDiscoveryPort = LocalPort(mDiscoverySocket);
        }

        // mRunning is set before the threads start because each loop exits as soon as it reads
        // false.
        mRunning = true;
        mAcceptThread = std::thread(&SimEthernetSensor::AcceptLoop, this);
        if (mDiscoverySocket >= 0) {
            mDiscoveryThread = std::thread(&SimEthernetSensor::DiscoveryLoop, this);
        }
    } catch (...) {
        // Stop joins any thread already started; the second CloseSockets is harmless because
        // closed descriptors are already -1.
        Stop();
        CloseSockets();
        throw;
    }
}

// Stop also works when the sensor never started, and the destructor relies on that. The accept
// thread is joined first so no session is added afterwards. The stop event is closed last because
// the session ends were built with it.
void SimEthernetSensor::Stop()
{
    mRunning = false;
    if (mStopEvent >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(mStopEvent, &one, sizeof(one));
    }
    if (mAcceptThread.joinable()) {
        mAcceptThread.join();
    }
    if (mDiscoveryThread.joinable()) {
        mDiscoveryThread.join();
    }
    for (std::thread& thread : mStreamThreads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    mStreamThreads.clear();
    std::list<Session> sessions;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Sessions are moved out under the lock, but joined outside it, because a session thread
        // locks mMutex and would deadlock against a join made while holding it.
        sessions.swap(mSessions);
    }
    for (Session& session : sessions) {
        // Disconnecting the end is what unblocks a session thread waiting for its next request.
        session.mEnd->Disconnect();
        if (session.mThread.joinable()) {
            session.mThread.join();
        }
    }
    CloseSockets();
}

// Listener 0 only has its field cleared, since its descriptor is mListenSocket and was closed just
// above.
void SimEthernetSensor::CloseSockets()
{
    CloseIfOpen(mListenSocket);
    for (size_t i = 0; i < mListeners.size(); ++i) {
        if (i == 0) {
            mListeners[i].mSocket = -1;
        } else {
            CloseIfOpen(mListeners[i].mSocket);
        }
    }
    CloseIfOpen(mDiscoverySocket);
    CloseIfOpen(mDataSocket);
    CloseIfOpen(mStopEvent);
}

bool SimEthernetSensor::IsRunning() const
{
    return mRunning;
}

const std::string& SimEthernetSensor::GetAddress() const
{
    return mSettings.mBindAddress;
}

// Returns 0 until Start has bound the listener.
uint16_t SimEthernetSensor::GetTcpPort() const
{
    return mTcpPort;
}

uint16_t SimEthernetSensor::GetDiscoveryPort() const
{
    // Stays 0 when discovery is disabled.
    return mDiscoveryPort;
}

const SimEthernetSensor::Settings& SimEthernetSensor::GetSettings() const
{
    return mSettings;
}

// aFunction runs with mMutex held; calling a sensor method that locks mMutex from inside it
// deadlocks, since std::mutex is not recursive.
void SimEthernetSensor::WithProperties(const std::function<void(KestroCore::KsPropertiesContainer&)>& aFunction)
{
    std::lock_guard<std::mutex> lock(mMutex);
    aFunction(*mProperties);
}

void SimEthernetSensor::SetRequestHook(uint16_t aRequestCode, RequestHook aHook)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (aHook) {
        mRequestHooks[aRequestCode] = std::move(aHook);
    } else {
        mRequestHooks.erase(aRequestCode);
    }
}

// The accept loop takes a snapshot of the listeners when it starts, so a port added later would
// never be polled; hence the check. The first added port gets number 1.
size_t SimEthernetSensor::AddListeningPort(const ListenerSettings& aSettings)
{
    if (mRunning) {
        throw std::logic_error("Listening ports are added before the simulated sensor starts.");
    }
    std::lock_guard<std::mutex> lock(mMutex);
    Listener listener;
    listener.mSettings = aSettings;
    mListeners.push_back(std::move(listener));
    return mListeners.size() - 1;
}

uint16_t SimEthernetSensor::GetListeningPort(size_t aListener) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    // at() throws std::out_of_range for a listener number that was never added.
    return mListeners.at(aListener).mPort;
}

void SimEthernetSensor::SetExchangeHook(size_t aListener, uint16_t aRequestCode, ExchangeHook aHook)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Listener& listener = mListeners.at(aListener);
    if (aHook) {
        listener.mHooks[aRequestCode] = std::move(aHook);
    } else {
        listener.mHooks.erase(aRequestCode);
    }
}

// Replaces any faults still pending rather than appending to them.
void SimEthernetSensor::ScriptAnswerFaults(const std::vector<AnswerFault>& aFaults)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mFaults.assign(aFaults.begin(), aFaults.end());
}

void SimEthernetSensor::ScriptDiscoveryReplies(const std::vector<std::vector<uint8_t>>& aReplies)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mDiscoveryScript.assign(aReplies.begin(), aReplies.end());
}

// An empty queue yields a default AnswerFault of kind None, i.e. a normal answer.
SimEthernetSensor::AnswerFault SimEthernetSensor::NextFault()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFaults.empty()) {
        return {};
    }
    const AnswerFault fault = mFaults.front();
    mFaults.pop_front();
    return fault;
}

// Reads mTcpPort, so a reply built before Start carries port 0.
std::vector<uint8_t> SimEthernetSensor::BuildDiscoveryReply() const
{
    SimDiscoveryReplyBuilder::Fields fields;
    fields.mDeviceType = mSettings.mDeviceType;
    fields.mName = mSettings.mName;
    fields.mPort = mTcpPort;
    fields.mFlags = mSettings.mFlags;
    fields.mProtocolVersion = mSettings.mProtocolVersion;
    return SimDiscoveryReplyBuilder::Build(mSettings.mReplyLayout, fields);
}

// The builder's end has no descriptors; the answer is only assembled and returned as bytes. The
// properties are read under mMutex.
std::vector<uint8_t> SimEthernetSensor::BuildAnswer(uint16_t aRequestCode, uint16_t aAnswerCode,
                                                    uint32_t aCategoryMask)
{
    SimStreamEnd builderEnd(-1, -1);
    SimSensorProtocol builder(&builderEnd, mSettings.mProtocolVersion, mSettings.mForceElementHeaderV1);
    builder.StartAnswer(aRequestCode);
    {
        std::lock_guard<std::mutex> lock(mMutex);
        builder.AddElementsFromCategory(mProperties.get(), aCategoryMask);
    }
    return builder.FinishAnswer(aRequestCode, aAnswerCode);
}

// ---- TCP -------------------------------------------------------------------

void SimEthernetSensor::AcceptLoop()
{
    // The listeners do not change while the sensor runs.
    std::vector<pollfd> entries;
    {
        // The pollfd entries follow listener order, so entry i belongs to listener i; the stop
        // event is appended last.
        std::lock_guard<std::mutex> lock(mMutex);
        for (const Listener& listener : mListeners) {
            entries.push_back({listener.mSocket, POLLIN, 0});
        }
    }
    entries.push_back({mStopEvent, POLLIN, 0});
    while (mRunning) {
        for (pollfd& entry : entries) {
            entry.revents = 0;
        }
        // Waits without a timeout; EINTR retries, and any other poll error ends the loop.
        if (::poll(entries.data(), entries.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // The stop event is checked before any pending connection, so no connection is accepted
        // after Stop.
        if ((entries.back().revents & POLLIN) != 0) {
            break;
        }
        // i + 1 < size leaves out the last entry, the stop event. A failed accept is skipped and
        // the next ready listener is tried.
        for (size_t i = 0; i + 1 < entries.size(); ++i) {
            if ((entries[i].revents & POLLIN) == 0) {
                continue;
            }
            sockaddr_in peer{};
            socklen_t length = sizeof(peer);
            const int fd = ::accept4(entries[i].fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            const int on = 1;
            // TCP_NODELAY keeps small writes, such as the pieces of a split send, from being
            // combined by Nagle's algorithm.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            Client client;
            client.mListener = i;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
            client.mAddress = text;
            client.mPort = ntohs(peer.sin_port);
            // The lock is held while reaping and adding the session. The new thread first locks
            // mMutex, so it waits until this iteration ends.
            std::lock_guard<std::mutex> lock(mMutex);
            ReapSessions();
            // std::list never moves its elements, so the end and mDone pointers handed to the
            // thread stay valid until ReapSessions or Stop removes the session.
            Session& session = mSessions.emplace_back();
            session.mEnd = std::make_unique<SimStreamEnd>(fd, mStopEvent);
            session.mThread = std::thread(&SimEthernetSensor::SessionLoop, this, session.mEnd.get(), &session.mDone,
                                          client);
        }
    }
}

// Only a session whose thread set mDone is joined and erased; mDone is the thread's last step, so
// the join returns at once. Finished sessions are reaped only when a new client connects or Stop
// runs.
void SimEthernetSensor::ReapSessions()
{
    for (auto it = mSessions.begin(); it != mSessions.end();) {
        if (it->mDone) {
            it->mThread.join();
            it = mSessions.erase(it);
        } else {
            ++it;
        }
    }
}

void SimEthernetSensor::SessionLoop(SimStreamEnd* aEnd, std::atomic<bool>* aDone, Client aClient)
{
    try {
        ListenerSettings settings;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // The listener's settings are copied once, so the protocol layout stays fixed for the
            // whole connection.
            settings = mListeners.at(aClient.mListener).mSettings;
        }
        SimSensorProtocol protocol(aEnd, settings.mProtocolVersion, settings.mForceElementHeaderV1);
        for (;;) {
            protocol.ReadRequest();
            const uint16_t code = protocol.GetRequestCode();
            {
                std::lock_guard<std::mutex> lock(mMutex);
                // The code is recorded before faults and hooks apply, so even unanswered requests
                // appear in GetRequestCodes.
                mListeners[aClient.mListener].mRequestCodes.push_back(code);
            }
            // Scripted faults are consumed only by sessions of listener 0; other listeners always
            // answer normally.
            const AnswerFault fault = aClient.mListener == 0 ? NextFault() : AnswerFault{};
            if (fault.mKind == AnswerFault::Kind::NoAnswer) {
                continue;
            }

            // An exchange hook takes the request over.
            std::optional<std::vector<std::vector<uint8_t>>> messages;
            {
                std::lock_guard<std::mutex> lock(mMutex);
                const auto& hooks = mListeners[aClient.mListener].mHooks;
                const auto hook = hooks.find(code);
                if (hook != hooks.end() && hook->second) {
                    // An answer-code fault takes precedence over the hook: the hook is not run and
                    // the answer has only that code.
                    if (fault.mKind == AnswerFault::Kind::AnswerCode) {
                        protocol.StartAnswer(code);
                        messages.emplace(1, protocol.FinishAnswer(code, fault.mValue));
                    } else {
                        Exchange exchange{code,           aClient.mListener, aClient.mAddress, aClient.mPort,
                                          protocol,       *mProperties};
                        try {
                            // A hook returning an empty optional lets the default answer run; a
                            // present but empty list sends nothing.
                            messages = hook->second(exchange);
                        } catch (const std::exception&) {
                            protocol.StartAnswer(code);
                            messages.emplace(1, protocol.FinishAnswer(code, 1));
                        }
                    }
                }
            }
            if (messages) {
                for (const std::vector<uint8_t>& message : *messages) {
                    protocol.SendBytes(message, 0, message.size());
                }
                continue;
            }

            std::vector<uint8_t> answer;
            {
                std::lock_guard<std::mutex> lock(mMutex);
                uint16_t answerCode = 0;
                std::vector<uint16_t> readIds;
                try {
                    const auto& extra = mSettings.mWriteRequestCodes;
                    // Write codes (0x0003, 0x7007 and the configured extras) store their elements
                    // into the properties; every other code is scanned only for read lists.
                    if (code == sRequestWrite || code == sRequestSetConfiguration ||
                        std::find(extra.begin(), extra.end(), code) != extra.end()) {
                        protocol.ReadElementsToProperties(mProperties.get());
                    } else {
                        while (protocol.ReadElement()) {
                            const uint32_t size = protocol.GetElementSize();
                            // Read-list entries are 2 or 4 bytes wide; only the low two bytes
                            // count, little-endian. E.g. the entry 34 12 00 00 yields id 0x1234.
                            // Other elements and widths are skipped.
                            if (protocol.GetElementId() != sElementReadList || (size != 2 && size != 4)) {
                                continue;
                            }
                            const uint8_t* data = protocol.GetElementData();
                            for (uint32_t i = 0; i < protocol.GetElementCount(); ++i) {
                                readIds.push_back(static_cast<uint16_t>(data[i * size] | (data[i * size + 1] << 8)));
                            }
                        }
                    }
                } catch (const std::exception&) {
                    // A request whose elements cannot be read or written gets answer code 1 and no
                    // elements.
                    answerCode = 1;
                }

                // The answer starts here, after the request's elements are fully read.
                protocol.StartAnswer(code);
                if (fault.mKind == AnswerFault::Kind::AnswerCode) {
                    answerCode = fault.mValue;
                } else if (answerCode == 0) {
                    switch (code) {
                    case sRequestRead:
                        for (uint16_t id : readIds) {
                            // A device id with no property is silently left out, unless it is the
                            // device-type id.
                            if (KsProperty* property = mProperties->FindPropertyByDeviceId(id)) {
                                AddPropertyElement(protocol, *property);
                            } else if (id == sElementDeviceType) {
                                const uint16_t type = mSettings.mDeviceType;
                                // One 2-byte value holding the configured device type.
                                protocol.AddElement(sElementDeviceType, 1, sizeof(type), &type, sizeof(type));
                            }
                        }
                        break;
                    case sRequestReadConstants:
                        protocol.AddElementsFromCategory(mProperties.get(), KsProperty::CAT_CONSTANT);
                        break;
                    case sRequestReadCalibration:
                        protocol.AddElementsFromCategory(mProperties.get(), KsProperty::CAT_CALIBRATION);
                        break;
                    case sRequestReadConfiguration:
                        protocol.AddElementsFromCategory(mProperties.get(), KsProperty::CAT_CONFIGURATION);
                        break;
                    default:
                        break;
                    }
                    const auto hook = mRequestHooks.find(code);
                    // Request hooks run only on listener 0, after the default elements were added
                    // and only when the answer code is still 0.
                    if (aClient.mListener == 0 && hook != mRequestHooks.end() && hook->second) {
                        try {
                            hook->second(code, protocol, *mProperties);
                        } catch (const std::exception&) {
                            answerCode = 1;
                            // Restarting the answer drops whatever elements the default handling
                            // or the hook had added before the exception.
                            protocol.StartAnswer(code);
                        }
                    }
                }
                uint16_t echoed = code;
                if (fault.mKind == AnswerFault::Kind::WrongEchoedCode) {
                    // With mValue 0 the echoed code is the request code + 1, e.g. request 0x0002
                    // echoes 0x0003.
                    echoed = fault.mValue != 0 ? fault.mValue : static_cast<uint16_t>(code + 1);
                }
                answer = protocol.FinishAnswer(echoed, answerCode);
            }

            switch (fault.mKind) {
            case AnswerFault::Kind::SplitSend: {
                // E.g. a 25-byte answer with piece 10 goes out as 10, 10 and 5 bytes, with a 5 ms
                // pause before each piece after the first.
                const size_t piece = fault.mValue != 0 ? fault.mValue : 10;
                for (size_t offset = 0; offset < answer.size(); offset += piece) {
                    if (offset > 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    protocol.SendBytes(answer, offset, std::min(piece, answer.size() - offset));
                }
                break;
            }
            case AnswerFault::Kind::CloseMidAnswer:
                // Integer half, e.g. 12 of 25 bytes. The connection is then closed and the session
                // marked done without waiting for another request.
                protocol.SendBytes(answer, 0, answer.size() / 2);
                aEnd->Disconnect();
                *aDone = true;
                return;
            default:
                protocol.SendBytes(answer, 0, answer.size());
                break;
            }
        }
    } catch (const std::exception&) {
        // The client left, the sensor stops, or the request was refused:
        // the connection ends.
    }
    // mDone is set only after the end is disconnected; ReapSessions relies on it being the
    // thread's last action.
    aEnd->Disconnect();
    *aDone = true;
}

// ---- Discovery -------------------------------------------------------------

void SimEthernetSensor::DiscoveryLoop()
{
    // A datagram longer than the buffer is truncated.
    uint8_t datagram[2048];
    while (mRunning) {
        // The pollfd entries are rebuilt on each iteration, so no stale revents remain.
        pollfd entries[2] = {{mDiscoverySocket, POLLIN, 0}, {mStopEvent, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if ((entries[1].revents & POLLIN) != 0) {
            break;
        }
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        // MSG_DONTWAIT keeps a wake-up without data from blocking the loop; a failed receive
        // returns -1, which the size check below rejects.
        const ssize_t received = ::recvfrom(mDiscoverySocket, datagram, sizeof(datagram), MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&from), &length);
        // The request code is read little-endian from bytes 2 and 3; short datagrams or other
        // codes are ignored and not counted.
        if (received < static_cast<ssize_t>(KsDiscoveryReply::REQUEST_SIZE) ||
            (datagram[2] | (datagram[3] << 8)) != KsDiscoveryReply::REQUEST_CODE) {
            continue;
        }
        std::vector<uint8_t> reply;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Counts every valid request, including those answered from the script.
            ++mDiscoveryRequests;
            if (!mDiscoveryScript.empty()) {
                reply = std::move(mDiscoveryScript.front());
                mDiscoveryScript.pop_front();
            }
        }
        // An empty scripted reply, like an empty script, falls back to the normal reply. The reply
        // goes out from the data socket to the sender's address, and a failed send is ignored.
        if (reply.empty()) {
            reply = BuildDiscoveryReply();
        }
        ::sendto(mDataSocket, reply.data(), reply.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&from),
                 sizeof(from));
    }
}

// ---- UDP and RTP -----------------------------------------------------------

void SimEthernetSensor::SendUdpDatagram(const std::string& aAddress, uint16_t aPort, const std::vector<uint8_t>& aBytes)
{
    // Before Start or after Stop the data socket is -1, hence the logic_error.
    if (mDataSocket < 0) {
        throw std::logic_error("The simulated sensor is not started.");
    }
    const sockaddr_in target = MakeAddress(ParseAddress(aAddress), aPort);
    if (::sendto(mDataSocket, aBytes.data(), aBytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target),
                 sizeof(target)) < 0) {
        // A failed send becomes a system_error; StreamLoop swallows these.
        ThrowSystemError("sendto");
    }
}

void SimEthernetSensor::SendUdpAnswer(const std::string& aAddress, uint16_t aPort, uint16_t aRequestCode,
                                      uint32_t aCategoryMask, uint16_t aAnswerCode)
{
    SendUdpDatagram(aAddress, aPort, BuildAnswer(aRequestCode, aAnswerCode, aCategoryMask));
}

void SimEthernetSensor::SendRtpMessage(const std::string& aAddress, uint16_t aPort,
                                       const std::vector<uint8_t>& aMessage, const RtpOptions& aOptions)
{
    SimRtpPacketizer::Options options;
    options.mChunkSize = aOptions.mChunkSize;
    options.mPayloadType = aOptions.mPayloadType;
    options.mExtension = aOptions.mExtension;
    uint16_t first = 0;
    // The timestamp is process-wide and advances by 3000 per message, starting at 90000, so
    // concurrent sensors never share one.
    const uint32_t timestamp = sRtpTimestamp.fetch_add(3000);
    std::vector<std::vector<uint8_t>> packets;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Sequence numbers are reserved under the lock so concurrent senders get disjoint ranges.
        // They wrap at 16 bits, e.g. 65535 with 3 packets leaves the next sequence at 2.
        first = mRtpSequence;
        packets = SimRtpPacketizer::Split(aMessage, first, timestamp, options);
        mRtpSequence = static_cast<uint16_t>(mRtpSequence + packets.size());
    }
    for (size_t i = 0; i < packets.size(); ++i) {
        // A lost packet is skipped but keeps its sequence number, so the receiver sees a gap.
        if (aOptions.mLostPackets.count(i) == 0) {
            SendUdpDatagram(aAddress, aPort, packets[i]);
        }
    }
}

void SimEthernetSensor::SetRtpSequence(uint16_t aSequence)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mRtpSequence = aSequence;
}

uint16_t SimEthernetSensor::GetRtpSequence() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRtpSequence;
}

void SimEthernetSensor::StartStream(StreamKind aKind, const std::string& aAddress, uint16_t aPort,
                                    uint32_t aIntervalMs, uint16_t aRequestCode, uint32_t aCategoryMask)
{
    if (!mRunning) {
        throw std::logic_error("The simulated sensor is not started.");
    }
    // Validates the address here so a bad address throws to the caller instead of being swallowed
    // inside the stream thread.
    ParseAddress(aAddress);
    // Stream threads run until Stop, which joins them.
    mStreamThreads.emplace_back(&SimEthernetSensor::StreamLoop, this, aKind, aAddress, aPort, aIntervalMs,
                                aRequestCode, aCategoryMask);
}

void SimEthernetSensor::StreamLoop(StreamKind aKind, std::string aAddress, uint16_t aPort, uint32_t aIntervalMs,
                                   uint16_t aRequestCode, uint32_t aCategoryMask)
{
    // The first answer goes out immediately; the answer is rebuilt each time, so property changes
    // show up in the next message.
    while (mRunning) {
        try {
            const std::vector<uint8_t> answer = BuildAnswer(aRequestCode, 0, aCategoryMask);
            if (aKind == StreamKind::Udp) {
                SendUdpDatagram(aAddress, aPort, answer);
            } else {
                SendRtpMessage(aAddress, aPort, answer, RtpOptions());
            }
        } catch (const std::exception&) {
            // A refused send (nobody listening) is not the stream's end.
        }
        pollfd entry{mStopEvent, POLLIN, 0};
        // The stop event serves as a timed sleep: poll returns 0 on timeout and the loop
        // continues; a signal or a poll error ends the stream. E.g. 100 ms gives about ten
        // messages per second.
        if (::poll(&entry, 1, static_cast<int>(aIntervalMs)) != 0) {
            break;
        }
    }
}

std::vector<uint16_t> SimEthernetSensor::GetRequestCodes() const
{
    return GetRequestCodes(0);
}

std::vector<uint16_t> SimEthernetSensor::GetRequestCodes(size_t aListener) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Returns a copy, so the caller can read it while sessions keep appending.
    return mListeners.at(aListener).mRequestCodes;
}

size_t SimEthernetSensor::GetDiscoveryRequestCount() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mDiscoveryRequests;
}

} // namespace KestroSim

#pragma once

#include "connection/KsDiscoveryReply.h"
#include "core/KsPropertiesContainer.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace KestroConnection {
class KsProtocolTavrix;
}

namespace KestroSim {

class SimSensorProtocol;
class SimStreamEnd;

// A simulated Ethernet sensor: a real network peer on one IPv4 address
// (normally a loopback address) for tests and demonstrations.
//
// - Discovery: answers each discovery request (KsDiscoveryReply) with one
//   reply in the configured layout, sent from the sensor's address. Requests
//   are received on the broadcast address of the interface that holds the
//   sensor's address (127.255.255.255 for 127.x addresses), so a host that
//   broadcasts on the loopback interface finds it; a sensor bound to the
//   any-address receives on the any-address instead.
// - TCP: serves the request/answer protocol on its port, one thread per
//   connection, from a property container loaded from a JSON definition:
//   0x0002 reads the device ids listed in element 0x70 (0xE0 falls back to
//   the configured device type), 0x0003 and 0x7007 write elements into the
//   properties with those device ids, 0x7000 / 0x7002 / 0x7006 answer the
//   constants / calibration / configuration properties; every other code
//   gets an answer without element. An empty 0x0002 gives the protocol
//   version in the answer header.
// - UDP and RTP: sends answers as datagrams, or cut into RTP packets, to a
//   given address and port from the sensor's address, on demand or
//   periodically (StartStream).
// - Faults can be scripted for the next TCP answers (wrong echoed code,
//   split send, close mid-answer, answer code, no answer), for the next
//   discovery replies (any bytes), and per RTP message (lost packets,
//   payload type, extension flag, sequence wrap through SetRtpSequence).
//
// - Further listening ports (AddListeningPort, before Start) are served by
//   the same accept loop, each with its own element-header layout and its
//   own exchange hooks; listener 0 is the TCP port above.
// - Exchange hooks (SetExchangeHook) take a request over entirely: they see
//   the client's address and answer with any number of messages, none
//   included.
//
// Start binds every socket and starts the threads; Stop (or the destructor)
// wakes them, closes every connection and joins them. The properties are
// shared with the session threads: use WithProperties.
class SimEthernetSensor
{
public:
    struct Settings
    {
        std::string mBindAddress = "127.0.0.1";
        // 0: a free port (see GetTcpPort).
        uint16_t mTcpPort = 0;
        bool mDiscovery = true;
        // 0: a free port (see GetDiscoveryPort).
        uint16_t mDiscoveryPort = KestroConnection::KsDiscoveryReply::DEFAULT_PORT;
        // JSON property definition (root "properties", property id =
        // device id); empty: no property.
        std::string mDefinitionFile;
        uint16_t mDeviceType = 19;
        uint8_t mProtocolVersion = 3;
        bool mForceElementHeaderV1 = false;
        KestroConnection::KsDiscoveryReply::Layout mReplyLayout = KestroConnection::KsDiscoveryReply::Layout::A;
        std::string mName = "Kestro simulated sensor";
        uint32_t mFlags = 0x10;
        // Further request codes whose elements are written into the
        // properties with those device ids, like 0x0003.
        std::vector<uint16_t> mWriteRequestCodes;
    };

    struct AnswerFault
    {
        enum class Kind {
            None,
            // The answer echoes mValue (or the request code + 1 when 0).
            WrongEchoedCode,
            // The answer leaves in pieces of mValue bytes (10 when 0), with
            // short pauses between them.
            SplitSend,
            // Half of the answer is sent, then the connection is closed.
            CloseMidAnswer,
            // Answer code mValue, no element.
            AnswerCode,
            // The request is read and not answered.
            NoAnswer
        };
        Kind mKind = Kind::None;
        uint16_t mValue = 0;
    };

    struct RtpOptions
    {
        size_t mChunkSize = 1400;
        // Indices of packets of the message that are not sent (their
        // sequence numbers are used all the same).
        std::set<size_t> mLostPackets;
        uint8_t mPayloadType = 0x40;
        bool mExtension = false;
    };

    enum class StreamKind { Udp, Rtp };

    // Runs while the answer to a TCP request with that code is built (after
    // the default handling: a write has reached the properties), with the
    // sensor's lock held: it may add elements to the answer and read or
    // change the properties, but must not call back into the sensor. Not run
    // when a fault gives the answer code or no answer. An exception turns
    // into answer code 1 without element.
    using RequestHook = std::function<void(uint16_t aRequestCode, KestroConnection::KsProtocolTavrix& aAnswer,
                                           KestroCore::KsPropertiesContainer& aProperties)>;

    // One request as an exchange hook sees it. mProtocol holds the request
    // (its elements not read yet) and builds answers: StartAnswer,
    // AddElement, FinishAnswer per message.
    struct Exchange
    {
        uint16_t mRequestCode;
        size_t mListener;
        std::string mClientAddress;
        uint16_t mClientPort;
        SimSensorProtocol& mProtocol;
        KestroCore::KsPropertiesContainer& mProperties;
    };

    // Runs with the sensor's lock held (see RequestHook). Returns the
    // messages to send in order, or nothing to let the default answer go; a
    // hook that returns nothing must not have read the request's elements.
    // A fault that gives an answer code or no answer still applies (the hook
    // does not run then). An exception turns into answer code 1 without
    // element.
    using ExchangeHook = std::function<std::optional<std::vector<std::vector<uint8_t>>>(Exchange& aExchange)>;

    struct ListenerSettings
    {
        // 0: a free port (see GetListeningPort).
        uint16_t mPort = 0;
        uint8_t mProtocolVersion = 3;
        bool mForceElementHeaderV1 = false;
    };

    explicit SimEthernetSensor(const Settings& aSettings);
    ~SimEthernetSensor();

    SimEthernetSensor(const SimEthernetSensor&) = delete;
    SimEthernetSensor& operator=(const SimEthernetSensor&) = delete;

    // Loads the definition, binds the sockets, starts the threads. Errors:
    // std::runtime_error / std::system_error; nothing keeps running then.
    void Start();
    void Stop();
    bool IsRunning() const;

    const std::string& GetAddress() const;
    uint16_t GetTcpPort() const;
    uint16_t GetDiscoveryPort() const;
    const Settings& GetSettings() const;

    // Runs aFunction on the properties under the sensor's lock.
    void WithProperties(const std::function<void(KestroCore::KsPropertiesContainer&)>& aFunction);

    // Replaces the hook of a request code (an empty function removes it).
    void SetRequestHook(uint16_t aRequestCode, RequestHook aHook);

    // Another listening port; before Start only (std::logic_error after).
    // Returns the listener's number.
    size_t AddListeningPort(const ListenerSettings& aSettings);
    // The bound port of a listener (0 before Start).
    uint16_t GetListeningPort(size_t aListener) const;
    // Replaces the exchange hook of a request code on a listener (an empty
    // function removes it).
    void SetExchangeHook(size_t aListener, uint16_t aRequestCode, ExchangeHook aHook);

    // One fault per coming TCP answer, in order.
    void ScriptAnswerFaults(const std::vector<AnswerFault>& aFaults);
    // One datagram per coming discovery request, sent instead of the reply.
    void ScriptDiscoveryReplies(const std::vector<std::vector<uint8_t>>& aReplies);

    // The reply that the sensor sends to a discovery request.
    std::vector<uint8_t> BuildDiscoveryReply() const;
    // An answer with the properties of the category mask as elements.
    std::vector<uint8_t> BuildAnswer(uint16_t aRequestCode, uint16_t aAnswerCode, uint32_t aCategoryMask);

    // Datagrams from the sensor's address.
    void SendUdpDatagram(const std::string& aAddress, uint16_t aPort, const std::vector<uint8_t>& aBytes);
    void SendUdpAnswer(const std::string& aAddress, uint16_t aPort, uint16_t aRequestCode, uint32_t aCategoryMask,
                       uint16_t aAnswerCode = 0);
    // The message cut into RTP packets with the next sequence numbers and a
    // new timestamp (unique in the process).
    void SendRtpMessage(const std::string& aAddress, uint16_t aPort, const std::vector<uint8_t>& aMessage,
                        const RtpOptions& aOptions);
    void SetRtpSequence(uint16_t aSequence);
    uint16_t GetRtpSequence() const;

    // Sends BuildAnswer(aRequestCode, 0, aCategoryMask) every aIntervalMs
    // until Stop, as one datagram or as RTP packets.
    void StartStream(StreamKind aKind, const std::string& aAddress, uint16_t aPort, uint32_t aIntervalMs,
                     uint16_t aRequestCode, uint32_t aCategoryMask);

    // Request codes received on listener 0, in order.
    std::vector<uint16_t> GetRequestCodes() const;
    // Request codes received on a listener, in order.
    std::vector<uint16_t> GetRequestCodes(size_t aListener) const;
    size_t GetDiscoveryRequestCount() const;

private:
    struct Session
    {
        std::unique_ptr<SimStreamEnd> mEnd;
        std::thread mThread;
        std::atomic<bool> mDone{false};
    };

    struct Listener
    {
        ListenerSettings mSettings;
        int mSocket = -1;
        uint16_t mPort = 0;
        std::map<uint16_t, ExchangeHook> mHooks;
        std::vector<uint16_t> mRequestCodes;
    };

    struct Client
    {
        size_t mListener = 0;
        std::string mAddress;
        uint16_t mPort = 0;
    };

    void AcceptLoop();
    void SessionLoop(SimStreamEnd* aEnd, std::atomic<bool>* aDone, Client aClient);
    // Joins and forgets the sessions whose client left (mMutex held).
    void ReapSessions();
    void DiscoveryLoop();
    void StreamLoop(StreamKind aKind, std::string aAddress, uint16_t aPort, uint32_t aIntervalMs,
                    uint16_t aRequestCode, uint32_t aCategoryMask);
    AnswerFault NextFault();
    // Closes every socket and forgets the threads (joined before).
    void CloseSockets();

    Settings mSettings;
    std::unique_ptr<KestroCore::KsPropertiesContainer> mProperties;
    mutable std::mutex mMutex;
    std::atomic<bool> mRunning{false};
    int mStopEvent = -1;
    int mListenSocket = -1;
    int mDiscoverySocket = -1;
    int mDataSocket = -1;
    uint16_t mTcpPort = 0;
    uint16_t mDiscoveryPort = 0;
    uint16_t mRtpSequence = 1;
    std::thread mAcceptThread;
    std::thread mDiscoveryThread;
    std::vector<std::thread> mStreamThreads;
    std::list<Session> mSessions;
    std::deque<AnswerFault> mFaults;
    std::map<uint16_t, RequestHook> mRequestHooks;
    std::deque<std::vector<uint8_t>> mDiscoveryScript;
    // Listener 0 is the TCP port of the settings; its socket is
    // mListenSocket.
    std::vector<Listener> mListeners;
    size_t mDiscoveryRequests = 0;
};

} // namespace KestroSim

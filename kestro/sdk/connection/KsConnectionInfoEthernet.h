#pragma once

#include "connection/KsConnectionInfo.h"

#include <cstdint>
#include <string>

namespace KestroConnection {

// An Ethernet sensor: IPv4 address and port, reached over TCP (transport 0)
// or UDP (transport 1) with the request/answer protocol. The address text of
// the base is the IP address.
class KsConnectionInfoEthernet : public KsConnectionInfo
{
public:
    static constexpr uint32_t TRANSPORT_TCP = 0;
    static constexpr uint32_t TRANSPORT_UDP = 1;
    static constexpr uint32_t DEFAULT_TIMEOUT = 1000;
    static constexpr uint32_t DEFAULT_RECEIVE_BUFFER_SIZE = 100000;

    // aTimeout in milliseconds: socket send, receive and select time-out.
    // aStateCode (0 to 3) comes from a discovery reply's flag word.
    KsConnectionInfoEthernet(const std::string& aIpAddress, uint32_t aPort, const std::string& aDescription,
                             int aType = CONNECTION_ETHERNET, uint32_t aTransport = TRANSPORT_TCP,
                             uint32_t aStateCode = 0, uint32_t aTimeout = DEFAULT_TIMEOUT,
                             const std::string& aDisplayName = std::string());
    ~KsConnectionInfoEthernet() override;

    KsConnectionInfoEthernet(const KsConnectionInfoEthernet& aOther);

    const std::string& GetIpAddress() const;
    uint32_t GetPort() const;
    const std::string& GetDescription() const;
    uint32_t GetTimeout() const;
    void SetTimeout(uint32_t aTimeout);
    uint32_t GetStateCode() const;
    uint32_t GetTransport() const;

    // When not empty, a UDP socket opened for this description joins this
    // IPv4 multicast group.
    const std::string& GetMulticastGroup() const;
    void SetMulticastGroup(const std::string& aGroup);

    // 0 when unknown; discovery fills it from the reply.
    uint16_t GetDeviceType() const;
    void SetDeviceType(uint16_t aDeviceType);

    // Receive buffer (SO_RCVBUF) of a UDP socket, in bytes.
    uint32_t GetReceiveBufferSize() const;
    void SetReceiveBufferSize(uint32_t aSize);

    // Version word of the discovery reply that produced the description (2 for
    // version-2 replies, else 0), and for version-2 replies the sensor's
    // protocol version word.
    uint16_t GetReplyVersion() const;
    void SetReplyVersion(uint16_t aVersion);
    uint16_t GetReplyWord() const;
    void SetReplyWord(uint16_t aWord);

private:
    std::string mIpAddress;
    std::string mMulticastGroup;
    uint32_t mPort;
    std::string mDescription;
    uint32_t mTimeout;
    uint32_t mStateCode;
    uint32_t mTransport;
    uint16_t mDeviceType = 0;
    uint32_t mReceiveBufferSize = DEFAULT_RECEIVE_BUFFER_SIZE;
    uint16_t mReplyVersion = 0;
    uint16_t mReplyWord = 0;
};

} // namespace KestroConnection

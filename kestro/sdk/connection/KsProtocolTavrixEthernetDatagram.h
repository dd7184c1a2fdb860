#pragma once

#include "connection/KsDatagramSourceFilter.h"
#include "connection/KsProtocolTavrix.h"

#include <cstdint>
#include <optional>

namespace KestroConnection {

class KsConnectionInfoEthernet;
class KsInterfaceEthernet;

// What the request/answer protocols that receive a sensor's UDP datagrams
// share: the checked Ethernet layers, the UDP socket bound to the
// description's port (receive time-out RECEIVE_TIMEOUT_MS), and receiving
// only the datagrams sent from the description's IP address; others are
// dropped and counted.
class KsProtocolTavrixEthernetDatagram : public KsProtocolTavrix
{
public:
    static constexpr uint32_t RECEIVE_TIMEOUT_MS = 2000;

    ~KsProtocolTavrixEthernetDatagram() override;

    // Resolves the sensor's address, then opens the UDP socket.
    void Connect() override;
    // Closes the UDP socket when connected.
    void Disconnect() override;
    // One datagram from the sensor into the receive buffer (aSize is not
    // used); returns its length. Keeps dropping foreign datagrams for at
    // most RECEIVE_TIMEOUT_MS before it fails with the time-out error.
    uint32_t Read(uint32_t aSize) override;

    // Datagrams dropped because they did not come from the sensor.
    uint64_t GetDroppedDatagramCount() const;
    KsInterfaceEthernet* GetEthernetInterface() const;

protected:
    // The description must be a KsConnectionInfoEthernet and the lower
    // interface a KsInterfaceEthernet (or null): std::invalid_argument,
    // whose text names aCarrier ("UDP", "RTP").
    KsProtocolTavrixEthernetDatagram(KsConnectionInfo* aInfo, KsConnection* aLowerInterface, const char* aCarrier);

    // One waiting datagram into aBuffer; nothing when it came from another
    // sender (counted as dropped).
    std::optional<uint32_t> ReceiveFromSensor(uint8_t* aBuffer, uint32_t aSize);
    // The same for a datagram that is already waiting, without waiting for
    // one (one system call per datagram): nothing, with aNoneWaiting set,
    // when the socket holds none.
    std::optional<uint32_t> ReceiveWaitingFromSensor(uint8_t* aBuffer, uint32_t aSize, bool& aNoneWaiting);

private:
    KsInterfaceEthernet* mInterface;
    KsConnectionInfoEthernet* mEthernetInfo;
    KsDatagramSourceFilter mSource;
    uint64_t mDropped = 0;
};

} // namespace KestroConnection

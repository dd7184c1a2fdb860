#pragma once

#include "connection/KsDatagramSourceFilter.h"
#include "connection/KsProtocolTavrix.h"

#include <cstdint>

namespace KestroConnection {

class KsConnectionInfoEthernet;
class KsInterfaceEthernet;

// The request/answer protocol as a sensor's UDP data stream: receive only,
// one answer per datagram (16-byte answer header, elements from offset 16),
// the answer's request code taken from the datagram without a check.
//
// Connect opens the interface's UDP socket bound to the description's port
// (receive time-out RECEIVE_TIMEOUT_MS). Only datagrams sent from the
// description's IP address are read; others are dropped and counted. A
// receive keeps dropping foreign datagrams for at most RECEIVE_TIMEOUT_MS
// before it fails with the time-out error.
class KsProtocolTavrixEthernetUDP : public KsProtocolTavrix
{
public:
    static constexpr uint32_t RECEIVE_TIMEOUT_MS = 2000;

    // The description must be a KsConnectionInfoEthernet and the lower
    // interface a KsInterfaceEthernet (or null): std::invalid_argument.
    KsProtocolTavrixEthernetUDP(KsConnectionInfo* aInfo, KsConnection* aLowerInterface);
    ~KsProtocolTavrixEthernetUDP() override;

    // Resolves the sensor's address, then opens the UDP socket.
    void Connect() override;
    // Closes the UDP socket when connected.
    void Disconnect() override;
    // One datagram from the sensor into the receive buffer (aSize is not
    // used); returns its length.
    uint32_t Read(uint32_t aSize) override;
    // Does nothing: the stream is receive-only.
    void Write(uint32_t aSize) override;
    void ReadAnswer() override;

    // Datagrams dropped because they did not come from the sensor.
    uint64_t GetDroppedDatagramCount() const;
    KsInterfaceEthernet* GetEthernetInterface() const;

private:
    KsInterfaceEthernet* mInterface;
    KsConnectionInfoEthernet* mEthernetInfo;
    KsDatagramSourceFilter mSource;
    uint64_t mDropped = 0;
};

} // namespace KestroConnection

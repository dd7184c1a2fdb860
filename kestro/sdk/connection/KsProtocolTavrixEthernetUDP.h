#pragma once

#include "connection/KsProtocolTavrixEthernetDatagram.h"

#include <cstdint>

namespace KestroConnection {

// The request/answer protocol as a sensor's UDP data stream: receive only,
// one answer per datagram (16-byte answer header, elements from offset 16),
// the answer's request code taken from the datagram without a check.
//
// Connect opens the interface's UDP socket bound to the description's port
// (receive time-out RECEIVE_TIMEOUT_MS). Only datagrams sent from the
// description's IP address are read; others are dropped and counted. A
// receive keeps dropping foreign datagrams for at most RECEIVE_TIMEOUT_MS
// before it fails with the time-out error.
class KsProtocolTavrixEthernetUDP : public KsProtocolTavrixEthernetDatagram
{
public:
    // The description must be a KsConnectionInfoEthernet and the lower
    // interface a KsInterfaceEthernet (or null): std::invalid_argument.
    KsProtocolTavrixEthernetUDP(KsConnectionInfo* aInfo, KsConnection* aLowerInterface);
    ~KsProtocolTavrixEthernetUDP() override;

    // Does nothing: the stream is receive-only.
    void Write(uint32_t aSize) override;
    void ReadAnswer() override;
};

} // namespace KestroConnection

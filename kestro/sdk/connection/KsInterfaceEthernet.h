#pragma once

#include "connection/KsConnection.h"

#include <cstdint>
#include <optional>
#include <string>

namespace KestroConnection {

class KsConnectionInfoEthernet;

// The Ethernet interface layer as the protocols see it: one TCP stream to the
// sensor for requests and answers, and one UDP socket for data streams. Every
// operation reports failures as KestroException::TxComException.
class KsInterfaceEthernet : public KsConnection
{
public:
    // aInfo may be null for interfaces that do not use a description.
    KsInterfaceEthernet(KsConnectionInfoEthernet* aInfo, KsConnection* aLowerInterface);
    ~KsInterfaceEthernet() override;

    // Sends all aLength bytes on the TCP stream; returns aLength.
    virtual int Send(const char* aData, uint32_t aLength) = 0;
    // Receives exactly aLength bytes from the TCP stream; returns aLength.
    virtual uint32_t Receive(char* aBuffer, uint32_t aLength) = 0;
    // Reads and drops whatever the TCP stream holds right now.
    virtual void FlushReceive() = 0;
    // Local IPv4 address of the TCP socket, host byte order.
    virtual uint32_t GetLocalAddress() = 0;

    // Sends one datagram from the UDP socket; returns the bytes sent.
    virtual int SendToUDP(const std::string& aAddress, uint16_t aPort, const char* aData, uint32_t aLength) = 0;
    // Receives one datagram of at most aSize bytes on the UDP socket and
    // tells its sender; returns its length.
    virtual uint32_t ReceiveFromUDP(std::string& aFromAddress, uint16_t& aFromPort, char* aBuffer,
                                    uint32_t aSize) = 0;
    virtual void OpenUDPSocket(uint16_t aPort, uint32_t aReceiveTimeoutMs, bool aBindPort) = 0;
    virtual void CloseUDPSocket() = 0;
    virtual uint16_t GetLocalUDPPort() = 0;
    // Number of readable UDP sockets (0 or 1) after waiting at most
    // aTimeoutMicroseconds.
    virtual int IsUDPDataAvailable(uint32_t aTimeoutMicroseconds) = 0;
    // Receives one datagram that is already waiting on the UDP socket,
    // without waiting for one: nothing when none is waiting. Its sender's
    // IPv4 address (network byte order) and port are filled in whenever a
    // datagram was taken, also when it then fails as ReceiveFromUDP fails.
    // The default asks IsUDPDataAvailable(0), then calls ReceiveFromUDP.
    virtual std::optional<uint32_t> ReceiveWaitingFromUDP(uint32_t& aFromAddress, uint16_t& aFromPort,
                                                          char* aBuffer, uint32_t aSize);

    KsConnectionInfoEthernet* GetEthernetInfo() const;

    // The lower interface of a protocol carried over aCarrier ("TCP", "UDP",
    // ...) as an Ethernet interface: null stays null; any other kind of
    // interface is a std::invalid_argument.
    static KsInterfaceEthernet* FromLowerInterface(KsConnection* aLowerInterface, const char* aCarrier);

private:
    KsConnectionInfoEthernet* mEthernetInfo;
};

} // namespace KestroConnection

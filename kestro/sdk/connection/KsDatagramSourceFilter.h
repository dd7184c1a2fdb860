#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace KestroConnection {

// Accepts the datagrams of one sensor only. A UDP socket bound to a port
// receives from anyone; the stream receivers keep what comes from the
// address that their connection description names (and from its port when
// that is known) and drop the rest.
class KsDatagramSourceFilter
{
public:
    // Turns a host name into an IPv4 address in network byte order; nothing
    // when the name names none.
    using Resolver = std::function<std::optional<uint32_t>(const std::string& aName)>;

    // Names are resolved by the system (getaddrinfo).
    KsDatagramSourceFilter();
    // Names are resolved by aResolver (dotted text never reaches it).
    explicit KsDatagramSourceFilter(Resolver aResolver);

    // The sensor's IPv4 address as dotted text or host name (resolved once,
    // here, by the filter's resolver), and its source port (0: any port). A text that names no IPv4
    // address throws KestroException::TxComException "Invalid sensor address:
    // " + the text.
    void SetSensor(const std::string& aAddress, uint16_t aPort = 0);

    // True when a sensor is set and the datagram's sender (dotted text and
    // port) is that sensor.
    bool Accepts(const std::string& aFromAddress, uint16_t aFromPort) const;
    // The same for a sender given as an IPv4 address in network byte order,
    // as a socket reports it.
    bool Accepts(uint32_t aFromAddress, uint16_t aFromPort) const;

    // The sensor's address as dotted text (empty until SetSensor).
    const std::string& GetAddress() const;
    uint16_t GetPort() const;

    // The system's answer for an IPv4 address of aName.
    static std::optional<uint32_t> SystemResolver(const std::string& aName);

private:
    Resolver mResolver;
    std::string mAddress;
    // mAddress in network byte order.
    uint32_t mAddressValue = 0;
    uint16_t mPort = 0;
};

} // namespace KestroConnection

/*
 * Keeps the address and port of one sensor and answers whether a datagram's sender matches it.
 * SetSensor turns dotted text or a host name into an IPv4 address once and stores it both as
 * canonical dotted text and in network byte order. Each Accepts overload then compares against the
 * form its caller has.
 */
#include "connection/KsDatagramSourceFilter.h"

#include "connection/TxComException.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>

namespace KestroConnection {

namespace {

// Formats back to canonical dotted text, so the text overload of Accepts compares against the same
// form whether the sensor was given as dotted text or as a name.
std::string DottedText(const in_addr& aAddress)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &aAddress, text, sizeof(text));
    return text;
}

} // namespace

KsDatagramSourceFilter::KsDatagramSourceFilter()
    : mResolver(&KsDatagramSourceFilter::SystemResolver)
{
}

KsDatagramSourceFilter::KsDatagramSourceFilter(Resolver aResolver)
    : mResolver(aResolver ? std::move(aResolver) : Resolver(&KsDatagramSourceFilter::SystemResolver))
{
}

std::optional<uint32_t> KsDatagramSourceFilter::SystemResolver(const std::string& aName)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // Only the first IPv4 result is used; sin_addr is already in network byte order, the form
    // Accepts compares.
    if (getaddrinfo(aName.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    const uint32_t address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return address;
}

void KsDatagramSourceFilter::SetSensor(const std::string& aAddress, uint16_t aPort)
{
    in_addr address{};
    // Dotted text is parsed here and never reaches the resolver; only other text is resolved.
    if (inet_pton(AF_INET, aAddress.c_str(), &address) != 1) {
        // An empty text is not passed to the resolver and is rejected as invalid.
        const std::optional<uint32_t> resolved = aAddress.empty() ? std::nullopt : mResolver(aAddress);
        if (!resolved) {
            throw KestroException::TxComException("Invalid sensor address: " + aAddress, 0, false);
        }
        address.s_addr = *resolved;
    }
    // All three fields are set only after the address is known, so a failing call leaves the
    // previous sensor in place.
    mAddress = DottedText(address);
    mAddressValue = address.s_addr;
    mPort = aPort;
}

bool KsDatagramSourceFilter::Accepts(const std::string& aFromAddress, uint16_t aFromPort) const
{
    // An empty address means no sensor is set, so nothing is accepted; a port of 0 accepts any
    // source port.
    return !mAddress.empty() && aFromAddress == mAddress && (mPort == 0 || aFromPort == mPort);
}

bool KsDatagramSourceFilter::Accepts(uint32_t aFromAddress, uint16_t aFromPort) const
{
    return !mAddress.empty() && aFromAddress == mAddressValue && (mPort == 0 || aFromPort == mPort);
}

const std::string& KsDatagramSourceFilter::GetAddress() const
{
    return mAddress;
}

uint16_t KsDatagramSourceFilter::GetPort() const
{
    return mPort;
}

} // namespace KestroConnection

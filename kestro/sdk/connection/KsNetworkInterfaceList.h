#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KestroConnection {

// The local IPv4 addresses on which Ethernet discovery sends its requests.
//
// By default the list comes from the system (getifaddrs: every IPv4 address
// of an interface that is up, loopback included). It can be restricted to
// interfaces by name, process-wide:
// - SetAllowedInterfaces({"lo"}) from code (tests, program settings);
// - otherwise the environment variable KESTRO_NETWORK_INTERFACES, a
//   comma-separated list of interface names, when it is set and not empty.
// A test can also replace the source of the list altogether (SetSource).
//
// Thread-safe: the settings are kept under a lock; a list is read fresh on
// every GetInterfaces call.
class KsNetworkInterfaceList
{
public:
    struct Entry
    {
        std::string mName;
        uint32_t mAddress = 0; // network byte order
        uint32_t mNetmask = 0; // network byte order
        bool mLoopback = false;

        // address | ~mask, network byte order.
        uint32_t GetBroadcastAddress() const { return mAddress | ~mNetmask; }
    };

    using Source = std::function<std::vector<Entry>()>;

    static constexpr const char* ENVIRONMENT_VARIABLE = "KESTRO_NETWORK_INTERFACES";

    // The source's entries whose interface name is allowed, in the source's
    // order. A failing source throws (std::system_error for getifaddrs).
    static std::vector<Entry> GetInterfaces();

    // Every IPv4 address of the interfaces that are up, from getifaddrs.
    static std::vector<Entry> ReadSystemInterfaces();

    // Restricts the list to these interface names (an empty list lifts the
    // restriction, the environment variable included).
    static void SetAllowedInterfaces(const std::vector<std::string>& aNames);
    // The names in force: those set, else those of the environment variable;
    // empty when every interface is allowed.
    static std::vector<std::string> GetAllowedInterfaces();

    // Replaces the source of the list; an empty function restores the system
    // list.
    static void SetSource(Source aSource);

    // System source; the restriction comes from the environment again.
    static void Reset();
};

} // namespace KestroConnection

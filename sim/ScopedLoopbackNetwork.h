#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KestroSim {

// While alive, Ethernet discovery of this process runs on the loopback
// interface only ("lo") and on the given discovery port, so that tests find
// simulated sensors on 127.x addresses (the requests go to 127.255.255.255)
// and never broadcast on a real interface. Restores the previous settings.
class ScopedLoopbackNetwork
{
public:
    explicit ScopedLoopbackNetwork(uint16_t aDiscoveryPort);
    ~ScopedLoopbackNetwork();

    ScopedLoopbackNetwork(const ScopedLoopbackNetwork&) = delete;
    ScopedLoopbackNetwork& operator=(const ScopedLoopbackNetwork&) = delete;

    static constexpr const char* LOOPBACK_INTERFACE = "lo";

private:
    uint16_t mPreviousPort;
};

} // namespace KestroSim

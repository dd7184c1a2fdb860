// Stand-in for the Komodo adapter library (libkomodo.so): the twelve entry
// points of KsKomodoApi.h over one SimCanBus of its own. Tests reach that bus
// through sim_komodo_bus, looked up with dlsym in the very file the program
// loaded. Built with SIM_KOMODO_WITHOUT_WRITE, c_km_can_write is left out.

#include "SimCanBus.h"

#include "connection/KsKomodoApi.h"

#define SIM_KOMODO_EXPORT __attribute__((visibility("default")))

namespace {

KestroSim::SimCanBus& Bus()
{
    static KestroSim::SimCanBus* bus = new KestroSim::SimCanBus();
    return *bus;
}

} // namespace

extern "C" {

SIM_KOMODO_EXPORT KestroSim::SimCanBus* sim_komodo_bus()
{
    return &Bus();
}

SIM_KOMODO_EXPORT int c_km_open(int port)
{
    return Bus().Open(port);
}

SIM_KOMODO_EXPORT int c_km_close(int handle)
{
    return Bus().Close(handle);
}

SIM_KOMODO_EXPORT int c_km_acquire(int handle, uint32_t features)
{
    return Bus().Acquire(handle, features);
}

SIM_KOMODO_EXPORT int c_km_can_bitrate(int handle, uint32_t channel, uint32_t bitrate)
{
    return Bus().SetBitRate(handle, channel, bitrate);
}

SIM_KOMODO_EXPORT int c_km_timeout(int handle, uint32_t timeout_ms)
{
    return Bus().SetTimeout(handle, timeout_ms);
}

SIM_KOMODO_EXPORT int c_km_can_target_power(int handle, uint32_t channel, uint32_t power)
{
    return Bus().SetTargetPower(handle, channel, power);
}

SIM_KOMODO_EXPORT int c_km_enable(int handle)
{
    return Bus().Enable(handle);
}

SIM_KOMODO_EXPORT int c_km_disable(int handle)
{
    return Bus().Disable(handle);
}

SIM_KOMODO_EXPORT int c_km_can_read(int handle, km_can_read_record* record, int max_bytes, uint8_t* data)
{
    return Bus().Read(handle, record, max_bytes, data);
}

#ifndef SIM_KOMODO_WITHOUT_WRITE
SIM_KOMODO_EXPORT int c_km_can_write(int handle, uint32_t channel, uint32_t flags, uint32_t id, int length,
                                     const uint8_t* data)
{
    return Bus().Write(handle, channel, flags, id, length, data);
}
#endif

SIM_KOMODO_EXPORT int c_km_find_devices(int port_count, uint16_t* ports)
{
    return Bus().FindDevices(port_count, ports);
}

SIM_KOMODO_EXPORT const char* c_km_status_string(int status)
{
    return Bus().StatusText(status);
}

} // extern "C"

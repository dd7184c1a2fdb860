// The entry points of the demonstration plugin: its identity, found by name
// by the plugin manager, and its initialisation, which registers the sensor
// type and the connection kind and then lets Kestro refresh its commands.

#include "TxmDemoSensorType.h"

#include "core/TxPluginIdentity.h"

class KsHost;

namespace {

constexpr TxPluginIdentity::Dependency TxmDependencies[] = {{"Kestro", 0, 0}, {"Tavrix", 0, 0}};

} // namespace

TX_PLUGIN_IDENTITY("Txm_Demo", 1, 0, 0, 1, "1.0.0.1", TxmDependencies);

TX_PLUGIN_ENTRY bool InitW16(void* aHost)
{
    return TxmDemoSensorType::Initialize(static_cast<KsHost*>(aHost));
}

TX_PLUGIN_ENTRY void Shutdown()
{
    // Kestro shuts its controller down itself; the registries live on with
    // the process.
}

// The plugin library's entry points: its identity as a plugin library (found
// by name through TxLibrary) and its initialisation. The identity entry points
// carry the same names as those of every other plugin library, the shared UI
// library's included, so nothing in this library calls them directly.

#include "ui/core/KestroPlugin.h"

#include "ui/core/KsStaticUi.h"
#include "ui/core/KsUnits.h"

#include "core/TxPluginIdentity.h"

bool KsInit(KsHost* aHost)
{
    KsUnits::Initialize();
    if (!aHost) {
        return false;
    }
    return KsStaticUi::Initialize(aHost);
}

void KsShutdown()
{
    KsStaticUi::Shutdown();
}

extern "C" {

KESTRO_EXPORT bool InitW16(KsHost* aHost)
{
    return KsInit(aHost);
}

} // extern "C"

namespace {

constexpr TxPluginIdentity::Dependency KestroDependencies[] = {{"Tavrix", 0, 0}};

} // namespace

// One dependency, written only when the caller's buffer holds more than one
// record; otherwise the count stays as it was, telling the caller the list
// does not fit.
TX_PLUGIN_IDENTITY("Kestro", 1, 0, 0, 251, "1.0.0.251", KestroDependencies);

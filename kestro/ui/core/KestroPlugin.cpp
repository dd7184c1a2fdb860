// The plugin library's entry points: its identity as a plugin library (found
// by name through TxLibrary) and its initialisation. The identity entry points
// carry the same names as those of every other plugin library, the shared UI
// library's included, so nothing in this library calls them directly.

#include "ui/core/KestroPlugin.h"

#include "ui/core/KsStaticUi.h"
#include "ui/core/KsUnits.h"

#include "core/TxLibrary.h"

#include <cstdint>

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

KESTRO_EXPORT const char* TxGetName()
{
    return "Kestro";
}

KESTRO_EXPORT uint32_t TxGetVersionMajor()
{
    return 1;
}

KESTRO_EXPORT uint32_t TxGetVersionMinor()
{
    return 0;
}

KESTRO_EXPORT uint32_t TxGetVersionPatch()
{
    return 0;
}

KESTRO_EXPORT uint32_t TxGetVersionBuildNumber()
{
    return 251;
}

KESTRO_EXPORT const char* TxGetVersionFull()
{
    return "1.0.0.251";
}

// One dependency, written only when the caller's buffer holds more than one
// record; otherwise the count stays as it was, telling the caller the list
// does not fit.
KESTRO_EXPORT void TxGetDependencies(TxLibrary::Dependency* aDependencies, int32_t* aCount)
{
    if (!aDependencies || !aCount || *aCount <= 1) {
        return;
    }
    aDependencies[0].mName = "Tavrix";
    aDependencies[0].mMinorVersion = 0;
    *aCount = 1;
}

} // extern "C"

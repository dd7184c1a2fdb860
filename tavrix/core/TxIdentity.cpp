// The identity entry points of this library as a plugin library. The plugin
// manager finds them by name through TxLibrary.

#include "core/TavrixGlobal.h"
#include "core/TxLibrary.h"

#include <cstdint>

extern "C" {

TAVRIX_EXPORT unsigned TxGetVersionMajor()
{
    return 1;
}

TAVRIX_EXPORT unsigned TxGetVersionMinor()
{
    return 0;
}

TAVRIX_EXPORT unsigned TxGetVersionPatch()
{
    return 0;
}

TAVRIX_EXPORT unsigned TxGetVersionBuildNumber()
{
    return 114;
}

TAVRIX_EXPORT const char* TxGetVersionFull()
{
    return "1.0.0.114";
}

TAVRIX_EXPORT const char* TxGetName()
{
    return "Tavrix";
}

// No dependencies, whatever the capacity of the caller's buffer.
TAVRIX_EXPORT void TxGetDependencies(TxLibrary::Dependency* aDependencies, int32_t* aCount)
{
    Q_UNUSED(aDependencies);
    if (aCount) {
        *aCount = 0;
    }
}

} // extern "C"

// The identity entry points of this library as a plugin library. The plugin
// manager finds them by name through TxLibrary.

#include "core/TxLibrary.h"
#include "core/TxPluginIdentity.h"

#include <cstddef>

// The record the entry point writes is the one TxLibrary hands in.
static_assert(sizeof(TxPluginIdentity::Dependency) == sizeof(TxLibrary::Dependency)
                  && offsetof(TxPluginIdentity::Dependency, mName) == offsetof(TxLibrary::Dependency, mName)
                  && offsetof(TxPluginIdentity::Dependency, mMinorVersion)
                         == offsetof(TxLibrary::Dependency, mMinorVersion)
                  && offsetof(TxPluginIdentity::Dependency, mReserved) == offsetof(TxLibrary::Dependency, mReserved),
              "TxPluginIdentity::Dependency has the layout of TxLibrary::Dependency");

// No dependencies, whatever the capacity of the caller's buffer.
TX_PLUGIN_IDENTITY("Tavrix", 1, 0, 0, 114, "1.0.0.114", {});

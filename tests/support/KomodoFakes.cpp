/*
 * Locates the build tree's Komodo test library folders and, when the program has already loaded
 * one of them, reaches its bus through the library's exported accessor without loading it again.
 */
#include "KomodoFakes.h"

#include "connection/KsKomodoLibrary.h"

#include <dlfcn.h>

namespace KestroTest {

std::string KomodoFakes::Folder(const std::string& aVariant)
{
    return std::string(KESTRO_KOMODO_FAKES_DIR) + "/" + aVariant;
}

KestroSim::SimCanBus* KomodoFakes::LoadedBus()
{
    const std::string path = KestroConnection::KsKomodoLibrary::LoadedPath();
    if (path.empty()) {
        return nullptr;
    }
    // RTLD_NOLOAD returns a handle only for a library already resident, so a path the program
    // never loaded yields null instead of a second load.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return nullptr;
    }
    using Accessor = KestroSim::SimCanBus* (*)();
    auto accessor = reinterpret_cast<Accessor>(dlsym(handle, "sim_komodo_bus"));
    // Balances the reference taken by RTLD_NOLOAD; the program's stays.
    dlclose(handle);
    return accessor != nullptr ? accessor() : nullptr;
}

} // namespace KestroTest

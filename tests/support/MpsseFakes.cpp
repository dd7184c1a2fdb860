#include "MpsseFakes.h"

#include "SimFtdiAdapter.h"

#include "connection/MSSELib.h"

#include <dlfcn.h>

namespace KestroTest {

std::string MpsseFakes::Folder(const std::string& aVariant)
{
    return std::string(KESTRO_MPSSE_FAKES_DIR) + "/" + aVariant;
}

std::string MpsseFakes::ListingProgram()
{
    return Folder("program") + "/sim-list-spi-channels";
}

KestroSim::SimFtdiAdapter* MpsseFakes::LoadedAdapter()
{
    const std::string path = KestroConnection::MSSELib::LoadedD2xxPath();
    if (path.empty())
        return nullptr;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return nullptr;
    using Accessor = KestroSim::SimFtdiAdapter* (*)();
    auto accessor = reinterpret_cast<Accessor>(dlsym(handle, "sim_ftdi_adapter"));
    // Balances the reference taken by RTLD_NOLOAD; the program's stays.
    dlclose(handle);
    return accessor != nullptr ? accessor() : nullptr;
}

KestroSim::SimFtdiAdapter* MpsseFakes::UseComplete()
{
    using KestroConnection::MSSELib;
    if (!MSSELib::IsLoaded()) {
        const std::vector<std::string> previous = MSSELib::GetSearchFolders();
        MSSELib::SetSearchFolders({Folder("complete")});
        try {
            MSSELib::Instance();
        } catch (...) {
            MSSELib::SetSearchFolders(previous);
            throw;
        }
        MSSELib::SetSearchFolders(previous);
    }
    if (MSSELib::LoadedD2xxPath() != Folder("complete") + "/libftd2xx.so")
        return nullptr;
    KestroSim::SimFtdiAdapter* adapter = LoadedAdapter();
    if (adapter != nullptr)
        adapter->Reset();
    return adapter;
}

} // namespace KestroTest

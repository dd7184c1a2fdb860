/*
 * Gives the folders of the build tree's test FTDI libraries and reaches into the libftd2xx.so that
 * MSSELib has loaded. LoadedAdapter and InstallPersonality reopen that file with RTLD_NOLOAD and
 * call its exported functions, so they act on the instance the program itself uses. UseComplete
 * binds the complete pair at most once per process and then resets its adapter for the calling
 * test.
 */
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

std::string MpsseFakes::InstallPersonality(uint32_t aChannel, const std::string& aText)
{
    const std::string path = KestroConnection::MSSELib::LoadedD2xxPath();
    // An empty path means nothing is loaded, which ends with the same message as a library that is
    // not resident.
    void* handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return "No stand-in adapter library is loaded";
    using Install = int (*)(uint32_t, const char*, char*, uint32_t);
    auto install = reinterpret_cast<Install>(dlsym(handle, "sim_ftdi_install_personality"));
    std::string problem;
    if (install == nullptr) {
        problem = "The loaded library has no sim_ftdi_install_personality";
    } else {
        // The library writes its reason here, bounded by sizeof(error); any nonzero return counts
        // as a refusal.
        char error[256] = {};
        if (install(aChannel, aText.c_str(), error, sizeof(error)) != 0)
            problem = error;
    }
    dlclose(handle);
    return problem;
}

KestroSim::SimFtdiAdapter* MpsseFakes::UseComplete()
{
    using KestroConnection::MSSELib;
    if (!MSSELib::IsLoaded()) {
        // The previous folders are put back on both the success and the exception path, so later
        // lookups keep their search order.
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
    // Once a different pair is bound in this process, MSSELib keeps it, so the loaded path is
    // compared with the complete folder's libftd2xx.so.
    if (MSSELib::LoadedD2xxPath() != Folder("complete") + "/libftd2xx.so")
        return nullptr;
    KestroSim::SimFtdiAdapter* adapter = LoadedAdapter();
    // Reset brings the adapter back to its first state so devices from an earlier test do not
    // carry over.
    if (adapter != nullptr)
        adapter->Reset();
    return adapter;
}

} // namespace KestroTest

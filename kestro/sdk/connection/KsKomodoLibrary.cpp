/*
 * Loads the Komodo adapter library once per process and resolves its entry points into one
 * function table. Functions does the work under a mutex. It searches the configured folders and
 * resolves every entry point, and it stores the handle, path and table only when all of them are
 * present. Later calls return the stored table, so folder changes matter only while nothing is
 * loaded.
 */
#include "connection/KsKomodoLibrary.h"

#include "connection/KsLibraryLoader.h"

#include <dlfcn.h>

#include <stdexcept>

namespace KestroConnection {

namespace {

// Resolves one entry point into aSlot; false when the library lacks it.
template <typename F>
bool Resolve(void* aHandle, const char* aName, F& aSlot, std::string& aMissing)
{
    void* symbol = dlsym(aHandle, aName);
    if (symbol == nullptr) {
        // Collects every missing name, comma-separated, for the error message, e.g. "c_km_open,
        // c_km_close".
        if (!aMissing.empty()) {
            aMissing += ", ";
        }
        aMissing += aName;
        return false;
    }
    aSlot = reinterpret_cast<F>(symbol);
    return true;
}

} // namespace

std::string KsKomodoFunctions::StatusText(int aStatus) const
{
    // Falls back to the number itself when the status function is unset or returns null, so -101
    // becomes "-101".
    const char* text = statusString != nullptr ? statusString(aStatus) : nullptr;
    return text != nullptr ? std::string(text) : std::to_string(aStatus);
}

KsKomodoLibrary::KsKomodoLibrary()
    : mFolders(KsLibraryLoader::DefaultFolders())
{
}

KsKomodoLibrary& KsKomodoLibrary::Instance()
{
    // Never destroyed: the library stays loaded for the process.
    static KsKomodoLibrary* instance = new KsKomodoLibrary();
    return *instance;
}

const KsKomodoFunctions& KsKomodoLibrary::Functions()
{
    KsKomodoLibrary& self = Instance();
    std::lock_guard<std::mutex> lock(self.mMutex);
    // A handle is stored only after a complete load, so its presence means the table is ready. A
    // failed load leaves it null, and the next call tries again with the current folders.
    if (self.mHandle != nullptr) {
        return self.mFunctions;
    }

    std::string path;
    std::string tried;
    void* handle = KsLibraryLoader::Open(FILE_NAME, self.mFolders, path, tried);
    if (handle == nullptr) {
        throw std::runtime_error(std::string(LOAD_ERROR) + ": " + FILE_NAME + " not found (tried " +
                                 (tried.empty() ? std::string("no folder") : tried) + ")");
    }

    KsKomodoFunctions functions;
    std::string missing;
    bool complete = true;
    // &= evaluates every Resolve, so one error message names all missing entry points rather than
    // only the first.
    complete &= Resolve(handle, "c_km_open", functions.open, missing);
    complete &= Resolve(handle, "c_km_close", functions.close, missing);
    complete &= Resolve(handle, "c_km_acquire", functions.acquire, missing);
    complete &= Resolve(handle, "c_km_can_bitrate", functions.canBitrate, missing);
    complete &= Resolve(handle, "c_km_timeout", functions.timeout, missing);
    complete &= Resolve(handle, "c_km_can_target_power", functions.canTargetPower, missing);
    complete &= Resolve(handle, "c_km_enable", functions.enable, missing);
    complete &= Resolve(handle, "c_km_disable", functions.disable, missing);
    complete &= Resolve(handle, "c_km_can_read", functions.canRead, missing);
    complete &= Resolve(handle, "c_km_can_write", functions.canWrite, missing);
    complete &= Resolve(handle, "c_km_find_devices", functions.findDevices, missing);
    complete &= Resolve(handle, "c_km_status_string", functions.statusString, missing);
    if (!complete) {
        // The handle is released and nothing is stored, which keeps the instance unloaded.
        dlclose(handle);
        throw std::runtime_error(std::string(LOAD_ERROR) + ": " + path + " lacks the function " + missing);
    }

    self.mFunctions = functions;
    self.mPath = path;
    self.mHandle = handle;
    return self.mFunctions;
}

bool KsKomodoLibrary::IsLoaded()
{
    KsKomodoLibrary& self = Instance();
    std::lock_guard<std::mutex> lock(self.mMutex);
    return self.mHandle != nullptr;
}

std::string KsKomodoLibrary::LoadedPath()
{
    KsKomodoLibrary& self = Instance();
    std::lock_guard<std::mutex> lock(self.mMutex);
    return self.mPath;
}

void KsKomodoLibrary::SetSearchFolders(const std::vector<std::string>& aFolders)
{
    // Checked before the lock is taken; the stored list changes only if CheckFolders returns.
    KsLibraryLoader::CheckFolders(aFolders);
    KsKomodoLibrary& self = Instance();
    std::lock_guard<std::mutex> lock(self.mMutex);
    self.mFolders = aFolders;
}

std::vector<std::string> KsKomodoLibrary::GetSearchFolders()
{
    KsKomodoLibrary& self = Instance();
    std::lock_guard<std::mutex> lock(self.mMutex);
    return self.mFolders;
}

} // namespace KestroConnection

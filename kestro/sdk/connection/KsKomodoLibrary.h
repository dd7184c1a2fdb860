#pragma once

#include "connection/KsKomodoApi.h"

#include <mutex>
#include <string>
#include <vector>

namespace KestroConnection {

// The twelve entry points of the Komodo adapter library, typed after the
// declarations of KsKomodoApi.h.
struct KsKomodoFunctions {
    decltype(&c_km_open) open = nullptr;
    decltype(&c_km_close) close = nullptr;
    decltype(&c_km_acquire) acquire = nullptr;
    decltype(&c_km_can_bitrate) canBitrate = nullptr;
    decltype(&c_km_timeout) timeout = nullptr;
    decltype(&c_km_can_target_power) canTargetPower = nullptr;
    decltype(&c_km_enable) enable = nullptr;
    decltype(&c_km_disable) disable = nullptr;
    decltype(&c_km_can_read) canRead = nullptr;
    decltype(&c_km_can_write) canWrite = nullptr;
    decltype(&c_km_find_devices) findDevices = nullptr;
    decltype(&c_km_status_string) statusString = nullptr;

    // The status text of the library, or the number when it has none.
    std::string StatusText(int aStatus) const;
};

// The process-wide binding of libkomodo.so. It is loaded on first use, under
// a mutex, by absolute path (KsLibraryLoader), with all twelve entry points
// resolved at once; a failed load leaves nothing open and is tried again on
// the next use. A loaded library stays loaded until the process ends.
class KsKomodoLibrary
{
public:
    static constexpr const char* FILE_NAME = "libkomodo.so";
    // Start of every load failure's text.
    static constexpr const char* LOAD_ERROR = "Couldnt load CAN-komodo library";

    // The entry points, loading the library when needed. A library found in
    // none of the folders, or one that lacks an entry point, throws
    // std::runtime_error with LOAD_ERROR, then the files tried or the
    // missing function.
    static const KsKomodoFunctions& Functions();

    // True once the library is loaded, and the file it came from ("" before).
    static bool IsLoaded();
    static std::string LoadedPath();

    // Replaces the folders searched (by default KsLibraryLoader's). Every
    // folder must be absolute: std::invalid_argument otherwise, and the list
    // stays as it was. No effect on a library already loaded.
    static void SetSearchFolders(const std::vector<std::string>& aFolders);
    static std::vector<std::string> GetSearchFolders();

private:
    KsKomodoLibrary();
    static KsKomodoLibrary& Instance();

    std::mutex mMutex;
    std::vector<std::string> mFolders;
    KsKomodoFunctions mFunctions;
    std::string mPath;
    void* mHandle = nullptr;
};

} // namespace KestroConnection

/*
 * Loads the FTDI D2XX and MPSSE shared libraries once per process and resolves their SPI, GPIO and
 * raw-I/O entry points into function pointers held by a single MSSELib. Instance builds that
 * object lazily under sMutex from the current search folders, and the object is never destroyed.
 * The folders can be changed with SetSearchFolders, but they are only consulted when Instance
 * first succeeds. A load or lookup failure throws TxException and closes any handle already
 * opened; because sInstance stays null in that case, a later Instance call tries again.
 */
#include "connection/MSSELib.h"

#include "connection/KsLibraryLoader.h"
#include "connection/TxException.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <stdexcept>

namespace KestroConnection {

using KestroException::TxException;

std::mutex MSSELib::sMutex;
MSSELib* MSSELib::sInstance = nullptr;
std::vector<std::string>* MSSELib::sFolders = nullptr;

namespace {

const char* const WHERE = "Please check if the file exists in the program folder or the system library folder.";
const char* const MISSING_FUNCTION = "Function KestroConnection::MSSELib::MSSELib not found in the dynamic library.";

// The folder list is built on first use from the loader's defaults; every caller holds sMutex.
std::vector<std::string>& Folders(std::vector<std::string>*& aFolders)
{
    // Never destroyed, like the binding itself.
    if (aFolders == nullptr)
        aFolders = new std::vector<std::string>(KsLibraryLoader::DefaultFolders());
    return *aFolders;
}

// True when aFileName is a regular file in one of the folders.
bool ExistsInFolders(const std::string& aFileName, const std::vector<std::string>& aFolders)
{
    for (const std::string& folder : aFolders) {
        // A slash is added only when the folder lacks one: "/usr/lib" and "a.so" give
        // "/usr/lib/a.so".
        const std::string path = (folder.back() == '/' ? folder : folder + "/") + aFileName;
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return true;
    }
    return false;
}

std::string PathsIn(const std::string& aFileName, const std::vector<std::string>& aFolders)
{
    std::string paths;
    for (const std::string& folder : aFolders) {
        if (!paths.empty())
            paths += "; ";
        paths += (folder.back() == '/' ? folder : folder + "/") + aFileName;
    }
    // With an empty folder list the message says "no folder" instead of ending blank.
    return paths.empty() ? std::string("no folder") : paths;
}

[[noreturn]] void ThrowLoadFailure(const std::string& aFileName, const std::string& aTried)
{
    throw TxException("Failed loading " + aFileName + ". " + WHERE + " Tried: " + aTried);
}

// Closes the handles of a binding that failed.
struct HandleCloser {
    // The handles are held by reference, so the closer sees the handles assigned after it was
    // built and also clears the members.
    void*& mpsse;
    void*& d2xx;
    bool release = false;
    ~HandleCloser()
    {
        if (release)
            return;
        if (mpsse != nullptr)
            dlclose(mpsse);
        if (d2xx != nullptr)
            dlclose(d2xx);
        mpsse = nullptr;
        d2xx = nullptr;
    }
};

template <typename F>
void Resolve(void* aHandle, const char* aName, F& aSlot)
{
    // The function-pointer type is deduced from the slot, so each pointer is cast to exactly the
    // type of the member it fills.
    void* symbol = dlsym(aHandle, aName);
    if (symbol == nullptr)
        throw TxException(MISSING_FUNCTION);
    aSlot = reinterpret_cast<F>(symbol);
}

} // namespace

MSSELib::MSSELib(const std::vector<std::string>& aFolders)
{
    // Until closer.release is set after the last lookup, any throw closes both library handles.
    HandleCloser closer{mMpsseHandle, mD2xxHandle};

    std::string tried;
    mD2xxHandle = KsLibraryLoader::Open(D2XX_FILE_NAME, aFolders, mD2xxPath, tried, true);
    if (mD2xxHandle == nullptr) {
        // libMPSSE.so is not opened without its dependency: the dynamic
        // loader would look for libftd2xx.so by its bare name.
        if (!ExistsInFolders(MPSSE_FILE_NAME, aFolders))
            ThrowLoadFailure(MPSSE_FILE_NAME, PathsIn(MPSSE_FILE_NAME, aFolders));
        ThrowLoadFailure(D2XX_FILE_NAME, tried);
    }
    mMpsseHandle = KsLibraryLoader::Open(MPSSE_FILE_NAME, aFolders, mMpssePath, tried);
    if (mMpsseHandle == nullptr)
        ThrowLoadFailure(MPSSE_FILE_NAME, tried);

    Resolve(mMpsseHandle, "SPI_GetNumChannels", mGetNumChannels);
    Resolve(mMpsseHandle, "SPI_GetChannelInfo", mGetChannelInfo);
    Resolve(mMpsseHandle, "SPI_OpenChannel", mOpenChannel);
    Resolve(mMpsseHandle, "SPI_InitChannel", mInitChannel);
    Resolve(mMpsseHandle, "SPI_CloseChannel", mCloseChannel);
    Resolve(mMpsseHandle, "SPI_Read", mRead);
    Resolve(mMpsseHandle, "SPI_Write", mWrite);
    Resolve(mMpsseHandle, "SPI_ReadWrite", mReadWrite);
    Resolve(mMpsseHandle, "SPI_ToggleCS", mToggleCS);
    // These two GPIO entries come from the MPSSE library, while the last three are taken from
    // D2XX.
    Resolve(mMpsseHandle, "FT_ReadGPIO", mReadGPIO);
    Resolve(mMpsseHandle, "FT_WriteGPIO", mWriteGPIO);
    Resolve(mD2xxHandle, "FT_Read", mFtRead);
    Resolve(mD2xxHandle, "FT_Write", mFtWrite);
    Resolve(mD2xxHandle, "FT_GetQueueStatus", mFtGetQueueStatus);
    closer.release = true;
}

MSSELib& MSSELib::Instance()
{
    std::lock_guard<std::mutex> lock(sMutex);
    // When the constructor throws, sInstance stays null and the lock is released, so the next call
    // retries with the folders current at that time.
    if (sInstance == nullptr)
        sInstance = new MSSELib(Folders(sFolders));
    return *sInstance;
}

bool MSSELib::IsLoaded()
{
    std::lock_guard<std::mutex> lock(sMutex);
    return sInstance != nullptr;
}

std::string MSSELib::LoadedMpssePath()
{
    std::lock_guard<std::mutex> lock(sMutex);
    return sInstance != nullptr ? sInstance->mMpssePath : std::string();
}

std::string MSSELib::LoadedD2xxPath()
{
    std::lock_guard<std::mutex> lock(sMutex);
    return sInstance != nullptr ? sInstance->mD2xxPath : std::string();
}

void MSSELib::SetSearchFolders(const std::vector<std::string>& aFolders)
{
    // The folders are validated before the lock is taken, so a rejected list leaves the stored one
    // unchanged.
    KsLibraryLoader::CheckFolders(aFolders);
    std::lock_guard<std::mutex> lock(sMutex);
    // This replaces only the stored list; a binding already loaded keeps the paths it was loaded
    // from.
    Folders(sFolders) = aFolders;
}

std::vector<std::string> MSSELib::GetSearchFolders()
{
    std::lock_guard<std::mutex> lock(sMutex);
    return Folders(sFolders);
}

} // namespace KestroConnection

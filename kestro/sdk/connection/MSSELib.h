#pragma once

#include "connection/KsMpsseApi.h"

#include <mutex>
#include <string>
#include <vector>

namespace KestroConnection {

// The process-wide binding of the FTDI adapter libraries: the eleven SPI and
// upper-GPIO entry points of libMPSSE.so and the three raw byte calls of
// libftd2xx.so, typed after the declarations of KsMpsseApi.h.
//
// Both files are opened by absolute path only (KsLibraryLoader), from the
// program folder and then the system library folder, never by a bare name.
// libftd2xx.so is opened first and with its symbols global, so that the need
// of libMPSSE.so for it is met by that very file and not looked up anywhere
// else. The instance is created under a mutex on first use; a failed load
// closes what it opened, leaves no instance and is tried again on the next
// use. A bound pair stays loaded until the process ends.
class MSSELib
{
public:
    static constexpr const char* MPSSE_FILE_NAME = "libMPSSE.so";
    static constexpr const char* D2XX_FILE_NAME = "libftd2xx.so";

    // The binding, loading the libraries when needed. Failures are
    // KestroException::TxException: a libMPSSE.so found in none of the
    // folders names that file, otherwise a libftd2xx.so that does not load
    // names that one, each followed by the paths tried; an entry point
    // missing from a file gives "Function KestroConnection::MSSELib::MSSELib
    // not found in the dynamic library." followed by the function's name.
    static MSSELib& Instance();

    // True once the pair is bound, and the files it came from ("" before).
    static bool IsLoaded();
    static std::string LoadedMpssePath();
    static std::string LoadedD2xxPath();

    // Replaces the folders searched (by default KsLibraryLoader's). Every
    // folder must be absolute: std::invalid_argument otherwise, and the list
    // stays as it was. No effect on a pair already bound.
    static void SetSearchFolders(const std::vector<std::string>& aFolders);
    static std::vector<std::string> GetSearchFolders();

    MSSELib(const MSSELib&) = delete;
    MSSELib& operator=(const MSSELib&) = delete;

    decltype(&::SPI_GetNumChannels) mGetNumChannels = nullptr;
    decltype(&::SPI_GetChannelInfo) mGetChannelInfo = nullptr;
    decltype(&::SPI_OpenChannel) mOpenChannel = nullptr;
    decltype(&::SPI_InitChannel) mInitChannel = nullptr;
    decltype(&::SPI_CloseChannel) mCloseChannel = nullptr;
    decltype(&::SPI_Read) mRead = nullptr;
    decltype(&::SPI_Write) mWrite = nullptr;
    decltype(&::SPI_ReadWrite) mReadWrite = nullptr;
    decltype(&::SPI_ToggleCS) mToggleCS = nullptr;
    decltype(&::FT_ReadGPIO) mReadGPIO = nullptr;
    decltype(&::FT_WriteGPIO) mWriteGPIO = nullptr;
    decltype(&::FT_Read) mFtRead = nullptr;
    decltype(&::FT_Write) mFtWrite = nullptr;
    decltype(&::FT_GetQueueStatus) mFtGetQueueStatus = nullptr;

private:
    // Opens and binds both files from aFolders; throws on failure with
    // nothing left open.
    explicit MSSELib(const std::vector<std::string>& aFolders);

    std::string mMpssePath;
    std::string mD2xxPath;
    void* mMpsseHandle = nullptr;
    void* mD2xxHandle = nullptr;

    static std::mutex sMutex;
    static MSSELib* sInstance;
    static std::vector<std::string>* sFolders;
};

} // namespace KestroConnection

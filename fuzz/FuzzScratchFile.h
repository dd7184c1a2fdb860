#pragma once

// A scratch file for the fuzz targets whose reader takes a path: created
// once per process in a private folder that goes away with the process
// (FuzzScratchFolder), its name ending in the reader's extension, and
// rewritten for each input.

#include "FuzzScratchFolder.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace KestroFuzz {

class FuzzScratchFile
{
public:
    // aExtension with its dot, e.g. ".txb".
    explicit FuzzScratchFile(const std::string& aExtension)
    {
        if (mFolder.Path().empty()) {
            return;
        }
        mPath = mFolder.Path() + "/input" + aExtension;
        mFd = ::open(mPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    ~FuzzScratchFile()
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    FuzzScratchFile(const FuzzScratchFile&) = delete;
    FuzzScratchFile& operator=(const FuzzScratchFile&) = delete;

    // Replaces the file's contents with the input; false when the file could
    // not be created or written (the input is then skipped).
    bool Write(const uint8_t* aData, size_t aSize)
    {
        if (mFd < 0 || ::ftruncate(mFd, 0) != 0) {
            return false;
        }
        size_t done = 0;
        while (done < aSize) {
            const ssize_t written = ::pwrite(mFd, aData + done, aSize - done, static_cast<off_t>(done));
            if (written <= 0) {
                return false;
            }
            done += static_cast<size_t>(written);
        }
        return true;
    }

    const std::string& Path() const { return mPath; }

private:
    FuzzScratchFolder mFolder;
    int mFd = -1;
    std::string mPath;
};

} // namespace KestroFuzz

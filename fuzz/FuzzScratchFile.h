#pragma once

// A scratch file for the fuzz targets whose reader takes a path: created
// once per process with mkstemps (the name ends in the reader's extension),
// rewritten for each input and removed when the process ends.

#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace KestroFuzz {

class FuzzScratchFile
{
public:
    // aExtension with its dot, e.g. ".txb".
    explicit FuzzScratchFile(const std::string& aExtension)
    {
        std::error_code error;
        std::filesystem::path folder = std::filesystem::temp_directory_path(error);
        if (error) {
            folder = "/tmp";
        }
        const std::string pattern = (folder / "kestro-fuzz-XXXXXX").string() + aExtension;
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        mFd = ::mkstemps(name.data(), static_cast<int>(aExtension.size()));
        if (mFd >= 0) {
            mPath = name.data();
        }
    }
    ~FuzzScratchFile()
    {
        if (mFd >= 0) {
            ::close(mFd);
            ::unlink(mPath.c_str());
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
    int mFd = -1;
    std::string mPath;
};

} // namespace KestroFuzz

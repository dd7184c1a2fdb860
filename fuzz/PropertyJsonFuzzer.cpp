// Fuzzes the JSON property-definition loader with arbitrary file contents,
// with both id modes. Every failure must be an exception; a loaded property
// must answer its text form.
#include "core/KsPropertiesContainer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace {

// One in-memory file per process, rewritten for each input; the loader opens
// it by its /proc path like any other file.
class MemoryFile
{
public:
    MemoryFile()
        : mFd(::memfd_create("kestro-property-json", 0))
        , mPath("/proc/self/fd/" + std::to_string(mFd))
    {
    }
    ~MemoryFile()
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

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
    int mFd;
    std::string mPath;
};

void LoadAndRead(const std::string& aPath, bool aUseIdKey)
{
    KestroCore::KsPropertiesContainer container;
    try {
        container.LoadPropertiesFromJson(aPath, aUseIdKey);
    } catch (const std::exception&) {
        // Refusals are expected; the properties loaded so far stay usable.
    }
    for (const auto& [id, property] : container) {
        try {
            const size_t count = property->Count();
            for (size_t i = 0; i < count && i < 4; ++i) {
                property->GetStringValueLocked(i);
            }
        } catch (const std::exception&) {
            // An element without a value is refused, not a fault.
        }
    }
    container.IsModified(0xFFFFFFFF);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    static MemoryFile file;
    if (!file.Write(aData, aSize)) {
        return 0;
    }
    LoadAndRead(file.Path(), false);
    LoadAndRead(file.Path(), true);
    return 0;
}

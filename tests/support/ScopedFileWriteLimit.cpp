#include "ScopedFileWriteLimit.h"

#include "core/KsFileWriteHooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace KestroTest {

namespace {

// Set before the hooks are installed and read only while they are.
std::string sLimitedPath;
uint64_t sLimit = 0;
std::atomic<int> sTruncateError{0};
std::atomic<int> sRewriteError{0};
std::atomic<int> sRemoveError{0};
std::atomic<int> sRefused{0};
std::atomic<bool> sActive{false};

// The file or a file inside the folder, by the system's name of it.
bool LimitedPath(const std::string& aPath)
{
    return aPath == sLimitedPath ||
           (aPath.size() > sLimitedPath.size() && aPath.compare(0, sLimitedPath.size(), sLimitedPath) == 0 &&
            aPath[sLimitedPath.size()] == '/');
}

bool Limited(int aFile)
{
    char link[PATH_MAX];
    const std::string fd = "/proc/self/fd/" + std::to_string(aFile);
    const ssize_t length = ::readlink(fd.c_str(), link, sizeof(link) - 1);
    if (length <= 0)
        return false;
    return LimitedPath(std::string(link, static_cast<size_t>(length)));
}

// How many of aLength bytes at aOffset fit; -1 with errno EFBIG when none.
ssize_t Room(off_t aOffset, size_t aLength)
{
    if (aOffset < 0 || static_cast<uint64_t>(aOffset) >= sLimit) {
        ++sRefused;
        errno = EFBIG;
        return -1;
    }
    return static_cast<ssize_t>(std::min<uint64_t>(aLength, sLimit - static_cast<uint64_t>(aOffset)));
}

ssize_t LimitedWrite(int aFile, const void* aData, size_t aLength)
{
    if (aLength == 0 || !Limited(aFile))
        return ::write(aFile, aData, aLength);
    const ssize_t room = Room(::lseek(aFile, 0, SEEK_CUR), aLength);
    return room < 0 ? room : ::write(aFile, aData, static_cast<size_t>(room));
}

// The size of an open file; -1 when it cannot be told.
off_t SizeOf(int aFile)
{
    struct stat status {};
    return ::fstat(aFile, &status) == 0 ? status.st_size : -1;
}

ssize_t LimitedPWrite(int aFile, const void* aData, size_t aLength, off_t aOffset)
{
    if (aLength == 0 || !Limited(aFile))
        return ::pwrite(aFile, aData, aLength, aOffset);
    if (const int error = sRewriteError.load()) {
        errno = error;
        return -1;
    }
    // Bytes already in the file are rewritten in place, as on a full disk,
    // also beyond a limit that came while a writer went on.
    const off_t size = SizeOf(aFile);
    if (aOffset >= 0 && size >= 0 && static_cast<uint64_t>(aOffset) + aLength <= static_cast<uint64_t>(size))
        return ::pwrite(aFile, aData, aLength, aOffset);
    const ssize_t room = Room(aOffset, aLength);
    return room < 0 ? room : ::pwrite(aFile, aData, static_cast<size_t>(room), aOffset);
}

int LimitedTruncate(int aFile, off_t aLength)
{
    if (!Limited(aFile))
        return ::ftruncate(aFile, aLength);
    if (const int error = sTruncateError.load()) {
        errno = error;
        return -1;
    }
    // Only a file that would grow past the limit is refused: one that took
    // more bytes before the limit came (a writer that went on while the
    // test chose the limit) is still cut back.
    if (aLength > 0 && static_cast<uint64_t>(aLength) > sLimit && aLength > SizeOf(aFile)) {
        ++sRefused;
        errno = EFBIG;
        return -1;
    }
    return ::ftruncate(aFile, aLength);
}

int LimitedRemove(const char* aPath)
{
    const int error = sRemoveError.load();
    if (error != 0) {
        std::error_code ignored;
        const std::filesystem::path path =
            std::filesystem::weakly_canonical(std::filesystem::absolute(aPath, ignored), ignored);
        if (LimitedPath(path.string())) {
            errno = error;
            return -1;
        }
    }
    return ::unlink(aPath);
}

} // namespace

ScopedFileWriteLimit::ScopedFileWriteLimit(const std::string& aPath, uint64_t aBytes)
{
    if (sActive.exchange(true))
        throw std::logic_error("One file write limit at a time");
    // As the system names the open file: absolute, links resolved.
    sLimitedPath = std::filesystem::weakly_canonical(std::filesystem::absolute(aPath)).string();
    while (sLimitedPath.size() > 1 && sLimitedPath.back() == '/')
        sLimitedPath.pop_back();
    sLimit = aBytes;
    sTruncateError = 0;
    sRewriteError = 0;
    sRemoveError = 0;
    sRefused = 0;
    KestroCore::KsFileWriteHooks::Set(&LimitedWrite, &LimitedPWrite, &LimitedTruncate, &LimitedRemove);
}

ScopedFileWriteLimit::~ScopedFileWriteLimit()
{
    KestroCore::KsFileWriteHooks::Reset();
    sActive = false;
}

void ScopedFileWriteLimit::RefuseTruncate(int aError)
{
    sTruncateError = aError;
}

void ScopedFileWriteLimit::RefuseRewrite(int aError)
{
    sRewriteError = aError;
}

void ScopedFileWriteLimit::RefuseRemove(int aError)
{
    sRemoveError = aError;
}

int ScopedFileWriteLimit::RefusedWrites()
{
    return sRefused.load();
}

} // namespace KestroTest

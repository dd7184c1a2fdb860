/*
 * Creates one capture file at a time in a chosen folder and appends whole frames to it. SetPath
 * checks the folder and gives it a trailing '/'. Start builds a name from mClock and tries "_N"
 * suffixes until an exclusive create succeeds. The receive thread fills mFrameBuffer with Append
 * and flushes it with WriteFrame, which keeps mFileSize as the length of the whole frames written.
 * A failed write cuts the file back to that length and closes it. Stop, the destructor and a
 * failed write all go through CloseLocked, which expects mMutex to be held already.
 */
#include "private/KsPrvShortWaveformRecorder.h"

#include "core/KsUtils.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KestroConnection {

namespace {

// Closes a descriptor when the scope ends.
class DescriptorGuard
{
public:
    explicit DescriptorGuard(int aDescriptor)
        : mDescriptor(aDescriptor)
    {
    }
    ~DescriptorGuard()
    {
        if (mDescriptor >= 0) {
            ::close(mDescriptor);
        }
    }
    DescriptorGuard(const DescriptorGuard&) = delete;
    DescriptorGuard& operator=(const DescriptorGuard&) = delete;

private:
    int mDescriptor;
};

std::string LocalTimeText(std::chrono::system_clock::time_point aTime)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(aTime);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        throw std::runtime_error("Short waveform capture: the local time is not available");
    }
    char text[64];
    // The format always gives 19 characters, so the 64-byte buffer never makes strftime return 0
    // here.
    const size_t length = std::strftime(text, sizeof(text), "%d-%m-%Y_%H-%M-%S", &local);
    return std::string(text, length);
}

} // namespace

KsPrvShortWaveformRecorder::KsPrvShortWaveformRecorder()
    : mClock([] { return std::chrono::system_clock::now(); })
{
}

KsPrvShortWaveformRecorder::~KsPrvShortWaveformRecorder()
{
    std::lock_guard<std::mutex> lock(mMutex);
    CloseLocked();
}

void KsPrvShortWaveformRecorder::SetPath(const std::string& aPath)
{
    if (aPath.empty() || !KestroCore::DirectoryExists(aPath)) {
        throw std::invalid_argument("Start recording failed. Invalid path: " + aPath);
    }
    // "/data" becomes "/data/" and "/data/" stays as it is; the empty check above keeps back()
    // valid.
    mPath = aPath.back() == '/' ? aPath : aPath + '/';
}

const std::string& KsPrvShortWaveformRecorder::GetPath() const
{
    return mPath;
}

void KsPrvShortWaveformRecorder::Start()
{
    if (mPath.empty()) {
        throw std::runtime_error("Empty short waveform record path");
    }
    // The stem is built before the lock is taken, so mClock runs outside mMutex.
    const std::string stem = "ShortWaveform_" + LocalTimeText(mClock());

    std::lock_guard<std::mutex> lock(mMutex);
    if (mFile >= 0) {
        throw std::runtime_error("Cannot start a new record. Need to stop the record first");
    }
    const std::string first = mPath + stem + ".bin";
    // Every candidate name below is resolved against this one descriptor; folderGuard closes it on
    // every exit, the return included.
    const int folder = ::open(mPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        throw std::runtime_error("Unable to open the file to record short waveforms: " + first);
    }
    DescriptorGuard folderGuard(folder);
    // Suffix 0 tries "<stem>.bin", 1 tries "<stem>_1.bin", and so on up to "<stem>_9999.bin"; when
    // all of them exist, the throw after the loop names the first candidate.
    for (unsigned suffix = 0; suffix <= sMaxNameSuffix; ++suffix) {
        // Appended piece by piece: GCC 12 sees a false overlap in the inlined
        // "_" + std::string&& (-Wrestrict).
        std::string name = stem;
        if (suffix != 0) {
            name += '_';
            name += std::to_string(suffix);
        }
        name += ".bin";
        int file;
        do {
            // O_EXCL fails with EEXIST when the name exists, O_NOFOLLOW refuses a symbolic link at
            // that name, and EINTR retries the same name.
            file = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        } while (file < 0 && errno == EINTR);
        if (file >= 0) {
            mFile = file;
            mFileName = mPath + name;
            // A new file holds no whole frame yet, so a failed first write truncates it to 0
            // bytes.
            mFileSize = 0;
            return;
        }
        // Only EEXIST moves on to the next suffix; any other error ends the probing.
        if (errno != EEXIST) {
            throw std::runtime_error("Unable to open the file to record short waveforms: " + mPath + name);
        }
    }
    throw std::runtime_error("Unable to open the file to record short waveforms: " + first);
}

void KsPrvShortWaveformRecorder::Stop()
{
    std::lock_guard<std::mutex> lock(mMutex);
    CloseLocked();
}

void KsPrvShortWaveformRecorder::CloseLocked()
{
    if (mFile >= 0) {
        ::close(mFile);
        mFile = -1;
    }
}

bool KsPrvShortWaveformRecorder::IsRecording() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mFile >= 0;
}

std::string KsPrvShortWaveformRecorder::GetFileName() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mFileName;
}

void KsPrvShortWaveformRecorder::Append(size_t aOffset, const uint8_t* aData, size_t aLength)
{
    // The buffer takes exactly aOffset + aLength bytes, so Append(0, …) at the start of a frame
    // also shrinks what the last frame left behind.
    mFrameBuffer.resize(aOffset + aLength);
    if (aLength != 0) {
        std::memcpy(mFrameBuffer.data() + aOffset, aData, aLength);
    }
}

void KsPrvShortWaveformRecorder::WriteFrame()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFile < 0) {
        return;
    }
    const char* data = mFrameBuffer.data();
    size_t left = mFrameBuffer.size();
    // write may take only part of the frame, so the loop keeps going from where it stopped; every
    // call is counted, interrupted and failed ones too.
    while (left > 0) {
        const ssize_t written = ::write(mFile, data, left);
        mWriteCount.fetch_add(1, std::memory_order_relaxed);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            // The file keeps its whole frames only.
            if (::ftruncate(mFile, static_cast<off_t>(mFileSize)) != 0) {
                // Nothing more can be done for the file; the error below
                // says what went wrong first.
            }
            // mFile is closed while mFileName is kept, so GetFileName still names the failed
            // capture.
            CloseLocked();
            throw std::runtime_error("Short waveform capture stopped: cannot write " + mFileName + ": " +
                                     KestroCore::SystemErrorText(error));
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    // mFileSize grows only after the whole frame is written; frames of 640 and 320 bytes give 960.
    mFileSize += mFrameBuffer.size();
}

uint64_t KsPrvShortWaveformRecorder::GetWriteCount() const
{
    // The counter is only read for its value and orders no other data, so relaxed ordering is
    // enough.
    return mWriteCount.load(std::memory_order_relaxed);
}

void KsPrvShortWaveformRecorder::SetClock(Clock aClock)
{
    // Not under mMutex; the new clock names the file of the next Start.
    mClock = std::move(aClock);
}

} // namespace KestroConnection

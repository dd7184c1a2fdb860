#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace KestroConnection {

// Writes the records of complete short-waveform frames to a capture file.
//
// Capture file: no header, no trailer, no delimiters; the concatenation of
// the complete frames written while it was open, in the order they were
// completed. A frame is the concatenation of the records sections of its
// packets (each a sequence of 320-byte records), so a reader needs the
// segment quantity of the frame's geometry to cut the file into frames.
//
// File name: folder + "ShortWaveform_" + local time at Start ("%d-%m-%Y_%H-%M-%S")
// + ".bin". The file is created relative to the opened folder, exclusively
// and without following a link at that name; when the name is taken (a
// second capture within the same second, or anything else found there),
// "_1", "_2", ... go before ".bin". Nothing but the folder and the time goes
// into the name.
//
// Each frame is one write call; a failed write closes the capture (what the
// file held before that frame stays, cut back to the last whole frame) and
// is reported by WriteFrame.
//
// Threads: SetPath, Start and Stop run on the caller's thread; Append and
// WriteFrame on the stream's receive thread. The mutex orders opening,
// closing and writing the file; the frame buffer belongs to the receive
// thread alone.
class KsPrvShortWaveformRecorder
{
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Tries of the "_N" suffix before Start gives up.
    static constexpr unsigned sMaxNameSuffix = 9999;

    KsPrvShortWaveformRecorder();
    // Closes an open capture.
    ~KsPrvShortWaveformRecorder();

    KsPrvShortWaveformRecorder(const KsPrvShortWaveformRecorder&) = delete;
    KsPrvShortWaveformRecorder& operator=(const KsPrvShortWaveformRecorder&) = delete;

    // An existing folder (std::invalid_argument "Start recording failed.
    // Invalid path: <path>" otherwise, the previous path stays); a '/' is
    // appended when missing. Used by the next Start.
    void SetPath(const std::string& aPath);
    const std::string& GetPath() const;

    // Opens a new capture file. std::runtime_error "Empty short waveform
    // record path", "Cannot start a new record. Need to stop the record
    // first" (the open capture goes on) or "Unable to open the file to record
    // short waveforms: <file>".
    void Start();
    // Closes the capture; nothing when none is open.
    void Stop();
    bool IsRecording() const;
    // The file of the open capture, or of the last one.
    std::string GetFileName() const;

    // The frame buffer becomes aOffset + aLength bytes (growth is zero) and
    // aLength bytes of aData go to aOffset.
    void Append(size_t aOffset, const uint8_t* aData, size_t aLength);
    // Writes the frame buffer to the open capture (nothing without one). A
    // failed write closes the capture and throws std::runtime_error naming
    // the file and the system error.
    void WriteFrame();
    const std::vector<char>& GetFrameBuffer() const { return mFrameBuffer; }

    // Write system calls made so far.
    uint64_t GetWriteCount() const;
    // The time source of the file names (the system clock unless replaced).
    void SetClock(Clock aClock);

private:
    void CloseLocked();

    mutable std::mutex mMutex;
    std::string mPath;
    int mFile = -1;
    std::string mFileName;
    // Bytes of whole frames in the open file.
    uint64_t mFileSize = 0;
    std::vector<char> mFrameBuffer;
    Clock mClock;
    std::atomic<uint64_t> mWriteCount{0};
};

} // namespace KestroConnection

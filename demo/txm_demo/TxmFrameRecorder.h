#pragma once

#include "core/KsEcho.h"
#include "core/KsObject.h"
#include "record/KsRecorder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace KestroCore {
class KsProperty;
class KsPropertiesContainer;
} // namespace KestroCore

namespace KestroDevice {
class KsSensor;
}

// What both record writers share: frames are taken as a receiver of the
// echo results' new-data signal, copied under the reader lock in the
// publishing thread and written by a thread of the recorder's own, never by
// the publisher or the GUI. Each written frame is shown once to the stop
// condition. Configuration properties that changed since the last frame
// are written before it.
//
// Subclasses write the layout: OpenFile/WriteHeader/WriteFrame/
// WriteProperties/CloseFile run in the writer thread only (OpenFile in the
// starting thread, before the writer thread exists).
//
// The first write the file refuses (a full file system, a file size limit,
// a failing device) ends the recording at once: no frame is taken or
// written any more, the file is closed readable up to its last whole frame,
// and the recorder emits EXCEPTION from the writer thread with a
// std::system_error whose code is the system's reason and whose text begins
// with the file's path (other failures: a std::runtime_error
// "<path>: <what failed>"). GetError keeps the text. A file that could not
// be cut back to its last whole frame says so in the text; a file that
// did not even take its header is removed (through
// KestroCore::KsFileWriteHooks), and the text says that too, or, when the
// removal fails, names the file that stays and the system's reason.
class TxmFrameRecorder : public KestroRecord::KsRecorder, public KestroCore::KsObject
{
public:
    // Frames that wait for the writer beyond this number are dropped (and
    // counted) rather than filling the memory.
    static constexpr size_t sMaxQueuedFrames = 256;
    // Written frames kept for reuse.
    static constexpr size_t sSpareFrames = 64;

    // A property's copy, taken under its mutex.
    using PropertyCopy = std::shared_ptr<const KestroCore::KsProperty>;

    // The echoes field by field, as the binary layout stores them; the
    // channel split into horizontal and vertical index by the horizontal
    // channel count (vertical 0 without one). One block of memory, kept
    // from frame to frame and never cleared before it is filled: distances,
    // amplitudes, bases, flags (4 bytes each), time stamps (8), horizontal
    // and vertical indexes (2).
    class EchoColumns
    {
    public:
        void Fill(std::span<const KestroConnection::KsEcho> aEchoes, uint16_t aHChannelCount);
        uint32_t Count() const { return mCount; }
        const int32_t* Distance() const { return reinterpret_cast<const int32_t*>(mBytes.get()); }
        const uint32_t* Amplitude() const { return Column<uint32_t>(4); }
        const uint32_t* Base() const { return Column<uint32_t>(8); }
        const uint32_t* Flags() const { return Column<uint32_t>(12); }
        const uint64_t* Timestamp() const { return Column<uint64_t>(16); }
        const uint16_t* Horizontal() const { return Column<uint16_t>(24); }
        const uint16_t* Vertical() const { return Column<uint16_t>(26); }

    private:
        // The column that starts aBytesPerEcho x count bytes into the block.
        template <typename T>
        const T* Column(size_t aBytesPerEcho) const
        {
            return reinterpret_cast<const T*>(mBytes.get() + aBytesPerEcho * mCount);
        }
        static constexpr size_t sBytesPerEcho = 28;
        std::unique_ptr<uint8_t[]> mBytes;
        size_t mCapacity = 0;
        uint32_t mCount = 0;
    };

    struct Frame
    {
        // The echoes as records, or (for a recorder that copies columns)
        // as columns in mColumns.
        std::vector<KestroConnection::KsEcho> mEchoes;
        EchoColumns mColumns;
        uint32_t mTimestamp = 0;
        uint32_t mDistanceScale = 1;
        uint32_t mAmplitudeScale = 1;
        uint16_t mHChannelCount = 0;
        std::vector<PropertyCopy> mEchoProperties;
        std::vector<PropertyCopy> mStateProperties;
        uint32_t mStateTimestamp = 0;
        // Microseconds since the recording started, at reception.
        uint64_t mElapsedUs = 0;
    };

    TxmFrameRecorder(KestroDevice::KsSensor& aSensor, std::string aSensorName, std::string aExtension);
    // Stops the recording: waits for the frames taken so far and closes the
    // file.
    ~TxmFrameRecorder() override;

    // Creates the folder when needed and a new file named after the sensor
    // and the local time; returns the file's path. Errors are thrown
    // (std::runtime_error, "Cannot create the record file <path>: <reason>"
    // when the file cannot be made) and leave no recording running.
    std::string StartRecording(const std::string& aFolder) override;
    void StopRecording() override;
    uint64_t GetRecordSize() const override { return mRecordSize.load(); }
    uint64_t GetRecordTime() const override;

    void Callback(KsObject* aSender, SIGNALS aSignal, void* aExtraData) override;

    // The path of the current (or last) file.
    const std::string& GetPath() const { return mPath; }
    uint64_t GetDroppedFrames() const { return mDropped.load(); }
    // The first writing error, empty while none happened.
    std::string GetError() const;

    // The sensor name reduced to letters, digits, '-' and '_' ("Sensor" when
    // nothing is left).
    static std::string FileNameBase(const std::string& aSensorName);

protected:
    virtual void OpenFile(const std::string& aPath) = 0;
    virtual void WriteHeader(const std::vector<PropertyCopy>& aProperties) = 0;
    virtual void WriteProperties(const std::vector<PropertyCopy>& aChanged) = 0;
    virtual void WriteFrame(const Frame& aFrame) = 0;
    virtual void CloseFile() = 0;

    KestroDevice::KsSensor& Sensor() { return mSensor; }
    // Frames carry their echoes as columns (mColumns) instead of records:
    // fewer bytes to copy under the reader lock, none to gather when
    // writing. Set in the subclass's constructor.
    void SetColumnCopy(bool aColumns) { mColumnCopy = aColumns; }
    // Seconds since 1970 at the start of the recording.
    int64_t StartEpochSeconds() const { return mStartEpochSeconds; }
    // Persistence time (microseconds since 2000-01-01 05:00 UTC) at start.
    uint64_t StartPersistence() const { return mStartPersistence; }

private:
    void Run();
    // What a write failure reports: the file's path and the reason (and
    // that the file could not be cut back, KestroCore::KsCutBackFailure).
    std::exception_ptr WriteFailure(const std::exception& aError) const;
    // The failure of a recording that did not even take its header: its
    // text says that the file went, or (aRemoval, the system's reason) that
    // it stays and why.
    std::exception_ptr NothingRecorded(const std::exception_ptr& aFailure, const std::error_code& aRemoval) const;
    void TakeFrame();
    // Every property of the sensor, copied.
    std::vector<PropertyCopy> CopyAllProperties();
    // The configuration properties whose values changed since the last
    // copy; remembers the new values.
    std::vector<PropertyCopy> ChangedConfiguration();
    void Disconnect();
    // The file's size now (aForce), or when the last look is a while ago:
    // the size is for the operator and the split limit, not per frame.
    void UpdateSize(bool aForce);

    KestroDevice::KsSensor& mSensor;
    std::string mSensorName;
    std::string mExtension;
    std::string mPath;
    bool mColumnCopy = false;

    std::mutex mMutex;
    std::condition_variable mCondition;
    std::deque<Frame> mQueue;
    // Written frames kept for their buffers: the next copies reuse memory
    // already in place instead of faulting fresh pages in per frame.
    std::vector<Frame> mSpare;
    bool mStopping = false;
    bool mRunning = false;
    std::thread mThread;

    std::atomic<bool> mConnected{false};
    std::atomic<uint64_t> mRecordSize{0};
    std::atomic<uint64_t> mDropped{0};
    std::chrono::steady_clock::time_point mStart;
    std::chrono::steady_clock::time_point mSizeChecked;
    std::atomic<int64_t> mStartNs{0};
    std::atomic<bool> mStarted{false};
    int64_t mStartEpochSeconds = 0;
    uint64_t mStartPersistence = 0;
    // Last written bytes of each configuration property (writer thread).
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> mConfiguration;
    mutable std::mutex mErrorMutex;
    std::string mError;
};

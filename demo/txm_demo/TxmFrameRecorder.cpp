/*
 * Records a sensor's echo frames with a producer and a writer. TakeFrame, run by Callback in the
 * publishing thread, copies the echoes, their buffer's properties and the sensor's states into a
 * Frame and queues it under mMutex. Run, on the recorder's own thread, writes the header, then
 * each frame, preceded by any configuration properties that changed. StartRecording creates the
 * file and the thread before connecting to the new-data signal; StopRecording disconnects first,
 * then sets mStopping and joins, so frames already queued are still handled. Written frames go
 * back to mSpare for their buffers, and the first write failure becomes an error text and an
 * EXCEPTION signal.
 */
#include "TxmFrameRecorder.h"

#include "core/EchoBuffer.h"
#include "core/KsBuffer.h"
#include "core/KsCutBackFailure.h"
#include "core/KsFileWriteHooks.h"
#include "core/KsProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "core/KsResultStates.h"
#include "device/KsSensor.h"

#include "core/TxUtilities.h"

#include <QDateTime>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <exception>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <system_error>

namespace {

// Wraps the clone returned by CloneLocked in the shared pointer to const that frames and the
// header carry.
TxmFrameRecorder::PropertyCopy Copy(const KestroCore::KsProperty& aProperty)
{
    return TxmFrameRecorder::PropertyCopy(aProperty.CloneLocked());
}

// A write failure of a record: the system's reason as its code, the
// recorder's own text.
class RecordWriteError : public std::system_error
{
public:
    RecordWriteError(std::error_code aCode, std::string aText)
        : std::system_error(aCode)
        , mText(std::move(aText))
    {
    }
    // Reports the recorder's own text instead of the text std::system_error composes; code() still
    // gives the system's reason.
    const char* what() const noexcept override { return mText.c_str(); }

private:
    std::string mText;
};

std::string LocalTimeText(std::time_t aTime)
{
    std::tm local{};
    // localtime_r fills the caller's struct, so recorders in different threads do not share the
    // static result that std::localtime uses.
    localtime_r(&aTime, &local);
    char text[32] = {};
    // Year-month-day_hour-minute-second, with no spaces or colons, so the text can go straight
    // into a file name; 32 bytes leave room for any four-digit year.
    std::strftime(text, sizeof(text), "%Y-%m-%d_%H-%M-%S", &local);
    return text;
}

} // namespace

// One pass over the records, one column per field.
void TxmFrameRecorder::EchoColumns::Fill(std::span<const KestroConnection::KsEcho> aEchoes, uint16_t aHChannelCount)
{
    const size_t count = aEchoes.size();
    // The block only grows: a frame with fewer echoes than an earlier one reuses the larger block.
    // At 28 bytes per echo, 10 echoes need 280 bytes.
    if (count * sBytesPerEcho > mCapacity) {
        // Left uninitialised: every byte is written below.
        mBytes.reset(new uint8_t[count * sBytesPerEcho]);
        mCapacity = count * sBytesPerEcho;
    }
    mCount = static_cast<uint32_t>(count);
    uint8_t* block = mBytes.get();
    // Seven columns back to back, each count entries long. With 10 echoes, amplitudes start at
    // byte 40, bases at 80, flags at 120, time stamps at 160, horizontal indexes at 240 and
    // vertical indexes at 260, the same offsets Column computes when reading.
    auto* distance = reinterpret_cast<int32_t*>(block);
    auto* amplitude = reinterpret_cast<uint32_t*>(block + 4 * count);
    auto* base = reinterpret_cast<uint32_t*>(block + 8 * count);
    auto* flags = reinterpret_cast<uint32_t*>(block + 12 * count);
    auto* timestamp = reinterpret_cast<uint64_t*>(block + 16 * count);
    auto* horizontal = reinterpret_cast<uint16_t*>(block + 24 * count);
    auto* vertical = reinterpret_cast<uint16_t*>(block + 26 * count);
    const uint32_t h = aHChannelCount;
    // channel / h as a product and a shift: with the reciprocal rounded up
    // to 32 fraction bits the quotient is exact for every 16-bit channel
    // and count. Without a count the channel is the horizontal index.
    const uint64_t reciprocal = h == 0 ? 0 : ((uint64_t{1} << 32) + h - 1) / h;
    for (size_t i = 0; i < count; ++i) {
        const KestroConnection::KsEcho& echo = aEchoes[i];
        distance[i] = echo.mDistance;
        amplitude[i] = echo.mAmplitude;
        base[i] = echo.mBase;
        flags[i] = echo.mFlags;
        timestamp[i] = echo.mTimestamp;
        const uint32_t channel = echo.mChannelIndex;
        // Example with h = 8: the reciprocal is (2^32 + 7) / 8 = 2^29, so channel 19 gives row (19
        // × 2^29) >> 32 = 2 and horizontal index 19 − 16 = 3. With h = 0 the reciprocal is 0, so
        // the row is 0 and the horizontal index is the channel itself.
        const uint32_t row = static_cast<uint32_t>((channel * reciprocal) >> 32);
        horizontal[i] = static_cast<uint16_t>(channel - row * h);
        vertical[i] = static_cast<uint16_t>(row);
    }
}

TxmFrameRecorder::TxmFrameRecorder(KestroDevice::KsSensor& aSensor, std::string aSensorName,
                                   std::string aExtension)
    : mSensor(aSensor)
    , mSensorName(std::move(aSensorName))
    , mExtension(std::move(aExtension))
{
}

TxmFrameRecorder::~TxmFrameRecorder()
{
    // Subclasses close their files in their own destructors through
    // StopRecording; this one only makes sure nothing runs any more.
    Disconnect();
    // mStopping is set under mMutex so the writer's wait predicate cannot miss it; the writer
    // still drains the queue before it leaves, so join returns only after Run has ended.
    std::unique_lock<std::mutex> lock(mMutex);
    mStopping = true;
    mCondition.notify_all();
    lock.unlock();
    if (mThread.joinable())
        mThread.join();
}

std::string TxmFrameRecorder::FileNameBase(const std::string& aSensorName)
{
    // Example: "Lidar #1 (front)" becomes "Lidar1front".
    std::string base;
    for (const char c : aSensorName) {
        const auto u = static_cast<unsigned char>(c);
        // The u < 0x80 test keeps the result to ASCII letters and digits, whatever the current
        // locale treats as alphanumeric.
        if (std::isalnum(u) != 0 && u < 0x80)
            base.push_back(c);
        else if (c == '-' || c == '_')
            base.push_back(c);
    }
    return base.empty() ? std::string("Sensor") : base;
}

std::string TxmFrameRecorder::StartRecording(const std::string& aFolder)
{
    // A second start while the writer thread runs would assign to a joinable mThread, which ends
    // the program, so it is refused.
    if (mRunning)
        throw std::logic_error("The recorder is already recording.");
    std::error_code error;
    std::filesystem::create_directories(aFolder, error);
    // The is_directory test also rejects a path that exists but is not a folder.
    if (error || !std::filesystem::is_directory(aFolder))
        throw std::runtime_error("Cannot create the recording folder " + aFolder +
                                 (error ? ": " + error.message() : std::string()));

    const std::time_t now = std::time(nullptr);
    const std::filesystem::path folder(aFolder);
    const std::string stem = FileNameBase(mSensorName) + "_" + LocalTimeText(now);
    std::filesystem::path path = folder / (stem + mExtension);
    // Names are tried until one does not exist: stem plus extension, then stem_2, stem_3 and so
    // on. An error from exists also ends the search, with the current name.
    for (int index = 2; std::filesystem::exists(path, error); ++index)
        path = folder / (stem + "_" + std::to_string(index) + mExtension);
    mPath = path.string();

    // Both start times are taken before the writer thread exists; subclasses read them through
    // StartEpochSeconds and StartPersistence when they write the header.
    mStartEpochSeconds = static_cast<int64_t>(now);
    mStartPersistence = TxToPersistence(QDateTime::currentDateTimeUtc());
    try {
        OpenFile(mPath);
    } catch (const std::system_error& error) {
        throw std::runtime_error("Cannot create the record file " + mPath + ": " + error.code().message());
    } catch (const std::exception& error) {
        throw std::runtime_error("Cannot create the record file " + mPath + ": " + error.what());
    }
    {
        // The error of an earlier recording is cleared, so GetError reports only this one.
        std::lock_guard<std::mutex> lock(mErrorMutex);
        mError.clear();
    }

    mStart = std::chrono::steady_clock::now();
    // mStartNs is an atomic copy of the steady start, so GetRecordTime can read it from any
    // thread; mStarted is set after it.
    mStartNs = std::chrono::duration_cast<std::chrono::nanoseconds>(mStart.time_since_epoch()).count();
    mStarted = true;
    mRecordSize = 0;
    // These are set before the thread starts, so Run's first wait already sees mStopping false.
    mStopping = false;
    mRunning = true;
    mThread = std::thread([this] { Run(); });

    // The signal is connected last, so TakeFrame never runs before mStart and the writer exist.
    // Without an echoes result nothing is connected and no frame ever reaches the file.
    if (auto* echoes = mSensor.GetResultEchoes()) {
        echoes->ConnectSignal(this, NEW_DATA);
        mConnected = true;
    }
    return mPath;
}

void TxmFrameRecorder::StopRecording()
{
    // Disconnecting first stops new frames from being taken; frames already queued are still
    // handled, because Run leaves its loop only once the queue is empty.
    Disconnect();
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mCondition.notify_all();
    if (mThread.joinable())
        mThread.join();
    // Cleared only after the join, so StartRecording may be called again once this returns.
    mRunning = false;
}

uint64_t TxmFrameRecorder::GetRecordTime() const
{
    if (!mStarted)
        return 0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - mStartNs.load();
    // Whole milliseconds since the start; a non-positive difference gives 0, and so does a
    // recorder that never started.
    return elapsed <= 0 ? 0 : static_cast<uint64_t>(elapsed / 1000000);
}

std::string TxmFrameRecorder::GetError() const
{
    std::lock_guard<std::mutex> lock(mErrorMutex);
    return mError;
}

void TxmFrameRecorder::Disconnect()
{
    // exchange makes the disconnection happen once, whether StopRecording, the destructor or both
    // call this.
    if (mConnected.exchange(false)) {
        if (auto* echoes = mSensor.GetResultEchoes())
            echoes->DisconnectSignal(this, NEW_DATA);
    }
}

void TxmFrameRecorder::Callback(KsObject* /*aSender*/, SIGNALS aSignal, void* /*aExtraData*/)
{
    if (aSignal != NEW_DATA)
        return;
    // Runs in the publishing thread: an exception from TakeFrame is kept as the first error text
    // rather than thrown into the publisher.
    try {
        TakeFrame();
    } catch (const std::exception& error) {
        std::lock_guard<std::mutex> lock(mErrorMutex);
        if (mError.empty())
            mError = error.what();
    }
}

void TxmFrameRecorder::TakeFrame()
{
    auto* echoes = mSensor.GetResultEchoes();
    if (echoes == nullptr)
        return;
    // A recycled frame keeps the capacity of its vectors and columns, so the copies below mostly
    // reuse memory.
    Frame frame;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // No frame is taken once a stop or a write failure has set mStopping.
        if (mStopping)
            return;
        // A frame the writer has no room for is not copied at all.
        if (mQueue.size() >= sMaxQueuedFrames) {
            ++mDropped;
            return;
        }
        if (!mSpare.empty()) {
            frame = std::move(mSpare.back());
            mSpare.pop_back();
        }
    }
    frame.mEchoProperties.clear();
    frame.mStateProperties.clear();
    frame.mDistanceScale = echoes->GetDistanceScale();
    frame.mAmplitudeScale = echoes->GetAmplitudeScale();
    frame.mHChannelCount = echoes->GetHChannelCount();
    {
        auto* buffer = echoes->GetBuffer();
        // The echoes, the timestamp and the echo properties of buffer index 1 are all copied under
        // one read lock, so they come from the same publication.
        auto readLock = buffer->GetReadLock(false);
        const auto valid = echoes->GetEchoes(1).ValidRecords();
        if (mColumnCopy)
            frame.mColumns.Fill(valid, frame.mHChannelCount);
        else
            frame.mEchoes.assign(valid.begin(), valid.end());
        frame.mTimestamp = echoes->GetTimestamp(1);
        for (const auto& [id, property] : *buffer->GetProperties(1))
            frame.mEchoProperties.push_back(Copy(*property));
    }
    // The states come from a separate result, outside the echoes' lock, with their own timestamp;
    // without a states result the states list stays empty.
    if (auto* states = mSensor.GetResultStates()) {
        for (const auto& [id, property] : states->GetProperties())
            frame.mStateProperties.push_back(Copy(*property));
        frame.mStateTimestamp = states->GetTimestamp();
    }
    // The elapsed time is taken after the copy, in microseconds since StartRecording.
    const auto elapsed = std::chrono::steady_clock::now() - mStart;
    frame.mElapsedUs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());

    std::lock_guard<std::mutex> lock(mMutex);
    // A stop that arrived during the copy discards the frame rather than queuing it after the
    // writer may have finished.
    if (mStopping)
        return;
    mQueue.push_back(std::move(frame));
    mCondition.notify_all();
}

std::vector<TxmFrameRecorder::PropertyCopy> TxmFrameRecorder::CopyAllProperties()
{
    std::vector<PropertyCopy> copies;
    // mConfiguration is rebuilt here, so the header's copy is the baseline that
    // ChangedConfiguration compares against.
    mConfiguration.clear();
    for (const auto& [id, property] : *mSensor.GetProperties()) {
        // The property stays locked while it is copied and its storage is read, so the copy and
        // the remembered bytes match.
        auto lock = property->Lock();
        copies.push_back(Copy(*property));
        if (property->GetCategory() == KestroCore::KsProperty::CAT_CONFIGURATION) {
            mConfiguration.emplace_back(id, property->GetStorage());
        }
    }
    return copies;
}

std::vector<TxmFrameRecorder::PropertyCopy> TxmFrameRecorder::ChangedConfiguration()
{
    std::vector<PropertyCopy> changed;
    KestroCore::KsPropertiesContainer& container = *mSensor.GetProperties();
    for (auto& [id, last] : mConfiguration) {
        KestroCore::KsProperty* property = container.FindProperty(id);
        // A property no longer in the container is skipped, and its remembered bytes are kept.
        if (property == nullptr)
            continue;
        auto lock = property->Lock();
        std::vector<uint8_t> bytes = property->GetStorage();
        // Example: a configuration value changes between the fifth and sixth frame; the sixth
        // frame's pass finds different bytes, stores them and returns the property once, and later
        // passes find them equal again.
        if (bytes == last)
            continue;
        last = std::move(bytes);
        changed.push_back(Copy(*property));
    }
    return changed;
}

void TxmFrameRecorder::UpdateSize(bool aForce)
{
    const auto now = std::chrono::steady_clock::now();
    // The file size is looked up at most once every 50 ms unless forced; the header write and the
    // close force it.
    if (!aForce && now - mSizeChecked < std::chrono::milliseconds(50))
        return;
    mSizeChecked = now;
    std::error_code error;
    const auto size = std::filesystem::file_size(mPath, error);
    // On a failed lookup the last known size stays.
    if (!error)
        mRecordSize = size;
}

void TxmFrameRecorder::Run()
{
    // The first failure to write ends the recording at once: nothing more
    // is taken or written, the file is closed (the writers leave it
    // readable up to its last whole frame) and the failure is reported.
    std::exception_ptr failure;
    // Only the first failure is kept; later ones, such as a failing close after a failed write,
    // are ignored.
    auto fail = [&](const std::exception& aError) {
        if (!failure)
            failure = WriteFailure(aError);
    };
    bool headerWritten = false;
    try {
        WriteHeader(CopyAllProperties());
        headerWritten = true;
        UpdateSize(true);
    } catch (const std::exception& error) {
        fail(error);
    }

    bool finished = false;
    while (!failure) {
        std::unique_lock<std::mutex> lock(mMutex);
        // The wait ends on a stop or a queued frame; the loop leaves only when the queue is empty,
        // so frames queued before a stop are still handled.
        mCondition.wait(lock, [this] { return mStopping || !mQueue.empty(); });
        if (mQueue.empty())
            break;
        Frame frame = std::move(mQueue.front());
        mQueue.pop_front();
        lock.unlock();

        // Once the stop condition is met no further frame goes to the file;
        // the condition is still asked once per frame until the stop comes.
        if (mStrategy && mStrategy->IsRecordingFinished())
            finished = true;
        // Frames after the stop condition are dequeued and destroyed, neither written nor
        // recycled.
        if (finished)
            continue;
        try {
            // Changed configuration goes first, so a reader applies it before the frame that
            // follows.
            const auto changed = ChangedConfiguration();
            if (!changed.empty())
                WriteProperties(changed);
            WriteFrame(frame);
            UpdateSize(false);
        } catch (const std::exception& error) {
            fail(error);
        }
        // Its buffers serve a later frame; its property copies go now, in
        // this thread.
        frame.mEchoProperties.clear();
        frame.mStateProperties.clear();
        // The lock is taken again to put the frame into mSpare and is released at the end of the
        // iteration.
        lock.lock();
        if (mSpare.size() < sSpareFrames)
            mSpare.push_back(std::move(frame));
    }
    if (failure) {
        // No frame is taken any more; those waiting are dropped.
        std::lock_guard<std::mutex> lock(mMutex);
        // After a failure, mStopping also makes TakeFrame refuse new frames, even before
        // StopRecording is called.
        mStopping = true;
        mQueue.clear();
    }
    try {
        // The file is closed whether or not writing failed; a close failure counts only if nothing
        // failed before.
        CloseFile();
    } catch (const std::exception& error) {
        fail(error);
    }
    if (!headerWritten) {
        // Not even the header went in: the file is no record (a replay
        // would call it damaged) and goes. A file that cannot be removed
        // stays, and the report names it and says why.
        std::error_code removal;
        // ENOENT counts as removed: the file is already gone.
        if (KestroCore::KsFileWriteHooks::Remove(mPath.c_str()) != 0 && errno != ENOENT)
            removal = std::error_code(errno, std::system_category());
        failure = NothingRecorded(failure, removal);
        // The size is 0 because no file remains, or the one that stays holds no record.
        mRecordSize = 0;
    } else {
        UpdateSize(true);
    }
    if (!failure)
        return;
    try {
        // The exception is rethrown only to read its text for GetError.
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        std::lock_guard<std::mutex> lock(mErrorMutex);
        if (mError.empty())
            mError = error.what();
    }
    try {
        // Receivers get a pointer to this local exception_ptr, which lives only for the call.
        EmitSignal(EXCEPTION, &failure);
    } catch (...) {
        // A receiver's failure cannot be handled in this thread; the error
        // stays readable through GetError.
    }
}

std::exception_ptr TxmFrameRecorder::WriteFailure(const std::exception& aError) const
{
    // A KsCutBackFailure gets a text naming both the write failure and why the file could not be
    // cut back; its code stays the write's reason.
    if (const auto* cut = dynamic_cast<const KestroCore::KsCutBackFailure*>(&aError)) {
        return std::make_exception_ptr(RecordWriteError(
            cut->code(), mPath + ": " + cut->code().message() +
                             "; the file could not be cut back to its last whole frame: " +
                             cut->CutBackError().message()));
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&aError))
        return std::make_exception_ptr(std::system_error(system->code(), mPath));
    return std::make_exception_ptr(std::runtime_error(mPath + ": " + aError.what()));
}

std::exception_ptr TxmFrameRecorder::NothingRecorded(const std::exception_ptr& aFailure,
                                                     const std::error_code& aRemoval) const
{
    // The outcome is appended to the failure's text below.
    const std::string outcome = !aRemoval ? " (nothing recorded, the file was removed)"
                                          : " (nothing recorded; the file " + mPath +
                                                " stays, it could not be removed: " + aRemoval.message() + ")";
    try {
        if (aFailure)
            std::rethrow_exception(aFailure);
    } catch (const std::system_error& error) {
        // A system error keeps its code through RecordWriteError, whose text then ends with the
        // outcome.
        return std::make_exception_ptr(RecordWriteError(error.code(), error.what() + outcome));
    } catch (const std::exception& error) {
        return std::make_exception_ptr(std::runtime_error(error.what() + outcome));
    }
    // Without a failure the null pointer goes back unchanged.
    return aFailure;
}

#pragma once

#include "core/KsObject.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KestroCore {
class KsPropertiesContainer;
}

namespace KestroTest {

// The per-frame properties every engine stream publishes beside its data.
struct StreamFrameFields
{
    uint32_t mTimestamp = 0;
    std::optional<bool> mComplete;        // 0x1795
    std::optional<uint64_t> mLoss;        // 0x1792
    std::optional<uint64_t> mReceived;    // 0x1793
    std::optional<uint64_t> mTimestampUs; // 0x700101
};

// Reads the stream fields above from a result buffer's per-frame properties
// (the caller holds the buffer's read lock).
void ReadStreamFrameFields(KestroCore::KsPropertiesContainer& aProperties, StreamFrameFields& aFields);

// First value of an integer property, if the property exists and has one.
std::optional<uint64_t> ReadUnsignedProperty(KestroCore::KsPropertiesContainer& aProperties, uint32_t aId);

// Watches one result provider: every NEW_DATA copies the published frame
// through the copy function given by the concrete recorder (which takes the
// buffer's read lock); every EXCEPTION keeps the error's text. Signals may
// come from any thread; the waits end on a signal (the cap only keeps a
// broken test from hanging).
//
// A receiver is called only while it is whole (KsObject's receiver rule),
// and a source's thread may emit at any moment: the concrete recorder is a
// final class that calls Connect at the end of its constructor and
// Disconnect first in its destructor.
template <typename FrameT>
class ResultFrameRecorder : public KestroCore::KsObject
{
public:
    using Frame = FrameT;

    void Callback(KsObject* /*aSender*/, SIGNALS aSignal, void* aExtraData) override
    {
        if (aSignal == EXCEPTION) {
            std::string text = "unknown error";
            try {
                std::rethrow_exception(*static_cast<std::exception_ptr*>(aExtraData));
            } catch (const std::exception& error) {
                text = error.what();
            } catch (...) {
            }
            std::lock_guard<std::mutex> lock(mMutex);
            mErrors.push_back(text);
            mCondition.notify_all();
            return;
        }
        if (aSignal != NEW_DATA) {
            return;
        }
        Frame frame = mCopy();
        std::lock_guard<std::mutex> lock(mMutex);
        mFrames.push_back(std::move(frame));
        mCondition.notify_all();
    }

    // True once at least aCount frames (errors) were recorded.
    bool WaitForFrames(size_t aCount) { return WaitFor([&] { return mFrames.size() >= aCount; }); }
    bool WaitForErrors(size_t aCount) { return WaitFor([&] { return mErrors.size() >= aCount; }); }

    std::vector<Frame> Frames() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mFrames;
    }
    std::vector<std::string> Errors() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mErrors;
    }
    size_t FrameCount() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mFrames.size();
    }

protected:
    // Connects nothing yet (see Connect).
    ResultFrameRecorder(const KsObject& aSource, std::function<Frame()> aCopy)
        : mSource(aSource)
        , mCopy(std::move(aCopy))
    {
    }
    ~ResultFrameRecorder() override = default;

    // Once the concrete recorder is fully built.
    void Connect()
    {
        mSource.ConnectSignal(this, NEW_DATA);
        mSource.ConnectSignal(this, EXCEPTION);
    }
    // Before any part of the recorder is destroyed; no callback runs once
    // it returns (an emission holds the source's mutex, which this takes).
    void Disconnect()
    {
        mSource.DisconnectSignal(this, NEW_DATA);
        mSource.DisconnectSignal(this, EXCEPTION);
    }

private:
    template <typename Predicate>
    bool WaitFor(Predicate aDone)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, std::chrono::seconds(20), aDone);
    }

    const KsObject& mSource;
    std::function<Frame()> mCopy;
    mutable std::mutex mMutex;
    std::condition_variable mCondition;
    std::vector<Frame> mFrames;
    std::vector<std::string> mErrors;
};

} // namespace KestroTest

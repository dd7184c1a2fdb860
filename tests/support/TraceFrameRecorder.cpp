#include "TraceFrameRecorder.h"

#include "core/KsBoolProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "private/KsPrvResultTraces.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace KestroTest {

namespace {

constexpr auto sCap = std::chrono::seconds(20);

std::optional<uint64_t> Unsigned(KestroCore::KsPropertiesContainer& aProperties, uint32_t aId)
{
    auto* property = dynamic_cast<KestroCore::KsIntegerProperty*>(aProperties.FindProperty(aId));
    if (property == nullptr) {
        return std::nullopt;
    }
    auto lock = property->Lock();
    if (property->Count() == 0) {
        return std::nullopt;
    }
    return property->ValueT<uint64_t>(0);
}

} // namespace

TraceFrameRecorder::TraceFrameRecorder(KestroConnection::KsPrvResultTraces& aTraces)
    : mTraces(aTraces)
{
    mTraces.ConnectSignal(this, NEW_DATA);
    mTraces.ConnectSignal(this, EXCEPTION);
}

TraceFrameRecorder::~TraceFrameRecorder()
{
    mTraces.DisconnectSignal(this, NEW_DATA);
    mTraces.DisconnectSignal(this, EXCEPTION);
}

void TraceFrameRecorder::Callback(KsObject* /*aSender*/, SIGNALS aSignal, void* aExtraData)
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
    Frame frame;
    {
        auto* buffer = mTraces.GetResultBuffer();
        auto readLock = buffer->GetReadLock(false);
        const KestroConnection::TraceList& list = *mTraces.GetBuffer(1);
        for (uint32_t i = 0; i < list.mTraceCount; ++i) {
            const auto& source = list.mTraces[i];
            Trace trace;
            const size_t length = std::min<size_t>(list.mTraceLength, source.mSamples.size());
            trace.mSamples.assign(source.mSamples.begin(), source.mSamples.begin() + static_cast<std::ptrdiff_t>(length));
            trace.mChannel = source.mChannelIndex;
            trace.mReceived = source.mReceived;
            frame.mTraces.push_back(std::move(trace));
        }
        KestroCore::KsPropertiesContainer& properties = *buffer->GetProperties(1);
        if (auto* complete = dynamic_cast<KestroCore::KsBoolProperty*>(properties.FindProperty(0x1795))) {
            auto lock = complete->Lock();
            if (complete->Count() > 0) {
                frame.mComplete = complete->Value(0);
            }
        }
        frame.mLoss = Unsigned(properties, 0x1792);
        frame.mReceived = Unsigned(properties, 0x1793);
        frame.mTimestampUs = Unsigned(properties, 0x700101);
        frame.mTimestamp = mTraces.GetTimestamp(1);
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mFrames.push_back(std::move(frame));
    mCondition.notify_all();
}

bool TraceFrameRecorder::WaitForFrames(size_t aCount)
{
    std::unique_lock<std::mutex> lock(mMutex);
    return mCondition.wait_for(lock, sCap, [&] { return mFrames.size() >= aCount; });
}

bool TraceFrameRecorder::WaitForErrors(size_t aCount)
{
    std::unique_lock<std::mutex> lock(mMutex);
    return mCondition.wait_for(lock, sCap, [&] { return mErrors.size() >= aCount; });
}

std::vector<TraceFrameRecorder::Frame> TraceFrameRecorder::Frames() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mFrames;
}

std::vector<std::string> TraceFrameRecorder::Errors() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mErrors;
}

size_t TraceFrameRecorder::FrameCount() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mFrames.size();
}

} // namespace KestroTest

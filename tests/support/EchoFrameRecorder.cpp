#include "EchoFrameRecorder.h"

#include "core/KsBoolProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"

#include <chrono>
#include <exception>
#include <stdexcept>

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

EchoFrameRecorder::EchoFrameRecorder(KestroConnection::KsResultEchoes& aEchoes)
    : mEchoesResult(aEchoes)
{
    mEchoesResult.ConnectSignal(this, NEW_DATA);
    mEchoesResult.ConnectSignal(this, EXCEPTION);
}

EchoFrameRecorder::~EchoFrameRecorder()
{
    mEchoesResult.DisconnectSignal(this, NEW_DATA);
    mEchoesResult.DisconnectSignal(this, EXCEPTION);
}

void EchoFrameRecorder::Callback(KsObject* /*aSender*/, SIGNALS aSignal, void* aExtraData)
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
        auto* buffer = mEchoesResult.GetBuffer();
        auto readLock = buffer->GetReadLock(false);
        const auto& echoes = mEchoesResult.GetEchoes(1);
        const auto valid = echoes.ValidRecords();
        frame.mEchoes.assign(valid.begin(), valid.end());
        KestroCore::KsPropertiesContainer& properties = *buffer->GetProperties(1);
        if (auto* complete = dynamic_cast<KestroCore::KsBoolProperty*>(properties.FindProperty(0x1795))) {
            auto lock = complete->Lock();
            if (complete->Count() > 0) {
                frame.mComplete = complete->Value(0);
            }
        }
        frame.mLoss = Unsigned(properties, 0x1792);
        frame.mReceived = Unsigned(properties, 0x1793);
        frame.mTotal = Unsigned(properties, 0x1794);
        frame.mFrameConfig = Unsigned(properties, 0x700100);
        frame.mTimestampUs = Unsigned(properties, 0x700101);
        frame.mTimestamp = mEchoesResult.GetTimestamp(1);
        if (auto* noise = dynamic_cast<KestroCore::KsIntegerProperty*>(properties.FindProperty(0x1A16))) {
            auto lock = noise->Lock();
            for (size_t i = 0; i < noise->Count(); ++i) {
                frame.mNoise.push_back(noise->ValueT<uint16_t>(i));
            }
        }
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mFrames.push_back(std::move(frame));
    mCondition.notify_all();
}

bool EchoFrameRecorder::WaitForFrames(size_t aCount)
{
    std::unique_lock<std::mutex> lock(mMutex);
    return mCondition.wait_for(lock, sCap, [&] { return mFrames.size() >= aCount; });
}

bool EchoFrameRecorder::WaitForErrors(size_t aCount)
{
    std::unique_lock<std::mutex> lock(mMutex);
    return mCondition.wait_for(lock, sCap, [&] { return mErrors.size() >= aCount; });
}

std::vector<EchoFrameRecorder::Frame> EchoFrameRecorder::Frames() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mFrames;
}

std::vector<std::string> EchoFrameRecorder::Errors() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mErrors;
}

size_t EchoFrameRecorder::FrameCount() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mFrames.size();
}

} // namespace KestroTest

#pragma once

#include "core/KsBoolProperty.h"
#include "core/KsDoubleBuffer.h"
#include "core/KsEcho.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"

#include <boost/any.hpp>

#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

// Publishes chosen echo frames into a sensor's echo results the way a sensor
// does: a std::thread fills the set side, sets the per-frame properties and
// swaps, so the new-data signal is emitted outside the GUI thread and reaches
// the views queued. Publish returns once the swap is done; the views see the
// frame after the test lets the event loop run.
//
//   KsTestEchoProducer producer(*sensor->GetResultEchoes());
//   producer.Publish({{3, 12.5f, 100.0f}, {4, 2.0f, 50.0f, 1}});
//   QTRY_VERIFY(...);
class KsTestEchoProducer
{
public:
    // One echo in user units: distance in metres, amplitude as views read it.
    struct sEcho
    {
        uint16_t mChannel = 0;
        float mDistance = 0.0f;
        float mAmplitude = 0.0f;
        uint32_t mFlags = 1;
        uint64_t mTimestamp = 0;
        float mX = 0.0f;
        float mY = 0.0f;
        float mZ = 0.0f;
    };

    static constexpr uint32_t sFrameCompleteId = 0x1795;

    // Initialises the results when nobody did (scales: raw units per metre and
    // per amplitude unit); aMaxEchoes records per side.
    explicit KsTestEchoProducer(KestroConnection::KsResultEchoes& aEchoes, uint32_t aDistanceScale = 1000,
                                uint32_t aAmplitudeScale = 10, uint32_t aMaxEchoes = 4096)
        : mEchoes(aEchoes)
    {
        if (!mEchoes.IsInitialized() || mEchoes.GetMaxDetections() < aMaxEchoes)
            mEchoes.Init(aDistanceScale, aAmplitudeScale, aMaxEchoes);
    }

    KsTestEchoProducer(const KsTestEchoProducer&) = delete;
    KsTestEchoProducer& operator=(const KsTestEchoProducer&) = delete;

    // Adds the per-frame "frame complete" property (0x1795) to every side,
    // as sensors that stream partial frames do.
    void AddFrameCompleteProperty()
    {
        mEchoes.AddProperty(new KestroCore::KsBoolProperty(KestroCore::KsProperty::CAT_INFO, 0, sFrameCompleteId, 0,
                                                           "Frame complete or partial"));
    }

    // One frame from a producer thread. aComplete: value of 0x1795 (the
    // property must have been added); std::nullopt leaves it without value
    // when it exists. Exceptions of the producer thread are rethrown here.
    void Publish(const std::vector<sEcho>& aFrame, std::optional<bool> aComplete = std::nullopt,
                 uint32_t aTimestamp = 0)
    {
        std::exception_ptr failure;
        std::thread producer([&] {
            try {
                Fill(aFrame, aComplete, aTimestamp);
                mEchoes.Swap();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        producer.join();
        if (failure)
            std::rethrow_exception(failure);
    }

    KestroConnection::KsResultEchoes& Echoes() { return mEchoes; }

private:
    void Fill(const std::vector<sEcho>& aFrame, std::optional<bool> aComplete, uint32_t aTimestamp)
    {
        auto& records = mEchoes.GetEchoes(0);
        const double distanceScale = mEchoes.GetDistanceScale();
        const double amplitudeScale = mEchoes.GetAmplitudeScale();
        for (size_t i = 0; i < aFrame.size(); ++i) {
            const sEcho& echo = aFrame[i];
            KestroConnection::KsEcho& record = records.At(i);
            record = KestroConnection::KsEcho{};
            record.mDistance = static_cast<int32_t>(std::lround(echo.mDistance * distanceScale));
            record.mAmplitude = static_cast<uint32_t>(std::lround(echo.mAmplitude * amplitudeScale));
            record.mChannelIndex = echo.mChannel;
            record.mFlags = echo.mFlags;
            record.mTimestamp = echo.mTimestamp;
            record.mX = echo.mX;
            record.mY = echo.mY;
            record.mZ = echo.mZ;
        }
        mEchoes.SetEchoCount(static_cast<uint32_t>(aFrame.size()));
        mEchoes.SetTimestamp(aTimestamp);
        auto* buffer = mEchoes.GetBuffer();
        if (buffer->GetProperties(0)->FindProperty(sFrameCompleteId) != nullptr) {
            if (aComplete) {
                buffer->SetPropertyCount(sFrameCompleteId, 1);
                buffer->SetPropertyValue(sFrameCompleteId, 0, boost::any(*aComplete));
            } else {
                buffer->SetPropertyCount(sFrameCompleteId, 0);
            }
        }
    }

    KestroConnection::KsResultEchoes& mEchoes;
};

#pragma once

#include "KsMatrixSensorFixture.h"
#include "KsTestEchoProducer.h"
#include "KsTestSensorModel.h"
#include "KsTestTraceProducer.h"

#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A test sensor with what the trace views read: channel counts (0x1020,
// 0x1021), the raw and filtered amplitude scales (0x1002, 0x1004), the
// distance between base points (0x1009), the detections per segment
// (0x1024), the timebase delays (0x12A, one per channel unless given) and
// optionally the distance offset (0x1006); raw traces (8) and, unless
// refused, filtered traces (16), initialised before the model is built so
// the model offers both. Frames go in through the producers.
struct KsTraceSensorOptions
{
    unsigned mChannels = 4;
    unsigned mVChannels = 1;
    uint32_t mMaxLength = 256;
    float mStep = 0.1f;
    int64_t mRawScale = 1;
    int64_t mFilteredScale = 1;
    int64_t mMaxEchoesPerSegment = 4;
    // Values of 0x12A; without a value one 0 per channel.
    std::optional<std::vector<float>> mDelays;
    // False: the sensor has no timebase delays property at all.
    bool mWithDelays = true;
    std::optional<float> mDistanceOffset;
    bool mFiltered = true;
    bool mSigned = false;
    bool mLive = false;
};

class KsTraceSensorFixture
{
public:
    explicit KsTraceSensorFixture(const KsTraceSensorOptions& aOptions = {})
    {
        std::unique_ptr<KsModelTestSensor> sensor =
            aOptions.mLive ? MakeLiveModelTestSensor() : std::make_unique<KsModelTestSensor>();
        Prepare(*sensor, aOptions);
        mModel = std::make_unique<KsTestSensorModel>(std::move(sensor));
    }

    // The sensor goes to aTakeSensor (for a model that someone else owns,
    // such as a controller's); Model() is then unusable.
    KsTraceSensorFixture(const KsTraceSensorOptions& aOptions,
                         const std::function<void(std::unique_ptr<KsModelTestSensor>)>& aTakeSensor)
    {
        std::unique_ptr<KsModelTestSensor> sensor =
            aOptions.mLive ? MakeLiveModelTestSensor() : std::make_unique<KsModelTestSensor>();
        Prepare(*sensor, aOptions);
        aTakeSensor(std::move(sensor));
    }

    KsTraceSensorFixture(const KsTraceSensorFixture&) = delete;
    KsTraceSensorFixture& operator=(const KsTraceSensorFixture&) = delete;

    // Gives the sensor the trace properties and results and makes the
    // producers; the caller builds the model over the sensor afterwards.
    void Prepare(KsModelTestSensor& aSensor, const KsTraceSensorOptions& aOptions)
    {
        auto& container = *aSensor.GetProperties();
        const unsigned channels = aOptions.mChannels * aOptions.mVChannels;
        KsMatrixSensorFixture::SetInteger(container, 0x1020, {static_cast<int64_t>(aOptions.mChannels)});
        KsMatrixSensorFixture::SetInteger(container, 0x1021, {static_cast<int64_t>(aOptions.mVChannels)});
        KsMatrixSensorFixture::SetInteger(container, 0x1002, {aOptions.mRawScale});
        KsMatrixSensorFixture::SetInteger(container, 0x1004, {aOptions.mFilteredScale});
        KsMatrixSensorFixture::SetInteger(container, 0x1024, {aOptions.mMaxEchoesPerSegment});
        SetFloats(container, 0x1009, {aOptions.mStep});
        if (aOptions.mWithDelays)
            SetFloats(container, 0x12A, aOptions.mDelays ? *aOptions.mDelays : std::vector<float>(channels, 0.0f));
        if (aOptions.mDistanceOffset)
            SetFloats(container, 0x1006, {*aOptions.mDistanceOffset});
        const uint32_t traces = std::max(channels, 1u);
        aSensor.GetResultTraces(0)->SetSigned(aOptions.mSigned);
        mRaw = std::make_unique<KsTestTraceProducer>(*aSensor.GetResultTraces(0), traces, aOptions.mMaxLength);
        if (aOptions.mFiltered)
            mFiltered = std::make_unique<KsTestTraceProducer>(*aSensor.GetResultTraces(1), traces, aOptions.mMaxLength);
        mEchoes = std::make_unique<KsTestEchoProducer>(*aSensor.GetResultEchoes());
        mSensor = &aSensor;
    }

    static void SetFloats(KestroCore::KsPropertiesContainer& aContainer, uint32_t aId, const std::vector<float>& aValues)
    {
        if (aContainer.FindProperty(aId) == nullptr)
            aContainer.AddProperty(
                new KestroCore::KsFloatProperty(KestroCore::KsProperty::CAT_CONSTANT, 0, aId, 0, 4, 0, 3, "Test float"));
        auto* property = aContainer.GetFloatProperty(aId);
        auto lock = property->Lock();
        property->SetCount(aValues.size());
        for (size_t k = 0; k < aValues.size(); ++k)
            property->ForceValue(k, aValues[k]);
        property->SetClean();
    }

    KsTestSensorModel& Model() { return *mModel; }
    KsModelTestSensor& Sensor() { return *mSensor; }
    KsTestTraceProducer& Raw() { return *mRaw; }
    KsTestTraceProducer& Filtered() { return *mFiltered; }
    KsTestEchoProducer& Echoes() { return *mEchoes; }

private:
    KsModelTestSensor* mSensor = nullptr;
    std::unique_ptr<KsTestTraceProducer> mRaw;
    std::unique_ptr<KsTestTraceProducer> mFiltered;
    std::unique_ptr<KsTestEchoProducer> mEchoes;
    std::unique_ptr<KsTestSensorModel> mModel;
};

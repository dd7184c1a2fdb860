#pragma once

#include "KsTestEchoProducer.h"
#include "KsTestSensorModel.h"

#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// A test sensor model with the geometry the echo views read: horizontal and
// vertical channel counts (0x1020, 0x1021), fields of view (0x200003,
// 0x200004), optionally the horizontal channels per submodule (0x1028) and
// more submodules than the model's own one (0x1029), the per-frame "frame
// complete" (0x1795) and a detection range (0x200000). Frames go in through
// the echo producer.
class KsMatrixSensorFixture
{
public:
    struct Options
    {
        unsigned mHCount = 4;
        unsigned mVCount = 2;
        float mHFov = 40.0f;
        float mVFov = 10.0f;
        // Values of 0x1028; without values the property is not created.
        std::vector<int64_t> mZoneChannels;
        // Texts of the submodules (0x1029); empty keeps the model's one.
        QStringList mSubmodules;
        bool mFrameComplete = false;
        std::optional<float> mDetectionRange;
        std::optional<int64_t> mMaxAmplitude;
    };

    explicit KsMatrixSensorFixture(const Options& aOptions)
    {
        auto sensor = std::make_unique<KsModelTestSensor>();
        auto& container = *sensor->GetProperties();
        SetInteger(container, 0x1020, {static_cast<int64_t>(aOptions.mHCount)});
        SetInteger(container, 0x1021, {static_cast<int64_t>(aOptions.mVCount)});
        SetFloat(container, 0x200003, aOptions.mHFov);
        SetFloat(container, 0x200004, aOptions.mVFov);
        if (!aOptions.mZoneChannels.empty())
            SetInteger(container, 0x1028, aOptions.mZoneChannels);
        if (aOptions.mMaxAmplitude)
            SetInteger(container, 0x1026, {*aOptions.mMaxAmplitude});
        mProducer = std::make_unique<KsTestEchoProducer>(*sensor->GetResultEchoes());
        if (aOptions.mFrameComplete)
            mProducer->AddFrameCompleteProperty();
        mSensor = sensor.get();
        mModel = std::make_unique<KsTestSensorModel>(std::move(sensor));

        if (!aOptions.mSubmodules.isEmpty()) {
            auto* submodules = mModel->GetUiProperties()->GetEnumProperty(0x1029);
            auto lock = submodules->Lock();
            submodules->ClearEnum();
            for (int k = 0; k < aOptions.mSubmodules.size(); ++k)
                submodules->AddEnumPair(static_cast<uint64_t>(k), aOptions.mSubmodules[k].toStdString());
        }
        if (aOptions.mDetectionRange) {
            auto* range = mModel->GetUiProperties()->GetFloatProperty(0x200000);
            auto lock = range->Lock();
            range->ForceValue(0, *aOptions.mDetectionRange);
        }
    }

    KsMatrixSensorFixture(const KsMatrixSensorFixture&) = delete;
    KsMatrixSensorFixture& operator=(const KsMatrixSensorFixture&) = delete;

    KsTestSensorModel& Model() { return *mModel; }
    KsModelTestSensor& Sensor() { return *mSensor; }
    KsTestEchoProducer& Producer() { return *mProducer; }

    static void SetInteger(KestroCore::KsPropertiesContainer& aContainer, uint32_t aId,
                           const std::vector<int64_t>& aValues)
    {
        if (aContainer.FindProperty(aId) == nullptr)
            aContainer.AddProperty(new KestroCore::KsIntegerProperty(KestroCore::KsProperty::CAT_CONSTANT, 0, aId, 0,
                                                                     4, "Test integer", true));
        auto* property = aContainer.GetIntegerProperty(aId);
        auto lock = property->Lock();
        property->SetCount(aValues.size());
        for (size_t k = 0; k < aValues.size(); ++k)
            property->ForceValue(k, aValues[k]);
        property->SetClean();
    }

    static void SetFloat(KestroCore::KsPropertiesContainer& aContainer, uint32_t aId, float aValue)
    {
        auto* property = aContainer.GetFloatProperty(aId);
        auto lock = property->Lock();
        property->ForceValue(0, aValue);
        property->SetClean();
    }

private:
    KsModelTestSensor* mSensor = nullptr;
    std::unique_ptr<KsTestEchoProducer> mProducer;
    std::unique_ptr<KsTestSensorModel> mModel;
};

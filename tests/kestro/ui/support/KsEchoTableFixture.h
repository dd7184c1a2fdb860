#pragma once

#include "KsMatrixSensorFixture.h"
#include "KsTestEchoProducer.h"
#include "KsTestSensorModel.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"

#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <string>

// A test sensor model whose flag table the test chooses (bit -> text).
class KsFlagTableTestModel : public KsTestSensorModel
{
public:
    using KsTestSensorModel::KsTestSensorModel;
    QMap<unsigned char, QString> GetDetectionsFlags() override
    {
        return mFlags.isEmpty() ? KsTestSensorModel::GetDetectionsFlags() : mFlags;
    }
    QMap<unsigned char, QString> mFlags;
};

// A sensor with a channel grid (0x1020 x 0x1021), optionally a device name
// (0x22, editable) and state properties, a model with a chosen flag table
// and the producer that publishes its echo frames from a std::thread.
class KsEchoTableFixture
{
public:
    struct Options
    {
        unsigned mHCount = 4;
        unsigned mVCount = 2;
        std::optional<std::string> mName;
        bool mLive = false;
    };

    explicit KsEchoTableFixture(const Options& aOptions)
    {
        std::unique_ptr<KsModelTestSensor> sensor =
            aOptions.mLive ? MakeLiveModelTestSensor() : std::make_unique<KsModelTestSensor>();
        auto& container = *sensor->GetProperties();
        KsMatrixSensorFixture::SetInteger(container, 0x1020, {static_cast<int64_t>(aOptions.mHCount)});
        KsMatrixSensorFixture::SetInteger(container, 0x1021, {static_cast<int64_t>(aOptions.mVCount)});
        if (aOptions.mName) {
            auto* name = new KestroCore::KsTextProperty(KestroCore::KsProperty::CAT_CONFIGURATION, 3, 0x22, 0, 300,
                                                        KestroCore::KsTextProperty::ENCODING_ASCII, "Device name");
            {
                auto lock = name->Lock();
                name->ForceStringValue(0, *aOptions.mName);
                name->SetClean();
            }
            container.AddProperty(name);
        }
        mProducer = std::make_unique<KsTestEchoProducer>(*sensor->GetResultEchoes());
        mSensor = sensor.get();
        mModel = std::make_unique<KsFlagTableTestModel>(std::move(sensor));
    }

    KsFlagTableTestModel& Model() { return *mModel; }
    KsModelTestSensor& Sensor() { return *mSensor; }
    KsTestEchoProducer& Producer() { return *mProducer; }

    // The operator's flag filter: enabled compares bit 0 only; disabled
    // passes echoes sharing a bit other than 0 with the mask.
    void SetFlagFilter(bool aEnabled, uint32_t aMask)
    {
        auto* enabled = mModel->GetUiProperties()->GetBoolProperty(0x180B);
        {
            auto lock = enabled->Lock();
            if (enabled->Count() == 0)
                enabled->SetCount(1);
            enabled->SetValue(0, aEnabled);
        }
        auto* mask = mModel->GetUiProperties()->GetBitFieldProperty(0x180A);
        auto lock = mask->Lock();
        if (mask->Count() == 0)
            mask->SetCount(1);
        mask->SetValue(0, aMask);
    }

private:
    KsModelTestSensor* mSensor = nullptr;
    std::unique_ptr<KsTestEchoProducer> mProducer;
    std::unique_ptr<KsFlagTableTestModel> mModel;
};

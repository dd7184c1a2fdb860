#pragma once

#include "KsMatrixSensorFixture.h"

#include "core/KsFloatProperty.h"
#include "core/KsPropertiesContainer.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

// A test sensor model with everything the 3D view reads: the geometry of
// KsMatrixSensorFixture, the sensor pose (0xA5 to 0xAA: x, y, z in metres,
// yaw, pitch, roll in degrees; editable configuration floats) and,
// optionally, the widths (0x200006) and angles (0x200008) of the horizontal
// regions. Frames go in through the fixture's echo producer.
class Ks3DViewerFixture
{
public:
    struct Options
    {
        KsMatrixSensorFixture::Options mMatrix;
        // Without a pose the six properties are not created.
        std::optional<std::array<float, 6>> mPose = std::array<float, 6>{};
        std::optional<std::vector<float>> mRegionWidths;
        std::optional<std::vector<float>> mRegionAngles;
    };

    static constexpr uint32_t sPoseIds[6] = {0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA};

    explicit Ks3DViewerFixture(const Options& aOptions)
        : mMatrix(aOptions.mMatrix)
    {
        auto& container = *mMatrix.Sensor().GetProperties();
        if (aOptions.mPose) {
            for (int k = 0; k < 6; ++k)
                SetFloats(container, sPoseIds[k], {(*aOptions.mPose)[k]}, k < 3 ? 2 : 1);
        }
        if (aOptions.mRegionWidths)
            SetFloats(container, 0x200006, *aOptions.mRegionWidths, 2);
        if (aOptions.mRegionAngles)
            SetFloats(container, 0x200008, *aOptions.mRegionAngles, 2);
    }

    Ks3DViewerFixture(const Ks3DViewerFixture&) = delete;
    Ks3DViewerFixture& operator=(const Ks3DViewerFixture&) = delete;

    KsTestSensorModel& Model() { return mMatrix.Model(); }
    KsModelTestSensor& Sensor() { return mMatrix.Sensor(); }
    KsTestEchoProducer& Producer() { return mMatrix.Producer(); }

    // Creates the float property when missing (editable configuration) and
    // gives it exactly these elements.
    static void SetFloats(KestroCore::KsPropertiesContainer& aContainer, uint32_t aId, const std::vector<float>& aValues,
                          uint32_t aDecimals)
    {
        if (aContainer.FindProperty(aId) == nullptr)
            aContainer.AddProperty(new KestroCore::KsFloatProperty(KestroCore::KsProperty::CAT_CONFIGURATION,
                                                                   KestroCore::KsProperty::F_EDITABLE, aId, 0, 4, 0,
                                                                   aDecimals, "Test float"));
        auto* property = aContainer.GetFloatProperty(aId);
        auto lock = property->Lock();
        property->SetCount(aValues.size());
        for (size_t k = 0; k < aValues.size(); ++k)
            property->ForceValue(k, aValues[k]);
        property->SetClean();
    }

private:
    KsMatrixSensorFixture mMatrix;
};

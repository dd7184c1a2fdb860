/*
 * Adds the Verot's service properties when the sensor is built. Once the constants are read, it
 * gives its four float thresholds the raw amplitude scale read from property 0x1002. The
 * constructor hands the connection to the virtual base KsSensorKestroAuto only when this class is
 * the most derived one; the other two bases get false. GetConstants depends on CreateProperties
 * having run, since it looks the scaled thresholds up by id.
 */
#include "private/KsPrvSensorVerot.h"

#include "core/KsBoolProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"

#include <memory>

namespace KestroDevice {

using KestroCore::KsBoolProperty;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;

namespace {

constexpr uint32_t CONF = KsProperty::CAT_CONFIGURATION;
constexpr uint32_t CALIB = KsProperty::CAT_CALIBRATION;
constexpr uint32_t ID_RAW_AMPLITUDE_SCALE = 0x1002;
// Every id here is added as a KsFloatProperty in CreateProperties; the integer thresholds 0x1154,
// 0x1156 and 0x1157 are left out and keep their raw values.
constexpr uint32_t sScaledThresholds[] = {0x1153, 0x1155, 0x1158, 0x1159};

// Ownership leaves the unique_ptr only after AddProperty returns, so a throw inside AddProperty
// still frees the property.
template <typename P, typename... A>
void Add(KsPropertiesContainer& aContainer, A&&... aArgs)
{
    auto property = std::make_unique<P>(std::forward<A>(aArgs)...);
    aContainer.AddProperty(property.get(), false);
    property.release();
}

} // namespace

KsPrvSensorVerot::KsPrvSensorVerot(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBase)
    : KsSensorKestroAuto(aConstructVirtualBase ? aConnection : nullptr)
    , KsSensorVerot(aConnection, false)
    , KsPrvSensorKestroAuto(aConnection, false)
{
    CreateProperties();
}

KsPrvSensorVerot::~KsPrvSensorVerot() = default;

void KsPrvSensorVerot::CreateProperties()
{
    KsPropertiesContainer& c = *GetProperties();
    Add<KsFloatProperty>(c, CONF, 1, 0x1153, 0x2560, 4, 0, 2,
                         "Optical threshold that considered a pulse like an aggressor.");
    Add<KsIntegerProperty>(c, CONF, 1, 0x1154, 0x2561, 4, "Optical threshold that considered a pulse like a victim",
                           true);
    Add<KsFloatProperty>(c, CONF, 1, 0x1155, 0x2562, 4, 0, 2,
                         "Electronic threshold that considered a pulse like an aggressor");
    Add<KsIntegerProperty>(c, CONF, 1, 0x1156, 0x2563, 4,
                           "Electronic threshold that considered a pulse like a victim", true);
    Add<KsIntegerProperty>(c, CONF, 1, 0x1157, 0x2564, 4,
                           "Electronic threshold that considered a pulse like a victim", true);
    Add<KsFloatProperty>(c, CONF, 1, 0x1158, 0x2565, 4, 0, 2,
                         "Sensibility of the gaussian correction used by the echoes xtalk algorithm");
    Add<KsFloatProperty>(c, CONF, 1, 0x1159, 0x2566, 4, 0, 2, "Detection threshold used by the Zunvale function");
    Add<KsBoolProperty>(c, CONF, 3, 0x1161, 0x205, "Enable digital filter");
    Add<KsBoolProperty>(c, CONF, 3, 0x1162, 0x253F, "Enable saturation template replacement");
    Add<KsBoolProperty>(c, CONF, 3, 0xFFCF, 0x1DB, "Enable static noise temperature compensation removal");
    Add<KsFloatProperty>(c, CALIB, 2, 0xFFCD, 0x1DF, 4, 0, 2, "The temperature at which the static noise got calibrated");
}

void KsPrvSensorVerot::GetConstants()
{
    // The Verot's constants come first, so 0x1002 holds the value read from the device before it
    // is used as the scale.
    KsSensorVerot::GetConstants();
    SizeTraceResults();
    KsPropertiesContainer& c = *GetProperties();
    uint32_t scale = 0;
    {
        KsIntegerProperty* amplitude = c.GetIntegerProperty(ID_RAW_AMPLITUDE_SCALE);
        // The lock lives only in this block and is released before the thresholds are changed.
        auto lock = amplitude->Lock();
        scale = amplitude->ValueT<uint32_t>(0);
    }
    // Each listed threshold gets the same scale, and a scale of 0 read from the device is passed
    // on as it is.
    for (uint32_t id : sScaledThresholds) {
        c.GetFloatProperty(id)->SetScale(scale);
    }
}

} // namespace KestroDevice

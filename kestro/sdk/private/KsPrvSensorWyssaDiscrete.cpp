/*
 * Adds the WyssaDiscrete's APD, MEMS and controller settings to the sensor's properties and four
 * informational values to the result states. It also marks the raw and filtered trace providers as
 * signed. After the constants are read, GetConstants applies the value of 0x101A as the scale of
 * the "APD Gain" state. That needs the property which CreateProperties put into the states
 * container.
 */
#include "private/KsPrvSensorWyssaDiscrete.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"

#include <memory>

namespace KestroDevice {

using KestroCore::KsBitFieldProperty;
using KestroCore::KsBoolProperty;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;

namespace {

constexpr uint32_t CONF = KsProperty::CAT_CONFIGURATION;
constexpr uint32_t CALIB = KsProperty::CAT_CALIBRATION;
constexpr uint32_t INFO = KsProperty::CAT_INFO;
constexpr uint32_t ID_APD_GAIN = 0x1A15;
constexpr uint32_t ID_APD_GAIN_SCALE = 0x101A;

// Returns the property after handing it over, so the caller can still adjust it; ownership leaves
// the unique_ptr only once AddProperty has returned.
template <typename P, typename... A>
P* Add(KsPropertiesContainer& aContainer, A&&... aArgs)
{
    auto property = std::make_unique<P>(std::forward<A>(aArgs)...);
    aContainer.AddProperty(property.get(), false);
    return property.release();
}

} // namespace

KsPrvSensorWyssaDiscrete::KsPrvSensorWyssaDiscrete(KestroConnection::KsConnection* aConnection,
                                                   bool aConstructVirtualBase)
    : KsSensorKestroAuto(aConstructVirtualBase ? aConnection : nullptr)
    , KsSensorWyssaDiscrete(aConnection, false)
    , KsPrvSensorKestroAuto(aConnection, false)
{
    CreateProperties();
    // Set in the constructor, so both providers are signed before any trace is stored in them.
    KsPrvSensor::GetResultTraces(TRACE_FILTERED)->SetSigned(true);
    KsPrvSensor::GetResultTraces(TRACE_RAW)->SetSigned(true);
}

KsPrvSensorWyssaDiscrete::~KsPrvSensorWyssaDiscrete() = default;

void KsPrvSensorWyssaDiscrete::CreateProperties()
{
    KsPropertiesContainer& c = *GetProperties();
    Add<KsFloatProperty>(c, CONF, 3, 0x1141, 0x2530, 4, 0, 2, "Voltage at Ref T°");
    Add<KsFloatProperty>(c, CONF, 3, 0x1142, 0x2532, 4, 0, 4, "Tï¿½ Factor (V/°C)");
    Add<KsFloatProperty>(c, CONF, 3, 0x1143, 0x2531, 4, 0, 2, "Ref T°");
    auto* options = Add<KsBitFieldProperty>(
        c, CONF, 3, 0x1144, 0x2533, 1,
        "APD options: [0x00: None], [0x01: APD Vbias compensation], [0x02: APD Tracking]");
    // The mask 0x3 spans both options named in the description, 0x01 and 0x02.
    options->SetExclusiveBits(0x3);
    Add<KsBoolProperty>(c, CONF, 3, 0x1149, 0x2535, "APD Tracking temp compensation");
    auto* phase = Add<KsIntegerProperty>(c, CONF, 3, 0x1145, 0x2713, 4, "MEMS Phase", false);
    {
        // The limits are set under the property's lock; the range 0 to 0xFFFF is narrower than the
        // property's 4 bytes.
        auto lock = phase->Lock();
        phase->SetLimits(0, 0xFFFF);
    }
    Add<KsIntegerProperty>(c, CALIB, 3, 0xDF, 0x203, 1, "PWM Laser", false);
    Add<KsIntegerProperty>(c, CONF, 3, 0x115C, 0x2536, 4, "Hysteresis Width", false);
    Add<KsIntegerProperty>(c, CONF, 3, 0x115D, 0x2537, 4, "Segment distribution width", false);
    Add<KsIntegerProperty>(c, CONF, 3, 0x115F, 0x2567, 4, "Controller delay", false);
    Add<KsIntegerProperty>(c, CONF, 3, 0x1160, 0x2568, 4, "Controller step", false);

    // These four go into the result states' own container, not the configuration properties, and
    // are found there by id.
    KsPropertiesContainer& s = GetResultStates()->GetProperties();
    Add<KsFloatProperty>(s, INFO, 2, ID_APD_GAIN, 0x2715, 4, 0, 2, "APD Gain");
    Add<KsIntegerProperty>(s, INFO, 2, 0x1A16, 0x2716, 4, "Noise level", false);
    Add<KsIntegerProperty>(s, INFO, 2, 0x1A17, 0x2717, 4, "ADC Received Signal Strength Indication", false);
    Add<KsIntegerProperty>(s, INFO, 2, 0x1A18, 0x2718, 4, "Signal-to-noise ratio", false);
}

void KsPrvSensorWyssaDiscrete::GetConstants()
{
    // The base constants come first, so 0x101A holds the device's value when it is read below.
    KsSensorWyssaDiscrete::GetConstants();
    SizeTraceResults();
    uint32_t scale = 0;
    {
        KsIntegerProperty* gainScale = GetProperties()->GetIntegerProperty(ID_APD_GAIN_SCALE);
        auto lock = gainScale->Lock();
        scale = gainScale->ValueT<uint32_t>(0);
    }
    // Only "APD Gain" is scaled; the other three states keep their raw values.
    GetResultStates()->GetProperties().GetFloatProperty(ID_APD_GAIN)->SetScale(scale);
}

} // namespace KestroDevice

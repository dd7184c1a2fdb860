/*
 * Builds the Hadrel service sensor on top of the family's private layer. The constructor registers
 * the signal-processing properties and marks all four trace results as holding signed samples.
 * GetConstants runs the family's constants, sizes the trace results, copies limits from each
 * limits property into its target, sets the scales and ends with UpdateConstants. The two further
 * trace kinds are requested and decoded only after the family's own kinds, through RequestNextData
 * and ProcessDataAnswer. SetCalib puts the timebase delays into the sensor's channel order for the
 * calibration write only, then restores the public order.
 */
#include "private/KsPrvSensorHadrel.h"

#include "connection/KsProtocolTavrix.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsBufferProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsKestroAutoModel.h"
#include "device/KsPropertyIds.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace KestroDevice {

using KestroConnection::KsPrvResultTraces;
using KestroCore::KsBitFieldProperty;
using KestroCore::KsBoolProperty;
using KestroCore::KsBufferProperty;
using KestroCore::KsEnumProperty;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;

namespace {

// Short category aliases, used as the first argument of every Add call in CreateProperties.
constexpr uint32_t CONST = KsProperty::CAT_CONSTANT;
constexpr uint32_t CONF = KsProperty::CAT_CONFIGURATION;
constexpr uint32_t CALIB = KsProperty::CAT_CALIBRATION;

constexpr uint32_t ID_RAW_AMPLITUDE_SCALE = 0x1002;
constexpr uint32_t ID_DISTANCE_SCALE = 0x1003;
constexpr uint32_t ID_TEMPERATURE_SCALE = 0x1017;
constexpr uint32_t ID_TIMEBASE_DELAYS = 0x12A;
constexpr uint32_t ID_MAX_TRACE_LENGTH = 0x100E;
constexpr uint32_t ID_SENSITIVITY = 0x610007;
constexpr uint32_t ID_SENSITIVITY_LIMITS = 0x1018;
constexpr uint32_t ID_PEAK_THRESHOLD = 0x1163;
constexpr uint32_t ID_PEAK_THRESHOLD_LIMITS = 0x1164;
constexpr uint32_t ID_PEAK_DISTANCE = 0x1165;
constexpr uint32_t ID_PEAK_DISTANCE_LIMITS = 0x1166;
constexpr uint32_t ID_ACQUISITION_MODE = 0xE5;

// Same code the family's SetCalib sends; here it goes through the overload that takes the exchange
// lock already held by SetCalib.
constexpr uint16_t REQUEST_SET_CALIBRATION = 0x7003;

// The unique_ptr deletes the new property only if AddProperty throws. After AddProperty returns,
// the pointer is released rather than deleted and handed back, so callers such as the
// acquisition-mode setup can go on configuring it.
template <typename P, typename... A>
P* Add(KsPropertiesContainer& aContainer, A&&... aArgs)
{
    auto property = std::make_unique<P>(std::forward<A>(aArgs)...);
    aContainer.AddProperty(property.get(), false);
    return property.release();
}

// Value 0 is read under the property's own lock and converted by ValueT<uint32_t>. The lock is
// released when the function returns.
uint32_t Unsigned32(KsPropertiesContainer& aContainer, uint32_t aId)
{
    KsIntegerProperty* property = aContainer.GetIntegerProperty(aId);
    auto lock = property->Lock();
    return property->ValueT<uint32_t>(0);
}

uint16_t Unsigned16(KsPropertiesContainer& aContainer, uint32_t aId)
{
    KsIntegerProperty* property = aContainer.GetIntegerProperty(aId);
    auto lock = property->Lock();
    return property->ValueT<uint16_t>(0);
}

// The count is read under the property's lock. Callers can then decide whether a later read of
// value 1 is possible before they take the lock again.
size_t CountOf(const KsProperty& aProperty)
{
    auto lock = aProperty.Lock();
    return aProperty.Count();
}

// Limits of aTargetId from values 0 and 1 of aLimitsId (signed 64-bit).
void CopyLimits(KsPropertiesContainer& aContainer, uint32_t aLimitsId, uint32_t aTargetId)
{
    // The limits lock is released at the end of the inner block, before the target's lock is
    // taken. So two property locks are never held together, even when both ids name the same
    // property. A source with fewer than two values fails at Value(1).
    int64_t minimum = 0;
    int64_t maximum = 0;
    {
        KsIntegerProperty* limits = aContainer.GetIntegerProperty(aLimitsId);
        auto lock = limits->Lock();
        minimum = limits->Value(0);
        maximum = limits->Value(1);
    }
    KsIntegerProperty* target = aContainer.GetIntegerProperty(aTargetId);
    auto lock = target->Lock();
    target->SetLimits(minimum, maximum);
}

// Limits of the float aTargetId from raw values 0 and 1 of aLimitsId,
// converted with the target's scale as it is now.
void CopyRawLimits(KsPropertiesContainer& aContainer, uint32_t aLimitsId, uint32_t aTargetId)
{
    // The raw limits are kept as int32_t, and the target takes its own lock in SetRawLimitsLocked
    // after the source lock is released.
    int32_t minimum = 0;
    int32_t maximum = 0;
    {
        KsFloatProperty* limits = aContainer.GetFloatProperty(aLimitsId);
        auto lock = limits->Lock();
        minimum = limits->RawValue(0);
        maximum = limits->RawValue(1);
    }
    aContainer.GetFloatProperty(aTargetId)->SetRawLimitsLocked(minimum, maximum);
}

// Digits are built from the lowest nibble and inserted at the front, with no padding. Example:
// 0x12A gives 'a', then '2', then '1', so the result is "0x12a". The do-while makes 0 give "0x0".
std::string Hex(uint32_t aValue)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[aValue & 0xF]);
        aValue >>= 4;
    } while (aValue != 0);
    return "0x" + text;
}

} // namespace

// KsSensorKestroAuto is a virtual base. Its initialiser only takes effect when this class is the
// most derived one, so the connection is passed only then. The two direct bases get false so that
// they do not try to construct it themselves.
KsPrvSensorHadrel::KsPrvSensorHadrel(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBase)
    : KsSensorKestroAuto(aConstructVirtualBase ? aConnection : nullptr)
    , KsSensorHadrel(aConnection, false)
    , KsPrvSensorKestroAuto(aConnection, false)
{
    // Runs after both base constructors, so these properties join the ones KsPrvSensorKestroAuto
    // already created (0x9B, 0x100E, 0x1709).
    CreateProperties();
    // The qualified call reaches the base's raw and filtered results directly. The two members
    // below are this class's type 2 and type 3 results.
    KsPrvSensor::GetResultTraces(TRACE_FILTERED)->SetSigned(true);
    KsPrvSensor::GetResultTraces(TRACE_RAW)->SetSigned(true);
    mTracesType3.SetSigned(true);
    mTracesType2.SetSigned(true);
}

KsPrvSensorHadrel::~KsPrvSensorHadrel() = default;

// Each call gives the category, a number, the property id, the wire element id, and for most
// properties a value size, then a description. Properties are only registered here; their values
// come later from the device.
void KsPrvSensorHadrel::CreateProperties()
{
    KsPropertiesContainer& c = *GetProperties();
    Add<KsBoolProperty>(c, CONF, 3, 0xCF, 0x1DA, "Static noise removal enable");
    Add<KsBoolProperty>(c, CONF, 3, 0xFFCF, 0x1DB, "Enable static noise temperature compensation removal");
    Add<KsBoolProperty>(c, CONF, 3, 0x610010, 0x204, "Enable/Disable electrical crosstalk removal");
    Add<KsFloatProperty>(c, CONF, 3, 0x1158, 0x2565, 4, 0, 2,
                         "Sensibility of the gaussian correction used by the echoes xtalk algorithm");
    Add<KsBoolProperty>(c, CONF, 3, 0x1161, 0x205, "Enable digital filter");
    Add<KsBoolProperty>(c, CONF, 3, 0x1162, 0x253F, "Enable saturation template replacement");
    Add<KsFloatProperty>(c, CALIB, 2, 0xFFCD, 0x1DF, 4, 0, 2,
                         "The temperature at which the static noise got calibrated");
    Add<KsBoolProperty>(c, CONF, 3, 0x610040, 0x10A0, "Enable interference algorith");
    Add<KsBoolProperty>(c, CONF, 3, 0x610047, 0x1090, "Distance vs compensation enable");
    Add<KsBoolProperty>(c, CONF, 3, 0x610048, 0x1DC, "Temperature compensation for the echos");
    Add<KsBoolProperty>(c, CONF, 3, 0x610049, 0x108F, "Distance compensation (timebasedelay) enable");
    Add<KsBoolProperty>(c, CONF, 3, 0x61004A, 0x2950, "Frame to frame enable");
    Add<KsIntegerProperty>(c, CONST, 0, 0x4A, 0x2020, 2, "Limits of frame count for auto led power", false);
    Add<KsIntegerProperty>(c, CONST, 0, 0x4B, 0x2021, 2, "Limits of echo count for auto led power", false);
    // A buffer property with size 0, unlike the fixed-size properties around it.
    Add<KsBufferProperty>(c, CALIB, 2, 0x12C, 0x1FC, 0, "Static noise calibration");
    Add<KsFloatProperty>(c, CALIB, 2, 0x61004B, 0x1DE, 4, 0, 2,
                         "The temperature at which the time base delays got calibrated");
    Add<KsEnumProperty>(c, CONF, 3, KsPropertyIds::ID_ACCUMULATION_EXP, 0x1A1, 4, true, "Accumulation exponent");
    Add<KsEnumProperty>(c, CONF, 3, KsPropertyIds::ID_OVERSAMPLING_EXP, 0x1A2, 4, true, "Oversampling exponent");
    Add<KsIntegerProperty>(c, CONST, 2, KsPropertyIds::ID_ACCUMULATION_LIMITS, 0x1AD, 4,
                           "Accumulation exponent limits", false);
    Add<KsIntegerProperty>(c, CONST, 2, KsPropertyIds::ID_OVERSAMPLING_LIMITS, 0x1AE, 4,
                           "Oversampling exponent limits", false);
    Add<KsIntegerProperty>(c, CONST, 0, 0x86, 0x1AC, 4, "Base point count limits", false);
    Add<KsIntegerProperty>(c, CONF, 3, KsPropertyIds::ID_BASE_POINT_COUNT, 0x1A0, 4, "Number of points for a trace",
                           false);
    Add<KsFloatProperty>(c, CONST, 2, 0xE0, 0x1AF, 4, 0, 2, "Distance between two base point");
    Add<KsFloatProperty>(c, CONF, 3, ID_SENSITIVITY, 0x200, 4, 0, 2, "Sensitivity / Threshold offset");
    Add<KsFloatProperty>(c, CONST, 0, ID_SENSITIVITY_LIMITS, 0x201, 4, 0, 2,
                         "Limits of sensitivity / threshold offset");
    Add<KsBitFieldProperty>(c, CONF, 3, 0x61000D, 0x1E3, 1, "Automatic emitter power enable");
    Add<KsIntegerProperty>(c, CONF, 3, 0x61000F, 0x2520, 2, "Change delay (number of frame)", false);
    Add<KsIntegerProperty>(c, CONF, 3, 0x61000E, 0x2521, 2, "Change delay (number of saturated echo)", false);
    Add<KsBoolProperty>(c, CONF, 3, 0x61000B, 0x1D8, "Overshoot managment enable");
    Add<KsBoolProperty>(c, CONF, 3, 0x610009, 0x1D7, "Saturation compensation enable");
    Add<KsIntegerProperty>(c, CONF, 3, ID_PEAK_THRESHOLD, 0x2570, 4, "Peak detector threshold", false);
    Add<KsIntegerProperty>(c, CONST, 2, ID_PEAK_THRESHOLD_LIMITS, 0x2571, 4, "Peak detector threshold limits",
                           false);
    Add<KsFloatProperty>(c, CONF, 3, ID_PEAK_DISTANCE, 0x2572, 4, 0, 2, "Peak detector threshold distance");
    Add<KsFloatProperty>(c, CONST, 2, ID_PEAK_DISTANCE_LIMITS, 0x2573, 4, 0, 2,
                         "Peak detector threshold distance limits");
    Add<KsBoolProperty>(c, CONF, 3, 0x1167, 0x10B0, "Enable gradual threshold");
    Add<KsBoolProperty>(c, CONF, 3, 0x61003A, 0x10A1, "Sawtooth correction enable");
    Add<KsBoolProperty>(c, CONF, 3, 0x61003B, 0x10AF, "Line randomization enable");
    Add<KsBoolProperty>(c, CONF, 3, 0x1169, 0x25B0, "Inter tile crosstalk Enable");
    Add<KsBoolProperty>(c, CONF, 3, 0x116A, 0x25B1, "Xtalk Line Echoes Enable");
    // The pointer is kept so the value names can be added once every property is registered.
    auto* mode = Add<KsEnumProperty>(c, CONF, 3, ID_ACQUISITION_MODE, 0x25C0, 1, true,
                                     "Acquisition mode, see \\ref eTxCommAcqMode");
    Add<KsIntegerProperty>(c, CONST, 2, 0x610024, 0x202, 4, "Pulse rate", false);
    Add<KsIntegerProperty>(c, CONF, 3, 0x1151, 0x2551, 4, "Acc4Dist Position", false);
    Add<KsIntegerProperty>(c, CONF, 3, 0x1152, 0x2552, 4, "Acc (exp)", false);
    Add<KsIntegerProperty>(c, CONST, 0, 0x118, 0x2553, 4, "Limits of Acc4Dist position", false);
    Add<KsIntegerProperty>(c, CONST, 0, 0x119, 0x2554, 4, "Limits of acc (exp)", false);
    Add<KsBoolProperty>(c, CONF, 3, 0x1146, 0x2540, "Xtalk Seg Enable");
    Add<KsBoolProperty>(c, CONF, 3, 0x1147, 0x2541, "Xtalk Line Enable");
    Add<KsBoolProperty>(c, CONF, 3, 0x115A, 0x2542, "Xtalk Seg Echoes Enable");
    Add<KsBoolProperty>(c, CONF, 3, 0x115B, 0x2543, "Xtalk Line Echoes Enable");
    Add<KsBoolProperty>(c, CONF, 3, 0x116D, 0x25B2, "Correct distance at tiles intersection");
    Add<KsBoolProperty>(c, CONF, 3, 0x116E, 0x25B3, "Homogenize distance belonging to the same target");
    Add<KsIntegerProperty>(c, CONST, 0, 0x101C, 0x10C1, 4, "Optical Crosstalk Filter scale for fixed-point value",
                           false);
    Add<KsIntegerProperty>(c, CONST, 0, 0x101D, 0x10C2, 4,
                           "Optical Inter-head Crosstalk Filter scale for fixed-point value", false);

    // The names are added under the enum's own lock, so no reader sees a partial list.
    auto lock = mode->Lock();
    mode->AddEnumPair(0, "Automatic");
    mode->AddEnumPair(1, "Saturated");
    mode->AddEnumPair(2, "Low range");
    mode->AddEnumPair(3, "Mid range");
    mode->AddEnumPair(4, "Long range");
    mode->AddEnumPair(5, "Test");
    mode->AddEnumPair(6, "Low range 64 base points");
}

// Types 2 and 3 resolve to this class's members. ProcessTraces in the family layer calls this
// virtual, which is how answers 0x0080 and 0x0100 reach mTracesType2 and mTracesType3.
KsPrvResultTraces* KsPrvSensorHadrel::GetResultTraces(int aTraceType)
{
    switch (aTraceType) {
    case TRACE_TYPE2: return &mTracesType2;
    case TRACE_TYPE3: return &mTracesType3;
    default: return KsPrvSensor::GetResultTraces(aTraceType);
    }
}

// The base conversion is applied first and the device bits are added on top. Example: aMask 0x60
// gets 0x80 | 0x100 = 0x180 ORed into whatever the base returned.
uint32_t KsPrvSensorHadrel::ToDeviceDataMask(uint32_t aMask)
{
    uint32_t mask = KsPrvSensor::ToDeviceDataMask(aMask);
    if ((aMask & PRV_DATA_TRACES_TYPE2) != 0) {
        mask |= 0x80;
    }
    if ((aMask & PRV_DATA_TRACES_TYPE3) != 0) {
        mask |= 0x100;
    }
    return mask;
}

void KsPrvSensorHadrel::SetCalib()
{
    KsFloatProperty* delays = GetProperties()->GetFloatProperty(ID_TIMEBASE_DELAYS);
    // The count is taken under the property's lock and checked again at the write, because the
    // lock is released in between.
    const size_t count = CountOf(*delays);
    // Every target first: nothing changes and nothing is sent unless the
    // whole order is valid.
    std::vector<uint32_t> targets(count);
    std::vector<bool> used(count, false);
    // Example: count 3 with a remap of 0→2, 1→0, 2→1 passes. A remap of 0→1, 1→1 throws at j = 1
    // with "taken twice", and a target of 3 throws with "elements". Passing every check makes
    // targets a permutation, so every slot of sensorOrder is written exactly once.
    for (size_t j = 0; j < count; ++j) {
        const uint32_t target = RemapChannelIndex(static_cast<uint32_t>(j));
        if (target >= count || used[target]) {
            throw std::out_of_range("Timebase delays " + Hex(ID_TIMEBASE_DELAYS) + ": element " + std::to_string(j) +
                                    " would move to " + std::to_string(target) + " of " + std::to_string(count) +
                                    (target >= count ? " elements" : " elements, taken twice"));
        }
        used[target] = true;
        targets[j] = target;
    }

    // The sensor-order copy stands in for the public values during the
    // write only; the property never shows it (no signal) and holds the
    // public values again on every way out. The exchange lock comes first,
    // the property's after it: the order of every request, whose answer is
    // read into the properties under the exchange lock.
    {
        // The exchange lock is taken before the property lock, the same order in which answers are
        // read into properties. Reversing it could deadlock against a concurrent request.
        const auto exchange = LockExchanges();
        auto lock = delays->Lock();
        // Another thread could have resized the delays between CountOf and this lock. A stale
        // count would index past the storage.
        if (delays->Count() != count) {
            throw std::out_of_range("Timebase delays " + Hex(ID_TIMEBASE_DELAYS) + " changed while being reordered");
        }
        const std::vector<uint8_t> publicOrder = delays->GetStorage();
        const size_t stride = delays->Stride();
        std::vector<uint8_t> sensorOrder(publicOrder.size());
        for (size_t j = 0; j < count; ++j) {
            // Public element j moves to sensor slot targets[j]. Example: with stride 4 and
            // targets[0] = 2, bytes 0..3 go to bytes 8..11.
            std::copy_n(publicOrder.data() + j * stride, stride, sensorOrder.data() + size_t{targets[j]} * stride);
        }
        // Signals are switched off so that neither the swap into sensor order nor the swap back
        // notifies observers.
        const bool signalsEnabled = delays->SignalsEnabled();
        delays->SetSignalsEnabled(false);
        // Restores the public bytes and the earlier signal state. It runs on both the success and
        // the failure path, so the property never keeps the sensor order.
        const auto putBack = [&] {
            if (count > 0) {
                delays->ForceRawStorage(publicOrder.data(), count, static_cast<uint32_t>(stride));
            }
            delays->SetSignalsEnabled(signalsEnabled);
        };
        try {
            // An empty delays property is sent unchanged, and no storage is forced.
            if (count > 0) {
                delays->ForceRawStorage(sensorOrder.data(), count, static_cast<uint32_t>(stride));
            }
            // Sends every calibration-category property with request 0x7003, using the exchange
            // lock already held.
            SetCategoryProperties(exchange, KsProperty::CAT_CALIBRATION, REQUEST_SET_CALIBRATION);
        } catch (...) {
            putBack();
            throw;
        }
        // SetClean is reached only after a successful write. A throw skips it, so the delays stay
        // as modified as they were before.
        putBack();
        delays->SetClean();
    }
    // Runs after both locks are released, and only on success. It clears the modified state of the
    // rest of the calibration category.
    MarkCategoryClean(KsProperty::CAT_CALIBRATION);
}

void KsPrvSensorHadrel::GetConstants()
{
    // Qualified to the virtual base, so KsPrvSensorKestroAuto::GetConstants is not run.
    // SizeTraceResults is called directly instead, and the family's constants already end with one
    // UpdateConstants.
    KsSensorKestroAuto::GetConstants();
    SizeTraceResults();
    KsPropertiesContainer& c = *GetProperties();

    // Copies limits only when both properties exist and the source holds at least one value. A
    // source with exactly one value still fails inside CopyLimits at value 1.
    const auto delayLimits = [&c](uint32_t aLimitsId, uint32_t aTargetId) {
        KsProperty* limits = c.FindProperty(aLimitsId);
        if (limits != nullptr && CountOf(*limits) >= 1 && c.FindProperty(aTargetId) != nullptr) {
            CopyLimits(c, aLimitsId, aTargetId);
        }
    };
    delayLimits(0x4A, 0x61000F);
    delayLimits(0x4B, 0x61000E);
    // Unconditional: 0x86 must exist and hold two values, or GetConstants stops here.
    CopyLimits(c, 0x86, KsPropertyIds::ID_BASE_POINT_COUNT);

    // The sensitivity limits are converted with the scale the sensitivity has before the next line
    // sets it from 0x1002.
    CopyRawLimits(c, ID_SENSITIVITY_LIMITS, ID_SENSITIVITY);
    c.GetFloatProperty(ID_SENSITIVITY)->SetScale(Unsigned32(c, ID_RAW_AMPLITUDE_SCALE));

    // Sizes types 2 and 3 the same way as SizeTraceResult: one slot per channel (vertical ×
    // horizontal) with storage of 0x100E samples. Example: 8 × 4 gives 32 slots. Count and length
    // are set to 0 so that nothing counts as received yet.
    const uint32_t vertical = Unsigned16(c, KsPropertyIds::ID_VERTICAL_SEGMENTS);
    const uint32_t horizontal = Unsigned16(c, KsPropertyIds::ID_HORIZONTAL_SEGMENTS);
    const uint32_t length = Unsigned16(c, ID_MAX_TRACE_LENGTH);
    mTracesType2.Init(vertical * horizontal, length);
    mTracesType3.Init(vertical * horizontal, length);
    mTracesType2.SetTraceCount(0);
    mTracesType2.SetTraceLength(0);
    mTracesType3.SetTraceCount(0);
    mTracesType3.SetTraceLength(0);

    // Runs only when 0x1164 exists as an integer property with at least one value. Its values are
    // read as unsigned 32-bit and applied with SetLimitsUnsigned.
    if (auto* limits = dynamic_cast<KsIntegerProperty*>(c.FindProperty(ID_PEAK_THRESHOLD_LIMITS));
        limits != nullptr && CountOf(*limits) >= 1) {
        uint32_t minimum = 0;
        uint32_t maximum = 0;
        {
            auto lock = limits->Lock();
            minimum = limits->ValueT<uint32_t>(0);
            maximum = limits->ValueT<uint32_t>(1);
        }
        KsIntegerProperty* target = c.GetIntegerProperty(ID_PEAK_THRESHOLD);
        auto lock = target->Lock();
        target->SetLimitsUnsigned(minimum, maximum);
    }
    // The dynamic_cast makes sure 0x1166 is a float property before its raw limits are copied.
    if (auto* limits = dynamic_cast<KsFloatProperty*>(c.FindProperty(ID_PEAK_DISTANCE_LIMITS));
        limits != nullptr && CountOf(*limits) >= 1) {
        CopyRawLimits(c, ID_PEAK_DISTANCE_LIMITS, ID_PEAK_DISTANCE);
    }
    // Runs a second time so that the limits and scales set above are in place when the derived
    // values are computed.
    UpdateConstants();
}

void KsPrvSensorHadrel::UpdateConstants()
{
    KsPropertiesContainer& c = *GetProperties();
    // An exponent list is rebuilt only when its limits hold exactly two values. Otherwise the
    // current choices are left as they are.
    const auto exponents = [&c](uint32_t aEnumId, uint32_t aLimitsId) {
        if (CountOf(*c.GetProperty(aLimitsId)) == 2) {
            KsKestroAutoModel::FillExponentList(c, aEnumId, aLimitsId);
        }
    };
    exponents(KsPropertyIds::ID_ACCUMULATION_EXP, KsPropertyIds::ID_ACCUMULATION_LIMITS);
    exponents(KsPropertyIds::ID_OVERSAMPLING_EXP, KsPropertyIds::ID_OVERSAMPLING_LIMITS);

    // The three scales are read on every call, so changed constants take effect the next time
    // UpdateConstants runs.
    const uint32_t amplitudeScale = Unsigned32(c, ID_RAW_AMPLITUDE_SCALE);
    const uint32_t temperatureScale = Unsigned32(c, ID_TEMPERATURE_SCALE);
    const uint32_t distanceScale = Unsigned32(c, ID_DISTANCE_SCALE);
    c.GetFloatProperty(0x1158)->SetScale(amplitudeScale);
    c.GetFloatProperty(0xFFCD)->SetScale(temperatureScale);
    c.GetFloatProperty(ID_PEAK_DISTANCE)->SetScale(distanceScale);
    c.GetFloatProperty(ID_PEAK_DISTANCE_LIMITS)->SetScale(distanceScale);
    c.GetFloatProperty(0x61004B)->SetScale(temperatureScale);
    // The Hadrel model's own derived constants run last, after these scales are set.
    KsSensorHadrel::UpdateConstants();
}

// Each call sends at most one request and clears its bit before sending, and type 2 is served
// before type 3. Example: aPending 0x60 sends 0x0080 and leaves 0x40, the next call sends 0x0100,
// and the third returns false.
bool KsPrvSensorHadrel::RequestNextData(uint32_t& aPending)
{
    if (KsPrvSensorKestroAuto::RequestNextData(aPending)) {
        return true;
    }
    uint16_t code = 0;
    if ((aPending & PRV_DATA_TRACES_TYPE2) != 0) {
        code = sRequestTracesType2;
        aPending &= ~uint32_t{PRV_DATA_TRACES_TYPE2};
    } else if ((aPending & PRV_DATA_TRACES_TYPE3) != 0) {
        code = sRequestTracesType3;
        aPending &= ~uint32_t{PRV_DATA_TRACES_TYPE3};
    } else {
        return false;
    }
    KestroConnection::KsProtocolTavrix& data = Data();
    data.StartRequest(code);
    data.SendRequest();
    return true;
}

bool KsPrvSensorHadrel::ProcessDataAnswer(uint16_t aRequestCode)
{
    // The family's raw and filtered answers are decoded first. Only codes it does not handle reach
    // the switch.
    if (KsPrvSensorKestroAuto::ProcessDataAnswer(aRequestCode)) {
        return true;
    }
    switch (aRequestCode) {
    case sRequestTracesType2: return ProcessTraces(TRACE_TYPE2);
    case sRequestTracesType3: return ProcessTraces(TRACE_TYPE3);
    default: return false;
    }
}

// The qualified call goes straight to the virtual base's implementation, so no intermediate
// override runs.
void KsPrvSensorHadrel::UpdateFirmware(int aFirmwareType, KsFirmwareData& aData,
                                       KestroCore::KsIntegerProperty* aProgress, KestroCore::KsBoolProperty* aCancel)
{
    KsSensorKestroAuto::UpdateFirmware(aFirmwareType, aData, aProgress, aCancel);
}

} // namespace KestroDevice

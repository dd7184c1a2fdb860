/*
 * Declares the properties of the Verot and WyssaDiscrete models from one table, then turns the
 * constants read from the sensor into enumeration lists and limits. CreateProperties adds every
 * row whose model mask shares a bit with the chosen model, either to the sensor's own properties
 * or to its state results. ApplyConstants later reads the constant rows (limits, available power,
 * amplitude scale) and writes them into the configuration rows that depend on them. Each value is
 * copied out in a block that holds one property's lock, and that block ends before another
 * property is touched.
 */
#include "device/KsKestroAutoModel.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "device/KsSensorKestroAuto.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace KestroDevice {

using KestroCore::KsBitFieldProperty;
using KestroCore::KsBoolProperty;
using KestroCore::KsEnumProperty;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;

namespace {

// Short names for the property categories used in the table rows.
constexpr uint32_t INFO = KsProperty::CAT_INFO;
constexpr uint32_t CONST = KsProperty::CAT_CONSTANT;
constexpr uint32_t CONF = KsProperty::CAT_CONFIGURATION;

// Ids that ApplyConstants looks up by name; the other rows appear only as numbers in
// CreateProperties.
constexpr uint32_t ID_RAW_AMPLITUDE_SCALE = 0x1002;
constexpr uint32_t ID_EMITTER_INTENSITY = 0x2A;
constexpr uint32_t ID_AVAILABLE_EMITTER_POWER = 0xAA0013;
constexpr uint32_t ID_SENSITIVITY = 0x610007;
constexpr uint32_t ID_SENSITIVITY_LIMITS = 0x1018;

// Model mask of a table row: bit 1 for Verot, bit 2 for WyssaDiscrete, and BOTH (3) for a row the
// two share.
enum Models : uint8_t { VEROT = 1, WYSSA = 2, BOTH = 3 };

// Maps the model to its single bit; any model other than Verot maps to WYSSA.
uint8_t Bit(KsKestroAutoModel::Model aModel)
{
    return aModel == KsKestroAutoModel::Model::Verot ? VEROT : WYSSA;
}

// Builds a property and adds it without replacing an existing id. If AddProperty throws, the
// unique_ptr still deletes the new property; only after a successful add is the pointer released
// and returned for further setup.
template <typename P, typename... A>
P* Add(KsPropertiesContainer& aContainer, A&&... aArgs)
{
    auto property = std::make_unique<P>(std::forward<A>(aArgs)...);
    aContainer.AddProperty(property.get(), false);
    return property.release();
}

// Formats an id in upper-case hex for error texts, taking the least significant digit first and
// inserting each digit at the front: 0x2A gives A, then 2A, then 0x2A. The do-while makes 0 give
// 0x0 rather than a bare prefix.
std::string Hex(uint32_t aValue)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[aValue & 0xF]);
        aValue >>= 4;
    } while (aValue != 0);
    return "0x" + text;
}

// Sets the limits of aTargetId from values 0 and 1 of aLimitsId.
void CopyLimits(KsPropertiesContainer& aProperties, uint32_t aLimitsId, uint32_t aTargetId)
{
    int64_t minimum = 0;
    int64_t maximum = 0;
    {
        // The limits are copied out inside this block, so their lock ends before the target's
        // limits are written.
        KsIntegerProperty* limits = aProperties.GetIntegerProperty(aLimitsId);
        auto lock = limits->Lock();
        minimum = limits->Value(0);
        maximum = limits->Value(1);
    }
    aProperties.GetIntegerProperty(aTargetId)->SetLimitsLocked(minimum, maximum);
}

// Element count read under the property's own lock.
size_t CountOf(KsProperty* aProperty)
{
    auto lock = aProperty->Lock();
    return aProperty->Count();
}

} // namespace

void KsKestroAutoModel::CreateProperties(KsSensorKestroAuto& aSensor, Model aModel)
{
    // A row is added when its mask shares a bit with the model's. BOTH rows go to either model,
    // WYSSA rows only to WyssaDiscrete, and rows without a test go to both.
    const uint8_t model = Bit(aModel);
    KsPropertiesContainer& c = *aSensor.GetProperties();
    // State rows (the WyssaDiscrete temperatures and timestamp below) go to the result states'
    // container s; all other rows go to the sensor's container c.
    KsPropertiesContainer& s = aSensor.GetResultStates()->GetProperties();
    const auto has = [model](uint8_t aRow) { return (aRow & model) != 0; };

    if (has(BOTH)) Add<KsIntegerProperty>(c, CONST, 2, 0x10FD, 0xF1, 2, "Firmware version", false);
    if (has(WYSSA)) Add<KsIntegerProperty>(c, CONST, 2, 0x101A, 0x2711, 4, "", false);
    if (has(WYSSA)) {
        // The bit-field pointer is kept so that its exclusive-bit mask 0x3 can be set right after
        // it is added.
        KsBitFieldProperty* options = Add<KsBitFieldProperty>(c, CONF, 3, 0x11A, 0x2545, 1, "Threshold options");
        options->SetExclusiveBits(0x3);
    }
    if (has(VEROT)) Add<KsIntegerProperty>(c, CONF, 3, 0x610005, 0x1D3, 1, "Smoothing", false);
    if (has(VEROT)) Add<KsBoolProperty>(c, CONF, 3, 0x610006, 0x1D5, "Smoothing enable");
    Add<KsIntegerProperty>(c, CONST, 0, 0x4A, 0x2020, 2, "Limits of frame count for auto led power", false);
    Add<KsIntegerProperty>(c, CONST, 0, 0x4B, 0x2021, 2, "Limits of echo count for auto led power", false);
    // No pairs are added to these two enumerations here; ApplyConstants fills them from the limits
    // rows 0x1011 and 0x1012 added below.
    Add<KsEnumProperty>(c, CONF, 3, 0xA0, 0x1A1, 4, true, "Accumulation exponent");
    Add<KsEnumProperty>(c, CONF, 3, 0xA1, 0x1A2, 4, true, "Oversampling exponent");
    Add<KsIntegerProperty>(c, CONST, 0, 0x1011, 0x1AD, 4, "Accumulation exponent limits", false);
    Add<KsIntegerProperty>(c, CONST, 0, 0x1012, 0x1AE, 4, "Oversampling exponent limits", false);
    Add<KsIntegerProperty>(c, CONST, 0, 0x86, 0x1AC, 4, "Base point count limits", false);
    Add<KsIntegerProperty>(c, CONF, 3, 0xA2, 0x1A0, 4, "Number of points for a trace", false);
    Add<KsFloatProperty>(c, CONST, 2, 0xE0, 0x1AF, 4, 0, 2, "Distance between two base point");
    Add<KsFloatProperty>(c, CONF, 3, ID_SENSITIVITY, 0x200, 4, 0, 2, "Sensitivity / Threshold offset");
    Add<KsFloatProperty>(c, CONST, 0, ID_SENSITIVITY_LIMITS, 0x201, 4, 0, 2,
                         "Limits of sensitivity / threshold offset");
    // The intensity list gets its pairs in ApplyConstants, from the values of the available
    // emitter power row 0xAA0013.
    Add<KsEnumProperty>(c, CONF, 3, ID_EMITTER_INTENSITY, 0x1E0, 1, true, "Emitter intensity %");
    Add<KsIntegerProperty>(c, CONST, 0, ID_AVAILABLE_EMITTER_POWER, 0x1E2, 1, "Available emitter power", false);
    Add<KsBitFieldProperty>(c, CONF, 3, 0x61000D, 0x1E3, 1, "Automatic emitter power enable");
    // The limits of the two change-delay rows are copied in ApplyConstants from 0x4A and 0x4B.
    Add<KsIntegerProperty>(c, CONF, 3, 0x61000F, 0x2520, 2, "Change delay (number of frame)", false);
    Add<KsIntegerProperty>(c, CONF, 3, 0x61000E, 0x2521, 2, "Change delay (number of saturated echo)", false);
    Add<KsFloatProperty>(c, CONF, 3, 0xA5, 0x1C0, 4, 0, 3, "X position");
    Add<KsFloatProperty>(c, CONF, 3, 0xA6, 0x1C1, 4, 0, 3, "Y position");
    Add<KsFloatProperty>(c, CONF, 3, 0xA7, 0x1C2, 4, 0, 3, "Z position");
    Add<KsFloatProperty>(c, CONF, 3, 0xA8, 0x1C3, 4, 0, 3, "Yaw");
    Add<KsFloatProperty>(c, CONF, 3, 0xA9, 0x1C4, 4, 0, 3, "Pitch");
    Add<KsFloatProperty>(c, CONF, 3, 0xAA, 0x1C5, 4, 0, 3, "Roll");
    if (has(WYSSA)) Add<KsIntegerProperty>(c, CONF, 3, 0x11B, 0x2546, 4, "Automatic threshold sensitivity", true);
    if (has(WYSSA)) {
        Add<KsIntegerProperty>(c, CONST, 0, 0x11E, 0x2547, 4, "Automatic threshold sensitivity limits", true);
    }
    if (has(WYSSA)) Add<KsIntegerProperty>(c, CONF, 3, 0x610039, 0x2555, 4, "Sensitiviy position", false);
    if (has(WYSSA)) Add<KsIntegerProperty>(c, CONST, 0, 0x11D, 0x2556, 4, "", false);
    Add<KsIntegerProperty>(c, CONST, 2, 0x610024, 0x202, 4, "Pulse rate", false);
    Add<KsIntegerProperty>(c, CONF, 3, 0x1151, 0x2551, 4, "Acc4Dist Position", false);
    Add<KsIntegerProperty>(c, CONF, 3, 0x1152, 0x2552, 4, "Acc (exp)", false);
    Add<KsIntegerProperty>(c, CONST, 0, 0x118, 0x2553, 4, "Limits of Acc4Dist position", false);
    Add<KsIntegerProperty>(c, CONST, 0, 0x119, 0x2554, 4, "Limits of acc (exp)", false);
    Add<KsBoolProperty>(c, CONF, 3, 0x1146, 0x2540, "Xtalk Seg Enable");
    Add<KsBoolProperty>(c, CONF, 3, 0x1147, 0x2541, "Xtalk Line Enable");
    Add<KsBoolProperty>(c, CONF, 3, 0x115A, 0x2542, "Xtalk Seg Echoes Enable");
    Add<KsBoolProperty>(c, CONF, 3, 0x115B, 0x2543, "Xtalk Line Echoes Enable");
    Add<KsIntegerProperty>(c, INFO, 1, 0xE4, 0x10B1, 1, "Acquisition Mode", false);
    if (has(WYSSA)) {
        Add<KsFloatProperty>(s, INFO, 2, 0x1A14, 0x2710, 4, 0, 1, "APD Temperature");
        Add<KsFloatProperty>(s, INFO, 0, 0x1A19, 0x2719, 4, 0, 1, "V3M Temperature");
        Add<KsFloatProperty>(s, INFO, 0, 0x1A20, 0x2720, 4, 0, 1, "PMIC Temperature");
        Add<KsIntegerProperty>(s, INFO, 2, 0x1A1A, 0x2721, 8, "64 bits timestamp", false);
    }
    if (has(VEROT)) {
        Add<KsIntegerProperty>(c, CONST, 0, 0x107, 0x1D4, 1, "Smoothing limits", false);
        Add<KsBoolProperty>(c, CONF, 3, 0x610009, 0x1D7, "Saturation compensation enable");
        Add<KsBoolProperty>(c, CONF, 3, 0x61000B, 0x1D8, "Overshoot managment enable");
        Add<KsBoolProperty>(c, CONF, 3, 0x610012, 0x1D9, "Demerging enable");
        Add<KsBoolProperty>(c, CONF, 3, 0xCF, 0x1DA, "Static noise removal enable");
        Add<KsBoolProperty>(c, CONF, 1, 0x610010, 0x204, "Enable/Disable electrical crosstalk removal");
    }
}

void KsKestroAutoModel::FillExponentList(KsPropertiesContainer& aProperties, uint32_t aEnumId, uint32_t aLimitsId)
{
    uint32_t lower = 0;
    uint32_t upper = 0;
    {
        KsIntegerProperty* limits = aProperties.GetIntegerProperty(aLimitsId);
        auto lock = limits->Lock();
        lower = limits->ValueT<uint32_t>(0);
        upper = limits->ValueT<uint32_t>(1);
    }
    // Every exponent of the limits gets its pair; the text repeats every 32
    // exponents. Limits that would build an absurdly long list (up to 2^32
    // pairs) are refused before the list changes.
    const uint64_t choices = lower <= upper ? uint64_t{upper} - lower + 1 : 0;
    // Limits 0 and 65535 give 65536 choices and pass; 0 and 65536 give 65537 and throw. The 64-bit
    // sum cannot overflow, even for 0 and 0xFFFFFFFF.
    if (choices > MAXIMUM_EXPONENT_CHOICES) {
        throw std::out_of_range("Exponent limits " + std::to_string(lower) + " to " + std::to_string(upper) +
                                " give more than " + std::to_string(MAXIMUM_EXPONENT_CHOICES) +
                                " choices, property id: " + Hex(aLimitsId));
    }
    KsEnumProperty* list = aProperties.GetEnumProperty(aEnumId);
    auto lock = list->Lock();
    // ClearEnum is given the count of pairs about to be added.
    list->ClearEnum(static_cast<size_t>(choices));
    // The counter is 64-bit because a 32-bit one would wrap to 0 at an upper limit of 0xFFFFFFFF
    // and never end the loop. Limits 3 to 5 give (3, "8"), (4, "16"), (5, "32"); exponent 33 gives
    // "2" because of the modulo.
    for (uint64_t i = lower; i <= upper; ++i) {
        list->AddEnumPair(i, std::to_string(uint32_t{1} << (i % 32)));
    }
}

void KsKestroAutoModel::ApplyConstants(KsSensorKestroAuto& aSensor)
{
    KsPropertiesContainer& c = *aSensor.GetProperties();
    // Accumulation (0xA0) and oversampling (0xA1) lists come from their limits rows. A refused
    // limit throws here, before any later step runs.
    FillExponentList(c, 0xA0, 0x1011);
    FillExponentList(c, 0xA1, 0x1012);

    {
        KsIntegerProperty* power = c.GetIntegerProperty(ID_AVAILABLE_EMITTER_POWER);
        // The available power values are copied out first, so the power lock is released before
        // the intensity list is locked. Each value v becomes the pair (v, "v%"): 80 gives (80,
        // "80%").
        std::vector<uint32_t> values;
        {
            auto lock = power->Lock();
            for (size_t i = 0; i < power->Count(); ++i) {
                values.push_back(power->ValueT<uint32_t>(i));
            }
        }
        KsEnumProperty* intensity = c.GetEnumProperty(ID_EMITTER_INTENSITY);
        auto lock = intensity->Lock();
        // The old pairs go first, so a second ApplyConstants does not duplicate them.
        intensity->ClearEnum();
        for (uint32_t value : values) {
            intensity->AddEnumPair(value, std::to_string(value) + "%");
        }
    }

    // Change-delay limits are copied only when the limits row exists and holds values and the
    // target row exists; otherwise the step is skipped without error.
    const auto delayLimits = [&c](uint32_t aLimitsId, uint32_t aTargetId) {
        KsProperty* limits = c.FindProperty(aLimitsId);
        if (limits != nullptr && CountOf(limits) >= 1 && c.FindProperty(aTargetId) != nullptr) {
            CopyLimits(c, aLimitsId, aTargetId);
        }
    };
    delayLimits(0x4A, 0x61000F);
    delayLimits(0x4B, 0x61000E);

    // The trace point count 0xA2 takes its limits from the base point count limits 0x86, with no
    // presence check, unlike the change delays.
    CopyLimits(c, 0x86, 0xA2);

    int32_t rawMinimum = 0;
    int32_t rawMaximum = 0;
    {
        // Sensitivity limits are copied as the raw stored integers, not as scaled floats, under
        // the limits' lock.
        KsFloatProperty* limits = c.GetFloatProperty(ID_SENSITIVITY_LIMITS);
        auto lock = limits->Lock();
        rawMinimum = limits->RawValue(0);
        rawMaximum = limits->RawValue(1);
    }
    KsFloatProperty* sensitivity = c.GetFloatProperty(ID_SENSITIVITY);
    sensitivity->SetRawLimitsLocked(rawMinimum, rawMaximum);
    uint32_t amplitudeScale = 0;
    {
        // The scale is value 0 of the raw amplitude scale row 0x1002, and it is applied to the
        // sensitivity after its raw limits.
        KsIntegerProperty* scale = c.GetIntegerProperty(ID_RAW_AMPLITUDE_SCALE);
        auto lock = scale->Lock();
        amplitudeScale = scale->ValueT<uint32_t>(0);
    }
    sensitivity->SetScale(amplitudeScale);
}

} // namespace KestroDevice

/*
 * Adds the Belunex-only registers to the Belun register-protocol sensor: each override first
 * checks the connection, then runs the base step and adds its own reads or writes. GetConstants
 * reads an exponent and sets the power-of-two scale on the temperature-scale property and on both
 * temperature states, which GetStates then fills with raw 32-bit words. GetConfig reads the
 * crosstalk flags and pulse period, and SetConfig adds the crosstalk bytes inside the write-enable
 * bracket that the base SetConfig relies on the caller to hold.
 */
#include "device/KsSensorBelunex.h"

#include "connection/KsConnectionUniversal.h"
#include "core/KsBoolProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"

#include <stdexcept>
#include <string>

namespace KestroDevice {

using KestroConnection::KsConnectionUniversal;
using KestroCore::KsBoolProperty;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;

namespace {

// Retry count for the register reads and write-enable toggles here; the system temperature read in
// GetStates passes 0 instead.
constexpr uint16_t RETRIES = 5;
constexpr unsigned MAX_EXPONENT = 63;

// Stores a value read from the sensor and marks it clean so it does not count as a pending change.
void SetBool(KsPropertiesContainer& aC, uint32_t aId, bool aValue)
{
    KsBoolProperty* property = aC.GetBoolProperty(aId);
    auto lock = property->Lock();
    property->SetValue(0, aValue);
    property->SetClean();
}

// Gives 1 or 0 for the wire, whatever the property holds.
uint8_t BoolByte(KsPropertiesContainer& aC, uint32_t aId)
{
    KsBoolProperty* property = aC.GetBoolProperty(aId);
    auto lock = property->Lock();
    return property->Value(0) ? 1 : 0;
}

// Stores the register word as the raw value, cast to signed, so a word with its top bit set
// becomes negative.
void ForceRaw(KsPropertiesContainer& aC, uint32_t aId, uint32_t aRaw)
{
    KsFloatProperty* property = aC.GetFloatProperty(aId);
    auto lock = property->Lock();
    property->ForceRawValue(0, static_cast<int32_t>(aRaw));
}

} // namespace

// KsSensor is a virtual base, so only the most-derived class's initializer for it runs;
// KsSensorBelun is told it is not most derived, leaving this one in effect.
KsSensorBelunex::KsSensorBelunex(KestroConnection::KsConnection* aConnection, bool aMostDerived)
    : KsSensor(aMostDerived ? aConnection : nullptr, nullptr)
    , KsSensorBelun(aConnection, false)
{
}

KsSensorBelunex::~KsSensorBelunex() = default;

// Called before each base step so nothing is read or written without a connection.
KsConnectionUniversal& KsSensorBelunex::RequireConnection() const
{
    if (mConnection == nullptr) {
        throw std::runtime_error("No connection associated to the device.");
    }
    return *mConnection;
}

void KsSensorBelunex::GetConstants()
{
    KsConnectionUniversal& connection = RequireConnection();
    KsSensorBelun::GetConstants();

    uint8_t exponent = 0;
    // One byte holds the scale's exponent; e.g. 8 gives a scale of 256.
    connection.ReadRegister(TEMPERATURE_SCALE_ADDRESS, &exponent, 1, RETRIES);
    // 2^b in 64 bits; the property refuses a value that does not fit it.
    if (exponent > MAX_EXPONENT) {
        throw std::out_of_range("Temperature Scale: exponent " + std::to_string(exponent) + " above " +
                                std::to_string(MAX_EXPONENT) + ".");
    }
    const uint64_t scale = uint64_t{1} << exponent;
    KsPropertiesContainer& c = *GetProperties();
    {
        KsIntegerProperty* property = c.GetIntegerProperty(ID_TEMPERATURE_SCALE);
        auto lock = property->Lock();
        property->ForceValueUnsigned(0, scale);
        property->SetClean();
    }
    KsPropertiesContainer& states = GetResultStates()->GetProperties();
    states.GetFloatProperty(ID_SYSTEM_TEMPERATURE)->SetScale(static_cast<uint32_t>(scale));
    states.GetFloatProperty(ID_PREDICTED_TEMPERATURE)->SetScale(static_cast<uint32_t>(scale));
}

void KsSensorBelunex::GetConfig()
{
    KsConnectionUniversal& connection = RequireConnection();
    KsSensorBelun::GetConfig();
    KsPropertiesContainer& c = *GetProperties();

    uint8_t crosstalk[2] = {};
    connection.ReadRegister(CROSSTALK_ADDRESS, crosstalk, 2, RETRIES);
    // A byte counts as on only when it is exactly 1; 2, for example, reads as off.
    SetBool(c, ID_CROSSTALK_ECHO_REMOVAL, crosstalk[0] == 1);
    SetBool(c, ID_CROSSTALK_REMOVAL, crosstalk[1] == 1);

    uint8_t period[2] = {};
    connection.ReadRegister(PULSE_PERIOD_ADDRESS, period, 2, RETRIES);
    // Little endian; e.g. bytes 0x10, 0x27 give 10000, so the frequency is 100000000 / 10000 =
    // 10000.
    const uint16_t pulsePeriod = static_cast<uint16_t>(period[0] | (period[1] << 8));
    // A period of 0 has no frequency: the property keeps its value.
    if (pulsePeriod != 0) {
        KsIntegerProperty* property = c.GetIntegerProperty(ID_PULSE_FREQUENCY);
        auto lock = property->Lock();
        property->ForceValueUnsigned(0, PULSE_CLOCK / pulsePeriod);
        property->SetClean();
    }

    // The configuration just read no longer matches what the property holds, so it is written back
    // at once and the flag cleared.
    if (mLedIntensityAdjusted) {
        SetConfig();
        mLedIntensityAdjusted = false;
    }
}

void KsSensorBelunex::SetConfig()
{
    KsConnectionUniversal& connection = RequireConnection();
    // The base SetConfig and WriteBlock write plainly, so the bracket must be open before them.
    connection.SetWriteEnable(true, RETRIES);
    KsSensorBelun::SetConfig();
    KsPropertiesContainer& c = *GetProperties();
    const uint8_t crosstalk[2] = {BoolByte(c, ID_CROSSTALK_ECHO_REMOVAL), BoolByte(c, ID_CROSSTALK_REMOVAL)};
    WriteBlock(CROSSTALK_ADDRESS, crosstalk, 2);
    // Runs only after every write returned, so a write that throws leaves the properties dirty.
    for (KsProperty* property : c.FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
        auto lock = property->Lock();
        property->SetCleanLocked();
    }
    connection.SetWriteEnable(false, RETRIES);
}

void KsSensorBelunex::GetStates()
{
    KsConnectionUniversal& connection = RequireConnection();
    KsPropertiesContainer& states = GetResultStates()->GetProperties();
    uint8_t raw[4] = {};
    connection.ReadRegister(SYSTEM_TEMPERATURE_ADDRESS, raw, 4, 0);
    // Little-endian 32-bit word; e.g. bytes 0x00, 0x19, 0, 0 give 0x1900 = 6400.
    ForceRaw(states, ID_SYSTEM_TEMPERATURE,
             static_cast<uint32_t>(raw[0] | (raw[1] << 8) | (raw[2] << 16)) | (static_cast<uint32_t>(raw[3]) << 24));
    if (mReadPredictedTemperature) {
        connection.ReadRegister(PREDICTED_TEMPERATURE_ADDRESS, raw, 4, RETRIES);
        ForceRaw(states, ID_PREDICTED_TEMPERATURE,
                 static_cast<uint32_t>(raw[0] | (raw[1] << 8) | (raw[2] << 16)) |
                     (static_cast<uint32_t>(raw[3]) << 24));
    }
    KsSensorBelun::GetStates();
}

} // namespace KestroDevice

/*
 * Drives one sensor model over a universal register connection, optionally with a carrier board
 * whose properties are merged in. Blocks at fixed addresses are decoded into properties by
 * GetConstants, GetConfig and GetCalib, and SetConfig encodes them back. GetConstants must come
 * first: GetConfig refuses the placeholder scales of 1 and also sizes the echoes result.
 * PollEchoes reads a ready flag, a header and the detection records, places them in space and
 * swaps the echoes result; a failure sets mResyncRequested, so the next poll first writes the
 * resync transaction mode. Firmware, FPGA and ASIC-patch images go through an update-command
 * register with per-block status and CRC checks.
 */
#include "device/KsSensorBelun.h"

#include "connection/KsChecksums.h"
#include "connection/KsConnectionUniversal.h"
#include "connection/KsIntelHex.h"
#include "connection/KsTxbFileReader.h"
#include "connection/TxComException.h"
#include "connection/TxConfigException.h"
#include "connection/TxException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "core/KsUtils.h"
#include "device/KsCarrierEnhancedModbus.h"
#include "device/KsPropertyIds.h"
#include "device/KsUpdateCommand.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

namespace KestroDevice {

using KestroConnection::KsConnectionUniversal;
using KestroConnection::KsEcho;
using KestroCore::KsBitFieldProperty;
using KestroCore::KsBoolProperty;
using KestroCore::KsEnumProperty;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroCore::KsTextProperty;
using KestroException::TxConfigException;
using KestroException::TxException;

// Counts polls that found no data since the last frame. It is static, so every instance adds to
// and clears the same counter.
std::atomic<int64_t> KsSensorBelun::sNotReadyPolls{0};
// Holds the length of the last no-data run before a frame, which NotReady compares against. The
// value -1 means no run is known and disarms the check.
std::atomic<int64_t> KsSensorBelun::sThresholdBase{-1};

namespace {

constexpr uint32_t INFO = KsProperty::CAT_INFO;
constexpr uint32_t CALIB = KsProperty::CAT_CALIBRATION;
constexpr uint32_t CONF = KsProperty::CAT_CONFIGURATION;
constexpr uint32_t CONST = KsProperty::CAT_CONSTANT;
// Retry count passed to most register transfers; several polling and update transfers pass 0 or 1
// instead.
constexpr uint16_t RETRIES = 5;
constexpr uint16_t WRITE_POST_TIMEOUT_MS = 10000;
constexpr uint16_t RECORDS_PRE_READ_TIMEOUT_MS = 5000;
constexpr int32_t COMMAND_READY_TIMEOUT_MS = 4000;
constexpr uint16_t COMMAND_DELAY_MS = 5000;
// Width of every fixed text field in the constants and configuration blocks.
constexpr size_t TEXT_SIZE = 32;
// Largest exponent n for which 1 << n fits uint64_t; used by PowerOfTwo and BuildExponentPairs.
constexpr unsigned MAX_EXPONENT = 63;
// NotReady requests a resync only once a no-data run exceeds both ten times the previous run and
// the previous run plus ten.
constexpr uint32_t NOT_READY_FACTOR = 10;
constexpr uint32_t NOT_READY_MARGIN = 10;

// Reads little-endian: bytes 0x34, 0x12 give 0x1234. Load32 joins two such halves, low half first.
uint16_t Load16(const uint8_t* aData, size_t aAt)
{
    return static_cast<uint16_t>(aData[aAt] | (aData[aAt + 1] << 8));
}

uint32_t Load32(const uint8_t* aData, size_t aAt)
{
    return static_cast<uint32_t>(Load16(aData, aAt)) | (static_cast<uint32_t>(Load16(aData, aAt + 2)) << 16);
}

// Store16 and Store32 write the low bytes first, mirroring Load16 and Load32. Bits of aValue above
// the written width are dropped.
void Store16(uint8_t* aData, size_t aAt, uint64_t aValue)
{
    aData[aAt] = static_cast<uint8_t>(aValue);
    aData[aAt + 1] = static_cast<uint8_t>(aValue >> 8);
}

void Store32(uint8_t* aData, size_t aAt, uint64_t aValue)
{
    Store16(aData, aAt, aValue);
    Store16(aData, aAt + 2, aValue >> 16);
}

// The text of a 32-byte field up to its first zero byte.
std::string Text32(const uint8_t* aData, size_t aAt)
{
    // Stops at the first zero or after 32 bytes, so a field with no zero byte yields all 32
    // characters.
    size_t length = 0;
    while (length < TEXT_SIZE && aData[aAt + length] != 0) {
        ++length;
    }
    return std::string(reinterpret_cast<const char*>(aData + aAt), length);
}

// 2^aExponent, refused with a clear error when it does not fit 64 bits.
uint64_t PowerOfTwo(uint64_t aExponent, const char* aWhat)
{
    // Exponent 63 gives 2^63. An exponent of 64 or more throws std::out_of_range naming aWhat,
    // instead of a shift past the type's width, which C++ leaves undefined.
    if (aExponent > MAX_EXPONENT) {
        throw std::out_of_range(std::string(aWhat) + ": exponent " + std::to_string(aExponent) +
                                " above " + std::to_string(MAX_EXPONENT) + ".");
    }
    return uint64_t{1} << aExponent;
}

template <typename P>
P* Add(KsPropertiesContainer& aContainer, std::unique_ptr<P> aProperty)
{
    // release() runs only after AddProperty succeeds, so if AddProperty throws, the unique_ptr
    // still owns the property and deletes it.
    aContainer.AddProperty(aProperty.get(), false);
    return aProperty.release();
}

void AddText(KsPropertiesContainer& aC, uint32_t aId, uint32_t aCat, uint32_t aFeat, const std::string& aDesc)
{
    Add(aC, std::make_unique<KsTextProperty>(aCat, aFeat, aId, 0, TEXT_SIZE, KsTextProperty::ENCODING_ASCII, aDesc));
}

void AddInt(KsPropertiesContainer& aC, uint32_t aId, const std::string& aDesc, uint32_t aCat, uint32_t aFeat,
            uint32_t aSize, bool aSigned = false)
{
    Add(aC, std::make_unique<KsIntegerProperty>(aCat, aFeat, aId, 0, aSize, aDesc, aSigned));
}

void AddFloat(KsPropertiesContainer& aC, uint32_t aId, const std::string& aDesc, uint32_t aCat, uint32_t aFeat,
              uint32_t aDecimals)
{
    Add(aC, std::make_unique<KsFloatProperty>(aCat, aFeat, aId, 0, 4, 0, aDecimals, aDesc));
}

void AddBool(KsPropertiesContainer& aC, uint32_t aId, const std::string& aDesc)
{
    Add(aC, std::make_unique<KsBoolProperty>(CONF, 3, aId, 0, aDesc));
}

void AddBits(KsPropertiesContainer& aC, uint32_t aId, const std::string& aDesc, uint32_t aCat, uint32_t aFeat,
             uint32_t aSize)
{
    Add(aC, std::make_unique<KsBitFieldProperty>(aCat, aFeat, aId, 0, aSize, aDesc));
}

void AddEnum(KsPropertiesContainer& aC, uint32_t aId, const std::string& aDesc, uint32_t aCat, uint32_t aFeat,
             uint32_t aSize)
{
    Add(aC, std::make_unique<KsEnumProperty>(aCat, aFeat, aId, 0, aSize, true, aDesc));
}

// Each Force helper looks the property up by id, forces its value under the property's lock and
// marks it clean. Values taken from the device therefore leave no pending change behind.
void ForceInt(KsPropertiesContainer& aC, uint32_t aId, int64_t aValue)
{
    KsIntegerProperty* property = aC.GetIntegerProperty(aId);
    auto lock = property->Lock();
    property->ForceValue(0, aValue);
    property->SetClean();
}

void ForceText(KsPropertiesContainer& aC, uint32_t aId, const std::string& aText)
{
    KsTextProperty* property = aC.GetTextProperty(aId);
    auto lock = property->Lock();
    property->ForceValue(0, aText);
    property->SetClean();
}

void ForceBits(KsPropertiesContainer& aC, uint32_t aId, uint64_t aValue)
{
    KsBitFieldProperty* property = aC.GetBitFieldProperty(aId);
    auto lock = property->Lock();
    property->ForceValue(0, aValue);
    property->SetClean();
}

// The count is set to 2 before writing, so a limit property carries exactly the pair that
// BuildExponentPairs looks for.
void ForcePair(KsPropertiesContainer& aC, uint32_t aId, uint8_t aFirst, uint8_t aSecond)
{
    KsIntegerProperty* property = aC.GetIntegerProperty(aId);
    auto lock = property->Lock();
    property->SetCount(2);
    property->ForceValue(0, aFirst);
    property->ForceValue(1, aSecond);
    property->SetClean();
}

// Element 0 of an integer property; 0 while it holds no element.
uint64_t UnsignedOf(KsPropertiesContainer& aC, uint32_t aId)
{
    KsIntegerProperty* property = aC.GetIntegerProperty(aId);
    auto lock = property->Lock();
    // A property with no element reads as 0 instead of being indexed, so a scale that was never
    // set does not throw here.
    return property->Count() == 0 ? 0 : property->ValueT<uint64_t>(0);
}

void SetScale(KsPropertiesContainer& aC, uint32_t aId, uint64_t aScale)
{
    // Float scales are 32 bits; any higher bits of aScale are cut off by the cast.
    aC.GetFloatProperty(aId)->SetScale(static_cast<uint32_t>(aScale));
}

void SetIntLimits(KsPropertiesContainer& aC, uint32_t aId, int64_t aMinimum, int64_t aMaximum)
{
    KsIntegerProperty* property = aC.GetIntegerProperty(aId);
    auto lock = property->Lock();
    property->SetLimits(aMinimum, aMaximum);
}

// The exponent pairs (v, 2^v) of an enum from a limit pair, or the default
// range while neither limits nor pairs exist.
void BuildExponentPairs(KsPropertiesContainer& aC, uint32_t aEnumId, uint32_t aLimitsId, uint64_t aDefaultLast)
{
    // Example: limits (2, 5) clear the enum and add 2:"4", 3:"8", 4:"16" and 5:"32". Without a
    // limit pair, an enum that already has pairs is left as it is, and an empty one gets 0 to
    // aDefaultLast. Limits with first above last leave the enum empty.
    uint64_t first = 0;
    uint64_t last = aDefaultLast;
    bool limited = false;
    {
        KsIntegerProperty* limits = aC.GetIntegerProperty(aLimitsId);
        auto lock = limits->Lock();
        if (limits->Count() == 2) {
            first = limits->ValueT<uint64_t>(0);
            last = limits->ValueT<uint64_t>(1);
            limited = true;
        }
    }
    // An upper limit above 63 throws here, before ClearEnum, so the enum keeps its earlier pairs
    // and the loop below never runs toward the top of uint64_t.
    if (limited && last > MAX_EXPONENT) {
        PowerOfTwo(last, "Exponent limits");
    }
    KsEnumProperty* property = aC.GetEnumProperty(aEnumId);
    auto lock = property->Lock();
    if (limited) {
        property->ClearEnum();
    } else if (property->EnumSize() != 0) {
        return;
    }
    // The limits lock was released above; only the enum's lock is held while its pairs are added.
    for (uint64_t v = first; v <= last; ++v) {
        property->AddEnumPair(v, std::to_string(PowerOfTwo(v, "Exponent limits")));
    }
}

} // namespace

// InitProperties runs before mConnection is set. A connection that is not a KsConnectionUniversal
// leaves mConnection null, and every register access then throws from Connection().
KsSensorBelun::KsSensorBelun(KestroConnection::KsConnection* aConnection, bool aMostDerived)
    : KsSensor(aMostDerived ? aConnection : nullptr, nullptr)
{
    InitProperties();
    mConnection = dynamic_cast<KsConnectionUniversal*>(aConnection);
}

KsSensorBelun::~KsSensorBelun() = default;

// Adds this model's properties in three places: the device container, the echoes result (current
// LED power) and the states result's container (temperatures, CPU load and backup flag). Each id
// can be added only once; a duplicate id makes the container refuse it.
void KsSensorBelun::InitProperties()
{
    KsPropertiesContainer& c = *GetProperties();
    AddText(c, ID_DEVICE_NAME, CONF, 3, "Device Name");
    AddText(c, ID_PART_NUMBER, INFO, 2, "Part Number");
    AddText(c, ID_SOFTWARE_PART_NUMBER, INFO, 2, "Software Part Number");
    AddText(c, ID_MANUFACTURER, INFO, 2, "Manufacturer Name");
    AddText(c, ID_SERIAL_NUMBER, INFO, 2, "Serial Number");
    AddText(c, ID_BUILD_DATE, INFO, 2, "Build Date");
    AddText(c, ID_FIRMWARE_VERSION, INFO, 2, "Firmware Version");
    AddText(c, ID_BOOTLOADER_VERSION, INFO, 2, "Bootloader Version");
    AddText(c, ID_ASIC_VERSION, INFO, 2, "Asic Version");
    AddText(c, ID_FPGA_VERSION, INFO, 2, "FPGA Version");
    AddText(c, ID_GROUP_ID, INFO, 2, "Group ID Number");

    AddInt(c, ID_REFERENCE_SEGMENTS, "Number of reference segment", CONST, 2, 2);
    AddInt(c, ID_ACCUMULATION_LIMITS, "Accumulation exponent limits", INFO, 2, 1);
    AddInt(c, ID_OVERSAMPLING_LIMITS, "Oversampling exponent limits", INFO, 2, 1);
    AddInt(c, ID_BASE_POINT_COUNT, "Base Point Count", CONF, 3, 1);
    AddInt(c, ID_NUMBER_SAMPLE_MAX, "Number Sample Max", CONST, 2, 2);
    AddInt(c, ID_MAX_DETECTION_PER_SEGMENT, "Max Detection per Segment", INFO, 2, 1);
    AddInt(c, ID_DISTANCE_SCALE, "Distance Scale", CONST, 2, 4);
    AddInt(c, ID_RAW_AMPLITUDE_SCALE_BITS, "Raw Amplitude Scale Bits", CONST, 0, 1);
    AddInt(c, ID_RAW_AMPLITUDE_SCALE, "Raw Amplitude Scale", CONST, 2, 4);
    AddInt(c, ID_FILTERED_AMPLITUDE_SCALE, "Filtered Amplitude Scale", CONST, 2, 4);
    AddInt(c, ID_FILTERED_AMPLITUDE_SCALE_BITS, "Filtered Amplitude Scale Bits", CONST, 0, 1);
    AddInt(c, ID_SMOOTHING, "Smoothing", CONF, 3, 1, true);
    AddInt(c, ID_PULSE_FREQUENCY, "Pulse Frequency", CONST, 2, 4);
    AddInt(c, ID_CPU_LOAD_SCALE, "CPU Load Scale", CONST, 2, 4);
    AddInt(c, ID_TEMPERATURE_SCALE, "Temperature Scale", CONST, 2, 4);
    AddInt(c, ID_CHANGE_DELAY_FRAME, "Change Delay (Frame)", CONF, 3, 2);
    AddInt(c, ID_CHANGE_DELAY_CHANNEL, "Change Delay (Channel)", CONF, 3, 1);
    AddInt(c, ID_LEARNED_TRACE_OPTIONS, "Learned Trace Options", INFO, 2, 1);
    AddInt(c, ID_LED_POWER_COUNT, "Led Power Count", INFO, 0, 1);
    AddInt(c, ID_AVAILABLE_LED_POWER, "Available emitter power", CONST, 2, 1);
    // Added to the echoes result rather than the device container, so PollEchoes can set it for
    // each frame through SetPropertyUnsigned.
    GetResultEchoes()->AddProperty(new KsIntegerProperty(INFO, 2, ID_CURRENT_LED_POWER, 0, 2, "Current Led power",
                                                         false));

    AddFloat(c, ID_BASE_SAMPLE_DISTANCE, "Base Sample Distance", CONST, 2, 3);
    AddFloat(c, ID_THRESHOLD_OFFSET, "Threshold Offset", CONF, 3, 2);
    AddFloat(c, ID_REAL_DISTANCE_OFFSET, "Real Distance Offset", CONST, 2, 3);
    AddFloat(c, ID_X_POSITION, "X Position", CONF, 3, 3);
    AddFloat(c, ID_Y_POSITION, "Y Position", CONF, 3, 3);
    AddFloat(c, ID_Z_POSITION, "Z Position", CONF, 3, 3);
    AddFloat(c, ID_YAW, "Yaw Rotation", CONF, 3, 3);
    AddFloat(c, ID_PITCH, "Pitch Rotation", CONF, 3, 3);
    AddFloat(c, ID_ROLL, "Roll Rotation", CONF, 3, 3);
    AddFloat(c, ID_TIME_BASE_DELAYS, "Time base delays", CALIB, 3, 3);
    AddFloat(c, ID_COMPENSATIONS, "Compensations", CALIB, 3, 3);
    KsPropertiesContainer& states = GetResultStates()->GetProperties();
    AddFloat(states, ID_SYSTEM_TEMPERATURE, "System Temperature", INFO, 2, 1);
    AddFloat(states, ID_PREDICTED_TEMPERATURE, "System Predicted Temperature", INFO, 2, 1);
    AddFloat(states, ID_CPU_LOAD, "CPU Load", INFO, 2, 1);

    AddBool(c, ID_SMOOTHING_ENABLE, "Smoothing Enable");
    AddBool(c, ID_CROSSTALK_ECHO_REMOVAL, "Crosstalk Echo Removal Enable");
    AddBool(c, ID_CROSSTALK_REMOVAL, "Crosstalk Removal Enable");
    AddBool(c, ID_SATURATION_COMPENSATION, "Saturation Compensation Enable");
    AddBool(c, ID_OVERSHOOT_MANAGEMENT, "Overshoot Management Enable");
    AddBool(c, ID_DEMERGING, "Demerging Enable");
    AddBool(c, ID_STATIC_NOISE_REMOVAL, "Static Noise Removal Enable");

    AddBits(c, ID_OPTIONS, "Options", CONST, 2, 4);
    AddBits(c, ID_REFERENCE_SEGMENT_MASK, "Reference Segment Mask", CONST, 2, 4);
    AddBits(c, ID_SEGMENT_ENABLE, "Segment Enable", CONF, 3, 4);
    AddBits(c, ID_AUTO_LED_POWER, "Auto Led Power Enable", CONF, 3, 1);
    AddBits(c, ID_TEMPERATURE_COMPENSATION,
            "Temperature compensation. Possible value are 0 (no compensation), 1 (reference pulse), 2( "
            "compensation table)",
            CONF, 3, 1);
    {
        KsBitFieldProperty* compensation = c.GetBitFieldProperty(ID_TEMPERATURE_COMPENSATION);
        auto lock = compensation->Lock();
        compensation->SetExclusiveBits(3);
    }

    AddEnum(c, ID_ACCUMULATION_EXPONENT, "Accumulation Exponent", CONF, 3, 1);
    AddEnum(c, ID_OVERSAMPLING_EXPONENT, "Oversampling Exponent", CONF, 3, 1);
    AddEnum(c, ID_LED_INTENSITY, "Led Intensity %", CONF, 3, 2);
    // Lives in the states container. GetStates fills it from the backup flag register, and the
    // three pairs name the values 0 to 2.
    AddEnum(states, ID_CALIBRATION_BACKUP_FLAG, "Calibration Backup Flag", INFO, 2, 4);
    {
        KsEnumProperty* flag = states.GetEnumProperty(ID_CALIBRATION_BACKUP_FLAG);
        auto lock = flag->Lock();
        flag->AddEnumPair(0, "Invalid");
        flag->AddEnumPair(1, "Factory backup");
        flag->AddEnumPair(2, "User backup");
    }

    // The scales read 1 until the constants are read.
    ForceInt(c, ID_DISTANCE_SCALE, 1);
    // GetConfig refuses to run while either scale still holds this placeholder.
    ForceInt(c, ID_RAW_AMPLITUDE_SCALE, 1);
    // Starts as the plain universal protocol; SetCarrier switches it to the carrier kind.
    ForceInt(c, KsPropertyIds::ID_CONNECTION_TYPE, PROTOCOL_UNIVERSAL);
}

// Only one carrier can be set, and a second call throws before its argument is looked at. The
// carrier's properties are merged first, and ownership is taken only once that succeeds. So if
// AddProperties throws, the caller still owns aCarrier and the connection type is unchanged.
void KsSensorBelun::SetCarrier(KsCarrierEnhancedModbus* aCarrier)
{
    if (mCarrier != nullptr) {
        throw std::logic_error("Carrier already set");
    }
    if (aCarrier == nullptr) {
        throw std::invalid_argument("Carrier pointer not valid.");
    }
    GetProperties()->AddProperties(*aCarrier->GetProperties());
    mCarrier.reset(aCarrier);
    ForceInt(*GetProperties(), KsPropertyIds::ID_CONNECTION_TYPE, PROTOCOL_UNIVERSAL_WITH_CARRIER);
}

// ---- Register access ---------------------------------------------------------

KsConnectionUniversal& KsSensorBelun::Connection() const
{
    if (mConnection == nullptr) {
        throw std::runtime_error("No connection associated to the device.");
    }
    return *mConnection;
}

// Returns the connection's answer buffer without copying. Callers that go on to other transfers
// copy the bytes out first, as GetConstants and GetConfig do.
const uint8_t* KsSensorBelun::ReadBlock(uint32_t aAddress, uint32_t aSize, uint16_t aRetries,
                                        uint16_t aPreReadTimeout)
{
    KsConnectionUniversal& connection = Connection();
    connection.Read(KsConnectionUniversal::OP_READ, aAddress, aSize, aRetries, aPreReadTimeout);
    uint8_t* command = nullptr;
    uint8_t* answer = nullptr;
    connection.GetInternalBuffers(command, answer);
    return answer;
}

void KsSensorBelun::WriteBlock(uint32_t aAddress, const uint8_t* aData, uint32_t aSize)
{
    // A plain write: the caller holds the write-enable bracket.
    Connection().WriteRaw(KsConnectionUniversal::OP_WRITE, aAddress, aData, aSize, RETRIES, WRITE_POST_TIMEOUT_MS, 0,
                          0);
}

// ---- Constants -------------------------------------------------------------

void KsSensorBelun::GetConstants()
{
    // Copied into a local array at once, so the decoding below, and the carrier's reads after it,
    // do not depend on the connection's buffer.
    const uint8_t* d = ReadBlock(CONSTANTS_ADDRESS, CONSTANTS_SIZE, RETRIES);
    std::array<uint8_t, CONSTANTS_SIZE> b{};
    std::memcpy(b.data(), d, b.size());
    KsPropertiesContainer& c = *GetProperties();

    // Constants block as decoded here: ten 32-byte texts from 0, device type at 320, options 322,
    // accumulation and oversampling limit pairs 326 to 329, base point limits 330 and 331,
    // vertical, horizontal and reference segments 332, 334 and 336, base sample distance 338,
    // reference mask 342, sample maximum 346, detections per segment 353, distance scale 354, raw
    // amplitude bits 358 and scale 359, smoothing limits 363 and 365, threshold limits 367 and
    // 371, change delay limits 376 to 383, trace options 384, CPU load scale 385.
    ForceInt(c, KsPropertyIds::ID_DEVICE_TYPE, Load16(b.data(), 320));
    // The texts lie back to back in this order, text i starting at byte 32 * i.
    const uint32_t texts[] = {ID_PART_NUMBER,  ID_SOFTWARE_PART_NUMBER, ID_SERIAL_NUMBER,      ID_MANUFACTURER,
                              ID_GROUP_ID,     ID_BUILD_DATE,           ID_FIRMWARE_VERSION,   ID_BOOTLOADER_VERSION,
                              ID_ASIC_VERSION, ID_FPGA_VERSION};
    for (size_t i = 0; i < std::size(texts); ++i) {
        ForceText(c, texts[i], Text32(b.data(), 32 * i));
    }
    ForceBits(c, ID_OPTIONS, Load32(b.data(), 322));
    ForcePair(c, ID_ACCUMULATION_LIMITS, b[326], b[327]);
    ForcePair(c, ID_OVERSAMPLING_LIMITS, b[328], b[329]);
    ForceInt(c, KsPropertyIds::ID_VERTICAL_SEGMENTS, Load16(b.data(), 332));
    ForceInt(c, KsPropertyIds::ID_HORIZONTAL_SEGMENTS, Load16(b.data(), 334));
    ForceInt(c, ID_REFERENCE_SEGMENTS, Load16(b.data(), 336));
    ForceInt(c, ID_NUMBER_SAMPLE_MAX, Load16(b.data(), 346));
    ForceBits(c, ID_REFERENCE_SEGMENT_MASK, Load32(b.data(), 342));
    ForceInt(c, ID_MAX_DETECTION_PER_SEGMENT, b[353]);
    ForceInt(c, ID_DISTANCE_SCALE, Load32(b.data(), 354));
    ForceInt(c, ID_RAW_AMPLITUDE_SCALE_BITS, b[358]);
    ForceInt(c, ID_RAW_AMPLITUDE_SCALE, Load32(b.data(), 359));
    ForceInt(c, ID_CPU_LOAD_SCALE, Load32(b.data(), 385));
    ForceInt(c, ID_LEARNED_TRACE_OPTIONS, b[384]);

    // Only limits are set here; the configuration values themselves come from GetConfig. The
    // smoothing limits are signed 16-bit, so 0xFFF6 becomes -10.
    SetIntLimits(c, ID_BASE_POINT_COUNT, b[330], b[331]);
    SetIntLimits(c, ID_SMOOTHING, static_cast<int16_t>(Load16(b.data(), 363)),
                 static_cast<int16_t>(Load16(b.data(), 365)));
    SetIntLimits(c, ID_CHANGE_DELAY_FRAME, Load16(b.data(), 376), Load16(b.data(), 378));
    SetIntLimits(c, ID_CHANGE_DELAY_CHANNEL, b[382], b[383]);
    {
        // The threshold offset's limits are raw signed 32-bit values, under the raw amplitude
        // scale read at 359.
        KsFloatProperty* threshold = c.GetFloatProperty(ID_THRESHOLD_OFFSET);
        threshold->SetScale(Load32(b.data(), 359));
        auto lock = threshold->Lock();
        threshold->SetRawLimits(static_cast<int32_t>(Load32(b.data(), 367)),
                                static_cast<int32_t>(Load32(b.data(), 371)));
    }
    {
        // The base sample distance is stored as a raw value under the distance scale read at 354.
        KsFloatProperty* base = c.GetFloatProperty(ID_BASE_SAMPLE_DISTANCE);
        base->SetScale(Load32(b.data(), 354));
        auto lock = base->Lock();
        base->ForceRawValue(0, static_cast<int32_t>(Load32(b.data(), 338)));
    }
    SetScale(GetResultStates()->GetProperties(), ID_CPU_LOAD, Load32(b.data(), 385));

    // Kept in 16 bits as the sensor counts it; the product itself is formed
    // unsigned so that it cannot overflow.
    mTotalSegmentCount = static_cast<uint16_t>(uint32_t{Load16(b.data(), 332)} * Load16(b.data(), 334) +
                                               Load16(b.data(), 336));
    // The product is formed in 32 bits and then cut to 16. For example, 16 horizontal by 1
    // vertical plus 1 reference gives 17, while 300 by 300 plus 0 gives 90000, which wraps to
    // 24464. GetCalib reads this many time base delays, and PollEchoes refuses headers that count
    // more than six records per segment.
    mTraceChannelCapacity = mTotalSegmentCount;

    // The carrier's constants are read before UpdateConstants derives scales and limits from the
    // values forced above.
    if (mCarrier != nullptr) {
        mCarrier->GetConstants();
    }
    UpdateConstants();
}

// Reads only properties and makes no transfer, so it can run again whenever the constants change.
void KsSensorBelun::UpdateConstants()
{
    KsPropertiesContainer& c = *GetProperties();
    const uint64_t distanceScale = UnsignedOf(c, ID_DISTANCE_SCALE);
    // The distance-like floats, including the horizontal field of view, share the distance scale.
    for (uint32_t id : {ID_BASE_SAMPLE_DISTANCE, ID_REAL_DISTANCE_OFFSET, KsPropertyIds::ID_HORIZONTAL_FOV,
                        ID_TIME_BASE_DELAYS, ID_COMPENSATIONS}) {
        SetScale(c, id, distanceScale);
    }
    SetScale(c, ID_THRESHOLD_OFFSET, UnsignedOf(c, ID_RAW_AMPLITUDE_SCALE));
    SetScale(GetResultStates()->GetProperties(), ID_CPU_LOAD, UnsignedOf(c, ID_CPU_LOAD_SCALE));

    const uint64_t horizontal = UnsignedOf(c, KsPropertyIds::ID_HORIZONTAL_SEGMENTS);
    // One bit per horizontal segment plus one: 16 segments give 2^17 - 1 = 131071. A horizontal
    // count of 63 or more throws from PowerOfTwo.
    const uint64_t limit = PowerOfTwo(horizontal + 1, "Segment Enable limit") - 1;
    {
        KsBitFieldProperty* enable = c.GetBitFieldProperty(ID_SEGMENT_ENABLE);
        auto lock = enable->Lock();
        enable->SetLimit(limit);
    }
    // Used only when the device gave no limit pair and the enum is empty: accumulation exponents 0
    // to 10 and oversampling exponents 0 to 5.
    BuildExponentPairs(c, ID_ACCUMULATION_EXPONENT, ID_ACCUMULATION_LIMITS, 10);
    BuildExponentPairs(c, ID_OVERSAMPLING_EXPONENT, ID_OVERSAMPLING_LIMITS, 5);
    UpdateLedIntensityList();
}

// Clears the intensity enum, then adds one pair per available power value, labelled with its
// decimal text (50 gives "50"). The two properties' locks are taken one at a time and never held
// together.
void KsSensorBelun::UpdateLedIntensityList()
{
    KsPropertiesContainer& c = *GetProperties();
    KsEnumProperty* intensity = c.GetEnumProperty(ID_LED_INTENSITY);
    KsIntegerProperty* levels = c.GetIntegerProperty(ID_AVAILABLE_LED_POWER);
    {
        auto lock = intensity->Lock();
        intensity->ClearEnum();
    }
    size_t count = 0;
    {
        auto lock = levels->Lock();
        // The count is read once; each value is then read under a fresh lock.
        count = levels->Count();
    }
    for (size_t i = 0; i < count; ++i) {
        uint64_t value = 0;
        {
            auto lock = levels->Lock();
            value = levels->ValueT<uint64_t>(i);
        }
        auto lock = intensity->Lock();
        intensity->AddEnumPair(value, std::to_string(value));
    }
}

// ---- Configuration ---------------------------------------------------------

void KsSensorBelun::GetConfig()
{
    KsPropertiesContainer& c = *GetProperties();
    // InitProperties forces both scales to 1, so a 1 here is taken to mean that GetConstants has
    // not run.
    if (UnsignedOf(c, ID_DISTANCE_SCALE) == 1) {
        throw TxConfigException("Distance scale should not be 1. Call GetConstants first.", false);
    }
    if (UnsignedOf(c, ID_RAW_AMPLITUDE_SCALE) == 1) {
        throw TxConfigException("Amplitude scale should not be 1. Call GetConstants first.", false);
    }
    const uint64_t distanceScale = UnsignedOf(c, ID_DISTANCE_SCALE);
    const uint64_t rawScale = UnsignedOf(c, ID_RAW_AMPLITUDE_SCALE);

    std::array<uint8_t, CONFIG_SIZE> b{};
    // Config block as decoded here: name at 0, accumulation and oversampling exponents 32 and 33,
    // base point count 34, segment enable 35, yaw, pitch and roll 43, 47 and 51, X, Y and Z 55, 59
    // and 63, smoothing 67 and its three flags 68 to 70, threshold 71, LED intensity 75, auto LED
    // power 76, change delays 77 and 79, demerging and static noise flags 80 and 81.
    std::memcpy(b.data(), ReadBlock(CONFIG_ADDRESS, CONFIG_SIZE, RETRIES), b.size());
    {
        KsTextProperty* name = c.GetTextProperty(ID_DEVICE_NAME);
        auto lock = name->Lock();
        name->SetValue(0, Text32(b.data(), 0));
        name->SetClean();
    }
    const auto setEnum = [&](uint32_t aId, uint64_t aValue) {
        KsEnumProperty* property = c.GetEnumProperty(aId);
        auto lock = property->Lock();
        property->SetValue(0, aValue);
        property->SetClean();
    };
    const auto setInt = [&](uint32_t aId, int64_t aValue) {
        KsIntegerProperty* property = c.GetIntegerProperty(aId);
        auto lock = property->Lock();
        property->SetValue(0, aValue);
        property->SetClean();
    };
    const auto setBits = [&](uint32_t aId, uint64_t aValue) {
        KsBitFieldProperty* property = c.GetBitFieldProperty(aId);
        auto lock = property->Lock();
        property->SetValue(0, aValue);
        property->SetClean();
    };
    // The four bytes are copied as they lie in the block, so they are read in the host's float
    // format.
    const auto setFloat = [&](uint32_t aId, size_t aAt) {
        float value = 0;
        std::memcpy(&value, b.data() + aAt, sizeof(value));
        KsFloatProperty* property = c.GetFloatProperty(aId);
        auto lock = property->Lock();
        property->SetValue(0, value);
        property->SetClean();
    };
    // Only a byte of exactly 1 reads as true; 2 or 255 read as false.
    const auto setBool = [&](uint32_t aId, uint8_t aByte) {
        KsBoolProperty* property = c.GetBoolProperty(aId);
        auto lock = property->Lock();
        property->SetValue(0, aByte == 1);
        property->SetClean();
    };
    // These go through SetValue, unlike the Force helpers. As the LED intensity handling below
    // shows, SetValue can throw, and an exception here ends GetConfig with the later properties
    // not updated.
    setEnum(ID_ACCUMULATION_EXPONENT, b[32]);
    setEnum(ID_OVERSAMPLING_EXPONENT, b[33]);
    setInt(ID_BASE_POINT_COUNT, b[34]);
    setBits(ID_SEGMENT_ENABLE, Load32(b.data(), 35));
    setFloat(ID_X_POSITION, 55);
    setFloat(ID_Y_POSITION, 59);
    setFloat(ID_Z_POSITION, 63);
    setFloat(ID_YAW, 43);
    setFloat(ID_PITCH, 47);
    setFloat(ID_ROLL, 51);
    // The byte is signed, so 0xF6 becomes -10.
    setInt(ID_SMOOTHING, static_cast<int8_t>(b[67]));
    setBool(ID_SMOOTHING_ENABLE, b[68]);
    setBool(ID_SATURATION_COMPENSATION, b[69]);
    setBool(ID_OVERSHOOT_MANAGEMENT, b[70]);
    {
        KsFloatProperty* threshold = c.GetFloatProperty(ID_THRESHOLD_OFFSET);
        threshold->SetScale(static_cast<uint32_t>(rawScale));
        auto lock = threshold->Lock();
        threshold->SetRawValue(0, static_cast<int32_t>(Load32(b.data(), 71)));
        threshold->SetClean();
    }
    setBits(ID_AUTO_LED_POWER, b[76]);
    setInt(ID_CHANGE_DELAY_FRAME, Load16(b.data(), 77));
    setInt(ID_CHANGE_DELAY_CHANNEL, b[79]);
    setBool(ID_DEMERGING, b[80]);
    setBool(ID_STATIC_NOISE_REMOVAL, b[81]);
    // Kept aside until the LED level list has been reread below, because the value is checked
    // against that list.
    const uint8_t ledIntensity = b[75];

    // Horizontal field of view.
    {
        // Five bytes are read with no retries, and the raw value sits at byte 1. It is forced
        // under the distance scale from the constants.
        const uint8_t* fov = ReadBlock(HORIZONTAL_FOV_ADDRESS, 5, 0);
        const int32_t raw = static_cast<int32_t>(Load32(fov, 1));
        KsFloatProperty* property = c.GetFloatProperty(KsPropertyIds::ID_HORIZONTAL_FOV);
        property->SetScale(static_cast<uint32_t>(distanceScale));
        auto lock = property->Lock();
        property->ForceRawValue(0, raw);
        property->SetClean();
    }
    // Filtered amplitude scale.
    const uint8_t filteredBits = ReadBlock(FILTERED_BITS_ADDRESS, 1, RETRIES)[0];
    // The filtered scale is 2 to the power of the filtered bits plus the raw amplitude bits from
    // the constants: 4 and 12 give 2^16 = 65536. A sum above 63 throws.
    ForceInt(c, ID_FILTERED_AMPLITUDE_SCALE_BITS, filteredBits);
    const uint64_t filteredScale =
        PowerOfTwo(uint64_t{filteredBits} + UnsignedOf(c, ID_RAW_AMPLITUDE_SCALE_BITS), "Filtered Amplitude Scale");
    {
        KsIntegerProperty* property = c.GetIntegerProperty(ID_FILTERED_AMPLITUDE_SCALE);
        auto lock = property->Lock();
        property->ForceValueUnsigned(0, filteredScale);
        property->SetClean();
    }
    // LED levels.
    const uint8_t ledCount = ReadBlock(LED_POWER_COUNT_ADDRESS, 3, RETRIES)[2];
    // The count comes from byte 2 of a three-byte read. ReadLedLevels caps it, then rebuilds both
    // the available levels and the intensity enum.
    ForceInt(c, ID_LED_POWER_COUNT, ledCount);
    ReadLedLevels();

    {
        KsEnumProperty* intensity = c.GetEnumProperty(ID_LED_INTENSITY);
        auto lock = intensity->Lock();
        // A device intensity that is not one of the listed levels makes SetValue throw. The
        // nearest level is then taken instead, and mLedIntensityAdjusted records that it was
        // changed.
        try {
            intensity->SetValue(0, ledIntensity);
        } catch (const std::exception&) {
            const auto pairs = intensity->GetEnumPairs();
            if (pairs.empty()) {
                throw std::runtime_error("No LED levels available: the LED intensity " +
                                         std::to_string(ledIntensity) + " cannot be set.");
            }
            // Distance is the wrapped 8-bit difference. For levels 25, 50 and 75 and a device
            // value of 60, the differences are 35, 10 and 15, so 50 wins; a level of 250 against 5
            // differs by 11, not 245. Ties go to the later pair because of <=. When every
            // difference is above 100, the first pair is kept.
            size_t best = 0;
            int bestDifference = 100;
            for (size_t i = 0; i < pairs.size(); ++i) {
                const int difference = std::abs(static_cast<int>(static_cast<int8_t>(
                    static_cast<uint8_t>(static_cast<uint8_t>(pairs[i].first) - ledIntensity))));
                if (difference <= bestDifference) {
                    best = i;
                    bestDifference = difference;
                }
            }
            intensity->SetValue(0, pairs[best].first);
            mLedIntensityAdjusted = true;
        }
        intensity->SetClean();
    }
    // Real distance offset.
    {
        // A four-byte read with the value at byte 0. The offset is forced under the distance scale
        // with exactly one element.
        const int32_t raw = static_cast<int32_t>(Load32(ReadBlock(REAL_DISTANCE_OFFSET_ADDRESS, 4, RETRIES), 0));
        KsFloatProperty* property = c.GetFloatProperty(ID_REAL_DISTANCE_OFFSET);
        property->SetScale(static_cast<uint32_t>(distanceScale));
        auto lock = property->Lock();
        property->SetCount(1);
        property->ForceRawValue(0, raw);
        property->SetClean();
    }
    // Temperature compensation.
    {
        KsBitFieldProperty* property = c.GetBitFieldProperty(ID_TEMPERATURE_COMPENSATION);
        {
            auto lock = property->Lock();
            // Cleared first under a short lock, so a bit the device no longer reports does not
            // survive. The two registers are then read outside the lock.
            property->SetValue(0, 0);
        }
        const bool pulse = ReadBlock(TEMP_COMP_PULSE_ADDRESS, 1, RETRIES)[0] != 0;
        const bool table = ReadBlock(TEMP_COMP_TABLE_ADDRESS, 1, RETRIES)[0] != 0;
        auto lock = property->Lock();
        // Bit 0 follows the pulse register and bit 1 the table register; any non-zero byte counts
        // as set.
        if (pulse) {
            property->SetBit(0, 0);
        }
        if (table) {
            property->SetBit(0, 1);
        }
        property->SetClean();
    }
    // Results. A detection list counts its echoes in 16 bits: no frame
    // holds more records than that, whatever the segments could hold.
    const uint64_t records = std::min<uint64_t>(UnsignedOf(c, KsPropertyIds::ID_VERTICAL_SEGMENTS) *
                                                    UnsignedOf(c, KsPropertyIds::ID_HORIZONTAL_SEGMENTS) *
                                                    UnsignedOf(c, ID_MAX_DETECTION_PER_SEGMENT),
                                                MAX_ECHOES_PER_FRAME);
    // Example: 1 vertical by 16 horizontal segments with 6 detections each gives 96 records, which
    // Init receives along with the distance and filtered scales. The states result gets the
    // temperature and CPU load scales.
    GetResultEchoes()->Init(static_cast<uint32_t>(distanceScale), static_cast<uint32_t>(filteredScale),
                            static_cast<uint32_t>(records));
    GetResultStates()->Init(static_cast<uint32_t>(UnsignedOf(c, ID_TEMPERATURE_SCALE)),
                            static_cast<uint32_t>(UnsignedOf(c, ID_CPU_LOAD_SCALE)));

    // The carrier's port settings are read last, after the sensor's own.
    if (mCarrier != nullptr) {
        mCarrier->GetSerialPortConfig();
        mCarrier->GetCanPortConfig();
    }
}

// Reads the full table of MAX_LED_LEVELS bytes but keeps only the first LED power count values,
// with that count capped at the table size.
void KsSensorBelun::ReadLedLevels()
{
    KsPropertiesContainer& c = *GetProperties();
    std::array<uint8_t, MAX_LED_LEVELS> levels{};
    std::memcpy(levels.data(), ReadBlock(LED_LEVELS_ADDRESS, MAX_LED_LEVELS, RETRIES), levels.size());
    const size_t count = std::min<size_t>(UnsignedOf(c, ID_LED_POWER_COUNT), MAX_LED_LEVELS);
    {
        KsEnumProperty* intensity = c.GetEnumProperty(ID_LED_INTENSITY);
        auto lock = intensity->Lock();
        intensity->ClearEnum();
    }
    {
        KsIntegerProperty* available = c.GetIntegerProperty(ID_AVAILABLE_LED_POWER);
        auto lock = available->Lock();
        // SetCount comes before the writes, so the list holds exactly count elements and no level
        // from an earlier, longer list remains.
        available->SetCount(count);
        for (size_t i = 0; i < count; ++i) {
            available->ForceValue(i, levels[i]);
        }
        available->SetClean();
    }
    // The intensity enum, cleared above, is rebuilt from the new list.
    UpdateLedIntensityList();
}

void KsSensorBelun::SetConfig()
{
    // Called only for its check, so a missing connection throws before the block is built.
    Connection();
    KsPropertiesContainer& c = *GetProperties();
    // Zero-filled, so a short name is zero-padded and any byte not set below goes out as 0.
    std::array<uint8_t, CONFIG_SIZE> b{};
    {
        const KsTextProperty* name = c.GetTextProperty(ID_DEVICE_NAME);
        auto lock = name->Lock();
        const std::string text = name->Count() == 0 ? std::string() : name->GetStringValue(0);
        // At most 32 bytes are copied. A 32-character name fills the field with no zero after it,
        // and Text32 reads it back in full.
        std::memcpy(b.data(), text.data(), std::min(text.size(), TEXT_SIZE));
    }
    const auto enumValue = [&](uint32_t aId) -> uint64_t {
        KsEnumProperty* property = c.GetEnumProperty(aId);
        auto lock = property->Lock();
        return property->ValueT<uint64_t>(0);
    };
    const auto intValue = [&](uint32_t aId) -> int64_t {
        KsIntegerProperty* property = c.GetIntegerProperty(aId);
        auto lock = property->Lock();
        return property->Value(0);
    };
    const auto bitsValue = [&](uint32_t aId) -> uint64_t {
        KsBitFieldProperty* property = c.GetBitFieldProperty(aId);
        auto lock = property->Lock();
        return property->ValueT<uint64_t>(0);
    };
    const auto putFloat = [&](uint32_t aId, size_t aAt) {
        KsFloatProperty* property = c.GetFloatProperty(aId);
        auto lock = property->Lock();
        const float value = property->Value(0);
        std::memcpy(b.data() + aAt, &value, sizeof(value));
    };
    const auto boolByte = [&](uint32_t aId) -> uint8_t {
        KsBoolProperty* property = c.GetBoolProperty(aId);
        auto lock = property->Lock();
        return property->Value(0) ? 1 : 0;
    };
    // Offsets mirror GetConfig's decoding. Enum values are written as their raw numbers, cut to
    // one byte.
    b[32] = static_cast<uint8_t>(enumValue(ID_ACCUMULATION_EXPONENT));
    b[33] = static_cast<uint8_t>(enumValue(ID_OVERSAMPLING_EXPONENT));
    b[34] = static_cast<uint8_t>(intValue(ID_BASE_POINT_COUNT));
    Store32(b.data(), 35, bitsValue(ID_SEGMENT_ENABLE));
    // A fixed 1 goes to byte 39, which GetConfig does not read.
    Store32(b.data(), 39, 1);
    putFloat(ID_YAW, 43);
    putFloat(ID_PITCH, 47);
    putFloat(ID_ROLL, 51);
    putFloat(ID_X_POSITION, 55);
    putFloat(ID_Y_POSITION, 59);
    putFloat(ID_Z_POSITION, 63);
    b[67] = static_cast<uint8_t>(intValue(ID_SMOOTHING));
    b[68] = boolByte(ID_SMOOTHING_ENABLE);
    b[69] = boolByte(ID_SATURATION_COMPENSATION);
    b[70] = boolByte(ID_OVERSHOOT_MANAGEMENT);
    {
        KsFloatProperty* threshold = c.GetFloatProperty(ID_THRESHOLD_OFFSET);
        auto lock = threshold->Lock();
        // The threshold goes out as its raw 32-bit value, not as the scaled float.
        Store32(b.data(), 71, static_cast<uint32_t>(threshold->RawValue(0)));
    }
    b[75] = static_cast<uint8_t>(enumValue(ID_LED_INTENSITY));
    b[76] = static_cast<uint8_t>(bitsValue(ID_AUTO_LED_POWER));
    Store16(b.data(), 77, static_cast<uint64_t>(intValue(ID_CHANGE_DELAY_FRAME)));
    b[79] = static_cast<uint8_t>(intValue(ID_CHANGE_DELAY_CHANNEL));
    b[80] = boolByte(ID_DEMERGING);
    b[81] = boolByte(ID_STATIC_NOISE_REMOVAL);
    // The whole block is written at once; the two temperature compensation registers follow as
    // separate transfers.
    WriteBlock(CONFIG_ADDRESS, b.data(), CONFIG_SIZE);

    // Bit 0 goes to the pulse register and bit 1 to the table register, the same way GetConfig
    // reads them.
    const uint64_t compensation = bitsValue(ID_TEMPERATURE_COMPENSATION);
    const uint8_t pulse = static_cast<uint8_t>(compensation & 1);
    const uint8_t table = static_cast<uint8_t>((compensation >> 1) & 1);
    WriteBlock(TEMP_COMP_PULSE_ADDRESS, &pulse, 1);
    WriteBlock(TEMP_COMP_TABLE_ADDRESS, &table, 1);

    if (mCarrier != nullptr) {
        mCarrier->SetSerialPortConfig();
        mCarrier->SetCanPortConfig();
    }
}

// Time base delays are read for mTotalSegmentCount entries, and compensations for the LED power
// count. GetConstants and GetConfig must therefore have run for the counts to be right; a count of
// 0 leaves the property and its restore list empty.
void KsSensorBelun::GetCalib()
{
    KsPropertiesContainer& c = *GetProperties();
    // The raw values read also become the calibration restore point.
    const auto readRaw = [&](uint32_t aId, uint32_t aAddress, size_t aCount, std::vector<uint32_t>& aRestore) {
        // Each entry is four bytes, a little-endian 32-bit raw value.
        const uint8_t* d = ReadBlock(aAddress, static_cast<uint32_t>(4 * aCount), RETRIES);
        std::vector<uint32_t> values(aCount);
        for (size_t i = 0; i < aCount; ++i) {
            values[i] = Load32(d, 4 * i);
        }
        KsFloatProperty* property = c.GetFloatProperty(aId);
        auto lock = property->Lock();
        property->SetCount(aCount);
        for (size_t i = 0; i < aCount; ++i) {
            property->SetRawValue(i, static_cast<int32_t>(values[i]));
        }
        property->SetClean();
        // The values move into the restore list only after the property was updated.
        aRestore = std::move(values);
    };
    readRaw(ID_TIME_BASE_DELAYS, TIME_BASE_DELAYS_ADDRESS, mTotalSegmentCount, mTimeBaseDelayRestore);
    const size_t ledCount = std::min<size_t>(UnsignedOf(c, ID_LED_POWER_COUNT), MAX_LED_LEVELS);
    readRaw(ID_COMPENSATIONS, COMPENSATIONS_ADDRESS, ledCount, mCompensationRestore);
}

// ---- Commands and reset ----------------------------------------------------

void KsSensorBelun::Reset(int aResetType, int /*aResetOptions*/, int /*aValue*/)
{
    // Only the reset type reaches the connection, narrowed to 8 bits; options and value are
    // ignored.
    Connection().Reset(static_cast<uint8_t>(aResetType), 0);
}

// Turns write enable on around the opcode write and turns it off again afterwards, also when the
// write or the ready wait throws; the original exception is then rethrown. With aSleeps set, the
// command is preceded by 10 ms and followed by 1 s.
void KsSensorBelun::RunCommand(uint8_t aOpcode, bool aSleeps)
{
    KsConnectionUniversal& connection = Connection();
    connection.SetWriteEnable(true, RETRIES);
    try {
        if (aSleeps) {
            KestroCore::SleepMilliseconds(10);
        }
        connection.Write(aOpcode, 0, 0, RETRIES, 0, 0, COMMAND_DELAY_MS);
        connection.WaitDeviceReady(COMMAND_READY_TIMEOUT_MS, RETRIES);
    } catch (...) {
        connection.SetWriteEnable(false, RETRIES);
        throw;
    }
    connection.SetWriteEnable(false, RETRIES);
    if (aSleeps) {
        KestroCore::SleepMilliseconds(1000);
    }
}

void KsSensorBelun::ExecuteCommand()
{
    // The main command waits before and after; the secondary command does not.
    RunCommand(OP_EXECUTE, true);
}

void KsSensorBelun::ExecuteSecondaryCommand()
{
    RunCommand(OP_EXECUTE_SECONDARY, false);
}

// ---- Polling ---------------------------------------------------------------

void KsSensorBelun::ResetNotReadyCounters()
{
    // Both counters are static, so this clears them for every instance.
    sNotReadyPolls = 0;
    sThresholdBase = -1;
}

void KsSensorBelun::WriteTransactionMode(uint8_t aValue)
{
    // Writes one byte to the register with the usual retries.
    Connection().WriteRegister(TRANSACTION_MODE_ADDRESS, &aValue, 1, RETRIES);
}

// Counts a poll without data and, once armed, requests a resync when this run grows far past the
// previous one. Example: after a run of 3 polls the resync comes at poll 31, the first above both
// 30 and 13. After a run of 0 it comes at poll 11.
void KsSensorBelun::NotReady()
{
    const int64_t polls = ++sNotReadyPolls;
    int64_t base = sThresholdBase.load();
    if (base >= 0 && polls > NOT_READY_FACTOR * base && polls > base + NOT_READY_MARGIN) {
        // compare_exchange disarms the threshold to -1. Only the caller that wins the exchange
        // sets its resync flag, so one long run, even shared across instances, triggers a single
        // resync.
        if (sThresholdBase.compare_exchange_strong(base, -1)) {
            mResyncRequested = true;
        }
    }
}

void KsSensorBelun::DecodeDetectionRecords(const uint8_t* aData, uint32_t aCount, uint32_t aFilteredScale,
                                           KsEcho* aRecords)
{
    // The base is 512 times the filtered amplitude scale: a scale of 65536 gives 33554432.
    const uint32_t base = 512u * aFilteredScale;
    for (uint32_t i = 0; i < aCount; ++i) {
        const uint8_t* r = aData + DETECTION_RECORD_SIZE * i;
        KsEcho& echo = aRecords[i];
        // Each record holds a signed distance at 0, the amplitude at 4, the channel index at 8 and
        // the flags at 10, all little-endian.
        echo.mDistance = static_cast<int32_t>(Load32(r, 0));
        echo.mAmplitude = Load32(r, 4);
        echo.mBase = base;
        echo.mChannelIndex = Load16(r, 8);
        echo.mFlags = Load16(r, 10);
    }
}

// Connection() runs first, so a missing connection throws without requesting a resync. Any failure
// inside polling sets the flag and rethrows.
bool KsSensorBelun::GetEchoes()
{
    Connection();
    try {
        return PollEchoes();
    } catch (...) {
        mResyncRequested = true;
        throw;
    }
}

bool KsSensorBelun::PollEchoes()
{
    // A pending resync is written before the ready flag is read. The flag is cleared only after
    // that write succeeds.
    if (mResyncRequested) {
        WriteTransactionMode(TRANSACTION_MODE_RESYNC);
        mResyncRequested = false;
    }
    // One attempt with no retries; any value other than 1 counts as a poll without data.
    if (ReadBlock(DATA_READY_ADDRESS, 1, 1)[0] != 1) {
        NotReady();
        return false;
    }
    std::array<uint8_t, DETECTION_RECORD_SIZE> header{};
    std::memcpy(header.data(), ReadBlock(DETECTION_HEADER_ADDRESS, DETECTION_RECORD_SIZE, 1), header.size());
    // A frame has arrived: the length of the not-ready run becomes NotReady's threshold base, and
    // the counter restarts at 0.
    sThresholdBase = sNotReadyPolls.exchange(0);

    const uint32_t timestamp = Load32(header.data(), 0);
    const uint32_t count = Load16(header.data(), 4);
    const uint16_t ledPower = Load16(header.data(), 6);
    KestroConnection::KsResultEchoes* echoes = GetResultEchoes();
    auto& records = echoes->GetEchoes(0);
    // A count above six records per segment or above the result's capacity is treated as no data,
    // and the timestamp is left untouched.
    if (count > 6u * mTotalSegmentCount || count > records.Capacity()) {
        return false;
    }
    // A timestamp equal to the one the echoes result gives for index 1 is treated as no new frame.
    if (timestamp == echoes->GetTimestamp(1)) {
        return false;
    }
    echoes->SetTimestamp(timestamp);

    const uint32_t total = count * DETECTION_RECORD_SIZE;
    // A frame that fits in SINGLE_CHUNK_BYTES is read in one transfer; a larger one is read
    // RECORDS_PER_CHUNK records at a time, the last read shorter. Records are decoded straight
    // into the echoes buffer at their own index.
    const uint32_t perChunk = total <= SINGLE_CHUNK_BYTES ? count : RECORDS_PER_CHUNK;
    KsEcho* out = records.Records().data();
    for (uint32_t first = 0; first < count; first += perChunk) {
        const uint32_t n = std::min(perChunk, count - first);
        const uint8_t* d = ReadBlock(DETECTION_RECORDS_ADDRESS + first * DETECTION_RECORD_SIZE,
                                     n * DETECTION_RECORD_SIZE, 1, RECORDS_PRE_READ_TIMEOUT_MS);
        // The filtered scale is read from its property for each chunk, so a GetConfig between
        // frames takes effect on the next frame.
        const uint32_t filteredScale = static_cast<uint32_t>(UnsignedOf(*GetProperties(), ID_FILTERED_AMPLITUDE_SCALE));
        DecodeDetectionRecords(d, n, filteredScale, out + first);
    }
    echoes->SetEchoCount(count);
    echoes->SetPropertyUnsigned(ID_CURRENT_LED_POWER, ledPower, sizeof ledPower);
    // Runs before the swap, while these echoes are still the ones being filled.
    ComputeCartesianEchoes();
    echoes->Swap();
    return true;
}

void KsSensorBelun::GetStates()
{
    KsConnectionUniversal& connection = Connection();
    KestroConnection::KsResultStates* states = GetResultStates();
    const uint32_t echoTimestamp = GetResultEchoes()->GetTimestamp(1);
    // States are read at most once per echoes timestamp. The timestamp is stored before reading,
    // so after a failed read the same frame is not retried; the next attempt waits for a new
    // echoes timestamp.
    if (states->GetTimestamp() == echoTimestamp) {
        return;
    }
    states->SetTimestamp(echoTimestamp);
    KsPropertiesContainer& p = states->GetProperties();
    try {
        if (mResyncRequested) {
            WriteTransactionMode(TRANSACTION_MODE_RESYNC);
            mResyncRequested = false;
        }
        uint32_t cpuLoad = 0;
        connection.ReadRegister(CPU_LOAD_ADDRESS, &cpuLoad, 4, RETRIES);
        {
            KsFloatProperty* property = p.GetFloatProperty(ID_CPU_LOAD);
            auto lock = property->Lock();
            property->ForceRawValue(0, static_cast<int32_t>(cpuLoad));
        }
        // When the read fails, flag reads are turned off for this instance, the property is forced
        // to 0 ("Invalid") and a TxException is thrown; the outer handler also requests a resync.
        if (mReadCalibrationBackupFlag) {
            uint32_t flag = 0;
            bool failed = false;
            try {
                connection.ReadRegister(BACKUP_FLAG_ADDRESS, &flag, 4, RETRIES);
            } catch (const std::exception&) {
                failed = true;
            }
            KsEnumProperty* property = p.GetEnumProperty(ID_CALIBRATION_BACKUP_FLAG);
            if (failed) {
                mReadCalibrationBackupFlag = false;
                {
                    auto lock = property->Lock();
                    property->ForceValue(0, 0);
                }
                throw TxException("Error to read the calibration backup flag, please update your sensor firmware.");
            }
            auto lock = property->Lock();
            property->ForceValue(0, flag);
        }
    } catch (...) {
        mResyncRequested = true;
        throw;
    }
    // Emitted only when every read succeeded.
    states->EmitSignal(KestroCore::KsObject::NEW_DATA, nullptr);
}

// ---- Software updates ------------------------------------------------------

namespace {

// Timeouts, in milliseconds, for update transfers and ready waits.
constexpr uint16_t UPDATE_POST_TIMEOUT_MS = 10000;
constexpr int32_t BLOCK_READY_TIMEOUT_MS = 10000;
constexpr int32_t FPGA_READY_TIMEOUT_MS = 60000;
constexpr int32_t ERASE_READY_TIMEOUT_MS = 4000;
constexpr uint16_t ERASE_DELAY_MS = 5000;
constexpr int FIRMWARE_BLOCK_ATTEMPTS = 5;
constexpr int FPGA_READ_BACK_REPEATS = 4;
constexpr int FPGA_COMPARE_FAILURES = 4;
// Block status answers after a commit: 10 means the block is written, and 2 makes
// WriteFirmwareImage write the same block again.
constexpr uint8_t STATUS_BLOCK_WRITTEN = 10;
constexpr uint8_t STATUS_BLOCK_AGAIN = 2;

// A null progress property is allowed; values above 100 are written as 100.
void SetProgress(KsIntegerProperty* aProgress, uint64_t aPercent)
{
    if (aProgress == nullptr) {
        return;
    }
    auto lock = aProgress->Lock();
    aProgress->ForceValue(0, static_cast<int64_t>(std::min<uint64_t>(aPercent, 100)));
}

// aDone of aTotal in percent, truncated, never above 100.
uint64_t Percent(uint64_t aDone, uint64_t aTotal)
{
    // Example: 3 of 7 gives 42, and a total of 0 gives 100.
    return aTotal == 0 ? 100 : std::min<uint64_t>(aDone * 100 / aTotal, 100);
}

bool IsCancelled(KestroCore::KsBoolProperty* aCancel)
{
    if (aCancel == nullptr) {
        return false;
    }
    auto lock = aCancel->Lock();
    // A cancel property with no element counts as not cancelled.
    return aCancel->Count() > 0 && aCancel->Value(0);
}

uint16_t Crc16(uint16_t aInit, const uint8_t* aData, size_t aLength)
{
    return KestroConnection::TxComputeCRC16Table(aInit, aData, aLength);
}

} // namespace

// Only the first GetSize() bytes of the fixed-size command block are written, with no retries.
// Callers that omit aPostTimeout get the header's default.
void KsSensorBelun::WriteUpdateCommand(const KsUpdateCommand& aCommand, uint16_t aPostTimeout)
{
    const std::array<uint8_t, KsUpdateCommand::MAXIMUM_SIZE> block = aCommand.GetBytes();
    Connection().WriteRaw(KsConnectionUniversal::OP_WRITE, UPDATE_COMMAND_ADDRESS, block.data(),
                          static_cast<uint32_t>(aCommand.GetSize()), 0, aPostTimeout, 0, 0);
}

const uint8_t* KsSensorBelun::ReadUpdateAnswer(uint32_t aSize)
{
    return ReadBlock(UPDATE_COMMAND_ADDRESS, aSize, 0);
}

// Sends command 0 with aArgument (the image size in WriteFirmwareImage), waits 100 ms, then reads
// a little-endian 16-bit answer from the command register.
uint16_t KsSensorBelun::ReadDeviceCrc(uint32_t aArgument)
{
    WriteUpdateCommand(KsUpdateCommand(0, aArgument, 0, 0));
    KestroCore::SleepMilliseconds(100);
    return Load16(ReadUpdateAnswer(2), 0);
}

// aDestination must have room for the 16 bytes of the answer.
void KsSensorBelun::ReadDeviceInfo(uint8_t* aDestination)
{
    WriteUpdateCommand(KsUpdateCommand(1));
    std::memcpy(aDestination, ReadUpdateAnswer(16), 16);
}

void KsSensorBelun::EnableReadBack(uint32_t aValue)
{
    WriteUpdateCommand(KsUpdateCommand(2, aValue));
}

// Status 0 means the session is open; 3, 4 and any other status throw with their own message.
void KsSensorBelun::OpenFpgaUpdate(uint32_t aAlgorithmSize, uint32_t aDataSize, uint16_t aCrc)
{
    WriteUpdateCommand(KsUpdateCommand(4, 1, aAlgorithmSize, aDataSize, aCrc));
    const uint8_t status = ReadUpdateAnswer(1)[0];
    switch (status) {
    case 0: return;
    case 3: throw std::runtime_error("FPGA update type is unsupported.");
    case 4: throw std::runtime_error("Update session is already opened.");
    default: throw std::runtime_error("Incorrect status: " + std::to_string(status));
    }
}

void KsSensorBelun::CheckFpgaUpdateStatus()
{
    WriteUpdateCommand(KsUpdateCommand(4, 0, 0, 0, 0));
    const uint8_t status = ReadUpdateAnswer(1)[0];
    if (status != 0) {
        throw std::runtime_error("FPGA update status error: " + std::to_string(status));
    }
}

// Sent with a post timeout of 0; WriteFpgaImage then waits up to 60 s for the device to be ready.
void KsSensorBelun::StartFpgaProgramming()
{
    WriteUpdateCommand(KsUpdateCommand(5), 0);
}

// Status 10 means success. Known error codes throw with their text, and any other value throws
// with its number.
void KsSensorBelun::CheckFpgaProgramStatus()
{
    static const std::map<uint8_t, const char*> texts = {
        {2, "Bad CRC-16."},           {11, "Verify failed."},      {12, "Algo file not found."},
        {13, "Data file not found."}, {14, "Wrong version."},      {15, "Algo file error."},
        {16, "Data file error."},     {17, "Device out of memory."},
    };
    WriteUpdateCommand(KsUpdateCommand(6));
    const uint8_t status = ReadUpdateAnswer(1)[0];
    if (status == 10) {
        return;
    }
    const auto text = texts.find(status);
    throw std::runtime_error(text != texts.end() ? std::string(text->second)
                                                 : "Incorect status: " + std::to_string(status));
}

void KsSensorBelun::StartFirmwareUpdate()
{
    WriteUpdateCommand(KsUpdateCommand(7));
    const uint8_t status = ReadUpdateAnswer(1)[0];
    switch (status) {
    case 0: return;
    case 3:
    case 4: throw std::runtime_error("Update session is already opened.");
    case 12: throw std::runtime_error("Out of memory for RAM block.");
    default: throw std::runtime_error("Start firmware update failed with unknown error.");
    }
}

// Tells the device the image offset, length and CRC of the staged bytes; the outcome comes from
// ReadBlockStatus.
void KsSensorBelun::CommitRamBlock(uint32_t aOffset, uint32_t aLength, uint16_t aCrc)
{
    WriteUpdateCommand(KsUpdateCommand(8, aOffset, aLength, aCrc));
}

uint8_t KsSensorBelun::ReadBlockStatus()
{
    WriteUpdateCommand(KsUpdateCommand(9));
    return ReadUpdateAnswer(1)[0];
}

uint8_t KsSensorBelun::CloseFirmwareUpdate()
{
    WriteUpdateCommand(KsUpdateCommand(10));
    return ReadUpdateAnswer(1)[0];
}

// Write enable must already be on. The device is asked first, and if write enable is off the call
// throws before the erase opcode goes out. aRetries applies only to the erase write.
void KsSensorBelun::EraseChip(uint16_t aRetries)
{
    KsConnectionUniversal& connection = Connection();
    if (!connection.IsWriteEnabled(RETRIES)) {
        throw std::runtime_error("Error to erease chip (write enable).");
    }
    connection.Write(OP_CHIP_ERASE, 0, 0, aRetries, 0, 0, ERASE_DELAY_MS);
    connection.WaitDeviceReady(ERASE_READY_TIMEOUT_MS, RETRIES);
}

// Write enable is turned on here and not turned off; the reset follows the erase.
void KsSensorBelun::EraseChipAndReset()
{
    Connection().SetWriteEnable(true, RETRIES);
    KestroCore::SleepMilliseconds(10);
    EraseChip(5);
    Reset(0, 0, 0);
    KestroCore::SleepMilliseconds(10);
}

// Steps in order: Reset(1, 1), device info, write enable, erase, start the session, write the
// blocks, close, turn write enable off, check the CRC, reset. A cancel between steps turns write
// enable off and returns without an error.
void KsSensorBelun::WriteFirmwareImage(const uint8_t* aImage, uint32_t aSize, KestroCore::KsBoolProperty* aCancel,
                                       KestroCore::KsIntegerProperty* aProgress)
{
    // An empty image would leave the sensor erased and without firmware.
    if (aImage == nullptr || aSize == 0) {
        throw std::logic_error("Missing firmware data");
    }
    KsConnectionUniversal& connection = Connection();
    // Rounded up: an image of 2.5 blocks takes 3 blocks, the last one short.
    const uint32_t blocks = (aSize + FIRMWARE_BLOCK_SIZE - 1) / FIRMWARE_BLOCK_SIZE;
    uint16_t runningCrc = 0xFFFF;
    const auto quit = [&] { connection.SetWriteEnable(false, RETRIES); };
    try {
        // The buffer grows to FIRMWARE_BUFFER_SIZE when it is smaller, and is never shrunk here.
        if (connection.GetBufferSize() < FIRMWARE_BUFFER_SIZE) {
            connection.ResizeInternalBuffers(FIRMWARE_BUFFER_SIZE);
        }
        connection.Reset(1, 1);
        if (IsCancelled(aCancel)) {
            quit();
            return;
        }
        std::array<uint8_t, 16> info{};
        ReadDeviceInfo(info.data());
        connection.SetWriteEnable(true, RETRIES);
        EraseChip(0);
        if (IsCancelled(aCancel)) {
            quit();
            return;
        }
        StartFirmwareUpdate();
        SetProgress(aProgress, 0);
        for (uint32_t block = 0; block < blocks; ++block) {
            const uint32_t offset = block * FIRMWARE_BLOCK_SIZE;
            const uint32_t length = std::min(FIRMWARE_BLOCK_SIZE, aSize - offset);
            const uint8_t* bytes = aImage + offset;
            // The block CRC starts from 0xFFFF, covers only this block, and goes to the device
            // with the commit.
            const uint16_t blockCrc = Crc16(0xFFFF, bytes, length);
            // The same bytes continue the image's CRC: derived, not recomputed.
            runningCrc = static_cast<uint16_t>(
                blockCrc ^ KestroConnection::TxShiftCRC16(static_cast<uint16_t>(runningCrc ^ 0xFFFF), length));
            // Each attempt stages and commits the block again. Status 2 allows up to five attempts
            // in all; status 11, status 13 and any other unknown value throw at once.
            for (int attempt = 1;; ++attempt) {
                connection.WriteRaw(KsConnectionUniversal::OP_WRITE, STAGING_ADDRESS, bytes, length, 0,
                                    UPDATE_POST_TIMEOUT_MS, 0, 0);
                CommitRamBlock(offset, length, blockCrc);
                connection.WaitDeviceReady(BLOCK_READY_TIMEOUT_MS, RETRIES);
                const uint8_t status = ReadBlockStatus();
                if (status == STATUS_BLOCK_WRITTEN) {
                    SetProgress(aProgress, Percent(uint64_t{block} + 1, blocks));
                    break;
                }
                if (status == STATUS_BLOCK_AGAIN) {
                    if (attempt >= FIRMWARE_BLOCK_ATTEMPTS) {
                        throw std::runtime_error("Verify error on firmware update.");
                    }
                    continue;
                }
                if (status == 11) {
                    throw std::runtime_error("RAM block to Flash writting error.\r\n");
                }
                if (status == 13) {
                    throw std::runtime_error("Oversize to RAM available dimension.");
                }
                throw std::runtime_error("Unkown update status.");
            }
            if (IsCancelled(aCancel)) {
                quit();
                return;
            }
        }
        SetProgress(aProgress, 100);
        if (CloseFirmwareUpdate() != 0) {
            throw std::runtime_error("Close firmware update failed.");
        }
        // Write enable is turned off before the check. The device's CRC over the whole image must
        // equal the running CRC built block by block.
        connection.SetWriteEnable(false, RETRIES);
        const uint16_t deviceCrc = ReadDeviceCrc(aSize);
        if (deviceCrc != runningCrc) {
            throw std::runtime_error("Bad CRC error on firmware update, CRC: " + std::to_string(deviceCrc));
        }
        Reset(0, 0, 0);
        connection.SetWriteEnable(false, RETRIES);
    } catch (const std::exception&) {
        // Only std::exception is caught: write enable is turned off, any failure in doing so is
        // swallowed, and the original exception is rethrown.
        try {
            quit();
        } catch (const std::exception&) {
            // The first failure is the one to report.
        }
        throw;
    }
}

// Writes one image phase chunk by chunk, checking each chunk by reading it back, and rewrites a
// chunk after a failed read or a mismatch. Per chunk, the fifth read error rethrows and the fourth
// mismatch throws. aWritten counts chunks across both phases for the progress value. False means
// the call was cancelled after a chunk.
bool KsSensorBelun::WriteFpgaPhase(uint32_t aAddress, const uint8_t* aImage, uint32_t aSize, uint32_t aChunk,
                                   uint32_t aReadBack, bool aDataPhase, uint32_t& aWritten, uint32_t aTotal,
                                   KestroCore::KsBoolProperty* aCancel, KestroCore::KsIntegerProperty* aProgress)
{
    KsConnectionUniversal& connection = Connection();
    const char* retryText = aDataPhase ? "Verify error on data, retry to write the block"
                                       : "Verify error on algo, retry to write the block";
    const char* failText = aDataPhase ? "Verify error on data update." : "Verify error on algo update.";
    uint32_t address = aAddress;
    for (uint32_t offset = 0; offset < aSize;) {
        const uint32_t length = std::min(aChunk, aSize - offset);
        const uint8_t* bytes = aImage + offset;
        int readErrors = 0;
        int mismatches = 0;
        for (;;) {
            connection.WriteRaw(KsConnectionUniversal::OP_WRITE, address, bytes, length, 0, UPDATE_POST_TIMEOUT_MS,
                                0, 0);
            // Read back is enabled with aReadBack after every write, before the read.
            EnableReadBack(aReadBack);
            const uint8_t* readBack = nullptr;
            try {
                readBack = ReadBlock(address, length, 0);
            } catch (const std::exception&) {
                if (++readErrors > FPGA_READ_BACK_REPEATS) {
                    throw;
                }
                continue;
            }
            if (std::memcmp(readBack, bytes, length) != 0) {
                std::cout << retryText << std::endl;
                if (++mismatches >= FPGA_COMPARE_FAILURES) {
                    throw std::runtime_error(failText);
                }
                continue;
            }
            break;
        }
        address += length;
        offset += length;
        ++aWritten;
        SetProgress(aProgress, Percent(aWritten, aTotal));
        if (IsCancelled(aCancel)) {
            return false;
        }
        // Only data chunks are followed by a 10 ms pause.
        if (aDataPhase) {
            KestroCore::SleepMilliseconds(10);
        }
    }
    return true;
}

// No write enable is used on this path. A cancel at any check point returns without an error.
void KsSensorBelun::WriteFpgaImage(const uint8_t* aAlgorithm, uint32_t aAlgorithmSize, const uint8_t* aData,
                                   uint32_t aDataSize, KestroCore::KsBoolProperty* aCancel,
                                   KestroCore::KsIntegerProperty* aProgress)
{
    if (aAlgorithm == nullptr || aData == nullptr || aAlgorithmSize == 0 || aDataSize == 0) {
        throw std::logic_error("Missing firmware data");
    }
    KsConnectionUniversal& connection = Connection();
    uint8_t* command = nullptr;
    uint8_t* answer = nullptr;
    // The chunk size is the connection's buffer capacity, as GetInternalBuffers returns it.
    const uint32_t chunk = connection.GetInternalBuffers(command, answer);
    if (chunk == 0) {
        throw std::logic_error("The connection carries no data in one transaction.");
    }
    // Counted in 32 bits: large images through the tunnel pass 65535 blocks.
    const uint32_t total = (aAlgorithmSize + chunk - 1) / chunk + (aDataSize + chunk - 1) / chunk;
    // Example: an algorithm of 1000 bytes and data of 2500 with a chunk of 512 give 2 + 5 = 7
    // chunks for the progress. The CRC runs over the algorithm and continues over the data, in the
    // order they are staged.
    const uint16_t crc = Crc16(Crc16(0xFFFF, aAlgorithm, aAlgorithmSize), aData, aDataSize);

    connection.Reset(1, 1);
    if (IsCancelled(aCancel)) {
        return;
    }
    std::array<uint8_t, 16> info{};
    ReadDeviceInfo(info.data());
    // The read back value is the CRC of the 16 device info bytes.
    const uint32_t readBack = Crc16(0xFFFF, info.data(), info.size());
    OpenFpgaUpdate(aAlgorithmSize, aDataSize, crc);
    if (IsCancelled(aCancel)) {
        return;
    }
    SetProgress(aProgress, 0);
    uint32_t written = 0;
    if (!WriteFpgaPhase(STAGING_ADDRESS, aAlgorithm, aAlgorithmSize, chunk, readBack, false, written, total, aCancel,
                        aProgress)) {
        return;
    }
    // The data phase starts right after the algorithm in the staging area.
    if (!WriteFpgaPhase(STAGING_ADDRESS + aAlgorithmSize, aData, aDataSize, chunk, readBack, true, written, total,
                        aCancel, aProgress)) {
        return;
    }
    SetProgress(aProgress, 100);
    StartFpgaProgramming();
    // Programming may take up to 60 s; a device that is never ready throws TxComException.
    if (!connection.WaitDeviceReady(FPGA_READY_TIMEOUT_MS, RETRIES)) {
        throw KestroException::TxComException("Device not ready", 0, false);
    }
    CheckFpgaProgramStatus();
    if (IsCancelled(aCancel)) {
        return;
    }
    CheckFpgaUpdateStatus();
    std::cout << "Resetting the sensor..." << std::endl;
    // Reset(1, 0) ends the FPGA update, whereas the firmware path finishes with Reset(0, 0, 0).
    connection.Reset(1, 0);
}

// The header carries the length and first address as little-endian 16-bit values. The span then
// goes out in ASIC_BLOCK_SIZE blocks to consecutive data addresses. Example: addresses 0x100 to
// 0x1FF give length 256 and first address 0x100.
void KsSensorBelun::WriteAsicPatch(const KestroConnection::TxIntelHexImage& aImage,
                                   KestroCore::KsIntegerProperty* aProgress)
{
    // An image without data has its lowest address above its highest; a
    // patch of all 65536 addresses does not fit the 16-bit length.
    if (aImage.mLowestAddress > aImage.mHighestAddress) {
        throw std::logic_error("The ASIC patch holds no data.");
    }
    const uint32_t first = aImage.mLowestAddress;
    const uint32_t length = uint32_t{aImage.mHighestAddress} - first + 1;
    if (length > 0xFFFF) {
        throw std::logic_error("The ASIC patch is larger than 65535 bytes.");
    }
    KsConnectionUniversal& connection = Connection();
    std::array<uint8_t, 4> header{};
    Store16(header.data(), 0, length);
    Store16(header.data(), 2, first);
    connection.WriteRaw(KsConnectionUniversal::OP_WRITE, ASIC_HEADER_ADDRESS, header.data(), 4, 0,
                        UPDATE_POST_TIMEOUT_MS, 0, 0);
    const uint32_t blocks = (length + ASIC_BLOCK_SIZE - 1) / ASIC_BLOCK_SIZE;
    std::array<uint8_t, ASIC_BLOCK_SIZE> block{};
    for (uint32_t i = 0; i < blocks; ++i) {
        // Bytes beyond the image's end go as 0, like unwritten image bytes.
        block.fill(0);
        const uint32_t start = first + ASIC_BLOCK_SIZE * i;
        // Bytes are taken from the image buffer starting at the first address. A block that runs
        // past the end of the buffer is cut to what the buffer holds, and the rest stays 0.
        const uint32_t available = std::min<uint32_t>(ASIC_BLOCK_SIZE, sizeof(aImage.mData) - start);
        std::memcpy(block.data(), aImage.mData + start, available);
        connection.WriteRaw(KsConnectionUniversal::OP_WRITE, ASIC_DATA_ADDRESS + ASIC_BLOCK_SIZE * i, block.data(),
                            ASIC_BLOCK_SIZE, 0, UPDATE_POST_TIMEOUT_MS, 0, 0);
        // A two-byte read of the transaction register follows each block before the next one is
        // sent; its answer is not used.
        ReadBlock(TRANSACTION_REGISTER_ADDRESS, 2, 0);
        // Progress uses the index before it is incremented, so inside the loop it reaches at most
        // (blocks - 1) / blocks, and 100 only after the loop.
        SetProgress(aProgress, Percent(i, blocks));
    }
    SetProgress(aProgress, 100);
}

// Type 0 is a firmware image, 1 an FPGA algorithm and data pair, and 2 an Intel HEX ASIC patch.
void KsSensorBelun::UpdateFirmware(int aFirmwareType, KsFirmwareData& aData,
                                   KestroCore::KsIntegerProperty* aProgress, KestroCore::KsBoolProperty* aCancel)
{
    if (aFirmwareType < 0 || aFirmwareType > 2) {
        throw std::logic_error("Invalid firmware type");
    }
    if (aData.mData.empty() || (aFirmwareType == 1 && aData.mAlgorithmData.empty())) {
        throw std::logic_error("Missing firmware data");
    }
    // Capping both sizes at INT_MAX keeps the casts below to uint32_t and int exact.
    if (aData.mData.size() > INT_MAX || aData.mAlgorithmData.size() > INT_MAX) {
        throw std::length_error("Firmware image too large.");
    }
    switch (aFirmwareType) {
    case 0:
        WriteFirmwareImage(aData.mData.data(), static_cast<uint32_t>(aData.mData.size()), aCancel, aProgress);
        return;
    case 1:
        WriteFpgaImage(aData.mAlgorithmData.data(), static_cast<uint32_t>(aData.mAlgorithmData.size()),
                       aData.mData.data(), static_cast<uint32_t>(aData.mData.size()), aCancel, aProgress);
        return;
    default: {
        // The buffer is parsed into an Intel HEX image before anything is sent to the sensor.
        const std::unique_ptr<KestroConnection::TxIntelHexImage> image =
            KestroConnection::TxReadIntelHexBuffer(aData.mData.data(), static_cast<int>(aData.mData.size()));
        WriteAsicPatch(*image, aProgress);
        return;
    }
    }
}

// Unlike the base, which sends every section, this picks one kind of update by priority: a
// firmware section, else an ASIC patch, else both FPGA pairs. A file with none of these throws.
void KsSensorBelun::LoadFirmwareFile(const std::string& aPath, KestroCore::KsIntegerProperty* aProgress,
                                     KestroCore::KsBoolProperty* aCancel)
{
    const KestroConnection::KsTxbFileReader reader(aPath);
    const int64_t ownType = [&] {
        const KsIntegerProperty* deviceType = GetProperties()->GetIntegerProperty(KsPropertyIds::ID_DEVICE_TYPE);
        auto lock = deviceType->Lock();
        return deviceType->Value(0);
    }();
    if (ownType != reader.GetDeviceType()) {
        throw std::logic_error("Provided file is not for this device");
    }
    // The first section of each id.
    std::map<uint32_t, const std::vector<uint8_t>*> sections;
    // emplace keeps only the first section of each id. The map holds pointers into the reader's
    // sections, which live until the function returns.
    for (const auto& section : reader.GetSections()) {
        sections.emplace(section.mId, &section.mData);
    }
    // Returns a copy of the section's bytes, which KsFirmwareData then holds.
    const auto data = [&](uint32_t aId) { return *sections.at(aId); };
    if (sections.count(SECTION_FIRMWARE) != 0) {
        KsFirmwareData firmware{data(SECTION_FIRMWARE), {}};
        UpdateFirmware(0, firmware, aProgress, aCancel);
    } else if (sections.count(SECTION_ASIC_PATCH) != 0) {
        KsFirmwareData patch{data(SECTION_ASIC_PATCH), {}};
        UpdateFirmware(2, patch, aProgress, aCancel);
    } else if (sections.count(SECTION_FPGA_ALGORITHM_SECOND) != 0 && sections.count(SECTION_FPGA_DATA_SECOND) != 0 &&
               sections.count(SECTION_FPGA_ALGORITHM_FIRST) != 0 && sections.count(SECTION_FPGA_DATA_FIRST) != 0) {
        // All four FPGA sections must be present; the first pair is written in full before the
        // second.
        KsFirmwareData first{data(SECTION_FPGA_DATA_FIRST), data(SECTION_FPGA_ALGORITHM_FIRST)};
        UpdateFirmware(1, first, aProgress, aCancel);
        KsFirmwareData second{data(SECTION_FPGA_DATA_SECOND), data(SECTION_FPGA_ALGORITHM_SECOND)};
        UpdateFirmware(1, second, aProgress, aCancel);
    } else {
        throw std::logic_error("No data in txb file");
    }
}

} // namespace KestroDevice

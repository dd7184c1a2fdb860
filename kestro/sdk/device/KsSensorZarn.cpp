/*
 * Drives the Zarn sensor over two KsProtocolTavrixUSB channels: the connection given to the
 * constructor carries request/answer exchanges, and a second protocol built on its connection info
 * receives the frames the sensor pushes. GetConstants reads the USB identification record, checks
 * that the firmware lists the data mask element, reads the constants and the LED power table, then
 * UpdateConstants turns them into scales, limits and enumeration lists. GetData waits for pushed
 * frames: echo frames fill the echo buffer and a states frame with a new timestamp publishes both.
 * Firmware images go block by block after a reset; FPGA data goes through SSPIEmbed under a
 * process-wide mutex.
 */
#include "device/KsSensorZarn.h"

#include "connection/KsChecksums.h"
#include "connection/KsConnectionInfoUsb.h"
#include "connection/KsProtocolTavrixUSB.h"
#include "connection/KsTxbFileReader.h"
#include "connection/SSPIEmbed.h"
#include "connection/TxComException.h"
#include "connection/TxException.h"
#include "connection/TxTimeoutException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "core/KsUtils.h"
#include "device/KsPropertyIds.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

namespace KestroDevice {

using KestroConnection::KsConnectionInfoUsb;
using KestroConnection::KsProtocolTavrixUSB;
using KestroCore::KsBitFieldProperty;
using KestroCore::KsBoolProperty;
using KestroCore::KsEnumProperty;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroCore::KsTextProperty;
using KestroException::TxComException;

namespace {

constexpr uint32_t INFO = KsProperty::CAT_INFO;
constexpr uint32_t CONST = KsProperty::CAT_CONSTANT;
constexpr uint32_t CONF = KsProperty::CAT_CONFIGURATION;
constexpr uint32_t CALIB = KsProperty::CAT_CALIBRATION;
constexpr uint32_t DEV = KsProperty::F_DEVICE;
// EDIT carries F_DEVICE as well, so every editable row is also a device row.
constexpr uint32_t EDIT = KsProperty::F_EDITABLE | KsProperty::F_DEVICE;

// Request codes started with StartRequest on the command protocol.
constexpr uint16_t REQUEST_FIRMWARE_ELEMENTS = 0x0001;
constexpr uint16_t REQUEST_GET = 0x0002;
constexpr uint16_t REQUEST_SET = 0x0003;
constexpr uint16_t REQUEST_RESET = 0x0005;
constexpr uint16_t REQUEST_LED_POWER = 0x1003;
constexpr uint16_t REQUEST_MAXIMUM_RANGE = 0x1005;
constexpr uint16_t REQUEST_COMPUTED = 0x1006;
constexpr uint16_t REQUEST_CONSTANTS = 0x7000;
constexpr uint16_t REQUEST_CALIBRATION = 0x7002;
constexpr uint16_t REQUEST_CONFIGURATION = 0x7006;
constexpr uint16_t REQUEST_SET_CONFIGURATION = 0x7007;
constexpr uint16_t REQUEST_WRITE_CONFIGURATION = 0x7008;
constexpr uint16_t REQUEST_RESTORE_CONFIGURATION = 0x7009;
constexpr uint16_t REQUEST_RESTART = 0x7011;
constexpr uint16_t REQUEST_TRANSFER = 0x0007;
// Request codes of the frames the sensor pushes on the data protocol; GetData switches on these
// two.
constexpr uint16_t PUSHED_ECHOES = 0x20;
constexpr uint16_t PUSHED_STATES = 0x0002;

// Element ids inside requests and answers: ELEMENT_ID_LIST carries the 16-bit device ids of a get
// request, and CheckFirmwareCompatibility searches the firmware list for ELEMENT_DATA_MASK.
// DEVICE_ID_REFRESH_RATE is the device id of the refresh rate row.
constexpr uint16_t ELEMENT_ID_LIST = 0x70;
constexpr uint16_t ELEMENT_FIRMWARE_LIST = 0x80;
constexpr uint16_t ELEMENT_DATA_MASK = 0x10CB;
constexpr uint16_t ELEMENT_LED_INDEX = 0x1080;
constexpr uint16_t ELEMENT_LED_POWER = 0x10AF;
constexpr uint16_t ELEMENT_RESET_OPTION = 0x1048;
constexpr uint16_t ELEMENT_BASE_POINT_COUNT = 0x1A0;
constexpr uint16_t ELEMENT_MAXIMUM_RANGE = 0x10AE;
constexpr uint16_t DEVICE_ID_REFRESH_RATE = 0x100A;

// Elements of the firmware transfer (request 7).
constexpr uint16_t ELEMENT_TRANSFER_CRC = 0x0002;
constexpr uint16_t ELEMENT_TRANSFER_DATA = 0x0003;
constexpr uint16_t ELEMENT_TRANSFER_TARGET = 0x0020;
constexpr uint16_t ELEMENT_TRANSFER_START = 0x01A7;
constexpr uint16_t ELEMENT_TRANSFER_END = 0x01A8;
constexpr uint16_t ELEMENT_TRANSFER_SIZE = 0x01A9;
constexpr uint16_t ELEMENT_BLOCK_LENGTH = 0x01AA;
// Transfer targets: the processor and the second processor take images through TransferImage, the
// FPGA goes through ProgramFpga.
constexpr uint8_t TARGET_PROCESSOR = 1;
constexpr uint8_t TARGET_FPGA = 2;
constexpr uint8_t TARGET_SECOND_PROCESSOR = 3;

// Property ids used in this file; a row's property id and its device id are separate keys, so
// 0x1009 is both the device id of ID_REAL_DISTANCE_OFFSET and the property id of the trace point
// distance row.
constexpr uint32_t ID_MAX_DETECTIONS_PER_SEGMENT = 0x1024;
constexpr uint32_t ID_LIMITS_BASE_POINT_COUNT = 0x86;
constexpr uint32_t ID_THRESHOLD_OFFSET_LIMITS = 0x1018;
constexpr uint32_t ID_LED_DELAY_LIMITS = 0x1014;
constexpr uint32_t ID_CAN_MAX_ECHOES = 0xD6;
constexpr uint32_t ID_CAN_MAX_ECHOES_MAX = 0xD7;
constexpr uint32_t ID_MAXIMUM_RANGE = 0x100F;
constexpr uint32_t ID_STATIC_THRESHOLD_DISTANCES = 0x1168;
constexpr uint32_t ID_STATIC_THRESHOLD_AMPLITUDES = 0x1169;
constexpr uint32_t ID_START_TRACE = 0xE1;
constexpr uint32_t ID_START_TRACE_LIMITS = 0xE2;
constexpr uint32_t ID_TIMEBASE_DELAYS = 0x12A;
constexpr uint32_t ID_FIRMWARE_CHECKSUM = 0x10FE;
constexpr uint32_t ID_MODBUS_ADDRESS = 0xAF;
constexpr uint32_t ID_TIMESTAMP = 0x1A01;
constexpr uint32_t ID_SYSTEM_TEMPERATURE = 0x1A03;

// The 20 constants read after the constants request.
const std::vector<uint16_t> sConstantDeviceIds = {0x1B0, 0x1004, 0x1006, 0x1005, 0x1009, 0x100B, 0x1AF,
                                                  0x1AC, 0x1AD, 0x1AE, 0x100A, 0x10AE, 0x10B1, 0x10B3,
                                                  0x10B9, 0x10C0, 0x10C3, 0x10C4, 0x10CA, 0x10C5};

// The container gets the raw pointer while the unique_ptr still holds it, so a throw from
// AddProperty deletes the property; once AddProperty returns the pointer is released and nothing
// here deletes it.
template <typename P>
P* Add(KsPropertiesContainer& aContainer, std::unique_ptr<P> aProperty)
{
    aContainer.AddProperty(aProperty.get(), false);
    return aProperty.release();
}

// Argument order of every Add helper: property id, device id, category, features, then size; the
// property constructors take category and features first.
void AddInt(KsPropertiesContainer& aC, uint32_t aId, uint16_t aDev, uint32_t aCat, uint32_t aFeat, uint32_t aSize,
            const std::string& aDesc, bool aSigned = false)
{
    Add(aC, std::make_unique<KsIntegerProperty>(aCat, aFeat, aId, aDev, aSize, aDesc, aSigned));
}

void AddFloat(KsPropertiesContainer& aC, uint32_t aId, uint16_t aDev, uint32_t aCat, uint32_t aFeat,
              uint32_t aScale, uint32_t aDecimals, const std::string& aDesc)
{
    // Float rows always use 4-byte values; aScale and aDecimals are passed on unchanged, and
    // GetConstants or UpdateConstants later replace several of these scales.
    Add(aC, std::make_unique<KsFloatProperty>(aCat, aFeat, aId, aDev, 4, aScale, aDecimals, aDesc));
}

void AddText(KsPropertiesContainer& aC, uint32_t aId, uint16_t aDev, uint32_t aCat, uint32_t aFeat, uint32_t aSize,
             uint32_t aEncoding, const std::string& aDesc)
{
    Add(aC, std::make_unique<KsTextProperty>(aCat, aFeat, aId, aDev, aSize, aEncoding, aDesc));
}

void AddBits(KsPropertiesContainer& aC, uint32_t aId, uint16_t aDev, uint32_t aCat, uint32_t aFeat, uint32_t aSize,
             const std::string& aDesc)
{
    Add(aC, std::make_unique<KsBitFieldProperty>(aCat, aFeat, aId, aDev, aSize, aDesc));
}

void AddEnum(KsPropertiesContainer& aC, uint32_t aId, uint16_t aDev, uint32_t aSize, bool aStoreValue,
             const std::string& aDesc)
{
    // Enumeration rows are always configuration rows and editable; aStoreValue is passed on
    // unchanged.
    Add(aC, std::make_unique<KsEnumProperty>(CONF, EDIT, aId, aDev, aSize, aStoreValue, aDesc));
}

bool HasValues(const KsProperty& aProperty)
{
    return aProperty.Count() > 0;
}

uint16_t Load16(const uint8_t* aBytes)
{
    // Little-endian: bytes {0x34, 0x12} give 0x1234.
    return static_cast<uint16_t>(aBytes[0] | (aBytes[1] << 8));
}

uint32_t Load32(const uint8_t* aBytes)
{
    // Little-endian 32-bit read: bytes {0x01, 0x00, 0x01, 0x00} give 0x00010001.
    return static_cast<uint32_t>(aBytes[0]) | (static_cast<uint32_t>(aBytes[1]) << 8) |
           (static_cast<uint32_t>(aBytes[2]) << 16) | (static_cast<uint32_t>(aBytes[3]) << 24);
}

// A zero-terminated text of the identification record, bounded by its field.
std::string RecordText(const KsConnectionInfoUsb::IdentificationRecord& aRecord, size_t aBegin, size_t aEnd,
                       size_t aMaxLength)
{
    // The text runs from aBegin to the first zero byte or to aEnd, then is cut to aMaxLength: the
    // 96-byte serial field read into a 32-unit property gives at most 32 characters. aEnd must not
    // pass the end of the record.
    const auto first = aRecord.begin() + static_cast<std::ptrdiff_t>(aBegin);
    const auto last = aRecord.begin() + static_cast<std::ptrdiff_t>(aEnd);
    std::string text(first, std::find(first, last, uint8_t{0}));
    if (text.size() > aMaxLength) {
        text.resize(aMaxLength);
    }
    return text;
}

// An exponent pair (low, high) from a property of exactly two values;
// unusable pairs (missing, reversed, above 31) give the defaults.
std::pair<uint32_t, uint32_t> ExponentRange(const KsIntegerProperty& aLimits, uint32_t aDefaultLow,
                                            uint32_t aDefaultHigh)
{
    // Limits {2, 5} give (2, 5); {5, 2}, {-1, 4}, {0, 40} or a count other than two give the
    // defaults.
    auto lock = aLimits.Lock();
    if (aLimits.Count() != 2) {
        return {aDefaultLow, aDefaultHigh};
    }
    const int64_t low = aLimits.Value(0);
    const int64_t high = aLimits.Value(1);
    if (low < 0 || low > high || high > 31) {
        return {aDefaultLow, aDefaultHigh};
    }
    return {static_cast<uint32_t>(low), static_cast<uint32_t>(high)};
}

void FillExponentEnum(KsEnumProperty& aEnum, std::pair<uint32_t, uint32_t> aRange)
{
    auto lock = aEnum.Lock();
    // Earlier pairs are cleared, so a repeated UpdateConstants does not list them twice. Each
    // exponent e maps to the text of 2^e: range (0, 3) gives 0 "1", 1 "2", 2 "4", 3 "8".
    aEnum.ClearEnum();
    for (uint32_t e = aRange.first; e <= aRange.second; ++e) {
        aEnum.AddEnumPair(e, std::to_string(uint64_t{1} << e));
    }
}

} // namespace

KsSensorZarn::KsSensorZarn(KestroConnection::KsConnection* aConnection)
    : KsSensor(aConnection, nullptr)
{
    // A null connection gives a sensor with properties but no protocols, and every exchange then
    // throws through Command or Data. Any other connection must be a KsProtocolTavrixUSB.
    if (aConnection != nullptr) {
        mCommand = dynamic_cast<KsProtocolTavrixUSB*>(aConnection);
        if (mCommand == nullptr) {
            throw std::invalid_argument("The Zarn sensor needs a USB protocol connection");
        }
        // The data protocol is built on the command protocol's connection info and is given the
        // command protocol; GetData, ProcessEchoes and ProcessStates read only from it.
        mData = std::make_unique<KsProtocolTavrixUSB>(mCommand->GetConnectionInfo(), mCommand, 2);
    }
    // Set before AddProperties, which adds the state rows to this container.
    mStatesProperties = &GetResultStates()->GetProperties();
    AddProperties();
}

KsSensorZarn::~KsSensorZarn()
{
    // The data protocol is destroyed in the destructor body, before any base-class destruction
    // runs.
    mData.reset();
}

void KsSensorZarn::AddProperties()
{
    KsPropertiesContainer& c = *GetProperties();
    using T = KsTextProperty;
    AddInt(c, KsPropertyIds::ID_FPGA_VERSION, 0, INFO, DEV, 2, "FPGA version");
    AddInt(c, KsPropertyIds::ID_FIRMWARE_VERSION, 0, INFO, DEV, 4, "Firmware version");
    AddText(c, KsPropertyIds::ID_SERIAL_NUMBER, 0x40, CONST, DEV, 32, T::ENCODING_ASCII, "Serial Number");
    AddText(c, KsPropertyIds::ID_SOFTWARE_PART_NUMBER, 0, INFO, DEV, 16, T::ENCODING_ASCII, "Software part number");
    AddText(c, KsPropertyIds::ID_PART_NUMBER, 0x30, INFO, DEV, 16, T::ENCODING_ASCII, "Hardware part number");
    AddInt(c, ID_FIRMWARE_CHECKSUM, 0, INFO, DEV, 4, "Firmware checksum");
    AddInt(c, KsPropertyIds::ID_ACCUMULATION_LIMITS, 0x1AD, INFO, DEV, 4, "Accumulation exponent limits");
    AddInt(c, KsPropertyIds::ID_OVERSAMPLING_LIMITS, 0x1AE, INFO, DEV, 4, "Oversampling exponent limits");
    AddInt(c, ID_LIMITS_BASE_POINT_COUNT, 0x1AC, INFO, 0, 4, "Limits of base point count");
    AddBits(c, KsPropertyIds::ID_DEVICE_OPTIONS, 0x50, CONST, DEV, 4, "Device options");
    AddInt(c, ID_LED_DELAY_LIMITS, 0x10B3, INFO, 0, 2, "Change delay (in frame) limits");
    AddInt(c, KsPropertyIds::ID_DISTANCE_SCALE, 0x1004, INFO, DEV, 4,
           "Distance scaling between received value and distance in meter");
    AddInt(c, KsPropertyIds::ID_AMPLITUDE_SCALE, 0x1006, INFO, DEV, 4, "Amplitude scaling");
    AddFloat(c, ID_MAXIMUM_RANGE, 0x10AE, INFO, DEV, 0, 1, "Theoretical maximum range");
    AddFloat(c, ID_THRESHOLD_OFFSET_LIMITS, 0x10B1, INFO, 0, 0, 1, "Threshold offset limits");
    AddBits(c, KsPropertyIds::ID_COM_SERIAL_PORT_BAUDRATE_OPTIONS, 0x10C4, INFO, DEV, 2,
            "Modbus available baud rates - 2 Values, one for each serial port. See @@ref "
            "eTxCommPlatformZarnSerialBaudrateOptionMask");
    AddBits(c, KsPropertyIds::ID_COM_CAN_PORT_OPTIONS_MASK, 0x10C3, INFO, DEV, 2,
            "CAN port options mask availability, see @@ref eTxCommPlatformZarnCanOptions");
    AddFloat(c, KsPropertyIds::ID_REAL_DISTANCE_OFFSET, 0x1009, INFO, DEV, 65536, 2,
             "Distance between trace start and actual 0");
    // Property id 0x1009 here is separate from the device id 0x1009 of the row above.
    AddFloat(c, 0x1009, 0x100B, INFO, DEV, 0, 3,
             "Distance between two points in the trace (ID_BASE_SAMPLE_DISTANCE*oversampling)");
    AddFloat(c, KsPropertyIds::ID_BASE_SAMPLE_DISTANCE, 0x1AF, INFO, DEV, 0, 3, "Distance between two base points");
    AddFloat(c, KsPropertyIds::ID_REFRESH_RATE, DEVICE_ID_REFRESH_RATE, INFO, DEV, 0, 2, "Theoretical refresh rate");
    AddInt(c, ID_MAX_DETECTIONS_PER_SEGMENT, 0, INFO, DEV, 1, "Max Detection per Segment");
    AddBits(c, KsPropertyIds::ID_ACQUISITION_OPTION_MASK, 0x10B9, CONST, DEV, 2,
            "Mask of available bits of acquisition options");
    // Created with one unit; ReadLedPowerTable sets its count to LED_POWER_TABLE_SIZE before
    // filling it.
    AddInt(c, KsPropertyIds::ID_LED_POWER_TABLE, 0, CONST, DEV, 1, "");
    AddText(c, KsPropertyIds::ID_DEVICE_NAME, 0x140, CONF, EDIT, 64, T::ENCODING_UTF16, "Device name");
    // Both exponent enumerations start empty; UpdateConstants fills them from the accumulation and
    // oversampling limits.
    AddEnum(c, KsPropertyIds::ID_ACCUMULATION_EXP, 0x1A1, 4, false, "Accumulation");
    AddEnum(c, KsPropertyIds::ID_OVERSAMPLING_EXP, 0x1A2, 4, false, "Oversampling");
    AddInt(c, KsPropertyIds::ID_BASE_POINT_COUNT, 0x1A0, CONF, EDIT, 4,
           "Base point count, impact max detection distance");
    AddInt(c, KsPropertyIds::ID_SMOOTHING, 0x10B8, CONF, EDIT, 1, "Smoothing - Value of -17 means disabled", true);
    // Stores the table index; BuildLedPowerEnum gives each index its power text.
    AddEnum(c, KsPropertyIds::ID_LED_POWER, 0x1080, 1, true,
            "Led power %, stored as index. Use GetStringValue and SetStringValue for easier use");
    AddInt(c, KsPropertyIds::ID_AUTO_LED_CHANGE_DELAY, 0x10AA, CONF, EDIT, 2,
           "Change delay (in frame) for automatic led power");
    AddBits(c, KsPropertyIds::ID_ACQUISITION_OPTIONS, 0x10A9, CONF, EDIT, 2,
            "Bit field of acquisition options see @@ref eTxCommPlatformZarnAcqOptions. Available bits defined in "
            "ID_ACQUISITION_OPTION_MASK");
    AddBits(c, KsPropertyIds::ID_SEGMENT_ENABLE, 0x108E, CONF, EDIT, 4,
            "Enable / disable selected channels pair on the device (enable = 0)");
    Add(c, std::make_unique<KsBoolProperty>(CONF, EDIT, 0xA4, 0x107B, "Enable transimpedance gain (internal use)"));
    AddFloat(c, KsPropertyIds::ID_THRESHOLD_OFFSET, 0x1000, CONF, EDIT, 1000, 2, "Threshold offset");
    Add(c, std::make_unique<KsEnumProperty>(CONF, EDIT, KsPropertyIds::ID_DISTANCE_RESOLUTION, 0x10C1, 2, true,
                                            "Distance resolution"));
    AddFloat(c, KsPropertyIds::ID_POSITION_X, 0x1090, CONF, EDIT, 2, 1, "Position of the sensor (X)");
    AddFloat(c, KsPropertyIds::ID_POSITION_Y, 0x1091, CONF, EDIT, 2, 1, "Position of the sensor (Y)");
    AddFloat(c, KsPropertyIds::ID_POSITION_Z, 0x1092, CONF, EDIT, 2, 1, "Position of the sensor (Z)");
    AddFloat(c, KsPropertyIds::ID_ORIENTATION_YAW, 0x1093, CONF, EDIT, 0, 1, "Position of the sensor (Yaw)");
    AddFloat(c, KsPropertyIds::ID_ORIENTATION_PITCH, 0x1094, CONF, EDIT, 0, 1, "Position of the sensor (Pitch)");
    AddFloat(c, KsPropertyIds::ID_ORIENTATION_ROLL, 0x1095, CONF, EDIT, 0, 1, "Position of the sensor (Roll)");
    AddFloat(c, ID_STATIC_THRESHOLD_DISTANCES, 0x10CC, CONF, EDIT, 0, 2, "Static threshold distances");
    AddFloat(c, ID_STATIC_THRESHOLD_AMPLITUDES, 0x10CD, CONF, EDIT, 0, 3, "Static threshold amplitudes");
    AddInt(c, ID_START_TRACE, 0x10C9, CONF, EDIT, 4,
           "Number of base points before the sensor actually starting to detect");
    AddInt(c, ID_START_TRACE_LIMITS, 0x10CA, INFO, 0, 4, "Limits of Start_trace");
    AddInt(c, 0xB4, 0x10A0, CONF, EDIT, 1,
           "Number of valid zones detector expression node. Must be <= QORVANE_ZONESDET_NB_NODES_MAX.");
    AddBits(c, 0xB5, 0x10A1, CONF, EDIT, 1,
            "Zones detector bits field options. See @@ref eTxCommZarnZonesDetectorOptions.");
    AddInt(c, 0xB6, 0x10A2, CONF, EDIT, 4, "Value to compare");
    AddBits(c, 0xB7, 0x10A3, CONF, EDIT, 2, "Operator. See @@ref eTxCommZarnOperatorDefinitions");
    AddInt(c, 0xB8, 0x10A4, CONF, EDIT, 1,
           "First operand:  cond = start segment index, logic = index of expression operator to get result.");
    AddInt(c, 0xB9, 0x10A5, CONF, EDIT, 1,
           "Second operand: cond = stop segment index,  logic = index of expression operator to get result.");
    AddInt(c, 0xBA, 0x10A7, CONF, EDIT, 1,
           "Rising debouncing value in number of samples (from deasserted to asserted).");
    AddInt(c, 0xBB, 0x10A8, CONF, EDIT, 1,
           "Falling debouncing value in number of samples (from asserted to deasserted).");
    AddEnum(c, KsPropertyIds::ID_COM_SERIAL_PORT_BAUDRATE, 0x1096, 4, true,
            "Modbus baudrate - Check availability with ID_COM_SERIAL_PORT_BAUDRATE_OPTIONS property");
    AddEnum(c, KsPropertyIds::ID_COM_SERIAL_PORT_DATA_BITS, 0x1097, 1, true, "Modbus data bits");
    AddEnum(c, KsPropertyIds::ID_COM_SERIAL_PORT_PARITY, 0x1098, 1, true, "Modbus parity");
    AddEnum(c, 0xAE, 0x1099, 1, true, "Modbus stop bit");
    AddInt(c, ID_MODBUS_ADDRESS, 0x109A, CONF, EDIT, 1, "Modbus address");
    AddInt(c, 0xC9, 0x10B4, CONF, EDIT, 1, "Modbus maximum detections returned by command 0x41");
    AddInt(c, 0xFFFF, 0x109B, CONF, EDIT, 1, "Modbus flow control");
    AddEnum(c, 0xB0, 0x109C, 4, true, "CAN port baudrate");
    AddInt(c, 0xB1, 0x109D, CONF, EDIT, 4, "CAN port transmission message base id");
    AddInt(c, 0xB2, 0x109E, CONF, EDIT, 4, "CAN port reception message base id");
    AddEnum(c, 0xB3, 0x109F, 1, true, "Frame format");
    AddBits(c, 0xD3, 0x10BC, CONF, EDIT, 2,
            "CAN port options - See available option with property ID_COM_CAN_PORT_OPTIONS_MASK");
    AddInt(c, 0xD4, 0x10BD, CONF, EDIT, 2, "CAN port mailbox delay");
    AddInt(c, 0xD5, 0x10BE, CONF, EDIT, 2, "CAN Port acquisition delay");
    AddInt(c, ID_CAN_MAX_ECHOES, 0x10BF, CONF, EDIT, 1, "CAN port max echoes");
    AddInt(c, ID_CAN_MAX_ECHOES_MAX, 0x10C0, INFO, 0, 1, "CAN port max echoes max value");
    AddBits(c, KsPropertyIds::ID_COM_SEGMENT_ENABLE, 0x10C2, CONF, EDIT, 2,
            "Enabled segment in serial/CAN communication");
    // Calibration rows filled by GetCalib; ComputeStartTraceDistance uses the smallest timebase
    // delay.
    AddFloat(c, ID_TIMEBASE_DELAYS, 0x1014, CALIB, EDIT, 65536, 2, "Timebase delays");
    AddFloat(c, 0x132, 0x10B7, CALIB, EDIT, 65536, 2, "LED power compensations");

    // State rows go into the results' states container, which ProcessStates fills from pushed
    // frames.
    KsPropertiesContainer& s = *mStatesProperties;
    // Its scale is replaced by the distance scale in GetConstants.
    AddFloat(s, ID_SYSTEM_TEMPERATURE, 0x1011, INFO, DEV, 0, 1, "System Temperature");
    AddFloat(s, 0x1A13, 0x10BB, INFO, DEV, 65536, 1, "Predicted Temperature");
    AddBits(s, 0x1A0F, 0x10A6, INFO, DEV, 4, "Discrete Outputs");
    AddInt(s, 0x1A10, 0x10AB, INFO, DEV, 4, "Acquisition Current Parameters");
    AddFloat(s, 0x500100, 0x104A, INFO, DEV, 0, 2, "");
    AddInt(s, 0x1A07, 0x1053, INFO, DEV, 4, "Total number of echoes");

    // Settings between the tables.
    c.GetIntegerProperty(ID_MODBUS_ADDRESS)->SetLimitsLocked(1, 247);
    // Appends value/text pairs to an enumeration under its lock without clearing earlier pairs, so
    // calling it twice on one id would list its pairs twice.
    const auto pairs = [&c](uint32_t aId, std::initializer_list<std::pair<uint64_t, const char*>> aPairs) {
        KsEnumProperty* property = c.GetEnumProperty(aId);
        auto lock = property->Lock();
        for (const auto& [value, text] : aPairs) {
            property->AddEnumPair(value, text);
        }
    };
    // The value is the count per meter: 1000 for millimeter down to 1 for meter.
    pairs(KsPropertyIds::ID_DISTANCE_RESOLUTION,
          {{1000, "millimeter"}, {100, "centimeter"}, {10, "decimeter"}, {1, "meter"}});
    pairs(KsPropertyIds::ID_COM_SERIAL_PORT_BAUDRATE,
          {{9600, "9600"},
           {19200, "19200"},
           {38400, "38400"},
           {57600, "57600"},
           {115200, "115200"},
           {230400, "230400"},
           {460800, "460800"},
           {921600, "921600"}});
    pairs(0xB0,
          {{10, "10 kbps"},
           {20, "20 kbps"},
           {50, "50 kbps"},
           {100, "100 kbps"},
           {125, "125 kbps"},
           {250, "250 kbps"},
           {500, "500 kbps"},
           {1000, "1 Mbps"}});
    pairs(0xB3, {{0, "Standard"}, {1, "Extended"}});
    pairs(KsPropertyIds::ID_COM_SERIAL_PORT_DATA_BITS, {{8, "8 bits"}, {9, "9 bits"}});
    pairs(KsPropertyIds::ID_COM_SERIAL_PORT_PARITY, {{0, "None"}, {1, "Odd"}, {2, "Even"}});
    pairs(0xAE, {{1, "1 bit"}, {2, "2 bits"}});
    // This row is not among those added above; giving it device id 0x1B0, the first id of
    // sConstantDeviceIds, lets the constants get request fill it.
    c.GetProperty(KsPropertyIds::ID_HORIZONTAL_SEGMENTS)->SetDeviceId(0x1B0);
    {
        KsIntegerProperty* connectionType = c.GetIntegerProperty(KsPropertyIds::ID_CONNECTION_TYPE);
        auto lock = connectionType->Lock();
        // Forced to PROTOCOL_USB and marked clean so it never counts as a modified row.
        connectionType->ForceValue(0, PROTOCOL_USB);
        connectionType->SetClean();
    }
    // The timestamp state gets device id 0x1050, so pushed state elements with that id fill it;
    // ProcessStates compares it before and after each frame.
    mStatesProperties->GetProperty(ID_TIMESTAMP)->SetDeviceId(0x1050);
}

// ---- Connection ------------------------------------------------------------

KsProtocolTavrixUSB& KsSensorZarn::Command() const
{
    // Every command exchange starts here, so a sensor built without a connection throws
    // TxComException before anything is sent.
    if (mCommand == nullptr) {
        throw TxComException("Device not connected.", 0, false);
    }
    return *mCommand;
}

KsProtocolTavrixUSB& KsSensorZarn::Data() const
{
    // Same rule for the data protocol used by GetData and the pushed-frame handlers.
    if (mData == nullptr) {
        throw TxComException("Device not connected.", 0, false);
    }
    return *mData;
}

void KsSensorZarn::Connect()
{
    // The base connects first and the data protocol after it; Data throws here when the sensor was
    // built without a connection.
    KsDevice::Connect();
    Data().Connect();
}

void KsSensorZarn::Disconnect()
{
    // Data side first, then the base; without a data protocol only the base disconnects.
    if (mData != nullptr) {
        mData->Disconnect();
    }
    KsDevice::Disconnect();
}

KestroConnection::KsProtocolTavrixUSB* KsSensorZarn::GetCommandProtocol() const
{
    return mCommand;
}

KestroConnection::KsProtocolTavrixUSB* KsSensorZarn::GetDataProtocol() const
{
    return mData.get();
}

KestroCore::KsPropertiesContainer* KsSensorZarn::GetStatesProperties() const
{
    return mStatesProperties;
}

void KsSensorZarn::SimpleRequest(uint16_t aCode)
{
    // A request with no elements; its answer stays in the command protocol, so callers read its
    // elements right after (GetCalib, GetConfig, RequestComputedProperties) or leave them.
    KsProtocolTavrixUSB& command = Command();
    command.StartRequest(aCode);
    command.SendRequest();
    command.ReadAnswer();
}

void KsSensorZarn::MarkClean(uint32_t aCategory)
{
    // Only modified rows are marked clean; the lock keeps the test and the reset together.
    for (KsProperty* property : GetProperties()->FindPropertiesByCategories(aCategory)) {
        auto lock = property->Lock();
        if (property->IsModified()) {
            property->SetClean();
        }
    }
}

// ---- Constants, calibration, configuration ---------------------------------

void KsSensorZarn::ReadIdentification()
{
    // Needs connection info of type KsConnectionInfoUsb. The record's fields sit at fixed offsets:
    // device type at 16, FPGA version at 18, firmware version at 22 (16-bit little-endian),
    // checksum at 36 (32-bit), and the three texts at 104-200, 200-216 and 216-232.
    auto* info = dynamic_cast<KsConnectionInfoUsb*>(Command().GetConnectionInfo());
    if (info == nullptr) {
        throw std::logic_error("The Zarn sensor needs a USB connection description");
    }
    const KsConnectionInfoUsb::IdentificationRecord record = info->GetIdentificationRecord();
    KsPropertiesContainer& c = *GetProperties();
    const auto text = [&c, &record](uint32_t aId, size_t aBegin, size_t aEnd) {
        KsTextProperty* property = c.GetTextProperty(aId);
        auto lock = property->Lock();
        // Each text is cut to its property's unit size, read under the same lock.
        property->ForceValue(0, RecordText(record, aBegin, aEnd, property->UnitSizeUnlocked()));
    };
    text(KsPropertyIds::ID_SERIAL_NUMBER, 104, 200);
    text(KsPropertyIds::ID_SOFTWARE_PART_NUMBER, 200, 216);
    text(KsPropertyIds::ID_PART_NUMBER, 216, 232);
    const auto integer = [&c](uint32_t aId, uint64_t aValue) {
        KsIntegerProperty* property = c.GetIntegerProperty(aId);
        auto lock = property->Lock();
        property->ForceValueUnsigned(0, aValue);
    };
    integer(KsPropertyIds::ID_FIRMWARE_VERSION, Load16(record.data() + 22));
    integer(KsPropertyIds::ID_FPGA_VERSION, Load16(record.data() + 18));
    integer(ID_FIRMWARE_CHECKSUM, Load32(record.data() + 36));
    integer(KsPropertyIds::ID_DEVICE_TYPE, Load16(record.data() + 16));
}

void KsSensorZarn::CheckFirmwareCompatibility()
{
    // The answer's firmware list is read as 8-byte entries whose 16-bit value at byte 2 is an
    // element id; an entry equal to ELEMENT_DATA_MASK, the element SetDataMask sends, makes the
    // firmware compatible. With 20 bytes only the entries at 0 and 8 are checked and the last 4
    // bytes are ignored.
    SimpleRequest(REQUEST_FIRMWARE_ELEMENTS);
    KsProtocolTavrixUSB& command = Command();
    bool compatible = false;
    // Stops at the first match; elements other than the firmware list are skipped.
    while (!compatible && command.ReadElement()) {
        if (command.GetElementId() != ELEMENT_FIRMWARE_LIST) {
            continue;
        }
        const uint64_t bytes = static_cast<uint64_t>(command.GetElementCount()) * command.GetElementSize();
        const uint8_t* data = command.GetElementData();
        for (uint64_t offset = 0; offset + 8 <= bytes; offset += 8) {
            if (Load16(data + offset + 2) == ELEMENT_DATA_MASK) {
                compatible = true;
                break;
            }
        }
    }
    if (!compatible) {
        throw std::runtime_error("Your firmware is incompatible with the SDK, please update your firmware.");
    }
}

void KsSensorZarn::GetConstants()
{
    KsPropertiesContainer& c = *GetProperties();
    // Identification and the compatibility check come before any constants request, and the
    // constants are read before the scales below, the LED table and UpdateConstants use them.
    ReadIdentification();
    CheckFirmwareCompatibility();

    SimpleRequest(REQUEST_CONSTANTS);
    // Elements of the constants answer go to the rows with matching device ids, then the 20 ids of
    // sConstantDeviceIds are fetched with a get request.
    Command().ReadElementsToProperties(&c);
    RequestProperties(&c, sConstantDeviceIds);

    const int64_t distanceScale = c.GetIntegerProperty(KsPropertyIds::ID_DISTANCE_SCALE)->ValueLocked(0);
    const int64_t amplitudeScale = c.GetIntegerProperty(KsPropertyIds::ID_AMPLITUDE_SCALE)->ValueLocked(0);
    // The system temperature state takes the distance scale read just above.
    mStatesProperties->GetFloatProperty(ID_SYSTEM_TEMPERATURE)->SetScale(static_cast<uint32_t>(distanceScale));
    KsFloatProperty* range = c.GetFloatProperty(ID_MAXIMUM_RANGE);
    // Scaled only when the range got a value; UpdateConstants sets the same scale again without
    // that test.
    if (HasValues(*range)) {
        range->SetScale(static_cast<uint32_t>(distanceScale));
    }

    ReadLedPowerTable();
    UpdateConstants();
    // Echo results are sized after UpdateConstants, with the distance and amplitude scales and
    // MAX_DETECTIONS.
    GetResultEchoes()->Init(static_cast<uint32_t>(distanceScale), static_cast<uint32_t>(amplitudeScale),
                            MAX_DETECTIONS);

    KsIntegerProperty* startTraceLimits = c.GetIntegerProperty(ID_START_TRACE_LIMITS);
    {
        auto lock = startTraceLimits->Lock();
        startTraceLimits->SetClean();
        // Start trace limits need at least two values here (extra values are ignored), while the
        // two-value limits in UpdateConstants need exactly two.
        if (startTraceLimits->Count() >= 2) {
            c.GetIntegerProperty(ID_START_TRACE)
                ->SetLimitsLocked(startTraceLimits->Value(0), startTraceLimits->Value(1));
        }
    }
    // All constant and info rows end clean, so none counts as modified after the read.
    MarkClean(KsProperty::CAT_CONSTANT);
    MarkClean(KsProperty::CAT_INFO);
}

void KsSensorZarn::GetCalib()
{
    // The calibration answer fills rows by device id, including the timebase delays and LED power
    // compensations.
    SimpleRequest(REQUEST_CALIBRATION);
    Command().ReadElementsToProperties(GetProperties());
    MarkClean(KsProperty::CAT_CALIBRATION);
}

void KsSensorZarn::GetConfig()
{
    // The configuration answer fills rows by device id; only configuration rows are then marked
    // clean.
    SimpleRequest(REQUEST_CONFIGURATION);
    Command().ReadElementsToProperties(GetProperties());
    MarkClean(KsProperty::CAT_CONFIGURATION);
}

void KsSensorZarn::SetConfig()
{
    // Sends every modified configuration row as one element of a single request; a row's element
    // count is its storage size divided by its stride, and a stride of zero sends zero units. Rows
    // are marked clean only after the answer is read, so a failed exchange leaves them modified
    // for the next call.
    KsProtocolTavrixUSB& command = Command();
    command.StartRequest(REQUEST_SET_CONFIGURATION);
    std::vector<KsProperty*> modified;
    for (KsProperty* property : GetProperties()->FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
        auto lock = property->Lock();
        if (!property->IsModified()) {
            continue;
        }
        const std::vector<uint8_t> storage = property->GetStorage();
        const size_t stride = property->Stride();
        const uint32_t count = stride == 0 ? 0 : static_cast<uint32_t>(storage.size() / stride);
        command.AddElement(static_cast<uint16_t>(property->GetDeviceId()), count, property->UnitSizeUnlocked(),
                           storage.data(), static_cast<uint32_t>(stride));
        modified.push_back(property);
    }
    command.SendRequest();
    command.ReadAnswer();
    for (KsProperty* property : modified) {
        auto lock = property->Lock();
        property->SetClean();
    }
}

void KsSensorZarn::WriteConfig()
{
    // After the write request the refresh rate (device id 0x100A) is read back and marked clean.
    SimpleRequest(REQUEST_WRITE_CONFIGURATION);
    RequestProperties(GetProperties(), {DEVICE_ID_REFRESH_RATE});
    KsProperty* refreshRate = GetProperties()->GetProperty(KsPropertyIds::ID_REFRESH_RATE);
    auto lock = refreshRate->Lock();
    refreshRate->SetClean();
}

void KsSensorZarn::RestoreConfig()
{
    // Only the request is sent; the configuration rows are not read again here.
    SimpleRequest(REQUEST_RESTORE_CONFIGURATION);
}

void KsSensorZarn::ReadLedPowerTable()
{
    // Makes room for LED_POWER_TABLE_SIZE entries before the per-index requests.
    KsIntegerProperty* table = GetProperties()->GetIntegerProperty(KsPropertyIds::ID_LED_POWER_TABLE);
    {
        auto lock = table->Lock();
        table->SetCount(LED_POWER_TABLE_SIZE);
    }
    KsProtocolTavrixUSB& command = Command();
    for (uint8_t i = 0; i < LED_POWER_TABLE_SIZE; ++i) {
        command.StartRequest(REQUEST_LED_POWER);
        // One request per index, each with a one-byte index element; the first byte of the
        // answer's LED power element is the power at that index. An index whose answer has no such
        // element keeps its earlier value.
        command.AddElement(ELEMENT_LED_INDEX, 1, 1, &i, 1);
        command.SendRequest();
        command.ReadAnswer();
        while (command.ReadElement()) {
            if (command.GetElementId() == ELEMENT_LED_POWER && command.GetElementCount() > 0 &&
                command.GetElementSize() > 0) {
                auto lock = table->Lock();
                table->ForceValue(i, command.GetElementData()[0]);
            }
        }
    }
    auto lock = table->Lock();
    table->SetClean();
}

void KsSensorZarn::BuildLedPowerEnum()
{
    // Counts runs of equal adjacent values to size the enumeration, then walks the table from its
    // end and adds (index, power text) whenever the value changes, so each run is named by its
    // highest index. Table {0, 0, 10, 10, 20} gives 3 runs and pairs (4 "20"), (3 "10"), (1 "0").
    // An empty table leaves the enumeration as it is.
    KsPropertiesContainer& c = *GetProperties();
    KsIntegerProperty* table = c.GetIntegerProperty(KsPropertyIds::ID_LED_POWER_TABLE);
    auto tableLock = table->Lock();
    if (!HasValues(*table)) {
        return;
    }
    const size_t count = table->Count();
    size_t runs = 0;
    for (size_t n = 0; n < count; ++n) {
        if (n == 0 || table->Value(n) != table->Value(n - 1)) {
            ++runs;
        }
    }
    KsEnumProperty* power = c.GetEnumProperty(KsPropertyIds::ID_LED_POWER);
    auto powerLock = power->Lock();
    power->ClearEnum(runs);
    int64_t previous = 110;
    for (size_t n = count; n-- > 0;) {
        const int64_t value = table->Value(n);
        if (value != previous) {
            previous = value;
            power->AddEnumPair(n, std::to_string(value));
        }
    }
}

void KsSensorZarn::UpdateConstants()
{
    KsPropertiesContainer& c = *GetProperties();

    // Fixed at 6 and clean, whatever the device reported.
    KsIntegerProperty* perSegment = c.GetIntegerProperty(ID_MAX_DETECTIONS_PER_SEGMENT);
    {
        auto lock = perSegment->Lock();
        perSegment->ForceValue(0, 6);
        perSegment->SetClean();
    }

    // The threshold offset and its limits share the amplitude scale.
    const int64_t amplitudeScale = c.GetIntegerProperty(KsPropertyIds::ID_AMPLITUDE_SCALE)->ValueLocked(0);
    c.GetFloatProperty(KsPropertyIds::ID_THRESHOLD_OFFSET)->SetScale(static_cast<uint32_t>(amplitudeScale));
    c.GetFloatProperty(ID_THRESHOLD_OFFSET_LIMITS)->SetScale(static_cast<uint32_t>(amplitudeScale));

    // One enable bit per pair of channels, at most the 32 bits of the mask.
    KsIntegerProperty* segments = c.GetIntegerProperty(KsPropertyIds::ID_HORIZONTAL_SEGMENTS);
    uint64_t segmentCount = 0;
    {
        auto lock = segments->Lock();
        // With no segment count 16 is assumed: 8 pairs give mask 0xFF; 5 segments give 2 pairs and
        // mask 0x3; 64 or more segments give all 32 bits.
        if (!HasValues(*segments)) {
            segments->ForceValue(0, 16);
        }
        segmentCount = static_cast<uint64_t>(segments->Value(0));
    }
    const uint64_t pairs = segmentCount / 2;
    const uint64_t mask = pairs >= 32 ? 0xFFFFFFFFull : (uint64_t{1} << pairs) - 1;
    {
        KsBitFieldProperty* enable = c.GetBitFieldProperty(KsPropertyIds::ID_SEGMENT_ENABLE);
        auto lock = enable->Lock();
        enable->SetLimit(mask);
    }
    {
        KsIntegerProperty* vertical = c.GetIntegerProperty(KsPropertyIds::ID_VERTICAL_SEGMENTS);
        auto lock = vertical->Lock();
        vertical->ForceValue(0, 1);
    }

    // Returns the two values of a limits property, or the defaults when it holds any other count.
    const auto twoValues = [&c](uint32_t aId, int64_t aLow, int64_t aHigh) {
        KsIntegerProperty* property = c.GetIntegerProperty(aId);
        auto lock = property->Lock();
        if (property->Count() == 2) {
            return std::pair<int64_t, int64_t>(property->Value(0), property->Value(1));
        }
        return std::pair<int64_t, int64_t>(aLow, aHigh);
    };
    // Base point count limits default to 2..64.
    const auto [baseLow, baseHigh] = twoValues(ID_LIMITS_BASE_POINT_COUNT, 2, 64);
    c.GetIntegerProperty(KsPropertyIds::ID_BASE_POINT_COUNT)->SetLimitsLocked(baseLow, baseHigh);

    // Accumulation exponents default to 0..10 (1 to 1024), oversampling exponents to 0..3 (1 to
    // 8).
    FillExponentEnum(*c.GetEnumProperty(KsPropertyIds::ID_ACCUMULATION_EXP),
                     ExponentRange(*c.GetIntegerProperty(KsPropertyIds::ID_ACCUMULATION_LIMITS), 0, 10));
    FillExponentEnum(*c.GetEnumProperty(KsPropertyIds::ID_OVERSAMPLING_EXP),
                     ExponentRange(*c.GetIntegerProperty(KsPropertyIds::ID_OVERSAMPLING_LIMITS), 0, 3));

    {
        KsFloatProperty* limits = c.GetFloatProperty(ID_THRESHOLD_OFFSET_LIMITS);
        float low = -5.0f;
        float high = 100.0f;
        {
            auto lock = limits->Lock();
            // Float limits follow the same two-value rule, with defaults -5 to 100.
            if (limits->Count() == 2) {
                low = limits->Value(0);
                high = limits->Value(1);
            }
        }
        c.GetFloatProperty(KsPropertyIds::ID_THRESHOLD_OFFSET)->SetLimitsLocked(low, high);
    }

    const auto [delayLow, delayHigh] = twoValues(ID_LED_DELAY_LIMITS, 0, 32767);
    c.GetIntegerProperty(KsPropertyIds::ID_AUTO_LED_CHANGE_DELAY)->SetLimitsLocked(delayLow, delayHigh);

    {
        // Without a maximum, CAN max echoes keeps the limits it had.
        KsIntegerProperty* maxEchoes = c.GetIntegerProperty(ID_CAN_MAX_ECHOES_MAX);
        auto lock = maxEchoes->Lock();
        if (HasValues(*maxEchoes)) {
            c.GetIntegerProperty(ID_CAN_MAX_ECHOES)->SetLimitsLocked(0, maxEchoes->Value(0));
        }
    }

    {
        uint32_t options = 0;
        KsBitFieldProperty* deviceOptions = c.GetBitFieldProperty(KsPropertyIds::ID_DEVICE_OPTIONS);
        {
            auto lock = deviceOptions->Lock();
            if (HasValues(*deviceOptions)) {
                options = deviceOptions->Value(0);
            }
        }
        float fov = 0.0f;
        // Bits 0, 4 and 5 of the device options pick the horizontal field of view: 0x11 gives 60.0
        // and 0x21 gives 10.0; missing options read as 0 and give 19.4, and 0x31 falls to 0.
        switch (options & 0x31) {
        case 0x00: fov = 19.4f; break;
        case 0x01: fov = 36.4f; break;
        case 0x10: fov = 26.0f; break;
        case 0x11: fov = 60.0f; break;
        case 0x20: fov = 48.0f; break;
        case 0x21: fov = 10.0f; break;
        case 0x30: fov = 100.0f; break;
        default: fov = 0.0f; break;
        }
        KsFloatProperty* horizontalFov = c.GetFloatProperty(KsPropertyIds::ID_HORIZONTAL_FOV);
        auto lock = horizontalFov->Lock();
        horizontalFov->ForceValue(0, fov);
        horizontalFov->SetClean();
    }

    // -17 is the lowest smoothing value, the one the row's description calls disabled.
    c.GetIntegerProperty(KsPropertyIds::ID_SMOOTHING)->SetLimitsLocked(-17, 16);

    // Maximum range and static threshold distances follow the distance scale.
    const int64_t distanceScale = c.GetIntegerProperty(KsPropertyIds::ID_DISTANCE_SCALE)->ValueLocked(0);
    c.GetFloatProperty(ID_MAXIMUM_RANGE)->SetScale(static_cast<uint32_t>(distanceScale));
    c.GetFloatProperty(ID_STATIC_THRESHOLD_DISTANCES)->SetScale(static_cast<uint32_t>(distanceScale));

    // Only the private Zarn carries the raw amplitude scale.
    if (KsIntegerProperty* rawScale = dynamic_cast<KsIntegerProperty*>(
            c.FindProperty(KsPropertyIds::ID_RAW_AMPLITUDE_SCALE))) {
        // Static threshold amplitudes keep their scale when the raw scale row is absent or not an
        // integer row.
        const int64_t scale = rawScale->ValueLocked(0);
        c.GetFloatProperty(ID_STATIC_THRESHOLD_AMPLITUDES)->SetScale(static_cast<uint32_t>(scale));
    }

    // Last, so the enumeration is rebuilt from the table GetConstants read.
    BuildLedPowerEnum();
}

// ---- Measuring ---------------------------------------------------------------

bool KsSensorZarn::GetData()
{
    // With no mask, or one without the states bit, the mask becomes states plus echoes, and the
    // SetDataMask override sends it to the device before the first read; only a states frame
    // publishes results.
    if (GetDataMask() == 0 || (GetDataMask() & DATA_MASK_STATES) == 0) {
        SetDataMask(DATA_MASK_STATES | DATA_MASK_ECHOES);
    }
    KsProtocolTavrixUSB& data = Data();
    try {
        // A timeout counts as no new data, not an error; other exceptions reach the caller.
        data.ReadRequest();
    } catch (const KestroException::TxTimeoutException&) {
        return false;
    }
    switch (data.GetRequestCode()) {
    case PUSHED_ECHOES:
        // Echoes are only buffered; they are published with the next states frame, so an echo
        // frame returns false.
        ProcessEchoes();
        return false;
    case PUSHED_STATES:
        return ProcessStates();
    default:
        return false;
    }
}

bool KsSensorZarn::GetEchoes()
{
    // Results arrive only through GetData, so this and GetStates do nothing.
    return false;
}

void KsSensorZarn::GetStates()
{
}

void KsSensorZarn::ProcessEchoes()
{
    KsProtocolTavrixUSB& data = Data();
    KestroConnection::KsResultEchoes& echoes = *GetResultEchoes();
    KestroConnection::EchoBuffer& frame = echoes.GetEchoes(0);
    // A frame without elements leaves no echoes.
    if (!data.ReadElement()) {
        frame.SetCount(0);
        return;
    }
    // Each element holds one field for all echoes; its values are copied at the field's offset in
    // each KsEcho with a stride of sizeof(KsEcho). Channel index values are 2 bytes, the others 4.
    const std::span<KestroConnection::KsEcho> records = frame.Records();
    do {
        size_t offset = 0;
        uint32_t size = 4;
        switch (data.GetElementId()) {
        case 0x1084: offset = offsetof(KestroConnection::KsEcho, mDistance); break;
        case 0x1083: offset = offsetof(KestroConnection::KsEcho, mAmplitude); break;
        case 0x1085: offset = offsetof(KestroConnection::KsEcho, mBase); break;
        case 0x1087:
            offset = offsetof(KestroConnection::KsEcho, mChannelIndex);
            size = 2;
            break;
        case 0x1088: offset = offsetof(KestroConnection::KsEcho, mFlags); break;
        // In a do-while, continue jumps to the condition, so an unknown element is skipped and the
        // next one is read.
        default: continue;
        }
        const uint32_t count = data.GetElementCount();
        // More values than the buffer holds clears the frame and throws.
        if (count > records.size()) {
            frame.SetCount(0);
            throw TxComException("Too many echoes in a frame: " + std::to_string(count) + ", at most " +
                                     std::to_string(records.size()),
                                 0, false);
        }
        if (count > 0) {
            data.PushElementDataToBuffer(reinterpret_cast<uint8_t*>(records.data()) + offset, count, size,
                                         sizeof(KestroConnection::KsEcho));
        }
        // The count is set per element, so the frame ends with the count of the last known
        // element.
        frame.SetCount(count);
    } while (data.ReadElement());
}

bool KsSensorZarn::ProcessStates()
{
    KsProtocolTavrixUSB& data = Data();
    KestroConnection::KsResultStates& states = *GetResultStates();
    // A states frame that leaves the timestamp unchanged publishes nothing and returns false; the
    // state rows are still overwritten.
    const uint32_t before = states.GetTimestamp();
    data.ReadElementsToProperties(mStatesProperties);
    const uint32_t after = states.GetTimestamp();
    if (after == before) {
        return false;
    }
    // Echoes buffered since the last states frame take its timestamp, get Cartesian values and are
    // swapped in, only when the echoes bit is set.
    if ((GetDataMask() & DATA_MASK_ECHOES) != 0) {
        KestroConnection::KsResultEchoes& echoes = *GetResultEchoes();
        echoes.SetTimestamp(after);
        ComputeCartesianEchoes();
        echoes.Swap();
    }
    states.EmitNewData();
    return true;
}

void KsSensorZarn::Reset(int aResetType, int aResetOptions, int /*aValue*/)
{
    // Type 2 restarts with a bare request, without the wait or disconnect of type 0.
    if (aResetType == 2) {
        SimpleRequest(REQUEST_RESTART);
        return;
    }
    if (aResetType != 0) {
        throw TxComException("Reset type: " + std::to_string(aResetType) + " not implemented.", 0, false);
    }
    uint8_t option = 0;
    // Reset options 2 and 4 are sent as 1 and 3; UpdateFirmware uses 4 before a processor image
    // and 2 before a second-processor image.
    if (aResetOptions == 2) {
        option = 1;
    } else if (aResetOptions == 4) {
        option = 3;
    } else {
        throw TxComException("Reset option not valid: " + std::to_string(aResetOptions) + ".", 0, false);
    }
    KsProtocolTavrixUSB& command = Command();
    command.StartRequest(REQUEST_RESET);
    command.AddElement(ELEMENT_RESET_OPTION, 1, 1, &option, 1);
    command.SendRequest();
    command.ReadAnswer();
    // Waits RESET_WAIT_MS after the answer, then drops both protocols; reconnecting is the
    // caller's.
    KestroCore::SleepMilliseconds(RESET_WAIT_MS);
    Disconnect();
}

void KsSensorZarn::SetDataMask(uint32_t aMask)
{
    // The mask is stored in the base before the exchange, so it is kept even when Command throws.
    KsSensor::SetDataMask(aMask);
    // Converted with ToDeviceDataMask and sent as one 4-byte element.
    const uint32_t deviceMask = ToDeviceDataMask(aMask);
    KsProtocolTavrixUSB& command = Command();
    command.StartRequest(REQUEST_SET);
    command.AddElement(ELEMENT_DATA_MASK, 1, 4, &deviceMask, 4);
    command.SendRequest();
    command.ReadAnswer();
}

// ---- Property exchanges -------------------------------------------------------

void KsSensorZarn::RequestProperties(KsPropertiesContainer* aContainer, const std::vector<uint16_t>& aDeviceIds)
{
    KsProtocolTavrixUSB& command = Command();
    command.StartRequest(REQUEST_GET);
    // Device ids go as one list element of 2-byte units; the answer's elements fill rows by device
    // id.
    command.AddElement(ELEMENT_ID_LIST, static_cast<uint32_t>(aDeviceIds.size()), 2, aDeviceIds.data(), 2);
    command.SendRequest();
    command.ReadAnswer();
    command.ReadElementsToProperties(aContainer);
}

void KsSensorZarn::SetProperties(KsPropertiesContainer* aContainer, const std::vector<uint16_t>& aDeviceIds,
                                 int aRetries)
{
    if (aContainer == nullptr) {
        throw std::invalid_argument("No properties container");
    }
    KsProtocolTavrixUSB& command = Command();
    for (uint16_t deviceId : aDeviceIds) {
        // Ids without a row are skipped; each found row gets its own request, built from a copy of
        // its storage taken under the lock.
        KsProperty* property = aContainer->FindPropertyByDeviceId(deviceId);
        if (property == nullptr) {
            continue;
        }
        {
            auto lock = property->Lock();
            const std::vector<uint8_t> storage = property->GetStorage();
            const size_t stride = property->Stride();
            const uint32_t count = stride == 0 ? 0 : static_cast<uint32_t>(storage.size() / stride);
            command.StartRequest(REQUEST_SET);
            command.AddElement(deviceId, count, property->UnitSizeUnlocked(), storage.data(),
                               static_cast<uint32_t>(stride));
        }
        command.SendRequest();
        // Only the answer read is retried, not the send: aRetries 2 allows three reads. A fatal
        // TxComException or any other exception ends the call at once.
        for (int attempt = 0;; ++attempt) {
            try {
                command.ReadAnswer();
                break;
            } catch (const TxComException& error) {
                if (error.IsFatal() || attempt >= aRetries) {
                    throw;
                }
            }
        }
    }
}

void KsSensorZarn::RequestComputedProperties()
{
    SimpleRequest(REQUEST_COMPUTED);
    Command().ReadElementsToProperties(GetProperties());
}

float KsSensorZarn::ComputeStartTraceDistance(int aStartTrace)
{
    KsPropertiesContainer& c = *GetProperties();
    KsFloatProperty* delays = c.GetFloatProperty(ID_TIMEBASE_DELAYS);
    KsFloatProperty* offset = c.GetFloatProperty(KsPropertyIds::ID_REAL_DISTANCE_OFFSET);
    KsFloatProperty* baseDistance = c.GetFloatProperty(KsPropertyIds::ID_BASE_SAMPLE_DISTANCE);
    // Calibration is checked before constants, so a sensor with neither asks for GetCalib first.
    if (!HasValues(*delays)) {
        throw std::logic_error("Call GetCalib before computing start trace distance.");
    }
    if (!HasValues(*offset) || !HasValues(*baseDistance)) {
        throw std::logic_error("Call GetConstants before computing start trace distance.");
    }
    // minimum starts at 0, so only negative delays count. Start trace 10, base distance 0.3,
    // delays {-0.5, 0.2} and offset 1.0 give 3.0 - 0.5 - 1.0 = 1.5.
    float minimum = 0.0f;
    {
        auto lock = delays->Lock();
        for (size_t i = 0; i < delays->Count(); ++i) {
            minimum = std::min(minimum, delays->Value(i));
        }
    }
    // -1 takes the configured start trace; other negative values throw.
    if (aStartTrace == -1) {
        aStartTrace = static_cast<int>(c.GetIntegerProperty(ID_START_TRACE)->ValueLocked(0));
    } else if (aStartTrace < 0) {
        throw std::logic_error("Wrong argument value (start trace is supposed to be >=0).");
    }
    return static_cast<float>(aStartTrace) * baseDistance->ValueLocked(0) + minimum - offset->ValueLocked(0);
}

float KsSensorZarn::ComputeMaximumRange(uint32_t aBasePointCount)
{
    const int64_t distanceScale = GetProperties()->GetIntegerProperty(KsPropertyIds::ID_DISTANCE_SCALE)->ValueLocked(0);
    // A zero distance scale throws before any exchange.
    if (distanceScale == 0) {
        throw std::invalid_argument("Argument out of allowed values");
    }
    KsProtocolTavrixUSB& command = Command();
    command.StartRequest(REQUEST_MAXIMUM_RANGE);
    command.AddElement(ELEMENT_BASE_POINT_COUNT, 1, 4, &aBasePointCount, 4);
    command.SendRequest();
    command.ReadAnswer();
    uint32_t raw = 0;
    // The last 4-byte maximum range element of the answer is kept, and none gives 0. Raw 25000
    // with scale 1000 gives 25.0.
    while (command.ReadElement()) {
        if (command.GetElementId() == ELEMENT_MAXIMUM_RANGE && command.GetElementCount() > 0 &&
            command.GetElementSize() == 4) {
            raw = Load32(command.GetElementData());
        }
    }
    return static_cast<float>(raw) / static_cast<float>(distanceScale);
}

// ---- Firmware update ---------------------------------------------------------

void KsSensorZarn::LoadFirmwareFile(const std::string& aPath, KestroCore::KsIntegerProperty* aProgress,
                                    KestroCore::KsBoolProperty* aCancel)
{
    using KestroConnection::KsTxbFileReader;
    const KsTxbFileReader reader(aPath);
    // The file's device type must match the one ReadIdentification stored.
    if (GetProperties()->GetIntegerProperty(KsPropertyIds::ID_DEVICE_TYPE)->ValueLocked(0) != reader.GetDeviceType()) {
        throw std::logic_error("Provided file is not for this device");
    }
    // Only the first section with each id is used.
    const auto first = [&reader](uint32_t aId) -> const KsTxbFileReader::Section* {
        for (const auto& section : reader.GetSections()) {
            if (section.mId == aId) {
                return &section;
            }
        }
        return nullptr;
    };
    const KsTxbFileReader::Section* firmware = first(KsTxbFileReader::ID_FIRMWARE);
    const KsTxbFileReader::Section* algorithm = first(KsTxbFileReader::ID_FPGA_ALGORITHM);
    const KsTxbFileReader::Section* fpga = first(KsTxbFileReader::ID_FPGA_DATA);
    KsFirmwareData data;
    // A firmware section goes to the processor and any FPGA sections are then ignored; without
    // one, both FPGA sections are needed.
    if (firmware != nullptr) {
        data.mData = firmware->mData;
        UpdateFirmware(0, data, aProgress, aCancel);
        return;
    }
    if (algorithm == nullptr && fpga == nullptr) {
        throw std::logic_error("No data to send to the sensor");
    }
    if (algorithm == nullptr) {
        throw std::logic_error("Missing FPGA Algo data");
    }
    if (fpga == nullptr) {
        throw std::logic_error("Missing FPGA data");
    }
    data.mData = fpga->mData;
    data.mAlgorithmData = algorithm->mData;
    UpdateFirmware(1, data, aProgress, aCancel);
}

void KsSensorZarn::UpdateFirmware(int aFirmwareType, KsFirmwareData& aData, KestroCore::KsIntegerProperty* aProgress,
                                  KestroCore::KsBoolProperty* aCancel)
{
    switch (aFirmwareType) {
    // Processor and second-processor images reset into a loader with different options, wait
    // LOADER_WAIT_MS and reconnect before the transfer; FPGA data is programmed on the running
    // connection. LoadFirmwareFile never asks for type 3.
    case 0:
        Reset(0, 4, 0);
        KestroCore::SleepMilliseconds(LOADER_WAIT_MS);
        Connect();
        TransferImage(TARGET_PROCESSOR, aData.mData, aProgress, aCancel);
        return;
    case 3:
        Reset(0, 2, 0);
        KestroCore::SleepMilliseconds(LOADER_WAIT_MS);
        Connect();
        TransferImage(TARGET_SECOND_PROCESSOR, aData.mData, aProgress, aCancel);
        return;
    case 1: ProgramFpga(aData, aProgress); return;
    default: throw std::invalid_argument("Firmware type not support for this sensor.");
    }
}

void KsSensorZarn::TransferImage(uint8_t aTarget, const std::vector<uint8_t>& aImage,
                                 KestroCore::KsIntegerProperty* aProgress, KestroCore::KsBoolProperty* aCancel)
{
    KsProtocolTavrixUSB& command = Command();
    // The start request gives the CRC-16 of the whole image, the target, the size and a start of
    // 0; its answer gives the block length.
    const uint16_t crc = KestroConnection::TxComputeCRC16(aImage.data(), aImage.size());
    const uint32_t size = static_cast<uint32_t>(aImage.size());
    const uint32_t zero = 0;

    command.StartRequest(REQUEST_TRANSFER);
    command.AddElement(ELEMENT_TRANSFER_CRC, 1, 2, &crc, 2);
    command.AddElement(ELEMENT_TRANSFER_TARGET, 1, 1, &aTarget, 1);
    command.AddElement(ELEMENT_TRANSFER_SIZE, 1, 4, &size, 4);
    command.AddElement(ELEMENT_TRANSFER_START, 1, 4, &zero, 4);
    command.SendRequest();
    command.ReadAnswer();
    uint32_t blockLength = 0;
    while (command.ReadElement()) {
        if (command.GetElementId() == ELEMENT_BLOCK_LENGTH && command.GetElementCount() > 0 &&
            command.GetElementSize() == 4) {
            blockLength = Load32(command.GetElementData());
        }
    }
    if (blockLength == 0) {
        throw KestroException::TxException("Transfert block length invalid(0).");
    }

    // Cancel is checked before each block. Progress is the share sent before the block: 1000 bytes
    // in 256-byte blocks report 0, 25, 51 and 76, never 100 here.
    for (uint64_t position = 0;;) {
        if (aCancel != nullptr) {
            // A cancel flag without a value has not been set.
            auto lock = aCancel->Lock();
            if (aCancel->Count() > 0 && aCancel->Value(0)) {
                break;
            }
        }
        if (position >= aImage.size()) {
            break;
        }
        const uint64_t length = std::min<uint64_t>(aImage.size() - position, blockLength);
        command.StartRequest(REQUEST_TRANSFER);
        command.AddElement(ELEMENT_TRANSFER_TARGET, 1, 1, &aTarget, 1);
        command.AddElement(ELEMENT_TRANSFER_DATA, static_cast<uint32_t>(length), 1, aImage.data() + position, 1);
        command.SendRequest();
        command.ReadAnswer();
        if (aProgress != nullptr) {
            auto lock = aProgress->Lock();
            aProgress->ForceValue(0, static_cast<int64_t>(position * 100 / aImage.size()));
        }
        position += blockLength;
    }

    // The sensor restarts on the end request: no answer comes.
    command.StartRequest(REQUEST_TRANSFER);
    command.AddElement(ELEMENT_TRANSFER_TARGET, 1, 1, &aTarget, 1);
    command.AddElement(ELEMENT_TRANSFER_END, 1, 4, &zero, 4);
    command.SendRequest();
    // Both protocols are dropped after the end request, whether the image was complete or
    // cancelled.
    Disconnect();
}

void KsSensorZarn::ProgramFpga(KsFirmwareData& aData, KestroCore::KsIntegerProperty* aProgress)
{
    using KestroConnection::SSPIEmbed;
    KsProtocolTavrixUSB& command = Command();
    const uint8_t target = TARGET_FPGA;
    const uint32_t zero = 0;
    // The FPGA start request is answered, then FPGA_START_WAIT_MS passes before programming.
    command.StartRequest(REQUEST_TRANSFER);
    command.AddElement(ELEMENT_TRANSFER_TARGET, 1, 1, &target, 1);
    command.AddElement(ELEMENT_TRANSFER_START, 1, 4, &zero, 4);
    command.SendRequest();
    command.ReadAnswer();
    KestroCore::SleepMilliseconds(FPGA_START_WAIT_MS);

    int result = 0;
    {
        // One programming at a time in the process: a second sensor's update
        // waits here instead of mixing its streams with this one.
        std::lock_guard<std::recursive_mutex> lock(SSPIEmbed::Mutex());
        // Detach clears SSPIEmbed's protocol and progress on every exit from the scope, exceptions
        // included, so no later programming sees this sensor's command protocol.
        struct Detach
        {
            ~Detach()
            {
                SSPIEmbed::SetProtocol(nullptr);
                SSPIEmbed::SetProgress(nullptr);
            }
        } detach;
        SSPIEmbed::SetProtocol(&command);
        SSPIEmbed::SetProgress(aProgress);
        const uint8_t* data = aData.mData.empty() ? nullptr : aData.mData.data();
        // Run happens only when Init returns 1; empty FPGA data goes as a null pointer.
        if (SSPIEmbed::Init(aData.mAlgorithmData.data(), static_cast<uint32_t>(aData.mAlgorithmData.size()), data,
                            static_cast<uint32_t>(aData.mData.size())) == 1) {
            result = SSPIEmbed::Run(SSPIEmbed::ANY_DEVICE_ID);
        }
    }

    // The end request is sent and answered whatever the programming result; a result other than
    // RESULT_SUCCESS then throws.
    command.StartRequest(REQUEST_TRANSFER);
    command.AddElement(ELEMENT_TRANSFER_TARGET, 1, 1, &target, 1);
    command.AddElement(ELEMENT_TRANSFER_END, 1, 4, &zero, 4);
    command.SendRequest();
    command.ReadAnswer();
    if (result != SSPIEmbed::RESULT_SUCCESS) {
        throw TxComException("FPGA Update process failed (SSPIEmbed)", 0, false);
    }
}

} // namespace KestroDevice

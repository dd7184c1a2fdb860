/*
 * Drives the Belunex sensor over a serial Modbus transport, mixing register reads and writes with
 * raw frames for identity, detections and the carrier board's port settings. Every exchange goes
 * through Transport(), which throws when the connection is not a KsLibModbusSerial. Raw answers
 * land in zeroed 256-byte buffers and are decoded with bounds-checked byte readers, so missing
 * bytes read as 0 wherever a length check does not throw first; a TxComException while decoding
 * flushes the transport before it propagates. GetConstants fills identity and fixed scales,
 * GetConfig reads registers and four carrier records, SetConfig writes modified registers and both
 * port records, and GetEchoes decodes one detections frame.
 */
#include "device/KsSensorBelunexModbus.h"

#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsLibModbusSerial.h"
#include "connection/TxComException.h"
#include "connection/TxNotConnectedException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "device/KsCarrierEnhancedModbus.h"
#include "device/KsModbusRegisterMap.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensorZarnModbus.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace KestroDevice {

using KestroConnection::KsConnectionInfoModbus;
using KestroConnection::KsLibModbusSerial;
using KestroCore::KsBitFieldProperty;
using KestroCore::KsEnumProperty;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroCore::KsTextProperty;
using KestroException::TxComException;
using KestroException::TxNotConnectedException;
using C = KsCarrierEnhancedModbus;

namespace {

// Shorthands for the categories and feature flags passed to the property constructors.
constexpr uint32_t INFO = KsProperty::CAT_INFO;
constexpr uint32_t CONF = KsProperty::CAT_CONFIGURATION;
constexpr uint32_t CONST = KsProperty::CAT_CONSTANT;
constexpr uint32_t DEV = KsProperty::F_DEVICE;
constexpr uint32_t EDIT_DEV = KsProperty::F_EDITABLE | KsProperty::F_DEVICE;

// Raw answers are capped at this size: buffers hold 256 bytes and received lengths are clamped to
// it.
constexpr size_t FRAME_SIZE = 256;
// Each identity and carrier text field spans 32 bytes.
constexpr size_t TEXT_FIELD = 32;
// Two trailing bytes counted in every required answer length.
constexpr size_t CRC_SIZE = 2;
// The protocol's minimum answer lengths of the carrier reads.
constexpr int SERIAL_PORTS_MIN_LENGTH = 13;
constexpr int CAN_PORT_MIN_LENGTH = 21;
constexpr int CARRIER_IDENTITY_MIN_LENGTH = 68;
constexpr int CARRIER_SOFTWARE_MIN_LENGTH = 40;
// A fixed count, not read from the sensor; UpdateConstants derives the segment enable limit from
// it.
constexpr uint32_t HORIZONTAL_SEGMENTS = 8;

// Returns 0 for any index at or past aLength, and for a zero or negative length, so reads through
// it stay within the received bytes.
uint8_t At(const uint8_t* aFrame, int aLength, size_t aIndex)
{
    return aLength > 0 && aIndex < static_cast<size_t>(aLength) ? aFrame[aIndex] : 0;
}

// Low byte first: 0x34 then 0x12 gives 0x1234. A word straddling the end keeps its received low
// byte and gets a zero high byte.
uint16_t Load16(const uint8_t* aFrame, int aLength, size_t aIndex)
{
    return static_cast<uint16_t>(At(aFrame, aLength, aIndex) | (At(aFrame, aLength, aIndex + 1) << 8));
}

// Two words, low word first.
uint32_t Load32(const uint8_t* aFrame, int aLength, size_t aIndex)
{
    return static_cast<uint32_t>(Load16(aFrame, aLength, aIndex)) |
           (static_cast<uint32_t>(Load16(aFrame, aLength, aIndex + 2)) << 16);
}

// The text of the 32-byte field at aBegin, up to its first zero byte.
std::string FieldText(const uint8_t* aFrame, int aLength, size_t aBegin)
{
    std::string text;
    // With no zero byte the text has all 32 characters. Bytes past aLength read as 0 and end the
    // text.
    for (size_t i = aBegin; i < aBegin + TEXT_FIELD; ++i) {
        const uint8_t byte = At(aFrame, aLength, i);
        if (byte == 0) {
            break;
        }
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

// Throws with both lengths in the message; a negative length, which a failed receive can return,
// counts as too short.
void RequireLength(int aLength, size_t aNeeded)
{
    if (aLength < 0 || static_cast<size_t>(aLength) < aNeeded) {
        throw TxComException("Received size too small, received: " + std::to_string(aLength) +
                                 " expected: " + std::to_string(aNeeded),
                             0, false);
    }
}

template <typename P>
P* Add(KsPropertiesContainer& aContainer, std::unique_ptr<P> aProperty)
{
    // If AddProperty throws, the unique_ptr deletes the property; otherwise it is released and the
    // raw pointer returned.
    aContainer.AddProperty(aProperty.get(), false);
    return aProperty.release();
}

// aReg is the register number. Only the configuration properties get a real one (0 to 12); all
// others pass 0.
void AddInt(KsPropertiesContainer& aC, uint32_t aId, uint32_t aCat, uint32_t aFeat, uint16_t aReg, uint32_t aSize,
            const std::string& aDesc, bool aSigned = false)
{
    Add(aC, std::make_unique<KsIntegerProperty>(aCat, aFeat, aId, aReg, aSize, aDesc, aSigned));
}

void AddBits(KsPropertiesContainer& aC, uint32_t aId, uint32_t aCat, uint32_t aFeat, uint16_t aReg, uint32_t aSize,
             const std::string& aDesc)
{
    Add(aC, std::make_unique<KsBitFieldProperty>(aCat, aFeat, aId, aReg, aSize, aDesc));
}

// Always an editable configuration enum; its pairs are added later by Pairs or NumberPairs.
void AddEnum(KsPropertiesContainer& aC, uint32_t aId, uint16_t aReg, uint32_t aSize, bool aStoreValue,
             const std::string& aDesc)
{
    Add(aC, std::make_unique<KsEnumProperty>(CONF, EDIT_DEV, aId, aReg, aSize, aStoreValue, aDesc));
}

// Read-only 32-byte ASCII information text.
void AddText(KsPropertiesContainer& aC, uint32_t aId, const std::string& aDesc)
{
    Add(aC, std::make_unique<KsTextProperty>(INFO, DEV, aId, 0, TEXT_FIELD, KsTextProperty::ENCODING_ASCII, aDesc));
}

// Looks the property up, so it must already have been added; the range is set under its lock.
void Limits(KsPropertiesContainer& aC, uint32_t aId, int64_t aMinimum, int64_t aMaximum)
{
    KsIntegerProperty* property = aC.GetIntegerProperty(aId);
    auto lock = property->Lock();
    property->SetLimits(aMinimum, aMaximum);
}

void Pairs(KsPropertiesContainer& aC, uint32_t aId, std::initializer_list<std::pair<uint64_t, const char*>> aPairs)
{
    KsEnumProperty* property = aC.GetEnumProperty(aId);
    auto lock = property->Lock();
    for (const auto& [value, text] : aPairs) {
        property->AddEnumPair(value, text);
    }
}

// Each value becomes its own text, e.g. 9600 shows as "9600".
void NumberPairs(KsPropertiesContainer& aC, uint32_t aId, std::initializer_list<uint64_t> aValues)
{
    KsEnumProperty* property = aC.GetEnumProperty(aId);
    auto lock = property->Lock();
    for (uint64_t value : aValues) {
        property->AddEnumPair(value, std::to_string(value));
    }
}

void ForceInteger(KsPropertiesContainer& aC, uint32_t aId, uint64_t aValue, bool aClean = false)
{
    KsIntegerProperty* property = aC.GetIntegerProperty(aId);
    auto lock = property->Lock();
    property->ForceValueUnsigned(0, aValue);
    if (aClean) {
        property->SetClean();
    }
}

// Elements 0 to 3 of aId from the four words at aOffset.
void ForceWords(KsPropertiesContainer& aC, uint32_t aId, const uint8_t* aFrame, int aLength, size_t aOffset)
{
    KsIntegerProperty* property = aC.GetIntegerProperty(aId);
    auto lock = property->Lock();
    property->SetCount(4);
    for (size_t i = 0; i < 4; ++i) {
        property->ForceValueUnsigned(i, Load16(aFrame, aLength, aOffset + 2 * i));
    }
}

void ForceText(KsPropertiesContainer& aC, uint32_t aId, const std::string& aText)
{
    KsTextProperty* property = aC.GetTextProperty(aId);
    auto lock = property->Lock();
    property->ForceValue(0, aText);
}

void ForceBits(KsPropertiesContainer& aC, uint32_t aId, uint64_t aValue)
{
    KsBitFieldProperty* property = aC.GetBitFieldProperty(aId);
    auto lock = property->Lock();
    property->ForceValue(0, aValue);
}

// Element 0 read under the property's lock.
uint64_t UnsignedOf(KsPropertiesContainer& aC, uint32_t aId)
{
    KsIntegerProperty* property = aC.GetIntegerProperty(aId);
    auto lock = property->Lock();
    return property->ValueT<uint64_t>(0);
}

// Number of elements; SetConfig encodes one serial record per element.
size_t CountOf(KsPropertiesContainer& aC, uint32_t aId)
{
    KsProperty* property = aC.GetProperty(aId);
    auto lock = property->Lock();
    return property->Count();
}

} // namespace

// Without a connection both pointers stay null. Each is also null when the connection or its info
// is not the Modbus kind. InitProperties runs in every case, so the properties exist and only
// exchanges throw.
KsSensorBelunexModbus::KsSensorBelunexModbus(KestroConnection::KsConnection* aConnection)
    : KsSensor(aConnection, nullptr)
{
    if (aConnection != nullptr) {
        mInfo = dynamic_cast<KsConnectionInfoModbus*>(aConnection->GetConnectionInfo());
        mTransport = dynamic_cast<KsLibModbusSerial*>(aConnection);
    }
    InitProperties();
}

KsSensorBelunexModbus::~KsSensorBelunexModbus() = default;

// Adds every property with its register number and size, then sets limits and enum pairs by id.
// The second part looks properties up, so it must follow the first.
void KsSensorBelunexModbus::InitProperties()
{
    KsPropertiesContainer& c = *GetProperties();
    AddInt(c, KsPropertyIds::ID_REFERENCE_SEGMENTS, CONST, DEV, 0, 2, "Number of reference segment");
    AddText(c, KsPropertyIds::ID_SERIAL_NUMBER, "Serial Number");
    AddText(c, KsPropertyIds::ID_DEVICE_NAME, "Device Name");
    AddText(c, KsPropertyIds::ID_PART_NUMBER, "Part Number");
    AddText(c, KsPropertyIds::ID_SOFTWARE_PART_NUMBER, "Software Part Number");
    AddInt(c, KsPropertyIds::ID_FIRMWARE_VERSION, INFO, DEV, 0, 2, "Firmware Version");
    AddInt(c, KsPropertyIds::ID_BOOTLOADER_VERSION, INFO, DEV, 0, 2, "Bootloader Version");
    AddInt(c, KsPropertyIds::ID_FPGA_VERSION, INFO, DEV, 0, 2, "FPGA Version");
    AddBits(c, KsPropertyIds::ID_DEVICE_OPTIONS, INFO, DEV, 0, 4, "Options (Internal Use)");
    AddInt(c, KsPropertyIds::ID_DISTANCE_SCALE, CONST, DEV, 0, 4, "Distance Scale");
    AddInt(c, KsPropertyIds::ID_AMPLITUDE_SCALE, CONST, DEV, 0, 4, "Amplitude Scale");
    // Marked clean so the fixed Modbus connection type starts unmodified.
    ForceInteger(c, KsPropertyIds::ID_CONNECTION_TYPE, PROTOCOL_MODBUS, true);

    // Port settings travel in carrier records rather than registers, so they take register 0; only
    // the address, maximum echoes, base ids and delays are editable.
    AddInt(c, C::ID_SERIAL_LOGICAL_PORT, CONF, DEV, 0, 1, "Serial Port Logical Port");
    AddEnum(c, C::ID_SERIAL_BAUDRATE, 0, 4, true, "Serial Port Baudrate");
    AddInt(c, C::ID_SERIAL_DATA_BITS, CONF, DEV, 0, 1, "Serial Port Data Bits");
    AddEnum(c, C::ID_SERIAL_PARITY, 0, 1, true, "Serial Port Parity");
    AddInt(c, C::ID_SERIAL_STOP_BITS, CONF, DEV, 0, 1, "Serial port number of stop bits");
    AddInt(c, C::ID_SERIAL_ADDRESS, CONF, EDIT_DEV, 0, 1, "Serial Port Serial Port Address");
    AddInt(c, C::ID_SERIAL_FLOW_CONTROL, CONF, DEV, 0, 1, "Serial Port Flow Control");
    AddInt(c, C::ID_SERIAL_MAX_ECHOES, CONF, EDIT_DEV, 0, 1, "Serial Port Maximum Echoes");
    AddEnum(c, C::ID_SERIAL_RESOLUTION, 0, 2, true, "Serial Port Distance Resolution");
    AddInt(c, ID_SERIAL_CURRENT_PORT, CONF, DEV, 0, 1, "Serial Port Current Port Number");

    AddInt(c, C::ID_CAN_LOGICAL_PORT, CONF, DEV, 0, 1, "CAN Port Logical Port");
    AddEnum(c, C::ID_CAN_BAUDRATE, 0, 4, true, "CAN Port Baud Rate");
    AddEnum(c, C::ID_CAN_FRAME_FORMAT, 0, 1, true, "CAN Port Frame Format");
    AddInt(c, C::ID_CAN_BASE_TX_ID, CONF, EDIT_DEV, 0, 4, "CAN Port Base Tx Id");
    AddInt(c, C::ID_CAN_BASE_RX_ID, CONF, EDIT_DEV, 0, 4, "CAN Port Base Rx Id");
    AddInt(c, C::ID_CAN_MAX_ECHOES, CONF, EDIT_DEV, 0, 1, "CAN Port Maximum Echoes");
    AddEnum(c, C::ID_CAN_RESOLUTION, 0, 2, true, "CAN Port Distance Resolution");
    AddInt(c, C::ID_CAN_INTER_MESSAGE_DELAY, CONF, EDIT_DEV, 0, 2, "CAN Port Inter-Message Delay");
    AddInt(c, C::ID_CAN_INTER_CYCLE_DELAY, CONF, EDIT_DEV, 0, 2, "CAN Port Inter-Cycle Delay");

    AddText(c, ID_CARRIER_PART_NUMBER, "Carrier Board Part Number");
    AddText(c, ID_CARRIER_SERIAL_NUMBER, "Carrier Board Serial Number");
    AddBits(c, ID_CARRIER_OPTIONS, INFO, DEV, 0, 4, "Option (Internal Use)");
    AddInt(c, ID_CARRIER_FIRMWARE_VERSION, INFO, DEV, 0, 4, "Carrier Board Firmware Version");
    AddText(c, ID_CARRIER_SOFTWARE_PART_NUMBER, "Carrier Board Firmware Part Number");

    // The register numbers match the index table in DecodeRegisters, e.g. threshold offset at 4
    // and segment enable at 12. Accumulation exponent is the one property actually at register 0.
    AddInt(c, KsPropertyIds::ID_ACCUMULATION_EXP, CONF, EDIT_DEV, 0, 2, "Accumulation Exponent");
    AddInt(c, KsPropertyIds::ID_OVERSAMPLING_EXP, CONF, EDIT_DEV, 1, 2, "Oversampling Exponent");
    AddInt(c, KsPropertyIds::ID_BASE_POINT_COUNT, CONF, EDIT_DEV, 2, 2, "Points");
    Add(c, std::make_unique<KsFloatProperty>(CONF, EDIT_DEV, KsPropertyIds::ID_THRESHOLD_OFFSET_REG, 4, 2, 64, 3,
                                             "Threshold Offset"));
    AddEnum(c, KsPropertyIds::ID_LED_POWER, 5, 1, false, "Laser Intensity");
    AddBits(c, ID_ACQUISITION_OPTIONS, CONF, EDIT_DEV, 6, 2, "Acquisition Options");
    AddInt(c, ID_LED_CHANGE_DELAY, CONF, EDIT_DEV, 7, 2, "Change delay (in frame) for automatic led power");
    AddInt(c, ID_SATURATED_CHANNELS, CONF, EDIT_DEV, 9, 2,
           "Number of tolerated saturated channel for auto led power");
    AddInt(c, KsPropertyIds::ID_SMOOTHING, CONF, EDIT_DEV, 11, 2, "Smoothing", true);
    AddBits(c, KsPropertyIds::ID_SEGMENT_ENABLE, CONF, EDIT_DEV, 12, 2, "Segments Enable");

    Limits(c, C::ID_SERIAL_STOP_BITS, 1, 2);
    // 1 to 247 is the Modbus slave address range.
    Limits(c, C::ID_SERIAL_ADDRESS, 1, 247);
    Limits(c, C::ID_SERIAL_MAX_ECHOES, 1, 40);
    Limits(c, KsPropertyIds::ID_SMOOTHING, -16, 16);
    // Enum values are the baud rates themselves, not indexes.
    NumberPairs(c, C::ID_SERIAL_BAUDRATE, {9600, 19200, 38400, 57600, 115200});
    Pairs(c, C::ID_SERIAL_RESOLUTION, {{1, "m"}, {10, "dm"}, {100, "cm"}, {1000, "mm"}});
    Limits(c, C::ID_CAN_MAX_ECHOES, 1, 96);
    Limits(c, C::ID_CAN_INTER_MESSAGE_DELAY, 0, 65535);
    Limits(c, C::ID_CAN_INTER_CYCLE_DELAY, 0, 65535);
    NumberPairs(c, C::ID_CAN_BAUDRATE, {10000, 20000, 50000, 100000, 125000, 250000, 500000, 1000000});
    Pairs(c, C::ID_CAN_FRAME_FORMAT, {{0, "Standard 11 bits"}, {1, "Extended 29 bits"}});
    Pairs(c, C::ID_CAN_RESOLUTION, {{1, "m"}, {10, "dm"}, {100, "cm"}, {1000, "mm"}});
    Pairs(c, KsPropertyIds::ID_LED_POWER, {{6, "6"}, {28, "28"}, {53, "53"}, {81, "81"}, {100, "100"}});
    Pairs(c, C::ID_SERIAL_PARITY, {{0, "None"}, {1, "Odd"}, {2, "Even"}});

    GetResultEchoes()->AddProperty(
        new KsIntegerProperty(INFO, DEV, KsPropertyIds::ID_CURRENT_LED_POWER, 0, 1, "Current Led power", false));
}

// ---- Exchanges -------------------------------------------------------------

KsLibModbusSerial& KsSensorBelunexModbus::Transport() const
{
    // Every exchange starts here, so nothing is sent when the connection is not a serial Modbus
    // transport.
    if (mTransport == nullptr) {
        throw TxNotConnectedException("Modbus device not connected.", true);
    }
    return *mTransport;
}

uint8_t KsSensorBelunexModbus::SlaveAddress() const
{
    // 0 when there is no connection info; the address leads every raw request.
    return mInfo != nullptr ? mInfo->GetSlaveAddress() : 0;
}

void KsSensorBelunexModbus::Connect()
{
    // Taken first so a missing transport throws before the base connect; once connected, register
    // ENGINE_REGISTER is set to 1.
    KsLibModbusSerial& transport = Transport();
    KsSensor::Connect();
    transport.WriteRegisters(ENGINE_REGISTER, 1);
}

// The request is slave address, carrier function code and sub-function, followed by any records.
// aAnswer must hold 256 bytes and is zeroed first, so bytes past the answer read as 0. The
// received length is clamped to 256, while a negative length passes through for the callers'
// checks to reject.
int KsSensorBelunexModbus::CarrierExchange(uint8_t aSubFunction, const uint8_t* aRecords, size_t aRecordsSize,
                                           uint8_t* aAnswer)
{
    KsLibModbusSerial& transport = Transport();
    std::vector<uint8_t> request{SlaveAddress(), C::FC_CARRIER, aSubFunction};
    if (aRecordsSize != 0) {
        request.insert(request.end(), aRecords, aRecords + aRecordsSize);
    }
    std::fill(aAnswer, aAnswer + FRAME_SIZE, uint8_t{0});
    transport.SendRawRequest(request.data(), static_cast<int>(request.size()));
    const int length = transport.ReceiveRawConfirmation(aAnswer, 0);
    return std::min(length, static_cast<int>(FRAME_SIZE));
}

// Sends no records and hands the answer to aDecode. Only a TxComException from decoding flushes
// the transport before it is rethrown; other exceptions pass through unchanged.
template <typename Decode>
void KsSensorBelunexModbus::CarrierRead(uint8_t aSubFunction, Decode aDecode)
{
    std::array<uint8_t, FRAME_SIZE> answer{};
    const int length = CarrierExchange(aSubFunction, nullptr, 0, answer.data());
    try {
        aDecode(answer.data(), length);
    } catch (const TxComException&) {
        Transport().Flush();
        throw;
    }
}

// The answer is accepted only when its length is the write confirmation length and bytes 1 and 2
// echo the carrier code and sub-function. Otherwise the transport is flushed and aError is thrown
// as TxComException.
void KsSensorBelunexModbus::CarrierWrite(uint8_t aSubFunction, const std::vector<uint8_t>& aRecords,
                                         const char* aError)
{
    std::array<uint8_t, FRAME_SIZE> answer{};
    const int length = CarrierExchange(aSubFunction, aRecords.data(), aRecords.size(), answer.data());
    if (length != C::WRITE_CONFIRMATION_LENGTH || answer[1] != C::FC_CARRIER || answer[2] != aSubFunction) {
        Transport().Flush();
        throw TxComException(aError, 0, false);
    }
}

// Sends report-slave-id as a raw two-byte request and decodes the identity answer, flushing and
// rethrowing on TxComException. The connection's device type is set only while it is still 0, from
// the same bytes 154-155 that DecodeIdentity forces. UpdateConstants then sets the fixed scales
// and segment counts.
void KsSensorBelunexModbus::GetConstants()
{
    KsLibModbusSerial& transport = Transport();
    std::array<uint8_t, FRAME_SIZE> frame{};
    const uint8_t request[] = {SlaveAddress(), FC_REPORT_SLAVE_ID};
    transport.SendRawRequest(request, sizeof(request));
    const int length = std::min(transport.ReceiveRawConfirmation(frame.data(), 0), static_cast<int>(frame.size()));
    KsModbusRegisterMap::WaitAfterExchange();
    try {
        DecodeIdentity(frame.data(), length);
    } catch (const TxComException&) {
        transport.Flush();
        throw;
    }
    KestroConnection::KsConnection* connection = GetConnection();
    if (connection != nullptr && connection->GetDeviceType() == 0) {
        connection->SetDeviceType(Load16(frame.data(), length, 154));
    }
    UpdateConstants();
}

// Identity answer layout: texts at 3, 36, 68 and 100; firmware and boot loader words at 132 and
// 140; FPGA version at 148; options at 150; device type at 154. The answer must hold at least
// IDENTITY_MIN_LENGTH bytes.
void KsSensorBelunexModbus::DecodeIdentity(const uint8_t* aFrame, int aLength)
{
    RequireLength(aLength, IDENTITY_MIN_LENGTH);
    KsPropertiesContainer& c = *GetProperties();
    ForceText(c, KsPropertyIds::ID_SERIAL_NUMBER, FieldText(aFrame, aLength, 3));
    ForceText(c, KsPropertyIds::ID_DEVICE_NAME, FieldText(aFrame, aLength, 36));
    ForceText(c, KsPropertyIds::ID_PART_NUMBER, FieldText(aFrame, aLength, 68));
    ForceText(c, KsPropertyIds::ID_SOFTWARE_PART_NUMBER, FieldText(aFrame, aLength, 100));
    ForceWords(c, KsPropertyIds::ID_FIRMWARE_VERSION, aFrame, aLength, 132);
    ForceWords(c, KsPropertyIds::ID_BOOTLOADER_VERSION, aFrame, aLength, 140);
    ForceInteger(c, KsPropertyIds::ID_FPGA_VERSION, Load16(aFrame, aLength, 148));
    ForceBits(c, KsPropertyIds::ID_DEVICE_OPTIONS, Load32(aFrame, aLength, 150));
    ForceInteger(c, KsPropertyIds::ID_DEVICE_TYPE, Load16(aFrame, aLength, 154));
}

// Fixed values, not read from the sensor. The echo results are initialised from the properties
// just forced: distance scale 1 and amplitude scale 64.
void KsSensorBelunexModbus::UpdateConstants()
{
    KsPropertiesContainer& c = *GetProperties();
    ForceInteger(c, KsPropertyIds::ID_DISTANCE_SCALE, 1);
    ForceInteger(c, KsPropertyIds::ID_AMPLITUDE_SCALE, 64);
    GetResultEchoes()->Init(static_cast<uint32_t>(UnsignedOf(c, KsPropertyIds::ID_DISTANCE_SCALE)),
                            static_cast<uint32_t>(UnsignedOf(c, KsPropertyIds::ID_AMPLITUDE_SCALE)), MAX_DETECTIONS);
    ForceInteger(c, KsPropertyIds::ID_HORIZONTAL_SEGMENTS, HORIZONTAL_SEGMENTS);
    ForceInteger(c, KsPropertyIds::ID_VERTICAL_SEGMENTS, 1);
    ForceInteger(c, KsPropertyIds::ID_REFERENCE_SEGMENTS, 1);
    const uint64_t horizontal = UnsignedOf(c, KsPropertyIds::ID_HORIZONTAL_SEGMENTS);
    KsBitFieldProperty* segments = c.GetBitFieldProperty(KsPropertyIds::ID_SEGMENT_ENABLE);
    auto lock = segments->Lock();
    // With 8 horizontal segments the limit is (1 << 9) - 1 = 511, nine bits.
    segments->SetLimit((uint64_t{1} << (horizontal + 1)) - 1);
}

// The register at aFirst + i is looked up in ids by its number. Zero entries (registers 3, 8 and
// 10) and registers past 12 are skipped, e.g. read(9, 1) stores aValues[0] into the
// saturated-channels property.
void KsSensorBelunexModbus::DecodeRegisters(uint16_t aFirst, const uint16_t* aValues, size_t aCount)
{
    static constexpr std::array<uint32_t, 13> ids = {
        KsPropertyIds::ID_ACCUMULATION_EXP, KsPropertyIds::ID_OVERSAMPLING_EXP, KsPropertyIds::ID_BASE_POINT_COUNT,
        0,                                  KsPropertyIds::ID_THRESHOLD_OFFSET_REG, KsPropertyIds::ID_LED_POWER,
        ID_ACQUISITION_OPTIONS,             ID_LED_CHANGE_DELAY,                 0,
        ID_SATURATED_CHANNELS,              0,                                   KsPropertyIds::ID_SMOOTHING,
        KsPropertyIds::ID_SEGMENT_ENABLE};
    for (size_t i = 0; i < aCount; ++i) {
        const size_t reg = aFirst + i;
        if (reg >= ids.size() || ids[reg] == 0) {
            continue;
        }
        KsProperty* property = GetProperties()->GetProperty(ids[reg]);
        auto lock = property->Lock();
        KsModbusRegisterMap::StoreRegister(*property, aValues[i], 0);
    }
}

void KsSensorBelunexModbus::DecodeSerialPorts(const uint8_t* aFrame, int aLength)
{
    // Byte 3 holds the number of serial records. The answer must cover all of them plus the two
    // trailing bytes, and never fewer than 13 bytes.
    const size_t count = At(aFrame, aLength, 3);
    RequireLength(aLength, std::max<size_t>(SERIAL_PORTS_MIN_LENGTH,
                                            C::SERIAL_RECORDS_OFFSET + C::SERIAL_RECORD_SIZE * count + CRC_SIZE));
    KsPropertiesContainer& c = *GetProperties();
    // Byte 4 is stored as the current port before the records are decoded.
    ForceInteger(c, ID_SERIAL_CURRENT_PORT, At(aFrame, aLength, 4));
    C::DecodeSerialPorts(c, aFrame, aLength, C::SERIAL_RECORDS_OFFSET, false);
}

void KsSensorBelunexModbus::DecodeCanPort(const uint8_t* aFrame, int aLength)
{
    // The record is checked to lie within the answer before a bare pointer to it is handed to
    // DecodeCanRecord, which takes no length.
    RequireLength(aLength, std::max<size_t>(CAN_PORT_MIN_LENGTH,
                                            C::CAN_RECORDS_OFFSET + C::CAN_RECORD_SIZE + CRC_SIZE));
    C::DecodeCanRecord(*GetProperties(), aFrame + C::CAN_RECORDS_OFFSET, 0);
}

void KsSensorBelunexModbus::DecodeCarrierIdentity(const uint8_t* aFrame, int aLength)
{
    // Part number at 3, serial number at 35 and options at 67. The check needs max(68, 67 + 4 + 2
    // = 73) = 73 bytes.
    RequireLength(aLength, std::max<size_t>(CARRIER_IDENTITY_MIN_LENGTH, 67 + 4 + CRC_SIZE));
    KsPropertiesContainer& c = *GetProperties();
    ForceText(c, ID_CARRIER_PART_NUMBER, FieldText(aFrame, aLength, 3));
    ForceText(c, ID_CARRIER_SERIAL_NUMBER, FieldText(aFrame, aLength, 35));
    ForceBits(c, ID_CARRIER_OPTIONS, Load32(aFrame, aLength, 67));
}

void KsSensorBelunexModbus::DecodeCarrierSoftware(const uint8_t* aFrame, int aLength)
{
    // Version words at 35 to 42 and part number text at 3; the check needs max(40, 35 + 8 + 2 =
    // 45) = 45 bytes.
    RequireLength(aLength, std::max<size_t>(CARRIER_SOFTWARE_MIN_LENGTH, 35 + 8 + CRC_SIZE));
    KsPropertiesContainer& c = *GetProperties();
    ForceWords(c, ID_CARRIER_FIRMWARE_VERSION, aFrame, aLength, 35);
    ForceText(c, ID_CARRIER_SOFTWARE_PART_NUMBER, FieldText(aFrame, aLength, 3));
}

// Reads registers in four runs that skip registers 3, 8 and 10; the last run also covers register
// 13, which DecodeRegisters ignores. Each run is decoded right after it is read, so a failure
// leaves the earlier runs stored. The four carrier records follow in a fixed order.
void KsSensorBelunexModbus::GetConfig()
{
    KsLibModbusSerial& transport = Transport();
    const auto read = [&](uint16_t aFirst, uint8_t aCount) {
        std::array<uint16_t, 128> values{};
        transport.ReadRegisters(aFirst, aCount, values.data());
        KsModbusRegisterMap::WaitAfterExchange();
        DecodeRegisters(aFirst, values.data(), aCount);
    };
    read(0, 3);
    read(4, 4);
    read(9, 1);
    read(11, 3);
    CarrierRead(C::SUB_READ_SERIAL_PORTS, [this](const uint8_t* f, int l) { DecodeSerialPorts(f, l); });
    CarrierRead(C::SUB_READ_CAN_PORTS, [this](const uint8_t* f, int l) { DecodeCanPort(f, l); });
    CarrierRead(C::SUB_READ_IDENTITY, [this](const uint8_t* f, int l) { DecodeCarrierIdentity(f, l); });
    CarrierRead(C::SUB_READ_SOFTWARE, [this](const uint8_t* f, int l) { DecodeCarrierSoftware(f, l); });
}

void KsSensorBelunexModbus::SetConfig()
{
    KsLibModbusSerial& transport = Transport();
    KsPropertiesContainer& c = *GetProperties();
    KsModbusRegisterMap::WriteModified(
        transport, c,
        [](const KsProperty& aProperty) {
            // Properties with device id 0 are left out, except accumulation exponent, whose
            // register is 0.
            return aProperty.GetDeviceId() != 0 || aProperty.GetId() == KsPropertyIds::ID_ACCUMULATION_EXP;
        },
        0);

    // The CAN record is always sent, modified or not, and a failure throws before the serial
    // records are written.
    std::vector<uint8_t> records;
    C::EncodeCanRecord(c, 0, records);
    CarrierWrite(C::SUB_WRITE_CAN_PORTS, records, "Error to write can port configuration.");

    records.clear();
    // One serial record for each element of the logical port property.
    const size_t ports = CountOf(c, C::ID_SERIAL_LOGICAL_PORT);
    for (size_t i = 0; i < ports; ++i) {
        C::EncodeSerialRecord(c, i, records);
    }
    CarrierWrite(C::SUB_WRITE_SERIAL_PORTS, records, "Error to write serial port configuration.");
}

bool KsSensorBelunexModbus::GetEchoes()
{
    KsLibModbusSerial& transport = Transport();
    // The device type stored by GetConstants tells the receive call how to read the answer.
    const auto deviceType = static_cast<uint16_t>(UnsignedOf(*GetProperties(), KsPropertyIds::ID_DEVICE_TYPE));
    std::array<uint8_t, FRAME_SIZE> frame{};
    const uint8_t request[] = {SlaveAddress(), FC_DETECTIONS};
    transport.SendRawRequest(request, sizeof(request));
    const int length =
        std::min(transport.ReceiveCustomCommandConfirmation(frame.data(), deviceType), static_cast<int>(frame.size()));
    try {
        return DecodeDetections(frame.data(), length);
    } catch (const TxComException&) {
        transport.Flush();
        throw;
    }
}

// Byte 2 holds the record count, and the frame must hold 3 + RECORD_SIZE * count bytes. At most
// GetMaxDetections records are decoded, but the trailer offset still uses the full count. With 7
// or more bytes after the records, the first 4 are a timestamp and byte 5 is the current LED
// power. If the timestamp equals GetTimestamp(1), the method returns false before Cartesian
// computation and Swap, although records and count are already written. Without a trailer the
// timestamp is left as is and the frame is still swapped in.
bool KsSensorBelunexModbus::DecodeDetections(const uint8_t* aFrame, int aLength)
{
    if (aLength <= 2) {
        throw TxComException("Received size too small: " + std::to_string(aLength), 0, false);
    }
    // A single byte, so the count is at most 255.
    const uint32_t count = aFrame[2];
    if (static_cast<uint32_t>(aLength) < RECORD_SIZE * count + 3) {
        throw TxComException("Not enough data received, size: " + std::to_string(aLength), 0, false);
    }
    KestroConnection::KsResultEchoes& echoes = *GetResultEchoes();
    const uint32_t decoded = std::min<uint32_t>(count, static_cast<uint32_t>(echoes.GetMaxDetections()));
    KsSensorZarnModbus::DecodeRecords(aFrame + 3, decoded, KsSensorZarnModbus::FC_DETECTIONS_EXTENDED,
                                      echoes.GetEchoes(0).Records().data());
    echoes.SetEchoCount(decoded);

    const size_t trailer = 3 + RECORD_SIZE * count;
    if (static_cast<size_t>(aLength) >= trailer + 7) {
        const uint32_t timestamp = Load32(aFrame, aLength, trailer);
        if (timestamp == echoes.GetTimestamp(1)) {
            return false;
        }
        echoes.SetTimestamp(timestamp);
        echoes.SetPropertyUnsigned(KsPropertyIds::ID_CURRENT_LED_POWER, At(aFrame, aLength, trailer + 4), 1);
    }
    ComputeCartesianEchoes();
    echoes.Swap();
    return true;
}

// No states are read over this connection.
void KsSensorBelunexModbus::GetStates()
{
}

// Accepted and ignored: nothing is sent.
void KsSensorBelunexModbus::Reset(int /*aResetType*/, int /*aResetOptions*/, int /*aValue*/)
{
}

} // namespace KestroDevice

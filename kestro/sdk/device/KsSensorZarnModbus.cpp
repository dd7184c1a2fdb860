/*
 * Drives a Zarn or Cirra sensor over serial Modbus. The constructor registers the identity,
 * constant and configuration properties, and each configuration property's device id is its
 * holding register. GetConstants sets up the echo and state results, sends a raw Report Slave ID
 * request, and DecodeIdentity fills the texts and versions from fixed byte offsets of the answer.
 * GetConfig reads register blocks through KsModbusRegisterMap and then calls UpdateConstants, and
 * SetConfig writes modified properties back. GetEchoes and GetStates fill the results that
 * GetConstants initialised, and a TxComException raised while decoding flushes the transport
 * before it propagates.
 */
#include "device/KsSensorZarnModbus.h"

#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsLibModbusSerial.h"
#include "connection/TxComException.h"
#include "connection/TxInfoException.h"
#include "connection/TxNotConnectedException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsEcho.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "core/KsUtils.h"
#include "device/KsModbusRegisterMap.h"
#include "device/KsPropertyIds.h"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>

namespace KestroDevice {

using KestroConnection::KsConnectionInfoModbus;
using KestroConnection::KsEcho;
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
using KestroException::TxInfoException;
using KestroException::TxNotConnectedException;

namespace {

// Shorthands for the categories and feature flags used by the registrations below; EDIT_DEV
// combines the editable and device flags.
constexpr uint32_t INFO = KsProperty::CAT_INFO;
constexpr uint32_t CONF = KsProperty::CAT_CONFIGURATION;
constexpr uint32_t CONST = KsProperty::CAT_CONSTANT;
constexpr uint32_t DEV = KsProperty::F_DEVICE;
constexpr uint32_t EDIT_DEV = KsProperty::F_EDITABLE | KsProperty::F_DEVICE;

// Ids that KsPropertyIds does not provide; InitProperties registers each configuration one with
// its holding register.
constexpr uint32_t ID_ACQUISITION_OPTIONS = 0xBC;
constexpr uint32_t ID_LED_CHANGE_DELAY = 0xBD;
constexpr uint32_t ID_MAX_DETECTIONS = 0xC9;
constexpr uint32_t ID_BAUDRATE = 0xAB;
constexpr uint32_t ID_PARITY = 0xAD;
constexpr uint32_t ID_STOP_BITS = 0xAE;
constexpr uint32_t ID_MODBUS_ADDRESS = 0xAF;
constexpr uint32_t ID_RESOLUTION = 0xAA1009;
constexpr uint32_t ID_COM_SEGMENTS = 0xD9;
constexpr uint32_t ID_SEGMENT_ENABLE = 0x610008;
// For this device type GetConfig reads register 3 (refresh rate) instead of registers 0 to 2.
constexpr uint16_t CIRRA_DEVICE_TYPE = 8;
// Size of the zeroed receive buffers; received lengths are clamped to it before decoding.
constexpr size_t FRAME_SIZE = 256;

// Byte aIndex of a frame of aLength bytes; bytes beyond the frame read as
// zero, as in the cleared receive buffer.
uint8_t At(const uint8_t* aFrame, int aLength, size_t aIndex)
{
    // A negative aLength counts as zero, so every byte of such a frame reads as zero.
    return aIndex < static_cast<size_t>(std::max(aLength, 0)) ? aFrame[aIndex] : 0;
}

uint16_t Load16(const uint8_t* aFrame, int aLength, size_t aIndex)
{
    // Little-endian: bytes 0x34 then 0x12 give 0x1234.
    return static_cast<uint16_t>(At(aFrame, aLength, aIndex) | (At(aFrame, aLength, aIndex + 1) << 8));
}

uint32_t Load32(const uint8_t* aFrame, int aLength, size_t aIndex)
{
    // Two little-endian halves, low half first: bytes 01 02 03 04 give 0x04030201.
    return static_cast<uint32_t>(Load16(aFrame, aLength, aIndex)) |
           (static_cast<uint32_t>(Load16(aFrame, aLength, aIndex + 2)) << 16);
}

// The text of bytes [aBegin, aEnd) up to its first zero byte.
std::string FieldText(const uint8_t* aFrame, int aLength, size_t aBegin, size_t aEnd)
{
    std::string text;
    // Ends at aEnd even without a terminator, so a serial field of bytes 3 to 34 with no zero
    // yields all 32 characters.
    for (size_t i = aBegin; i < aEnd; ++i) {
        const uint8_t byte = At(aFrame, aLength, i);
        if (byte == 0) {
            break;
        }
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

// The container gets the raw pointer while the unique_ptr still holds it, so a throwing
// AddProperty still deletes the property; after release the unique_ptr no longer deletes it.
template <typename P>
P* Add(KsPropertiesContainer& aContainer, std::unique_ptr<P> aProperty)
{
    aContainer.AddProperty(aProperty.get(), false);
    return aProperty.release();
}

KsIntegerProperty* AddInt(KsPropertiesContainer& aC, uint32_t aId, uint32_t aCat, uint32_t aFeat, uint16_t aReg,
                          uint32_t aSize, const std::string& aDesc)
{
    return Add(aC, std::make_unique<KsIntegerProperty>(aCat, aFeat, aId, aReg, aSize, aDesc, false));
}

KsBitFieldProperty* AddBits(KsPropertiesContainer& aC, uint32_t aId, uint32_t aCat, uint32_t aFeat, uint16_t aReg,
                            uint32_t aSize, const std::string& aDesc)
{
    return Add(aC, std::make_unique<KsBitFieldProperty>(aCat, aFeat, aId, aReg, aSize, aDesc));
}

// Every enum registered here is editable device configuration; only the register, size, store flag
// and text vary.
KsEnumProperty* AddEnum(KsPropertiesContainer& aC, uint32_t aId, uint16_t aReg, uint32_t aSize, bool aStoreValue,
                        const std::string& aDesc)
{
    return Add(aC, std::make_unique<KsEnumProperty>(CONF, EDIT_DEV, aId, aReg, aSize, aStoreValue, aDesc));
}

// Texts use register 0 because they come from the identity answer and are not read as registers.
void AddText(KsPropertiesContainer& aC, uint32_t aId, uint32_t aSize, uint32_t aEncoding, const std::string& aDesc)
{
    Add(aC, std::make_unique<KsTextProperty>(INFO, DEV, aId, 0, aSize, aEncoding, aDesc));
}

// Adds each value and label pair, in the order given, under a single lock of the enum.
void Pairs(KsEnumProperty& aEnum, std::initializer_list<std::pair<uint64_t, const char*>> aPairs)
{
    auto lock = aEnum.Lock();
    for (const auto& [value, text] : aPairs) {
        aEnum.AddEnumPair(value, text);
    }
}

void Limits(KsPropertiesContainer& aC, uint32_t aId, int64_t aMinimum, int64_t aMaximum)
{
    KsIntegerProperty* property = aC.GetIntegerProperty(aId);
    auto lock = property->Lock();
    property->SetLimits(aMinimum, aMaximum);
}

// Sets element 0 under the property's lock; aClean also marks the property clean.
void ForceInteger(KsPropertiesContainer& aC, uint32_t aId, uint64_t aValue, bool aClean)
{
    KsIntegerProperty* property = aC.GetIntegerProperty(aId);
    auto lock = property->Lock();
    property->ForceValueUnsigned(0, aValue);
    if (aClean) {
        property->SetClean();
    }
}

} // namespace

KsSensorZarnModbus::KsSensorZarnModbus(KestroConnection::KsConnection* aConnection)
    : KsSensor(aConnection, nullptr)
{
    if (aConnection != nullptr) {
        // Either cast may yield null, mInfo for non-Modbus connection info and mTransport for any
        // other connection class; SlaveAddress then returns 0 and Transport throws.
        mInfo = dynamic_cast<KsConnectionInfoModbus*>(aConnection->GetConnectionInfo());
        mTransport = dynamic_cast<KsLibModbusSerial*>(aConnection);
    }
    // Runs with or without a connection, so a recording still has every property.
    InitProperties();
}

KsSensorZarnModbus::~KsSensorZarnModbus() = default;

void KsSensorZarnModbus::InitProperties()
{
    KsPropertiesContainer& c = *GetProperties();
    AddText(c, KsPropertyIds::ID_SERIAL_NUMBER, 32, KsTextProperty::ENCODING_ASCII, "Serial Number");
    AddText(c, KsPropertyIds::ID_DEVICE_NAME, 64, KsTextProperty::ENCODING_UTF16, "Device name");
    AddText(c, KsPropertyIds::ID_PART_NUMBER, 16, KsTextProperty::ENCODING_ASCII, "Hardware part number");
    AddText(c, KsPropertyIds::ID_SOFTWARE_PART_NUMBER, 16, KsTextProperty::ENCODING_ASCII, "Software part number");
    AddInt(c, KsPropertyIds::ID_FIRMWARE_VERSION, INFO, DEV, 0, 2, "Firmware version");
    AddInt(c, KsPropertyIds::ID_FPGA_VERSION, INFO, DEV, 0, 2, "FPGA version");
    AddBits(c, KsPropertyIds::ID_DEVICE_OPTIONS, INFO, DEV, 0, 4, "Device options");
    AddInt(c, KsPropertyIds::ID_DISTANCE_SCALE, CONST, DEV, 0, 4, "Distance scaling");
    AddInt(c, KsPropertyIds::ID_AMPLITUDE_SCALE, CONST, DEV, 0, 4, "Amplitude scaling");

    // Only the connection type is marked clean; the two segment counts are set but left unmarked.
    ForceInteger(c, KsPropertyIds::ID_CONNECTION_TYPE, PROTOCOL_MODBUS, true);
    ForceInteger(c, KsPropertyIds::ID_VERTICAL_SEGMENTS, 1, false);
    ForceInteger(c, KsPropertyIds::ID_HORIZONTAL_SEGMENTS, 16, false);
    // The horizontal count is read back from its property instead of reusing the constant 16.
    uint64_t horizontal = 0;
    {
        KsIntegerProperty* segments = c.GetIntegerProperty(KsPropertyIds::ID_HORIZONTAL_SEGMENTS);
        auto lock = segments->Lock();
        horizontal = static_cast<uint64_t>(segments->Value(0));
    }
    // One bit per horizontal segment: 16 segments give (1 << 16) - 1 = 0xFFFF, the limit of both
    // segment bit fields below.
    const uint64_t channelMask = (uint64_t{1} << horizontal) - 1;

    // From here each configuration property's fifth argument is its holding register. GetConfig
    // reads registers 4 to 8, 11, 14 and 15, 18, and 27 to 30 as contiguous blocks mapped to ids
    // in order, so a register changed here must match the list there.
    Add(c, std::make_unique<KsFloatProperty>(CONF, EDIT_DEV, KsPropertyIds::ID_THRESHOLD_OFFSET, 4, 2, 256, 3,
                                             "Threshold offset"));
    AddEnum(c, KsPropertyIds::ID_LED_POWER, 5, 1, false, "Led power %");
    AddBits(c, ID_ACQUISITION_OPTIONS, CONF, EDIT_DEV, 6, 2,
            "Bit field of acquisition options. See eTxCommPlatformZarnModbusAcqOptions");
    AddInt(c, ID_LED_CHANGE_DELAY, CONF, EDIT_DEV, 7, 2, "Change delay (in frame) for automatic led power");
    AddInt(c, ID_MAX_DETECTIONS, CONF, EDIT_DEV, 8, 1, "Modbus maximum detections returned by command 0x41");
    AddInt(c, KsPropertyIds::ID_SMOOTHING, CONF, EDIT_DEV, 11, 2, "Smoothing");
    AddEnum(c, ID_RESOLUTION, 14, 2, true, "Distance resolution");
    KsBitFieldProperty* comSegments = AddBits(c, ID_COM_SEGMENTS, CONF, EDIT_DEV, 15, 2,
                                              "Enable / disable communication about selected channels");
    {
        auto lock = comSegments->Lock();
        comSegments->SetLimit(channelMask);
    }
    KsBitFieldProperty* segmentEnable =
        AddBits(c, ID_SEGMENT_ENABLE, CONF, KsProperty::F_EDITABLE, 18, 2,
                "Enable / disable selected channels pair on the device (enable = 0)");
    {
        auto lock = segmentEnable->Lock();
        segmentEnable->SetLimit(channelMask);
    }
    AddEnum(c, ID_STOP_BITS, 27, 1, true, "Modbus stop bit");
    AddEnum(c, ID_PARITY, 28, 1, true, "Modbus parity");
    AddEnum(c, ID_BAUDRATE, 29, 4, true, "Modbus baudrate");
    AddInt(c, ID_MODBUS_ADDRESS, CONF, EDIT_DEV, 30, 1, "Modbus address");
    // Values are exponents of the formula in the text: 12800 / 2^8 = 50 Hz and 12800 / 2^13 =
    // 1.5625 Hz.
    KsEnumProperty* refreshRate =
        AddEnum(c, KsPropertyIds::ID_REFRESH_RATE, 3, 2, true, "Target refresh rate. Formula is 12800/2^n");
    Pairs(*refreshRate, {{8, "50 Hz"}, {9, "25 Hz"}, {10, "12.5 Hz"}, {11, "6.25 Hz"}, {12, "3.125 Hz"},
                         {13, "1.5625 Hz"}});
    // Registers 0 to 2 are read only for device types other than the Cirra.
    AddInt(c, KsPropertyIds::ID_ACCUMULATION_EXP, CONF, EDIT_DEV, 0, 2, "Accumulation exponent");
    AddInt(c, KsPropertyIds::ID_OVERSAMPLING_EXP, CONF, EDIT_DEV, 1, 2, "Oversampling exponent");
    AddInt(c, KsPropertyIds::ID_BASE_POINT_COUNT, CONF, EDIT_DEV, 2, 2,
           "Base point count, impact max detection distance");

    Limits(c, ID_MODBUS_ADDRESS, 1, 247);
    Limits(c, ID_MAX_DETECTIONS, 1, MAX_DETECTIONS);
    Limits(c, ID_LED_CHANGE_DELAY, 1, 8192);
    // Enum pairs are added after all registrations; each enum is fetched again from the container
    // by its id.
    Pairs(*c.GetEnumProperty(ID_BAUDRATE), {{9600, "9600"},
                                            {19200, "19200"},
                                            {38400, "38400"},
                                            {57600, "57600"},
                                            {115200, "115200"},
                                            {230400, "230400"}});
    // The chosen value becomes the distance scale in UpdateConstants; cm, for example, stores 100.
    Pairs(*c.GetEnumProperty(ID_RESOLUTION), {{1, "m"}, {10, "dm"}, {100, "cm"}, {1000, "mm"}});
    Pairs(*c.GetEnumProperty(KsPropertyIds::ID_LED_POWER), {{10, "10"},
                                                            {20, "20"},
                                                            {35, "35"},
                                                            {50, "50"},
                                                            {65, "65"},
                                                            {80, "80"},
                                                            {90, "90"},
                                                            {100, "100"}});
    Pairs(*c.GetEnumProperty(ID_PARITY), {{0, "None"}, {1, "Odd"}, {2, "Even"}});
    Pairs(*c.GetEnumProperty(ID_STOP_BITS), {{1, "1 bit"}, {2, "2 bits"}});

    // The temperature goes into the state result, which GetStates fills; the LED power property
    // goes into the echo result, which DecodeDetections fills for each new frame.
    GetResultStates()->GetProperties().AddProperty(
        new KsFloatProperty(INFO, 0, ID_SYSTEM_TEMPERATURE, 0, 4, 0, 1, "System Temperature"), false);
    GetResultEchoes()->AddProperty(new KsIntegerProperty(INFO, DEV, ID_CURRENT_LED_POWER, 0, 2,
                                                         "Current Led power", false));
}

// ---- Exchanges -------------------------------------------------------------

KsLibModbusSerial& KsSensorZarnModbus::Transport() const
{
    if (mTransport == nullptr) {
        throw TxNotConnectedException("Modbus device not connected.", true);
    }
    return *mTransport;
}

uint8_t KsSensorZarnModbus::SlaveAddress() const
{
    // Without Modbus connection info the requests go to address 0.
    return mInfo != nullptr ? mInfo->GetSlaveAddress() : 0;
}

void KsSensorZarnModbus::ReadInto(uint16_t aFirst, std::initializer_list<uint32_t> aIds)
{
    KsModbusRegisterMap::ReadInto(Transport(), *GetProperties(), aFirst, aIds, ID_BAUDRATE);
}

void KsSensorZarnModbus::GetConstants()
{
    KsLibModbusSerial& transport = Transport();
    KsPropertiesContainer& c = *GetProperties();
    // Default scales 1 and 64 are forced before the result is sized from them; UpdateConstants
    // later replaces the distance scale with the resolution.
    ForceInteger(c, KsPropertyIds::ID_DISTANCE_SCALE, 1, false);
    ForceInteger(c, KsPropertyIds::ID_AMPLITUDE_SCALE, 64, false);
    const auto scale = [&](uint32_t aId) {
        KsIntegerProperty* property = c.GetIntegerProperty(aId);
        auto lock = property->Lock();
        return property->ValueT<uint32_t>(0);
    };
    GetResultEchoes()->Init(scale(KsPropertyIds::ID_DISTANCE_SCALE), scale(KsPropertyIds::ID_AMPLITUDE_SCALE),
                            MAX_DETECTIONS);
    GetResultStates()->Init(256, 1);

    // Zeroed, so bytes the device did not send read as zero, as At assumes.
    std::array<uint8_t, FRAME_SIZE> frame{};
    // The raw request is only the slave address and the function code.
    const uint8_t request[] = {SlaveAddress(), FC_REPORT_SLAVE_ID};
    transport.SendRawRequest(request, sizeof(request));
    const int length = transport.ReceiveRawConfirmation(frame.data(), 0);
    // The wait comes before decoding, so it also happens when decoding throws.
    KsModbusRegisterMap::WaitAfterExchange();
    try {
        DecodeIdentity(frame.data(), std::min<int>(length, static_cast<int>(frame.size())));
    } catch (const TxComException&) {
        transport.Flush();
        throw;
    }

    KestroConnection::KsConnection* connection = GetConnection();
    // The device type from bytes 152 and 153 goes to the connection only when it has none yet (0),
    // and only after a successful decode.
    if (connection != nullptr && connection->GetDeviceType() == 0) {
        connection->SetDeviceType(Load16(frame.data(), length, 152));
    }
}

void KsSensorZarnModbus::DecodeIdentity(const uint8_t* aFrame, int aLength)
{
    // The answer needs at least the slave address, the function and the byte count at index 2.
    if (aLength <= 2) {
        throw TxComException("No data received.", 0, false);
    }
    const uint8_t byteCount = aFrame[2];
    if (aLength < byteCount) {
        throw TxComException("Received size too small, received: " + std::to_string(aLength) +
                                 " expected: " + std::to_string(byteCount),
                             0, false);
    }
    // Frame layout: serial 3 to 34, run status 35, name 36 to 99, software part 100 to 115,
    // hardware part 116 to 131, four firmware words from 132, FPGA 146, options 148, device type
    // 152.
    const uint8_t runStatus = At(aFrame, aLength, 35);
    if (runStatus != 0xFF) {
        throw TxInfoException("Wrong run status. Received " + KestroCore::IntToString(int{runStatus}, 16, false) +
                              " expected: 0xFF");
    }

    KsPropertiesContainer& c = *GetProperties();
    const auto text = [&](uint32_t aId, size_t aBegin, size_t aEnd) {
        KsTextProperty* property = c.GetTextProperty(aId);
        auto lock = property->Lock();
        property->ForceValue(0, FieldText(aFrame, aLength, aBegin, aEnd));
    };
    text(KsPropertyIds::ID_SERIAL_NUMBER, 3, 35);
    {
        std::array<uint8_t, 64> name{};
        for (size_t i = 0; i < name.size(); ++i) {
            name[i] = At(aFrame, aLength, 36 + i);
        }
        KsProperty* property = c.GetProperty(KsPropertyIds::ID_DEVICE_NAME);
        auto lock = property->Lock();
        // The name is copied as 64 raw bytes and not cut at the first zero, because its UTF-16
        // text has zero bytes inside.
        property->ForceRawStorage(name.data(), 1, 64);
    }
    text(KsPropertyIds::ID_SOFTWARE_PART_NUMBER, 100, 116);
    text(KsPropertyIds::ID_PART_NUMBER, 116, 132);
    {
        KsIntegerProperty* firmware = c.GetIntegerProperty(KsPropertyIds::ID_FIRMWARE_VERSION);
        auto lock = firmware->Lock();
        // The firmware version holds four elements, one for each word from bytes 132 to 139.
        firmware->SetCount(4);
        for (size_t i = 0; i < 4; ++i) {
            firmware->ForceValueUnsigned(i, Load16(aFrame, aLength, 132 + 2 * i));
        }
    }
    ForceInteger(c, KsPropertyIds::ID_FPGA_VERSION, Load16(aFrame, aLength, 146), false);
    {
        KsBitFieldProperty* options = c.GetBitFieldProperty(KsPropertyIds::ID_DEVICE_OPTIONS);
        auto lock = options->Lock();
        options->ForceValue(0, Load32(aFrame, aLength, 148));
    }
    ForceInteger(c, KsPropertyIds::ID_DEVICE_TYPE, Load16(aFrame, aLength, 152), false);
}

void KsSensorZarnModbus::GetConfig()
{
    KsLibModbusSerial& transport = Transport();
    if (transport.GetDeviceType() == CIRRA_DEVICE_TYPE) {
        ReadInto(3, {KsPropertyIds::ID_REFRESH_RATE});
    } else {
        ReadInto(0, {KsPropertyIds::ID_ACCUMULATION_EXP, KsPropertyIds::ID_OVERSAMPLING_EXP,
                     KsPropertyIds::ID_BASE_POINT_COUNT});
    }
    ReadInto(4, {KsPropertyIds::ID_THRESHOLD_OFFSET, KsPropertyIds::ID_LED_POWER, ID_ACQUISITION_OPTIONS,
                 ID_LED_CHANGE_DELAY, ID_MAX_DETECTIONS});
    ReadInto(11, {KsPropertyIds::ID_SMOOTHING});
    ReadInto(14, {ID_RESOLUTION, ID_COM_SEGMENTS});
    ReadInto(18, {ID_SEGMENT_ENABLE});
    ReadInto(27, {ID_STOP_BITS, ID_PARITY, ID_BAUDRATE, ID_MODBUS_ADDRESS});
    // Runs after the block that holds register 14, so the distance scale follows the resolution
    // just read.
    UpdateConstants();
}

void KsSensorZarnModbus::SetConfig()
{
    // The predicate accepts every property, so every modified property in the container is
    // written.
    KsModbusRegisterMap::WriteModified(Transport(), *GetProperties(), [](const KsProperty&) { return true; },
                                       ID_BAUDRATE);
}

void KsSensorZarnModbus::UpdateConstants()
{
    KsPropertiesContainer& c = *GetProperties();
    uint32_t resolution = 0;
    {
        KsEnumProperty* property = c.GetEnumProperty(ID_RESOLUTION);
        auto lock = property->Lock();
        resolution = property->ValueT<uint32_t>(0);
    }
    // For example, resolution mm gives 1000 to both the property and the echo result.
    ForceInteger(c, KsPropertyIds::ID_DISTANCE_SCALE, resolution, false);
    GetResultEchoes()->SetDistanceScale(resolution);
}

bool KsSensorZarnModbus::GetEchoes()
{
    KsLibModbusSerial& transport = Transport();
    uint16_t deviceType = 0;
    {
        // This is the device type stored by DecodeIdentity, 0 before GetConstants; it is passed to
        // the receive call.
        KsIntegerProperty* property = GetProperties()->GetIntegerProperty(KsPropertyIds::ID_DEVICE_TYPE);
        auto lock = property->Lock();
        deviceType = property->ValueT<uint16_t>(0);
    }
    // The function code also selects the record layout in DecodeDetections.
    const uint8_t function = mExtendedEchoCommand ? FC_DETECTIONS_EXTENDED : FC_DETECTIONS;
    std::array<uint8_t, FRAME_SIZE> frame{};
    const uint8_t request[] = {SlaveAddress(), function};
    transport.SendRawRequest(request, sizeof(request));
    const int length = transport.ReceiveCustomCommandConfirmation(frame.data(), deviceType);
    KsModbusRegisterMap::WaitAfterExchange();
    try {
        // The length is clamped to the buffer before decoding; communication errors flush the
        // transport as in GetConstants.
        return DecodeDetections(frame.data(), std::min<int>(length, static_cast<int>(frame.size())), function);
    } catch (const TxComException&) {
        transport.Flush();
        throw;
    }
}

void KsSensorZarnModbus::DecodeRecords(const uint8_t* aRecords, uint32_t aCount, uint8_t aFunction, KsEcho* aEchoes)
{
    // 0x6A records are 6 bytes with separate flag and channel bytes; 0x41 records are 5 bytes,
    // where a last byte of 0x53 gives flags 3 and channel 5.
    if (aFunction == FC_DETECTIONS_EXTENDED) {
        for (uint32_t i = 0; i < aCount; ++i) {
            const uint8_t* r = aRecords + 6 * i;
            KsEcho& echo = aEchoes[i];
            echo.mDistance = static_cast<uint16_t>(r[0] | (r[1] << 8));
            echo.mAmplitude = static_cast<uint16_t>(r[2] | (r[3] << 8));
            echo.mFlags = r[4];
            echo.mChannelIndex = r[5];
        }
    } else {
        for (uint32_t i = 0; i < aCount; ++i) {
            const uint8_t* r = aRecords + 5 * i;
            KsEcho& echo = aEchoes[i];
            echo.mDistance = static_cast<uint16_t>(r[0] | (r[1] << 8));
            echo.mAmplitude = static_cast<uint16_t>(r[2] | (r[3] << 8));
            echo.mFlags = r[4] & 0x0F;
            echo.mChannelIndex = r[4] >> 4;
        }
    }
}

bool KsSensorZarnModbus::DecodeDetections(const uint8_t* aFrame, int aLength, uint8_t aFunction)
{
    if (aLength <= 2) {
        throw TxComException("Received size too small: " + std::to_string(aLength), 0, false);
    }
    const uint32_t count = aFrame[2];
    const uint32_t recordLength = aFunction == FC_DETECTIONS_EXTENDED ? 6 : 5;
    // The length must reach 3 + records + 6, since a 4-byte timestamp and a 2-byte LED power
    // follow the records; 10 extended records need at least 69 bytes.
    if (static_cast<uint32_t>(aLength) <= recordLength * count + 8) {
        throw TxComException("Not enough data received, size: " + std::to_string(aLength), 0, false);
    }
    // The trailer offset uses the announced count, so it is found even when fewer records are
    // decoded.
    const size_t trailer = 3 + recordLength * count;
    const uint32_t timestamp = Load32(aFrame, aLength, trailer);
    KestroConnection::KsResultEchoes& echoes = *GetResultEchoes();
    // An unchanged timestamp means no new frame; nothing is decoded and the published result stays
    // as it was.
    if (timestamp == echoes.GetTimestamp(1)) {
        return false;
    }
    // A 0x41 answer may announce more records than the list holds (49 fill
    // a 256-byte frame): only the records that fit are decoded and counted.
    const uint32_t decoded =
        std::min<uint32_t>({count, MAX_DETECTIONS, static_cast<uint32_t>(echoes.GetMaxDetections())});
    // Records start at byte 3 and are decoded into buffer 0, which Swap then publishes.
    DecodeRecords(aFrame + 3, decoded, aFunction, echoes.GetEchoes(0).Records().data());
    echoes.SetEchoCount(decoded);
    echoes.SetTimestamp(timestamp);
    echoes.SetPropertyValue(ID_CURRENT_LED_POWER, 0, Load16(aFrame, aLength, trailer + 4));
    ComputeCartesianEchoes();
    echoes.Swap();
    return true;
}

void KsSensorZarnModbus::GetStates()
{
    KsLibModbusSerial& transport = Transport();
    std::array<uint16_t, 128> values{};
    // A single input register, 0, holds the temperature.
    transport.ReadInputRegisters(0, 1, values.data());
    KsModbusRegisterMap::WaitAfterExchange();
    KsProperty* temperature = GetResultStates()->GetProperties().GetProperty(ID_SYSTEM_TEMPERATURE);
    auto lock = temperature->Lock();
    // The register word is stored as the property's raw value under its lock.
    temperature->ForceRawValue(0, values[0]);
}

void KsSensorZarnModbus::Reset(int /*aResetType*/, int /*aResetOptions*/, int /*aValue*/)
{
}

} // namespace KestroDevice

/*
 * Drives a sensor over a Modbus serial link. Identity and calibration come from raw function-code
 * exchanges that are decoded byte by byte. Configuration comes from registers, and each
 * measurement from one input-register read that fills both the echo results and the state results.
 * The constructor registers the properties. GetConstants must run before echoes are read, because
 * it sets the generation from the firmware version and sizes the echo results. The generation then
 * chooses which registers GetConfig reads, where the measurement starts, how many registers it
 * spans, and the calibration layout. The decoders read through helpers that return zero past the
 * received length.
 */
#include "device/KsSensorOrvoModbus.h"

#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsLibModbusSerial.h"
#include "connection/TxComException.h"
#include "connection/TxInfoException.h"
#include "connection/TxNotConnectedException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsEcho.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "core/KsUtils.h"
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
using KestroCore::KsBoolProperty;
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

// Short aliases for the categories and feature flags that the property declarations below combine.
constexpr uint32_t INFO = KsProperty::CAT_INFO;
constexpr uint32_t CALIB = KsProperty::CAT_CALIBRATION;
constexpr uint32_t CONF = KsProperty::CAT_CONFIGURATION;
constexpr uint32_t CONST = KsProperty::CAT_CONSTANT;
constexpr uint32_t DEV = KsProperty::F_DEVICE;
constexpr uint32_t EDIT_DEV = KsProperty::F_EDITABLE | KsProperty::F_DEVICE;

// Property identifiers of this model's own, used as container keys next to those of KsPropertyIds.
constexpr uint32_t ID_ACQUISITION_OPTIONS = 0xBC;
constexpr uint32_t ID_LED_CHANGE_DELAY = 0xBD;
constexpr uint32_t ID_NOISE_REMOVAL = 0xCF;
constexpr uint32_t ID_NOISE_LEARNING = 0xD2;
constexpr uint32_t ID_NOISE_UPDATE_RATE = 0xD0;
constexpr uint32_t ID_NOISE_AVERAGING = 0xD1;
constexpr uint32_t ID_BAUDRATE = 0xAB;
constexpr uint32_t ID_MODBUS_ADDRESS = 0xAF;
// The only section id that TxbTypeToFirmwareType maps to firmware type 0.
constexpr uint32_t FIRMWARE_SECTION = 0x100004;
// Device type whose base point count stops at 15 and whose LED list differs (see UpdateConstants).
constexpr uint16_t SHORT_DEVICE_TYPE = 10;
// Every raw answer is received into a buffer of this size, and its length is clamped to it, so the
// helpers never index past the buffer.
constexpr size_t FRAME_SIZE = 256;
// GetEchoes passes 29 to the receive as the expected length; DecodeMeasurement refuses answers
// shorter than 23 bytes.
constexpr int MEASUREMENT_ANSWER_LENGTH = 29;
constexpr int MEASUREMENT_MINIMUM_LENGTH = 23;
// The least answer lengths DecodeCalibration accepts; the second applies to generation 4.
constexpr int CALIBRATION_LENGTH = 27;
constexpr int CALIBRATION_LENGTH_GENERATION_4 = 47;

// Byte aIndex of the answer, or 0 when it lies at or past aLength. A negative length counts as 0,
// so every byte then reads as 0.
uint8_t At(const uint8_t* aFrame, int aLength, size_t aIndex)
{
    return aIndex < static_cast<size_t>(std::max(aLength, 0)) ? aFrame[aIndex] : 0;
}

// Little-endian 16 bits: the bytes 0x34, 0x12 give 0x1234.
uint16_t Load16(const uint8_t* aFrame, int aLength, size_t aIndex)
{
    return static_cast<uint16_t>(At(aFrame, aLength, aIndex) | (At(aFrame, aLength, aIndex + 1) << 8));
}

// Two little-endian halves, low half first: the bytes 78 56 34 12 give 0x12345678.
uint32_t Load32(const uint8_t* aFrame, int aLength, size_t aIndex)
{
    return static_cast<uint32_t>(Load16(aFrame, aLength, aIndex)) |
           (static_cast<uint32_t>(Load16(aFrame, aLength, aIndex + 2)) << 16);
}

// Register aIndex of a register answer (big-endian, from byte 3).
uint16_t Register(const uint8_t* aFrame, int aLength, size_t aIndex)
{
    // Register 0 is bytes 3 and 4, register 2 is bytes 7 and 8; the bytes 0x01, 0x2C give 300.
    return static_cast<uint16_t>((At(aFrame, aLength, 3 + 2 * aIndex) << 8) | At(aFrame, aLength, 4 + 2 * aIndex));
}

// The characters of bytes [aBegin, aEnd); a zero byte ends the text.
std::string FieldText(const uint8_t* aFrame, int aLength, size_t aBegin, size_t aEnd)
{
    std::string text;
    for (size_t i = aBegin; i < aEnd; ++i) {
        const uint8_t byte = At(aFrame, aLength, i);
        if (byte == 0) {
            break;
        }
        // Bytes past aLength read as 0 and so end the text too. A field with no zero byte yields
        // all aEnd - aBegin characters.
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

template <typename P>
P* Add(KsPropertiesContainer& aContainer, std::unique_ptr<P> aProperty)
{
    // The container is given the raw pointer; release then keeps the property alive instead of
    // deleting it when the unique_ptr leaves scope.
    aContainer.AddProperty(aProperty.get(), false);
    return aProperty.release();
}

void AddInt(KsPropertiesContainer& aC, uint32_t aId, uint32_t aCat, uint32_t aFeat, uint16_t aReg, uint32_t aSize,
            const std::string& aDesc, bool aSigned = false)
{
    Add(aC, std::make_unique<KsIntegerProperty>(aCat, aFeat, aId, aReg, aSize, aDesc, aSigned));
}

// Texts are constants with register 0 and ASCII encoding; the decoders fill them with ForceText.
void AddText(KsPropertiesContainer& aC, uint32_t aId, uint32_t aSize, const std::string& aDesc)
{
    Add(aC, std::make_unique<KsTextProperty>(CONST, DEV, aId, 0, aSize, KsTextProperty::ENCODING_ASCII, aDesc));
}

// Enums are editable configuration properties. aReg is the register position that GetConfig reads
// them from.
void AddEnum(KsPropertiesContainer& aC, uint32_t aId, uint16_t aReg, uint32_t aSize, bool aStoreValue,
             const std::string& aDesc)
{
    Add(aC, std::make_unique<KsEnumProperty>(CONF, EDIT_DEV, aId, aReg, aSize, aStoreValue, aDesc));
}

// Each helper below holds the property's lock while it changes it.
void Limits(KsPropertiesContainer& aC, uint32_t aId, int64_t aMinimum, int64_t aMaximum)
{
    KsIntegerProperty* property = aC.GetIntegerProperty(aId);
    auto lock = property->Lock();
    property->SetLimits(aMinimum, aMaximum);
}

// Forced values are marked clean, so a value read from the sensor does not count as a modification
// that SetConfig would send back.
void ForceInteger(KsPropertiesContainer& aC, uint32_t aId, uint64_t aValue)
{
    KsIntegerProperty* property = aC.GetIntegerProperty(aId);
    auto lock = property->Lock();
    property->ForceValueUnsigned(0, aValue);
    property->SetClean();
}

void ForceText(KsPropertiesContainer& aC, uint32_t aId, const std::string& aText)
{
    KsTextProperty* property = aC.GetTextProperty(aId);
    auto lock = property->Lock();
    property->ForceValue(0, aText);
    property->SetClean();
}

void ForceOptions(KsPropertiesContainer& aC, uint32_t aValue)
{
    KsBitFieldProperty* options = aC.GetBitFieldProperty(KsPropertyIds::ID_DEVICE_OPTIONS);
    auto lock = options->Lock();
    options->ForceValue(0, aValue);
    options->SetClean();
}

void ForceRaw(KsPropertiesContainer& aC, uint32_t aId, int32_t aRaw)
{
    KsProperty* property = aC.GetProperty(aId);
    auto lock = property->Lock();
    property->ForceRawValue(0, aRaw);
    property->SetClean();
}

} // namespace

// A connection of another kind leaves mTransport null, and Transport throws on the first exchange.
// Without Modbus connection info the slave address is 0. The properties are made in every case.
KsSensorOrvoModbus::KsSensorOrvoModbus(KestroConnection::KsConnection* aConnection)
    : KsSensor(aConnection, nullptr)
{
    if (aConnection != nullptr) {
        mInfo = dynamic_cast<KsConnectionInfoModbus*>(aConnection->GetConnectionInfo());
        mTransport = dynamic_cast<KsLibModbusSerial*>(aConnection);
    }
    InitProperties();
}

KsSensorOrvoModbus::~KsSensorOrvoModbus() = default;

void KsSensorOrvoModbus::InitProperties()
{
    // The register numbers given to the configuration entries match the positions that GetConfig
    // reads through ReadInto.
    KsPropertiesContainer& c = *GetProperties();
    AddText(c, KsPropertyIds::ID_SERIAL_NUMBER, 16, "Serial number");
    AddText(c, KsPropertyIds::ID_PART_NUMBER, 11, "Part  number");
    AddText(c, KsPropertyIds::ID_SOFTWARE_PART_NUMBER, 16, "Software part number");
    AddInt(c, KsPropertyIds::ID_FIRMWARE_VERSION, CONST, DEV, 0, 2, "Firmware version");
    AddInt(c, KsPropertyIds::ID_FPGA_VERSION, CONST, DEV, 0, 2, "FPGA version");
    Add(c, std::make_unique<KsBitFieldProperty>(CONST, DEV, KsPropertyIds::ID_DEVICE_OPTIONS, 0, 4, "Device options"));
    AddInt(c, KsPropertyIds::ID_DISTANCE_SCALE, CONST, DEV, 0, 2, "Distance scale");
    AddInt(c, KsPropertyIds::ID_AMPLITUDE_SCALE, CONST, DEV, 0, 2, "Amplitude scale");
    AddInt(c, KsPropertyIds::ID_TEMPERATURE_SCALE, CONST, DEV, 0, 2, "Temperature scale");
    AddInt(c, KsPropertyIds::ID_MAX_ECHOES_PER_SEGMENT, CONST, 0, 0, 1, "Maximum echoes per channel");
    // Connection type and horizontal field of view are looked up, not added; they are forced and
    // marked clean.
    ForceInteger(c, KsPropertyIds::ID_CONNECTION_TYPE, PROTOCOL_MODBUS);
    {
        KsFloatProperty* fov = c.GetFloatProperty(KsPropertyIds::ID_HORIZONTAL_FOV);
        auto lock = fov->Lock();
        fov->ForceValue(0, 3.0f);
        fov->SetClean();
    }
    Add(c, std::make_unique<KsFloatProperty>(CALIB, DEV, ID_TIMEBASE_DELAY, 0, 2, 5000, 2, "Timebase delay"));
    Add(c, std::make_unique<KsFloatProperty>(CALIB, DEV, ID_COMPENSATION, 0, 2, 5000, 2, "Compensation"));
    // These two store their position (aStoreValue false), so SetConfig sends the exponent. LED
    // power and baudrate store their key.
    AddEnum(c, KsPropertyIds::ID_ACCUMULATION_EXP, 0, 2, false, "Accumulation exponent");
    AddEnum(c, KsPropertyIds::ID_OVERSAMPLING_EXP, 1, 2, false, "Oversampling exponent");
    AddInt(c, KsPropertyIds::ID_BASE_POINT_COUNT, CONF, EDIT_DEV, 2, 2, "Base point count");
    AddEnum(c, KsPropertyIds::ID_LED_POWER, 4, 1, true, "Led intensity");
    Add(c, std::make_unique<KsBitFieldProperty>(CONF, EDIT_DEV, ID_ACQUISITION_OPTIONS, 6, 2, "Acquisition options"));
    AddInt(c, ID_LED_CHANGE_DELAY, CONF, EDIT_DEV, 7, 2, "Change delay (in frame)");
    AddInt(c, KsPropertyIds::ID_SMOOTHING, CONF, EDIT_DEV, 11, 2, "Smoothing", true);
    Add(c, std::make_unique<KsBoolProperty>(CONF, EDIT_DEV, ID_NOISE_REMOVAL, 9, "Static noise removal enable"));
    Add(c, std::make_unique<KsBoolProperty>(CONF, EDIT_DEV, ID_NOISE_LEARNING, 10,
                                            "Static noise removal adaptive learning"));
    AddInt(c, ID_NOISE_UPDATE_RATE, CONF, EDIT_DEV, 12, 2, "Static noise removal update rate");
    AddInt(c, ID_NOISE_AVERAGING, CONF, EDIT_DEV, 13, 2, "Static noise removal averaging");
    AddEnum(c, ID_BAUDRATE, 29, 1, true, "Modbus baudrate");
    AddInt(c, ID_MODBUS_ADDRESS, CONF, EDIT_DEV, 30, 1, "Modbus address");
    // The three state values live in the states container and are filled by DecodeMeasurement, not
    // by GetConfig.
    KsPropertiesContainer& states = GetResultStates()->GetProperties();
    Add(states,
        std::make_unique<KsFloatProperty>(INFO, DEV, ID_SYSTEM_TEMPERATURE, 0, 2, 256, 1, "System Temperature"));
    Add(states, std::make_unique<KsFloatProperty>(INFO, DEV, ID_PREDICTED_TEMPERATURE, 0, 2, 256, 1,
                                                  "Predicted system Temperature"));
    Add(states, std::make_unique<KsIntegerProperty>(INFO, DEV, ID_CURRENT_LED_POWER, 0, 2, "Current LED power", false));

    // Addresses 1 to 247 are the Modbus unicast range. Smoothing is signed, which matches the sign
    // extension in StoreRegister.
    Limits(c, ID_MODBUS_ADDRESS, 1, 247);
    Limits(c, KsPropertyIds::ID_SMOOTHING, -17, 16);
    Limits(c, ID_NOISE_UPDATE_RATE, 0, 10);
    Limits(c, ID_NOISE_AVERAGING, 0, 32);
    // Entry n is labelled with 2 to the power n: accumulation 0 to 12 gives "1" to "4096", and
    // oversampling 0 to 3 gives "1" to "8".
    const auto powers = [&](uint32_t aId, uint32_t aLast) {
        KsEnumProperty* property = c.GetEnumProperty(aId);
        auto lock = property->Lock();
        for (uint32_t n = 0; n <= aLast; ++n) {
            property->AddEnumPair(n, KestroCore::IntToString(uint32_t{1} << n, 10, false));
        }
    };
    powers(KsPropertyIds::ID_ACCUMULATION_EXP, 12);
    powers(KsPropertyIds::ID_OVERSAMPLING_EXP, 3);
    {
        // Keys 0 to 5 equal their positions. So StoreRegister, which sets by index, and SetConfig,
        // which sends the stored key, meet on the same register value.
        KsEnumProperty* baudrate = c.GetEnumProperty(ID_BAUDRATE);
        auto lock = baudrate->Lock();
        baudrate->AddEnumPair(0, "115200");
        baudrate->AddEnumPair(1, "9600");
        baudrate->AddEnumPair(2, "19200");
        baudrate->AddEnumPair(3, "38400");
        baudrate->AddEnumPair(4, "57600");
        baudrate->AddEnumPair(5, "115200");
    }
    {
        // The register holds the percentage key itself. UpdateConstants clears and rebuilds this
        // list once the device type is known.
        KsEnumProperty* led = c.GetEnumProperty(KsPropertyIds::ID_LED_POWER);
        auto lock = led->Lock();
        for (auto [value, text] : std::initializer_list<std::pair<uint64_t, const char*>>{
                 {10, "10"}, {20, "20"}, {35, "35"}, {55, "55"}, {75, "75"}, {100, "100"}, {10, "7"}, {20, "15"},
                 {35, "30"}, {55, "50"}}) {
            led->AddEnumPair(value, text);
        }
    }
}

// ---- Generation ------------------------------------------------------------

uint8_t KsSensorOrvoModbus::FirmwareGeneration(uint16_t aVersion, uint8_t aCurrent)
{
    // Examples: version 5 gives 3, 100 gives 4, 3030 gives 2 and 3050 gives 3. Versions 0 to 3,
    // 2560 to 3021 and 3035 to 3040 keep aCurrent.
    if ((aVersion >= 7 && aVersion <= 2559) || aVersion >= 3079) {
        return 4;
    }
    if ((aVersion >= 4 && aVersion <= 6) || (aVersion >= 3041 && aVersion <= 3078)) {
        return 3;
    }
    if (aVersion >= 3022 && aVersion <= 3034) {
        return 2;
    }
    return aCurrent;
}

uint16_t KsSensorOrvoModbus::MeasurementStart() const
{
    // Generation 1 or below reads registers 20 to 29. Generation 2 reads 19 to 29, with LED power
    // first. Generations 3 and 4 read 19 to 30, with the predicted temperature last.
    return mGeneration <= 1 ? 20 : 19;
}

uint8_t KsSensorOrvoModbus::MeasurementCount() const
{
    return mGeneration <= 1 ? 10 : mGeneration == 2 ? 11 : 12;
}

// ---- Exchanges -------------------------------------------------------------

KsLibModbusSerial& KsSensorOrvoModbus::Transport() const
{
    // Null when there is no connection or it is not a KsLibModbusSerial. Every exchange passes
    // here, so the error comes before any byte is sent.
    if (mTransport == nullptr) {
        throw TxNotConnectedException("Modbus device not connected.", true);
    }
    return *mTransport;
}

uint8_t KsSensorOrvoModbus::SlaveAddress() const
{
    return mInfo != nullptr ? mInfo->GetSlaveAddress() : 0;
}

int KsSensorOrvoModbus::RawExchange(uint8_t aFunction, uint8_t* aFrame)
{
    KsLibModbusSerial& transport = Transport();
    // Cleared so that bytes the sensor did not send read as zero.
    std::fill_n(aFrame, FRAME_SIZE, uint8_t{0});
    // The request carries only the slave address and the function code, no data.
    const uint8_t request[] = {SlaveAddress(), aFunction};
    transport.SendRawRequest(request, sizeof(request));
    const int length = transport.ReceiveRawConfirmation(aFrame, 0);
    // A pause after each exchange, before the next request may go out.
    KestroCore::WaitMicroseconds(EXCHANGE_WAIT_MICROSECONDS);
    // Clamped to the buffer size. A negative length passes through, and the decoders then report
    // that no data were received.
    return std::min<int>(length, static_cast<int>(FRAME_SIZE));
}

void KsSensorOrvoModbus::GetConstants()
{
    KsLibModbusSerial& transport = Transport();
    std::array<uint8_t, FRAME_SIZE> frame{};
    const int length = RawExchange(FC_REPORT_SLAVE_ID, frame.data());
    try {
        DecodeIdentity(frame.data(), length);
    } catch (const TxComException&) {
        transport.Flush();
        throw;
    }
    KestroConnection::KsConnection* connection = GetConnection();
    // A device type already set on the connection is kept. Otherwise it comes from bytes 52 and
    // 53, the same field DecodeIdentity stores.
    if (connection != nullptr && connection->GetDeviceType() == 0) {
        connection->SetDeviceType(Load16(frame.data(), length, 52));
    }
    // UpdateConstants depends on the device type and the generation just decoded.
    UpdateConstants();
}

void KsSensorOrvoModbus::DecodeIdentity(const uint8_t* aFrame, int aLength)
{
    if (aLength <= 2) {
        throw TxComException("No data received.", 0, false);
    }
    // Byte 2 is the byte count: with 60, the answer must hold at least 62 bytes.
    const uint8_t byteCount = aFrame[2];
    if (aLength < byteCount + 2) {
        throw TxComException("Received size too small, received: " + std::to_string(aLength) +
                                 " expected: " + std::to_string(byteCount),
                             0, false);
    }
    // Byte 11 must be 0xFF; any other value throws before a property changes.
    const uint8_t run = At(aFrame, aLength, 11);
    if (run != 0xFF) {
        throw TxInfoException("Wrong run status. Received " + KestroCore::IntToString(int{run}, 16, false) +
                              " expected: 0xFF");
    }
    KsPropertiesContainer& c = *GetProperties();
    ForceText(c, KsPropertyIds::ID_SOFTWARE_PART_NUMBER, FieldText(aFrame, aLength, 12, 23));
    ForceText(c, KsPropertyIds::ID_PART_NUMBER, FieldText(aFrame, aLength, 23, 34));
    {
        KsIntegerProperty* firmware = c.GetIntegerProperty(KsPropertyIds::ID_FIRMWARE_VERSION);
        auto lock = firmware->Lock();
        firmware->SetCount(4);
        // Element n is read from bytes 40 - 2n, so element 0 comes from bytes 40 and 41 and
        // element 3 from bytes 34 and 35.
        for (size_t element = 0; element < 4; ++element) {
            firmware->ForceValueUnsigned(element, Load16(aFrame, aLength, 40 - 2 * element));
        }
        firmware->SetClean();
    }
    // Computed from element 0 before the serial number, because the serial's position depends on
    // it.
    mGeneration = FirmwareGeneration(Load16(aFrame, aLength, 40), mGeneration);
    // Generation 4 reads the serial from bytes 54 to 69; the others read it from bytes 3 to 10.
    ForceText(c, KsPropertyIds::ID_SERIAL_NUMBER,
              mGeneration == 4 ? FieldText(aFrame, aLength, 54, 70) : FieldText(aFrame, aLength, 3, 11));
    ForceInteger(c, KsPropertyIds::ID_FPGA_VERSION, Load16(aFrame, aLength, 46));
    ForceOptions(c, Load32(aFrame, aLength, 48));
    ForceInteger(c, KsPropertyIds::ID_DEVICE_TYPE, Load16(aFrame, aLength, 52));
}

void KsSensorOrvoModbus::UpdateConstants()
{
    KsPropertiesContainer& c = *GetProperties();
    ForceInteger(c, KsPropertyIds::ID_HORIZONTAL_SEGMENTS, 1);
    ForceInteger(c, KsPropertyIds::ID_MAX_ECHOES_PER_SEGMENT, MAX_ECHOES);
    ForceInteger(c, KsPropertyIds::ID_DISTANCE_SCALE, 1000);
    ForceInteger(c, KsPropertyIds::ID_TEMPERATURE_SCALE, 256);
    ForceInteger(c, KsPropertyIds::ID_AMPLITUDE_SCALE, 256);

    // The type is copied out under its lock, and that lock is released before Limits and the LED
    // list take other locks.
    bool hasType = false;
    uint64_t deviceType = 0;
    {
        KsIntegerProperty* type = c.GetIntegerProperty(KsPropertyIds::ID_DEVICE_TYPE);
        auto lock = type->Lock();
        hasType = type->Count() > 0;
        if (hasType) {
            deviceType = type->ValueT<uint64_t>(0);
        }
    }
    KsEnumProperty* led = c.GetEnumProperty(KsPropertyIds::ID_LED_POWER);
    // A short-range type gets a base count of 2 to 15 and LED keys 20, 35, 55, 75 and 100, plus 10
    // from generation 2. Other types get 2 to 30 and keys 7, 15, 30, 50, 75 and 100.
    if (hasType) {
        const bool shortRange = deviceType == SHORT_DEVICE_TYPE;
        Limits(c, KsPropertyIds::ID_BASE_POINT_COUNT, 2, shortRange ? 15 : 30);
        auto lock = led->Lock();
        led->ClearEnum();
        if (shortRange) {
            if (mGeneration >= 2) {
                led->AddEnumPair(10, "10");
            }
            for (uint64_t value : {20, 35, 55, 75, 100}) {
                led->AddEnumPair(value, std::to_string(value));
            }
        } else {
            for (uint64_t value : {7, 15, 30, 50, 75, 100}) {
                led->AddEnumPair(value, std::to_string(value));
            }
        }
    } else {
        // Without a device type, the ten keys are appended to the list as it stands, without
        // clearing it first.
        auto lock = led->Lock();
        for (uint64_t value : {7, 10, 15, 20, 30, 35, 50, 55, 75, 100}) {
            led->AddEnumPair(value, std::to_string(value));
        }
    }
    // GetEchoes requires these results to be initialized with at least MAX_ECHOES detections, so
    // UpdateConstants must have run first.
    GetResultEchoes()->Init(1000, 256, MAX_ECHOES);
    GetResultStates()->Init(256, 1);
}

void KsSensorOrvoModbus::GetCalib()
{
    KsLibModbusSerial& transport = Transport();
    std::array<uint8_t, FRAME_SIZE> frame{};
    const int length = RawExchange(FC_CALIBRATION, frame.data());
    try {
        DecodeCalibration(frame.data(), length);
    } catch (const TxComException&) {
        transport.Flush();
        throw;
    }
}

void KsSensorOrvoModbus::DecodeCalibration(const uint8_t* aFrame, int aLength)
{
    if (aLength <= 2) {
        throw TxComException("No data received.", 0, false);
    }
    // Generation 4 answers carry a longer serial, the options and a compensation table, hence 47
    // bytes instead of 27.
    const bool generation4 = mGeneration == 4;
    const int expected = generation4 ? CALIBRATION_LENGTH_GENERATION_4 : CALIBRATION_LENGTH;
    if (aLength < expected) {
        throw TxComException("Received size too small, received: " + std::to_string(aLength) +
                                 " expected: " + std::to_string(expected),
                             0, false);
    }
    KsPropertiesContainer& c = *GetProperties();
    // A signed 16-bit raw value from bytes 2 and 3: 0xFFFE stores -2.
    ForceRaw(c, ID_TIMEBASE_DELAY, static_cast<int16_t>(Load16(aFrame, aLength, 2)));
    ForceText(c, KsPropertyIds::ID_PART_NUMBER, FieldText(aFrame, aLength, 4, 15));
    if (generation4) {
        ForceText(c, KsPropertyIds::ID_SERIAL_NUMBER, FieldText(aFrame, aLength, 15, 31));
        ForceOptions(c, Load32(aFrame, aLength, 31));
        // One compensation per LED entry, from byte 35 on. Six entries take bytes 35 to 46, inside
        // the 47 bytes; entries past the received length read as 0.
        const size_t pairs = c.GetEnumProperty(KsPropertyIds::ID_LED_POWER)->EnumSize();
        KsProperty* compensation = c.GetProperty(ID_COMPENSATION);
        auto lock = compensation->Lock();
        compensation->SetCount(pairs);
        for (size_t i = 0; i < pairs; ++i) {
            compensation->ForceRawValue(i, static_cast<int16_t>(Load16(aFrame, aLength, 35 + 2 * i)));
        }
        compensation->SetClean();
    } else {
        ForceText(c, KsPropertyIds::ID_SERIAL_NUMBER, FieldText(aFrame, aLength, 15, 23));
        ForceOptions(c, Load32(aFrame, aLength, 23));
    }
}

void KsSensorOrvoModbus::StoreRegister(uint32_t aId, uint16_t aValue)
{
    KsProperty* property = GetProperties()->GetProperty(aId);
    auto lock = property->Lock();
    switch (property->GetType()) {
    case KsProperty::TYPE_ENUM: {
        auto* enumProperty = static_cast<KsEnumProperty*>(property);
        // The baudrate register holds the position in its list; the other enums hold the key.
        if (aId == ID_BAUDRATE) {
            enumProperty->SetValueIndex(0, aValue);
        } else {
            enumProperty->SetValue(0, aValue);
        }
        break;
    }
    case KsProperty::TYPE_BOOL:
        static_cast<KsBoolProperty*>(property)->SetValue(0, aValue != 0);
        break;
    case KsProperty::TYPE_BITFIELD:
        static_cast<KsBitFieldProperty*>(property)->SetValue(0, aValue);
        break;
    // Signed integers are sign-extended from 16 bits: 0xFFEF stores -17.
    default: {
        auto* integer = static_cast<KsIntegerProperty*>(property);
        integer->SetValue(0, integer->Signed() ? static_cast<int64_t>(static_cast<int16_t>(aValue)) : aValue);
        break;
    }
    }
    // Marked clean, so values just read are not sent back by SetConfig.
    property->SetClean();
}

// Reads aIds.size() consecutive registers from aFirst. An id of 0 skips its register.
void KsSensorOrvoModbus::ReadInto(uint16_t aFirst, std::initializer_list<uint32_t> aIds)
{
    KsLibModbusSerial& transport = Transport();
    std::array<uint16_t, 128> values{};
    // 128 slots; the calls in GetConfig ask for at most five registers.
    transport.ReadRegisters(aFirst, static_cast<uint8_t>(aIds.size()), values.data());
    KestroCore::WaitMicroseconds(EXCHANGE_WAIT_MICROSECONDS);
    size_t index = 0;
    for (uint32_t id : aIds) {
        if (id != 0) {
            StoreRegister(id, values[index]);
        }
        ++index;
    }
}

void KsSensorOrvoModbus::GetConfig()
{
    Transport();
    ReadInto(0, {KsPropertyIds::ID_ACCUMULATION_EXP, KsPropertyIds::ID_OVERSAMPLING_EXP,
                 KsPropertyIds::ID_BASE_POINT_COUNT, 0, KsPropertyIds::ID_LED_POWER});
    ReadInto(29, {ID_BAUDRATE, ID_MODBUS_ADDRESS});
    // The generation is the one set by the last GetConstants. Generation 2 adds registers 6, 7 and
    // 11; generation 3 adds 9, 10, 12 and 13, and the read from 9 skips 11, which smoothing reads
    // on its own.
    if (mGeneration >= 2) {
        ReadInto(6, {ID_ACQUISITION_OPTIONS, ID_LED_CHANGE_DELAY});
        ReadInto(11, {KsPropertyIds::ID_SMOOTHING});
    }
    if (mGeneration >= 3) {
        ReadInto(9, {ID_NOISE_REMOVAL, ID_NOISE_LEARNING, 0, ID_NOISE_UPDATE_RATE, ID_NOISE_AVERAGING});
    }
}

void KsSensorOrvoModbus::SetConfig()
{
    KsLibModbusSerial& transport = Transport();
    // Only modified configuration properties are written, one register each, at the property's
    // device id.
    for (KsProperty* property : GetProperties()->FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
        auto lock = property->Lock();
        if (!property->IsModified()) {
            continue;
        }
        int64_t value = 0;
        switch (property->GetType()) {
        case KsProperty::TYPE_BITFIELD:
            value = static_cast<int64_t>(static_cast<KsBitFieldProperty*>(property)->ValueT<uint64_t>(0));
            break;
        case KsProperty::TYPE_BOOL:
            value = static_cast<KsBoolProperty*>(property)->Value(0) ? 1 : 0;
            break;
        case KsProperty::TYPE_ENUM: {
            // Enums that store their key send the key; the others send their position.
            auto* enumProperty = static_cast<KsEnumProperty*>(property);
            value = enumProperty->GetStoreValueUnlocked() ? static_cast<int64_t>(enumProperty->ValueT<uint64_t>(0))
                                                          : static_cast<int64_t>(enumProperty->ValueIndex(0));
            break;
        }
        case KsProperty::TYPE_INTEGER:
            value = static_cast<KsIntegerProperty*>(property)->Value(0);
            break;
        default:
            break;
        }
        // The value is truncated to 16 bits: a smoothing of -1 goes out as 0xFFFF.
        transport.WriteRegisters(static_cast<uint16_t>(property->GetDeviceId()), static_cast<uint16_t>(value));
        // Cleaned after each write, so if a later write throws, the ones already sent stay clean
        // and the rest stay modified.
        property->SetClean();
        KestroCore::WaitMicroseconds(EXCHANGE_WAIT_MICROSECONDS);
    }
}

void KsSensorOrvoModbus::WriteConfig()
{
    std::array<uint8_t, FRAME_SIZE> frame{};
    // The answer's content is not examined.
    RawExchange(FC_WRITE_CONFIGURATION, frame.data());
}

void KsSensorOrvoModbus::Reset(int aResetType, int /*aResetOptions*/, int /*aValue*/)
{
    // Only type 0 is accepted; the options and the value are ignored.
    if (aResetType != 0) {
        throw std::logic_error("Reset type not supported");
    }
    std::array<uint8_t, FRAME_SIZE> frame{};
    RawExchange(FC_RESET, frame.data());
}

bool KsSensorOrvoModbus::GetData()
{
    // An empty mask is replaced by states plus echoes before reading.
    if (GetDataMask() == 0) {
        SetDataMask(DATA_MASK_STATES | DATA_MASK_ECHOES);
    }
    return GetDataByMask(GetDataMask());
}

bool KsSensorOrvoModbus::GetDataByMask(uint32_t aMask)
{
    // Either bit starts the same single measurement read, which fills the echoes and the states
    // together.
    if ((aMask & (DATA_MASK_STATES | DATA_MASK_ECHOES)) == 0) {
        return false;
    }
    return GetEchoes();
}

// Nothing to do here: each measurement read in GetEchoes fills the states.
void KsSensorOrvoModbus::GetStates()
{
}

bool KsSensorOrvoModbus::GetEchoes()
{
    KsLibModbusSerial& transport = Transport();
    // Needs the echo results that UpdateConstants initializes.
    if (!GetResultEchoes()->IsInitialized() || GetResultEchoes()->GetMaxDetections() < MAX_ECHOES) {
        throw std::logic_error("Call GetConstants before reading echoes.");
    }
    const uint16_t start = MeasurementStart();
    const uint8_t count = MeasurementCount();
    std::array<uint8_t, FRAME_SIZE> frame{};
    // The start address goes big-endian and the count as 16 bits with a high byte of 0. For
    // example, generation 3 sends 0x00, 0x13 and 0, 12.
    const uint8_t request[] = {SlaveAddress(), FC_READ_INPUT_REGISTERS, static_cast<uint8_t>(start >> 8),
                               static_cast<uint8_t>(start & 0xFF), 0, count};
    transport.SendRawRequest(request, sizeof(request));
    const int length = std::min<int>(transport.ReceiveRawConfirmation(frame.data(), MEASUREMENT_ANSWER_LENGTH),
                                     static_cast<int>(FRAME_SIZE));
    KestroCore::WaitMicroseconds(EXCHANGE_WAIT_MICROSECONDS);
    try {
        return DecodeMeasurement(frame.data(), length);
    } catch (const TxComException&) {
        transport.Flush();
        throw;
    }
}

bool KsSensorOrvoModbus::DecodeMeasurement(const uint8_t* aFrame, int aLength)
{
    if (aLength <= 2) {
        throw TxComException("Received size too small: " + std::to_string(aLength), 0, false);
    }
    if (aLength < MEASUREMENT_MINIMUM_LENGTH) {
        throw TxComException("Not enough data received, size: " + std::to_string(aLength), 0, false);
    }
    KsPropertiesContainer& states = GetResultStates()->GetProperties();
    size_t first = 0;
    if (mGeneration >= 2) {
        KsIntegerProperty* power = states.GetIntegerProperty(ID_CURRENT_LED_POWER);
        auto lock = power->Lock();
        // From generation 2, register 0 is the LED power, and every later field moves up by one.
        // The power is written before the repeat check, so a repeated measurement still updates
        // it.
        power->ForceValueUnsigned(0, Register(aFrame, aLength, 0));
        first = 1;
    }
    // Low word first: registers 0x0002 and 0x0001 give 65538.
    const uint32_t timestamp = Register(aFrame, aLength, first) +
                               65536u * static_cast<uint32_t>(Register(aFrame, aLength, first + 1));
    KestroConnection::KsResultEchoes& echoes = *GetResultEchoes();
    // A timestamp equal to GetTimestamp(1) counts as a repeat: nothing more is written and false
    // is returned.
    if (timestamp == echoes.GetTimestamp(1)) {
        return false;
    }
    echoes.SetTimestamp(timestamp);
    GetResultStates()->SetTimestamp(timestamp);
    {
        KsProperty* temperature = states.GetProperty(ID_SYSTEM_TEMPERATURE);
        auto lock = temperature->Lock();
        // A raw value; the property's scale converts it.
        temperature->ForceRawValue(0, Register(aFrame, aLength, first + 2));
    }
    if (mGeneration >= 3) {
        KsProperty* predicted = states.GetProperty(ID_PREDICTED_TEMPERATURE);
        auto lock = predicted->Lock();
        predicted->ForceRawValue(0, Register(aFrame, aLength, MeasurementCount() - 1));
    }
    // The list holds three records: a larger count register is clamped.
    const size_t records = std::min<size_t>(MAX_ECHOES, echoes.GetMaxDetections());
    // The count register is clamped, but every record is still written below.
    const uint32_t count = std::min<uint32_t>(Register(aFrame, aLength, first + 3), static_cast<uint32_t>(records));
    KestroConnection::EchoBuffer& buffer = echoes.GetEchoes(0);
    // Record i takes its distance from register first + 4 + 2i and its amplitude from the register
    // after it.
    for (size_t i = 0; i < records; ++i) {
        KsEcho& echo = buffer.At(i);
        echo.mDistance = Register(aFrame, aLength, first + 4 + 2 * i);
        echo.mAmplitude = Register(aFrame, aLength, first + 5 + 2 * i);
        echo.mFlags = 1;
        echo.mBase = 0x8000;
    }
    // Coordinates are computed from the records just written, and then come Swap and the state
    // signal.
    echoes.SetEchoCount(count);
    ComputeCartesianEchoes();
    echoes.Swap();
    GetResultStates()->EmitNewData();
    return true;
}

void KsSensorOrvoModbus::UpdateFirmware(int aFirmwareType, KsFirmwareData& aData,
                                        KestroCore::KsIntegerProperty* /*aProgress*/,
                                        KestroCore::KsBoolProperty* /*aCancel*/)
{
    if (aFirmwareType != 0) {
        throw std::invalid_argument("Provided firmware is not the correct type");
    }
    if (aData.mData.empty()) {
        throw std::invalid_argument("Firmware data is missing");
    }
    throw std::logic_error("Not finished yet");
}

uint8_t KsSensorOrvoModbus::TxbTypeToFirmwareType(uint32_t aSectionId)
{
    // Only FIRMWARE_SECTION maps to firmware type 0; any other section gives 255.
    return aSectionId == FIRMWARE_SECTION ? 0 : 255;
}

} // namespace KestroDevice

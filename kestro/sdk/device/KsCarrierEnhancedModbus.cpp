/*
 * Keeps a carrier's identity and its serial and CAN port settings as properties, and moves them
 * over a Modbus link with raw requests of three bytes: slave address, FC_CARRIER and a
 * sub-function. The constructor builds three containers with their limits and enum lists, and adds
 * the two port containers into the main one. Reads zero an answer buffer, receive into it and
 * decode with bounds-checked helpers, so bytes past the received length read as 0. Port answers
 * are checked against their announced count, which then sets the element count of every port
 * property. Writes go out only when a port container's configuration is modified; its records are
 * encoded in the same byte order as they decode, then the properties are marked clean and the call
 * pauses.
 */
#include "device/KsCarrierEnhancedModbus.h"

#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsConnectionUniversalModbus.h"
#include "connection/KsInterfaceModbus.h"
#include "connection/KsLibModbusSerial.h"
#include "connection/TxComException.h"
#include "connection/TxNotConnectedException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsTextProperty.h"
#include "core/KsUtils.h"

#include <array>
#include <memory>
#include <string>

namespace KestroDevice {

using KestroConnection::KsConnectionInfoModbus;
using KestroConnection::KsConnectionUniversalModbus;
using KestroConnection::KsInterfaceModbus;
using KestroConnection::KsLibModbusSerial;
using KestroCore::KsBitFieldProperty;
using KestroCore::KsEnumProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsTextProperty;
using KestroException::TxComException;
using KestroException::TxNotConnectedException;

namespace {

// Short names for the categories and feature flags used by the property constructors below.
constexpr uint32_t INFO = KsProperty::CAT_INFO;
constexpr uint32_t CONF = KsProperty::CAT_CONFIGURATION;
constexpr uint32_t DEV = KsProperty::F_DEVICE;
constexpr uint32_t EDIT_DEV = KsProperty::F_EDITABLE | KsProperty::F_DEVICE;

// Every port answer ends in a 2-byte CRC, and its byte 3 holds the number of port records.
constexpr size_t CRC_SIZE = 2;
constexpr size_t COUNT_BYTE = 3;

// The serial-port properties in record order, then the CAN-port ones.
constexpr std::array<uint32_t, 9> SERIAL_IDS = {
    KsCarrierEnhancedModbus::ID_SERIAL_LOGICAL_PORT, KsCarrierEnhancedModbus::ID_SERIAL_BAUDRATE,
    KsCarrierEnhancedModbus::ID_SERIAL_DATA_BITS,    KsCarrierEnhancedModbus::ID_SERIAL_PARITY,
    KsCarrierEnhancedModbus::ID_SERIAL_STOP_BITS,    KsCarrierEnhancedModbus::ID_SERIAL_FLOW_CONTROL,
    KsCarrierEnhancedModbus::ID_SERIAL_ADDRESS,      KsCarrierEnhancedModbus::ID_SERIAL_MAX_ECHOES,
    KsCarrierEnhancedModbus::ID_SERIAL_RESOLUTION};
// Besides giving record order, each list names the properties that SetCounts resizes and MarkClean
// cleans. A property left out would keep its old element count.
constexpr std::array<uint32_t, 9> CAN_IDS = {
    KsCarrierEnhancedModbus::ID_CAN_LOGICAL_PORT,        KsCarrierEnhancedModbus::ID_CAN_BAUDRATE,
    KsCarrierEnhancedModbus::ID_CAN_FRAME_FORMAT,        KsCarrierEnhancedModbus::ID_CAN_BASE_TX_ID,
    KsCarrierEnhancedModbus::ID_CAN_BASE_RX_ID,          KsCarrierEnhancedModbus::ID_CAN_MAX_ECHOES,
    KsCarrierEnhancedModbus::ID_CAN_RESOLUTION,          KsCarrierEnhancedModbus::ID_CAN_INTER_MESSAGE_DELAY,
    KsCarrierEnhancedModbus::ID_CAN_INTER_CYCLE_DELAY};

uint8_t At(const uint8_t* aFrame, int aLength, size_t aIndex)
{
    // An index at or past aLength reads as 0, and so does any index when aLength is 0 or negative.
    return aLength > 0 && aIndex < static_cast<size_t>(aLength) ? aFrame[aIndex] : 0;
}

uint16_t Load16(const uint8_t* aFrame, int aLength, size_t aIndex)
{
    // Little-endian: bytes 0x00, 0x96 give 0x9600.
    return static_cast<uint16_t>(At(aFrame, aLength, aIndex) | (At(aFrame, aLength, aIndex + 1) << 8));
}

uint32_t Load32(const uint8_t* aFrame, int aLength, size_t aIndex)
{
    return static_cast<uint32_t>(Load16(aFrame, aLength, aIndex)) |
           (static_cast<uint32_t>(Load16(aFrame, aLength, aIndex + 2)) << 16);
}

// The text of the field [aBegin, aBegin + aSize) up to its first zero byte.
std::string FieldText(const uint8_t* aFrame, int aLength, size_t aBegin, size_t aSize)
{
    std::string text;
    // Stops at the first zero byte or after aSize bytes, so a full 32-byte field of non-zero bytes
    // gives 32 characters.
    for (size_t i = aBegin; i < aBegin + aSize; ++i) {
        const uint8_t byte = At(aFrame, aLength, i);
        if (byte == 0) {
            break;
        }
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

void Put16(std::vector<uint8_t>& aOut, uint64_t aValue)
{
    // Low byte first; Put32 runs two Put16 calls, so 115200 (0x1C200) goes out as 00 C2 01 00.
    aOut.push_back(static_cast<uint8_t>(aValue));
    aOut.push_back(static_cast<uint8_t>(aValue >> 8));
}

void Put32(std::vector<uint8_t>& aOut, uint64_t aValue)
{
    Put16(aOut, aValue);
    Put16(aOut, aValue >> 16);
}

template <typename P>
P* Add(KsPropertiesContainer& aContainer, std::unique_ptr<P> aProperty)
{
    // The unique_ptr lets go only after AddProperty returns, so a property whose add throws is
    // still deleted.
    aContainer.AddProperty(aProperty.get(), false);
    return aProperty.release();
}

void AddText(KsPropertiesContainer& aC, uint32_t aId, const std::string& aDesc)
{
    // Device identity texts of up to 32 ASCII characters, in the info category, not editable.
    Add(aC, std::make_unique<KsTextProperty>(INFO, DEV, aId, 0, 32, KsTextProperty::ENCODING_ASCII, aDesc));
}

void AddInt(KsPropertiesContainer& aC, uint32_t aId, uint32_t aFeat, uint32_t aSize, const std::string& aDesc)
{
    Add(aC, std::make_unique<KsIntegerProperty>(CONF, aFeat, aId, 0, aSize, aDesc, false));
}

void AddEnum(KsPropertiesContainer& aC, uint32_t aId, uint32_t aSize, const std::string& aDesc)
{
    Add(aC, std::make_unique<KsEnumProperty>(CONF, EDIT_DEV, aId, 0, aSize, true, aDesc));
}

void Limits(KsPropertiesContainer& aC, uint32_t aId, uint64_t aMinimum, uint64_t aMaximum)
{
    KsIntegerProperty* property = aC.GetIntegerProperty(aId);
    // The lock is held while the limits change.
    auto lock = property->Lock();
    property->SetLimitsUnsigned(aMinimum, aMaximum);
}

void Pairs(KsPropertiesContainer& aC, uint32_t aId, std::initializer_list<std::pair<uint64_t, const char*>> aPairs)
{
    KsEnumProperty* property = aC.GetEnumProperty(aId);
    auto lock = property->Lock();
    for (const auto& [value, text] : aPairs) {
        property->AddEnumPair(value, text);
    }
}

void NumberPairs(KsPropertiesContainer& aC, uint32_t aId, std::initializer_list<uint64_t> aValues)
{
    KsEnumProperty* property = aC.GetEnumProperty(aId);
    auto lock = property->Lock();
    for (uint64_t value : aValues) {
        // The text of each entry is its number in decimal, so 9600 shows as "9600".
        property->AddEnumPair(value, std::to_string(value));
    }
}

void ForceText(KsPropertiesContainer& aC, uint32_t aId, const std::string& aText)
{
    KsTextProperty* property = aC.GetTextProperty(aId);
    auto lock = property->Lock();
    // A value read from the device is forced in, then marked clean so it does not count as a
    // pending change.
    property->ForceValue(0, aText);
    property->SetClean();
}

// Element aIndex of a port property, by its kind: enums by value, integers
// as numbers; a property the user cannot edit is written forced.
void SetElement(KsPropertiesContainer& aC, uint32_t aId, size_t aIndex, uint64_t aValue)
{
    KsProperty* property = aC.GetProperty(aId);
    auto lock = property->Lock();
    // Properties added with DEV alone, such as the serial data bits and the CAN logical port, are
    // forced. Editable ones go through the ordinary setters.
    const bool force = (property->GetFeaturesUnlocked() & KsProperty::F_EDITABLE) == 0;
    if (property->GetType() == KsProperty::TYPE_ENUM) {
        auto* enumProperty = static_cast<KsEnumProperty*>(property);
        force ? enumProperty->ForceValue(aIndex, aValue) : enumProperty->SetValue(aIndex, aValue);
    } else if (force) {
        static_cast<KsIntegerProperty*>(property)->ForceValueUnsigned(aIndex, aValue);
    } else {
        static_cast<KsIntegerProperty*>(property)->SetValueUnsigned(aIndex, aValue);
    }
}

uint64_t GetElement(const KsPropertiesContainer& aC, uint32_t aId, size_t aIndex)
{
    const KsProperty* property = aC.GetProperty(aId);
    auto lock = property->Lock();
    // Enums are read by value, and everything else as an integer property.
    if (property->GetType() == KsProperty::TYPE_ENUM) {
        return static_cast<const KsEnumProperty*>(property)->ValueT<uint64_t>(aIndex);
    }
    return static_cast<const KsIntegerProperty*>(property)->ValueT<uint64_t>(aIndex);
}

size_t CountOf(const KsPropertiesContainer& aC, uint32_t aId)
{
    const KsProperty* property = aC.GetProperty(aId);
    auto lock = property->Lock();
    return property->Count();
}

template <size_t N>
void SetCounts(KsPropertiesContainer& aC, const std::array<uint32_t, N>& aIds, size_t aCount)
{
    for (uint32_t id : aIds) {
        KsProperty* property = aC.GetProperty(id);
        auto lock = property->Lock();
        // Every listed property gets the same count, so all elements share one index space.
        property->SetCount(aCount);
    }
}

template <size_t N>
void MarkClean(KsPropertiesContainer& aC, const std::array<uint32_t, N>& aIds)
{
    for (uint32_t id : aIds) {
        KsProperty* property = aC.GetProperty(id);
        auto lock = property->Lock();
        property->SetClean();
    }
}

// The port count of a port answer, once the frame is known to hold its
// records and CRC.
size_t CheckedPortCount(const uint8_t* aFrame, int aLength, size_t aRecordsOffset, size_t aRecordSize)
{
    // Example: records from byte 4, 13 bytes each, count 2 need 4 + 26 + 2 = 32 received bytes.
    // The buffer bound keeps every record pointer inside the answer buffer, even for a large
    // count.
    const size_t count = At(aFrame, aLength, COUNT_BYTE);
    const size_t needed = aRecordsOffset + aRecordSize * count + CRC_SIZE;
    const size_t received = aLength > 0 ? static_cast<size_t>(aLength) : 0;
    if (received < needed || needed > KsCarrierEnhancedModbus::ANSWER_BUFFER_SIZE) {
        // The message shows aLength as received, even when a negative length was compared as 0.
        throw TxComException("Received size too small, received: " + std::to_string(aLength) +
                                 " expected: " + std::to_string(needed),
                             0, false);
    }
    return count;
}

// A port answer: n records of aRecordSize bytes from aRecordsOffset, each
// through aRecord into element i.
template <size_t N, typename Record>
size_t DecodePorts(KsPropertiesContainer& aPorts, const uint8_t* aFrame, int aLength, size_t aRecordsOffset,
                   size_t aRecordSize, const std::array<uint32_t, N>& aIds, Record aRecord, bool aMarkClean)
{
    const size_t count = CheckedPortCount(aFrame, aLength, aRecordsOffset, aRecordSize);
    // Counts are set before any record, so element i exists when the record writes it.
    SetCounts(aPorts, aIds, count);
    for (size_t i = 0; i < count; ++i) {
        aRecord(aPorts, aFrame + aRecordsOffset + aRecordSize * i, i);
    }
    // With aMarkClean false the decoded values stay modified.
    if (aMarkClean) {
        MarkClean(aPorts, aIds);
    }
    return count;
}

// The records of every element of aCountId, appended to aOut.
template <typename Record>
void EncodePorts(const KsPropertiesContainer& aPorts, std::vector<uint8_t>& aOut, uint32_t aCountId,
                 size_t aRecordSize, Record aRecord)
{
    // The count comes from one property of the list; SetCounts keeps the rest equal to it.
    const size_t count = CountOf(aPorts, aCountId);
    aOut.reserve(aOut.size() + count * aRecordSize);
    for (size_t i = 0; i < count; ++i) {
        aRecord(aPorts, i, aOut);
    }
}

} // namespace

KsCarrierEnhancedModbus::KsCarrierEnhancedModbus(KestroConnection::KsConnection* aConnection)
    : mConnection(dynamic_cast<KsConnectionUniversalModbus*>(aConnection))
{
    InitProperties();
}

KsCarrierEnhancedModbus::~KsCarrierEnhancedModbus() = default;

void KsCarrierEnhancedModbus::InitProperties()
{
    // The identity properties belong to the main container.
    KsPropertiesContainer& m = mProperties;
    AddText(m, ID_FIRMWARE_VERSION, "Carrier Firmware Version");
    AddText(m, ID_SOFTWARE_PART_NUMBER, "Carrier Software Part Number");
    AddText(m, ID_PART_NUMBER, "Carrier Part Number");
    Add(m, std::make_unique<KsBitFieldProperty>(CONF, DEV, ID_OPTIONS, 0, 4, "Carrier Options"));
    AddText(m, ID_SERIAL_NUMBER, "Carrier Serial Number");

    KsPropertiesContainer& s = mSerialPortProperties;
    AddEnum(s, ID_SERIAL_BAUDRATE, 4, "Serial Port Baudrate");
    AddInt(s, ID_SERIAL_ADDRESS, EDIT_DEV, 1, "Serial Port Modbus Address");
    AddInt(s, ID_SERIAL_MAX_ECHOES, EDIT_DEV, 1, "Serial Port Maximum Echoes");
    AddEnum(s, ID_SERIAL_RESOLUTION, 2, "Serial Port Distance Resolution");
    AddInt(s, ID_SERIAL_DATA_BITS, DEV, 1, "Serial Port Data Bit");
    AddEnum(s, ID_SERIAL_PARITY, 1, "Serial Port Parity");
    AddInt(s, ID_SERIAL_STOP_BITS, EDIT_DEV, 1, "Serial Port Stop Bit");
    AddInt(s, ID_SERIAL_FLOW_CONTROL, EDIT_DEV, 1, "Serial Port Flow Control");
    AddInt(s, ID_SERIAL_LOGICAL_PORT, EDIT_DEV, 1, "Serial Port Logical Port Number");
    // Limits and enum lists are set before any value is read, so device values and user edits are
    // checked against them.
    Limits(s, ID_SERIAL_ADDRESS, 1, 247);
    Limits(s, ID_SERIAL_MAX_ECHOES, 1, 40);
    NumberPairs(s, ID_SERIAL_BAUDRATE, {9600, 19200, 38400, 57600, 115200});
    Pairs(s, ID_SERIAL_RESOLUTION, {{1, "m"}, {10, "dm"}, {100, "cm"}, {1000, "mm"}});
    Pairs(s, ID_SERIAL_PARITY, {{0, "None"}, {1, "Odd"}, {2, "Even"}});

    KsPropertiesContainer& c = mCanPortProperties;
    AddInt(c, ID_CAN_LOGICAL_PORT, DEV, 1, "CAN Port Logical Port");
    AddEnum(c, ID_CAN_BAUDRATE, 4, "CAN Port Baud Rate");
    AddEnum(c, ID_CAN_FRAME_FORMAT, 1, "CAN Port Frame Format");
    AddInt(c, ID_CAN_BASE_TX_ID, EDIT_DEV, 4, "CAN Port Base Tx Id");
    AddInt(c, ID_CAN_BASE_RX_ID, EDIT_DEV, 4, "CAN Port Base Rx Id");
    AddInt(c, ID_CAN_MAX_ECHOES, EDIT_DEV, 1, "CAN Port Maximum Echoes");
    AddEnum(c, ID_CAN_RESOLUTION, 2, "CAN Port Distance Resolution");
    AddInt(c, ID_CAN_INTER_MESSAGE_DELAY, EDIT_DEV, 2, "CAN Port Inter-Message Delay");
    AddInt(c, ID_CAN_INTER_CYCLE_DELAY, EDIT_DEV, 2, "CAN Port Inter-Cycle Delay");
    Limits(c, ID_CAN_MAX_ECHOES, 1, 96);
    Limits(c, ID_CAN_INTER_MESSAGE_DELAY, 0, 65535);
    Limits(c, ID_CAN_INTER_CYCLE_DELAY, 0, 65535);
    // 0x1FFFFFFF is the largest 29-bit identifier, the extended CAN frame format.
    Limits(c, ID_CAN_BASE_TX_ID, 0, 0x1FFFFFFF);
    Limits(c, ID_CAN_BASE_RX_ID, 0, 0x1FFFFFFF);
    NumberPairs(c, ID_CAN_BAUDRATE, {10000, 20000, 50000, 100000, 125000, 250000, 500000, 1000000});
    Pairs(c, ID_CAN_FRAME_FORMAT, {{0, "Standard 11 bits"}, {1, "Extended 29 bits"}});
    Pairs(c, ID_CAN_RESOLUTION, {{1, "m"}, {10, "dm"}, {100, "cm"}, {1000, "mm"}});

    // The CAN and serial properties are also reachable through the main container.
    m.AddProperties(c);
    m.AddProperties(s);
}

// ---- Exchanges -------------------------------------------------------------

KsInterfaceModbus& KsCarrierEnhancedModbus::Interface() const
{
    // Throws when there is no connection of the Modbus type or it has no Modbus interface.
    KsInterfaceModbus* modbus = mConnection != nullptr ? mConnection->GetModbus() : nullptr;
    if (modbus == nullptr) {
        throw TxNotConnectedException("Modbus device not connected.", true);
    }
    return *modbus;
}

uint8_t KsCarrierEnhancedModbus::SlaveAddress() const
{
    // Prefers the connection info, falls back to the interface's info, and gives address 0 when
    // neither exists. Both exchanges reach this only after Interface() has succeeded, so
    // mConnection is not null here.
    auto* info = dynamic_cast<KsConnectionInfoModbus*>(mConnection->GetConnectionInfo());
    if (info == nullptr) {
        info = Interface().GetModbusInfo();
    }
    return info != nullptr ? info->GetSlaveAddress() : 0;
}

int KsCarrierEnhancedModbus::ReadExchange(uint8_t aSubFunction, uint8_t* aAnswer, int aExpected)
{
    KsInterfaceModbus& modbus = Interface();
    const uint8_t request[] = {SlaveAddress(), FC_CARRIER, aSubFunction};
    // aAnswer must hold ANSWER_BUFFER_SIZE bytes. Zeroing it keeps the bytes of an earlier answer
    // from showing past a shorter one.
    std::fill(aAnswer, aAnswer + ANSWER_BUFFER_SIZE, uint8_t{0});
    modbus.SendRawRequest(request, sizeof(request));
    // The received length returned here is what the decoders get as aLength.
    return modbus.ReceiveRawConfirmation(aAnswer, aExpected);
}

void KsCarrierEnhancedModbus::WriteExchange(uint8_t aSubFunction, const std::vector<uint8_t>& aRecords)
{
    KsInterfaceModbus& modbus = Interface();
    std::vector<uint8_t> request{SlaveAddress(), FC_CARRIER, aSubFunction};
    // The encoded records follow the three request bytes.
    request.insert(request.end(), aRecords.begin(), aRecords.end());
    modbus.SendRawRequest(request.data(), static_cast<int>(request.size()));
    std::array<uint8_t, ANSWER_BUFFER_SIZE> confirmation{};
    // The confirmation's content is not examined; only its receipt is waited for.
    modbus.ReceiveRawConfirmation(confirmation.data(), WRITE_CONFIRMATION_LENGTH);
}

void KsCarrierEnhancedModbus::FlushAndRethrow()
{
    // Only a serial link is flushed.
    if (auto* serial = dynamic_cast<KsLibModbusSerial*>(mConnection->GetModbus())) {
        serial->Flush();
    }
    // Rethrows the exception being handled, so this must be called inside a catch block; without
    // an active exception the program terminates.
    throw;
}

void KsCarrierEnhancedModbus::GetConstants()
{
    // Called first so a missing connection throws before anything is sent.
    Interface();
    std::array<uint8_t, ANSWER_BUFFER_SIZE> answer{};
    int length = ReadExchange(SUB_READ_IDENTITY, answer.data(), IDENTITY_ANSWER_LENGTH);
    DecodeIdentity(mProperties, answer.data(), length);
    // The same buffer is reused; ReadExchange zeroes it again before the second answer.
    length = ReadExchange(SUB_READ_SOFTWARE, answer.data(), SOFTWARE_ANSWER_LENGTH);
    DecodeSoftware(mProperties, answer.data(), length);
}

void KsCarrierEnhancedModbus::ReadPorts(uint8_t aSubFunction, PortDecoder aDecode, KsPropertiesContainer& aPorts)
{
    Interface();
    std::array<uint8_t, ANSWER_BUFFER_SIZE> answer{};
    const int length = ReadExchange(aSubFunction, answer.data(), 0);
    try {
        // CheckedPortCount throws TxComException, so a short or oversized port answer flushes a
        // serial link before the error passes on.
        aDecode(aPorts, answer.data(), length);
    } catch (const TxComException&) {
        FlushAndRethrow();
    }
}

void KsCarrierEnhancedModbus::WritePorts(uint8_t aSubFunction, PortEncoder aEncode, KsPropertiesContainer& aPorts,
                                         uint32_t aPauseMs)
{
    Interface();
    // Nothing is sent when no configuration property of the container is modified.
    if (!aPorts.IsModified(KsProperty::CAT_CONFIGURATION)) {
        return;
    }
    std::vector<uint8_t> records;
    aEncode(aPorts, records);
    WriteExchange(aSubFunction, records);
    // The id list is picked by comparing container addresses. The properties are marked clean only
    // after WriteExchange returns, so a failed write leaves them modified.
    MarkClean(aPorts, &aPorts == &mSerialPortProperties ? SERIAL_IDS : CAN_IDS);
    KestroCore::SleepMilliseconds(aPauseMs);
}

void KsCarrierEnhancedModbus::GetSerialPortConfig()
{
    // A call with three arguments uses the default arguments of DecodeSerialPorts for the record
    // offset and the mark-clean flag.
    ReadPorts(SUB_READ_SERIAL_PORTS, [](KsPropertiesContainer& aPorts, const uint8_t* aFrame, int aLength) {
        DecodeSerialPorts(aPorts, aFrame, aLength);
    }, mSerialPortProperties);
}

void KsCarrierEnhancedModbus::GetCanPortConfig()
{
    // Uses the default record offset of DecodeCanPorts.
    ReadPorts(SUB_READ_CAN_PORTS, [](KsPropertiesContainer& aPorts, const uint8_t* aFrame, int aLength) {
        DecodeCanPorts(aPorts, aFrame, aLength);
    }, mCanPortProperties);
}

void KsCarrierEnhancedModbus::SetSerialPortConfig()
{
    // Writes the serial records, then pauses SERIAL_WRITE_PAUSE_MS.
    WritePorts(SUB_WRITE_SERIAL_PORTS, &EncodeSerialPorts, mSerialPortProperties, SERIAL_WRITE_PAUSE_MS);
}

void KsCarrierEnhancedModbus::SetCanPortConfig()
{
    WritePorts(SUB_WRITE_CAN_PORTS, &EncodeCanPorts, mCanPortProperties, CAN_WRITE_PAUSE_MS);
}

// ---- Decoding and encoding -------------------------------------------------

void KsCarrierEnhancedModbus::DecodeIdentity(KsPropertiesContainer& aProperties, const uint8_t* aFrame, int aLength)
{
    // The identity answer holds the part number in bytes 3-34, the serial number in bytes 35-66
    // and the options word in bytes 67-70.
    ForceText(aProperties, ID_PART_NUMBER, FieldText(aFrame, aLength, 3, 32));
    ForceText(aProperties, ID_SERIAL_NUMBER, FieldText(aFrame, aLength, 35, 32));
    KsBitFieldProperty* options = aProperties.GetBitFieldProperty(ID_OPTIONS);
    auto lock = options->Lock();
    // Forced, because options are not editable, then marked clean like the texts.
    options->ForceValue(0, Load32(aFrame, aLength, 67));
    options->SetClean();
}

void KsCarrierEnhancedModbus::DecodeSoftware(KsPropertiesContainer& aProperties, const uint8_t* aFrame, int aLength)
{
    ForceText(aProperties, ID_SOFTWARE_PART_NUMBER, FieldText(aFrame, aLength, 3, 32));
    std::string version;
    for (size_t word = 0; word < 4; ++word) {
        if (word > 0) {
            version += '.';
        }
        version += std::to_string(Load16(aFrame, aLength, 35 + 2 * word));
    }
    ForceText(aProperties, ID_FIRMWARE_VERSION, version);
}

void KsCarrierEnhancedModbus::DecodeSerialRecord(KsPropertiesContainer& aPorts, const uint8_t* aRecord, size_t aIndex)
{
    // The helpers are bound to the record size, so reads stop at the record's end.
    const auto load16 = [aRecord](size_t aAt) { return Load16(aRecord, static_cast<int>(SERIAL_RECORD_SIZE), aAt); };
    const auto load32 = [aRecord](size_t aAt) { return Load32(aRecord, static_cast<int>(SERIAL_RECORD_SIZE), aAt); };
    SetElement(aPorts, ID_SERIAL_LOGICAL_PORT, aIndex, aRecord[0]);
    // Serial record layout: byte 0 port, 1-4 baud rate, 5 data bits, 6 parity, 7 stop bits, 8 flow
    // control, 9 address, 10 maximum echoes, 11-12 resolution.
    SetElement(aPorts, ID_SERIAL_BAUDRATE, aIndex, load32(1));
    SetElement(aPorts, ID_SERIAL_DATA_BITS, aIndex, aRecord[5]);
    SetElement(aPorts, ID_SERIAL_PARITY, aIndex, aRecord[6]);
    SetElement(aPorts, ID_SERIAL_STOP_BITS, aIndex, aRecord[7]);
    SetElement(aPorts, ID_SERIAL_FLOW_CONTROL, aIndex, aRecord[8]);
    SetElement(aPorts, ID_SERIAL_ADDRESS, aIndex, aRecord[9]);
    SetElement(aPorts, ID_SERIAL_MAX_ECHOES, aIndex, aRecord[10]);
    SetElement(aPorts, ID_SERIAL_RESOLUTION, aIndex, load16(11));
}

void KsCarrierEnhancedModbus::DecodeCanRecord(KsPropertiesContainer& aPorts, const uint8_t* aRecord, size_t aIndex)
{
    const auto load16 = [aRecord](size_t aAt) { return Load16(aRecord, static_cast<int>(CAN_RECORD_SIZE), aAt); };
    const auto load32 = [aRecord](size_t aAt) { return Load32(aRecord, static_cast<int>(CAN_RECORD_SIZE), aAt); };
    SetElement(aPorts, ID_CAN_LOGICAL_PORT, aIndex, aRecord[0]);
    // CAN record layout: byte 0 port, 1-4 baud rate, 5 frame format, 6-9 base Tx id, 10-13 base Rx
    // id, 14 maximum echoes, 15-16 resolution, 17-18 and 19-20 the two delays.
    SetElement(aPorts, ID_CAN_BAUDRATE, aIndex, load32(1));
    SetElement(aPorts, ID_CAN_FRAME_FORMAT, aIndex, aRecord[5]);
    SetElement(aPorts, ID_CAN_BASE_TX_ID, aIndex, load32(6));
    SetElement(aPorts, ID_CAN_BASE_RX_ID, aIndex, load32(10));
    SetElement(aPorts, ID_CAN_MAX_ECHOES, aIndex, aRecord[14]);
    SetElement(aPorts, ID_CAN_RESOLUTION, aIndex, load16(15));
    SetElement(aPorts, ID_CAN_INTER_MESSAGE_DELAY, aIndex, load16(17));
    SetElement(aPorts, ID_CAN_INTER_CYCLE_DELAY, aIndex, load16(19));
}

size_t KsCarrierEnhancedModbus::DecodeSerialPorts(KsPropertiesContainer& aPorts, const uint8_t* aFrame, int aLength,
                                                  size_t aRecordsOffset, bool aMarkClean)
{
    // The caller chooses whether the serial properties end up clean.
    return DecodePorts(aPorts, aFrame, aLength, aRecordsOffset, SERIAL_RECORD_SIZE, SERIAL_IDS, &DecodeSerialRecord,
                       aMarkClean);
}

size_t KsCarrierEnhancedModbus::DecodeCanPorts(KsPropertiesContainer& aPorts, const uint8_t* aFrame, int aLength,
                                               size_t aRecordsOffset)
{
    // CAN ports are always marked clean after decoding.
    return DecodePorts(aPorts, aFrame, aLength, aRecordsOffset, CAN_RECORD_SIZE, CAN_IDS, &DecodeCanRecord, true);
}

void KsCarrierEnhancedModbus::EncodeSerialRecord(const KsPropertiesContainer& aPorts, size_t aIndex,
                                                 std::vector<uint8_t>& aOut)
{
    // Mirrors DecodeSerialRecord byte for byte; each value is cut to its field width.
    aOut.push_back(static_cast<uint8_t>(GetElement(aPorts, ID_SERIAL_LOGICAL_PORT, aIndex)));
    Put32(aOut, GetElement(aPorts, ID_SERIAL_BAUDRATE, aIndex));
    aOut.push_back(static_cast<uint8_t>(GetElement(aPorts, ID_SERIAL_DATA_BITS, aIndex)));
    aOut.push_back(static_cast<uint8_t>(GetElement(aPorts, ID_SERIAL_PARITY, aIndex)));
    aOut.push_back(static_cast<uint8_t>(GetElement(aPorts, ID_SERIAL_STOP_BITS, aIndex)));
    aOut.push_back(static_cast<uint8_t>(GetElement(aPorts, ID_SERIAL_FLOW_CONTROL, aIndex)));
    aOut.push_back(static_cast<uint8_t>(GetElement(aPorts, ID_SERIAL_ADDRESS, aIndex)));
    aOut.push_back(static_cast<uint8_t>(GetElement(aPorts, ID_SERIAL_MAX_ECHOES, aIndex)));
    Put16(aOut, GetElement(aPorts, ID_SERIAL_RESOLUTION, aIndex));
}

void KsCarrierEnhancedModbus::EncodeCanRecord(const KsPropertiesContainer& aPorts, size_t aIndex,
                                              std::vector<uint8_t>& aOut)
{
    // Mirrors DecodeCanRecord byte for byte, cutting each value to its field width.
    aOut.push_back(static_cast<uint8_t>(GetElement(aPorts, ID_CAN_LOGICAL_PORT, aIndex)));
    Put32(aOut, GetElement(aPorts, ID_CAN_BAUDRATE, aIndex));
    aOut.push_back(static_cast<uint8_t>(GetElement(aPorts, ID_CAN_FRAME_FORMAT, aIndex)));
    Put32(aOut, GetElement(aPorts, ID_CAN_BASE_TX_ID, aIndex));
    Put32(aOut, GetElement(aPorts, ID_CAN_BASE_RX_ID, aIndex));
    aOut.push_back(static_cast<uint8_t>(GetElement(aPorts, ID_CAN_MAX_ECHOES, aIndex)));
    Put16(aOut, GetElement(aPorts, ID_CAN_RESOLUTION, aIndex));
    Put16(aOut, GetElement(aPorts, ID_CAN_INTER_MESSAGE_DELAY, aIndex));
    Put16(aOut, GetElement(aPorts, ID_CAN_INTER_CYCLE_DELAY, aIndex));
}

void KsCarrierEnhancedModbus::EncodeSerialPorts(const KsPropertiesContainer& aPorts, std::vector<uint8_t>& aOut)
{
    // The record count is the element count of the serial baud rate property.
    EncodePorts(aPorts, aOut, ID_SERIAL_BAUDRATE, SERIAL_RECORD_SIZE, &EncodeSerialRecord);
}

void KsCarrierEnhancedModbus::EncodeCanPorts(const KsPropertiesContainer& aPorts, std::vector<uint8_t>& aOut)
{
    // The record count is the element count of the CAN logical port property.
    EncodePorts(aPorts, aOut, ID_CAN_LOGICAL_PORT, CAN_RECORD_SIZE, &EncodeCanRecord);
}

} // namespace KestroDevice

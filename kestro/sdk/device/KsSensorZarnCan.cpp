/*
 * Drives a sensor over a CAN bus through a KsProtocolCan. The constructor builds the property set.
 * GetConstants reads identification through info requests and stores the device type in the
 * protocol; GetConfig and SetConfig need that type to pick the acquisition or refresh-rate group,
 * so GetConstants must run first. Configuration moves either as single items (one request per
 * property, its device id as sub-id) or as grouped frames that carry several properties. GetEchoes
 * sets mOneEchoPerFrame from the operation mode, and the frame-set reader's decoder reads it for
 * every frame. Callback makes the distance scale follow the distance-units property.
 */
#include "device/KsSensorZarnCan.h"

#include "connection/KsCanFrame.h"
#include "connection/KsProtocolCan.h"
#include "connection/TxNotConnectedException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsEcho.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "core/KsUtils.h"
#include "device/KsCanFields.h"
#include "device/KsCanSlices.h"
#include "device/KsPropertyIds.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace KestroDevice {

using KestroConnection::KsCanFrame;
using KestroConnection::KsEcho;
using KestroConnection::KsProtocolCan;
using KestroCore::KsBitFieldProperty;
using KestroCore::KsEnumProperty;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroCore::KsTextProperty;

namespace {

using F = KsCanFields;

// Short aliases for the category and feature flags used by the property table below.
constexpr uint32_t INFO = KsProperty::CAT_INFO;
constexpr uint32_t CONF = KsProperty::CAT_CONFIGURATION;
constexpr uint32_t CONST = KsProperty::CAT_CONSTANT;
constexpr uint32_t DEV = KsProperty::F_DEVICE;
constexpr uint32_t EDIT_DEV = KsProperty::F_EDITABLE | KsProperty::F_DEVICE;

// Local names for the configuration ids; IsSingleItem and IsGroupedItem sort configuration
// properties by them.
constexpr uint32_t ID_AUTO_LED_DELAY = KsPropertyIds::ID_AUTO_LED_CHANGE_DELAY;
constexpr uint32_t ID_DISTANCE_UNITS = KsPropertyIds::ID_COM_CAN_PORT_DISTANCE_RESOLUTION;
constexpr uint32_t ID_COM_SEGMENTS = KsPropertyIds::ID_COM_SEGMENT_ENABLE;
constexpr uint32_t ID_BAUD_RATE = KsPropertyIds::ID_COM_CAN_PORT_BAUDRATE;
constexpr uint32_t ID_FRAME_FORMAT = KsPropertyIds::ID_COM_CAN_PORT_FRAME_FORMAT;
constexpr uint32_t ID_TX_BASE = KsPropertyIds::ID_COM_CAN_PORT_TX_BASE_ID;
constexpr uint32_t ID_RX_BASE = KsPropertyIds::ID_COM_CAN_PORT_RX_BASE_ID;
constexpr uint32_t ID_MODE = KsPropertyIds::ID_COM_CAN_PORT_OPTIONS;
constexpr uint32_t ID_MAX_ECHOES = KsPropertyIds::ID_COM_CAN_PORT_MAX_ECHOES;
constexpr uint32_t ID_MESSAGE_DELAY = KsPropertyIds::ID_COM_CAN_PORT_MAILBOX_DELAY;
constexpr uint32_t ID_CYCLE_DELAY = KsPropertyIds::ID_COM_CAN_PORT_ACQ_DELAY;
constexpr uint32_t ID_THRESHOLD = KsPropertyIds::ID_THRESHOLD_OFFSET;
// Device type whose configuration has the refresh-rate item instead of the acquisition group.
constexpr uint16_t CIRRA_DEVICE_TYPE = 8;

// Sub-ids of the grouped configuration items.
constexpr uint8_t SUB_ACQUISITION = 0;
// Frame layouts are read in GetConfig: acquisition bytes 2-4, refresh rate byte 2, threshold bytes
// 4-7, CAN baud byte 2, format byte 3, tx base bytes 4-7, rx base bytes 4-7, output mode byte 2,
// echoes byte 3, delays bytes 4-5 and 6-7.
constexpr uint8_t SUB_REFRESH_RATE = 1;
constexpr uint8_t SUB_THRESHOLD = 2;
constexpr uint8_t SUB_CAN = 9;
constexpr uint8_t SUB_RX_ID = 10;
constexpr uint8_t SUB_OUTPUT = 11;

// Sub-ids of the information items.
constexpr uint8_t SUB_STATES = 0;
// Identity answer: device type in bytes 2-3, device options in bytes 4-7.
constexpr uint8_t SUB_IDENTITY = 1;
constexpr uint8_t SUB_FIRMWARE = 2;
constexpr uint8_t SUB_FPGA = 3;
// Serial, name and part numbers are multi-frame texts read by KsCanSlices from these first
// sub-ids.
constexpr uint8_t SUB_SERIAL = 4;
constexpr uint8_t SUB_NAME = 10;
constexpr uint8_t SUB_SOFTWARE_PART = 21;
constexpr uint8_t SUB_HARDWARE_PART = 24;

// Properties read and written one request each, their device id (3, 4, 5, 6, 7, 8 or 14 in
// InitProperties) being the request sub-id.
bool IsSingleItem(uint32_t aId)
{
    return aId == KsPropertyIds::ID_LED_POWER || aId == KsPropertyIds::ID_ACQUISITION_OPTIONS ||
           aId == ID_AUTO_LED_DELAY || aId == ID_COM_SEGMENTS || aId == KsPropertyIds::ID_SMOOTHING ||
           aId == KsPropertyIds::ID_SEGMENT_ENABLE || aId == ID_DISTANCE_UNITS;
}

// Properties that travel inside a grouped frame and are skipped by the per-item loops; the ranges
// rely on the numeric order of the KsPropertyIds values, so a new id placed between them joins a
// group.
bool IsGroupedItem(uint32_t aId)
{
    return (aId >= KsPropertyIds::ID_ACCUMULATION_EXP && aId <= ID_THRESHOLD) ||
           (aId >= ID_BAUD_RATE && aId <= ID_FRAME_FORMAT) || (aId >= ID_MODE && aId <= ID_MAX_ECHOES) ||
           aId == KsPropertyIds::ID_REFRESH_RATE;
}

// Device types 9, 14 and 20 carry accumulation, oversampling and base count in one acquisition
// frame; type 8 has the refresh rate instead; any other type makes GetConfig and SetConfig throw.
bool HasAcquisitionGroup(uint16_t aDeviceType)
{
    return aDeviceType == 9 || aDeviceType == 14 || aDeviceType == 20;
}

// ReadItem and WriteItem only know 1-, 2- and 4-byte values; any other unit size is a
// std::logic_error before a request is sent.
void CheckUnitSize(uint32_t aSize)
{
    if (aSize != 1 && aSize != 2 && aSize != 4) {
        throw std::logic_error("Unhandled unit size");
    }
}

// The unique_ptr deletes the new property if AddProperty throws; after it returns, release hands
// the pointer on without deleting it.
template <typename P>
P* Add(KsPropertiesContainer& aContainer, std::unique_ptr<P> aProperty)
{
    aContainer.AddProperty(aProperty.get(), false);
    return aProperty.release();
}

KsIntegerProperty* AddInt(KsPropertiesContainer& aC, uint32_t aId, uint32_t aCat, uint32_t aFeat, uint16_t aDev,
                          uint32_t aSize, const std::string& aDesc, bool aSigned = false)
{
    return Add(aC, std::make_unique<KsIntegerProperty>(aCat, aFeat, aId, aDev, aSize, aDesc, aSigned));
}

KsBitFieldProperty* AddBits(KsPropertiesContainer& aC, uint32_t aId, uint32_t aCat, uint32_t aFeat, uint16_t aDev,
                            uint32_t aSize, const std::string& aDesc)
{
    return Add(aC, std::make_unique<KsBitFieldProperty>(aCat, aFeat, aId, aDev, aSize, aDesc));
}

KsEnumProperty* AddEnum(KsPropertiesContainer& aC, uint32_t aId, uint16_t aDev, uint32_t aSize,
                        const std::string& aDesc, std::initializer_list<std::pair<uint64_t, const char*>> aPairs)
{
    // Every enum made here is an editable configuration property; the pairs are added under the
    // property's lock.
    KsEnumProperty* property = Add(aC, std::make_unique<KsEnumProperty>(CONF, EDIT_DEV, aId, aDev, aSize, true, aDesc));
    auto lock = property->Lock();
    for (const auto& [value, text] : aPairs) {
        property->AddEnumPair(value, text);
    }
    return property;
}

void AddText(KsPropertiesContainer& aC, uint32_t aId, uint32_t aSize, uint32_t aEncoding, const std::string& aDesc)
{
    Add(aC, std::make_unique<KsTextProperty>(INFO, DEV, aId, 0, aSize, aEncoding, aDesc));
}

void Limits(KsIntegerProperty& aProperty, int64_t aMinimum, int64_t aMaximum)
{
    auto lock = aProperty.Lock();
    aProperty.SetLimits(aMinimum, aMaximum);
}

// Writes value 0 of an integer property without going through its limits; aClean also clears its
// modified state.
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

// dynamic_cast leaves mProtocol null for a null connection or a non-CAN one; such a sensor keeps
// its properties, but every exchange throws through Protocol().
KsSensorZarnCan::KsSensorZarnCan(KestroConnection::KsConnection* aConnection)
    : KsSensor(aConnection, nullptr)
    , mProtocol(dynamic_cast<KsProtocolCan*>(aConnection))
    , mFrameSets(KsCanFrameSetReader::Layout{
          false, true, 2, [this](const KsCanFrame& aFrame, KsEcho* aRecords, uint32_t aRoom) {
              // The decoder reads mOneEchoPerFrame at decode time, so GetEchoes must set it before
              // each fetch.
              return DecodeEchoFrame(aFrame, mOneEchoPerFrame, aRecords, aRoom);
          }})
{
    InitProperties();
    GetResultEchoes()->Init(1, 4, MAX_ECHOES);
    // The distance-units property is watched so Callback can update the distance scale; the
    // destructor disconnects the same signal.
    mDistanceUnits = GetProperties()->GetProperty(ID_DISTANCE_UNITS);
    mDistanceUnits->ConnectSignal(this, VALUE_CHANGED);
}

KsSensorZarnCan::~KsSensorZarnCan()
{
    mDistanceUnits->DisconnectSignal(this, VALUE_CHANGED);
}

void KsSensorZarnCan::InitProperties()
{
    KsPropertiesContainer& c = *GetProperties();
    AddBits(c, KsPropertyIds::ID_DEVICE_OPTIONS, INFO, DEV, 0, 4, "Device option - Internal use");
    AddInt(c, KsPropertyIds::ID_FIRMWARE_VERSION, INFO, DEV, 0, 2, "Firmware version");
    AddInt(c, KsPropertyIds::ID_FPGA_VERSION, INFO, DEV, 0, 2, "FPGA version");
    AddText(c, KsPropertyIds::ID_SERIAL_NUMBER, 32, KsTextProperty::ENCODING_ASCII, "Serial number");
    AddText(c, KsPropertyIds::ID_DEVICE_NAME, 64, KsTextProperty::ENCODING_UTF16, "Device name");
    AddText(c, KsPropertyIds::ID_SOFTWARE_PART_NUMBER, 16, KsTextProperty::ENCODING_ASCII, "Software part number");
    AddText(c, KsPropertyIds::ID_PART_NUMBER, 16, KsTextProperty::ENCODING_ASCII, "Hardware part number");

    // The connection type is fixed and marked clean; the segment counts stay modified.
    ForceInteger(c, KsPropertyIds::ID_CONNECTION_TYPE, PROTOCOL_CAN, true);
    ForceInteger(c, KsPropertyIds::ID_VERTICAL_SEGMENTS, 1, false);
    ForceInteger(c, KsPropertyIds::ID_HORIZONTAL_SEGMENTS, 16, false);
    uint64_t horizontal = 0;
    {
        KsIntegerProperty* segments = c.GetIntegerProperty(KsPropertyIds::ID_HORIZONTAL_SEGMENTS);
        auto lock = segments->Lock();
        horizontal = static_cast<uint64_t>(segments->Value(0));
    }
    // Mask with one bit per horizontal segment: 16 segments give (1 << 16) - 1 = 0xFFFF. The 64
    // guard avoids a shift by the full width of uint64_t, which is undefined.
    const uint64_t segmentMask = horizontal >= 64 ? ~uint64_t{0} : (uint64_t{1} << horizontal) - 1;

    AddInt(c, KsPropertyIds::ID_ACCUMULATION_EXP, CONF, EDIT_DEV, 0, 1, "Accumulation exponent");
    AddInt(c, KsPropertyIds::ID_OVERSAMPLING_EXP, CONF, EDIT_DEV, 0, 1, "Oversampling exponent");
    AddInt(c, KsPropertyIds::ID_BASE_POINT_COUNT, CONF, EDIT_DEV, 0, 1, "Number of base samples");
    // Per the description, the value n gives 12800 / 2^n Hz: 8 gives 12800 / 256 = 50 Hz.
    AddEnum(c, KsPropertyIds::ID_REFRESH_RATE, 0, 2, "Target refresh rate. Formula is 12800/2^n",
            {{8, "50 Hz"}, {9, "25 Hz"}, {10, "12.5 Hz"}, {11, "6.25 Hz"}, {12, "3.125 Hz"}, {13, "1.5625 Hz"}});
    {
        KsFloatProperty* threshold =
            Add(c, std::make_unique<KsFloatProperty>(CONF, EDIT_DEV, ID_THRESHOLD, 0, 4, 0x80000, 2, "Threshold"));
        auto lock = threshold->Lock();
        threshold->SetLimits(-5.0f, 100.0f);
    }
    AddEnum(c, KsPropertyIds::ID_LED_POWER, 3, 1, "Led/laser power %",
            {{100, "100"}, {90, "90"}, {80, "80"}, {65, "65"}, {50, "50"}, {35, "35"}, {20, "20"}, {10, "10"}});
    // Single items get device ids 4 through 8 and 14 below; these ids are the sub-ids sent in
    // CMD_READ_CONFIG and CMD_WRITE_CONFIG.
    AddBits(c, KsPropertyIds::ID_ACQUISITION_OPTIONS, CONF, EDIT_DEV, 4, 2, "Acquisition options");
    Limits(*AddInt(c, ID_AUTO_LED_DELAY, CONF, EDIT_DEV, 5, 2, "Auto led delay (in frame)"), 1, 8192);
    // Signed 1-byte value limited to -17..16.
    Limits(*AddInt(c, KsPropertyIds::ID_SMOOTHING, CONF, EDIT_DEV, 6, 1, "Smoothing", true), -17, 16);
    AddEnum(c, ID_DISTANCE_UNITS, 7, 2, "Distance units", {{1, "m"}, {10, "dm"}, {100, "cm"}, {1000, "mm"}});
    {
        KsBitFieldProperty* segments = AddBits(c, ID_COM_SEGMENTS, CONF, EDIT_DEV, 8, 2,
                                               "Segment enable (communication)");
        auto lock = segments->Lock();
        segments->SetLimit(segmentMask);
    }
    // Grouped items keep device id 0; their frame position, not the id, decides where they travel.
    AddEnum(c, ID_BAUD_RATE, 0, 2, "Baud rate (in kbps)",
            {{0, "1000 kbps"},
             {1, "500 kbps"},
             {2, "250 kbps"},
             {3, "125 kbps"},
             {4, "100 kbps"},
             {5, "50 kbps"},
             {6, "20 kbps"},
             {7, "10 kbps"}});
    AddEnum(c, ID_FRAME_FORMAT, 0, 1, "Frame format", {{0, "Standard"}, {1, "Extended"}});
    AddInt(c, ID_TX_BASE, CONF, EDIT_DEV, 0, 4, "Tx base id");
    AddInt(c, ID_RX_BASE, CONF, EDIT_DEV, 0, 4, "Rx base id");
    AddBits(c, ID_MODE, CONF, EDIT_DEV, 0, 1, "Operation mode");
    AddInt(c, ID_MAX_ECHOES, CONF, EDIT_DEV, 0, 1, "Maximum echoes");
    AddInt(c, ID_MESSAGE_DELAY, CONF, EDIT_DEV, 0, 2, "Inter-message delay");
    AddInt(c, ID_CYCLE_DELAY, CONF, EDIT_DEV, 0, 2, "Inter-cycle delay");
    {
        KsBitFieldProperty* channels =
            AddBits(c, KsPropertyIds::ID_SEGMENT_ENABLE, CONF, EDIT_DEV, 14, 2,
                    "Enable / disable selected channels pair on the device (enable = 0)");
        auto lock = channels->Lock();
        channels->SetLimit(segmentMask);
    }

    // The temperature belongs to the states result, not the sensor properties; GetStates fills it.
    GetResultStates()->GetProperties().AddProperty(
        new KsFloatProperty(INFO, DEV, KsPropertyIds::ID_SYSTEM_TEMPERATURE, 0, 4, 0, 2, "System Temperature"), false);
    GetResultStates()->Init(TEMPERATURE_SCALE, 0);
    GetResultEchoes()->AddProperty(
        new KsIntegerProperty(INFO, DEV, KsPropertyIds::ID_CURRENT_LED_POWER, 0, 1, "Current Led power", false));
    // Constant updated by Callback from the distance units, not read from the device.
    AddInt(c, KsPropertyIds::ID_DISTANCE_SCALE, CONST, DEV, 0x1004, 4, "Distance scale");
}

// Every exchange goes through here, so an unconnected sensor fails with TxNotConnectedException
// instead of dereferencing null.
KsProtocolCan& KsSensorZarnCan::Protocol() const
{
    if (mProtocol == nullptr) {
        throw KestroException::TxNotConnectedException("CAN device not connected.", true);
    }
    return *mProtocol;
}

KsProtocolCan* KsSensorZarnCan::GetProtocol() const
{
    return mProtocol;
}

uint32_t KsSensorZarnCan::GetLastTimestamp() const
{
    return mFrameSets.GetLastTimestamp();
}

// Only the low 8 bits of the mode property are used; bits MODE_ONE_ECHO_PER_FRAME and
// MODE_REQUEST_MASK are tested by the callers.
uint8_t KsSensorZarnCan::OperationMode() const
{
    return static_cast<uint8_t>(F::DeviceValue(*GetProperties(), ID_MODE));
}

// Holds the type GetConstants stored, which drives the group choice in GetConfig and SetConfig.
uint16_t KsSensorZarnCan::ProtocolDeviceType() const
{
    return static_cast<uint16_t>(Protocol().GetDeviceType());
}

void KsSensorZarnCan::Callback(KestroCore::KsObject* aSender, SIGNALS aSignal, void* /*aExtraData*/)
{
    // Only value changes of the distance-units property are handled; other signals and senders are
    // ignored.
    if (aSignal != VALUE_CHANGED || aSender != mDistanceUnits) {
        return;
    }
    uint32_t units = 0;
    {
        auto lock = mDistanceUnits->Lock();
        units = static_cast<KsEnumProperty*>(mDistanceUnits)->ValueT<uint32_t>(0);
    }
    // The scale takes the unit factor itself: choosing cm (100) sets the distance scale to 100.
    ForceInteger(*GetProperties(), KsPropertyIds::ID_DISTANCE_SCALE, units, true);
    // The views divide raw distances by the result's scale: it follows the
    // units as the property does.
    if (units != 0) {
        GetResultEchoes()->SetDistanceScale(units);
    }
}

void KsSensorZarnCan::GetConstants()
{
    KsProtocolCan& protocol = Protocol();
    KsPropertiesContainer& c = *GetProperties();

    // The device type is stored in the protocol right away, since later requests may depend on it.
    const KsCanFrame identity = protocol.QueryCommand(CMD_READ_INFO, SUB_IDENTITY);
    const uint16_t deviceType = F::Load16(identity, 2);
    ForceInteger(c, KsPropertyIds::ID_DEVICE_TYPE, deviceType, false);
    {
        KsBitFieldProperty* options = c.GetBitFieldProperty(KsPropertyIds::ID_DEVICE_OPTIONS);
        auto lock = options->Lock();
        options->ForceValue(0, F::Load32(identity, 4));
    }
    protocol.SetDeviceType(deviceType);

    const KsCanFrame firmware = protocol.QueryCommand(CMD_READ_INFO, SUB_FIRMWARE);
    ForceInteger(c, KsPropertyIds::ID_FIRMWARE_VERSION, F::Load16(firmware, 2), false);

    const KsCanFrame fpga = protocol.QueryCommand(CMD_READ_INFO, SUB_FPGA);
    ForceInteger(c, KsPropertyIds::ID_FPGA_VERSION, F::Load16(fpga, 2), false);
    // The versions are stored before this check, so a defective sensor still shows them.
    if (fpga.mData[6] != 0xFF) {
        throw std::runtime_error("Defective sensor.");
    }

    // Each text is read across its sub-ids as raw bytes, turned into a string and forced into the
    // property.
    const auto text = [&](uint32_t aId, uint8_t aFirstSubId, size_t aSize) {
        const std::string value = KsCanSlices::Text(KsCanSlices::Read(protocol, CMD_READ_INFO, aFirstSubId, aSize));
        c.GetTextProperty(aId)->ForceStringValueLocked(0, value);
    };
    text(KsPropertyIds::ID_SERIAL_NUMBER, SUB_SERIAL, 32);
    {
        // The name is UTF-16 as the sensor sends it: its 64 bytes are kept whole.
        const std::vector<uint8_t> name = KsCanSlices::Read(protocol, CMD_READ_INFO, SUB_NAME, 64);
        c.GetProperty(KsPropertyIds::ID_DEVICE_NAME)->ForceRawStorageLocked(name.data(), 1, 64);
    }
    text(KsPropertyIds::ID_SOFTWARE_PART_NUMBER, SUB_SOFTWARE_PART, 16);
    text(KsPropertyIds::ID_PART_NUMBER, SUB_HARDWARE_PART, 16);

    // Marks the information properties as read from the device.
    F::SetCleanModified(c, KsProperty::CAT_INFO);
    if (KestroConnection::KsConnection* connection = GetConnection()) {
        connection->SetDeviceType(static_cast<uint16_t>(F::DeviceValue(c, KsPropertyIds::ID_DEVICE_TYPE)));
    }
}

// The answer holds the value from byte 2 on: size 1 keeps byte 2, size 2 bytes 2-3, size 4 bytes
// 2-5. The smoothing property (device id 6, size 1) is read from byte 2 of the answer to sub-id 6.
void KsSensorZarnCan::ReadItem(KsProperty& aProperty)
{
    auto lock = aProperty.Lock();
    const uint32_t size = aProperty.UnitSizeUnlocked();
    CheckUnitSize(size);
    const KsCanFrame answer =
        Protocol().QueryCommand(CMD_READ_CONFIG, static_cast<uint8_t>(aProperty.GetDeviceId()));
    uint32_t value = answer.mData[2];
    if (size >= 2) {
        value = F::Load16(answer, 2);
    }
    if (size == 4) {
        value = F::Load32(answer, 2);
    }
    aProperty.SetCount(1);
    // The value is stored as raw bits; the property's signedness decides how they read back.
    aProperty.SetRawValue(0, static_cast<int32_t>(value));
}

void KsSensorZarnCan::GetConfig()
{
    KsProtocolCan& protocol = Protocol();
    KsPropertiesContainer& c = *GetProperties();
    // Single items are read here one by one, grouped items later from their frames; any other
    // configuration property added to the container makes this throw std::logic_error.
    for (KsProperty* property : c.FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
        const uint32_t id = property->GetId();
        if (IsSingleItem(id)) {
            ReadItem(*property);
        } else if (!IsGroupedItem(id)) {
            throw std::logic_error("Unhandled property");
        }
    }

    const uint16_t deviceType = ProtocolDeviceType();
    if (HasAcquisitionGroup(deviceType)) {
        const KsCanFrame answer = protocol.QueryCommand(CMD_READ_CONFIG, SUB_ACQUISITION);
        // Bytes 2, 3 and 4 of the one acquisition answer fill the three properties.
        F::SetFromDevice(c, KsPropertyIds::ID_ACCUMULATION_EXP, answer.mData[2]);
        F::SetFromDevice(c, KsPropertyIds::ID_OVERSAMPLING_EXP, answer.mData[3]);
        F::SetFromDevice(c, KsPropertyIds::ID_BASE_POINT_COUNT, answer.mData[4]);
    } else if (deviceType == CIRRA_DEVICE_TYPE) {
        const KsCanFrame answer = protocol.QueryCommand(CMD_READ_CONFIG, SUB_REFRESH_RATE);
        F::SetFromDevice(c, KsPropertyIds::ID_REFRESH_RATE, answer.mData[2]);
    } else {
        throw std::runtime_error("Please fetch constants before getting configuration.");
    }

    const KsCanFrame threshold = protocol.QueryCommand(CMD_READ_CONFIG, SUB_THRESHOLD);
    F::SetFromDevice(c, ID_THRESHOLD, F::Load32(threshold, 4));
    const KsCanFrame can = protocol.QueryCommand(CMD_READ_CONFIG, SUB_CAN);
    F::SetFromDevice(c, ID_BAUD_RATE, can.mData[2]);
    F::SetFromDevice(c, ID_FRAME_FORMAT, can.mData[3]);
    F::SetFromDevice(c, ID_TX_BASE, F::Load32(can, 4));
    const KsCanFrame rx = protocol.QueryCommand(CMD_READ_CONFIG, SUB_RX_ID);
    F::SetFromDevice(c, ID_RX_BASE, F::Load32(rx, 4));
    const KsCanFrame output = protocol.QueryCommand(CMD_READ_CONFIG, SUB_OUTPUT);
    F::SetFromDevice(c, ID_MODE, output.mData[2]);
    F::SetFromDevice(c, ID_MAX_ECHOES, output.mData[3]);
    F::SetFromDevice(c, ID_MESSAGE_DELAY, F::Load16(output, 4));
    F::SetFromDevice(c, ID_CYCLE_DELAY, F::Load16(output, 6));

    // One-echo frames carry 16-bit amplitudes and packed frames 12-bit ones, and the amplitude
    // scale follows the same mode bit: 64 or 4.
    GetResultEchoes()->SetAmplitudeScale((OperationMode() & MODE_ONE_ECHO_PER_FRAME) != 0 ? 64 : 4);
    F::SetCleanModified(c, KsProperty::CAT_CONFIGURATION);
}

// Sends the property's device value in the first size bytes from byte 2, mirroring ReadItem, then
// marks it clean.
void KsSensorZarnCan::WriteItem(KsProperty& aProperty)
{
    auto lock = aProperty.Lock();
    const uint32_t size = aProperty.UnitSizeUnlocked();
    CheckUnitSize(size);
    KsCanFrame request = F::Request(CMD_WRITE_CONFIG, static_cast<uint8_t>(aProperty.GetDeviceId()));
    F::Store(request, 2, F::DeviceValue(aProperty), size);
    Protocol().Query(request);
    aProperty.SetClean();
}

void KsSensorZarnCan::SetConfig()
{
    KsProtocolCan& protocol = Protocol();
    KsPropertiesContainer& c = *GetProperties();
    // Only modified properties are sent; a grouped one is handled below.
    for (KsProperty* property : c.FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
        if (!property->IsModifiedLocked()) {
            continue;
        }
        const uint32_t id = property->GetId();
        if (IsSingleItem(id)) {
            WriteItem(*property);
        } else if (!IsGroupedItem(id)) {
            throw std::logic_error("Unhandled property");
        }
    }

    const uint16_t deviceType = ProtocolDeviceType();
    if (HasAcquisitionGroup(deviceType)) {
        const auto ids = {KsPropertyIds::ID_ACCUMULATION_EXP, KsPropertyIds::ID_OVERSAMPLING_EXP,
                          KsPropertyIds::ID_BASE_POINT_COUNT};
        // Any modified member resends the whole frame with the current values of all its members,
        // so unmodified ones are sent too.
        if (F::IsModified(c, ids)) {
            KsCanFrame request = F::Request(CMD_WRITE_CONFIG, SUB_ACQUISITION);
            request.mData[2] = uint8_t(F::DeviceValue(c, KsPropertyIds::ID_ACCUMULATION_EXP));
            request.mData[3] = uint8_t(F::DeviceValue(c, KsPropertyIds::ID_OVERSAMPLING_EXP));
            request.mData[4] = uint8_t(F::DeviceValue(c, KsPropertyIds::ID_BASE_POINT_COUNT));
            protocol.Query(request);
            F::SetClean(c, ids);
        }
    } else if (deviceType == CIRRA_DEVICE_TYPE) {
        if (F::IsModified(c, {KsPropertyIds::ID_REFRESH_RATE})) {
            KsCanFrame request = F::Request(CMD_WRITE_CONFIG, SUB_REFRESH_RATE);
            request.mData[2] = uint8_t(F::DeviceValue(c, KsPropertyIds::ID_REFRESH_RATE));
            protocol.Query(request);
            F::SetClean(c, {KsPropertyIds::ID_REFRESH_RATE});
        }
    } else {
        throw std::runtime_error("Please fetch constants before setting configuration.");
    }

    if (F::IsModified(c, {ID_THRESHOLD})) {
        KsCanFrame request = F::Request(CMD_WRITE_CONFIG, SUB_THRESHOLD);
        F::Store(request, 4, F::DeviceValue(c, ID_THRESHOLD), 4);
        protocol.Query(request);
        F::SetClean(c, {ID_THRESHOLD});
    }
    // Baud rate, frame format and tx base share one frame, so changing one of them rewrites all
    // three.
    if (F::IsModified(c, {ID_BAUD_RATE, ID_FRAME_FORMAT, ID_TX_BASE})) {
        KsCanFrame request = F::Request(CMD_WRITE_CONFIG, SUB_CAN);
        request.mData[2] = uint8_t(F::DeviceValue(c, ID_BAUD_RATE));
        request.mData[3] = uint8_t(F::DeviceValue(c, ID_FRAME_FORMAT));
        F::Store(request, 4, F::DeviceValue(c, ID_TX_BASE), 4);
        protocol.Query(request);
        F::SetClean(c, {ID_BAUD_RATE, ID_FRAME_FORMAT, ID_TX_BASE});
    }
    if (F::IsModified(c, {ID_RX_BASE})) {
        KsCanFrame request = F::Request(CMD_WRITE_CONFIG, SUB_RX_ID);
        F::Store(request, 4, F::DeviceValue(c, ID_RX_BASE), 4);
        protocol.Query(request);
        F::SetClean(c, {ID_RX_BASE});
    }
    if (F::IsModified(c, {ID_MODE, ID_MAX_ECHOES, ID_MESSAGE_DELAY, ID_CYCLE_DELAY})) {
        KsCanFrame request = F::Request(CMD_WRITE_CONFIG, SUB_OUTPUT);
        request.mData[2] = uint8_t(F::DeviceValue(c, ID_MODE));
        request.mData[3] = uint8_t(F::DeviceValue(c, ID_MAX_ECHOES));
        F::Store(request, 4, F::DeviceValue(c, ID_MESSAGE_DELAY), 2);
        F::Store(request, 6, F::DeviceValue(c, ID_CYCLE_DELAY), 2);
        protocol.Query(request);
        F::SetClean(c, {ID_MODE, ID_MAX_ECHOES, ID_MESSAGE_DELAY, ID_CYCLE_DELAY});
    }

    // After the pause, GetConfig reads everything back, refreshing the properties from the device,
    // the amplitude scale and the clean state.
    KestroCore::SleepMilliseconds(READ_BACK_PAUSE_MS);
    GetConfig();
}

// Returns how many records it filled, never more than aRoom, so a full buffer (room 0) takes
// nothing.
uint32_t KsSensorZarnCan::DecodeEchoFrame(const KsCanFrame& aFrame, bool aOneEchoPerFrame, KsEcho* aRecords,
                                          uint32_t aRoom)
{
    if (aRoom == 0) {
        return 0;
    }
    // One-echo layout: distance bytes 0-1, amplitude 2-3, flags byte 4, channel byte 5.
    if (aOneEchoPerFrame) {
        KsEcho& echo = aRecords[0];
        echo.mDistance = F::Load16(aFrame, 0);
        echo.mAmplitude = F::Load16(aFrame, 2);
        echo.mFlags = aFrame.mData[4];
        echo.mChannelIndex = aFrame.mData[5];
        return 1;
    }
    // Packed layout: up to two 4-byte echoes, each a 16-bit distance then a 16-bit word with
    // amplitude in its low 12 bits and channel in its top 4. The word 0x3123 gives amplitude 0x123
    // = 291 and channel 3. Flags are left untouched.
    const uint32_t echoes = aRoom < 2 ? aRoom : 2;
    for (uint32_t i = 0; i < echoes; ++i) {
        KsEcho& echo = aRecords[i];
        const uint16_t packed = F::Load16(aFrame, 4 * i + 2);
        echo.mDistance = F::Load16(aFrame, 4 * i);
        echo.mAmplitude = packed & 0x0FFF;
        echo.mChannelIndex = uint16_t(packed >> 12);
    }
    return echoes;
}

bool KsSensorZarnCan::GetEchoes()
{
    KsProtocolCan& protocol = Protocol();
    // The set is requested with the device's tx base id, taken from the last configuration read.
    const uint32_t txBase = static_cast<uint32_t>(F::DeviceValue(*GetProperties(), ID_TX_BASE));
    // The layout bit is read once for the whole set.
    const uint8_t mode = OperationMode();
    // Stored before Fetch because the decoder set up in the constructor reads it for each frame of
    // this set.
    mOneEchoPerFrame = (mode & MODE_ONE_ECHO_PER_FRAME) != 0;
    return mFrameSets.Fetch(*this, protocol, F::Request(CMD_FRAME_SET, mode & MODE_REQUEST_MASK), txBase);
}

void KsSensorZarnCan::GetStates()
{
    // The temperature comes from bytes 4-5 of the states answer and is stored as raw value.
    const KsCanFrame answer = Protocol().QueryCommand(CMD_READ_INFO, SUB_STATES);
    KestroConnection::KsResultStates& states = *GetResultStates();
    states.GetProperties()
        .GetProperty(KsPropertyIds::ID_SYSTEM_TEMPERATURE)
        ->ForceRawValueLocked(0, static_cast<int32_t>(F::Load16(answer, 4)));
    // States take timestamp 1 of the echoes result, so they are stamped with the frame GetEchoes
    // just fetched.
    states.SetTimestamp(GetResultEchoes()->GetTimestamp(1));
    states.EmitNewData();
}

bool KsSensorZarnCan::GetData()
{
    const bool published = GetEchoes();
    // States are requested only when not streaming.
    if (!Protocol().IsStreaming()) {
        GetStates();
    }
    return published;
}

void KsSensorZarnCan::Reset(int /*aResetType*/, int /*aResetOptions*/, int /*aValue*/)
{
    throw std::logic_error("Reset not available in CANbus");
}

// Uses the same request bits as GetEchoes, taken from the current operation mode.
void KsSensorZarnCan::SetStreaming(bool aEnable)
{
    Protocol().SetStreamingDetections(aEnable, OperationMode() & MODE_REQUEST_MASK);
}

} // namespace KestroDevice

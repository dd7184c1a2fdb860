/*
 * Drives the Belunex sensor over a CAN command-and-answer protocol and maps its answers onto the
 * sensor's property container. InitProperties creates the properties at construction. GetConstants
 * fills the information properties from command 4 answers, GetConfig reads the configuration
 * groups of the Groups table by command 5, and SetConfig writes back by command 6 only the groups
 * that hold a modified property. Each group packs its fields at fixed byte offsets of one frame.
 * Detections go through a KsCanFrameSetReader that decodes each echo frame with DecodeEchoFrame,
 * and every exchange passes through Protocol(), which throws when the connection is not a CAN
 * protocol.
 */
#include "device/KsSensorBelunexCan.h"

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

#include <array>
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

// Shorthands for the categories and feature flags passed to the property constructors below;
// EDIT_DEV joins the editable and device flags and is given to the configuration properties that
// SetConfig writes.
constexpr uint32_t INFO = KsProperty::CAT_INFO;
constexpr uint32_t CONF = KsProperty::CAT_CONFIGURATION;
constexpr uint32_t CONST = KsProperty::CAT_CONSTANT;
constexpr uint32_t DEV = KsProperty::F_DEVICE;
constexpr uint32_t EDIT_DEV = KsProperty::F_EDITABLE | KsProperty::F_DEVICE;

// Local names for shared property ids. The Groups table, InitProperties, GetConfig and SetConfig
// all refer to the same property through them, e.g. the change delay in echoes lives under the
// saturated-channels id.
constexpr uint32_t ID_THRESHOLD = KsPropertyIds::ID_THRESHOLD_OFFSET_REG;
constexpr uint32_t ID_DELAY_ECHOES = KsPropertyIds::ID_AUTO_LED_SATURATED_CHANNELS;
constexpr uint32_t ID_DELAY_FRAMES = KsPropertyIds::ID_AUTO_LED_CHANGE_DELAY_REG;
constexpr uint32_t ID_DISTANCE_UNITS = KsPropertyIds::ID_COM_CAN_PORT_DISTANCE_RESOLUTION;
constexpr uint32_t ID_BAUD_RATE = KsPropertyIds::ID_COM_CAN_PORT_BAUDRATE;
constexpr uint32_t ID_FRAME_FORMAT = KsPropertyIds::ID_COM_CAN_PORT_FRAME_FORMAT;
constexpr uint32_t ID_TX_BASE = KsPropertyIds::ID_COM_CAN_PORT_TX_BASE_ID;
constexpr uint32_t ID_RX_BASE = KsPropertyIds::ID_COM_CAN_PORT_RX_BASE_ID;
constexpr uint32_t ID_MAX_ECHOES = KsPropertyIds::ID_COM_CAN_PORT_MAX_ECHOES;
constexpr uint32_t ID_MESSAGE_DELAY = KsPropertyIds::ID_COM_CAN_PORT_MAILBOX_DELAY;
constexpr uint32_t ID_CYCLE_DELAY = KsPropertyIds::ID_COM_CAN_PORT_ACQ_DELAY;

// Sub-ids of command 4.
constexpr uint8_t SUB_SEGMENTS = 0;
// Multi-answer reads start at these sub-ids. The gaps between starts are 2 for the two 8-byte
// version reads (2 and 4) and 6 for the four 32-byte text reads (7, 13, 19 and 25).
constexpr uint8_t SUB_IDENTITY = 1;
constexpr uint8_t SUB_FIRMWARE = 2;
constexpr uint8_t SUB_BOOT_LOADER = 4;
constexpr uint8_t SUB_FPGA = 6;
constexpr uint8_t SUB_SERIAL = 7;
constexpr uint8_t SUB_NAME = 13;
constexpr uint8_t SUB_HARDWARE_PART = 19;
constexpr uint8_t SUB_SOFTWARE_PART = 25;

// One field of a configuration group: the property, its first data byte and
// its size in bytes.
struct Field {
    uint32_t mId;
    // Offset into the frame's data bytes; no field in the table starts below byte 2.
    uint8_t mByte;
    // 1, 2 or 4; FieldValue reads any size other than 1 or 2 as 4 bytes.
    uint8_t mSize;
};

// One command 5/6 exchange: the sub-id sent and the fields packed into its frame. Only the first
// mCount entries of mFields are used; the remaining ones are zero-initialized and never read.
struct Group {
    uint8_t mSubId;
    std::array<Field, 4> mFields;
    size_t mCount;
};

// The configuration groups of commands 5 (read) and 6 (write), in sub-id order.
const std::array<Group, 8>& Groups()
{
    // Built once, on the first call. Each group fits in the 8 data bytes; e.g. group 6 uses byte
    // 3, bytes 4-5 and bytes 6-7. Sub-id 7 has no entry, so no exchange with it is ever made.
    static const std::array<Group, 8> groups = {{
        {0,
         {{{KsPropertyIds::ID_ACCUMULATION_EXP, 2, 1},
           {KsPropertyIds::ID_OVERSAMPLING_EXP, 3, 1},
           {KsPropertyIds::ID_BASE_POINT_COUNT, 4, 1}}},
         3},
        {1,
         {{{KsPropertyIds::ID_SMOOTHING, 2, 1}, {ID_THRESHOLD, 4, 4}}}, 2},
        {2,
         {{{KsPropertyIds::ID_LED_POWER, 2, 1}, {ID_DELAY_ECHOES, 3, 1}, {ID_DELAY_FRAMES, 4, 2}}},
         3},
        {3,
         {{{ID_DISTANCE_UNITS, 2, 2}, {KsPropertyIds::ID_ACQUISITION_OPTIONS, 4, 2}}},
         2},
        {4,
         {{{ID_BAUD_RATE, 2, 1}, {ID_FRAME_FORMAT, 3, 1}, {ID_TX_BASE, 4, 4}}},
         3},
        {5,
         {{{ID_RX_BASE, 4, 4}}}, 1},
        {6,
         {{{ID_MAX_ECHOES, 3, 1}, {ID_MESSAGE_DELAY, 4, 2}, {ID_CYCLE_DELAY, 6, 2}}},
         3},
        {8,
         {{{KsPropertyIds::ID_SEGMENT_ENABLE, 4, 4}}}, 1},
    }};
    return groups;
}

// Reads one field of an answer frame as an unsigned value: a single data byte, or a 16- or 32-bit
// value through KsCanFields. For {ID_DELAY_FRAMES, 4, 2} it returns Load16 at byte 4.
uint64_t FieldValue(const KsCanFrame& aFrame, const Field& aField)
{
    switch (aField.mSize) {
    case 1:
        return aFrame.mData[aField.mByte];
    case 2:
        return F::Load16(aFrame, aField.mByte);
    default:
        return F::Load32(aFrame, aField.mByte);
    }
}

// If AddProperty throws, the unique_ptr still deletes the property. Otherwise it is released, and
// the raw pointer is returned so callers can set limits or pairs on the registered object.
template <typename P>
P* Add(KsPropertiesContainer& aContainer, std::unique_ptr<P> aProperty)
{
    aContainer.AddProperty(aProperty.get(), false);
    return aProperty.release();
}

KsIntegerProperty* AddInt(KsPropertiesContainer& aC, uint32_t aId, uint32_t aCat, uint32_t aFeat, uint32_t aSize,
                          const std::string& aDesc, bool aSigned = false)
{
    return Add(aC, std::make_unique<KsIntegerProperty>(aCat, aFeat, aId, 0, aSize, aDesc, aSigned));
}

// Editable device integer with an allowed range, e.g. accumulation exponent 0 to 10; the limits
// are set while the property's lock is held.
void AddConfigInt(KsPropertiesContainer& aC, uint32_t aId, uint32_t aSize, const std::string& aDesc,
                  int64_t aMinimum, int64_t aMaximum, bool aSigned = false)
{
    KsIntegerProperty* property = AddInt(aC, aId, CONF, EDIT_DEV, aSize, aDesc, aSigned);
    auto lock = property->Lock();
    property->SetLimits(aMinimum, aMaximum);
}

// Editable configuration enum; each value/text pair is added in the given order under the
// property's lock.
void AddEnum(KsPropertiesContainer& aC, uint32_t aId, uint32_t aSize, const std::string& aDesc,
             std::initializer_list<std::pair<uint64_t, const char*>> aPairs)
{
    KsEnumProperty* property = Add(aC, std::make_unique<KsEnumProperty>(CONF, EDIT_DEV, aId, 0, aSize, true, aDesc));
    auto lock = property->Lock();
    for (const auto& [value, text] : aPairs) {
        property->AddEnumPair(value, text);
    }
}

// Read-only ASCII information text of aSize bytes, filled later by GetConstants.
void AddText(KsPropertiesContainer& aC, uint32_t aId, uint32_t aSize, const std::string& aDesc)
{
    Add(aC, std::make_unique<KsTextProperty>(INFO, DEV, aId, 0, aSize, KsTextProperty::ENCODING_ASCII, aDesc));
}

// Sets element 0 of an integer property already in the container, and with aClean also marks it
// clean. Used for the connection type at construction and for the constants read from the sensor.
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

// mProtocol is null when aConnection is null or not a KsProtocolCan. The sensor still builds its
// properties and results, and only the exchanges throw. The frame-set layout hands DecodeEchoFrame
// to the reader.
KsSensorBelunexCan::KsSensorBelunexCan(KestroConnection::KsConnection* aConnection)
    : KsSensor(aConnection, nullptr)
    , mProtocol(dynamic_cast<KsProtocolCan*>(aConnection))
    , mFrameSets(KsCanFrameSetReader::Layout{true, false, 1, &KsSensorBelunexCan::DecodeEchoFrame})
{
    InitProperties();
    // Echo results with distance scale 1, amplitude scale 64 and room for 96 echoes.
    GetResultEchoes()->Init(1, AMPLITUDE_SCALE, MAX_ECHOES);
}

KsSensorBelunexCan::~KsSensorBelunexCan() = default;

void KsSensorBelunexCan::InitProperties()
{
    KsPropertiesContainer& c = *GetProperties();
    AddInt(c, KsPropertyIds::ID_REFERENCE_SEGMENTS, CONST, DEV, 2, "Number of reference segment");
    Add(c, std::make_unique<KsBitFieldProperty>(INFO, DEV, KsPropertyIds::ID_DEVICE_OPTIONS, 0, 4,
                                                "Device option - Internal use"));
    AddText(c, KsPropertyIds::ID_FIRMWARE_VERSION_TEXT, 8, "Firmware version");
    AddText(c, KsPropertyIds::ID_BOOTLOADER_VERSION, 8, "Boot loader version");
    AddInt(c, KsPropertyIds::ID_FPGA_VERSION, INFO, DEV, 2, "FPGA version");
    AddText(c, KsPropertyIds::ID_SERIAL_NUMBER, 32, "Serial number");
    AddText(c, KsPropertyIds::ID_DEVICE_NAME, 32, "Device name");
    AddText(c, KsPropertyIds::ID_SOFTWARE_PART_NUMBER, 32, "Software part number");
    AddText(c, KsPropertyIds::ID_PART_NUMBER, 32, "Hardware part number");

    // Marked clean at once, so the fixed CAN connection type starts unmodified.
    ForceInteger(c, KsPropertyIds::ID_CONNECTION_TYPE, PROTOCOL_CAN, true);

    AddConfigInt(c, KsPropertyIds::ID_ACCUMULATION_EXP, 1, "Accumulation exponent", 0, 10);
    AddConfigInt(c, KsPropertyIds::ID_OVERSAMPLING_EXP, 1, "Oversampling exponent", 0, 5);
    AddConfigInt(c, KsPropertyIds::ID_BASE_POINT_COUNT, 1, "Number of base samples", 2, 128);
    // Smoothing is the only signed integer here: 1 byte, range -16 to 16.
    AddConfigInt(c, KsPropertyIds::ID_SMOOTHING, 1, "Smoothing", -16, 16, true);
    {
        // Float threshold in 4 bytes, limited to -5 to 100. The block scopes the lock so it is
        // released before the next property is added.
        KsFloatProperty* threshold =
            Add(c, std::make_unique<KsFloatProperty>(CONF, EDIT_DEV, ID_THRESHOLD, 0, 4, 64, 2, "Threshold"));
        auto lock = threshold->Lock();
        threshold->SetLimits(-5.0f, 100.0f);
    }
    // Only these five power levels are accepted as values.
    AddEnum(c, KsPropertyIds::ID_LED_POWER, 1, "Led/laser power %",
            {{6, "6"}, {28, "28"}, {53, "53"}, {81, "81"}, {100, "100"}});
    AddConfigInt(c, ID_DELAY_ECHOES, 1, "Change Delay (echoes)", 0, 8);
    AddConfigInt(c, ID_DELAY_FRAMES, 2, "Change Delay (Frame)", 1, 8192);
    // The value is the number of units per metre, e.g. 1000 for millimetres.
    AddEnum(c, ID_DISTANCE_UNITS, 2, "Distance units", {{1, "m"}, {10, "dm"}, {100, "cm"}, {1000, "mm"}});
    Add(c, std::make_unique<KsBitFieldProperty>(CONF, EDIT_DEV, KsPropertyIds::ID_ACQUISITION_OPTIONS, 3, 2,
                                                "Acquisition options"));
    // The device keeps an index, not a rate: 0 is 1000 kbps and 7 is 10 kbps.
    AddEnum(c, ID_BAUD_RATE, 2, "Baud rate (in kbps)",
            {{0, "1000 kbps"},
             {1, "500 kbps"},
             {2, "250 kbps"},
             {3, "125 kbps"},
             {4, "100 kbps"},
             {5, "50 kbps"},
             {6, "20 kbps"},
             {7, "10 kbps"}});
    // GetConfig folds any non-zero byte read for this field to 1, so the value always matches one
    // of these two pairs.
    AddEnum(c, ID_FRAME_FORMAT, 1, "CAN Port Frame Format", {{0, "Standard 11 bits"}, {1, "Extended 29 bits"}});
    // Base ids have no limits. GetEchoes passes the Tx base id to the frame-set reader.
    AddInt(c, ID_TX_BASE, CONF, EDIT_DEV, 4, "Tx base id");
    AddInt(c, ID_RX_BASE, CONF, EDIT_DEV, 4, "Rx base id");
    AddConfigInt(c, ID_MAX_ECHOES, 1, "Maximum echoes", 1, 96);
    AddInt(c, ID_MESSAGE_DELAY, CONF, EDIT_DEV, 2, "Inter-message delay");
    AddInt(c, ID_CYCLE_DELAY, CONF, EDIT_DEV, 2, "Inter-cycle delay");
    // GetConstants narrows the allowed bits with SegmentEnableMask once the segment count is
    // known.
    Add(c, std::make_unique<KsBitFieldProperty>(CONF, EDIT_DEV, KsPropertyIds::ID_SEGMENT_ENABLE, 8, 4,
                                                "Segment enable (sensor) - Enable on 0"));

    // Held with the echo results rather than in the sensor's container.
    GetResultEchoes()->AddProperty(
        new KsIntegerProperty(INFO, DEV, KsPropertyIds::ID_CURRENT_LED_POWER, 0, 1, "Current Led power", false));
}

KsProtocolCan& KsSensorBelunexCan::Protocol() const
{
    // Every exchange goes through this check, so none dereferences a null mProtocol.
    if (mProtocol == nullptr) {
        throw KestroException::TxNotConnectedException("CAN device not connected.", true);
    }
    return *mProtocol;
}

KsProtocolCan* KsSensorBelunexCan::GetProtocol() const
{
    // Unlike Protocol(), this returns null instead of throwing when there is no CAN protocol.
    return mProtocol;
}

uint32_t KsSensorBelunexCan::GetLastTimestamp() const
{
    // The timestamp kept by the frame-set reader from its last fetch.
    return mFrameSets.GetLastTimestamp();
}

// Example: 8 segments give (1 << 9) - 1 = 511. For 63 the shift would be by 64, which C++ leaves
// undefined for a 64-bit value, hence the early return.
uint64_t KsSensorBelunexCan::SegmentEnableMask(uint64_t aSegments)
{
    if (aSegments >= 63) {
        return ~uint64_t{0};
    }
    return (uint64_t{1} << (aSegments + 1)) - 1;
}

// Requests 8 bytes starting at aFirstSubId. Each byte pair is joined low byte first and appended
// in decimal with no separator, so bytes 1,0,2,0,3,0,4,0 give "01020304".
std::string KsSensorBelunexCan::ReadVersion(uint8_t aFirstSubId)
{
    const std::vector<uint8_t> bytes = KsCanSlices::Read(Protocol(), CMD_READ_CONSTANTS, aFirstSubId, 8);
    std::string text;
    for (size_t i = 0; i < 8; i += 2) {
        text += KestroCore::IntToString(uint16_t(bytes[i] | (bytes[i + 1] << 8)), 10, true);
    }
    return text;
}

// Reads the constants in a fixed order and forces them into properties: segment count, device type
// and options from single answers, then versions and texts from multi-answer reads. A failing read
// stops the method and leaves the values stored before it. Afterwards the information category is
// settled, the connection learns the device type, and the segment enable bits are limited to the
// segment count.
void KsSensorBelunexCan::GetConstants()
{
    KsProtocolCan& protocol = Protocol();
    KsPropertiesContainer& c = *GetProperties();

    // Sub-id 0: 16-bit horizontal segment count at data byte 2.
    const KsCanFrame segments = protocol.QueryCommand(CMD_READ_CONSTANTS, SUB_SEGMENTS);
    ForceInteger(c, KsPropertyIds::ID_HORIZONTAL_SEGMENTS, F::Load16(segments, 2), false);

    // Sub-id 1: device type, 16 bits at byte 2, and device options, 32 bits at byte 4.
    const KsCanFrame identity = protocol.QueryCommand(CMD_READ_CONSTANTS, SUB_IDENTITY);
    ForceInteger(c, KsPropertyIds::ID_DEVICE_TYPE, F::Load16(identity, 2), false);
    {
        KsBitFieldProperty* options = c.GetBitFieldProperty(KsPropertyIds::ID_DEVICE_OPTIONS);
        auto lock = options->Lock();
        options->ForceValue(0, F::Load32(identity, 4));
    }

    c.GetTextProperty(KsPropertyIds::ID_FIRMWARE_VERSION_TEXT)->ForceStringValueLocked(0, ReadVersion(SUB_FIRMWARE));
    c.GetTextProperty(KsPropertyIds::ID_BOOTLOADER_VERSION)->ForceStringValueLocked(0, ReadVersion(SUB_BOOT_LOADER));

    const KsCanFrame fpga = protocol.QueryCommand(CMD_READ_CONSTANTS, SUB_FPGA);
    ForceInteger(c, KsPropertyIds::ID_FPGA_VERSION, F::Load16(fpga, 2), false);
    // Thrown after the FPGA version is stored but before any text is read.
    if (fpga.mData[6] != 0xFF) {
        throw std::runtime_error("Defective sensor.");
    }

    // Reads 32 bytes from consecutive answers starting at the given sub-id and stores them as the
    // property's text.
    const auto text = [&](uint32_t aId, uint8_t aFirstSubId) {
        const std::string value = KsCanSlices::Text(KsCanSlices::Read(protocol, CMD_READ_CONSTANTS, aFirstSubId, 32));
        c.GetTextProperty(aId)->ForceStringValueLocked(0, value);
    };
    text(KsPropertyIds::ID_SERIAL_NUMBER, SUB_SERIAL);
    text(KsPropertyIds::ID_DEVICE_NAME, SUB_NAME);
    text(KsPropertyIds::ID_PART_NUMBER, SUB_HARDWARE_PART);
    text(KsPropertyIds::ID_SOFTWARE_PART_NUMBER, SUB_SOFTWARE_PART);

    F::SetCleanModified(c, KsProperty::CAT_INFO);
    // Read back from the property just forced, and passed on as 16 bits only when a connection
    // exists.
    const uint64_t deviceType = F::DeviceValue(c, KsPropertyIds::ID_DEVICE_TYPE);
    if (KestroConnection::KsConnection* connection = GetConnection()) {
        connection->SetDeviceType(static_cast<uint16_t>(deviceType));
    }

    // A count from the sensor: the mask is computed in 64 bits, and one that
    // does not fit the property's 4 bytes is refused by SetLimit.
    const uint64_t mask = SegmentEnableMask(F::DeviceValue(c, KsPropertyIds::ID_HORIZONTAL_SEGMENTS));
    KsBitFieldProperty* enable = c.GetBitFieldProperty(KsPropertyIds::ID_SEGMENT_ENABLE);
    auto lock = enable->Lock();
    enable->SetLimit(mask);
}

// Queries each group by command 5 and stores each field through SetFromDevice, then settles the
// configuration category. If a query throws, the earlier groups stay stored and the later ones
// stay unchanged.
void KsSensorBelunexCan::GetConfig()
{
    KsProtocolCan& protocol = Protocol();
    KsPropertiesContainer& c = *GetProperties();
    for (const Group& group : Groups()) {
        const KsCanFrame answer = protocol.QueryCommand(CMD_READ_CONFIG, group.mSubId);
        for (size_t i = 0; i < group.mCount; ++i) {
            const Field& field = group.mFields[i];
            uint64_t value = FieldValue(answer, field);
            // Any non-zero byte counts as extended, e.g. a raw 8 becomes 1.
            if (field.mId == ID_FRAME_FORMAT) {
                value = value != 0 ? 1 : 0;
            }
            F::SetFromDevice(c, field.mId, value);
        }
    }
    F::SetCleanModified(c, KsProperty::CAT_CONFIGURATION);
}

// Skips groups with no modified field, but sends every field of a modified group, because one
// command 6 frame carries the whole group. For example, changing only the cycle delay also resends
// the maximum echoes and the message delay of sub-id 6. Fields are cleaned only after the query
// returns, so a throw leaves them modified for a later call.
void KsSensorBelunexCan::SetConfig()
{
    KsProtocolCan& protocol = Protocol();
    KsPropertiesContainer& c = *GetProperties();
    for (const Group& group : Groups()) {
        bool modified = false;
        for (size_t i = 0; i < group.mCount; ++i) {
            // Once a field is found modified, the short-circuit skips the lock calls on the rest.
            modified = modified || c.GetProperty(group.mFields[i].mId)->IsModifiedLocked();
        }
        if (!modified) {
            continue;
        }
        KsCanFrame request = F::Request(CMD_WRITE_CONFIG, group.mSubId);
        for (size_t i = 0; i < group.mCount; ++i) {
            const Field& field = group.mFields[i];
            // Same byte and size as GetConfig reads, so a group round-trips field for field.
            F::Store(request, field.mByte, F::DeviceValue(c, field.mId), field.mSize);
        }
        protocol.Query(request);
        for (size_t i = 0; i < group.mCount; ++i) {
            c.GetProperty(group.mFields[i].mId)->SetCleanLocked();
        }
    }
}

// Returns how many records it filled: 0 when the reader offers no room, otherwise exactly 1, taken
// from the four words at bytes 0, 2, 4 and 6.
uint32_t KsSensorBelunexCan::DecodeEchoFrame(const KsCanFrame& aFrame, KsEcho* aRecords, uint32_t aRoom)
{
    if (aRoom == 0) {
        return 0;
    }
    KsEcho& echo = aRecords[0];
    echo.mDistance = F::Load16(aFrame, 0);
    echo.mAmplitude = F::Load16(aFrame, 2);
    echo.mFlags = F::Load16(aFrame, 4);
    echo.mChannelIndex = F::Load16(aFrame, 6);
    return 1;
}

// Sends command 2 with sub-id 0 through the frame-set reader, together with the device value of
// the Tx base id, and returns the reader's result.
bool KsSensorBelunexCan::GetEchoes()
{
    KsProtocolCan& protocol = Protocol();
    const uint32_t txBase = static_cast<uint32_t>(F::DeviceValue(*GetProperties(), ID_TX_BASE));
    return mFrameSets.Fetch(*this, protocol, F::Request(CMD_FRAME_SET, 0), txBase);
}

bool KsSensorBelunexCan::GetData()
{
    return GetEchoes();
}

void KsSensorBelunexCan::GetStates()
{
}

void KsSensorBelunexCan::Reset(int /*aResetType*/, int /*aResetOptions*/, int /*aValue*/)
{
    throw std::logic_error("Reset not available in CANbus");
}

// Like every exchange, this throws when there is no CAN protocol; the second argument is passed as
// 0.
void KsSensorBelunexCan::SetStreaming(bool aEnable)
{
    Protocol().SetStreamingDetections(aEnable, 0);
}

} // namespace KestroDevice

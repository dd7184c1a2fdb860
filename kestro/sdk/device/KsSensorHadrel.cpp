/*
 * Adds the Hadrel model to the KestroAuto family. It declares the model's extra properties once,
 * at construction, and opens a UDP data connection unless the sensor reports the TCP data server.
 * It also converts per-channel data between the public order and the sensor's order, and fills
 * echo coordinates. Each geometry-dependent method rereads H, V, the zone table and the intensity
 * count through ReadGeometry, so it works on whatever the properties hold at that call. GetCalib
 * reorders the timebase delays through UnmapChannelIndex. In this file's own code each property
 * lock is released before the next one is taken.
 */
#include "device/KsSensorHadrel.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"
#include "connection/KsProtocolTavrix.h"
#include "connection/KsProtocolTavrixEthernet.h"
#include "connection/KsProtocolTavrixEthernetHadrel.h"
#include "connection/TxNotConnectedException.h"
#include "core/KsBoolProperty.h"
#include "core/KsBufferProperty.h"
#include "core/KsEcho.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsUtils.h"
#include "device/KsPropertyIds.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace KestroDevice {

using KestroConnection::KsConnectionInfoEthernet;
using KestroConnection::KsProtocolTavrix;
using KestroConnection::KsProtocolTavrixEthernetHadrel;
using KestroCore::KsBoolProperty;
using KestroCore::KsBufferProperty;
using KestroCore::KsEnumProperty;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;

namespace {

// Short aliases for the property categories, used when the properties are created and when
// GetStatus selects INFO properties.
constexpr uint32_t INFO = KsProperty::CAT_INFO;
constexpr uint32_t CONST = KsProperty::CAT_CONSTANT;
constexpr uint32_t CONF = KsProperty::CAT_CONFIGURATION;
constexpr uint32_t CALIB = KsProperty::CAT_CALIBRATION;

// Request codes sent to the configuration connection: the status read used by GetStatus and the
// restart sent by Reset type 2, whose single element carries the value.
constexpr uint16_t REQUEST_STATUS = 0x0008;
constexpr uint16_t REQUEST_RESTART = 0x7011;
constexpr uint16_t ELEMENT_RESTART_VALUE = 0x3000;

// Device-side IDs passed to RequestProperties in ConnectServers. The values that arrive are then
// read back through the property IDs ID_DATA_PORT and ID_DATA_PROTOCOL, not through these.
constexpr uint16_t DEVICE_ID_DATA_PORT = 0x2502;
constexpr uint16_t DEVICE_ID_DATA_PROTOCOL = 0x2503;

constexpr uint32_t ID_DATA_PORT = 0x98;
constexpr uint32_t ID_DATA_PROTOCOL = 0x1F01;
constexpr uint32_t ID_TEMPERATURE_SCALE = 0x1017;
constexpr uint32_t ID_TIMEBASE_DELAYS = 0x12A;
constexpr uint32_t ID_LED_POWER_COMPENSATIONS = 0x132;
constexpr uint32_t ID_ZONE_CHANNELS = 0x1028;
constexpr uint32_t ID_AVAILABLE_EMITTER_POWER = 0xAA0013;
constexpr uint32_t ID_EMITTER_INTENSITY = 0x2A;
constexpr uint32_t ID_TIME_SYNCHRONIZATION = 0x116C;
constexpr uint32_t ID_TRIGGER_EDGE = 0xE6;
constexpr uint32_t ID_CHANNEL_AZIMUTHS = 0x12D;
constexpr uint32_t ID_CHANNEL_ELEVATIONS = 0x12E;
constexpr uint32_t ID_CPU_TEMPERATURE = 0x1A1B;
constexpr uint32_t ID_PMIC_TEMPERATURE = 0x1A20;

// Receive time-out and receive buffer size given to the description of the UDP data connection.
constexpr uint32_t DATA_CONNECTION_TIMEOUT_MS = 1000;
constexpr uint32_t DATA_CONNECTION_BUFFER_SIZE = 100000;

// Message of the std::invalid_argument thrown by ComputeCartesianEchoes when a divisor is zero.
constexpr const char* sArgumentOutOfRange = "Argument out of allowed values";

template <typename P, typename... A>
P* Add(KsPropertiesContainer& aContainer, A&&... aArgs)
{
    // If AddProperty throws, the unique_ptr still frees the new property. Once AddProperty
    // returns, the pointer is released and handed back raw, so callers such as CreateProperties
    // must not delete it.
    auto property = std::make_unique<P>(std::forward<A>(aArgs)...);
    aContainer.AddProperty(property.get(), false);
    return property.release();
}

// Element 0 of an integer property, read under its lock. A negative value wraps when cast to
// uint64_t, and callers narrow the result again to uint32_t.
uint64_t Unsigned(KsPropertiesContainer& aContainer, uint32_t aId)
{
    KsIntegerProperty* property = aContainer.GetIntegerProperty(aId);
    auto lock = property->Lock();
    return static_cast<uint64_t>(property->Value(0));
}

// Upper-case hexadecimal text with a "0x" prefix and no padding: 0x12A gives "0x12A". The do-while
// still emits one digit for 0, giving "0x0".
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

} // namespace

// What the index maps and the coordinates need of the channel layout, read
// from the properties.
struct KsSensorHadrel::Geometry
{
    // Horizontal and vertical channel counts, both read as uint16_t.
    uint32_t mH = 0;
    uint32_t mV = 0;
    // Zones, channels of a zone (element 0 of 0x1028; 0 without element),
    // channels of a zone in the block layout, intensity levels.
    uint32_t mZ = 0;
    // With a 0x1028 holding 3 elements whose element 0 is 2 and H = 6, Z = 3, N = 2 and W = 6 / 3
    // = 2. An element count of 256 gives Z = 0.
    uint32_t mN = 0;
    uint32_t mW = 0;
    uint32_t mL = 0;

    void CheckDivisors() const
    {
        // Every member below is a divisor, or a factor of one, in the remap formulas. A zero here
        // would make those formulas divide by zero.
        if (mH == 0 || mV == 0 || mN == 0 || mZ == 0 || mW == 0 || mL == 0) {
            throw std::invalid_argument("Channel geometry not valid: H " + std::to_string(mH) + ", V " +
                                        std::to_string(mV) + ", N " + std::to_string(mN) + ", Z " +
                                        std::to_string(mZ) + ", W " + std::to_string(mW) + ", L " +
                                        std::to_string(mL));
        }
    }
};

// For a virtual base, the language ignores this initializer unless KsSensorHadrel is the most
// derived class. Passing nullptr when the flag is false therefore only matters if the class is
// most derived.
KsSensorHadrel::KsSensorHadrel(KestroConnection::KsConnection* aConnection, bool aConstructVirtualBase)
    : KsSensorKestroAuto(aConstructVirtualBase ? aConnection : nullptr)
{
    // The properties are created on every construction, whichever branch built the family base.
    CreateProperties();
}

KsSensorHadrel::~KsSensorHadrel() = default;

void KsSensorHadrel::CreateProperties()
{
    KsPropertiesContainer& c = *GetProperties();
    // Each line declares one property with its category, a count-like argument, its property ID,
    // its device ID, its size and its text. The meaning of the other numeric arguments depends on
    // the property constructors, whose code is not here.
    Add<KsBufferProperty>(c, CONST, 2, 0x10EF, 0xF3, 20, "Firmware version");
    Add<KsIntegerProperty>(c, CONST, 2, ID_ZONE_CHANNELS, 0x2003, 2, "Number of horizontal channels by zones",
                           false);
    Add<KsIntegerProperty>(c, CONST, 2, ID_AVAILABLE_EMITTER_POWER, 0x1E2, 1, "Available emitter power", false);
    Add<KsEnumProperty>(c, INFO, 6, ID_EMITTER_INTENSITY, 0x1E0, 1, true, "Emitter intensity %");
    Add<KsIntegerProperty>(c, CONF, 3, 0x116B, 0x259B, 8, "Timestamp in microseconds since 1970/01/01", false);
    // The pointers to synchronization and edge are kept only so the enum pairs can be added after
    // all properties exist.
    auto* synchronization =
        Add<KsEnumProperty>(c, CONF, 3, ID_TIME_SYNCHRONIZATION, 0x259C, 1, true,
                            "Time synchronization method to be used: 0 = None, 1 = PTP, 2 = PPS");
    Add<KsBoolProperty>(c, CONF, 3, 0xE4, 0x2900, "External trigger enable");
    auto* edge =
        Add<KsEnumProperty>(c, CONF, 3, ID_TRIGGER_EDGE, 0x259D, 1, true, "Set trigger on rising or falling edge");
    Add<KsBoolProperty>(c, CONF, 3, 0x610012, 0x1D9, "Demerge enable");
    Add<KsFloatProperty>(c, CALIB, 2, 0x200006, 0x2004, 4, 0, 2, "Fields of view of the sub-modules");
    Add<KsFloatProperty>(c, CALIB, 2, 0x200008, 0x2006, 4, 0, 2,
                         "Position of the submodules relative to the center of the sensor");
    Add<KsFloatProperty>(c, CALIB, 2, 0xA5, 0x1C0, 4, 0, 3, "X position");
    Add<KsFloatProperty>(c, CALIB, 2, 0xA6, 0x1C1, 4, 0, 3, "Y position");
    Add<KsFloatProperty>(c, CALIB, 2, 0xA7, 0x1C2, 4, 0, 3, "Z position");
    Add<KsFloatProperty>(c, CALIB, 2, 0xA8, 0x1C3, 4, 0, 3, "Yaw");
    Add<KsFloatProperty>(c, CALIB, 2, 0xA9, 0x1C4, 4, 0, 3, "Pitch");
    Add<KsFloatProperty>(c, CALIB, 2, 0xAA, 0x1C5, 4, 0, 3, "Roll");
    Add<KsFloatProperty>(c, CALIB, 2, ID_CHANNEL_AZIMUTHS, 0x2580, 4, 0, 2, "Azimut of each channels");
    Add<KsFloatProperty>(c, CALIB, 2, ID_CHANNEL_ELEVATIONS, 0x2581, 4, 0, 2, "Elevation of each channels");

    // The temperatures and the status buffer live in the result-states container. UpdateConstants
    // sets their scales and GetStatus fills them.
    KsPropertiesContainer& s = GetResultStates()->GetProperties();
    Add<KsFloatProperty>(s, INFO, 2, ID_CPU_TEMPERATURE, 0x1012, 4, 0, 2, "CPU temp");
    Add<KsFloatProperty>(s, INFO, 2, ID_PMIC_TEMPERATURE, 0x2720, 4, 0, 2, "PMIC Temp");
    Add<KsBufferProperty>(s, INFO, 2, 0x610046, 0x10A6, 96, "Sensor status");

    KestroConnection::KsResultEchoes& echoes = *GetResultEchoes();
    // Same release pattern as Add, but the echo properties are registered on the echo result
    // instead of on a property container.
    const auto addEchoProperty = [&echoes](uint32_t aId, uint16_t aDeviceId, uint32_t aSize, const char* aText) {
        auto property = std::make_unique<KsIntegerProperty>(INFO, 2, aId, aDeviceId, aSize, aText, false);
        echoes.AddProperty(property.get());
        property.release();
    };
    addEchoProperty(0x1A16, 0x2716, 4, "Noise for each segment");
    addEchoProperty(0x1A21, 0x2722, 4, "Noise averaged on all segments");
    addEchoProperty(0x1A1C, 0x1092, 8, "Frame id");

    {
        // Each enum is filled while its own lock is held, so no reader sees a half-built list of
        // choices.
        auto lock = synchronization->Lock();
        synchronization->AddEnumPair(0, "None");
        synchronization->AddEnumPair(1, "PTP");
        synchronization->AddEnumPair(2, "PPS");
    }
    {
        auto lock = edge->Lock();
        edge->AddEnumPair(0, "Falling edge");
        edge->AddEnumPair(1, "Rising edge");
    }
}

// ---- Data connection ---------------------------------------------------------------

void KsSensorHadrel::ConnectServers()
{
    KsPropertiesContainer& c = *GetProperties();
    // The two values are requested from the sensor before anything else. If this request fails,
    // nothing below runs and the existing data connection stays as it was.
    RequestProperties(&c, {DEVICE_ID_DATA_PORT, DEVICE_ID_DATA_PROTOCOL});
    // The UDP connection reuses the configuration connection's address and type. A configuration
    // connection that is not Ethernet therefore stops the method before a new connection is built.
    const auto* configurationInfo =
        dynamic_cast<const KsConnectionInfoEthernet*>(Configuration().GetConnectionInfo());
    if (configurationInfo == nullptr) {
        throw KestroException::TxNotConnectedException("Device not connected.", false);
    }
    bool overTcp = false;
    {
        KsIntegerProperty* protocol = c.GetIntegerProperty(ID_DATA_PROTOCOL);
        auto lock = protocol->Lock();
        // Only value 1 selects the family's TCP data server. Any other value, including 0, takes
        // the UDP path below.
        overTcp = protocol->Value(0) == 1;
    }
    if (overTcp) {
        KsSensorKestroAuto::ConnectServers();
        return;
    }
    // The data port is element 0 of ID_DATA_PORT, narrowed to 32 bits for the connection
    // description.
    const auto port = static_cast<uint32_t>(Unsigned(c, ID_DATA_PORT));

    auto info = std::make_unique<KsConnectionInfoEthernet>(
        configurationInfo->GetIpAddress(), port, std::string(), configurationInfo->GetType(),
        KsConnectionInfoEthernet::TRANSPORT_UDP, 0, DATA_CONNECTION_TIMEOUT_MS, std::string());
    info->SetDeviceType(0);
    info->SetReceiveBufferSize(DATA_CONNECTION_BUFFER_SIZE);
    // Both the interface and the protocol read the same description, which must outlive them. The
    // unique_ptrs free everything if a constructor throws before SetOwner.
    auto ethernet = std::make_unique<KestroConnection::KsEthernet>(info.get(), nullptr);
    auto protocol = std::make_unique<KsProtocolTavrixEthernetHadrel>(info.get(), ethernet.get());
    // From here on the connection frees its interface and description.
    protocol->SetOwner(true);
    // Released only after SetOwner(true), so there is no point at which these objects have two
    // owners or none.
    ethernet.release();
    info.release();
    // A raw pointer is taken before the move, because protocol is empty afterwards. The two calls
    // below go through this pointer to the stored connection.
    KsProtocolTavrixEthernetHadrel* stored = protocol.get();
    SetDataProtocol(std::move(protocol), false);
    stored->ForceElementHeaderV1(true);
    stored->Connect();
}

// ---- Geometry ------------------------------------------------------------------------

KsSensorHadrel::Geometry KsSensorHadrel::ReadGeometry()
{
    KsPropertiesContainer& c = *GetProperties();
    Geometry geometry;
    {
        KsIntegerProperty* property = c.GetIntegerProperty(KsPropertyIds::ID_HORIZONTAL_SEGMENTS);
        auto lock = property->Lock();
        // Each property is locked separately. A change between two reads can therefore mix old and
        // new values within one Geometry.
        geometry.mH = property->ValueT<uint16_t>(0);
    }
    {
        KsIntegerProperty* property = c.GetIntegerProperty(KsPropertyIds::ID_VERTICAL_SEGMENTS);
        auto lock = property->Lock();
        geometry.mV = property->ValueT<uint16_t>(0);
    }
    {
        KsIntegerProperty* property = c.GetIntegerProperty(ID_ZONE_CHANNELS);
        auto lock = property->Lock();
        geometry.mZ = static_cast<uint32_t>(property->Count() % 256);
        geometry.mN = property->Count() > 0 ? property->ValueT<uint32_t>(0) : 0;
    }
    geometry.mW = geometry.mZ != 0 ? geometry.mH / geometry.mZ : 0;
    // The enum is read without taking its lock. The number of intensity choices, modulo 256, is
    // the level count L.
    geometry.mL = static_cast<uint32_t>(c.GetEnumProperty(ID_EMITTER_INTENSITY)->EnumSize() % 256);
    return geometry;
}

uint32_t KsSensorHadrel::RemapChannelIndex(uint32_t aIndex)
{
    // Example with H = 6, V = 2, Z = 3, N = 2, W = 2, L = 2 (24 channels) and aIndex 7. The plane
    // is 12, the level 0, the row 1 and the column 1. The column falls in zone 0 at offset 1. The
    // result is 2 × (2×2×2 + 0 + 1) + (2 − 1 − 1) = 18.
    const Geometry g = ReadGeometry();
    g.CheckDivisors();
    const uint32_t plane = g.mV * g.mH;
    const uint32_t level = (aIndex / plane) % 256;
    const uint32_t m = aIndex % plane;
    const uint32_t row = m / g.mH;
    const uint32_t col = m % g.mH;
    const uint32_t zone = col / g.mN;
    const uint32_t c = col % g.mN;
    // The bound is checked after the split, which cannot fault because every divisor was already
    // checked. The 64-bit products avoid overflow for large L × V × H.
    if (uint64_t{aIndex} >= uint64_t{g.mL} * plane) {
        throw std::invalid_argument("Channel index is superior to channel count");
    }
    // Zones are counted from the last block back, and columns inside a block run right to left.
    // The zone split uses N, while the block width uses W.
    return g.mW * (g.mL * g.mV * (g.mZ - 1 - zone) + level * g.mV + row) + (g.mW - 1 - c);
}

uint32_t KsSensorHadrel::UnmapChannelIndex(uint32_t aIndex)
{
    const Geometry g = ReadGeometry();
    g.CheckDivisors();
    // Inverse of the example above: 18 gives block 4, rest 2, row 1 and column 0. That is level 4
    // % 2 = 0 and zone block 4 / 2 = 2. The result is 6 × 1 + 2 × 0 + 1 = 7, the index
    // RemapChannelIndex started from.
    const uint32_t block = aIndex / (g.mV * g.mW);
    const uint32_t rest = aIndex % (g.mV * g.mW);
    const uint32_t row = rest / g.mW;
    const uint32_t c = rest % g.mW;
    const uint32_t level = (block % g.mL) % 256;
    const uint32_t zoneBlock = (block / g.mL) % 256;
    return g.mH * (level * g.mV + row) + g.mW * (g.mZ - 1 - zoneBlock) + (g.mW - 1 - c);
}

// ---- Coordinates ---------------------------------------------------------------------

void KsSensorHadrel::ComputeCartesianEchoes()
{
    KsPropertiesContainer& c = *GetProperties();
    double scale = 0.0;
    {
        KsIntegerProperty* property = c.GetIntegerProperty(KsPropertyIds::ID_DISTANCE_SCALE);
        auto lock = property->Lock();
        // The distance scale is an integer. Echo distances are divided by it, and zero is refused
        // below.
        scale = static_cast<double>(property->Value(0));
    }
    // Only frame 0 of the echo result is converted.
    KestroConnection::EchoBuffer& frame = GetResultEchoes()->GetEchoes(0);

    uint32_t h = 0;
    uint32_t v = 0;
    {
        KsIntegerProperty* property = c.GetIntegerProperty(KsPropertyIds::ID_HORIZONTAL_SEGMENTS);
        auto lock = property->Lock();
        h = property->ValueT<uint16_t>(0);
    }
    {
        KsIntegerProperty* property = c.GetIntegerProperty(KsPropertyIds::ID_VERTICAL_SEGMENTS);
        auto lock = property->Lock();
        v = property->ValueT<uint16_t>(0);
    }
    float hFov = 0.0f;
    float vFov = 0.0f;
    {
        KsFloatProperty* property = c.GetFloatProperty(KsPropertyIds::ID_HORIZONTAL_FOV);
        auto lock = property->Lock();
        hFov = property->Value(0);
    }
    {
        KsFloatProperty* property = c.GetFloatProperty(KsPropertyIds::ID_VERTICAL_FOV);
        auto lock = property->Lock();
        vFov = property->Value(0);
    }
    uint32_t n = 0;
    {
        KsIntegerProperty* property = c.GetIntegerProperty(ID_ZONE_CHANNELS);
        auto lock = property->Lock();
        n = property->Count() > 0 ? property->ValueT<uint32_t>(0) : 0;
    }
    // These come from the sensor or from a recording: a zero would divide by
    // zero.
    if (h == 0 || v == 0 || n == 0 || scale == 0.0) {
        throw std::invalid_argument(sArgumentOutOfRange);
    }

    const size_t channels = static_cast<size_t>(h) * v;
    std::vector<double> azimuth(channels);
    std::vector<double> elevation(channels);
    KsFloatProperty* azimuths = c.GetFloatProperty(ID_CHANNEL_AZIMUTHS);
    KsFloatProperty* elevations = c.GetFloatProperty(ID_CHANNEL_ELEVATIONS);
    // One property locked at a time; the outcome only depends on element 0,
    // so one frame uses one method for every channel.
    const auto firstValue = [](KsFloatProperty* aProperty) -> std::optional<float> {
        auto lock = aProperty->Lock();
        if (aProperty->Count() == 0) {
            return std::nullopt;
        }
        return aProperty->Value(0);
    };
    const std::optional<float> firstAzimuth = firstValue(azimuths);
    const std::optional<float> firstElevation = firstValue(elevations);
    const bool tables =
        firstAzimuth && firstElevation && !(*firstAzimuth == 0.0f && *firstElevation == 0.0f);
    if (tables) {
        {
            auto lock = azimuths->Lock();
            for (size_t i = 0; i < channels; ++i) {
                // Angles are stored in degrees and converted to radians. The loop reads H × V
                // elements, so a shorter table throws before any echo is written.
                azimuth[i] = KestroCore::DegreesToRadians(azimuths->Value(i));
            }
        }
        auto lock = elevations->Lock();
        for (size_t i = 0; i < channels; ++i) {
            elevation[i] = KestroCore::DegreesToRadians(elevations->Value(i));
        }
    } else {
        // Example with H = 4 and a horizontal field of view of 40°. The half cell is 5° and the
        // half field is 20°. Column 0 gives −(5 + 0 − 20) = 15° and column 3 gives −(5 + 30 − 20)
        // = −15°, so azimuth falls from left to right.
        const double hHalfCell = static_cast<double>(hFov) / (2.0 * h);
        const double vHalfCell = static_cast<double>(vFov) / (2.0 * v);
        const double hHalf = static_cast<double>(hFov) * 0.5;
        const double vHalf = static_cast<double>(vFov) * 0.5;
        for (size_t i = 0; i < channels; ++i) {
            const auto column = static_cast<float>(i % h);
            const auto row = static_cast<float>(i / h);
            // The steps of the cells in single precision, the rest in double.
            const float hStep = column * hFov / static_cast<float>(h);
            const float vStep = row * vFov / static_cast<float>(v);
            azimuth[i] = -KestroCore::DegreesToRadians(hHalfCell + static_cast<double>(hStep) - hHalf);
            // Elevation is not negated, so row 0 lies below the axis. The sign is turned only in
            // the final z.
            elevation[i] = KestroCore::DegreesToRadians(vHalfCell + static_cast<double>(vStep) - vHalf);
        }
    }

    const std::span<KestroConnection::KsEcho> records = frame.Records();
    // The loop is bounded by both the frame's count and its record span, so a count larger than
    // the storage cannot overrun it.
    for (size_t k = 0; k < frame.Count() && k < records.size(); ++k) {
        KestroConnection::KsEcho& echo = records[k];
        const uint32_t channel = echo.mChannelIndex;
        // The zone comes from the column divided by N. With N = 2, columns 0–1 are zone 0 and
        // columns 2–3 are zone 1.
        const uint32_t zone = (channel % h) / n;
        if (channel >= channels || zone >= ZONE_COUNT) {
            // No angle or no origin: the coordinates stay.
            continue;
        }
        const double az = azimuth[channel];
        const double el = elevation[channel];
        const double cosEl = std::cos(el);
        const double ux = cosEl * std::cos(az);
        const double uy = cosEl * std::sin(az);
        const double uz = std::sin(el);
        const double d = static_cast<double>(echo.mDistance) / scale;
        // The distance is shortened by the projection of the zone origin (and of Z_OFFSET) onto
        // the ray. Example: zone 1 with both angles 0 gives r = d − 0.0396 and x = r + 0.0396 = d,
        // with y = 0 and z = 0.
        const double r = d - uy * ZONE_Y_OFFSET[zone] - ux * ZONE_X_OFFSET[zone] - uz * Z_OFFSET;
        echo.mX = static_cast<float>(r * ux + ZONE_X_OFFSET[zone]);
        echo.mY = static_cast<float>(r * uy + ZONE_Y_OFFSET[zone]);
        // z receives no origin offset and is the negated vertical component of r.
        echo.mZ = static_cast<float>(-(r * uz));
    }
}

// ---- Calibration and constants ------------------------------------------------------

void KsSensorHadrel::GetCalib()
{
    // The family's calibration read runs first and fills 0x12A in the sensor's order. Everything
    // below reorders that result.
    KsSensorKestroAuto::GetCalib();

    KsFloatProperty* delays = GetProperties()->GetFloatProperty(ID_TIMEBASE_DELAYS);
    size_t count = 0;
    {
        auto lock = delays->Lock();
        count = delays->Count();
    }
    // The whole new order first: every target below the count and used once.
    std::vector<uint32_t> targets(count);
    if (count > 0) {
        const Geometry g = ReadGeometry();
        const uint64_t expected = uint64_t{g.mL} * g.mV * g.mH;
        if (count != expected) {
            throw std::out_of_range("Timebase delays " + Hex(ID_TIMEBASE_DELAYS) + ": " + std::to_string(count) +
                                    " elements, the channel geometry gives " + std::to_string(expected));
        }
        std::vector<bool> used(count, false);
        for (size_t j = 0; j < count; ++j) {
            const uint32_t target = UnmapChannelIndex(static_cast<uint32_t>(j));
            // A target equal to or above the count, or one reached twice, means the mapping is not
            // a permutation of 0..count−1.
            if (target >= count || used[target]) {
                throw std::out_of_range("Timebase delays " + Hex(ID_TIMEBASE_DELAYS) + ": element " +
                                        std::to_string(j) + " would move to " + std::to_string(target) +
                                        (target >= count ? ", outside the elements" : ", taken twice"));
            }
            used[target] = true;
            targets[j] = target;
        }
    }

    auto lock = delays->Lock();
    // The count was read under an earlier lock. If it changed in between, the targets no longer
    // match and the method stops.
    if (delays->Count() != count) {
        throw std::out_of_range("Timebase delays " + Hex(ID_TIMEBASE_DELAYS) + " changed while being reordered");
    }
    if (count > 0) {
        // The values against the limits, as the property's setter tests them.
        const uint32_t scale = delays->GetScaleUnlocked();
        const float minimum = delays->MinValueUnlocked();
        const float maximum = delays->MaxValueUnlocked();
        for (size_t j = 0; j < count; ++j) {
            bool inside = false;
            // With scale 0 the stored float is compared directly, and NaN fails the test.
            // Otherwise the raw integer is compared against the limits multiplied by the scale.
            if (scale == 0) {
                const float value = delays->Value(j);
                inside = !std::isnan(value) && value >= minimum && value <= maximum;
            } else {
                const auto raw = static_cast<float>(delays->RawValue(j));
                inside = raw >= static_cast<float>(scale) * minimum && raw <= static_cast<float>(scale) * maximum;
            }
            if (!inside) {
                throw std::out_of_range("Value outside the limits. Property id: " + Hex(ID_TIMEBASE_DELAYS) +
                                        " element " + std::to_string(j));
            }
        }
        // The stored elements move unchanged (a raw value is never rounded
        // through single precision).
        const std::vector<uint8_t> stored = delays->GetStorage();
        const size_t stride = delays->Stride();
        std::vector<uint8_t> reordered(stored.size());
        // Element j is copied byte for byte to position targets[j]. Because the targets form a
        // permutation, every slot of reordered is written exactly once.
        for (size_t j = 0; j < count; ++j) {
            std::memcpy(reordered.data() + static_cast<size_t>(targets[j]) * stride, stored.data() + j * stride,
                        stride);
        }
        delays->SetRawStorage(reordered.data(), count, static_cast<uint32_t>(stride));
    }
    // Marked clean whether or not anything moved. With zero elements this is the only effect after
    // the base read.
    delays->SetClean();
}

void KsSensorHadrel::UpdateConstants()
{
    // The scales and enum choices below are derived from constants, so they follow the family's
    // update.
    KsSensorKestroAuto::UpdateConstants();
    KsPropertiesContainer& c = *GetProperties();

    const auto temperatureScale = static_cast<uint32_t>(Unsigned(c, ID_TEMPERATURE_SCALE));
    KsPropertiesContainer& states = GetResultStates()->GetProperties();
    states.GetFloatProperty(ID_CPU_TEMPERATURE)->SetScale(temperatureScale);
    states.GetFloatProperty(ID_PMIC_TEMPERATURE)->SetScale(temperatureScale);

    const auto distanceScale = static_cast<uint32_t>(Unsigned(c, KsPropertyIds::ID_DISTANCE_SCALE));
    // The timebase delays and LED compensations share the distance scale, so GetCalib's limit test
    // uses it.
    c.GetFloatProperty(ID_TIMEBASE_DELAYS)->SetScale(distanceScale);
    c.GetFloatProperty(ID_LED_POWER_COMPENSATIONS)->SetScale(distanceScale);

    KsEnumProperty* intensity = c.GetEnumProperty(ID_EMITTER_INTENSITY);
    {
        auto lock = intensity->Lock();
        intensity->ClearEnum();
    }
    KsIntegerProperty* power = c.GetIntegerProperty(ID_AVAILABLE_EMITTER_POWER);
    size_t count = 0;
    {
        auto lock = power->Lock();
        count = power->Count();
    }
    // The power property is relocked for each element, and the loop stops early if elements
    // disappeared. Because the power lock is released before the intensity lock is taken, the two
    // are never held together.
    for (size_t k = 0; k < count; ++k) {
        int64_t value = 0;
        {
            auto lock = power->Lock();
            if (k >= power->Count()) {
                break;
            }
            value = power->Value(k);
        }
        auto lock = intensity->Lock();
        // A power value of 50 becomes choice 50 with text "50%". A negative value wraps when cast
        // to uint32_t.
        intensity->AddEnumPair(static_cast<uint32_t>(value), std::to_string(value) + "%");
    }
}

// ---- Commands --------------------------------------------------------------------------

void KsSensorHadrel::Reset(int aResetType, int aResetOptions, int aValue)
{
    if (aResetType != 2) {
        KsSensorKestroAuto::Reset(aResetType, aResetOptions, aValue);
        return;
    }
    KsProtocolTavrix& protocol = Configuration();
    // The int is reinterpreted as unsigned, so −1 is sent as 0xFFFFFFFF in the 4-byte element.
    const auto value = static_cast<uint32_t>(aValue);
    protocol.StartRequest(REQUEST_RESTART);
    protocol.AddElement(ELEMENT_RESTART_VALUE, 1, 4, &value, 4);
    protocol.SendRequest();
    // The answer is read so the exchange completes, but its code is not checked.
    protocol.ReadAnswer();
}

void KsSensorHadrel::GetStatus()
{
    if (!IsReady()) {
        return;
    }
    struct SetReadyOnExit
    {
        KsSensorHadrel& mSensor;
        // The destructor sets the ready flag on a normal return and also when any call below
        // throws.
        ~SetReadyOnExit() { mSensor.SetReady(true); }
    } setReady{*this};

    KsProtocolTavrix& protocol = Configuration();
    protocol.StartRequest(REQUEST_STATUS);
    protocol.SendRequest();
    protocol.ReadAnswer();
    // The answer code is checked before the elements are decoded, so a refusal leaves the state
    // properties unchanged.
    protocol.CheckAnswerCode("Get status error", REQUEST_STATUS, 1);
    protocol.ReadElementsToProperties(&GetResultStates()->GetProperties());
    // After a successful read, INFO properties of the main container that are marked modified are
    // reset to clean, each under its own lock.
    for (KsProperty* property : GetProperties()->FindPropertiesByCategories(INFO)) {
        auto lock = property->Lock();
        if (property->IsModified()) {
            property->SetClean();
        }
    }
}

} // namespace KestroDevice

/*
 * Drives a sensor over a Tavrix Ethernet configuration connection plus a second data connection,
 * and turns data answers into echo and state results. Construction registers the sensor's
 * properties. Connect opens the configuration link, reads the data port and protocol from the
 * device, and opens the data link over TCP or UDP. Configuration exchanges go through mHelper or a
 * locked protocol, most of them inside a ReadyGuard that clears mReady meanwhile. GetData reads
 * data answers: PlanEchoes checks an echo answer, ProcessEchoes writes it into the set side's
 * records while mRecordStates tracks which records still need zeroing, and PublishFrame swaps a
 * finished frame to the get side. GetConstants must run before echo frames can be stored, since it
 * sizes the echo records.
 */
#include "device/KsSensorKestroAuto.h"

#include "connection/KsChecksums.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsProtocolTavrix.h"
#include "connection/KsProtocolTavrixEthernet.h"
#include "connection/KsProtocolTavrixHelper.h"
#include "connection/TxComException.h"
#include "connection/TxException.h"
#include "connection/TxNotConnectedException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsBufferProperty.h"
#include "core/KsEcho.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "device/KsPropertyIds.h"

#include <boost/any.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace KestroDevice {

using KestroConnection::KsConnectionInfoEthernet;
using KestroConnection::KsProtocolTavrix;
using KestroConnection::KsProtocolTavrixEthernet;
using KestroConnection::KsResultEchoes;
using KestroCore::KsBitFieldProperty;
using KestroCore::KsBoolProperty;
using KestroCore::KsBufferProperty;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroCore::KsTextProperty;
using KestroException::TxComException;

namespace {

// Short names for the property categories and for the two numbers, F2 and F3, that
// CreateProperties passes as the second argument of each Add.
constexpr uint32_t INFO = KsProperty::CAT_INFO;
constexpr uint32_t CONST = KsProperty::CAT_CONSTANT;
constexpr uint32_t CONF = KsProperty::CAT_CONFIGURATION;
constexpr uint32_t CALIB = KsProperty::CAT_CALIBRATION;
constexpr uint32_t F2 = 2;
constexpr uint32_t F3 = 3;

// Request codes sent on either connection; ProcessDataAnswer tells echo answers from state answers
// by REQUEST_ECHOES and REQUEST_READ.
constexpr uint16_t REQUEST_READ = 0x0002;
constexpr uint16_t REQUEST_RESET = 0x0005;
constexpr uint16_t REQUEST_IF_READY = 0x0006;
constexpr uint16_t REQUEST_TRANSFER = 0x0007;
constexpr uint16_t REQUEST_ECHOES = 0x0020;
constexpr uint16_t REQUEST_CONSTANTS = 0x7000;
constexpr uint16_t REQUEST_CALIBRATION = 0x7002;
constexpr uint16_t REQUEST_CONFIGURATION = 0x7006;
constexpr uint16_t REQUEST_SET_CONFIGURATION = 0x7007;
constexpr uint16_t REQUEST_WRITE_CONFIGURATION = 0x7008;
constexpr uint16_t REQUEST_RESTORE_CONFIGURATION = 0x7009;
constexpr uint16_t REQUEST_RESTART = 0x7011;

// Answer code that ProcessEchoes and ProcessStates treat as an answer with nothing to process
// rather than as an error.
constexpr uint16_t ANSWER_NO_DATA = 14;

// Element ids of requests and answers. ELEMENT_CHANNELS to ELEMENT_ECHO_TIMES must stay
// consecutive, because WriteWholeRecords uses the id minus ELEMENT_CHANNELS as an index into five
// slots.
constexpr uint16_t ELEMENT_CRC = 0x0002;
constexpr uint16_t ELEMENT_BLOCK = 0x0003;
constexpr uint16_t ELEMENT_LAST = 0x0004;
constexpr uint16_t ELEMENT_TRANSFER_KIND = 0x0020;
constexpr uint16_t ELEMENT_ID_LIST = 0x0070;
constexpr uint16_t ELEMENT_TRANSFER_START = 0x01A7;
constexpr uint16_t ELEMENT_TRANSFER_END = 0x01A8;
constexpr uint16_t ELEMENT_IMAGE_SIZE = 0x01A9;
constexpr uint16_t ELEMENT_BLOCK_LENGTH = 0x01AA;
constexpr uint16_t ELEMENT_RESET_OPTION = 0x1048;
constexpr uint16_t ELEMENT_TIMESTAMP = 0x1050;
constexpr uint16_t ELEMENT_ECHO_1A1C = 0x1092;
constexpr uint16_t ELEMENT_RESET_ZERO = 0x10C5;
constexpr uint16_t ELEMENT_RANGE = 0x2501;
constexpr uint16_t ELEMENT_CHANNELS = 0x2700;
constexpr uint16_t ELEMENT_FLAGS = 0x2701;
constexpr uint16_t ELEMENT_AMPLITUDES = 0x2702;
constexpr uint16_t ELEMENT_DISTANCES = 0x2703;
constexpr uint16_t ELEMENT_ECHO_TIMES = 0x2704;
constexpr uint16_t ELEMENT_ECHO_1A16 = 0x2716;
constexpr uint16_t ELEMENT_ECHO_1A1A = 0x2721;
constexpr uint16_t ELEMENT_ECHO_1A21 = 0x2722;

// Device ids that ConnectServers requests; the answers land in the properties registered under
// ID_DATA_PORT and ID_DATA_PROTOCOL.
constexpr uint16_t DEVICE_ID_DATA_PORT = 0x2502;
constexpr uint16_t DEVICE_ID_DATA_PROTOCOL = 0x2503;

constexpr uint32_t ID_DATA_PORT = 0x98;
constexpr uint32_t ID_DATA_PROTOCOL = 0x1F01;
constexpr uint32_t ID_RAW_AMPLITUDE_SCALE = 0x1002;
constexpr uint32_t ID_TEMPERATURE_SCALE = 0x1017;
constexpr uint32_t ID_SYSTEM_TEMPERATURE = 0x1A03;
constexpr uint32_t ID_CPU_LOAD = 0x500100;
constexpr uint32_t ID_STATE_TIMESTAMP = 0x1A01;
constexpr uint32_t ID_ECHO_TIME_USEC = 0x1A1A;
constexpr uint32_t ID_ECHO_1A1C = 0x1A1C;
constexpr uint32_t ID_ECHO_1A16 = 0x1A16;
constexpr uint32_t ID_ECHO_1A21 = 0x1A21;

// Frames whose count went back by more than this restarted on the sensor.
constexpr uint32_t TIMESTAMP_BACK_LIMIT = 0x7FFF;
// Block length used for firmware when the answer to the transfer start names none.
constexpr uint32_t DEFAULT_BLOCK_LENGTH = 1024;
// A block's element count travels in 16 bits.
constexpr uint32_t MAX_BLOCK_LENGTH = 0xFFFF;
// Extra reads of the end-of-transfer answer after a non-fatal communication error, so up to 16
// reads in all.
constexpr int END_OF_TRANSFER_RETRIES = 15;

// The unique_ptr still owns the new property while AddProperty runs, so a throw there frees it;
// ownership leaves only after the call returns.
template <typename P, typename... A>
void Add(KsPropertiesContainer& aContainer, A&&... aArgs)
{
    auto property = std::make_unique<P>(std::forward<A>(aArgs)...);
    aContainer.AddProperty(property.get(), false);
    property.release();
}

// Reads value 0 of an integer property as uint32_t under its lock; the property must exist in
// aContainer, because the returned pointer is dereferenced directly.
uint32_t IntegerU32(KsPropertiesContainer& aContainer, uint32_t aId)
{
    KsIntegerProperty* property = aContainer.GetIntegerProperty(aId);
    auto lock = property->Lock();
    return property->ValueT<uint32_t>(0);
}

// Upper-case hex with at least four digits, used in error texts: 0x5 gives "0x0005" and 0x610016
// gives "0x610016".
std::string Hex(uint32_t aValue)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[aValue & 0xF]);
        aValue >>= 4;
    } while (aValue != 0 || text.size() < 4);
    return "0x" + text;
}

// Value aIndex of an element (aSize bytes each, little-endian), widened.
uint64_t LoadValue(const uint8_t* aData, uint32_t aSize, uint32_t aIndex)
{
    // Reads from the last byte down to the first, shifting each one in below the previous. With
    // size 2 and bytes 34 12 the result is 0x1234, and aIndex 1 starts aSize bytes further on.
    uint64_t value = 0;
    const uint8_t* bytes = aData + static_cast<size_t>(aIndex) * aSize;
    for (uint32_t i = aSize; i > 0; --i) {
        value = (value << 8) | bytes[i - 1];
    }
    return value;
}

// What a frame timestamp means against the set side's (S) and the get side's
// (G) timestamps, in unsigned 32-bit arithmetic.
enum class TimestampAction { Restart, Ignore, Continue, NewFrame };

// Tests in this order. More than TIMESTAMP_BACK_LIMIT below S means a restart (S=100000, timestamp
// 50000). Any other value below S is ignored. A value at or below G and within the limit of it is
// ignored (S=900, G=1000, timestamp 950). A value equal to S continues the frame. Anything above S
// starts a new frame.
TimestampAction Decide(uint32_t aTimestamp, uint32_t aSet, uint32_t aGet)
{
    if (static_cast<uint32_t>(aTimestamp + TIMESTAMP_BACK_LIMIT) < aSet) {
        return TimestampAction::Restart;
    }
    if (aTimestamp < aSet) {
        return TimestampAction::Ignore;
    }
    if (aTimestamp <= aGet && static_cast<uint32_t>(aTimestamp + TIMESTAMP_BACK_LIMIT) > aGet) {
        return TimestampAction::Ignore;
    }
    if (aTimestamp <= aSet) {
        return TimestampAction::Continue;
    }
    return TimestampAction::NewFrame;
}

// The echo record field that a per-echo element fills: its offset and size.
bool EchoField(uint16_t aId, size_t& aOffset, uint32_t& aSize)
{
    using KestroConnection::KsEcho;
    // Returns false for any id other than the five per-echo elements, so callers leave those
    // elements alone. The sizes are the byte widths of the matching KsEcho fields.
    switch (aId) {
    case ELEMENT_CHANNELS: aOffset = offsetof(KsEcho, mChannelIndex); aSize = 2; return true;
    case ELEMENT_FLAGS: aOffset = offsetof(KsEcho, mFlags); aSize = 4; return true;
    case ELEMENT_AMPLITUDES: aOffset = offsetof(KsEcho, mAmplitude); aSize = 4; return true;
    case ELEMENT_DISTANCES: aOffset = offsetof(KsEcho, mDistance); aSize = 4; return true;
    case ELEMENT_ECHO_TIMES: aOffset = offsetof(KsEcho, mTimestamp); aSize = 8; return true;
    default: return false;
    }
}

// Copies aCount values of aSize bytes into one field of consecutive records.
template <uint32_t FieldSize>
void CopyIntoField(uint8_t* aField, const uint8_t* aSource, uint32_t aCount, uint32_t aSize)
{
    // The same field of the next record lies one sizeof(KsEcho) stride further on. When aSize
    // equals the field size the memcpy length is a constant. A smaller aSize, which PlanEchoes
    // allows, fills only the first aSize bytes of each field and leaves the rest as it was.
    constexpr size_t stride = sizeof(KestroConnection::KsEcho);
    if (aSize == FieldSize) {
        for (uint32_t i = 0; i < aCount; ++i) {
            std::memcpy(aField + i * stride, aSource + static_cast<size_t>(i) * FieldSize, FieldSize);
        }
        return;
    }
    for (uint32_t i = 0; i < aCount; ++i) {
        std::memcpy(aField + i * stride, aSource + static_cast<size_t>(i) * aSize, aSize);
    }
}

// Shared by PlanEchoes and ProcessStates when a value is wider than the field that must hold it.
[[noreturn]] void ThrowPushMismatch()
{
    throw TxComException("Unable to push the element in the buffer, count or size do not match.", 0, false);
}

} // namespace

// ---- Ready flag ----------------------------------------------------------------

class KsSensorKestroAuto::ReadyGuard
{
public:
    // Clears mReady for the whole of a configuration exchange and sets it back to true on every
    // exit, a throw included, so SendCommandIfReady sends nothing while a guarded exchange runs.
    explicit ReadyGuard(KsSensorKestroAuto& aSensor)
        : mSensor(aSensor)
    {
        mSensor.mReady = false;
    }
    ~ReadyGuard() { mSensor.mReady = true; }
    ReadyGuard(const ReadyGuard&) = delete;
    ReadyGuard& operator=(const ReadyGuard&) = delete;

private:
    KsSensorKestroAuto& mSensor;
};

// One answer element as read: its id, value count, the size of each value in bytes, and a pointer
// to the values inside the received answer. The pointer is used within the same ProcessEchoes
// call, before the next answer is read.
struct KsSensorKestroAuto::DataElement
{
    uint16_t mId = 0;
    uint32_t mCount = 0;
    uint32_t mSize = 0;
    const uint8_t* mData = nullptr;
};

// Elements of one echo answer in the order received; PlanEchoes fills and checks the list, and
// ProcessEchoes applies it.
struct KsSensorKestroAuto::EchoPlan
{
    std::vector<DataElement> mElements;
};

// ---- Construction ----------------------------------------------------------------

KsSensorKestroAuto::KsSensorKestroAuto(KestroConnection::KsConnection* aConnection)
    : KsSensor(aConnection, nullptr)
{
    CreateProperties();
    // mConfiguration is null when the connection is not a Tavrix Ethernet one, and Configuration()
    // then throws on every exchange. The helper is built with the same pointer, which may be null.
    mConfiguration = dynamic_cast<KsProtocolTavrixEthernet*>(aConnection);
    mHelper = std::make_unique<KestroConnection::KsProtocolTavrixHelper>(this, mConfiguration);
}

KsSensorKestroAuto::~KsSensorKestroAuto()
{
    // Frees the data connection in the destructor body, before the other members and the base part
    // are destroyed.
    mData.reset();
}

void KsSensorKestroAuto::CreateProperties()
{
    // Each Add passes the category, F2 or F3, the property id later used to look the property up,
    // the device id that RequestProperties sends, then type-specific arguments and a display name.
    KsPropertiesContainer& c = *GetProperties();
    using T = KsTextProperty;
    Add<KsTextProperty>(c, CONF, F3, 0x22, 0x140, 64, T::ENCODING_UTF8, "Device name");
    Add<KsTextProperty>(c, CONST, F2, 0xF03, 0x30, 16, T::ENCODING_ASCII, "Part number");
    Add<KsTextProperty>(c, CONST, F2, 0x10FC, 0x160, 16, T::ENCODING_ASCII, "Software part number");
    Add<KsTextProperty>(c, CONST, F2, 0xF00, 0x40, 32, T::ENCODING_ASCII, "Serial number");
    Add<KsTextProperty>(c, CONST, F2, 0x610016, 0xF2, 32, T::ENCODING_ASCII, "FPGA version");
    Add<KsTextProperty>(c, CONST, F2, 0x610020, 0x1D2, 32, T::ENCODING_ASCII, "Group id");
    Add<KsIntegerProperty>(c, CONST, F2, 0x10FA, 0xE1, 1, "Release type", false);
    Add<KsBitFieldProperty>(c, CONST, F2, 0xF02, 0x50, 4, "Device options");
    Add<KsIntegerProperty>(c, CONST, F2, 0x1024, 0x1D6, 2, "Maximum echoes per channel", false);
    Add<KsIntegerProperty>(c, CONST, F2, 0x1003, 0x1004, 4, "Distance scale", false);
    Add<KsIntegerProperty>(c, CONST, F2, 0x1026, 0x108C, 4, "Maximum possible amplitude value", false);
    Add<KsIntegerProperty>(c, CONST, F2, 0x1002, 0x1005, 4, "Raw amplitude scale", false);
    Add<KsIntegerProperty>(c, CONST, F2, 0x1004, 0x1006, 4, "Filtered amplitude scale", false);
    Add<KsIntegerProperty>(c, CONST, F2, 0x1017, 0x1B1, 4, "Temperature scale", false);
    Add<KsBufferProperty>(c, CONST, F2, 0x610038, 0x10, 8, "Mac address");
    Add<KsBufferProperty>(c, CONF, F3, 0xF01, 0xB0, 8, "IP Address configuration");
    Add<KsBoolProperty>(c, CONF, F3, 0xF04, 0x190, "Static/DHCP IP");
    Add<KsIntegerProperty>(c, CONF, F2, ID_DATA_PORT, DEVICE_ID_DATA_PORT, 2, "Data port", false);
    Add<KsIntegerProperty>(c, CONF, F3, ID_DATA_PROTOCOL, DEVICE_ID_DATA_PROTOCOL, 1, "Data server protocol", false);
    Add<KsIntegerProperty>(c, CONF, F3, 0x1F02, 0x5001, 2, "TCP Buffer size", false);
    Add<KsIntegerProperty>(c, CONF, F3, 0x1F03, 0x5002, 2, "UDP Buffer size", false);
    Add<KsFloatProperty>(c, CALIB, F3, 0x12A, 0x1FA, 4, 0, 4, "Timebase delays");
    Add<KsFloatProperty>(c, CALIB, F3, 0x132, 0x1FB, 4, 0, 3, "Led power compensations");

    // The segment-count properties already exist in the base container; only their device ids are
    // set here. GetConstants reads both to size the echo records.
    c.GetProperty(KsPropertyIds::ID_VERTICAL_SEGMENTS)->SetDeviceId(0x2002);
    c.GetProperty(KsPropertyIds::ID_HORIZONTAL_SEGMENTS)->SetDeviceId(0x2001);
    {
        // The connection type is fixed to Ethernet and marked clean straight away, under the
        // property's lock.
        KsIntegerProperty* connectionType = c.GetIntegerProperty(KsPropertyIds::ID_CONNECTION_TYPE);
        auto lock = connectionType->Lock();
        connectionType->ForceValue(0, PROTOCOL_ETHERNET);
        connectionType->SetClean();
    }
    // ID_STATE_TIMESTAMP in the state results is tied to ELEMENT_TIMESTAMP, the same element id
    // that echo answers use for the frame timestamp.
    KsPropertiesContainer& s = GetResultStates()->GetProperties();
    s.GetProperty(ID_STATE_TIMESTAMP)->SetDeviceId(ELEMENT_TIMESTAMP);

    Add<KsFloatProperty>(s, INFO, F2, ID_SYSTEM_TEMPERATURE, 0x1011, 4, 0, 2, "System Temperature");
    Add<KsFloatProperty>(s, INFO, F2, ID_CPU_LOAD, 0x104A, 4, 0, 2, "Cpu Load");

    // Echo results get an 8-byte microsecond timestamp property that starts at 0; ProcessEchoes
    // writes ELEMENT_ECHO_1A1A values into it.
    auto timestamp = std::make_unique<KsIntegerProperty>(INFO, 6, ID_ECHO_TIME_USEC, 0, 8,
                                                         "Timestamp in usec since 1970/01/01", false);
    {
        auto lock = timestamp->Lock();
        timestamp->ForceValue(0, 0);
    }
    GetResultEchoes()->AddProperty(timestamp.release());
}

// ---- Connections -----------------------------------------------------------------

KsProtocolTavrixEthernet& KsSensorKestroAuto::Configuration() const
{
    // Most exchange methods call this only for its check, before any ReadyGuard exists, so a
    // missing configuration link throws with mReady left unchanged.
    if (mConfiguration == nullptr) {
        throw KestroException::TxNotConnectedException("Device not connected.", false);
    }
    return *mConfiguration;
}

KsProtocolTavrix& KsSensorKestroAuto::Data() const
{
    // mData stays null until ConnectServers has run, so GetData before Connect throws here.
    if (mData == nullptr) {
        throw KestroException::TxNotConnectedException("Device not connected.", false);
    }
    return *mData;
}

KsProtocolTavrixEthernet* KsSensorKestroAuto::GetConfigurationProtocol() const
{
    return mConfiguration;
}

KsProtocolTavrix* KsSensorKestroAuto::GetDataProtocol() const
{
    return mData.get();
}

void KsSensorKestroAuto::SetDataProtocol(std::unique_ptr<KsProtocolTavrix> aProtocol, bool aOverTcp)
{
    // Assigning to the unique_ptr destroys any earlier data connection. aOverTcp selects the
    // request-driven reading path in GetData.
    mData = std::move(aProtocol);
    mDataServerTcp = aOverTcp;
}

void KsSensorKestroAuto::SetAnswerComplete(bool aComplete)
{
    mAnswerComplete = aComplete;
}

void KsSensorKestroAuto::SetReady(bool aReady)
{
    mReady = aReady;
}

bool KsSensorKestroAuto::IsReady() const
{
    return mReady;
}

bool KsSensorKestroAuto::IsDataServerTcp() const
{
    return mDataServerTcp;
}

bool KsSensorKestroAuto::IsAnswerComplete() const
{
    return mAnswerComplete;
}

void KsSensorKestroAuto::Connect()
{
    // The base connect comes first because ConnectServers reads the data port and protocol over
    // the configuration link.
    KsDevice::Connect();
    ConnectServers();
}

void KsSensorKestroAuto::Disconnect()
{
    // The data link is closed before the base disconnect but stays allocated; a later
    // ConnectServers replaces it.
    if (mData != nullptr) {
        mData->Disconnect();
    }
    KsDevice::Disconnect();
}

void KsSensorKestroAuto::ConnectServers()
{
    KsProtocolTavrixEthernet& configuration = Configuration();
    // The data server uses the configuration link's IP address and type; only the port and
    // transport come from the device.
    const auto* configurationInfo = dynamic_cast<const KsConnectionInfoEthernet*>(configuration.GetConnectionInfo());
    if (configurationInfo == nullptr) {
        throw KestroException::TxNotConnectedException("Device not connected.", false);
    }
    KsPropertiesContainer& c = *GetProperties();
    // Both values are fetched from the device on each connect. A protocol value of 1 selects TCP
    // and any other value UDP, so protocol 0 gives a UDP link to the port read.
    RequestProperties(&c, {DEVICE_ID_DATA_PORT, DEVICE_ID_DATA_PROTOCOL});
    bool overTcp = false;
    {
        KsIntegerProperty* protocol = c.GetIntegerProperty(ID_DATA_PROTOCOL);
        auto lock = protocol->Lock();
        overTcp = protocol->Value(0) == 1;
    }
    const uint32_t port = IntegerU32(c, ID_DATA_PORT);

    auto info = std::make_unique<KsConnectionInfoEthernet>(
        configurationInfo->GetIpAddress(), port, std::string(), configurationInfo->GetType(),
        overTcp ? KsConnectionInfoEthernet::TRANSPORT_TCP : KsConnectionInfoEthernet::TRANSPORT_UDP, 0, 1000,
        std::string());
    info->SetDeviceType(0);
    info->SetReceiveBufferSize(100000);
    // Info and connection are released only after the cast succeeds, so the throw below still
    // frees both when the factory returns something other than a Tavrix protocol.
    std::unique_ptr<KestroConnection::KsConnection> created(
        KestroConnection::KsConnectionFactory::CreateConnection(info.get(), nullptr, 0));
    auto* protocol = dynamic_cast<KsProtocolTavrix*>(created.get());
    if (protocol == nullptr) {
        throw std::logic_error("Unable to create the data server connection");
    }
    info.release();
    created.release();
    // From here the sensor owns the data protocol through SetDataProtocol; the element header
    // version is forced before Connect.
    protocol->SetOwner(true);
    SetDataProtocol(std::unique_ptr<KsProtocolTavrix>(protocol), overTcp);
    protocol->ForceElementHeaderV1(true);
    protocol->Connect();
}

// ---- Exchanges on the configuration connection -----------------------------------

void KsSensorKestroAuto::GetCategoryProperties(uint32_t aCategory, uint16_t aRequestCode)
{
    Configuration();
    ReadyGuard ready(*this);
    mHelper->GetCategoryProperties(aCategory, aRequestCode);
}

void KsSensorKestroAuto::SetCategoryProperties(uint32_t aCategory, uint16_t aRequestCode)
{
    Configuration();
    ReadyGuard ready(*this);
    mHelper->SetCategoryProperties(aCategory, aRequestCode);
}

// Hands the caller the helper's locked protocol. The SetCategoryProperties overload below sends a
// category through such an object instead of taking a new one.
KestroConnection::KsProtocolTavrixHelper::LockedProtocol KsSensorKestroAuto::LockExchanges()
{
    Configuration();
    return mHelper->GetLockedProtocol();
}

void KsSensorKestroAuto::SetCategoryProperties(
    const KestroConnection::KsProtocolTavrixHelper::LockedProtocol& aExchange, uint32_t aCategory,
    uint16_t aRequestCode)
{
    Configuration();
    ReadyGuard ready(*this);
    mHelper->SendCategoryProperties(aExchange, aCategory, aRequestCode);
}

void KsSensorKestroAuto::MarkCategoryClean(uint32_t aCategory)
{
    mHelper->MarkCategoryClean(aCategory);
}

// Sends one read request that lists aDeviceIds as 2-byte values, checks the answer code against
// REQUEST_READ, and lets the protocol store the answer elements into aContainer. The locked
// protocol is held until return, for both the request and the answer.
void KsSensorKestroAuto::RequestProperties(KsPropertiesContainer* aContainer, std::vector<uint16_t> aDeviceIds)
{
    if (aContainer == nullptr) {
        throw std::invalid_argument("The properties container is null, please provide a valid KsPropertiesContainer.");
    }
    Configuration();
    ReadyGuard ready(*this);
    auto locked = mHelper->GetLockedProtocol();
    KsProtocolTavrix& protocol = *locked.mProtocol;
    protocol.StartRequest(REQUEST_READ);
    protocol.AddElement(ELEMENT_ID_LIST, static_cast<uint32_t>(aDeviceIds.size()), 2, aDeviceIds.data(), 2);
    protocol.SendRequest();
    protocol.ReadAnswer();
    protocol.CheckAnswerCode("Request properties", REQUEST_READ, 1);
    protocol.ReadElementsToProperties(aContainer);
}

void KsSensorKestroAuto::SendCommand(uint16_t aRequestCode, int aRetries)
{
    Configuration();
    ReadyGuard ready(*this);
    mHelper->SendCommand(aRequestCode, aRetries);
}

void KsSensorKestroAuto::SetProperties(KsPropertiesContainer* aContainer, std::vector<uint16_t> aDeviceIds,
                                       int aRetries)
{
    Configuration();
    ReadyGuard ready(*this);
    mHelper->SetProperties(aContainer, std::move(aDeviceIds), aRetries);
}

// Sends the if-ready command without retries, and does nothing while a guarded exchange has mReady
// cleared.
void KsSensorKestroAuto::SendCommandIfReady()
{
    if (mReady) {
        SendCommand(REQUEST_IF_READY, 0);
    }
}

void KsSensorKestroAuto::GetConfig()
{
    GetCategoryProperties(CONF, REQUEST_CONFIGURATION);
}

void KsSensorKestroAuto::SetConfig()
{
    SetCategoryProperties(CONF, REQUEST_SET_CONFIGURATION);
}

void KsSensorKestroAuto::WriteConfig()
{
    SendCommand(REQUEST_WRITE_CONFIGURATION, 0);
}

void KsSensorKestroAuto::RestoreConfig()
{
    SendCommand(REQUEST_RESTORE_CONFIGURATION, 0);
}

void KsSensorKestroAuto::GetCalib()
{
    GetCategoryProperties(CALIB, REQUEST_CALIBRATION);
}

void KsSensorKestroAuto::GetConstants()
{
    GetCategoryProperties(CONST, REQUEST_CONSTANTS);
    KsPropertiesContainer& c = *GetProperties();
    const uint32_t temperatureScale = IntegerU32(c, ID_TEMPERATURE_SCALE);
    GetResultStates()->GetProperties().GetFloatProperty(ID_SYSTEM_TEMPERATURE)->SetScale(temperatureScale);

    // The counts are held in 64 bits so their product cannot overflow. For example, 32 horizontal
    // x 8 vertical x 6 per channel gives 1536 records, which is then checked against
    // sMaxEchoRecords.
    uint64_t vertical = 0;
    uint64_t horizontal = 0;
    uint64_t perChannel = 0;
    {
        KsIntegerProperty* property = c.GetIntegerProperty(KsPropertyIds::ID_VERTICAL_SEGMENTS);
        auto lock = property->Lock();
        vertical = property->ValueT<uint16_t>(0);
    }
    {
        KsIntegerProperty* property = c.GetIntegerProperty(KsPropertyIds::ID_HORIZONTAL_SEGMENTS);
        auto lock = property->Lock();
        horizontal = property->ValueT<uint16_t>(0);
    }
    {
        KsIntegerProperty* property = c.GetIntegerProperty(KsPropertyIds::ID_MAX_ECHOES_PER_SEGMENT);
        auto lock = property->Lock();
        perChannel = property->ValueT<uint8_t>(0);
    }
    const uint64_t records = horizontal * vertical * perChannel;
    if (records > KsResultEchoes::sMaxEchoRecords) {
        throw std::length_error("Echo capacity " + std::to_string(records) + " (" + std::to_string(horizontal) +
                                " x " + std::to_string(vertical) + " x " + std::to_string(perChannel) +
                                ") above the limit of " + std::to_string(KsResultEchoes::sMaxEchoRecords));
    }
    KsResultEchoes& echoes = *GetResultEchoes();
    echoes.Init(IntegerU32(c, KsPropertyIds::ID_DISTANCE_SCALE), IntegerU32(c, ID_RAW_AMPLITUDE_SCALE),
                static_cast<uint32_t>(records));
    // Re-sized lists keep their old records: clear them whole next time.
    mRecordStates.clear();
    echoes.SetVChannelCount(static_cast<uint16_t>(vertical));
    echoes.SetHChannelCount(static_cast<uint16_t>(horizontal));
    {
        KsFloatProperty* fov = c.GetFloatProperty(KsPropertyIds::ID_VERTICAL_FOV);
        auto lock = fov->Lock();
        echoes.SetVerticalFov(fov->Value(0));
    }
    {
        KsFloatProperty* fov = c.GetFloatProperty(KsPropertyIds::ID_HORIZONTAL_FOV);
        auto lock = fov->Lock();
        echoes.SetHorizontalFov(fov->Value(0));
    }
    echoes.Swap();
    // The state results are initialised with the same temperature scale that the system
    // temperature property got above.
    GetResultStates()->Init(temperatureScale, 0);
    UpdateConstants();
}

void KsSensorKestroAuto::UpdateConstants()
{
    const uint32_t scale = IntegerU32(*GetProperties(), ID_TEMPERATURE_SCALE);
    GetResultStates()->GetProperties().GetFloatProperty(ID_SYSTEM_TEMPERATURE)->SetScale(scale);
}

void KsSensorKestroAuto::SetDataMask(uint32_t aMask)
{
    // The mask is stored in the base first and then converted and sent on the configuration link.
    // Without that link the call throws after the base already holds the new mask.
    KsSensor::SetDataMask(aMask);
    Configuration();
    mHelper->SetDataMask(ToDeviceDataMask(aMask));
}

void KsSensorKestroAuto::Reset(int aResetType, int aResetOptions, int /*aValue*/)
{
    // Type 2 restarts through a guarded command. Other types send a reset request on the locked
    // protocol, with no ReadyGuard, and only read its answer.
    if (aResetType == 2) {
        SendCommand(REQUEST_RESTART, 0);
        return;
    }
    Configuration();
    auto locked = mHelper->GetLockedProtocol();
    KsProtocolTavrix& protocol = *locked.mProtocol;
    protocol.StartRequest(REQUEST_RESET);
    // The option element is added when no options are given or when bit 0x2 or 0x4 is set; it
    // holds 3 if 0x4 is set and 1 otherwise. So options 0 and 0x2 give 1, 0x6 gives 3, and 0x8
    // alone gives no option element, only the zero element below.
    if (aResetOptions == 0 || (aResetOptions & 0x6) != 0) {
        const uint8_t option = (aResetOptions & 0x4) != 0 ? 3 : 1;
        protocol.AddElement(ELEMENT_RESET_OPTION, 1, 1, &option, 1);
    }
    if ((aResetOptions & 0x8) != 0) {
        const uint32_t zero = 0;
        protocol.AddElement(ELEMENT_RESET_ZERO, 1, 4, &zero, 4);
    }
    protocol.SendRequest();
    protocol.ReadAnswer();
}

uint8_t KsSensorKestroAuto::TxbTypeToFirmwareType(uint32_t aSectionId)
{
    // Maps a section id to a firmware type that UpdateFirmware accepts (0, 1 or 4); any other id
    // gives 255, which UpdateFirmware rejects as invalid.
    switch (aSectionId) {
    case 0x10000A: return 0;
    case 0x10000D: return 1;
    case 0x10000E: return 4;
    default: return 255;
    }
}

void KsSensorKestroAuto::UpdateFirmware(int aFirmwareType, KsFirmwareData& aData,
                                        KestroCore::KsIntegerProperty* aProgress, KestroCore::KsBoolProperty* aCancel)
{
    // Firmware types 0, 1 and 4 become transfer kinds 1, 2 and 7, which go into every transfer
    // request.
    uint8_t kind = 0;
    switch (aFirmwareType) {
    case 0: kind = 1; break;
    case 1: kind = 2; break;
    case 4: kind = 7; break;
    default: throw KestroException::TxException("Invalid firmware type: " + std::to_string(aFirmwareType));
    }
    const std::vector<uint8_t>& image = aData.mData;
    // The image size travels in 32 bits, so a larger image is refused before any exchange.
    if (image.size() > UINT32_MAX) {
        throw std::length_error("Firmware image too large");
    }
    Configuration();
    ReadyGuard ready(*this);
    auto locked = mHelper->GetLockedProtocol();
    KsProtocolTavrix& protocol = *locked.mProtocol;
    const auto checkAnswer = [&protocol](bool aFatal) {
        protocol.CheckAnswerCode("Update firmware error", REQUEST_TRANSFER, 2, aFatal);
    };
    // The start request carries the CRC16 of the whole image, the kind, the size and a zero start
    // element; its answer may set the block length.
    const uint16_t crc = KestroConnection::TxComputeCRC16(image.data(), image.size());
    const uint32_t size = static_cast<uint32_t>(image.size());
    const uint32_t zero = 0;

    protocol.StartRequest(REQUEST_TRANSFER);
    protocol.AddElement(ELEMENT_CRC, 1, 2, &crc, 2);
    protocol.AddElement(ELEMENT_TRANSFER_KIND, 1, 1, &kind, 1);
    protocol.AddElement(ELEMENT_IMAGE_SIZE, 1, 4, &size, 4);
    protocol.AddElement(ELEMENT_TRANSFER_START, 1, 4, &zero, 4);
    protocol.SendRequest();
    protocol.ReadAnswer();
    checkAnswer(false);

    // With no answer element the default stays. An ELEMENT_BLOCK_LENGTH element replaces it, and a
    // length of 0 from it, or any length above 0xFFFF, aborts the transfer.
    uint32_t blockLength = DEFAULT_BLOCK_LENGTH;
    bool hadElements = false;
    while (protocol.ReadElement()) {
        hadElements = true;
        if (protocol.GetElementId() == ELEMENT_BLOCK_LENGTH) {
            uint32_t value = 0;
            protocol.PushElementDataToBuffer(&value, 1, 4, 4);
            blockLength = value;
        }
    }
    if ((hadElements && blockLength == 0) || blockLength > MAX_BLOCK_LENGTH) {
        throw KestroException::TxException("Transfert block length invalid(" + std::to_string(blockLength) + ").");
    }

    // A 2500-byte image with 1024-byte blocks sends blocks at offsets 0, 1024 and 2048, holding
    // 1024, 1024 and 452 bytes, and reports 0, 40 and 81 percent. The break after the last block
    // stops offset from being advanced past size, which could wrap near UINT32_MAX.
    for (uint32_t offset = 0; offset < size; offset += blockLength) {
        // Cancel is checked before each block. After a cancel the loop ends, progress is still set
        // to 100, and the end-of-transfer request below is still sent.
        if (aCancel != nullptr) {
            auto lock = aCancel->Lock();
            if (aCancel->Count() > 0 && aCancel->Value(0)) {
                break;
            }
        }
        const uint32_t count = std::min(blockLength, size - offset);
        protocol.StartRequest(REQUEST_TRANSFER);
        protocol.AddElement(ELEMENT_TRANSFER_KIND, 1, 1, &kind, 1);
        protocol.AddElement(ELEMENT_BLOCK, count, 1, image.data() + offset, 1);
        protocol.SendRequest();
        protocol.ReadAnswer();
        checkAnswer(false);
        if (aProgress != nullptr) {
            const auto percent = static_cast<uint8_t>(static_cast<int>(offset * 100.0 / size));
            aProgress->SetValueLocked(0, percent);
        }
        if (size - offset <= blockLength) {
            break;
        }
    }

    if (aProgress != nullptr) {
        aProgress->SetValueLocked(0, 100);
    }
    protocol.StartRequest(REQUEST_TRANSFER);
    protocol.AddElement(ELEMENT_TRANSFER_KIND, 1, 1, &kind, 1);
    protocol.AddElement(ELEMENT_TRANSFER_END, 1, 4, &zero, 4);
    protocol.SendRequest();
    // A non-fatal TxComException while reading the end answer uses up one retry; a fatal one, or
    // any error after the last retry, is rethrown. Only this final answer check passes true to
    // CheckAnswerCode.
    int retries = END_OF_TRANSFER_RETRIES;
    for (;;) {
        try {
            protocol.ReadAnswer();
            break;
        } catch (const TxComException& e) {
            if (e.IsFatal() || retries <= 0) {
                throw;
            }
            --retries;
        }
    }
    checkAnswer(true);
}

// ---- Data --------------------------------------------------------------------------

bool KsSensorKestroAuto::GetData()
{
    KsProtocolTavrix& data = Data();
    // An empty mask is first set to states plus echoes; SetDataMask also sends that mask to the
    // device.
    if (GetDataMask() == 0) {
        SetDataMask(DATA_MASK_STATES | DATA_MASK_ECHOES);
    }
    // Over UDP no request is sent: each call reads and handles one answer.
    if (!mDataServerTcp) {
        data.ReadAnswer();
        return ProcessDataAnswer(data.GetRequestCode());
    }
    // Over TCP each pending kind is requested in turn, echoes before states, and answers are read
    // until a handler sets mAnswerComplete. The result is true if any handled answer returned
    // true.
    uint32_t pending = GetDataMask();
    if (pending == 0) {
        return false;
    }
    bool published = false;
    do {
        if (!RequestNextData(pending)) {
            break;
        }
        mAnswerComplete = false;
        while (!mAnswerComplete) {
            data.ReadAnswer();
            published = ProcessDataAnswer(data.GetRequestCode()) || published;
        }
    } while (pending != 0);
    return published;
}

bool KsSensorKestroAuto::RequestNextData(uint32_t& aPending)
{
    // Picks echoes before states, clears that bit from aPending and sends an empty request for it,
    // or returns false when neither bit is set. A mask of states and echoes thus gives an echo
    // request, then a read request, then false.
    uint16_t code = 0;
    if ((aPending & DATA_MASK_ECHOES) != 0) {
        code = REQUEST_ECHOES;
        aPending &= ~uint32_t{DATA_MASK_ECHOES};
    } else if ((aPending & DATA_MASK_STATES) != 0) {
        code = REQUEST_READ;
        aPending &= ~uint32_t{DATA_MASK_STATES};
    } else {
        return false;
    }
    KsProtocolTavrix& data = Data();
    data.StartRequest(code);
    data.SendRequest();
    return true;
}

bool KsSensorKestroAuto::ProcessDataAnswer(uint16_t aRequestCode)
{
    switch (aRequestCode) {
    case REQUEST_ECHOES: return ProcessEchoes();
    case REQUEST_READ: return ProcessStates();
    // Answers with any other request code are dropped and yield false.
    default: return false;
    }
}

bool KsSensorKestroAuto::GetEchoes()
{
    // Always false; echoes arrive through GetData instead.
    return false;
}

void KsSensorKestroAuto::GetStates()
{
}

KsSensorKestroAuto::EchoPlan KsSensorKestroAuto::PlanEchoes()
{
    KsProtocolTavrix& data = Data();
    KsResultEchoes& echoes = *GetResultEchoes();
    EchoPlan plan;
    // Every element of the answer is collected first. The loop below only checks, and throws at
    // the first element ProcessEchoes could not store, before any echo result changes.
    while (data.ReadElement()) {
        plan.mElements.push_back(
            DataElement{data.GetElementId(), data.GetElementCount(), data.GetElementSize(), data.GetElementData()});
    }

    // The decoding below, run on copies of the frame state, so that a refused
    // answer leaves the echo results untouched.
    const uint64_t records = echoes.GetEchoes(0).Capacity();
    // Before the constants are read the sides have neither records nor a
    // frame timestamp.
    const bool sized = echoes.IsInitialized();
    uint32_t set = sized ? echoes.GetTimestamp(0) : 0;
    uint32_t get = sized ? echoes.GetTimestamp(1) : 0;
    uint64_t count = echoes.GetEchoCount(0);
    uint64_t first = 0;
    bool newFrame = false;
    bool ignore = false;
    KsPropertiesContainer* setProperties = echoes.GetBuffer()->GetProperties(0);
    // needValues requires at least aValues values, each no wider than the field it goes into.
    // needProperty requires the set side's container to hold the property that the element writes.
    const auto needValues = [](const DataElement& aElement, uint32_t aValues, uint32_t aFieldSize) {
        if (aElement.mCount < aValues) {
            throw std::runtime_error("Echo answer element " + Hex(aElement.mId) + " holds " +
                                     std::to_string(aElement.mCount) + " value(s), " + std::to_string(aValues) +
                                     " needed");
        }
        if (aElement.mSize > aFieldSize) {
            ThrowPushMismatch();
        }
    };
    const auto needProperty = [setProperties](const DataElement& aElement, uint32_t aId) {
        if (setProperties == nullptr || setProperties->FindProperty(aId) == nullptr) {
            throw std::runtime_error("Echo answer element " + Hex(aElement.mId) + " has no echo-result property " +
                                     Hex(aId));
        }
    };
    for (const DataElement& element : plan.mElements) {
        // Skips the same elements that ProcessEchoes skips after an ignored timestamp.
        if (ignore && element.mId != ELEMENT_LAST) {
            continue;
        }
        size_t offset = 0;
        uint32_t fieldSize = 0;
        switch (element.mId) {
        case ELEMENT_LAST: needValues(element, 1, 1); break;
        case ELEMENT_TIMESTAMP: {
            needValues(element, 1, 4);
            if (!sized) {
                throw std::runtime_error("Echo answer element 0x1050: no echo records before the constants are read");
            }
            const auto timestamp = static_cast<uint32_t>(LoadValue(element.mData, element.mSize, 0));
            // set and get follow the same Decide outcomes that ProcessEchoes reaches on the real
            // sides.
            switch (Decide(timestamp, set, get)) {
            case TimestampAction::Restart:
                newFrame = true;
                set = timestamp;
                break;
            case TimestampAction::Ignore: ignore = true; break;
            case TimestampAction::Continue: break;
            case TimestampAction::NewFrame:
                if (set > get) {
                    // The swap brings the published side back as the set side.
                    std::swap(set, get);
                    count = echoes.GetEchoCount(1);
                }
                newFrame = true;
                set = timestamp;
                break;
            }
            break;
        }
        case ELEMENT_RANGE: {
            needValues(element, 2, 4);
            first = LoadValue(element.mData, element.mSize, 0);
            const uint64_t added = LoadValue(element.mData, element.mSize, 1);
            if (first + added > records) {
                throw std::runtime_error("Echo answer element 0x2501: range " + std::to_string(first) + " + " +
                                         std::to_string(added) + " beyond the " + std::to_string(records) +
                                         " echo records");
            }
            // A new frame starts its count at the range's added records; otherwise they add to the
            // count so far. With 1536 records, count 1000 and range (1000, 600) already fail the
            // check above, because 1600 exceeds 1536.
            const uint64_t total = newFrame ? added : count + added;
            if (total > records) {
                throw std::runtime_error("Echo answer element 0x2501: echo count " + std::to_string(total) +
                                         " above the " + std::to_string(records) + " echo records");
            }
            count = total;
            break;
        }
        case ELEMENT_ECHO_1A1C:
            needValues(element, 1, 8);
            needProperty(element, ID_ECHO_1A1C);
            break;
        case ELEMENT_ECHO_1A1A:
            needValues(element, 1, 8);
            needProperty(element, ID_ECHO_TIME_USEC);
            break;
        case ELEMENT_ECHO_1A21:
            needValues(element, 1, 4);
            needProperty(element, ID_ECHO_1A21);
            break;
        case ELEMENT_ECHO_1A16: needProperty(element, ID_ECHO_1A16); break;
        default:
            if (EchoField(element.mId, offset, fieldSize)) {
                if (element.mSize > fieldSize) {
                    ThrowPushMismatch();
                }
                // Values are written from record first onward, so all of them must fall within the
                // records.
                if (first + element.mCount > records) {
                    throw std::runtime_error("Echo answer element " + Hex(element.mId) + ": " +
                                             std::to_string(element.mCount) + " values from record " +
                                             std::to_string(first) + " beyond the " + std::to_string(records) +
                                             " echo records");
                }
            }
            break;
        }
    }
    return plan;
}

bool KsSensorKestroAuto::ProcessEchoes()
{
    // Applies a checked echo answer to the set side. Timestamps may publish the previous frame and
    // start a new one, ranges set the record count, per-echo elements fill record fields, and a
    // non-zero ELEMENT_LAST publishes the frame. Returns false for a no-data, empty or ignored
    // answer and true otherwise.
    KsProtocolTavrix& data = Data();
    const uint16_t answerCode = data.GetAnswerCode();
    if (answerCode == ANSWER_NO_DATA) {
        mAnswerComplete = true;
        return false;
    }
    if (answerCode != 0) {
        throw TxComException("Error processing echoes - Answer code(" + std::to_string(answerCode) + ")",
                             answerCode, false);
    }
    KsResultEchoes& echoes = *GetResultEchoes();
    // PlanEchoes throws on any element it cannot apply, so the loop below runs only on answers
    // that can be stored in full.
    const EchoPlan plan = PlanEchoes();
    if (plan.mElements.empty()) {
        // An answer with no elements empties the set side and ends the exchange.
        echoes.SetEchoCount(0);
        mAnswerComplete = true;
        return false;
    }

    uint8_t last = 0;
    bool newFrame = false;
    bool ignore = false;
    uint64_t first = 0;
    for (size_t index = 0; index < plan.mElements.size(); ++index) {
        const DataElement& element = plan.mElements[index];
        if (ignore && element.mId != ELEMENT_LAST) {
            continue;
        }
        size_t offset = 0;
        uint32_t fieldSize = 0;
        switch (element.mId) {
        case ELEMENT_LAST:
            // A non-zero value ends the exchange in GetData and publishes the frame after the
            // loop.
            last = static_cast<uint8_t>(LoadValue(element.mData, element.mSize, 0));
            mAnswerComplete = last != 0;
            break;
        case ELEMENT_TIMESTAMP: {
            const auto timestamp = static_cast<uint32_t>(LoadValue(element.mData, element.mSize, 0));
            switch (Decide(timestamp, echoes.GetTimestamp(0), echoes.GetTimestamp(1))) {
            case TimestampAction::Restart:
                newFrame = true;
                echoes.SetTimestamp(timestamp);
                break;
            case TimestampAction::Ignore: ignore = true; break;
            case TimestampAction::Continue: break;
            case TimestampAction::NewFrame:
                // The set side is published first only when it holds a newer frame than the get
                // side. After that swap, the new timestamp goes to the side that was published
                // before.
                if (echoes.GetTimestamp(0) > echoes.GetTimestamp(1)) {
                    PublishFrame();
                }
                newFrame = true;
                echoes.SetTimestamp(timestamp);
                break;
            }
            break;
        }
        case ELEMENT_RANGE: {
            first = LoadValue(element.mData, element.mSize, 0);
            const auto added = static_cast<uint32_t>(LoadValue(element.mData, element.mSize, 1));
            KestroConnection::EchoBuffer& frame = echoes.GetEchoes(0);
            // The first range after a new timestamp resets the count and marks the side's earlier
            // records stale; later ranges add to the count.
            if (newFrame) {
                echoes.SetEchoCount(added);
                StartCleanFrame(frame);
            } else {
                echoes.SetEchoCount(frame.Count() + added);
            }
            break;
        }
        case ELEMENT_ECHO_1A1C:
            echoes.SetPropertyValue(ID_ECHO_1A1C, 0, boost::any(LoadValue(element.mData, element.mSize, 0)));
            break;
        case ELEMENT_ECHO_1A1A:
            echoes.SetPropertyValue(ID_ECHO_TIME_USEC, 0, boost::any(LoadValue(element.mData, element.mSize, 0)));
            break;
        case ELEMENT_ECHO_1A21:
            echoes.SetPropertyValue(
                ID_ECHO_1A21, 0, boost::any(static_cast<uint32_t>(LoadValue(element.mData, element.mSize, 0))));
            break;
        case ELEMENT_ECHO_1A16:
            echoes.GetBuffer()->SetPropertyRawStorage(ID_ECHO_1A16, element.mData, element.mCount, element.mSize);
            break;
        default:
            // Elements with no values are skipped. When this element starts a run of all five
            // per-echo elements, the records are written whole; index then moves on by four and
            // the loop's own step skips the fifth.
            if (EchoField(element.mId, offset, fieldSize) && element.mCount > 0) {
                KestroConnection::EchoBuffer& frame = echoes.GetEchoes(0);
                if (WriteWholeRecords(plan, index, first)) {
                    index += 4;
                    break;
                }
                // Otherwise stale records up to the end of this range are zeroed first, so fields
                // this answer does not carry read as zero, and then only this one field is copied.
                ClearBelow(frame, first + element.mCount);
                auto* field = reinterpret_cast<uint8_t*>(frame.Records().data() + first) + offset;
                switch (fieldSize) {
                case 2: CopyIntoField<2>(field, element.mData, element.mCount, element.mSize); break;
                case 4: CopyIntoField<4>(field, element.mData, element.mCount, element.mSize); break;
                default: CopyIntoField<8>(field, element.mData, element.mCount, element.mSize); break;
                }
            }
            break;
        }
    }
    // An ignored frame is not published, whatever ELEMENT_LAST held.
    if (ignore) {
        return false;
    }
    if (last != 0) {
        PublishFrame();
    }
    return true;
}

bool KsSensorKestroAuto::WriteWholeRecords(const EchoPlan& aPlan, size_t aIndex, uint64_t aFirst)
{
    // The five per-echo elements next to each other, each once, with the
    // records' own value sizes and one count: every field a record gets, so
    // the records are written whole (the other fields empty).
    if (aIndex + 5 > aPlan.mElements.size()) {
        return false;
    }
    // fields is indexed by the id minus ELEMENT_CHANNELS: channels, flags, amplitudes, distances,
    // echo times. A repeated id fails the match, and the caller falls back to copying field by
    // field.
    const uint8_t* fields[5] = {};
    const uint32_t count = aPlan.mElements[aIndex].mCount;
    for (size_t i = aIndex; i < aIndex + 5; ++i) {
        const DataElement& element = aPlan.mElements[i];
        size_t offset = 0;
        uint32_t size = 0;
        if (!EchoField(element.mId, offset, size) || element.mSize != size || element.mCount != count) {
            return false;
        }
        const size_t slot = element.mId - ELEMENT_CHANNELS;
        if (fields[slot] != nullptr) {
            return false;
        }
        fields[slot] = element.mData;
    }
    KestroConnection::EchoBuffer& frame = GetResultEchoes()->GetEchoes(0);
    // The records before this range that are still stale are cleared first.
    ClearBelow(frame, aFirst);
    // Records first to first + count - 1 get all five fields copied and the remaining fields
    // zeroed, so mCleared can then cover them without a memset.
    KestroConnection::KsEcho* records = frame.Records().data() + aFirst;
    for (uint32_t i = 0; i < count; ++i) {
        KestroConnection::KsEcho& record = records[i];
        std::memcpy(&record.mChannelIndex, fields[0] + static_cast<size_t>(i) * 2, 2);
        std::memcpy(&record.mFlags, fields[1] + static_cast<size_t>(i) * 4, 4);
        std::memcpy(&record.mAmplitude, fields[2] + static_cast<size_t>(i) * 4, 4);
        std::memcpy(&record.mDistance, fields[3] + static_cast<size_t>(i) * 4, 4);
        std::memcpy(&record.mTimestamp, fields[4] + static_cast<size_t>(i) * 8, 8);
        record.mBase = 0;
        record.mX = 0.0f;
        record.mY = 0.0f;
        record.mZ = 0.0f;
    }
    RecordState& state = StateOf(frame);
    state.mCleared = std::max<size_t>(state.mCleared, aFirst + count);
    return true;
}

KsSensorKestroAuto::RecordState& KsSensorKestroAuto::StateOf(const KestroConnection::EchoBuffer& aList)
{
    // State is kept per record list, keyed by the list's address. A list seen for the first time
    // counts every record up to its capacity as stale, so its first clear zeroes them all.
    const auto found = mRecordStates.find(&aList);
    if (found != mRecordStates.end()) {
        return found->second;
    }
    RecordState& state = mRecordStates[&aList];
    state.mCleared = 0;
    state.mStale = aList.Capacity();
    return state;
}

void KsSensorKestroAuto::StartCleanFrame(const KestroConnection::EchoBuffer& aList)
{
    // At a new frame, whichever is largest of the cleared end, the stale end and the count becomes
    // the stale end, and nothing counts as cleared. For example, cleared 300, stale 200 and count
    // 250 give stale 300 and cleared 0.
    RecordState& state = StateOf(aList);
    state.mStale = std::max({state.mStale, state.mCleared, static_cast<size_t>(aList.Count())});
    state.mCleared = 0;
}

void KsSensorKestroAuto::ClearBelow(KestroConnection::EchoBuffer& aList, size_t aEnd)
{
    // An echo record of zero bytes is an empty record.
    static_assert(std::is_trivially_copyable_v<KestroConnection::KsEcho>);
    // Zeroes only the records from mCleared up to the lowest of aEnd, mStale and the list size;
    // records from mStale on hold nothing to clear. With cleared 0, stale 100 and aEnd 250,
    // records 0 to 99 are zeroed and cleared becomes 250.
    RecordState& state = StateOf(aList);
    if (aEnd <= state.mCleared) {
        return;
    }
    const std::span<KestroConnection::KsEcho> records = aList.Records();
    const size_t end = std::min({aEnd, state.mStale, records.size()});
    if (end > state.mCleared) {
        std::memset(static_cast<void*>(records.data() + state.mCleared), 0,
                    (end - state.mCleared) * sizeof(KestroConnection::KsEcho));
    }
    // mCleared moves to aEnd even past mStale or the list size, so those records count as written
    // or empty.
    state.mCleared = aEnd;
}

void KsSensorKestroAuto::PublishFrame()
{
    // Before publishing, every stale record left from earlier frames is zeroed, and the side then
    // counts as clean up to the larger of its cleared end and its count. Cartesian coordinates are
    // computed on the set side before Swap exchanges the sides.
    KsResultEchoes& echoes = *GetResultEchoes();
    KestroConnection::EchoBuffer& frame = echoes.GetEchoes(0);
    RecordState& state = StateOf(frame);
    ClearBelow(frame, state.mStale);
    // From here on the records up to the count (their coordinates) and those
    // written hold values.
    state.mCleared = std::max(state.mCleared, static_cast<size_t>(frame.Count()));
    state.mStale = state.mCleared;
    ComputeCartesianEchoes();
    echoes.Swap();
}

bool KsSensorKestroAuto::ProcessStates()
{
    // Every state answer completes its exchange. An answer is applied only if its first element is
    // a non-zero timestamp that differs from the stored one; the remaining elements then go into
    // the state properties and NEW_DATA is emitted. Of two answers both stamped 5000, only the
    // first is applied.
    mAnswerComplete = true;
    KsProtocolTavrix& data = Data();
    const uint16_t answerCode = data.GetAnswerCode();
    if (answerCode == ANSWER_NO_DATA) {
        return false;
    }
    if (answerCode != 0) {
        throw TxComException("Error processing states - Answer code(" + std::to_string(answerCode) + ")",
                             answerCode, false);
    }
    if (!data.ReadElement() || data.GetElementId() != ELEMENT_TIMESTAMP) {
        return false;
    }
    if (data.GetElementCount() == 0) {
        throw std::runtime_error("State answer element 0x1050 holds no value");
    }
    // Values wider than 4 bytes are refused, because the timestamp is kept in 32 bits.
    if (data.GetElementSize() > 4) {
        ThrowPushMismatch();
    }
    const auto timestamp = static_cast<uint32_t>(LoadValue(data.GetElementData(), data.GetElementSize(), 0));
    KestroConnection::KsResultStates& states = *GetResultStates();
    if (timestamp == 0 || timestamp == states.GetTimestamp()) {
        return false;
    }
    states.SetTimestamp(timestamp);
    data.ReadElementsToProperties(&states.GetProperties());
    states.EmitSignal(KestroCore::KsObject::NEW_DATA, nullptr);
    return true;
}

} // namespace KestroDevice

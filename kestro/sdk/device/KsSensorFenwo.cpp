/*
 * Drives a Fenwo sensor over Ethernet through two Tavrix connections: a configuration connection
 * passed in at construction, and a data connection that ConnectDataServer creates and owns.
 * Requests, answers, constants and commands go over the configuration connection. Echo frames are
 * pushed on the data connection, and GetData decodes them into the result echoes. In auxiliary
 * data-server mode only the data connection is used, and configuration exchanges return without
 * doing anything. The identification UDP exchange and the IP broadcast read their ports and sender
 * from statics shared by every instance and guarded by one mutex. IdleGuard clears mIdle during
 * each exchange so that RequestStates does not send a request while one is in progress.
 */
#include "device/KsSensorFenwo.h"

#include "connection/KsChecksums.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"
#include "connection/KsProtocolTavrixEthernet.h"
#include "connection/TxComException.h"
#include "connection/TxNotConnectedException.h"
#include "connection/TxTimeoutException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsBufferProperty.h"
#include "core/KsEcho.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "core/KsUtils.h"
#include "device/KsPropertyIds.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace KestroDevice {

using KestroConnection::KsConnectionInfoEthernet;
using KestroConnection::KsEthernet;
using KestroConnection::KsProtocolTavrix;
using KestroConnection::KsProtocolTavrixEthernet;
using KestroCore::KsBitFieldProperty;
using KestroCore::KsBoolProperty;
using KestroCore::KsBufferProperty;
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

constexpr uint16_t REQUEST_GET = 0x0002;
constexpr uint16_t REQUEST_SET = 0x0003;
constexpr uint16_t REQUEST_RESET = 0x0005;
constexpr uint16_t REQUEST_TRANSFER = 0x0007;
constexpr uint16_t REQUEST_IDENTIFICATION = 0x0011;
constexpr uint16_t REQUEST_CONSTANTS = 0x7000;
constexpr uint16_t REQUEST_CALIBRATION = 0x7002;
constexpr uint16_t REQUEST_CONFIGURATION = 0x7006;
constexpr uint16_t REQUEST_SET_CONFIGURATION = 0x7007;
constexpr uint16_t REQUEST_WRITE_CONFIGURATION = 0x7008;
constexpr uint16_t REQUEST_RESTART = 0x7011;
constexpr uint16_t PUSHED_ECHOES = 0x0020;

constexpr uint16_t ELEMENT_ID_LIST = 0x0070;
constexpr uint16_t ELEMENT_RESET_OPTION = 0x1048;
constexpr uint16_t ELEMENT_DATA_MASK = 0x106E;
constexpr uint16_t ELEMENT_IMAGE = 0x0003;

constexpr uint32_t ID_MAX_DETECTIONS_PER_SEGMENT = 0x1024;
constexpr uint32_t ID_RAW_AMPLITUDE_SCALE = 0x1002;
constexpr uint32_t ID_TEMPERATURE_SCALE = 0x1017;
constexpr uint32_t ID_THRESHOLD_LIMITS = 0x1018;
constexpr uint32_t ID_THRESHOLD_OFFSET = 0x610007;
constexpr uint32_t ID_AMPLI_CALIBRATION = 0x11002;
constexpr uint32_t ID_NEGOTIATION_MODE = 0xF05;
constexpr uint32_t ID_BOARD_TEMPERATURE = 0x1A03;

// These are the device ids that GetConstants asks for by id list after the constants request.
// 0x01B0 is also the device id given to the horizontal segment count in InitProperties.
const uint16_t sConstantDeviceIds[] = {0x00E0, 0x01B0, 0x1004, 0x1005, 0x1006, 0x100A, 0x1013, 0x100E, 0x1047};
const uint16_t sStateDeviceIds[] = {0x104A, 0x1011, 0x100F};

// Guards sPorts and sIpSender, which every instance shares. Readers copy the value under the lock
// and use the copy outside it.
std::mutex sPortsMutex;
KsSensorFenwo::Ports sPorts;
KsSensorFenwo::IpConfigurationSender sIpSender;

template <typename P, typename... A>
void Add(KsPropertiesContainer& aContainer, A&&... aArgs)
{
    auto property = std::make_unique<P>(std::forward<A>(aArgs)...);
    aContainer.AddProperty(property.get(), false);
    property.release();
}

uint16_t Load16(const uint8_t* aBytes)
{
    // Little-endian: bytes {0x11, 0x00} give 0x0011.
    return static_cast<uint16_t>(aBytes[0] | (aBytes[1] << 8));
}

uint32_t Load32(const uint8_t* aBytes)
{
    return static_cast<uint32_t>(aBytes[0]) | (static_cast<uint32_t>(aBytes[1]) << 8) |
           (static_cast<uint32_t>(aBytes[2]) << 16) | (static_cast<uint32_t>(aBytes[3]) << 24);
}

int64_t IntegerValue(KsPropertiesContainer& aContainer, uint32_t aId)
{
    return aContainer.GetIntegerProperty(aId)->ValueLocked(0);
}

std::string HexLower(uint32_t aValue)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // The do-while emits at least one digit, so 0 gives "0". 0x1A2 gives "1a2".
    do {
        text.insert(text.begin(), digits[aValue & 0xF]);
        aValue >>= 4;
    } while (aValue != 0);
    return text;
}

} // namespace

void KsSensorFenwo::SetIpConfigurationSender(const IpConfigurationSender& aSender)
{
    std::lock_guard<std::mutex> lock(sPortsMutex);
    sIpSender = aSender;
}

std::vector<uint8_t> KsSensorFenwo::BuildIpConfigurationPacket(const std::string& aSerialNumber, uint8_t aIpMode,
                                                               uint8_t aStorage, uint8_t aNegotiationMode,
                                                               const std::string& aAddress,
                                                               const std::string& aNetmask,
                                                               const std::string& aGateway)
{
    // The checks run in this order, so a bad mode is reported before a missing address or serial
    // number.
    if (aIpMode > 1) {
        throw std::logic_error("Incorrect IP mode.");
    }
    if (aStorage > 1) {
        throw std::logic_error("Incorrect storage configuration.");
    }
    // These are the same five values as the negotiation mode's enum pairs in InitProperties.
    if (aNegotiationMode != 1 && aNegotiationMode != 2 && aNegotiationMode != 4 && aNegotiationMode != 8 &&
        aNegotiationMode != 16) {
        throw std::logic_error("Incorrect Ethernet negotiation mode.");
    }
    const bool isStatic = aIpMode == 1;
    if (isStatic && (aAddress.empty() || aNetmask.empty() || aGateway.empty())) {
        throw std::logic_error("Need to set ip configuration when using static mode.");
    }
    // A serial number of up to 32 bytes fills offsets 16 to 47 and stays clear of the address at
    // 48. The rest of the field stays zero.
    if (aSerialNumber.size() > 32) {
        throw std::overflow_error("Serial number is too long");
    }
    if (aSerialNumber.empty()) {
        throw std::invalid_argument("Please set a serial number or input \"Everyone\" wihtout the quotes if you want "
                                    "to reset all devices");
    }
    std::vector<uint8_t> packet(IP_CONFIGURATION_SIZE, 0);
    packet[0] = 1;
    packet[2] = 0x01;
    packet[4] = static_cast<uint8_t>(IP_CONFIGURATION_SIZE);
    packet[8] = aIpMode;
    packet[9] = aStorage;
    packet[10] = aNegotiationMode;
    std::copy(aSerialNumber.begin(), aSerialNumber.end(), packet.begin() + 16);
    if (isStatic) {
        // The value holds the first number in its lowest-addressed byte:
        // stored as it is, it is in network order.
        const auto store = [&packet](size_t aOffset, const std::string& aText) {
            const uint32_t value = KestroCore::IpStringToValue(aText);
            std::memcpy(packet.data() + aOffset, &value, 4);
        };
        store(48, aAddress);
        store(56, aGateway);
        store(64, aNetmask);
    }
    return packet;
}

void KsSensorFenwo::SetIpConfiguration(const std::string& aSerialNumber, uint8_t aIpMode, uint8_t aStorage,
                                       uint8_t aNegotiationMode, const std::string& aAddress,
                                       const std::string& aNetmask, const std::string& aGateway)
{
    const std::vector<uint8_t> packet =
        BuildIpConfigurationPacket(aSerialNumber, aIpMode, aStorage, aNegotiationMode, aAddress, aNetmask, aGateway);
    IpConfigurationSender sender;
    {
        std::lock_guard<std::mutex> lock(sPortsMutex);
        // The sender is copied so that the broadcast runs without holding the shared mutex.
        sender = sIpSender;
    }
    // A sender function left unset falls back to the default: all broadcast sockets for opening,
    // and a sendto to the broadcast address on the discovery port for sending.
    if (!sender.mOpen) {
        sender.mOpen = [] { return KsEthernet::OpenBroadcastSockets(); };
    }
    if (!sender.mSend) {
        sender.mSend = [](const KsEthernet::BroadcastSocket& aSocket, const std::vector<uint8_t>& aPacket) {
            sockaddr_in target{};
            target.sin_family = AF_INET;
            target.sin_port = htons(KsEthernet::GetDiscoveryPort());
            target.sin_addr.s_addr = htonl(INADDR_BROADCAST);
            const ssize_t sent = ::sendto(aSocket.mSocket, aPacket.data(), aPacket.size(), 0,
                                          reinterpret_cast<const sockaddr*>(&target), sizeof(target));
            // A send counts as successful only if every byte of the packet left in one datagram.
            return sent == static_cast<ssize_t>(aPacket.size());
        };
    }
    const std::vector<KsEthernet::BroadcastSocket> sockets = sender.mOpen();
    struct Closer
    {
        const std::vector<KsEthernet::BroadcastSocket>& mSockets;
        // Closes every opened socket even when SendOnEverySocket throws. An error while closing
        // one socket is swallowed so the others still get closed.
        ~Closer()
        {
            for (const KsEthernet::BroadcastSocket& socket : mSockets) {
                try {
                    KsEthernet::CloseSocket(socket.mSocket);
                } catch (...) {
                }
            }
        }
    } closer{sockets};
    KsEthernet::SendOnEverySocket(sockets,
                                  [&](const KsEthernet::BroadcastSocket& aSocket) { return sender.mSend(aSocket, packet); });
}

// Clears the idle flag for the duration of one exchange.
class KsSensorFenwo::IdleGuard
{
public:
    explicit IdleGuard(KsSensorFenwo& aSensor)
        : mSensor(aSensor)
    {
        // While false, RequestStates sends nothing. The destructor sets it back to true on every
        // exit path, including a throw.
        mSensor.mIdle = false;
    }
    ~IdleGuard() { mSensor.mIdle = true; }
    IdleGuard(const IdleGuard&) = delete;
    IdleGuard& operator=(const IdleGuard&) = delete;

private:
    KsSensorFenwo& mSensor;
};

void KsSensorFenwo::SetPorts(const Ports& aPorts)
{
    std::lock_guard<std::mutex> lock(sPortsMutex);
    sPorts = aPorts;
}

KsSensorFenwo::Ports KsSensorFenwo::GetPorts()
{
    std::lock_guard<std::mutex> lock(sPortsMutex);
    return sPorts;
}

std::optional<KsSensorFenwo::Identification>
KsSensorFenwo::DecodeIdentificationReply(const uint8_t* aBytes, size_t aSize, const std::string& aSenderAddress,
                                         uint16_t aSenderPort, const std::string& aSensorAddress,
                                         uint16_t aSensorPort)
{
    // Only a datagram of exactly the reply size is accepted. ReadIdentification's buffer is one
    // byte larger, so a longer datagram fails here instead of being cut down to fit.
    if (aBytes == nullptr || aSize != IDENTIFICATION_REPLY_SIZE) {
        return std::nullopt;
    }
    if (aSenderAddress != aSensorAddress) {
        return std::nullopt;
    }
    // The sender port must lie in [sensor port, sensor port + IDENTIFICATION_PORT_SPAN]. The sum
    // is done in 32 bits so a sensor port near 65535 cannot wrap around.
    if (aSenderPort < aSensorPort || uint32_t{aSenderPort} > uint32_t{aSensorPort} + IDENTIFICATION_PORT_SPAN) {
        return std::nullopt;
    }
    if (Load16(aBytes) != 1 || Load16(aBytes + 2) != 0 || Load32(aBytes + 4) != IDENTIFICATION_REPLY_SIZE ||
        Load16(aBytes + 8) != REQUEST_IDENTIFICATION || Load16(aBytes + 52) != 1 || aBytes[167] != 0 ||
        aBytes[231] != 0) {
        return std::nullopt;
    }
    Identification identification;
    identification.mFpgaVersion[0] = aBytes[50];
    identification.mFpgaVersion[1] = aBytes[51];
    identification.mFirmwareVersion = Load16(aBytes + 54);
    const uint8_t* text = aBytes + 232;
    // The part number is at most 32 bytes and stops at the first zero byte.
    identification.mSoftwarePartNumber.assign(text, std::find(text, text + 32, uint8_t{0}));
    return identification;
}

KsSensorFenwo::KsSensorFenwo(KestroConnection::KsConnection* aConnection, bool aAuxiliaryDataServerMode)
    : KsSensor(aConnection, nullptr)
    , mIdle(!aAuxiliaryDataServerMode)
    , mAuxiliary(aAuxiliaryDataServerMode)
{
    InitProperties();
    if (mAuxiliary && aConnection != nullptr && aConnection->IsConnected()) {
        // The check runs after InitProperties, so properties built so far go with the object when
        // the constructor throws.
        throw std::runtime_error("Do not connect to config server when running in auxiliary data server");
    }
    // A connection of any other type leaves this null, and every configuration exchange then
    // throws TxNotConnectedException.
    mConfiguration = dynamic_cast<KsProtocolTavrixEthernet*>(aConnection);
}

KsSensorFenwo::~KsSensorFenwo()
{
    // The data connection is released in the destructor body, before the base class's destructor
    // runs.
    mData.reset();
}

void KsSensorFenwo::InitProperties()
{
    KsPropertiesContainer& c = *GetProperties();
    using T = KsTextProperty;
    constexpr uint32_t F2 = 2;
    constexpr uint32_t F3 = 3;
    Add<KsTextProperty>(c, CONST, F2, 0xF00, 0x0040, 32, T::ENCODING_ASCII, "Serial Number");
    Add<KsBitFieldProperty>(c, CONST, F2, 0xF02, 0x0050, 4, "Device options");
    Add<KsBufferProperty>(c, CONST, F2, 0x610038, 0x0010, 8, "Mac address");
    Add<KsTextProperty>(c, CONF, F3, 0x22, 0x0140, 64, T::ENCODING_UTF16, "Device name");
    Add<KsBoolProperty>(c, CONF, F3, 0xF04, 0x0190, "Static/DHCP IP");
    Add<KsBufferProperty>(c, CONF, F3, 0xF01, 0x00B0, 8, "IP Address configuration");
    Add<KsBufferProperty>(c, CONF, F3, 0xF004, 0x00C0, 8, "IP gateway configuration");
    Add<KsBufferProperty>(c, CONF, F3, 0xF005, 0x00D0, 8, "IP netmask configuration");
    Add<KsEnumProperty>(c, CONF, F3, ID_NEGOTIATION_MODE, 0x0191, 1, true, "Ethernet negotiation mode");
    Add<KsFloatProperty>(c, CONF, F3, ID_THRESHOLD_OFFSET, 0x0200, 4, 65536, 3, "Threshold offset / sensitivity");
    Add<KsBoolProperty>(c, CONF, F3, 0x1168, 0x0206, "Static threshold/sensitivity enable");
    Add<KsBufferProperty>(c, CONF, F3, 0x11004, 0x1020, 8, "Pan tilt position");
    Add<KsBitFieldProperty>(c, CONF, F3, 0x11005, 0x106A, 1, "Bit mask for enabling or disabling detection zones");
    Add<KsBoolProperty>(c, CONF, F3, 0x610010, 0x1082, "Crosstalk removal enable");
    Add<KsBoolProperty>(c, CONF, F3, 0xCF, 0x1083, "Static noise removal enable");
    Add<KsBoolProperty>(c, CONF, F3, 0x11006, 0x1084, "Pulse width compensation enable");
    Add<KsBoolProperty>(c, CONF, F3, 0x61000B, 0x1085, "Overshoot managment enable");
    Add<KsBoolProperty>(c, CONF, F3, 0x610009, 0x1086, "Saturation compensation enable");
    Add<KsBoolProperty>(c, CONF, F3, 0x610011, 0x1087, "Echo crosstalk removal enable");
    Add<KsBoolProperty>(c, CONF, F3, 0x1148, 0x1089, "Temperature compensation enable");
    Add<KsFloatProperty>(c, CALIB, F3, 0x12A, 0x1014, 4, 65536, 3, "Timebase delays");
    Add<KsBufferProperty>(c, CALIB, F3, 0x11000, 0x1015, 8, "Channel Area");
    Add<KsBufferProperty>(c, CALIB, F3, 0x11001, 0x1016, 8, "APD calibration");
    Add<KsFloatProperty>(c, CALIB, F3, ID_AMPLI_CALIBRATION, 0x1017, 4, 0, 2, "Ampli calibration");
    Add<KsBufferProperty>(c, CALIB, F3, 0x11003, 0x1018, 8, "Image calibration");
    Add<KsIntegerProperty>(c, INFO, F2, ID_MAX_DETECTIONS_PER_SEGMENT, 0, 1, "Max Detection per Segment", false);
    Add<KsIntegerProperty>(c, INFO, F2, KsPropertyIds::ID_DISTANCE_SCALE, 0x1004, 4, "Distance scale", false);
    Add<KsIntegerProperty>(c, INFO, F2, ID_RAW_AMPLITUDE_SCALE, 0x1005, 2, "Raw amplitude scale", false);
    Add<KsIntegerProperty>(c, INFO, F2, KsPropertyIds::ID_AMPLITUDE_SCALE, 0x1006, 4, "Amplitude scale", false);
    Add<KsIntegerProperty>(c, INFO, F2, ID_TEMPERATURE_SCALE, 0x01B1, 4, "Temperature scale", false);
    Add<KsFloatProperty>(c, INFO, F2, 0x1008, 0x100A, 4, 0, 2, "Theoretical refresh rate");
    Add<KsIntegerProperty>(c, INFO, F2, 0x610014, 0x1013, 2, "Bootloader version", false);
    Add<KsTextProperty>(c, INFO, F2, 0x61003C, 0x100E, 16, T::ENCODING_ASCII, "Bootloader part number");
    Add<KsIntegerProperty>(c, INFO, F2, 0x100D, 0x1047, 1, "Receiver board version", false);
    Add<KsFloatProperty>(c, INFO, 0, ID_THRESHOLD_LIMITS, 0x0201, 4, 0, 1, "Threshold/sensitivity offset limits");
    Add<KsTextProperty>(c, INFO, F2, 0xF03, 0x0030, 16, T::ENCODING_ASCII, "Part Number");
    Add<KsTextProperty>(c, INFO, F2, KsPropertyIds::ID_SOFTWARE_PART_NUMBER, 0x0160, 16, T::ENCODING_ASCII,
                        "Software part number");
    Add<KsIntegerProperty>(c, INFO, F2, KsPropertyIds::ID_FPGA_VERSION, 0x00F2, 1, "FPGA version", false);
    Add<KsIntegerProperty>(c, INFO, F2, KsPropertyIds::ID_FIRMWARE_VERSION, 0x00F0, 2, "Firmware version", false);

    KsPropertiesContainer& s = GetResultStates()->GetProperties();
    Add<KsFloatProperty>(s, INFO, F2, 0x500100, 0x104A, 4, 0, 2, "Cpu Load");
    Add<KsFloatProperty>(s, INFO, F2, ID_BOARD_TEMPERATURE, 0x1011, 4, 0, 2, "APD / source board temperature");
    Add<KsIntegerProperty>(s, INFO, F2, 0x11A01, 0x100F, 4, "System time in ms since last reset", false);

    // The horizontal segment count is read by device id 0x01B0, one of the ids GetConstants
    // requests.
    c.GetProperty(KsPropertyIds::ID_HORIZONTAL_SEGMENTS)->SetDeviceId(0x01B0);
    {
        KsIntegerProperty* connectionType = c.GetIntegerProperty(KsPropertyIds::ID_CONNECTION_TYPE);
        auto lock = connectionType->Lock();
        // The connection type is fixed as Ethernet and marked clean, so it is never sent as a
        // change.
        connectionType->ForceValue(0, PROTOCOL_ETHERNET);
        connectionType->SetClean();
    }
    KsEnumProperty* negotiation = c.GetEnumProperty(ID_NEGOTIATION_MODE);
    auto lock = negotiation->Lock();
    negotiation->AddEnumPair(1, "Auto negotiation");
    negotiation->AddEnumPair(2, "Half duplex 10");
    negotiation->AddEnumPair(4, "Full duplex 10");
    negotiation->AddEnumPair(8, "Half duplex 100");
    negotiation->AddEnumPair(16, "Full duplex 100");
}

// ---- Connections ---------------------------------------------------------------

KsProtocolTavrixEthernet& KsSensorFenwo::Configuration() const
{
    if (mConfiguration == nullptr) {
        throw KestroException::TxNotConnectedException("Device not connected.", false);
    }
    return *mConfiguration;
}

KsProtocolTavrix& KsSensorFenwo::Data() const
{
    if (mData == nullptr) {
        throw KestroException::TxNotConnectedException("Device not connected.", false);
    }
    return *mData;
}

KsProtocolTavrixEthernet* KsSensorFenwo::GetConfigurationConnection() const
{
    return mConfiguration;
}

KsProtocolTavrix* KsSensorFenwo::GetDataConnection() const
{
    return mData.get();
}

void KsSensorFenwo::SetDataConnection(std::unique_ptr<KsProtocolTavrix> aConnection)
{
    mData = std::move(aConnection);
}

bool KsSensorFenwo::IsIdle() const
{
    return mIdle;
}

bool KsSensorFenwo::IsAuxiliaryDataServerMode() const
{
    return mAuxiliary;
}

void KsSensorFenwo::Connect()
{
    // An auxiliary instance never opens the configuration connection and only connects the data
    // server.
    if (!mAuxiliary) {
        KsDevice::Connect();
    }
    ConnectDataServer();
}

void KsSensorFenwo::Disconnect()
{
    // The data connection is disconnected first but kept, so a later Connect replaces it.
    if (mData != nullptr) {
        mData->Disconnect();
    }
    if (!mAuxiliary) {
        KsDevice::Disconnect();
    }
}

void KsSensorFenwo::ConnectDataServer()
{
    auto* configurationInfo =
        dynamic_cast<KsConnectionInfoEthernet*>(Configuration().GetConnectionInfo());
    if (configurationInfo == nullptr) {
        throw KestroException::TxNotConnectedException("Device not connected.", false);
    }
    const Ports ports = GetPorts();
    // This uses the configuration server's address with the data port, or with the auxiliary data
    // port in auxiliary mode. Both ports come from the shared ports read just above.
    auto info = std::make_unique<KsConnectionInfoEthernet>(
        configurationInfo->GetIpAddress(), mAuxiliary ? ports.mAuxiliaryDataPort : ports.mDataPort,
        "Data server connection", configurationInfo->GetType(), KsConnectionInfoEthernet::TRANSPORT_TCP, 0, 1000,
        std::string());
    info->SetDeviceType(0);
    info->SetReceiveBufferSize(100000);
    std::unique_ptr<KestroConnection::KsConnection> created(
        KestroConnection::KsConnectionFactory::CreateConnection(info.get(), nullptr, 0));
    auto* protocol = dynamic_cast<KsProtocolTavrix*>(created.get());
    if (protocol == nullptr) {
        throw std::logic_error("Unable to create the data server connection");
    }
    // Both pointers are released only once the created connection is known to be a
    // KsProtocolTavrix, so a failed cast frees both.
    info.release();
    created.release();
    protocol->SetOwner(true);
    mData.reset(protocol);
    protocol->ForceElementHeaderV1(true);
    try {
        protocol->Connect();
    } catch (const TxComException&) {
        // Outside auxiliary mode, a failed connect gets one retry. The echo data mask is first set
        // through the configuration server, then there is a 500 ms wait. A second failure
        // propagates.
        if (mAuxiliary) {
            throw;
        }
        SetDataMask(DATA_MASK_ECHOES);
        KestroCore::SleepMilliseconds(500);
        protocol->Connect();
    }
}

// ---- Exchanges with the configuration server -------------------------------------

void KsSensorFenwo::SendRequest(uint16_t aRequestCode, uint8_t aRetries)
{
    if (mAuxiliary) {
        return;
    }
    KsProtocolTavrixEthernet& configuration = Configuration();
    // The request carries no elements, only the code.
    IdleGuard idle(*this);
    configuration.StartRequest(aRequestCode);
    configuration.SendRequest();
    ReadAnswerWithRetries(aRetries);
}

void KsSensorFenwo::ReadAnswerWithRetries(uint8_t aRetries)
{
    if (mAuxiliary) {
        return;
    }
    KsProtocolTavrixEthernet& configuration = Configuration();
    // aRetries extra reads are tried: 10 allows 11 reads in all. The last TxComException is
    // replaced by "Read answer timeout".
    uint32_t remaining = aRetries;
    for (;;) {
        try {
            configuration.ReadAnswer();
            return;
        } catch (const TxComException&) {
            if (remaining == 0) {
                throw TxComException("Read answer timeout", 0, false);
            }
            --remaining;
        }
    }
}

void KsSensorFenwo::CheckAnswerCode(const std::string& aWhat, int aErrorCode) const
{
    const KsProtocolTavrixEthernet& configuration = Configuration();
    // The check runs against the request code of the exchange just made on the configuration
    // connection.
    configuration.CheckAnswerCode(aWhat, configuration.GetRequestCode(), aErrorCode);
}

void KsSensorFenwo::MarkClean(uint32_t aCategory)
{
    // Only properties of the category that are marked modified are cleared. Other categories keep
    // their marks.
    for (KsProperty* property : GetProperties()->FindPropertiesByCategories(aCategory)) {
        auto lock = property->Lock();
        if (property->IsModified()) {
            property->SetClean();
        }
    }
}

void KsSensorFenwo::ReadCategory(uint16_t aRequestCode, uint32_t aCategory)
{
    if (mAuxiliary) {
        return;
    }
    SendRequest(aRequestCode, 0);
    // The 1 is the error code passed when the answer code is refused.
    CheckAnswerCode("Get category properties error", 1);
    Configuration().ReadElementsToProperties(GetProperties());
    MarkClean(aCategory);
}

void KsSensorFenwo::GetConfig()
{
    ReadCategory(REQUEST_CONFIGURATION, KsProperty::CAT_CONFIGURATION);
}

void KsSensorFenwo::GetCalib()
{
    ReadCategory(REQUEST_CALIBRATION, KsProperty::CAT_CALIBRATION);
}

void KsSensorFenwo::WriteConfig()
{
    if (mAuxiliary) {
        return;
    }
    // Writing the configuration can take longer to answer, so up to 10 retries are allowed.
    SendRequest(REQUEST_WRITE_CONFIGURATION, 10);
    CheckAnswerCode("Send command", 0);
}

void KsSensorFenwo::SetConfig()
{
    if (mAuxiliary) {
        return;
    }
    KsProtocolTavrixEthernet& configuration = Configuration();
    IdleGuard idle(*this);
    configuration.StartRequest(REQUEST_SET_CONFIGURATION);
    std::vector<KsProperty*> modified;
    for (KsProperty* property : GetProperties()->FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
        auto lock = property->Lock();
        if (!property->IsModified()) {
            continue;
        }
        const std::vector<uint8_t> storage = property->GetStorage();
        const size_t stride = property->Stride();
        // The count is storage size / stride: 8 bytes with a stride of 4 give 2 values. A zero
        // stride sends a count of 0.
        const uint32_t count = stride == 0 ? 0 : static_cast<uint32_t>(storage.size() / stride);
        configuration.AddElement(static_cast<uint16_t>(property->GetDeviceId()), count,
                                 property->UnitSizeUnlocked(), storage.data(), static_cast<uint32_t>(stride));
        modified.push_back(property);
    }
    configuration.SendRequest();
    configuration.ReadAnswer();
    const uint16_t answer = configuration.GetAnswerCode();
    // A refused answer throws before anything is marked clean, so the sent properties stay
    // modified and a later SetConfig sends them again.
    if (answer != 0) {
        throw TxComException("Wrong answer code to SetConfig: 0x" + HexLower(answer), 2, false);
    }
    for (KsProperty* property : modified) {
        auto lock = property->Lock();
        property->SetClean();
    }
}

void KsSensorFenwo::ReadIdentification()
{
    KsProtocolTavrixEthernet& configuration = Configuration();
    auto* info = dynamic_cast<KsConnectionInfoEthernet*>(configuration.GetConnectionInfo());
    if (info == nullptr) {
        throw KestroException::TxNotConnectedException("Device not connected.", false);
    }
    const Ports ports = GetPorts();
    KsEthernet socket(info);
    socket.SetUDPAddressReuse(true);
    // Exits from here on close the socket, whether by the catch or after the receive. An open
    // failure propagates.
    socket.OpenUDPSocket(ports.mIdentificationLocalPort, ports.mIdentificationTimeoutMs, true);
    std::array<uint8_t, IDENTIFICATION_REPLY_SIZE + 1> reply{};
    std::string sender;
    uint16_t senderPort = 0;
    uint32_t received = 0;
    try {
        const uint8_t request[8] = {1, 0, REQUEST_IDENTIFICATION, 0, 8, 0, 0, 0};
        socket.SendToUDP(info->GetIpAddress(), ports.mIdentificationSensorPort,
                         reinterpret_cast<const char*>(request), sizeof(request));
        // One byte more than a reply so that a longer datagram is seen as such.
        received = socket.ReceiveFromUDP(sender, senderPort, reinterpret_cast<char*>(reply.data()),
                                         static_cast<uint32_t>(reply.size()));
    } catch (...) {
        socket.CloseUDPSocket();
        throw;
    }
    socket.CloseUDPSocket();

    const std::optional<Identification> identification = DecodeIdentificationReply(
        reply.data(), received, sender, senderPort, info->GetIpAddress(), ports.mIdentificationSensorPort);
    // A reply that fails any check leaves the version properties unchanged, without an error.
    if (!identification) {
        return;
    }
    KsPropertiesContainer& c = *GetProperties();
    {
        KsIntegerProperty* fpga = c.GetIntegerProperty(KsPropertyIds::ID_FPGA_VERSION);
        auto lock = fpga->Lock();
        // The FPGA version holds two values, one per byte of the reply.
        fpga->SetCount(2);
        fpga->ForceValue(0, identification->mFpgaVersion[0]);
        fpga->ForceValue(1, identification->mFpgaVersion[1]);
    }
    {
        KsIntegerProperty* firmware = c.GetIntegerProperty(KsPropertyIds::ID_FIRMWARE_VERSION);
        auto lock = firmware->Lock();
        firmware->ForceValue(0, identification->mFirmwareVersion);
    }
    {
        KsTextProperty* software = c.GetTextProperty(KsPropertyIds::ID_SOFTWARE_PART_NUMBER);
        auto lock = software->Lock();
        software->ForceValue(0, identification->mSoftwarePartNumber);
    }
}

void KsSensorFenwo::GetConstants()
{
    KsPropertiesContainer& c = *GetProperties();
    if (!mAuxiliary) {
        // Auxiliary mode skips every device read and relies on the defaults that UpdateConstants
        // fills in.
        ReadIdentification();
        SendRequest(REQUEST_CONSTANTS, 0);
        CheckAnswerCode("Get category properties error", 1);
        KsProtocolTavrixEthernet& configuration = Configuration();
        configuration.ReadElementsToProperties(&c);
        MarkClean(KsProperty::CAT_CONSTANT);

        configuration.StartRequest(REQUEST_GET);
        configuration.AddElement(ELEMENT_ID_LIST, static_cast<uint32_t>(std::size(sConstantDeviceIds)), 2,
                                 sConstantDeviceIds, 2);
        configuration.SendRequest();
        configuration.ReadAnswer();
        configuration.ReadElementsToProperties(&c);
    }
    UpdateConstants();

    const uint64_t vertical = static_cast<uint64_t>(IntegerValue(c, KsPropertyIds::ID_VERTICAL_SEGMENTS));
    const uint64_t horizontal = static_cast<uint64_t>(IntegerValue(c, KsPropertyIds::ID_HORIZONTAL_SEGMENTS));
    const uint64_t perSegment = static_cast<uint64_t>(IntegerValue(c, ID_MAX_DETECTIONS_PER_SEGMENT));
    // Computed in 64 bits and checked against the limit before narrowing to 32 bits: 1 × 16 × 6
    // gives 96 records.
    const uint64_t capacity = vertical * horizontal * perSegment;
    if (capacity > KestroConnection::KsResultEchoes::sMaxEchoRecords) {
        throw std::length_error("Echo capacity " + std::to_string(capacity) + " above the limit of " +
                                std::to_string(KestroConnection::KsResultEchoes::sMaxEchoRecords));
    }
    KestroConnection::KsResultEchoes& echoes = *GetResultEchoes();
    echoes.Init(static_cast<uint32_t>(IntegerValue(c, KsPropertyIds::ID_DISTANCE_SCALE)),
                static_cast<uint32_t>(IntegerValue(c, KsPropertyIds::ID_AMPLITUDE_SCALE)),
                static_cast<uint32_t>(capacity));
    echoes.SetHChannelCount(static_cast<uint16_t>(horizontal));
    echoes.SetVChannelCount(static_cast<uint16_t>(vertical));
    // Swap publishes the initialized result, so readers see the new capacity and channel counts.
    echoes.Swap();
}

void KsSensorFenwo::UpdateConstants()
{
    KsPropertiesContainer& c = *GetProperties();
    const auto defaultValue = [&c](uint32_t aId, int64_t aValue) {
        KsIntegerProperty* property = c.GetIntegerProperty(aId);
        auto lock = property->Lock();
        // A default is written only when the property holds no value, so anything read from the
        // device wins.
        if (property->Count() == 0) {
            property->ForceValue(0, aValue);
        }
    };
    defaultValue(KsPropertyIds::ID_HORIZONTAL_SEGMENTS, 16);
    defaultValue(ID_MAX_DETECTIONS_PER_SEGMENT, 6);
    defaultValue(KsPropertyIds::ID_DISTANCE_SCALE, 65536);
    defaultValue(KsPropertyIds::ID_AMPLITUDE_SCALE, 2097152);
    defaultValue(ID_TEMPERATURE_SCALE, 65536);
    defaultValue(ID_RAW_AMPLITUDE_SCALE, 256);

    const auto scale = [&c](uint32_t aId) { return static_cast<uint32_t>(IntegerValue(c, aId)); };
    GetResultStates()->GetProperties().GetFloatProperty(ID_BOARD_TEMPERATURE)->SetScale(scale(ID_TEMPERATURE_SCALE));
    c.GetFloatProperty(ID_AMPLI_CALIBRATION)->SetScale(scale(KsPropertyIds::ID_DISTANCE_SCALE));
    c.GetFloatProperty(ID_THRESHOLD_OFFSET)->SetScale(scale(ID_RAW_AMPLITUDE_SCALE));
    c.GetFloatProperty(ID_THRESHOLD_LIMITS)->SetScale(scale(ID_RAW_AMPLITUDE_SCALE));

    {
        KsFloatProperty* limits = c.GetFloatProperty(ID_THRESHOLD_LIMITS);
        std::optional<std::pair<int32_t, int32_t>> raw;
        {
            auto lock = limits->Lock();
            // Only a pair of values sets the offset's limits. Any other count leaves them as they
            // were.
            if (limits->Count() == 2) {
                raw.emplace(limits->RawValue(0), limits->RawValue(1));
            }
        }
        if (raw) {
            c.GetFloatProperty(ID_THRESHOLD_OFFSET)->SetRawLimits(raw->first, raw->second);
        }
    }

    if (KsProperty* found = c.FindProperty(KsPropertyIds::ID_DEVICE_OPTIONS)) {
        auto* options = dynamic_cast<KsBitFieldProperty*>(found);
        std::optional<uint64_t> value;
        if (options != nullptr) {
            auto lock = options->Lock();
            if (options->Count() > 0) {
                value = options->Value(0);
            }
        }
        if (value) {
            float fov = 0.0f;
            // The field of view comes from bits 0, 4 and 5 of the options. For example, 0x11 gives
            // 60.0, while 0x31 falls to the default and gives 0.0.
            switch (*value & 0x31) {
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
            // The field of view is derived here, not sent, so it is marked clean.
            horizontalFov->SetClean();
        }
    }
}

// ---- Pushed data -------------------------------------------------------------------

bool KsSensorFenwo::GetData()
{
    KsProtocolTavrix& data = Data();
    try {
        // Only a timeout returns false. Every other exception propagates to the caller.
        data.ReadRequest();
    } catch (const KestroException::TxTimeoutException&) {
        return false;
    }
    return ProcessDataAnswer(data.GetRequestCode());
}

bool KsSensorFenwo::ProcessDataAnswer(uint16_t aCode)
{
    if (aCode == PUSHED_ECHOES) {
        return ProcessEchoes();
    }
    return false;
}

bool KsSensorFenwo::ProcessEchoes()
{
    KsProtocolTavrix& data = Data();
    KestroConnection::KsResultEchoes& echoes = *GetResultEchoes();
    KestroConnection::EchoBuffer& frame = echoes.GetEchoes(0);
    const std::span<KestroConnection::KsEcho> records = frame.Records();
    while (data.ReadElement()) {
        const uint16_t id = data.GetElementId();
        const uint32_t count = data.GetElementCount();
        // The timestamp element is at most 4 bytes, read little-endian and zero-padded: the 2
        // bytes {0x10, 0x27} give 10000.
        if (id == 0x1050) {
            if (count == 0) {
                throw std::runtime_error("Echo message with an empty timestamp element");
            }
            if (data.GetElementSize() > 4) {
                throw TxComException("Unable to push the element in the buffer, count or size do not match.", 0,
                                     false);
            }
            uint8_t bytes[4] = {0, 0, 0, 0};
            std::memcpy(bytes, data.GetElementData(), data.GetElementSize());
            echoes.SetTimestamp(Load32(bytes));
            continue;
        }
        size_t offset = 0;
        uint32_t size = 4;
        // Each field element is scattered into the records at its field's offset with a stride of
        // sizeof(KsEcho). Elements with other ids are skipped.
        switch (id) {
        case 0x1084: offset = offsetof(KestroConnection::KsEcho, mDistance); break;
        case 0x1083: offset = offsetof(KestroConnection::KsEcho, mAmplitude); break;
        case 0x1085: offset = offsetof(KestroConnection::KsEcho, mBase); break;
        case 0x1087:
            offset = offsetof(KestroConnection::KsEcho, mChannelIndex);
            size = 2;
            break;
        case 0x1088: offset = offsetof(KestroConnection::KsEcho, mFlags); break;
        default: continue;
        }
        // A count above the frame's capacity throws before any byte is written.
        if (count > records.size()) {
            throw std::runtime_error("Too many echoes in a frame: " + std::to_string(count) + ", at most " +
                                     std::to_string(records.size()));
        }
        if (count > 0) {
            data.PushElementDataToBuffer(reinterpret_cast<uint8_t*>(records.data()) + offset, count, size,
                                         sizeof(KestroConnection::KsEcho));
        }
        // Each field element sets the echo count, so the last one read decides it.
        echoes.SetEchoCount(count);
    }
    ComputeCartesianEchoes();
    // The cartesian values are computed before Swap publishes the frame.
    echoes.Swap();
    return true;
}

bool KsSensorFenwo::GetEchoes()
{
    throw std::logic_error("Use GetData to fetch data from UDP stream.");
}

void KsSensorFenwo::GetStates()
{
    throw std::logic_error("Use GetData to fetch data from UDP stream.");
}

// ---- Commands -----------------------------------------------------------------------

void KsSensorFenwo::Reset(int aResetType, int aResetOptions, int /*aValue*/)
{
    if (mAuxiliary) {
        return;
    }
    if (aResetType == 0) {
        // Reset option 2 sends code 1 and option 4 sends code 3. Any other option throws before
        // anything is sent.
        uint8_t code = 0;
        if (aResetOptions == 2) {
            code = 1;
        } else if (aResetOptions == 4) {
            code = 3;
        } else {
            throw TxComException("Reset option not valid: " + std::to_string(aResetOptions) + ".", 0, false);
        }
        KsProtocolTavrixEthernet& configuration = Configuration();
        IdleGuard idle(*this);
        configuration.StartRequest(REQUEST_RESET);
        configuration.AddElement(ELEMENT_RESET_OPTION, 1, 1, &code, 1);
        configuration.SendRequest();
        configuration.ReadAnswer();
        // After this reset answer, the configuration connection is disconnected. Reset types other
        // than 0 and 2 do nothing.
        configuration.Disconnect();
    } else if (aResetType == 2) {
        SendRequest(REQUEST_RESTART, 0);
        CheckAnswerCode("Send command", 0);
    }
}

void KsSensorFenwo::SetDataMask(uint32_t aMask)
{
    // In auxiliary mode the mask goes over the data connection, and no answer is awaited.
    KsProtocolTavrix& connection = mAuxiliary ? Data() : static_cast<KsProtocolTavrix&>(Configuration());
    IdleGuard idle(*this);
    // The base records the mask before it is converted and sent.
    KsSensor::SetDataMask(aMask);
    const uint32_t deviceMask = ToDeviceDataMask(aMask);
    connection.StartRequest(REQUEST_SET);
    connection.AddElement(ELEMENT_DATA_MASK, 1, 4, &deviceMask, 4);
    connection.SendRequest();
    if (!mAuxiliary) {
        connection.ReadAnswer();
    }
}

uint8_t KsSensorFenwo::TxbTypeToFirmwareType(uint32_t aSectionId)
{
    switch (aSectionId) {
    case 0x10000B: return 0;
    case 0x10000C: return 1;
    // Any other section gives 255.
    default: return 255;
    }
}

void KsSensorFenwo::UpdateFirmware(int aFirmwareType, KsFirmwareData& aData,
                                   KestroCore::KsIntegerProperty* /*aProgress*/,
                                   KestroCore::KsBoolProperty* /*aCancel*/)
{
    if (mAuxiliary) {
        return;
    }
    IdleGuard idle(*this);
    uint8_t transferCode = 0;
    // Firmware types 0, 1 and 3 send transfer codes 1, 2 and 3. Any other type throws before
    // anything is sent.
    switch (aFirmwareType) {
    case 0: transferCode = 1; break;
    case 1: transferCode = 2; break;
    case 3: transferCode = 3; break;
    default: throw std::logic_error("Invalid firmware type: " + std::to_string(aFirmwareType));
    }
    KsProtocolTavrixEthernet& configuration = Configuration();
    const std::vector<uint8_t>& image = aData.mData;
    const uint16_t crc = KestroConnection::TxComputeCRC16(image.data(), image.size());
    configuration.SendOptionByte(0);
    // A device type whose low byte is 4 takes other ids for the CRC and code elements.
    const bool lowByteFour = (configuration.GetDeviceType() & 0xFF) == 4;
    const uint16_t crcId = lowByteFour ? 0x0802 : 0x0002;
    const uint16_t codeId = lowByteFour ? 0x0820 : 0x0020;
    // Checked before the size is cast to 32 bits for the image element.
    if (image.size() > UINT32_MAX) {
        throw std::length_error("Firmware image too large");
    }
    configuration.StartRequest(REQUEST_TRANSFER);
    configuration.AddElement(crcId, 1, 2, &crc, 2);
    configuration.AddElement(codeId, 1, 1, &transferCode, 1);
    configuration.AddElement(ELEMENT_IMAGE, 1, static_cast<uint32_t>(image.size()), image.data(),
                             static_cast<uint32_t>(image.size()));
    configuration.SendRequest();
    // The transfer answer is given up to 100 retries. The device type is queried again afterwards,
    // then there is a one-second wait.
    ReadAnswerWithRetries(100);
    CheckAnswerCode("Update firmware error", 2);
    configuration.QueryDeviceType();
    KestroCore::SleepMilliseconds(1000);
}

void KsSensorFenwo::RequestStates()
{
    // Skipped during another exchange, so state polling never interleaves with a request in
    // progress.
    if (mAuxiliary || !mIdle) {
        return;
    }
    KsProtocolTavrixEthernet& configuration = Configuration();
    configuration.StartRequest(REQUEST_GET);
    configuration.AddElement(ELEMENT_ID_LIST, static_cast<uint32_t>(std::size(sStateDeviceIds)), 2, sStateDeviceIds,
                             2);
    configuration.SendRequest();
    configuration.ReadAnswer();
    configuration.ReadElementsToProperties(&GetResultStates()->GetProperties());
}

} // namespace KestroDevice

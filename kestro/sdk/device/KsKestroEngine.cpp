/*
 * Drives a sensor's detection engine: it declares the engine's properties, sends commands through
 * a protocol helper, assembles RTP detection packets into frames of echo results, and polls device
 * status on a keep-alive thread. Packets are dropped until a block with a time extension arrives.
 * From then on, ProcessDetectionPacket decodes blocks into the echo buffer's set side and places
 * echoes with mDirections as they arrive, and CompleteFrame publishes the counts and swaps sides.
 * BuildFrameConfig pauses reception, publishes a new frame configuration manager under
 * mManagerMutex and sizes the echo records. Commands throw std::logic_error until
 * SetProtocolHelper has run.
 */
#include "device/KsKestroEngine.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEngineConnectionFactory.h"
#include "connection/KsInterfaceEthernet.h"
#include "connection/KsProtocolKestroEngineRTP.h"
#include "connection/KsProtocolTavrixHelper.h"
#include "connection/KsRtpPacketReceiver.h"
#include "core/EchoBuffer.h"
#include "core/KsBoolProperty.h"
#include "core/KsBufferProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "core/KsResultStates.h"
#include "core/KsScopeExit.h"
#include "core/KsTextProperty.h"
#include "core/KsUtils.h"
#include "device/EmitReceiveError.h"
#include "device/KsBufferStreamer.h"
#include "device/KsFrameConfigManager.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensor.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace KestroConnection {

using KestroCore::KsBoolProperty;
using KestroCore::KsBufferProperty;
using KestroCore::KsEnumProperty;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsObject;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroCore::KsTextProperty;

namespace {

// Process-wide settings shared by every engine. The port is read when ConnectRtp builds a
// receiver, and the period at each keep-alive wait, so a change reaches running engines at their
// next connection or wait.
std::atomic<uint16_t> sDetectionPort{KsKestroEngine::sDefaultDetectionPort};
std::atomic<int64_t> sKeepAlivePeriodMs{1000};

constexpr uint32_t sInfo = KsProperty::CAT_INFO;
constexpr uint32_t sCalibration = KsProperty::CAT_CALIBRATION;
constexpr uint32_t sConfiguration = KsProperty::CAT_CONFIGURATION;
constexpr uint32_t sConstant = KsProperty::CAT_CONSTANT;
// Feature flags of the properties made here: read-only device properties, or device properties
// that may also be edited.
constexpr uint32_t sReadOnly = KsProperty::F_DEVICE;
constexpr uint32_t sEditable = KsProperty::F_DEVICE | KsProperty::F_EDITABLE;

// Receive buffer of the engine's streams, so that a frame's burst is not lost
// while a callback runs.
constexpr uint32_t sStreamReceiveBufferSize = 4096000;
// Timeout handed to the stream's connection description.
constexpr uint32_t sStreamTimeoutMs = 1000;

// Adds a property, replacing one with the same id when aReplace is set. The unique_ptr frees the
// property if AddProperty throws; only a successful add releases it and returns the raw pointer
// for further setup.
template <typename P>
P* Add(KsPropertiesContainer& aContainer, std::unique_ptr<P> aProperty, bool aReplace = false)
{
    aContainer.AddProperty(aProperty.get(), aReplace);
    return aProperty.release();
}

// Byte-order readers that do not depend on the host's order: bytes 01 02 03 04 read as 0x04030201
// little-endian and as 0x01020304 big-endian.
uint32_t ReadLe32(const uint8_t* aBytes)
{
    return static_cast<uint32_t>(aBytes[0]) | (static_cast<uint32_t>(aBytes[1]) << 8) |
           (static_cast<uint32_t>(aBytes[2]) << 16) | (static_cast<uint32_t>(aBytes[3]) << 24);
}

uint16_t ReadLe16(const uint8_t* aBytes)
{
    return static_cast<uint16_t>(aBytes[0] | (aBytes[1] << 8));
}

uint32_t ReadBe32(const uint8_t* aBytes)
{
    return (static_cast<uint32_t>(aBytes[0]) << 24) | (static_cast<uint32_t>(aBytes[1]) << 16) |
           (static_cast<uint32_t>(aBytes[2]) << 8) | static_cast<uint32_t>(aBytes[3]);
}

// Element aIndex of an integer property as uint32_t. Unlike CountOf, it looks the property up with
// GetIntegerProperty and makes no absence check of its own.
uint32_t ValueU32(KsPropertiesContainer& aProperties, uint32_t aId, size_t aIndex = 0)
{
    return aProperties.GetIntegerProperty(aId)->ValueTLocked<uint32_t>(aIndex);
}

// Element count of a property of the container; 0 when it is absent.
size_t CountOf(KsPropertiesContainer& aProperties, uint32_t aId)
{
    const KsProperty* property = aProperties.FindProperty(aId);
    return property == nullptr ? 0 : property->Count();
}

// The values of a float table, read under its mutex at once (the stored
// floats themselves when the property holds them unscaled).
std::vector<float> FloatTable(KsPropertiesContainer& aProperties, uint32_t aId)
{
    const KsFloatProperty* property = aProperties.GetFloatProperty(aId);
    auto lock = property->Lock();
    const size_t count = property->Count();
    std::vector<float> values(count);
    // Fast path: unscaled floats with a 4-byte stride are copied byte for byte. The copy stops at
    // the storage's size, so a shorter storage leaves the remaining values at 0 from the vector's
    // initialisation.
    if (property->GetScaleUnlocked() == 0 && property->Stride() == sizeof(float)) {
        const std::vector<uint8_t> storage = property->GetStorage();
        std::memcpy(values.data(), storage.data(), std::min(storage.size(), count * sizeof(float)));
        return values;
    }
    // Otherwise each value is read one by one with Value, while the lock is still held.
    for (size_t i = 0; i < count; ++i) {
        values[i] = property->Value(i);
    }
    return values;
}

// Status codes shared by the three driver status enumerations of the state results: 0 to 2 for the
// plain states, and 16 to 19 and 31 for faults.
void AddDriverStatusPairs(KsEnumProperty& aProperty)
{
    aProperty.AddEnumPair(0, "Unset");
    aProperty.AddEnumPair(1, "Normal");
    aProperty.AddEnumPair(2, "Warmup");
    aProperty.AddEnumPair(16, "Power fault");
    aProperty.AddEnumPair(17, "Temperature fault");
    aProperty.AddEnumPair(18, "Software fault");
    aProperty.AddEnumPair(19, "Communication fault");
    aProperty.AddEnumPair(31, "Unknown fault");
}

} // namespace

// Fields of one detection block's header as ReadBlockHeader decodes them. mDetectionCount has 12
// bits; mSegmentOffset and mTileSegments have 15 bits each.
struct KsKestroEngine::BlockHeader
{
    uint32_t mVersion = 0;
    bool mTimeExtension = false;
    uint32_t mOpticalTile = 0;
    uint32_t mFrameId = 0;
    uint32_t mFrameConfig = 0;
    uint32_t mDetectionCount = 0;
    uint32_t mSegmentOffset = 0;
    uint32_t mTileSegments = 0;
    uint32_t mTimestamp = 0;

    // Bytes the block takes in the payload: header, optional time extension and detection records.
    // ProcessDetectionPacket steps to the next block by this size; with 3 detections and no
    // extension it is sBlockHeaderSize + 3 * sDetectionSize.
    uint32_t Size() const
    {
        return sBlockHeaderSize + (mTimeExtension ? sTimeExtensionSize : 0) + mDetectionCount * sDetectionSize;
    }
};

// ---- Process-wide settings ----------------------------------------------------------------

void KsKestroEngine::SetDetectionPort(uint16_t aPort)
{
    // Takes effect at the next ConnectRtp; an open stream keeps its port.
    sDetectionPort.store(aPort);
}

uint16_t KsKestroEngine::GetDetectionPort()
{
    return sDetectionPort.load();
}

void KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds aPeriod)
{
    // At least a millisecond: the thread must not spin.
    sKeepAlivePeriodMs.store(aPeriod.count() < 1 ? 1 : aPeriod.count());
}

std::chrono::milliseconds KsKestroEngine::GetKeepAlivePeriod()
{
    return std::chrono::milliseconds(sKeepAlivePeriodMs.load());
}

// ---- Construction -------------------------------------------------------------------------

KsKestroEngine::KsKestroEngine(KestroDevice::KsSensor* aSensor)
    : mSensor(aSensor)
{
    // Checked before any member is taken from the sensor.
    if (mSensor == nullptr) {
        throw std::invalid_argument("Engine: sensor not valid.");
    }
    mEchoes = mSensor->GetResultEchoes();
    // Starting manager over the sensor's properties; BuildFrameConfig replaces it with an
    // initialised one.
    mFrameConfigManager = std::make_shared<KsFrameConfigManager>(mSensor->GetProperties());
    // The echo results get a streamer buffer before the stream properties are added to them.
    mEchoes->SetBuffer(std::make_unique<KsBufferStreamer<EchoBuffer>>());

    // Adds to the echo results. The unique_ptr frees the property if AddProperty throws and
    // releases it once it is added.
    auto add = [this](std::unique_ptr<KsProperty> aProperty) {
        mEchoes->AddProperty(aProperty.get());
        aProperty.release();
    };
    add(std::make_unique<KsIntegerProperty>(sInfo, sReadOnly, sPacketLossId, 0, 4, "Detection packet loss", false));
    add(std::make_unique<KsIntegerProperty>(sInfo, sReadOnly, sPacketReceivedId, 0, 8, "Detection packet received",
                                            false));
    add(std::make_unique<KsIntegerProperty>(sInfo, sReadOnly, sNoiseLevelId, 0, 2, "Detection noise level", false));
    add(std::make_unique<KsIntegerProperty>(sInfo, sReadOnly, sFrameConfigIndexId, 0, 4,
                                            "Current frame config index", false));
    // Unlike its neighbours, this property is created with no feature flags.
    add(std::make_unique<KsIntegerProperty>(sInfo, 0, sTotalDetectionCountId, 0, 4,
                                            "Total detection count (Valid/invalid)", false));
    add(std::make_unique<KsBoolProperty>(sInfo, sReadOnly, sFrameCompleteId, 0, "Frame complete or partial"));
    // The frame timestamp ignores modification tracking and is forced to 0, so it holds a value
    // before the first frame sets it.
    auto timestamp = std::make_unique<KsIntegerProperty>(sInfo, KsProperty::F_DEVICE | KsProperty::F_IGNORE_MODIFIED,
                                                         sFrameTimestampUsId, 0, 8,
                                                         "Timestamp in usec since 1970/01/01", false);
    timestamp->ForceValueLocked(0, 0);
    add(std::move(timestamp));

    mSensor->GetResultStates()->Init(0, 0);
}

KsKestroEngine::~KsKestroEngine()
{
    // The receive thread runs the packet handlers on this object, the
    // connection member included: it ends before anything it uses goes.
    // (unique_ptr::reset clears the pointer before the connection's
    // destructor joins the thread, so the thread is stopped first.)
    try {
        if (mRtpConnection) {
            mRtpConnection->Disconnect();
        }
    } catch (...) {
    }
    mRtpConnection.reset();
    // The keep-alive thread, which calls mHelper and mSensor, is joined here while those members
    // still exist.
    StopKeepAlive();
}

void KsKestroEngine::CreateConfigProperties()
{
    KsPropertiesContainer& properties = *mSensor->GetProperties();

    // Frame configuration.
    CurrentManager()->CreateProperties();

    // Constants; the two segment maxima replace the sensor's own.
    Add(properties,
        std::make_unique<KsIntegerProperty>(sConstant, sReadOnly, KsPropertyIds::ID_VERTICAL_SEGMENTS, 0x2100, 4,
                                            "Maximum number of vertical segments", false),
        true);
    Add(properties,
        std::make_unique<KsIntegerProperty>(sConstant, sReadOnly, KsPropertyIds::ID_HORIZONTAL_SEGMENTS, 0x2101, 4,
                                            "Maximum number of horizontal segments", false),
        true);
    // Per-segment detection limit that BuildFrameConfig and UpdateMaxDetections use to size
    // frames.
    Add(properties, std::make_unique<KsIntegerProperty>(sConstant, sReadOnly, sMaxDetectionsPerSegmentId, 0x2102, 4,
                                                        "Maximum number of detections per segment", false));
    Add(properties,
        std::make_unique<KsIntegerProperty>(sConstant, sReadOnly, 0xE4, 0x2103, 4, "Trigger mode", false));
    Add(properties, std::make_unique<KsFloatProperty>(sConstant, sReadOnly, 0x1009, 0x2104, 4, 65536, 2,
                                                      "Distance in meters between two base points"));

    // Device information.
    Add(properties, std::make_unique<KsTextProperty>(sConfiguration, sEditable, KsPropertyIds::ID_DEVICE_NAME, 0x140,
                                                     64, KsTextProperty::ENCODING_UTF8, "Device name"));
    Add(properties, std::make_unique<KsTextProperty>(sConstant, sReadOnly, KsPropertyIds::ID_PART_NUMBER, 0x30, 16,
                                                     KsTextProperty::ENCODING_ASCII, "Hardware part number"));
    Add(properties,
        std::make_unique<KsTextProperty>(sConstant, sReadOnly, KsPropertyIds::ID_SOFTWARE_PART_NUMBER, 0x160, 16,
                                         KsTextProperty::ENCODING_ASCII, "Software part number"));
    Add(properties, std::make_unique<KsTextProperty>(sConstant, sReadOnly, KsPropertyIds::ID_SERIAL_NUMBER, 0x40, 32,
                                                     KsTextProperty::ENCODING_ASCII, "Serial number"));
    Add(properties, std::make_unique<KsBufferProperty>(sConstant, sReadOnly, 0x610038, 0x10, 8, "Mac address"));
    Add(properties,
        std::make_unique<KsBufferProperty>(sConstant, sReadOnly, 0xF01, 0xB0, 8, "IP Address configuration"));
    Add(properties, std::make_unique<KsBoolProperty>(sConstant, sReadOnly, 0xF04, 0x190, "Static/DHCP IP"));
    Add(properties,
        std::make_unique<KsBufferProperty>(sConstant, sReadOnly, 0xF004, 0xC0, 8, "IP gateway configuration"));
    Add(properties,
        std::make_unique<KsBufferProperty>(sConstant, sReadOnly, 0xF005, 0xD0, 8, "IP netmask configuration"));
    Add(properties,
        std::make_unique<KsTextProperty>(sConstant, sReadOnly, KsPropertyIds::ID_FIRMWARE_VERSION_TEXT, 0xF4, 72,
                                         KsTextProperty::ENCODING_ASCII, "Firmware version"));

    // Device status, in the state results.
    KsPropertiesContainer& states = mSensor->GetResultStates()->GetProperties();
    // Both helpers add to the state results, not to the sensor properties: statusFloat adds a
    // 4-byte float, and driverStatus adds a 4-byte enumeration with the shared status pairs.
    auto statusFloat = [&](uint32_t aId, uint16_t aDeviceId, const char* aDescription) {
        Add(states, std::make_unique<KsFloatProperty>(sInfo, sReadOnly, aId, aDeviceId, 4, 0, 2, aDescription));
    };
    auto driverStatus = [&](uint32_t aId, uint16_t aDeviceId, const char* aDescription) {
        auto property = std::make_unique<KsEnumProperty>(sInfo, sReadOnly, aId, aDeviceId, 4, true, aDescription);
        AddDriverStatusPairs(*property);
        Add(states, std::move(property));
    };
    statusFloat(0x700150, 0x2150, "APD Ambient light");
    driverStatus(0x700151, 0x2151, "APD control driver status");
    statusFloat(0x1A14, 0x2152, "APD temperature");
    statusFloat(0x700152, 0x2158, "Laser temperature");
    driverStatus(0x700153, 0x2159, "Laser control driver status");
    driverStatus(0x700155, 0x2161, "Mems control driver status");
    statusFloat(0x700156, 0x2168, "DBSD temperature");
    driverStatus(0x700157, 0x2169, "DBSD control driver status");
    {
        auto state = std::make_unique<KsEnumProperty>(sInfo, sReadOnly, 0x700158, 0x2170, 4, true,
                                                      "KestroEngine system state");
        state->AddEnumPair(1, "Standby");
        state->AddEnumPair(2, "Normal");
        state->AddEnumPair(3, "Shutdown");
        state->AddEnumPair(4, "Safe");
        Add(states, std::move(state));
    }
    statusFloat(0x1A1B, 0x8300, "CPU temperature");
    statusFloat(KsPropertyIds::ID_CPU_LOAD, 0x8301, "CPU usage");
    statusFloat(0x1A22, 0x8302, "Memory usage");
    statusFloat(0x1A23, 0x8303, "Frame rate in FPS");
    statusFloat(0x1A24, 0x2171, "FPGA temperature");

    // Configuration and fixed constants.
    auto integer = [&](uint32_t aCategory, uint32_t aFeatures, uint32_t aId, uint16_t aDeviceId,
                       const char* aDescription, const int64_t* aValue) {
        // A given value is forced into element 0 under the property's lock, and the property is
        // then marked clean. A null value leaves the property unset; ConnectRtp writes the
        // receiver IP and port this way.
        KsIntegerProperty* property = Add(
            properties, std::make_unique<KsIntegerProperty>(aCategory, aFeatures, aId, aDeviceId, 4, aDescription,
                                                            false));
        if (aValue != nullptr) {
            auto lock = property->Lock();
            property->ForceValue(0, *aValue);
            property->SetClean();
        }
    };
    // Fixed values of the engine: amplitudes up to 65535, amplitude scales of 1 and a distance
    // scale of 1000.
    const int64_t maxAmplitude = 65535;
    const int64_t one = 1;
    const int64_t distanceScale = 1000;
    integer(sConfiguration, sEditable, sMonitoredTileId, 0x2600, "Current monitored optical tile", nullptr);
    integer(sConfiguration, sEditable, sReceiverIpId, 0x8400, "UDP receiver IP", nullptr);
    integer(sConfiguration, sEditable, sReceiverPortId, 0x8401, "UDP receiver detections port", nullptr);
    integer(sConstant, sReadOnly, KsPropertyIds::ID_MAX_AMPLITUDE, 0x108C, "Maximum possible amplitude value",
            &maxAmplitude);
    integer(sConstant, sReadOnly, KsPropertyIds::ID_RAW_AMPLITUDE_SCALE, 0x1005, "Raw amplitude scale", &one);
    integer(sConstant, sReadOnly, KsPropertyIds::ID_AMPLITUDE_SCALE, 0x1006, "Filtered amplitude scale", &one);
    Add(properties, std::make_unique<KsFloatProperty>(sCalibration, sEditable, KsPropertyIds::ID_TIMEBASE_DELAYS,
                                                      0x1FA, 4, 1, 4, "Timebase delays"));
    {
        // The connection type is fetched, not added, so it must already be among the sensor's
        // properties.
        KsIntegerProperty* connectionType = properties.GetIntegerProperty(KsPropertyIds::ID_CONNECTION_TYPE);
        auto lock = connectionType->Lock();
        connectionType->ForceValue(0, KestroDevice::PROTOCOL_ETHERNET);
        connectionType->SetClean();
    }
    integer(sConstant, sReadOnly, KsPropertyIds::ID_DISTANCE_SCALE, 0x1004, "Distance scale", &distanceScale);
}

void KsKestroEngine::SetProtocolHelper(std::shared_ptr<KsProtocolTavrixHelper> aHelper)
{
    // Every command path (GetData, Reset, streams, frame configuration, keep-alive) goes through
    // this helper; without it, RequireHelper throws std::logic_error.
    mHelper = std::move(aHelper);
}

// ---- Commands -----------------------------------------------------------------------------

namespace {

KsProtocolTavrixHelper& RequireHelper(const std::shared_ptr<KsProtocolTavrixHelper>& aHelper)
{
    if (!aHelper) {
        throw std::logic_error("Engine: no protocol helper set.");
    }
    return *aHelper;
}

} // namespace

void KsKestroEngine::GetData()
{
    RequireHelper(mHelper).SendCommand(sRequestData, 0);
}

void KsKestroEngine::Reset()
{
    RequireHelper(mHelper).SendCommand(sRequestReset, 0);
}

std::shared_ptr<KsFrameConfigManager> KsKestroEngine::CurrentManager() const
{
    // A copy of the pointer taken under the mutex, so the caller keeps the manager alive even if
    // BuildFrameConfig replaces it meanwhile.
    std::lock_guard<std::mutex> lock(mManagerMutex);
    return mFrameConfigManager;
}

std::shared_ptr<KsFrameConfigManager> KsKestroEngine::GetFrameConfigManager() const
{
    std::shared_ptr<KsFrameConfigManager> manager = CurrentManager();
    // Throws while the current manager is not initialised; BuildFrameConfig publishes a manager
    // only after calling its Initialize.
    if (!manager->IsInitialized()) {
        throw std::logic_error("Frame config manager is not initialised");
    }
    return manager;
}

uint16_t KsKestroEngine::GetCurrentFrameConfigIndex() const
{
    return mCurrentFrameConfigIndex.load();
}

KsProtocolKestroEngineRTP* KsKestroEngine::GetRtpConnection() const
{
    // The pointer stays owned here and becomes invalid when InstallRtpConnection replaces the
    // connection or the engine is destroyed.
    return mRtpConnection.get();
}

std::unique_ptr<KsProtocolKestroEngineRTP> KsKestroEngine::CreateRtpConnection(uint16_t aPort)
{
    // The stream's address comes from the command connection, which must be an Ethernet
    // connection.
    auto* command = dynamic_cast<KsConnectionInfoEthernet*>(RequireHelper(mHelper).GetConnectionInfo());
    if (command == nullptr) {
        throw std::logic_error("Engine: the command connection is not an Ethernet connection.");
    }
    // Towards the sensor's own address, so that the receiver binds to the
    // interface that reaches it and takes no other sender; a multicast group
    // is the one case where neither can apply.
    const std::string address =
        !command->GetMulticastGroup().empty() ? command->GetMulticastGroup() : command->GetAddress();

    auto info = std::make_unique<KsConnectionInfoEthernet>(address, aPort, std::string(), CONNECTION_ENGINE,
                                                           KsEngineConnectionFactory::sEngineProtocolKind, 0,
                                                           sStreamTimeoutMs, std::string());
    info->SetReceiveBufferSize(sStreamReceiveBufferSize);
    info->SetAddress(address);
    std::unique_ptr<KsConnection> connection(KsEngineConnectionFactory::CreateConnection(info.get(), nullptr, 0));
    // info is released only once a connection exists, and the connection only once it proves to be
    // an RTP receiver. On each failure, the unique_ptr frees what was made.
    if (!connection) {
        throw std::logic_error("Engine: no connection for the stream description.");
    }
    info.release();
    auto* rtp = dynamic_cast<KsProtocolKestroEngineRTP*>(connection.get());
    if (rtp == nullptr) {
        throw std::logic_error("Engine: the stream connection is not an RTP receiver.");
    }
    connection.release();
    return std::unique_ptr<KsProtocolKestroEngineRTP>(rtp);
}

void KsKestroEngine::InstallPacketHandler()
{
    // Clearing the flag sends the next packets through OnDetectionPacket, which waits for a block
    // with a time extension before decoding resumes.
    mSynchronised.store(false);
    {
        // A stream that stops within a frame leaves no frame in assembly.
        std::lock_guard<std::mutex> lock(mEchoWriterMutex);
        mDetectionFrameInAssembly = false;
    }
    // Runs on the receive thread for every packet, under mEchoWriterMutex, so assemblies in this
    // callback never overlap.
    mRtpConnection->SetPacketCallback([this](const KsRtpPacketReceiver& aPacket) {
        // The short-waveform stream writes the same echo results.
        std::lock_guard<std::mutex> lock(mEchoWriterMutex);
        if (mSynchronised.load(std::memory_order_relaxed)) {
            ProcessDetectionPacket(aPacket);
        } else {
            OnDetectionPacket(aPacket);
        }
    });
}

void KsKestroEngine::InstallRtpConnection(std::unique_ptr<KsProtocolKestroEngineRTP> aConnection)
{
    if (!aConnection) {
        throw std::invalid_argument("Engine: stream connection not valid.");
    }
    // The previous connection (its thread stopped, its socket closed) goes
    // before the new one is configured; its thread ends before the member
    // that it reads changes.
    if (mRtpConnection) {
        mRtpConnection->Disconnect();
    }
    mRtpConnection.reset();
    mRtpConnection = std::move(aConnection);
    InstallPacketHandler();
    // Receive errors reach the echo results' observers through OnReceiveError.
    mRtpConnection->SetErrorCallback([this](std::exception_ptr aError) { OnReceiveError(aError); });
}

void KsKestroEngine::ConnectRtp()
{
    // The port is the process-wide setting as it stands at the time of the call.
    InstallRtpConnection(CreateRtpConnection(GetDetectionPort()));
    mRtpConnection->Connect();

    KsPropertiesContainer& properties = *mSensor->GetProperties();
    {
        KsIntegerProperty* port = properties.GetIntegerProperty(sReceiverPortId);
        auto lock = port->Lock();
        // Written after Connect, from the connection's local UDP port.
        port->SetValue(0, mRtpConnection->GetLocalUDPPort());
    }
    {
        auto* command = dynamic_cast<KsInterfaceEthernet*>(RequireHelper(mHelper).GetInterface());
        if (command == nullptr) {
            throw std::logic_error("Engine: the command connection has no Ethernet interface.");
        }
        // Network byte order: the first octet is the least significant byte.
        const uint32_t address = htonl(command->GetLocalAddress());
        KsIntegerProperty* ip = properties.GetIntegerProperty(sReceiverIpId);
        auto lock = ip->Lock();
        ip->SetValue(0, address);
    }
    // Sent last, once the receiver port and IP properties hold this connection's values. If an
    // earlier step throws, the new connection stays installed and connected.
    mSensor->SetConfig();
}

void KsKestroEngine::DisconnectRtp()
{
    if (mRtpConnection) {
        // The connection object stays, so StartStream and ResetRtpStatistics still find it.
        mRtpConnection->Disconnect();
    }
}

void KsKestroEngine::ResetRtpStatistics()
{
    if (mRtpConnection) {
        // Without a connection, this does nothing.
        mRtpConnection->RequestSequenceReset();
    }
}

void KsKestroEngine::StartStream()
{
    // When the command or the thread start throws: if there is no connection, or a thread is
    // already receiving, the error propagates; otherwise the thread is started anyway and the
    // error dropped. A thread start that throws again inside the catch propagates.
    try {
        RequireHelper(mHelper).SendCommand(sRequestStartStream, 0);
        if (mRtpConnection) {
            mRtpConnection->StartReceiveThread();
        }
    } catch (const std::exception&) {
        if (!mRtpConnection || mRtpConnection->IsReceiving()) {
            throw;
        }
        // The engine may already stream: receive all the same.
        mRtpConnection->StartReceiveThread();
    }
}

void KsKestroEngine::StopStream()
{
    // On success the handler is also reinstalled, so the next stream synchronises afresh. When the
    // command fails but a thread still receives, only the thread is stopped and the error is
    // dropped.
    try {
        RequireHelper(mHelper).SendCommand(sRequestStopStream, 0);
        if (mRtpConnection) {
            mRtpConnection->StopReceiveThread();
            InstallPacketHandler();
        }
    } catch (const std::exception&) {
        if (!mRtpConnection || !mRtpConnection->IsReceiving()) {
            throw;
        }
        // The engine may already be stopped: stop receiving all the same.
        mRtpConnection->StopReceiveThread();
    }
}

void KsKestroEngine::BuildFrameConfig()
{
    // The receive thread writes the echo records that a build re-sizes: a
    // running detection stream pauses for the build and synchronises again
    // afterwards (also when the build fails).
    const bool receiving = mRtpConnection && mRtpConnection->IsReceiving();
    if (receiving) {
        mRtpConnection->StopReceiveThread();
        InstallPacketHandler();
    }
    // Runs on every exit, a throw below included, and restarts only a thread that was receiving
    // when the build began.
    KestroCore::KsScopeExit resume([this, receiving] {
        if (!receiving) {
            return;
        }
        try {
            mRtpConnection->StartReceiveThread();
        } catch (const std::exception&) {
            // No thread could be made: the next StartStream starts it.
        }
    });

    KsPropertiesContainer& properties = *mSensor->GetProperties();
    // Products of sensor constants in 64 bits, refused above what the
    // stream can carry before any record is re-sized: an echo names its
    // segment by a 16-bit channel index.
    const uint32_t vertical = ValueU32(properties, KsPropertyIds::ID_VERTICAL_SEGMENTS);
    const uint32_t horizontal = ValueU32(properties, KsPropertyIds::ID_HORIZONTAL_SEGMENTS);
    // Example: 64 vertical by 32 horizontal segments give 2048 channels. The 64-bit product cannot
    // overflow for any two 32-bit counts.
    const uint64_t channels = uint64_t{vertical} * horizontal;
    if (channels > KsFrameConfigManager::sMaxSegmentNumber) {
        throw std::length_error("Engine: " + std::to_string(channels) + " channels (" + std::to_string(horizontal) +
                                " horizontal x " + std::to_string(vertical) + " vertical) are more than the " +
                                std::to_string(KsFrameConfigManager::sMaxSegmentNumber) +
                                " a 16-bit channel index can address.");
    }
    // Echoes per frame: 3 detections per segment over 2048 channels give 6144 records.
    const uint64_t records = uint64_t{ValueU32(properties, sMaxDetectionsPerSegmentId)} * channels;
    if (records > KsResultEchoes::sMaxEchoRecords) {
        throw std::length_error("Engine: " + std::to_string(records) +
                                " echoes per frame are more than the limit of " +
                                std::to_string(KsResultEchoes::sMaxEchoRecords) + ".");
    }
    auto manager = std::make_shared<KsFrameConfigManager>(&properties);
    // The detection stream's receive thread takes the manager for every
    // packet: it gets the new one only once it is complete.
    manager->Initialize();
    {
        std::lock_guard<std::mutex> lock(mManagerMutex);
        mFrameConfigManager = manager;
    }

    // With 4 configurations, the current index is limited to 0 to 3.
    const uint16_t quantity = properties.GetIntegerProperty(KsFrameConfigManager::sFrameConfigQuantityId)
                                  ->ValueTLocked<uint16_t>(0);
    properties.GetIntegerProperty(KsFrameConfigManager::sCurrentFrameConfigId)
        ->SetLimitsLocked(0, static_cast<int64_t>(quantity) - 1);

    // The echo records are re-sized to the checked count while reception is paused.
    mEchoes->Init(1000, 1, static_cast<uint32_t>(records));

    // The stored index follows the property, and the field of view is then worked out for it with
    // the new manager.
    mCurrentFrameConfigIndex.store(static_cast<uint16_t>(
        properties.GetIntegerProperty(KsFrameConfigManager::sCurrentFrameConfigId)->ValueTLocked<uint32_t>(0)));
    UpdateFieldOfView();
}

void KsKestroEngine::SetCurrentFrameConfig(uint32_t aIndex)
{
    KsPropertiesContainer& properties = *mSensor->GetProperties();
    KsProtocolTavrixHelper& helper = RequireHelper(mHelper);
    {
        KsIntegerProperty* current = properties.GetIntegerProperty(KsFrameConfigManager::sCurrentFrameConfigId);
        auto lock = current->Lock();
        // The index is written locally, then only device id 0x2500 is sent, and the configuration
        // category is read back.
        current->SetValue(0, aIndex);
    }
    helper.SetProperties(&properties, {0x2500}, 0);
    helper.GetCategoryProperties(KsProperty::CAT_CONFIGURATION, sRequestReadConfiguration);
    // While the stream runs, the index is left to the block headers, which ProcessDetectionPacket
    // follows; otherwise it is stored here.
    if (!mRtpConnection || !mRtpConnection->IsReceiving()) {
        mCurrentFrameConfigIndex.store(static_cast<uint16_t>(aIndex));
    }
}

// ---- Geometry -----------------------------------------------------------------------------

void KsKestroEngine::UpdateFieldOfView()
{
    KsPropertiesContainer& properties = *mSensor->GetProperties();
    const uint32_t cfg = mCurrentFrameConfigIndex.load();
    std::shared_ptr<KsFrameConfigManager> manager = CurrentManager();
    const uint32_t h = manager->GetFrameHorizontalSegmentSize(cfg);
    const uint32_t v = manager->GetFrameVerticalSegmentSize(cfg);

    // Fixed angles used when the sensor gives no channel angle index table.
    double horizontal = 50.0;
    double vertical = 120.0;
    if (CountOf(properties, sChannelAnglesIndexId) > 0) {
        // base is the first entry of the current configuration's block in the angle tables; a
        // block holds v rows of h entries.
        const uint64_t base = ValueU32(properties, sChannelAnglesIndexId, cfg);
        const KsFloatProperty* azimuth = properties.GetFloatProperty(sAzimuthId);
        const KsFloatProperty* elevation = properties.GetFloatProperty(sElevationId);
        horizontal = 0.0;
        vertical = 0.0;
        if (h > 1) {
            // Horizontal span: the first and last azimuth of the middle row. With h 4, v 6 and
            // base 100, the row starts at 112, and entries 112 and 115 are compared.
            const uint64_t row = base + uint64_t{v / 2} * h;
            horizontal = std::fabs(static_cast<double>(azimuth->ValueLocked(row)) -
                                   static_cast<double>(azimuth->ValueLocked(row + h - 1)));
        }
        if (v > 1) {
            // Vertical span: the first and last elevation of the middle column. In the same
            // example, entries 102 and 122 are compared. With h or v of 1 or less, that span stays
            // 0.
            const uint64_t column = base + h / 2;
            vertical = std::fabs(static_cast<double>(elevation->ValueLocked(column)) -
                                 static_cast<double>(elevation->ValueLocked(column + uint64_t{v - 1} * h)));
        }
    }

    // Each value is forced into its property, which is then marked clean, and is also handed to
    // the echo results.
    for (auto [id, value] : {std::pair{KsPropertyIds::ID_HORIZONTAL_FOV, horizontal},
                             std::pair{KsPropertyIds::ID_VERTICAL_FOV, vertical}}) {
        KsFloatProperty* fov = properties.GetFloatProperty(id);
        auto lock = fov->Lock();
        fov->ForceValue(0, static_cast<float>(value));
        fov->SetClean();
    }
    mEchoes->SetHorizontalFov(horizontal);
    mEchoes->SetVerticalFov(vertical);
}

uint64_t KsKestroEngine::UpdateDirections()
{
    // Called with mDirectionMutex held. Returns the base index of the current frame configuration
    // in the angle tables, or 0 for the plain grid.
    KsPropertiesContainer& properties = *mSensor->GetProperties();
    // The tables are read only when their versions changed: a frame costs
    // the same whatever their size.
    const KsProperty* azimuth = properties.FindProperty(sAzimuthId);
    const KsProperty* elevation = properties.FindProperty(sElevationId);
    // An absent table counts as a default version, so a table that appears or vanishes also
    // triggers a reread.
    const AngleTablesVersion version{azimuth == nullptr ? KsProperty::Version{} : azimuth->GetVersion(),
                                     elevation == nullptr ? KsProperty::Version{} : elevation->GetVersion()};
    if (!mAngleTablesVersion || *mAngleTablesVersion != version) {
        // Reset first: if reading the tables throws, the next call reads them again instead of
        // keeping stale directions.
        mAngleTablesVersion.reset();
        mAngleTablesPresent = CountOf(properties, sAzimuthId) > 0 && CountOf(properties, sElevationId) > 0;
        if (mAngleTablesPresent) {
            const uint64_t base = ValueU32(properties, sChannelAnglesIndexId, mCurrentFrameConfigIndex.load());
            mDirections.Update(FloatTable(properties, sAzimuthId), FloatTable(properties, sElevationId), base);
            mAngleTablesVersion = version;
            return base;
        }
        // With no tables, the version is still recorded, so the check is not repeated on every
        // frame.
        mAngleTablesVersion = version;
    }
    if (mAngleTablesPresent) {
        const uint64_t base = ValueU32(properties, sChannelAnglesIndexId, mCurrentFrameConfigIndex.load());
        // With the tables unchanged, only the base moves, since it depends on the frame
        // configuration.
        mDirections.UpdateFirst(base);
        return base;
    }
    // Grid fallback over the sensor's full segment counts; a zero in either count throws.
    const uint32_t h = ValueU32(properties, KsPropertyIds::ID_HORIZONTAL_SEGMENTS);
    const uint32_t v = ValueU32(properties, KsPropertyIds::ID_VERTICAL_SEGMENTS);
    if (h == 0 || v == 0) {
        throw std::invalid_argument("Argument out of allowed values");
    }
    mDirections.UpdateGrid(h, v);
    return 0;
}

void KsKestroEngine::ComputeCartesianEchoes()
{
    // Records of the side being filled, cut to its current count; all of them are placed with the
    // directions as they stand now.
    EchoBuffer& echoes = mEchoes->GetEchoes(KsBuffer<EchoBuffer>::sSetSide);
    const std::span<KsEcho> records = echoes.Records().first(echoes.Count());
    std::lock_guard<std::mutex> lock(mDirectionMutex);
    const uint64_t base = UpdateDirections();
    mDirections.Place(records, base);
}

void KsKestroEngine::PreparePlacement() noexcept
{
    // Marked prepared even when the step fails, so each frame tries only once. A failure leaves
    // placement not ready, and CompleteFrame then computes every point.
    mPlacementPrepared = true;
    mPlacementReady = false;
    mPlacedEchoCount = 0;
    try {
        std::lock_guard<std::mutex> lock(mDirectionMutex);
        mPlacementBase = UpdateDirections();
        // Later packets and the completion compare against the generation and base recorded here.
        mPlacementGeneration = mDirections.Generation();
        mPlacementReady = true;
    } catch (...) {
        // The frame's completion works the points out and reports why it
        // cannot.
    }
}

void KsKestroEngine::PlaceStoredEchoes(std::span<KsEcho> aRecords) noexcept
{
    if (!mPlacementPrepared) {
        PreparePlacement();
    }
    // Nothing to do when placement is off for this frame or every stored echo is already placed.
    if (!mPlacementReady || mStoredEchoCount <= mPlacedEchoCount) {
        return;
    }
    std::lock_guard<std::mutex> lock(mDirectionMutex);
    // Only the echoes stored since the last call are placed: with 10 placed and 25 stored, records
    // 10 to 24. A changed generation or a refused placement turns placement off until ClearFrame.
    if (mDirections.Generation() == mPlacementGeneration &&
        mDirections.TryPlace(aRecords.subspan(mPlacedEchoCount, mStoredEchoCount - mPlacedEchoCount),
                             mPlacementBase)) {
        mPlacedEchoCount = mStoredEchoCount;
    } else {
        mPlacementReady = false;
    }
}

bool KsKestroEngine::IsPlacementCurrent() noexcept
{
    // Current only when every stored echo was placed and UpdateDirections still gives the same
    // base and generation. Any exception counts as not current, and the completion then recomputes
    // all points.
    if (!mPlacementReady || mPlacedEchoCount != mStoredEchoCount) {
        return false;
    }
    try {
        std::lock_guard<std::mutex> lock(mDirectionMutex);
        const uint64_t base = UpdateDirections();
        return base == mPlacementBase && mDirections.Generation() == mPlacementGeneration;
    } catch (...) {
        return false;
    }
}

// ---- Detection stream ---------------------------------------------------------------------

void KsKestroEngine::OnReceiveError(std::exception_ptr aError)
{
    EmitReceiveError(aError, mEchoes);
}

bool KsKestroEngine::IsRecentFrame(uint32_t aTimestamp)
{
    std::lock_guard<std::mutex> lock(mRecencyMutex);
    // Drops a timestamp that is behind the newest by at most 0xFFFF; a larger step back is taken
    // as new and becomes the newest. With a newest of 100000, 99000 is dropped and 10 is accepted.
    // Equal timestamps pass.
    if (aTimestamp < mNewestFrameTimestamp && mNewestFrameTimestamp - aTimestamp <= 0xFFFF) {
        return false;
    }
    mNewestFrameTimestamp = aTimestamp;
    return true;
}

void KsKestroEngine::UpdateMaxDetections()
{
    KsPropertiesContainer& properties = *mSensor->GetProperties();
    std::shared_ptr<KsFrameConfigManager> manager = CurrentManager();
    const uint32_t cfg = mCurrentFrameConfigIndex.load();
    // Example: 3 detections per segment over a 16 by 8 segment frame give 384. CompleteFrame calls
    // a frame complete when stored and invalid echoes add up to exactly that.
    const uint64_t product = uint64_t{ValueU32(properties, sMaxDetectionsPerSegmentId)} *
                             manager->GetFrameHorizontalSegmentSize(cfg) * manager->GetFrameVerticalSegmentSize(cfg);
    // A frame never holds more than the records of a side, which the cap
    // bounds; a larger product can only mean "never complete".
    mMaxDetections = product > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                                      : static_cast<uint32_t>(product);
}

void KsKestroEngine::CheckDetectionPacket(const KsRtpPacketReceiver& aPacket)
{
    // Checked for every packet, both before and after synchronisation.
    if (aPacket.GetPayloadType() != sDetectionPayloadType) {
        throw std::runtime_error("Detection RTP packet: Unexpected payload type");
    }
    if (aPacket.GetVersion() != KsRtpPacketReceiver::GetSupportedVersion()) {
        throw std::runtime_error("Detection RTP packet: Unexpected protocol version. Expected version: " +
                                 std::to_string(KsRtpPacketReceiver::GetSupportedVersion()) +
                                 " Received packet version: " + std::to_string(aPacket.GetVersion()));
    }
    if (aPacket.HasExtension()) {
        throw std::runtime_error("Detection RTP packet: Extension bit is set but no extension is defined");
    }
}

KsKestroEngine::BlockHeader KsKestroEngine::ReadBlockHeader(const uint8_t* aBytes)
{
    BlockHeader header;
    // Word 0 is little-endian: bits 0-1 version, bit 2 time extension, bits 5-11 optical tile,
    // bits 12-31 frame id. For 0x0000B0A4 this gives version 0, extension set, tile 5 and frame id
    // 11.
    const uint32_t word0 = ReadLe32(aBytes);
    header.mVersion = word0 & 0x3;
    header.mTimeExtension = (word0 & 0x4) != 0;
    header.mOpticalTile = (word0 >> 5) & 0x7F;
    header.mFrameId = word0 >> 12;
    // Byte 4 is the frame configuration; bytes 6-7 carry the detection count in their low 12 bits.
    header.mFrameConfig = aBytes[4];
    header.mDetectionCount = ReadLe16(aBytes + 6) & 0x0FFF;
    // Word 2 holds the segment offset in bits 0-14 and the tile segment count in bits 15-29.
    // Unlike the rest, the timestamp in bytes 12-15 is big-endian.
    const uint32_t word2 = ReadLe32(aBytes + 8);
    header.mSegmentOffset = word2 & 0x7FFF;
    header.mTileSegments = (word2 >> 15) & 0x7FFF;
    header.mTimestamp = ReadBe32(aBytes + 12);
    return header;
}

void KsKestroEngine::CheckDetectionPayloadHeader(const BlockHeader& aHeader)
{
    if (aHeader.mVersion != 0) {
        throw std::runtime_error(
            "Detection payload header: Unexpected header version. Expected version: 0 Received packet version: " +
            std::to_string(aHeader.mVersion));
    }
    if (aHeader.mDetectionCount == 0) {
        throw std::runtime_error("Detection payload header: Detection packet received is empty");
    }
    // Keeps segment offset plus count within the tile: offset 118 with 10 detections fits 128
    // segments, but offset 120 does not. Together with the list size check in
    // ProcessDetectionPacket, this bounds the segment list reads.
    if (aHeader.mSegmentOffset + aHeader.mDetectionCount > aHeader.mTileSegments) {
        throw std::runtime_error("Too much detections received for optical tile size. Offset: " +
                                 std::to_string(aHeader.mSegmentOffset) +
                                 " Detection qty: " + std::to_string(aHeader.mDetectionCount) +
                                 " Segment qty: " + std::to_string(aHeader.mTileSegments));
    }
}

void KsKestroEngine::OnDetectionPacket(const KsRtpPacketReceiver& aPacket)
{
    CheckDetectionPacket(aPacket);
    // The counts are reset for every unsynchronised packet.
    mStoredEchoCount = 0;
    mTotalDetectionCount = 0;
    if (aPacket.GetPayloadSize() < sBlockHeaderSize) {
        throw std::runtime_error("Invalid detection payload size");
    }
    const BlockHeader first = ReadBlockHeader(aPacket.GetPayload());
    // Packets whose first block has no time extension are dropped until one has.
    if (!first.mTimeExtension) {
        return;
    }
    // A stream starts: a fresh frame, whatever an earlier stream left.
    ClearFrame();
    mSynchronised.store(true);
    // The connection is given this packet's sequence number to start its probation from.
    mRtpConnection->StartProbation(aPacket.GetSequenceNumber());
    mCurrentFrameConfigIndex.store(static_cast<uint16_t>(first.mFrameConfig));
    UpdateMaxDetections();
    UpdateFieldOfView();
    // The packet that synchronised is decoded at once, not dropped.
    ProcessDetectionPacket(aPacket);
}

const std::vector<uint32_t>& KsKestroEngine::SegmentList(const std::shared_ptr<KsFrameConfigManager>& aManager,
                                                         uint32_t aFrameConfig, uint32_t aTile)
{
    // The cache belongs to one manager; a different manager, compared by pointer, empties it.
    if (mSegmentCacheManager != aManager) {
        mSegmentCache.clear();
        mSegmentCacheManager = aManager;
    }
    if (aFrameConfig >= mSegmentCache.size()) {
        mSegmentCache.resize(aFrameConfig + 1);
    }
    auto& tiles = mSegmentCache[aFrameConfig];
    // Lists are fetched lazily per configuration and tile; an empty list is taken as not yet
    // fetched and is asked for again.
    if (aTile >= tiles.size() || tiles[aTile].empty()) {
        // Fails for a tile that the configuration does not describe.
        std::vector<uint32_t> segments = aManager->GetSegmentIndex(aFrameConfig, aTile);
        // The tile slots grow only after GetSegmentIndex returns, so a failing tile adds no slot.
        if (aTile >= tiles.size()) {
            tiles.resize(aTile + 1);
        }
        tiles[aTile] = std::move(segments);
    }
    // The reference holds until the next call, which may resize the cache.
    return tiles[aTile];
}

void KsKestroEngine::ProcessDetectionPacket(const KsRtpPacketReceiver& aPacket)
{
    CheckDetectionPacket(aPacket);
    // Frames older than the newest are dropped without touching the frame in assembly.
    if (!IsRecentFrame(aPacket.GetTimestamp())) {
        return;
    }
    // A sequence number that the connection rejects throws away the frame in assembly.
    if (!mRtpConnection->UpdateSequence(aPacket.GetSequenceNumber())) {
        ClearFrame();
        return;
    }

    std::shared_ptr<KsFrameConfigManager> manager = CurrentManager();
    const uint8_t* payload = aPacket.GetPayload();
    const size_t size = aPacket.GetPayloadSize();
    size_t offset = 0;
    // Blocks follow each other up to the end of the payload, and each must fit whole in what
    // remains.
    while (offset < size) {
        const size_t remaining = size - offset;
        if (remaining < sBlockHeaderSize) {
            throw std::runtime_error("Invalid detection payload size");
        }
        const uint8_t* block = payload + offset;
        const BlockHeader header = ReadBlockHeader(block);
        if (header.Size() > remaining) {
            throw std::runtime_error("Invalid detection payload size");
        }
        CheckDetectionPayloadHeader(header);

        // A new frame id completes the previous frame if it stored any echo; the id is updated
        // even when it stored none.
        if (header.mFrameId != mCurrentFrameId) {
            mCurrentFrameId = header.mFrameId;
            if (mStoredEchoCount != 0) {
                CompleteFrame();
            }
        }
        // A configuration change mid-stream updates the expected maximum, the field of view and
        // the manager before segments are looked up.
        if (header.mFrameConfig != mCurrentFrameConfigIndex.load(std::memory_order_relaxed)) {
            mCurrentFrameConfigIndex.store(static_cast<uint16_t>(header.mFrameConfig));
            UpdateMaxDetections();
            UpdateFieldOfView();
            manager = CurrentManager();
        }

        const std::vector<uint32_t>& segments =
            SegmentList(manager, mCurrentFrameConfigIndex.load(std::memory_order_relaxed), header.mOpticalTile);
        // The header's tile segment count must match the configuration's list, so segment[offset +
        // i] stays within the list.
        if (header.mTileSegments != segments.size()) {
            throw std::runtime_error("Unexpected optical tile segment quantity: Expected: " +
                                     std::to_string(segments.size()) +
                                     " Received: " + std::to_string(header.mTileSegments));
        }

        EchoBuffer& echoes = mEchoes->GetEchoes(KsBuffer<EchoBuffer>::sSetSide);
        // 64-bit sum: the stored count plus this block must fit the side's capacity, or the packet
        // throws.
        if (uint64_t{mStoredEchoCount} + header.mDetectionCount > echoes.Capacity()) {
            throw std::runtime_error("Detection buffer size overflow");
        }

        const uint8_t* detection = block + sBlockHeaderSize;
        if (header.mTimeExtension) {
            const uint32_t word0 = ReadLe32(detection);
            // Time extension: bits 4-5 of its first word must be 0, and its next two words set the
            // time reference for this block and later ones.
            if (((word0 >> 4) & 0x3) != 0) {
                throw std::runtime_error("Invalid time extension version");
            }
            mTimeReference.Set(ReadLe32(detection + 4), ReadLe32(detection + 8), 0);
            mEchoes->SetPropertyValue(sFrameTimestampUsId, 0,
                                      boost::any(static_cast<uint64_t>(
                                          mTimeReference.ToMicroseconds(header.mTimestamp))));
            detection += sTimeExtensionSize;
        }
        // On the first block of a frame, the echo results get the RTP timestamp divided by 1000
        // and the configuration index.
        if (mTotalDetectionCount == 0) {
            mEchoes->SetTimestamp(aPacket.GetTimestamp() / 1000);
            mEchoes->SetPropertyValue(sFrameConfigIndexId, 0,
                                      boost::any(static_cast<uint16_t>(
                                          mCurrentFrameConfigIndex.load(std::memory_order_relaxed))));
        }

        const uint64_t echoTime = static_cast<uint64_t>(mTimeReference.ToMicroseconds(header.mTimestamp));
        std::span<KsEcho> records = echoes.Records();
        // Noise levels are kept parallel to the records, one per stored echo.
        if (mNoiseLevels.size() < echoes.Capacity()) {
            mNoiseLevels.resize(echoes.Capacity());
        }
        // The counts and the targets in locals: the stores into the records
        // cannot change them.
        KsEcho* const target = records.data();
        uint16_t* const noise = mNoiseLevels.data();
        const uint32_t* const segment = segments.data() + header.mSegmentOffset;
        uint32_t stored = mStoredEchoCount;
        uint32_t invalid = 0;
        // Detection record layout: amplitude at 0, distance at 4, noise at 8 (16 bits), flags at
        // 12. Empty records are skipped without counting, invalid ones are only counted, and both
        // add to the total. For example, 5 detections with 2 valid, 1 invalid and 2 empty add 2
        // stored, 1 invalid and 5 to the total.
        for (uint32_t i = 0; i < header.mDetectionCount; ++i, detection += sDetectionSize) {
            const int32_t distance = static_cast<int32_t>(ReadLe32(detection + 4));
            if (distance == sEmptyDetection) {
                continue;
            }
            if (distance == sInvalidDetection) {
                invalid += 1;
                continue;
            }
            KsEcho& echo = target[stored];
            echo.mDistance = distance;
            echo.mAmplitude = ReadLe32(detection);
            echo.mBase = 0;
            echo.mFlags = ReadLe32(detection + 12);
            echo.mTimestamp = echoTime;
            echo.mChannelIndex = static_cast<uint16_t>(segment[i]);
            noise[stored] = ReadLe16(detection + 8);
            stored += 1;
        }
        mStoredEchoCount = stored;
        mInvalidDetectionCount += invalid;
        mTotalDetectionCount += header.mDetectionCount;
        mDetectionFrameInAssembly = true;
        offset += header.Size();
        // Placed while the records are at hand; the completion places them
        // itself when this was not possible.
        PlaceStoredEchoes(records);
    }

    // The marker bit ends the frame after its last block.
    if (aPacket.GetMarker()) {
        CompleteFrame();
    }
}

void KsKestroEngine::ClearFrame()
{
    // Resets assembly and placement state; the frame id, the recency timestamp and the
    // connection's sequence state are kept.
    mDetectionFrameInAssembly = false;
    mStoredEchoCount = 0;
    mTotalDetectionCount = 0;
    mInvalidDetectionCount = 0;
    mPlacementPrepared = false;
    mPlacementReady = false;
    mPlacedEchoCount = 0;
}

void KsKestroEngine::CompleteFrame()
{
    // Whatever step fails, the next frame starts from nothing; the failure
    // reaches the observers through the receive thread's error path.
    KestroCore::KsScopeExit clear([this] { ClearFrame(); });

    // Complete when stored and invalid echoes together equal mMaxDetections; empty records do not
    // count.
    mEchoes->SetPropertyValue(sFrameCompleteId, 0,
                              boost::any(uint64_t{mStoredEchoCount} + mInvalidDetectionCount == mMaxDetections));
    mEchoes->SetEchoCount(mStoredEchoCount);
    // Noise levels of the stored echoes, 2 bytes each.
    mEchoes->GetBuffer()->SetPropertyRawStorage(sNoiseLevelId, reinterpret_cast<const uint8_t*>(mNoiseLevels.data()),
                                                mStoredEchoCount, sizeof(uint16_t));
    // The points placed packet by packet stand when every echo was placed
    // with the directions that hold now; otherwise all are worked out.
    if (!IsPlacementCurrent()) {
        ComputeCartesianEchoes();
    }
    mEchoes->SetPropertyValue(sPacketLossId, 0, boost::any(mRtpConnection->GetLostPacketCount()));
    mEchoes->SetPropertyValue(sPacketReceivedId, 0,
                              boost::any(static_cast<uint64_t>(mRtpConnection->GetReceivedPacketCount())));
    mEchoes->SetPropertyValue(sTotalDetectionCountId, 0, boost::any(mTotalDetectionCount));
    // The swap publishes the filled side, and the scope exit then clears state for the next frame.
    mEchoes->Swap();
}

// ---- Keep-alive ---------------------------------------------------------------------------

bool KsKestroEngine::KeepAliveTick(bool aEndsPoll)
{
    KestroConnection::KsResultStates* states = mSensor->GetResultStates();
    try {
        // Status is read into the state results' properties, stamped with steady-clock
        // milliseconds cut to 32 bits (which wrap about every 49.7 days) and announced as new
        // data.
        RequireHelper(mHelper).GetCategoryProperties(KsProperty::CAT_INFO, sRequestStatus, &states->GetProperties());
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        states->SetTimestamp(static_cast<uint32_t>(now.count()));
        states->EmitSignal(KsObject::NEW_DATA, nullptr);
        return true;
    } catch (const std::exception&) {
        // Only std::exception is caught. The failure goes to observers as EXCEPTION, and anything
        // that signal throws is dropped.
        std::exception_ptr error = std::current_exception();
        if (aEndsPoll) {
            // Whoever hears of the failure finds the poll ended; whoever
            // comes later finds the failure.
            const std::lock_guard<std::mutex> state(mKeepAliveStateMutex);
            mKeepAlivePolling = false;
            mKeepAliveFailure = error;
        }
        try {
            states->EmitSignal(KsObject::EXCEPTION, &error);
        } catch (...) {
        }
        return false;
    }
}

void KsKestroEngine::KeepAliveLoop()
{
    for (;;) {
        std::unique_lock<std::mutex> lock(mKeepAliveMutex);
        // The wait ends early when stopped. Each tick runs while mKeepAliveMutex is held, so
        // StopKeepAlive waits for a tick in progress to end.
        mKeepAliveCondition.wait_for(lock, GetKeepAlivePeriod(), [this] { return !mKeepAliveRunning; });
        if (!mKeepAliveRunning) {
            return;
        }
        // A failed tick ends the thread; the failure stays readable through GetKeepAliveFailure.
        if (!KeepAliveTick(true)) {
            return;
        }
    }
}

void KsKestroEngine::StartKeepAlive()
{
    std::lock_guard<std::mutex> lock(mKeepAliveMutex);
    if (mKeepAliveRunning) {
        return;
    }
    // A thread that ended by itself is joined before a new one is made.
    if (mKeepAliveThread.joinable()) {
        mKeepAliveThread.join();
    }
    mKeepAliveRunning = true;
    // The first tick runs synchronously on the caller: a failure throws here and no thread starts.
    // The loop's own first tick comes one period later.
    if (!KeepAliveTick(false)) {
        mKeepAliveRunning = false;
        throw std::runtime_error("Unable to start keep alive thread");
    }
    SetKeepAlivePolling(true);
    try {
        mKeepAliveThread = std::thread([this] { KeepAliveLoop(); });
    } catch (...) {
        // Thread creation failed, so the state goes back to stopped.
        SetKeepAlivePolling(false);
        mKeepAliveRunning = false;
        throw;
    }
}

void KsKestroEngine::StopKeepAlive()
{
    std::unique_lock<std::mutex> lock(mKeepAliveMutex);
    if (!mKeepAliveRunning) {
        return;
    }
    mKeepAliveRunning = false;
    // Unlocked before notifying and joining, because the loop needs the mutex to wake and return,
    // and a tick in progress holds it.
    lock.unlock();
    mKeepAliveCondition.notify_one();
    if (mKeepAliveThread.joinable()) {
        mKeepAliveThread.join();
    }
    // Polling and failure are cleared after the join, so a late failure of the ended thread does
    // not remain.
    const std::lock_guard<std::mutex> state(mKeepAliveStateMutex);
    mKeepAlivePolling = false;
    mKeepAliveFailure = nullptr;
}

void KsKestroEngine::SetKeepAlivePolling(bool aPolling)
{
    const std::lock_guard<std::mutex> state(mKeepAliveStateMutex);
    // A new polling state drops any earlier failure.
    mKeepAlivePolling = aPolling;
    mKeepAliveFailure = nullptr;
}

bool KsKestroEngine::IsKeepAliveRunning() const
{
    const std::lock_guard<std::mutex> state(mKeepAliveStateMutex);
    // Reports the polling flag, not the thread: it turns false once a loop tick fails, even before
    // StopKeepAlive.
    return mKeepAlivePolling;
}

std::exception_ptr KsKestroEngine::GetKeepAliveFailure() const
{
    const std::lock_guard<std::mutex> state(mKeepAliveStateMutex);
    return mKeepAliveFailure;
}

} // namespace KestroConnection

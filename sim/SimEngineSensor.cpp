/*
 * Wraps a SimEthernetSensor loaded with an engine definition and adds the engine's behaviour
 * through request and exchange hooks. Those hooks cover status answers, stream start and stop,
 * re-reading receiver settings on writes, and a sparse memory store with scripted read faults.
 * Start forces the device type and derives per-frame-configuration layouts with the host's
 * KsFrameConfigManager. StartStreaming then runs StreamLoop on its own thread, sending one RTP
 * detection frame per interval plus raw, processed or short waveform frames for each data-mask bit
 * set. mStreamMutex guards the layouts, targets and sent-time histories shared by hooks, the
 * stream thread and getters; mMemoryMutex guards the memory store and fault script.
 */
#include "SimEngineSensor.h"

#include "connection/KsProtocolTavrix.h"
#include "SimSensorProtocol.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "device/KsFrameConfigManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#ifndef KESTRO_SIM_ENGINE_DEFINITION
// Default definition path, replaced by defining KESTRO_SIM_ENGINE_DEFINITION at build time.
#define KESTRO_SIM_ENGINE_DEFINITION "engine.json"
#endif

namespace KestroSim {

using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroConnection::KsFrameConfigManager;

namespace {

constexpr uint16_t sDeviceTypeId = 0xE0;
constexpr uint16_t sCurrentFrameConfigId = 0x2500;
constexpr uint16_t sReceiverAddressId = 0x8400;
constexpr uint16_t sReceiverPortId = 0x8401;
constexpr uint16_t sRequestWrite = 0x0003;
constexpr uint16_t sRequestSetConfiguration = 0x7007;
constexpr uint16_t sMonitoredTileId = 0x2600;
constexpr uint16_t sWaveformPortIds[3] = {0x8402, 0x8403, 0x8404};
constexpr uint16_t sDataMaskId = 0x106E;
constexpr uint16_t sBasePointDistanceId = 0x2104;
constexpr uint16_t sMemoryDataElementId = 0x0003;
// Payload room of one waveform datagram.
constexpr size_t sWaveformPayloadBudget = 1400;

// Element 0 of an integer property found by device id; aDefault when absent
// or empty.
uint64_t DeviceValue(KsPropertiesContainer& aProperties, uint16_t aDeviceId, uint64_t aDefault)
{
    // A property that exists but is not an integer property also falls back to aDefault, because
    // dynamic_cast gives null.
    auto* property = dynamic_cast<KsIntegerProperty*>(aProperties.FindPropertyByDeviceId(aDeviceId));
    if (property == nullptr) {
        return aDefault;
    }
    auto lock = property->Lock();
    if (property->Count() == 0) {
        return aDefault;
    }
    return property->ValueT<uint64_t>(0);
}

// The definition falls back to DefaultDefinitionFile. Device type 19 gets the Tryvo name and any
// other type the generic engine name.
SimEthernetSensor::Settings EthernetSettings(const SimEngineSensor::Settings& aSettings)
{
    SimEthernetSensor::Settings settings;
    settings.mBindAddress = aSettings.mBindAddress;
    settings.mTcpPort = aSettings.mTcpPort;
    settings.mDiscovery = aSettings.mDiscovery;
    settings.mDiscoveryPort = aSettings.mDiscoveryPort;
    settings.mDefinitionFile =
        aSettings.mDefinitionFile.empty() ? SimEngineSensor::DefaultDefinitionFile() : aSettings.mDefinitionFile;
    settings.mDeviceType = aSettings.mDeviceType;
    settings.mName = aSettings.mDeviceType == 19 ? "Kestro simulated Tryvo" : "Kestro simulated engine";
    return settings;
}

} // namespace

std::string SimEngineSensor::DefaultDefinitionFile()
{
    return KESTRO_SIM_ENGINE_DEFINITION;
}

// Hooks are installed before Start, so they are in place as soon as the TCP side serves requests.
SimEngineSensor::SimEngineSensor(const Settings& aSettings)
    : mSettings(aSettings)
    , mSensor(EthernetSettings(aSettings))
{
    // The status answer carries every property of the info category.
    mSensor.SetRequestHook(sRequestStatus, [](uint16_t, KestroConnection::KsProtocolTavrix& aAnswer,
                                              KsPropertiesContainer& aProperties) {
        aAnswer.AddElementsFromCategory(&aProperties, KsProperty::CAT_INFO);
    });
    // Settings are re-read before the thread starts, so a frame configuration or target written
    // earlier in the session applies to the first frame.
    mSensor.SetRequestHook(sRequestStartStream,
                           [this](uint16_t, KestroConnection::KsProtocolTavrix&, KsPropertiesContainer& aProperties) {
                               TakeStreamSettings(aProperties);
                               StartStreaming();
                           });
    mSensor.SetRequestHook(sRequestStopStream,
                           [this](uint16_t, KestroConnection::KsProtocolTavrix&, KsPropertiesContainer&) {
                               StopStreaming();
                           });
    const auto takeSettings = [this](uint16_t, KestroConnection::KsProtocolTavrix&,
                                     KsPropertiesContainer& aProperties) { TakeStreamSettings(aProperties); };
    // Writes and configuration changes re-read the target, ports, mask and frame configuration. A
    // running stream picks them up at its next frame without a restart.
    mSensor.SetRequestHook(sRequestWrite, takeSettings);
    mSensor.SetRequestHook(sRequestSetConfiguration, takeSettings);
    InstallMemoryHooks();
}

SimEngineSensor::~SimEngineSensor()
{
    Stop();
}

// The Ethernet sensor starts first so its properties exist. If the property pass throws, the
// sensor is stopped again and the exception rethrown, so Start leaves nothing running on failure.
void SimEngineSensor::Start()
{
    mSensor.Start();
    try {
        mSensor.WithProperties([this](KsPropertiesContainer& aProperties) {
            if (auto* type = dynamic_cast<KsIntegerProperty*>(aProperties.FindPropertyByDeviceId(sDeviceTypeId))) {
                auto lock = type->Lock();
                // The configured device type overrides the value from the definition.
                type->ForceValue(0, mSettings.mDeviceType);
                type->SetClean();
            }
            // ReadLayouts must come first: TakeStreamSettings accepts a frame configuration only
            // when a layout for it exists.
            ReadLayouts(aProperties);
            TakeStreamSettings(aProperties);
        });
    } catch (...) {
        mSensor.Stop();
        throw;
    }
}

// The stream thread is stopped and joined before the Ethernet sensor stops. The destructor calls
// this too.
void SimEngineSensor::Stop()
{
    StopStreaming();
    mSensor.Stop();
}

SimEthernetSensor& SimEngineSensor::GetEthernetSensor()
{
    return mSensor;
}

const std::string& SimEngineSensor::GetAddress() const
{
    return mSensor.GetAddress();
}

uint16_t SimEngineSensor::GetTcpPort() const
{
    return mSensor.GetTcpPort();
}

bool SimEngineSensor::IsStreaming() const
{
    std::lock_guard<std::mutex> lock(mStreamMutex);
    return mStreaming;
}

uint64_t SimEngineSensor::GetFramesSent() const
{
    return mFramesSent.load();
}

uint32_t SimEngineSensor::GetFrameConfig() const
{
    return mFrameConfig.load();
}

// Keyed by the detection clock read just before the frame was sent. Only the 4096 smallest clock
// values are kept, so older entries return nullopt.
std::optional<std::chrono::steady_clock::time_point> SimEngineSensor::GetFrameSentTime(uint32_t aEngineClock) const
{
    std::lock_guard<std::mutex> lock(mStreamMutex);
    const auto found = mSentTimes.find(aEngineClock);
    if (found == mSentTimes.end()) {
        return std::nullopt;
    }
    return found->second;
}

// at throws std::out_of_range for a frame configuration that ReadLayouts did not produce.
SimRtpDetectionSender::Layout SimEngineSensor::GetLayout(uint32_t aFrameConfig) const
{
    std::lock_guard<std::mutex> lock(mStreamMutex);
    return mLayouts.at(aFrameConfig);
}

// Values are copied as strings, property by property, matched on device id into the manager's own
// container; properties the definition lacks keep the manager's defaults. Results are built in
// locals and moved in under the lock, so readers never see a partial set.
void SimEngineSensor::ReadLayouts(KsPropertiesContainer& aProperties)
{
    // The host's frame configuration code over a copy of the definition's
    // values (the definition's ids are device ids).
    KsPropertiesContainer frameProperties;
    KsFrameConfigManager manager(&frameProperties);
    manager.CreateProperties();
    for (const auto& [id, property] : frameProperties) {
        const KsProperty* source = aProperties.FindPropertyByDeviceId(property->GetDeviceId());
        if (source == nullptr) {
            continue;
        }
        auto sourceLock = source->Lock();
        auto lock = property->Lock();
        const size_t count = source->Count();
        property->SetCount(count);
        for (size_t i = 0; i < count; ++i) {
            property->ForceStringValue(i, source->GetStringValue(i));
        }
    }
    manager.Initialize();

    std::map<uint32_t, SimRtpDetectionSender::Layout> layouts;
    std::map<uint32_t, uint32_t> rates;
    std::map<std::pair<uint32_t, uint32_t>, TileGeometry> tiles;
    std::map<uint32_t, std::map<uint32_t, uint32_t>> channelSegments;
    for (uint32_t cfg = 0; cfg < manager.GetFrameConfigQuantity(); ++cfg) {
        SimRtpDetectionSender::Layout layout;
        layout.mFrameConfig = static_cast<uint8_t>(cfg);
        layout.mTileSegments.clear();
        uint32_t frameOffset = 0;
        for (uint32_t tile = 0; tile < manager.GetOpticalTileQuantity(cfg); ++tile) {
            const std::vector<uint32_t> channels = manager.GetSegmentIndex(cfg, tile);
            // Segments are numbered through the whole frame: tiles of 4 and 8 segments get offsets
            // 0 and 4, and the second tile's channels map to segments 4 to 11. emplace keeps the
            // first segment if a channel appears twice.
            for (size_t i = 0; i < channels.size(); ++i)
                channelSegments[cfg].emplace(channels[i], frameOffset + static_cast<uint32_t>(i));
            const auto segments = static_cast<uint16_t>(channels.size());
            layout.mTileSegments.push_back(segments);
            TileGeometry geometry;
            geometry.mSegments = segments;
            geometry.mFrameOffset = frameOffset;
            // Waveform length is oversampling times base points of acquisition tile 0. A tile
            // without acquisition keeps the TileGeometry default length.
            if (manager.GetAcquisitionTileQuantity(cfg, tile) != 0) {
                geometry.mWaveformLength = static_cast<uint16_t>(manager.GetAcquisitionOversampling(cfg, tile, 0) *
                                                                 manager.GetAcquisitionBasePoint(cfg, tile, 0));
            }
            tiles[{cfg, tile}] = geometry;
            frameOffset += segments;
        }
        layout.mDetectionsPerBlock = mSettings.mDetectionsPerBlock;
        layout.mBlocksPerPacket = mSettings.mBlocksPerPacket;
        const uint32_t rate = manager.GetFrameRate(cfg);
        // A rate of 0 is treated as 10, giving a period of 1000000 / 10 = 100000.
        layout.mFramePeriod = 1000000 / (rate == 0 ? 10 : rate);
        layouts[cfg] = layout;
        rates[cfg] = rate == 0 ? 10 : rate;
    }
    std::lock_guard<std::mutex> lock(mStreamMutex);
    mLayouts = std::move(layouts);
    mFrameRates = std::move(rates);
    mTiles = std::move(tiles);
    mChannelSegments = std::move(channelSegments);
}

// All values are read before mStreamMutex is taken and then stored together under it. A frame
// configuration without a layout leaves the current one in place, and the base point distance is
// replaced only by a positive value.
void SimEngineSensor::TakeStreamSettings(KsPropertiesContainer& aProperties)
{
    const uint32_t address = static_cast<uint32_t>(DeviceValue(aProperties, sReceiverAddressId, 0));
    const uint16_t port =
        static_cast<uint16_t>(DeviceValue(aProperties, sReceiverPortId, SimRtpDetectionSender::DEFAULT_PORT));
    const uint32_t frameConfig = static_cast<uint32_t>(DeviceValue(aProperties, sCurrentFrameConfigId, 0));
    // The value holds the address in network order: its first octet is the
    // least significant byte.
    in_addr host{};
    // For example, the value 0x0100007F reads as 127.0.0.1.
    host.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &host, text, sizeof(text));

    std::array<uint16_t, 3> waveformPorts{};
    for (size_t i = 0; i < waveformPorts.size(); ++i) {
        waveformPorts[i] = static_cast<uint16_t>(DeviceValue(aProperties, sWaveformPortIds[i], 0));
    }
    const uint32_t mask = static_cast<uint32_t>(DeviceValue(aProperties, sDataMaskId, 0));
    const uint32_t tile = static_cast<uint32_t>(DeviceValue(aProperties, sMonitoredTileId, 0));
    float basePointDistance = 0.0f;
    if (auto* distance =
            dynamic_cast<KestroCore::KsFloatProperty*>(aProperties.FindPropertyByDeviceId(sBasePointDistanceId))) {
        auto lock = distance->Lock();
        if (distance->Count() != 0) {
            basePointDistance = distance->Value(0);
        }
    }

    std::lock_guard<std::mutex> lock(mStreamMutex);
    // An address of 0 (unset) sends to the local host.
    mTargetAddress = address == 0 ? "127.0.0.1" : text;
    mTargetPort = port;
    if (mLayouts.count(frameConfig) != 0) {
        mFrameConfig.store(frameConfig);
    }
    mWaveformPorts = waveformPorts;
    mDataMask = mask;
    mMonitoredTile = tile;
    if (basePointDistance > 0.0f) {
        mBasePointDistance = basePointDistance;
    }
}

// Does nothing while already streaming. A thread that has ended, for example because its sockets
// failed, is joined before the new one starts. StreamLoop takes mStreamMutex first, so it cannot
// run until this function releases the lock.
void SimEngineSensor::StartStreaming()
{
    std::lock_guard<std::mutex> lock(mStreamMutex);
    if (mStreaming) {
        return;
    }
    if (mStreamThread.joinable()) {
        mStreamThread.join();
    }
    mStreaming = true;
    mStreamThread = std::thread([this] { StreamLoop(); });
}

// The flag is cleared under the lock, then the wait in StreamLoop is woken. The join happens
// outside the lock because the thread needs the lock to see the flag and leave.
void SimEngineSensor::StopStreaming()
{
    {
        std::lock_guard<std::mutex> lock(mStreamMutex);
        mStreaming = false;
    }
    mStreamCondition.notify_all();
    if (mStreamThread.joinable()) {
        mStreamThread.join();
    }
}

void SimEngineSensor::StreamLoop()
{
    try {
        SimRtpDetectionSender sender(mSettings.mBindAddress);
        std::array<SimRtpWaveformSender, 3> waveformSenders{SimRtpWaveformSender(mSettings.mBindAddress),
                                                            SimRtpWaveformSender(mSettings.mBindAddress),
                                                            SimRtpWaveformSender(mSettings.mBindAddress)};
        // UINT32_MAX matches no frame configuration, so the first pass always sets a layout.
        uint32_t layoutConfig = UINT32_MAX;
        std::unique_lock<std::mutex> lock(mStreamMutex);
        while (mStreaming) {
            const uint32_t frameConfig = mFrameConfig.load();
            if (frameConfig != layoutConfig && mLayouts.count(frameConfig) != 0) {
                sender.SetLayout(mLayouts.at(frameConfig));
                layoutConfig = frameConfig;
            }
            sender.SetTarget(mTargetAddress, mTargetPort);
            // Without mFrameIntervalMs the period is 1000 / rate ms: 100 ms at 10 Hz, and 0 ms
            // above 1000 Hz.
            const uint32_t rate = mFrameRates.count(layoutConfig) != 0 ? mFrameRates.at(layoutConfig) : 10;
            const auto interval = std::chrono::milliseconds(
                mSettings.mFrameIntervalMs != 0 ? mSettings.mFrameIntervalMs : 1000 / rate);
            // The deadline is fixed before sending, so time spent sending counts toward the period
            // instead of adding to it.
            const auto next = std::chrono::steady_clock::now() + interval;
            const uint32_t mask = mDataMask;
            const uint32_t tile = mMonitoredTile;
            const uint32_t framePeriod = sender.GetLayout().mFramePeriod;
            // The lock is released for the sends. Everything the sends need was copied above, so
            // hooks and getters are not blocked by socket I/O.
            lock.unlock();
            // The clock and frame id are taken before SendFrame. The same values go to the
            // waveforms and key the sent-time record, tying both streams to this frame.
            const uint32_t clock = sender.GetClock();
            const uint32_t frameId = sender.GetFrameId();
            bool sent = false;
            try {
                sender.SendFrame();
                mFramesSent.fetch_add(1);
                sent = true;
            } catch (const std::exception&) {
                // Nobody listens yet (or the port is refused): the next frame
                // tries again.
            }
            SendWaveforms(waveformSenders, mask, layoutConfig, tile, clock, frameId, framePeriod);
            // Taken after the waveforms as well, so the detection frame's recorded time includes
            // sending its waveforms.
            const auto sentTime = std::chrono::steady_clock::now();
            lock.lock();
            if (sent) {
                mSentTimes[clock] = sentTime;
                if (mSentTimes.size() > 4096) {
                    mSentTimes.erase(mSentTimes.begin());
                }
            }
            mStreamCondition.wait_until(lock, next, [this] { return !mStreaming; });
        }
    } catch (const std::exception&) {
        // The sender's socket could not be opened: no stream.
    }
}

// ---- Waveform streams ---------------------------------------------------------------------

SimRtpWaveformSender::Layout SimEngineSensor::WaveformLayout(WaveformStream aStream, uint32_t aFrameConfig,
                                                             uint32_t aTile) const
{
    const TileGeometry& geometry = mTiles.at({aFrameConfig, aTile});
    SimRtpWaveformSender::Layout layout;
    static constexpr uint8_t sPayloadTypes[3] = {SimRtpWaveformSender::RAW_PAYLOAD_TYPE,
                                                 SimRtpWaveformSender::PROCESSED_PAYLOAD_TYPE,
                                                 SimRtpWaveformSender::SHORT_PAYLOAD_TYPE};
    layout.mPayloadType = sPayloadTypes[static_cast<size_t>(aStream)];
    layout.mFrameConfig = static_cast<uint8_t>(aFrameConfig);
    layout.mOpticalTile = aTile;
    layout.mSegmentQuantity = std::max<uint16_t>(geometry.mSegments, 1);
    layout.mWaveformLength = std::max<uint16_t>(geometry.mWaveformLength, 1);
    const size_t waveformBytes = aStream == WaveformStream::Short ? SimRtpWaveformSender::RECORD_SIZE
                                                                  : size_t{layout.mWaveformLength} * 2;
    const size_t room = sWaveformPayloadBudget - SimRtpWaveformSender::HEADER_SIZE -
                        SimRtpWaveformSender::TIME_EXTENSION_SIZE;
    // Waveforms per packet is the free room after the header and time extension, divided by the
    // bytes per waveform, clamped to 1 to 255. For example, 64 samples take 128 bytes, so 1360
    // free bytes would carry 10.
    layout.mWaveformsPerPacket = static_cast<uint32_t>(std::clamp<size_t>(room / waveformBytes, 1, 255));
    const auto rate = mFrameRates.find(aFrameConfig);
    layout.mFramePeriod = 1000000 / (rate == mFrameRates.end() || rate->second == 0 ? 10 : rate->second);
    return layout;
}

std::vector<uint16_t> SimEngineSensor::EchoWaveform(WaveformStream aStream,
                                                    const SimRtpDetectionSender::Detection& aDetection,
                                                    float aBasePointDistance, uint32_t aLength, uint32_t aSeed)
{
    // Millimetres to metres, divided by the base point distance, gives the pulse centre in base
    // points. For example, 15000 mm at 0.3 m per point gives a centre at 50. Without a positive
    // distance the pulse sits at 0.
    const double metres = static_cast<double>(aDetection.mDistance) / 1000.0;
    const double centre = aBasePointDistance > 0.0f ? metres / static_cast<double>(aBasePointDistance) : 0.0;
    // Below the signed 16-bit maximum, so that a signed trace shows it upright.
    const auto height = static_cast<uint16_t>(
        std::min<uint64_t>(uint64_t{aDetection.mAmplitude} * sPulseGain, 0x7FFF));
    return SimRtpWaveformSender::PulseWaveform(aLength, centre, height,
                                               aStream == WaveformStream::Raw ? sRawNoiseFloor : 0, aSeed);
}

// Uses the current frame configuration and monitored tile. It throws std::out_of_range when that
// tile does not exist.
SimRtpWaveformSender::Layout SimEngineSensor::GetWaveformLayout(WaveformStream aStream) const
{
    std::lock_guard<std::mutex> lock(mStreamMutex);
    return WaveformLayout(aStream, mFrameConfig.load(), mMonitoredTile);
}

uint64_t SimEngineSensor::GetWaveformFramesSent(WaveformStream aStream) const
{
    return mWaveformFramesSent[static_cast<size_t>(aStream)].load();
}

uint64_t SimEngineSensor::GetWaveformPacketsSent(WaveformStream aStream) const
{
    return mWaveformPacketsSent[static_cast<size_t>(aStream)].load();
}

std::optional<std::chrono::steady_clock::time_point> SimEngineSensor::GetWaveformFrameSentTime(
    WaveformStream aStream, uint32_t aEngineClock) const
{
    std::lock_guard<std::mutex> lock(mStreamMutex);
    const auto& times = mWaveformSentTimes[static_cast<size_t>(aStream)];
    const auto found = times.find(aEngineClock);
    if (found == times.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<std::vector<uint8_t>> SimEngineSensor::GetLastShortRecords() const
{
    std::lock_guard<std::mutex> lock(mStreamMutex);
    return mLastShortRecords;
}

std::vector<std::vector<uint8_t>> SimEngineSensor::GetShortFrameHistory() const
{
    std::lock_guard<std::mutex> lock(mStreamMutex);
    return {mShortFrameHistory.begin(), mShortFrameHistory.end()};
}

void SimEngineSensor::SendWaveforms(std::array<SimRtpWaveformSender, 3>& aSenders, uint32_t aMask,
                                    uint32_t aFrameConfig, uint32_t aTile, uint32_t aClock, uint32_t aFrameId,
                                    uint32_t aFramePeriod)
{
    // The device has no documented data-mask bit for short waveforms; the
    // private mask's further data (0x80) is sent as 0x200, the only bit left
    // for them, so that is the bit this simulation answers.
    static constexpr uint32_t sBits[3] = {sRawWaveformBit, sProcessedWaveformBit, sShortWaveformBit};
    // Each stream is sent only when its mask bit is set. Its layout is built under mStreamMutex
    // and the send happens without it.
    for (size_t stream = 0; stream < aSenders.size(); ++stream) {
        if ((aMask & sBits[stream]) == 0) {
            continue;
        }
        SimRtpWaveformSender& waveforms = aSenders[stream];
        std::vector<std::vector<uint8_t>> records;
        {
            std::lock_guard<std::mutex> lock(mStreamMutex);
            // Leaving the locked block via continue also releases the lock.
            if (mTiles.count({aFrameConfig, aTile}) == 0) {
                // A monitored tile that the frame configuration lacks: the
                // engine sends no waveform.
                continue;
            }
            SimRtpWaveformSender::Layout layout =
                WaveformLayout(static_cast<WaveformStream>(stream), aFrameConfig, aTile);
            // The detection frame's period is used, so both streams report the same timing for the
            // same frame.
            layout.mFramePeriod = aFramePeriod;
            if (static_cast<WaveformStream>(stream) != WaveformStream::Short) {
                // Waveform j's pulse where the detection frame puts the echo
                // of channel j.
                const TileGeometry& geometry = mTiles.at({aFrameConfig, aTile});
                const auto& channels = mChannelSegments[aFrameConfig];
                for (uint32_t j = 0; j < layout.mSegmentQuantity; ++j) {
                    const auto found = channels.find(j);
                    // A channel missing from the map falls back to the tile's own consecutive
                    // segment, at tile offset + j.
                    const uint32_t segment = found != channels.end() ? found->second : geometry.mFrameOffset + j;
                    const SimRtpDetectionSender::Detection detection =
                        SimRtpDetectionSender::SyntheticDetection(segment, aFrameId);
                    // Seed frameId × 65536 + j gives each waveform of a frame different noise, and
                    // new noise each frame.
                    layout.mWaveforms.push_back(EchoWaveform(static_cast<WaveformStream>(stream), detection,
                                                             mBasePointDistance, layout.mWaveformLength,
                                                             aFrameId * 65536u + j));
                }
            }
            if (static_cast<WaveformStream>(stream) == WaveformStream::Short) {
                // The echoes of the tile's segments in the detection frame.
                const TileGeometry& geometry = mTiles.at({aFrameConfig, aTile});
                // Raw distance is in 1/64 of a base point. At 0.3 m per point a unit is 4.6875 mm,
                // so 15000 mm becomes 3200.
                const float millimetresPerUnit = mBasePointDistance * 1000.0f / 64.0f;
                for (uint32_t j = 0; j < layout.mSegmentQuantity; ++j) {
                    const SimRtpDetectionSender::Detection detection =
                        SimRtpDetectionSender::SyntheticDetection(geometry.mFrameOffset + j, aFrameId);
                    SimRtpWaveformSender::ShortRecord record;
                    record.mTimestamp = aClock;
                    record.mNoiseLevel = detection.mNoise;
                    record.mNoiseSlots = 5;
                    SimRtpWaveformSender::Echo echo;
                    echo.mRawDistance = static_cast<uint16_t>(
                        std::lround(static_cast<float>(detection.mDistance) / millimetresPerUnit));
                    echo.mAmplitude = detection.mAmplitude;
                    // The snippet starts at 10, or earlier for short waveforms: a length of 15
                    // gives 4, and a length of 11 or less gives 0.
                    echo.mSnippetStart = static_cast<uint16_t>(
                        std::min<uint32_t>(10, layout.mWaveformLength > 11 ? layout.mWaveformLength - 11 : 0));
                    for (size_t i = 0; i < echo.mSnippet.size(); ++i) {
                        echo.mSnippet[i] = static_cast<uint16_t>(detection.mAmplitude + 10 * i);
                    }
                    record.mEchoes.push_back(echo);
                    layout.mRecords.push_back(record);
                    records.push_back(SimRtpWaveformSender::BuildRecord(record));
                }
            }
            waveforms.SetLayout(layout);
            waveforms.SetTarget(mTargetAddress, mWaveformPorts[stream]);
        }
        // The waveform frames carry the detection frame's clock, so a receiver can pair the two.
        waveforms.SetClock(aClock);
        try {
            const size_t packets = waveforms.SendFrame();
            const auto sentTime = std::chrono::steady_clock::now();
            mWaveformFramesSent[stream].fetch_add(1);
            mWaveformPacketsSent[stream].fetch_add(packets);
            {
                std::lock_guard<std::mutex> lock(mStreamMutex);
                auto& times = mWaveformSentTimes[stream];
                times[aClock] = sentTime;
                if (times.size() > 4096) {
                    times.erase(times.begin());
                }
            }
            // A short frame is kept as the concatenation of its records; the last 256 frames are
            // kept.
            if (!records.empty()) {
                std::vector<uint8_t> frame;
                for (const auto& record : records) {
                    frame.insert(frame.end(), record.begin(), record.end());
                }
                std::lock_guard<std::mutex> lock(mStreamMutex);
                mLastShortRecords = std::move(records);
                mShortFrameHistory.push_back(std::move(frame));
                if (mShortFrameHistory.size() > 256) {
                    mShortFrameHistory.pop_front();
                }
            }
        } catch (const std::exception&) {
            // Nobody listens on that port (yet): the next frame tries again.
        }
    }
}

// ---- Memory -------------------------------------------------------------------------------

void SimEngineSensor::InstallMemoryHooks()
{
    using Exchange = SimEthernetSensor::Exchange;
    using Messages = std::vector<std::vector<uint8_t>>;
    // One handler serves both reads and writes. If an element is repeated, the last header and
    // last data element win. The request is logged before any check, so refused requests also
    // appear in GetMemoryRequests.
    const auto handle = [this](Exchange& aExchange) -> std::optional<Messages> {
        MemoryRequest request;
        request.mRequestCode = aExchange.mRequestCode;
        bool headerWhole = false;
        std::optional<std::vector<uint8_t>> data;
        SimSensorProtocol& protocol = aExchange.mProtocol;
        while (protocol.ReadElement()) {
            const uint64_t size = uint64_t{protocol.GetElementCount()} * protocol.GetElementSize();
            if (protocol.GetElementId() == KestroDevice::KsMemoryAccessHeader::sElementId) {
                headerWhole = size == KestroDevice::KsMemoryAccessHeader::sSize;
                request.mHeaderBytes.assign(protocol.GetElementData(), protocol.GetElementData() + size);
                // A header too short to decode leaves mHeader at its defaults; mWhole is false in
                // that case anyway.
                if (size >= KestroDevice::KsMemoryAccessHeader::sSize) {
                    request.mHeader =
                        KestroDevice::KsMemoryAccessHeader::Decode(protocol.GetElementData(), static_cast<size_t>(size));
                }
            } else if (protocol.GetElementId() == sMemoryDataElementId) {
                data.emplace(protocol.GetElementData(), protocol.GetElementData() + size);
            }
        }
        const bool write = aExchange.mRequestCode == sRequestWriteMemory;
        // Complete means a header of exactly sSize bytes and, for a write, data of exactly the
        // header's size.
        request.mWhole = headerWhole && (!write || (data && data->size() == request.mHeader.mSize));
        if (data) {
            request.mData = *data;
        }

        std::lock_guard<std::mutex> lock(mMemoryMutex);
        mMemoryRequests.push_back(request);
        protocol.StartAnswer(aExchange.mRequestCode);
        // Subtracting instead of adding cannot overflow. Address sMemorySize with size 0 passes,
        // and address 0 with size sMemorySize + 1 fails.
        const bool inside = request.mHeader.mAddress <= sMemorySize &&
                            request.mHeader.mSize <= sMemorySize - request.mHeader.mAddress;
        // Status 1 is answered without touching memory or consuming a scripted fault.
        if (!request.mWhole || !inside) {
            return Messages{protocol.FinishAnswer(aExchange.mRequestCode, 1)};
        }
        // Sparse per memory type: bytes never written read as 0.
        std::map<uint64_t, uint8_t>& bytes = mMemory[request.mHeader.mMemoryType];
        if (write) {
            for (size_t i = 0; i < request.mData.size(); ++i) {
                bytes[request.mHeader.mAddress + i] = request.mData[i];
            }
            return Messages{protocol.FinishAnswer(aExchange.mRequestCode, 0)};
        }
        std::vector<uint8_t> answer(request.mHeader.mSize);
        for (size_t i = 0; i < answer.size(); ++i) {
            const auto found = bytes.find(request.mHeader.mAddress + i);
            answer[i] = found == bytes.end() ? 0 : found->second;
        }
        std::optional<MemoryReadFault> fault;
        // Exactly one scripted fault is consumed by each read that passes the checks, in script
        // order.
        if (!mMemoryReadFaults.empty()) {
            fault = mMemoryReadFaults.front();
            mMemoryReadFaults.pop_front();
        }
        // ShortData drops the last byte and NoData omits the data element. Both still answer
        // status 0, and a zero-size read never carries data.
        if (fault == MemoryReadFault::ShortData && !answer.empty()) {
            answer.pop_back();
        }
        if (fault != MemoryReadFault::NoData && !answer.empty()) {
            protocol.AddElement(sMemoryDataElementId, 1, static_cast<uint32_t>(answer.size()), answer.data(),
                                static_cast<uint32_t>(answer.size()));
        }
        return Messages{protocol.FinishAnswer(aExchange.mRequestCode, 0)};
    };
    mSensor.SetExchangeHook(0, sRequestReadMemory, handle);
    mSensor.SetExchangeHook(0, sRequestWriteMemory, handle);
}

// Faults are appended after any still pending.
void SimEngineSensor::ScriptMemoryReadFaults(const std::vector<MemoryReadFault>& aFaults)
{
    std::lock_guard<std::mutex> lock(mMemoryMutex);
    mMemoryReadFaults.insert(mMemoryReadFaults.end(), aFaults.begin(), aFaults.end());
}

std::vector<SimEngineSensor::MemoryRequest> SimEngineSensor::GetMemoryRequests() const
{
    std::lock_guard<std::mutex> lock(mMemoryMutex);
    return mMemoryRequests;
}

uint8_t SimEngineSensor::GetMemoryByte(uint8_t aMemoryType, uint64_t aAddress) const
{
    std::lock_guard<std::mutex> lock(mMemoryMutex);
    const auto type = mMemory.find(aMemoryType);
    if (type == mMemory.end()) {
        return 0;
    }
    const auto found = type->second.find(aAddress);
    return found == type->second.end() ? 0 : found->second;
}

// Bypasses the request path: there is no bounds check, no logging and no fault consumption.
void SimEngineSensor::SetMemoryBytes(uint8_t aMemoryType, uint64_t aAddress, const std::vector<uint8_t>& aBytes)
{
    std::lock_guard<std::mutex> lock(mMemoryMutex);
    std::map<uint64_t, uint8_t>& bytes = mMemory[aMemoryType];
    for (size_t i = 0; i < aBytes.size(); ++i) {
        bytes[aAddress + i] = aBytes[i];
    }
}

} // namespace KestroSim

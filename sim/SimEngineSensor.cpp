#include "SimEngineSensor.h"

#include "connection/KsProtocolTavrix.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "device/KsFrameConfigManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <stdexcept>

#ifndef KESTRO_SIM_ENGINE_DEFINITION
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

// Element 0 of an integer property found by device id; aDefault when absent
// or empty.
uint64_t DeviceValue(KsPropertiesContainer& aProperties, uint16_t aDeviceId, uint64_t aDefault)
{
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

SimEngineSensor::SimEngineSensor(const Settings& aSettings)
    : mSettings(aSettings)
    , mSensor(EthernetSettings(aSettings))
{
    mSensor.SetRequestHook(sRequestStatus, [](uint16_t, KestroConnection::KsProtocolTavrix& aAnswer,
                                              KsPropertiesContainer& aProperties) {
        aAnswer.AddElementsFromCategory(&aProperties, KsProperty::CAT_INFO);
    });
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
    mSensor.SetRequestHook(sRequestWrite, takeSettings);
    mSensor.SetRequestHook(sRequestSetConfiguration, takeSettings);
}

SimEngineSensor::~SimEngineSensor()
{
    Stop();
}

void SimEngineSensor::Start()
{
    mSensor.Start();
    try {
        mSensor.WithProperties([this](KsPropertiesContainer& aProperties) {
            if (auto* type = dynamic_cast<KsIntegerProperty*>(aProperties.FindPropertyByDeviceId(sDeviceTypeId))) {
                auto lock = type->Lock();
                type->ForceValue(0, mSettings.mDeviceType);
                type->SetClean();
            }
            ReadLayouts(aProperties);
            TakeStreamSettings(aProperties);
        });
    } catch (...) {
        mSensor.Stop();
        throw;
    }
}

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

std::optional<std::chrono::steady_clock::time_point> SimEngineSensor::GetFrameSentTime(uint32_t aEngineClock) const
{
    std::lock_guard<std::mutex> lock(mStreamMutex);
    const auto found = mSentTimes.find(aEngineClock);
    if (found == mSentTimes.end()) {
        return std::nullopt;
    }
    return found->second;
}

SimRtpDetectionSender::Layout SimEngineSensor::GetLayout(uint32_t aFrameConfig) const
{
    std::lock_guard<std::mutex> lock(mStreamMutex);
    return mLayouts.at(aFrameConfig);
}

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
    for (uint32_t cfg = 0; cfg < manager.GetFrameConfigQuantity(); ++cfg) {
        SimRtpDetectionSender::Layout layout;
        layout.mFrameConfig = static_cast<uint8_t>(cfg);
        layout.mTileSegments.clear();
        for (uint32_t tile = 0; tile < manager.GetOpticalTileQuantity(cfg); ++tile) {
            layout.mTileSegments.push_back(static_cast<uint16_t>(manager.GetSegmentIndex(cfg, tile).size()));
        }
        layout.mDetectionsPerBlock = mSettings.mDetectionsPerBlock;
        layout.mBlocksPerPacket = mSettings.mBlocksPerPacket;
        const uint32_t rate = manager.GetFrameRate(cfg);
        layout.mFramePeriod = 1000000 / (rate == 0 ? 10 : rate);
        layouts[cfg] = layout;
        rates[cfg] = rate == 0 ? 10 : rate;
    }
    std::lock_guard<std::mutex> lock(mStreamMutex);
    mLayouts = std::move(layouts);
    mFrameRates = std::move(rates);
}

void SimEngineSensor::TakeStreamSettings(KsPropertiesContainer& aProperties)
{
    const uint32_t address = static_cast<uint32_t>(DeviceValue(aProperties, sReceiverAddressId, 0));
    const uint16_t port =
        static_cast<uint16_t>(DeviceValue(aProperties, sReceiverPortId, SimRtpDetectionSender::DEFAULT_PORT));
    const uint32_t frameConfig = static_cast<uint32_t>(DeviceValue(aProperties, sCurrentFrameConfigId, 0));
    // The value holds the address in network order: its first octet is the
    // least significant byte.
    in_addr host{};
    host.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &host, text, sizeof(text));

    std::lock_guard<std::mutex> lock(mStreamMutex);
    mTargetAddress = address == 0 ? "127.0.0.1" : text;
    mTargetPort = port;
    if (mLayouts.count(frameConfig) != 0) {
        mFrameConfig.store(frameConfig);
    }
}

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
        uint32_t layoutConfig = UINT32_MAX;
        std::unique_lock<std::mutex> lock(mStreamMutex);
        while (mStreaming) {
            const uint32_t frameConfig = mFrameConfig.load();
            if (frameConfig != layoutConfig && mLayouts.count(frameConfig) != 0) {
                sender.SetLayout(mLayouts.at(frameConfig));
                layoutConfig = frameConfig;
            }
            sender.SetTarget(mTargetAddress, mTargetPort);
            const uint32_t rate = mFrameRates.count(layoutConfig) != 0 ? mFrameRates.at(layoutConfig) : 10;
            const auto interval = std::chrono::milliseconds(
                mSettings.mFrameIntervalMs != 0 ? mSettings.mFrameIntervalMs : 1000 / rate);
            const auto next = std::chrono::steady_clock::now() + interval;
            lock.unlock();
            const uint32_t clock = sender.GetClock();
            bool sent = false;
            try {
                sender.SendFrame();
                mFramesSent.fetch_add(1);
                sent = true;
            } catch (const std::exception&) {
                // Nobody listens yet (or the port is refused): the next frame
                // tries again.
            }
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

} // namespace KestroSim

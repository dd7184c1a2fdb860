#pragma once

#include "SimEthernetSensor.h"
#include "SimRtpDetectionSender.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace KestroSim {

// A simulated engine sensor (Tryvo or the engine demonstration board): a
// SimEthernetSensor serving an engine definition (sim/definitions/engine.json
// by default; property id = device id) plus a detection stream.
//
// Requests beyond the Ethernet sensor's own:
// - 0x0008 answers the CAT_INFO properties (the device status);
// - 0x1001 starts sending frames at the frame rate of the configuration
//   (or every FrameIntervalMs) to the address in 0x8400 (network order: the
//   first octet is the least significant byte) and the port in 0x8401;
//   0x1002 stops it; both answer without element;
// - a write of 0x2500 switches the frame configuration sent (from the next
//   frame on); writes of 0x8400 / 0x8401 move the stream.
// The frames' layout (optical tiles and their segment counts) comes from the
// definition's frame-configuration properties, read through the same frame
// configuration code as the host's. Refusals and a silent status are played
// with the Ethernet sensor's answer faults.
class SimEngineSensor
{
public:
    struct Settings
    {
        std::string mBindAddress = "127.0.0.1";
        uint16_t mTcpPort = 0;
        bool mDiscovery = true;
        uint16_t mDiscoveryPort = KestroConnection::KsDiscoveryReply::DEFAULT_PORT;
        // Empty: DefaultDefinitionFile().
        std::string mDefinitionFile;
        // 19 Tryvo, 21 engine demonstration board; also the value of 0xE0.
        uint16_t mDeviceType = 21;
        // 0: 1000 / the configuration's frame rate.
        uint32_t mFrameIntervalMs = 0;
        uint32_t mDetectionsPerBlock = 64;
        uint32_t mBlocksPerPacket = 1;
    };

    static constexpr uint16_t sRequestStatus = 0x0008;
    static constexpr uint16_t sRequestStartStream = 0x1001;
    static constexpr uint16_t sRequestStopStream = 0x1002;

    explicit SimEngineSensor(const Settings& aSettings);
    ~SimEngineSensor();

    SimEngineSensor(const SimEngineSensor&) = delete;
    SimEngineSensor& operator=(const SimEngineSensor&) = delete;

    // Starts the Ethernet sensor and reads the frame layouts from the
    // definition. Errors: std::runtime_error / std::system_error / the frame
    // configuration's own; nothing keeps running then.
    void Start();
    void Stop();

    SimEthernetSensor& GetEthernetSensor();
    const std::string& GetAddress() const;
    uint16_t GetTcpPort() const;

    bool IsStreaming() const;
    uint64_t GetFramesSent() const;
    uint32_t GetFrameConfig() const;
    // The layout sent for a frame configuration (std::out_of_range for one
    // the definition does not describe).
    SimRtpDetectionSender::Layout GetLayout(uint32_t aFrameConfig) const;

    // When the last packet of the frame with that engine clock (its block
    // timestamp, microseconds) was sent; the last 4096 frames are kept.
    std::optional<std::chrono::steady_clock::time_point> GetFrameSentTime(uint32_t aEngineClock) const;

    // The engine definition of the source tree.
    static std::string DefaultDefinitionFile();

private:
    void ReadLayouts(KestroCore::KsPropertiesContainer& aProperties);
    // Takes target and configuration from the properties (sensor lock held).
    void TakeStreamSettings(KestroCore::KsPropertiesContainer& aProperties);
    void StartStreaming();
    void StopStreaming();
    void StreamLoop();

    Settings mSettings;
    SimEthernetSensor mSensor;
    std::map<uint32_t, SimRtpDetectionSender::Layout> mLayouts;
    std::map<uint32_t, uint32_t> mFrameRates;

    mutable std::mutex mStreamMutex;
    std::condition_variable mStreamCondition;
    bool mStreaming = false;
    std::thread mStreamThread;
    std::string mTargetAddress = "127.0.0.1";
    uint16_t mTargetPort = SimRtpDetectionSender::DEFAULT_PORT;
    std::map<uint32_t, std::chrono::steady_clock::time_point> mSentTimes;
    std::atomic<uint32_t> mFrameConfig{0};
    std::atomic<uint64_t> mFramesSent{0};
};

} // namespace KestroSim

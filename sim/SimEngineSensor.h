#pragma once

#include "SimEthernetSensor.h"
#include "SimRtpDetectionSender.h"
#include "SimRtpWaveformSender.h"
#include "private/KsMemoryAccessHeader.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
//
// Waveform streams: while streaming, each frame is followed by the waveform
// frames that the device data mask (0x106E) asks for, each through its own
// SimRtpWaveformSender to the address of 0x8400 and the port of 0x8402
// (raw waveforms, mask bit 0x04), 0x8403 (processed, 0x08) or 0x8404 (short,
// 0x200). Their geometry is the ROI of the current frame configuration
// (0x2500) and monitored optical tile (0x2600), waveform length =
// oversampling x base points of acquisition tile 0; the short records carry
// the detection frame's echoes of that tile. The raw and processed waveforms
// look like a range sensor's: waveform j has a pulse as high as the
// detection frame's echo of channel j (scaled; the host's trace display shows
// waveform j as channel j) at sample distance / base-point distance (0x2104),
// on a low noise floor for the raw stream (EchoWaveform).
//
// Memory: 0x700E and 0x700F work on one byte map per memory type (bytes
// never written read as 0) of sMemorySize bytes from address 0, addressed by
// the 16-byte header of element 0x1035; the data travels in element 0x0003.
// A block beyond the memory, or a request that is not whole, is answered
// with answer code 1. Every memory request is
// recorded. Scripted read faults give a data element shorter than asked, or
// none; answer codes come from the Ethernet sensor's answer faults.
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
    static constexpr uint16_t sRequestReadMemory = 0x700E;
    static constexpr uint16_t sRequestWriteMemory = 0x700F;
    static constexpr uint64_t sMemorySize = 0x10000;

    // Device data-mask bits of the waveform streams.
    static constexpr uint32_t sRawWaveformBit = 0x04;
    static constexpr uint32_t sProcessedWaveformBit = 0x08;
    static constexpr uint32_t sShortWaveformBit = 0x200;

    enum class WaveformStream { Raw = 0, Processed = 1, Short = 2 };

    // One memory request as received.
    struct MemoryRequest
    {
        uint16_t mRequestCode = 0;
        KestroDevice::KsMemoryAccessHeader mHeader;
        // Element 0x1035 as received.
        std::vector<uint8_t> mHeaderBytes;
        // The data element of a write.
        std::vector<uint8_t> mData;
        // The header element held 16 bytes and, for a write, the data
        // element held the size of the header.
        bool mWhole = false;
    };

    enum class MemoryReadFault {
        // The data element holds one byte less than asked (none for 1).
        ShortData,
        // The answer has no data element.
        NoData
    };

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

    // ---- Waveform streams --------------------------------------------------

    // Waveform frames sent on a stream so far.
    uint64_t GetWaveformFramesSent(WaveformStream aStream) const;
    // Datagrams sent on a stream so far.
    uint64_t GetWaveformPacketsSent(WaveformStream aStream) const;
    // When the last packet of the stream's frame with that engine clock (its
    // RTP timestamp) was sent; the last 4096 frames of each stream are kept.
    std::optional<std::chrono::steady_clock::time_point> GetWaveformFrameSentTime(WaveformStream aStream,
                                                                                  uint32_t aEngineClock) const;
    // The geometry the stream uses for the current frame configuration and
    // monitored tile (std::out_of_range for one the definition lacks).
    SimRtpWaveformSender::Layout GetWaveformLayout(WaveformStream aStream) const;
    // The raw (noise floor and pulse) or processed (pulse alone) waveform of
    // aLength samples for one detection: the pulse, sPulseGain times the
    // echo's amplitude high (visible on the trace display's 16-bit scale),
    // at sample (distance in metres) / aBasePointDistance, the detection's
    // raw distance being millimetres; the raw noise floor reaches
    // sRawNoiseFloor.
    static constexpr uint32_t sPulseGain = 100;
    static constexpr uint16_t sRawNoiseFloor = 200;
    static std::vector<uint16_t> EchoWaveform(WaveformStream aStream,
                                              const SimRtpDetectionSender::Detection& aDetection,
                                              float aBasePointDistance, uint32_t aLength, uint32_t aSeed);
    // The short records sent in the last short frame, in ROI order.
    std::vector<std::vector<uint8_t>> GetLastShortRecords() const;
    // The records of the last 256 short frames sent, each frame's records
    // concatenated, oldest first.
    std::vector<std::vector<uint8_t>> GetShortFrameHistory() const;

    // ---- Memory ------------------------------------------------------------

    void ScriptMemoryReadFaults(const std::vector<MemoryReadFault>& aFaults);
    std::vector<MemoryRequest> GetMemoryRequests() const;
    // Byte at an address of a memory type (0 when never written).
    uint8_t GetMemoryByte(uint8_t aMemoryType, uint64_t aAddress) const;
    void SetMemoryBytes(uint8_t aMemoryType, uint64_t aAddress, const std::vector<uint8_t>& aBytes);

private:
    // The ROI of one (frame configuration, optical tile).
    struct TileGeometry
    {
        uint16_t mSegments = 0;
        uint16_t mWaveformLength = 0;
        // Segments of the tiles before it in the detection frame.
        uint32_t mFrameOffset = 0;
    };

    void ReadLayouts(KestroCore::KsPropertiesContainer& aProperties);
    // Takes target and configuration from the properties (sensor lock held).
    void TakeStreamSettings(KestroCore::KsPropertiesContainer& aProperties);
    void StartStreaming();
    void StopStreaming();
    void StreamLoop();
    // The waveform frames of one detection frame (stream lock not held).
    void SendWaveforms(std::array<SimRtpWaveformSender, 3>& aSenders, uint32_t aMask, uint32_t aFrameConfig,
                       uint32_t aTile, uint32_t aClock, uint32_t aFrameId, uint32_t aFramePeriod);
    SimRtpWaveformSender::Layout WaveformLayout(WaveformStream aStream, uint32_t aFrameConfig, uint32_t aTile) const;
    void InstallMemoryHooks();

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

    // Waveform streams (under mStreamMutex).
    std::map<std::pair<uint32_t, uint32_t>, TileGeometry> mTiles;
    // Per frame configuration: the detection frame's segment that holds the
    // echo of each channel (the host gives a detection the channel of its
    // tile's segment index list).
    std::map<uint32_t, std::map<uint32_t, uint32_t>> mChannelSegments;
    std::array<uint16_t, 3> mWaveformPorts{SimRtpWaveformSender::RAW_PORT, SimRtpWaveformSender::PROCESSED_PORT,
                                           SimRtpWaveformSender::SHORT_PORT};
    uint32_t mDataMask = 0;
    uint32_t mMonitoredTile = 0;
    float mBasePointDistance = 0.5f;
    std::array<std::atomic<uint64_t>, 3> mWaveformFramesSent{};
    std::array<std::atomic<uint64_t>, 3> mWaveformPacketsSent{};
    std::array<std::map<uint32_t, std::chrono::steady_clock::time_point>, 3> mWaveformSentTimes;
    std::vector<std::vector<uint8_t>> mLastShortRecords;
    std::deque<std::vector<uint8_t>> mShortFrameHistory;

    // Memory (own lock; the hooks run with the sensor's lock held).
    mutable std::mutex mMemoryMutex;
    std::map<uint8_t, std::map<uint64_t, uint8_t>> mMemory;
    std::vector<MemoryRequest> mMemoryRequests;
    std::deque<MemoryReadFault> mMemoryReadFaults;
};

} // namespace KestroSim

#pragma once

#include "core/KsProperty.h"
#include "device/KsChannelDirectionTable.h"
#include "device/KsRtpTimeReference.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace KestroDevice {
class KsSensor;
}

namespace KestroConnection {

class KsFrameConfigManager;
class KsProtocolKestroEngineRTP;
class KsProtocolTavrixHelper;
class KsResultEchoes;
class KsRtpPacketReceiver;
struct KsEcho;

// The client of the processing unit (engine) of an engine-based sensor, on
// behalf of one sensor object (not owned; it outlives the engine).
//
// - Properties: CreateConfigProperties adds the frame configuration, the
//   constants, the device information, the device status (to the state
//   results) and the configuration; the constructor adds the per-frame
//   detection properties to the echo results, whose buffer it replaces by a
//   buffer streamer.
// - Commands go through the sensor's request/answer helper
//   (SetProtocolHelper), whose mutex serialises them with the keep-alive
//   status poll.
// - Detections arrive as RTP on the receive thread of the detection
//   connection (ConnectRtp). The first packet whose first block carries a
//   time extension synchronises the stream; from then on every block is
//   placed on its frame segment through the frame configuration and written
//   into the set side of the echo results, and a frame is completed on the
//   marker bit or on the first block of the next frame id. Completed frames
//   are handed to the streamer's worker, which publishes them and emits
//   NEW_DATA. Errors of the receive thread reach the echo results'
//   observers as EXCEPTION (receive time-outs are dropped).
// - A keep-alive thread reads the device status once a period (1 s) and
//   emits NEW_DATA, or EXCEPTION and ends, on the state results. The
//   failure that ended it is kept until the keep-alive is stopped, for an
//   observer that came too late to hear it.
//
// Threads: commands, BuildFrameConfig, SetCurrentFrameConfig, ConnectRtp,
// DisconnectRtp and the stream control run in the caller's thread (one at a
// time); the packet handlers run in the receive thread. The frame
// configuration manager is replaced under a mutex and copied per packet by
// the receive thread. BuildFrameConfig re-sizes the echo records: a running
// detection stream pauses for it and synchronises again afterwards.
class KsKestroEngine
{
public:
    // Property ids.
    static constexpr uint32_t sPacketLossId = 0x1792;
    static constexpr uint32_t sPacketReceivedId = 0x1793;
    static constexpr uint32_t sNoiseLevelId = 0x1A16;
    static constexpr uint32_t sFrameConfigIndexId = 0x700100;
    static constexpr uint32_t sTotalDetectionCountId = 0x1794;
    static constexpr uint32_t sFrameCompleteId = 0x1795;
    static constexpr uint32_t sFrameTimestampUsId = 0x700101;
    static constexpr uint32_t sChannelAnglesIndexId = 0x700350;
    static constexpr uint32_t sChannelAnglesCountId = 0x700351;
    static constexpr uint32_t sAzimuthId = 0x700352;
    static constexpr uint32_t sElevationId = 0x700353;
    static constexpr uint32_t sMonitoredTileId = 0x700600;
    static constexpr uint32_t sReceiverIpId = 0x700502;
    static constexpr uint32_t sReceiverPortId = 0x700503;
    static constexpr uint32_t sMaxDetectionsPerSegmentId = 0x1024;

    // Request codes.
    static constexpr uint16_t sRequestStartStream = 0x1001;
    static constexpr uint16_t sRequestStopStream = 0x1002;
    static constexpr uint16_t sRequestData = 0x1003;
    static constexpr uint16_t sRequestReset = 0x0005;
    static constexpr uint16_t sRequestStatus = 0x0008;
    static constexpr uint16_t sRequestReadConfiguration = 0x7006;

    // Detection stream format.
    static constexpr uint8_t sDetectionPayloadType = 96;
    static constexpr uint32_t sBlockHeaderSize = 16;
    static constexpr uint32_t sTimeExtensionSize = 16;
    static constexpr uint32_t sDetectionSize = 16;
    static constexpr int32_t sEmptyDetection = -6;
    static constexpr int32_t sInvalidDetection = -11;

    // The local UDP port of the detection stream (5004 unless changed, for
    // the whole process; 0: a free port, which ConnectRtp tells the engine).
    static constexpr uint16_t sDefaultDetectionPort = 5004;
    static void SetDetectionPort(uint16_t aPort);
    static uint16_t GetDetectionPort();

    // Period of the keep-alive status poll (1 s unless changed, for the whole
    // process; tests shorten it; at least 1 ms).
    static void SetKeepAlivePeriod(std::chrono::milliseconds aPeriod);
    static std::chrono::milliseconds GetKeepAlivePeriod();

    // See the class comment; replaces the echo results' buffer by a buffer
    // streamer, adds the per-frame properties and initialises the state
    // results.
    explicit KsKestroEngine(KestroDevice::KsSensor* aSensor);
    // Destroys the detection connection first (its receive thread ends),
    // then stops the keep-alive thread.
    virtual ~KsKestroEngine();

    KsKestroEngine(const KsKestroEngine&) = delete;
    KsKestroEngine& operator=(const KsKestroEngine&) = delete;

    // ---- Virtual operations (the private engine extends them) ------------

    // Request 0x1001, then the receive thread. A failure while no receive
    // thread runs is dropped after the thread was started (the engine may
    // already stream); with the thread running it propagates.
    virtual void StartStream();
    // Request 0x1002, then the receive thread stops and the next packet
    // synchronises again. A failure while the thread ran is dropped after
    // the thread was stopped (the engine may already be stopped); otherwise
    // it propagates.
    virtual void StopStream();
    // After the constants were read: a new initialised frame configuration
    // manager, the limits of "Current frame config selected", the echo
    // records (std::length_error above KsResultEchoes::sMaxEchoRecords,
    // before anything is re-sized), the current index and the field of
    // view.
    virtual void BuildFrameConfig();
    virtual void ResetRtpStatistics();
    // Replaces the detection connection by a new one on GetDetectionPort(),
    // connects it and sends the host's address and the bound port to the
    // engine through the sensor's SetConfig.
    virtual void ConnectRtp();
    virtual void DisconnectRtp();
    // Selects a frame configuration: the index is checked against the limits
    // set by BuildFrameConfig before anything is sent.
    virtual void SetCurrentFrameConfig(uint32_t aIndex);

    // ---- Operations ------------------------------------------------------

    void CreateConfigProperties();
    void SetProtocolHelper(std::shared_ptr<KsProtocolTavrixHelper> aHelper);

    // First status poll in the caller's thread ("Unable to start keep alive
    // thread" when it fails), then the keep-alive thread. Nothing while the
    // keep-alive is marked running (also after a later tick failed, until
    // StopKeepAlive).
    void StartKeepAlive();
    // Ends the poll and forgets the failure that ended it.
    void StopKeepAlive();
    // The poll runs: started, and no tick has failed since. False as soon
    // as the state results' observers hear of a failed tick.
    bool IsKeepAliveRunning() const;
    // The failure of the tick that ended the poll (the one the state results
    // signalled); empty while the poll runs or after StopKeepAlive. Any
    // thread; never waits for a running tick.
    std::exception_ptr GetKeepAliveFailure() const;

    // Request 0x1003 / 0x0005, no retry.
    void GetData();
    void Reset();

    // std::logic_error "Frame config manager is not initialised" before the
    // first successful BuildFrameConfig.
    std::shared_ptr<KsFrameConfigManager> GetFrameConfigManager() const;

    // A receiver of an engine stream on local port aPort, towards the
    // sensor's address (its multicast group when the command connection has
    // one): not connected, no callbacks.
    std::unique_ptr<KsProtocolKestroEngineRTP> CreateRtpConnection(uint16_t aPort);
    // The detection connection (null before the first ConnectRtp).
    KsProtocolKestroEngineRTP* GetRtpConnection() const;

    void UpdateFieldOfView();
    // Places the echoes of the set side in space from their channel angles
    // (or the default grid without angle tables).
    void ComputeCartesianEchoes();
    uint16_t GetCurrentFrameConfigIndex() const;

    // False for a timestamp of an older frame (less than 0x10000 behind the
    // newest); otherwise it becomes the newest. Any thread.
    bool IsRecentFrame(uint32_t aTimestamp);

    // The lock of the writers of the echo results' set side: the detection
    // stream holds it around each packet's echo writes and the completion of
    // a frame; the short-waveform stream takes it to publish a frame.
    std::mutex& GetEchoWriterMutex() { return mEchoWriterMutex; }
    // True while the detection stream assembles a frame (from its first
    // stored block to its completion or a new synchronisation). Read and
    // written under GetEchoWriterMutex().
    bool IsDetectionFrameInAssembly() const { return mDetectionFrameInAssembly; }

    KestroDevice::KsSensor* GetSensor() const { return mSensor; }
    std::shared_ptr<KsProtocolTavrixHelper> GetProtocolHelper() const { return mHelper; }

protected:
    // Makes aConnection the detection connection (the previous one is
    // destroyed first) with this engine's packet and error handlers; it is
    // neither connected nor told to the engine. ConnectRtp's first steps;
    // also lets replays feed packets without a device.
    void InstallRtpConnection(std::unique_ptr<KsProtocolKestroEngineRTP> aConnection);

    // ---- Detection stream (receive thread) -------------------------------

    // The packet handler installed by ConnectRtp: waits for a packet that
    // can start a stream, then hands every packet to ProcessDetectionPacket.
    void OnDetectionPacket(const KsRtpPacketReceiver& aPacket);
    void ProcessDetectionPacket(const KsRtpPacketReceiver& aPacket);
    static void CheckDetectionPacket(const KsRtpPacketReceiver& aPacket);
    void OnReceiveError(std::exception_ptr aError);
    void UpdateMaxDetections();
    void CompleteFrame();

    // ---- Keep-alive ------------------------------------------------------
    // One status poll; a failure is signalled on the state results.
    // aEndsPoll: the poll thread's tick, whose failure ends the poll; it is
    // kept before it is signalled.
    bool KeepAliveTick(bool aEndsPoll);
    void KeepAliveLoop();

private:
    struct BlockHeader;
    static BlockHeader ReadBlockHeader(const uint8_t* aBytes);
    static void CheckDetectionPayloadHeader(const BlockHeader& aHeader);
    // The frame configuration manager in use (under its mutex).
    std::shared_ptr<KsFrameConfigManager> CurrentManager() const;
    // The segment list of (configuration, tile), cached for the manager.
    const std::vector<uint32_t>& SegmentList(const std::shared_ptr<KsFrameConfigManager>& aManager,
                                             uint32_t aFrameConfig, uint32_t aTile);
    // Forgets the frame being assembled.
    void ClearFrame();
    // The channel directions brought up to date with the angle tables (or
    // the default grid) and the current configuration's first table entry;
    // the caller holds mDirectionMutex. Fails as ComputeCartesianEchoes.
    uint64_t UpdateDirections();
    // Placement of the frame's echoes while it is decoded (receive thread):
    // the directions taken at the frame's first block, the echoes of each
    // block placed after it is stored. Anything that stops it (a failure, an
    // echo without direction, directions worked out again meanwhile) leaves
    // the points to the completion, which fails as it would without it.
    void PreparePlacement() noexcept;
    void PlaceStoredEchoes(std::span<KsEcho> aRecords) noexcept;
    // Every stored echo placed with the directions that hold now.
    bool IsPlacementCurrent() noexcept;
    // Whether the poll runs; forgets the failure that ended it.
    void SetKeepAlivePolling(bool aPolling);
    void InstallPacketHandler();

    KestroDevice::KsSensor* mSensor;
    std::shared_ptr<KsProtocolTavrixHelper> mHelper;
    mutable std::mutex mManagerMutex;
    std::shared_ptr<KsFrameConfigManager> mFrameConfigManager;
    std::unique_ptr<KsProtocolKestroEngineRTP> mRtpConnection;
    KsResultEchoes* mEchoes;

    mutable std::mutex mKeepAliveMutex;
    std::condition_variable mKeepAliveCondition;
    std::thread mKeepAliveThread;
    bool mKeepAliveRunning = false;
    // Whether the poll runs, and the failure that ended it, under a lock of
    // their own: the keep-alive mutex is held during a whole tick.
    mutable std::mutex mKeepAliveStateMutex;
    bool mKeepAlivePolling = false;
    std::exception_ptr mKeepAliveFailure;

    // Detection stream state (receive thread, or while it is stopped).
    uint32_t mCurrentFrameId = 0;
    uint32_t mStoredEchoCount = 0;
    uint32_t mTotalDetectionCount = 0;
    std::atomic<uint16_t> mCurrentFrameConfigIndex{0};
    uint32_t mInvalidDetectionCount = 0;
    uint32_t mNewestFrameTimestamp = 0;
    uint32_t mMaxDetections = 0;
    std::mutex mRecencyMutex;
    std::mutex mEchoWriterMutex;
    bool mDetectionFrameInAssembly = false;
    KsRtpTimeReference mTimeReference;
    // Set by the first packet of a stream; cleared when a stop installs the
    // waiting handler again.
    std::atomic<bool> mSynchronised{false};
    // Noise levels of the frame being assembled, written to 0x1A16 once per
    // frame.
    std::vector<uint16_t> mNoiseLevels;
    // Segment lists of the manager they were taken from.
    std::shared_ptr<KsFrameConfigManager> mSegmentCacheManager;
    std::vector<std::vector<std::vector<uint32_t>>> mSegmentCache;
    // The channel directions of the angle tables last used to place echoes
    // (the receive thread and the short-waveform stream both place them).
    std::mutex mDirectionMutex;
    KsChannelDirectionTable mDirections;
    // The versions of the angle tables (azimuth, elevation) that mDirections
    // and mAngleTablesPresent follow; none until they were read.
    struct AngleTablesVersion
    {
        KestroCore::KsProperty::Version mAzimuth;
        KestroCore::KsProperty::Version mElevation;
        bool operator==(const AngleTablesVersion&) const = default;
    };
    std::optional<AngleTablesVersion> mAngleTablesVersion;
    bool mAngleTablesPresent = false;
    // Placement of the frame in assembly (receive thread).
    bool mPlacementPrepared = false;
    bool mPlacementReady = false;
    uint32_t mPlacedEchoCount = 0;
    uint64_t mPlacementBase = 0;
    uint64_t mPlacementGeneration = 0;
};

} // namespace KestroConnection

#pragma once

#include "device/KsKestroEngine.h"

#include <cstdint>
#include <memory>
#include <string>

namespace KestroConnection {

class KsPrvKeShortWaveformFrameBuilder;
class KsPrvKeWaveformFrameBuilder;
class KsPrvResultTraces;

// The engine client of the private engine sensors: everything the engine
// client does for detections, plus three waveform streams, each received by
// a frame builder of its own:
//
//   stream     payload type  local port (default)  port property  provider
//   raw        97            5005                  0x700504       type 0 (sensor's raw traces)
//   processed  98            5006                  0x700505       type 1 (sensor's filtered traces)
//   short      99            5007                  0x700506       type 4 (this engine's own)
//
// The raw and filtered providers publish through buffer streamers (set by
// the constructor), the short-waveform provider keeps its double buffer. The
// engine also reads and writes the sensor's memory (requests 0x700E and
// 0x700F with the 16-byte memory access header in element 0x1035 and the
// data in element 0x0003), and controls the capture of short waveforms.
//
// Builders exist from the first BuildFrameConfig on; StartStream, StopStream,
// ResetRtpStatistics, ConnectRtp and DisconnectRtp skip absent builders (and
// the stream operations builders without a connected stream), so a sensor
// that connects without building its frame configuration still runs the
// base operations. BuildFrameConfig destroys the previous builders (their
// receive threads end) before the providers are re-sized: a rebuild during
// streaming ends the waveform streams until the next ConnectRtp and
// StartStream.
//
// Threads: the operations run in the caller's thread; each builder writes
// its provider on its stream's receive thread. ReadMemory and WriteMemory
// hold the protocol helper's lock for the whole exchange.
class KsPrvKestroEngine : public KsKestroEngine
{
public:
    // Property ids.
    static constexpr uint32_t sRawWaveformPortId = 0x700504;
    static constexpr uint32_t sProcessedWaveformPortId = 0x700505;
    static constexpr uint32_t sShortWaveformPortId = 0x700506;
    static constexpr uint32_t sAlgoEnableId = 0x700601;
    static constexpr uint32_t sShortWaveformLengthId = 0x1796;
    static constexpr uint32_t sVerticalChannelsId = 0x1021;
    static constexpr uint32_t sHorizontalChannelsId = 0x1020;

    // Stream payload types.
    static constexpr uint8_t sRawPayloadType = 97;
    static constexpr uint8_t sProcessedPayloadType = 98;
    static constexpr uint8_t sShortPayloadType = 99;

    // Memory access requests and the data element.
    static constexpr uint16_t sRequestReadMemory = 0x700E;
    static constexpr uint16_t sRequestWriteMemory = 0x700F;
    static constexpr uint16_t sMemoryDataElementId = 0x0003;

    // The short-waveform trace provider's trace type.
    static constexpr int sShortWaveformTraceType = 4;

    // The local UDP ports of the waveform streams (5005, 5006, 5007 unless
    // changed, for the whole process; 0: a free port, which ConnectRtp tells
    // the engine).
    static constexpr uint16_t sDefaultRawWaveformPort = 5005;
    static constexpr uint16_t sDefaultProcessedWaveformPort = 5006;
    static constexpr uint16_t sDefaultShortWaveformPort = 5007;
    static void SetWaveformPorts(uint16_t aRaw, uint16_t aProcessed, uint16_t aShort);
    static uint16_t GetRawWaveformPort();
    static uint16_t GetProcessedWaveformPort();
    static uint16_t GetShortWaveformPort();

    // aSensor must be a private sensor (KsPrvSensor) with raw and filtered
    // trace providers: otherwise std::invalid_argument before anything is
    // added to it. Adds the three port properties and "Algo enable" to the
    // sensor's container, creates the short-waveform provider and gives the
    // raw and filtered providers a buffer streamer each.
    explicit KsPrvKestroEngine(KestroDevice::KsSensor* aSensor);
    // Stops and destroys the three builders first (their receive threads
    // end), then releases the short-waveform provider, then the base.
    ~KsPrvKestroEngine() override;

    // The private engine held by an engine sensor; std::logic_error "Engine
    // is not a private engine" when aEngine is another engine client (or
    // null).
    static KsPrvKestroEngine& RequirePrivate(KsKestroEngine* aEngine);

    // ---- Overrides -----------------------------------------------------

    // Base, then the processed, raw and short streams.
    void StartStream() override;
    // The short, processed and raw streams (each returns when its receive
    // thread has ended), then the base.
    void StopStream() override;
    // The waveform streams stop, then the base build (when it throws, the
    // builders and sizes stay), the monitored tile limits, then the old
    // builders are destroyed, the providers sized (trace
    // count 0x1020 x 0x1021; length oversampling x base points of acquisition
    // tile 0 of the current frame configuration and monitored tile; short
    // length 0x1796) and new builders created. A length above
    // sMaxWaveformLength, which no waveform packet carries, leaves the raw
    // and filtered providers as they are and the raw and processed streams
    // unset-up (ConnectRtp gives them no connection): the raw provider's
    // EXCEPTION signal says so (std::length_error), once for as long as the
    // builds find that length; the short stream and the echoes are set up
    // as always. A stored record path that the new short builder refuses is
    // reported as the short provider's EXCEPTION signal and leaves that
    // builder without recording. The builders' result properties are added
    // once; the raw and filtered samples are signed.
    void BuildFrameConfig() override;
    void ResetRtpStatistics() override;
    // Base (detection stream), then each builder gets a connected receiver
    // on its port towards the sensor (the raw and processed ones only when
    // the build set their streams up); the bound ports go into 0x700504 -
    // 0x700506 and the sensor's SetConfig tells the engine.
    void ConnectRtp() override;
    void DisconnectRtp() override;
    // Base, then UpdateMonitoredTileLimits (not reached when the base throws).
    void SetCurrentFrameConfig(uint32_t aIndex) override;

    // ---- Operations ----------------------------------------------------

    // Limits "Current monitored optical tile" (0x700600) to 0 .. the optical
    // tile count of the current frame configuration - 1.
    void UpdateMonitoredTileLimits();

    // Request 0x700E / 0x700F under the protocol helper's lock. A non-zero
    // answer code: TxComException "Read memory error, request code: 28686
    // wrong answer code: <code>" (error code 1) / "Write memory error,
    // request code: 28687 wrong answer code: <code>" (error code 2), not
    // fatal. A read answer without a data element, or with fewer bytes than
    // asked, is refused (KsMemoryReadCheck) and nothing is copied; with
    // several data elements the last one counts. The answer is always read
    // whole, so the connection stays usable.
    void ReadMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, uint8_t* aData, uint16_t aSegment,
                    uint8_t aEndFlag);
    void WriteMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, const uint8_t* aData, uint16_t aSegment,
                     uint8_t aEndFlag);

    // The short-waveform provider (trace type 4); it lives as long as this
    // engine, or longer while a copy is held.
    std::shared_ptr<KsPrvResultTraces> GetShortWaveformTraces() const;

    // Checks the folder at once (the recorder's std::invalid_argument "Start
    // recording failed. Invalid path: <path>"; the previous path stays), keeps
    // it for short builders created later and hands it to the current one.
    void SetShortWaveformRecordPath(const std::string& aPath);
    const std::string& GetShortWaveformRecordPath() const { return mShortWaveformRecordPath; }
    // The short builder's StartRecording / StopRecording; without a short
    // builder std::runtime_error "Short waveform builder not initialized".
    void StartShortWaveformRecording();
    void StopShortWaveformRecording();

    // The builders (null before the first BuildFrameConfig).
    KsPrvKeWaveformFrameBuilder* GetRawWaveformBuilder() const { return mRawWaveformBuilder.get(); }
    KsPrvKeWaveformFrameBuilder* GetProcessedWaveformBuilder() const { return mProcessedWaveformBuilder.get(); }
    KsPrvKeShortWaveformFrameBuilder* GetShortWaveformBuilder() const { return mShortWaveformBuilder.get(); }

private:
    // Stops and destroys the builders: short, processed, raw.
    void DestroyBuilders();
    // False when the last build found waveforms longer than a packet carries.
    bool WaveformStreamsSetUp() const { return mUnsetUpWaveformLength == 0; }
    KsPrvKeShortWaveformFrameBuilder& RequireShortBuilder() const;

    std::string mShortWaveformRecordPath;
    std::unique_ptr<KsPrvKeWaveformFrameBuilder> mProcessedWaveformBuilder;
    std::unique_ptr<KsPrvKeWaveformFrameBuilder> mRawWaveformBuilder;
    std::unique_ptr<KsPrvKeShortWaveformFrameBuilder> mShortWaveformBuilder;
    std::shared_ptr<KsPrvResultTraces> mShortWaveformTraces;
    bool mResultPropertiesAdded = false;
    // The waveform length that left the raw and processed streams unset-up
    // at the last build (0: they were set up).
    uint64_t mUnsetUpWaveformLength = 0;
};

} // namespace KestroConnection

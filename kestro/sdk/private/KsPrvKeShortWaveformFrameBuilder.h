#pragma once

#include "core/KsEcho.h"
#include "device/KsRtpTimeReference.h"
#include "private/KsPrvKeWaveformFrameBuilder.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KestroDevice {
class KsSensor;
}

namespace KestroConnection {

class KsKestroEngine;
class KsPrvShortWaveformRecorder;
class KsResultEchoes;
struct TraceList;

// Assembles the frames of an engine sensor's short-waveform stream (RTP
// payload type 99). Each waveform is a 320-byte record for one ROI segment,
// little-endian:
//   0  word 0: bits 8-13 a 6-bit value, bits 26-31 the echo count (at most
//      five entries follow);
//   8  timestamp on the stream's clock (microseconds);
//   16 noise level (16 bits);
//   20 five echo entries of 60 bytes: raw distance (16 bits, 1/64 of the
//      base-point distance) at 0, amplitude (32 bits) at 8, snippet start
//      (16 bits) at 14, eleven 16-bit snippet samples at 16.
// The payload header, the packet checks and the connection handling are
// those of KsPrvKeWaveformFrameBuilder; the stream needs no time extension
// to start.
//
// A complete frame gives traces in the sensor's type-4 trace provider (zero
// but for the snippets) and echoes in the sensor's echo results (with their
// noise levels in 0x1A16), and its records go to the recorder, which writes
// them while a capture runs. An incomplete frame is dropped whole.
//
// The echo results are also written by the engine's detection stream. While
// a frame is assembled the builder keeps its echoes in storage of its own;
// at a complete frame it takes the engine's echo-writer mutex and publishes
// them only when no detection frame is in assembly (otherwise the traces
// alone are published and the frame is counted, GetSkippedEchoFrameCount).
//
// Every packet is checked whole before anything of it is decoded: records
// that the section does not hold, snippets past the waveform length, echo
// distances outside 32 bits and echoes beyond the echo list are refused with
// std::runtime_error.
class KsPrvKeShortWaveformFrameBuilder : public KsPrvKeWaveformFrameBuilder
{
public:
    static constexpr uint32_t sShortWaveformLengthId = 0x1796;
    static constexpr uint32_t sBasePointDistanceId = 0x1009;
    static constexpr uint32_t sNoiseLevelId = 0x1A16;
    static constexpr int sTraceType = 4;
    static constexpr size_t sRecordSize = 320;
    static constexpr size_t sEchoEntrySize = 60;
    static constexpr uint32_t sMaxEchoesPerRecord = 5;
    static constexpr uint32_t sSnippetSamples = 11;

    // A sensor without the private interface or without a type-4 trace
    // provider, or a null engine: std::invalid_argument before anything is
    // created. Reads "Short waveform length" (0x1796) once.
    KsPrvKeShortWaveformFrameBuilder(KestroDevice::KsSensor* aSensor, KsKestroEngine* aEngine,
                                     std::shared_ptr<KsFrameConfig> aFrameConfig, uint8_t aPayloadType);
    // Ends the receive thread first, then the recorder and the rest.
    ~KsPrvKeShortWaveformFrameBuilder() override;

    void ProcessFirstPacket(const KsRtpPacketReceiver& aPacket) override;
    void ProcessPacket(const KsRtpPacketReceiver& aPacket) override;

    // The recorder's SetPath, then recording is enabled.
    void SetRecordPath(const std::string& aPath);
    void StartRecording();
    void StopRecording();
    KsPrvShortWaveformRecorder& GetRecorder() { return *mRecorder; }

    // Echo distance of a raw distance: raw x 0.015625 x 1000 x the
    // base-point distance (0x1009), in single precision, truncated.
    // std::runtime_error when it does not fit 32 bits.
    int32_t ConvertDistance(uint16_t aRawDistance) const;

    // Complete frames whose echoes were not published because a detection
    // frame was in assembly.
    uint64_t GetSkippedEchoFrameCount() const { return mSkippedEchoFrames.load(); }

private:
    float BasePointDistance() const;
    static int32_t ConvertDistance(uint16_t aRawDistance, float aBasePointDistance, size_t aRecord);
    // Forgets the frame being assembled (its captured bytes and echoes).
    void DropFrame();
    // Checks every record of the section before any is decoded.
    void CheckRecords(const uint8_t* aSection, size_t aLength, const PayloadHeader& aHeader, float aDistance) const;
    void DecodeRecords(const uint8_t* aSection, const PayloadHeader& aHeader, TraceList& aTraces, float aDistance);
    // Traces, echoes (when the detections allow), capture.
    void PublishShortFrame();
    void PublishEchoes();

    KsResultEchoes* mEchoes;
    KestroDevice::KsSensor* mSensor;
    std::atomic<bool> mRecordingEnabled{false};
    std::unique_ptr<KsPrvShortWaveformRecorder> mRecorder;
    KsKestroEngine* mEngine;
    KsRtpTimeReference mTimeReference;
    size_t mCaptureOffset = 0;
    // The frame in assembly is handed to the recorder (recording was enabled
    // at its first packet).
    bool mCaptureFrame = false;
    uint32_t mEchoCount = 0;

    // The frame's echoes until it is published (sized like the echo list).
    std::vector<KsEcho> mFrameEchoes;
    std::vector<uint16_t> mFrameNoiseLevels;
    uint32_t mEchoFrameTimestamp = 0;
    bool mHasFrameTimeUs = false;
    uint64_t mFrameTimeUs = 0;
    std::atomic<uint64_t> mSkippedEchoFrames{0};
};

} // namespace KestroConnection

#pragma once

#include "EchoFrameRecorder.h"
#include "EngineTestSensor.h"
#include "TestPrvSensor.h"
#include "TraceFrameRecorder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace KestroConnection {
class KsKestroEngine;
class KsPrvKeShortWaveformFrameBuilder;
class KsProtocolKestroEngineRTP;
} // namespace KestroConnection

namespace KestroTest {

// The short-waveform stream of a private engine sensor, without a device:
// a TestPrvSensor with engine waveforms, an engine client over it, a short
// builder with its RTP connection (bound on loopback towards 127.0.0.2, the
// first-packet handler installed), recorders of the type-4 traces and of the
// echo results.
//
// Geometry: configuration 0 is 2 x 4 segments in two 2 x 2 optical tiles,
// configuration 1 is 2 x 5 segments in one tile; echo records: detections
// per segment x 2 x 5.
//
// The engine also has a detection connection (never connected), so that a
// test can feed both streams.
class ShortWaveformStream
{
public:
    struct Options
    {
        uint16_t mWaveformLength = 400;
        uint32_t mDetectionsPerSegment = 5;
        float mBasePointDistance = 0.5f;
        // Frame configurations (see EngineTestSensor::SetGeometry); empty:
        // the geometry above.
        std::vector<EngineTestSensor::Frame> mGeometry;
        // Traces of the type-4 provider.
        uint32_t mMaxTraces = 16;
        // Without the recorders (for benchmarks): Feed, Traces and Echoes
        // are not for use then.
        bool mRecorders = true;
    };

    static constexpr const char* sSensorAddress = "127.0.0.2";

    ShortWaveformStream();
    explicit ShortWaveformStream(const Options& aOptions);
    ~ShortWaveformStream();

    ShortWaveformStream(const ShortWaveformStream&) = delete;
    ShortWaveformStream& operator=(const ShortWaveformStream&) = delete;

    // One datagram through the short builder's connection; then waits until
    // every frame swapped so far was published. The error text, "" when it
    // went through.
    std::string Feed(const std::vector<uint8_t>& aBytes);
    // Every packet but the lost ones; the errors in order.
    std::vector<std::string> FeedAll(const std::vector<std::vector<uint8_t>>& aPackets,
                                     const std::set<size_t>& aLost = {});
    // One datagram through the engine's detection connection (errors are
    // thrown).
    void FeedDetection(const std::vector<uint8_t>& aBytes);

    // Frames (echo results / type-4 traces) swapped so far.
    size_t EchoSwaps() const;
    size_t TraceSwaps() const;

    std::vector<uint32_t> Segments(uint32_t aFrameConfig, uint32_t aTile) const;
    void SetBasePointDistance(float aDistance);

    TestPrvSensor& Sensor() { return *mSensor; }
    KestroConnection::KsKestroEngine& Engine() { return *mEngine; }
    KestroConnection::KsPrvKeShortWaveformFrameBuilder& Builder() { return *mBuilder; }
    TraceFrameRecorder& Traces() { return *mTraceRecorder; }
    EchoFrameRecorder& Echoes() { return *mEchoRecorder; }

    // A receiver towards 127.0.0.2 on a free loopback port, not connected.
    static std::unique_ptr<KestroConnection::KsProtocolKestroEngineRTP> NewConnection();

private:
    std::unique_ptr<TestPrvSensor> mSensor;
    std::unique_ptr<KestroConnection::KsKestroEngine> mEngine;
    std::function<size_t()> mEchoSwaps;
    std::function<size_t()> mTraceSwaps;
    std::unique_ptr<KestroConnection::KsPrvKeShortWaveformFrameBuilder> mBuilder;
    std::unique_ptr<TraceFrameRecorder> mTraceRecorder;
    std::unique_ptr<EchoFrameRecorder> mEchoRecorder;
};

} // namespace KestroTest

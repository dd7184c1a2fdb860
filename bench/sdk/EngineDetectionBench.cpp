// The engine client's detection stream, for a reference engine: frames of
// 256 x 64 segments with 3 detections each (49,152 detections), in four
// optical tiles of 64 x 64, sent as RTP packets of one block of 85
// detections (1,388 bytes). Items are detections.
//
//   bench_sdk --benchmark_filter=EngineDetection --benchmark_counters_tabular=true
//
// Decoding, single-threaded from packets built beforehand (no socket), on the
// CPU time of the measuring thread:
// - BM_EngineDetectionDecode: every packet of a frame handed to the engine's
//   detection connection as its receive thread does (RTP checks, sequence
//   statistics, blocks placed on their segments, frame completion with the
//   cartesian echoes, hand-over to the streamer);
// - BM_EngineDetectionDecodeLimit: a memcpy of the same packet bytes, then
//   the work of BM_EngineCompleteFrameLimit on the frame's detections.
// Counters: detections_per_s (target >= 10 M/s), bytes_per_second (target
// >= 25 % of the limit's).
//
// Frame completion, single-threaded, the frame decoded beforehand (timer
// paused):
// - BM_EngineCompleteFrame: the placement of the frame's 49,152 echoes with
//   the channel-angle tables (ComputeCartesianEchoes; the decode does it
//   packet by packet, untimed here) and KsKestroEngine::CompleteFrame;
// - BM_EngineCompleteFrameLimit: the least work of placing the echoes: a
//   unit vector per channel worked out beforehand (no trigonometry per
//   echo), then per echo its distance in metres times the vector, stored as
//   x, y and z.
// Counters: s_per_frame (CPU time a frame). Target: at most 0.35 ms a frame.
// The product stays above the limit by what it does besides: the frame's
// properties, a check of the angle tables, and five products per echo
// instead of three so that its points stay those of SphericalToCartesian
// to the bit.
//
// Argument of all four (configs): the sensor's number of frame
// configurations (1, 8, 64, 256), all of the reference geometry, each with
// its own 16,384 entries of the angle tables (256 configurations: 4 Mi
// entries, 16 MiB a table); the frames use the first. A frame's cost must not
// follow the size of the tables: target for decode and completion, at most
// 1.5 times the figure of 1 configuration. The limits do not read the tables
// and take the argument only to stand beside their pair. The product reads
// the tables once before the timed frames, as it does after every change of
// them.

#include "EngineTestSensor.h"
#include "SimRtpDetectionSender.h"

#include "connection/KsProtocolKestroEngineRTP.h"
#include "core/KsResultEchoes.h"
#include "core/KsEcho.h"
#include "device/KsKestroEngine.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using KestroSim::SimRtpDetectionSender;
using KestroTest::EngineTestSensor;

namespace {

constexpr uint32_t kColumns = 256;
constexpr uint32_t kRows = 64;
constexpr uint32_t kPerSegment = 3;
constexpr uint32_t kTileColumns = 64;
constexpr uint32_t kTiles = kColumns / kTileColumns;
constexpr uint32_t kTileSegments = kTileColumns * kRows;
constexpr uint32_t kDetectionsPerBlock = 85;
constexpr uint32_t kDetectionsPerFrame = kColumns * kRows * kPerSegment;
// Engine-clock step between frames: more than the recency window, so a
// cycle of pre-built frames is always taken as new.
constexpr uint32_t kFrameStep = 0x20000;
constexpr const char* kSensor = "127.0.0.1";

// A sensor with aConfigs frame configurations of the reference geometry and
// their channel angles (one entry per segment of each), attached to an
// unconnected detection connection.
std::unique_ptr<EngineTestSensor> ReferenceSensor(uint32_t aConfigs)
{
    auto sensor = std::make_unique<EngineTestSensor>(nullptr);
    std::vector<EngineTestSensor::Tile> tiles(kTiles, {kRows, kTileColumns});
    sensor->SetGeometry(std::vector<EngineTestSensor::Frame>(aConfigs, {kRows, kColumns, tiles}), kPerSegment);
    std::vector<uint32_t> index;
    std::vector<float> azimuth;
    std::vector<float> elevation;
    for (uint32_t config = 0; config < aConfigs; ++config) {
        index.push_back(static_cast<uint32_t>(azimuth.size()));
        // Every configuration a little turned, so that no two are alike.
        const float turn = 0.01f * static_cast<float>(config);
        for (uint32_t row = 0; row < kRows; ++row) {
            for (uint32_t column = 0; column < kColumns; ++column) {
                azimuth.push_back(-60.0f + 120.0f * column / kColumns + turn);
                elevation.push_back(-12.0f + 24.0f * row / kRows);
            }
        }
    }
    sensor->SetChannelAngles(index, azimuth, elevation);
    sensor->Engine().BuildFrameConfig();
    sensor->AttachUnconnectedRtp(kSensor);
    return sensor;
}

uint32_t Configs(const benchmark::State& aState)
{
    return static_cast<uint32_t>(aState.range(0));
}

void ConfigArguments(benchmark::internal::Benchmark* aBenchmark)
{
    aBenchmark->ArgName("configs");
    for (const int64_t configs : {1, 8, 64, 256}) {
        aBenchmark->Arg(configs);
    }
}

// The packets of one frame; the first block carries the time extension.
std::vector<std::vector<uint8_t>> BuildFrame(uint32_t aFrameId, uint16_t& aSequence, uint32_t aTimestamp,
                                             bool aMarker)
{
    std::vector<SimRtpDetectionSender::Block> blocks;
    for (uint32_t pass = 0; pass < kPerSegment; ++pass) {
        for (uint32_t tile = 0; tile < kTiles; ++tile) {
            for (uint32_t offset = 0; offset < kTileSegments; offset += kDetectionsPerBlock) {
                SimRtpDetectionSender::Block block;
                block.mFrameId = aFrameId;
                block.mOpticalTile = static_cast<uint8_t>(tile);
                block.mSegmentOffset = static_cast<uint16_t>(offset);
                block.mTileSegments = static_cast<uint16_t>(kTileSegments);
                block.mTimestamp = aTimestamp;
                block.mTimeExtension = blocks.empty();
                block.mSeconds = 1600000000;
                const uint32_t count = std::min(kDetectionsPerBlock, kTileSegments - offset);
                for (uint32_t i = 0; i < count; ++i) {
                    const uint32_t segment = tile * kTileSegments + offset + i;
                    block.mDetections.push_back(
                        {100 + segment % 1000, static_cast<int32_t>(2000 + 500 * pass + segment % 700),
                         static_cast<uint16_t>(segment % 256), 1});
                }
                blocks.push_back(std::move(block));
            }
        }
    }
    std::vector<std::vector<uint8_t>> packets;
    for (size_t i = 0; i < blocks.size(); ++i) {
        packets.push_back(SimRtpDetectionSender::BuildPacket(aSequence++, aTimestamp,
                                                             aMarker && i + 1 == blocks.size(), {blocks[i]}));
    }
    return packets;
}

size_t Bytes(const std::vector<std::vector<uint8_t>>& aPackets)
{
    size_t bytes = 0;
    for (const auto& packet : aPackets) {
        bytes += packet.size();
    }
    return bytes;
}

void SetDetectionCounters(benchmark::State& aState, size_t aBytesPerFrame)
{
    const double frames = static_cast<double>(aState.iterations());
    aState.SetItemsProcessed(static_cast<int64_t>(frames * kDetectionsPerFrame));
    aState.SetBytesProcessed(static_cast<int64_t>(frames * aBytesPerFrame));
    aState.counters["detections_per_s"] =
        benchmark::Counter(frames * kDetectionsPerFrame, benchmark::Counter::kIsRate);
    aState.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

// The sequence number and timestamp of a pre-built packet, rewritten so that
// a cycle of frames reads as one endless stream.
void Restamp(std::vector<uint8_t>& aPacket, uint16_t aSequence, uint32_t aTimestamp)
{
    aPacket[2] = static_cast<uint8_t>(aSequence >> 8);
    aPacket[3] = static_cast<uint8_t>(aSequence);
    for (int i = 0; i < 4; ++i) {
        aPacket[4 + i] = static_cast<uint8_t>(aTimestamp >> (24 - 8 * i));
    }
}

// The least work of placing a frame's echoes in space: the unit vector of
// every channel from its angles once, then a distance times a vector per
// echo.
struct PlacementLimit
{
    PlacementLimit()
        : mEchoes(kDetectionsPerFrame)
    {
        constexpr double kRadians = 3.14159265358979323846 / 180.0;
        for (uint32_t row = 0; row < kRows; ++row) {
            for (uint32_t column = 0; column < kColumns; ++column) {
                const double azimuth = (-60.0f + 120.0f * column / kColumns) * kRadians;
                const double elevation = (-12.0f + 24.0f * row / kRows) * kRadians;
                mUnit.push_back({std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth),
                                 std::sin(elevation)});
            }
        }
        for (uint32_t i = 0; i < kDetectionsPerFrame; ++i) {
            mEchoes[i].mChannelIndex = static_cast<uint16_t>(i % (kColumns * kRows));
            mEchoes[i].mDistance = static_cast<int32_t>(2000 + i % 700);
        }
    }

    void Place()
    {
        for (auto& echo : mEchoes) {
            const auto& unit = mUnit[echo.mChannelIndex];
            const double rho = echo.mDistance / 1000.0;
            echo.mX = static_cast<float>(rho * unit[0]);
            echo.mY = static_cast<float>(rho * unit[1]);
            echo.mZ = static_cast<float>(rho * unit[2]);
        }
    }

    std::vector<std::array<double, 3>> mUnit;
    std::vector<KestroConnection::KsEcho> mEchoes;
};

void BM_EngineDetectionDecode(benchmark::State& aState)
{
    auto sensor = ReferenceSensor(Configs(aState));
    uint16_t sequence = 1;
    std::vector<std::vector<std::vector<uint8_t>>> frames;
    for (uint32_t id = 0; id < 4; ++id) {
        frames.push_back(BuildFrame(id, sequence, id * kFrameStep, true));
    }
    auto* connection = sensor->Engine().GetRtpConnection();
    uint16_t next = 1;
    uint32_t frame = 0;
    const auto decode = [&] {
        auto& packets = frames[frame % frames.size()];
        const uint32_t timestamp = frame * kFrameStep;
        for (auto& packet : packets) {
            Restamp(packet, next++, timestamp);
            connection->HandleDatagram(packet.data(), static_cast<uint32_t>(packet.size()), kSensor, 5004);
        }
        ++frame;
    };
    // The first frame reads the angle tables, as at every change of them;
    // the figure is that of the frames after it.
    decode();
    for (auto _ : aState) {
        decode();
    }
    SetDetectionCounters(aState, Bytes(frames[0]));
    aState.counters["lost"] = static_cast<double>(connection->GetLostPacketCount());
}
BENCHMARK(BM_EngineDetectionDecode)->Apply(ConfigArguments)->Unit(benchmark::kMillisecond);

void BM_EngineDetectionDecodeLimit(benchmark::State& aState)
{
    uint16_t sequence = 1;
    const auto packets = BuildFrame(0, sequence, 0, true);
    std::vector<uint8_t> target(Bytes(packets));
    PlacementLimit placement;
    for (auto _ : aState) {
        size_t offset = 0;
        for (const auto& packet : packets) {
            std::memcpy(target.data() + offset, packet.data(), packet.size());
            offset += packet.size();
        }
        benchmark::DoNotOptimize(target.data());
        placement.Place();
        benchmark::DoNotOptimize(placement.mEchoes.data());
        benchmark::ClobberMemory();
    }
    SetDetectionCounters(aState, target.size());
}
BENCHMARK(BM_EngineDetectionDecodeLimit)->Apply(ConfigArguments)->Unit(benchmark::kMillisecond);

void SetFrameCounters(benchmark::State& aState)
{
    const double frames = static_cast<double>(aState.iterations());
    aState.SetItemsProcessed(static_cast<int64_t>(frames * kDetectionsPerFrame));
    // Seconds per frame on the CPU (shown in ms).
    aState.counters["s_per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EngineCompleteFrame(benchmark::State& aState)
{
    auto sensor = ReferenceSensor(Configs(aState));
    uint16_t sequence = 1;
    std::vector<std::vector<std::vector<uint8_t>>> frames;
    for (uint32_t id = 0; id < 2; ++id) {
        // Without the marker: the frame waits for CompleteFrame.
        frames.push_back(BuildFrame(id, sequence, id * kFrameStep, false));
    }
    auto* connection = sensor->Engine().GetRtpConnection();
    uint16_t next = 1;
    uint32_t frame = 0;
    // The angle tables read once, as at every change of them: the figure is
    // that of the frames after it.
    sensor->Engine().ComputeCartesianEchoes();
    for (auto _ : aState) {
        aState.PauseTiming();
        for (auto& packet : frames[frame % frames.size()]) {
            Restamp(packet, next++, frame * kFrameStep);
            connection->HandleDatagram(packet.data(), static_cast<uint32_t>(packet.size()), kSensor, 5004);
        }
        ++frame;
        // The count that the completion sets, for the placement below.
        sensor->GetResultEchoes()->SetEchoCount(kDetectionsPerFrame);
        aState.ResumeTiming();
        // The decode placed the echoes packet by packet; placed here again
        // all at once, the figure holds the frame's whole placement.
        sensor->Engine().ComputeCartesianEchoes();
        sensor->CompleteFrame();
    }
    SetFrameCounters(aState);
}
BENCHMARK(BM_EngineCompleteFrame)->Apply(ConfigArguments)->Unit(benchmark::kMillisecond);

void BM_EngineCompleteFrameLimit(benchmark::State& aState)
{
    PlacementLimit limit;
    for (auto _ : aState) {
        limit.Place();
        benchmark::DoNotOptimize(limit.mEchoes.data());
        benchmark::ClobberMemory();
    }
    SetFrameCounters(aState);
}
BENCHMARK(BM_EngineCompleteFrameLimit)->Apply(ConfigArguments)->Unit(benchmark::kMillisecond);

} // namespace

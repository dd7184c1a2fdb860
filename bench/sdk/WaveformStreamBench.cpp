// The waveform streams of an engine sensor: frame assembly of the raw
// stream, decoding of the short-waveform stream, and short-waveform
// captures. Packets are built once by the simulated waveform sender and
// handed to the builder's connection as its receive thread would; no
// datagram travels.
//
//   bench_sdk --benchmark_filter='RawWaveform|ShortWaveform' --benchmark_counters_tabular=true
//
// - BM_RawWaveformAssembly: a frame of 16,384 traces x 256 two-byte samples
//   (8 MiB of samples) in 2,048 packets of 8 waveforms into a trace provider
//   backed by a buffer streamer (its worker publishes on the second core).
//   Bytes are sample bytes; items are frames. The sequence numbers are
//   renewed in place for each frame (2,048 two-byte writes).
//   BM_RawWaveformAssemblyLimit: one memcpy of the same 8 MiB into
//   alternating destinations (the sides).
//   Targets: bytes_per_second >= 1 GB/s and >= 0.25 x the limit's;
//   allocs_per_frame 0 (counted by the replaced operator new of
//   TraceWriterBench.cpp).
// - BM_ShortWaveformDecode: a frame of 4,096 records (64 x 64 segments) with
//   two echoes each, 32 records a packet, through a short-waveform builder
//   over an engine client: traces, echoes with noise levels, publication of
//   both. Items are records; echoes_per_s counts echoes.
//   BM_ShortWaveformDecodeLimit: a bare loop over the same packets that
//   zeroes each trace and copies the same snippets and echo fields (the
//   base-point distance read once, the cartesian coordinates on the
//   engine's default grid, as the published echoes carry them), with no
//   property access or lock.
//   Targets: items_per_second >= 2 M records/s and >= 0.5 x the limit's.
// - BM_ShortWaveformCapture: frames of 16,384 records (5 MiB) appended in
//   packets of 32 records and written by the recorder to a file in a folder
//   on tmpfs (/dev/shm when it exists). Bytes are record bytes; every 16
//   frames the capture starts again (outside the timing).
//   BM_ShortWaveformCaptureLimit: one plain write of the same frame bytes
//   to a file there, truncated every 16 frames in the same way.
//   Targets: bytes_per_second >= 0.8 x the limit's; writes_per_frame 1.
#include "ShortWaveformStream.h"
#include "FakeFrameConfig.h"
#include "SimRtpWaveformSender.h"
#include "TempDir.h"

#include "connection/KsProtocolKestroEngineRTP.h"
#include "core/KsEcho.h"
#include "core/KsUtils.h"
#include "device/KsBufferStreamer.h"
#include "private/KsPrvKeShortWaveformFrameBuilder.h"
#include "private/KsPrvKeWaveformFrameBuilder.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvShortWaveformRecorder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// TraceWriterBench.cpp counts every allocation of this program.
uint64_t KestroBenchAllocationCount();

namespace {

using KestroConnection::KsPrvKeShortWaveformFrameBuilder;
using KestroConnection::KsPrvKeWaveformFrameBuilder;
using KestroConnection::KsPrvResultTraces;
using KestroConnection::KsPrvShortWaveformRecorder;
using KestroConnection::TraceList;
using KestroSim::SimRtpWaveformSender;
using KestroTest::ShortWaveformStream;
using Packets = std::vector<std::vector<uint8_t>>;

constexpr uint32_t sRawTraces = 16384;
constexpr uint16_t sRawSamples = 256;
constexpr const char* sSensor = ShortWaveformStream::sSensorAddress;

void PatchSequence(std::vector<uint8_t>& aPacket, uint16_t aSequence)
{
    aPacket[2] = static_cast<uint8_t>(aSequence >> 8);
    aPacket[3] = static_cast<uint8_t>(aSequence);
}

void PatchTimestamp(std::vector<uint8_t>& aPacket, uint32_t aTimestamp)
{
    for (int i = 0; i < 4; ++i) {
        aPacket[4 + i] = static_cast<uint8_t>(aTimestamp >> (24 - 8 * i));
    }
}

void Hand(KestroConnection::KsProtocolKestroEngineRTP& aConnection, const std::vector<uint8_t>& aPacket)
{
    aConnection.HandleDatagram(aPacket.data(), static_cast<uint32_t>(aPacket.size()), sSensor, 40000);
}

// ---- Raw waveforms ----------------------------------------------------------------------------

struct RawSetup
{
    RawSetup()
    {
        mConfig->mConfigs = {{{KestroTest::FakeFrameConfig::Range(0, sRawTraces), 1, sRawSamples}}};
        mTraces.SetBuffer(std::make_unique<KestroConnection::KsBufferStreamer<TraceList>>());
        mTraces.Init(sRawTraces, sRawSamples);
        mBuilder = std::make_unique<KsPrvKeWaveformFrameBuilder>(&mTraces, mConfig, 97);
        mBuilder->AddResultProperties();
        mBuilder->SetConnection(ShortWaveformStream::NewConnection());
        mBuilder->ConnectStream();

        SimRtpWaveformSender sender;
        SimRtpWaveformSender::Layout layout;
        layout.mPayloadType = 97;
        layout.mSegmentQuantity = sRawTraces;
        layout.mWaveformLength = sRawSamples;
        layout.mWaveformsPerPacket = 8;
        sender.SetLayout(layout);
        mPackets = sender.BuildFrame();
    }

    void Frame()
    {
        for (std::vector<uint8_t>& packet : mPackets) {
            PatchSequence(packet, mSequence++);
            Hand(*mBuilder->GetConnection(), packet);
        }
    }

    std::shared_ptr<KestroTest::FakeFrameConfig> mConfig = std::make_shared<KestroTest::FakeFrameConfig>();
    KsPrvResultTraces mTraces;
    std::unique_ptr<KsPrvKeWaveformFrameBuilder> mBuilder;
    Packets mPackets;
    uint16_t mSequence = 1;
};

void BM_RawWaveformAssembly(benchmark::State& aState)
{
    RawSetup setup;
    // The first frame synchronises the stream and sizes the sides.
    setup.Frame();
    setup.Frame();
    setup.Frame();
    const uint64_t before = KestroBenchAllocationCount();
    for (auto _ : aState) {
        setup.Frame();
    }
    const uint64_t allocations = KestroBenchAllocationCount() - before;
    const int64_t bytes = int64_t{sRawTraces} * sRawSamples * 2;
    aState.SetItemsProcessed(aState.iterations());
    aState.SetBytesProcessed(aState.iterations() * bytes);
    aState.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(aState.iterations()),
                                                         benchmark::Counter::kIsRate);
    aState.counters["allocs_per_frame"] =
        static_cast<double>(allocations) / static_cast<double>(std::max<int64_t>(1, aState.iterations()));
}
BENCHMARK(BM_RawWaveformAssembly)->Unit(benchmark::kMillisecond);

void BM_RawWaveformAssemblyLimit(benchmark::State& aState)
{
    const size_t bytes = size_t{sRawTraces} * sRawSamples * 2;
    std::vector<uint8_t> source(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        source[i] = static_cast<uint8_t>(i * 7);
    }
    std::vector<uint8_t> sides[2] = {std::vector<uint8_t>(bytes), std::vector<uint8_t>(bytes)};
    size_t side = 0;
    for (auto _ : aState) {
        std::memcpy(sides[side].data(), source.data(), bytes);
        benchmark::DoNotOptimize(sides[side].data());
        benchmark::ClobberMemory();
        side ^= 1;
    }
    aState.SetItemsProcessed(aState.iterations());
    aState.SetBytesProcessed(aState.iterations() * static_cast<int64_t>(bytes));
    aState.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(aState.iterations()),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawWaveformAssemblyLimit)->Unit(benchmark::kMillisecond);

// ---- Short waveforms --------------------------------------------------------------------------

constexpr uint32_t sShortRows = 64;
constexpr uint32_t sShortColumns = 64;
constexpr uint32_t sShortRecords = sShortRows * sShortColumns;
constexpr uint16_t sShortSamples = 256;
constexpr uint32_t sRecordsPerPacket = 32;
constexpr uint32_t sEchoesPerRecord = 2;

std::vector<SimRtpWaveformSender::ShortRecord> ShortRecords()
{
    std::vector<SimRtpWaveformSender::ShortRecord> records;
    for (uint32_t j = 0; j < 61; ++j) {
        SimRtpWaveformSender::ShortRecord record;
        record.mNoiseLevel = static_cast<uint16_t>(j);
        record.mNoiseSlots = 2;
        record.mTimestamp = 100 + j;
        for (uint32_t e = 0; e < sEchoesPerRecord; ++e) {
            SimRtpWaveformSender::Echo echo;
            echo.mRawDistance = static_cast<uint16_t>(640 + 64 * j + e);
            echo.mAmplitude = 1000 + j;
            echo.mSnippetStart = static_cast<uint16_t>(20 + 100 * e + j);
            for (size_t i = 0; i < echo.mSnippet.size(); ++i) {
                echo.mSnippet[i] = static_cast<uint16_t>(j * 16 + i);
            }
            record.mEchoes.push_back(echo);
        }
        records.push_back(record);
    }
    return records;
}

Packets ShortPackets(uint32_t aRecords)
{
    SimRtpWaveformSender sender;
    SimRtpWaveformSender::Layout layout;
    layout.mPayloadType = SimRtpWaveformSender::SHORT_PAYLOAD_TYPE;
    layout.mSegmentQuantity = static_cast<uint16_t>(aRecords);
    layout.mWaveformLength = sShortSamples;
    layout.mWaveformsPerPacket = sRecordsPerPacket;
    layout.mRecords = ShortRecords();
    sender.SetLayout(layout);
    return sender.BuildFrame();
}

void BM_ShortWaveformDecode(benchmark::State& aState)
{
    ShortWaveformStream::Options options;
    options.mWaveformLength = sShortSamples;
    options.mDetectionsPerSegment = sEchoesPerRecord;
    options.mGeometry = {{sShortRows, sShortColumns, {{sShortRows, sShortColumns}}}};
    options.mMaxTraces = sShortRecords;
    options.mRecorders = false;
    ShortWaveformStream stream(options);
    Packets packets = ShortPackets(sShortRecords);
    uint16_t sequence = 1;
    uint32_t timestamp = 1000000;
    auto frame = [&] {
        timestamp += 100000;
        for (std::vector<uint8_t>& packet : packets) {
            PatchSequence(packet, sequence++);
            PatchTimestamp(packet, timestamp);
            Hand(*stream.Builder().GetConnection(), packet);
        }
    };
    frame();
    frame();
    const size_t before = stream.TraceSwaps();
    for (auto _ : aState) {
        frame();
    }
    if (stream.TraceSwaps() - before != static_cast<size_t>(aState.iterations())) {
        aState.SkipWithError("frames were not published");
    }
    aState.SetItemsProcessed(aState.iterations() * sShortRecords);
    aState.counters["echoes_per_s"] = benchmark::Counter(
        static_cast<double>(aState.iterations()) * sShortRecords * sEchoesPerRecord, benchmark::Counter::kIsRate);
    aState.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(aState.iterations()),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShortWaveformDecode)->Unit(benchmark::kMillisecond);

uint32_t ReadLe32(const uint8_t* aBytes)
{
    return static_cast<uint32_t>(aBytes[0]) | (static_cast<uint32_t>(aBytes[1]) << 8) |
           (static_cast<uint32_t>(aBytes[2]) << 16) | (static_cast<uint32_t>(aBytes[3]) << 24);
}

uint16_t ReadLe16(const uint8_t* aBytes)
{
    return static_cast<uint16_t>(aBytes[0] | (aBytes[1] << 8));
}

constexpr double sDegreesToRadians = 3.14159265358979323846 / 180.0;

void BM_ShortWaveformDecodeLimit(benchmark::State& aState)
{
    const Packets packets = ShortPackets(sShortRecords);
    std::vector<std::vector<uint16_t>> traces(sShortRecords, std::vector<uint16_t>(sShortSamples));
    std::vector<KestroConnection::KsEcho> echoes(sShortRecords * 5);
    volatile float baseDistance = 0.5f;
    for (auto _ : aState) {
        const float distance = baseDistance;
        size_t trace = 0;
        size_t count = 0;
        for (size_t p = 0; p < packets.size(); ++p) {
            const std::vector<uint8_t>& packet = packets[p];
            const uint8_t* section = packet.data() + 12 + 16 + (p == 0 ? 16 : 0);
            const size_t records = (packet.size() - static_cast<size_t>(section - packet.data())) / 320;
            for (size_t k = 0; k < records; ++k, ++trace) {
                const uint8_t* record = section + 320 * k;
                std::vector<uint16_t>& samples = traces[trace];
                std::fill(samples.begin(), samples.end(), 0);
                const uint32_t n = std::min<uint32_t>(ReadLe32(record) >> 26, 5);
                for (uint32_t e = 0; e < n; ++e) {
                    const uint8_t* entry = record + 20 + 60 * e;
                    const uint16_t start = ReadLe16(entry + 14);
                    for (uint32_t i = 0; i < 11; ++i) {
                        samples[start + i] = ReadLe16(entry + 16 + 2 * i);
                    }
                    KestroConnection::KsEcho& echo = echoes[count++];
                    echo.mDistance =
                        static_cast<int32_t>(static_cast<float>(ReadLe16(entry)) * 0.015625f * 1000.0f * distance);
                    echo.mAmplitude = ReadLe32(entry + 8);
                    echo.mBase = 0;
                    echo.mChannelIndex = static_cast<uint16_t>(trace);
                    echo.mFlags = 1;
                    echo.mTimestamp = ReadLe32(record + 8);
                    // The engine's default grid (no channel-angle tables),
                    // as the published echoes carry it.
                    const uint32_t column = echo.mChannelIndex % sShortColumns;
                    const uint32_t row = echo.mChannelIndex / sShortColumns;
                    const double azimuth = column * 50.0 / sShortColumns + 50.0 / (2.0 * sShortColumns) - 25.0;
                    const double elevation = row * 120.0 / sShortRows + 120.0 / (2.0 * sShortRows) - 60.0;
                    const KestroCore::KsPoint3D point = KestroCore::SphericalToCartesian(
                        echo.mDistance / 1000.0, azimuth * sDegreesToRadians, elevation * sDegreesToRadians);
                    echo.mX = static_cast<float>(point.x);
                    echo.mY = static_cast<float>(point.y);
                    echo.mZ = static_cast<float>(point.z);
                }
            }
        }
        benchmark::DoNotOptimize(echoes.data());
        benchmark::DoNotOptimize(traces.data());
        benchmark::ClobberMemory();
    }
    aState.SetItemsProcessed(aState.iterations() * sShortRecords);
    aState.counters["echoes_per_s"] = benchmark::Counter(
        static_cast<double>(aState.iterations()) * sShortRecords * sEchoesPerRecord, benchmark::Counter::kIsRate);
    aState.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(aState.iterations()),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShortWaveformDecodeLimit)->Unit(benchmark::kMillisecond);

// ---- Captures ---------------------------------------------------------------------------------

constexpr uint32_t sCaptureRecords = 16384;
constexpr uint32_t sFramesPerCapture = 16;

// A folder on tmpfs when there is one, removed with its contents.
class CaptureFolder
{
public:
    CaptureFolder()
    {
        std::error_code error;
        if (std::filesystem::is_directory("/dev/shm", error)) {
            std::string pattern = "/dev/shm/kestro-bench-XXXXXX";
            if (::mkdtemp(pattern.data()) != nullptr) {
                mPath = pattern;
                return;
            }
        }
        mFallback = std::make_unique<KestroTest::TempDir>();
        mPath = mFallback->Path();
    }
    ~CaptureFolder()
    {
        if (!mFallback) {
            std::error_code error;
            std::filesystem::remove_all(mPath, error);
        }
    }
    const std::filesystem::path& Path() const { return mPath; }

private:
    std::filesystem::path mPath;
    std::unique_ptr<KestroTest::TempDir> mFallback;
};

std::vector<uint8_t> CaptureFrame()
{
    std::vector<uint8_t> frame(size_t{sCaptureRecords} * 320);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i * 13);
    }
    return frame;
}

void BM_ShortWaveformCapture(benchmark::State& aState)
{
    CaptureFolder folder;
    const std::vector<uint8_t> frame = CaptureFrame();
    const size_t packetBytes = size_t{sRecordsPerPacket} * 320;
    KsPrvShortWaveformRecorder recorder;
    recorder.SetClock([] { return std::chrono::system_clock::from_time_t(1700000000); });
    recorder.SetPath(folder.Path().string());
    recorder.Start();
    uint32_t inCapture = 0;
    const uint64_t writesBefore = recorder.GetWriteCount();
    for (auto _ : aState) {
        for (size_t offset = 0; offset < frame.size(); offset += packetBytes) {
            recorder.Append(offset, frame.data() + offset, std::min(packetBytes, frame.size() - offset));
        }
        recorder.WriteFrame();
        if (++inCapture == sFramesPerCapture) {
            aState.PauseTiming();
            recorder.Stop();
            std::filesystem::remove(recorder.GetFileName());
            recorder.Start();
            inCapture = 0;
            aState.ResumeTiming();
        }
    }
    recorder.Stop();
    aState.SetItemsProcessed(aState.iterations());
    aState.SetBytesProcessed(aState.iterations() * static_cast<int64_t>(frame.size()));
    aState.counters["writes_per_frame"] =
        static_cast<double>(recorder.GetWriteCount() - writesBefore) /
        static_cast<double>(std::max<int64_t>(1, aState.iterations()));
}
BENCHMARK(BM_ShortWaveformCapture)->Unit(benchmark::kMillisecond);

void BM_ShortWaveformCaptureLimit(benchmark::State& aState)
{
    CaptureFolder folder;
    const std::vector<uint8_t> frame = CaptureFrame();
    const std::string path = (folder.Path() / "plain.bin").string();
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) {
        aState.SkipWithError("cannot create the file");
        return;
    }
    uint32_t inCapture = 0;
    for (auto _ : aState) {
        if (::write(file, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
            aState.SkipWithError("write failed");
            break;
        }
        if (++inCapture == sFramesPerCapture) {
            aState.PauseTiming();
            if (::ftruncate(file, 0) != 0 || ::lseek(file, 0, SEEK_SET) != 0) {
                aState.SkipWithError("truncate failed");
            }
            inCapture = 0;
            aState.ResumeTiming();
        }
    }
    ::close(file);
    aState.SetItemsProcessed(aState.iterations());
    aState.SetBytesProcessed(aState.iterations() * static_cast<int64_t>(frame.size()));
    aState.counters["writes_per_frame"] = 1.0;
}
BENCHMARK(BM_ShortWaveformCaptureLimit)->Unit(benchmark::kMillisecond);

} // namespace

// The private engine's waveform streams over loopback.
//
//   bench_sdk --benchmark_filter='WaveformReceive|EngineWaveformStreams' --benchmark_counters_tabular=true
//
// - BM_RawWaveformReceive: raw waveform packets (payload type 97, two
//   waveforms of 256 samples a packet, 1,072-byte datagrams, as the
//   simulated engine sends them) are sent into a UDP socket before the
//   timing (a burst of 2,048, a quarter of a 16,384-trace frame); the timed
//   part receives them on this thread and hands each to a raw frame builder
//   over a streamer-backed trace provider, as the stream's receive thread
//   does. Items are packets; cpu_ns_per_packet is this thread's CPU time per
//   packet.
//   BM_RawWaveformReceiveLimit: the same burst received from the same kind
//   of socket and dropped (a bare receive).
//   Target: packets/s >= 0.5 x the limit's.
// - BM_EngineWaveformStreams: the simulated engine streams detections and
//   the three waveform streams to a private engine demonstration board
//   (built by the private device factory) for 10 s, real time, at the
//   reference load: 16,384 traces (128 x 128 segments, one optical tile) of
//   256 samples at 10 frames/s on the raw and processed streams, and the
//   short waveforms of the same ROI. Counters per stream (raw_, proc_,
//   short_): frames offered, frames published, lost_packets (sent and never
//   received), median_ns / p99_ns (from the last packet of a frame sent to
//   its new-data signal), frames_per_s (published) and rcvbuf_bytes (the receive buffer the system
//   granted for the 4,096,000 bytes asked). Target: no lost packet. The
//   simulated engine is the producer, paced at 10 frames/s (a frame of each
//   stream, then a wait to the next frame's time).
//   BM_EngineWaveformStreamsLimit: the same frames of the four streams,
//   sent by the measuring thread with the same pacing, into four bare UDP
//   sockets each drained by its own receive thread, which counts packets
//   (for the lost ones) and the receipt of each frame's marker packet (the
//   latency's end).

#include "EngineTestSensor.h"
#include "FakeFrameConfig.h"
#include "ScopedInstantWaits.h"
#include "ScopedLoopbackNetwork.h"
#include "ShortWaveformStream.h"
#include "SimEngineSensor.h"
#include "SimRtpDetectionSender.h"
#include "SimRtpWaveformSender.h"
#include "TempDir.h"

#include "connection/KsProtocolKestroEngineRTP.h"
#include "connection/KsUdpReceiveSocket.h"
#include "core/KsIntegerProperty.h"
#include "core/KsObject.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsBufferStreamer.h"
#include "device/KsEngineSensor.h"
#include "device/KsKestroEngine.h"
#include "private/KsPrvDeviceFactory.h"
#include "private/KsPrvKeShortWaveformFrameBuilder.h"
#include "private/KsPrvKeWaveformFrameBuilder.h"
#include "private/KsPrvKestroEngine.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensor.h"
#include "private/TraceList.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using KestroConnection::KsPrvKestroEngine;
using KestroConnection::KsPrvResultTraces;
using KestroConnection::KsUdpReceiveSocket;
using KestroSim::SimEngineSensor;
using KestroSim::SimRtpDetectionSender;
using KestroSim::SimRtpWaveformSender;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kTraces = 16384;
constexpr uint16_t kSamples = 256;
constexpr size_t kBurst = 2048;
constexpr const char* kSensor = KestroTest::ShortWaveformStream::sSensorAddress;

int64_t ThreadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// A socket like the stream receivers' and a sender that fills it.
struct ReceiveSetup
{
    ReceiveSetup()
    {
        mSocket.Open(KsUdpReceiveSocket::FindLocalAddressTowards(kSensor), 0, 100, 4096000);
        SimRtpWaveformSender::Layout layout;
        layout.mPayloadType = 97;
        layout.mSegmentQuantity = kTraces;
        layout.mWaveformLength = kSamples;
        layout.mWaveformsPerPacket = 2;
        mSender.SetLayout(layout);
        mSender.SetTarget(mSocket.GetLocalAddress(), mSocket.GetLocalPort());
    }

    // The next kBurst packets of the stream, sent.
    void Fill()
    {
        if (mPending.size() < kBurst) {
            const auto frame = mSender.BuildFrame();
            mPending.insert(mPending.end(), frame.begin(), frame.end());
        }
        for (size_t i = 0; i < kBurst; ++i) {
            mSender.SendDatagram(mPending[i]);
        }
        mPending.erase(mPending.begin(), mPending.begin() + kBurst);
    }

    KsUdpReceiveSocket mSocket;
    SimRtpWaveformSender mSender{kSensor};
    std::vector<std::vector<uint8_t>> mPending;
    std::vector<uint8_t> mBuffer = std::vector<uint8_t>(KestroConnection::KsProtocolKestroEngineRTP::RECEIVE_BUFFER_SIZE);
};

void Report(benchmark::State& aState, uint64_t aPackets, int64_t aCpuNs, uint64_t aMissing)
{
    aState.SetItemsProcessed(static_cast<int64_t>(aPackets));
    aState.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(aPackets), benchmark::Counter::kIsRate);
    aState.counters["cpu_ns_per_packet"] =
        static_cast<double>(aCpuNs) / static_cast<double>(std::max<uint64_t>(1, aPackets));
    aState.counters["missing"] = static_cast<double>(aMissing);
}

void BM_RawWaveformReceive(benchmark::State& aState)
{
    ReceiveSetup setup;
    auto config = std::make_shared<KestroTest::FakeFrameConfig>();
    config->mConfigs = {{{KestroTest::FakeFrameConfig::Range(0, kTraces), 1, kSamples}}};
    KsPrvResultTraces traces;
    traces.SetBuffer(std::make_unique<KestroConnection::KsBufferStreamer<KestroConnection::TraceList>>());
    traces.Init(kTraces, kSamples);
    KestroConnection::KsPrvKeWaveformFrameBuilder builder(&traces, config, 97);
    builder.AddResultProperties();
    builder.SetConnection(KestroTest::ShortWaveformStream::NewConnection());
    builder.ConnectStream();
    auto& connection = *builder.GetConnection();

    uint64_t packets = 0;
    uint64_t missing = 0;
    int64_t cpu = 0;
    std::string from;
    uint16_t port = 0;
    for (auto _ : aState) {
        aState.PauseTiming();
        setup.Fill();
        aState.ResumeTiming();
        const int64_t start = ThreadCpuNs();
        for (size_t i = 0; i < kBurst; ++i) {
            try {
                const uint32_t size = setup.mSocket.Receive(setup.mBuffer.data(),
                                                            static_cast<uint32_t>(setup.mBuffer.size()), from, port);
                connection.HandleDatagram(setup.mBuffer.data(), size, from, port);
                ++packets;
            } catch (const std::exception&) {
                ++missing;
            }
        }
        cpu += ThreadCpuNs() - start;
    }
    Report(aState, packets, cpu, missing);
}
BENCHMARK(BM_RawWaveformReceive)->Unit(benchmark::kMicrosecond);

void BM_RawWaveformReceiveLimit(benchmark::State& aState)
{
    ReceiveSetup setup;
    uint64_t packets = 0;
    uint64_t missing = 0;
    int64_t cpu = 0;
    std::string from;
    uint16_t port = 0;
    for (auto _ : aState) {
        aState.PauseTiming();
        setup.Fill();
        aState.ResumeTiming();
        const int64_t start = ThreadCpuNs();
        for (size_t i = 0; i < kBurst; ++i) {
            try {
                const uint32_t size = setup.mSocket.Receive(setup.mBuffer.data(),
                                                            static_cast<uint32_t>(setup.mBuffer.size()), from, port);
                benchmark::DoNotOptimize(size);
                ++packets;
            } catch (const std::exception&) {
                ++missing;
            }
        }
        cpu += ThreadCpuNs() - start;
    }
    Report(aState, packets, cpu, missing);
}
BENCHMARK(BM_RawWaveformReceiveLimit)->Unit(benchmark::kMicrosecond);

// ---- The three streams end to end ------------------------------------------------------------

constexpr auto kRunTime = std::chrono::seconds(10);
// SimRtpWaveformSender's time of engine clock 0.
constexpr uint64_t kClockZeroUs = uint64_t{1600000000} * 1000000;
constexpr uint32_t kRows = 128;
constexpr uint32_t kColumns = 128;

std::string WriteDefinition(const KestroTest::TempDir& aDir)
{
    // The simulated engine's definition with one frame configuration of
    // kRows x kColumns segments in one optical tile, oversampling 4 x 64 base
    // points, 10 frames/s.
    const std::string path = aDir.File("engine-16k.json").string();
    std::ifstream source(SimEngineSensor::DefaultDefinitionFile());
    std::string line;
    std::ofstream out(path);
    out << "{\"properties\": [\n";
    bool first = true;
    const auto emit = [&](const std::string& aText) {
        out << (first ? "" : ",\n") << aText;
        first = false;
    };
    const auto property = [&](uint32_t aId, int aSize, const char* aCategory, const std::vector<uint32_t>& aValues) {
        char id[16];
        std::snprintf(id, sizeof(id), "0x%x", aId);
        std::string values;
        for (size_t i = 0; i < aValues.size(); ++i) {
            values += (i == 0 ? "\"" : ", \"") + std::to_string(aValues[i]) + "\"";
        }
        emit(std::string("  {\"id\": \"") + id + "\", \"deviceid\": \"" + id + "\", \"type\": \"int\", \"size\": " +
             std::to_string(aSize) + ", \"count\": " + std::to_string(aValues.size()) + ", \"category\": \"" +
             aCategory + "\", \"value\": " + (aValues.size() == 1 ? values : "[" + values + "]") + "}");
    };
    // Everything of the default definition but the frame geometry and the
    // channel-angle tables (made for its own frames).
    const std::vector<std::string> replaced = {"\"0x20", "\"0x2100\"", "\"0x2101\"", "\"0x2102\"", "\"0x850"};
    while (std::getline(source, line)) {
        const auto start = line.find("{\"id\": ");
        if (start == std::string::npos) {
            continue;
        }
        std::string entry = line.substr(start);
        while (!entry.empty() && (entry.back() == ',' || entry.back() == ' ')) {
            entry.pop_back();
        }
        const std::string id = entry.substr(7);
        const bool geometry = std::any_of(replaced.begin(), replaced.end(), [&id](const std::string& aPrefix) {
            return id.compare(0, aPrefix.size(), aPrefix) == 0;
        });
        if (!geometry) {
            emit("  " + entry);
        }
    }
    const char* constant = "CAT_CONSTANT";
    property(0x2001, 2, constant, {1});
    property(0x2002, 4, constant, {1});
    property(0x2003, 4, constant, {kRows});
    property(0x2004, 4, constant, {kColumns});
    property(0x2005, 4, constant, {kRows * kColumns});
    property(0x2006, 4, constant, {10});
    property(0x2010, 4, constant, {1});
    property(0x2011, 4, constant, {0});
    property(0x2012, 4, constant, {0});
    property(0x2013, 4, constant, {1});
    property(0x2014, 4, constant, {kRows});
    property(0x2015, 4, constant, {kColumns});
    property(0x2017, 4, constant, {0});
    property(0x2018, 4, constant, {0});
    property(0x2040, 4, constant, {1});
    property(0x2041, 4, constant, {0});
    property(0x2042, 4, constant, {0});
    property(0x2043, 4, constant, {0});
    property(0x2044, 4, constant, {kRows * kColumns});
    property(0x2045, 4, constant, {kRows});
    property(0x2046, 4, constant, {kColumns});
    property(0x2048, 4, constant, {1});
    property(0x2049, 4, constant, {4});
    property(0x204A, 4, constant, {kSamples / 4});
    property(0x204B, 4, constant, {1});
    property(0x2100, 4, constant, {kRows});
    property(0x2101, 4, constant, {kColumns});
    property(0x2102, 4, constant, {1});
    out << "\n] }\n";
    return path;
}

// Latencies of one stream's published frames.
class StreamWatcher : public KestroCore::KsObject
{
public:
    StreamWatcher(KsPrvResultTraces& aTraces, SimEngineSensor& aSim, SimEngineSensor::WaveformStream aStream)
        : mTraces(aTraces)
        , mSim(aSim)
        , mStream(aStream)
    {
        mTraces.ConnectSignal(this, NEW_DATA);
    }
    ~StreamWatcher() override { mTraces.DisconnectSignal(this, NEW_DATA); }

    void Callback(KsObject*, SIGNALS aSignal, void*) override
    {
        if (aSignal != NEW_DATA) {
            return;
        }
        const auto now = Clock::now();
        // The frame's time (microseconds since 1970) less the time of engine
        // clock 0 that the simulated engine sends: the engine clock.
        uint32_t timestamp = 0;
        {
            auto lock = mTraces.GetResultBuffer()->GetReadLock(false);
            auto* property = dynamic_cast<KestroCore::KsIntegerProperty*>(
                mTraces.GetResultBuffer()->GetProperties(1)->FindProperty(0x700101));
            if (property != nullptr) {
                timestamp = static_cast<uint32_t>(property->ValueTLocked<uint64_t>(0) - kClockZeroUs);
            }
        }
        std::lock_guard<std::mutex> lock(mMutex);
        ++mPublished;
        mArrivals.emplace_back(timestamp, now);
    }

    // From the sending of each published frame's last packet to its signal
    // (looked up afterwards: a frame may be published before the sender has
    // noted the time).
    std::vector<int64_t> Latencies() const
    {
        std::vector<int64_t> latencies;
        for (const auto& [timestamp, arrival] : mArrivals) {
            if (const auto sent = mSim.GetWaveformFrameSentTime(mStream, timestamp)) {
                latencies.push_back(std::max<int64_t>(0, std::chrono::nanoseconds(arrival - *sent).count()));
            }
        }
        return latencies;
    }

    std::mutex mMutex;
    std::vector<std::pair<uint32_t, Clock::time_point>> mArrivals;
    uint64_t mPublished = 0;

private:
    KsPrvResultTraces& mTraces;
    SimEngineSensor& mSim;
    SimEngineSensor::WaveformStream mStream;
};

double At(std::vector<int64_t>& aSamples, double aShare)
{
    if (aSamples.empty()) {
        return 0.0;
    }
    std::sort(aSamples.begin(), aSamples.end());
    return static_cast<double>(aSamples[std::min(aSamples.size() - 1, static_cast<size_t>(aShare * aSamples.size()))]);
}

void BM_EngineWaveformStreams(benchmark::State& aState)
{
    KestroTest::TempDir dir;
    const std::string definition = WriteDefinition(dir);
    KestroTest::ScopedInstantWaits waits;
    KestroConnection::KsKestroEngine::SetDetectionPort(0);
    KsPrvKestroEngine::SetWaveformPorts(0, 0, 0);
    KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::hours(1));
    for (auto _ : aState) {
        SimEngineSensor::Settings settings;
        settings.mBindAddress = kSensor;
        settings.mDiscoveryPort = 0;
        settings.mDefinitionFile = definition;
        settings.mFrameIntervalMs = 100;
        SimEngineSensor sim(settings);
        sim.Start();
        KestroSim::ScopedLoopbackNetwork loopback(sim.GetEthernetSensor().GetDiscoveryPort());
        std::unique_ptr<KestroDevice::KsSensor> sensor(KestroDevice::KsPrvDeviceFactory::CreateSensorForConnection(
            21, KestroTest::EngineTestSensor::NewTcpConnection(kSensor, sim.GetTcpPort())));
        sensor->Connect();
        auto& engine = dynamic_cast<KsPrvKestroEngine&>(*dynamic_cast<KestroDevice::KsEngineSensor&>(*sensor).GetEngine());
        auto& privateSensor = dynamic_cast<KestroDevice::KsPrvSensor&>(*sensor);
        using Stream = SimEngineSensor::WaveformStream;
        const std::array<Stream, 3> streams = {Stream::Raw, Stream::Processed, Stream::Short};
        const std::array<const char*, 3> names = {"raw_", "proc_", "short_"};
        const std::array<KestroConnection::KsPrvKeWaveformFrameBuilder*, 3> builders = {
            engine.GetRawWaveformBuilder(), engine.GetProcessedWaveformBuilder(), engine.GetShortWaveformBuilder()};
        std::array<std::unique_ptr<StreamWatcher>, 3> watchers;
        for (size_t s = 0; s < 3; ++s) {
            watchers[s] = std::make_unique<StreamWatcher>(*privateSensor.GetResultTraces(s == 2 ? 4 : static_cast<int>(s)),
                                                          sim, streams[s]);
        }
        sensor->SetDataMask(KestroDevice::KsPrvSensor::PRV_DATA_ECHOES | KestroDevice::KsPrvSensor::PRV_DATA_RAW_TRACES |
                            KestroDevice::KsPrvSensor::PRV_DATA_FILTERED_TRACES |
                            KestroDevice::KsPrvSensor::PRV_DATA_FURTHER);
        sensor->StartAcquisition();
        std::this_thread::sleep_for(kRunTime);
        sensor->StopAcquisition();
        for (size_t s = 0; s < 3; ++s) {
            const std::string name = names[s];
            auto* connection = builders[s]->GetConnection();
            const double sent = static_cast<double>(sim.GetWaveformPacketsSent(streams[s]));
            const double received = static_cast<double>(connection->GetReceivedPacketCount());
            std::lock_guard<std::mutex> lock(watchers[s]->mMutex);
            aState.counters[name + "offered"] = static_cast<double>(sim.GetWaveformFramesSent(streams[s]));
            aState.counters[name + "published"] = static_cast<double>(watchers[s]->mPublished);
            aState.counters[name + "lost_packets"] = std::max(0.0, sent - received);
            std::vector<int64_t> latencies = watchers[s]->Latencies();
            aState.counters[name + "median_ns"] = At(latencies, 0.5);
            aState.counters[name + "p99_ns"] = At(latencies, 0.99);
            aState.counters[name + "frames_per_s"] =
                static_cast<double>(watchers[s]->mPublished) / std::chrono::duration<double>(kRunTime).count();
            aState.counters[name + "rcvbuf_bytes"] = static_cast<double>(connection->GetGrantedReceiveBufferSize());
        }
        for (auto& watcher : watchers) {
            watcher.reset();
        }
        sensor->Disconnect();
    }
    KestroConnection::KsKestroEngine::SetDetectionPort(KestroConnection::KsKestroEngine::sDefaultDetectionPort);
    KsPrvKestroEngine::SetWaveformPorts(KsPrvKestroEngine::sDefaultRawWaveformPort,
                                        KsPrvKestroEngine::sDefaultProcessedWaveformPort,
                                        KsPrvKestroEngine::sDefaultShortWaveformPort);
    KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(1000));
}
BENCHMARK(BM_EngineWaveformStreams)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The limit of BM_EngineWaveformStreams: the same frames (the simulated
// engine's detection and waveform layouts for the same definition), sent by
// this thread paced the same way (every 100 ms the detection frame, then the
// raw, processed and short frames), into four bare UDP sockets that one
// receive thread drains (poll, then receives until empty), counting packets
// and the receipt of each frame's marker packet.
void BM_EngineWaveformStreamsLimit(benchmark::State& aState)
{
    KestroTest::TempDir dir;
    const std::string definition = WriteDefinition(dir);
    for (auto _ : aState) {
        SimEngineSensor::Settings settings;
        settings.mBindAddress = kSensor;
        settings.mDiscoveryPort = 0;
        settings.mDefinitionFile = definition;
        SimEngineSensor sim(settings);
        sim.Start();
        using Stream = SimEngineSensor::WaveformStream;
        const std::array<Stream, 3> streams = {Stream::Raw, Stream::Processed, Stream::Short};
        const std::array<const char*, 3> names = {"raw_", "proc_", "short_"};

        // Socket 0: detections; 1..3: the waveform streams.
        std::array<KestroConnection::KsUdpReceiveSocket, 4> sockets;
        for (auto& socket : sockets) {
            socket.Open(KestroConnection::KsUdpReceiveSocket::FindLocalAddressTowards(kSensor), 0, 100, 4096000);
        }
        std::atomic<bool> stop{false};
        std::array<std::atomic<uint64_t>, 4> packets{};
        std::mutex mutex;
        std::array<std::vector<Clock::time_point>, 4> marks;
        // One receive thread per stream, as the engine has.
        std::vector<std::thread> receivers;
        for (size_t i = 0; i < sockets.size(); ++i) {
            receivers.emplace_back([&, i] {
                std::vector<uint8_t> buffer(KestroConnection::KsProtocolKestroEngineRTP::RECEIVE_BUFFER_SIZE);
                std::string from;
                uint16_t port = 0;
                while (!stop.load()) {
                    try {
                        const uint32_t size =
                            sockets[i].Receive(buffer.data(), static_cast<uint32_t>(buffer.size()), from, port);
                        packets[i].fetch_add(1, std::memory_order_relaxed);
                        if (size > 1 && (buffer[1] & 0x80) != 0) {
                            std::lock_guard<std::mutex> lock(mutex);
                            marks[i].push_back(Clock::now());
                        }
                    } catch (const std::exception&) {
                        // A receive time-out: the loop looks at the flag.
                    }
                }
            });
        }

        SimRtpDetectionSender detections(kSensor);
        detections.SetLayout(sim.GetLayout(0));
        detections.SetTarget(sockets[0].GetLocalAddress(), sockets[0].GetLocalPort());
        std::vector<SimRtpWaveformSender> waveforms;
        for (size_t s = 0; s < 3; ++s) {
            waveforms.emplace_back(kSensor);
            waveforms[s].SetLayout(sim.GetWaveformLayout(streams[s]));
            waveforms[s].SetTarget(sockets[s + 1].GetLocalAddress(), sockets[s + 1].GetLocalPort());
        }
        std::array<std::vector<Clock::time_point>, 4> sent;
        std::array<uint64_t, 4> sentPackets{};
        const auto end = Clock::now() + kRunTime;
        while (Clock::now() < end) {
            const auto next = Clock::now() + std::chrono::milliseconds(100);
            const uint32_t clock = detections.GetClock();
            sentPackets[0] += detections.SendFrame();
            sent[0].push_back(Clock::now());
            for (size_t s = 0; s < 3; ++s) {
                waveforms[s].SetClock(clock);
                sentPackets[s + 1] += waveforms[s].SendFrame();
                sent[s + 1].push_back(Clock::now());
            }
            std::this_thread::sleep_until(next);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
        for (auto& receiver : receivers) {
            receiver.join();
        }

        for (size_t s = 0; s < 3; ++s) {
            const std::string name = names[s];
            const size_t i = s + 1;
            std::vector<int64_t> latencies;
            for (size_t f = 0; f < std::min(sent[i].size(), marks[i].size()); ++f) {
                latencies.push_back(std::max<int64_t>(0, std::chrono::nanoseconds(marks[i][f] - sent[i][f]).count()));
            }
            aState.counters[name + "offered"] = static_cast<double>(sent[i].size());
            aState.counters[name + "published"] = static_cast<double>(marks[i].size());
            aState.counters[name + "lost_packets"] =
                static_cast<double>(sentPackets[i] - std::min(sentPackets[i], packets[i].load()));
            aState.counters[name + "median_ns"] = At(latencies, 0.5);
            aState.counters[name + "p99_ns"] = At(latencies, 0.99);
            aState.counters[name + "frames_per_s"] =
                static_cast<double>(marks[i].size()) / std::chrono::duration<double>(kRunTime).count();
            aState.counters[name + "rcvbuf_bytes"] = static_cast<double>(sockets[i].GetGrantedReceiveBufferSize());
        }
        aState.counters["det_lost_packets"] =
            static_cast<double>(sentPackets[0] - std::min(sentPackets[0], packets[0].load()));
    }
}
BENCHMARK(BM_EngineWaveformStreamsLimit)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

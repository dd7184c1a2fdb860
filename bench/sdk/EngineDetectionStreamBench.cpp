// The simulated engine streaming detections to the engine client over
// loopback, end to end: frames of 256 x 192 segments with one detection each
// (49,152 detections, the detection count of a 256 x 64 x 3 engine) in four
// optical tiles, sent as RTP packets of one block of 85 detections (1,388
// bytes), 578 packets a frame. Items are frames.
//
//   bench_sdk --benchmark_filter=EngineDetectionStream --benchmark_counters_tabular=true
//
// The reference load is 30 frames/s (33 ms a frame, about 1.5 M
// detections/s); the argument is the multiple of it (1 and 3). Each run
// streams for 10 s, real time (the sender fixes the rate):
// - BM_EngineDetectionStream/<x>: SimEngineSensor sends after request
//   0x1001 to the port that ConnectRtp told it; the engine's receive thread
//   decodes, the streamer's worker publishes;
// - BM_EngineDetectionStreamLimit/<x>: the same sender, paced the same way,
//   into a bare receive loop on its own thread (the existing transport's
//   limit), which only counts packets and marks.
// Counters: offered (frames sent), published (frames reaching the
// observers; newer frames may replace older ones not yet published),
// lost_packets (packets sent and never received or decoded; for the engine
// the gaps in the sequence numbers that its connection counts, and
// unreceived_packets the packets sent and never received, the frame in
// flight when the stream stops included), complete (published frames
// holding every detection), median_ns / p99_ns / max_ns
// (from the last packet of a frame sent to its new-data signal; for the
// limit, to the receipt of its marker packet) and rcvbuf_bytes (the receive
// buffer the system granted for the 4,096,000 bytes asked). Targets: no
// loss at 1x and 3x, median latency at most twice the limit's.

#include "EngineTestSensor.h"
#include "ScopedInstantWaits.h"
#include "ScopedLoopbackNetwork.h"
#include "SimEngineSensor.h"
#include "SimRtpDetectionSender.h"
#include "TempDir.h"

#include "connection/KsProtocolKestroEngineRTP.h"
#include "connection/KsUdpReceiveSocket.h"
#include "core/KsBoolProperty.h"
#include "core/KsObject.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "device/KsKestroEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using KestroConnection::KsKestroEngine;
using KestroSim::SimEngineSensor;
using KestroSim::SimRtpDetectionSender;
using KestroTest::EngineTestSensor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kColumns = 256;
constexpr uint32_t kRows = 192;
constexpr uint32_t kTiles = 4;
constexpr uint32_t kTileColumns = kColumns / kTiles;
constexpr uint32_t kDetectionsPerBlock = 85;
constexpr uint32_t kReferenceIntervalMs = 33;
constexpr auto kRunTime = std::chrono::seconds(10);
constexpr uint64_t kClockBase = 1600000000ull * 1000000;
constexpr const char* kSensor = "127.0.0.1";

std::string Array(const std::vector<uint32_t>& aValues)
{
    std::string text = "[";
    for (size_t i = 0; i < aValues.size(); ++i) {
        text += (i ? ", \"" : "\"") + std::to_string(aValues[i]) + "\"";
    }
    return text + "]";
}

// A definition of one frame configuration of the reference geometry.
std::string WriteDefinition(const KestroTest::TempDir& aDir)
{
    const std::string path = aDir.File("reference-engine.json").string();
    std::ofstream out(path);
    out << "{ \"properties\": [\n";
    auto property = [&](uint32_t aId, uint32_t aSize, const char* aCategory, const std::vector<uint32_t>& aValues,
                        bool aLast = false) {
        const std::string id = "0x" + [&] {
            char text[16];
            std::snprintf(text, sizeof(text), "%x", aId);
            return std::string(text);
        }();
        out << "  { \"id\": \"" << id << "\", \"deviceid\": \"" << id << "\", \"type\": \"int\", \"size\": " << aSize
            << ", \"count\": " << aValues.size() << ", \"category\": \"" << aCategory
            << "\", \"value\": " << Array(aValues) << " }" << (aLast ? "\n" : ",\n");
    };
    const std::vector<uint32_t> tiles(kTiles, 0);
    std::vector<uint32_t> index;
    for (uint32_t i = 0; i < kTiles; ++i) {
        index.push_back(i);
    }
    const char* constant = "CAT_CONSTANT";
    property(0x2001, 2, constant, {1});
    property(0x2002, 4, constant, {kTiles});
    property(0x2003, 4, constant, {kRows});
    property(0x2004, 4, constant, {kColumns});
    property(0x2005, 4, constant, {kRows * kColumns});
    property(0x2006, 4, constant, {30});
    property(0x2010, 4, constant, {kTiles});
    property(0x2011, 4, constant, tiles);
    property(0x2012, 4, constant, index);
    property(0x2013, 4, constant, std::vector<uint32_t>(kTiles, 1));
    property(0x2014, 4, constant, std::vector<uint32_t>(kTiles, kRows));
    property(0x2015, 4, constant, std::vector<uint32_t>(kTiles, kTileColumns));
    property(0x2017, 4, constant, tiles);
    property(0x2018, 4, constant, tiles);
    property(0x2040, 4, constant, {kTiles});
    property(0x2041, 4, constant, tiles);
    property(0x2042, 4, constant, index);
    property(0x2043, 4, constant, tiles);
    property(0x2044, 4, constant, std::vector<uint32_t>(kTiles, kRows * kTileColumns));
    property(0x2045, 4, constant, std::vector<uint32_t>(kTiles, kRows));
    property(0x2046, 4, constant, std::vector<uint32_t>(kTiles, kTileColumns));
    property(0x2048, 4, constant, std::vector<uint32_t>(kTiles, 1));
    property(0x2049, 4, constant, std::vector<uint32_t>(kTiles, 1));
    property(0x204A, 4, constant, std::vector<uint32_t>(kTiles, 1));
    property(0x204B, 4, constant, std::vector<uint32_t>(kTiles, 1));
    property(0x2100, 4, constant, {kRows});
    property(0x2101, 4, constant, {kColumns});
    property(0x2102, 4, constant, {1});
    property(0x2500, 4, "CAT_CONFIGURATION", {0});
    property(0x8400, 4, "CAT_CONFIGURATION", {0});
    property(0x8401, 4, "CAT_CONFIGURATION", {5004}, true);
    out << "] }\n";
    return path;
}

SimEngineSensor::Settings SimSettings(const std::string& aDefinition, int64_t aMultiple)
{
    SimEngineSensor::Settings settings;
    settings.mBindAddress = kSensor;
    settings.mDiscoveryPort = 0;
    settings.mDefinitionFile = aDefinition;
    settings.mFrameIntervalMs = static_cast<uint32_t>(kReferenceIntervalMs / aMultiple);
    settings.mDetectionsPerBlock = kDetectionsPerBlock;
    return settings;
}

void SetLatencyCounters(benchmark::State& aState, std::vector<int64_t> aSamples)
{
    std::sort(aSamples.begin(), aSamples.end());
    auto at = [&](double aShare) {
        return aSamples.empty() ? 0.0
                                : static_cast<double>(aSamples[std::min(aSamples.size() - 1,
                                                                        static_cast<size_t>(aShare * aSamples.size()))]);
    };
    aState.counters["median_ns"] = at(0.5);
    aState.counters["p99_ns"] = at(0.99);
    aState.counters["max_ns"] = aSamples.empty() ? 0.0 : static_cast<double>(aSamples.back());
}

// Latency of every published frame, and its completeness.
class PublishWatcher : public KestroCore::KsObject
{
public:
    PublishWatcher(KestroConnection::KsResultEchoes& aEchoes, SimEngineSensor& aSim)
        : mEchoes(aEchoes)
        , mSim(aSim)
    {
        mEchoes.ConnectSignal(this, NEW_DATA);
    }
    ~PublishWatcher() override { mEchoes.DisconnectSignal(this, NEW_DATA); }

    void Callback(KsObject*, SIGNALS aSignal, void*) override
    {
        if (aSignal != NEW_DATA) {
            return;
        }
        const auto now = Clock::now();
        uint64_t timestamp = 0;
        bool complete = false;
        {
            auto lock = mEchoes.GetBuffer()->GetReadLock(false);
            const auto records = mEchoes.GetEchoes(1).ValidRecords();
            if (!records.empty()) {
                timestamp = records[0].mTimestamp;
            }
            auto* flag = dynamic_cast<KestroCore::KsBoolProperty*>(
                mEchoes.GetBuffer()->GetProperties(1)->FindProperty(KsKestroEngine::sFrameCompleteId));
            complete = flag != nullptr && flag->ValueLocked(0);
        }
        const auto sent = mSim.GetFrameSentTime(static_cast<uint32_t>(timestamp - kClockBase));
        std::lock_guard<std::mutex> lock(mMutex);
        ++mPublished;
        mComplete += complete ? 1 : 0;
        if (sent) {
            mLatencies.push_back(std::max<int64_t>(0, std::chrono::nanoseconds(now - *sent).count()));
        }
    }

    std::mutex mMutex;
    std::vector<int64_t> mLatencies;
    uint64_t mPublished = 0;
    uint64_t mComplete = 0;

private:
    KestroConnection::KsResultEchoes& mEchoes;
    SimEngineSensor& mSim;
};

void BM_EngineDetectionStream(benchmark::State& aState)
{
    KestroTest::TempDir dir;
    const std::string definition = WriteDefinition(dir);
    KestroTest::ScopedInstantWaits waits;
    KsKestroEngine::SetDetectionPort(0);
    for (auto _ : aState) {
        SimEngineSensor sim(SimSettings(definition, aState.range(0)));
        sim.Start();
        KestroSim::ScopedLoopbackNetwork loopback(sim.GetEthernetSensor().GetDiscoveryPort());
        EngineTestSensor sensor(EngineTestSensor::NewTcpConnection(kSensor, sim.GetTcpPort()));
        sensor.ConnectEngine();
        sensor.Engine().StopKeepAlive();
        PublishWatcher watcher(*sensor.GetResultEchoes(), sim);
        auto* rtp = sensor.Engine().GetRtpConnection();

        sensor.Engine().StartStream();
        std::this_thread::sleep_for(kRunTime);
        sensor.Engine().StopStream();

        const double offered = static_cast<double>(sim.GetFramesSent());
        const uint64_t packetsPerFrame = (kRows * kTileColumns + kDetectionsPerBlock - 1) / kDetectionsPerBlock * kTiles;
        const double received = static_cast<double>(rtp->GetReceivedPacketCount());
        std::lock_guard<std::mutex> lock(watcher.mMutex);
        aState.counters["offered"] = offered;
        aState.counters["published"] = static_cast<double>(watcher.mPublished);
        aState.counters["complete"] = static_cast<double>(watcher.mComplete);
        // Gaps in the sequence numbers after the stream synchronised; the
        // packets sent and never received also count the frame in flight
        // when the stream stops.
        aState.counters["lost_packets"] = static_cast<double>(rtp->GetLostPacketCount());
        aState.counters["unreceived_packets"] = std::max(0.0, offered * packetsPerFrame - received);
        aState.counters["rcvbuf_bytes"] = static_cast<double>(rtp->GetGrantedReceiveBufferSize());
        SetLatencyCounters(aState, watcher.mLatencies);
        aState.SetItemsProcessed(static_cast<int64_t>(watcher.mPublished));
        aState.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(watcher.mPublished),
                                                             benchmark::Counter::kIsRate);
        sensor.Engine().StopKeepAlive();
    }
    KsKestroEngine::SetDetectionPort(KsKestroEngine::sDefaultDetectionPort);
}
BENCHMARK(BM_EngineDetectionStream)->Arg(1)->Arg(3)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EngineDetectionStreamLimit(benchmark::State& aState)
{
    for (auto _ : aState) {
        KestroConnection::KsUdpReceiveSocket socket;
        socket.Open(KestroConnection::KsUdpReceiveSocket::FindLocalAddressTowards(kSensor), 0, 100, 4096000);
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> packets{0};
        std::mutex mutex;
        std::vector<Clock::time_point> marks;
        std::thread receiver([&] {
            std::vector<uint8_t> buffer(KestroConnection::KsProtocolKestroEngineRTP::RECEIVE_BUFFER_SIZE);
            std::string from;
            uint16_t port = 0;
            while (!stop.load()) {
                try {
                    const uint32_t size = socket.Receive(buffer.data(), static_cast<uint32_t>(buffer.size()), from, port);
                    packets.fetch_add(1, std::memory_order_relaxed);
                    if (size > 1 && (buffer[1] & 0x80) != 0) {
                        std::lock_guard<std::mutex> lock(mutex);
                        marks.push_back(Clock::now());
                    }
                } catch (const std::exception&) {
                }
            }
        });

        // The simulated engine's pacing: a frame, then a wait to the next
        // frame's time.
        SimRtpDetectionSender sender(kSensor);
        SimRtpDetectionSender::Layout layout;
        layout.mTileSegments.assign(kTiles, static_cast<uint16_t>(kRows * kTileColumns));
        layout.mDetectionsPerBlock = kDetectionsPerBlock;
        sender.SetLayout(layout);
        sender.SetTarget(socket.GetLocalAddress(), socket.GetLocalPort());
        const auto interval = std::chrono::milliseconds(kReferenceIntervalMs / aState.range(0));
        std::vector<Clock::time_point> sent;
        uint64_t sentPackets = 0;
        const auto end = Clock::now() + kRunTime;
        while (Clock::now() < end) {
            const auto next = Clock::now() + interval;
            sentPackets += sender.SendFrame();
            sent.push_back(Clock::now());
            std::this_thread::sleep_until(next);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
        receiver.join();

        std::vector<int64_t> latencies;
        for (size_t i = 0; i < std::min(sent.size(), marks.size()); ++i) {
            latencies.push_back(std::max<int64_t>(0, std::chrono::nanoseconds(marks[i] - sent[i]).count()));
        }
        aState.counters["offered"] = static_cast<double>(sent.size());
        aState.counters["published"] = static_cast<double>(marks.size());
        aState.counters["lost_packets"] = static_cast<double>(sentPackets - std::min(sentPackets, packets.load()));
        aState.counters["rcvbuf_bytes"] = static_cast<double>(socket.GetGrantedReceiveBufferSize());
        SetLatencyCounters(aState, latencies);
        aState.SetItemsProcessed(static_cast<int64_t>(marks.size()));
        aState.counters["frames_per_s"] =
            benchmark::Counter(static_cast<double>(marks.size()), benchmark::Counter::kIsRate);
    }
}
BENCHMARK(BM_EngineDetectionStreamLimit)->Arg(1)->Arg(3)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

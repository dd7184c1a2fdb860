// The CAN sensor models' GetEchoes on detection frame sets of 96 echoes
// already queued on the bus, through SimCanInterface (the adapter read, the
// dispatch by identifier, the protocol's stream queue, then the model's
// checks and decoding, the points and the publication). The sensors stream,
// so every call takes the next queued set. Items are echoes.
//
//   bench_sdk --benchmark_filter=CanSensor --benchmark_counters_tabular=true
//
// Pairs, each with its limit measured the same way in the same run: the same
// frames queued on the same bus and popped through the same interface with
// PopStreamedFrame, without decoding.
// - BM_CanSensorZarnOneEcho / BM_CanSensorZarnOneEchoLimit: the Zarn's
//   one-echo layout, 97 frames per set;
// - BM_CanSensorZarnTwoEcho / BM_CanSensorZarnTwoEchoLimit: two echoes per
//   frame, 49 frames per set;
// - BM_CanSensorBelunex / BM_CanSensorBelunexLimit: one echo per frame.
// Target: sets_per_s at least 0.5 of the limit's. A 1 Mbit/s bus carries
// about 80 to 160 such sets per second, so the pair guards against per-echo
// costs, not against speed.
// allocs_per_set counts the heap allocations of the whole program per set in
// the steady state; the queues of the simulated bus and of the protocol
// allocate the same in both loops of a pair, so the model's share is the
// difference. Expected difference: 0 (the model allocates nothing per set).
//
// Figures of one run (Release, two pinned cores, medians of 3), sets/s:
// Zarn one-echo 216 k against 318 k (0.68), Zarn two-echo 350 k against
// 618 k (0.57), Belunex 209 k against 324 k (0.65); allocation difference 0.

#include "connection/KsCanFrame.h"
#include "connection/KsConnectionInfoCan.h"
#include "connection/KsProtocolCan.h"
#include "device/KsSensor.h"
#include "device/KsSensorBelunexCan.h"
#include "device/KsSensorZarnCan.h"

#include "ScopedInstantWaits.h"
#include "SimBelunexCanSensor.h"
#include "SimCanBus.h"
#include "SimCanInterface.h"
#include "SimZarnCanSensor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Heap allocations of this program so far (TraceWriterBench.cpp replaces
// operator new for every benchmark of the program).
uint64_t KestroBenchAllocationCount();

namespace {

using namespace KestroConnection;
using KestroSim::SimCanBus;

constexpr uint16_t RX = 0x740;
constexpr uint16_t BASE = 0x750;
constexpr uint32_t ECHOES = 96;

enum class Model { ZarnOneEcho, ZarnTwoEcho, Belunex };

// A sensor of the model over SimCanInterface, configured by its simulated
// peer and then streaming with the peer gone; the frames of one set, which
// every round queues again with a new timestamp.
struct StreamingSensor {
    explicit StreamingSensor(Model aModel)
    {
        KestroTest::ScopedInstantWaits waits;
        const bool zarn = aModel != Model::Belunex;
        std::unique_ptr<KestroSim::SimCanSensorPersonality> peer;
        if (zarn) {
            auto zarnPeer = std::make_unique<KestroSim::SimZarnCanSensor>(RX, BASE);
            zarnPeer->GetDescription().mOperationMode = aModel == Model::ZarnOneEcho ? 8 : 0;
            peer = std::move(zarnPeer);
        } else {
            peer = std::make_unique<KestroSim::SimBelunexCanSensor>(RX, BASE);
        }
        // The peer answers the streaming switch that the protocol sends when
        // it is built over a connected interface.
        bus.Attach(peer.get());
        auto* info = new KsConnectionInfoCan(CONNECTION_CAN, "CAN 0", 0, 0, 1000, BASE, RX, 1);
        auto* can = new KestroTest::SimCanInterface(info, nullptr, bus);
        can->Connect();
        protocol = new KsProtocolCan(info, can, zarn);
        protocol->SetOwner(true);
        if (zarn) {
            protocol->SetDeviceType(9);
            auto model = std::make_unique<KestroDevice::KsSensorZarnCan>(protocol);
            streaming = [raw = model.get()](bool aOn) { raw->SetStreaming(aOn); };
            sensor = std::move(model);
        } else {
            protocol->SetDeviceType(13);
            auto model = std::make_unique<KestroDevice::KsSensorBelunexCan>(protocol);
            streaming = [raw = model.get()](bool aOn) { raw->SetStreaming(aOn); };
            sensor = std::move(model);
        }
        sensor->GetConstants();
        sensor->GetConfig();
        streaming(true);
        bus.Detach(peer.get());
        while (protocol->HasStreamedFrame()) {
            protocol->PopStreamedFrame();
        }
        KestroSim::SimCanSensorPersonality::FrameSet set;
        for (uint16_t i = 0; i < ECHOES; ++i) {
            set.mEchoes.push_back({uint16_t(300 + 7 * i), uint16_t(100 + i), uint16_t(i & 3), uint16_t(i % 16)});
        }
        frames = peer->FramesOf(set, 1);
        bus.SetLogging(false);
    }

    // Queues the set with the next timestamp.
    void QueueSet()
    {
        ++timestamp;
        for (int i = 0; i < 4; ++i) {
            frames[0].mData[4 + i] = uint8_t(timestamp >> (8 * i));
        }
        for (const SimCanBus::Frame& frame : frames) {
            bus.QueueFrame(frame);
        }
    }

    SimCanBus bus;
    KsProtocolCan* protocol = nullptr;
    std::unique_ptr<KestroDevice::KsSensor> sensor;
    std::function<void(bool)> streaming;
    std::vector<SimCanBus::Frame> frames;
    uint32_t timestamp = 1;
};

void Report(benchmark::State& aState, uint64_t aAllocations)
{
    const double sets = double(aState.iterations());
    aState.SetItemsProcessed(int64_t(aState.iterations()) * ECHOES);
    aState.counters["sets_per_s"] = benchmark::Counter(sets, benchmark::Counter::kIsRate);
    aState.counters["echoes_per_s"] = benchmark::Counter(sets * ECHOES, benchmark::Counter::kIsRate);
    aState.counters["allocs_per_set"] = benchmark::Counter(double(aAllocations), benchmark::Counter::kAvgIterations);
}

void Decoded(benchmark::State& aState, Model aModel)
{
    StreamingSensor setup(aModel);
    // Two sets first, so that both sides of the results are sized.
    for (int i = 0; i < 2; ++i) {
        setup.QueueSet();
        setup.sensor->GetEchoes();
    }
    const uint64_t before = KestroBenchAllocationCount();
    for (auto _ : aState) {
        setup.QueueSet();
        if (!setup.sensor->GetEchoes()) {
            aState.SkipWithError("set not published");
            break;
        }
    }
    Report(aState, KestroBenchAllocationCount() - before);
}

void Popped(benchmark::State& aState, Model aModel)
{
    StreamingSensor setup(aModel);
    const size_t perSet = setup.frames.size();
    for (int i = 0; i < 2; ++i) {
        setup.QueueSet();
        for (size_t k = 0; k < perSet && setup.protocol->HasStreamedFrame(); ++k) {
            setup.protocol->PopStreamedFrame();
        }
    }
    const uint64_t before = KestroBenchAllocationCount();
    for (auto _ : aState) {
        setup.QueueSet();
        size_t popped = 0;
        while (popped < perSet && setup.protocol->HasStreamedFrame()) {
            const KsCanFrame frame = setup.protocol->PopStreamedFrame();
            benchmark::DoNotOptimize(frame);
            ++popped;
        }
        if (popped != perSet) {
            aState.SkipWithError("frames lost");
            break;
        }
    }
    Report(aState, KestroBenchAllocationCount() - before);
}

void BM_CanSensorZarnOneEcho(benchmark::State& aState)
{
    Decoded(aState, Model::ZarnOneEcho);
}
BENCHMARK(BM_CanSensorZarnOneEcho);

void BM_CanSensorZarnOneEchoLimit(benchmark::State& aState)
{
    Popped(aState, Model::ZarnOneEcho);
}
BENCHMARK(BM_CanSensorZarnOneEchoLimit);

void BM_CanSensorZarnTwoEcho(benchmark::State& aState)
{
    Decoded(aState, Model::ZarnTwoEcho);
}
BENCHMARK(BM_CanSensorZarnTwoEcho);

void BM_CanSensorZarnTwoEchoLimit(benchmark::State& aState)
{
    Popped(aState, Model::ZarnTwoEcho);
}
BENCHMARK(BM_CanSensorZarnTwoEchoLimit);

void BM_CanSensorBelunex(benchmark::State& aState)
{
    Decoded(aState, Model::Belunex);
}
BENCHMARK(BM_CanSensorBelunex);

void BM_CanSensorBelunexLimit(benchmark::State& aState)
{
    Popped(aState, Model::Belunex);
}
BENCHMARK(BM_CanSensorBelunexLimit);

} // namespace

// The Zarn sensor over Modbus: decoding of its detection answers and its
// GetEchoes over the simulated slave on a pseudo-terminal. Items are echoes
// (decoding) or exchanges (GetEchoes).
//
//   bench_sdk --benchmark_filter=ZarnModbus --benchmark_counters_tabular=true
//
// Pairs:
// - BM_ZarnModbusRecordLoop: the record loop of a 0x41 answer of 48 records
//   into the set side's records; BM_ZarnModbusRecordLoopLimit: memcpy of the
//   48 KsEcho records that the loop must write. Targets: at least 0.25 of
//   the limit's echoes_per_s and at least 50 M echoes/s.
// - BM_ZarnModbusDecodeFrame: the whole decoding of the same answer (checks,
//   records, count, timestamp, LED power, coordinates, publication), ns per
//   frame; reported beside the record loop, no limit of its own.
// - BM_ZarnModbusGetEchoes: GetEchoes of a 40-record 0x6A answer with the
//   2 ms wait after the exchange counted but not spent (instant waits);
//   BM_ZarnModbusGetEchoesLimit: SendRawRequest and
//   ReceiveCustomCommandConfirmation of the same answer on the same slave.
//   Target: at least 0.8 of the limit's exchanges_per_s.
// - BM_ZarnModbusGetEchoesRealWait: the same GetEchoes with the real 2 ms
//   busy wait, which bounds the rate of a real line (at most 500/s).

#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsLibModbusSerial.h"
#include "core/KsEcho.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensorZarnModbus.h"

#include "ScopedInstantWaits.h"
#include "SimModbusSlave.h"
#include "SimModbusZarnPersonality.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

using KestroConnection::KsEcho;
using KestroConnection::KsConnectionInfoModbus;
using KestroConnection::KsLibModbusSerial;
using KestroCore::KsPropertyIds;
using KestroDevice::KsSensorZarnModbus;
using KestroSim::SimModbusSlave;
using KestroSim::SimModbusZarnPersonality;

constexpr uint32_t kRecords = 48;
constexpr uint32_t kLineRecords = 40;

SimModbusZarnPersonality::Frame MakeFrame(uint32_t aRecords, uint32_t aTimestamp)
{
    SimModbusZarnPersonality::Frame frame;
    for (uint32_t i = 0; i < aRecords; ++i) {
        frame.mRecords.push_back({static_cast<uint16_t>(1000 + 37 * i), static_cast<uint16_t>(64 + i),
                                  static_cast<uint8_t>(i % 4), static_cast<uint8_t>(i % 16)});
    }
    frame.mTimestamp = aTimestamp;
    frame.mLedPower = 80;
    return frame;
}

// A sensor without transport with its constants set.
std::unique_ptr<KsSensorZarnModbus> DecodingSensor()
{
    auto sensor = std::make_unique<KsSensorZarnModbus>(nullptr);
    for (auto [id, value] : {std::pair<uint32_t, int64_t>{KsPropertyIds::ID_DISTANCE_SCALE, 1000},
                             {KsPropertyIds::ID_AMPLITUDE_SCALE, 64}}) {
        auto* property = sensor->GetProperties()->GetIntegerProperty(id);
        auto lock = property->Lock();
        property->ForceValue(0, value);
    }
    sensor->GetResultEchoes()->Init(1000, 64, KsSensorZarnModbus::MAX_DETECTIONS);
    return sensor;
}

void SetEchoCounters(benchmark::State& aState, uint64_t aEchoes)
{
    aState.SetItemsProcessed(static_cast<int64_t>(aEchoes));
    aState.counters["echoes_per_s"] = benchmark::Counter(static_cast<double>(aEchoes), benchmark::Counter::kIsRate);
}

void BM_ZarnModbusRecordLoop(benchmark::State& aState)
{
    auto sensor = DecodingSensor();
    const std::vector<uint8_t> frame = SimModbusSlave::WithCrc(SimModbusZarnPersonality::DetectionAnswer(
        1, KsSensorZarnModbus::FC_DETECTIONS, MakeFrame(kRecords, 1)));
    KsEcho* records = sensor->GetResultEchoes()->GetEchoes(0).Records().data();
    for (auto _ : aState) {
        KsSensorZarnModbus::DecodeRecords(frame.data() + 3, kRecords, KsSensorZarnModbus::FC_DETECTIONS, records);
        benchmark::DoNotOptimize(records);
        benchmark::ClobberMemory();
    }
    SetEchoCounters(aState, aState.iterations() * kRecords);
    aState.SetBytesProcessed(aState.iterations() * kRecords * 5);
}
BENCHMARK(BM_ZarnModbusRecordLoop);

void BM_ZarnModbusRecordLoopLimit(benchmark::State& aState)
{
    auto sensor = DecodingSensor();
    std::vector<KsEcho> source(kRecords);
    KsEcho* records = sensor->GetResultEchoes()->GetEchoes(0).Records().data();
    for (auto _ : aState) {
        benchmark::DoNotOptimize(source.data());
        std::memcpy(static_cast<void*>(records), source.data(), kRecords * sizeof(KsEcho));
        benchmark::DoNotOptimize(records);
        benchmark::ClobberMemory();
    }
    SetEchoCounters(aState, aState.iterations() * kRecords);
    aState.SetBytesProcessed(aState.iterations() * kRecords * 5);
}
BENCHMARK(BM_ZarnModbusRecordLoopLimit);

void BM_ZarnModbusDecodeFrame(benchmark::State& aState)
{
    auto sensor = DecodingSensor();
    std::vector<uint8_t> frame = SimModbusSlave::WithCrc(SimModbusZarnPersonality::DetectionAnswer(
        1, KsSensorZarnModbus::FC_DETECTIONS, MakeFrame(kRecords, 1)));
    const size_t timestampAt = 3 + 5 * kRecords;
    uint32_t timestamp = 1;
    for (auto _ : aState) {
        ++timestamp;
        std::memcpy(frame.data() + timestampAt, &timestamp, sizeof(timestamp));
        if (!sensor->DecodeDetections(frame.data(), static_cast<int>(frame.size()),
                                      KsSensorZarnModbus::FC_DETECTIONS)) {
            throw std::runtime_error("frame not published");
        }
    }
    SetEchoCounters(aState, aState.iterations() * kRecords);
    aState.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(aState.iterations()) * 1e-9,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ZarnModbusDecodeFrame);

// One slave and one connected sensor for the whole program.
struct Line
{
    Line()
    {
        personality = std::make_shared<SimModbusZarnPersonality>();
        slave.SetPersonality(1, personality);
        auto* info = new KsConnectionInfoModbus(slave.GetPortName(), "bench", 115200, 0, 8, 1, 1);
        auto* serial = new KsLibModbusSerial(info);
        sensor = std::make_unique<KsSensorZarnModbus>(serial);
        serial->Connect();
        KestroTest::ScopedInstantWaits waits;
        sensor->GetConstants();
        sensor->GetConfig();
    }
    SimModbusSlave slave;
    std::shared_ptr<SimModbusZarnPersonality> personality;
    std::unique_ptr<KsSensorZarnModbus> sensor;
    uint32_t timestamp = 1;
};

Line& TheLine()
{
    static Line line;
    return line;
}

void RunGetEchoes(benchmark::State& aState, bool aInstantWaits)
{
    Line& line = TheLine();
    std::optional<KestroTest::ScopedInstantWaits> waits;
    if (aInstantWaits) {
        waits.emplace();
    }
    const auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : aState) {
        aState.PauseTiming();
        line.personality->QueueFrame(MakeFrame(kLineRecords, ++line.timestamp));
        aState.ResumeTiming();
        if (!line.sensor->GetEchoes()) {
            throw std::runtime_error("frame not published");
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["exchanges_per_s"] = static_cast<double>(aState.iterations()) / wall;
    aState.counters["echoes_per_s"] = static_cast<double>(aState.iterations() * kLineRecords) / wall;
}

void BM_ZarnModbusGetEchoes(benchmark::State& aState)
{
    RunGetEchoes(aState, true);
}
BENCHMARK(BM_ZarnModbusGetEchoes)->UseRealTime();

void BM_ZarnModbusGetEchoesLimit(benchmark::State& aState)
{
    Line& line = TheLine();
    KsLibModbusSerial& layer = *line.sensor->GetTransport();
    const uint8_t request[2] = {1, KsSensorZarnModbus::FC_DETECTIONS_EXTENDED};
    uint8_t buffer[256] = {};
    const auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : aState) {
        aState.PauseTiming();
        line.personality->QueueFrame(MakeFrame(kLineRecords, ++line.timestamp));
        aState.ResumeTiming();
        layer.SendRawRequest(request, 2);
        if (layer.ReceiveCustomCommandConfirmation(buffer, 9) != static_cast<int>(11 + 6 * kLineRecords)) {
            throw std::runtime_error("wrong answer length");
        }
        benchmark::DoNotOptimize(buffer);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["exchanges_per_s"] = static_cast<double>(aState.iterations()) / wall;
    aState.counters["echoes_per_s"] = static_cast<double>(aState.iterations() * kLineRecords) / wall;
}
BENCHMARK(BM_ZarnModbusGetEchoesLimit)->UseRealTime();

void BM_ZarnModbusGetEchoesRealWait(benchmark::State& aState)
{
    RunGetEchoes(aState, false);
}
BENCHMARK(BM_ZarnModbusGetEchoesRealWait)->UseRealTime();

} // namespace

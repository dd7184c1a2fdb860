// The Belun model's detection polling: the record loop over the answer data
// area and a whole GetEchoes over an in-process register device. Items are
// echoes.
//
//   bench_sdk --benchmark_filter=Belun --benchmark_counters_tabular=true
//
// Pairs:
// - BM_BelunRecordLoop: the record loop of 1,000 detection records read as
//   chunks of 42 (the SPI chunking) into the set side's records;
//   BM_BelunRecordLoopLimit: memcpy of the 1,000 KsEcho records that the loop
//   must write. Targets: at least 0.25 of the limit's echoes_per_s and at
//   least 50 M echoes/s.
// - BM_BelunGetEchoes: one whole GetEchoes of 1,000 echoes over
//   SimUniversalConnection (data ready, header, 24 chunk reads, publication),
//   with the header's timestamp changed in the simulated memory between
//   frames (counted in the figure). Reported beside the record loop, no
//   limit of its own; the loop above is the part this model owns.
//   allocs_per_frame counts the heap allocations of the whole program per
//   frame in the steady state (the simulated device and connection make
//   none). Expected: 2, both boxed values of the results' generic setter
//   (KsResultEchoes::SetPropertyValue and SetTimestamp keep values as
//   boost::any): the frame's timestamp and the value of 0x500103. Nothing
//   else may allocate per frame.

#include "core/KsEcho.h"
#include "device/KsSensorBelun.h"

#include "ScopedInstantWaits.h"
#include "SimRegisterDevice.h"
#include "SimUniversalConnection.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// Heap allocations of this program so far (TraceWriterBench.cpp replaces
// operator new for every benchmark of the program).
uint64_t KestroBenchAllocationCount();

namespace {

using KestroConnection::KsEcho;
using KestroDevice::KsSensorBelun;
using KestroSim::SimRegisterDevice;
using KestroTest::SimUniversalConnection;

constexpr uint32_t kEchoes = 1000;
constexpr uint32_t kChunk = KsSensorBelun::RECORDS_PER_CHUNK;

void Put(std::vector<uint8_t>& aBytes, size_t aAt, uint64_t aValue, size_t aSize)
{
    for (size_t i = 0; i < aSize; ++i) {
        aBytes[aAt + i] = static_cast<uint8_t>(aValue >> (8 * i));
    }
}

std::vector<uint8_t> Records(uint32_t aCount)
{
    std::vector<uint8_t> records(KsSensorBelun::DETECTION_RECORD_SIZE * aCount);
    for (uint32_t i = 0; i < aCount; ++i) {
        Put(records, 12 * i, 1000 + 7 * i, 4);
        Put(records, 12 * i + 4, 64 + i, 4);
        Put(records, 12 * i + 8, i % 256, 2);
        Put(records, 12 * i + 10, i % 4, 2);
    }
    return records;
}

// One row of 31 segments, 33 detections each (1,023 records per frame), and
// 136 reference segments so that 1,000 echoes pass the six-per-segment check.
void InstallSensor(SimRegisterDevice& aDevice)
{
    std::vector<uint8_t> constants(KsSensorBelun::CONSTANTS_SIZE, 0);
    Put(constants, 320, 13, 2);
    constants[327] = 4;
    constants[329] = 3;
    constants[331] = 255;
    Put(constants, 332, 1, 2);
    Put(constants, 334, 31, 2);
    Put(constants, 336, 136, 2);
    constants[353] = 33;
    Put(constants, 354, 1000, 4);
    constants[358] = 6;
    Put(constants, 359, 64, 4);
    Put(constants, 365, 8, 2);
    Put(constants, 371, 64000, 4);
    Put(constants, 378, 1000, 2);
    constants[383] = 16;
    Put(constants, 385, 100, 4);
    aDevice.SetMemory(KsSensorBelun::CONSTANTS_ADDRESS, constants);
    std::vector<uint8_t> config(KsSensorBelun::CONFIG_SIZE, 0);
    config[75] = 50;
    aDevice.SetMemory(KsSensorBelun::CONFIG_ADDRESS, config);
    std::vector<uint8_t> fov(5, 0);
    Put(fov, 1, 120000, 4);
    aDevice.SetMemory(KsSensorBelun::HORIZONTAL_FOV_ADDRESS, fov);
    aDevice.SetMemory(KsSensorBelun::LED_POWER_COUNT_ADDRESS, {0, 0, 1});
    aDevice.SetMemory(KsSensorBelun::LED_LEVELS_ADDRESS, {50});
    aDevice.SetMemory(KsSensorBelun::DETECTION_RECORDS_ADDRESS, Records(kEchoes));
    aDevice.SetMemory(KsSensorBelun::DATA_READY_ADDRESS, {1});
}

void SetEchoCounters(benchmark::State& aState, uint64_t aEchoes)
{
    aState.SetItemsProcessed(static_cast<int64_t>(aEchoes));
    aState.counters["echoes_per_s"] = benchmark::Counter(static_cast<double>(aEchoes), benchmark::Counter::kIsRate);
}

void BM_BelunRecordLoop(benchmark::State& aState)
{
    const std::vector<uint8_t> data = Records(kEchoes);
    std::vector<KsEcho> records(kEchoes);
    for (auto _ : aState) {
        for (uint32_t first = 0; first < kEchoes; first += kChunk) {
            const uint32_t n = std::min(kChunk, kEchoes - first);
            KsSensorBelun::DecodeDetectionRecords(data.data() + 12 * first, n, 512, records.data() + first);
        }
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
    }
    SetEchoCounters(aState, aState.iterations() * kEchoes);
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * data.size()));
}
BENCHMARK(BM_BelunRecordLoop);

void BM_BelunRecordLoopLimit(benchmark::State& aState)
{
    const std::vector<KsEcho> source(kEchoes);
    std::vector<KsEcho> records(kEchoes);
    for (auto _ : aState) {
        benchmark::DoNotOptimize(source.data());
        std::memcpy(static_cast<void*>(records.data()), source.data(), kEchoes * sizeof(KsEcho));
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
    }
    SetEchoCounters(aState, aState.iterations() * kEchoes);
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * kEchoes * 12));
}
BENCHMARK(BM_BelunRecordLoopLimit);

void BM_BelunGetEchoes(benchmark::State& aState)
{
    KestroTest::ScopedInstantWaits waits;
    auto device = std::make_shared<SimRegisterDevice>(13);
    device->SetLogging(false);
    InstallSensor(*device);
    auto* connection = new SimUniversalConnection(device);
    connection->SetReadLogging(false);
    connection->Connect();
    KsSensorBelun sensor(connection);
    sensor.GetConstants();
    sensor.GetConfig();
    std::vector<uint8_t> header(12, 0);
    Put(header, 4, kEchoes, 2);
    uint32_t timestamp = 0;
    const auto frame = [&] {
        Put(header, 0, ++timestamp, 4);
        device->SetMemory(KsSensorBelun::DETECTION_HEADER_ADDRESS, header);
        return sensor.GetEchoes();
    };
    // Two frames first, so that both sides of the results are sized.
    frame();
    frame();
    const uint64_t allocationsBefore = KestroBenchAllocationCount();
    for (auto _ : aState) {
        if (!frame()) {
            aState.SkipWithError("frame refused");
            break;
        }
    }
    const uint64_t allocations = KestroBenchAllocationCount() - allocationsBefore;
    aState.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    SetEchoCounters(aState, aState.iterations() * kEchoes);
    aState.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(aState.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BelunGetEchoes);

} // namespace

// Trace sets read from the Belunex's memory by KsPrvSensorBelunex::GetTraces
// through SimUniversalConnection (the simulated register device in process,
// 512-byte transactions as over SPI): 16 traces x 1000 samples (32,000
// sample bytes in 63 reads), after the ready byte and the 20-byte header.
// Items are traces; bytes are the sample bytes.
//
// Pair: BelunTraceRead / BelunTraceReadLimit: GetTraces(0) against bare Read
// calls on the same connection of the ready byte, the set's header and the
// same 512-byte chunks, each chunk copied out of the connection's answer
// buffer (the least any reader of those samples must do). Target: at least
// 0.8 of the limit's rate.
#include "SimBelunPersonality.h"
#include "SimRegisterDevice.h"
#include "SimUniversalConnection.h"

#include "connection/KsConnectionUniversal.h"
#include "device/KsSensorBelun.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensorBelunex.h"

#include "ScopedInstantWaits.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using KestroSim::SimBelunPersonality;
using KestroSim::SimRegisterDevice;
using KestroTest::SimUniversalConnection;

constexpr uint16_t TRACES = 16;
constexpr uint16_t SAMPLES = 1000;
constexpr uint32_t SAMPLE_BYTES = uint32_t{TRACES} * SAMPLES * 2;

struct Fixture
{
    Fixture()
    {
        SimBelunPersonality::Description image;
        image.mVertical = 1;
        image.mHorizontal = 16;
        image.mReference = 0;
        for (int i = 0; i < 4; ++i) {
            image.mConfig[35 + i] = static_cast<uint8_t>(0xFFFFu >> (8 * i));
        }
        SimBelunPersonality(image).Install(*mDevice);
        mConnection = new SimUniversalConnection(mDevice, SimUniversalConnection::SPI_TRANSACTION);
        mConnection->Connect();
        mSensor = std::make_unique<KestroDevice::KsPrvSensorBelunex>(mConnection, true);
        mSensor->GetConstants();
        mSensor->GetConfig();
        SimBelunPersonality::PutTraceSet(*mDevice, false, 1, TRACES, SAMPLES, 0xFFFF);
        mDevice->SetLogging(false);
        mConnection->SetReadLogging(false);
    }
    // A new timestamp, so that the next set is taken.
    void NextSet()
    {
        ++mTimestamp;
        mDevice->SetMemory(SimBelunPersonality::RAW_TRACES_ADDRESS,
                           {static_cast<uint8_t>(mTimestamp), static_cast<uint8_t>(mTimestamp >> 8),
                            static_cast<uint8_t>(mTimestamp >> 16), static_cast<uint8_t>(mTimestamp >> 24)});
    }

    KestroTest::ScopedInstantWaits mWaits;
    std::shared_ptr<SimRegisterDevice> mDevice = std::make_shared<SimRegisterDevice>();
    SimUniversalConnection* mConnection = nullptr; // owned by the sensor
    std::unique_ptr<KestroDevice::KsPrvSensorBelunex> mSensor;
    uint32_t mTimestamp = 1;
};

void Report(benchmark::State& aState)
{
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * TRACES);
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * SAMPLE_BYTES);
    aState.counters["sets_per_s"] =
        benchmark::Counter(static_cast<double>(aState.iterations()), benchmark::Counter::kIsRate);
}

void BM_BelunTraceRead(benchmark::State& aState)
{
    KestroDevice::KsSensorBelun::ResetNotReadyCounters();
    Fixture fixture;
    for (auto _ : aState) {
        fixture.NextSet();
        if (fixture.mSensor->GetTraces(0) != TRACES) {
            aState.SkipWithError("trace set not read");
            break;
        }
    }
    Report(aState);
}
BENCHMARK(BM_BelunTraceRead);

void BM_BelunTraceReadLimit(benchmark::State& aState)
{
    KestroDevice::KsSensorBelun::ResetNotReadyCounters();
    Fixture fixture;
    KestroConnection::KsConnectionUniversal& connection = *fixture.mConnection;
    const uint32_t header = SimBelunPersonality::RAW_TRACES_ADDRESS;
    const uint32_t base = header + 20;
    std::vector<uint8_t> samples(SAMPLE_BYTES);
    for (auto _ : aState) {
        fixture.NextSet();
        // The ready byte and the set's header, which the protocol asks for
        // before the samples.
        connection.Read(KestroConnection::KsConnectionUniversal::OP_READ,
                        SimBelunPersonality::RAW_TRACES_READY_ADDRESS, 1, 5, 0);
        connection.Read(KestroConnection::KsConnectionUniversal::OP_READ, header, 20, 5, 0);
        for (uint32_t offset = 0; offset < SAMPLE_BYTES; offset += SimUniversalConnection::SPI_TRANSACTION) {
            const uint32_t chunk = std::min<uint32_t>(SimUniversalConnection::SPI_TRANSACTION, SAMPLE_BYTES - offset);
            connection.Read(KestroConnection::KsConnectionUniversal::OP_READ, base + offset, chunk, 5, 0);
            // The chunk kept: copied out of the connection's answer buffer.
            uint8_t* command = nullptr;
            uint8_t* answer = nullptr;
            connection.GetInternalBuffers(command, answer);
            std::memcpy(samples.data() + offset, answer, chunk);
        }
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
    Report(aState);
}
BENCHMARK(BM_BelunTraceReadLimit);

} // namespace

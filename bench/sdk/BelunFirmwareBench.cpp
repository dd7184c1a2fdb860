// The Belun main firmware update over the register protocol. Bytes are image
// bytes; items are 4096-byte blocks.
//
//   bench_sdk --benchmark_filter=BelunFirmware --benchmark_counters_tabular=true
//
// Pair:
// - BM_BelunFirmwareImage: WriteFirmwareImage of a 1 MB image through
//   SimUniversalConnection to the update side of a simulated sensor (reset,
//   device information, erase, session start, per block: the staged write,
//   its commit with the block CRC, the ready wait and the block status; then
//   session close, the device CRC and the reset), waits instant;
//   BM_BelunFirmwareImageLimit: bare Write calls of the same 1 MB in
//   4096-byte blocks into the staging area of the same connection.
//   Target: MB/s at least 0.7 of the limit's (the CRCs and per-block
//   commands must not add copying that grows with the image).
//   The simulated sensor takes the commits without checking them and
//   answers the image's CRC computed once, so that the figure holds the
//   model's work only.
// - BM_BelunFirmwareImageCrcLimit: the same bare writes plus the CRC-16 pass
//   over each block that the protocol asks of the model (the running CRC of
//   the whole image follows from the block CRCs without a second pass).

#include "device/KsSensorBelun.h"

#include "connection/KsChecksums.h"
#include "connection/KsConnectionUniversal.h"

#include "ScopedInstantWaits.h"
#include "SimBelunPersonality.h"
#include "SimBelunUpdater.h"
#include "SimRegisterDevice.h"
#include "SimUniversalConnection.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using KestroDevice::KsSensorBelun;
using KestroSim::SimBelunUpdater;
using KestroSim::SimRegisterDevice;
using KestroTest::SimUniversalConnection;

constexpr uint32_t kImageSize = 1 << 20;

std::vector<uint8_t> Image()
{
    std::vector<uint8_t> image(kImageSize);
    for (uint32_t i = 0; i < kImageSize; ++i) {
        image[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    }
    return image;
}

void SetCounters(benchmark::State& aState)
{
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * kImageSize);
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * (kImageSize / 4096));
    aState.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(aState.iterations()) * kImageSize / 1e6,
                                                     benchmark::Counter::kIsRate);
}

void BM_BelunFirmwareImage(benchmark::State& aState)
{
    KestroTest::ScopedInstantWaits waits;
    const std::vector<uint8_t> image = Image();
    auto device = std::make_shared<SimRegisterDevice>(13);
    device->SetLogging(false);
    KestroSim::SimBelunPersonality().Install(*device);
    SimBelunUpdater updater;
    updater.Install(*device);
    updater.SetTrustedImageCrc(KestroConnection::TxComputeCRC16Table(0xFFFF, image.data(), image.size()));
    updater.SetLogging(false);
    auto* connection = new SimUniversalConnection(device);
    connection->SetReadLogging(false);
    connection->Connect();
    KsSensorBelun sensor(connection);
    for (auto _ : aState) {
        sensor.WriteFirmwareImage(image.data(), kImageSize, nullptr, nullptr);
    }
    SetCounters(aState);
}
BENCHMARK(BM_BelunFirmwareImage)->Unit(benchmark::kMillisecond);

void BM_BelunFirmwareImageLimit(benchmark::State& aState)
{
    const std::vector<uint8_t> image = Image();
    auto device = std::make_shared<SimRegisterDevice>(13);
    device->SetLogging(false);
    SimBelunUpdater updater;
    updater.Install(*device);
    SimUniversalConnection connection(device);
    connection.ResizeInternalBuffers(KsSensorBelun::FIRMWARE_BUFFER_SIZE);
    connection.Connect();
    for (auto _ : aState) {
        for (uint32_t offset = 0; offset < kImageSize; offset += 4096) {
            connection.WriteRaw(KestroConnection::KsConnectionUniversal::OP_WRITE, KsSensorBelun::STAGING_ADDRESS,
                                image.data() + offset, 4096, 0, 0, 0, 0);
        }
    }
    SetCounters(aState);
}
BENCHMARK(BM_BelunFirmwareImageLimit)->Unit(benchmark::kMillisecond);

void BM_BelunFirmwareImageCrcLimit(benchmark::State& aState)
{
    const std::vector<uint8_t> image = Image();
    auto device = std::make_shared<SimRegisterDevice>(13);
    device->SetLogging(false);
    SimBelunUpdater updater;
    updater.Install(*device);
    SimUniversalConnection connection(device);
    connection.ResizeInternalBuffers(KsSensorBelun::FIRMWARE_BUFFER_SIZE);
    connection.Connect();
    for (auto _ : aState) {
        uint16_t running = 0xFFFF;
        for (uint32_t offset = 0; offset < kImageSize; offset += 4096) {
            const uint8_t* block = image.data() + offset;
            const uint16_t crc = KestroConnection::TxComputeCRC16Table(0xFFFF, block, 4096);
            running = static_cast<uint16_t>(
                crc ^ KestroConnection::TxShiftCRC16(static_cast<uint16_t>(running ^ 0xFFFF), 4096));
            connection.WriteRaw(KestroConnection::KsConnectionUniversal::OP_WRITE, KsSensorBelun::STAGING_ADDRESS,
                                block, 4096, 0, 0, 0, 0);
        }
        benchmark::DoNotOptimize(running);
    }
    SetCounters(aState);
}
BENCHMARK(BM_BelunFirmwareImageCrcLimit)->Unit(benchmark::kMillisecond);

} // namespace

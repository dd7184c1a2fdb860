// The register protocol over its two carriers.
//
//   bench_sdk --benchmark_filter=Register --benchmark_counters_tabular=true
//
// Pairs (each limit on the same stand-in library or the same terminal,
// measured the same way):
// - RegisterSpiRead512: ReadRegister of 512 bytes with CRC check (3
//   retries, none needed) through KsConnectionUniversalSpi, KsSpiFTDI and the
//   stand-in adapter libraries with their simulated register device;
//   RegisterSpiRead512Limit: bare SPI_Write of the same 6-byte header and
//   SPI_Read of the same 514 bytes to the same library. Items are reads,
//   bytes the 512 data bytes; counter reads_per_s. Target >= 0.7.
// - RegisterSpiWrite1536: Write of 1536 bytes (three transactions of 512
//   bytes with header and CRC, no retries, no ready wait);
//   RegisterSpiWrite1536Limit: three bare SPI_ReadWrite calls of the same
//   prepared transactions. Items are writes; counter writes_per_s. Target
//   >= 0.7.
// - RegisterTunnelRead600: a 600-byte read through the Modbus tunnel (three
//   0x42 exchanges of 247, 247 and 106 bytes) on the simulated carrier on a
//   pseudo-terminal; RegisterTunnelRead600Limit: the same three requests as
//   bare SendRawRequest and sized ReceiveRawConfirmation calls on the same
//   serial layer. Items are reads; counter reads_per_s on the wall clock
//   (each exchange waits for the slave's thread, which frames these
//   requests by silence). Target >= 0.9.
// Waits of the sensor-access layer are instant (the 1 ms busy wait of an
// SPI read is a device timing, not a cost of the code), so the SPI figures
// are the CPU cost of the code and the stand-in device.

#include "connection/KsChecksums.h"
#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsConnectionInfoSpi.h"
#include "connection/KsConnectionUniversalModbus.h"
#include "connection/KsConnectionUniversalSpi.h"
#include "connection/KsLibModbusSerial.h"
#include "connection/KsRtuFraming.h"
#include "connection/KsSpiFTDI.h"
#include "connection/MSSELib.h"

#include "MpsseFakes.h"
#include "ScopedInstantWaits.h"
#include "SimFtdiAdapter.h"
#include "SimModbusSlave.h"
#include "SimModbusTunnelPersonality.h"
#include "SimRegisterDevice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace KestroConnection;

constexpr uint32_t kAddress = 0x100000;

std::vector<uint8_t> Pattern(size_t aCount)
{
    std::vector<uint8_t> bytes(aCount);
    for (size_t i = 0; i < aCount; ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    return bytes;
}

// Binds the stand-in pair before any SPI interface is built.
struct StandInAdapter {
    StandInAdapter()
        : adapter(KestroTest::MpsseFakes::UseComplete())
    {
        if (adapter == nullptr)
            throw std::runtime_error("the stand-in adapter libraries are not bound");
    }
    KestroSim::SimFtdiAdapter* adapter;
};

// Channel 0 of the stand-in adapter, connected, with logging off.
struct SpiSetup {
    SpiSetup()
    {
        device = &adapter->GetDevice(0);
        protocol.Connect();
        device->SetMemory(kAddress, Pattern(2048));
        device->Command(0x06, 0, {});
        adapter->SetLogging(false);
        device->SetLogging(false);
    }

    KestroTest::ScopedInstantWaits waits;
    StandInAdapter standIn;
    KestroSim::SimFtdiAdapter* adapter = standIn.adapter;
    KsConnectionInfoSpi info {CONNECTION_SPI, "spi", 0, 30000};
    KsSpiFTDI spi {&info, nullptr};
    KsConnectionUniversalSpi protocol {&info, &spi};
    KestroSim::SimRegisterDevice* device = nullptr;
};

// The handle of channel 0, which the setup opened.
void* Handle(SpiSetup& aSetup)
{
    return aSetup.adapter->GetChannel(0).mHandle;
}

void Report(benchmark::State& aState, const char* aCounter, int64_t aBytes)
{
    aState.SetItemsProcessed(int64_t(aState.iterations()));
    aState.SetBytesProcessed(int64_t(aState.iterations()) * aBytes);
    aState.counters[aCounter] = benchmark::Counter(double(aState.iterations()), benchmark::Counter::kIsRate);
}

void RegisterSpiRead512(benchmark::State& aState)
{
    SpiSetup setup;
    std::vector<uint8_t> data(512);
    for (auto _ : aState) {
        setup.protocol.ReadRegister(kAddress, data.data(), 512, 3);
        benchmark::DoNotOptimize(data.data());
    }
    Report(aState, "reads_per_s", 512);
}
BENCHMARK(RegisterSpiRead512);

void RegisterSpiRead512Limit(benchmark::State& aState)
{
    SpiSetup setup;
    MSSELib& lib = MSSELib::Instance();
    void* handle = Handle(setup);
    uint8_t header[6] = {0x0B, uint8_t(kAddress >> 16), uint8_t(kAddress >> 8), uint8_t(kAddress), 0x02, 0x00};
    std::vector<uint8_t> answer(514);
    for (auto _ : aState) {
        uint32_t done = 0;
        lib.mWrite(handle, header, 6, &done, 2);
        lib.mRead(handle, answer.data(), 514, &done, 6);
        benchmark::DoNotOptimize(answer.data());
    }
    Report(aState, "reads_per_s", 512);
}
BENCHMARK(RegisterSpiRead512Limit);

void RegisterSpiWrite1536(benchmark::State& aState)
{
    SpiSetup setup;
    uint8_t* command = nullptr;
    uint8_t* answer = nullptr;
    setup.protocol.GetInternalBuffers(command, answer);
    const std::vector<uint8_t> data = Pattern(1536);
    std::copy(data.begin(), data.end(), command);
    const uint32_t size = 1536;
    const uint16_t none = 0;
    for (auto _ : aState)
        setup.protocol.Write(0x02, kAddress, size, 0, none, none, none);
    Report(aState, "writes_per_s", 1536);
}
BENCHMARK(RegisterSpiWrite1536);

void RegisterSpiWrite1536Limit(benchmark::State& aState)
{
    SpiSetup setup;
    MSSELib& lib = MSSELib::Instance();
    void* handle = Handle(setup);
    const std::vector<uint8_t> data = Pattern(1536);
    std::vector<std::vector<uint8_t>> transactions;
    for (uint32_t offset = 0; offset < 1536; offset += 512) {
        const uint32_t address = kAddress + offset;
        // Header, 512 data bytes and the CRC, sized once and filled in place.
        std::vector<uint8_t> t(6 + 512 + 2);
        const uint8_t header[6] = {0x02, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address), 0x02, 0x00};
        std::copy(std::begin(header), std::end(header), t.begin());
        std::copy(data.begin() + offset, data.begin() + offset + 512, t.begin() + 6);
        const uint16_t crc = TxComputeCRC16Table(0xFFFF, t.data(), 6 + 512);
        t[6 + 512] = uint8_t(crc >> 8);
        t[6 + 512 + 1] = uint8_t(crc);
        transactions.push_back(std::move(t));
    }
    std::vector<uint8_t> echo(520);
    for (auto _ : aState) {
        for (std::vector<uint8_t>& t : transactions) {
            uint32_t done = 0;
            lib.mReadWrite(handle, echo.data(), t.data(), uint32_t(t.size()), &done, 6);
        }
        benchmark::DoNotOptimize(echo.data());
    }
    Report(aState, "writes_per_s", 1536);
}
BENCHMARK(RegisterSpiWrite1536Limit);

// One carrier with the tunnel at slave address 1, the protocol open.
struct TunnelSetup {
    TunnelSetup()
    {
        slave.SetPersonality(1, tunnel);
        tunnel->GetDevice().SetMemory(kAddress, Pattern(600));
        protocol.Connect();
        tunnel->GetDevice().SetLogging(false);
    }

    KestroTest::ScopedInstantWaits waits;
    KestroSim::SimModbusSlave slave;
    std::shared_ptr<KestroSim::SimModbusTunnelPersonality> tunnel =
        std::make_shared<KestroSim::SimModbusTunnelPersonality>();
    KsConnectionInfoModbus info {slave.GetPortName(), "carrier", 115200, 0, 8, 1, 1};
    KsLibModbusSerial serial {&info};
    KsConnectionUniversalModbus protocol {&info, &serial};
};

void RegisterTunnelRead600(benchmark::State& aState)
{
    TunnelSetup setup;
    std::vector<uint8_t> data(600);
    const uint32_t size = 600;
    const uint16_t none = 0;
    for (auto _ : aState) {
        setup.protocol.ReadRaw(0x0B, kAddress, data.data(), size, 0, none);
        benchmark::DoNotOptimize(data.data());
    }
    Report(aState, "reads_per_s", 600);
}
BENCHMARK(RegisterTunnelRead600)->UseRealTime();

void RegisterTunnelRead600Limit(benchmark::State& aState)
{
    TunnelSetup setup;
    std::vector<std::vector<uint8_t>> requests;
    std::vector<int> expected;
    for (uint32_t offset = 0; offset < 600; offset += 247) {
        const uint32_t address = kAddress + offset;
        const uint8_t n = uint8_t(std::min<uint32_t>(247, 600 - offset));
        requests.push_back({1, 0x42, uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16),
                            uint8_t(address >> 24), n});
        expected.push_back(n + 9);
    }
    uint8_t answer[KsRtuFraming::MAX_FRAME_LENGTH];
    for (auto _ : aState) {
        for (size_t i = 0; i < requests.size(); ++i) {
            setup.serial.SendRawRequest(requests[i].data(), int(requests[i].size()));
            setup.serial.ReceiveRawConfirmation(answer, expected[i]);
        }
        benchmark::DoNotOptimize(answer);
    }
    Report(aState, "reads_per_s", 600);
}
BENCHMARK(RegisterTunnelRead600Limit)->UseRealTime();

} // namespace

// Modbus RTU exchanges with the simulated slave on a pseudo-terminal, over
// one connected KsLibModbusSerial. The figures measure the client's framing
// and system calls on a terminal, not a serial line's baud rate.
//
//   bench_sdk --benchmark_filter=Modbus --benchmark_counters_tabular=true
//
// Pairs (each limit on the same context, the same slave and the same
// terminal, measured the same way):
// - BM_ModbusReadRegisters: ReadRegisters of 125 holding registers;
//   BM_ModbusReadRegistersLimit: bare modbus_read_registers of the same
//   registers. Target: at least 0.9 of the limit's exchanges_per_s.
// - BM_ModbusCustomAnswer: SendRawRequest of [1, 0x6A] and
//   ReceiveCustomCommandConfirmation of the rule-3 answer with 40 records
//   (251 bytes); BM_ModbusCustomAnswerLimit: modbus_send_raw_request and
//   modbus_receive_confirmation of a 125-register 0x03 answer (255 bytes).
//   Target: at least 0.8 of the limit's exchanges_per_s.
// One request/answer is one item. Time, items/s, payload bytes/s (registers
// or record bytes) and exchanges_per_s are per second of wall time, what a
// user waits (the exchange waits for the slave's thread);
// cpu_us_per_exchange is the CPU of the measuring thread.
// The slave answers on its own thread, woken by each request; it never runs
// ahead of the client.

#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsLibModbusSerial.h"

#include "SimModbusGenericPersonality.h"
#include "SimModbusSlave.h"

#include <benchmark/benchmark.h>
#include <modbus.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using KestroConnection::KsConnectionInfoModbus;
using KestroConnection::KsLibModbusSerial;
using KestroSim::SimModbusGenericPersonality;
using KestroSim::SimModbusSlave;

constexpr uint16_t kDeviceType = 7; // length rule 3
constexpr uint8_t kRecords = 40;

// One slave and one connected layer for the whole program.
struct Line
{
    Line()
    {
        auto generic = std::make_shared<SimModbusGenericPersonality>();
        std::vector<uint16_t> registers(125);
        for (size_t i = 0; i < registers.size(); ++i) {
            registers[i] = static_cast<uint16_t>(i * 257);
        }
        generic->SetHoldingRegisters(0, registers);
        generic->SetDetections(3, kRecords, kRecords);
        slave.SetPersonality(1, generic);
        info = std::make_unique<KsConnectionInfoModbus>(slave.GetPortName(), "bench", 115200, 0, 8, 1, 1);
        layer = std::make_unique<KsLibModbusSerial>(info.get());
        layer->Connect();
    }
    SimModbusSlave slave;
    std::unique_ptr<KsConnectionInfoModbus> info;
    std::unique_ptr<KsLibModbusSerial> layer;
};

Line& TheLine()
{
    static Line line;
    return line;
}

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs aExchange once per iteration and sets the common counters.
template <typename F>
void RunExchanges(benchmark::State& aState, int64_t aPayloadBytes, F&& aExchange)
{
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuSeconds();
    for (auto _ : aState) {
        aExchange();
    }
    const double cpu = ThreadCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const auto exchanges = static_cast<double>(aState.iterations());
    aState.SetItemsProcessed(aState.iterations());
    aState.SetBytesProcessed(aState.iterations() * aPayloadBytes);
    aState.counters["exchanges_per_s"] = exchanges / wall;
    aState.counters["cpu_us_per_exchange"] = cpu * 1e6 / exchanges;
}

void BM_ModbusReadRegisters(benchmark::State& aState)
{
    KsLibModbusSerial& layer = *TheLine().layer;
    uint16_t values[125] = {};
    RunExchanges(aState, 250, [&] {
        if (layer.ReadRegisters(0, 125, values) != 125)
            throw std::runtime_error("short read");
        benchmark::DoNotOptimize(values);
    });
}
BENCHMARK(BM_ModbusReadRegisters)->UseRealTime();

void BM_ModbusReadRegistersLimit(benchmark::State& aState)
{
    modbus_t* context = TheLine().layer->GetModbusContext();
    modbus_set_slave(context, 1);
    uint16_t values[125] = {};
    RunExchanges(aState, 250, [&] {
        if (modbus_read_registers(context, 0, 125, values) != 125)
            throw std::runtime_error("short read");
        benchmark::DoNotOptimize(values);
    });
}
BENCHMARK(BM_ModbusReadRegistersLimit)->UseRealTime();

void BM_ModbusCustomAnswer(benchmark::State& aState)
{
    KsLibModbusSerial& layer = *TheLine().layer;
    const uint8_t request[2] = {1, 0x6A};
    uint8_t buffer[256] = {};
    RunExchanges(aState, 6 * kRecords, [&] {
        layer.SendRawRequest(request, 2);
        if (layer.ReceiveCustomCommandConfirmation(buffer, kDeviceType) != 11 + 6 * kRecords)
            throw std::runtime_error("wrong answer length");
        benchmark::DoNotOptimize(buffer);
    });
}
BENCHMARK(BM_ModbusCustomAnswer)->UseRealTime();

void BM_ModbusCustomAnswerLimit(benchmark::State& aState)
{
    modbus_t* context = TheLine().layer->GetModbusContext();
    modbus_set_slave(context, 1);
    const uint8_t request[6] = {1, 0x03, 0, 0, 0, 125};
    uint8_t answer[MODBUS_RTU_MAX_ADU_LENGTH] = {};
    RunExchanges(aState, 250, [&] {
        modbus_send_raw_request(context, request, 6);
        if (modbus_receive_confirmation(context, answer) != 255)
            throw std::runtime_error("wrong answer length");
        benchmark::DoNotOptimize(answer);
    });
}
BENCHMARK(BM_ModbusCustomAnswerLimit)->UseRealTime();

} // namespace

// Intel HEX programming: how fast DumpIntelHexStream turns an image into
// memory writes, against the parsing of its records alone.
//
//   bench_sdk --benchmark_filter=IntelHexProgramming --benchmark_counters_tabular=true
//
// The image is 1 MiB: 32,768 data records of 32 bytes, with an extended
// linear address record before every 64 KiB, and the end-of-file record
// (32,785 lines, about 2.4 MB of text). Items are records (lines).
// - BM_IntelHexProgramming: DumpIntelHexStream from a string stream into a
//   sensor whose WriteMemory only touches the bytes (the device's cost is
//   not measured); both passes (line count and programming) included.
// - BM_IntelHexProgrammingLimit: TxParseIntelHexRecord alone over the same
//   lines, already split: the bare parse that any programming needs.
// Target: records_per_s of BM_IntelHexProgramming at least 0.5 x the limit's.

#include "IntelHexRecord.h"
#include "connection/KsIntelHex.h"
#include "private/KsPrvSensor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kImageBytes = 1024 * 1024;
constexpr uint32_t kRecordBytes = 32;

const std::vector<std::string>& ImageLines()
{
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> result;
        std::vector<uint8_t> data(kRecordBytes);
        for (uint32_t address = 0; address < kImageBytes; address += kRecordBytes) {
            if (address % 0x10000 == 0) {
                // Low byte first, as the devices' tools write it.
                const uint16_t upper = static_cast<uint16_t>(address >> 16);
                result.push_back(KestroTest::IntelHexRecord(
                    0, 4, {static_cast<uint8_t>(upper & 0xFF), static_cast<uint8_t>(upper >> 8)}));
            }
            for (uint32_t i = 0; i < kRecordBytes; ++i) {
                data[i] = static_cast<uint8_t>((address + i) * 7);
            }
            result.push_back(KestroTest::IntelHexRecord(static_cast<uint16_t>(address & 0xFFFF), 0, data));
        }
        result.push_back(KestroTest::IntelHexRecord(0, 1, {}));
        return result;
    }();
    return lines;
}

class DiscardingSensor : public KestroDevice::KsPrvSensor
{
public:
    uint16_t GetTraces(int /*aTraceType*/) override { return 0; }
    void WriteMemory(uint8_t /*aMemoryType*/, uint64_t aAddress, uint32_t aSize, const uint8_t* aData,
                     uint16_t /*aSegment*/, uint8_t /*aEndFlag*/) override
    {
        benchmark::DoNotOptimize(aAddress);
        benchmark::DoNotOptimize(aData[aSize - 1]);
        ++writes;
    }
    void ReadMemory(uint8_t /*aMemoryType*/, uint64_t /*aAddress*/, uint32_t /*aSize*/, uint8_t* /*aBuffer*/,
                    uint16_t /*aSegment*/, uint8_t /*aEndFlag*/) override
    {
    }
    uint64_t writes = 0;
};

void SetCounters(benchmark::State& aState, size_t aLines)
{
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations() * aLines));
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * kImageBytes);
    aState.counters["records_per_s"] =
        benchmark::Counter(static_cast<double>(aState.iterations() * aLines), benchmark::Counter::kIsRate);
}

void BM_IntelHexProgramming(benchmark::State& aState)
{
    const std::vector<std::string>& lines = ImageLines();
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    std::istringstream stream(text);
    DiscardingSensor sensor;
    for (auto _ : aState) {
        stream.clear();
        stream.seekg(0);
        sensor.DumpIntelHexStream(stream, nullptr, false, false);
    }
    if (sensor.writes != aState.iterations() * (kImageBytes / kRecordBytes)) {
        aState.SkipWithError("not every record was written");
    }
    SetCounters(aState, lines.size());
}
BENCHMARK(BM_IntelHexProgramming)->Unit(benchmark::kMillisecond);

void BM_IntelHexProgrammingLimit(benchmark::State& aState)
{
    const std::vector<std::string>& lines = ImageLines();
    KestroConnection::TxIntelHexRecord record;
    for (auto _ : aState) {
        for (const std::string& line : lines) {
            benchmark::DoNotOptimize(KestroConnection::TxParseIntelHexRecord(line.c_str(), record));
            benchmark::DoNotOptimize(record.mData[0]);
        }
    }
    SetCounters(aState, lines.size());
}
BENCHMARK(BM_IntelHexProgrammingLimit)->Unit(benchmark::kMillisecond);

} // namespace

// A private KestroAuto sensor's trace set decoded by GetData from pre-built
// bytes (no socket): 16,384 traces of 256 16-bit samples in 64 answers of
// 256 traces (V1 elements 0x01A3, 0x2501, 0x1050, 0x0003, 0x0004; the
// samples travel as 4-byte units so that an element's count fits its 16-bit
// field), read from an in-memory stream like the TCP data server's answers,
// checked, copied into the trace slots of the set side and swapped. Items
// are traces; bytes are sample bytes (8 MiB per set).
//
// Pair (same set):
// - KestroAutoTraceDecode / KestroAutoTraceDecodeLimit: GetData (request
//   0x0004, then every answer of the set), against a memcpy of the same
//   sample bytes from the same answers into the same trace slots.
//   Targets: at least 500 MB/s, at least 0.5 of the limit's rate, and no
//   allocation per set (allocs_per_set 0).
#include "ReplayStream.h"
#include "ReplayStreamProtocol.h"
#include "TavrixMessage.h"

#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "private/KsPrvSensorVerot.h"
#include "private/TraceList.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// Heap allocations of this program so far (TraceWriterBench.cpp replaces
// operator new for every benchmark of the program).
uint64_t KestroBenchAllocationCount();

namespace {

constexpr uint32_t TRACES = 16384;
constexpr uint32_t SAMPLES = 256;
constexpr uint32_t ANSWERS = 64;
constexpr uint32_t PER_ANSWER = TRACES / ANSWERS;
constexpr uint64_t SAMPLE_BYTES = uint64_t{TRACES} * SAMPLES * 2;
// Answer header (16), then 0x01A3 (8 + 4), 0x2501 (8 + 8), 0x1050 (8 + 4)
// and the header of 0x0003 (8).
constexpr size_t SAMPLES_OFFSET = 16 + 12 + 16 + 12 + 8;

std::vector<uint8_t> BuildSet()
{
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> samples(size_t{PER_ANSWER} * SAMPLES);
    for (uint32_t a = 0; a < ANSWERS; ++a) {
        const uint32_t first = a * PER_ANSWER;
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<uint16_t>(first + i);
        }
        const std::vector<uint8_t> answer =
            KestroTest::TavrixMessage::Answer(0x0004, 0, false, 3)
                .Values<uint32_t>(0x01A3, {SAMPLES})
                .Values<uint32_t>(0x2501, {first, PER_ANSWER})
                .Values<uint32_t>(0x1050, {7})
                .Element(0x0003, PER_ANSWER * SAMPLES / 2, 4, samples.data())
                .Values<uint8_t>(0x0004, {static_cast<uint8_t>(a + 1 == ANSWERS ? 1 : 0)})
                .Bytes();
        bytes.insert(bytes.end(), answer.begin(), answer.end());
    }
    return bytes;
}

class BenchVerot : public KestroDevice::KsPrvSensorVerot
{
public:
    explicit BenchVerot(KestroTest::ReplayStream* aStream)
        : KsSensorKestroAuto(nullptr)
        , KsPrvSensorVerot(nullptr, false)
    {
        auto protocol = std::make_unique<KestroTest::ReplayStreamProtocol>(aStream);
        protocol->ForceElementHeaderV1(true);
        SetDataProtocol(std::move(protocol), true);
        GetResultTraces(TRACE_RAW)->Init(TRACES, SAMPLES);
        // Raw traces only; the mask is kept without a configuration connection.
        KsSensor::SetDataMask(PRV_DATA_RAW_TRACES);
    }
    ~BenchVerot() override { SetDataProtocol(nullptr, true); }
};

void Report(benchmark::State& aState, uint64_t aAllocations)
{
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * TRACES);
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * SAMPLE_BYTES));
    aState.counters["traces_per_s"] = benchmark::Counter(
        static_cast<double>(aState.iterations()) * TRACES, benchmark::Counter::kIsRate);
    aState.counters["sets_per_s"] =
        benchmark::Counter(static_cast<double>(aState.iterations()), benchmark::Counter::kIsRate);
    aState.counters["allocs_per_set"] =
        benchmark::Counter(static_cast<double>(aAllocations), benchmark::Counter::kAvgIterations);
}

void KestroAutoTraceDecode(benchmark::State& aState)
{
    KestroTest::ReplayStream stream(BuildSet());
    BenchVerot sensor(&stream);
    // One set before the measure: the buffers reach their sizes.
    sensor.GetData();
    const uint64_t before = KestroBenchAllocationCount();
    for (auto _ : aState) {
        stream.Rewind();
        if (!sensor.GetData()) {
            aState.SkipWithError("set not decoded");
            break;
        }
    }
    const uint64_t allocations = KestroBenchAllocationCount() - before;
    const KestroConnection::TraceList& list = *sensor.GetResultTraces(0)->GetBuffer(1);
    if (list.mTraceCount != TRACES || list.mTraceLength != SAMPLES ||
        list.mTraces[TRACES - 1].mSamples[SAMPLES - 1] !=
            static_cast<uint16_t>(TRACES - PER_ANSWER + PER_ANSWER * SAMPLES - 1)) {
        aState.SkipWithError("wrong set published");
    }
    Report(aState, allocations);
}

void KestroAutoTraceDecodeLimit(benchmark::State& aState)
{
    KestroTest::ReplayStream stream(BuildSet());
    BenchVerot sensor(&stream);
    const std::vector<uint8_t>& bytes = stream.Bytes();
    const size_t answerSize = bytes.size() / ANSWERS;
    KestroConnection::TraceList& list = *sensor.GetResultTraces(0)->GetBuffer(0);
    const uint64_t before = KestroBenchAllocationCount();
    for (auto _ : aState) {
        for (uint32_t a = 0; a < ANSWERS; ++a) {
            const uint8_t* samples = bytes.data() + a * answerSize + SAMPLES_OFFSET;
            for (uint32_t t = 0; t < PER_ANSWER; ++t) {
                std::memcpy(list.mTraces[a * PER_ANSWER + t].mSamples.data(), samples + size_t{t} * SAMPLES * 2,
                            SAMPLES * 2);
            }
        }
        benchmark::DoNotOptimize(list.mTraces.data());
        benchmark::ClobberMemory();
    }
    Report(aState, KestroBenchAllocationCount() - before);
}

} // namespace

BENCHMARK(KestroAutoTraceDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(KestroAutoTraceDecodeLimit)->Unit(benchmark::kMillisecond);

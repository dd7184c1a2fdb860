// Pushed Fenwo trace messages decoded by KsPrvSensorFenwo::GetData from
// pre-built bytes (no socket): one raw trace message of 16 traces x 1024
// two-byte samples (32 KiB of samples) read from an in-memory stream, its
// trace element checked and copied into the traces of the set side, and the
// frame published (data mask: raw traces only, so every message swaps).
// Items are traces; bytes are the sample bytes.
//
// Pair: FenwoTraceMessage / FenwoTraceMessageLimit: GetData against the
// same message taken from the same stream into a receive buffer (the read
// any decoder needs), a memcpy of its sample bytes into the same trace
// storage, then the same swap. Targets: at least 500 MB/s of samples and at
// least 0.5 of the limit's rate.
#include "SimFenwoSensor.h"

#include "ReplayStream.h"
#include "ReplayStreamProtocol.h"

#include "connection/KsProtocolTavrix.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsPropertyIds.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensorFenwo.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t TRACES = 16;
constexpr uint32_t SAMPLES = 1024;
constexpr uint32_t TRACE_BYTES = SAMPLES * 2;
// Message header (8) and the trace element's header (8).
constexpr size_t SAMPLES_OFFSET = 16;

class BenchFenwo : public KestroDevice::KsPrvSensorFenwo
{
public:
    explicit BenchFenwo(KestroTest::ReplayStream* aStream)
        : KsPrvSensorFenwo(nullptr, false)
    {
        auto protocol = std::make_unique<KestroTest::ReplayStreamProtocol>(aStream);
        protocol->ForceElementHeaderV1(true);
        protocol->SetProtocolVersion(3);
        SetDataConnection(std::move(protocol));
        using Ids = KestroCore::KsPropertyIds;
        KestroCore::KsPropertiesContainer& c = *GetProperties();
        c.GetIntegerProperty(Ids::ID_HORIZONTAL_SEGMENTS)->ForceValueLocked(0, TRACES);
        c.GetIntegerProperty(ID_NUMBER_SAMPLE_MAX)->ForceValueLocked(0, SAMPLES);
        c.GetIntegerProperty(ID_TRACE_LENGTH)->ForceValueLocked(0, SAMPLES);
        SizeTraceResults();
        KsSensor::SetDataMask(PRV_DATA_RAW_TRACES);
    }
};

void Report(benchmark::State& aState)
{
    const auto traces = static_cast<int64_t>(aState.iterations()) * TRACES;
    aState.SetItemsProcessed(traces);
    aState.SetBytesProcessed(traces * TRACE_BYTES);
    aState.counters["messages_per_s"] =
        benchmark::Counter(static_cast<double>(aState.iterations()), benchmark::Counter::kIsRate);
}

void BM_FenwoTraceMessage(benchmark::State& aState)
{
    KestroTest::ReplayStream stream(KestroSim::SimFenwoSensor::BuildTraceMessage(false, 1, TRACES, SAMPLES));
    BenchFenwo sensor(&stream);
    for (auto _ : aState) {
        stream.Rewind();
        sensor.GetData();
    }
    KestroConnection::KsPrvResultTraces& traces = *sensor.GetResultTraces(0);
    if (traces.GetBuffer(1)->mTraceCount != TRACES || !traces.GetBuffer(1)->mTraces[TRACES - 1].mReceived) {
        aState.SkipWithError("traces not decoded");
    }
    Report(aState);
}
BENCHMARK(BM_FenwoTraceMessage);

void BM_FenwoTraceMessageLimit(benchmark::State& aState)
{
    KestroTest::ReplayStream stream(KestroSim::SimFenwoSensor::BuildTraceMessage(false, 1, TRACES, SAMPLES));
    BenchFenwo sensor(&stream);
    // The message taken from the same stream into a receive buffer, as the
    // data connection reads it, then its samples copied.
    std::vector<uint8_t> received(stream.Bytes().size());
    const uint8_t* samples = received.data() + SAMPLES_OFFSET;
    KestroConnection::KsPrvResultTraces& traces = *sensor.GetResultTraces(0);
    for (auto _ : aState) {
        stream.Rewind();
        if (stream.Take(received.data(), received.size()) != received.size()) {
            aState.SkipWithError("short message");
            break;
        }
        KestroConnection::TraceList& list = *traces.GetBuffer(0);
        for (uint32_t i = 0; i < TRACES; ++i) {
            std::memcpy(list.mTraces[i].mSamples.data(), samples + size_t{i} * TRACE_BYTES, TRACE_BYTES);
        }
        traces.GetResultBuffer()->Swap();
        benchmark::ClobberMemory();
    }
    Report(aState);
}
BENCHMARK(BM_FenwoTraceMessageLimit);

} // namespace

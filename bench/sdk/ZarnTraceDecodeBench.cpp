// Decoding a trace message that the Zarn pushes between a frame's echoes and
// states, into the private twin's trace provider. Items are messages
// (frames); bytes are sample bytes.
//
//   bench_sdk --benchmark_filter=ZarnTraceDecode --benchmark_counters_tabular=true
//
// A message holds 16 traces of 1,024 two-byte samples (32 KiB of samples),
// built once by the simulated Zarn's message builder and held by a protocol
// over those bytes (no device, no transfer: the message stays in the
// protocol's receive buffer).
// - ZarnTraceDecode: the header read (ReadRequest) and
//   KsPrvSensorZarn::ReadTraces: element checks, received flags, forced
//   trace length and count, the copy of each trace. Both sides of the double
//   buffer were sized by two published frames before the timed loop;
//   allocs_per_frame counts the allocations of the timed loop (the replaced
//   operator new of TraceWriterBench.cpp).
// - ZarnTraceDecodeLimit: the same header read and one memcpy of the same
//   32 KiB of samples into a trace-sized destination.
// - ZarnTraceCopyPerTrace: the same header read and the copy of each trace
//   into its own 2 KiB vector, the storage layout of the provider: what is
//   left of the decoding once the element checks and the provider's
//   bookkeeping are taken away.
// Target: bytes_per_second at least 0.5 x the limit's; allocs_per_frame 0.
// The machine's load moves the limit most (it runs in L2 cache); compare
// the medians of one run.
#include "SimulatedUsbZarn.h"
#include "connection/KsProtocolTavrix.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensorZarn.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

uint64_t KestroBenchAllocationCount();

namespace {

using KestroConnection::KsProtocolTavrix;
using KestroDevice::KsPrvSensorZarn;

constexpr uint32_t TRACES = 16;
constexpr uint32_t SAMPLES = 1024;
constexpr size_t SAMPLE_BYTES = size_t{TRACES} * SAMPLES * 2;

// The interface below the protocol: always open, never used.
class OpenInterface : public KestroConnection::KsConnection
{
public:
    OpenInterface()
        : KsConnection(nullptr, nullptr)
    {
    }
    void Connect() override {}
    void Disconnect() override {}
    bool IsConnected() const override { return true; }
};

// A protocol whose receive buffer holds one pushed message for good: every
// read delivers it again without copying.
class HeldMessage : public KsProtocolTavrix
{
public:
    explicit HeldMessage(const std::vector<uint8_t>& aMessage)
        : KsProtocolTavrix(nullptr, &mInterface)
        , mSize(static_cast<uint32_t>(aMessage.size()))
    {
        if (mSize > GetBufferSize()) {
            ResizeInternalBuffers(mSize);
        }
        std::memcpy(GetReceiveBuffer(), aMessage.data(), aMessage.size());
        SetConnected(true);
    }
    void ReadAnswer() override {}
    uint32_t Read(uint32_t /*aSize*/) override { return mSize; }

private:
    OpenInterface mInterface;
    uint32_t mSize;
};

struct TraceRig
{
    TraceRig()
        : message(KestroTest::SimulatedUsbZarn::TracesMessage(4, TRACES, SAMPLES, 7))
        , held(message)
        , sensor(nullptr, true)
    {
        sensor.GetResultTraces(0)->Init(KsPrvSensorZarn::TRACE_COUNT, 0);
        sensor.GetResultTraces(1)->Init(KsPrvSensorZarn::TRACE_COUNT, 0);
        // Both sides sized as a steady stream leaves them.
        for (int i = 0; i < 2; ++i) {
            held.ReadRequest();
            sensor.ReadTraces(held);
            sensor.SelectedTraces().GetResultBuffer()->Swap();
        }
    }

    std::vector<uint8_t> message;
    HeldMessage held;
    KsPrvSensorZarn sensor;
};

void Report(benchmark::State& aState)
{
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * SAMPLE_BYTES));
    aState.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(aState.iterations()), benchmark::Counter::kIsRate);
}

void ZarnTraceDecode(benchmark::State& aState)
{
    TraceRig rig;
    const uint64_t before = KestroBenchAllocationCount();
    for (auto _ : aState) {
        rig.held.ReadRequest();
        rig.sensor.ReadTraces(rig.held);
        benchmark::ClobberMemory();
    }
    const uint64_t allocations = KestroBenchAllocationCount() - before;
    const auto& list = *rig.sensor.SelectedTraces().GetBuffer(0);
    if (list.mTraceCount != TRACES || list.mTraceLength != SAMPLES ||
        list.mTraces[TRACES - 1].mSamples[SAMPLES - 1] !=
            KestroTest::SimulatedUsbZarn::TraceSample(7, TRACES - 1, SAMPLES - 1)) {
        aState.SkipWithError("traces not decoded");
    }
    Report(aState);
    aState.counters["allocs_per_frame"] =
        static_cast<double>(allocations) / static_cast<double>(std::max<int64_t>(aState.iterations(), 1));
}

void ZarnTraceDecodeLimit(benchmark::State& aState)
{
    TraceRig rig;
    std::vector<uint8_t> destination(SAMPLE_BYTES);
    for (auto _ : aState) {
        rig.held.ReadRequest();
        rig.held.ReadElement();
        rig.held.ReadElement();
        std::memcpy(destination.data(), rig.held.GetElementData(), SAMPLE_BYTES);
        benchmark::ClobberMemory();
    }
    Report(aState);
    aState.counters["allocs_per_frame"] = 0;
}

void ZarnTraceCopyPerTrace(benchmark::State& aState)
{
    TraceRig rig;
    std::vector<std::vector<uint16_t>> destination(TRACES, std::vector<uint16_t>(SAMPLES));
    for (auto _ : aState) {
        rig.held.ReadRequest();
        rig.held.ReadElement();
        rig.held.ReadElement();
        for (uint32_t i = 0; i < TRACES; ++i) {
            std::memcpy(destination[i].data(), rig.held.GetElementData() + i * SAMPLES * 2, SAMPLES * 2);
        }
        benchmark::ClobberMemory();
    }
    Report(aState);
}
BENCHMARK(ZarnTraceCopyPerTrace);
BENCHMARK(ZarnTraceDecode);
BENCHMARK(ZarnTraceDecodeLimit);

} // namespace

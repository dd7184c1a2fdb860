// CAN frames read from the adapter: frames/s through KsCanKomodo::Read (the
// library read, the conversion of the read record, dispatch to the sensor
// by identifier), the protocol's stream queue and PopStreamedFrame, against
// the stand-in adapter library on a bus that hands out the same streamed
// frame (8 data bytes) on every read. Items are frames, bytes their data.
//
// Pair: CanStreamedFrameRead / CanStreamedFrameReadLimit, the limit being a
// bare call of the stand-in's c_km_can_read on the same bus. Target ratio
// >= 0.25. A 1 Mbit/s bus carries at most about 8,000 frames/s, so the pair
// guards against allocation or logging per frame, not against speed.
#include "connection/KsCanFrame.h"
#include "connection/KsCanKomodo.h"
#include "connection/KsConnectionInfoCan.h"
#include "connection/KsKomodoLibrary.h"
#include "connection/KsProtocolCan.h"

#include "KomodoFakes.h"
#include "ScopedInstantWaits.h"
#include "SimCanBus.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace KestroConnection;

constexpr uint16_t RX = 0x740;
constexpr uint16_t BASE = 0x750;

// One Zarn sensor on an open adapter whose bus repeats a streamed frame.
struct StreamingBus {
    StreamingBus()
    {
        KsKomodoLibrary::SetSearchFolders({KestroTest::KomodoFakes::Folder("full")});
        KsKomodoLibrary::Functions();
        bus = KestroTest::KomodoFakes::LoadedBus();
        bus->Reset();
        {
            KestroTest::ScopedInstantWaits waits;
            adapter.Connect();
            protocol = std::make_unique<KsProtocolCan>(&info, &adapter, true);
        }
        bus->SetLogging(false);
        KestroSim::SimCanBus::Frame frame;
        frame.mId = BASE + 2;
        frame.mLength = 8;
        for (uint8_t i = 0; i < 8; ++i) {
            frame.mData[i] = uint8_t(0x11 * (i + 1));
        }
        bus->SetEndlessFrame(frame);
    }
    ~StreamingBus()
    {
        bus->SetEndlessFrame(std::nullopt);
        protocol.reset();
    }

    KsConnectionInfoCan info{CONNECTION_CAN, "CAN 0", 0, 0, 1000, BASE, RX, 1};
    KsCanKomodo adapter{&info, nullptr};
    std::unique_ptr<KsProtocolCan> protocol;
    KestroSim::SimCanBus* bus = nullptr;
};

void Report(benchmark::State& aState)
{
    aState.SetItemsProcessed(int64_t(aState.iterations()));
    aState.SetBytesProcessed(int64_t(aState.iterations()) * 8);
    aState.counters["frames_per_s"] = benchmark::Counter(double(aState.iterations()), benchmark::Counter::kIsRate);
}

void CanStreamedFrameRead(benchmark::State& aState)
{
    StreamingBus setup;
    uint64_t lost = 0;
    for (auto _ : aState) {
        setup.adapter.Read(&setup.adapter);
        const KsCanFrame frame = setup.protocol->PopStreamedFrame();
        lost += frame.IsEmpty() ? 1 : 0;
        benchmark::DoNotOptimize(frame);
    }
    Report(aState);
    aState.counters["lost"] = double(lost);
}
BENCHMARK(CanStreamedFrameRead);

void CanStreamedFrameReadLimit(benchmark::State& aState)
{
    StreamingBus setup;
    const auto read = KsKomodoLibrary::Functions().canRead;
    const int handle = setup.adapter.GetHandle();
    for (auto _ : aState) {
        km_can_read_record record{};
        uint8_t data[8];
        const int result = read(handle, &record, 8, data);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(data);
    }
    Report(aState);
}
BENCHMARK(CanStreamedFrameReadLimit);

} // namespace

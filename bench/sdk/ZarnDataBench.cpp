// Pushed Zarn data over USB, against the simulated USB Zarn on the fake USB
// bus (no real waiting). Items are echoes (96 per frame) or frames.
//
// Pairs:
// - ZarnProcessEchoes / ZarnProcessEchoesLimit: one pushed echoes message of
//   96 echoes in five elements (distance, amplitude, base, channel, flags)
//   read from the data channel and decoded into the frame's echo records,
//   against the same read followed by a plain strided copy of the same
//   5 x 96 values into echo records. Target ratio >= 0.5 and at most 5 us
//   per message. ZarnEchoesMessageRead is the read alone (queueing the
//   message on the fake bus and ReadRequest), to subtract from both.
// - ZarnGetDataFrame / ZarnGetDataFrameLimit: a whole frame through GetData
//   (echoes message, states message, coordinates, swap and NEW_DATA),
//   against the same two messages read through the data protocol and
//   decoded with the least work: the strided copy of the echo fields,
//   coordinates as three products per echo with a unit vector per channel
//   worked out beforehand, and every element of the states message copied
//   out. Reported in us per frame (frame_us).
#include "FakeUsbBus.h"
#include "ScopedInstantWaits.h"
#include "ScopedUsbBackend.h"
#include "SimulatedUsbZarn.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoUsb.h"
#include "connection/KsLibUsb.h"
#include "connection/KsProtocolTavrixUSB.h"
#include "core/KsEcho.h"
#include "device/KsDeviceFactory.h"
#include "device/KsSensorZarn.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace KestroConnection;
using KestroTest::SimulatedUsbZarn;

constexpr size_t ECHOES = 96;
constexpr size_t STATES_MESSAGES = 1024;

struct ZarnRig {
    ZarnRig()
    {
        KestroTest::ScopedInstantWaits waits;
        auto* info = new KsConnectionInfoUsb(CONNECTION_USB, "zarn", SimulatedUsbZarn::VENDOR_ID,
                                             SimulatedUsbZarn::PRODUCT_ID, 1, 5, "ZRN-0001",
                                             KsConnectionInfoUsb::IdentificationRecord{}, 0);
        KsConnection* stack = KsConnectionFactory::CreateConnection(info, nullptr, 0);
        zarn.reset(dynamic_cast<KestroDevice::KsSensorZarn*>(KestroDevice::KsDeviceFactory::CreateDevice(stack)));
        zarn->GetConstants();
        zarn->SetDataMask(3);
        // No bookkeeping of transfers in the timed loops.
        bus.SetRecording(false);
        usb = dynamic_cast<KsLibUsb*>(zarn->GetCommandProtocol()->GetLowerInterface());

        std::vector<SimulatedUsbZarn::Echo> frame;
        for (size_t i = 0; i < ECHOES; ++i) {
            frame.push_back({static_cast<int32_t>(500 + 13 * i), static_cast<uint32_t>(100 + i), 7,
                             static_cast<uint16_t>(i % 16), 0});
        }
        echoes = SimulatedUsbZarn::EchoesMessage(frame);
        for (size_t i = 0; i < STATES_MESSAGES; ++i) {
            states.push_back(SimulatedUsbZarn::StatesMessage(static_cast<uint32_t>(i + 1), 20.0f));
        }
    }
    ~ZarnRig() { zarn.reset(); }

    KestroTest::FakeUsbBus bus;
    KestroTest::ScopedUsbBackend installed{bus};
    SimulatedUsbZarn simulated{bus};
    std::unique_ptr<KestroDevice::KsSensorZarn> zarn;
    KsLibUsb* usb = nullptr;
    std::vector<uint8_t> echoes;
    std::vector<std::vector<uint8_t>> states;
};

void ZarnEchoesMessageRead(benchmark::State& aState)
{
    ZarnRig rig;
    KsProtocolTavrixUSB& data = *rig.zarn->GetDataProtocol();
    const int device = rig.simulated.GetDeviceIndex();
    for (auto _ : aState) {
        rig.bus.QueueIn(device, 0x82, rig.echoes);
        data.ReadRequest();
        benchmark::DoNotOptimize(data.GetRequestCode());
    }
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations() * ECHOES));
}

void ZarnProcessEchoes(benchmark::State& aState)
{
    ZarnRig rig;
    KsProtocolTavrixUSB& data = *rig.zarn->GetDataProtocol();
    const int device = rig.simulated.GetDeviceIndex();
    for (auto _ : aState) {
        rig.bus.QueueIn(device, 0x82, rig.echoes);
        data.ReadRequest();
        rig.zarn->ProcessEchoes();
        benchmark::ClobberMemory();
    }
    if (rig.zarn->GetResultEchoes()->GetEchoCount(0) != ECHOES) {
        aState.SkipWithError("echoes not decoded");
    }
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations() * ECHOES));
    aState.counters["messages_per_s"] = benchmark::Counter(static_cast<double>(aState.iterations()),
                                                           benchmark::Counter::kIsRate);
}

// The least decoding of an echoes message read into the data protocol: a
// plain strided copy of its five fields into echo records.
void CopyEchoFields(KsProtocolTavrixUSB& aData, std::vector<KsEcho>& aRecords)
{
    static constexpr size_t offsets[] = {offsetof(KsEcho, mDistance), offsetof(KsEcho, mAmplitude),
                                         offsetof(KsEcho, mBase), offsetof(KsEcho, mChannelIndex),
                                         offsetof(KsEcho, mFlags)};
    for (size_t field = 0; field < 5 && aData.ReadElement(); ++field) {
        const uint8_t* from = aData.GetElementData();
        auto* to = reinterpret_cast<uint8_t*>(aRecords.data()) + offsets[field];
        if (aData.GetElementSize() == 2) {
            for (size_t i = 0; i < ECHOES; ++i) {
                std::memcpy(to + i * sizeof(KsEcho), from + i * 2, 2);
            }
        } else {
            for (size_t i = 0; i < ECHOES; ++i) {
                std::memcpy(to + i * sizeof(KsEcho), from + i * 4, 4);
            }
        }
    }
}

void ZarnProcessEchoesLimit(benchmark::State& aState)
{
    ZarnRig rig;
    KsProtocolTavrixUSB& data = *rig.zarn->GetDataProtocol();
    const int device = rig.simulated.GetDeviceIndex();
    std::vector<KsEcho> records(ECHOES);
    for (auto _ : aState) {
        rig.bus.QueueIn(device, 0x82, rig.echoes);
        data.ReadRequest();
        CopyEchoFields(data, records);
        benchmark::ClobberMemory();
    }
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations() * ECHOES));
    aState.counters["messages_per_s"] = benchmark::Counter(static_cast<double>(aState.iterations()),
                                                           benchmark::Counter::kIsRate);
}

void ReportFrames(benchmark::State& aState)
{
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
    aState.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(aState.iterations()), benchmark::Counter::kIsRate);
    aState.counters["frame_us"] = benchmark::Counter(static_cast<double>(aState.iterations()) * 1e-6,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void ZarnGetDataFrame(benchmark::State& aState)
{
    ZarnRig rig;
    const int device = rig.simulated.GetDeviceIndex();
    size_t next = 0;
    int64_t frames = 0;
    for (auto _ : aState) {
        rig.bus.QueueIn(device, 0x82, rig.echoes);
        rig.bus.QueueIn(device, 0x82, rig.states[next]);
        next = (next + 1) % STATES_MESSAGES;
        rig.zarn->GetData();
        frames += rig.zarn->GetData() ? 1 : 0;
    }
    if (frames != static_cast<int64_t>(aState.iterations())) {
        aState.SkipWithError("a frame was not completed");
    }
    ReportFrames(aState);
}

void ZarnGetDataFrameLimit(benchmark::State& aState)
{
    ZarnRig rig;
    KsProtocolTavrixUSB& data = *rig.zarn->GetDataProtocol();
    const int device = rig.simulated.GetDeviceIndex();
    std::vector<KsEcho> records(ECHOES);
    // A unit vector per channel, worked out beforehand: the coordinates are
    // three products per echo.
    std::vector<std::array<float, 3>> unit(0x10000);
    for (size_t channel = 0; channel < unit.size(); ++channel) {
        const double theta = (static_cast<double>(channel % 16) - 7.5) * 3.0 * 3.14159265358979323846 / 180.0;
        unit[channel] = {static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta)), 0.0f};
    }
    std::vector<uint8_t> states(KsProtocolTavrix::INITIAL_BUFFER_SIZE);
    size_t next = 0;
    for (auto _ : aState) {
        rig.bus.QueueIn(device, 0x82, rig.echoes);
        rig.bus.QueueIn(device, 0x82, rig.states[next]);
        next = (next + 1) % STATES_MESSAGES;
        data.ReadRequest();
        CopyEchoFields(data, records);
        for (KsEcho& echo : records) {
            const auto& vector = unit[echo.mChannelIndex];
            const float metres = static_cast<float>(echo.mDistance) / 1000.0f;
            echo.mX = metres * vector[0];
            echo.mY = metres * vector[1];
            echo.mZ = metres * vector[2];
        }
        // The states message: every element's values taken out.
        data.ReadRequest();
        size_t offset = 0;
        while (data.ReadElement()) {
            const size_t bytes = size_t{data.GetElementSize()} * data.GetElementCount();
            if (offset + bytes <= states.size()) {
                std::memcpy(states.data() + offset, data.GetElementData(), bytes);
                offset += bytes;
            }
        }
        benchmark::DoNotOptimize(states.data());
        benchmark::ClobberMemory();
    }
    ReportFrames(aState);
}

} // namespace

BENCHMARK(ZarnEchoesMessageRead);
BENCHMARK(ZarnProcessEchoes);
BENCHMARK(ZarnProcessEchoesLimit);
BENCHMARK(ZarnGetDataFrame);
BENCHMARK(ZarnGetDataFrameLimit);

// Firmware and FPGA updates. Bytes are image bytes (the payload a user
// waits for); items are transactions (FPGA) or blocks (processor image).
//
// Pairs:
// - FpgaProgramming / FpgaProgrammingLimit (argument 0 plain, 1 compressed
//   data stream): a 4 MB image programmed by the engine in 59-byte SPI
//   transactions (command byte and 58 image bytes) against a protocol stub
//   that answers at once, against the same 59-byte transactions built and
//   sent directly through the same stub. Target: ratio >= 0.5 and >= 5 MB/s.
// - ProcessorImageUpdate / ProcessorImageUpdateLimit: a 4 MB processor image
//   with block length 4096 sent by UpdateFirmware (type 0: reset into the
//   loader, reconnection, transfer, end) to the simulated USB Zarn on the
//   fake USB bus, against bare KsLibUsb::Write calls of the same data
//   requests to the same simulated device, each followed by the reading of
//   its answer. Target ratio >= 0.7.
#include "FakeUsbBus.h"
#include "FpgaAlgorithmBuilder.h"
#include "ScopedInstantWaits.h"
#include "ScopedUsbBackend.h"
#include "SimulatedUsbZarn.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoUsb.h"
#include "connection/KsLibUsb.h"
#include "connection/KsProtocolTavrix.h"
#include "connection/KsProtocolTavrixUSB.h"
#include "connection/SSPIEmbed.h"
#include "core/KsIntegerProperty.h"
#include "device/KsDeviceFactory.h"
#include "device/KsSensorZarn.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using namespace KestroConnection;
using KestroTest::FpgaAlgorithmBuilder;
using KestroTest::SimulatedUsbZarn;

constexpr size_t IMAGE_SIZE = 4u * 1024u * 1024u;
constexpr size_t CHUNK = 58;

std::vector<uint8_t> MakeImage()
{
    std::vector<uint8_t> image(IMAGE_SIZE);
    for (size_t i = 0; i < image.size(); ++i) {
        // A quarter of erased (0xFF) runs, as FPGA images have.
        image[i] = (i / 4096) % 4 == 0 ? 0xFF : static_cast<uint8_t>(i * 31 + (i >> 9));
    }
    return image;
}

class NullInterface : public KsConnection
{
public:
    NullInterface()
        : KsConnection(nullptr, nullptr)
    {
    }
    void Connect() override {}
    void Disconnect() override {}
};

// Answers every request at once with an answer header without element.
class StubProtocol : public KsProtocolTavrix
{
public:
    explicit StubProtocol(KsConnection* aLower)
        : KsProtocolTavrix(nullptr, aLower)
    {
        SetConnected(true);
        std::memset(mAnswer, 0, sizeof(mAnswer));
        mAnswer[0] = 2;
        mAnswer[4] = 16;
        mAnswer[8] = 7;
    }
    void ReadAnswer() override { ReadPacketAnswer(true); }
    void Write(uint32_t aSize) override { mBytesSent += aSize; }
    uint32_t Read(uint32_t) override
    {
        std::memcpy(GetReceiveBuffer(), mAnswer, sizeof(mAnswer));
        return sizeof(mAnswer);
    }
    uint64_t mBytesSent = 0;

private:
    uint8_t mAnswer[16];
};

void FpgaProgramming(benchmark::State& aState)
{
    const bool compressed = aState.range(0) != 0;
    const std::vector<uint8_t> image = MakeImage();
    const size_t full = image.size() / CHUNK;
    const size_t rest = image.size() % CHUNK;
    FpgaAlgorithmBuilder b;
    b.Header();
    b.Repeat(full, [](FpgaAlgorithmBuilder& r) { r.SendBytes(8, {0x70}).SendData(CHUNK * 8).EndBlock(); });
    b.SendBytes(8, {0x70}).SendData(rest * 8).EndBlock();
    b.Exit();
    const std::vector<uint8_t> algorithm = b.Bytes();
    const std::vector<uint8_t> data =
        FpgaAlgorithmBuilder::SingleData(compressed, compressed ? FpgaAlgorithmBuilder::Frames(image, CHUNK) : image);

    NullInterface lower;
    StubProtocol protocol(&lower);
    KestroCore::KsIntegerProperty progress(KestroCore::KsProperty::CAT_OTHER, 0, 1, 0, 4, "progress", false);
    std::lock_guard<std::recursive_mutex> lock(SSPIEmbed::Mutex());
    SSPIEmbed::SetProtocol(&protocol);
    SSPIEmbed::SetProgress(&progress);
    // Run starts both streams over: the streams are stored once.
    SSPIEmbed::Init(algorithm.data(), static_cast<uint32_t>(algorithm.size()), data.data(),
                    static_cast<uint32_t>(data.size()));
    for (auto _ : aState) {
        if (SSPIEmbed::Run(SSPIEmbed::ANY_DEVICE_ID) != 2) {
            aState.SkipWithError("programming failed");
            break;
        }
    }
    SSPIEmbed::SetProtocol(nullptr);
    SSPIEmbed::SetProgress(nullptr);
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * image.size()));
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations() * (full + 1)));
    aState.counters["transactions_per_s"] =
        benchmark::Counter(static_cast<double>(aState.iterations() * (full + 1)), benchmark::Counter::kIsRate);
}
BENCHMARK(FpgaProgramming)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void FpgaProgrammingLimit(benchmark::State& aState)
{
    const std::vector<uint8_t> image = MakeImage();
    NullInterface lower;
    StubProtocol protocol(&lower);
    const uint8_t target = 2;
    uint8_t transaction[CHUNK + 1];
    transaction[0] = 0x70;
    size_t transactions = 0;
    for (auto _ : aState) {
        transactions = 0;
        for (size_t position = 0; position < image.size(); position += CHUNK) {
            const size_t length = std::min(CHUNK, image.size() - position);
            std::memcpy(transaction + 1, image.data() + position, length);
            protocol.StartRequest(7);
            protocol.AddElement(0x20, 1, 1, &target, 1);
            protocol.AddElement(3, static_cast<uint32_t>(length + 1), 1, transaction, 1);
            protocol.SendRequest();
            protocol.ReadAnswer();
            ++transactions;
        }
        benchmark::DoNotOptimize(protocol.mBytesSent);
    }
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * image.size()));
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations() * transactions));
    aState.counters["transactions_per_s"] =
        benchmark::Counter(static_cast<double>(aState.iterations() * transactions), benchmark::Counter::kIsRate);
}
BENCHMARK(FpgaProgrammingLimit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

struct LoaderRig {
    LoaderRig()
    {
        auto* info = new KsConnectionInfoUsb(CONNECTION_USB, "zarn", SimulatedUsbZarn::VENDOR_ID,
                                             SimulatedUsbZarn::PRODUCT_ID, 1, 5, "ZRN-0001",
                                             KsConnectionInfoUsb::IdentificationRecord{}, 0);
        KsConnection* stack = KsConnectionFactory::CreateConnection(info, nullptr, 0);
        zarn.reset(dynamic_cast<KestroDevice::KsSensorZarn*>(KestroDevice::KsDeviceFactory::CreateDevice(stack)));
        bus.SetRecording(false);
        simulated.SetLoaderBlockLength(4096);
    }
    ~LoaderRig() { zarn.reset(); }

    KestroTest::ScopedInstantWaits waits;
    KestroTest::FakeUsbBus bus;
    KestroTest::ScopedUsbBackend installed{bus};
    SimulatedUsbZarn simulated{bus};
    std::unique_ptr<KestroDevice::KsSensorZarn> zarn;
};

void ProcessorImageUpdate(benchmark::State& aState)
{
    LoaderRig rig;
    KestroDevice::KsFirmwareData data;
    data.mData = MakeImage();
    for (auto _ : aState) {
        rig.zarn->UpdateFirmware(0, data, nullptr, nullptr);
        aState.PauseTiming();
        rig.zarn->Connect();
        aState.ResumeTiming();
    }
    if (!rig.simulated.WasImageAccepted()) {
        aState.SkipWithError("image refused");
    }
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * data.mData.size()));
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations() * (data.mData.size() / 4096)));
}
BENCHMARK(ProcessorImageUpdate)->Unit(benchmark::kMillisecond)->Iterations(20);

void ProcessorImageUpdateLimit(benchmark::State& aState)
{
    LoaderRig rig;
    const std::vector<uint8_t> image = MakeImage();
    KsProtocolTavrixUSB* command = rig.zarn->GetCommandProtocol();
    auto* usb = dynamic_cast<KsLibUsb*>(command->GetLowerInterface());
    // The same data requests, built once: the limit is the transport alone.
    std::vector<std::vector<uint8_t>> requests;
    const uint8_t target = 1;
    for (size_t position = 0; position < image.size(); position += 4096) {
        command->StartRequest(7);
        command->AddElement(0x20, 1, 1, &target, 1);
        command->AddElement(3, 4096, 1, image.data() + position, 1);
        const uint8_t* bytes = command->GetSendBuffer();
        requests.emplace_back(bytes, bytes + command->GetRequestSize());
    }
    // The transfer start (outside the timing), so that the simulated loader
    // begins a new image each time as it does for the update.
    const uint8_t start = 1;
    command->StartRequest(7);
    command->AddElement(0x20, 1, 1, &target, 1);
    command->AddElement(0x01A7, 1, 1, &start, 1);
    const std::vector<uint8_t> startRequest(command->GetSendBuffer(),
                                            command->GetSendBuffer() + command->GetRequestSize());
    const int device = rig.simulated.GetDeviceIndex();
    const auto readAnswers = [&] {
        while (rig.bus.PendingIn(device, 0x81) > 0) {
            uint8_t sink[64];
            usb->Read(1, sink, sizeof(sink));
        }
    };
    for (auto _ : aState) {
        aState.PauseTiming();
        usb->Write(1, startRequest.data(), static_cast<uint32_t>(startRequest.size()));
        readAnswers();
        aState.ResumeTiming();
        for (const auto& request : requests) {
            usb->Write(1, request.data(), static_cast<uint32_t>(request.size()));
            // The answer of each request is read before the next request
            // goes out, as the update does: answers never pile up.
            readAnswers();
        }
    }
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * image.size()));
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations() * requests.size()));
}
BENCHMARK(ProcessorImageUpdateLimit)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

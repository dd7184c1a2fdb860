// Pushed Fenwo echo messages decoded by KsSensorFenwo::GetData from pre-built
// bytes (no socket): the message is read from an in-memory stream, its six
// elements (timestamp, distances, amplitudes, bases, channels, flags) are
// walked and copied into the echo records of the set side, and the frame is
// swapped. Items are values (5 per echo: distance, amplitude, base, channel,
// flags); bytes are the values' bytes (18 per echo). Messages of 96 echoes
// (16 segments x 6, the sensor's default capacity) and of 10,000 echoes.
//
// Pairs (same argument = echoes per message):
// - FenwoEchoDecode / FenwoEchoDecodeLimit: GetData with the coordinates left
//   out (the bench sensor's ComputeCartesianEchoes does nothing), against a
//   bare loop that copies the same values from the same message bytes into
//   the same records, sets the echo count and swaps. Targets: at least
//   50 M values/s and at least 0.5 of the limit's rate.
// - FenwoEchoFrame / FenwoEchoFrameLimit: the whole frame, with the
//   coordinates, against the same bare copy followed by the same coordinate
//   computation and swap. No target; it shows what a frame costs.
#include "SimFenwoSensor.h"

#include "ReplayStream.h"
#include "ReplayStreamProtocol.h"

#include "connection/KsConnection.h"
#include "connection/KsProtocolTavrix.h"
#include "connection/TxTimeoutException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsEcho.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensorFenwo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using KestroConnection::KsEcho;

constexpr uint32_t VALUES_PER_ECHO = 5;
constexpr uint32_t VALUE_BYTES_PER_ECHO = 4 + 4 + 4 + 2 + 4;
constexpr uint16_t ECHOES_PER_SEGMENT = 6;

using MessageStream = KestroTest::ReplayStream;
using StreamProtocol = KestroTest::ReplayStreamProtocol;

class BenchFenwo : public KestroDevice::KsSensorFenwo
{
public:
    BenchFenwo(MessageStream* aStream, uint32_t aEchoes, bool aCoordinates)
        : KsSensorFenwo(nullptr, false)
        , mCoordinates(aCoordinates)
    {
        auto protocol = std::make_unique<StreamProtocol>(aStream);
        protocol->ForceElementHeaderV1(true);
        protocol->SetProtocolVersion(3);
        SetDataConnection(std::move(protocol));
        // 16 horizontal segments of a 100-degree sensor, one row.
        using Ids = KestroCore::KsPropertyIds;
        GetProperties()->GetBitFieldProperty(Ids::ID_DEVICE_OPTIONS)->ForceValueLocked(0, 0x30);
        UpdateConstants();
        GetResultEchoes()->Init(65536, 2097152, aEchoes);
    }
    void ComputeCartesianEchoes() override
    {
        if (mCoordinates) {
            KsSensorFenwo::ComputeCartesianEchoes();
        }
    }
    void Coordinates() { KsSensorFenwo::ComputeCartesianEchoes(); }

private:
    bool mCoordinates;
};

struct Fixture
{
    Fixture(uint32_t aEchoes, bool aCoordinates)
        : mEchoes(aEchoes)
        , mStream(KestroSim::SimFenwoSensor::BuildEchoMessage(1, aEchoes, ECHOES_PER_SEGMENT))
        , mSensor(&mStream, aEchoes, aCoordinates)
    {
    }
    uint32_t mEchoes;
    MessageStream mStream;
    BenchFenwo mSensor;
};

void Report(benchmark::State& aState, uint32_t aEchoes)
{
    const auto values = static_cast<int64_t>(aState.iterations()) * aEchoes * VALUES_PER_ECHO;
    aState.SetItemsProcessed(values);
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * aEchoes * VALUE_BYTES_PER_ECHO);
    aState.counters["values_per_s"] = benchmark::Counter(static_cast<double>(values), benchmark::Counter::kIsRate);
    aState.counters["messages_per_s"] =
        benchmark::Counter(static_cast<double>(aState.iterations()), benchmark::Counter::kIsRate);
}

void DecodeThroughGetData(benchmark::State& aState, bool aCoordinates)
{
    const auto echoes = static_cast<uint32_t>(aState.range(0));
    Fixture fixture(echoes, aCoordinates);
    for (auto _ : aState) {
        fixture.mStream.Rewind();
        if (!fixture.mSensor.GetData()) {
            aState.SkipWithError("message not decoded");
            break;
        }
    }
    if (fixture.mSensor.GetResultEchoes()->GetEchoCount(1) != echoes) {
        aState.SkipWithError("wrong echo count");
    }
    Report(aState, echoes);
}

// The values of one element of the message: its data follow the 8-byte
// element header.
const uint8_t* ElementData(const std::vector<uint8_t>& aMessage, uint16_t aId)
{
    size_t offset = 8;
    while (offset + 8 <= aMessage.size()) {
        const uint16_t id = static_cast<uint16_t>(aMessage[offset] | (aMessage[offset + 1] << 8));
        const uint32_t count = static_cast<uint32_t>(aMessage[offset + 2] | (aMessage[offset + 3] << 8));
        uint32_t size = 0;
        std::memcpy(&size, aMessage.data() + offset + 4, 4);
        if (id == aId) {
            return aMessage.data() + offset + 8;
        }
        offset += 8 + static_cast<size_t>(count) * size;
    }
    throw std::logic_error("element missing from the message");
}

void BareCopy(benchmark::State& aState, bool aCoordinates)
{
    const auto echoes = static_cast<uint32_t>(aState.range(0));
    Fixture fixture(echoes, aCoordinates);
    const std::vector<uint8_t>& message = fixture.mStream.Bytes();
    const uint8_t* timestamp = ElementData(message, 0x1050);
    const uint8_t* distances = ElementData(message, 0x1084);
    const uint8_t* amplitudes = ElementData(message, 0x1083);
    const uint8_t* bases = ElementData(message, 0x1085);
    const uint8_t* channels = ElementData(message, 0x1087);
    const uint8_t* flags = ElementData(message, 0x1088);
    KestroConnection::KsResultEchoes& result = *fixture.mSensor.GetResultEchoes();
    for (auto _ : aState) {
        KsEcho* records = result.GetEchoes(0).Records().data();
        uint32_t stamp = 0;
        std::memcpy(&stamp, timestamp, 4);
        result.SetTimestamp(stamp);
        for (uint32_t i = 0; i < echoes; ++i) {
            std::memcpy(&records[i].mDistance, distances + 4 * i, 4);
        }
        for (uint32_t i = 0; i < echoes; ++i) {
            std::memcpy(&records[i].mAmplitude, amplitudes + 4 * i, 4);
        }
        for (uint32_t i = 0; i < echoes; ++i) {
            std::memcpy(&records[i].mBase, bases + 4 * i, 4);
        }
        for (uint32_t i = 0; i < echoes; ++i) {
            std::memcpy(&records[i].mChannelIndex, channels + 2 * i, 2);
        }
        for (uint32_t i = 0; i < echoes; ++i) {
            std::memcpy(&records[i].mFlags, flags + 4 * i, 4);
        }
        result.SetEchoCount(echoes);
        if (aCoordinates) {
            fixture.mSensor.Coordinates();
        }
        result.Swap();
        benchmark::ClobberMemory();
    }
    Report(aState, echoes);
}

void BM_FenwoEchoDecode(benchmark::State& aState)
{
    DecodeThroughGetData(aState, false);
}
BENCHMARK(BM_FenwoEchoDecode)->Arg(96)->Arg(10000);

void BM_FenwoEchoDecodeLimit(benchmark::State& aState)
{
    BareCopy(aState, false);
}
BENCHMARK(BM_FenwoEchoDecodeLimit)->Arg(96)->Arg(10000);

void BM_FenwoEchoFrame(benchmark::State& aState)
{
    DecodeThroughGetData(aState, true);
}
BENCHMARK(BM_FenwoEchoFrame)->Arg(96)->Arg(10000);

void BM_FenwoEchoFrameLimit(benchmark::State& aState)
{
    BareCopy(aState, true);
}
BENCHMARK(BM_FenwoEchoFrameLimit)->Arg(96)->Arg(10000);

} // namespace

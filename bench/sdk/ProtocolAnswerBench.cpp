// Parsing of a large answer of the request/answer protocol into properties:
// the echoes of one frame of 4,096 echoes (four fields, 16,384 values), sent
// either as one element per echo field (16,384 small elements) or as one
// array element per field.
// - ParseEchoAnswer: the answer read into the receive buffer, its header
//   checked, every element parsed into its property;
// - ParseEchoAnswerLimit: the same answer copied into the receive buffer and
//   each element's values copied to a destination of their own (offsets
//   found beforehand), the least any parser must move.
// Counters: frames_per_s (answers), values_per_s (echo field values),
// elements_per_s, and elements per answer.
#include "connection/KsConnection.h"
#include "connection/KsProtocolTavrix.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"

#include "TavrixMessage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

using KestroConnection::KsConnection;
using KestroConnection::KsProtocolTavrix;
using KestroCore::KsIntegerProperty;
using KestroCore::KsProperty;

constexpr uint32_t sEchoes = 4096;

class ConnectedInterface : public KsConnection
{
public:
    ConnectedInterface()
        : KsConnection(nullptr, nullptr)
    {
    }
    void Connect() override {}
    void Disconnect() override {}
    bool IsConnected() const override { return true; }
};

// Receives the same answer again and again, one packet per read.
class ReplayProtocol : public KsProtocolTavrix
{
public:
    ReplayProtocol(KsConnection* aInterface, std::vector<uint8_t> aAnswer)
        : KsProtocolTavrix(nullptr, aInterface)
        , mAnswer(std::move(aAnswer))
    {
        ResizeInternalBuffers(static_cast<uint32_t>(mAnswer.size()));
    }
    void ReadAnswer() override { ReadPacketAnswer(true); }
    uint32_t Read(uint32_t) override
    {
        const size_t size = std::min<size_t>(mAnswer.size(), GetBufferSize());
        std::memcpy(GetReceiveBuffer(), mAnswer.data(), size);
        return static_cast<uint32_t>(size);
    }

private:
    std::vector<uint8_t> mAnswer;
};

struct Field
{
    uint16_t deviceId;
    uint32_t size;
};
constexpr Field sFields[] = {{0x200, 4}, {0x201, 4}, {0x202, 4}, {0x203, 2}};

std::vector<uint8_t> BuildAnswer(bool aPerEcho, bool aV2, uint32_t& aElements)
{
    auto answer = KestroTest::TavrixMessage::Answer(0x0002, 0, aV2, aV2 ? 3 : 2);
    std::vector<uint8_t> values(sEchoes * 4);
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<uint8_t>(i * 31);
    }
    aElements = 0;
    if (aPerEcho) {
        for (uint32_t echo = 0; echo < sEchoes; ++echo) {
            for (const Field& field : sFields) {
                answer.Element(field.deviceId, 1, field.size, values.data() + echo * 4);
                ++aElements;
            }
        }
    } else {
        for (const Field& field : sFields) {
            answer.Element(field.deviceId, sEchoes, field.size, values.data());
            ++aElements;
        }
    }
    return answer.Bytes();
}

void SetCounters(benchmark::State& aState, uint32_t aElements)
{
    const auto frames = static_cast<double>(aState.iterations());
    aState.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    aState.counters["values_per_s"] =
        benchmark::Counter(frames * sEchoes * std::size(sFields), benchmark::Counter::kIsRate);
    aState.counters["elements_per_s"] = benchmark::Counter(frames * aElements, benchmark::Counter::kIsRate);
    aState.counters["elements"] = aElements;
    aState.SetItemsProcessed(static_cast<int64_t>(frames) * sEchoes * static_cast<int64_t>(std::size(sFields)));
}

void ParseEchoAnswer(benchmark::State& aState)
{
    const bool perEcho = aState.range(0) != 0;
    const bool v2 = aState.range(1) != 0;
    uint32_t elements = 0;
    ConnectedInterface interface;
    ReplayProtocol protocol(&interface, BuildAnswer(perEcho, v2, elements));
    protocol.SetProtocolVersion(v2 ? 3 : 2);
    protocol.Connect();

    KestroCore::KsPropertiesContainer container;
    uint32_t id = 0x900;
    for (const Field& field : sFields) {
        container.AddProperty(new KsIntegerProperty(KsProperty::CAT_OTHER, 0, id++, field.deviceId, field.size, "",
                                                    false));
    }

    for (auto _ : aState) {
        protocol.StartRequest(0x0002);
        protocol.ReadAnswer();
        protocol.ReadElementsToProperties(&container);
    }
    SetCounters(aState, elements);
}

void ParseEchoAnswerLimit(benchmark::State& aState)
{
    const bool perEcho = aState.range(0) != 0;
    const bool v2 = aState.range(1) != 0;
    uint32_t elements = 0;
    ConnectedInterface interface;
    ReplayProtocol protocol(&interface, BuildAnswer(perEcho, v2, elements));
    protocol.SetProtocolVersion(v2 ? 3 : 2);
    protocol.Connect();

    // Where the values of each element lie, found once.
    struct Values
    {
        size_t mOffset;
        size_t mBytes;
    };
    std::vector<Values> values;
    protocol.StartRequest(0x0002);
    protocol.ReadAnswer();
    while (protocol.ReadElement()) {
        values.push_back({static_cast<size_t>(protocol.GetElementData() - protocol.GetReceiveBuffer()),
                          size_t{protocol.GetElementCount()} * protocol.GetElementSize()});
    }
    std::vector<uint8_t> answer(protocol.GetReceiveBuffer(), protocol.GetReceiveBuffer() + protocol.GetBufferSize());
    std::vector<uint8_t> received(answer.size());
    size_t valueBytes = 0;
    for (const Values& element : values) {
        valueBytes += element.mBytes;
    }
    std::vector<uint8_t> destination(valueBytes);

    for (auto _ : aState) {
        std::memcpy(received.data(), answer.data(), answer.size());
        size_t at = 0;
        for (const Values& element : values) {
            std::memcpy(destination.data() + at, received.data() + element.mOffset, element.mBytes);
            at += element.mBytes;
        }
        benchmark::DoNotOptimize(destination.data());
    }
    SetCounters(aState, elements);
}

} // namespace

BENCHMARK(ParseEchoAnswer)
    ->ArgNames({"per_echo", "v2"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1});
BENCHMARK(ParseEchoAnswerLimit)
    ->ArgNames({"per_echo", "v2"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1});

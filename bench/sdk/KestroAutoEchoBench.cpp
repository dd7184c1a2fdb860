// A KestroAuto sensor's echo frame decoded by KsSensorKestroAuto::GetData
// from pre-built bytes (no socket): a frame of 10,000 echoes in 8 answers
// (V1 elements 0x1050, 0x2501, 0x2700-0x2704, 0x0004), read from an
// in-memory stream like the TCP data server's answers, checked, copied into
// the echo records of the set side and swapped. Items are values (5 per
// echo: channel, flags, amplitude, distance, echo time); bytes are the
// values' bytes (22 per echo). Each iteration gives the frame a new
// timestamp (patched into the same bytes) so that it is a new frame.
//
// Pair (same argument = echoes per frame):
// - KestroAutoEchoDecode / KestroAutoEchoDecodeLimit: GetData with the
//   coordinates left out (the bench sensor's ComputeCartesianEchoes does
//   nothing), against a bare loop that copies the same values from the same
//   answer bytes into the same records, sets the echo count and swaps.
//   Targets: at least 50 M values/s and at least 0.5 of the limit's rate.
#include "ReplayStream.h"
#include "ReplayStreamProtocol.h"
#include "SimKestroAutoSensor.h"

#include "connection/KsConnection.h"
#include "connection/KsProtocolTavrix.h"
#include "connection/TxTimeoutException.h"
#include "core/KsEcho.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensorVerot.h"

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
using KestroSim::SimKestroAutoSensor;

constexpr uint32_t VALUES_PER_ECHO = 5;
constexpr uint32_t VALUE_BYTES_PER_ECHO = 2 + 4 + 4 + 4 + 8;
constexpr uint32_t ANSWERS_PER_FRAME = 8;
constexpr uint16_t ECHOES_PER_CHANNEL = 4;
// Answer header (16) + element header (8): the frame timestamp's value.
constexpr size_t TIMESTAMP_OFFSET = 24;

// The answers' bytes, handed out again from the start after each Rewind.
class AnswerStream : public KestroTest::ReplayStream
{
public:
    explicit AnswerStream(const std::vector<std::vector<uint8_t>>& aAnswers)
        : ReplayStream(Concatenate(aAnswers))
    {
        size_t start = 0;
        for (const auto& answer : aAnswers) {
            mStarts.push_back(start);
            start += answer.size();
        }
    }
    // Starts again with a new frame timestamp in every answer.
    void Rewind(uint32_t aTimestamp)
    {
        ReplayStream::Rewind();
        for (size_t start : mStarts) {
            std::memcpy(MutableBytes().data() + start + TIMESTAMP_OFFSET, &aTimestamp, 4);
        }
    }
    const std::vector<size_t>& Starts() const { return mStarts; }

private:
    static std::vector<uint8_t> Concatenate(const std::vector<std::vector<uint8_t>>& aAnswers)
    {
        std::vector<uint8_t> bytes;
        for (const auto& answer : aAnswers) {
            bytes.insert(bytes.end(), answer.begin(), answer.end());
        }
        return bytes;
    }

    std::vector<size_t> mStarts;
};

using StreamProtocol = KestroTest::ReplayStreamProtocol;

class BenchVerot : public KestroDevice::KsSensorVerot
{
public:
    BenchVerot(AnswerStream* aStream, uint32_t aEchoes)
        : KsSensorKestroAuto(nullptr)
        , KsSensorVerot(nullptr, false)
    {
        auto protocol = std::make_unique<StreamProtocol>(aStream);
        protocol->ForceElementHeaderV1(true);
        SetDataProtocol(std::move(protocol), true);
        GetResultEchoes()->Init(65536, 256, aEchoes);
        GetResultEchoes()->Swap();
        // Echoes only; the mask is kept without a configuration connection.
        KsSensor::SetDataMask(KestroDevice::DATA_MASK_ECHOES);
    }
    ~BenchVerot() override { SetDataProtocol(nullptr, true); }
    void ComputeCartesianEchoes() override {}
};

struct Fixture
{
    explicit Fixture(uint32_t aEchoes)
        : mEchoes(aEchoes)
        , mStream(SimKestroAutoSensor::BuildEchoAnswers(
              SimKestroAutoSensor::MakeFrame(1, 1, aEchoes, ECHOES_PER_CHANNEL), ANSWERS_PER_FRAME))
        , mSensor(&mStream, aEchoes)
    {
    }
    uint32_t mEchoes;
    AnswerStream mStream;
    BenchVerot mSensor;
    uint32_t mTimestamp = 1;
};

void Report(benchmark::State& aState, uint32_t aEchoes)
{
    const auto values = static_cast<int64_t>(aState.iterations()) * aEchoes * VALUES_PER_ECHO;
    aState.SetItemsProcessed(values);
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * aEchoes * VALUE_BYTES_PER_ECHO);
    aState.counters["values_per_s"] = benchmark::Counter(static_cast<double>(values), benchmark::Counter::kIsRate);
    aState.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(aState.iterations()), benchmark::Counter::kIsRate);
}

void KestroAutoEchoDecode(benchmark::State& aState)
{
    const auto echoes = static_cast<uint32_t>(aState.range(0));
    Fixture fixture(echoes);
    for (auto _ : aState) {
        fixture.mStream.Rewind(++fixture.mTimestamp);
        if (!fixture.mSensor.GetData()) {
            aState.SkipWithError("frame not decoded");
            break;
        }
    }
    if (fixture.mSensor.GetResultEchoes()->GetEchoCount(1) != echoes ||
        fixture.mSensor.GetResultEchoes()->GetTimestamp(1) != fixture.mTimestamp) {
        aState.SkipWithError("wrong frame published");
    }
    Report(aState, echoes);
}

// Where an element's values start within one answer (V1 headers).
const uint8_t* ElementData(const uint8_t* aAnswer, size_t aSize, uint16_t aId, uint32_t& aCount)
{
    size_t offset = 16;
    while (offset + 8 <= aSize) {
        const uint16_t id = static_cast<uint16_t>(aAnswer[offset] | (aAnswer[offset + 1] << 8));
        const uint32_t count = static_cast<uint32_t>(aAnswer[offset + 2] | (aAnswer[offset + 3] << 8));
        uint32_t size = 0;
        std::memcpy(&size, aAnswer + offset + 4, 4);
        if (id == aId) {
            aCount = count;
            return aAnswer + offset + 8;
        }
        offset += 8 + static_cast<size_t>(count) * size;
    }
    throw std::logic_error("element missing from the answer");
}

void KestroAutoEchoDecodeLimit(benchmark::State& aState)
{
    const auto echoes = static_cast<uint32_t>(aState.range(0));
    Fixture fixture(echoes);
    struct Part
    {
        uint32_t mFirst;
        uint32_t mCount;
        const uint8_t* mChannels;
        const uint8_t* mFlags;
        const uint8_t* mAmplitudes;
        const uint8_t* mDistances;
        const uint8_t* mTimes;
    };
    std::vector<Part> parts;
    const std::vector<uint8_t>& bytes = fixture.mStream.Bytes();
    const std::vector<size_t>& starts = fixture.mStream.Starts();
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
        const uint8_t* answer = bytes.data() + starts[i];
        uint32_t count = 0;
        Part part{};
        const uint8_t* range = ElementData(answer, end - starts[i], 0x2501, count);
        std::memcpy(&part.mFirst, range, 4);
        std::memcpy(&part.mCount, range + 4, 4);
        part.mChannels = ElementData(answer, end - starts[i], 0x2700, count);
        part.mFlags = ElementData(answer, end - starts[i], 0x2701, count);
        part.mAmplitudes = ElementData(answer, end - starts[i], 0x2702, count);
        part.mDistances = ElementData(answer, end - starts[i], 0x2703, count);
        part.mTimes = ElementData(answer, end - starts[i], 0x2704, count);
        parts.push_back(part);
    }
    KestroConnection::KsResultEchoes& result = *fixture.mSensor.GetResultEchoes();
    for (auto _ : aState) {
        fixture.mStream.Rewind(++fixture.mTimestamp);
        KsEcho* records = result.GetEchoes(0).Records().data();
        uint32_t total = 0;
        for (const Part& part : parts) {
            KsEcho* record = records + part.mFirst;
            for (uint32_t i = 0; i < part.mCount; ++i) {
                std::memcpy(&record[i].mChannelIndex, part.mChannels + i * 2, 2);
                std::memcpy(&record[i].mFlags, part.mFlags + i * 4, 4);
                std::memcpy(&record[i].mAmplitude, part.mAmplitudes + i * 4, 4);
                std::memcpy(&record[i].mDistance, part.mDistances + i * 4, 4);
                std::memcpy(&record[i].mTimestamp, part.mTimes + i * 8, 8);
            }
            total += part.mCount;
        }
        result.SetEchoCount(total);
        result.SetTimestamp(fixture.mTimestamp);
        result.Swap();
        benchmark::DoNotOptimize(records);
    }
    if (result.GetEchoCount(1) != echoes) {
        aState.SkipWithError("wrong echo count");
    }
    Report(aState, echoes);
}

} // namespace

BENCHMARK(KestroAutoEchoDecode)->Arg(10000);
BENCHMARK(KestroAutoEchoDecodeLimit)->Arg(10000);

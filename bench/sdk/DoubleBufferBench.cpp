// Echo frame publication: the cost of a swap with its NEW_DATA emission while
// 0, 1 or 4 reader threads keep reading the get side, and the rate at which
// a producer fills and publishes frames of 4,096 echoes.
#include "core/KsResultEchoes.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

using KestroConnection::EchoBuffer;
using KestroConnection::KsEcho;
using KestroConnection::KsReadLock;
using KestroConnection::KsResultEchoes;
using KestroCore::KsObject;

namespace {

constexpr uint32_t kEchoes = 4096;

// Counts NEW_DATA, like the user interface's bridge does before it queues.
class NewDataCounter : public KsObject
{
public:
    void Callback(KsObject* /*aSender*/, SIGNALS aSignal, void* /*aExtraData*/) override
    {
        if (aSignal == NEW_DATA) {
            ++frames;
        }
    }
    uint64_t frames = 0;
};

// Reader threads that keep reading the valid echoes of the get side under
// the read lock, the way views do after NEW_DATA.
class Readers
{
public:
    Readers(KsResultEchoes& aEchoes, int aCount)
    {
        for (int i = 0; i < aCount; ++i) {
            mThreads.emplace_back([this, &aEchoes] {
                int64_t sum = 0;
                while (!mStop.load(std::memory_order_relaxed)) {
                    KsReadLock lock = aEchoes.GetBuffer()->GetReadLock(false);
                    for (const KsEcho& echo : aEchoes.GetEchoes(1).ValidRecords()) {
                        sum += echo.mDistance;
                    }
                }
                benchmark::DoNotOptimize(sum);
            });
        }
    }
    ~Readers()
    {
        mStop = true;
        for (std::thread& thread : mThreads) {
            thread.join();
        }
    }

private:
    std::atomic<bool> mStop{false};
    std::vector<std::thread> mThreads;
};

void FillFrame(KsResultEchoes& aEchoes, uint32_t aFrame, uint32_t aCount)
{
    EchoBuffer& frame = aEchoes.GetEchoes(0);
    KsEcho* records = frame.Records().data();
    for (uint32_t i = 0; i < aCount; ++i) {
        KsEcho& echo = records[i];
        echo.mDistance = static_cast<int32_t>(aFrame + i);
        echo.mAmplitude = i;
        echo.mBase = 0;
        echo.mChannelIndex = static_cast<uint16_t>(i & 0xFFFF);
        echo.mFlags = 1;
        echo.mTimestamp = aFrame;
        echo.mX = 1.0f;
        echo.mY = 2.0f;
        echo.mZ = 3.0f;
    }
    aEchoes.SetEchoCount(aCount);
    aEchoes.SetTimestamp(aFrame);
}

// Swap plus NEW_DATA emission; readers read a small frame of 64 echoes.
void BM_SwapWithNewData(benchmark::State& aState)
{
    KsResultEchoes echoes;
    echoes.Init(1000, 1, kEchoes);
    NewDataCounter counter;
    echoes.ConnectSignal(&counter, KsObject::NEW_DATA);
    FillFrame(echoes, 1, 64);
    echoes.Swap();
    FillFrame(echoes, 2, 64);

    Readers readers(echoes, static_cast<int>(aState.range(0)));
    for (auto _ : aState) {
        echoes.Swap();
    }
    aState.counters["readers"] = static_cast<double>(aState.range(0));
    aState.SetItemsProcessed(aState.iterations());
    benchmark::DoNotOptimize(counter.frames);
}
BENCHMARK(BM_SwapWithNewData)->Arg(0)->Arg(1)->Arg(4)->UseRealTime();

// A producer filling every field of 4,096 echoes, then publishing the frame.
void BM_FillAndPublish4096Echoes(benchmark::State& aState)
{
    KsResultEchoes echoes;
    echoes.Init(1000, 1, kEchoes);
    NewDataCounter counter;
    echoes.ConnectSignal(&counter, KsObject::NEW_DATA);
    uint32_t frame = 0;
    for (auto _ : aState) {
        FillFrame(echoes, ++frame, kEchoes);
        echoes.Swap();
    }
    aState.SetItemsProcessed(aState.iterations() * kEchoes);
    aState.counters["echoes/s"] =
        benchmark::Counter(static_cast<double>(aState.iterations()) * kEchoes, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FillAndPublish4096Echoes);

} // namespace

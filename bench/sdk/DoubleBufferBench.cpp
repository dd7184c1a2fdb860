// Echo frame publication through the double buffer of KsResultEchoes.
// - BM_SwapWithNewData: a swap with its NEW_DATA emission while 0, 1 or 4
//   reader threads read the get side (64 echoes) under the read guard and
//   then sleep 100 us, as views refreshing far faster than a screen would;
//   swaps per second and latency per swap. Limit: BM_SwapWithNewDataLimit,
//   the same layout around a std::shared_mutex taken exclusively to exchange
//   two pointers, then a callback: what any reader/writer-locked double
//   buffer must do.
// - BM_FillAndPublish4096Echoes: a producer filling every field of 4,096
//   echoes, then publishing the frame; frames/s and echoes/s. Limit:
//   BM_FillAndPublish4096EchoesLimit, the same fill of a plain array of
//   records without publishing.
#include "core/KsResultEchoes.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <thread>
#include <vector>

using KestroConnection::EchoBuffer;
using KestroConnection::KsEcho;
using KestroConnection::KsReadLock;
using KestroConnection::KsResultEchoes;
using KestroCore::KsObject;

namespace {

constexpr uint32_t kEchoes = 4096;
constexpr auto kReaderPause = std::chrono::microseconds(100);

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
                    {
                        KsReadLock lock = aEchoes.GetBuffer()->GetReadLock(false);
                        for (const KsEcho& echo : aEchoes.GetEchoes(1).ValidRecords()) {
                            sum += echo.mDistance;
                        }
                    }
                    std::this_thread::sleep_for(kReaderPause);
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

void SetFrameCounters(benchmark::State& aState)
{
    const auto frames = static_cast<double>(aState.iterations());
    aState.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    aState.counters["echoes_per_s"] = benchmark::Counter(frames * kEchoes, benchmark::Counter::kIsRate);
    aState.SetItemsProcessed(static_cast<int64_t>(frames) * kEchoes);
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
BENCHMARK(BM_SwapWithNewData)->Arg(0)->Arg(1)->Arg(4);

void BM_SwapWithNewDataLimit(benchmark::State& aState)
{
    std::shared_mutex mutex;
    std::vector<KsEcho> sides[2] = {std::vector<KsEcho>(64), std::vector<KsEcho>(64)};
    const std::vector<KsEcho>* get = &sides[0];
    const std::vector<KsEcho>* set = &sides[1];
    uint64_t frames = 0;
    const std::function<void()> callback = [&frames] { ++frames; };
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < aState.range(0); ++i) {
        readers.emplace_back([&] {
            int64_t sum = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                {
                    std::shared_lock<std::shared_mutex> lock(mutex);
                    for (const KsEcho& echo : *get) {
                        sum += echo.mDistance;
                    }
                }
                std::this_thread::sleep_for(kReaderPause);
            }
            benchmark::DoNotOptimize(sum);
        });
    }
    for (auto _ : aState) {
        {
            std::unique_lock<std::shared_mutex> lock(mutex);
            std::swap(get, set);
        }
        callback();
    }
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    aState.counters["readers"] = static_cast<double>(aState.range(0));
    aState.SetItemsProcessed(aState.iterations());
    benchmark::DoNotOptimize(frames);
}
BENCHMARK(BM_SwapWithNewDataLimit)->Arg(0)->Arg(1)->Arg(4);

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
    SetFrameCounters(aState);
}
BENCHMARK(BM_FillAndPublish4096Echoes);

void BM_FillAndPublish4096EchoesLimit(benchmark::State& aState)
{
    std::vector<KsEcho> records(kEchoes);
    uint32_t frame = 0;
    for (auto _ : aState) {
        ++frame;
        KsEcho* echoes = records.data();
        for (uint32_t i = 0; i < kEchoes; ++i) {
            KsEcho& echo = echoes[i];
            echo.mDistance = static_cast<int32_t>(frame + i);
            echo.mAmplitude = i;
            echo.mBase = 0;
            echo.mChannelIndex = static_cast<uint16_t>(i & 0xFFFF);
            echo.mFlags = 1;
            echo.mTimestamp = frame;
            echo.mX = 1.0f;
            echo.mY = 2.0f;
            echo.mZ = 3.0f;
        }
        benchmark::DoNotOptimize(echoes);
        benchmark::ClobberMemory();
    }
    SetFrameCounters(aState);
}
BENCHMARK(BM_FillAndPublish4096EchoesLimit);

} // namespace

// The sensor model's per-echo and per-frame paths.
//
// Pair: BM_DetectionFlagsFilter / BM_DetectionFlagsFilterLimit. The
// per-detection flag filter KsSensorBase::DetectionFlagsFilter, which views
// call once per echo, against two bare reads of the same two properties (the
// flag mask and the enable flag), each under its lock, and the same
// comparison. Items are filter decisions (one per echo). Target: at least
// 0.5 of the limit's rate.
//
// Pair: BM_FrameToMeasurementRate / BM_FrameToMeasurementRateLimit. A
// producer thread swaps echo frames (10 Hz timestamps) through the sensor's
// KsResultEchoes; its new-data signal crosses the result provider's bridge as
// a queued call to the model, whose UpdateMeasurementRate runs in the GUI
// (benchmark) thread and publishes the rate. The limit is a bare queued call
// (QMetaObject::invokeMethod, Qt::QueuedConnection) from the same producer
// thread to the same model. Both run in lock step: the producer hands over
// one frame, the GUI thread delivers the posted call and hands the turn
// back, so the figures are real time. Items are frames; latency is from
// just before the swap (or the post) to the end of the delivered call
// (median_ns, p99_ns, max_ns). Target: at least 0.5 of the limit's frame
// rate.

#include "ui/core/KsSensorBase.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsSensor.h"
#include "record/KsRecorder.h"

#include "core/KsFloatProperty.h"
#include "core/KsResultEchoes.h"

#include "ViewBenchApplication.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A sensor without device: the model only needs its properties and results.
class BenchSensor : public KestroDevice::KsSensor
{
public:
    BenchSensor()
        : KsSensor(nullptr, nullptr)
    {
    }
    void SetConfig() override {}
    bool GetEchoes() override { return false; }
    void GetStates() override {}
    void Reset(int, int, int) override {}
};

class BenchModel : public KsSensorBase
{
public:
    BenchModel()
        : KsSensorBase(std::make_unique<BenchSensor>())
    {
    }
    KsSensorUi* CreateSensorUi() override { return nullptr; }
    QString GetSensorTypeName() override { return {}; }
    unsigned GetTraceRange(unsigned) override { return 0; }
    void GetMemoryTypes(std::vector<uint8_t>&) override {}
    uint16_t GetSupportedVersion(int) override { return 0; }
    TxLongOperation* CreateUpdater(const QString&, unsigned char, unsigned) override { return nullptr; }
    QString GetUpdateFile(unsigned char) override { return {}; }
    int GetConfigFileSignature() override { return 0; }
    void Disconnect() override {}
    void PrepareReset(bool) override {}
    std::map<unsigned, KsKCResultProvider*> GetTraceProviders() override { return {}; }
    void ApplyProperties() override {}
    void CommitProperties() override {}
    std::unique_ptr<KestroRecord::KsRecorder> CreateRecorder(int) override { return nullptr; }
};

constexpr unsigned FLAG_PATTERNS = 64;

std::unique_ptr<BenchModel> MakeModel()
{
    auto model = std::make_unique<BenchModel>();
    auto* mask = model->GetUiProperties()->GetBitFieldProperty(0x180A);
    {
        auto lock = mask->Lock();
        mask->SetValue(0, 0xFFFF);
    }
    auto* enabled = model->GetUiProperties()->GetBoolProperty(0x180B);
    auto lock = enabled->Lock();
    enabled->SetValue(0, true);
    return model;
}

void BM_DetectionFlagsFilter(benchmark::State& aState)
{
    auto model = MakeModel();
    unsigned flags = 0;
    unsigned shown = 0;
    for (auto _ : aState) {
        shown += model->DetectionFlagsFilter(flags) ? 1 : 0;
        flags = (flags + 1) % FLAG_PATTERNS;
    }
    benchmark::DoNotOptimize(shown);
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["echoes_per_s"] = benchmark::Counter(double(aState.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DetectionFlagsFilter);

void BM_DetectionFlagsFilterLimit(benchmark::State& aState)
{
    auto model = MakeModel();
    const auto* mask = model->GetUiProperties()->GetBitFieldProperty(0x180A);
    const auto* enabled = model->GetUiProperties()->GetBoolProperty(0x180B);
    unsigned flags = 0;
    unsigned shown = 0;
    for (auto _ : aState) {
        uint32_t maskValue = 0;
        {
            auto lock = mask->Lock();
            maskValue = mask->Value(0);
        }
        bool on = false;
        {
            auto lock = enabled->Lock();
            on = enabled->Value(0);
        }
        const bool pass = on ? (flags & 1u) == (maskValue & 1u) : (flags & maskValue & ~1u) != 0;
        shown += pass ? 1 : 0;
        flags = (flags + 1) % FLAG_PATTERNS;
    }
    benchmark::DoNotOptimize(shown);
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["echoes_per_s"] = benchmark::Counter(double(aState.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DetectionFlagsFilterLimit);

// ---- Frames to the measured rate ---------------------------------------------

// The program's one widget application, whichever benchmark runs first: a
// core application made here would leave the view benchmarks of the same
// run without widgets.
bool EnsureApplication(benchmark::State& aState)
{
    return KestroBench::ViewBenchApplication::EnsureOffscreen(aState);
}

using Clock = std::chrono::steady_clock;

// The turn-taking of one producer thread and the GUI thread, and the
// latency samples.
class LockStep
{
public:
    // Runs aProduce(frame index) on the producer thread once per turn.
    template <typename Produce>
    void Run(benchmark::State& aState, Produce aProduce)
    {
        mStarts.assign(1024, Clock::time_point{});
        mSamples.clear();
        std::thread producer([&] {
            uint64_t frame = 0;
            for (;;) {
                mTurn.wait(frame);
                const uint64_t turn = mTurn.load();
                if (turn == kStop) {
                    return;
                }
                frame = turn;
                mStarts[frame % mStarts.size()] = Clock::now();
                aProduce(frame);
                mProduced.store(frame);
                mProduced.notify_one();
            }
        });
        uint64_t frame = 0;
        for (auto _ : aState) {
            ++frame;
            mTurn.store(frame);
            mTurn.notify_one();
            for (uint64_t seen = mProduced.load(); seen != frame; seen = mProduced.load()) {
                mProduced.wait(seen);
            }
            QCoreApplication::sendPostedEvents();
            const auto end = Clock::now();
            mSamples.push_back(
                std::chrono::duration_cast<std::chrono::nanoseconds>(end - mStarts[frame % mStarts.size()]).count());
        }
        mTurn.store(kStop);
        mTurn.notify_one();
        producer.join();
        QCoreApplication::sendPostedEvents();

        aState.SetItemsProcessed(aState.iterations());
        aState.counters["frames_per_s"] =
            benchmark::Counter(static_cast<double>(aState.iterations()), benchmark::Counter::kIsRate);
        if (!mSamples.empty()) {
            std::sort(mSamples.begin(), mSamples.end());
            const auto at = [this](double aQuantile) {
                return static_cast<double>(mSamples[static_cast<size_t>(aQuantile * (mSamples.size() - 1))]);
            };
            aState.counters["median_ns"] = at(0.5);
            aState.counters["p99_ns"] = at(0.99);
            aState.counters["max_ns"] = static_cast<double>(mSamples.back());
        }
    }

private:
    static constexpr uint64_t kStop = UINT64_MAX;
    std::atomic<uint64_t> mTurn{0};
    std::atomic<uint64_t> mProduced{0};
    std::vector<Clock::time_point> mStarts;
    std::vector<int64_t> mSamples;
};

constexpr uint32_t FRAME_PERIOD_MS = 100;

void BM_FrameToMeasurementRate(benchmark::State& aState)
{
    if (!EnsureApplication(aState))
        return;
    BenchModel model;
    KestroConnection::KsResultEchoes& echoes = *model.GetSDKSensor()->GetResultEchoes();
    echoes.Init(65536, 2097152, 96);
    LockStep().Run(aState, [&echoes](uint64_t aFrame) {
        echoes.SetTimestamp(static_cast<uint32_t>(aFrame * FRAME_PERIOD_MS));
        echoes.SetEchoCount(0);
        echoes.Swap();
    });
    // The calls reached the model: it measured the producer's 10 Hz.
    const auto* rate = model.GetUiProperties()->GetFloatProperty(0x500101);
    float measured = 0.0f;
    {
        auto lock = rate->Lock();
        measured = rate->Value(0);
    }
    if (aState.iterations() > 1 && (measured < 9.99f || measured > 10.01f)) {
        aState.SkipWithError("the model did not measure the frames");
    }
}
BENCHMARK(BM_FrameToMeasurementRate)->UseRealTime();

void BM_FrameToMeasurementRateLimit(benchmark::State& aState)
{
    if (!EnsureApplication(aState))
        return;
    BenchModel model;
    uint64_t delivered = 0;
    LockStep().Run(aState, [&model, &delivered](uint64_t) {
        QMetaObject::invokeMethod(
            &model, [&delivered] { ++delivered; }, Qt::QueuedConnection);
    });
    if (delivered != static_cast<uint64_t>(aState.iterations())) {
        aState.SkipWithError("queued calls lost");
    }
}
BENCHMARK(BM_FrameToMeasurementRateLimit)->UseRealTime();

} // namespace

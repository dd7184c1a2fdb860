// The per-detection flag filter of the sensor model: KsSensorBase::
// DetectionFlagsFilter, which views call once per echo. Items are filter
// decisions (one per echo).
//
// Pair: BM_DetectionFlagsFilter / BM_DetectionFlagsFilterLimit, two bare
// reads of the same two properties (the flag mask and the enable flag), each
// under its lock, and the same comparison.
// Target: BM_DetectionFlagsFilter at least 0.5 of the limit's rate.

#include "ui/core/KsSensorBase.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsSensor.h"

#include <benchmark/benchmark.h>

#include <memory>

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
    unsigned GetTraceRange() override { return 0; }
    void GetMemoryTypes(std::vector<uint8_t>&) override {}
    uint16_t GetSupportedVersion(int) override { return 0; }
    TxLongOperation* CreateUpdater(const QString&, unsigned char, unsigned) override { return nullptr; }
    QString GetUpdateFile(unsigned char) override { return {}; }
    int GetConfigFileSignature() override { return 0; }
    void Disconnect() override {}
    void PrepareReset(bool) override {}
    std::map<unsigned, KestroConnection::KsPrvResultTraces*> GetTraceProviders() override { return {}; }
    void ApplyProperties() override {}
    void CommitProperties() override {}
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

} // namespace

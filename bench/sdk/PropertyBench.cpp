// Speed of the numeric property kinds: value access under the property's
// recursive mutex and the text forms used by the editors.
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsProperty;

namespace {

KsIntegerProperty MakeInteger()
{
    return KsIntegerProperty(KsProperty::CAT_CONFIGURATION, KsProperty::F_EDITABLE, 0x2A, 0x10, 4, "Bench integer",
                             true);
}

KsFloatProperty MakeFloat(uint32_t aScale)
{
    return KsFloatProperty(KsProperty::CAT_CONFIGURATION, KsProperty::F_EDITABLE, 0xA3, 0x1000, 4, aScale, 3,
                           "Bench float");
}

// Every iteration stores a new value, so each one also emits VALUE_CHANGED
// (to no receiver).
void IntegerSetValueLocked(benchmark::State& aState)
{
    KsIntegerProperty property = MakeInteger();
    int64_t value = 0;
    for (auto _ : aState) {
        property.SetValueLocked(0, value);
        value = (value + 1) & 0xFFFF;
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(IntegerSetValueLocked);

void IntegerValueLocked(benchmark::State& aState)
{
    KsIntegerProperty property = MakeInteger();
    property.SetValueLocked(0, -123456);
    for (auto _ : aState) {
        benchmark::DoNotOptimize(property.ValueLocked(0));
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(IntegerValueLocked);

void IntegerGetStringValue(benchmark::State& aState)
{
    KsIntegerProperty property = MakeInteger();
    property.SetValueLocked(0, -123456);
    for (auto _ : aState) {
        benchmark::DoNotOptimize(property.GetStringValueLocked(0));
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(IntegerGetStringValue);

void IntegerSetStringValue(benchmark::State& aState)
{
    KsIntegerProperty property = MakeInteger();
    const std::string texts[] = {"-123456", "654321"};
    size_t i = 0;
    for (auto _ : aState) {
        property.SetStringValueLocked(0, texts[i]);
        i ^= 1;
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(IntegerSetStringValue);

// Argument: the scale (0: stored as float; 1000: raw device values).
void FloatSetValueLocked(benchmark::State& aState)
{
    KsFloatProperty property = MakeFloat(static_cast<uint32_t>(aState.range(0)));
    float value = 0.0f;
    for (auto _ : aState) {
        property.SetValueLocked(0, value);
        value = value < 1000.0f ? value + 0.25f : 0.0f;
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(FloatSetValueLocked)->Arg(0)->Arg(1000);

void FloatValueLocked(benchmark::State& aState)
{
    KsFloatProperty property = MakeFloat(static_cast<uint32_t>(aState.range(0)));
    property.SetValueLocked(0, 12.345f);
    for (auto _ : aState) {
        benchmark::DoNotOptimize(property.ValueLocked(0));
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(FloatValueLocked)->Arg(0)->Arg(1000);

void FloatGetStringValue(benchmark::State& aState)
{
    KsFloatProperty property = MakeFloat(static_cast<uint32_t>(aState.range(0)));
    property.SetValueLocked(0, 12.345f);
    for (auto _ : aState) {
        benchmark::DoNotOptimize(property.GetStringValueLocked(0));
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(FloatGetStringValue)->Arg(0)->Arg(1000);

void FloatSetStringValue(benchmark::State& aState)
{
    KsFloatProperty property = MakeFloat(static_cast<uint32_t>(aState.range(0)));
    const std::string texts[] = {"12.345", "-6.5"};
    size_t i = 0;
    for (auto _ : aState) {
        property.SetStringValueLocked(0, texts[i]);
        i ^= 1;
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(FloatSetStringValue)->Arg(0)->Arg(1000);

} // namespace

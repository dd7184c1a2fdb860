// Speed of the numeric property kinds: value access under the property's
// recursive mutex and the text forms used by the editors, in operations per
// second (items_per_second). Each benchmark has its limit right after it
// (<Name>Limit): the same value stored or loaded under a std::recursive_mutex,
// or the same text written or read with std::to_chars / std::from_chars.
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>

using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsProperty;

namespace {

// Builds the integer property that each integer benchmark uses with the same fixed arguments;
// every benchmark creates its own, so no state passes from one benchmark to the next.
KsIntegerProperty MakeInteger()
{
    return KsIntegerProperty(KsProperty::CAT_CONFIGURATION, KsProperty::F_EDITABLE, 0x2A, 0x10, 4, "Bench integer",
                             true);
}

// The scale comes from the benchmark argument, so one function covers both rows of each float
// benchmark.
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
        // The mask wraps the counter: 0xFFFF + 1 is 0x10000, and masked that is 0, so values stay
        // in 0..65535 and the int64_t never overflows.
        value = (value + 1) & 0xFFFF;
    }
    // One stored value per iteration, so items_per_second reads as stores per second.
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(IntegerSetValueLocked);
// A value stored under a recursive mutex.
void IntegerSetValueLockedLimit(benchmark::State& aState)
{
    std::recursive_mutex mutex;
    int64_t stored = 0;
    int64_t value = 0;
    for (auto _ : aState) {
        // The guard lives inside the loop body, so each iteration pays one lock and one unlock,
        // matching one locked property call.
        std::lock_guard<std::recursive_mutex> lock(mutex);
        stored = value;
        // Without this the store to a local that is never read could be dropped, and the limit
        // would time an empty loop.
        benchmark::DoNotOptimize(stored);
        value = (value + 1) & 0xFFFF;
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(IntegerSetValueLockedLimit);

void IntegerValueLocked(benchmark::State& aState)
{
    KsIntegerProperty property = MakeInteger();
    // Stored once before the loop, so the timed part is the locked read alone.
    property.SetValueLocked(0, -123456);
    for (auto _ : aState) {
        benchmark::DoNotOptimize(property.ValueLocked(0));
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(IntegerValueLocked);
void IntegerValueLockedLimit(benchmark::State& aState)
{
    std::recursive_mutex mutex;
    int64_t stored = -123456;
    // Marks the value as escaping before the loop, so the compiler cannot turn the reads inside
    // into a constant.
    benchmark::DoNotOptimize(stored);
    for (auto _ : aState) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        benchmark::DoNotOptimize(stored);
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(IntegerValueLockedLimit);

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
void IntegerGetStringValueLimit(benchmark::State& aState)
{
    const int64_t value = -123456;
    for (auto _ : aState) {
        // 24 bytes covers any int64_t: the longest text, -9223372036854775808, is 20 characters.
        char text[24];
        const auto result = std::to_chars(text, text + sizeof(text), value);
        // The limit builds a std::string from the written characters, up to result.ptr, so it also
        // pays the string construction that GetStringValueLocked's result implies.
        benchmark::DoNotOptimize(std::string(text, result.ptr));
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(IntegerGetStringValueLimit);

void IntegerSetStringValue(benchmark::State& aState)
{
    KsIntegerProperty property = MakeInteger();
    // Alternating two different texts makes every call parse a value that differs from the one
    // stored.
    const std::string texts[] = {"-123456", "654321"};
    size_t i = 0;
    for (auto _ : aState) {
        property.SetStringValueLocked(0, texts[i]);
        // Toggles the index 0, 1, 0, 1, … between the two texts.
        i ^= 1;
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(IntegerSetStringValue);
void IntegerSetStringValueLimit(benchmark::State& aState)
{
    const std::string texts[] = {"-123456", "654321"};
    size_t i = 0;
    for (auto _ : aState) {
        int64_t value = 0;
        // The result is not checked; both texts are valid decimal integers that fit in int64_t.
        std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), value);
        benchmark::DoNotOptimize(value);
        i ^= 1;
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(IntegerSetStringValueLimit);

// Argument: the scale (0: stored as float; 1000: raw device values).
void FloatSetValueLocked(benchmark::State& aState)
{
    // range(0) is 0 or 1000, as registered with Arg below.
    KsFloatProperty property = MakeFloat(static_cast<uint32_t>(aState.range(0)));
    float value = 0.0f;
    for (auto _ : aState) {
        property.SetValueLocked(0, value);
        // Steps of 0.25 are exact in binary, so there is no drift: 0, 0.25, …, 1000.0, then 1000.0
        // < 1000.0 fails and the value restarts at 0, giving 4,001 distinct values.
        value = value < 1000.0f ? value + 0.25f : 0.0f;
    }
    aState.SetItemsProcessed(aState.iterations());
}
// Each Arg adds one run, so this benchmark reports one row for scale 0 and one for scale 1000.
BENCHMARK(FloatSetValueLocked)->Arg(0)->Arg(1000);
void FloatSetValueLockedLimit(benchmark::State& aState)
{
    std::recursive_mutex mutex;
    float stored = 0.0f;
    float value = 0.0f;
    for (auto _ : aState) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        stored = value;
        benchmark::DoNotOptimize(stored);
        value = value < 1000.0f ? value + 0.25f : 0.0f;
    }
    aState.SetItemsProcessed(aState.iterations());
}
// The limit ignores range(0) and is registered with the same arguments only so that its rows line
// up with the benchmark's.
BENCHMARK(FloatSetValueLockedLimit)->Arg(0)->Arg(1000);

void FloatValueLocked(benchmark::State& aState)
{
    KsFloatProperty property = MakeFloat(static_cast<uint32_t>(aState.range(0)));
    // Set before the loop; with scale 1000 the same float goes through the scaled path.
    property.SetValueLocked(0, 12.345f);
    for (auto _ : aState) {
        benchmark::DoNotOptimize(property.ValueLocked(0));
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(FloatValueLocked)->Arg(0)->Arg(1000);
void FloatValueLockedLimit(benchmark::State& aState)
{
    std::recursive_mutex mutex;
    float stored = 12.345f;
    benchmark::DoNotOptimize(stored);
    for (auto _ : aState) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        benchmark::DoNotOptimize(stored);
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(FloatValueLockedLimit)->Arg(0)->Arg(1000);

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
// Three decimals, as the property shows them.
void FloatGetStringValueLimit(benchmark::State& aState)
{
    const float value = 12.345f;
    for (auto _ : aState) {
        char text[48];
        // With fixed format and precision 3, 12.345f is written as "12.345".
        const auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 3);
        benchmark::DoNotOptimize(std::string(text, result.ptr));
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(FloatGetStringValueLimit)->Arg(0)->Arg(1000);

void FloatSetStringValue(benchmark::State& aState)
{
    KsFloatProperty property = MakeFloat(static_cast<uint32_t>(aState.range(0)));
    // -6.5 is exact in binary; 12.345 is not, so the two texts cover both kinds of parse.
    const std::string texts[] = {"12.345", "-6.5"};
    size_t i = 0;
    for (auto _ : aState) {
        property.SetStringValueLocked(0, texts[i]);
        i ^= 1;
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(FloatSetStringValue)->Arg(0)->Arg(1000);
void FloatSetStringValueLimit(benchmark::State& aState)
{
    const std::string texts[] = {"12.345", "-6.5"};
    size_t i = 0;
    for (auto _ : aState) {
        float value = 0.0f;
        // The parse result is discarded; value keeps 0.0f only if the parse fails, which neither
        // text does.
        std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), value);
        benchmark::DoNotOptimize(value);
        i ^= 1;
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(FloatSetStringValueLimit)->Arg(0)->Arg(1000);

} // namespace

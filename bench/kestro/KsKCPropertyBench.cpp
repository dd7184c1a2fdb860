// Text of a value label: KsKCProperty::FormattedValue of one float element
// with a distance unit (format "%v %u", shown in feet, 2 decimals), as every
// value label does on every frame. Items are formatted values.
//
// Pair: BM_FormattedValue / BM_FormattedValueLimit, the bare library call
// QLocale().toString(value, 'f', decimals) of the same converted values.
// Target: BM_FormattedValue at least 0.3 of the limit's rate.

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsUnits.h"

#include "core/KsFloatProperty.h"

#include <QLocale>
#include <QString>

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>

using KestroCore::KsFloatProperty;
using KestroCore::KsProperty;

namespace {

constexpr size_t ELEMENT_COUNT = 64;
constexpr uint32_t DECIMALS = 2;

float ElementValue(size_t aIndex)
{
    return 0.5f + 1.37f * static_cast<float>(aIndex);
}

void SetUp()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    KsUnits::Initialize();
    KsUnits::SetUnit(1, 2); // feet: every value goes through the conversion
}

void BM_FormattedValue(benchmark::State& aState)
{
    SetUp();
    KsFloatProperty property(KsProperty::CAT_CONFIGURATION, KsProperty::F_EDITABLE, 0x200000, 0, 4, 0, DECIMALS,
                             "Detection range");
    property.SetCountLocked(ELEMENT_COUNT);
    for (size_t i = 0; i < ELEMENT_COUNT; ++i) {
        property.SetValueLocked(i, ElementValue(i));
    }
    KsKCProperty wrapper(&property);
    wrapper.SetDisplayName(QStringLiteral("Range"));
    wrapper.SetDisplayFormat(QStringLiteral("%v %u"));
    wrapper.SetUnitType(1);

    size_t index = 0;
    for (auto _ : aState) {
        QString text = wrapper.FormattedValue(index, false);
        benchmark::DoNotOptimize(text.constData());
        index = (index + 1) % ELEMENT_COUNT;
    }
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["values_per_s"] = benchmark::Counter(static_cast<double>(aState.iterations()),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FormattedValue);

void BM_FormattedValueLimit(benchmark::State& aState)
{
    SetUp();
    std::array<double, ELEMENT_COUNT> values {};
    for (size_t i = 0; i < ELEMENT_COUNT; ++i) {
        values[i] = static_cast<double>(KsUnits::Convert(1, ElementValue(i)));
    }

    size_t index = 0;
    for (auto _ : aState) {
        QString text = QLocale().toString(values[index], 'f', DECIMALS);
        benchmark::DoNotOptimize(text.constData());
        index = (index + 1) % ELEMENT_COUNT;
    }
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["values_per_s"] = benchmark::Counter(static_cast<double>(aState.iterations()),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FormattedValueLimit);

} // namespace

// The echo table (Raw Detections): one refresh of the table from a frame.
//
// Sizes (argument 0, 1, 2): S 16 channels x 8 echoes (128 echoes), M 256
// channels x 4 (1,024), L 64 x 16 channels x 4 (4,096); every echo passes
// the filters.
//
// Pair: BM_EchoTableRefresh / BM_EchoTableFillLimit. The dock refreshing its
// table from the frame (copy under the reader lock, filters, channel
// statistics, texts, items), capped (no channel list: 100 rows and the
// message row) and uncapped (a channel list that passes every echo: one row
// per echo), against filling the same QTableWidget (9 columns, updates off)
// with the same number of rows of nine items whose texts are ready-made.
// Items are rows (rows_per_s). Targets: at most 10 ms per capped refresh,
// at most 80 ms per 1,000 rows, and at most 2 times the limit. The counter
// lock_ms is the time the refresh held the echo buffer's reader lock (flag
// it above 10 ms).

#include "KsMatrixSensorFixture.h"

#include "ui/views/KsEchoForm.h"

#include "widgets/TxChannelSelector.h"

#include "FrameSizes.h"
#include "ViewBenchApplication.h"

#include <QApplication>
#include <QTableWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using Size = KestroBench::FrameSize;
constexpr const auto& kSizes = KestroBench::kFrameSizes;

std::chrono::milliseconds sClock{0};

unsigned EchoCount(const Size& aSize)
{
    return aSize.mH * aSize.mV * aSize.mPerChannel;
}

std::vector<KsTestEchoProducer::sEcho> Frame(const Size& aSize)
{
    std::vector<KsTestEchoProducer::sEcho> frame;
    const unsigned channels = aSize.mH * aSize.mV;
    for (unsigned echo = 0; echo < aSize.mPerChannel; ++echo)
        for (unsigned channel = 0; channel < channels; ++channel)
            frame.push_back({static_cast<uint16_t>(channel), 0.5f + static_cast<float>((channel * 7 + echo * 13) % 97),
                             100.0f + static_cast<float>(channel % 50), 1, 1000u + channel, 1.25f, -0.5f, 0.25f});
    return frame;
}

void BM_EchoTableRefresh(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOffscreen(aState))
        return;
    const Size size = kSizes[aState.range(0)];
    const bool capped = aState.range(1) != 0;
    KsMatrixSensorFixture::Options options;
    options.mHCount = size.mH;
    options.mVCount = size.mV;
    KsMatrixSensorFixture fixture(options);
    KsEchoForm::SetClock([]() { return sClock; });
    {
        KsEchoForm form(&fixture.Model(), nullptr);
        if (!capped)
            form.findChild<TxChannelSelector*>()->setText(QStringLiteral("1-%1").arg(size.mH * size.mV));
        fixture.Producer().Publish(Frame(size));
        QCoreApplication::processEvents();
        double lockSeconds = 0.0;
        for (auto _ : aState) {
            sClock += std::chrono::milliseconds(1000);
            form.EchoesNewData();
            lockSeconds += std::chrono::duration<double>(form.LastLockHold()).count();
        }
        const int rows = form.Table()->rowCount();
        aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * rows);
        aState.counters["rows"] = rows;
        aState.counters["rows_per_s"] =
            benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
        aState.counters["lock_ms"] = 1000.0 * lockSeconds / static_cast<double>(aState.iterations());
        aState.counters["echoes"] = EchoCount(size);
    }
    KsEchoForm::SetClock(nullptr);
}

void BM_EchoTableFillLimit(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOffscreen(aState))
        return;
    const Size size = kSizes[aState.range(0)];
    const bool capped = aState.range(1) != 0;
    const int rows = capped ? 101 : static_cast<int>(EchoCount(size));
    std::vector<QString> texts;
    for (int k = 0; k < rows * 9; ++k)
        texts.push_back(QString::number(1000.125 + k, 'f', 3));
    QTableWidget table(0, 9);
    for (auto _ : aState) {
        table.setUpdatesEnabled(false);
        table.setRowCount(0);
        table.setRowCount(rows);
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < 9; ++column)
                table.setItem(row, column, new QTableWidgetItem(texts[static_cast<size_t>(row * 9 + column)]));
        table.setUpdatesEnabled(true);
    }
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * rows);
    aState.counters["rows"] = rows;
    aState.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(BM_EchoTableRefresh)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->ArgNames({"size", "capped"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EchoTableFillLimit)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->ArgNames({"size", "capped"})
    ->Unit(benchmark::kMillisecond);

// The operation log fed and redrawn, in lines per second. Items are log
// lines; one iteration handles 10,000 lines of four text types (default,
// error and two registered ones, one line in eight of the error type).
//
// Pairs (target: the log at least 0.8 of its limit's rate):
// - BM_OperationLogAppend / BM_OperationLogAppendLimit: KsOperationLog::append
//   of each line into a fresh log, beside QTextEdit::append of the same lines
//   already formatted as the log formats them;
// - BM_OperationLogRecolor / BM_OperationLogRecolorLimit: the redraw the
//   colour dialog's Apply runs over the whole history, beside clearing a
//   QTextEdit and appending the same formatted lines.
#include "ui/views/KsOperationLog.h"
#include "ui/views/KsOperationLogColorPicker.h"

#include "ViewBenchApplication.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
constexpr int LINE_COUNT = 10000;

// The program's one widget application (offscreen), whichever benchmark
// runs first.
bool EnsureApplication(benchmark::State& aState)
{
    return KestroBench::ViewBenchApplication::EnsureOffscreen(aState);
}

struct Line
{
    QString mText;
    int mType;
};

const std::vector<Line>& Lines()
{
    static const std::vector<Line> lines = [] {
        std::vector<Line> result;
        result.reserve(LINE_COUNT);
        for (int i = 0; i < LINE_COUNT; ++i) {
            const int type = i % 8 == 7 ? KsOperationLog::ERROR_ID : i % 3;
            result.push_back({QStringLiteral("Step %1: wrote register 0x%2 <%3>").arg(i).arg(i * 7, 4, 16, QLatin1Char('0')).arg(type), type});
        }
        return result;
    }();
    return lines;
}

QColor ColorOf(int aType)
{
    switch (aType) {
    case KsOperationLog::ERROR_ID:
        return Qt::red;
    case 1:
        return Qt::blue;
    case 2:
        return Qt::darkGreen;
    default:
        return Qt::black;
    }
}

const std::vector<QString>& FormattedLines()
{
    static const std::vector<QString> lines = [] {
        std::vector<QString> result;
        for (const Line& line : Lines()) {
            result.push_back(QStringLiteral("<span style=color:\"%1\">").arg(ColorOf(line.mType).name())
                             + line.mText.toHtmlEscaped() + QStringLiteral("</span>"));
        }
        return result;
    }();
    return lines;
}

std::unique_ptr<KsOperationLog> NewLog()
{
    auto log = std::make_unique<KsOperationLog>();
    log->RegisterTextType(1, {QStringLiteral("Steps"), Qt::blue, true});
    log->RegisterTextType(2, {QStringLiteral("Values"), Qt::darkGreen, true});
    return log;
}

void Report(benchmark::State& aState)
{
    aState.SetItemsProcessed(aState.iterations() * LINE_COUNT);
    aState.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(aState.iterations() * LINE_COUNT), benchmark::Counter::kIsRate);
}

void BM_OperationLogAppend(benchmark::State& aState)
{
    if (!EnsureApplication(aState))
        return;
    Lines();
    for (auto _ : aState) {
        aState.PauseTiming();
        auto log = NewLog();
        aState.ResumeTiming();
        for (const Line& line : Lines()) {
            log->append(line.mText, line.mType);
        }
        aState.PauseTiming();
        log.reset();
        aState.ResumeTiming();
    }
    Report(aState);
}
BENCHMARK(BM_OperationLogAppend)->Unit(benchmark::kMillisecond);

void BM_OperationLogAppendLimit(benchmark::State& aState)
{
    if (!EnsureApplication(aState))
        return;
    FormattedLines();
    for (auto _ : aState) {
        aState.PauseTiming();
        auto edit = std::make_unique<QTextEdit>();
        edit->setReadOnly(true);
        aState.ResumeTiming();
        for (const QString& line : FormattedLines()) {
            edit->append(line);
        }
        aState.PauseTiming();
        edit.reset();
        aState.ResumeTiming();
    }
    Report(aState);
}
BENCHMARK(BM_OperationLogAppendLimit)->Unit(benchmark::kMillisecond);

void BM_OperationLogRecolor(benchmark::State& aState)
{
    if (!EnsureApplication(aState))
        return;
    auto log = NewLog();
    for (const Line& line : Lines()) {
        log->append(line.mText, line.mType);
    }
    log->ColorButton()->click();
    QPushButton* apply = log->ColorDialog()->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply);
    for (auto _ : aState) {
        apply->click();
    }
    Report(aState);
}
BENCHMARK(BM_OperationLogRecolor)->Unit(benchmark::kMillisecond);

void BM_OperationLogRecolorLimit(benchmark::State& aState)
{
    if (!EnsureApplication(aState))
        return;
    QTextEdit edit;
    edit.setReadOnly(true);
    for (auto _ : aState) {
        edit.clear();
        for (const QString& line : FormattedLines()) {
            edit.append(line);
        }
    }
    Report(aState);
}
BENCHMARK(BM_OperationLogRecolorLimit)->Unit(benchmark::kMillisecond);
} // namespace

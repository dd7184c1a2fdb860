// The 2D matrix view: one paint of a frame, and the part of it that holds the
// echo buffer's reader lock.
//
// Sizes (argument 0, 1, 2): S 16 x 1 channels with 8 echoes each, M 64 x 4
// with 4 each, L 64 x 16 with 4 each; distances spread over 0.5 to 49 m,
// coloured on the 0 to 50 m scale.
//
// Pair: BM_MatrixPaint / BM_MatrixPaintLimit. The matrix widget painting the
// frame into an 800 x 600 image (collection, colours, headers, grid) against
// a bare QPainter on the same image that fills the same background, the same
// black grid area, one rectangle per channel with its colour precomputed,
// and draws the same grid lines with the same pen and antialiasing. Items are
// frames (frames_per_s). Targets: at most 5 ms per frame at M and 20 ms at
// L, and at most 3 times the limit.
//
// Pair: BM_MatrixCollect / BM_MatrixCollectLimit. The collection of the
// cells under the reader lock (Ks2DMatrixWidget::CollectCells) against a
// bare loop that reads the same fields of the same echoes under the same
// lock. Items are echoes (echoes_per_s). Targets at L: at most 1 ms per
// frame and at most 2 times the limit.

#include "KsMatrixSensorFixture.h"

#include "ui/views/Ks2DMatrixForm.h"
#include "ui/views/Ks2DMatrixRules.h"
#include "ui/views/Ks2DMatrixWidget.h"

#include "ViewBenchApplication.h"

#include "core/KsResultEchoes.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

struct Size
{
    unsigned mH;
    unsigned mV;
    unsigned mPerChannel;
};
constexpr Size kSizes[] = {{16, 1, 8}, {64, 4, 4}, {64, 16, 4}};
constexpr float kHFov = 120.0f;
constexpr float kVFov = 30.0f;
constexpr int kWidth = 800;
constexpr int kHeight = 600;

float Distance(unsigned aChannel, unsigned aEcho)
{
    return 0.5f + static_cast<float>((aChannel * 7 + aEcho * 13) % 97) * 0.5f;
}

// A sensor of the size, one published frame, and a matrix of 800 x 600 over
// a dock whose colour map runs from 0 to 50 m.
class MatrixScene
{
public:
    explicit MatrixScene(const Size& aSize)
        : mSize(aSize)
        , mFixture(Options(aSize))
    {
        std::vector<KsTestEchoProducer::sEcho> frame;
        for (unsigned k = 0; k < aSize.mPerChannel; ++k) {
            for (unsigned channel = 0; channel < aSize.mH * aSize.mV; ++channel) {
                frame.push_back({static_cast<uint16_t>(channel), Distance(channel, k),
                                 static_cast<float>((channel * 3 + k * 5) % 200 + 1), 1, 0, 1.0f, 2.0f, 3.0f});
            }
        }
        mEchoCount = frame.size();
        mFixture.Producer().Publish(frame);
        mForm = std::make_unique<Ks2DMatrixForm>(&mFixture.Model(), nullptr);
        mForm->findChild<QDoubleSpinBox*>(QStringLiteral("SBMaxDistance"))->setValue(50.0);
        mMatrix = std::make_unique<Ks2DMatrixWidget>(mForm.get(), nullptr);
        mMatrix->UpdateSensorParams(kHFov, kVFov, aSize.mH, aSize.mV);
        mMatrix->resize(kWidth, kHeight);
        mImage = QImage(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    }

    static KsMatrixSensorFixture::Options Options(const Size& aSize)
    {
        KsMatrixSensorFixture::Options options;
        options.mHCount = aSize.mH;
        options.mVCount = aSize.mV;
        options.mHFov = kHFov;
        options.mVFov = kVFov;
        return options;
    }

    const Size mSize;
    KsMatrixSensorFixture mFixture;
    std::unique_ptr<Ks2DMatrixForm> mForm;
    std::unique_ptr<Ks2DMatrixWidget> mMatrix;
    QImage mImage;
    size_t mEchoCount = 0;
};

void FrameCounters(benchmark::State& aState)
{
    aState.SetItemsProcessed(aState.iterations());
    aState.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(aState.iterations()),
                                                         benchmark::Counter::kIsRate);
}

void BM_MatrixPaint(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOffscreen(aState))
        return;
    MatrixScene scene(kSizes[aState.range(0)]);
    for (auto _ : aState) {
        scene.mMatrix->render(&scene.mImage);
        benchmark::DoNotOptimize(scene.mImage.constBits());
    }
    FrameCounters(aState);
}
BENCHMARK(BM_MatrixPaint)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_MatrixPaintLimit(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOffscreen(aState))
        return;
    MatrixScene scene(kSizes[aState.range(0)]);
    const Size size = scene.mSize;
    const auto g = Ks2DMatrixRules::CellGeometry(kWidth, kHeight, size.mH, size.mV, kHFov / size.mH,
                                                 kVFov / size.mV, false);
    // One rectangle per channel in the colour of its nearest echo.
    std::vector<std::pair<QRectF, QColor>> cells;
    for (unsigned channel = 0; channel < size.mH * size.mV; ++channel) {
        float nearest = Distance(channel, 0);
        for (unsigned k = 1; k < size.mPerChannel; ++k)
            nearest = std::min(nearest, Distance(channel, k));
        const QRectF rect((channel % size.mH) * g.mCellWidth + g.mX0, (channel / size.mH) * g.mCellHeight + g.mY0,
                          g.mCellWidth, g.mCellHeight);
        cells.emplace_back(rect, Ks2DMatrixRules::ValueColor(nearest, 0.0, 50.0, false, false));
    }
    const QColor background = scene.mMatrix->palette().color(QPalette::Window);
    const QPen pen(QColor(60, 60, 60, 255));
    for (auto _ : aState) {
        QPainter painter(&scene.mImage);
        painter.fillRect(scene.mImage.rect(), background);
        painter.setPen(pen);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(QRectF(g.mX0, g.mY0, size.mH * g.mCellWidth, size.mV * g.mCellHeight), Qt::black);
        for (const auto& [rect, color] : cells)
            painter.fillRect(rect, color);
        for (unsigned k = 0; k <= size.mH; ++k)
            painter.drawLine(QPointF(k * g.mCellWidth + g.mX0, g.mY0),
                             QPointF(k * g.mCellWidth + g.mX0, g.mY0 + size.mV * g.mCellHeight));
        for (unsigned k = 0; k <= size.mV; ++k)
            painter.drawLine(QPointF(g.mX0, k * g.mCellHeight + g.mY0),
                             QPointF(g.mX0 + size.mH * g.mCellWidth, k * g.mCellHeight + g.mY0));
        painter.end();
        benchmark::DoNotOptimize(scene.mImage.constBits());
    }
    FrameCounters(aState);
}
BENCHMARK(BM_MatrixPaintLimit)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void EchoCounters(benchmark::State& aState, size_t aEchoes)
{
    const auto echoes = static_cast<double>(aState.iterations()) * static_cast<double>(aEchoes);
    aState.SetItemsProcessed(static_cast<int64_t>(echoes));
    aState.counters["echoes_per_s"] = benchmark::Counter(echoes, benchmark::Counter::kIsRate);
}

void BM_MatrixCollect(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOffscreen(aState))
        return;
    MatrixScene scene(kSizes[aState.range(0)]);
    for (auto _ : aState)
        scene.mMatrix->CollectCells();
    EchoCounters(aState, scene.mEchoCount);
}
BENCHMARK(BM_MatrixCollect)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_MatrixCollectLimit(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOffscreen(aState))
        return;
    MatrixScene scene(kSizes[aState.range(0)]);
    auto* echoes = scene.mFixture.Sensor().GetResultEchoes();
    for (auto _ : aState) {
        auto lock = echoes->GetBuffer()->GetReadLock(false);
        const auto records = echoes->GetEchoes(1).ValidRecords();
        const size_t count = std::min<size_t>(echoes->GetEchoCount(1), records.size());
        double sum = 0.0;
        for (size_t i = 0; i < count; ++i) {
            const auto& echo = records[i];
            sum += echoes->GetEchoDistance(i) + echoes->GetEchoAmplitude(i) + echo.mFlags + echo.mChannelIndex +
                   static_cast<double>(echo.mTimestamp) + echo.mX + echo.mY + echo.mZ;
        }
        benchmark::DoNotOptimize(sum);
    }
    EchoCounters(aState, scene.mEchoCount);
}
BENCHMARK(BM_MatrixCollectLimit)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

} // namespace

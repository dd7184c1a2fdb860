// The trace widget and the echoes graph: copying a trace frame, painting the
// traces, painting the detection marks, painting the echo arcs.
//
// Pair: BM_TraceUpdate / BM_TraceUpdateLimit. One frame of one trace kind,
// 32 channels x 2,048 samples, copied into the widget's traces under the
// trace buffer's reader lock (KsTraceWidget::StateNewData with the limits
// already set) against a bare memcpy of the same samples under the same
// lock. Items are samples (samples_per_s). Target: at most 2 ms per frame;
// the ratio is reported.
//
// Pair: BM_TracePaint / BM_TracePaintLimit. The whole widget (800 x 600)
// rendered into an image with 64 curves (32 channels x 2 kinds x 2,048
// samples, marks off) against a bare QPainter that fills the same image and
// draws the same 64 polylines (pixel points precomputed) with the same pens
// and antialiasing. Items are frames (frames_per_s). Targets: at most 30 ms
// per frame and at most 1.5 times the limit.
//
// Pair: BM_TraceMarks / BM_TraceMarksLimit. The widget's paint pass with the
// detection marks and labels only (collection under the echo lock, a line
// and a distance label per mark) against bare drawLine and drawText of the
// same marks at the same places with the same pens and fonts. Sizes
// (argument 0, 1, 2): S 16 channels x 8 echoes, M 256 x 4, L 1,024 x 4
// (4,096 marks). Items are marks (marks_per_s). Target: at most 1.5 times
// the limit.
//
// Pair: BM_EchoesGraphPaint / BM_EchoesGraphPaintLimit. The echoes graph's
// paint pass (600 x 600) against bare drawArc of the same arcs with the same
// pen. Sizes: S 32 segments x 8 echoes, M 256 x 4. Items are echoes
// (echoes_per_s). Targets: at most 5 ms at S and at most 2 times the limit.

#include "KsMatrixSensorFixture.h"
#include "KsTraceSensorFixture.h"

#include "ui/views/KsEchoesGraph.h"
#include "ui/views/KsTraceWidget.h"

#include "graph/TxLayer.h"

#include "ViewBenchApplication.h"

#include "core/KsBuffer.h"

#include <QApplication>
#include <QImage>
#include <QLocale>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace {

constexpr unsigned kChannels = 32;
constexpr uint32_t kSamples = 2048;
constexpr int kWidth = 800;
constexpr int kHeight = 600;

void Rate(benchmark::State& aState, double aPerIteration, const char* aName)
{
    const double items = static_cast<double>(aState.iterations()) * aPerIteration;
    aState.SetItemsProcessed(static_cast<int64_t>(items));
    aState.counters[aName] = benchmark::Counter(items, benchmark::Counter::kIsRate);
}

// Opens the paint pass of the graph views to the benchmark: the pass that
// the widget runs at every paint, into a painter of the benchmark's.
class BenchTraceWidget : public KsTraceWidget
{
public:
    void PaintInto(QPainter& aPainter)
    {
        mContext.SetPainter(&aPainter);
        PaintGraph();
        mContext.SetPainter(nullptr);
    }
};

class BenchEchoesGraph : public KsEchoesGraph
{
public:
    BenchEchoesGraph()
        : KsEchoesGraph(nullptr)
    {
    }
    void PaintInto(QPainter& aPainter)
    {
        mContext.SetPainter(&aPainter);
        PaintGraph();
        mContext.SetPainter(nullptr);
    }
    const float* BoundaryX() const { return Xs(); }
    const float* BoundaryY() const { return Ys(); }
};

// A sensor of aChannels channels with one frame of both kinds published, a
// widget of 800 x 600 over it that received them, and an image to paint into.
class TraceScene
{
public:
    TraceScene(unsigned aChannels, uint32_t aSamples, unsigned aEchoesPerChannel)
        : mFixture(Options(aChannels, aSamples))
        , mImage(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied)
    {
        std::vector<KsTestTraceProducer::sTrace> frame;
        for (unsigned c = 0; c < aChannels; ++c) {
            std::vector<uint16_t> samples(aSamples);
            for (uint32_t k = 0; k < aSamples; ++k)
                samples[k] = static_cast<uint16_t>(
                    2000.0 + 1500.0 * std::sin(0.01 * static_cast<double>(k) + 0.3 * static_cast<double>(c)));
            frame.push_back({std::move(samples)});
        }
        mFixture.Raw().Publish(frame);
        mFixture.Filtered().Publish(frame);
        std::vector<KsTestEchoProducer::sEcho> echoes;
        for (unsigned c = 0; c < aChannels; ++c) {
            for (unsigned e = 0; e < aEchoesPerChannel; ++e)
                echoes.push_back({static_cast<uint16_t>(c), 1.0f + static_cast<float>((c * 7 + e * 13) % 90) * 0.1f,
                                  100.0f + static_cast<float>(e) * 50.0f, (c + e) % 5 == 0 ? 0u : 1u});
        }
        mEchoCount = echoes.size();
        if (!echoes.empty())
            mFixture.Echoes().Publish(echoes);
        mWidget.resize(kWidth, kHeight);
        mWidget.SetFlags(8 | 16);
        mWidget.SetSensor(&mFixture.Model());
        mWidget.StateNewData(8);
        mWidget.StateNewData(16);
        // A first render computes the layout and the pixel points.
        mWidget.render(&mImage);
    }

    static KsTraceSensorOptions Options(unsigned aChannels, uint32_t aSamples)
    {
        KsTraceSensorOptions options;
        options.mChannels = aChannels;
        options.mMaxLength = aSamples;
        options.mStep = 0.05f;
        options.mMaxEchoesPerSegment = 8;
        return options;
    }

    KsTraceSensorFixture mFixture;
    BenchTraceWidget mWidget;
    QImage mImage;
    size_t mEchoCount = 0;
};

// ---- Frame copy ---------------------------------------------------------------------------

void BM_TraceUpdate(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOffscreen(aState))
        return;
    TraceScene scene(kChannels, kSamples, 0);
    scene.mWidget.SetShowDetections(false);
    for (auto _ : aState) {
        scene.mWidget.StateNewData(8);
        benchmark::DoNotOptimize(scene.mWidget.Traces()[0]->mPoints.data());
    }
    Rate(aState, static_cast<double>(kChannels) * kSamples, "samples_per_s");
}
BENCHMARK(BM_TraceUpdate)->Unit(benchmark::kMicrosecond);

void BM_TraceUpdateLimit(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOffscreen(aState))
        return;
    TraceScene scene(kChannels, kSamples, 0);
    KestroConnection::KsPrvResultTraces& traces = scene.mFixture.Raw().Traces();
    std::vector<std::vector<uint16_t>> copies(kChannels, std::vector<uint16_t>(kSamples));
    for (auto _ : aState) {
        auto lock = traces.GetResultBuffer()->GetReadLock(false);
        const KestroConnection::TraceList* list = traces.GetBuffer(1);
        for (unsigned c = 0; c < kChannels; ++c)
            std::memcpy(copies[c].data(), list->mTraces[c].mSamples.data(), list->mTraceLength * sizeof(uint16_t));
        benchmark::DoNotOptimize(copies[0].data());
        benchmark::ClobberMemory();
    }
    Rate(aState, static_cast<double>(kChannels) * kSamples, "samples_per_s");
}
BENCHMARK(BM_TraceUpdateLimit)->Unit(benchmark::kMicrosecond);

// ---- Trace paint --------------------------------------------------------------------------

// All curves zoomed to fit, no detection marks, rendered once.
std::unique_ptr<TraceScene> CurveScene()
{
    auto scene = std::make_unique<TraceScene>(kChannels, kSamples, 0);
    scene->mWidget.SetShowDetections(false);
    scene->mWidget.ZoomAll();
    scene->mWidget.render(&scene->mImage);
    return scene;
}

void BM_TracePaint(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOffscreen(aState))
        return;
    auto scenePointer = CurveScene();
    TraceScene& scene = *scenePointer;
    for (auto _ : aState) {
        scene.mWidget.render(&scene.mImage);
        benchmark::DoNotOptimize(scene.mImage.constBits());
    }
    Rate(aState, 1.0, "frames_per_s");
}
BENCHMARK(BM_TracePaint)->Unit(benchmark::kMillisecond);

void BM_TracePaintLimit(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOffscreen(aState))
        return;
    auto scenePointer = CurveScene();
    TraceScene& scene = *scenePointer;
    // The same curves at the same pixels with the same pens.
    std::vector<std::pair<QPen, std::vector<QPointF>>> curves;
    for (const auto& trace : scene.mWidget.Traces())
        curves.emplace_back(scene.mWidget.Context().Layer(trace->mColorIndex).Pen(), trace->mPixelPoints);
    const QRect area(scene.mWidget.Context().LeftMargin(), scene.mWidget.Context().TopMargin(),
                     scene.mWidget.Context().GraphWidth(), scene.mWidget.Context().GraphHeight());
    for (auto _ : aState) {
        QPainter painter(&scene.mImage);
        painter.fillRect(scene.mImage.rect(), Qt::black);
        painter.setClipRect(area);
        painter.setRenderHint(QPainter::Antialiasing);
        for (const auto& [pen, points] : curves) {
            painter.setPen(pen);
            painter.drawPolyline(points.data(), static_cast<int>(points.size()));
        }
        painter.end();
        benchmark::DoNotOptimize(scene.mImage.constBits());
    }
    Rate(aState, 1.0, "frames_per_s");
}
BENCHMARK(BM_TracePaintLimit)->Unit(benchmark::kMillisecond);

// ---- Detection marks ----------------------------------------------------------------------

struct MarkSize
{
    unsigned mChannels;
    unsigned mPerChannel;
};
constexpr MarkSize kMarkSizes[] = {{16, 8}, {256, 4}, {1024, 4}};

// Traces received but not shown: the pass draws the marks alone.
std::unique_ptr<TraceScene> MarkScene(const MarkSize& aSize)
{
    auto scene = std::make_unique<TraceScene>(aSize.mChannels, 16, aSize.mPerChannel);
    scene->mWidget.SetFlags(0);
    QPainter painter(&scene->mImage);
    scene->mWidget.PaintInto(painter);
    return scene;
}

void BM_TraceMarks(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOffscreen(aState))
        return;
    auto scene = MarkScene(kMarkSizes[aState.range(0)]);
    const size_t marks = scene->mWidget.DrawnDetections().size();
    for (auto _ : aState) {
        QPainter painter(&scene->mImage);
        scene->mWidget.PaintInto(painter);
        painter.end();
        benchmark::DoNotOptimize(scene->mImage.constBits());
    }
    Rate(aState, static_cast<double>(marks), "marks_per_s");
}
BENCHMARK(BM_TraceMarks)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_TraceMarksLimit(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOffscreen(aState))
        return;
    auto scene = MarkScene(kMarkSizes[aState.range(0)]);
    const std::vector<KsTraceWidget::Detection> marks = scene->mWidget.DrawnDetections();
    const TxGrafContext& context = scene->mWidget.Context();
    const QRect area(context.LeftMargin(), context.TopMargin(), context.GraphWidth(), context.GraphHeight());
    const QLocale locale;
    std::vector<QString> labels;
    for (const auto& mark : marks)
        labels.push_back(locale.toString(mark.distance, 'f', 3));
    for (auto _ : aState) {
        QPainter painter(&scene->mImage);
        painter.setClipRect(area);
        painter.setRenderHint(QPainter::Antialiasing);
        for (size_t k = 0; k < marks.size(); ++k) {
            const auto& mark = marks[k];
            painter.setPen(context.Layer(mark.channel % 16).Pen());
            painter.drawLine(mark.x, mark.y, mark.x, mark.y - 5);
            const TxLayer& text = context.Layer(mark.valid ? 32 : 1);
            painter.setPen(text.Pen());
            painter.setFont(*text.Font());
            painter.drawText(mark.x - 8, mark.y - 6, labels[k]);
        }
        painter.end();
        benchmark::DoNotOptimize(scene->mImage.constBits());
    }
    Rate(aState, static_cast<double>(marks.size()), "marks_per_s");
}
BENCHMARK(BM_TraceMarksLimit)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// ---- Echoes graph -------------------------------------------------------------------------

struct ArcSize
{
    unsigned mSegments;
    unsigned mPerSegment;
};
constexpr ArcSize kArcSizes[] = {{32, 8}, {256, 4}};

class GraphScene
{
public:
    explicit GraphScene(const ArcSize& aSize)
        : mFixture(Options(aSize))
        , mImage(600, 600, QImage::Format_ARGB32_Premultiplied)
    {
        std::vector<KsTestEchoProducer::sEcho> echoes;
        for (unsigned s = 0; s < aSize.mSegments; ++s) {
            for (unsigned e = 0; e < aSize.mPerSegment; ++e)
                echoes.push_back({static_cast<uint16_t>(s), 2.0f + static_cast<float>((s * 7 + e * 11) % 45),
                                  10.0f + static_cast<float>(e)});
        }
        mEchoCount = echoes.size();
        mFixture.Producer().Publish(echoes);
        mGraph.resize(600, 600);
        mGraph.SetSensor(&mFixture.Model());
        mGraph.render(&mImage);
    }

    static KsMatrixSensorFixture::Options Options(const ArcSize& aSize)
    {
        KsMatrixSensorFixture::Options options;
        options.mHCount = aSize.mSegments;
        options.mVCount = 1;
        options.mHFov = 120.0f;
        options.mDetectionRange = 50.0f;
        return options;
    }

    KsMatrixSensorFixture mFixture;
    BenchEchoesGraph mGraph;
    QImage mImage;
    size_t mEchoCount = 0;
};

void BM_EchoesGraphPaint(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOffscreen(aState))
        return;
    GraphScene scene(kArcSizes[aState.range(0)]);
    for (auto _ : aState) {
        QPainter painter(&scene.mImage);
        scene.mGraph.PaintInto(painter);
        painter.end();
        benchmark::DoNotOptimize(scene.mImage.constBits());
    }
    Rate(aState, static_cast<double>(scene.mEchoCount), "echoes_per_s");
}
BENCHMARK(BM_EchoesGraphPaint)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

void BM_EchoesGraphPaintLimit(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOffscreen(aState))
        return;
    GraphScene scene(kArcSizes[aState.range(0)]);
    const TxGrafContext& context = scene.mGraph.Context();
    const float* xs = scene.mGraph.BoundaryX();
    const float* ys = scene.mGraph.BoundaryY();
    struct Arc
    {
        QRect mRect;
        int mStart;
        int mSpan;
    };
    std::vector<Arc> arcs;
    for (const auto& echo : scene.mGraph.DrawnEchoes()) {
        const float start = std::atan2(ys[echo.segment + 1], xs[echo.segment + 1]) * 180.0f / std::numbers::pi_v<float>;
        const float end = std::atan2(ys[echo.segment], xs[echo.segment]) * 180.0f / std::numbers::pi_v<float>;
        const float d = echo.distance;
        arcs.push_back({QRect(static_cast<int>(context.XToPixel(-d)), static_cast<int>(context.YToPixel(d)),
                              static_cast<int>(context.XScale() * 2.0f * d), static_cast<int>(context.YScale() * 2.0f * d)),
                        static_cast<int>(start * 16.0f), static_cast<int>((end - start) * 16.0f)});
    }
    const QRect area(context.LeftMargin(), context.TopMargin(), context.GraphWidth(), context.GraphHeight());
    const QPen pen = context.Layer(1).Pen();
    for (auto _ : aState) {
        QPainter painter(&scene.mImage);
        painter.setClipRect(area);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(pen);
        for (const Arc& arc : arcs)
            painter.drawArc(arc.mRect, arc.mStart, arc.mSpan);
        painter.end();
        benchmark::DoNotOptimize(scene.mImage.constBits());
    }
    Rate(aState, static_cast<double>(arcs.size()), "echoes_per_s");
}
BENCHMARK(BM_EchoesGraphPaintLimit)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

} // namespace

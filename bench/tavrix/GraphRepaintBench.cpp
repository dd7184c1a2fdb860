// Repaint cost of an x/y graph with 32 curves of 2,048 points, drawn into an
// image, in milliseconds per repaint (the latency a user sees per frame) and
// points per second:
// - BM_GraphRepaint: an ordinary repaint at the full view (cached
//   background and points); the limit of BM_GraphZoomOut;
// - BM_GraphZoomIn: zoom in from the full view, then repaint (background,
//   scales and every curve's points recomputed);
// - BM_GraphZoomed: an ordinary repaint at the zoomed-in view (cached
//   points); the limit of BM_GraphZoomIn;
// - BM_GraphZoomOut: zoom out from the zoomed-in view back to the full
//   view, then repaint.
// The view each zoom starts from is set up with the timer paused, so every
// iteration measures one kind of repaint only.
#include "graph/TxXYGraphWidget.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int CURVE_COUNT = 32;
constexpr int POINT_COUNT = 2048;

void EnsureApplication()
{
    if (QApplication::instance() == nullptr) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_tavrix";
        static char* argv[] = {name, nullptr};
        static QApplication application(argc, argv);
    }
}

struct CurveGraph {
    CurveGraph()
        : mX(POINT_COUNT)
        , mY(CURVE_COUNT, std::vector<float>(POINT_COUNT))
        , mCurves(CURVE_COUNT)
        , mImage(1280, 800, QImage::Format_ARGB32_Premultiplied)
    {
        mGraph.resize(mImage.size());
        mGraph.SetLimits(0.0f, float(POINT_COUNT), -2.0f, float(CURVE_COUNT) * 2.0f + 2.0f);
        for (int i = 0; i < POINT_COUNT; ++i) {
            mX[i] = float(i);
        }
        for (int c = 0; c < CURVE_COUNT; ++c) {
            for (int i = 0; i < POINT_COUNT; ++i) {
                mY[c][i] = 2.0f * c + std::sin(0.01f * i * (c + 1));
            }
            TxXYGraphWidget::Curve& curve = mCurves[c];
            curve.mXValues = mX.data();
            curve.mYValues = mY[c].data();
            curve.mCount = POINT_COUNT;
            curve.SetColor(0xff000000u | (0x3f51b5u * (c + 1)));
            mGraph.AddCurve(&curve);
        }
        mGraph.render(&mImage);
    }

    std::vector<float> mX;
    std::vector<std::vector<float>> mY;
    std::vector<TxXYGraphWidget::Curve> mCurves;
    QImage mImage;
    TxXYGraphWidget mGraph;
};

void SetCounters(benchmark::State& aState)
{
    const auto repaints = static_cast<double>(aState.iterations());
    aState.counters["points"] = double(CURVE_COUNT) * POINT_COUNT;
    aState.counters["frames_per_s"] = benchmark::Counter(repaints, benchmark::Counter::kIsRate);
    aState.SetItemsProcessed(static_cast<int64_t>(repaints * CURVE_COUNT * POINT_COUNT));
}

void FullView(CurveGraph& aGraph)
{
    aGraph.mGraph.SetLimits(0.0f, float(POINT_COUNT), -2.0f, float(CURVE_COUNT) * 2.0f + 2.0f);
}

void BM_GraphRepaint(benchmark::State& aState)
{
    EnsureApplication();
    CurveGraph graph;
    for (auto _ : aState) {
        graph.mGraph.render(&graph.mImage);
        benchmark::DoNotOptimize(graph.mImage.constBits());
    }
    SetCounters(aState);
}
BENCHMARK(BM_GraphRepaint)->Unit(benchmark::kMillisecond);

void BM_GraphZoomIn(benchmark::State& aState)
{
    EnsureApplication();
    CurveGraph graph;
    for (auto _ : aState) {
        aState.PauseTiming();
        FullView(graph);
        graph.mGraph.render(&graph.mImage);
        aState.ResumeTiming();
        graph.mGraph.ZoomIn();
        graph.mGraph.render(&graph.mImage);
        benchmark::DoNotOptimize(graph.mImage.constBits());
    }
    SetCounters(aState);
}
BENCHMARK(BM_GraphZoomIn)->Unit(benchmark::kMillisecond);

void BM_GraphZoomed(benchmark::State& aState)
{
    EnsureApplication();
    CurveGraph graph;
    graph.mGraph.ZoomIn();
    graph.mGraph.render(&graph.mImage);
    for (auto _ : aState) {
        graph.mGraph.render(&graph.mImage);
        benchmark::DoNotOptimize(graph.mImage.constBits());
    }
    SetCounters(aState);
}
BENCHMARK(BM_GraphZoomed)->Unit(benchmark::kMillisecond);

void BM_GraphZoomOut(benchmark::State& aState)
{
    EnsureApplication();
    CurveGraph graph;
    for (auto _ : aState) {
        aState.PauseTiming();
        FullView(graph);
        graph.mGraph.ZoomIn();
        graph.mGraph.render(&graph.mImage);
        aState.ResumeTiming();
        graph.mGraph.ZoomOut();
        graph.mGraph.render(&graph.mImage);
        benchmark::DoNotOptimize(graph.mImage.constBits());
    }
    SetCounters(aState);
}
BENCHMARK(BM_GraphZoomOut)->Unit(benchmark::kMillisecond);
} // namespace

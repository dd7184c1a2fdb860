// Repaint cost of an x/y graph with 32 curves of 2,048 points, drawn into an
// image: an ordinary repaint (cached background and points) and a repaint after
// a zoom (background, scales and every curve's points recomputed).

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

void BM_GraphRepaint(benchmark::State& aState)
{
    EnsureApplication();
    CurveGraph graph;
    for (auto _ : aState) {
        graph.mGraph.render(&graph.mImage);
        benchmark::DoNotOptimize(graph.mImage.constBits());
    }
    aState.counters["points"] = double(CURVE_COUNT) * POINT_COUNT;
}
BENCHMARK(BM_GraphRepaint)->Unit(benchmark::kMillisecond);

void BM_GraphRepaintAfterZoom(benchmark::State& aState)
{
    EnsureApplication();
    CurveGraph graph;
    bool zoomIn = true;
    for (auto _ : aState) {
        // Alternate so the limits stay in range however many iterations run.
        if (zoomIn) {
            graph.mGraph.ZoomIn();
        } else {
            graph.mGraph.ZoomOut();
        }
        zoomIn = !zoomIn;
        graph.mGraph.render(&graph.mImage);
        benchmark::DoNotOptimize(graph.mImage.constBits());
    }
    aState.counters["points"] = double(CURVE_COUNT) * POINT_COUNT;
}
BENCHMARK(BM_GraphRepaintAfterZoom)->Unit(benchmark::kMillisecond);
} // namespace

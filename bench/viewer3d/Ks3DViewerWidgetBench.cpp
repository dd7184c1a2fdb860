// The OpenGL view's cost per frame, on a real X server with Mesa's llvmpipe
// (run by hand under xvfb-run, as the VTK view's benchmarks of this program;
// LP_NUM_THREADS=1 unless set, so both sides of a pair render alike):
//
//   xvfb-run -a -s '-screen 0 1280x1024x24' taskset -c 6,7 \
//       build-rel/bench/bench_viewer3d --benchmark_filter=Gl \
//       --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
//       --benchmark_counters_tabular=true
//
// Argument: echo count (1,024 and 4,096) on a 64 x 64 channel sensor (120 x
// 30 degrees; the first n channels) between 5 and 45 m, amplitudes over the
// whole colour key, every echo shown, boxes. The widget is 800 x 600; its
// guides (grid, circles, axes, field-of-view frame) are off on both sides
// of the pair, so that the pair differs only in the per-echo work.
//
// Pair: BM_GlFrame / BM_GlFrameLimit. One frame as the view draws it
// (paintGL: the copy of the echoes under the reader lock, then per echo the
// unit conversion, the filter, the colour and the 24 box vertices, and one
// client-array draw call; glFinish) against a bare loop issuing the same
// client-array draw calls (colour, vertex and normal pointers, the same 36
// byte indices) over the same vertices, normals and colours computed before
// the timed loop, in the same context with the same matrices, clear and
// glFinish. Items are frames (frames_per_s) and echoes (echoes_per_s).
// Target: the view within 20 % of the limit. Wall time (UseRealTime):
// llvmpipe rasterises on its own threads.
//
// Pair: BM_GlIdleRepaint / BM_GlIdleRepaintLimit. The view at rest, with no
// new frames (1,024 echoes on screen; the other views of the program
// hidden), against an empty widget of the same size alone on the screen:
// each shown and exposed, then the event loop left to itself for a second
// per iteration, sleeping in the event dispatcher until an event or the
// end of the second comes (no polling of the harness's own, so only what
// the widget asks for is counted). Counters: frames drawn per second of
// wall time (frames_per_s: the view's swapped frames, the empty widget's
// paint events), the process's CPU time per second of wall time (cpu_cores,
// 1 = one core busy; llvmpipe's threads included) and the GUI thread's
// share (gui_cpu_cores). Target: no frame drawn, and the view's cpu_cores
// within 0.005 of a core of the limit's.
//
// BM_GlReaderLockHold: how long a frame holds the echo buffer's reader lock
// (the copy of the echoes), per frame (ns per iteration); a swap by the
// sensor's thread waits at most this long.

#include "Ks3DViewerFixture.h"

#include "ui/core/KsUnits.h"
#include "ui/viewer3d/Ks3DViewerWidget.h"

#include "FrameCounters.h"
#include "ViewBenchApplication.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QMatrix4x4>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr unsigned kGrid = 64;

double Seconds(clockid_t aClock)
{
    timespec now{};
    clock_gettime(aClock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The widget with its drawing steps in reach of the benchmark.
class BenchWidget : public Ks3DViewerWidget
{
public:
    using Ks3DViewerWidget::Ks3DViewerWidget;

    // The limit's input: what the view draws for the current echoes.
    struct Prepared
    {
        std::vector<float> mVertices;
        std::vector<const float*> mNormals;
        std::vector<std::array<float, 3>> mColours;
    };

    void Frame()
    {
        makeCurrent();
        paintGL();
        glFinish();
        doneCurrent();
    }

    void Take() { TakeEchoes(); }

    Prepared Prepare()
    {
        Prepared prepared;
        static constexpr int kFaces[24] = {0, 1, 2, 3, 4, 5, 6, 7, 1, 2, 6, 5, 0, 3, 7, 4, 0, 1, 5, 4, 2, 6, 7, 3};
        const auto& echoes = DrawnEchoes();
        for (size_t i = 0; i < echoes.size(); ++i) {
            const sChannel& channel = Channels()[echoes[i].mChannel];
            const float nearDistance = KsUnits::Convert(1, echoes[i].mDistance);
            const float farDistance = nearDistance + 0.01f;
            for (int k = 0; k < 24; ++k) {
                const int corner = kFaces[k];
                const QVector3D& direction = channel.mCorners[size_t(corner)];
                const float scale = corner < 4 ? nearDistance : farDistance;
                prepared.mVertices.push_back(scale * direction.x());
                prepared.mVertices.push_back(scale * direction.y());
                prepared.mVertices.push_back(scale * direction.z());
            }
            prepared.mNormals.push_back(channel.mNormals.data());
            const QColor colour = GetColor(i);
            prepared.mColours.push_back({float(colour.redF()), float(colour.greenF()), float(colour.blueF())});
        }
        return prepared;
    }

    void LimitFrame(const Prepared& aPrepared, const QMatrix4x4& aProjection, const QMatrix4x4& aModelView)
    {
        static constexpr uint8_t kBoxIndices[36] = {0,  1,  2,  2,  3,  0,  4,  5,  6,  6,  7,  4,
                                                    8,  9,  10, 10, 11, 8,  12, 13, 14, 14, 15, 12,
                                                    16, 17, 18, 18, 19, 16, 20, 21, 22, 22, 23, 20};
        makeCurrent();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(aProjection.constData());
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(aModelView.constData());
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        for (size_t i = 0; i < aPrepared.mNormals.size(); ++i) {
            const auto& colour = aPrepared.mColours[i];
            glColor3f(colour[0], colour[1], colour[2]);
            glVertexPointer(3, GL_FLOAT, 0, &aPrepared.mVertices[i * 72]);
            glNormalPointer(GL_FLOAT, 0, aPrepared.mNormals[i]);
            glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_BYTE, kBoxIndices);
        }
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        glFinish();
        doneCurrent();
    }

    // The view's matrices for its current camera.
    QMatrix4x4 Projection() const
    {
        QMatrix4x4 projection;
        projection.perspective(30.0f, float(width()) / float(height()), 0.1f, 1000.0f);
        return projection;
    }

    QMatrix4x4 ModelView() const
    {
        QMatrix4x4 modelView;
        modelView.lookAt(QVector3D(0, 0, -CameraDistance()), QVector3D(0, 0, 0), QVector3D(0, 1, 0));
        const QVector3D rotation = CameraRotation() / 16.0f;
        modelView.rotate(rotation.x(), 1, 0, 0);
        modelView.rotate(rotation.y(), 0, 1, 0);
        modelView.rotate(rotation.z(), 0, 0, 1);
        modelView.translate(CameraTranslation());
        return modelView;
    }
};

struct Scene
{
    explicit Scene(unsigned aEchoes)
    {
        Ks3DViewerFixture::Options options;
        options.mMatrix.mHCount = kGrid;
        options.mMatrix.mVCount = kGrid;
        options.mMatrix.mHFov = 120.0f;
        options.mMatrix.mVFov = 30.0f;
        mFixture = std::make_unique<Ks3DViewerFixture>(options);
        std::vector<KsTestEchoProducer::sEcho> frame;
        for (unsigned i = 0; i < aEchoes; ++i) {
            KsTestEchoProducer::sEcho echo;
            echo.mChannel = static_cast<uint16_t>(i);
            echo.mDistance = static_cast<float>(5.0 + 40.0 * ((i * 37) % 101) / 100.0);
            echo.mAmplitude = static_cast<float>((i * 13) % 1024);
            frame.push_back(echo);
        }
        KsTestEchoProducer producer(*mFixture->Sensor().GetResultEchoes(), 1000, 10, 16384);
        producer.Publish(frame);
        mWidget = std::make_unique<BenchWidget>(&mFixture->Model(), nullptr);
        mWidget->setFixedSize(800, 600);
        mWidget->SetDisplayMode(2);
        mWidget->SetColorMinMax(0, 1024);
        mWidget->SetAmplitudeMinMax(0, 1024);
        mWidget->SetDistanceMinMax(0, 50);
        mWidget->SetDisplayAxis(false);
        mWidget->SetDisplayFOV(false);
        mWidget->show();
        if (!QTest::qWaitForWindowExposed(mWidget.get())) {
            qWarning("the view was not exposed");
        }
        QCoreApplication::processEvents();
        mWidget->Frame();
    }

    std::unique_ptr<Ks3DViewerFixture> mFixture;
    std::unique_ptr<BenchWidget> mWidget;
};

std::map<unsigned, std::unique_ptr<Scene>>& Scenes()
{
    static auto* scenes = new std::map<unsigned, std::unique_ptr<Scene>>();
    return *scenes;
}

Scene& SceneFor(unsigned aEchoes)
{
    auto& scene = Scenes()[aEchoes];
    if (!scene) {
        scene = std::make_unique<Scene>(aEchoes);
    }
    return *scene;
}

void BM_GlFrame(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOpenGL(aState)) {
        return;
    }
    const auto echoes = static_cast<unsigned>(aState.range(0));
    Scene& scene = SceneFor(echoes);
    for (auto _ : aState) {
        scene.mWidget->Frame();
    }
    if (scene.mWidget->DrawnEchoes().size() != echoes) {
        aState.SkipWithError("not every echo was drawn");
    }
    KestroBench::SetFrameCounters(aState, echoes);
}

void BM_GlFrameLimit(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOpenGL(aState)) {
        return;
    }
    const auto echoes = static_cast<unsigned>(aState.range(0));
    Scene& scene = SceneFor(echoes);
    scene.mWidget->Frame();
    const BenchWidget::Prepared prepared = scene.mWidget->Prepare();
    if (prepared.mNormals.size() != echoes) {
        aState.SkipWithError("not every echo was prepared");
        return;
    }
    const QMatrix4x4 projection = scene.mWidget->Projection();
    const QMatrix4x4 modelView = scene.mWidget->ModelView();
    for (auto _ : aState) {
        scene.mWidget->LimitFrame(prepared, projection, modelView);
    }
    KestroBench::SetFrameCounters(aState, echoes);
}

void BM_GlReaderLockHold(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOpenGL(aState)) {
        return;
    }
    const auto echoes = static_cast<unsigned>(aState.range(0));
    Scene& scene = SceneFor(echoes);
    for (auto _ : aState) {
        scene.mWidget->Take();
    }
    KestroBench::SetFrameCounters(aState, echoes);
}

// Hides every view of the program but aShown (null: all of them).
void ShowOnly(const Scene* aShown)
{
    for (auto& [echoes, scene] : Scenes()) {
        if (scene.get() != aShown) {
            scene->mWidget->hide();
        }
    }
}

// Counts a widget's paint events.
class PaintCounter : public QObject
{
public:
    int mPaints = 0;

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override
    {
        if (aEvent->type() == QEvent::Paint) {
            ++mPaints;
        }
        return QObject::eventFilter(aWatched, aEvent);
    }
};

// The event loop left to itself for aMs: it sleeps in the event dispatcher
// until an event or the timer comes (QTest::qWait would wake every few
// milliseconds to process events, and that work would be counted).
void Rest(int aMs)
{
    QEventLoop loop;
    QTimer::singleShot(aMs, &loop, &QEventLoop::quit);
    loop.exec();
}

// A second of rest per iteration; aFrames counts the frames drawn meanwhile.
void MeasureRest(benchmark::State& aState, const int& aFrames)
{
    Rest(200);
    double wall = 0.0;
    double process = 0.0;
    double gui = 0.0;
    int counted = 0;
    for (auto _ : aState) {
        const int before = aFrames;
        const double wall0 = Seconds(CLOCK_MONOTONIC);
        const double process0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        const double gui0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
        Rest(1000);
        wall += Seconds(CLOCK_MONOTONIC) - wall0;
        process += Seconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
        gui += Seconds(CLOCK_THREAD_CPUTIME_ID) - gui0;
        counted += aFrames - before;
    }
    aState.counters["frames_per_s"] = wall > 0 ? counted / wall : 0.0;
    aState.counters["cpu_cores"] = wall > 0 ? process / wall : 0.0;
    aState.counters["gui_cpu_cores"] = wall > 0 ? gui / wall : 0.0;
}

void BM_GlIdleRepaint(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOpenGL(aState)) {
        return;
    }
    const auto echoes = static_cast<unsigned>(aState.range(0));
    Scene& scene = SceneFor(echoes);
    ShowOnly(&scene);
    scene.mWidget->show();
    if (!QTest::qWaitForWindowExposed(scene.mWidget.get())) {
        aState.SkipWithError("the view was not exposed");
        return;
    }
    int frames = 0;
    const QMetaObject::Connection counting =
        QObject::connect(scene.mWidget.get(), &QOpenGLWidget::frameSwapped, [&frames]() { ++frames; });
    scene.mWidget->update();
    MeasureRest(aState, frames);
    QObject::disconnect(counting);
}

void BM_GlIdleRepaintLimit(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOpenGL(aState)) {
        return;
    }
    ShowOnly(nullptr);
    QWidget widget;
    widget.setFixedSize(800, 600);
    PaintCounter paints;
    widget.installEventFilter(&paints);
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget)) {
        aState.SkipWithError("the widget was not exposed");
        return;
    }
    widget.update();
    MeasureRest(aState, paints.mPaints);
}

} // namespace

BENCHMARK(BM_GlFrame)->ArgName("echoes")->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlFrameLimit)->ArgName("echoes")->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlReaderLockHold)->ArgName("echoes")->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlIdleRepaint)->ArgName("echoes")->Arg(1024)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlIdleRepaintLimit)->ArgName("echoes")->Arg(1024)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

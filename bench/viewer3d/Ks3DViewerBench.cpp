// The 3D point view's cost per frame, on a real X server with Mesa's
// llvmpipe (run by hand under xvfb-run; the program sets LP_NUM_THREADS=1
// unless it is set, so both sides of a pair render on the same threads):
//
//   xvfb-run -a -s '-screen 0 1280x1024x24' taskset -c 6,7 \
//       build-rel/bench/bench_viewer3d --benchmark_repetitions=3 \
//       --benchmark_report_aggregates_only=true --benchmark_counters_tabular=true
//
// Arguments: shape (0 points, 1 planes, 2 cubes) and echo count (1,024,
// 4,096, 16,384). The echoes lie on a 128 x 128 channel grid (the first n of
// it) between 5 and 45 m, amplitudes over the whole colour range. The view's
// render widget is 800 x 600 with its guides (mode 0, axis and field of
// view) on both sides of every pair.
//
// Pair: BM_ViewFrame / BM_ViewFrameLimit. A new frame as the view draws it
// (Ks3DViewerImpl::UpdatePoints, then the render window's Render and a
// glFinish) against bare VTK in the same widget at the same size: a
// vtkPolyData (or vtkUnstructuredGrid for cubes) with its cells, mapper and
// actor made once, whose point and colour arrays get ready copies of the
// same vertices and colours each frame and are marked modified, rendered and
// finished the same way. Items are frames (frames_per_s) and echoes
// (echoes_per_s). Target: the view at least 0.95 of the limit.
//
// Times are wall-clock (UseRealTime): llvmpipe renders on its own threads.
//
// Split of a view frame: BM_ViewUpdatePoints (UpdatePoints alone: reading
// the frame under its lock, geometry, colours and the VTK data set) and
// BM_ViewRender (Render and glFinish of an unchanged cloud, without the
// upload of new data). A new frame's render is BM_ViewFrame minus
// BM_ViewUpdatePoints.

#include "Ks3DViewerFixture.h"

#include "ui/viewer3d/Ks3DGeometry.h"
#include "ui/viewer3d/Ks3DViewer.h"
#include "ui/viewer3d/Ks3DViewerImpl.h"
#include "ui/viewer3d/KsVtkRenderWidget.h"

#include "FrameCounters.h"
#include "ViewBenchApplication.h"

#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkMapper.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataSetMapper.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSettings>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr unsigned kGrid = 128;

// One view per shape and size, shown, with its frame published.
struct Scene
{
    Scene(int aShape, unsigned aEchoes)
    {
        Ks3DViewerFixture::Options options;
        options.mMatrix.mHCount = kGrid;
        options.mMatrix.mVCount = kGrid;
        options.mMatrix.mHFov = 120.0f;
        options.mMatrix.mVFov = 30.0f;
        {
            // Axis and field of view on, as an operator would have them.
            QSettings settings;
            settings.beginGroup(QStringLiteral("VTKVIEWER_Test sensor"));
            settings.setValue(QStringLiteral("DisplayAxis"), true);
            settings.setValue(QStringLiteral("DisplayFOV"), true);
            settings.setValue(QStringLiteral("DistanceMax"), 50.0);
            settings.setValue(QStringLiteral("Shape"), aShape);
        }
        mFixture = std::make_unique<Ks3DViewerFixture>(options);
        std::vector<KsTestEchoProducer::sEcho> frame;
        for (unsigned i = 0; i < aEchoes; ++i) {
            const unsigned h = i % kGrid;
            const unsigned v = i / kGrid;
            const double azimuth = (60.0 - 120.0 * (h + 0.5) / kGrid) * 0.017453292;
            const double elevation = (15.0 - 30.0 * (v + 0.5) / kGrid) * 0.017453292;
            const double range = 5.0 + 40.0 * ((i * 37) % 101) / 100.0;
            KsTestEchoProducer::sEcho echo;
            echo.mChannel = static_cast<uint16_t>(i);
            echo.mDistance = static_cast<float>(range);
            echo.mAmplitude = static_cast<float>((i * 13) % 1024);
            echo.mX = static_cast<float>(range * std::cos(elevation) * std::cos(azimuth));
            echo.mY = static_cast<float>(range * std::cos(elevation) * std::sin(azimuth));
            echo.mZ = static_cast<float>(range * std::sin(elevation));
            frame.push_back(echo);
        }
        // Room for the largest frame.
        KsTestEchoProducer producer(*mFixture->Sensor().GetResultEchoes(), 1000, 10, 16384);
        producer.Publish(frame);
        mViewer = std::make_unique<Ks3DViewer>(&mFixture->Model(), nullptr);
        mViewer->Impl()->GetVTKWidget()->setFixedSize(800, 600);
        mViewer->show();
        if (!QTest::qWaitForWindowExposed(mViewer.get())) {
            qWarning("the view was not exposed");
        }
        QCoreApplication::processEvents();
        mViewer->Impl()->UpdatePoints();
        mViewer->Impl()->ResetCamera();
        QCoreApplication::processEvents();
    }

    Ks3DViewerImpl& Impl() { return *mViewer->Impl(); }

    void RenderAndFinish()
    {
        KsVtkRenderWidget* widget = Impl().GetVTKWidget();
        widget->RenderWindow()->Render();
        widget->makeCurrent();
        QOpenGLContext::currentContext()->functions()->glFinish();
    }

    std::unique_ptr<Ks3DViewerFixture> mFixture;
    std::unique_ptr<Ks3DViewer> mViewer;
};

Scene& SceneFor(int aShape, unsigned aEchoes)
{
    static auto* scenes = new std::map<std::pair<int, unsigned>, std::unique_ptr<Scene>>();
    auto& scene = (*scenes)[{aShape, aEchoes}];
    if (!scene) {
        scene = std::make_unique<Scene>(aShape, aEchoes);
    }
    return *scene;
}

// The scene of the benchmark's arguments (shape, echo count); null, with the
// benchmark skipped, without an X server.
Scene* ArgumentScene(benchmark::State& aState)
{
    if (!KestroBench::ViewBenchApplication::EnsureOpenGL(aState)) {
        return nullptr;
    }
    return &SceneFor(static_cast<int>(aState.range(0)), static_cast<unsigned>(aState.range(1)));
}

void BM_ViewFrame(benchmark::State& aState)
{
    Scene* scene = ArgumentScene(aState);
    if (scene == nullptr) {
        return;
    }
    const auto echoes = static_cast<unsigned>(aState.range(1));
    for (auto _ : aState) {
        scene->Impl().UpdatePoints();
        scene->RenderAndFinish();
    }
    if (scene->Impl().PointInformation().size() != echoes) {
        aState.SkipWithError("not every echo was drawn");
    }
    KestroBench::SetFrameCounters(aState, echoes);
}

void BM_ViewFrameLimit(benchmark::State& aState)
{
    Scene* scene = ArgumentScene(aState);
    if (scene == nullptr) {
        return;
    }
    const auto echoes = static_cast<unsigned>(aState.range(1));
    const int shape = static_cast<int>(aState.range(0));
    scene->Impl().UpdatePoints();

    // Ready arrays of the same vertices and colours as the view's.
    vtkDataSet* viewData = nullptr;
    {
        vtkActorCollection* actors = scene->Impl().Renderer(1)->GetActors();
        viewData = actors->GetLastActor()->GetMapper()->GetInput();
    }
    std::vector<double> vertices(static_cast<size_t>(viewData->GetNumberOfPoints()) * 3);
    for (vtkIdType k = 0; k < viewData->GetNumberOfPoints(); ++k) {
        viewData->GetPoint(k, &vertices[static_cast<size_t>(k) * 3]);
    }
    vtkDataArray* viewColors =
        shape == 0 ? viewData->GetPointData()->GetScalars() : viewData->GetCellData()->GetScalars();
    std::vector<unsigned char> colors(static_cast<size_t>(viewColors->GetNumberOfTuples()) * 3);
    for (vtkIdType k = 0; k < viewColors->GetNumberOfTuples(); ++k) {
        for (int c = 0; c < 3; ++c) {
            colors[static_cast<size_t>(k) * 3 + c] = static_cast<unsigned char>(viewColors->GetComponent(k, c));
        }
    }
    const size_t perEcho = Ks3DGeometry::VerticesPerEcho(shape);
    vtkRenderer* cloud = scene->Impl().Renderer(1);

    // The data set, its cells, mapper and actor made once, as a view that
    // keeps them while the shape and the echo count stay; every frame puts
    // the vertices and colours into its arrays, marks them modified and
    // renders (the upload of the new data is in the render).
    const auto vertexCount = static_cast<vtkIdType>(vertices.size() / 3);
    auto points = vtkSmartPointer<vtkPoints>::New();
    auto scalars = vtkSmartPointer<vtkUnsignedCharArray>::New();
    scalars->SetNumberOfComponents(3);
    const auto count = static_cast<vtkIdType>(echoes);
    auto cells = vtkSmartPointer<vtkCellArray>::New();
    cells->AllocateExact(count, count * static_cast<vtkIdType>(perEcho));
    vtkIdType ids[8];
    for (vtkIdType k = 0; k < count; ++k) {
        for (size_t j = 0; j < perEcho; ++j) {
            ids[j] = k * static_cast<vtkIdType>(perEcho) + static_cast<vtkIdType>(j);
        }
        cells->InsertNextCell(static_cast<vtkIdType>(perEcho), ids);
    }
    vtkSmartPointer<vtkDataSet> data;
    auto actor = vtkSmartPointer<vtkActor>::New();
    if (shape == 2) {
        auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
        grid->SetPoints(points);
        grid->SetCells(VTK_HEXAHEDRON, cells);
        grid->GetCellData()->SetScalars(scalars);
        auto mapper = vtkSmartPointer<vtkDataSetMapper>::New();
        mapper->SetInputData(grid);
        actor->SetMapper(mapper);
        data = grid;
    } else {
        auto poly = vtkSmartPointer<vtkPolyData>::New();
        poly->SetPoints(points);
        if (shape == 0) {
            poly->SetVerts(cells);
            poly->GetPointData()->SetScalars(scalars);
            actor->GetProperty()->SetPointSize(3);
        } else {
            poly->SetPolys(cells);
            poly->GetCellData()->SetScalars(scalars);
        }
        auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
        mapper->SetInputData(poly);
        actor->SetMapper(mapper);
        data = poly;
    }
    cloud->RemoveAllViewProps();
    cloud->AddActor(actor);

    for (auto _ : aState) {
        points->SetNumberOfPoints(vertexCount);
        auto* target = static_cast<float*>(points->GetVoidPointer(0));
        for (size_t k = 0; k < vertices.size(); ++k) {
            target[k] = static_cast<float>(vertices[k]);
        }
        points->Modified();
        scalars->SetNumberOfTuples(static_cast<vtkIdType>(colors.size() / 3));
        std::copy(colors.begin(), colors.end(), scalars->GetPointer(0));
        scalars->Modified();
        data->Modified();
        scene->RenderAndFinish();
    }
    // The view's own cloud back for the benchmarks after this one.
    scene->Impl().UpdatePoints();
    KestroBench::SetFrameCounters(aState, echoes);
}

void BM_ViewUpdatePoints(benchmark::State& aState)
{
    Scene* scene = ArgumentScene(aState);
    if (scene == nullptr) {
        return;
    }
    const auto echoes = static_cast<unsigned>(aState.range(1));
    for (auto _ : aState) {
        scene->Impl().UpdatePoints();
    }
    scene->RenderAndFinish();
    KestroBench::SetFrameCounters(aState, echoes);
}

void BM_ViewRender(benchmark::State& aState)
{
    Scene* scene = ArgumentScene(aState);
    if (scene == nullptr) {
        return;
    }
    const auto echoes = static_cast<unsigned>(aState.range(1));
    scene->Impl().UpdatePoints();
    scene->RenderAndFinish();
    for (auto _ : aState) {
        scene->RenderAndFinish();
    }
    KestroBench::SetFrameCounters(aState, echoes);
}

void Arguments(benchmark::internal::Benchmark* aBenchmark)
{
    for (const int shape : {0, 1, 2}) {
        for (const int echoes : {1024, 4096, 16384}) {
            aBenchmark->Args({shape, echoes});
        }
    }
    // The frame is drawn by llvmpipe's threads and the X server, not only by
    // the measuring thread: wall time per frame is what the operator gets.
    aBenchmark->ArgNames({"shape", "echoes"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_ViewFrame)->Apply(Arguments);
BENCHMARK(BM_ViewFrameLimit)->Apply(Arguments);
BENCHMARK(BM_ViewUpdatePoints)->Apply(Arguments);
BENCHMARK(BM_ViewRender)->Apply(Arguments);

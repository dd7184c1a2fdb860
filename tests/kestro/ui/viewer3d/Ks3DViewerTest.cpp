// The VTK point view on a real X server with Mesa (xvfb-run): the cloud it
// builds from echo frames published by a producer thread, the pacing of
// frames, its pixels, the point information and the interaction style.

#include "ui/viewer3d/Ks3DViewer.h"
#include "ui/viewer3d/Ks3DViewerImpl.h"
#include "ui/viewer3d/Ks3DViewerSeams.h"
#include "ui/viewer3d/KsVtkRenderWidget.h"

#include "Ks3DViewerFixture.h"
#include "MesaDriverPin.h"
#include "ModalAnswerer.h"
#include "SettingsIsolation.h"
#include "VtkTestImages.h"

#include "ui/core/KsUnits.h"

#include <vtkActor.h>
#include <vtkPropCollection.h>
#include <vtkActorCollection.h>
#include <vtkCamera.h>
#include <vtkCellData.h>
#include <vtkCommand.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkGenericRenderWindowInteractor.h>
#include <vtkMapper.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkTextActor.h>
#include <vtkUnstructuredGrid.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <array>
#include <cmath>
#include <memory>

using namespace KestroTest;
using Echo = KsTestEchoProducer::sEcho;

namespace {

// Fixed sensor geometry: 4 x 2 channels over 40 x 10 degrees.
Ks3DViewerFixture::Options DefaultOptions()
{
    Ks3DViewerFixture::Options options;
    options.mMatrix.mHCount = 4;
    options.mMatrix.mVCount = 2;
    options.mMatrix.mHFov = 40.0f;
    options.mMatrix.mVFov = 10.0f;
    options.mMatrix.mFrameComplete = true;
    return options;
}

// An echo at sensor-frame (x, y, z): distance is the range.
Echo At(uint16_t aChannel, float aX, float aY, float aZ, float aAmplitude, uint32_t aFlags = 1,
        uint64_t aTimestamp = 0)
{
    // The distance is derived from the coordinates rather than passed in. For example, At(1, 12,
    // 1, 0, ...) gives sqrt(144 + 1) = 12.0416, which the pick text shows as 12.042. The default
    // flags of 1 set bit 0. An echo built with aFlags 0 is dropped by the view's flag filter.
    Echo echo;
    echo.mChannel = aChannel;
    echo.mX = aX;
    echo.mY = aY;
    echo.mZ = aZ;
    echo.mDistance = std::sqrt(aX * aX + aY * aY + aZ * aZ);
    echo.mAmplitude = aAmplitude;
    echo.mFlags = aFlags;
    echo.mTimestamp = aTimestamp;
    return echo;
}

vtkActor* CloudActor(Ks3DViewerImpl& aImpl)
{
    // The tests read the cloud from renderer layer 1. This returns null unless that layer holds
    // exactly one actor, so a leftover second actor fails the test instead of being read by
    // mistake.
    vtkActorCollection* actors = aImpl.Renderer(1)->GetActors();
    return actors->GetNumberOfItems() == 1 ? actors->GetLastActor() : nullptr;
}

vtkDataSet* CloudData(Ks3DViewerImpl& aImpl)
{
    // The mapper input is the cloud's dataset. ShapesBuildOneActor checks that only the cube shape
    // makes it a vtkUnstructuredGrid.
    vtkActor* actor = CloudActor(aImpl);
    return actor ? actor->GetMapper()->GetInput() : nullptr;
}

// Display position (device pixels, bottom-left origin) of a world point.
std::array<double, 2> ToDisplay(vtkRenderer* aRenderer, double aX, double aY, double aZ)
{
    // WorldToDisplay uses the renderer's current camera and viewport, so project only after the
    // last camera change, such as ResetCamera. The result has its origin at the bottom left, so
    // callers index a QImage at height() - 1 - y.
    aRenderer->SetWorldPoint(aX, aY, aZ, 1.0);
    aRenderer->WorldToDisplay();
    const double* display = aRenderer->GetDisplayPoint();
    return {display[0], display[1]};
}

// The view as a test sees it: a fixture sensor, the view on screen and the
// test's clock and modifier keys.
struct View
{
    // The fixture is declared before the viewer, so it is built first and destroyed last. The
    // viewer keeps a pointer to the fixture's model for its whole life.
    explicit View(const Ks3DViewerFixture::Options& aOptions = DefaultOptions())
        : mFixture(aOptions)
    {
        mViewer = std::make_unique<Ks3DViewer>(&mFixture.Model(), nullptr);
        // A fixed size gives every pixel test the same framebuffer to project into.
        mViewer->resize(640, 560);
        mViewer->show();
    }

    Ks3DViewerImpl& Impl() { return *mViewer->Impl(); }
    const Ks3DViewerImpl::OptionWidgets& Widgets() { return Impl().Widgets(); }
    KsVtkRenderWidget& RenderWidget() { return *Impl().GetVTKWidget(); }

    // Publishes a frame and waits until the view drew it.
    bool Draw(const std::vector<Echo>& aEchoes, std::optional<bool> aComplete = true)
    {
        // Success means DrawnFrames rose by exactly one within 5 s. A frame the view holds back
        // (frozen, incomplete, or inside the pacing window with mNow not advanced) makes this
        // return false. That is why callers add 50 ms to mNow between draws.
        const int drawn = Impl().DrawnFrames();
        mFixture.Producer().Publish(aEchoes, aComplete);
        return QTest::qWaitFor([&]() { return Impl().DrawnFrames() == drawn + 1; }, 5000);
    }

    Ks3DViewerFixture mFixture;
    std::unique_ptr<Ks3DViewer> mViewer;
};

} // namespace

class Ks3DViewerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void ShapesBuildOneActor_data();
    void ShapesBuildOneActor();
    void ChannelIndicesFollowTheChannelCounts();
    void CloudFollowsEchoCountAndShape();
    void BoundsAreInclusive_data();
    void BoundsAreInclusive();
    void NoEchoPassingGivesAnEmptyCloud();
    void FreezeKeepsTheCloud();
    void FullFramesOnly();
    void FullFramesOnlyWithoutFrameProperty();
    void CloseFramesAreDrawnAtTheEndOfTheWindow();
    void FirstFrameChoosesTheCamera();
    void EchoAtTheSensorKeepsTheView();

    void AmplitudeColoursAtProjectedPositions();
    void BackgroundColourShows();
    void GuidePixelsFollowTheBackgroundMode();

    void PickedEchoGivesItsText_data();
    void PickedEchoGivesItsText();

    void FpsKeyTogglesTheText();
    void TrackballKeysDoNothing();
    void MoveHidesTheTooltipAndArmsTheHoverTimer();
    void RestingWithAltShowsTheTooltipOnce();
    void WheelStepEqualsZoomIn();

private:
    // The isolation object lives for the whole test case. init() clears the QSettings it redirects
    // before each test.
    std::unique_ptr<SettingsIsolation> mSettings;
    // The fake clock, in nanoseconds. The viewer reads it through
    // Ks3DViewerSeams::sNowNanoseconds, so pacing and FPS follow only what a test adds here.
    uint64_t mNow = 0;
    // The viewer reads this through sKeyboardModifiers instead of the real keyboard, so a test can
    // hold Alt without sending key events.
    Qt::KeyboardModifiers mModifiers = Qt::NoModifier;
};

void Ks3DViewerTest::initTestCase()
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        QSKIP("needs an X server with OpenGL (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    }
    // The two seams below capture this. They stay valid because the test object outlives every
    // View.
    PinMesaDriver();
    // The C locale keeps decimal points in the tooltip numbers, e.g. "12.042" and "12.00, 1.00,
    // 0.00".
    QLocale::setDefault(QLocale::c());
    mSettings = std::make_unique<SettingsIsolation>();
    KsUnits::Initialize();
    Ks3DViewerSeams::sNowNanoseconds = [this]() { return mNow; };
    Ks3DViewerSeams::sKeyboardModifiers = [this]() { return mModifiers; };
}

void Ks3DViewerTest::init()
{
    // Clearing settings stops a camera or background colour stored by one test from reaching the
    // next. FirstFrameChoosesTheCamera relies on storage only between two views inside one test.
    QSettings().clear();
    // Far from the construction's "last refresh" of 0.
    mNow = uint64_t{1000} * 1000000000;
    mModifiers = Qt::NoModifier;
}

void Ks3DViewerTest::cleanup()
{
    // A tooltip left visible would break the QToolTip::isVisible checks of later tests.
    QToolTip::hideText();
}

void Ks3DViewerTest::ShapesBuildOneActor_data()
{
    // The shape is the button id in mShapeGroup. The points per echo are the corner counts of a
    // vertex, a quad and a hexahedron.
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("pointsPerEcho");
    QTest::addColumn<int>("cellType");
    QTest::newRow("points") << 0 << 1 << int(VTK_VERTEX);
    QTest::newRow("planes") << 1 << 4 << int(VTK_QUAD);
    QTest::newRow("cubes") << 2 << 8 << int(VTK_HEXAHEDRON);
}

void Ks3DViewerTest::ShapesBuildOneActor()
{
    QFETCH(int, shape);
    QFETCH(int, pointsPerEcho);
    QFETCH(int, cellType);
    View view;
    // The shape is chosen before the first frame, so that frame is built in it.
    view.Widgets().mShapeGroup->button(shape)->setChecked(true);
    QVERIFY(view.Draw({At(0, 10, 1, 0, 100), At(1, 12, -1, 0.5f, 200), At(5, 8, 0, -0.5f, 300)}));

    vtkDataSet* data = CloudData(view.Impl());
    QVERIFY(data);
    // Points scale with the shape, cells with the echoes: for cubes, 3 echoes give 24 points and 3
    // cells.
    QCOMPARE(data->GetNumberOfPoints(), vtkIdType{3} * pointsPerEcho);
    QCOMPARE(data->GetNumberOfCells(), vtkIdType{3});
    for (vtkIdType k = 0; k < 3; ++k) {
        QCOMPARE(data->GetCellType(k), cellType);
    }
    QCOMPARE(shape == 2, vtkUnstructuredGrid::SafeDownCast(data) != nullptr);
    // Points carry their colour per point, while planes and cubes carry it per cell. Either way
    // there is one RGB tuple per echo, in an array named "colors".
    vtkDataArray* colors = shape == 0 ? data->GetPointData()->GetScalars() : data->GetCellData()->GetScalars();
    QVERIFY(colors);
    QCOMPARE(QString::fromUtf8(colors->GetName()), QStringLiteral("colors"));
    QCOMPARE(colors->GetNumberOfComponents(), 3);
    QCOMPARE(colors->GetNumberOfTuples(), vtkIdType{3});
    QCOMPARE(view.Impl().PointInformation().size(), size_t{3});
    // Echo 1: channel 1 is horizontal 1, vertical 0; echo 2: channel 5 is
    // horizontal 1, vertical 1 (4 horizontal channels).
    QCOMPARE(view.Impl().PointInformation()[2].mHIndex, 1);
    QCOMPARE(view.Impl().PointInformation()[2].mVIndex, 1);
    // PointInformation keeps the order of publication: index 1 is the second echo, at x 12.
    QCOMPARE(view.Impl().PointInformation()[1].mX, 12.0f);
}

void Ks3DViewerTest::ChannelIndicesFollowTheChannelCounts()
{
    View view;
    // With 4 x 2 channels, channel 5 gives horizontal 5 mod 4 = 1 and vertical 5 / 4 = 1,
    // consistent with the comparisons below.
    QVERIFY(view.Draw({At(5, 10, 1, 0, 100)}));
    QCOMPARE(view.Impl().PointInformation()[0].mHIndex, 1);
    QCOMPARE(view.Impl().PointInformation()[0].mVIndex, 1);
    // Two horizontal channels: channel 5 is horizontal 1, vertical 2.
    {
        // The braces release the lock before the next frame is published.
        auto* horizontal = view.mFixture.Sensor().GetProperties()->GetIntegerProperty(0x1020);
        auto lock = horizontal->Lock();
        horizontal->ForceValueUnsigned(0, 2);
    }
    // The next frame uses the changed count: 5 mod 2 = 1 and 5 / 2 = 2. The indices are not fixed
    // when the view is built.
    QVERIFY(view.Draw({At(5, 10, 1, 0, 100)}));
    QCOMPARE(view.Impl().PointInformation()[0].mHIndex, 1);
    QCOMPARE(view.Impl().PointInformation()[0].mVIndex, 2);
}

void Ks3DViewerTest::CloudFollowsEchoCountAndShape()
{
    View view;
    // Planes give 4 points per echo, so three echoes later give 12 points.
    view.Widgets().mShapeGroup->button(1)->setChecked(true);
    QVERIFY(view.Draw({At(0, 10, 1, 0, 100), At(1, 12, -1, 0.5f, 200)}));
    vtkActor* actor = CloudActor(view.Impl());
    QVERIFY(actor);
    // A frame with another echo count: the same actor, cells for every echo.
    QVERIFY(view.Draw({At(0, 10, 1, 0, 100), At(1, 12, -1, 0.5f, 200), At(5, 8, 0, -0.5f, 300)}));
    // The same actor pointer shows the actor is reused when the echo count changes, rather than
    // rebuilt.
    QCOMPARE(CloudActor(view.Impl()), actor);
    QCOMPARE(CloudData(view.Impl())->GetNumberOfCells(), vtkIdType{3});
    QCOMPARE(CloudData(view.Impl())->GetNumberOfPoints(), vtkIdType{12});
    QCOMPARE(CloudData(view.Impl())->GetCellData()->GetScalars()->GetNumberOfTuples(), vtkIdType{3});
    // The same count again: the vertices are the new frame's.
    QVERIFY(view.Draw({At(0, 20, 1, 0, 100), At(1, 12, -1, 0.5f, 200), At(5, 8, 0, -0.5f, 300)}));
    // The first echo moved from x 10 to 20. An x maximum above 19 shows the vertices are refilled
    // even when the echo count stays the same.
    double bounds[6];
    CloudData(view.Impl())->GetBounds(bounds);
    QVERIFY(bounds[1] > 19.0);
    // Another shape: one actor again, of the new shape.
    view.Widgets().mShapeGroup->button(2)->setChecked(true);
    QVERIFY(view.Draw({At(0, 10, 1, 0, 100)}));
    QVERIFY(vtkUnstructuredGrid::SafeDownCast(CloudData(view.Impl())) != nullptr);
    QCOMPARE(CloudData(view.Impl())->GetNumberOfCells(), vtkIdType{1});
    // Counting all view props, not just actors, shows the plane actor was removed rather than left
    // hidden.
    QCOMPARE(view.Impl().Renderer(1)->GetViewProps()->GetNumberOfItems(), 1);
}

void Ks3DViewerTest::BoundsAreInclusive_data()
{
    // Echoes at distances 10 and 20 m, amplitudes 100 and 200; the second
    // one's flags miss bit 0 unless stated.
    QTest::addColumn<double>("distanceMin");
    QTest::addColumn<double>("distanceMax");
    QTest::addColumn<double>("amplitudeMin");
    QTest::addColumn<double>("amplitudeMax");
    QTest::addColumn<int>("drawn");
    // The rows cover open limits, limits equal to the echo values (kept, since bounds are
    // inclusive), limits just past an echo (dropped), and amplitude limits between the two echoes
    // (one kept).
    QTest::newRow("open limits") << 0.0 << 300.0 << 0.0 << 1024.0 << 2;
    QTest::newRow("distance limits on the echoes") << 10.0 << 20.0 << 0.0 << 1024.0 << 2;
    QTest::newRow("distance just inside both") << 10.01 << 19.99 << 0.0 << 1024.0 << 0;
    QTest::newRow("amplitude limits on the echoes") << 0.0 << 300.0 << 100.0 << 200.0 << 2;
    QTest::newRow("amplitude above the first") << 0.0 << 300.0 << 100.5 << 1024.0 << 1;
    QTest::newRow("amplitude below the second") << 0.0 << 300.0 << 0.0 << 199.5 << 1;
}

void Ks3DViewerTest::BoundsAreInclusive()
{
    QFETCH(double, distanceMin);
    QFETCH(double, distanceMax);
    QFETCH(double, amplitudeMin);
    QFETCH(double, amplitudeMax);
    QFETCH(int, drawn);
    View view;
    view.Widgets().mDistanceMin->setValue(distanceMin);
    view.Widgets().mDistanceMax->setValue(distanceMax);
    view.Widgets().mAmplitudeMin->setValue(amplitudeMin);
    view.Widgets().mAmplitudeMax->setValue(amplitudeMax);
    // The third echo is refused by the flag filter (bit 0 clear).
    QVERIFY(view.Draw({At(0, 10, 0, 0, 100), At(1, 20, 0, 0, 200), At(2, 15, 0, 0, 150, 0)}));
    QCOMPARE(static_cast<int>(view.Impl().PointInformation().size()), drawn);
    // The filter applies to both the pick list and the cells, so the two counts must agree.
    QCOMPARE(CloudData(view.Impl())->GetNumberOfCells(), vtkIdType{drawn});
}

void Ks3DViewerTest::NoEchoPassingGivesAnEmptyCloud()
{
    View view;
    QVERIFY(view.Draw({At(0, 10, 0, 0, 100)}));
    // UpdatePointInfo computes nothing unless the widget is under the mouse (see
    // PickedEchoGivesItsText). With no real pointer, the attribute is set by hand.
    view.RenderWidget().setAttribute(Qt::WA_UnderMouse, true);
    // A text from a real pick first.
    view.Impl().ResetCamera(); // preset 2: from behind the sensor along +x
    const auto centre = ToDisplay(view.Impl().Renderer(1), 10, 0, 0);
    view.RenderWidget().Interactor()->SetEventPosition(static_cast<int>(centre[0]), static_cast<int>(centre[1]));
    view.Impl().UpdatePointInfo();
    QVERIFY(!view.Impl().TooltipText().isEmpty());

    // Fifty milliseconds keeps this frame outside the pacing window, so it is drawn at once.
    mNow += 50000000;
    QVERIFY(view.Draw({At(0, 10, 0, 0, 100, 0)}));
    // Flags 0 drop the only echo. The actor stays, with zero points, and the earlier pick text
    // must not survive the empty frame.
    QCOMPARE(view.Impl().Renderer(1)->GetActors()->GetNumberOfItems(), 1);
    QCOMPARE(CloudData(view.Impl())->GetNumberOfPoints(), vtkIdType{0});
    QVERIFY(view.Impl().PointInformation().empty());
    view.Impl().UpdatePointInfo();
    QVERIFY(view.Impl().TooltipText().isEmpty());
}

void Ks3DViewerTest::FreezeKeepsTheCloud()
{
    View view;
    QVERIFY(view.Draw({At(0, 10, 0, 0, 100), At(1, 11, 0, 0, 100)}));
    view.Widgets().mFreeze->click();
    QVERIFY(view.Widgets().mFreeze->isChecked());
    mNow += 50000000;
    // This publishes directly, because Draw would wait 5 s for a frame a frozen view never draws.
    // qWait(50) gives the producer thread and the event loop time to deliver it.
    view.mFixture.Producer().Publish({At(0, 5, 0, 0, 100)}, true);
    QTest::qWait(50);
    QCOMPARE(view.Impl().DrawnFrames(), 1);
    QCOMPARE(view.Impl().PointInformation().size(), size_t{2});
    QCOMPARE(CloudData(view.Impl())->GetNumberOfCells(), vtkIdType{2});

    view.Widgets().mFreeze->click();
    mNow += 50000000;
    // After unfreezing, the frame published next replaces the kept two-echo cloud.
    QVERIFY(view.Draw({At(0, 5, 0, 0, 100)}));
    QCOMPARE(view.Impl().PointInformation().size(), size_t{1});
}

void Ks3DViewerTest::FullFramesOnly()
{
    View view;
    QVERIFY(view.Widgets().mFullFramesOnly->isEnabled());
    view.Widgets().mFullFramesOnly->setChecked(true);
    struct Step
    {
        // nullopt publishes a frame that carries no completeness flag at all.
        std::optional<bool> mComplete;
        bool mDrawn;
    };
    // An incomplete frame is skipped; a frame that says nothing is drawn.
    const Step steps[] = {{true, true}, {false, false}, {std::nullopt, true}, {true, true}};
    int drawn = 0;
    for (const Step& step : steps) {
        mNow += 50000000;
        view.mFixture.Producer().Publish({At(0, 10, 0, 0, 100)}, step.mComplete);
        drawn += step.mDrawn ? 1 : 0;
        // QTRY waits for the expected count. The later qWait(20) and second compare catch a
        // skipped frame that gets drawn late.
        QTRY_COMPARE(view.Impl().DrawnFrames(), drawn);
        QTest::qWait(20);
        QCOMPARE(view.Impl().DrawnFrames(), drawn);
    }
    // Unchecked: incomplete frames are drawn too.
    view.Widgets().mFullFramesOnly->setChecked(false);
    mNow += 50000000;
    // With the box unchecked, an incomplete frame goes through Draw like any other.
    QVERIFY(view.Draw({At(0, 10, 0, 0, 100)}, false));
}

void Ks3DViewerTest::FullFramesOnlyWithoutFrameProperty()
{
    auto options = DefaultOptions();
    // Without the frame-complete property, the box comes up disabled.
    options.mMatrix.mFrameComplete = false;
    View view(options);
    QVERIFY(!view.Widgets().mFullFramesOnly->isEnabled());
    // Checked anyway (a stored setting): every frame is drawn.
    view.Widgets().mFullFramesOnly->setChecked(true);
    // Both frames say nothing about completeness, so neither can be held back by the checked box.
    QVERIFY(view.Draw({At(0, 10, 0, 0, 100)}, std::nullopt));
    mNow += 50000000;
    QVERIFY(view.Draw({At(0, 10, 0, 0, 100)}, std::nullopt));
}

void Ks3DViewerTest::CloseFramesAreDrawnAtTheEndOfTheWindow()
{
    View view;
    QVERIFY(view.Draw({At(0, 10, 0, 0, 100)}));
    QCOMPARE(view.Impl().DrawnFrames(), 1);

    // 5 ms later: not drawn now...
    mNow += 5000000;
    // At 5 ms the window is still open, so the view only schedules a trailing redraw.
    view.mFixture.Producer().Publish({At(0, 20, 0, 0, 100), At(1, 21, 0, 0, 100)}, true);
    QTRY_VERIFY(view.Impl().TrailingRedrawPending());
    QCOMPARE(view.Impl().DrawnFrames(), 1);
    // ...but once at the end of the window, with the newest frame.
    mNow += 5000000;
    // The redraw came once mNow reached 10 ms after the previous draw. The window is therefore
    // longer than 5 ms and no longer than 10 ms.
    QTRY_COMPARE(view.Impl().DrawnFrames(), 2);
    QCOMPARE(view.Impl().PointInformation().size(), size_t{2});
    QCOMPARE(view.Impl().PointInformation()[0].mX, 20.0f);
    QTest::qWait(30);
    // One redraw per window: the trailing redraw does not repeat.
    QCOMPARE(view.Impl().DrawnFrames(), 2);
    QVERIFY(!view.Impl().TrailingRedrawPending());

    // A burst inside one window gives one trailing redraw of its last frame.
    mNow += 1000000;
    // All three publishes land within 3 ms of one another, inside one window.
    view.mFixture.Producer().Publish({At(0, 30, 0, 0, 100)}, true);
    mNow += 1000000;
    view.mFixture.Producer().Publish({At(0, 31, 0, 0, 100)}, true);
    mNow += 1000000;
    view.mFixture.Producer().Publish({At(0, 32, 0, 0, 100)}, true);
    QTRY_VERIFY(view.Impl().TrailingRedrawPending());
    mNow += 10000000;
    // The view advanced from 2 to 3 frames, not 5: only the newest frame, at x 32, reaches the
    // screen.
    QTRY_COMPARE(view.Impl().DrawnFrames(), 3);
    QCOMPARE(view.Impl().PointInformation()[0].mX, 32.0f);
    QTest::qWait(30);
    QCOMPARE(view.Impl().DrawnFrames(), 3);
}

void Ks3DViewerTest::FirstFrameChoosesTheCamera()
{
    {
        View view;
        // init() cleared the settings, so no camera is stored. The view starts on preset 3, and
        // the first frame switches it to preset 1.
        QCOMPARE(view.Impl().ViewPreset(), 3);
        QVERIFY(view.Draw({At(0, 10, 0, 0, 100)}));
        QCOMPARE(view.Impl().ViewPreset(), 1);
        // From above, +x up the screen.
        vtkCamera* camera = view.Impl().Renderer(0)->GetActiveCamera();
        const double* normal = camera->GetViewPlaneNormal();
        // A view plane normal of +z puts the camera on the +z side of its focal point, looking
        // down. A view-up of +x puts x up the screen.
        QVERIFY(std::fabs(normal[2] - 1.0) < 1e-6);
        QVERIFY(std::fabs(camera->GetViewUp()[0] - 1.0) < 1e-6);
        // Later frames leave the camera alone.
        camera->SetPosition(1, 2, 3);
        mNow += 50000000;
        QVERIFY(view.Draw({At(0, 12, 0, 0, 100)}));
        // Position y still being 2 shows the second frame did not reset the camera.
        QCOMPARE(camera->GetPosition()[1], 2.0);
        QCOMPARE(view.Impl().ViewPreset(), 1);
    }
    // The camera stored by the view above is kept by the next view.
    View view;
    QCOMPARE(view.Impl().ViewPreset(), -1);
    QVERIFY(view.Draw({At(0, 10, 0, 0, 100)}));
    // A restored camera also survives the first frame: the preset stays -1.
    QCOMPARE(view.Impl().ViewPreset(), -1);
    QCOMPARE(view.Impl().Renderer(0)->GetActiveCamera()->GetPosition()[1], 2.0);
    // The next reset after a restored camera is preset 0.
    view.Impl().ResetCamera();
    QCOMPARE(view.Impl().ViewPreset(), 0);
}

void Ks3DViewerTest::EchoAtTheSensorKeepsTheView()
{
    // An echo at the origin must not blank the view: its cube's corners are
    // finite and the camera fits the other echo.
    View view;
    view.Widgets().mDisplayAxis->setChecked(false);
    view.Widgets().mDisplayFov->setChecked(false);
    for (int k = 0; k < 3; ++k) {
        // Three clicks move the background mode from 0 to 3. GuidePixelsFollowTheBackgroundMode
        // shows mode 3 draws no grey guides.
        view.Widgets().mBackgroundGridButton->click();
    }
    view.Widgets().mShapeGroup->button(2)->setChecked(true);
    // The first echo has distance 0, and its cube is built around the origin. Amplitude 1024
    // colours both echoes red (hue 0).
    QVERIFY(view.Draw({At(0, 0, 0, 0, 1024), At(1, 10, 0, 0, 1024)}));
    vtkDataSet* data = CloudData(view.Impl());
    QCOMPARE(data->GetNumberOfCells(), vtkIdType{2});
    double bounds[6];
    data->GetBounds(bounds);
    for (const double bound : bounds) {
        // A non-finite corner would make the bounds non-finite, and fitting the camera to them
        // would make its position non-finite too.
        QVERIFY(std::isfinite(bound));
    }
    const double* position = view.Impl().Renderer(0)->GetActiveCamera()->GetPosition();
    for (int k = 0; k < 3; ++k) {
        QVERIFY(std::isfinite(position[k]));
    }
    view.Impl().ResetCamera();
    QCOMPARE(view.Impl().ViewPreset(), 2);
    // Beside the sensor's own axes, which point at the camera.
    const auto at = ToDisplay(view.Impl().Renderer(1), 10, 0.3, 0.2);
    const QImage image = view.RenderWidget().grabFramebuffer();
    // Flipping y turns the bottom-left display point into a QImage row.
    const QPoint pixel(static_cast<int>(at[0]), image.height() - 1 - static_cast<int>(at[1]));
    QVERIFY2(IsHue(image.pixel(pixel), 0.0), qPrintable(Describe(image, pixel, "echo at 10 m")));
}

void Ks3DViewerTest::AmplitudeColoursAtProjectedPositions()
{
    View view;
    // No guide crosses the echoes.
    view.Widgets().mDisplayAxis->setChecked(false);
    view.Widgets().mDisplayFov->setChecked(false);
    for (int k = 0; k < 3; ++k) {
        view.Widgets().mBackgroundGridButton->click();
    }
    // Amplitudes 0, 512 and 1024 are spread along y, so after the reset they sit side by side on
    // screen. The hues checked below run from blue through green to red.
    QVERIFY(view.Draw({At(0, 10, -2.5f, 0, 0), At(1, 10, 0, 0, 512), At(2, 10, 2.5f, 0, 1024)}));
    view.Impl().ResetCamera();
    QCOMPARE(view.Impl().ViewPreset(), 2);
    // The window must be exposed before the framebuffer holds a rendered image.
    QVERIFY(QTest::qWaitForWindowExposed(view.mViewer.get()));

    const QImage image = view.RenderWidget().grabFramebuffer();
    const struct
    {
        double mY;
        double mHue;
        const char* mName;
    } echoes[] = {{-2.5, 240.0, "low: blue"}, {0.0, 120.0, "middle: green"}, {2.5, 0.0, "high: red"}};
    for (const auto& echo : echoes) {
        const auto at = ToDisplay(view.Impl().Renderer(1), 10, echo.mY, 0);
        const QPoint pixel(static_cast<int>(at[0]), image.height() - 1 - static_cast<int>(at[1]));
        // A point projected outside the image would make pixel() meaningless, so its position is
        // checked first.
        QVERIFY2(image.rect().contains(pixel), echo.mName);
        QVERIFY2(IsHue(image.pixel(pixel), echo.mHue), qPrintable(Describe(image, pixel, echo.mName)));
    }
    // The screen shows the same.
    const QImage screen = GrabScreen(view.RenderWidget());
    const auto at = ToDisplay(view.Impl().Renderer(1), 10, 2.5, 0);
    // The screen copy can lag the framebuffer, so QTRY grabs again until the pixel turns red. The
    // height from the first grab is used for the y flip.
    QTRY_VERIFY(IsHue(GrabScreen(view.RenderWidget())
                          .pixel(static_cast<int>(at[0]), screen.height() - 1 - static_cast<int>(at[1])),
                      0.0));
}

void Ks3DViewerTest::BackgroundColourShows()
{
    View view;
    QVERIFY(QTest::qWaitForWindowExposed(view.mViewer.get()));
    // A first view of a sensor type: black.
    QVERIFY(!view.Impl().BackgroundColor().isValid());
    const QImage before = view.RenderWidget().grabFramebuffer();
    // The corner pixel (3, 3) is away from the guides, and a value below 30 counts as black.
    QVERIFY(QColor(before.pixel(3, 3)).value() < 30);

    ModalAnswerer answerer;
    // The handler runs when the colour dialog opens modally, from inside click() below.
    answerer.Answer([](QWidget* aModal) {
        auto* dialog = qobject_cast<QColorDialog*>(aModal);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Background Color"));
        // Pure green at 160 has hue 120, which the pixel check below tests for.
        dialog->setCurrentColor(QColor(0, 160, 0));
        dialog->accept();
    });
    view.Widgets().mBackgroundColorButton->click();
    QCOMPARE(answerer.Unexpected(), 0);
    QCOMPARE(view.Impl().BackgroundColor(), QColor(0, 160, 0));
    QTRY_VERIFY(IsHue(GrabScreen(view.RenderWidget()).pixel(3, 3), 120.0));

    // Cancelled: the colour stays.
    answerer.AnswerDialog(QDialogButtonBox::Cancel);
    view.Widgets().mBackgroundColorButton->click();
    QCOMPARE(view.Impl().BackgroundColor(), QColor(0, 160, 0));
    QVERIFY(IsHue(view.RenderWidget().grabFramebuffer().pixel(3, 3), 120.0));
}

void Ks3DViewerTest::GuidePixelsFollowTheBackgroundMode()
{
    View view;
    view.Widgets().mDistanceMax->setValue(45.0);
    view.Widgets().mDisplayFov->setChecked(false);
    view.Widgets().mDisplayAxis->setChecked(false);
    QVERIFY(view.Draw({At(0, 10, 0, 0, 100)}));
    view.Impl().RebuildScene();
    QVERIFY(QTest::qWaitForWindowExposed(view.mViewer.get()));
    // Rings and grid are mid grey.
    const auto grey = [](QRgb aPixel) {
        const QColor colour(aPixel);
        return colour.hsvSaturationF() < 0.2 && colour.valueF() > 0.3 && colour.valueF() < 0.7;
    };
    QCOMPARE(view.Impl().BackgroundMode(), 0);
    QVERIFY(CountPixels(view.RenderWidget().grabFramebuffer(), grey) > 500);
    for (int k = 0; k < 3; ++k) {
        view.Widgets().mBackgroundGridButton->click();
    }
    QCOMPARE(view.Impl().BackgroundMode(), 3);
    // In mode 3, not a single grey pixel remains, so guides are off entirely rather than dimmed.
    QCOMPARE(CountPixels(view.RenderWidget().grabFramebuffer(), grey), 0);
}

void Ks3DViewerTest::PickedEchoGivesItsText_data()
{
    // One vertical row drops the "V Channel" line, and a timestamp of 0 drops the "Timestamp"
    // line. Channels are shown as index + 1, so index 1 prints as 2. Distance has three decimals,
    // amplitude one, coordinates two.
    QTest::addColumn<unsigned>("verticalCount");
    QTest::addColumn<quint64>("timestamp");
    QTest::addColumn<QString>("text");
    QTest::newRow("two rows, timestamp")
        << 2u << quint64{1234567}
        << QStringLiteral("H Channel:  2<br/>V Channel:  2<br/>Distance: 12.042<br/>Amplitude: 512.0"
                          "<br/>Coordinates: 12.00, 1.00, 0.00<br/>Timestamp: 1234567");
    QTest::newRow("two rows, no timestamp")
        << 2u << quint64{0}
        << QStringLiteral("H Channel:  2<br/>V Channel:  2<br/>Distance: 12.042<br/>Amplitude: 512.0"
                          "<br/>Coordinates: 12.00, 1.00, 0.00");
    QTest::newRow("one row") << 1u << quint64{0}
                             << QStringLiteral("H Channel:  2<br/>Distance: 12.042<br/>Amplitude: 512.0"
                                               "<br/>Coordinates: 12.00, 1.00, 0.00");
}

void Ks3DViewerTest::PickedEchoGivesItsText()
{
    QFETCH(unsigned, verticalCount);
    QFETCH(quint64, timestamp);
    QFETCH(QString, text);
    auto options = DefaultOptions();
    options.mMatrix.mVCount = verticalCount;
    View view(options);
    // Channel 5: horizontal index 1, vertical index 1 with 4 columns.
    const uint16_t channel = verticalCount > 1 ? 5 : 1;
    // The echo at y -3 gives the pick a second candidate. The cursor is placed exactly on the echo
    // at (12, 1, 0).
    QVERIFY(view.Draw({At(0, 10, -3, 0, 100), At(channel, 12, 1, 0, 512, 1, timestamp)}));
    view.Impl().ResetCamera();
    QCOMPARE(view.Impl().ViewPreset(), 2);
    view.RenderWidget().setAttribute(Qt::WA_UnderMouse, true);

    const auto at = ToDisplay(view.Impl().Renderer(1), 12, 1, 0);
    view.RenderWidget().Interactor()->SetEventPosition(static_cast<int>(at[0]), static_cast<int>(at[1]));
    view.Impl().UpdatePointInfo();
    QCOMPARE(view.Impl().TooltipText(), text);

    // Nothing under the cursor: the text is cleared.
    view.RenderWidget().Interactor()->SetEventPosition(2, 2);
    view.Impl().UpdatePointInfo();
    QVERIFY(view.Impl().TooltipText().isEmpty());

    // Not under the mouse: nothing is computed.
    view.RenderWidget().Interactor()->SetEventPosition(static_cast<int>(at[0]), static_cast<int>(at[1]));
    // The cursor is back on the echo, so an empty text shows the pick was skipped, not that it
    // missed.
    view.RenderWidget().setAttribute(Qt::WA_UnderMouse, false);
    view.Impl().UpdatePointInfo();
    QVERIFY(view.Impl().TooltipText().isEmpty());
}

void Ks3DViewerTest::FpsKeyTogglesTheText()
{
    View view;
    QVERIFY(QTest::qWaitForWindowExposed(view.mViewer.get()));
    // Anything other than zero props or one text actor yields a marker string, so a failing
    // QCOMPARE prints what was found.
    const auto fpsText = [&]() -> QString {
        vtkPropCollection* props = view.Impl().Renderer(3)->GetViewProps();
        if (props->GetNumberOfItems() != 1) {
            return props->GetNumberOfItems() == 0 ? QString() : QStringLiteral("several props");
        }
        auto* text = vtkTextActor::SafeDownCast(props->GetLastProp());
        return text ? QString::fromUtf8(text->GetInput()) : QStringLiteral("not a text");
    };
    QVERIFY(view.Draw({At(0, 10, 0, 0, 100)}));
    QVERIFY(fpsText().isEmpty());

    QTest::keyClick(&view.RenderWidget(), Qt::Key_D);
    // The D key toggles ShowFps in the view's own interactor style.
    QVERIFY(view.Impl().Interactor()->ShowFps());
    // 40 ms after the last refresh: 25 frames a second.
    mNow += 40000000;
    QVERIFY(view.Draw({At(0, 10, 0, 0, 100)}));
    QCOMPARE(fpsText(), QStringLiteral("FPS : 25"));
    // Within the same millisecond: 0.
    view.Impl().UpdateFps();
    QCOMPARE(fpsText(), QStringLiteral("FPS : 0"));

    QTest::keyClick(&view.RenderWidget(), Qt::Key_D);
    QVERIFY(!view.Impl().Interactor()->ShowFps());
    // Once toggled off, the next update removes the text actor from layer 3.
    view.Impl().UpdateFps();
    QVERIFY(fpsText().isEmpty());
}

void Ks3DViewerTest::TrackballKeysDoNothing()
{
    View view;
    QVERIFY(view.Draw({At(0, 10, 0, 0, 100)}));
    vtkCamera* camera = view.Impl().Renderer(0)->GetActiveCamera();
    camera->SetPosition(3, 4, 5);
    camera->SetFocalPoint(10, 0, 0);
    const double* position = camera->GetPosition();
    const std::array<double, 3> before{position[0], position[1], position[2]};
    // In a standard VTK trackball style, these keys switch to wireframe or surface, reset the
    // camera, exit, toggle stereo and pick. The checks below show none of those took effect.
    for (const Qt::Key key : {Qt::Key_W, Qt::Key_S, Qt::Key_R, Qt::Key_E, Qt::Key_Q, Qt::Key_3, Qt::Key_P}) {
        QTest::keyClick(&view.RenderWidget(), key);
    }
    QCOMPARE((std::array<double, 3>{camera->GetPosition()[0], camera->GetPosition()[1], camera->GetPosition()[2]}),
             before);
    QCOMPARE(CloudActor(view.Impl())->GetProperty()->GetRepresentation(), VTK_SURFACE);
    QVERIFY(!view.Impl().Interactor()->ShowFps());
    QVERIFY(view.mViewer->isVisible());
    // A key event without a symbol does nothing either.
    view.RenderWidget().Interactor()->SetKeySym(nullptr);
    view.Impl().Interactor()->OnChar();
    QVERIFY(!view.Impl().Interactor()->ShowFps());
}

void Ks3DViewerTest::MoveHidesTheTooltipAndArmsTheHoverTimer()
{
    View view;
    QVERIFY(QTest::qWaitForWindowExposed(view.mViewer.get()));
    vtkGenericRenderWindowInteractor* interactor = view.RenderWidget().Interactor();
    // An id of -1 means no hover timer exists before the first move.
    QCOMPARE(view.Impl().Interactor()->HoverTimerId(), -1);

    QToolTip::showText(view.RenderWidget().mapToGlobal(QPoint(10, 10)), QStringLiteral("shown"));
    QVERIFY(QToolTip::isVisible());
    QTest::mouseMove(&view.RenderWidget(), QPoint(100, 100));
    // Hidden by the move (Qt lets a tooltip fade out).
    QTRY_VERIFY(!QToolTip::isVisible());

    const int timer = view.Impl().Interactor()->HoverTimerId();
    QVERIFY(timer > 0);
    // IsOneShotTimer returning 0 means the interactor holds the timer as a repeating timer, with a
    // 500 ms duration.
    QCOMPARE(interactor->IsOneShotTimer(timer), 0);
    QCOMPARE(interactor->GetTimerDuration(timer), 500ul);
    // Further moves restart the same timer.
    QTest::mouseMove(&view.RenderWidget(), QPoint(120, 110));
    // The id does not change, so a move restarts the existing timer rather than creating another.
    QCOMPARE(view.Impl().Interactor()->HoverTimerId(), timer);
    QCOMPARE(interactor->GetTimerDuration(timer), 500ul);
}

void Ks3DViewerTest::RestingWithAltShowsTheTooltipOnce()
{
    View view;
    QVERIFY(view.Draw({At(1, 12, 1, 0, 512)}));
    view.Impl().ResetCamera();
    view.RenderWidget().setAttribute(Qt::WA_UnderMouse, true);
    vtkGenericRenderWindowInteractor* interactor = view.RenderWidget().Interactor();
    const auto at = ToDisplay(view.Impl().Renderer(1), 12, 1, 0);

    struct Case
    {
        Qt::KeyboardModifiers mModifiers;
        bool mShown;
    };
    // The same rest gives a tooltip only while Alt is held.
    const Case cases[] = {{Qt::NoModifier, false}, {Qt::AltModifier, true}};
    for (const Case& c : cases) {
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        mModifiers = c.mModifiers;
        interactor->SetEventPosition(static_cast<int>(at[0]), static_cast<int>(at[1]));
        interactor->MouseMoveEvent();
        // The position is set again after the move, so the pick that follows the timer uses the
        // echo's point.
        interactor->SetEventPosition(static_cast<int>(at[0]), static_cast<int>(at[1]));
        int timer = view.Impl().Interactor()->HoverTimerId();
        QVERIFY(timer > 0);
        // A new frame while Alt is held prepares the text.
        mNow += 50000000;
        QVERIFY(view.Draw({At(1, 12, 1, 0, 512)}));
        // The 500 ms are up.
        interactor->InvokeEvent(vtkCommand::TimerEvent, &timer);
        QCOMPARE(QToolTip::isVisible(), c.mShown);
        if (c.mShown) {
            QVERIFY(QToolTip::text().startsWith(QStringLiteral("H Channel:  2")));
        }
        // Either way the timer is gone.
        QCOMPARE(view.Impl().Interactor()->HoverTimerId(), -1);
        // A duration of 0 means the interactor no longer knows this id.
        QCOMPARE(interactor->GetTimerDuration(timer), 0ul);
    }
}

void Ks3DViewerTest::WheelStepEqualsZoomIn()
{
    View view;
    QVERIFY(view.Draw({At(0, 10, 0, 0, 100), At(1, 30, 5, 0, 100)}));
    QVERIFY(QTest::qWaitForWindowExposed(view.mViewer.get()));
    vtkCamera* camera = view.Impl().Renderer(0)->GetActiveCamera();
    camera->SetPosition(-5, 0, 3);
    camera->SetFocalPoint(10, 0, 0);
    camera->SetViewUp(0, 0, 1);
    // A clipping range far too narrow for the cloud, so a refit by the wheel step can be seen.
    camera->SetClippingRange(0.5, 1.0);

    const QPoint centre(view.RenderWidget().width() / 2, view.RenderWidget().height() / 2);
    // An angle delta of 120 is one standard wheel notch.
    QWheelEvent wheel(centre, view.RenderWidget().mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view.RenderWidget(), &wheel);
    const std::array<double, 3> wheeled{camera->GetPosition()[0], camera->GetPosition()[1], camera->GetPosition()[2]};
    const double near = camera->GetClippingRange()[0];
    const double far = camera->GetClippingRange()[1];
    // The step moved the camera towards the focal point.
    QVERIFY(wheeled[0] > -5.0);
    // The clipping range was fitted again.
    view.Impl().Renderer(2)->ResetCameraClippingRange();
    QCOMPARE(camera->GetClippingRange()[0], near);
    QCOMPARE(camera->GetClippingRange()[1], far);

    // The camera is returned to its starting pose, so ZoomIn starts from the same place as the
    // wheel step.
    camera->SetPosition(-5, 0, 3);
    camera->SetFocalPoint(10, 0, 0);
    camera->SetViewUp(0, 0, 1);
    view.mViewer->ZoomIn();
    for (int k = 0; k < 3; ++k) {
        QVERIFY(std::fabs(camera->GetPosition()[k] - wheeled[k]) < 1e-9);
    }
    view.mViewer->ZoomOut();
    // ZoomOut undoes the step and brings x back to -5.
    QVERIFY(std::fabs(camera->GetPosition()[0] + 5.0) < 1e-6);
}

QTEST_MAIN(Ks3DViewerTest)
#include "Ks3DViewerTest.moc"

// The VTK render widget on a real X server with Mesa (run under xvfb-run by
// CTest, once at scale 1 and once with QT_SCALE_FACTOR=2): a red square on a
// blue background must reach the widget's pixels and the screen, after
// resizes and context changes, and the interactor must receive Qt's input in
// VTK's coordinates and run its timers.

#include "ui/viewer3d/KsVtkRenderWidget.h"

#include "MesaDriverPin.h"
#include "VtkTestImages.h"

#include <vtkActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkCommand.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkGenericRenderWindowInteractor.h>
#include <vtkPlaneSource.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <QDockWidget>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <vector>

using namespace KestroTest;

namespace {

// A unit square at the origin, red and unlit, seen from +z with a parallel
// camera two units high: the square covers the middle half of the height.
struct RedSquareScene
{
    explicit RedSquareScene(KsVtkRenderWidget& aWidget)
    {
        auto plane = vtkSmartPointer<vtkPlaneSource>::New();
        plane->SetOrigin(-0.5, -0.5, 0.0);
        plane->SetPoint1(0.5, -0.5, 0.0);
        plane->SetPoint2(-0.5, 0.5, 0.0);
        auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
        mapper->SetInputConnection(plane->GetOutputPort());
        auto actor = vtkSmartPointer<vtkActor>::New();
        actor->SetMapper(mapper);
        actor->GetProperty()->SetColor(1.0, 0.0, 0.0);
        actor->GetProperty()->LightingOff();
        mRenderer = vtkSmartPointer<vtkRenderer>::New();
        mRenderer->SetBackground(0.0, 0.0, 1.0);
        mRenderer->SetBackgroundAlpha(1.0);
        mRenderer->AddActor(actor);
        vtkCamera* camera = mRenderer->GetActiveCamera();
        camera->ParallelProjectionOn();
        camera->SetPosition(0.0, 0.0, 10.0);
        camera->SetFocalPoint(0.0, 0.0, 0.0);
        camera->SetViewUp(0.0, 1.0, 0.0);
        camera->SetParallelScale(1.0);
        aWidget.RenderWindow()->AddRenderer(mRenderer);
    }

    vtkSmartPointer<vtkRenderer> mRenderer;
};

// Red square in the middle, blue around it, the image in device pixels;
// empty when it is, else what is wrong.
QString RedOnBlue(const QImage& aImage, const QSize& aDeviceSize, const char* aWhere)
{
    if (aImage.isNull() || aImage.size() != aDeviceSize) {
        return QStringLiteral("%1: image of %2 x %3, expected %4 x %5")
            .arg(QString::fromUtf8(aWhere))
            .arg(aImage.width())
            .arg(aImage.height())
            .arg(aDeviceSize.width())
            .arg(aDeviceSize.height());
    }
    const int w = aImage.width() - 1;
    const int h = aImage.height() - 1;
    const QPoint centre(aImage.width() / 2, aImage.height() / 2);
    // The square spans the middle half of the height: just inside its top
    // edge red, just outside blue.
    const int top = aImage.height() / 4;
    const struct
    {
        QPoint mPoint;
        double mHue;
    } probes[] = {{centre, 0.0},
                  {QPoint(centre.x(), top + 3), 0.0},
                  {QPoint(centre.x(), top - 3), 240.0},
                  {QPoint(2, 2), 240.0},
                  {QPoint(w - 2, 2), 240.0},
                  {QPoint(2, h - 2), 240.0},
                  {QPoint(w - 2, h - 2), 240.0}};
    for (const auto& probe : probes) {
        if (!IsHue(aImage.pixel(probe.mPoint), probe.mHue)) {
            return Describe(aImage, probe.mPoint, aWhere);
        }
    }
    return {};
}

#define CHECK_RED_ON_BLUE(aImageExpression, aDeviceSize, aWhere)                                                 \
    do {                                                                                                         \
        QString failure;                                                                                         \
        QTRY_VERIFY_WITH_TIMEOUT((failure = RedOnBlue((aImageExpression), (aDeviceSize), (aWhere))).isEmpty(), \
                                 5000);                                                                          \
        QVERIFY2(failure.isEmpty(), qPrintable(failure));                                                        \
    } while (false)

QSize DeviceSize(const QWidget& aWidget)
{
    return aWidget.size() * aWidget.devicePixelRatio();
}

struct TimerLog
{
    std::vector<int> mIds;
};

} // namespace

class KsVtkRenderWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void RedSquareOnBlue();
    void RenderOutsidePaintReachesScreen();
    void DockFloatsAndDocksAgain();
    void TimersRepeatResetAndDestroy();
    void ClickArrivesInVtkCoordinates();
    void KeysArriveWithVtkSymbols();
};

void KsVtkRenderWidgetTest::initTestCase()
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        QSKIP("needs an X server with OpenGL (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    }
    PinMesaDriver();
    // The second run of this program asks for twice the pixels.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        QWidget probe;
        QCOMPARE(probe.devicePixelRatio(), qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    }
}

void KsVtkRenderWidgetTest::RedSquareOnBlue()
{
    KsVtkRenderWidget widget;
    RedSquareScene scene(widget);
    widget.resize(400, 300);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));

    // The widget's own format, not the application's default.
    QCOMPARE(widget.format().majorVersion() * 10 + widget.format().minorVersion() >= 32, true);
    QCOMPARE(widget.format().profile(), QSurfaceFormat::CoreProfile);
    QVERIFY(QSurfaceFormat::defaultFormat().profile() != QSurfaceFormat::CoreProfile);

    CHECK_RED_ON_BLUE(widget.grabFramebuffer(), DeviceSize(widget), "first frame");
    // VTK's window follows the widget in device pixels.
    QCOMPARE(QSize(widget.RenderWindow()->GetSize()[0], widget.RenderWindow()->GetSize()[1]), DeviceSize(widget));
    CHECK_RED_ON_BLUE(GrabScreen(widget), DeviceSize(widget), "screen");

    widget.resize(260, 420);
    QTRY_COMPARE(QSize(widget.RenderWindow()->GetSize()[0], widget.RenderWindow()->GetSize()[1]), DeviceSize(widget));
    CHECK_RED_ON_BLUE(widget.grabFramebuffer(), DeviceSize(widget), "after resize");
    CHECK_RED_ON_BLUE(GrabScreen(widget), DeviceSize(widget), "screen after resize");
}

void KsVtkRenderWidgetTest::RenderOutsidePaintReachesScreen()
{
    KsVtkRenderWidget widget;
    RedSquareScene scene(widget);
    widget.resize(320, 240);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QTRY_VERIFY(IsHue(GrabScreen(widget).pixel(4, 4), 240.0));

    // A direct render, as a view does when its data changed; no repaint is
    // asked for.
    scene.mRenderer->SetBackground(0.0, 1.0, 0.0);
    widget.RenderWindow()->Render();
    QTRY_VERIFY_WITH_TIMEOUT(IsHue(GrabScreen(widget).pixel(4, 4), 120.0), 5000);
    const QImage shot = GrabScreen(widget);
    QVERIFY(IsHue(shot.pixel(shot.width() / 2, shot.height() / 2), 0.0));

    // Later repaints keep showing the current scene.
    widget.update();
    QTest::qWait(50);
    QVERIFY(IsHue(GrabScreen(widget).pixel(4, 4), 120.0));
}

void KsVtkRenderWidgetTest::DockFloatsAndDocksAgain()
{
    QMainWindow window;
    window.resize(700, 500);
    auto* dock = new QDockWidget(QStringLiteral("Render"), &window);
    auto* holder = new QWidget(dock);
    auto* layout = new QVBoxLayout(holder);
    auto* widget = new KsVtkRenderWidget(holder);
    widget->setMinimumSize(300, 200);
    layout->addWidget(widget);
    dock->setWidget(holder);
    window.addDockWidget(Qt::LeftDockWidgetArea, dock);
    RedSquareScene scene(*widget);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(widget->ContextInitializations() >= 1);
    CHECK_RED_ON_BLUE(GrabScreen(*widget), DeviceSize(*widget), "docked");

    struct Step
    {
        bool mFloating;
        const char* mName;
    };
    const Step steps[] = {{true, "floated"}, {false, "docked again"}, {true, "floated again"}};
    int contexts = widget->ContextInitializations();
    for (const Step& step : steps) {
        // Mark the scene so that an old frame cannot pass for a new one.
        scene.mRenderer->SetBackground(0.0, 0.0, step.mFloating ? 1.0 : 0.8);
        dock->setFloating(step.mFloating);
        QVERIFY(QTest::qWaitForWindowExposed(dock));
        // A new top-level window gives the widget a new context.
        QTRY_VERIFY2(widget->ContextInitializations() > contexts, step.mName);
        contexts = widget->ContextInitializations();
        CHECK_RED_ON_BLUE(GrabScreen(*widget), DeviceSize(*widget), step.mName);
        CHECK_RED_ON_BLUE(widget->grabFramebuffer(), DeviceSize(*widget), step.mName);
    }
}

void KsVtkRenderWidgetTest::TimersRepeatResetAndDestroy()
{
    KsVtkRenderWidget widget;
    vtkGenericRenderWindowInteractor* interactor = widget.Interactor();
    TimerLog log;
    auto observer = vtkSmartPointer<vtkCallbackCommand>::New();
    observer->SetClientData(&log);
    observer->SetCallback([](vtkObject*, unsigned long, void* aClientData, void* aCallData) {
        static_cast<TimerLog*>(aClientData)->mIds.push_back(*static_cast<int*>(aCallData));
    });
    interactor->AddObserver(vtkCommand::TimerEvent, observer);

    // A repeating timer as the hover tooltip uses it.
    const int hover = interactor->CreateRepeatingTimer(500);
    QVERIFY(hover > 0);
    QCOMPARE(interactor->IsOneShotTimer(hover), 0);
    QCOMPARE(interactor->GetTimerDuration(hover), 500ul);
    QCOMPARE(interactor->DestroyTimer(hover), 1);

    // Two short timers running at once: each event names its own timer, and
    // the repeating one goes on firing.
    const int repeating = interactor->CreateRepeatingTimer(15);
    const int oneShot = interactor->CreateOneShotTimer(40);
    QVERIFY(repeating > 0 && oneShot > 0 && repeating != oneShot);
    QTRY_VERIFY(std::count(log.mIds.begin(), log.mIds.end(), oneShot) == 1);
    QTRY_VERIFY(std::count(log.mIds.begin(), log.mIds.end(), repeating) >= 3);
    for (const int id : log.mIds) {
        QVERIFY(id == repeating || id == oneShot);
    }
    // A one-shot timer is gone after it fired.
    QCOMPARE(interactor->IsOneShotTimer(oneShot), 0);
    QCOMPARE(interactor->DestroyTimer(oneShot), 0);

    // Reset restarts the timer, which keeps its id and goes on.
    QCOMPARE(interactor->ResetTimer(repeating), 1);
    log.mIds.clear();
    QTRY_VERIFY(std::count(log.mIds.begin(), log.mIds.end(), repeating) >= 2);

    // Destroyed: it fires no more.
    QCOMPARE(interactor->DestroyTimer(repeating), 1);
    log.mIds.clear();
    const int clock = interactor->CreateOneShotTimer(60);
    QTRY_VERIFY(std::count(log.mIds.begin(), log.mIds.end(), clock) == 1);
    QCOMPARE(std::count(log.mIds.begin(), log.mIds.end(), repeating), 0);
}

void KsVtkRenderWidgetTest::ClickArrivesInVtkCoordinates()
{
    KsVtkRenderWidget widget;
    RedSquareScene scene(widget);
    widget.resize(400, 300);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));

    struct Positions
    {
        std::vector<std::array<int, 2>> mPress;
        std::vector<std::array<int, 2>> mRelease;
    } positions;
    auto observer = vtkSmartPointer<vtkCallbackCommand>::New();
    observer->SetClientData(&positions);
    observer->SetCallback([](vtkObject* aCaller, unsigned long aEvent, void* aClientData, void*) {
        auto* interactor = static_cast<vtkRenderWindowInteractor*>(aCaller);
        auto* log = static_cast<Positions*>(aClientData);
        const std::array<int, 2> position{interactor->GetEventPosition()[0], interactor->GetEventPosition()[1]};
        (aEvent == vtkCommand::LeftButtonPressEvent ? log->mPress : log->mRelease).push_back(position);
    });
    // No interaction style: a camera style takes the focus of the events
    // between press and release.
    widget.Interactor()->SetInteractorStyle(nullptr);
    widget.Interactor()->AddObserver(vtkCommand::LeftButtonPressEvent, observer);
    widget.Interactor()->AddObserver(vtkCommand::LeftButtonReleaseEvent, observer);

    const QSize device = DeviceSize(widget);
    const int ratio = static_cast<int>(widget.devicePixelRatio());
    struct Case
    {
        QPoint mLogical;
        std::array<int, 2> mVtk;
    };
    const Case cases[] = {
        {QPoint(200, 150), {device.width() / 2, device.height() - device.height() / 2 - 1}},
        {QPoint(1, 1), {ratio, device.height() - ratio - 1}},
        {QPoint(399, 299), {399 * ratio, device.height() - 299 * ratio - 1}},
    };
    for (const Case& c : cases) {
        positions.mPress.clear();
        positions.mRelease.clear();
        QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, c.mLogical);
        QCOMPARE(positions.mPress.size(), size_t{1});
        QVERIFY2(positions.mPress.front() == c.mVtk,
                 qPrintable(QStringLiteral("(%1, %2) arrived as (%3, %4), expected (%5, %6)")
                                .arg(c.mLogical.x())
                                .arg(c.mLogical.y())
                                .arg(positions.mPress.front()[0])
                                .arg(positions.mPress.front()[1])
                                .arg(c.mVtk[0])
                                .arg(c.mVtk[1])));
        QCOMPARE(positions.mRelease.size(), size_t{1});
    }
}

void KsVtkRenderWidgetTest::KeysArriveWithVtkSymbols()
{
    KsVtkRenderWidget widget;
    widget.resize(200, 200);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));

    std::vector<std::string> symbols;
    auto observer = vtkSmartPointer<vtkCallbackCommand>::New();
    observer->SetClientData(&symbols);
    observer->SetCallback([](vtkObject* aCaller, unsigned long, void* aClientData, void*) {
        auto* interactor = static_cast<vtkRenderWindowInteractor*>(aCaller);
        const char* symbol = interactor->GetKeySym();
        static_cast<std::vector<std::string>*>(aClientData)->push_back(symbol ? symbol : "");
    });
    widget.Interactor()->AddObserver(vtkCommand::CharEvent, observer);

    struct Case
    {
        Qt::Key mKey;
        Qt::KeyboardModifiers mModifiers;
        std::string mSymbol;
    };
    const Case cases[] = {
        {Qt::Key_D, Qt::NoModifier, "d"},
        {Qt::Key_D, Qt::ShiftModifier, "D"},
        {Qt::Key_Up, Qt::NoModifier, "Up"},
        {Qt::Key_Return, Qt::NoModifier, "Return"},
        {Qt::Key_5, Qt::NoModifier, "5"},
    };
    for (const Case& c : cases) {
        symbols.clear();
        QTest::keyClick(&widget, c.mKey, c.mModifiers);
        // A modifier key arrives as a key of its own first.
        QCOMPARE(symbols.size(), c.mModifiers == Qt::NoModifier ? size_t{1} : size_t{2});
        QCOMPARE(QString::fromStdString(symbols.back()), QString::fromStdString(c.mSymbol));
    }
}

QTEST_MAIN(KsVtkRenderWidgetTest)
#include "KsVtkRenderWidgetTest.moc"

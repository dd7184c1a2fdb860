// The views of the demonstration board in the running host on an X server,
// each opened from the View menu while the simulated engine streams: the 2D
// matrix (window 7), the 3D viewer (window 8) and the board's operation log
// (window 100). Each screenshot is kept and must show a drawn view.

#include "HostHarness.h"

#include "MainWindow.h"

#include "TxmDemoSensorUi.h"

#include "ui/core/KsDefault3DViewer.h"
#include "ui/core/KsDockWidget.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsSensorUi.h"
#include "ui/core/KsStaticUi.h"

#include <QAction>
#include <QSettings>
#include <QTest>
#include <QTextEdit>

#include <memory>

namespace {

// The first child of aParent of the class, null when none.
QWidget* ChildOfClass(QWidget* aParent, const char* aClass)
{
    for (QWidget* child : aParent->findChildren<QWidget*>()) {
        if (child->inherits(aClass))
            return child;
    }
    return nullptr;
}

int RedPixels(const QImage& aImage, const QRect& aRect)
{
    int count = 0;
    const QRect area = aRect.intersected(aImage.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor color = aImage.pixelColor(x, y);
            count += color.red() > 180 && color.green() < 90 && color.blue() < 90 ? 1 : 0;
        }
    }
    return count;
}

} // namespace

class TxmHostViewsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void MatrixWindow();
    void ThreeDViewerWindow();
    void OperationLogWindow();

private:
    // Connects with the viewer setting and opens the View menu's window.
    KsDockWidget* Open(int aViewerSetting, const QString& aAction, unsigned aWindowId);

    std::unique_ptr<KestroTest::HostHarness> mHarness;
};

void TxmHostViewsTest::initTestCase()
{
    if (!KestroTest::HostHarness::HasScreen())
        QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    mHarness = std::make_unique<KestroTest::HostHarness>();
    QVERIFY2(mHarness->Start(), qPrintable(mHarness->Error()));
}

void TxmHostViewsTest::cleanupTestCase()
{
    mHarness.reset();
}

void TxmHostViewsTest::cleanup()
{
    if (mHarness)
        QVERIFY2(mHarness->FinishCase(), qPrintable(mHarness->Error()));
}

KsDockWidget* TxmHostViewsTest::Open(int aViewerSetting, const QString& aAction, unsigned aWindowId)
{
    // The controller reads the viewer setting when it is built.
    QSettings().setValue(QLatin1String(KsDefault3DViewer::SettingKey), aViewerSetting);
    return mHarness->ConnectAndOpenWindow(aAction, aWindowId, QSize(640, 480));
}

void TxmHostViewsTest::MatrixWindow()
{
    KsDockWidget* window =
        Open(KsDefault3DViewer::eMatrix2D, QStringLiteral("2D Matrix Viewer"), 7);
    QVERIFY2(window != nullptr, qPrintable(mHarness->Error()));
    QCOMPARE(window->PermanentId(), 7u);
    QWidget* matrix = ChildOfClass(window, "Ks2DMatrixWidget");
    QVERIFY(matrix != nullptr);
    QVERIFY(matrix->isVisible());

    // Cells are drawn, and the moving detections change them.
    QTest::qWait(500);
    const QImage first = mHarness->Screenshot(window, QStringLiteral("txm-demo-2d-matrix"));
    const QRect area = KestroTest::HostHarness::AreaOf(matrix);
    QVERIFY(KestroTest::HostHarness::IsDrawn(first, area, 200));
    QVERIFY(KestroTest::HostHarness::DistinctColors(first, area) > 3);
    // The widget's own grabs are quick, so the picture is checked often while
    // the detections move; the screenshot of the changed view is kept.
    const QImage before = matrix->grab().toImage();
    QTRY_VERIFY_WITH_TIMEOUT(matrix->grab().toImage() != before, 30000);
    mHarness->Screenshot(window, QStringLiteral("txm-demo-2d-matrix-later"));
}

void TxmHostViewsTest::ThreeDViewerWindow()
{
    KsDockWidget* window = Open(KsDefault3DViewer::eViewer3D, QStringLiteral("3D Viewer"), 8);
    QVERIFY2(window != nullptr, qPrintable(mHarness->Error()));
    QCOMPARE(window->PermanentId(), 8u);
    QWidget* view = ChildOfClass(window, "KsVtkRenderWidget");
    QVERIFY(view != nullptr);
    QVERIFY(view->isVisible());

    // The scene (guides, rings, the cloud) stands out from the background.
    QTest::qWait(1000);
    const QRect area = KestroTest::HostHarness::AreaOf(view);
    QImage shot;
    QTRY_VERIFY_WITH_TIMEOUT((shot = mHarness->Screenshot(window, QStringLiteral("txm-demo-3d-viewer")),
                              KestroTest::HostHarness::IsDrawn(shot, area, 200)),
                             10000);
}

void TxmHostViewsTest::OperationLogWindow()
{
    KsDockWidget* window = Open(KsDefault3DViewer::eDisabled, QStringLiteral("Operation Log"),
                                TxmDemoSensorUi::sOperationLogWindowId);
    QVERIFY2(window != nullptr, qPrintable(mHarness->Error()));
    QCOMPARE(window->windowTitle(), QStringLiteral("Operation Log"));

    // A configuration applied through the controller, and an error.
    QAction* apply = mHarness->FindToolBarAction(QStringLiteral("Apply"));
    QVERIFY(apply != nullptr);
    apply->trigger();
    mHarness->Sensor()->AddErrorLog(QStringLiteral("Simulated board failure"));
    QTextEdit* log = window->findChild<QTextEdit*>();
    QVERIFY(log != nullptr);
    QTRY_VERIFY(log->toPlainText().contains(QStringLiteral("Simulated board failure")));
    QVERIFY(log->toPlainText().startsWith(QStringLiteral("Connected to KestroEngineDemo")));
    QVERIFY(log->toPlainText().contains(QStringLiteral("Configuration applied")));

    const QRect area = KestroTest::HostHarness::AreaOf(log);
    QImage shot;
    QTRY_VERIFY_WITH_TIMEOUT((shot = mHarness->Screenshot(window, QStringLiteral("txm-demo-operation-log")),
                              KestroTest::HostHarness::IsDrawn(shot, area, 100) && RedPixels(shot, area) > 10),
                             10000);
}

QTEST_MAIN(TxmHostViewsTest)
#include "TxmHostViewsTest.moc"

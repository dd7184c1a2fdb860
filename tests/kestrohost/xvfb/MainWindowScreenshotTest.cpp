// The main window on a real X server (run under xvfb-run by CTest): the
// screen's pixels must show a drawn window, with the menu bar's texts
// standing out from its background.

#include "MainWindow.h"

#include "SettingsIsolation.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTest>

namespace {

int DistinctColors(const QImage& aImage, const QRect& aRect)
{
    QSet<QRgb> colors;
    const QRect area = aRect.intersected(aImage.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            colors.insert(aImage.pixel(x, y));
        }
    }
    return static_cast<int>(colors.size());
}

} // namespace

class MainWindowScreenshotTest : public QObject
{
    Q_OBJECT

private slots:
    void WindowIsDrawn();

private:
    KestroTest::SettingsIsolation mSettings;
};

void MainWindowScreenshotTest::WindowIsDrawn()
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    }
    MainWindow window(QStringLiteral(KH_FIXTURE_DIR));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QScreen* screen = window.screen();
    QVERIFY(screen);
    QImage shot;
    const QRect menuBar(window.menuBar()->mapTo(&window, QPoint(0, 0)), window.menuBar()->size());
    // The first frames may still be on their way to the server.
    QTRY_VERIFY_WITH_TIMEOUT((shot = screen->grabWindow(window.winId()).toImage(),
                              !shot.isNull() && DistinctColors(shot, menuBar) > 2),
                             10000);

    const QString file = QDir::temp().filePath(QStringLiteral("kestrohost-mainwindow.png"));
    shot.save(file);
    qInfo("screenshot: %s", qPrintable(file));

    QCOMPARE(shot.size(), window.size() * window.devicePixelRatio());
    // The menu bar's texts differ from its background, and the window is not
    // one flat colour.
    QVERIFY(DistinctColors(shot, menuBar) > 2);
    QVERIFY(DistinctColors(shot, shot.rect()) > 4);
    QVERIFY(window.close());
}

QTEST_MAIN(MainWindowScreenshotTest)
#include "MainWindowScreenshotTest.moc"

// The replay dock in the running host on an X server: records of both
// formats written by the demonstration plugin from the simulated engine,
// each loaded through Browse in the dock opened by the Replay action, then
// stepped, played to the end and closed. The screenshots of the dock are
// kept (replay-dock-txl, replay-dock-kjr, replay-dock-playing), and the
// host's after the replay ended (replay-ended-status).

#include "HostHarness.h"

#include "MainWindow.h"

#include "ui/core/KsSensorBase.h"
#include "ui/core/KsStaticUi.h"
#include "ui/views/KsRecordPlayerForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QTest>

namespace {

// Pixels of aRect in a clear colour (saturated and not dark): an icon shown
// in its colours, not greyed out.
int ColouredPixels(const QImage& aImage, const QRect& aRect)
{
    int count = 0;
    const QRect area = aRect.intersected(aImage.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor color = aImage.pixelColor(x, y).toHsv();
            count += color.hsvSaturation() > 100 && color.value() > 80 ? 1 : 0;
        }
    }
    return count;
}

// The slider's handle in the slider's own coordinates, as the style lays it out.
QRect HandleOf(QSlider* aSlider)
{
    QStyleOptionSlider option;
    option.initFrom(aSlider);
    option.orientation = aSlider->orientation();
    option.minimum = aSlider->minimum();
    option.maximum = aSlider->maximum();
    option.sliderPosition = aSlider->sliderPosition();
    option.sliderValue = aSlider->value();
    option.tickPosition = aSlider->tickPosition();
    option.tickInterval = aSlider->tickInterval();
    option.upsideDown = aSlider->invertedAppearance();
    option.singleStep = aSlider->singleStep();
    option.pageStep = aSlider->pageStep();
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    return aSlider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, aSlider);
}

QString Files(const QString& aFolder, const QString& aSuffix)
{
    const QFileInfoList files = QDir(aFolder).entryInfoList({QStringLiteral("*.") + aSuffix}, QDir::Files, QDir::Time);
    return files.isEmpty() ? QString() : files.first().absoluteFilePath();
}

} // namespace

class KsRecordPlayerFormHostTest : public QObject
{
    Q_OBJECT

private slots:
    void ReplayDockInTheHost();

private:
    // Records a second and a half of the streaming board in the format of the
    // preferences; the new file, empty on failure.
    QString Record(KestroTest::HostHarness& aHarness, KsStaticUi::eRecordTypes aType, const QString& aSuffix);
    // Loads the file through Browse and the file dialog.
    void Browse(KestroTest::HostHarness& aHarness, KsRecordPlayerForm* aDock, const QString& aPath);
    // Steps to the end and checks the dock on the screen on the way.
    void StepThrough(KestroTest::HostHarness& aHarness, KsRecordPlayerForm* aDock, const QString& aShot);

    static QImage Shoot(KestroTest::HostHarness& aHarness, KsRecordPlayerForm* aDock, const QString& aName)
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        return aHarness.Screenshot(aDock, aName);
    }
    static QRect In(QWidget* aWidget) { return KestroTest::HostHarness::AreaOf(aWidget); }
};

QString KsRecordPlayerFormHostTest::Record(KestroTest::HostHarness& aHarness, KsStaticUi::eRecordTypes aType,
                                           const QString& aSuffix)
{
    const QString folder = aHarness.Folder() + QStringLiteral("/records-") + aSuffix;
    if (!aHarness.SetRecordPreferences(folder, aType))
        return {};
    QAction* start = aHarness.FindAction(QStringLiteral("File"), QStringLiteral("Start Recording"));
    if (start == nullptr || !start->isEnabled())
        return {};
    start->trigger();
    QTest::qWait(1500);
    QAction* stop = aHarness.FindAction(QStringLiteral("File"), QStringLiteral("Stop Recording"));
    if (stop == nullptr)
        return {};
    stop->trigger();
    return Files(folder, aSuffix);
}

void KsRecordPlayerFormHostTest::Browse(KestroTest::HostHarness& aHarness, KsRecordPlayerForm* aDock,
                                        const QString& aPath)
{
    aHarness.Answerer().Answer([aPath](QWidget* aModal) {
        auto* dialog = qobject_cast<QFileDialog*>(aModal);
        QVERIFY(dialog != nullptr);
        const QFileInfo file(aPath);
        dialog->setDirectory(file.absolutePath());
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name != nullptr);
        name->setText(file.fileName());
        static_cast<QDialog*>(dialog)->accept();
    });
    aDock->findChild<QPushButton*>(QStringLiteral("Browse"))->click();
    QCOMPARE(aHarness.Answerer().PendingAnswers(), 0);
    QCOMPARE(aHarness.Answerer().Unexpected(), 0);
    QVERIFY2(KsStaticUi::Ui() != nullptr, qPrintable(aPath));
}

void KsRecordPlayerFormHostTest::StepThrough(KestroTest::HostHarness& aHarness, KsRecordPlayerForm* aDock,
                                             const QString& aShot)
{
    auto* slider = aDock->findChild<QSlider*>(QStringLiteral("PositionSlider"));
    auto* next = aDock->findChild<QPushButton*>(QStringLiteral("Next"));
    auto* play = aDock->findChild<QPushButton*>(QStringLiteral("Play"));
    auto* stop = aDock->findChild<QPushButton*>(QStringLiteral("Stop"));
    auto* file = aDock->findChild<QLabel*>(QStringLiteral("FileLabel"));
    QVERIFY2(slider->maximum() >= 4, qPrintable(QString::number(slider->maximum())));
    QVERIFY(aHarness.Host()->windowTitle().contains(QStringLiteral("KestroEngineDemo")));

    // Paused: Play and Next in their colours, Stop greyed; the path is written.
    QImage shot = Shoot(aHarness, aDock, aShot);
    QVERIFY(KestroTest::HostHarness::ForegroundPixels(shot, In(file)) > 30);
    QVERIFY(ColouredPixels(shot, In(play)) > 30);
    QVERIFY(ColouredPixels(shot, In(next)) > 30);
    QCOMPARE(ColouredPixels(shot, In(stop)), 0);

    // Each step moves the handle to the right, and the last frame puts it at
    // the right end of the groove.
    int left = HandleOf(slider).left();
    for (int step = 0; step < 3; ++step) {
        next->click();
        const QRect handle = HandleOf(slider);
        QVERIFY2(handle.left() > left, qPrintable(QStringLiteral("%1 <= %2").arg(handle.left()).arg(left)));
        left = handle.left();
        shot = Shoot(aHarness, aDock, aShot);
        QVERIFY(KestroTest::HostHarness::ForegroundPixels(shot, handle.translated(In(slider).topLeft())) > 10);
    }
    slider->setValue(slider->maximum());
    QCOMPARE(slider->value(), slider->maximum());
    const QRect handle = HandleOf(slider);
    QVERIFY(handle.left() > left);
    QVERIFY2(handle.right() >= slider->width() - 4, qPrintable(QStringLiteral("%1 of %2").arg(handle.right()).arg(slider->width())));
    QVERIFY(!next->isEnabled());
}

void KsRecordPlayerFormHostTest::ReplayDockInTheHost()
{
    if (!KestroTest::HostHarness::HasScreen())
        QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    KestroTest::HostHarness harness;
    QVERIFY2(harness.StartSimulator(), qPrintable(harness.Error()));
    QVERIFY2(harness.StartHost() != nullptr, qPrintable(harness.Error()));
    // Handle positions and colours as the Fusion style draws them.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QVERIFY2(harness.ConnectDemoSensor() != nullptr, qPrintable(harness.Error()));
    QVERIFY2(harness.WaitForFrames(), qPrintable(harness.Error()));
    const QString txl = Record(harness, KsStaticUi::eBinary, QStringLiteral("txl"));
    QVERIFY2(!txl.isEmpty(), qPrintable(harness.Error()));
    const QString kjr = Record(harness, KsStaticUi::eJsonLine, QStringLiteral("kjr"));
    QVERIFY2(!kjr.isEmpty(), qPrintable(harness.Error()));
    QVERIFY2(harness.Disconnect(), qPrintable(harness.Error()));

    QAction* replay = harness.FindAction(QStringLiteral("File"), QStringLiteral("Replay"));
    QVERIFY(replay != nullptr && replay->isEnabled());
    replay->trigger();
    QPointer<KsRecordPlayerForm> dock(harness.Host()->findChild<KsRecordPlayerForm*>());
    QVERIFY(!dock.isNull());
    dock->resize(520, dock->sizeHint().height());

    Browse(harness, dock, txl);
    StepThrough(harness, dock, QStringLiteral("replay-dock-txl"));
    Browse(harness, dock, kjr);
    StepThrough(harness, dock, QStringLiteral("replay-dock-kjr"));

    // Played to its end: the status bar keeps no rate that is no longer
    // measured (replay-ended-status).
    dock->findChild<QSlider*>(QStringLiteral("PositionSlider"))->setValue(0);
    dock->findChild<QPushButton*>(QStringLiteral("Play"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dock->findChild<QPushButton*>(QStringLiteral("Stop"))->isEnabled(), 20000);
    auto* rate = harness.Host()->statusBar()->findChild<QLabel*>(QStringLiteral("TxmDemoRateLabel"));
    QVERIFY(rate != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(rate->text(), QStringLiteral("Measurement rate: no frames arriving"), 20000);
    harness.Screenshot(harness.Host(), QStringLiteral("replay-ended-status"));

    // Playing (looping, so it goes on): Stop in its colours, Play and Next greyed.
    dock->findChild<QCheckBox*>(QStringLiteral("Loop"))->setChecked(true);
    dock->findChild<QSlider*>(QStringLiteral("PositionSlider"))->setValue(0);
    dock->findChild<QPushButton*>(QStringLiteral("Play"))->click();
    const QImage shot = Shoot(harness, dock, QStringLiteral("replay-dock-playing"));
    QVERIFY(ColouredPixels(shot, In(dock->findChild<QPushButton*>(QStringLiteral("Stop")))) > 30);
    QCOMPARE(ColouredPixels(shot, In(dock->findChild<QPushButton*>(QStringLiteral("Play")))), 0);
    QCOMPARE(ColouredPixels(shot, In(dock->findChild<QPushButton*>(QStringLiteral("Next")))), 0);

    // Closing the dock removes the replayed sensor with its View actions.
    QVERIFY(harness.FindAction(QStringLiteral("View"), QStringLiteral("Operation Log")) != nullptr);
    dock->close();
    QTRY_VERIFY(dock.isNull());
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QVERIFY2(!harness.Host()->windowTitle().contains(QStringLiteral("KestroEngineDemo")),
             qPrintable(harness.Host()->windowTitle()));
    QVERIFY(harness.FindAction(QStringLiteral("View"), QStringLiteral("Operation Log")) == nullptr);
    // Nor is its rate shown any more.
    QVERIFY(harness.Host()->statusBar()->findChild<QLabel*>(QStringLiteral("TxmDemoRateLabel")) == nullptr);
    QCOMPARE(harness.Answerer().Unexpected(), 0);
}

QTEST_MAIN(KsRecordPlayerFormHostTest)
#include "KsRecordPlayerFormHostTest.moc"

// A demonstration board that goes away while the running host streams from
// it, on an X server: the simulated engine stopped (its frames stop, the
// status bar says so and shows the rate again when it continues), stopped
// for longer than the status poll waits, and killed while a recording runs.
// A lost board is torn down at once, with an error-log row and a message
// naming it and the reason; the record reads back to its end; a new
// simulator on the same address connects and streams again.

#include "ErrorLogProbe.h"
#include "HostHarness.h"

#include "MainWindow.h"

#include "ui/core/KsSensorBase.h"
#include "ui/core/KsSensorUi.h"
#include "ui/core/KsStaticUi.h"
#include "ui/widgets/KsLabel.h"

#include "device/KsKestroEngine.h"
#include "record/KsPrvRecordPlayer.h"
#include "record/KsRecorder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QtTest>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

const QRegularExpression kRateText(QStringLiteral("^Measurement rate: \\d+\\.\\d Hz$"));
const QString kNoFramesText = QStringLiteral("Measurement rate: no frames arriving");

// The status-bar label of the measured rate, null when none is shown.
KsLabel* RateLabel(KestroTest::HostHarness& aHarness)
{
    return aHarness.Host()->statusBar()->findChild<KsLabel*>(QStringLiteral("TxmDemoRateLabel"));
}

QString RateText(KestroTest::HostHarness& aHarness)
{
    KsLabel* label = RateLabel(aHarness);
    return label != nullptr ? label->text() : QString();
}

// The newest file of the folder with the suffix; empty when none.
QString NewestFile(const QString& aFolder, const QString& aSuffix)
{
    const QFileInfoList files =
        QDir(aFolder).entryInfoList({QStringLiteral("*.") + aSuffix}, QDir::Files, QDir::Time);
    return files.isEmpty() ? QString() : files.first().absoluteFilePath();
}

} // namespace

class TxmHostLostSensorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void StoppedFramesAreShownAndComeBack();
    void StoppedBeyondTheStatusPollIsLost();
    void KilledWhileRecordingIsReportedAndConnectsAgain();

private:
    // Answers the next message box: its text goes to aText, aTornDown tells
    // whether the controller was gone when it opened, aSeenAfterMs when it
    // was seen on aClock.
    void CatchMessage(QString& aText, bool& aTornDown, const QElapsedTimer& aClock, qint64& aSeenAfterMs);
    // Sends aSignal to the simulator and checks the board is torn down with
    // the message aExpected and one more error-log row of it; aWhat names
    // the signal in the timing line.
    void ExpectLost(int aSignal, const char* aWhat, const QString& aExpected);

    std::unique_ptr<KestroTest::HostHarness> mHarness;
};

void TxmHostLostSensorTest::initTestCase()
{
    if (!KestroTest::HostHarness::HasScreen())
        QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    mHarness = std::make_unique<KestroTest::HostHarness>();
    QVERIFY2(mHarness->Start(), qPrintable(mHarness->Error()));
}

void TxmHostLostSensorTest::cleanupTestCase()
{
    mHarness.reset();
}

void TxmHostLostSensorTest::cleanup()
{
    KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(1000));
    if (mHarness) {
        // A case that failed may leave the simulator stopped.
        static_cast<void>(mHarness->SignalSimulator(SIGCONT));
        QVERIFY2(mHarness->FinishCase(), qPrintable(mHarness->Error()));
    }
}

void TxmHostLostSensorTest::CatchMessage(QString& aText, bool& aTornDown, const QElapsedTimer& aClock,
                                         qint64& aSeenAfterMs)
{
    mHarness->Answerer().Answer([this, &aText, &aTornDown, &aClock, &aSeenAfterMs](QWidget* aModal) {
        aSeenAfterMs = aClock.elapsed();
        aTornDown = KsStaticUi::Ui() == nullptr;
        auto* box = qobject_cast<QMessageBox*>(aModal);
        if (box == nullptr) {
            aModal->close();
            return;
        }
        aText = box->text();
        mHarness->Screenshot(box, QStringLiteral("txm-demo-sensor-lost-message"));
        box->button(QMessageBox::Ok)->click();
    });
}

void TxmHostLostSensorTest::ExpectLost(int aSignal, const char* aWhat, const QString& aExpected)
{
    KestroTest::HostHarness& harness = *mHarness;
    const int logged = KestroTest::ErrorLogCount(aExpected);
    QString message;
    bool tornDown = false;
    QElapsedTimer clock;
    qint64 seenAfterMs = -1;
    CatchMessage(message, tornDown, clock, seenAfterMs);
    QVERIFY2(harness.SignalSimulator(aSignal), qPrintable(harness.Error()));
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(!message.isEmpty(), 30000);
    std::fprintf(stderr, "%s simulator: message after %lld ms\n", aWhat, static_cast<long long>(seenAfterMs));
    QCOMPARE(message, aExpected);
    QVERIFY(tornDown);
    QCOMPARE(KestroTest::ErrorLogCount(aExpected), logged + 1);
}

void TxmHostLostSensorTest::StoppedFramesAreShownAndComeBack()
{
    // The status poll waits longer than the stop lasts.
    KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::hours(1));
    KestroTest::HostHarness& harness = *mHarness;
    QVERIFY2(harness.ConnectDemoSensor() != nullptr, qPrintable(harness.Error()));
    QVERIFY2(harness.WaitForFrames(), qPrintable(harness.Error()));
    QTRY_VERIFY2(kRateText.match(RateText(harness)).hasMatch(), qPrintable(RateText(harness)));

    QVERIFY2(harness.SignalSimulator(SIGSTOP), qPrintable(harness.Error()));
    QTRY_COMPARE_WITH_TIMEOUT(RateText(harness), kNoFramesText, 20000);
    harness.Screenshot(harness.Host(), QStringLiteral("txm-demo-no-frames"));
    QVERIFY(KsStaticUi::Ui() != nullptr);

    QVERIFY2(harness.SignalSimulator(SIGCONT), qPrintable(harness.Error()));
    QTRY_VERIFY2_WITH_TIMEOUT(kRateText.match(RateText(harness)).hasMatch(), qPrintable(RateText(harness)), 20000);
    QVERIFY(KsStaticUi::Ui() != nullptr);
}

void TxmHostLostSensorTest::StoppedBeyondTheStatusPollIsLost()
{
    KestroTest::HostHarness& harness = *mHarness;
    QVERIFY2(harness.ConnectDemoSensor() != nullptr, qPrintable(harness.Error()));
    QVERIFY2(harness.WaitForFrames(), qPrintable(harness.Error()));
    const QString name = harness.Sensor()->GetSensorName();
    const QString expected = QStringLiteral("Connection to \"%1\" lost: no answer to the status request.").arg(name);
    ExpectLost(SIGSTOP, "stopped", expected);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(RateLabel(harness) == nullptr);

    // The board answers again: Connect works.
    QVERIFY2(harness.SignalSimulator(SIGCONT), qPrintable(harness.Error()));
    QVERIFY2(harness.ConnectDemoSensor() != nullptr, qPrintable(harness.Error()));
    QVERIFY2(harness.WaitForFrames(), qPrintable(harness.Error()));
}

void TxmHostLostSensorTest::KilledWhileRecordingIsReportedAndConnectsAgain()
{
    KestroTest::HostHarness& harness = *mHarness;
    const QString records = harness.Folder() + QStringLiteral("/killed");
    QVERIFY2(harness.SetRecordPreferences(records, KsStaticUi::eBinary), qPrintable(harness.Error()));
    QVERIFY2(harness.ConnectDemoSensor() != nullptr, qPrintable(harness.Error()));
    QVERIFY2(harness.WaitForFrames(), qPrintable(harness.Error()));
    KsSensorBase* sensor = harness.Sensor();
    const QString name = sensor->GetSensorName();

    QAction* start = harness.FindAction(QStringLiteral("File"), QStringLiteral("Start Recording"));
    QVERIFY(start != nullptr);
    start->trigger();
    QVERIFY(sensor->IsRecording());
    // Frames reach the file.
    QTRY_VERIFY_WITH_TIMEOUT(sensor->Recorder()->GetRecordSize() > 0, 20000);
    const uint64_t written = sensor->Recorder()->GetRecordSize();
    QTRY_VERIFY_WITH_TIMEOUT(sensor->Recorder()->GetRecordSize() > written, 20000);

    const QString expected =
        QStringLiteral("Connection to \"%1\" lost: the sensor closed the connection.").arg(name);
    ExpectLost(SIGKILL, "killed", expected);
    if (QTest::currentTestFailed())
        return;
    // No rate, no recording, the Connect action back.
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QVERIFY(RateLabel(harness) == nullptr);
    QAction* connect = harness.FindAction(QStringLiteral("Device"), QStringLiteral("Connect"));
    QVERIFY(connect != nullptr && connect->isEnabled());
    harness.Screenshot(harness.Host(), QStringLiteral("txm-demo-sensor-lost"));

    // The record reads back to its last frame.
    const QString record = NewestFile(records, QStringLiteral("txl"));
    QVERIFY2(!record.isEmpty(), qPrintable(records));
    {
        KestroRecord::KsPrvRecordPlayer player(record.toStdString());
        uint32_t steps = 0;
        try {
            for (;;) {
                player.ReadNext();
                ++steps;
            }
        } catch (const std::out_of_range&) {
            // The end.
        }
        QVERIFY(steps > 0);
    }

    // A new simulator on the same address.
    QVERIFY2(harness.StartSimulator(), qPrintable(harness.Error()));
    QVERIFY2(harness.ConnectDemoSensor() != nullptr, qPrintable(harness.Error()));
    QVERIFY2(harness.WaitForFrames(), qPrintable(harness.Error()));
    QTRY_VERIFY2(kRateText.match(RateText(harness)).hasMatch(), qPrintable(RateText(harness)));
}

QTEST_MAIN(TxmHostLostSensorTest)
#include "TxmHostLostSensorTest.moc"

// A demonstration board that goes away while the running host streams from
// it, on an X server: the simulated engine stopped (its frames stop, the
// status bar says so and shows the rate again when it continues), stopped
// for longer than the status poll waits, and killed while a recording runs.
// A lost board is torn down at once, with an error-log row and a message
// naming it and the reason; the record reads back to its end; a new
// simulator on the same address connects and streams again.
// Killed while a dialog of its controller is open (Load Configuration, Save
// Configuration, Advanced recording), the board is torn down and reported
// once the dialog is closed, and its status bar shows no rate from the
// moment the loss is known; killed during Device > Reset or a firmware
// update, which expect it to go away, it is torn down unreported.

#include "ErrorLogProbe.h"
#include "HostHarness.h"

#include "MainWindow.h"

#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsSensorUi.h"
#include "ui/core/KsStaticUi.h"
#include "ui/views/KsCodeUpdateDialog.h"
#include "ui/views/KsUpdateSelectDialog.h"
#include "ui/widgets/KsLabel.h"

#include "core/KsResultStates.h"
#include "device/KsSensor.h"

#include "device/KsKestroEngine.h"
#include "record/KsPrvRecordPlayer.h"
#include "record/KsRecorder.h"

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>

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
    void KilledUnderADialogIsReportedAfterIt_data();
    void KilledUnderADialogIsReportedAfterIt();
    void KilledByResetOrUpdateIsNoLoss_data();
    void KilledByResetOrUpdateIsNoLoss();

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

void TxmHostLostSensorTest::KilledUnderADialogIsReportedAfterIt_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("Load Configuration") << QStringLiteral("Load Configuration");
    QTest::newRow("Save Configuration") << QStringLiteral("Save Configuration");
    QTest::newRow("Advanced recording") << QStringLiteral("Advanced recording");
}

void TxmHostLostSensorTest::KilledUnderADialogIsReportedAfterIt()
{
    QFETCH(QString, command);
    KestroTest::HostHarness& harness = *mHarness;
    // A status poll every 20 ms (read when the poll starts waiting).
    KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(20));
    QVERIFY2(harness.ConnectDemoSensor() != nullptr, qPrintable(harness.Error()));
    QVERIFY2(harness.WaitForFrames(), qPrintable(harness.Error()));
    const QString expected =
        QStringLiteral("Connection to \"%1\" lost: the sensor closed the connection.").arg(harness.Sensor()->GetSensorName());
    const int logged = KestroTest::ErrorLogCount(expected);
    const QString existing = harness.Folder() + QStringLiteral("/existing.txo");
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not read");
    }
    const QString saved = harness.Folder() + QStringLiteral("/saved.txo");
    QFile::remove(saved);

    QTRY_VERIFY2(kRateText.match(RateText(harness)).hasMatch(), qPrintable(RateText(harness)));
    bool keptWhileOpen = false;
    QString rateWhileOpen;
    harness.Answerer().Answer([&](QWidget* aModal) {
        // The board dies while the operator looks at the dialog.
        QVERIFY2(harness.SignalSimulator(SIGKILL), qPrintable(harness.Error()));
        QTRY_COMPARE_WITH_TIMEOUT(KestroTest::ErrorLogCount(expected), logged + 1, 30000);
        keptWhileOpen = KsStaticUi::Ui() != nullptr;
        rateWhileOpen = RateText(harness);
        const QString name = command.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
        harness.Screenshot(aModal, QStringLiteral("txm-demo-lost-under-") + name);
        // The status bar beneath the dialog.
        harness.Screenshot(harness.Host(), QStringLiteral("txm-demo-rate-under-") + name);
        if (auto* files = qobject_cast<QFileDialog*>(aModal)) {
            const bool load = files->acceptMode() == QFileDialog::AcceptOpen;
            files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(load ? existing : saved);
            QMetaObject::invokeMethod(files, "accept");
        } else {
            QVERIFY(KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok));
        }
    });
    QString message;
    bool tornDown = false;
    QElapsedTimer clock;
    qint64 seenAfterMs = -1;
    CatchMessage(message, tornDown, clock, seenAfterMs);
    const int seen = harness.Answerer().SeenModals().size();
    QAction* action = harness.FindAction(QStringLiteral("File"), command);
    QVERIFY(action != nullptr);
    clock.start();
    action->trigger();
    QVERIFY(keptWhileOpen);
    // Known lost, the board claimed no rate while the dialog was open.
    QCOMPARE(rateWhileOpen, kNoFramesText);
    // The host's tick tears down once the dialog is closed.
    QTRY_VERIFY_WITH_TIMEOUT(!message.isEmpty(), 30000);
    QCOMPARE(message, expected);
    QVERIFY(tornDown);
    QCOMPARE(KestroTest::ErrorLogCount(expected), logged + 1);
    // Nothing else was asked: the command ended with the dialog.
    QCOMPARE(harness.Answerer().SeenModals().size(), seen + 2);
    QVERIFY(!QFile::exists(saved));

    // A new simulator on the same address.
    KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(1000));
    QVERIFY2(harness.StartSimulator(), qPrintable(harness.Error()));
    QVERIFY2(harness.ConnectDemoSensor() != nullptr, qPrintable(harness.Error()));
    QVERIFY2(harness.WaitForFrames(), qPrintable(harness.Error()));
}

void TxmHostLostSensorTest::KilledByResetOrUpdateIsNoLoss_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("Reset") << true;
    QTest::newRow("Update") << false;
}

void TxmHostLostSensorTest::KilledByResetOrUpdateIsNoLoss()
{
    QFETCH(bool, reset);
    KestroTest::HostHarness& harness = *mHarness;
    KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(20));
    QVERIFY2(harness.ConnectDemoSensor() != nullptr, qPrintable(harness.Error()));
    QVERIFY2(harness.WaitForFrames(), qPrintable(harness.Error()));
    const int lostRows = KestroTest::ErrorLogCount(QStringLiteral("Connection to \""));
    // The status poll's failures, as the model receives them.
    int failures = 0;
    KsSDKToKCCallback failure(nullptr, harness.Sensor()->GetSDKSensor()->GetResultStates(),
                              KestroCore::KsObject::EXCEPTION);
    connect(&failure, &KsSDKToKCCallback::ExceptionFromSDK, this, [&failures] { ++failures; });
    auto waitForFailure = [&failures] {
        QTRY_VERIFY_WITH_TIMEOUT(failures > 0, 30000);
        QCoreApplication::processEvents();
    };
    const int seen = harness.Answerer().SeenModals().size();
    QAction* action = nullptr;
    if (reset) {
        // "Do you really want to reset?": yes, and the board goes away at
        // once (what the poll sees of it arrives once the box is closed).
        harness.Answerer().Answer([&harness](QWidget* aModal) {
            auto* box = qobject_cast<QMessageBox*>(aModal);
            QVERIFY(box != nullptr);
            box->button(QMessageBox::Yes)->click();
            QVERIFY2(harness.SignalSimulator(SIGKILL), qPrintable(harness.Error()));
        });
        // The reset's own error; the status poll fails meanwhile.
        harness.Answerer().Answer([&waitForFailure](QWidget* aModal) {
            waitForFailure();
            auto* box = qobject_cast<QMessageBox*>(aModal);
            QVERIFY(box != nullptr);
            box->button(QMessageBox::Ok)->click();
        });
        action = harness.FindAction(QStringLiteral("Device"), QStringLiteral("Reset"));
    } else {
        harness.Answerer().Answer([](QWidget* aModal) {
            auto* select = qobject_cast<KsUpdateSelectDialog*>(aModal);
            QVERIFY(select != nullptr);
            select->TypeButtons().first()->setChecked(true);
            select->FileEdit()->setText(QStringLiteral("/tmp/fpga.txb"));
            select->ButtonBoxAccepted();
        });
        // The board resets at the end of its update.
        harness.Answerer().Answer([&harness, &waitForFailure](QWidget* aModal) {
            auto* dialog = qobject_cast<KsCodeUpdateDialog*>(aModal);
            QVERIFY(dialog != nullptr);
            QVERIFY2(harness.SignalSimulator(SIGKILL), qPrintable(harness.Error()));
            waitForFailure();
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 30000);
        });
        harness.Answerer().AnswerMessageBox(QMessageBox::Ok);
        action = harness.FindAction(QStringLiteral("Device"), QStringLiteral("Update"));
    }
    QVERIFY(action != nullptr);
    action->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(KsStaticUi::Ui() == nullptr, 30000);
    // Whatever the operator saw, no lost connection.
    QCOMPARE(harness.Answerer().SeenModals().size(), seen + (reset ? 2 : 3));
    for (const auto& modal : harness.Answerer().SeenModals().mid(seen))
        QVERIFY2(!modal.mText.contains(QStringLiteral(" lost: ")), qPrintable(modal.mText));
    QCOMPARE(KestroTest::ErrorLogCount(QStringLiteral("Connection to \"")), lostRows);
    QAction* connect = harness.FindAction(QStringLiteral("Device"), QStringLiteral("Connect"));
    QVERIFY(connect != nullptr && connect->isEnabled());

    KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(1000));
    QVERIFY2(harness.StartSimulator(), qPrintable(harness.Error()));
    QVERIFY2(harness.ConnectDemoSensor() != nullptr, qPrintable(harness.Error()));
    QVERIFY2(harness.WaitForFrames(), qPrintable(harness.Error()));
}

QTEST_MAIN(TxmHostLostSensorTest)
#include "TxmHostLostSensorTest.moc"

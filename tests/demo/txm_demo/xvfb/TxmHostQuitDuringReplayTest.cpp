// Quitting the running host with a record loaded in the replay dock, on an X
// server: records of both formats written from the simulated engine are
// loaded, played, replaced by another record, closed with the dock and
// played to their end; then File > Quit closes the host. A replayed sensor
// has no connection to close: nothing of this opens a box or writes an
// error-log row. The host closes once, so this is a program of its own.

#include "ErrorLogProbe.h"
#include "HostHarness.h"

#include "MainWindow.h"

#include "ui/core/KsSensorBase.h"
#include "ui/core/KsStaticUi.h"
#include "ui/views/KsRecordPlayerForm.h"

#include "record/KsRecorder.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>

namespace {

QString NewestFile(const QString& aFolder, const QString& aSuffix)
{
    const QFileInfoList files =
        QDir(aFolder).entryInfoList({QStringLiteral("*.") + aSuffix}, QDir::Files, QDir::Time);
    return files.isEmpty() ? QString() : files.first().absoluteFilePath();
}

QPushButton* Button(KsRecordPlayerForm* aDock, const char* aName)
{
    return aDock->findChild<QPushButton*>(QLatin1String(aName));
}

} // namespace

class TxmHostQuitDuringReplayTest : public QObject
{
    Q_OBJECT

private slots:
    void QuitWithARecordLoaded();

private:
    // Records about a second in the current record type; the new file.
    QString Record(KestroTest::HostHarness& aHarness, const QString& aFolder, const QString& aSuffix);
    // Opens the replay dock (when closed), loads the record and plays it.
    KsRecordPlayerForm* LoadAndPlay(KestroTest::HostHarness& aHarness, const QString& aPath);
};

QString TxmHostQuitDuringReplayTest::Record(KestroTest::HostHarness& aHarness, const QString& aFolder,
                                            const QString& aSuffix)
{
    QAction* start = aHarness.FindAction(QStringLiteral("File"), QStringLiteral("Start Recording"));
    KsSensorBase* sensor = aHarness.Sensor();
    if (start == nullptr || sensor == nullptr)
        return QString();
    start->trigger();
    if (!sensor->IsRecording())
        return QString();
    // A second and more of frames.
    if (!QTest::qWaitFor([sensor] { return sensor->Recorder()->GetRecordSize() > 0; }, 20000))
        return QString();
    const uint64_t written = sensor->Recorder()->GetRecordSize();
    if (!QTest::qWaitFor(
            [sensor, written] {
                return sensor->Recorder()->GetRecordTime() > 1000 && sensor->Recorder()->GetRecordSize() > written;
            },
            20000))
        return QString();
    QAction* stop = aHarness.FindAction(QStringLiteral("File"), QStringLiteral("Stop Recording"));
    if (stop == nullptr)
        return QString();
    stop->trigger();
    return NewestFile(aFolder, aSuffix);
}

KsRecordPlayerForm* TxmHostQuitDuringReplayTest::LoadAndPlay(KestroTest::HostHarness& aHarness, const QString& aPath)
{
    auto* dock = aHarness.Host()->findChild<KsRecordPlayerForm*>();
    if (dock == nullptr) {
        QAction* replay = aHarness.FindAction(QStringLiteral("File"), QStringLiteral("Replay"));
        if (replay == nullptr)
            return nullptr;
        replay->trigger();
        dock = aHarness.Host()->findChild<KsRecordPlayerForm*>();
        if (dock == nullptr)
            return nullptr;
    }
    dock->LoadRecord(aPath);
    QPushButton* play = Button(dock, "Play");
    if (KsStaticUi::Ui() == nullptr || play == nullptr || !play->isEnabled())
        return nullptr;
    play->click();
    return dock;
}

void TxmHostQuitDuringReplayTest::QuitWithARecordLoaded()
{
    if (!KestroTest::HostHarness::HasScreen())
        QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    KestroTest::HostHarness harness;
    QVERIFY2(harness.Start(), qPrintable(harness.Error()));

    // One record of each format from the board.
    const QString records = harness.Folder() + QStringLiteral("/records");
    QVERIFY2(harness.SetRecordPreferences(records, KsStaticUi::eBinary), qPrintable(harness.Error()));
    QVERIFY2(harness.ConnectDemoSensor() != nullptr, qPrintable(harness.Error()));
    QVERIFY2(harness.WaitForFrames(), qPrintable(harness.Error()));
    const QString txl = Record(harness, records, QStringLiteral("txl"));
    QVERIFY2(txl.endsWith(QStringLiteral(".txl")), qPrintable(txl));
    QVERIFY2(harness.SetRecordPreferences(records, KsStaticUi::eJsonLine), qPrintable(harness.Error()));
    const QString kjr = Record(harness, records, QStringLiteral("kjr"));
    QVERIFY2(kjr.endsWith(QStringLiteral(".kjr")), qPrintable(kjr));
    QVERIFY2(harness.Disconnect(), qPrintable(harness.Error()));

    const int rows = KestroTest::ErrorLogMessages().size();
    const int modals = harness.Answerer().SeenModals().size();

    // Playing, another record loaded meanwhile, the dock closed.
    QVERIFY(LoadAndPlay(harness, txl) != nullptr);
    QVERIFY(LoadAndPlay(harness, kjr) != nullptr);
    QVERIFY2(harness.EndReplay(), qPrintable(harness.Error()));
    QTRY_VERIFY(harness.Host()->findChild<KsRecordPlayerForm*>() == nullptr);

    // Played to its end, then the other format loaded and playing.
    KsRecordPlayerForm* dock = LoadAndPlay(harness, kjr);
    QVERIFY(dock != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!Button(dock, "Stop")->isEnabled() && !Button(dock, "Play")->isEnabled(), 60000);
    QVERIFY(LoadAndPlay(harness, txl) != nullptr);
    QVERIFY(KsStaticUi::Ui() != nullptr);

    // File > Quit.
    QAction* quit = harness.FindAction(QStringLiteral("File"), QStringLiteral("Quit"));
    QVERIFY(quit != nullptr);
    quit->trigger();
    QTRY_VERIFY(!harness.Host()->isVisible());
    QCOMPARE(harness.Answerer().SeenModals().size(), modals);
    QCOMPARE(harness.Answerer().Unexpected(), 0);
    QCOMPARE(KestroTest::ErrorLogMessages().size(), rows);
    QVERIFY(KsStaticUi::Singleton() == nullptr || KsStaticUi::Ui() == nullptr);
}

QTEST_MAIN(TxmHostQuitDuringReplayTest)
#include "TxmHostQuitDuringReplayTest.moc"

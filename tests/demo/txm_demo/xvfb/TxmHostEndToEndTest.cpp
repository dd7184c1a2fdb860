// The demonstration path a new user takes, in the running host on an X
// server: connect through the connection dialog to the simulated engine
// demonstration board, see frames arrive, apply a new device name, record
// in both formats, save and load a configuration file, disconnect, and
// replay both records dropped on the window.

#include "HostHarness.h"

#include "MainWindow.h"

#include "ui/core/KsPluginManager.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsSensorUi.h"
#include "ui/core/KsStaticUi.h"
#include "ui/views/KsRecordPlayerForm.h"
#include "ui/widgets/KsLabel.h"

#include "core/KsTextProperty.h"
#include "core/TxLibrary.h"
#include "device/KsSensor.h"

#include <QDir>
#include <QFileInfo>
#include <QStatusBar>
#include <QTest>

namespace {

constexpr unsigned kDeviceNameId = 0x22;
const QString kNewName = QStringLiteral("Bench board 7");

QString NameOf(KsSensorBase& aSensor)
{
    auto* name = aSensor.GetTextProperty(kDeviceNameId);
    auto lock = name->Lock();
    return QString::fromStdString(name->GetStringValue(0));
}

// Files of the folder with the suffix, newest last.
QStringList FilesOf(const QString& aFolder, const QString& aSuffix)
{
    QStringList files;
    for (const QFileInfo& info :
         QDir(aFolder).entryInfoList({QStringLiteral("*.") + aSuffix}, QDir::Files, QDir::Time | QDir::Reversed))
        files << info.absoluteFilePath();
    return files;
}

size_t EchoCount(KsSensorBase& aSensor)
{
    auto* echoes = aSensor.GetSDKSensor()->GetResultEchoes();
    auto lock = echoes->GetBuffer()->GetReadLock(false);
    return echoes->GetEchoCount(1);
}

} // namespace

class TxmHostEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void DemoPath();

private:
    // Starts a recording with the current preferences, lets frames arrive,
    // stops it; returns the new file.
    QString Record(KestroTest::HostHarness& aHarness, const QString& aSuffix);
    // Drops the record on the window: the host takes it only while no
    // sensor is current.
    void Replay(KestroTest::HostHarness& aHarness, const QString& aPath);
    // Closes the replay dock, which ends the replay.
    void CloseReplay(KestroTest::HostHarness& aHarness);
};

QString TxmHostEndToEndTest::Record(KestroTest::HostHarness& aHarness, const QString& aSuffix)
{
    const QString folder = aHarness.Folder() + QStringLiteral("/records");
    const int before = static_cast<int>(FilesOf(folder, aSuffix).size());
    QAction* start = aHarness.FindAction(QStringLiteral("File"), QStringLiteral("Start Recording"));
    if (start == nullptr || !start->isEnabled())
        return QStringLiteral("no enabled Start Recording action");
    start->trigger();
    KsSensorBase* sensor = aHarness.Sensor();
    if (sensor == nullptr || !sensor->IsRecording())
        return QStringLiteral("not recording");
    // A few frames into the file.
    QTest::qWait(1500);
    QAction* stop = aHarness.FindAction(QStringLiteral("File"), QStringLiteral("Stop Recording"));
    if (stop == nullptr)
        return QStringLiteral("no Stop Recording action");
    stop->trigger();
    if (sensor->IsRecording())
        return QStringLiteral("still recording");
    const QStringList files = FilesOf(folder, aSuffix);
    if (files.size() != before + 1)
        return QStringLiteral("%1 .%2 files").arg(files.size()).arg(aSuffix);
    return files.last();
}

void TxmHostEndToEndTest::Replay(KestroTest::HostHarness& aHarness, const QString& aPath)
{
    QVERIFY(KsStaticUi::Ui() == nullptr);
    aHarness.DropFile(aPath);
    QVERIFY2(KsStaticUi::Ui() != nullptr, qPrintable(aPath));
    KsSensorBase* sensor = aHarness.Sensor();
    QVERIFY(!sensor->IsLive());
    QCOMPARE(sensor->GetSensorTypeName(), QStringLiteral("KestroEngineDemo"));
    QVERIFY2(aHarness.Host()->windowTitle().contains(QStringLiteral("KestroEngineDemo")),
             qPrintable(aHarness.Host()->windowTitle()));
    // The record's first frame is in the replayed model, with the name applied
    // before the recording. The engine's echoes are published by the thread
    // of its buffer streamer, not by the step that read the frame: the frame
    // reaches the model's published side shortly after the drop.
    QTRY_VERIFY_WITH_TIMEOUT(EchoCount(*sensor) > 0, 10000);
    QCOMPARE(NameOf(*sensor), kNewName);
}

void TxmHostEndToEndTest::CloseReplay(KestroTest::HostHarness& aHarness)
{
    auto* dock = aHarness.Host()->findChild<KsRecordPlayerForm*>();
    QVERIFY(dock != nullptr);
    dock->close();
    QTRY_VERIFY(KsStaticUi::Ui() == nullptr);
}

void TxmHostEndToEndTest::DemoPath()
{
    if (!KestroTest::HostHarness::HasScreen())
        QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    KestroTest::HostHarness harness;
    QVERIFY2(harness.Start(), qPrintable(harness.Error()));

    QStringList plugins;
    for (TxLibrary* library : harness.Host()->PluginManager()->GetPluginsEnabled())
        plugins << library->Name();
    QVERIFY2(plugins.contains(QStringLiteral("Txm_Demo")), qPrintable(plugins.join(u',')));

    const QString records = harness.Folder() + QStringLiteral("/records");
    QVERIFY2(harness.SetRecordPreferences(records, KsStaticUi::eBinary), qPrintable(harness.Error()));

    // Connect through the dialog to the discovered board; frames arrive.
    KsSensorUi* ui = harness.ConnectDemoSensor();
    QVERIFY2(ui != nullptr, qPrintable(harness.Error()));
    KsSensorBase* sensor = harness.Sensor();
    QVERIFY(sensor->IsLive());
    QCOMPARE(sensor->GetSensorTypeName(), QStringLiteral("KestroEngineDemo"));
    QVERIFY2(harness.WaitForFrames(), qPrintable(harness.Error()));
    auto* rate = harness.Host()->statusBar()->findChild<KsLabel*>(QStringLiteral("TxmDemoRateLabel"));
    QVERIFY(rate != nullptr);
    QTRY_VERIFY(rate->text().startsWith(QStringLiteral("Measurement rate:")));

    const QImage shot = harness.Screenshot(harness.Host(), QStringLiteral("txm-demo-connected"));
    QVERIFY(KestroTest::HostHarness::IsDrawn(shot, KestroTest::HostHarness::AreaOf(harness.Host()->statusBar()), 20));

    // A new device name, applied through the controller.
    QVERIFY(NameOf(*sensor) != kNewName);
    {
        auto* name = sensor->GetTextProperty(kDeviceNameId);
        auto lock = name->Lock();
        name->SetValue(0, kNewName.toStdString());
    }
    QVERIFY(sensor->PropertyModified());
    QAction* apply = harness.FindToolBarAction(QStringLiteral("Apply"));
    QVERIFY(apply != nullptr);
    apply->trigger();
    QVERIFY(!sensor->PropertyModified());
    QCOMPARE(harness.Answerer().Unexpected(), 0);

    // Records in both formats through the record command.
    const QString txl = Record(harness, QStringLiteral("txl"));
    QVERIFY2(txl.endsWith(QStringLiteral(".txl")), qPrintable(txl));
    QVERIFY(QFileInfo(txl).size() > 0);
    QVERIFY2(harness.SetRecordPreferences(records, KsStaticUi::eJsonLine), qPrintable(harness.Error()));
    const QString kjr = Record(harness, QStringLiteral("kjr"));
    QVERIFY2(kjr.endsWith(QStringLiteral(".kjr")), qPrintable(kjr));
    QVERIFY(QFileInfo(kjr).size() > 0);

    // A configuration file saved and loaded through the controller.
    const QString configuration = harness.Folder() + QStringLiteral("/board.txo");
    KsSensorUi::SetFileDialog([&](bool, QWidget*, const QString&) { return configuration; });
    harness.Answerer().AnswerDialog(QDialogButtonBox::Ok); // the comment prompt
    QAction* save = harness.FindAction(QStringLiteral("File"), QStringLiteral("Save Configuration"));
    QVERIFY(save != nullptr && save->isEnabled());
    save->trigger();
    QVERIFY(QFileInfo::exists(configuration));
    harness.Answerer().AnswerMessageBox(QMessageBox::Yes);
    QAction* load = harness.FindAction(QStringLiteral("File"), QStringLiteral("Load Configuration"));
    QVERIFY(load != nullptr && load->isEnabled());
    load->trigger();
    KsSensorUi::SetFileDialog({});
    QCOMPARE(harness.Answerer().PendingAnswers(), 0);
    const auto& seen = harness.Answerer().SeenModals();
    QVERIFY(!seen.isEmpty());
    QVERIFY2(seen.last().mText.contains(QStringLiteral("Name: ") + kNewName), qPrintable(seen.last().mText));
    QCOMPARE(harness.Answerer().Unexpected(), 0);

    // The name is still there after a reconnection.
    QVERIFY2(harness.Disconnect(), qPrintable(harness.Error()));
    QVERIFY2(harness.ConnectDemoSensor() != nullptr, qPrintable(harness.Error()));
    QCOMPARE(NameOf(*harness.Sensor()), kNewName);
    QVERIFY2(harness.Disconnect(), qPrintable(harness.Error()));

    // Both records replayed as dropped files, one after the other.
    Replay(harness, txl);
    if (QTest::currentTestFailed())
        return;
    CloseReplay(harness);
    if (QTest::currentTestFailed())
        return;
    Replay(harness, kjr);
    if (QTest::currentTestFailed())
        return;
    harness.Screenshot(harness.Host(), QStringLiteral("txm-demo-replay"));
    CloseReplay(harness);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(harness.Answerer().Unexpected(), 0);
}

QTEST_MAIN(TxmHostEndToEndTest)
#include "TxmHostEndToEndTest.moc"

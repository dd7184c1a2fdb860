// A recording of the demonstration board to a file system that refuses
// more bytes (a file size limit on the record file standing for a full
// disk; every other file of the process is left alone), in each record
// format: the recording stops at once and the operator sees why (an error
// box and an error-log row naming the file and the reason, the operation
// log's line, the record label gone, the record action back to "Start
// Recording"), and the file plays back to its last whole frame.

#include "TxmDemoSensor.h"
#include "TxmDemoSensorUi.h"

#include "ActionOf.h"
#include "ErrorLogProbe.h"
#include "KsEngineModelFixture.h"
#include "KsTestHost.h"
#include "ModalAnswerer.h"
#include "ScopedFileWriteLimit.h"
#include "SettingsIsolation.h"

#include "ui/core/KsStaticUi.h"
#include "ui/views/KsOperationLog.h"

#include "device/KsKestroEngine.h"
#include "errorlog/TxErrorLogForm.h"
#include "record/KsPrvRecordPlayer.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace {

// The only file of the folder.
QString OnlyFile(const QString& aFolder)
{
    const QStringList files = QDir(aFolder).entryList(QDir::Files);
    return files.size() == 1 ? QDir(aFolder).filePath(files.first()) : QString();
}

} // namespace

class TxmRecordingFailureTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TxErrorLogForm::Init(); }
    void cleanup()
    {
        KsStaticUi::Shutdown();
        mHost.reset();
    }

    void FullFileStopsTheRecordingVisibly_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("txl") << 0;
        QTest::newRow("kjr") << 1;
    }
    void FullFileStopsTheRecordingVisibly()
    {
        QFETCH(int, type);
        QTemporaryDir records;
        QSettings().clear();
        QSettings settings;
        settings.setValue(QStringLiteral("SETTINGS_RECORDING/SETTINGS_RECORDDIR"), records.path());
        settings.setValue(QStringLiteral("SETTINGS_RECORDING/SETTINGS_RECORDTYPE"), type);
        mHost = std::make_unique<KsTestHost>();
        KsStaticUi::Initialize(mHost.get());

        KsEngineModelFixture engine(20);
        auto* model = new TxmDemoSensor(engine.ConnectQuietSensor());
        std::unique_ptr<KsSensorUi> ui(model->CreateSensorUi());
        auto* demoUi = dynamic_cast<TxmDemoSensorUi*>(ui.get());
        QVERIFY(demoUi != nullptr);
        ui->Setup();

        QAction* record = KestroTest::ActionOf(ui.get(), QStringLiteral("Start Recording"));
        QVERIFY(record != nullptr);
        record->trigger();
        QCOMPARE(record->text(), QStringLiteral("Stop Recording"));
        const QString path = OnlyFile(records.path());
        QVERIFY(!path.isEmpty());
        // The header and a few frames are in.
        for (int growth = 0; growth < 4; ++growth) {
            const auto before = std::filesystem::file_size(path.toStdString());
            QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::file_size(path.toStdString()) > before, 20000);
        }
        emit mHost->Tick();
        auto recordLabelShown = [this] {
            for (QLabel* label : mHost->statusBar()->findChildren<QLabel*>())
                if (!label->isHidden() && label->text().startsWith(QStringLiteral("Record ")))
                    return true;
            return false;
        };
        QVERIFY(recordLabelShown());

        KestroTest::ModalAnswerer answerer;
        answerer.AnswerMessageBox(QMessageBox::Ok);
        const int logged = KestroTest::ErrorLogMessages().size();
        {
            KestroTest::ScopedFileWriteLimit full(path.toStdString(), std::filesystem::file_size(path.toStdString()) + 100);
            QTRY_VERIFY_WITH_TIMEOUT(model->Recorder() == nullptr, 20000);
        }
        const QString text = QStringLiteral("Recording stopped, cannot write %1: File too large").arg(path);
        QTRY_COMPARE(answerer.SeenModals().size(), 1);
        QCOMPARE(answerer.SeenModals().at(0).mText, text);
        QCOMPARE(answerer.Unexpected(), 0);
        QCOMPARE(KestroTest::ErrorLogMessages().mid(logged).filter(text).size(), 1);
        QVERIFY2(demoUi->OperationLog()->toPlainText().split(QLatin1Char('\n')).contains(text),
                 qPrintable(demoUi->OperationLog()->toPlainText()));
        QCOMPARE(record->text(), QStringLiteral("Start Recording"));
        QVERIFY(!recordLabelShown());
        emit mHost->Tick();
        QVERIFY(!recordLabelShown());

        // Nothing more reaches the file; it plays to its end.
        const auto size = std::filesystem::file_size(path.toStdString());
        model->GetSDKSensor()->StopAcquisition();
        QCOMPARE(std::filesystem::file_size(path.toStdString()), size);
        KestroRecord::KsPrvRecordPlayer player(path.toStdString());
        int steps = 0;
        try {
            for (; steps < 100000; ++steps)
                player.ReadNext();
        } catch (const std::out_of_range&) {
        }
        QVERIFY(steps >= 1 && steps < 100000);
        model->Disconnect();
        ui.reset();
    }

private:
    KestroTest::SettingsIsolation mSettings;
    std::unique_ptr<KsTestHost> mHost;
};

QTEST_MAIN(TxmRecordingFailureTest)
#include "TxmRecordingFailureTest.moc"

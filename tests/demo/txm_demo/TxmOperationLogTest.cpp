// The demonstration board's operation log: a line for the connection, each
// applied configuration, each recording start and stop (in the plugin's
// own text type) and each error (in the error type), kept while its window
// (View > Operation Log, window 100) is closed and opened again.

#include "TxmDemoSensor.h"
#include "TxmDemoSensorUi.h"
#include "TxmOperationLogForm.h"

#include "ActionOf.h"
#include "KsEngineModelFixture.h"
#include "KsTestHost.h"
#include "SettingsIsolation.h"

#include "ui/core/KsDockWidget.h"
#include "ui/core/KsKCRecordStrategy.h"
#include "ui/core/KsStaticUi.h"
#include "ui/views/KsOperationLog.h"

#include "device/KsKestroEngine.h"
#include "errorlog/TxErrorLogForm.h"

#include <QAction>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <memory>

namespace {

// The colour of the log's line holding aText ("" when there is none).
QString ColorOfLine(KsOperationLog& aLog, const QString& aText)
{
    for (QTextBlock block = aLog.document()->begin(); block.isValid(); block = block.next()) {
        if (block.text().contains(aText)) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.text().contains(aText))
                    return fragment.charFormat().foreground().color().name();
            }
        }
    }
    return {};
}

} // namespace

class TxmOperationLogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TxErrorLogForm::Init(); }
    void init()
    {
        QSettings().clear();
        QSettings settings;
        settings.setValue(QStringLiteral("SETTINGS_RECORDING/SETTINGS_RECORDDIR"), mRecords.path());
        mHost = std::make_unique<KsTestHost>();
        KsStaticUi::Initialize(mHost.get());
    }
    void cleanup()
    {
        KsStaticUi::Shutdown();
        mHost.reset();
    }

    void LinesFollowTheBoard()
    {
        KsEngineModelFixture engine(20);
        auto* model = new TxmDemoSensor(engine.ConnectQuietSensor());
        std::unique_ptr<KsSensorUi> ui(model->CreateSensorUi());
        auto* demoUi = dynamic_cast<TxmDemoSensorUi*>(ui.get());
        QVERIFY(demoUi != nullptr);
        QPointer<KsOperationLog> log = demoUi->OperationLog();
        QVERIFY(log != nullptr);
        QCOMPARE(log->TextTypes().at(TxmDemoSensorUi::sRecordingTextType).mDescription, QStringLiteral("Recording"));

        ui->Setup();
        QVERIFY2(log->toPlainText().startsWith(QStringLiteral("Connected to KestroEngineDemo \"")),
                 qPrintable(log->toPlainText()));

        // Its window, from the View menu's action.
        QAction* view = demoUi->OperationLogAction();
        QCOMPARE(view->text(), QStringLiteral("Operation Log"));
        view->trigger();
        KsDockWidget* window = ui->GetWindowUi(TxmDemoSensorUi::sOperationLogWindowId);
        QVERIFY(window != nullptr);
        QCOMPARE(window->PermanentId(), 100u);
        QCOMPARE(window->windowTitle(), QStringLiteral("Operation Log"));
        QVERIFY(window->isAncestorOf(log));
        QVERIFY(view->isChecked());

        // Apply.
        QAction* apply = KestroTest::ActionOf(ui.get(), QStringLiteral("Apply"));
        QVERIFY(apply != nullptr);
        apply->trigger();
        QVERIFY(log->toPlainText().contains(QStringLiteral("Configuration applied")));

        // A recording, in the plugin's own type.
        model->StartRecording(nullptr);
        model->StopRecording();
        const QStringList lines = log->toPlainText().split(QLatin1Char('\n'));
        QVERIFY(lines.size() >= 4);
        QVERIFY2(lines[2].startsWith(QStringLiteral("Recording started: ")) && lines[2].endsWith(QStringLiteral(".txl")),
                 qPrintable(lines[2]));
        QCOMPARE(lines[3], QStringLiteral("Recording stopped"));
        QCOMPARE(ColorOfLine(*log, QStringLiteral("Recording stopped")), QColor(0, 110, 160).name());

        // An error, in the error type.
        model->AddErrorLog(QStringLiteral("Board <overheated> & stopped"));
        QTRY_VERIFY(log->toPlainText().contains(QStringLiteral("Board <overheated> & stopped")));
        QCOMPARE(ColorOfLine(*log, QStringLiteral("Board <overheated>")), QColor(Qt::red).name());

        // Closing the window keeps the log and its lines; opening it again
        // shows them.
        const QString text = log->toPlainText();
        QPointer<KsDockWidget> closing(window);
        view->trigger();
        QTRY_VERIFY(ui->GetWindowUi(TxmDemoSensorUi::sOperationLogWindowId) == nullptr);
        QTRY_VERIFY(closing.isNull());
        QVERIFY(!log.isNull());
        QVERIFY(!view->isChecked());
        view->trigger();
        window = ui->GetWindowUi(TxmDemoSensorUi::sOperationLogWindowId);
        QVERIFY(window != nullptr && window->isAncestorOf(log));
        QCOMPARE(log->toPlainText(), text);

        // The log goes with the controller, its window open or not.
        model->Disconnect();
        ui.reset();
        QVERIFY(log.isNull());
    }

private:
    KestroTest::SettingsIsolation mSettings;
    QTemporaryDir mRecords;
    std::unique_ptr<KsTestHost> mHost;
};

QTEST_MAIN(TxmOperationLogTest)
#include "TxmOperationLogTest.moc"

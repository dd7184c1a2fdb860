// The controller's data-logging command with the logging half of the host
// tick, and its windows 1 (device state) and 4 (raw detections).
#include "KsMatrixSensorFixture.h"
#include "KsTestEchoProducer.h"
#include "KsTestHost.h"
#include "KsTestSensorType.h"
#include "ScopedFileSizeLimit.h"

#include "ui/core/KsStaticUi.h"
#include "ui/views/KsDataLogger.h"
#include "ui/views/KsEchoForm.h"
#include "ui/views/KsSystemStateForm.h"

#include "core/KsTextProperty.h"
#include "core/TxUtilities.h"
#include "errorlog/TxErrorLogForm.h"

#include "ErrorLogProbe.h"
#include "ModalAnswerer.h"
#include "ScopedInstantWaits.h"
#include "SettingsIsolation.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// init gives each test a fresh host, plugin and temporary logging folder, and cleanup tears them
// down; MakeController fills mUi and mProducer.
class KsSensorUiLoggingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void LogActionToggles();
    void StartFailureLoggedAndShown();
    void WriteFailureStopsAtTheNextTickAndIsShown();
    void WindowsOpenAndClose_data();
    void WindowsOpenAndClose();

private:
    void StartPlugin(const QString& aLoggingFolder);
    KsTestSensorUi* MakeController();

    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
    std::unique_ptr<KestroTest::ScopedInstantWaits> mWaits;
    std::unique_ptr<KsTestHost> mHost;
    std::unique_ptr<KsTestSensorUi> mUi;
    std::unique_ptr<KsTestEchoProducer> mProducer;
    std::unique_ptr<QTemporaryDir> mFolder;
};

void KsSensorUiLoggingTest::initTestCase()
{
    mSettings = std::make_unique<KestroTest::SettingsIsolation>();
    mWaits = std::make_unique<KestroTest::ScopedInstantWaits>();
    // The error log form is set up once before any test, because several tests read back error-log
    // messages.
    TxErrorLogForm::Init();
}

void KsSensorUiLoggingTest::cleanupTestCase()
{
    // Only the instant waits are dropped here; the settings isolation stays until the test object
    // goes.
    mWaits.reset();
}

void KsSensorUiLoggingTest::init()
{
    KsTestControllerModel::ResetBehaviour();
    // Each test gets its own temporary folder; the "logs" folder below it does not exist yet, so
    // starting the logger has to create it.
    mFolder = std::make_unique<QTemporaryDir>();
    StartPlugin(mFolder->filePath(QStringLiteral("logs")));
}

void KsSensorUiLoggingTest::cleanup()
{
    // The controller and producer go before KsStaticUi::Shutdown, and the host after it, the
    // reverse of setup.
    mUi.reset();
    mProducer.reset();
    KsStaticUi::Shutdown();
    mHost.reset();
    mFolder.reset();
}

void KsSensorUiLoggingTest::StartPlugin(const QString& aLoggingFolder)
{
    QSettings settings;
    // The logging folder is written before Initialize; StartFailureLoggedAndShown shuts the plugin
    // down and calls this again to change the folder.
    settings.beginGroup(QLatin1String(KsStaticUi::sRecordingGroup));
    settings.setValue(QStringLiteral("SETTINGS_LOGDIR"), aLoggingFolder);
    settings.endGroup();
    mHost = std::make_unique<KsTestHost>();
    QVERIFY(KsStaticUi::Initialize(mHost.get()));
}

KsTestSensorUi* KsSensorUiLoggingTest::MakeController()
{
    std::unique_ptr<KsModelTestSensor> sensor = MakeLiveModelTestSensor();
    auto& container = *sensor->GetProperties();
    KsMatrixSensorFixture::SetInteger(container, 0x1020, {4});
    KsMatrixSensorFixture::SetInteger(container, 0x1021, {1});
    // The device name "Bench unit" becomes the start of the log file name, as LogActionToggles
    // checks with "logs/Bench unit-".
    auto* name = new KestroCore::KsTextProperty(KestroCore::KsProperty::CAT_CONFIGURATION, 3, 0x22, 0, 32,
                                                KestroCore::KsTextProperty::ENCODING_ASCII, "Device name");
    {
        auto lock = name->Lock();
        name->ForceStringValue(0, "Bench unit");
        // The value is forced and marked clean while the lock is held.
        name->SetClean();
    }
    container.AddProperty(name);
    // The producer publishes into the sensor's result echoes, so it is made before the sensor is
    // moved into the model.
    mProducer = std::make_unique<KsTestEchoProducer>(*sensor->GetResultEchoes());
    mUi = std::make_unique<KsTestSensorUi>(new KsTestControllerModel(std::move(sensor)));
    // Setup creates the actions and labels the tests trigger and read.
    mUi->Setup();
    return mUi.get();
}

void KsSensorUiLoggingTest::LogActionToggles()
{
    KsTestSensorUi* ui = MakeController();
    QVERIFY(ui->mLogAction->isEnabled());
    QCOMPARE(ui->mLogAction->text(), QStringLiteral("Start Data Logging"));
    QVERIFY(ui->mLogLabel->isHidden());

    ui->mLogAction->trigger();
    const KsDataLogger* logger = ui->GetSensor()->DataLogger();
    QVERIFY(logger != nullptr);
    // The file name is the logging folder, the device name and a hyphen, followed by a part the
    // test does not check.
    QVERIFY(logger->FileName().startsWith(mFolder->filePath(QStringLiteral("logs/Bench unit-"))));
    QCOMPARE(ui->mLogAction->text(), QStringLiteral("Stop Data Logging"));
    // Shown at once, filled on the next tick.
    QVERIFY(!ui->mLogLabel->isHidden());
    QVERIFY(ui->mLogLabel->text().isEmpty());
    emit mHost->Tick();
    // Only the start is compared, because the last digit of the elapsed time can vary; the text
    // must end with a space.
    QVERIFY2(ui->mLogLabel->text().startsWith(QStringLiteral("Log 0 00:00:0")), qPrintable(ui->mLogLabel->text()));
    QVERIFY(ui->mLogLabel->text().endsWith(QLatin1Char(' ')));

    // One echo is published, and processing events lets the logger take it before logging stops.
    mProducer->Publish({{1, 2.0f, 3.0f, 1}}, std::nullopt, 5);
    QCoreApplication::processEvents();
    const QString path = logger->FileName();

    ui->mLogAction->trigger();
    // Stopping removes the logger, so the stored file name is read before this.
    QVERIFY(ui->GetSensor()->DataLogger() == nullptr);
    QCOMPARE(ui->mLogAction->text(), QStringLiteral("Start Data Logging"));
    QVERIFY(ui->mLogLabel->isHidden());
    QVERIFY(ui->mLogLabel->text().isEmpty());
    // The closed file holding the one echo is 71 bytes, so any change to the logging format breaks
    // this check.
    QCOMPARE(QFileInfo(path).size(), 71);
    // The recording half does not hide what the logging half shows.
    emit mHost->Tick();
    QVERIFY(ui->mLogLabel->isHidden());
}

void KsSensorUiLoggingTest::StartFailureLoggedAndShown()
{
    // The logging folder lies below a plain file.
    const QString plain = mFolder->filePath(QStringLiteral("plain"));
    // Because a plain file takes the place of a folder, creating the logging folder below it must
    // fail.
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The plugin is restarted so that it reads the new logging folder.
    KsStaticUi::Shutdown();
    mHost.reset();
    StartPlugin(plain + QStringLiteral("/logs"));

    KsTestSensorUi* ui = MakeController();
    KestroTest::ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Ok);
    const int logged = KestroTest::ErrorLogMessages().size();
    ui->mLogAction->trigger();
    // The single Ok answer was used up, so exactly one box appeared.
    QCOMPARE(answerer.PendingAnswers(), 0);
    QCOMPARE(answerer.SeenModals().size(), 1);
    QVERIFY(answerer.SeenModals().at(0).mText.contains(QStringLiteral("Failed to create logging destination folder.")));
    const QStringList messages = KestroTest::ErrorLogMessages().mid(logged);
    // The log takes the leading number as the error code.
    QCOMPARE(messages.filter(QStringLiteral("Failed to create logging destination folder.")).size(), 1);
    QVERIFY(ui->GetSensor()->DataLogger() == nullptr);
    QCOMPARE(ui->mLogAction->text(), QStringLiteral("Start Data Logging"));
    QVERIFY(ui->mLogLabel->isHidden());
}

void KsSensorUiLoggingTest::WriteFailureStopsAtTheNextTickAndIsShown()
{
    KsTestSensorUi* ui = MakeController();
    ui->mLogAction->trigger();
    QVERIFY(ui->GetSensor()->DataLogger() != nullptr);
    {
        // The size limit holds only inside this block; the 50 echoes are published while it is in
        // force, and two event passes give the logger time to write and fail.
        ScopedFileSizeLimit limit(512);
        mProducer->Publish(std::vector<KsTestEchoProducer::sEcho>(50, {1, 2.0f, 3.0f, 1}), std::nullopt, 5);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // The logger reports the failure but stays attached until the next tick.
    QVERIFY(ui->GetSensor()->DataLogger()->Failed());
    const QString file = ui->GetSensor()->DataLogger()->FileName();
    const QString text = QStringLiteral("Data logging stopped, cannot write %1: File too large").arg(file);
    QCOMPARE(KestroTest::ErrorLogMessages().filter(text).size(), 1);
    KestroTest::ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Ok);
    // The tick stops the failed logger, hides the label and shows the box.
    emit mHost->Tick();
    QVERIFY(ui->GetSensor()->DataLogger() == nullptr);
    QVERIFY(ui->mLogLabel->isHidden());
    QCOMPARE(ui->mLogAction->text(), QStringLiteral("Start Data Logging"));
    // The operator is told once, in a box naming the file and the reason.
    QTRY_COMPARE(answerer.SeenModals().size(), 1);
    QCOMPARE(answerer.SeenModals().at(0).mText, text);
    QCOMPARE(answerer.Unexpected(), 0);
    // A later tick and more event passes must not show a second box.
    emit mHost->Tick();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(answerer.SeenModals().size(), 1);
}

void KsSensorUiLoggingTest::WindowsOpenAndClose_data()
{
    QTest::addColumn<unsigned>("id");
    QTest::addColumn<QString>("title");
    QTest::newRow("state") << 1u << QStringLiteral("Device State");
    QTest::newRow("raw detections") << 4u << QStringLiteral("Raw Detections");
}

void KsSensorUiLoggingTest::WindowsOpenAndClose()
{
    QFETCH(unsigned, id);
    QFETCH(QString, title);
    KsTestSensorUi* ui = MakeController();
    // Id 1 is opened by the state action and id 4 by the raw-detections action.
    QAction* action = id == 1 ? ui->mStateAction : ui->mRawDetectionsAction;
    action->trigger();
    KsDockWidget* window = ui->GetWindowUi(id);
    QVERIFY(window != nullptr);
    QCOMPARE(window->PermanentId(), id);
    QCOMPARE(window->windowTitle(), title);
    // The object name is the id written as text.
    QCOMPARE(window->objectName(), QString::number(id));
    QVERIFY(window->isFloating());
    QVERIFY(action->isChecked());
    // Opening a window sets its data-mask bit: 1 for the state window, 2 for raw detections.
    QVERIFY(ui->GetSensor()->GetDataMask() & (id == 1 ? 1u : 2u));
    if (id == 1)
        QVERIFY(dynamic_cast<KsSystemStateForm*>(window) != nullptr);
    else
        QVERIFY(dynamic_cast<KsEchoForm*>(window) != nullptr);

    // The QPointer turns null once the window is deleted; QTRY_VERIFY waits, since the deletion
    // can come later than the trigger.
    QPointer<KsDockWidget> guard(window);
    action->trigger();
    QTRY_VERIFY(guard.isNull());
    QVERIFY(ui->GetWindowUi(id) == nullptr);
    QVERIFY(!action->isChecked());
}

QTEST_MAIN(KsSensorUiLoggingTest)
#include "KsSensorUiLoggingTest.moc"

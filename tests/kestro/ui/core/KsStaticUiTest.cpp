// The plugin-wide controller's sequences: connect through the connection
// dialog to the simulated engine, the firmware-version check, disconnect,
// a lost sensor, quit, replay dock and serial-port viewer, and the controls
// in each state. Registers the Ethernet kind and the test sensor type, so it
// is a program of its own.
#include "KsConnectAnswer.h"
#include "KsEngineModelFixture.h"
#include "KsTestHost.h"
#include "KsTestSensorType.h"

#include "ui/core/KsConnectionBaseV2.h"
#include "ui/core/KsConnectionDialog.h"
#include "ui/core/KsConnectionEthernetWidget.h"
#include "ui/core/KsDocumentManager.h"
#include "ui/core/KsStaticUi.h"
#include "ui/views/KsRecordPlayerForm.h"
#include "ui/views/KsSerialPortForm.h"

#include "ErrorLogProbe.h"
#include "ModalAnswerer.h"
#include "NestedLoop.h"
#include "SettingsIsolation.h"

#include "dialogs/TxDialog.h"
#include "dialogs/TxMessageBox.h"
#include "errorlog/TxErrorLogForm.h"

#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsScopeExit.h"
#include "device/KsSensor.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <memory>

namespace {

// Device id of the integer property that Modify adds to the sensor's container when it is not
// already there. The tests use it only through Modify.
constexpr unsigned kEditableId = 0x7E00F0;

// The text of the connection-status label.
QString Status(KsTestHost& aHost)
{
    // Looks through every label in the host's status bar and returns the first whose text starts
    // with a space. The connection-status label is padded, as in " Not connected " or " <sensor
    // name> ", which is how it is told apart from the other labels. If no label matches, the
    // result is empty and any comparison against a status fails.
    for (QLabel* label : aHost.statusBar()->findChildren<QLabel*>()) {
        if (label->text().startsWith(QLatin1Char(' ')))
            return label->text();
    }
    return QString();
}

// Matches on the exact current text, and only among the widget's own actions, so it does not
// search submenus; the result is nullptr when nothing matches. The Connect and Disconnect commands
// are one action whose text changes with the state, so looking one up by text also checks the
// state.
QAction* FindAction(QWidget* aWidget, const QString& aText)
{
    for (QAction* action : aWidget->actions()) {
        if (action->text() == aText)
            return action;
    }
    return nullptr;
}

} // namespace

// Qt Test runs these private slots in the order they are declared, and the host, the engine and
// the registrations carry over from one test to the next. The first test therefore has to run
// before the others: it registers the Ethernet kind and the sensor type that every later Connect
// needs.
class KsStaticUiTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs once, after the last test.
    void cleanupTestCase();
    // Runs before each test function, and before each data row of a data-driven test.
    void init();
    void cleanup();

    // Has to stay first. Until it has run, no connection kind exists and Connect is disabled.
    void WithoutKindConnectAndReplayStayDisabled();
    void ConnectThroughTheDialog();
    void ConnectionReportsReachTheErrorLog();
    void CancelledDialogLeavesIdle();
    void LayoutFollowsTheHostSetting();
    // Paired with the slot below: Qt Test runs FirmwareVersions once per row added here, the same
    // way as the other _data slots.
    void FirmwareVersions_data();
    void FirmwareVersions();
    void NewerFirmwareRefused();
    void OldCarrierFirmware_data();
    void OldCarrierFirmware();
    void CarrierUpdateResetIsNoLoss();
    void DisconnectAsksWhenModified_data();
    void DisconnectAsksWhenModified();
    void QuitAsksWhenModified_data();
    void QuitAsksWhenModified();
    void SensorLostUnderAMessageBox();
    void ThrowingDisconnectIsLoggedAndTornDown();
    void LostConnectionIsReportedAndTornDown();
    void LostBeforeTheControllerListens();
    void LostConnectionReportedOnceWithADisconnect();
    void LostConnectionUnderAMessageBox();
    void LostConnectionUnderAnyNestedLoop_data();
    void LostConnectionUnderAnyNestedLoop();
    void ReplayDockControls();
    void SerialPortViewerToggles();
    void UserGuideType();
    void Casts();

private:
    // Runs Device > Connect, typing the simulated engine's address into the
    // dialog. Further message boxes are answered from aAnswers in order.
    void Connect(const QList<QMessageBox::StandardButton>& aAnswers = {},
                 KestroTest::ModalAnswerer::Handler aNext = nullptr);
    // Makes a sensor property differ from its backup.
    void Modify();
    // Replay lives in the host's File menu, not on the toolbar.
    QAction* ReplayAction() { return FindAction(mHost->mFileMenu, QStringLiteral("Replay")); }

    // Declared first, so it is constructed before the host and the engine and destroyed after
    // them.
    KestroTest::SettingsIsolation mSettings;
    // Created once in initTestCase and shared by every test.
    std::unique_ptr<KsTestHost> mHost;
    // Created lazily by the first connection, then reused by all later tests. That is why tests
    // which change the engine's properties must put them back.
    std::unique_ptr<KsEngineModelFixture> mEngine;
    // A fresh instance for each test function. As a result, SeenModals starts empty, and index 0
    // is the connection dialog whenever the test connects first.
    std::unique_ptr<KestroTest::ModalAnswerer> mAnswerer;
};

void KsStaticUiTest::initTestCase()
{
    TxErrorLogForm::Init();
    mHost = std::make_unique<KsTestHost>();
    // Shown so that close(), and the visibility of docks parented to the host, act as they would
    // for a real window.
    mHost->show();
}

void KsStaticUiTest::cleanupTestCase()
{
    // The controller is shut down first, while the host it was initialised with still exists. The
    // engine is released next, and the host last.
    KsStaticUi::Shutdown();
    mEngine.reset();
    mHost.reset();
}

void KsStaticUiTest::init()
{
    // Resets the test model's static behaviour switches (firmware texts, failure flags, counters)
    // that individual tests set, so no setting leaks into the next row or test.
    KsTestControllerModel::ResetBehaviour();
    KsTestSensorUi::sSetupCalls = 0;
    mAnswerer = std::make_unique<KestroTest::ModalAnswerer>();
}

void KsStaticUiTest::cleanup()
{
    // Back to Idle.
    if (KsStaticUi::Ui() != nullptr && KsStaticUi::Singleton()->Connected()) {
        // A test that made Disconnect throw must not make this teardown throw as well.
        KsTestControllerModel::sFailDisconnect = false;
        if (QAction* action = FindAction(mHost->mToolBar, QStringLiteral("Disconnect"))) {
            // Queued in case the sensor is still modified and Disconnect asks for confirmation.
            mAnswerer->AnswerMessageBox(QMessageBox::Yes);
            action->trigger();
        }
    }
    // Lets queued deliveries, such as the sensor's disconnection, arrive before the check below.
    QCoreApplication::processEvents();
    // A modal that no queued answer or handler was waiting for counts as unexpected and fails the
    // test here.
    QCOMPARE(mAnswerer->Unexpected(), 0);
    mAnswerer.reset();
}

void KsStaticUiTest::Connect(const QList<QMessageBox::StandardButton>& aAnswers,
                             KestroTest::ModalAnswerer::Handler aNext)
{
    // Engine construction is deferred until a test first connects, and the engine is kept
    // afterwards.
    if (!mEngine)
        mEngine = std::make_unique<KsEngineModelFixture>();
    // Queued first because the connection dialog is the first modal the Connect action shows. The
    // message-box answers and the optional handler follow in the order the later modals are
    // expected.
    AnswerConnectionDialog(*mAnswerer, *mEngine);
    for (QMessageBox::StandardButton answer : aAnswers)
        mAnswerer->AnswerMessageBox(answer);
    if (aNext)
        mAnswerer->Answer(std::move(aNext));
    // Triggering returns only after the modals it opens have been answered, so callers can check
    // the state directly afterwards.
    FindAction(mHost->mToolBar, QStringLiteral("Connect"))->trigger();
}

void KsStaticUiTest::Modify()
{
    // Reaches the property container of the SDK sensor behind the connected controller's sensor; a
    // controller must be connected before this runs.
    KestroCore::KsPropertiesContainer* container = KsStaticUi::Ui()->GetSensor()->GetSDKSensor()->GetProperties();
    // Added only once, so repeated calls do not add a second property with the same id.
    if (container->FindProperty(kEditableId) == nullptr)
        container->AddProperty(
            new KestroCore::KsIntegerProperty(KestroCore::KsProperty::CAT_CONFIGURATION, 1, kEditableId, 0, 4,
                                              "Editable", false));
    auto* property = container->GetIntegerProperty(kEditableId);
    // The lock is held across all three steps below.
    auto lock = property->Lock();
    // Sets element 0 to 1 and marks that value as clean. Setting it to 2 afterwards makes the
    // property differ from its clean value, which is the modified state the disconnect and quit
    // questions check for.
    property->ForceValue(0, 1);
    property->SetClean();
    property->SetValue(0, 2);
}

void KsStaticUiTest::WithoutKindConnectAndReplayStayDisabled()
{
    // The first initialisation returns true. At this point no connection kind is registered, so
    // Connect and Replay stay disabled and no View menu exists.
    QVERIFY(KsStaticUi::Initialize(mHost.get()));
    QAction* connect = FindAction(mHost->mToolBar, QStringLiteral("Connect"));
    QVERIFY(connect != nullptr);
    QVERIFY(!connect->isEnabled());
    QVERIFY(!ReplayAction()->isEnabled());
    QVERIFY(mHost->Menu(QStringLiteral("View")) == nullptr);

    // A kind registered later counts from the next refresh on: a second
    // initialisation of the plugin library.
    KsConnectionBaseV2::RegisterType(QStringLiteral("Ethernet"), &KsConnectionEthernetWidget::Create);
    KsTestSensorType::Register();
    // Registering alone does not refresh the controls; they update only on the next Initialize.
    QVERIFY(!connect->isEnabled());
    // A repeated Initialize returns false but still refreshes the controls against the kinds
    // registered so far.
    QVERIFY(!KsStaticUi::Initialize(mHost.get()));
    QVERIFY(connect->isEnabled());
    QVERIFY(ReplayAction()->isEnabled());
    QVERIFY(!ReplayAction()->isChecked());
    QMenu* view = mHost->Menu(QStringLiteral("View"));
    QVERIFY(view != nullptr);
    QCOMPARE(view->actions().size(), 1);
    QCOMPARE(view->actions()[0]->text(), QStringLiteral("Serial Port Viewer"));
    const QStringList menus = mHost->MenuTitles();
    // The View menu is inserted directly before Settings.
    QCOMPARE(menus.indexOf(QStringLiteral("View")) + 1, menus.indexOf(QStringLiteral("Settings")));
    QCOMPARE(Status(*mHost), QStringLiteral(" Not connected "));
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QVERIFY(!KsStaticUi::Singleton()->Connected());
}

void KsStaticUiTest::ConnectThroughTheDialog()
{
    // Created before connecting so it also counts the emission made by the connection itself.
    QSignalSpy changed(KsStaticUi::Singleton(), &KsStaticUi::UiChanged);
    Connect();
    KsSensorUi* ui = KsStaticUi::Ui();
    QVERIFY(ui != nullptr);
    QVERIFY(KsStaticUi::Singleton()->Connected());
    QVERIFY(dynamic_cast<KsTestSensorUi*>(ui) != nullptr);
    QVERIFY(qobject_cast<KsSensorUi*>(static_cast<QObject*>(ui)) == ui);
    // Exactly one setup per successful connection; later tests rely on this count to tell whether
    // setup happened.
    QCOMPARE(KsTestSensorUi::sSetupCalls, 1);
    QCOMPARE(changed.count(), 1);
    // The host's title suffix carries the engine's name while a sensor is connected, and is empty
    // again after disconnecting.
    QCOMPARE(mHost->mTitleSuffix, QStringLiteral("Test engine"));
    QCOMPARE(Status(*mHost), QLatin1Char(' ') + ui->GetSensor()->GetSensorName() + QLatin1Char(' '));
    QAction* disconnect = FindAction(mHost->mToolBar, QStringLiteral("Disconnect"));
    QVERIFY(disconnect != nullptr);
    QVERIFY(disconnect->isEnabled());
    // Replay is disabled while a sensor is connected.
    QVERIFY(!ReplayAction()->isEnabled());
    // The address and port are remembered after the success.
    QSettings settings;
    // The group name and keys are the ones the Ethernet connection widget saves under, after a
    // successful connection only.
    settings.beginGroup(QStringLiteral("LastEthernetConnection/KestroAutoConnectionWidget"));
    QCOMPARE(settings.value(QStringLiteral("LastEthernetConnectionIP")).toString(),
             QString::fromLatin1(KsEngineModelFixture::sAddress));
    QCOMPARE(settings.value(QStringLiteral("LastEthernetConnectionPort")).toString(),
             QString::number(mEngine->Sim().GetTcpPort()));

    // Disconnect: back to Idle.
    disconnect->trigger();
    QVERIFY(KsStaticUi::Ui() == nullptr);
    // The sensor's queued disconnection tore the controller down during the
    // disconnect sequence, whose own teardown then reports again.
    QCOMPARE(changed.count(), 3);
    // The same action object now reads "Connect" again.
    QCOMPARE(disconnect->text(), QStringLiteral("Connect"));
    QVERIFY(ReplayAction()->isEnabled());
    QCOMPARE(Status(*mHost), QStringLiteral(" Not connected "));
    QCOMPARE(mHost->mTitleSuffix, QString());
    // An operator disconnect makes exactly one call to the model's disconnect. Losses, later tests
    // show, make none.
    QCOMPARE(KsTestControllerModel::sDisconnects, 1);
}

// An engine whose waveforms are longer than a waveform packet carries
// connects; that its raw and processed waveform streams are not set up is
// said once in the Error Log.
void KsStaticUiTest::ConnectionReportsReachTheErrorLog()
{
    if (!mEngine)
        mEngine = std::make_unique<KsEngineModelFixture>();
    // Element 0 of the engine's property of that device id; returns the old
    // value.
    const auto exchange = [this](uint16_t aDeviceId, int64_t aValue) {
        int64_t old = 0;
        mEngine->Sim().GetEthernetSensor().WithProperties([&](KestroCore::KsPropertiesContainer& aProperties) {
            auto* property = dynamic_cast<KestroCore::KsIntegerProperty*>(aProperties.FindPropertyByDeviceId(aDeviceId));
            QVERIFY(property != nullptr);
            auto lock = property->Lock();
            old = property->Value(0);
            property->ForceValue(0, aValue);
        });
        return old;
    };
    // Acquisition tile 0 of the first frame configuration: 4096 base points.
    const int64_t basePoints = exchange(0x204A, 4096);
    const int64_t oversampling = exchange(0x2049, 1);
    // Puts the engine's original values back when the test ends, pass or fail, since the engine is
    // shared with the later tests.
    const KestroCore::KsScopeExit restore([&] {
        exchange(0x204A, basePoints);
        exchange(0x2049, oversampling);
    });
    const QString text = QStringLiteral("Engine: waveforms of 4096 samples (1 oversamplings x 4096 base points) are "
                                        "longer than the 4095 samples a waveform packet can carry: the raw and "
                                        "processed waveform streams are not set up.");
    // A baseline, so the check below counts only the report caused by this connection.
    const int logged = KestroTest::ErrorLogCount(text);
    Connect();
    QVERIFY(KsStaticUi::Ui() != nullptr);
    QVERIFY(KsStaticUi::Singleton()->Connected());
    // The report arrives after the connection has completed, hence the polling with a long
    // timeout.
    QTRY_COMPARE_WITH_TIMEOUT(KestroTest::ErrorLogCount(text), logged + 1, 60000);
}

void KsStaticUiTest::CancelledDialogLeavesIdle()
{
    // Only the connection dialog is answered. Cancelling it shows no further modal, and the
    // controller is never created.
    mAnswerer->AnswerDialog(QDialogButtonBox::Cancel);
    FindAction(mHost->mToolBar, QStringLiteral("Connect"))->trigger();
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QCOMPARE(Status(*mHost), QStringLiteral(" Not connected "));
}

void KsStaticUiTest::LayoutFollowsTheHostSetting()
{
    // Saved at teardown and restored after a connection only when the host
    // asks for it.
    mHost->mRestoreLayout = true;
    Connect();
    auto* ui = dynamic_cast<KsTestSensorUi*>(KsStaticUi::Ui());
    QVERIFY(ui != nullptr);
    // Opening window A here gives the teardown a layout to save.
    QVERIFY(ui->Request(KsTestSensorUi::sWindowA) != 0);
    FindAction(mHost->mToolBar, QStringLiteral("Disconnect"))->trigger();
    QVERIFY(KsStaticUi::Ui() == nullptr);
    Connect();
    // The second connection restores the saved layout, so window A is open again without being
    // requested.
    QVERIFY(KsStaticUi::Ui()->GetWindowUi(KsTestSensorUi::sWindowA) != nullptr);
    FindAction(mHost->mToolBar, QStringLiteral("Disconnect"))->trigger();

    mHost->mRestoreLayout = false;
    Connect();
    // With the host setting off, nothing is restored and window A stays closed. This last
    // connection is left open for cleanup to disconnect.
    QVERIFY(KsStaticUi::Ui()->GetWindowUi(KsTestSensorUi::sWindowA) == nullptr);
}

void KsStaticUiTest::FirmwareVersions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("warning");
    // The last "."-separated piece counts; bits 14 and 15 are no version.
    QTest::newRow("supported") << QStringLiteral("1.0.99") << QString();
    QTest::newRow("non-standard") << QStringLiteral("3.1.2601")
                                  << QStringLiteral("The device you are connecting to has a non-standard firmware "
                                                    "version.\nContact technical support if you encounter problems.");
    // A last piece that is not a number triggers no warning.
    QTest::newRow("no number") << QStringLiteral("1.0.beta") << QString();
    // 0xC000 + 50 is the text "49202". Clearing bits 14 and 15 (0xC000) leaves 50, which is
    // handled like a supported version, so no warning is shown.
    QTest::newRow("flag bits cleared") << QString::number(0xC000 + 50) << QString();
}

void KsStaticUiTest::FirmwareVersions()
{
    QFETCH(QString, text);
    QFETCH(QString, warning);
    // Read by the test model when the connection reports its firmware version.
    KsTestControllerModel::sFirmwareText = text.toStdString();
    // An Ok is queued only when the warning box is expected; otherwise there is nothing to answer.
    Connect(warning.isEmpty() ? QList<QMessageBox::StandardButton>() : QList{QMessageBox::Ok});
    QVERIFY(KsStaticUi::Ui() != nullptr);
    QCOMPARE(KsTestSensorUi::sSetupCalls, 1);
    const auto& seen = mAnswerer->SeenModals();
    // Counts the connection dialog alone, or the dialog plus the warning.
    QCOMPARE(seen.size(), warning.isEmpty() ? 1 : 2);
    if (!warning.isEmpty())
        QCOMPARE(seen[1].mText, warning);
}

void KsStaticUiTest::NewerFirmwareRefused()
{
    // Newer than the configuration software supports: this version is answered with the question
    // box, not the non-standard warning.
    KsTestControllerModel::sFirmwareText = std::string("2.0.150");
    QSignalSpy changed(KsStaticUi::Singleton(), &KsStaticUi::UiChanged);
    // Answering No makes the model disconnect once, while the controller is never set up.
    Connect({QMessageBox::No});
    QCOMPARE(mAnswerer->SeenModals().size(), 2);
    QCOMPARE(mAnswerer->SeenModals()[1].mText,
             QStringLiteral("The device you are connecting to has a more recent firmware\nversion than the "
                            "configuration software on your computer.\n\nDo you still want to connect?"));
    QCOMPARE(KsTestControllerModel::sDisconnects, 1);
    QCOMPARE(KsTestSensorUi::sSetupCalls, 0);
    // Nothing has changed yet, because the controller is removed only when the queued
    // disconnection is delivered.
    QCOMPARE(changed.count(), 0);
    // Torn down once the queued disconnection arrives.
    QTRY_VERIFY(KsStaticUi::Ui() == nullptr);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(FindAction(mHost->mToolBar, QStringLiteral("Connect")) != nullptr, true);

    // Yes keeps the connection.
    Connect({QMessageBox::Yes});
    QVERIFY(KsStaticUi::Ui() != nullptr);
    QCOMPARE(KsTestSensorUi::sSetupCalls, 1);
}

void KsStaticUiTest::OldCarrierFirmware_data()
{
    QTest::addColumn<bool>("withUpdater");
    QTest::newRow("updater dialog") << true;
    QTest::newRow("no updater") << false;
}

void KsStaticUiTest::OldCarrierFirmware()
{
    QFETCH(bool, withUpdater);
    // The last piece, 5, is below the supported carrier version 10, so the carrier counts as old.
    KsTestControllerModel::sCarrierText = std::string("1.0.5");
    KsTestControllerModel::sSupportedCarrier = 10;
    KsTestControllerModel::sWithUpdater = withUpdater;
    // A baseline for this message. The count grows only in the row without an updater, where the
    // old carrier is logged instead of opening the updater.
    const int logged = KestroTest::ErrorLogCount(QStringLiteral("The carrier firmware is older"));
    // The updater closes itself.
    KestroTest::ModalAnswerer::Handler updater;
    if (withUpdater)
        updater = [](QWidget* aModal) { QVERIFY(qobject_cast<TxDialog*>(aModal) != nullptr); };
    Connect({}, updater);
    QCOMPARE(KsTestControllerModel::sUpdaterRequests, 1);
    // One updater request in both rows, with type 6 either way.
    QCOMPARE(KsTestControllerModel::sUpdaterType, 6);
    // The sensor is still connected: the controller is set up.
    QVERIFY(KsStaticUi::Ui() != nullptr);
    QCOMPARE(KsTestSensorUi::sSetupCalls, 1);
    // With an updater, nothing is logged.
    QCOMPARE(KestroTest::ErrorLogCount(QStringLiteral("The carrier firmware is older")), logged + (withUpdater ? 0 : 1));
}

void KsStaticUiTest::CarrierUpdateResetIsNoLoss()
{
    KsTestControllerModel::sCarrierText = std::string("1.0.5");
    KsTestControllerModel::sSupportedCarrier = 10;
    KsTestControllerModel::sWithUpdater = true;
    // The board resets with its new firmware: its connection is lost while
    // the updater is shown.
    KsTestControllerModel::sWhileUpdating = [](KsTestControllerModel& aModel) {
        aModel.ConnectionLost(QStringLiteral("the sensor closed the connection"));
    };
    // A baseline over every loss row, whatever sensor name it carries.
    const int lostRows = KestroTest::ErrorLogCount(QStringLiteral("Connection to \""));
    // The updater closes itself (before the answerer sees it, or after).
    Connect({}, [](QWidget* aModal) { QVERIFY(qobject_cast<TxDialog*>(aModal) != nullptr); });
    QCOMPARE(KsTestControllerModel::sUpdaterRequests, 1);
    // The board went away: the controller goes as after a disconnection,
    // without being set up and without a loss.
    QCOMPARE(KsTestSensorUi::sSetupCalls, 0);
    QTRY_VERIFY(KsStaticUi::Ui() == nullptr);
    // Lets any late report surface before the modal texts are checked.
    QCoreApplication::processEvents();
    for (const auto& modal : mAnswerer->SeenModals())
        QVERIFY2(!modal.mText.contains(QStringLiteral(" lost: ")), qPrintable(modal.mText));
    QCOMPARE(KestroTest::ErrorLogCount(QStringLiteral("Connection to \"")), lostRows);
    QCOMPARE(Status(*mHost), QStringLiteral(" Not connected "));
    QCOMPARE(KsTestControllerModel::sDisconnects, 0);
}

void KsStaticUiTest::DisconnectAsksWhenModified_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("No keeps the sensor") << false;
    QTest::newRow("Yes disconnects") << true;
}

void KsStaticUiTest::DisconnectAsksWhenModified()
{
    QFETCH(bool, yes);
    Connect();
    // Must follow Connect, because Modify reaches through the connected controller.
    Modify();
    mAnswerer->AnswerMessageBox(yes ? QMessageBox::Yes : QMessageBox::No);
    FindAction(mHost->mToolBar, QStringLiteral("Disconnect"))->trigger();
    // Two modals: the connection dialog and the question.
    QCOMPARE(mAnswerer->SeenModals().size(), 2);
    QCOMPARE(mAnswerer->SeenModals()[1].mText,
             QStringLiteral("Some properties are modified.\n\nDo you really want to disconnect?"));
    QCOMPARE(KsStaticUi::Ui() == nullptr, yes);
    if (!yes)
        KsStaticUi::Ui()->GetSensor()->RestoreProperties();
}

void KsStaticUiTest::QuitAsksWhenModified_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("No keeps the window") << false;
    QTest::newRow("Yes disconnects and closes") << true;
}

void KsStaticUiTest::QuitAsksWhenModified()
{
    QFETCH(bool, yes);
    Connect();
    Modify();
    mAnswerer->AnswerMessageBox(yes ? QMessageBox::Yes : QMessageBox::No);
    // close() returns false when the operator answers No, and the window then stays open.
    const bool closed = mHost->close();
    QCOMPARE(closed, yes);
    // One question only.
    QCOMPARE(mAnswerer->SeenModals().size(), 2);
    QCOMPARE(mAnswerer->SeenModals()[1].mText,
             QStringLiteral("Some properties are modified.\n\nDo you really want to close the application?"));
    QCOMPARE(KsStaticUi::Ui() == nullptr, yes);
    if (!yes)
        KsStaticUi::Ui()->GetSensor()->RestoreProperties();
    // Shown again, because a successful close hid it and later tests need a visible host.
    mHost->show();

    // Without a sensor nothing is asked and the window closes.
    if (yes) {
        // With no sensor connected, the close goes through without any new modal.
        QVERIFY(mHost->close());
        QCOMPARE(mAnswerer->SeenModals().size(), 2);
        mHost->show();
    }
}

void KsStaticUiTest::SensorLostUnderAMessageBox()
{
    Connect();
    KsSensorUi* ui = KsStaticUi::Ui();
    QVERIFY(ui != nullptr);
    bool keptWhileOpen = false;
    // Runs while the "Busy" box's own event loop is open, and clicks Ok whether the box is a
    // dialog with a button box or a QMessageBox.
    mAnswerer->Answer([&keptWhileOpen](QWidget* aModal) {
        // The sensor goes away while the box is open.
        KsStaticUi::Ui()->GetSensor()->GetSDKSensor()->Disconnect();
        // Two passes, so that events posted during the first pass are delivered as well.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // The controller must survive while the box is open, because the code that opened the box
        // may belong to the controller.
        keptWhileOpen = KsStaticUi::Ui() != nullptr;
        KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok);
        if (auto* box = qobject_cast<QMessageBox*>(aModal))
            box->button(QMessageBox::Ok)->click();
    });
    // Returns only after the handler has closed the box.
    TxMessageBox::ShowInfo(mHost.get(), QStringLiteral("Busy"));
    QVERIFY(keptWhileOpen);
    QCoreApplication::processEvents();
    QVERIFY(KsStaticUi::Ui() != nullptr);
    // The teardown that was deferred happens on the host's next tick, not on plain event
    // processing.
    emit mHost->Tick();
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QCOMPARE(Status(*mHost), QStringLiteral(" Not connected "));
}

void KsStaticUiTest::ThrowingDisconnectIsLoggedAndTornDown()
{
    Connect();
    // Makes the model's disconnect fail. cleanup clears this flag again before its own disconnect.
    KsTestControllerModel::sFailDisconnect = true;
    const int logged = KestroTest::ErrorLogCount(QStringLiteral("Disconnect failed"));
    // Answers the error box that reports the failure.
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    FindAction(mHost->mToolBar, QStringLiteral("Disconnect"))->trigger();
    QCOMPARE(mAnswerer->SeenModals().last().mText, QStringLiteral("Disconnect failed"));
    QCOMPARE(KestroTest::ErrorLogCount(QStringLiteral("Disconnect failed")), logged + 1);
    // The controller is torn down even though the disconnect failed.
    QVERIFY(KsStaticUi::Ui() == nullptr);
}

void KsStaticUiTest::LostConnectionIsReportedAndTornDown()
{
    Connect();
    KsSensorBase* sensor = KsStaticUi::Ui()->GetSensor();
    // The loss text is the sensor's name in quotes, then the reason followed by a period.
    const QString text = QStringLiteral("Connection to \"%1\" lost: no answer to the status request.")
                             .arg(sensor->GetSensorName());
    const int logged = KestroTest::ErrorLogCount(text);
    bool tornDownFirst = false;
    // Records whether the controller was already gone when the loss box opened, and clicks its Ok.
    mAnswerer->Answer([&tornDownFirst](QWidget* aModal) {
        tornDownFirst = KsStaticUi::Ui() == nullptr;
        if (auto* box = qobject_cast<QMessageBox*>(aModal))
            box->button(QMessageBox::Ok)->click();
    });
    // The loss is reported asynchronously, hence the polling for the second modal.
    sensor->ConnectionLost(QStringLiteral("no answer to the status request"));
    QTRY_COMPARE(mAnswerer->SeenModals().size(), 2);
    QCOMPARE(mAnswerer->SeenModals().last().mText, text);
    QVERIFY(tornDownFirst);
    QCOMPARE(KestroTest::ErrorLogCount(text), logged + 1);
    QCOMPARE(Status(*mHost), QStringLiteral(" Not connected "));
    QCOMPARE(FindAction(mHost->mToolBar, QStringLiteral("Connect"))->isEnabled(), true);
    // The model's own disconnection asked nothing of the lost device.
    QCOMPARE(KsTestControllerModel::sDisconnects, 0);

    // The sensor is back: Connect works again.
    Connect();
    QVERIFY(KsStaticUi::Ui() != nullptr);
}

void KsStaticUiTest::LostBeforeTheControllerListens()
{
    if (!mEngine)
        mEngine = std::make_unique<KsEngineModelFixture>();
    QString text;
    // The callback runs while the connection dialog's event loop is still running. At that point
    // the dialog already holds a controller whose sensor can report a loss.
    AnswerConnectionDialog(*mAnswerer, *mEngine, [&text](KsConnectionDialog* dialog) {
        // The sensor is lost while the dialog still runs its event loop.
        QVERIFY(dialog->Ui() != nullptr);
        KsSensorBase* sensor = dialog->Ui()->GetSensor();
        text = QStringLiteral("Connection to \"%1\" lost: the sensor closed the connection.").arg(sensor->GetSensorName());
        sensor->ConnectionLost(QStringLiteral("the sensor closed the connection"));
    });
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    // A baseline; the connection dialog and the loss box are expected on top of it.
    const int seen = mAnswerer->SeenModals().size();
    const int lostRows = KestroTest::ErrorLogCount(QStringLiteral("Connection to \""));
    FindAction(mHost->mToolBar, QStringLiteral("Connect"))->trigger();
    QCoreApplication::processEvents();
    // Reported and torn down, never set up.
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QCOMPARE(KsTestSensorUi::sSetupCalls, 0);
    QCOMPARE(mAnswerer->SeenModals().size(), seen + 2);
    QCOMPARE(mAnswerer->SeenModals().last().mText, text);
    QCOMPARE(KestroTest::ErrorLogCount(QStringLiteral("Connection to \"")), lostRows + 1);
    QCOMPARE(Status(*mHost), QStringLiteral(" Not connected "));
    QCOMPARE(KsTestControllerModel::sDisconnects, 0);
}

void KsStaticUiTest::LostConnectionReportedOnceWithADisconnect()
{
    Connect();
    KsSensorBase* sensor = KsStaticUi::Ui()->GetSensor();
    const QString text =
        QStringLiteral("Connection to \"%1\" lost: the sensor closed the connection.").arg(sensor->GetSensorName());
    const int logged = KestroTest::ErrorLogMessages().size();
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    // The operator presses Disconnect while the loss is on its way.
    sensor->ConnectionLost(QStringLiteral("the sensor closed the connection"));
    // Triggered before the queued loss is delivered; only the loss is reported, and the model's
    // disconnect is not called.
    FindAction(mHost->mToolBar, QStringLiteral("Disconnect"))->trigger();
    QCoreApplication::processEvents();
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QCOMPARE(mAnswerer->SeenModals().size(), 2);
    QCOMPARE(mAnswerer->SeenModals().last().mText, text);
    // One row, the loss (the offscreen platform's own warnings aside).
    QStringList rows = KestroTest::ErrorLogMessages().mid(logged);
    rows.removeIf([](const QString& aRow) { return aRow.startsWith(QStringLiteral("This plugin does not support")); });
    QCOMPARE(rows, QStringList{text});
    QCOMPARE(KsTestControllerModel::sDisconnects, 0);
}

void KsStaticUiTest::LostConnectionUnderAMessageBox()
{
    Connect();
    KsSensorBase* sensor = KsStaticUi::Ui()->GetSensor();
    const QString text =
        QStringLiteral("Connection to \"%1\" lost: the sensor closed the connection.").arg(sensor->GetSensorName());
    const int logged = KestroTest::ErrorLogCount(text);
    bool loggedWhileOpen = false;
    // The first queued answer handles the "Busy" box. The loss is raised while that box is open.
    mAnswerer->Answer([&](QWidget* aModal) {
        KsStaticUi::Ui()->GetSensor()->ConnectionLost(QStringLiteral("the sensor closed the connection"));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // Logged at once; the controller and the box wait for this box.
        loggedWhileOpen = KestroTest::ErrorLogCount(text) == logged + 1 && KsStaticUi::Ui() != nullptr;
        if (auto* box = qobject_cast<QMessageBox*>(aModal))
            box->button(QMessageBox::Ok)->click();
    });
    // Queued second, for the loss box that the host's tick shows.
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    TxMessageBox::ShowInfo(mHost.get(), QStringLiteral("Busy"));
    QVERIFY(loggedWhileOpen);
    // The connection dialog and "Busy"; the loss box has not been shown yet.
    QCOMPARE(mAnswerer->SeenModals().size(), 2);
    emit mHost->Tick();
    QVERIFY(KsStaticUi::Ui() == nullptr);
    // The tick tears down and shows the loss box, while the log still holds a single row.
    QCOMPARE(mAnswerer->SeenModals().size(), 3);
    QCOMPARE(mAnswerer->SeenModals().last().mText, text);
    QCOMPARE(KestroTest::ErrorLogCount(text), logged + 1);
}

void KsStaticUiTest::LostConnectionUnderAnyNestedLoop_data()
{
    QTest::addColumn<int>("loop");
    // One row per nested-loop kind. The enum travels as an int and is cast back when the loop is
    // run.
    for (const auto& kind : KestroTest::kNestedLoops)
        QTest::newRow(kind.mName) << static_cast<int>(kind.mLoop);
}

// Whatever runs the nested event loop (not a TxDialog, not a counted box),
// the loss reported inside it waits for it: the code that started it may
// belong to the controller.
void KsStaticUiTest::LostConnectionUnderAnyNestedLoop()
{
    QFETCH(int, loop);
    Connect();
    KsSensorBase* sensor = KsStaticUi::Ui()->GetSensor();
    const QString text =
        QStringLiteral("Connection to \"%1\" lost: the sensor closed the connection.").arg(sensor->GetSensorName());
    const int logged = KestroTest::ErrorLogCount(text);
    bool keptInside = false;
    // The callback raises the loss while the chosen nested loop is running.
    KestroTest::RunInsideNestedLoop(static_cast<KestroTest::NestedLoop>(loop), mHost.get(), *mAnswerer, [&keptInside] {
        KsStaticUi::Ui()->GetSensor()->ConnectionLost(QStringLiteral("the sensor closed the connection"));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        keptInside = KsStaticUi::Ui() != nullptr;
    });
    QVERIFY(keptInside);
    // Once the loop has ended, plain event processing still keeps the controller; only a tick
    // tears it down.
    QCoreApplication::processEvents();
    QVERIFY(KsStaticUi::Ui() != nullptr);
    QCOMPARE(KestroTest::ErrorLogCount(text), logged + 1);

    // Over: the next host tick tears down and tells the operator once.
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    const int seen = mAnswerer->SeenModals().size();
    emit mHost->Tick();
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QCOMPARE(mAnswerer->SeenModals().size(), seen + 1);
    QCOMPARE(mAnswerer->SeenModals().last().mText, text);
    // A second tick reports nothing more.
    emit mHost->Tick();
    QCOMPARE(mAnswerer->SeenModals().size(), seen + 1);
    QCOMPARE(KestroTest::ErrorLogCount(text), logged + 1);
}

void KsStaticUiTest::ReplayDockControls()
{
    QAction* replay = ReplayAction();
    QAction* connect = FindAction(mHost->mToolBar, QStringLiteral("Connect"));
    // Idle.
    QVERIFY(replay->isEnabled());
    QVERIFY(connect->isEnabled());

    // Replay open.
    replay->trigger();
    auto* dock = mHost->findChild<KsRecordPlayerForm*>();
    QVERIFY(dock != nullptr);
    // The dock's object name is "5", and it opens floating.
    QCOMPARE(dock->objectName(), QStringLiteral("5"));
    QCOMPARE(dock->windowTitle(), QStringLiteral("Record Replay"));
    QVERIFY(dock->isFloating());
    QVERIFY(replay->isChecked());
    QVERIFY(replay->isEnabled());
    // While the replay dock is open, Connect is disabled but keeps its text.
    QVERIFY(!connect->isEnabled());
    QCOMPARE(connect->text(), QStringLiteral("Connect"));

    // Unchecking closes the dock; back to Idle.
    QPointer<KsRecordPlayerForm> guard(dock);
    replay->trigger();
    QVERIFY(!replay->isChecked());
    QVERIFY(connect->isEnabled());
    // The dock is deleted later rather than at once, so the guard is polled until it is null.
    QTRY_VERIFY(guard.isNull());

    // Connected: Replay disabled; teardown pending keeps the controls.
    Connect();
    QVERIFY(!replay->isEnabled());
    QAction* disconnect = FindAction(mHost->mToolBar, QStringLiteral("Disconnect"));
    QVERIFY(disconnect != nullptr && disconnect->isEnabled());
    // Disconnects the sensor while "Busy" is open, so the teardown stays pending.
    mAnswerer->Answer([](QWidget* aModal) {
        KsStaticUi::Ui()->GetSensor()->GetSDKSensor()->Disconnect();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        if (auto* box = qobject_cast<QMessageBox*>(aModal))
            box->button(QMessageBox::Ok)->click();
    });
    TxMessageBox::ShowInfo(mHost.get(), QStringLiteral("Busy"));
    QVERIFY(KsStaticUi::Ui() != nullptr);
    QVERIFY(!replay->isEnabled());
    // While the teardown is pending, the action keeps Disconnect and Replay stays disabled.
    QCOMPARE(disconnect->text(), QStringLiteral("Disconnect"));
    // The tick performs the teardown, and Replay is enabled again.
    emit mHost->Tick();
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QVERIFY(replay->isEnabled());
}

void KsStaticUiTest::SerialPortViewerToggles()
{
    QAction* viewer = FindAction(mHost->Menu(QStringLiteral("View")), QStringLiteral("Serial Port Viewer"));
    QVERIFY(viewer != nullptr);
    viewer->trigger();
    auto* dock = mHost->findChild<KsSerialPortForm*>();
    QVERIFY(dock != nullptr);
    QCOMPARE(dock->windowTitle(), QStringLiteral("Serial Port Viewer"));
    // A fixed permanent id of 6.
    QCOMPARE(dock->PermanentId(), 6u);
    QVERIFY(dock->isVisible());
    QVERIFY(viewer->isChecked());
    QPointer<KsSerialPortForm> guard(dock);
    // Unchecking the action closes the dock, which is then deleted later.
    viewer->trigger();
    QVERIFY(!viewer->isChecked());
    QTRY_VERIFY(guard.isNull());
    // Open again, closed by the operator.
    viewer->trigger();
    dock = mHost->findChild<KsSerialPortForm*>();
    QVERIFY(dock != nullptr);
    guard = dock;
    // The operator closing the dock unchecks the action too.
    dock->close();
    QVERIFY(!viewer->isChecked());
    QTRY_VERIFY(guard.isNull());
    viewer->trigger();
    QVERIFY(mHost->findChild<KsSerialPortForm*>() != nullptr);
    // Closes the viewer reopened just above, so the dock is not left open.
    viewer->trigger();
}

void KsStaticUiTest::UserGuideType()
{
    // Two guides of other types: without a sensor (type 0) both fit and the
    // operator is asked to choose; with the engine (type 21) none fits.
    KsDocumentManager::RegisterDocument(30, QStringLiteral("/nonexistent/a.pdf"), QStringLiteral("Guide A"));
    KsDocumentManager::RegisterDocument(31, QStringLiteral("/nonexistent/b.pdf"), QStringLiteral("Guide B"));
    QAction* guide = FindAction(mHost->mHelpMenu, QStringLiteral("User Guide"));
    QVERIFY(guide != nullptr);
    // Cancels the chooser that the two fitting guides bring up, so neither nonexistent path is
    // picked.
    mAnswerer->AnswerDialog(QDialogButtonBox::Cancel);
    guide->trigger();
    QCOMPARE(mAnswerer->SeenModals().size(), 1);
    // Without a sensor, the chooser is a TxRadioPrompt.
    QCOMPARE(mAnswerer->SeenModals()[0].mClassName, QStringLiteral("TxRadioPrompt"));

    Connect();
    // With the engine connected, no guide fits and an information box is shown instead, answered
    // with Ok.
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    guide->trigger();
    QCOMPARE(mAnswerer->SeenModals().last().mText, QStringLiteral("No user's guide available for this sensor."));
}

void KsStaticUiTest::Casts()
{
    // Built standalone with the host as parent. The Ethernet widget is found inside only because
    // the first test registered that kind.
    KsConnectionDialog dialog(mHost.get());
    QVERIFY(qobject_cast<QDialog*>(&dialog) != nullptr);
    auto* widget = dialog.findChild<KsConnectionEthernetWidget*>();
    QVERIFY(widget != nullptr);
    // qobject_cast reaches each class and its base through the meta-object, not through C++ RTTI.
    QVERIFY(qobject_cast<KsConnectionWidget*>(widget) == widget);
    QVERIFY(qobject_cast<KsConnectionEthernetWidget*>(static_cast<QObject*>(widget)) == widget);
    KsRecordPlayerForm replay(nullptr);
    QVERIFY(qobject_cast<KsDockWidget*>(&replay) != nullptr);
    QVERIFY(qobject_cast<KsRecordPlayerForm*>(static_cast<QObject*>(&replay)) != nullptr);
    KsSerialPortForm serial(nullptr, nullptr);
    QVERIFY(qobject_cast<KsSerialPortForm*>(static_cast<QObject*>(&serial)) != nullptr);
    QVERIFY(qobject_cast<KsStaticUi*>(static_cast<QObject*>(KsStaticUi::Singleton())) != nullptr);
}

QTEST_MAIN(KsStaticUiTest)
#include "KsStaticUiTest.moc"

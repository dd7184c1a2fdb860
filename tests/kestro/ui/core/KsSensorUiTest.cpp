// The per-sensor controller: what it puts into the host window and takes out
// again, its configuration commands, the blinking warning and its windows.
#include "KsTestHost.h"
#include "KsTestSensorType.h"

#include "ui/core/KsDefault3DViewer.h"
#include "ui/core/KsStaticUi.h"

#include "ErrorLogProbe.h"
#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include "errorlog/TxErrorLogForm.h"

#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"

#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <memory>

namespace {

// Property ids under which MakeController stores the two counts. ViewerActions varies the second.
constexpr unsigned kHCount = 0x1020;
constexpr unsigned kVCount = 0x1021;

// Adds the integer property if it is missing, then forces index 0 under the property's lock.
// SetClean marks the stored count as the device's, so it is not seen as a pending change.
void SetCount(KestroDevice::KsSensor& aSensor, unsigned aId, int64_t aValue)
{
    KestroCore::KsPropertiesContainer& container = *aSensor.GetProperties();
    if (container.FindProperty(aId) == nullptr)
        container.AddProperty(new KestroCore::KsIntegerProperty(KestroCore::KsProperty::CAT_CONSTANT, 0, aId, 0, 4,
                                                                "Count", false));
    auto* property = container.GetIntegerProperty(aId);
    auto lock = property->Lock();
    property->ForceValue(0, aValue);
    property->SetClean();
}

// A separator becomes "|" so that comparisons also check where separators stand.
QStringList Texts(const QList<QAction*>& aActions)
{
    QStringList texts;
    for (QAction* action : aActions)
        texts << (action->isSeparator() ? QStringLiteral("|") : action->text());
    return texts;
}

// The labels of the status bar that are still there.
int StatusLabels(QStatusBar* aBar)
{
    // findChildren searches recursively. Labels the controller has deleted no longer count.
    return static_cast<int>(aBar->findChildren<QLabel*>().size());
}

} // namespace

// Each test builds its own controller through MakeController. Tests that need the host's menus,
// tool bar and status bar filled call Setup themselves.
class KsSensorUiTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void BlinkingWarning();
    void LiveControllerFillsAndEmptiesTheHost();
    void ReplayedSensorGetsNoFileOrToolBarAction();
    void ViewerActions_data();
    void ViewerActions();
    void SortedActionMenu();
    void ResetAnsweredNoLeavesTheSensor();
    void ResetThatThrowsLeavesLossesReported();
    void ApplyFailureIsLoggedAndShown();
    void UndoFailureIsLoggedAndShown();
    void DisconnectionIsRelayed();
    void RequestTogglesAWindow();
    void WindowsWithoutAView_data();
    void WindowsWithoutAView();
    void RefusedViewerOpensNothingSilently_data();
    void RefusedViewerOpensNothingSilently();
    void TraceKindsShareTheTraceWindow();
    void LayoutRoundTrip();
    void DestructionClosesTheWindows();

private:
    // A controller over a test sensor: live (a connected fake) or replayed
    // (no connection), with the given channel counts.
    KsTestSensorUi* MakeController(bool aLive, int64_t aH = 8, int64_t aV = 4);
    // Points at the sensor after it has been moved into the controller's model. It is only usable
    // while mUi holds that controller.
    KsModelTestSensor* mSensor = nullptr;

    KestroTest::SettingsIsolation mSettings;
    std::unique_ptr<KsTestHost> mHost;
    std::unique_ptr<KsTestSensorUi> mUi;
};

void KsSensorUiTest::initTestCase()
{
    TxErrorLogForm::Init();
    mHost = std::make_unique<KsTestHost>();
    QVERIFY(KsStaticUi::Initialize(mHost.get()));
}

void KsSensorUiTest::cleanupTestCase()
{
    mUi.reset();
    KsStaticUi::Shutdown();
    mHost.reset();
}

void KsSensorUiTest::init()
{
    QSettings().clear();
    // The tests set static switches such as sFailApply and read static counters such as sApplies
    // and sDisconnects. They are reset here before each test.
    KsTestControllerModel::ResetBehaviour();
}

void KsSensorUiTest::cleanup()
{
    mUi.reset();
}

// The configuration property is forced to 1 and marked clean, so a new controller starts with no
// pending change. The sensor is then moved into a KsTestControllerModel handed to the controller,
// and mSensor keeps a raw pointer to it.
KsTestSensorUi* KsSensorUiTest::MakeController(bool aLive, int64_t aH, int64_t aV)
{
    std::unique_ptr<KsModelTestSensor> sensor =
        aLive ? MakeLiveModelTestSensor() : std::make_unique<KsModelTestSensor>();
    SetCount(*sensor, kHCount, aH);
    SetCount(*sensor, kVCount, aV);
    {
        auto* configuration = sensor->GetProperties()->GetIntegerProperty(KestroTest::TestPrvSensor::sConfigurationId);
        auto lock = configuration->Lock();
        configuration->ForceValue(0, 1);
        configuration->SetClean();
    }
    mSensor = sensor.get();
    mUi = std::make_unique<KsTestSensorUi>(new KsTestControllerModel(std::move(sensor)));
    return mUi.get();
}

void KsSensorUiTest::BlinkingWarning()
{
    // First in the program: the process-wide line state starts here.
    KsTestSensorUi* ui = MakeController(true);
    ui->Setup();
    auto* label = qobject_cast<QLabel*>(mHost->centralWidget());
    QVERIFY(label != nullptr);
    QCOMPARE(label->styleSheet(), QStringLiteral("QLabel {color : red;font-size: 30px }"));
    QVERIFY(label->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The blink timer is found as the controller's QTimer child. Invoking timeout directly makes
    // each tick one deterministic step, instead of waiting 500 ms.
    QTimer* timer = ui->findChild<QTimer*>();
    QVERIFY(timer != nullptr);
    QCOMPARE(timer->interval(), 500);
    auto tick = [timer]() { QVERIFY(QMetaObject::invokeMethod(timer, "timeout")); };

    // With a clean configuration a tick hides the label.
    tick();
    QVERIFY(label->isHidden());

    auto* configuration = mSensor->GetProperties()->GetIntegerProperty(KestroTest::TestPrvSensor::sConfigurationId);
    auto modify = [configuration]() {
        auto lock = configuration->Lock();
        // SetValue, unlike ForceValue followed by SetClean, leaves the configuration modified.
        // That is the state that shows the warning.
        configuration->SetValue(0, 2);
    };
    modify();
    const QString twoLines = QStringLiteral("ATTENTION\nSensor configuration changed. Click the \"Apply\" icon to confirm.");
    const QString oneLine = QStringLiteral("ATTENTION");
    // While the configuration is modified, the ticks alternate between the two-line and the
    // one-line text.
    tick();
    QVERIFY(!label->isHidden());
    QCOMPARE(label->text(), twoLines);
    tick();
    QCOMPARE(label->text(), oneLine);
    tick();
    QCOMPARE(label->text(), twoLines);

    // Undo, and once modified again Apply, clear the warning at the next step.
    ui->mUndoAction->trigger();
    // After Undo the configuration is no longer modified, so the next tick hides the label.
    tick();
    QVERIFY(label->isHidden());
    modify();
    tick();
    QVERIFY(!label->isHidden());
    {
        // Apply marks the configuration as the device's.
        auto lock = configuration->Lock();
        configuration->SetClean();
    }
    ui->mApplyAction->trigger();
    // The apply reached the model exactly once.
    QCOMPARE(KsTestControllerModel::sApplies, 1);
    tick();
    QVERIFY(label->isHidden());

    // The warning goes with the controller.
    QPointer<QLabel> guard(label);
    // Destroying the controller deletes the label and leaves the host with no central widget.
    mUi.reset();
    QVERIFY(guard.isNull());
    QVERIFY(mHost->centralWidget() == nullptr);
}

void KsSensorUiTest::LiveControllerFillsAndEmptiesTheHost()
{
    // Snapshots of the host before the controller exists. The controller's additions are checked
    // against them after Setup, and their removal after destruction.
    const QStringList fileBefore = Texts(mHost->mFileMenu->actions());
    const int toolBarBefore = static_cast<int>(mHost->mToolBar->actions().size());
    QMenu* device = mHost->Menu(QStringLiteral("Device"));
    QVERIFY(device != nullptr);
    const QStringList deviceBefore = Texts(device->actions());
    const int labelsBefore = StatusLabels(mHost->statusBar());

    KsTestSensorUi* ui = MakeController(true);
    ui->Setup();
    // Before the host's own last entry, "Quit".
    QCOMPARE(Texts(mHost->mFileMenu->actions()),
             fileBefore.mid(0, fileBefore.size() - 1) +
                 QStringList({QStringLiteral("Save Configuration"), QStringLiteral("Load Configuration"),
                              QStringLiteral("Start Recording"), QStringLiteral("Advanced recording"),
                              QStringLiteral("Start Data Logging"), QStringLiteral("Quit")}));
    QCOMPARE(ui->mRecordAction->shortcut(), QKeySequence(Qt::Key_F9));
    QCOMPARE(ui->mAdvancedRecordingAction->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F9));
    // The configuration-file, recording, data-logging and update commands
    // are wired.
    for (QAction* action : {ui->mSaveConfigurationAction, ui->mLoadConfigurationAction, ui->mRecordAction,
                            ui->mAdvancedRecordingAction, ui->mLogAction, ui->mUpdateAction})
        QVERIFY2(action->isEnabled(), qPrintable(action->text()));

    const QList<QAction*> tools = mHost->mToolBar->actions();
    // The three tool bar entries are a separator followed by Apply and Undo.
    QCOMPARE(tools.size(), toolBarBefore + 3);
    QVERIFY(tools[toolBarBefore]->isSeparator());
    QCOMPARE(tools[toolBarBefore + 1], ui->mApplyAction);
    QCOMPARE(tools[toolBarBefore + 2], ui->mUndoAction);

    QCOMPARE(Texts(device->actions()),
             deviceBefore + QStringList({QStringLiteral("Configuration"), QStringLiteral("Action"),
                                         QStringLiteral("Debug")}));
    QCOMPARE(Texts(ui->mActionMenu->actions()), QStringList({QStringLiteral("Reset"), QStringLiteral("Update")}));
    QVERIFY(ui->mActionMenu->menuAction()->isVisible());
    QMenu* view = mHost->Menu(QStringLiteral("View"));
    QVERIFY(view != nullptr);
    QVERIFY(view->actions().contains(ui->mStateAction));
    QVERIFY(view->actions().contains(ui->mRawDetectionsAction));
    // Setup adds exactly two status bar labels.
    QCOMPARE(StatusLabels(mHost->statusBar()), labelsBefore + 2);

    // The spy proves the controller is destroyed at once by the reset, not later.
    QSignalSpy destroyed(ui, &QObject::destroyed);
    mUi.reset();
    QCOMPARE(destroyed.count(), 1);
    QCOMPARE(Texts(mHost->mFileMenu->actions()), fileBefore);
    QCOMPARE(mHost->mToolBar->actions().size(), toolBarBefore);
    QCOMPARE(Texts(device->actions()), deviceBefore);
    QCOMPARE(StatusLabels(mHost->statusBar()), labelsBefore);
    QVERIFY(mHost->centralWidget() == nullptr);
    view = mHost->Menu(QStringLiteral("View"));
    // The View menu may vanish entirely or only lose the controller's two entries. Either case
    // passes.
    QVERIFY(view == nullptr || (!Texts(view->actions()).contains(QStringLiteral("State")) &&
                                !Texts(view->actions()).contains(QStringLiteral("Raw Detections"))));
}

void KsSensorUiTest::ReplayedSensorGetsNoFileOrToolBarAction()
{
    const QStringList fileBefore = Texts(mHost->mFileMenu->actions());
    const int toolBarBefore = static_cast<int>(mHost->mToolBar->actions().size());

    KsTestSensorUi* ui = MakeController(false);
    ui->Setup();
    // A replayed controller leaves the File menu and the tool bar as they were. Every live-only
    // action stays null, while the View entries State and Raw Detections still exist.
    QCOMPARE(Texts(mHost->mFileMenu->actions()), fileBefore);
    QCOMPARE(mHost->mToolBar->actions().size(), toolBarBefore);
    for (QAction* action : {ui->mSaveConfigurationAction, ui->mLoadConfigurationAction, ui->mRecordAction,
                            ui->mAdvancedRecordingAction, ui->mLogAction, ui->mResetAction, ui->mUpdateAction,
                            ui->mApplyAction, ui->mUndoAction, ui->mDebugAction})
        QVERIFY(action == nullptr);
    QVERIFY(ui->mStateAction != nullptr);
    QVERIFY(ui->mRawDetectionsAction != nullptr);
    QVERIFY(ui->mActionMenu->actions().isEmpty());
    QVERIFY(!ui->mActionMenu->menuAction()->isVisible());
    // A replayed sensor's controller never reports a disconnection.
    QSignalSpy disconnected(ui, &KsSensorUi::Disconnected);
    // The sensor's own signal is emitted directly, with no real connection involved.
    emit ui->GetSensor()->Disconnected();
    QCOMPARE(disconnected.count(), 0);
}

void KsSensorUiTest::ViewerActions_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<int>("vertical");
    QTest::addColumn<bool>("matrix");
    QTest::addColumn<bool>("viewer3d");
    // The host's page: 0 "3D viewer" (the default), 1 "2D matrix", 2 "Disabled".
    QTest::newRow("unset") << QVariant() << 4 << false << true;
    QTest::newRow("0 3D viewer") << QVariant(0) << 4 << false << true;
    QTest::newRow("1 2D matrix") << QVariant(1) << 4 << true << false;
    QTest::newRow("2 disabled") << QVariant(2) << 4 << false << false;
    QTest::newRow("out of range") << QVariant(7) << 4 << false << true;
    QTest::newRow("one vertical channel") << QVariant(1) << 1 << false << false;
    QTest::newRow("one vertical channel, 3D") << QVariant(0) << 1 << false << false;
}

void KsSensorUiTest::ViewerActions()
{
    QFETCH(QVariant, setting);
    QFETCH(int, vertical);
    QFETCH(bool, matrix);
    QFETCH(bool, viewer3d);
    // An invalid QVariant stands for an unset key, so nothing is written.
    if (setting.isValid())
        QSettings().setValue(QLatin1String(KsDefault3DViewer::SettingKey), setting);
    // No Setup is called: the View entries checked below come from construction alone.
    KsTestSensorUi* ui = MakeController(false, 8, vertical);
    QCOMPARE(ui->m2DMatrixViewerAction != nullptr, matrix);
    QCOMPARE(ui->m3DViewerAction != nullptr, viewer3d);
    const QStringList view = Texts(mHost->Menu(QStringLiteral("View"))->actions());
    QCOMPARE(view.contains(QStringLiteral("2D Matrix Viewer")), matrix);
    QCOMPARE(view.contains(QStringLiteral("3D Viewer")), viewer3d);
}

void KsSensorUiTest::SortedActionMenu()
{
    KsTestSensorUi* ui = MakeController(true);
    auto add = [ui](const QString& aText) {
        auto* action = new QAction(aText, ui);
        ui->AddActionAction(action, true);
    };
    add(QStringLiteral("Calibrate"));
    add(QStringLiteral("Tune"));
    // Insertion is sorted case-sensitively and merged with the existing Reset and Update entries.
    // Capitals sort first, so the lowercase "reset" ends up after "Update".
    add(QStringLiteral("reset"));
    QCOMPARE(Texts(ui->mActionMenu->actions()),
             QStringList({QStringLiteral("Calibrate"), QStringLiteral("Reset"), QStringLiteral("Tune"),
                          QStringLiteral("Update"), QStringLiteral("reset")}));
    // Unsorted: appended.
    ui->AddActionAction(new QAction(QStringLiteral("Align"), ui), false);
    QCOMPARE(Texts(ui->mActionMenu->actions()).last(), QStringLiteral("Align"));
}

void KsSensorUiTest::ResetAnsweredNoLeavesTheSensor()
{
    KsTestSensorUi* ui = MakeController(true);
    KestroTest::ModalAnswerer answerer;
    // One answerer serves both triggers. No must leave the sensor live and undisconnected, and the
    // following Yes must disconnect it once.
    answerer.AnswerMessageBox(QMessageBox::No);
    ui->mResetAction->trigger();
    QCOMPARE(answerer.SeenModals().size(), 1);
    QCOMPARE(answerer.SeenModals()[0].mText, QStringLiteral("Do you really want to reset?"));
    QCOMPARE(KsTestControllerModel::sDisconnects, 0);
    QVERIFY(ui->GetSensor()->IsLive());

    // Yes resets and disconnects.
    answerer.AnswerMessageBox(QMessageBox::Yes);
    ui->mResetAction->trigger();
    QCOMPARE(KsTestControllerModel::sDisconnects, 1);
    QVERIFY(!ui->GetSensor()->IsLive());
    QCOMPARE(answerer.Unexpected(), 0);
}

void KsSensorUiTest::ResetThatThrowsLeavesLossesReported()
{
    KsTestSensorUi* ui = MakeController(true);
    QSignalSpy disconnected(ui, &KsSensorUi::Disconnected);
    // The model's preparation throws what no command catches.
    KsTestControllerModel::sFailPrepareReset = true;
    KestroTest::ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Yes);
    bool escaped = false;
    try {
        // As QAction::trigger does, without the frames of the GUI library,
        // which is built without exceptions.
        emit ui->mResetAction->triggered(false);
    } catch (const KsTestForeignFailure&) {
        escaped = true;
    }
    // The exception escapes the signal emission untouched.
    QVERIFY(escaped);
    QCOMPARE(answerer.SeenModals().size(), 1);
    // The failed reset neither disconnected the sensor nor reported a disconnection.
    QVERIFY(ui->GetSensor()->IsLive());
    QCOMPARE(disconnected.count(), 0);

    // The reset is over: a loss that follows is reported.
    ui->GetSensor()->ConnectionLost(QStringLiteral("the sensor closed the connection"));
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(ui->GetSensor()->GetConnectionLostReason(), QStringLiteral("the sensor closed the connection"));
    QVERIFY(!ui->GetSensor()->IsLive());
    QCOMPARE(answerer.Unexpected(), 0);
}

void KsSensorUiTest::ApplyFailureIsLoggedAndShown()
{
    KsTestSensorUi* ui = MakeController(true);
    KsTestControllerModel::sFailApply = true;
    const int before = KestroTest::ErrorLogCount(QStringLiteral("Apply failed"));
    KestroTest::ModalAnswerer answerer;
    // The box's text is the failure's own message, and the error log gains exactly one row with
    // it.
    answerer.AnswerMessageBox(QMessageBox::Ok);
    ui->mApplyAction->trigger();
    QCOMPARE(answerer.SeenModals().size(), 1);
    QCOMPARE(answerer.SeenModals()[0].mText, QStringLiteral("Apply failed"));
    QCOMPARE(KestroTest::ErrorLogCount(QStringLiteral("Apply failed")), before + 1);
}

void KsSensorUiTest::UndoFailureIsLoggedAndShown()
{
    // An observer of the restored property fails.
    struct ThrowingObserver : KestroCore::KsObject
    {
        // Throws from the VALUE_CHANGED callback, which fires when Undo restores the property.
        void Callback(KsObject*, SIGNALS, void*) override { throw std::runtime_error("Observer failed"); }
    } observer;
    KsTestSensorUi* ui = MakeController(true);
    auto* configuration = mSensor->GetProperties()->GetIntegerProperty(KestroTest::TestPrvSensor::sConfigurationId);
    {
        auto lock = configuration->Lock();
        // Moving the value off its clean 1 gives Undo a change to restore, so VALUE_CHANGED fires.
        configuration->SetValue(0, 5);
    }
    configuration->ConnectSignal(&observer, KestroCore::KsObject::VALUE_CHANGED);
    const int before = KestroTest::ErrorLogCount(QStringLiteral("Observer failed"));
    KestroTest::ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Ok);
    ui->mUndoAction->trigger();
    // Disconnecting before any check can return early means the property never keeps a pointer to
    // this local observer after it is gone.
    configuration->DisconnectSignal(&observer, KestroCore::KsObject::VALUE_CHANGED);
    QCOMPARE(answerer.SeenModals().size(), 1);
    QCOMPARE(answerer.SeenModals()[0].mText, QStringLiteral("Observer failed"));
    QCOMPARE(KestroTest::ErrorLogCount(QStringLiteral("Observer failed")), before + 1);
}

void KsSensorUiTest::DisconnectionIsRelayed()
{
    KsTestSensorUi* ui = MakeController(true);
    QSignalSpy disconnected(ui, &KsSensorUi::Disconnected);
    ui->GetSensor()->Disconnect();
    // QTRY_COMPARE runs the event loop, so the relay passes whether it is direct or queued.
    QTRY_COMPARE(disconnected.count(), 1);
}

void KsSensorUiTest::RequestTogglesAWindow()
{
    KsTestSensorUi* ui = MakeController(true);
    QVERIFY(ui->GetWindowUi(KsTestSensorUi::sWindowA) == nullptr);

    // Opening returns the new window's non-zero id. The window is floating, visible and named
    // after its request number, and its action is checked.
    const int first = ui->Request(KsTestSensorUi::sWindowA);
    QVERIFY(first != 0);
    KsDockWidget* window = ui->GetWindowUi(KsTestSensorUi::sWindowA);
    QVERIFY(window != nullptr);
    QCOMPARE(window->Id(), first);
    QCOMPARE(window->objectName(), QString::number(KsTestSensorUi::sWindowA));
    QVERIFY(window->isFloating());
    QVERIFY(window->isVisible());
    QVERIFY(ui->mWindowAAction->isChecked());

    // Again: closed, action unchecked, the window deletes itself.
    QPointer<KsDockWidget> guard(window);
    // A second request closes the window and returns 0. Deletion follows later, hence QTRY_VERIFY.
    QCOMPARE(ui->Request(KsTestSensorUi::sWindowA), 0);
    QVERIFY(!ui->mWindowAAction->isChecked());
    QVERIFY(ui->GetWindowUi(KsTestSensorUi::sWindowA) == nullptr);
    QTRY_VERIFY(guard.isNull());

    // A third time: a new window.
    const int third = ui->Request(KsTestSensorUi::sWindowA);
    QVERIFY(third != 0);
    // Reopening creates a window with an id different from the first one.
    QVERIFY(third != first);
    QVERIFY(ui->mWindowAAction->isChecked());

    // Closed by the operator: gone from the open windows too.
    ui->GetWindowUi(KsTestSensorUi::sWindowA)->close();
    QVERIFY(ui->GetWindowUi(KsTestSensorUi::sWindowA) == nullptr);
    QVERIFY(!ui->mWindowAAction->isChecked());
}

void KsSensorUiTest::WindowsWithoutAView_data()
{
    QTest::addColumn<unsigned>("id");
    // Ids 5, 6 and 42 have no view. Each request returns 0 and logs one "Cannot display requested
    // widget" row.
    QTest::newRow("record player") << 5u;
    QTest::newRow("serial-port viewer") << 6u;
    QTest::newRow("unknown") << 42u;
}

void KsSensorUiTest::WindowsWithoutAView()
{
    QFETCH(unsigned, id);
    KsTestSensorUi* ui = MakeController(true);
    const int before = KestroTest::ErrorLogCount(QStringLiteral("Cannot display requested widget"));
    QCOMPARE(ui->Request(id), 0);
    QCOMPARE(KestroTest::ErrorLogCount(QStringLiteral("Cannot display requested widget")), before + 1);
    QVERIFY(ui->GetWindowUi(id) == nullptr);
}

void KsSensorUiTest::RefusedViewerOpensNothingSilently_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<unsigned>("id");
    // Id 7 is the 2D matrix and id 8 the 3D view. A viewer the setting rules out is refused
    // without any log row, unlike the ids that have no view.
    QTest::newRow("3D viewer setting refuses the matrix") << 0 << 7u;
    QTest::newRow("2D matrix setting refuses the 3D view") << 1 << 8u;
    QTest::newRow("disabled refuses the matrix") << 2 << 7u;
    QTest::newRow("disabled refuses the 3D view") << 2 << 8u;
}

void KsSensorUiTest::RefusedViewerOpensNothingSilently()
{
    QFETCH(int, setting);
    QFETCH(unsigned, id);
    QSettings().setValue(QLatin1String(KsDefault3DViewer::SettingKey), setting);
    KsTestSensorUi* ui = MakeController(true);
    // Counting every log row, not one message, makes any new row at all fail the test.
    const int rows = static_cast<int>(KestroTest::ErrorLogMessages().size());
    QCOMPARE(ui->Request(id), 0);
    QCOMPARE(static_cast<int>(KestroTest::ErrorLogMessages().size()), rows);
    QVERIFY(ui->GetWindowUi(id) == nullptr);
}

void KsSensorUiTest::TraceKindsShareTheTraceWindow()
{
    // A trace window showing raw traces, as the trace view registers it.
    KsTestSensorUi* ui = MakeController(true);
    // The window is built by hand the way the trace view registers it: id 3, showing raw traces,
    // with one associated action per trace kind.
    auto* window = new KsTestDock(3, mHost.get());
    window->SetFlags(KestroDevice::KsPrvSensor::PRV_DATA_RAW_TRACES);
    window->SetAssociatedAction(KestroDevice::KsPrvSensor::PRV_DATA_RAW_TRACES, ui->mRawTracesAction);
    window->SetAssociatedAction(KestroDevice::KsPrvSensor::PRV_DATA_FILTERED_TRACES, ui->mFilteredTracesAction);
    (*ui->GetDockIds())[3] = window->Id();
    ui->AddFloatingWindow(window, KestroDevice::KsPrvSensor::PRV_DATA_RAW_TRACES);
    QVERIFY(ui->mRawTracesAction->isChecked());

    const unsigned raw = KestroDevice::KsPrvSensor::PRV_DATA_RAW_TRACES;
    const unsigned filtered = KestroDevice::KsPrvSensor::PRV_DATA_FILTERED_TRACES;
    // Each call toggles one kind bit. Filtered on gives raw|filtered, and raw off leaves filtered.
    ui->ManageTraceWindow(KestroDevice::KsPrvSensor::PRV_DATA_FILTERED_TRACES);
    QCOMPARE(window->Flags(), raw | filtered);
    QVERIFY(ui->mFilteredTracesAction->isChecked());
    ui->ManageTraceWindow(KestroDevice::KsPrvSensor::PRV_DATA_RAW_TRACES);
    QCOMPARE(window->Flags(), filtered);
    QVERIFY(!ui->mRawTracesAction->isChecked());
    QPointer<KsDockWidget> guard(window);
    // Turning off the last kind empties the flags, which closes and deletes the window.
    ui->ManageTraceWindow(KestroDevice::KsPrvSensor::PRV_DATA_FILTERED_TRACES);
    QVERIFY(ui->GetWindowUi(3) == nullptr);
    QTRY_VERIFY(guard.isNull());

    // A request for the open trace window closes it, whatever the kind.
    window = new KsTestDock(3, mHost.get());
    window->SetFlags(raw);
    (*ui->GetDockIds())[3] = window->Id();
    ui->AddFloatingWindow(window, 0);
    // A request for filtered traces while a raw-only trace window is open closes it and returns 0.
    QCOMPARE(ui->Request(3, filtered), 0);
    QVERIFY(ui->GetWindowUi(3) == nullptr);
}

void KsSensorUiTest::LayoutRoundTrip()
{
    // The host is shown and exposed so that docking, moving and resizing produce real geometry.
    mHost->show();
    QVERIFY(QTest::qWaitForWindowExposed(mHost.get()));
    KsTestSensorUi* ui = MakeController(true);
    ui->Request(KsTestSensorUi::sWindowA, 0);
    ui->Request(KsTestSensorUi::sWindowB, 0);
    KsDockWidget* docked = ui->GetWindowUi(KsTestSensorUi::sWindowA);
    KsDockWidget* floating = ui->GetWindowUi(KsTestSensorUi::sWindowB);
    mHost->addDockWidget(Qt::RightDockWidgetArea, docked);
    docked->setFloating(false);
    floating->move(140, 160);
    floating->resize(321, 212);
    // processEvents applies the move and resize. The values read back, not the requested ones, are
    // what the restore must reproduce.
    QCoreApplication::processEvents();
    const QPoint floatingPos = floating->pos();
    const QSize floatingSize = floating->size();
    ui->SaveLayout();

    QSettings settings;
    settings.beginGroup(QStringLiteral("Test engine/Layout"));
    // SaveLayout writes under the engine's Layout group: a Windows array with both windows, plus
    // the Geometry and State blobs.
    QCOMPARE(settings.beginReadArray(QStringLiteral("Windows")), 2);
    settings.endArray();
    QVERIFY(!settings.value(QStringLiteral("Geometry")).toByteArray().isEmpty());
    QVERIFY(!settings.value(QStringLiteral("State")).toByteArray().isEmpty());
    settings.endGroup();

    mUi.reset();
    // No test dock remains, so the windows restored next must be new ones.
    QCOMPARE(mHost->findChildren<KsTestDock*>().size(), 0);

    ui = MakeController(true);
    ui->RestoreLayout();
    docked = ui->GetWindowUi(KsTestSensorUi::sWindowA);
    floating = ui->GetWindowUi(KsTestSensorUi::sWindowB);
    QVERIFY(docked != nullptr);
    QVERIFY(floating != nullptr);
    // RestoreLayout reopens both windows. A returns docked in the right area, and B returns
    // floating at the same position and size. Both actions are checked again.
    QVERIFY(!docked->isFloating());
    QCOMPARE(mHost->dockWidgetArea(docked), Qt::RightDockWidgetArea);
    QVERIFY(floating->isFloating());
    QCOMPARE(floating->pos(), floatingPos);
    QCOMPARE(floating->size(), floatingSize);
    QVERIFY(ui->mWindowAAction->isChecked());
    QVERIFY(ui->mWindowBAction->isChecked());
    mUi.reset();
    mHost->hide();
}

void KsSensorUiTest::DestructionClosesTheWindows()
{
    KsTestSensorUi* ui = MakeController(true);
    ui->Request(KsTestSensorUi::sWindowA);
    QPointer<KsDockWidget> window(ui->GetWindowUi(KsTestSensorUi::sWindowA));
    QVERIFY(!window.isNull());
    mUi.reset();
    // Unlike a close through Request, destroying the controller deletes its open windows at once,
    // with no QTRY wait.
    QVERIFY(window.isNull());
}

QTEST_MAIN(KsSensorUiTest)
#include "KsSensorUiTest.moc"

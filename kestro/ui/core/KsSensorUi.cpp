/*
 * Drives the user interface of one sensor model: menus, tool-bar actions, status-bar labels, dock
 * windows, the blinking warning about unapplied changes, firmware update, reset, recording, data
 * logging and configuration files. The constructor creates the actions and hands them to the host,
 * and adds the file, tool-bar, Action-menu and debug entries only for a live sensor; Setup then
 * creates the warning label and its timer. Every command checks IsLive again after each dialog,
 * because the sensor can be lost while a dialog waits. mDocks maps each open dock's id to the
 * dock, and mDockIds records which dock id each window command opened. The host's Tick splits
 * recordings that pass their limits and refreshes the recording and logging labels.
 */
#include "ui/core/KsSensorUi.h"

#include "ui/core/KsDefault3DViewer.h"
#include "ui/core/KsDockWidget.h"
#include "ui/core/KsHost.h"
#include "ui/core/KsKCRecordStrategy.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsStaticUi.h"
#include "ui/views/Ks2DMatrixForm.h"
#include "ui/views/KsCodeUpdateDialog.h"
#include "ui/views/KsDataLogger.h"
#include "ui/views/KsDebugForm.h"
#include "ui/views/KsEchoForm.h"
#include "ui/views/KsSystemStateForm.h"
#include "ui/views/KsTraceForm.h"
#include "ui/views/KsUpdateSelectDialog.h"
#include "ui/viewer3d/Ks3DViewerContainer.h"

#include "core/TxUtilities.h"
#include "dialogs/TxActiveDialogScope.h"
#include "dialogs/TxMessageBox.h"
#include "dialogs/TxTextPrompt.h"
#include "errorlog/TxErrorLogForm.h"
#include "longoperation/TxLongOperation.h"

#include "core/KsConfigurationFile.h"
#include "core/KsIntegerProperty.h"
#include "core/TxPrvTxlFileReader.h"
#include "device/KsSensor.h"
#include "record/KsRecorder.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <vector>

namespace {

// Property ids of the horizontal and vertical channel counts. Only a grid with more than one
// channel in each direction offers the 2D matrix and 3D viewers.
constexpr unsigned kHChannelCountId = 0x1020;
constexpr unsigned kVChannelCountId = 0x1021;

// Which of the two lines of the modified-configuration warning shows next;
// one for the process, as only one controller exists at a time.
bool sBlinkExplanation = true;

// Value 0 of an integer property of the sensor; 0 when it is absent, of
// another kind or holds no value.
int64_t IntegerValue(KsSensorBase& aSensor, unsigned aId)
{
    auto* property = dynamic_cast<KestroCore::KsIntegerProperty*>(aSensor.FindProperty(aId));
    if (property == nullptr)
        return 0;
    // The lock is held while Count and Value are read together, so the value read matches the
    // count checked.
    auto lock = property->Lock();
    return property->Count() > 0 ? property->Value(0) : 0;
}

int ViewerSetting()
{
    // The host's viewer choice, read from the application settings at each call with
    // KsDefault3DViewer::DefaultValue as the fallback, so a changed setting applies to the next
    // window request.
    return QSettings().value(QLatin1String(KsDefault3DViewer::SettingKey), KsDefault3DViewer::DefaultValue).toInt();
}

} // namespace

KsSensorUi::KsSensorUi(KsSensorBase* aSensor)
    : QObject(nullptr)
    , mSensor(aSensor)
{
    KsHost* host = KsStaticUi::Host();

    mConfigurationMenu = std::make_unique<QMenu>(tr("Configuration"));
    KsStaticUi::AddDeviceMenu(mConfigurationMenu.get());
    mActionMenu = std::make_unique<QMenu>(tr("Action"));
    KsStaticUi::AddDeviceMenu(mActionMenu.get());

    // Only a live sensor gets the commands that act on the device. For a replay these action
    // members stay null, which is why UpdateControls tests mResetAction before it touches any of
    // them.
    if (mSensor->IsLive()) {
        connect(mSensor.get(), &KsSensorBase::Disconnected, this, [this]() { emit Disconnected(); });
        // A stop without failure text was asked for and needs no report; only a failed recording
        // is shown to the operator.
        connect(mSensor.get(), &KsSensorBase::Recording, this, [this](bool aStarted) {
            if (!aStarted && !mSensor->RecordingFailure().isEmpty())
                RecordingFailed(mSensor->RecordingFailure());
        });

        mSaveConfigurationAction = new QAction(tr("Save Configuration"), this);
        connect(mSaveConfigurationAction, &QAction::triggered, this, &KsSensorUi::MIFileSaveConfigTriggered);
        mLoadConfigurationAction = new QAction(tr("Load Configuration"), this);
        connect(mLoadConfigurationAction, &QAction::triggered, this, &KsSensorUi::MIFileLoadConfigTriggered);
        mRecordAction = new QAction(this);
        mRecordAction->setShortcut(QKeySequence(Qt::Key_F9));
        connect(mRecordAction, &QAction::triggered, this, [this]() { MIFileRecordTriggered(); });
        mAdvancedRecordingAction = new QAction(tr("Advanced recording"), this);
        mAdvancedRecordingAction->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F9));
        connect(mAdvancedRecordingAction, &QAction::triggered, this, &KsSensorUi::MIAdvancedRecordingTriggered);
        mLogAction = new QAction(this);
        connect(mLogAction, &QAction::triggered, this, &KsSensorUi::MIFileLogTriggered);
        // All five file actions go to the host's File menu in this order.
        for (QAction* action :
             {mSaveConfigurationAction, mLoadConfigurationAction, mRecordAction, mAdvancedRecordingAction, mLogAction}) {
            host->AddFileMenuAction(action);
        }

        // The separator is owned by the controller and goes in its destructor.
        mToolBarSeparator.reset(host->AddToolBarSeparator());

        mApplyAction = new QAction(QIcon(QStringLiteral(":/icons/Apply.png")), tr("Apply"), this);
        host->AddToolBarAction(mApplyAction);
        connect(mApplyAction, &QAction::triggered, this, &KsSensorUi::Apply);
        mUndoAction = new QAction(QIcon(QStringLiteral(":/icons/Undo.png")), tr("Undo"), this);
        host->AddToolBarAction(mUndoAction);
        connect(mUndoAction, &QAction::triggered, this, &KsSensorUi::Undo);

        mResetAction = new QAction(tr("Reset"), this);
        // Added at the end, not sorted by text.
        AddActionAction(mResetAction, false);
        connect(mResetAction, &QAction::triggered, this, &KsSensorUi::Reset);
        mUpdateAction = new QAction(tr("Update"), this);
        AddActionAction(mUpdateAction, false);
        connect(mUpdateAction, &QAction::triggered, this, &KsSensorUi::ActionUpdate);

        mDebugAction = new QAction(tr("Debug"), this);
        KsStaticUi::AddDeviceAction(mDebugAction);
        connect(mDebugAction, &QAction::triggered, this, [this]() { RunWindowCommand(2); });
    }

    mStateAction = new QAction(tr("State"), this);
    KsStaticUi::AddViewAction(mStateAction);
    connect(mStateAction, &QAction::triggered, this, [this]() { RunWindowCommand(1); });
    mRawDetectionsAction = new QAction(tr("Raw Detections"), this);
    KsStaticUi::AddViewAction(mRawDetectionsAction);
    connect(mRawDetectionsAction, &QAction::triggered, this, [this]() { RunWindowCommand(4); });

    // A sensor without the count properties reads 0 for both, so it gets neither viewer.
    if (IntegerValue(*mSensor, kHChannelCountId) > 1 && IntegerValue(*mSensor, kVChannelCountId) > 1) {
        if (Is2DMatrixOffered()) {
            m2DMatrixViewerAction = new QAction(tr("2D Matrix Viewer"), this);
            connect(m2DMatrixViewerAction, &QAction::triggered, this, [this]() { RunWindowCommand(7); });
            KsStaticUi::AddViewAction(m2DMatrixViewerAction);
        }
        if (Is3DViewerOffered()) {
            m3DViewerAction = new QAction(tr("3D Viewer"), this);
            connect(m3DViewerAction, &QAction::triggered, this, [this]() { RunWindowCommand(8); });
            KsStaticUi::AddViewAction(m3DViewerAction);
        }
    }

    // The labels start hidden; HostTick and the record and log commands show them while a
    // recording or logger runs.
    mRecordLabel = new QLabel();
    host->AddStatusBarWidget(mRecordLabel);
    mRecordLabel->hide();
    mLogLabel = new QLabel();
    host->AddStatusBarWidget(mLogLabel);
    mLogLabel->hide();

    // On each host tick, a recording past its limits is split and both labels are refreshed.
    connect(host, &KsHost::Tick, this, &KsSensorUi::HostTick);
}

KsSensorUi::~KsSensorUi()
{
    // A disconnection reported while the model goes must not reach anybody.
    if (mSensor)
        disconnect(mSensor.get(), nullptr, this, nullptr);

    // mDocks is emptied before the docks are deleted from a copy. A handler that erases from
    // mDocks while a dock is destroyed therefore cannot disturb the loop.
    std::vector<KsDockWidget*> docks;
    for (const auto& [id, dock] : mDocks)
        docks.push_back(dock);
    mDocks.clear();
    for (KsDockWidget* dock : docks)
        delete dock;

    // The plugin singleton may already be gone at shutdown. The labels are then only deleted, not
    // removed from the status bar.
    KsHost* host = KsStaticUi::Singleton() ? KsStaticUi::Host() : nullptr;
    // The labels are guarded pointers, so a label the host already destroyed reads null and is
    // skipped.
    for (QPointer<QLabel>* label : {&mRecordLabel, &mLogLabel}) {
        if (!*label)
            continue;
        if (host)
            host->RemoveStatusBarWidget(*label);
        delete label->data();
    }
    if (mWarningLabel) {
        // The label became the central widget only when Setup found none. It is detached from the
        // host before it is deleted.
        if (host && host->centralWidget() == mWarningLabel)
            host->setCentralWidget(nullptr);
        delete mWarningLabel.data();
    }

    mDocks.clear();
    mDockIds.clear();
    // The model is released only after the docks and labels that use it are gone.
    mSensor.reset();
    mToolBarSeparator.reset();
    mActionMenu.reset();
    mConfigurationMenu.reset();
}

// ---- Set-up and controls --------------------------------------------------------

void KsSensorUi::Setup()
{
    UpdateControls();

    KsHost* host = KsStaticUi::Host();
    QWidget* central = host->centralWidget();
    // The label is parented to the central widget so that it overlays the views. Without a central
    // widget, it becomes the central widget itself.
    auto* label = new QLabel(central);
    label->hide();
    label->move(10, 20);
    label->setStyleSheet(QStringLiteral("QLabel {color : red;font-size: 30px }"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignTop);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (central == nullptr)
        host->setCentralWidget(label);
    mWarningLabel = label;

    auto* timer = new QTimer(this);
    // The label is the context: the blinking ends with it.
    connect(timer, &QTimer::timeout, label, [this]() { BlinkStep(); });
    // Every 500 ms, BlinkStep shows or hides the warning, depending on whether the configuration
    // differs from its backup.
    timer->start(500);
}

void KsSensorUi::BlinkStep()
{
    // mWarningLabel is a guarded pointer: once the label is destroyed, the step does nothing.
    QLabel* label = mWarningLabel;
    if (label == nullptr)
        return;
    try {
        // The label is resized at every step so that the overlay follows the central widget's
        // size.
        if (QWidget* parent = label->parentWidget())
            label->resize(parent->size());
        if (!mSensor->PropertyModified()) {
            label->hide();
            return;
        }
        label->show();
        if (sBlinkExplanation)
            label->setText(tr("ATTENTION") + QLatin1Char('\n') +
                           tr("Sensor configuration changed. Click the \"Apply\" icon to confirm."));
        else
            label->setText(tr("ATTENTION"));
        // The flag is process-wide and toggles at every shown step. Steps at 0, 500 and 1000 ms
        // show the full text, then ATTENTION alone, then the full text again.
        sBlinkExplanation = !sBlinkExplanation;
    } catch (const std::exception& e) {
        // The step runs every 500 ms: a lasting failure is logged once.
        label->hide();
        if (!mBlinkFailed) {
            mBlinkFailed = true;
            TxErrorLogForm::LogError(e, QString());
        }
    }
}

void KsSensorUi::UpdateControls()
{
    if (mResetAction != nullptr) {
        mResetAction->setVisible(true);
        mUpdateAction->setVisible(true);
        mDebugAction->setVisible(true);
        // The texts follow the model's state: while a logger or recorder exists, the next trigger
        // stops it.
        mLogAction->setText(mSensor->DataLogger() != nullptr ? tr("Stop Data Logging") : tr("Start Data Logging"));
        const bool recording = mSensor->Recorder() != nullptr;
        mRecordAction->setText(recording ? tr("Stop Recording") : tr("Start Recording"));
        // Advanced recording is offered only while no recording runs.
        mAdvancedRecordingAction->setEnabled(!recording);
    }
    // The Action menu is hidden when none of its actions is visible, for example a replay to which
    // nothing added an action.
    bool anyVisible = false;
    for (QAction* action : mActionMenu->actions())
        anyVisible = anyVisible || action->isVisible();
    mActionMenu->menuAction()->setVisible(anyVisible);
}


QList<uchar> KsSensorUi::GetSoftwareTypes() const
{
    // By default there are no software types, so the update dialog gets an empty list.
    return {};
}

void KsSensorUi::PreferencesDialogClosed(bool) {}

unsigned KsSensorUi::GetUpdateUptions()
{
    // The options passed to CreateUpdater; 0 by default.
    return 0;
}

// ---- Menus ---------------------------------------------------------------------------

void KsSensorUi::AddActionAction(QAction* aAction, bool aSorted)
{
    // Sorted: the action goes before the first action whose text compares greater. Example: the
    // menu holds Reset, Update and "Scan" is added; "Update" is the first greater text, which
    // gives Reset, Scan, Update. Otherwise, or when no text is greater, the action goes at the
    // end.
    if (aSorted) {
        const QString text = aAction->text();
        for (QAction* existing : mActionMenu->actions()) {
            if (existing->text() > text) {
                mActionMenu->insertAction(existing, aAction);
                return;
            }
        }
    }
    mActionMenu->addAction(aAction);
}

void KsSensorUi::AddConfigurationAction(QAction* aAction)
{
    mConfigurationMenu->addAction(aAction);
}

void KsSensorUi::AddConfigurationMenu(QMenu* aMenu)
{
    mConfigurationMenu->addMenu(aMenu);
}

void KsSensorUi::SetUpdateMenuInvisible()
{
    // A replay has no Update action, hence the null check.
    if (mUpdateAction != nullptr)
        mUpdateAction->setVisible(false);
}

// ---- Firmware update ---------------------------------------------------------------------

void KsSensorUi::ActionUpdate()
{
    try {
        KsHost* host = KsStaticUi::Host();
        KsUpdateSelectDialog select(host, GetSoftwareTypes(), mSensor->GetUpdateFileFilters());
        // IsLive is checked after the dialog, because the connection can be lost while the
        // operator chooses.
        if (select.exec() != QDialog::Accepted || !mSensor->IsLive())
            return;
        KsCodeUpdateDialog dialog(host, false);
        // The device resets at the end of an update, and its status poll
        // then fails: no lost connection (the dialog tells the operator to
        // reconnect). A device gone meanwhile is disconnected once the
        // update is over, and the controller goes with it.
        mSensor->DisableDisconnectedSignal();
        const auto expected = qScopeGuard([this]() { mSensor->EnableDisconnectedSignal(); });
        // Declared after the dialog: the updater goes first.
        const std::unique_ptr<TxLongOperation> updater(
            mSensor->CreateUpdater(select.File(), select.SoftwareType(), GetUpdateUptions()));
        // A null updater ends the command here; the scope guard still enables the disconnected
        // signal again.
        if (!updater)
            return;
        dialog.mReportSuccess = true;
        dialog.SetLinks(updater.get());
        dialog.exec();
    } catch (const std::exception& e) {
        ReportFailure(e);
    }
}

// ---- Configuration commands ------------------------------------------------------------

void KsSensorUi::ReportFailure(const std::exception& aException)
{
    // Logs the failure and shows it in a box. Every command here routes its std::exception
    // failures through this function, so they do not leave the slot.
    TxErrorLogForm::LogError(aException, QString());
    TxMessageBox::ShowError(KsStaticUi::Host(), aException);
}

void KsSensorUi::Apply()
{
    try {
        // Apply comes before Commit; a throw from ApplyProperties skips the commit and the name
        // refresh.
        mSensor->ApplyProperties();
        mSensor->CommitProperties();
        // The host's displayed device name is read again after the commit.
        KsStaticUi::Singleton()->RefreshDeviceName();
    } catch (const std::exception& e) {
        ReportFailure(e);
    }
}

void KsSensorUi::Undo()
{
    try {
        mSensor->RestoreProperties();
    } catch (const std::exception& e) {
        ReportFailure(e);
    }
}

void KsSensorUi::Reset()
{
    // The question comes first; IsLive is checked again because the sensor may be lost while the
    // question waits.
    if (!TxMessageBox::Question(KsStaticUi::Host(), tr("Do you really want to reset?")) || !mSensor->IsLive())
        return;
    // The device goes away with its reset: a status poll that fails
    // meanwhile is no lost connection. The disconnection is reported once
    // the command is over, however it ends, and the controller goes with it.
    mSensor->DisableDisconnectedSignal();
    const auto expected = qScopeGuard([this]() { mSensor->EnableDisconnectedSignal(); });
    try {
        // PrepareReset(true) comes before the device reset and Disconnect after it. A throw at any
        // step skips the steps that follow.
        mSensor->PrepareReset(true);
        mSensor->GetSDKSensor()->Reset(0, 2, 0);
        mSensor->Disconnect();
    } catch (const std::exception& e) {
        // The failure is reported first. A failure that says the connection is gone then marks it
        // lost with no reason; while the signal is disabled this is only remembered, until the
        // scope guard enables the signal again.
        ReportFailure(e);
        // The reset took the connection with it: the device went away.
        if (!KsSensorBase::ConnectionGoneReason(e).isEmpty())
            mSensor->ConnectionLost(QString());
    }
}

// ---- Windows --------------------------------------------------------------------------------

bool KsSensorUi::Is2DMatrixOffered()
{
    return KsDefault3DViewer::Offers2DMatrix(ViewerSetting());
}

bool KsSensorUi::Is3DViewerOffered()
{
    return KsDefault3DViewer::Offers3DViewer(ViewerSetting());
}

void KsSensorUi::RunWindowCommand(unsigned aId)
{
    try {
        RequestWindow(aId, 0);
    } catch (const std::exception& e) {
        ReportFailure(e);
    }
}

// Null when the dock is closed or was never opened.
KsDockWidget* KsSensorUi::FindWindowUi(int aDockId)
{
    const auto found = mDocks.find(aDockId);
    return found == mDocks.end() ? nullptr : found->second;
}

KsDockWidget* KsSensorUi::GetWindowUi(unsigned aWindowId)
{
    return FindWindowUi(DockIdOf(aWindowId));
}

// Returns whether a dock was open. Closing deletes it (WA_DeleteOnClose), and its Closed signal
// removes it from mDocks.
bool KsSensorUi::CloseWindow(int aDockId)
{
    KsDockWidget* dock = FindWindowUi(aDockId);
    if (dock == nullptr)
        return false;
    dock->close();
    return true;
}

void KsSensorUi::AddFloatingWindow(KsDockWidget* aDock, unsigned aKey)
{
    // The dock deletes itself when closed, and its Closed signal drops it from mDocks, so mDocks
    // holds only open docks.
    const int dockId = aDock->Id();
    mDocks[dockId] = aDock;
    if (QAction* action = aDock->AssociatedAction(aKey)) {
        action->setCheckable(true);
        action->setChecked(true);
    }
    connect(aDock, &KsDockWidget::Closed, this, [this, dockId]() { mDocks.erase(dockId); });
    // The name is the permanent id, by which the host's saved state finds the dock again.
    aDock->setObjectName(QString::number(aDock->PermanentId()));
    aDock->setAttribute(Qt::WA_DeleteOnClose);
    aDock->setFloating(true);
    aDock->show();
}

int KsSensorUi::RequestWindow(unsigned aId, unsigned aFlags)
{
    // A request for an open window closes it instead, so the command toggles; 0 is returned then.
    if (CloseWindow(DockIdOf(aId)))
        return 0;

    // Each window type has its row here: build the window with the host as
    // parent and name the action that toggles it, e.g.
    //   case 4:
    //       window = new KsEchoForm(mSensor.get(), KsStaticUi::Host());
    //       action = mRawDetectionsAction;
    //       break;
    // An id without a window falls through to the error below.
    KsDockWidget* window = nullptr;
    QAction* action = nullptr;
    switch (aId) {
    case 1: {
        auto* state = new KsSystemStateForm(KsStaticUi::Host());
        // The action is associated before the sensor is set, so that a
        // failing set-up still finds it when the dock goes.
        state->SetAssociatedAction(0, mStateAction);
        try {
            state->SetSensor(mSensor.get());
        } catch (...) {
            // The form is not tracked yet, so it is deleted here before the exception passes on.
            delete state;
            throw;
        }
        window = state;
        action = mStateAction;
        break;
    }
    case 2:
        // Memory access needs a live sensor; a replay offers no debug dock.
        if (!mSensor->IsLive())
            return 0;
        window = new KsDebugForm(mSensor.get(), KsStaticUi::Host());
        action = mDebugAction;
        break;
    case 3:
        // The trace window toggles per trace kind in ManageTraceWindow; aFlags carries the kind.
        ManageTraceWindow(static_cast<KestroDevice::KsPrvSensor::ePrvDataMask>(aFlags));
        return 0;
    case 4:
        window = new KsEchoForm(mSensor.get(), KsStaticUi::Host());
        action = mRawDetectionsAction;
        break;
    case 7:
        // The host's viewer setting may refuse the 2D matrix: nothing opens.
        if (!Is2DMatrixOffered())
            return 0;
        window = new Ks2DMatrixForm(mSensor.get(), KsStaticUi::Host());
        action = m2DMatrixViewerAction;
        break;
    case 8:
        // Likewise for the 3D view.
        if (!Is3DViewerOffered())
            return 0;
        window = new Ks3DViewerContainer(mSensor.get(), KsStaticUi::Host());
        action = m3DViewerAction;
        break;
    default:
        break;
    }

    // This is reported on the host's error signal rather than thrown, and the caller gets 0.
    if (window == nullptr) {
        emit KsStaticUi::Host()->EmitError(tr("Cannot display requested widget"));
        return 0;
    }
    window->SetAssociatedAction(0, action);
    // Remembers the dock id that this command id opened.
    mDockIds[static_cast<int>(aId)] = window->Id();
    AddFloatingWindow(window, 0);
    // RestoreLayout treats 0 as nothing opened, and any other value as the dock to place.
    return window->Id();
}

void KsSensorUi::ManageTraceWindow(KestroDevice::KsPrvSensor::ePrvDataMask aFlags)
{
    try {
        const unsigned flags = aFlags;
        if (KsDockWidget* window = FindWindowUi(DockIdOf(3))) {
            // The window's flags are the OR of the trace kinds it shows.
            const unsigned shown = window->Flags();
            QAction* action = window->AssociatedAction(flags);
            // Example: 8 is shown and 16 is asked; there is no overlap, so 24 is shown. With 24
            // shown and 16 asked, 8 remains. With 16 shown and 16 asked, nothing would remain, so
            // the window closes.
            if ((flags & shown) == 0) {
                window->SetFlags(shown | flags);
                if (action != nullptr) {
                    action->setCheckable(true);
                    action->setChecked(true);
                }
            } else if ((shown & ~flags) != 0) {
                window->SetFlags(shown & ~flags);
                if (action != nullptr)
                    action->setChecked(false);
            } else {
                CloseWindow(DockIdOf(3));
            }
            return;
        }
        // A window that fails to bind is dropped before anyone sees it.
        auto window = std::make_unique<KsTraceForm>(KsStaticUi::Host());
        window->SetFlags(flags);
        window->SetSensor(mSensor.get());
        mDockIds[3] = window->Id();
        for (const auto& [kind, action] : GetTraceActions())
            window->SetAssociatedAction(static_cast<size_t>(kind), action);
        // The window is released to the dock list only once it bound to the sensor;
        // AddFloatingWindow checks the action of the asked kind.
        AddFloatingWindow(window.release(), flags);
    } catch (const std::exception& e) {
        // Trace-window failures go to the model's error log, not to a message box.
        mSensor->AddErrorLog(QString::fromUtf8(e.what()));
    }
}

void KsSensorUi::SaveLayout()
{
    KsHost* host = KsStaticUi::Host();
    QSettings settings;
    // The layout is kept per sensor type name.
    settings.beginGroup(mSensor->GetSensorTypeName());
    settings.beginGroup(QLatin1String(sLayoutGroup));
    // The old array is removed first, so a layout with fewer windows leaves no stale entries.
    settings.remove(QLatin1String(sWindowsArray));
    settings.beginWriteArray(QLatin1String(sWindowsArray), static_cast<int>(mDocks.size()));
    int index = 0;
    for (const auto& [dockId, dock] : mDocks) {
        settings.setArrayIndex(index++);
        settings.setValue(QStringLiteral("Id"), dock->PermanentId());
        settings.setValue(QStringLiteral("Floating"), dock->isFloating());
        settings.setValue(QStringLiteral("Flags"), dock->Flags());
        // Position and size are stored for floating docks only; the host's saved state places the
        // docked ones.
        if (dock->isFloating()) {
            settings.setValue(QStringLiteral("Left"), dock->x());
            settings.setValue(QStringLiteral("Top"), dock->y());
            settings.setValue(QStringLiteral("Width"), dock->width());
            settings.setValue(QStringLiteral("Height"), dock->height());
        }
    }
    settings.endArray();
    settings.setValue(QStringLiteral("Geometry"), host->saveGeometry());
    settings.setValue(QStringLiteral("State"), host->saveState(0));
    settings.endGroup();
    settings.endGroup();
}

void KsSensorUi::RestoreLayout()
{
    KsHost* host = KsStaticUi::Host();
    QSettings settings;
    settings.beginGroup(mSensor->GetSensorTypeName());
    settings.beginGroup(QLatin1String(sLayoutGroup));

    // A window that cannot be opened is reported and the others still are.
    auto request = [this](unsigned aId, unsigned aFlags) {
        try {
            return RequestWindow(aId, aFlags);
        } catch (const std::exception& e) {
            ReportFailure(e);
            return 0;
        }
    };

    // Restoration takes two passes. Docked windows open first, so that the host's saved state can
    // place them; floating windows open afterwards and move to their stored geometry.
    const int count = settings.beginReadArray(QLatin1String(sWindowsArray));
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        if (!settings.value(QStringLiteral("Floating"), false).toBool())
            request(settings.value(QStringLiteral("Id"), 0).toUInt(), settings.value(QStringLiteral("Flags"), 0).toUInt());
    }
    settings.endArray();

    host->restoreGeometry(settings.value(QStringLiteral("Geometry")).toByteArray());
    {
        // Events run here: a sensor lost meanwhile is torn down afterwards.
        const TxActiveDialogScope busy;
        QCoreApplication::processEvents();
    }
    host->restoreState(settings.value(QStringLiteral("State")).toByteArray(), 0);

    // The array is read again for the floating windows, with the count from the first pass.
    settings.beginReadArray(QLatin1String(sWindowsArray));
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        if (!settings.value(QStringLiteral("Floating"), false).toBool())
            continue;
        const int dockId =
            request(settings.value(QStringLiteral("Id"), 0).toUInt(), settings.value(QStringLiteral("Flags"), 0).toUInt());
        // 0 means the request failed, closed an open window, or opened nothing.
        if (dockId == 0)
            continue;
        if (KsDockWidget* dock = FindWindowUi(dockId)) {
            dock->move(settings.value(QStringLiteral("Left"), 0).toInt(), settings.value(QStringLiteral("Top"), 0).toInt());
            dock->resize(settings.value(QStringLiteral("Width"), 0).toInt(),
                         settings.value(QStringLiteral("Height"), 0).toInt());
        }
    }
    settings.endArray();
    settings.endGroup();
    settings.endGroup();
}

// ---- Recording and configuration files -------------------------------------------------

namespace {
QString AskForFile(bool aSave, QWidget* aParent, const QString& aFilter)
{
    if (!aSave)
        return QFileDialog::getOpenFileName(aParent, QString(), QString(), aFilter);
    // A name typed without suffix gets the one of the first filter, so that
    // the open dialog's filter shows the file later.
    QFileDialog dialog(aParent, QString(), QString(), aFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(TxDefaultSuffix(aFilter));
    // Cancel, or no selection, gives an empty string, which the callers treat as cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}
} // namespace

KsSensorUi::FileDialog& KsSensorUi::FileDialogHook()
{
    // A function-local static: one hook for the process, AskForFile by default.
    static FileDialog sHook = AskForFile;
    return sHook;
}

void KsSensorUi::SetFileDialog(FileDialog aDialog)
{
    // An empty function restores the default dialog.
    FileDialogHook() = aDialog ? std::move(aDialog) : FileDialog(AskForFile);
}

QString KsSensorUi::ConfigFileFilter()
{
    // The configuration filter comes first, so it supplies the default suffix for saved files.
    return QStringLiteral("Kestro\u2122") + tr(" Configuration Files (*.txo)") + QStringLiteral(";;") +
           tr("All Files (*.*)");
}

void KsSensorUi::MIFileRecordTriggered()
{
    try {
        // Toggles: stops a running recording, or starts one with no stop condition. A throw skips
        // the label and UpdateControls.
        if (mSensor->Recorder() != nullptr) {
            mSensor->StopRecording();
            if (mRecordLabel) {
                mRecordLabel->clear();
                mRecordLabel->hide();
            }
        } else {
            mSensor->StartRecording(nullptr);
            if (mRecordLabel)
                mRecordLabel->show();
        }
        UpdateControls();
    } catch (const std::exception& e) {
        ReportFailure(e);
    }
}

void KsSensorUi::MIAdvancedRecordingTriggered()
{
    try {
        QSettings settings;
        settings.beginGroup(QStringLiteral("Advanced_Recording"));
        // Condition 0 is manual, 1 is time and 2 is frames, matching the radio button checked
        // below.
        const int condition = settings.value(QStringLiteral("Condition"), 0).toInt();
        const int time = settings.value(QStringLiteral("Value_Time"), 0).toInt();
        const int frames = settings.value(QStringLiteral("Value_Frame"), 0).toInt();

        QDialog dialog;
        dialog.setMinimumWidth(300);
        dialog.setWhatsThis(tr("Widget to automatically stop a recording"));
        auto* layout = new QVBoxLayout(&dialog);
        auto* group = new QGroupBox(tr("Stop Condition"), &dialog);
        auto* grid = new QGridLayout(group);
        auto* manual = new QRadioButton(tr("Manual"), group);
        auto* byTime = new QRadioButton(tr("Time"), group);
        // The boxes keep QSpinBox's default range of 0 to 99.
        auto* timeBox = new QSpinBox(group);
        auto* byFrames = new QRadioButton(tr("Frame number"), group);
        auto* frameBox = new QSpinBox(group);
        grid->addWidget(manual, 0, 0, 1, 2);
        grid->addWidget(byTime, 1, 0, 1, 2);
        grid->addWidget(new QLabel(tr("Time (seconds)"), group), 2, 0);
        grid->addWidget(timeBox, 2, 1);
        grid->addWidget(byFrames, 3, 0, 1, 2);
        grid->addWidget(new QLabel(tr("Frame count"), group), 4, 0);
        grid->addWidget(frameBox, 4, 1);
        layout->addWidget(group);
        (condition == 2 ? byFrames : condition == 1 ? byTime : manual)->setChecked(true);
        timeBox->setValue(time);
        frameBox->setValue(frames);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        buttons->button(QDialogButtonBox::Ok)->setDefault(true);
        connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(buttons);
        // Checked after the dialog, because the sensor can be lost while it is open.
        if (dialog.exec() != QDialog::Accepted || !mSensor->IsLive())
            return;

        auto strategy = std::make_unique<KsKCRecordStrategy>();
        // A limit of 0 counts as manual. Example: Time checked with 0 seconds stores condition 0
        // and records with neither limit set.
        int effective = 0;
        if (byTime->isChecked() && timeBox->value() > 0) {
            strategy->mMaxSeconds = timeBox->value();
            effective = 1;
        } else if (byFrames->isChecked() && frameBox->value() > 0) {
            strategy->mMaxFrames = frameBox->value();
            effective = 2;
        }
        // The condition actually used is stored, so the next dialog opens on it.
        settings.setValue(QStringLiteral("Condition"), effective);
        settings.setValue(QStringLiteral("Value_Time"), timeBox->value());
        settings.setValue(QStringLiteral("Value_Frame"), frameBox->value());
        StartLimitedRecording(std::move(strategy));
    } catch (const std::exception& e) {
        ReportFailure(e);
    }
}

void KsSensorUi::StartLimitedRecording(std::unique_ptr<KsKCRecordStrategy> aStrategy)
{
    // When the strategy ends the recording, the same toggle as the menu stops it and updates the
    // label and menu. The connection is made before the model takes the strategy.
    connect(aStrategy.get(), &KsKCRecordStrategy::RecordingStopped, this, [this]() { MIFileRecordTriggered(); });
    mSensor->StartRecording(std::move(aStrategy));
    if (mRecordLabel)
        mRecordLabel->show();
    UpdateControls();
}

void KsSensorUi::HostTick()
{
    // Logging runs independently of the recording half below, which may
    // return early.
    const auto logging = qScopeGuard([this]() { LoggingTick(); });
    const KestroRecord::KsRecorder* recorder = mSensor->Recorder();
    if (recorder == nullptr) {
        if (mRecordLabel && mRecordLabel->isVisible())
            mRecordLabel->hide();
        return;
    }
    if (mRecordLabel && !mRecordLabel->isVisible())
        mRecordLabel->show();
    const uint64_t time = recorder->GetRecordTime();
    const uint64_t size = recorder->GetRecordSize();
    KsStaticUi* plugin = KsStaticUi::Singleton();
    // Minutes and megabytes become milliseconds and bytes, widened first to avoid 32-bit overflow.
    // Example: 30 min gives 1800000 ms, and 100 MB gives 100000000 bytes.
    const uint64_t maxTime = uint64_t{plugin->GetMaxRecordTimeMin()} * 60000U;
    const uint64_t maxSize = uint64_t{plugin->GetMaxRecordSizeMb()} * 1000000U;
    if (time > maxTime || size > maxSize) {
        // Past either limit the recording goes on in a new file; the label is updated at the next
        // tick.
        SplitRecording();
        return;
    }
    if (mRecordLabel)
        mRecordLabel->setText(QStringLiteral("Record ") + TxToElapsedTimeString(static_cast<unsigned>(time)) +
                              QStringLiteral(" "));
}

void KsSensorUi::MIFileLogTriggered()
{
    try {
        if (mSensor->DataLogger() != nullptr) {
            mSensor->StopDataLogging();
            if (mLogLabel) {
                mLogLabel->clear();
                mLogLabel->hide();
            }
        } else {
            // A throw from StartDataLogging leaves the label hidden and the menu text unchanged.
            mSensor->StartDataLogging();
            if (mLogLabel)
                mLogLabel->show();
        }
        UpdateControls();
    } catch (const std::exception& e) {
        ReportFailure(e);
    }
}

void KsSensorUi::RecordingFailed(const QString& aText)
{
    // The model has stopped the recording (or one that ended already
    // failed) and logged why.
    if (mRecordLabel && mSensor->Recorder() == nullptr) {
        mRecordLabel->clear();
        mRecordLabel->hide();
    }
    UpdateControls();
    ShowErrorLater(aText);
}

void KsSensorUi::ShowErrorLater(const QString& aText)
{
    // Whoever else follows the stop hears of it before the box waits for
    // the operator. The box belongs to the host window: a controller torn
    // down meanwhile (the sensor lost) still has it shown.
    KsHost* host = KsStaticUi::Host();
    // Queued: the box opens after the current handler has returned.
    QMetaObject::invokeMethod(
        host, [host, aText]() { TxMessageBox::ShowError(host, aText); }, Qt::QueuedConnection);
}

void KsSensorUi::LoggingTick()
{
    const KsDataLogger* logger = mSensor->DataLogger();
    // A logger whose file refused a write has logged it; logging ends here
    // and the operator is told.
    if (logger != nullptr && logger->Failed()) {
        // The text is copied before StopDataLogging; the logger pointer is not used after that.
        const QString failure = logger->Failure();
        mSensor->StopDataLogging();
        // Cleared so that the branch below hides the label.
        logger = nullptr;
        if (mLogLabel)
            mLogLabel->clear();
        UpdateControls();
        ShowErrorLater(failure);
    }
    if (logger == nullptr) {
        if (mLogLabel && !mLogLabel->isHidden())
            mLogLabel->hide();
        return;
    }
    if (mLogLabel) {
        if (mLogLabel->isHidden())
            mLogLabel->show();
        mLogLabel->setText(QStringLiteral("Log ") + TxToElapsedTimeString(logger->ElapsedTime()) + QStringLiteral(" "));
    }
}

void KsSensorUi::SplitRecording()
{
    // The new file keeps what remains of the operator's stop condition.
    std::unique_ptr<KsKCRecordStrategy> remaining;
    const KestroRecord::KsRecorder* recorder = mSensor->Recorder();
    // HostTick calls this only while a recorder runs. Remaining must be asked before the stop,
    // since the strategy belongs to the recorder; a recording without such a strategy restarts
    // with no limit.
    if (const auto* strategy = dynamic_cast<const KsKCRecordStrategy*>(recorder->mStrategy.get())) {
        remaining = strategy->Remaining(recorder->GetRecordTime());
    }
    // This first toggle stops the current file.
    MIFileRecordTriggered();
    if (remaining) {
        try {
            StartLimitedRecording(std::move(remaining));
        } catch (const std::exception& e) {
            // A failed restart is reported and leaves the recording stopped.
            ReportFailure(e);
        }
    } else {
        // No limit is left to carry over, so this second toggle starts a plain recording.
        MIFileRecordTriggered();
    }
}

void KsSensorUi::MIFileSaveConfigTriggered()
{
    KsHost* host = KsStaticUi::Host();
    const QString filter = ConfigFileFilter();
    const QString chosen = FileDialogHook()(true, host, filter);
    // IsLive is checked after each dialog, because the sensor can be lost while one waits.
    if (chosen.isEmpty() || !mSensor->IsLive())
        return;
    // Whatever dialog answered, a bare name gets the configuration suffix.
    const QString path = TxWithDefaultSuffix(chosen, TxDefaultSuffix(filter));
    TxTextPrompt prompt(host);
    prompt.Configure(tr("Enter Comment"), tr("Comment (optional):"), 500, false);
    if (prompt.exec() != QDialog::Accepted || !mSensor->IsLive())
        return;
    // SaveConfiguration logs its own failures and does not throw, so no try is needed here.
    mSensor->SaveConfiguration(path, prompt.Text());
}

namespace {
// The configuration file's format errors (KsConfigurationFile::FormatError)
// reach the operator translated; this lists their texts for the translators.
[[maybe_unused]] constexpr const char* sFormatErrorTexts[] = {
    QT_TRANSLATE_NOOP("KsSensorUi", "Cannot find a section in the configuration file"),
    QT_TRANSLATE_NOOP("KsSensorUi", "Configuration file has no header"),
    QT_TRANSLATE_NOOP("KsSensorUi", "Cannot find a main section in the configuration file")};
} // namespace

void KsSensorUi::MIFileLoadConfigTriggered()
{
    KsHost* host = KsStaticUi::Host();
    const QString path = FileDialogHook()(false, host, ConfigFileFilter());
    if (path.isEmpty() || !mSensor->IsLive())
        return;
    try {
        std::vector<KestroCore::KsConfigurationFile::HeaderEntry> header;
        std::unique_ptr<KestroPrivate::TxTxlFileFormat::TxPrvTxlFileReader> reader;
        try {
            // The header is read, and the file checked against this sensor type's signature,
            // before anything is loaded.
            reader = KestroCore::KsConfigurationFile::OpenAndReadHeader(
                path.toStdString(), static_cast<uint32_t>(mSensor->GetConfigFileSignature()), header);
        } catch (const KestroCore::KsConfigurationFile::FormatError& error) {
            // Format errors are thrown again with their translated text, which the outer handler
            // logs.
            throw std::logic_error(
                tr(KestroCore::KsConfigurationFile::FormatError::Text(error.GetKind())).toStdString());
        }
        QString message = tr("This file was saved with the following information:") + QStringLiteral("\n");
        for (const auto& entry : header) {
            const QString text = QString::fromStdString(entry.mText);
            switch (entry.mId) {
            case KestroCore::KsConfigurationFile::ELEMENT_SAVE_TIME:
                message += QStringLiteral("\n") + tr("Date: ") +
                           QLocale().toString(TxFromPersistence(entry.mTime), QLocale::LongFormat);
                break;
            case KestroCore::KsConfigurationFile::ELEMENT_SENSOR_NAME:
                message += QStringLiteral("\n") + tr("Name: ") + text;
                break;
            case KestroCore::KsConfigurationFile::ELEMENT_COMMENT:
                message += QStringLiteral("\n") + tr("Comment: ") + text;
                break;
            case KestroCore::KsConfigurationFile::ELEMENT_SERIAL_NUMBER:
                message += QStringLiteral("\n") + tr("Serial number: ") + text;
                break;
            default:
                break;
            }
        }
        message += QStringLiteral("\n\n") +
                   tr("Are you sure you want to load this file to the currently connected %1 sensor?")
                       .arg(mSensor->GetSensorTypeName());
        // Loads only after the operator confirms and the sensor is still live; a refused file
        // changes nothing and throws.
        if (TxMessageBox::Question(host, message) && mSensor->IsLive()) {
            mSensor->LoadConfiguration(reader.get());
            // The device now holds the loaded values: what Apply refreshes
            // follows them (this sensor's name in the status bar, the
            // controller's own labels).
            KsStaticUi::SetConnectionStatus(mSensor->GetSensorName());
            UpdateControls();
        }
    } catch (const std::exception& e) {
        // Failures go to the model's error log only; no box is shown.
        mSensor->AddErrorLog(QString::fromUtf8(e.what()));
    }
}

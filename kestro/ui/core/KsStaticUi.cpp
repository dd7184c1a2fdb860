/*
 * A single application-wide object that owns the current sensor controller, the replay record
 * player and the serial-port viewer, and puts Connect, Replay, User Guide and View entries into
 * the host window. Initialize creates it and Shutdown deletes it; most static accessors
 * dereference sSingleton without a check. Connecting runs the connection dialog, takes the
 * controller it produced, checks firmware versions, then calls Setup and may restore the layout.
 * Disconnecting, a lost sensor or closing the replay dock drop the controller; a teardown reported
 * during a nested event loop waits for a later host tick, and the lost-connection box is shown
 * only after it. Recording and logging preferences are read from QSettings on construction and
 * written back when the preferences dialog closes without cancel.
 */
#include "ui/core/KsStaticUi.h"

#include "ui/core/KsConnectionBaseV2.h"
#include "ui/core/KsConnectionDialog.h"
#include "ui/core/KsDocumentManager.h"
#include "ui/core/KsHost.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsSensorUi.h"
#include "ui/views/KsRecordPlayerForm.h"
#include "ui/views/KsSerialPortForm.h"

#include "dialogs/TxDialog.h"
#include "dialogs/TxMessageBox.h"
#include "dialogs/TxPreferenceSignaler.h"
#include "dialogs/TxPreferencesDialog.h"
#include "errorlog/TxErrorLogForm.h"

#include "connection/KsConnection.h"
#include "core/KsIntegerProperty.h"
#include "core/KsProperty.h"
#include "core/KsTextProperty.h"
#include "device/KsSensor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSpacerItem>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

#include <stdexcept>
#include <utility>

namespace {

// Keys inside the sRecordingGroup settings group; LoadRecordPreference reads them and
// PreferencesDialogClosed writes them.
const char* const LogDirKey = "SETTINGS_LOGDIR";
const char* const RecordDirKey = "SETTINGS_RECORDDIR";
const char* const RecordDebugKey = "SETTINGS_RECORDDEBUG";
const char* const RecordMaxSizeKey = "SETTINGS_RECORDMAXSIZE";
const char* const RecordMaxTimeKey = "SETTINGS_RECORDMAXTIME";
const char* const RecordTypeKey = "SETTINGS_RECORDTYPE";
// Property ids read by VerifyVersions and the user-guide command; the firmware version is tried as
// an integer property first and as text second.
constexpr unsigned kFirmwareVersionId = 0x10FD;
constexpr unsigned kFirmwareTextId = 0x610013;
constexpr unsigned kCarrierFirmwareTextId = 0x610033;
constexpr unsigned kDeviceTypeId = 0x610018;
// A firmware value at or above this, after its top two bits are cleared, only draws a warning and
// is accepted without the other checks.
constexpr int kNonStandardFirmware = 0xA00;
// Software type passed to GetSupportedVersion and CreateExternalUpdater for the carrier board.
constexpr unsigned char kCarrierSoftwareType = 6;

// The last "."-separated piece of a version text as a decimal number; 0 when
// it is no number.
unsigned LastVersionPiece(const std::string& aText)
{
    // Split returns at least one piece, even for empty text, so last() always has an element.
    // Example: "1.2.37" gives 37, while "1.2.x" and empty text give 0 because toUInt fails.
    const QStringList pieces = QString::fromStdString(aText).split(QLatin1Char('.'));
    return pieces.last().toUInt(nullptr, 10);
}

// The data folder of the user: the home folder's "Data".
QString DefaultDirectory()
{
    return QDir::homePath() + QStringLiteral("/Data");
}

// Ranges of the preference spin boxes; setValue clamps a loaded limit into them when the page is
// filled.
constexpr int MinRecordSizeMb = 10;
constexpr int MaxRecordSizeMb = 10000;
constexpr int MinRecordTimeMin = 1;
constexpr int MaxRecordTimeMin = 14400;

// A limit stored as 0 or as something that is no number would end every
// recording at the first tick; such a value counts as the default.
unsigned ReadLimit(const QSettings& aSettings, const char* aKey, unsigned aDefault)
{
    bool ok = false;
    // A missing key yields aDefault through value()'s fallback. Example: a stored "0" or "abc"
    // gives aDefault, a stored "25" gives 25.
    const unsigned value = aSettings.value(QLatin1String(aKey), aDefault).toUInt(&ok);
    return ok && value > 0 ? value : aDefault;
}

// Fills the line edit with a folder the operator picks.
void ConnectBrowse(QPushButton* aButton, QLineEdit* aEdit)
{
    // The edit is the context object, so the connection ends when the edit is destroyed; a
    // cancelled dialog returns an empty string and leaves the text as it was.
    QObject::connect(aButton, &QPushButton::clicked, aEdit, [aEdit]() {
        const QString folder = QFileDialog::getExistingDirectory(nullptr, QString(), QString(),
                                                                 QFileDialog::ShowDirsOnly);
        if (!folder.isEmpty()) {
            aEdit->setText(QDir::toNativeSeparators(folder));
        }
    });
}

} // namespace

// Set by Initialize and cleared by Shutdown; every static accessor except Ui dereferences it, so
// they need Initialize first.
KsStaticUi* KsStaticUi::sSingleton = nullptr;

// The host creates the Device menu in the initializer list, before the body adds the Connect
// action to it; the actions are members, so the pointers handed to the host stay valid as long as
// this object.
KsStaticUi::KsStaticUi(KsHost* aHost)
    : mConnectIcon(QStringLiteral(":/icons/Connect.png"))
    , mDisconnectIcon(QStringLiteral(":/icons/Disconnect.png"))
    , mDeviceMenu(aHost->AddMenu(tr("Device")))
    , mReplayAction(tr("Replay"))
    , mConnectAction(mConnectIcon, tr("Connect"))
    , mUserGuideAction(tr("User Guide"))
    , mConnectionStatus(new QLabel())
    , mHost(aHost)
{
    // Checkable so UpdateControls can show whether the record player is open.
    mReplayAction.setCheckable(true);
    mHost->AddFileMenuAction(&mReplayAction);
    mHost->AddHelpMenuAction(&mUserGuideAction);
    mDeviceMenu->addAction(&mConnectAction);
    mHost->AddToolBarAction(&mConnectAction);
    mHost->AddStatusBarWidget(mConnectionStatus);

    // Each host tick retries a teardown that had to wait for a nested event loop.
    connect(mHost, &KsHost::Tick, this, &KsStaticUi::HostTick);
    connect(mHost, &KsHost::QuitRequested, this, &KsStaticUi::HostQuitRequested);
    connect(&mReplayAction, &QAction::triggered, this, &KsStaticUi::MIFileReplayTriggered);
    // The operator's command never forces: modified properties are asked about first.
    connect(&mConnectAction, &QAction::triggered, this, [this]() { MIConnectTriggered(false); });
    connect(&mUserGuideAction, &QAction::triggered, this, &KsStaticUi::MIHelpUserGuideTriggered);
    // Without a signaler no recording or logging preference pages are ever built.
    if (TxPreferenceSignaler* signaler = TxPreferencesDialog::Signaler()) {
        connect(signaler, &TxPreferenceSignaler::Open, this, &KsStaticUi::CreateRecordingAndLoggingPreferences);
    }

    LoadRecordPreference();

    // Without any registered connection type there is nothing to connect or replay; UpdateControls
    // repeats this check because it re-enables both actions.
    if (KsConnectionBaseV2::GetTypeCount() == 0) {
        mConnectAction.setEnabled(false);
        mReplayAction.setEnabled(false);
    }
}

KsStaticUi::~KsStaticUi()
{
    // The replay dock's destructor deletes a replayed sensor's controller
    // before the record player that owns the sensor.
    mSerialPortForm.reset();
    mRecordPlayerForm.reset();
    mUi.reset();
    // Destroying the actions takes them out of the host's menus and tool bar.
    delete mConnectionStatus.data();
}

bool KsStaticUi::Initialize(KsHost* aHost)
{
    // A second call keeps the existing instance, ignores aHost, only refreshes the controls and
    // returns false.
    if (sSingleton) {
        sSingleton->UpdateControls();
        return false;
    }
    sSingleton = new KsStaticUi(aHost);
    return true;
}

void KsStaticUi::Shutdown()
{
    // A second call deletes a null pointer, which does nothing.
    delete sSingleton;
    sSingleton = nullptr;
}

KsStaticUi* KsStaticUi::Singleton()
{
    return sSingleton;
}

KsHost* KsStaticUi::Host()
{
    return sSingleton->mHost;
}

KsSensorUi* KsStaticUi::Ui()
{
    // The only accessor that tolerates a missing singleton, returning null then.
    return sSingleton != nullptr ? sSingleton->mUi.get() : nullptr;
}

void KsStaticUi::AddDeviceAction(QAction* aAction)
{
    sSingleton->mDeviceMenu->addAction(aAction);
}

void KsStaticUi::AddDeviceMenu(QMenu* aMenu)
{
    sSingleton->mDeviceMenu->addMenu(aMenu);
}

void KsStaticUi::AddViewAction(QAction* aAction)
{
    // The View menu is made on first use; UpdateControls deletes it again once it holds no
    // actions.
    if (!sSingleton->mViewMenu) {
        sSingleton->mViewMenu = sSingleton->mHost->AddMenu(tr("View"));
    }
    sSingleton->mViewMenu->addAction(aAction);
}

void KsStaticUi::AddViewMenu(QMenu* aMenu)
{
    // Unlike AddViewAction this does not create the View menu, so a submenu added before any view
    // action is not shown.
    if (sSingleton->mViewMenu) {
        sSingleton->mViewMenu->addMenu(aMenu);
    }
}

void KsStaticUi::RemoveViewAction(QAction* aAction)
{
    if (sSingleton->mViewMenu) {
        sSingleton->mViewMenu->removeAction(aAction);
    }
}

void KsStaticUi::SetConnectionStatus(const QString& aStatus)
{
    if (sSingleton->mConnectionStatus) {
        // Padded with a space on each side; example: "Radar 1" is shown as " Radar 1 ".
        sSingleton->mConnectionStatus->setText(QLatin1Char(' ') + aStatus + QLatin1Char(' '));
    }
}

bool KsStaticUi::Connected() const
{
    return mUi != nullptr;
}

void KsStaticUi::RefreshDeviceName()
{
    if (mUi)
        SetConnectionStatus(mUi->GetSensor()->GetSensorName());
}

void KsStaticUi::DragAndDropOpenReplay(QString& aPath)
{
    try {
        // With aChecked true an already open record player is kept, never closed; only a
        // file-format error is shown here, every other exception goes to the caller.
        MIFileReplayTriggered(true);
        mRecordPlayerForm->LoadRecord(aPath);
    } catch (const std::runtime_error& e) {
        if (!QString::fromUtf8(e.what()).contains(QLatin1String("File format error")))
            throw;
        TxMessageBox::ShowError(nullptr, QString::fromUtf8(e.what()));
    }
}

// ---- Connect and disconnect ------------------------------------------------------

void KsStaticUi::MIConnectTriggered(bool aForce)
{
    // Without a controller the command connects; with one it disconnects.
    if (!mUi) {
        try {
            KsConnectionDialog dialog(mHost);
            dialog.exec();
            // The controller made by the dialog is taken over here; mUi stays null when the dialog
            // produced none.
            mUi.reset(dialog.Ui());
            if (mUi) {
                // Queued so a Disconnected emitted from inside the controller's own code is
                // handled after that code has returned.
                connect(mUi.get(), &KsSensorUi::Disconnected, this, &KsStaticUi::UiDisconnected,
                        Qt::QueuedConnection);
                if (!mUi->GetSensor()->IsLive()) {
                    // The sensor went away before this listened (its report
                    // came while the dialog still ran): its disconnection
                    // or loss is dealt with as if reported now.
                    UiDisconnected();
                } else if (VerifyVersions()) {
                    mUi->Setup();
                    // Layout is restored only after Setup, and only when the host allows it.
                    if (mHost->RestoreLayoutEnabled())
                        mUi->RestoreLayout();
                    emit UiChanged();
                }
            }
            // Runs also when the dialog produced no controller, so the actions reflect the result
            // either way.
            UpdateControls();
        } catch (const std::exception& e) {
            // Any failure, including in Setup or the version checks, is logged and the controller
            // dropped.
            TxErrorLogForm::LogError(e, QString());
            Teardown();
        }
        return;
    }

    // aForce skips the modified-properties question; HostQuitRequested passes true after asking
    // its own question.
    if (!aForce && !CanDisconnect(tr("disconnect")))
        return;
    // A replayed sensor, or one whose connection is lost, has no connection
    // to close. A model that fails to disconnect is still torn down.
    if (mUi->GetSensor()->IsLive()) {
        try {
            mUi->GetSensor()->Disconnect();
        } catch (const std::exception& e) {
            TxErrorLogForm::LogError(e, QString());
            TxMessageBox::ShowError(mHost, e);
        }
    }
    // Lets a queued disconnection of the sensor arrive before the teardown.
    QThread::msleep(100);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    Teardown();
    // A loss that was waiting for the teardown is still reported.
    ShowLostConnection(std::exchange(mPendingLostConnection, QString()));
}

bool KsStaticUi::CanDisconnect(const QString& aActionText)
{
    // Nothing modified: the action goes ahead without asking.
    if (!mUi->GetSensor()->PropertyModified())
        return true;
    const QString text =
        tr("Some properties are modified.") + QStringLiteral("\n\n") + tr("Do you really want to %1?").arg(aActionText);
    // True only when the operator confirms.
    return TxMessageBox::Question(mHost, text);
}

void KsStaticUi::UiDisconnected()
{
    // A report after the controller is gone, which the queued connection allows, or a second
    // report while a teardown waits, is ignored.
    if (!mUi || mTeardownPending)
        return;
    // The text is built now, while the sensor still exists; an empty text means a regular
    // disconnection and logs nothing.
    const QString lost = LostConnectionText();
    if (!lost.isEmpty())
        TxErrorLogForm::LogMessage(QtCriticalMsg, 0, lost);
    mTeardownPending = true;
    // Kept until the teardown is done, so the box comes after the controls are updated.
    mPendingLostConnection = lost;
    FinishPendingTeardown();
}

void KsStaticUi::FinishPendingTeardown()
{
    // Inside a nested event loop (a dialog, a message box, a menu, any
    // exec()) the code that started it may belong to the controller and
    // still be on the stack: the teardown waits until every such loop is
    // over.
    if (!mTeardownPending || TxDialog::ModalWorkActive())
        return;
    Teardown();
    // Exchange empties the pending text, so each loss is shown once.
    ShowLostConnection(std::exchange(mPendingLostConnection, QString()));
}

void KsStaticUi::HostTick()
{
    FinishPendingTeardown();
}

QString KsStaticUi::LostConnectionText() const
{
    KsSensorBase* sensor = mUi ? mUi->GetSensor() : nullptr;
    // An empty lost reason means the connection was closed normally, so no message is made.
    if (sensor == nullptr || sensor->GetConnectionLostReason().isEmpty())
        return QString();
    QString name;
    // GetSensorName can throw; the sensor type name is used then.
    try {
        name = sensor->GetSensorName();
    } catch (const std::exception&) {
        name = sensor->GetSensorTypeName();
    }
    // Example: name "Front" and reason "timeout" give: Connection to "Front" lost: timeout.
    return tr("Connection to \"%1\" lost: %2.").arg(name, sensor->GetConnectionLostReason());
}

void KsStaticUi::ShowLostConnection(const QString& aText)
{
    if (!aText.isEmpty())
        TxMessageBox::ShowError(mHost, aText);
}

// aAccept is left unchanged when nothing is connected or the operator confirms; only a refusal
// keeps the application open.
void KsStaticUi::HostQuitRequested(bool& aAccept)
{
    if (!mUi)
        return;
    // The forced disconnect stops MIConnectTriggered from asking the same question again.
    if (CanDisconnect(tr("close the application")))
        MIConnectTriggered(true);
    else
        aAccept = false;
}

void KsStaticUi::Teardown()
{
    // Cleared on every teardown, so a direct disconnect also ends a waiting one and the next tick
    // does nothing.
    mTeardownPending = false;
    // The layout is saved while the controller and its windows still exist.
    if (mUi && mHost->RestoreLayoutEnabled())
        mUi->SaveLayout();
    mUi.reset();
    // Emitted even when no controller was held.
    emit UiChanged();
    UpdateControls();
}

// Returns false only when the operator declines a newer firmware or the connection is gone after a
// carrier update; the caller then skips Setup.
bool KsStaticUi::VerifyVersions()
{
    KsSensorBase* sensor = mUi->GetSensor();
    if (!sensor->IsVerifyVersions())
        return true;

    unsigned firmware = 0;
    // A missing property or one of another type gives null here, and the text property is used
    // instead.
    auto* numeric = dynamic_cast<KestroCore::KsIntegerProperty*>(sensor->FindProperty(kFirmwareVersionId));
    bool numericValued = false;
    if (numeric != nullptr) {
        // The lock is held while both the count and the value are read.
        auto lock = numeric->Lock();
        if (numeric->Count() > 0) {
            firmware = static_cast<unsigned>(numeric->Value(0));
            numericValued = true;
        }
    }
    if (!numericValued) {
        auto* text = sensor->GetTextProperty(kFirmwareTextId);
        auto lock = text->Lock();
        firmware = LastVersionPiece(text->Value(0));
    }
    // The top two bits are cleared before any comparison; example: 0xC123 becomes 0x0123.
    firmware &= ~0xC000u;

    // The firmware is compared with the supported version of software type 1.
    const unsigned supported = sensor->GetSupportedVersion(1);

    bool hasCarrier = false;
    unsigned carrier = 0;
    // The carrier check applies only when this property exists and holds a value.
    if (KestroCore::KsProperty* property = sensor->FindProperty(kCarrierFirmwareTextId)) {
        auto lock = property->Lock();
        if (property->Count() > 0) {
            hasCarrier = true;
            carrier = LastVersionPiece(property->GetStringValue(0));
        }
    }

    // Checked before the newer-firmware question, so such firmware is never asked about. Example:
    // 0xA05 warns and connects.
    if (firmware >= kNonStandardFirmware) {
        TxMessageBox::ShowWarning(mHost, tr("The device you are connecting to has a non-standard firmware version.") +
                                             QLatin1Char('\n') +
                                             tr("Contact technical support if you encounter problems."));
        return true;
    }
    // Example: firmware 0x120 against supported 0x110 asks; declining disconnects the sensor and
    // returns false.
    if (firmware > supported) {
        const QString question = tr("The device you are connecting to has a more recent firmware") +
                                 QLatin1Char('\n') +
                                 tr("version than the configuration software on your computer.") +
                                 QStringLiteral("\n\n") + tr("Do you still want to connect?");
        if (TxMessageBox::Question(mHost, question))
            return true;
        sensor->Disconnect();
        return false;
    }
    // Older carrier firmware runs the sensor plugin's updater for the carrier software type.
    if (hasCarrier && carrier < sensor->GetSupportedVersion(kCarrierSoftwareType)) {
        std::unique_ptr<TxDialog> updater(sensor->CreateExternalUpdater(kCarrierSoftwareType));
        if (!updater) {
            // Without an updater the operator keeps working with the old
            // carrier firmware.
            sensor->AddErrorLog(tr("The carrier firmware is older than supported and no updater is available."));
            return true;
        }
        {
            // The carrier board resets with its new firmware: a status poll
            // that fails meanwhile is no lost connection. A device gone
            // meanwhile is disconnected once the update is over, however it
            // ends.
            sensor->DisableDisconnectedSignal();
            // The guard re-enables the signal when the scope ends, also when exec throws.
            const auto expected = qScopeGuard([sensor]() { sensor->EnableDisconnectedSignal(); });
            updater->exec();
            // The updater is destroyed inside the scope, so this happens before the signal is
            // enabled again.
            updater.reset();
        }
        KestroConnection::KsConnection* connection = sensor->GetSDKSensor()->GetConnection();
        // A missing or closed connection after the update returns false, so Setup is not run.
        if (connection == nullptr || !connection->IsConnected())
            return false;
    }
    return true;
}

// ---- Replay and the serial-port viewer ---------------------------------------------------

void KsStaticUi::MIFileReplayTriggered(bool aChecked)
{
    // The first trigger opens the player; a later trigger that unchecks closes it; a checked
    // trigger while it is open does nothing.
    if (!mRecordPlayerForm) {
        mRecordPlayerForm = std::make_unique<KsRecordPlayerForm>(mHost);
        KsRecordPlayerForm* form = mRecordPlayerForm.get();
        connect(form, &KsDockWidget::Closed, this, &KsStaticUi::RPFormClosed);
        form->setObjectName(QString::number(form->PermanentId()));
        form->setFloating(true);
        // The dock deletes itself when closed, which is why RPFormClosed releases the pointer
        // instead of resetting it.
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->show();
        UpdateControls();
    } else if (!aChecked) {
        // Closing emits Closed, and RPFormClosed then clears the pointer.
        mRecordPlayerForm->close();
    }
}

void KsStaticUi::RPFormClosed(KsDockWidget* aDock)
{
    // Closed signals of other docks are ignored.
    if (aDock != mRecordPlayerForm.get())
        return;
    // The closing dock deletes itself once its close event is over. Its
    // replayed sensor's controller goes now, before the record player.
    mRecordPlayerForm.release();
    mUi.reset();
    // Re-enables Connect now that no record player is open.
    UpdateControls();
}

void KsStaticUi::MISerialPortViewerTriggered()
{
    // The View action toggles: a second trigger closes the open viewer through SPFormClosed.
    if (mSerialPortForm) {
        mSerialPortForm->close();
        return;
    }
    mSerialPortForm = std::make_unique<KsSerialPortForm>(nullptr, mHost);
    KsSerialPortForm* form = mSerialPortForm.get();
    connect(form, &KsDockWidget::Closed, this, &KsStaticUi::SPFormClosed);
    form->setFloating(true);
    // Self-deleting on close, so SPFormClosed releases the pointer rather than deleting it.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->SetAssociatedAction(0, mSerialPortViewerAction.get());
    form->show();
    UpdateControls();
}

void KsStaticUi::SPFormClosed(KsDockWidget* aDock)
{
    if (aDock != mSerialPortForm.get())
        return;
    // The closing dock deletes itself once its close event is over.
    mSerialPortForm.release();
    UpdateControls();
}

void KsStaticUi::MIHelpUserGuideTriggered()
{
    // Without a sensor every registered guide is offered.
    uint16_t deviceType = 0;
    if (mUi) {
        try {
            // A failure to read the device type is logged and also leaves 0.
            auto* property = mUi->GetSensor()->GetIntProperty(kDeviceTypeId);
            auto lock = property->Lock();
            // The property value is cut to 16 bits for the guide lookup.
            deviceType = static_cast<uint16_t>(property->Value(0));
        } catch (const std::exception& e) {
            TxErrorLogForm::LogError(e, QString());
        }
    }
    KsDocumentManager::ShowUserGuide(deviceType, mHost);
}

void KsStaticUi::UpdateControls()
{
    // Replay needs no controller and Connect needs no record player, so the two commands exclude
    // each other.
    mReplayAction.setEnabled(!mUi);
    mReplayAction.setChecked(mRecordPlayerForm != nullptr);
    mConnectAction.setEnabled(!mRecordPlayerForm);

    // An empty View menu is removed; AddViewAction creates it again when needed.
    if (mViewMenu && mViewMenu->actions().isEmpty()) {
        delete mViewMenu;
        mViewMenu = nullptr;
    }

    if (!mUi) {
        mConnectAction.setIcon(mConnectIcon);
        mConnectAction.setText(tr("Connect"));
        // While the record player is open the status and title are left as they are.
        if (!mRecordPlayerForm) {
            SetConnectionStatus(tr("Not connected"));
            mHost->SetWindowTitleSuffix(QString());
        }
    } else {
        mConnectAction.setIcon(mDisconnectIcon);
        mConnectAction.setText(tr("Disconnect"));
        mHost->SetWindowTitleSuffix(mUi->GetSensor()->GetSensorTypeName());
        SetConnectionStatus(mUi->GetSensor()->GetSensorName());
    }

    // Created once, on the first call; adding it creates the View menu, which keeps this action
    // unless RemoveViewAction takes it out.
    if (!mSerialPortViewerAction) {
        mSerialPortViewerAction = std::make_unique<QAction>(tr("Serial Port Viewer"));
        mSerialPortViewerAction->setCheckable(true);
        AddViewAction(mSerialPortViewerAction.get());
        connect(mSerialPortViewerAction.get(), &QAction::triggered, this, &KsStaticUi::MISerialPortViewerTriggered);
    }

    // Repeats the constructor's check, because the lines above enable the actions again.
    if (KsConnectionBaseV2::GetTypeCount() == 0) {
        mConnectAction.setEnabled(false);
        mReplayAction.setEnabled(false);
    }
}

void KsStaticUi::LoadRecordPreference()
{
    QSettings settings;
    settings.beginGroup(QLatin1String(sRecordingGroup));
    mLoggingDirectory = settings.value(QLatin1String(LogDirKey), DefaultDirectory()).toString();
    mRecordingDirectory = settings.value(QLatin1String(RecordDirKey), DefaultDirectory()).toString();
    mRecordDebug = settings.value(QLatin1String(RecordDebugKey), false).toBool();
    // ReadLimit replaces a stored 0 or non-number with the default.
    mMaxRecordSizeMb = ReadLimit(settings, RecordMaxSizeKey, sDefaultMaxRecordSizeMb);
    mMaxRecordTimeMin = ReadLimit(settings, RecordMaxTimeKey, sDefaultMaxRecordTimeMin);
    // An unknown record type would leave the preferences page without a
    // checked type; it counts as binary.
    const unsigned type = settings.value(QLatin1String(RecordTypeKey), 0).toUInt();
    // Example: a stored 7 loads as binary.
    mRecordType = type == eJsonLine ? eJsonLine : eBinary;
}

void KsStaticUi::CreateRecordingAndLoggingPreferences(TxPreferencesDialog* aForm)
{
    // UniqueConnection keeps a repeated Open for the same dialog from connecting the slot a second
    // time.
    connect(aForm, &TxPreferencesDialog::Closed, this, &KsStaticUi::PreferencesDialogClosed, Qt::UniqueConnection);

    // Page "Recorder".
    auto* recorderPage = new QWidget();
    auto* grid = new QGridLayout(recorderPage);
    grid->addWidget(new QLabel(tr("Destination folder:"), recorderPage), 0, 0, 1, 2);
    // The edits, spin boxes, check box and button group are kept in members so
    // PreferencesDialogClosed can read them.
    mRecordingDirectoryEdit = new QLineEdit(recorderPage);
    auto* recordingBrowse = new QPushButton(tr("Browse"), recorderPage);
    ConnectBrowse(recordingBrowse, mRecordingDirectoryEdit);
    grid->addWidget(mRecordingDirectoryEdit, 1, 0);
    grid->addWidget(recordingBrowse, 1, 1);

    grid->addWidget(new QLabel(tr("Maximum file size (MB):"), recorderPage), 2, 0);
    mMaxRecordSizeSpin = new QSpinBox(recorderPage);
    mMaxRecordSizeSpin->setRange(MinRecordSizeMb, MaxRecordSizeMb);
    grid->addWidget(mMaxRecordSizeSpin, 2, 1);

    grid->addWidget(new QLabel(tr("Maximum record time (minutes):"), recorderPage), 3, 0);
    mMaxRecordTimeSpin = new QSpinBox(recorderPage);
    mMaxRecordTimeSpin->setRange(MinRecordTimeMin, MaxRecordTimeMin);
    grid->addWidget(mMaxRecordTimeSpin, 3, 1);

    auto* typeBox = new QGroupBox(tr("Record type"), recorderPage);
    auto* typeLayout = new QVBoxLayout(typeBox);
    // The button group is a child of the page, so it is destroyed with the page.
    mRecordTypeGroup = new QButtonGroup(recorderPage);
    mRecordTypeGroup->setExclusive(true);
    auto* binaryButton = new QRadioButton(tr("txl (binary)"), typeBox);
    mRecordDebugCheck = new QCheckBox(tr("Record debug information"), typeBox);
    auto* jsonLineButton = new QRadioButton(tr("kjr (text)"), typeBox);
    // The button ids are the record-type values, so checkedId maps straight back to mRecordType.
    mRecordTypeGroup->addButton(binaryButton, eBinary);
    mRecordTypeGroup->addButton(jsonLineButton, eJsonLine);
    typeLayout->addWidget(binaryButton);
    typeLayout->addWidget(mRecordDebugCheck);
    typeLayout->addWidget(jsonLineButton);
    grid->addWidget(typeBox, 4, 0, 1, 2);

    grid->addItem(new QSpacerItem(1, 1), 5, 0, 1, 2);
    // The stretched spacer row keeps the controls at the top of the page.
    grid->setRowStretch(5, 1000);

    // Debug information exists only in binary records.
    QCheckBox* debugCheck = mRecordDebugCheck;
    // Connected before the initial check below, so the check box starts in the right state; when
    // the text button is checked, both toggles disable it.
    connect(mRecordTypeGroup, &QButtonGroup::idToggled, debugCheck, [debugCheck](int aId, bool aChecked) {
        debugCheck->setEnabled(aId == eBinary && aChecked);
    });

    // mRecordType is only ever binary or text, so button() returns one of the two buttons just
    // added.
    mRecordTypeGroup->button(mRecordType)->setChecked(true);
    mRecordingDirectoryEdit->setText(QDir::toNativeSeparators(mRecordingDirectory));
    // Values outside the spin range are clamped here and saved that way if the dialog is accepted.
    mMaxRecordSizeSpin->setValue(static_cast<int>(mMaxRecordSizeMb));
    mRecordDebugCheck->setChecked(mRecordDebug);
    mMaxRecordTimeSpin->setValue(static_cast<int>(mMaxRecordTimeMin));
    aForm->AddPage(tr("Recording"), tr("Recorder"), recorderPage);

    // Page "Data Logging".
    auto* loggingPage = new QWidget();
    auto* loggingLayout = new QVBoxLayout(loggingPage);
    loggingLayout->addWidget(new QLabel(tr("Destination folder:"), loggingPage));
    auto* folderLayout = new QHBoxLayout();
    mLoggingDirectoryEdit = new QLineEdit(loggingPage);
    auto* loggingBrowse = new QPushButton(tr("Browse"), loggingPage);
    ConnectBrowse(loggingBrowse, mLoggingDirectoryEdit);
    folderLayout->addWidget(mLoggingDirectoryEdit);
    folderLayout->addWidget(loggingBrowse);
    loggingLayout->addLayout(folderLayout);
    loggingLayout->addStretch(100);
    mLoggingDirectoryEdit->setText(QDir::toNativeSeparators(mLoggingDirectory));
    aForm->AddPage(tr("Recording"), tr("Data Logging"), loggingPage);
}

void KsStaticUi::PreferencesDialogClosed(bool aCancel)
{
    // A null group means the pages were never built, so there is nothing to read.
    if (aCancel || !mRecordTypeGroup) {
        return;
    }
    // Folders are stored with forward slashes and shown with the platform's separators.
    mLoggingDirectory = QDir::fromNativeSeparators(mLoggingDirectoryEdit->text());
    mRecordingDirectory = QDir::fromNativeSeparators(mRecordingDirectoryEdit->text());
    mRecordDebug = mRecordDebugCheck->isChecked();
    // The spin boxes keep both limits inside their ranges, so saved limits are never 0.
    mMaxRecordSizeMb = static_cast<uint32_t>(mMaxRecordSizeSpin->value());
    mMaxRecordTimeMin = static_cast<uint32_t>(mMaxRecordTimeSpin->value());
    mRecordType = mRecordTypeGroup->checkedId() == eJsonLine ? eJsonLine : eBinary;

    QSettings settings;
    settings.beginGroup(QLatin1String(sRecordingGroup));
    settings.setValue(QLatin1String(LogDirKey), mLoggingDirectory);
    settings.setValue(QLatin1String(RecordDirKey), mRecordingDirectory);
    settings.setValue(QLatin1String(RecordDebugKey), mRecordDebug);
    settings.setValue(QLatin1String(RecordMaxSizeKey), mMaxRecordSizeMb);
    settings.setValue(QLatin1String(RecordMaxTimeKey), mMaxRecordTimeMin);
    // Saved as an int; LoadRecordPreference reads it back with toUInt.
    settings.setValue(QLatin1String(RecordTypeKey), static_cast<int>(mRecordType));
}

#include "ui/core/KsStaticUi.h"

#include "ui/core/KsConnectionBaseV2.h"
#include "ui/core/KsDocumentManager.h"
#include "ui/core/KsHost.h"

#include "dialogs/TxDialog.h"
#include "dialogs/TxPreferenceSignaler.h"
#include "dialogs/TxPreferencesDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

const char* const LogDirKey = "SETTINGS_LOGDIR";
const char* const RecordDirKey = "SETTINGS_RECORDDIR";
const char* const RecordDebugKey = "SETTINGS_RECORDDEBUG";
const char* const RecordMaxSizeKey = "SETTINGS_RECORDMAXSIZE";
const char* const RecordMaxTimeKey = "SETTINGS_RECORDMAXTIME";
const char* const RecordTypeKey = "SETTINGS_RECORDTYPE";
// The data folder of the user: the home folder's "Data".
QString DefaultDirectory()
{
    return QDir::homePath() + QStringLiteral("/Data");
}

constexpr int MinRecordSizeMb = 10;
constexpr int MaxRecordSizeMb = 10000;
constexpr int MinRecordTimeMin = 1;
constexpr int MaxRecordTimeMin = 14400;

// A limit stored as 0 or as something that is no number would end every
// recording at the first tick; such a value counts as the default.
unsigned ReadLimit(const QSettings& aSettings, const char* aKey, unsigned aDefault)
{
    bool ok = false;
    const unsigned value = aSettings.value(QLatin1String(aKey), aDefault).toUInt(&ok);
    return ok && value > 0 ? value : aDefault;
}

// Fills the line edit with a folder the operator picks.
void ConnectBrowse(QPushButton* aButton, QLineEdit* aEdit)
{
    QObject::connect(aButton, &QPushButton::clicked, aEdit, [aEdit]() {
        const QString folder = QFileDialog::getExistingDirectory(nullptr, QString(), QString(),
                                                                 QFileDialog::ShowDirsOnly);
        if (!folder.isEmpty()) {
            aEdit->setText(QDir::toNativeSeparators(folder));
        }
    });
}

} // namespace

KsStaticUi* KsStaticUi::sSingleton = nullptr;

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
    mReplayAction.setCheckable(true);
    mHost->AddFileMenuAction(&mReplayAction);
    mHost->AddHelpMenuAction(&mUserGuideAction);
    mDeviceMenu->addAction(&mConnectAction);
    mHost->AddToolBarAction(&mConnectAction);
    mHost->AddStatusBarWidget(mConnectionStatus);

    connect(mHost, &KsHost::Tick, this, &KsStaticUi::HostTick);
    connect(mHost, &KsHost::QuitRequested, this, &KsStaticUi::HostQuitRequested);
    connect(&mUserGuideAction, &QAction::triggered, this, &KsStaticUi::MIHelpUserGuideTriggered);
    if (TxPreferenceSignaler* signaler = TxPreferencesDialog::Signaler()) {
        connect(signaler, &TxPreferenceSignaler::Open, this, &KsStaticUi::CreateRecordingAndLoggingPreferences);
    }

    LoadRecordPreference();

    if (KsConnectionBaseV2::GetTypeCount() == 0) {
        mConnectAction.setEnabled(false);
        mReplayAction.setEnabled(false);
    }
}

KsStaticUi::~KsStaticUi()
{
    // Destroying the actions takes them out of the host's menus and tool bar.
    delete mConnectionStatus.data();
}

bool KsStaticUi::Initialize(KsHost* aHost)
{
    if (sSingleton) {
        sSingleton->UpdateControls();
        return false;
    }
    sSingleton = new KsStaticUi(aHost);
    return true;
}

void KsStaticUi::Shutdown()
{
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
    if (!sSingleton->mViewMenu) {
        sSingleton->mViewMenu = sSingleton->mHost->AddMenu(tr("View"));
    }
    sSingleton->mViewMenu->addAction(aAction);
}

void KsStaticUi::AddViewMenu(QMenu* aMenu)
{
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
        sSingleton->mConnectionStatus->setText(QLatin1Char(' ') + aStatus + QLatin1Char(' '));
    }
}

bool KsStaticUi::Connected() const
{
    // No sensor controller can be installed yet: connecting needs a
    // registered connection kind and the per-sensor controller.
    return false;
}

void KsStaticUi::DragAndDropOpenReplay(QString& aPath)
{
    // Replay needs the record player dock, which this build does not hold
    // yet; the record file is left alone.
    Q_UNUSED(aPath);
}

void KsStaticUi::MIHelpUserGuideTriggered()
{
    // Without a sensor every registered guide is offered.
    KsDocumentManager::ShowUserGuide(0, mHost);
}

void KsStaticUi::HostTick()
{
    if (mTeardownPending && TxDialog::ActiveCount() == 0) {
        mTeardownPending = false;
        Teardown();
    }
}

void KsStaticUi::HostQuitRequested(bool& aAccept)
{
    // Without a sensor controller there is nothing to ask: the flag stays.
    Q_UNUSED(aAccept);
}

void KsStaticUi::Teardown()
{
    emit UiChanged();
    UpdateControls();
}

void KsStaticUi::UpdateControls()
{
    mReplayAction.setEnabled(true);
    mReplayAction.setChecked(false);
    mConnectAction.setEnabled(true);

    if (mViewMenu && mViewMenu->actions().isEmpty()) {
        delete mViewMenu;
        mViewMenu = nullptr;
    }

    mConnectAction.setIcon(mConnectIcon);
    mConnectAction.setText(tr("Connect"));
    SetConnectionStatus(tr("Not connected"));
    mHost->SetWindowTitleSuffix(QString());

    if (!mSerialPortViewerAction) {
        mSerialPortViewerAction = std::make_unique<QAction>(tr("Serial Port Viewer"));
        mSerialPortViewerAction->setCheckable(true);
        AddViewAction(mSerialPortViewerAction.get());
    }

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
    mMaxRecordSizeMb = ReadLimit(settings, RecordMaxSizeKey, sDefaultMaxRecordSizeMb);
    mMaxRecordTimeMin = ReadLimit(settings, RecordMaxTimeKey, sDefaultMaxRecordTimeMin);
    // An unknown record type would leave the preferences page without a
    // checked type; it counts as binary.
    const unsigned type = settings.value(QLatin1String(RecordTypeKey), 0).toUInt();
    mRecordType = type == eJsonLine ? eJsonLine : eBinary;
}

void KsStaticUi::CreateRecordingAndLoggingPreferences(TxPreferencesDialog* aForm)
{
    connect(aForm, &TxPreferencesDialog::Closed, this, &KsStaticUi::PreferencesDialogClosed, Qt::UniqueConnection);

    // Page "Recorder".
    auto* recorderPage = new QWidget();
    auto* grid = new QGridLayout(recorderPage);
    grid->addWidget(new QLabel(tr("Destination folder:"), recorderPage), 0, 0, 1, 2);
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
    mRecordTypeGroup = new QButtonGroup(recorderPage);
    mRecordTypeGroup->setExclusive(true);
    auto* binaryButton = new QRadioButton(tr("txl (binary)"), typeBox);
    mRecordDebugCheck = new QCheckBox(tr("Record debug information"), typeBox);
    auto* jsonLineButton = new QRadioButton(tr("kjr (text)"), typeBox);
    mRecordTypeGroup->addButton(binaryButton, eBinary);
    mRecordTypeGroup->addButton(jsonLineButton, eJsonLine);
    typeLayout->addWidget(binaryButton);
    typeLayout->addWidget(mRecordDebugCheck);
    typeLayout->addWidget(jsonLineButton);
    grid->addWidget(typeBox, 4, 0, 1, 2);

    grid->addItem(new QSpacerItem(1, 1), 5, 0, 1, 2);
    grid->setRowStretch(5, 1000);

    // Debug information exists only in binary records.
    QCheckBox* debugCheck = mRecordDebugCheck;
    connect(mRecordTypeGroup, &QButtonGroup::idToggled, debugCheck, [debugCheck](int aId, bool aChecked) {
        debugCheck->setEnabled(aId == eBinary && aChecked);
    });

    mRecordTypeGroup->button(mRecordType)->setChecked(true);
    mRecordingDirectoryEdit->setText(QDir::toNativeSeparators(mRecordingDirectory));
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
    if (aCancel || !mRecordTypeGroup) {
        return;
    }
    mLoggingDirectory = QDir::fromNativeSeparators(mLoggingDirectoryEdit->text());
    mRecordingDirectory = QDir::fromNativeSeparators(mRecordingDirectoryEdit->text());
    mRecordDebug = mRecordDebugCheck->isChecked();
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
    settings.setValue(QLatin1String(RecordTypeKey), static_cast<int>(mRecordType));
}

#pragma once

#include "ui/core/KestroGlobal.h"

#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

class KsDockWidget;
class KsHost;
class KsRecordPlayerForm;
class KsSensorUi;
class KsSerialPortForm;
class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QMenu;
class QSpinBox;
class TxPreferencesDialog;

// The plugin-wide controller of the user interface, one per process from the
// plugin library's initialisation on. It owns what belongs to no single
// sensor: the "Device" and "View" menus, the Connect, Replay, User Guide and
// Serial Port Viewer actions, the connection-status label and the recording
// and logging preferences. Every plugin part reaches the host window through
// Host(). GUI thread only.
class KESTRO_EXPORT KsStaticUi : public QObject
{
    Q_OBJECT

public:
    enum eRecordTypes
    {
        eBinary = 0,   // .txl
        eJsonLine = 1, // .kjr
    };

    // Settings of the recording and logging preferences.
    static constexpr const char* sRecordingGroup = "SETTINGS_RECORDING";
    static constexpr unsigned sDefaultMaxRecordSizeMb = 500;
    static constexpr unsigned sDefaultMaxRecordTimeMin = 60;

    ~KsStaticUi() override;

    // Creates the controller with the host and returns true; when it exists
    // already, refreshes its controls and returns false.
    static bool Initialize(KsHost* aHost);
    // Deletes the controller when it exists.
    static void Shutdown();

    static KsStaticUi* Singleton();
    static KsHost* Host();
    // The current sensor controller, null when no sensor is connected or
    // replayed.
    static KsSensorUi* Ui();

    static void AddDeviceAction(QAction* aAction);
    static void AddDeviceMenu(QMenu* aMenu);
    // Creates the "View" menu on first use.
    static void AddViewAction(QAction* aAction);
    // Does nothing while the "View" menu does not exist.
    static void AddViewMenu(QMenu* aMenu);
    static void RemoveViewAction(QAction* aAction);
    // The label shows the text between two blanks.
    static void SetConnectionStatus(const QString& aStatus);

    // True while a sensor controller exists.
    bool Connected() const;
    // Shows the current sensor's name as the connection status.
    void RefreshDeviceName();
    // Opens the replay dock with a record file (dropped on the host window or
    // named on its command line).
    void DragAndDropOpenReplay(QString& aPath);

    QString GetLoggingDirectory() const { return mLoggingDirectory; }
    QString GetRecordingDirectory() const { return mRecordingDirectory; }
    bool IsRecordingDebug() const { return mRecordDebug; }
    unsigned GetMaxRecordSizeMb() const { return mMaxRecordSizeMb; }
    unsigned GetMaxRecordTimeMin() const { return mMaxRecordTimeMin; }
    eRecordTypes GetRecordType() const { return mRecordType; }

    static KsStaticUi* sSingleton;

signals:
    // A sensor controller was installed by a connection or removed by a teardown.
    void UiChanged();

private:
    // The replay dock installs and removes the controller of a replayed
    // sensor itself.
    friend class KsRecordPlayerForm;

    explicit KsStaticUi(KsHost* aHost);

    void MIConnectTriggered(bool aForce);
    void MIFileReplayTriggered(bool aChecked);
    void MIHelpUserGuideTriggered();
    void MISerialPortViewerTriggered();
    void HostTick();
    void HostQuitRequested(bool& aAccept);
    void UiDisconnected();
    void RPFormClosed(KsDockWidget* aDock);
    void SPFormClosed(KsDockWidget* aDock);
    void CreateRecordingAndLoggingPreferences(TxPreferencesDialog* aForm);
    void PreferencesDialogClosed(bool aCancel);

    // Deletes the controller, now or (while TxDialog::ModalWorkActive) at
    // the first host tick after the last nested event loop ended.
    void FinishPendingTeardown();
    void Teardown();
    // The operator's report of a lost connection: an error-log row now, a
    // message box once the controller is torn down (ShowLostConnection).
    // Empty when the current sensor's connection was not lost.
    QString LostConnectionText() const;
    void ShowLostConnection(const QString& aText);
    void UpdateControls();
    bool CanDisconnect(const QString& aActionText);
    bool VerifyVersions();
    void LoadRecordPreference();

    QIcon mConnectIcon;
    QIcon mDisconnectIcon;
    QMenu* mDeviceMenu = nullptr;
    QMenu* mViewMenu = nullptr;
    QAction mReplayAction;
    QAction mConnectAction;
    QAction mUserGuideAction;
    std::unique_ptr<QAction> mSerialPortViewerAction;

    QString mLoggingDirectory;
    QString mRecordingDirectory;
    bool mRecordDebug = false;
    uint32_t mMaxRecordSizeMb = sDefaultMaxRecordSizeMb;
    uint32_t mMaxRecordTimeMin = sDefaultMaxRecordTimeMin;
    eRecordTypes mRecordType = eBinary;
    QLineEdit* mLoggingDirectoryEdit = nullptr;
    QLineEdit* mRecordingDirectoryEdit = nullptr;
    QSpinBox* mMaxRecordSizeSpin = nullptr;
    QSpinBox* mMaxRecordTimeSpin = nullptr;
    QCheckBox* mRecordDebugCheck = nullptr;
    QButtonGroup* mRecordTypeGroup = nullptr;

    // Placed in the host's status bar, which takes it as a child; deleted here
    // only while the host has not deleted it with its window.
    QPointer<QLabel> mConnectionStatus;
    KsHost* mHost = nullptr;
    bool mTeardownPending = false;
    // The lost-connection message shown after the pending teardown.
    QString mPendingLostConnection;
    std::unique_ptr<KsSensorUi> mUi;
    std::unique_ptr<KsRecordPlayerForm> mRecordPlayerForm;
    std::unique_ptr<KsSerialPortForm> mSerialPortForm;
};

#pragma once

#include "ui/core/KestroGlobal.h"

#include "private/KsPrvSensor.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

class KsDockWidget;
class KsKCRecordStrategy;
class KsSensorBase;
class QAction;
class QLabel;
class QMenu;

// The user-interface controller of the one sensor that is connected or
// replayed. It owns the sensor's model, puts the sensor's menus, actions and
// status labels into the host window, runs Apply, Undo and Reset, blinks a
// warning while the configuration differs from the device's, and opens,
// closes and arranges the sensor's dock windows by window id:
//   1 device state, 2 debug, 3 waveform traces, 4 raw detections,
//   7 2D channel matrix, 8 3D view; sensor plugins may add ids of their own
//   by overriding RequestWindow.
// Sensor plugins derive one controller per sensor type; KsStaticUi owns the
// current one, and never deletes it while a nested event loop runs (the
// dialog of a command of the controller may have started it). A command
// that waited for the operator in a dialog goes on only while the sensor is
// still connected: a sensor lost meanwhile is reported, and the controller
// torn down, once the dialog is closed. GUI thread only.
class KESTRO_EXPORT KsSensorUi : public QObject
{
    Q_OBJECT

public:
    // Takes the sensor model.
    explicit KsSensorUi(KsSensorBase* aSensor);
    ~KsSensorUi() override;

    KsSensorUi(const KsSensorUi&) = delete;
    KsSensorUi& operator=(const KsSensorUi&) = delete;

    // Called once, after a connection or when a replay starts: refreshes the
    // controls and starts the modified-configuration warning.
    virtual void Setup();

    KsSensorBase* GetSensor() { return mSensor.get(); }
    const KsSensorBase* GetSensor() const { return mSensor.get(); }

    // The open window of the window id, null when none is open.
    KsDockWidget* GetWindowUi(unsigned aWindowId);

    // The arrangement of the open windows, per sensor type.
    void SaveLayout();
    void RestoreLayout();

    // The file dialogs of the configuration-file commands: (save, parent,
    // filter) -> chosen path, empty when cancelled. Tests replace it; an
    // empty function restores the standard dialogs.
    using FileDialog = std::function<QString(bool aSave, QWidget* aParent, const QString& aFilter)>;
    static void SetFileDialog(FileDialog aDialog);

    // Settings of the layout: group GetSensorTypeName(), then these.
    static constexpr const char* sLayoutGroup = "Layout";
    static constexpr const char* sWindowsArray = "Windows";

signals:
    void Disconnected();
    void WindowRequested(int aId);

protected:
    // Trace kind (one data-mask bit of the private sensor) -> the action that
    // toggles it in the trace window; the map does not own the actions.
    virtual std::unordered_map<uint64_t, QAction*> GetTraceActions() = 0;
    virtual void ManageTraceWindow(KestroDevice::KsPrvSensor::ePrvDataMask aFlags);
    // Starts a recording without stop condition, or stops the one running.
    virtual void MIFileRecordTriggered();
    // Starts a recording with the stop condition the operator chooses.
    void MIAdvancedRecordingTriggered();
    virtual QList<uchar> GetSoftwareTypes() const;
    virtual void UpdateControls();
    virtual void PreferencesDialogClosed(bool aCancel);
    virtual unsigned GetUpdateUptions();
    // Opens the window of the id, or closes it when it is open. Returns the
    // dock id of a newly opened window, else 0.
    virtual int RequestWindow(unsigned aId, unsigned aFlags);

    // Sorted: inserted before the first action whose text compares greater
    // (case-sensitive), else appended.
    void AddActionAction(QAction* aAction, bool aSorted);
    void AddConfigurationAction(QAction* aAction);
    void AddConfigurationMenu(QMenu* aMenu);
    void SetUpdateMenuInvisible();
    std::unordered_map<int, int>* GetDockIds() { return &mDockIds; }

    // Keeps the window among the open ones, checks its action under aKey,
    // names it by its window id and shows it floating; it deletes itself
    // when closed.
    void AddFloatingWindow(KsDockWidget* aDock, unsigned aKey);
    // Closes the open window with the dock id; false when there is none.
    bool CloseWindow(int aDockId);
    KsDockWidget* FindWindowUi(int aDockId);

    // The dock id last opened for the window id (0 when none).
    int DockIdOf(unsigned aWindowId) { return mDockIds[static_cast<int>(aWindowId)]; }
    // Whether the host's viewer setting offers the 2D matrix or the 3D viewer.
    static bool Is2DMatrixOffered();
    static bool Is3DViewerOffered();

    QAction* mStateAction = nullptr;
    QAction* mLoadConfigurationAction = nullptr;
    QAction* mSaveConfigurationAction = nullptr;
    QAction* m3DViewerAction = nullptr;
    QAction* m2DMatrixViewerAction = nullptr;
    QAction* mRecordAction = nullptr;
    QAction* mLogAction = nullptr;
    QAction* mAdvancedRecordingAction = nullptr;
    QAction* mDebugAction = nullptr;
    QAction* mRawDetectionsAction = nullptr;
    QAction* mResetAction = nullptr;
    QAction* mUpdateAction = nullptr;
    QAction* mApplyAction = nullptr;
    QAction* mUndoAction = nullptr;
    std::unique_ptr<QMenu> mConfigurationMenu;
    std::unique_ptr<QMenu> mActionMenu;
    // Placed in the host's status bar, which becomes their parent.
    QPointer<QLabel> mRecordLabel;
    QPointer<QLabel> mLogLabel;
    std::unique_ptr<QAction> mToolBarSeparator;

private:
    void Apply();
    void Undo();
    void Reset();
    void HostTick();
    void BlinkStep();
    // Connects the strategy's stop to the record command and starts.
    void StartLimitedRecording(std::unique_ptr<KsKCRecordStrategy> aStrategy);
    // A new file when the current one passed the size or time limit; it
    // keeps what remains of the operator's stop condition.
    void SplitRecording();
    // Update: the choice of software part and file, then the sensor
    // plugin's updater followed in the code update dialog.
    void ActionUpdate();
    void MIFileSaveConfigTriggered();
    void MIFileLoadConfigTriggered();
    // Stops the data logging that runs, or starts it.
    void MIFileLogTriggered();
    // The logging half of the host tick; a logger whose file refused a
    // write is stopped and its failure shown.
    void LoggingTick();
    // A recording the model stopped on a failure: the record label and
    // action return to idle and the failure is shown.
    void RecordingFailed(const QString& aText);
    // An error box for the text once the events pending now are handled.
    void ShowErrorLater(const QString& aText);
    static QString ConfigFileFilter();
    static FileDialog& FileDialogHook();
    // A window command of an action: failures are logged and shown.
    void RunWindowCommand(unsigned aId);
    // Reports a failure of an operator command in the error log and a box.
    static void ReportFailure(const std::exception& aException);

    std::unique_ptr<KsSensorBase> mSensor;
    std::unordered_map<int, KsDockWidget*> mDocks;
    std::unordered_map<int, int> mDockIds;
    QPointer<QLabel> mWarningLabel;
    bool mBlinkFailed = false;
};

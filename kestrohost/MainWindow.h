#pragma once

#include "ui/core/KsHost.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QTimer>

#include <memory>

class KsPluginManager;
class QMenu;
class QMimeData;
class QToolBar;
class TxPreferencesDialog;

// The host program's only main window. It gives the plugin libraries the host
// operations of KsHost (menus, tool bar "Main", status bar, window title),
// owns the plugin manager that loads and initialises them while the window is
// built, drives the user interface with a 500 ms Tick, opens the preferences
// dialog in two phases, shows the plugin manager window and the about box,
// opens record files dropped on it, and on close lets the plugins veto, saves
// its geometry when asked to and unloads the plugins.
class MainWindow : public KsHost
{
    Q_OBJECT

public:
    // Settings group of the window and its keys.
    static constexpr const char* SettingsGroup = "MainWindow";
    static constexpr const char* RestoreGeometryKey = "RestoreGeomtry";
    static constexpr const char* RestoreLayoutKey = "RestoreLayout";
    static constexpr const char* GeometryKey = "Geometry";
    static constexpr const char* DockingKey = "Docking_Enable";
    static constexpr int TickInterval = 500;

    // aPluginFolder: the folder the plugin manager lists (empty: the program folder).
    explicit MainWindow(const QString& aPluginFolder = QString());
    ~MainWindow() override;

    KsPluginManager* PluginManager() const;

    bool RestoreLayoutEnabled() override;
    void SetWindowTitleSuffix(const QString& aSuffix) override;
    void AddToolBarAction(QAction* aAction) override;
    QAction* AddToolBarSeparator() override;
    QMenu* AddMenu(const QString& aTitle) override;
    void AddFileMenuAction(QAction* aAction) override;
    void AddSettingsMenuAction(QAction* aAction) override;
    void AddHelpMenuAction(QAction* aAction) override;
    void AddStatusBarWidget(QWidget* aWidget) override;
    void AddStatusBarPermanentWidget(QWidget* aWidget) override;
    void RemoveStatusBarWidget(QWidget* aWidget) override;

    // The local path of a record file (ending ".txl" or ".kjr") carried by
    // dragged data as its first URL; empty for anything else.
    static QString RecordFileFromMimeData(const QMimeData* aData);

protected:
    void closeEvent(QCloseEvent* aEvent) override;
    void dragEnterEvent(QDragEnterEvent* aEvent) override;
    void dropEvent(QDropEvent* aEvent) override;

private slots:
    void MISettingsPreferencesTriggered();
    void TimerTimeout();
    void PreferencesDialogOpen(TxPreferencesDialog* aDialog);
    void PreferencesDialogClosed(bool aCancel);

private:
    void OpenAbout();
    void OpenPluginManager();
    // A record file that may be opened now (no sensor connected), else empty.
    QString AcceptableRecordFile(const QMimeData* aData) const;

    QToolBar* mToolBar = nullptr;
    QMenu* mFileMenu = nullptr;
    QMenu* mSettingsMenu = nullptr;
    QMenu* mHelpMenu = nullptr;
    QAction mQuitAction;
    QAction mPreferencesAction;
    QAction mAboutAction;
    QTimer mTimer;
    int mPreferencesPending = 0;
    std::unique_ptr<KsPluginManager> mPluginManager;
    bool mRestoreGeometry = false;
    bool mRestoreLayout = false;
    std::unique_ptr<TxPreferencesDialog> mPendingDialog;
    // The controls of the host's page while a preferences dialog exists; the
    // dialog owns them (and may go without emitting Closed).
    QPointer<QCheckBox> mRestoreGeometryBox;
    QPointer<QCheckBox> mRestoreLayoutBox;
    QPointer<QCheckBox> mDockingBox;
    QPointer<QComboBox> mLanguageBox;
    QPointer<QComboBox> mViewer3DBox;
};

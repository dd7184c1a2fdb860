/*
 * Main window of the host, which plugins extend through its Add* methods: these place plugin
 * actions, menus and status-bar widgets around the fixed File, Settings and Help entries. Its
 * timer emits Tick at a fixed interval. The preferences dialog runs in two phases: a trigger
 * builds it, letting components add pages through the signaler (PreferencesDialogOpen adds the
 * General page), and the next tick or trigger runs it. PreferencesDialogClosed stores the General
 * choices in QSettings. Closing asks QuitRequested receivers for consent, saves the geometry and
 * unloads the plugins, and dropping a .txl or .kjr file while not connected opens it as a replay.
 */
#include "MainWindow.h"

#include "KhAboutForm.h"
#include "KhApplication.h"
#include "ui/core/KsDefault3DViewer.h"

#include "dialogs/TxMessageBox.h"
#include "dialogs/TxPreferenceSignaler.h"
#include "dialogs/TxPreferencesDialog.h"
#include "errorlog/TxErrorLogForm.h"
#include "ui/core/KsPluginManager.h"
// The plugin manager window belongs to the plugin core; until it is part of
// the build (see CMakeLists.txt) the Plugin Manager action stays disabled.
#ifdef KH_HAS_PLUGIN_MANAGER_FORM
#include "ui/core/KsPluginManagerForm.h"
#endif
#include "ui/core/KsStaticUi.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSettings>
#include <QSpacerItem>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>

#include <exception>

MainWindow::MainWindow(const QString& aPluginFolder)
    : KsHost(nullptr)
    , mQuitAction(tr("Quit"), this)
    , mPreferencesAction(tr("Preferences"), this)
    , mAboutAction(tr("About"), this)
{
    setAcceptDrops(true);
    SetWindowTitleSuffix(QString());

    mFileMenu = menuBar()->addMenu(tr("File"));
    mSettingsMenu = menuBar()->addMenu(tr("Settings"));
    mHelpMenu = menuBar()->addMenu(tr("Help"));
    mFileMenu->addAction(&mQuitAction);
    mSettingsMenu->addAction(&mPreferencesAction);
    // The action is always listed in the Help menu; it is enabled and opens a form only when
    // KH_HAS_PLUGIN_MANAGER_FORM is defined.
    auto* pluginManagerAction = new QAction(tr("Plugin Manager"), this);
#ifndef KH_HAS_PLUGIN_MANAGER_FORM
    pluginManagerAction->setEnabled(false);
#endif
    mHelpMenu->addAction(pluginManagerAction);
    mHelpMenu->addAction(&mAboutAction);

    mToolBar = addToolBar(QStringLiteral("Main"));
    mToolBar->setIconSize(QSize(32, 32));
    // QMainWindow state saving identifies a toolbar by its object name, here "Main".
    mToolBar->setObjectName(mToolBar->windowTitle());

    statusBar()->setSizeGripEnabled(false);

    // Plugins connect to the signaler while they are initialised.
    TxPreferencesDialog::Initialize();

    connect(&mQuitAction, &QAction::triggered, this, &QWidget::close);
    connect(&mPreferencesAction, &QAction::triggered, this, &MainWindow::MISettingsPreferencesTriggered);
    connect(&mAboutAction, &QAction::triggered, this, &MainWindow::OpenAbout);
    // The action itself is the connection's context, so the connection ends when the action is
    // destroyed.
    connect(pluginManagerAction, &QAction::triggered, pluginManagerAction, [this] { OpenPluginManager(); },
            Qt::DirectConnection);
    connect(TxPreferencesDialog::Signaler(), &TxPreferenceSignaler::Open, this, &MainWindow::PreferencesDialogOpen);

    // Created after the menus, toolbar and preference signaler exist, with this window as its
    // host.
    mPluginManager = std::make_unique<KsPluginManager>(this, aPluginFolder);

    QSettings settings;
    settings.beginGroup(QLatin1String(SettingsGroup));
    // Both options are off when they were never saved.
    mRestoreGeometry = settings.value(QLatin1String(RestoreGeometryKey), false).toBool();
    mRestoreLayout = settings.value(QLatin1String(RestoreLayoutKey), false).toBool();
    if (mRestoreGeometry) {
        restoreGeometry(settings.value(QLatin1String(GeometryKey), QByteArray()).toByteArray());
    } else {
        // Without a saved geometry, the central area gets 640 x 480 and the status bar, menu bar
        // and toolbar heights are added. With heights 20, 22 and 40 the window is 640 x 562.
        resize(640, 480 + statusBar()->sizeHint().height() + menuBar()->sizeHint().height()
                        + mToolBar->sizeHint().height());
    }
    settings.endGroup();

    connect(&mTimer, &QTimer::timeout, this, &MainWindow::TimerTimeout);
    // Tick is emitted every TickInterval for the whole life of the window.
    mTimer.setInterval(TickInterval);
    mTimer.start();
}

MainWindow::~MainWindow() = default;

KsPluginManager* MainWindow::PluginManager() const
{
    return mPluginManager.get();
}

bool MainWindow::RestoreLayoutEnabled()
{
    return mRestoreLayout;
}

// An empty suffix leaves "Kestro™ Configurator" alone; the suffix "Demo" gives "Kestro™
// Configurator - Demo".
void MainWindow::SetWindowTitleSuffix(const QString& aSuffix)
{
    QString title = tr("Kestro™") + QStringLiteral(" Configurator");
    if (!aSuffix.isEmpty()) {
        title += QStringLiteral(" - ") + aSuffix;
    }
    setWindowTitle(title);
}

void MainWindow::AddToolBarAction(QAction* aAction)
{
    mToolBar->addAction(aAction);
}

QAction* MainWindow::AddToolBarSeparator()
{
    return mToolBar->addSeparator();
}

// Plugin menus are inserted before Settings, so the bar reads File, the plugin menus in call
// order, Settings, Help. The menu is created without a parent.
QMenu* MainWindow::AddMenu(const QString& aTitle)
{
    auto* menu = new QMenu(aTitle);
    menuBar()->insertMenu(mSettingsMenu->menuAction(), menu);
    return menu;
}

void MainWindow::AddFileMenuAction(QAction* aAction)
{
    // Inserted before Quit, so Quit stays last whatever plugins add.
    mFileMenu->insertAction(&mQuitAction, aAction);
}

void MainWindow::AddSettingsMenuAction(QAction* aAction)
{
    // Appended after Preferences and any earlier additions.
    mSettingsMenu->addAction(aAction);
}

void MainWindow::AddHelpMenuAction(QAction* aAction)
{
    // Inserted before About, so About stays last and plugin actions follow Plugin Manager.
    mHelpMenu->insertAction(&mAboutAction, aAction);
}

void MainWindow::AddStatusBarWidget(QWidget* aWidget)
{
    // Stretch 0; normal widgets may be hidden by temporary messages, while permanent ones stay on
    // the right.
    statusBar()->addWidget(aWidget, 0);
}

void MainWindow::AddStatusBarPermanentWidget(QWidget* aWidget)
{
    statusBar()->addPermanentWidget(aWidget, 0);
}

void MainWindow::RemoveStatusBarWidget(QWidget* aWidget)
{
    statusBar()->removeWidget(aWidget);
}

void MainWindow::TimerTimeout()
{
    // Runs the dialog built by the previous trigger.
    if (mPreferencesPending == 1) {
        MISettingsPreferencesTriggered();
    }
    // exec() blocks inside MISettingsPreferencesTriggered, so on such a tick Tick is emitted only
    // after the dialog closes.
    emit Tick();
}

void MainWindow::MISettingsPreferencesTriggered()
{
    if (!mPendingDialog) {
        // First phase: build the dialog (every component adds its pages now);
        // it runs at the next tick or the next trigger.
        mPendingDialog = std::make_unique<TxPreferencesDialog>(this);
        mPreferencesPending = 1;
        return;
    }
    // Cleared before exec, so the timer ticking inside the modal loop does not start the dialog
    // again; the dialog is destroyed as soon as it closes.
    mPreferencesPending = 0;
    mPendingDialog->exec();
    mPendingDialog.reset();
}

void MainWindow::PreferencesDialogOpen(TxPreferencesDialog* aDialog)
{
    // Called through the signaler for each dialog being built; the control pointers stay valid
    // until PreferencesDialogClosed clears them.
    auto* page = new QWidget();
    auto* layout = new QGridLayout();

    mRestoreGeometryBox = new QCheckBox(tr("Restore window position and size on startup"));
    mRestoreLayoutBox = new QCheckBox(tr("Restore window layout on connection"));
    mLanguageBox = new QComboBox();
    mLanguageBox->addItem(tr("English (default)"), int(KhApplication::eEnglish));
    mLanguageBox->addItem(tr("System language (if available)"), int(KhApplication::eSystemLanguage));
    mLanguageBox->addItem(tr("French"), int(KhApplication::eFrench));
    mViewer3DBox = new QComboBox();
    mViewer3DBox->addItem(tr("3D viewer"), int(KsDefault3DViewer::eViewer3D));
    mViewer3DBox->addItem(tr("2D matrix"), int(KsDefault3DViewer::eMatrix2D));
    mViewer3DBox->addItem(tr("Disabled"), int(KsDefault3DViewer::eDisabled));
    mDockingBox = new QCheckBox(tr("Enable widget docking"));

    mRestoreGeometryBox->setChecked(mRestoreGeometry);
    mRestoreLayoutBox->setChecked(mRestoreLayout);

    QSettings settings;
    // Without a saved language the system language is selected. A stored value that matches no
    // item leaves the first item selected.
    const int language = mLanguageBox->findData(
        settings.value(QLatin1String(KhApplication::LanguageKey), int(KhApplication::eSystemLanguage)).toInt());
    if (language >= 0) {
        mLanguageBox->setCurrentIndex(language);
    }
    const int viewer = mViewer3DBox->findData(
        settings.value(QLatin1String(KsDefault3DViewer::SettingKey), KsDefault3DViewer::DefaultValue).toInt());
    if (viewer >= 0) {
        mViewer3DBox->setCurrentIndex(viewer);
    }
    // Docking is on when it was never saved.
    mDockingBox->setChecked(settings.value(QLatin1String(DockingKey), true).toBool());

    layout->addWidget(mRestoreGeometryBox, 0, 0);
    layout->addWidget(mRestoreLayoutBox, 1, 0);
    layout->addWidget(new QLabel(tr("Language")), 2, 0);
    layout->addWidget(mLanguageBox, 2, 1);
    layout->addWidget(new QLabel(tr("Default viewer for 3D sensors")), 3, 0);
    layout->addWidget(mViewer3DBox, 3, 1);
    layout->addWidget(mDockingBox, 4, 0, 1, -1);
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Expanding), 5, 0);
    page->setLayout(layout);

    aDialog->AddPage(QString(), tr("General"), page);
    connect(aDialog, &TxPreferencesDialog::Closed, this, &MainWindow::PreferencesDialogClosed);
}

void MainWindow::PreferencesDialogClosed(bool aCancel)
{
    // Nothing is stored on cancel, or when the controls were never built for this dialog.
    if (!aCancel && mRestoreGeometryBox && mRestoreLayoutBox && mDockingBox && mLanguageBox && mViewer3DBox) {
        mRestoreGeometry = mRestoreGeometryBox->isChecked();
        mRestoreLayout = mRestoreLayoutBox->isChecked();

        QSettings settings;
        settings.beginGroup(QLatin1String(SettingsGroup));
        settings.setValue(QLatin1String(RestoreGeometryKey), mRestoreGeometry);
        settings.setValue(QLatin1String(RestoreLayoutKey), mRestoreLayout);
        settings.endGroup();
        // The geometry and layout flags live in SettingsGroup, while language, viewer and docking
        // are top-level keys. This method only stores them and applies none to the running window.
        settings.setValue(QLatin1String(KhApplication::LanguageKey), mLanguageBox->currentData().toInt());
        settings.setValue(QLatin1String(KsDefault3DViewer::SettingKey), mViewer3DBox->currentData().toInt());
        settings.setValue(QLatin1String(DockingKey), mDockingBox->isChecked());
    }
    // The dialog deletes the page and its controls with itself.
    mRestoreGeometryBox = nullptr;
    mRestoreLayoutBox = nullptr;
    mDockingBox = nullptr;
    mLanguageBox = nullptr;
    mViewer3DBox = nullptr;
}

// Modal; returns when the form closes.
void MainWindow::OpenAbout()
{
    KhAboutForm about(mPluginManager.get(), this);
    about.exec();
}

void MainWindow::OpenPluginManager()
{
#ifdef KH_HAS_PLUGIN_MANAGER_FORM
    // A top-level window without a parent that is deleted when closed; each trigger opens another
    // one.
    auto* form = new KsPluginManagerForm(mPluginManager.get(), nullptr);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    form->raise();
#endif
}

void MainWindow::closeEvent(QCloseEvent* aEvent)
{
    // A receiver of QuitRequested may set accept to false to veto the close; the event is then
    // ignored and nothing is saved or unloaded.
    bool accept = true;
    emit QuitRequested(accept);
    if (!accept) {
        aEvent->ignore();
        return;
    }
    if (mRestoreGeometry) {
        QSettings settings;
        settings.beginGroup(QLatin1String(SettingsGroup));
        // Geometry is written only while restoring is enabled; otherwise the stored geometry keeps
        // its last saved value.
        settings.setValue(QLatin1String(GeometryKey), saveGeometry());
    }
    QWidget::closeEvent(aEvent);
    // Plugins are unloaded only after the close is accepted, and before every other top-level
    // window is closed.
    mPluginManager->UnloadPlugins();
    QApplication::closeAllWindows();
}

QString MainWindow::RecordFileFromMimeData(const QMimeData* aData)
{
    // Only the first URL is looked at. It must be a local file whose name ends, case-sensitively,
    // in .txl or .kjr, so a dropped file named report.TXL is refused.
    if (!aData || !aData->hasUrls()) {
        return {};
    }
    const QList<QUrl> urls = aData->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile()) {
        return {};
    }
    const QString path = urls.first().toLocalFile();
    if (!path.endsWith(QLatin1String(".txl")) && !path.endsWith(QLatin1String(".kjr"))) {
        return {};
    }
    return path;
}

QString MainWindow::AcceptableRecordFile(const QMimeData* aData) const
{
    // No record file is accepted while the static UI is missing or connected.
    KsStaticUi* ui = KsStaticUi::Singleton();
    if (!ui || ui->Connected()) {
        return {};
    }
    return RecordFileFromMimeData(aData);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* aEvent)
{
    // Accepted only when a copy is offered; otherwise the event stays ignored and no drop is
    // possible.
    if (!AcceptableRecordFile(aEvent->mimeData()).isEmpty() && (aEvent->possibleActions() & Qt::CopyAction)) {
        aEvent->setDropAction(Qt::CopyAction);
        aEvent->accept();
    }
}

void MainWindow::dropEvent(QDropEvent* aEvent)
{
    QString path = AcceptableRecordFile(aEvent->mimeData());
    // Checked again on drop, since the connection state may have changed after the drag entered.
    if (path.isEmpty() || aEvent->dropAction() != Qt::CopyAction) {
        return;
    }
    // A failing replay is logged and shown to the user instead of propagating into Qt's event
    // loop.
    try {
        KsStaticUi::Singleton()->DragAndDropOpenReplay(path);
    } catch (const std::exception& exception) {
        TxErrorLogForm::LogError(exception, QString());
        TxMessageBox::ShowError(this, exception);
    }
}

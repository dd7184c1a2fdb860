/*
 * Tests the main window against the script fixture plugin. It covers the menus, tool bar and
 * status bar the plugin adds through the host, the title and first-start size, and the tick. It
 * also covers the close order with geometry saving, the deferred Preferences dialog and what it
 * stores, the default-viewer mapping, and drag and drop of record files. The fixture exposes a
 * ScriptPluginState through KhFixtureState, so tests read what the plugin saw and set its veto.
 * That state and QSettings survive from test to test within one process, so init resets both.
 * ModalAnswerer answers each modal dialog a test expects.
 */
#include "ui/core/KsDefault3DViewer.h"
#include "MainWindow.h"
#include "ScriptPluginState.h"

#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include "dialogs/TxPreferencesDialog.h"
#include "ui/core/KsPluginManager.h"
#include "ui/core/KsStaticUi.h"
#ifdef KH_HAS_PLUGIN_MANAGER_FORM
#include "ui/core/KsPluginManagerForm.h"
#endif

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QLibrary>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QUrl>

#include <memory>

namespace {

// Resolves the fixture's state accessor and returns null when the symbol is missing. Destroying
// the local QLibrary does not unload the library, so the returned pointer stays usable after this
// returns.
ScriptPluginState* FixtureState()
{
    QLibrary library(QStringLiteral(KH_SCRIPT_PLUGIN));
    const auto state = reinterpret_cast<ScriptPluginStateFunction>(library.resolve("KhFixtureState"));
    return state ? state() : nullptr;
}

// Separators become "|" so a menu or tool bar compares as a plain string list.
QStringList Texts(const QList<QAction*>& aActions)
{
    QStringList texts;
    for (QAction* action : aActions) {
        texts.append(action->isSeparator() ? QStringLiteral("|") : action->text());
    }
    return texts;
}

// Matches the menu bar title exactly and returns null when no menu has that title.
QMenu* MenuNamed(QMainWindow& aWindow, const QString& aTitle)
{
    for (QAction* action : aWindow.menuBar()->actions()) {
        if (action->text() == aTitle) {
            return action->menu();
        }
    }
    return nullptr;
}

// Every window is built on the fixture folder, and the fixture plugin's menus and state appear in
// it.
std::unique_ptr<MainWindow> NewWindow()
{
    return std::make_unique<MainWindow>(QStringLiteral(KH_FIXTURE_DIR));
}

// Compile-time checks of the shared viewer setting.
static_assert(KsDefault3DViewer::Offers3DViewer(KsDefault3DViewer::DefaultValue));
static_assert(!KsDefault3DViewer::Offers2DMatrix(KsDefault3DViewer::DefaultValue));

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void HostOperationsUsedByPlugin();
    void WindowTitle();
    void FirstStartSize();
    void TickEveryHalfSecond();
    void CloseOrder_data();
    void CloseOrder();
    void GeometryRestoredAtNextStart();
    void PreferencesOpenAtNextTick();
    void PreferencesOpenAtOnceOnSecondTrigger();
    void PreferencesClosedWithoutButtonsStoreNothing();
    void PreferencesPageShowsSettings_data();
    void PreferencesPageShowsSettings();
    void DefaultViewerMapping_data();
    void DefaultViewerMapping();
    void RecordFileFromDrag_data();
    void RecordFileFromDrag();
    void PluginManagerWindows();
    void DragEnter_data();
    void DragEnter();

private:
    KestroTest::SettingsIsolation mSettings;
};

void MainWindowTest::init()
{
    // Every test starts from empty settings, so each window comes up with its first-start
    // defaults.
    QSettings().clear();
    if (ScriptPluginState* state = FixtureState()) {
        // The fixture state outlives each window, so a veto left set by CloseOrder would block
        // closes in later tests.
        state->mVetoQuit = false;
    }
}

void MainWindowTest::HostOperationsUsedByPlugin()
{
    auto window = NewWindow();
    ScriptPluginState* state = FixtureState();
    QVERIFY(state);
    // The plugin receives the window itself as its host.
    QCOMPARE(state->mHost, window.get());

    // Plugin menus sit between File and Settings in the order they were added.
    QCOMPARE(Texts(window->menuBar()->actions()),
             QStringList({"File", "Fixture A", "Fixture B", "Settings", "Help"}));
    // Plugin items go before Quit, after Preferences, and between Plugin Manager and About.
    QCOMPARE(Texts(MenuNamed(*window, "File")->actions()), QStringList({"Fixture Open", "Quit"}));
    QCOMPARE(Texts(MenuNamed(*window, "Settings")->actions()), QStringList({"Preferences", "Fixture Options"}));
    QCOMPARE(Texts(MenuNamed(*window, "Help")->actions()),
             QStringList({"Plugin Manager", "Fixture Guide", "About"}));

    // Deleting a plugin menu removes it from the menu bar.
    delete MenuNamed(*window, "Fixture A");
    QCOMPARE(Texts(window->menuBar()->actions()), QStringList({"File", "Fixture B", "Settings", "Help"}));

    // The plugin's tool bar is found by the object name "Main" and uses 32 by 32 icons; its
    // trailing separator shows as "|".
    auto* toolBar = window->findChild<QToolBar*>(QStringLiteral("Main"));
    QVERIFY(toolBar);
    QCOMPARE(toolBar->windowTitle(), QStringLiteral("Main"));
    QCOMPARE(toolBar->iconSize(), QSize(32, 32));
    QCOMPARE(Texts(toolBar->actions()), QStringList({"Fixture Tool", "|"}));

    QStatusBar* statusBar = window->statusBar();
    QVERIFY(!statusBar->isSizeGripEnabled());
    auto* status = window->findChild<QLabel*>(QStringLiteral("FixtureStatus"));
    auto* permanent = window->findChild<QLabel*>(QStringLiteral("FixturePermanent"));
    QVERIFY(status && permanent);
    QCOMPARE(status->parentWidget(), statusBar);
    QCOMPARE(permanent->parentWidget(), statusBar);
    // Visibility can only be checked once the window is shown and exposed.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(status->isVisible());
    // Removing a status widget hides it, while the permanent widget stays visible.
    window->RemoveStatusBarWidget(status);
    QVERIFY(!status->isVisible());
    QVERIFY(permanent->isVisible());

    QVERIFY(window->acceptDrops());
    // With the settings cleared, layout restoring is off.
    QVERIFY(!window->RestoreLayoutEnabled());
}

void MainWindowTest::WindowTitle()
{
    auto window = NewWindow();
    const QString plain = QString::fromUtf8("Kestro™ Configurator");
    QCOMPARE(window->windowTitle(), plain);
    window->SetWindowTitleSuffix(QStringLiteral("Sensor X"));
    // A suffix is appended after " - ", and an empty suffix gives back the plain title.
    QCOMPARE(window->windowTitle(), plain + QStringLiteral(" - Sensor X"));
    window->SetWindowTitleSuffix(QString());
    QCOMPARE(window->windowTitle(), plain);
}

void MainWindowTest::FirstStartSize()
{
    auto window = NewWindow();
    auto* toolBar = window->findChild<QToolBar*>(QStringLiteral("Main"));
    QCOMPARE(window->width(), 640);
    // Nothing is stored after init, so the height is 480 plus the three bars; bars of 20, 24 and
    // 40 pixels would give 564.
    QCOMPARE(window->height(), 480 + window->statusBar()->sizeHint().height()
                                   + window->menuBar()->sizeHint().height() + toolBar->sizeHint().height());
}

void MainWindowTest::TickEveryHalfSecond()
{
    auto window = NewWindow();
    ScriptPluginState* state = FixtureState();
    QSignalSpy ticks(window.get(), &KsHost::Tick);
    // Calling the slot by name emits Tick exactly once, and the plugin counts it.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "TimerTimeout"));
    QCOMPARE(ticks.count(), 1);
    QCOMPARE(state->mTicks, 1);
    // And from the window's own timer.
    QVERIFY(ticks.wait(5000));
    // The second count shows that a tick from the timer also reaches the plugin.
    QCOMPARE(state->mTicks, 2);
}

void MainWindowTest::CloseOrder_data()
{
    QTest::addColumn<bool>("veto");
    QTest::addColumn<bool>("restoreGeometry");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("geometrySaved");

    // A veto keeps the window open and skips both geometry saving and shutdown. Without a veto,
    // the restore flag alone decides whether geometry is saved.
    QTest::newRow("plugin vetoes") << true << true << false << false;
    QTest::newRow("closes without saving") << false << false << true << false;
    QTest::newRow("saves geometry, then unloads") << false << true << true << true;
}

void MainWindowTest::CloseOrder()
{
    QFETCH(bool, veto);
    QFETCH(bool, restoreGeometry);
    QFETCH(bool, closed);
    QFETCH(bool, geometrySaved);

    QSettings().setValue(QStringLiteral("MainWindow/RestoreGeomtry"), restoreGeometry);
    auto window = NewWindow();
    ScriptPluginState* state = FixtureState();
    // Set after construction because init reset the plugin's state.
    state->mVetoQuit = veto;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    QCOMPARE(window->close(), closed);
    // Every close asks the plugins once, whether it is vetoed or not.
    QCOMPARE(state->mQuitRequests, 1);
    QCOMPARE(window->isVisible(), !closed);
    QCOMPARE(QSettings().contains(QStringLiteral("MainWindow/Geometry")), geometrySaved);
    QCOMPARE(state->mShutdownCount, closed ? 1 : 0);
    // Geometry is written before the plugins are shut down.
    QCOMPARE(state->mGeometrySavedAtShutdown, geometrySaved);
    // After a close the plugins are unloaded and none remain valid; after a veto some are still
    // valid.
    QCOMPARE(window->PluginManager()->GetPluginsValid().empty(), closed);
}

void MainWindowTest::GeometryRestoredAtNextStart()
{
    QSettings().setValue(QStringLiteral("MainWindow/RestoreGeomtry"), true);
    {
        auto window = NewWindow();
        window->resize(720, 530);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(window->close());
    }
    auto window = NewWindow();
    QCOMPARE(window->size(), QSize(720, 530));
}

void MainWindowTest::PreferencesOpenAtNextTick()
{
    auto window = NewWindow();
    QAction* preferences = MenuNamed(*window, "Settings")->actions().first();
    KestroTest::ModalAnswerer answerer;
    bool answered = false;
    answerer.Answer([&](QWidget* aModal) {
        answered = true;
        auto* dialog = qobject_cast<TxPreferencesDialog*>(aModal);
        QVERIFY(dialog);
        const auto boxes = dialog->findChildren<QCheckBox*>();
        const auto combos = dialog->findChildren<QComboBox*>();
        QCOMPARE(boxes.size(), 3);
        QCOMPARE(combos.size(), 2);
        boxes[0]->setChecked(true);  // restore geometry
        boxes[2]->setChecked(false); // docking
        combos[0]->setCurrentIndex(2); // French
        combos[1]->setCurrentIndex(1); // 2D matrix
        QVERIFY(KestroTest::ModalAnswerer::ClickDialogButton(dialog, QDialogButtonBox::Ok));
    });

    // Triggering only builds the dialog, which is shown at the window's next tick.
    preferences->trigger();
    // Built with its pages, not shown yet.
    auto* pending = window->findChild<TxPreferencesDialog*>();
    QVERIFY(pending);
    QVERIFY(!pending->isVisible());
    QVERIFY(!answered);

    // The tick opens the dialog; the answerer sets the boxes and combos and clicks OK; the dialog
    // is then deleted.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "TimerTimeout"));
    QVERIFY(answered);
    QCOMPARE(answerer.Unexpected(), 0);
    QVERIFY(!window->findChild<TxPreferencesDialog*>());

    QSettings settings;
    // Combo indices are stored as they are: language 2 and viewer 1, which DefaultViewerMapping
    // reads as the 2D matrix.
    QCOMPARE(settings.value(QStringLiteral("Global_KC_Language")).toInt(), 2);
    QCOMPARE(settings.value(QStringLiteral("Default_3D_Viewer")).toInt(), 1);
    QCOMPARE(settings.value(QStringLiteral("Docking_Enable")).toBool(), false);
    QCOMPARE(settings.value(QStringLiteral("MainWindow/RestoreGeomtry")).toBool(), true);
    // The second check box was left alone, so false is stored.
    QCOMPARE(settings.value(QStringLiteral("MainWindow/RestoreLayout")).toBool(), false);

    // The restore flag applies at once: this close saves the geometry.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(window->close());
    QVERIFY(QSettings().contains(QStringLiteral("MainWindow/Geometry")));
}

void MainWindowTest::PreferencesOpenAtOnceOnSecondTrigger()
{
    auto window = NewWindow();
    QAction* preferences = MenuNamed(*window, "Settings")->actions().first();
    KestroTest::ModalAnswerer answerer;
    bool answered = false;
    answerer.Answer([&](QWidget* aModal) {
        answered = true;
        const auto combos = aModal->findChildren<QComboBox*>();
        QCOMPARE(combos.size(), 2);
        combos[0]->setCurrentIndex(2);
        QVERIFY(KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Cancel));
    });
    // The first trigger only defers. The second trigger finds a dialog pending and opens it at
    // once.
    preferences->trigger();
    QVERIFY(!answered);
    preferences->trigger();
    QVERIFY(answered);
    // Cancelled: nothing stored.
    QVERIFY(QSettings().allKeys().isEmpty());
}

void MainWindowTest::PreferencesClosedWithoutButtonsStoreNothing()
{
    auto window = NewWindow();
    QAction* preferences = MenuNamed(*window, "Settings")->actions().first();
    KestroTest::ModalAnswerer answerer;
    // In the first dialog the answerer changes the language and rejects without a button. In the
    // second it clicks OK with no changes.
    answerer.Answer([](QWidget* aModal) {
        aModal->findChildren<QComboBox*>().first()->setCurrentIndex(2);
        qobject_cast<QDialog*>(aModal)->reject(); // Escape or the title-bar button
    });
    answerer.AnswerDialog(QDialogButtonBox::Ok);
    preferences->trigger();
    preferences->trigger();
    // Rejecting discards the changed language, just as Cancel does.
    QVERIFY(QSettings().allKeys().isEmpty());

    // The next dialog works as usual.
    preferences->trigger();
    preferences->trigger();
    QCOMPARE(answerer.Unexpected(), 0);
    // An unchanged dialog stores the language it showed. With nothing stored, that is the
    // system-language item, stored as 1.
    QCOMPARE(QSettings().value(QStringLiteral("Global_KC_Language")).toInt(), 1);
}

void MainWindowTest::PreferencesPageShowsSettings_data()
{
    QTest::addColumn<QVariant>("language");
    QTest::addColumn<QVariant>("viewer");
    QTest::addColumn<QVariant>("docking");
    QTest::addColumn<QString>("languageText");
    QTest::addColumn<QString>("viewerText");
    QTest::addColumn<bool>("dockingChecked");

    // Without stored keys, the language combo shows the system item, the viewer combo shows the 3D
    // viewer, and docking is checked.
    QTest::newRow("fresh installation") << QVariant() << QVariant() << QVariant()
                                        << "System language (if available)" << "3D viewer" << true;
    QTest::newRow("stored values") << QVariant(0) << QVariant(2) << QVariant(false) << "English (default)"
                                   << "Disabled" << false;
    // A value outside a combo's range falls back to its first item: 7 and -1 both select index 0.
    QTest::newRow("out of range shows the first item") << QVariant(7) << QVariant(-1) << QVariant(true)
                                                       << "English (default)" << "3D viewer" << true;
}

void MainWindowTest::PreferencesPageShowsSettings()
{
    QFETCH(QVariant, language);
    QFETCH(QVariant, viewer);
    QFETCH(QVariant, docking);
    QFETCH(QString, languageText);
    QFETCH(QString, viewerText);
    QFETCH(bool, dockingChecked);

    QSettings settings;
    if (language.isValid()) {
        settings.setValue(QStringLiteral("Global_KC_Language"), language);
        settings.setValue(QStringLiteral("Default_3D_Viewer"), viewer);
        settings.setValue(QStringLiteral("Docking_Enable"), docking);
    }
    // The values are written out before the window and the dialog read them.
    settings.sync();
    auto window = NewWindow();
    TxPreferencesDialog dialog(window.get());
    const auto boxes = dialog.findChildren<QCheckBox*>();
    const auto combos = dialog.findChildren<QComboBox*>();
    QCOMPARE(boxes.size(), 3);
    QCOMPARE(combos.size(), 2);
    // The first two boxes read keys that are never set here, so both are unchecked.
    QVERIFY(!boxes[0]->isChecked());
    QVERIFY(!boxes[1]->isChecked());
    QCOMPARE(boxes[2]->isChecked(), dockingChecked);
    QCOMPARE(combos[0]->currentText(), languageText);
    QCOMPARE(combos[1]->currentText(), viewerText);
}

void MainWindowTest::DefaultViewerMapping_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("viewer3D");
    QTest::addColumn<bool>("matrix2D");

    QTest::newRow("0 3D viewer") << 0 << true << false;
    QTest::newRow("1 2D matrix") << 1 << false << true;
    QTest::newRow("2 disabled") << 2 << false << false;
    // Any value outside 0 to 2 behaves like the default and offers the 3D viewer.
    QTest::newRow("out of range: default") << 5 << true << false;
}

void MainWindowTest::DefaultViewerMapping()
{
    QFETCH(int, value);
    QFETCH(bool, viewer3D);
    QFETCH(bool, matrix2D);
    QCOMPARE(KsDefault3DViewer::Offers3DViewer(value), viewer3D);
    QCOMPARE(KsDefault3DViewer::Offers2DMatrix(value), matrix2D);
}

void MainWindowTest::RecordFileFromDrag_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    const QUrl kjr = QUrl::fromLocalFile(QStringLiteral("/data/run 1.kjr"));
    const QUrl txl = QUrl::fromLocalFile(QStringLiteral("/data/run.txl"));
    // Only local files ending in .kjr or .txl give back their path, and the ending is
    // case-sensitive.
    QTest::newRow("local .kjr") << QList<QUrl>({kjr}) << QString() << "/data/run 1.kjr";
    QTest::newRow("local .txl") << QList<QUrl>({txl}) << QString() << "/data/run.txl";
    QTest::newRow("upper-case ending") << QList<QUrl>({QUrl::fromLocalFile("/data/run.TXL")}) << QString()
                                       << QString();
    QTest::newRow("other file") << QList<QUrl>({QUrl::fromLocalFile("/data/run.txt")}) << QString() << QString();
    // Only the first URL is examined, so a .txt placed first hides the .txl after it.
    QTest::newRow("first URL decides") << QList<QUrl>({QUrl::fromLocalFile("/data/a.txt"), txl}) << QString()
                                       << QString();
    QTest::newRow("remote URL") << QList<QUrl>({QUrl(QStringLiteral("https://example.com/run.txl"))}) << QString()
                                << QString();
    // Plain text holding a file URL is not read, because only the URL list counts.
    QTest::newRow("text only") << QList<QUrl>() << QStringLiteral("file:///data/run.txl") << QString();
}

void MainWindowTest::RecordFileFromDrag()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    QMimeData data;
    if (!urls.isEmpty()) {
        data.setUrls(urls);
    }
    if (!text.isEmpty()) {
        data.setText(text);
    }
    QCOMPARE(MainWindow::RecordFileFromMimeData(&data), expected);
}

void MainWindowTest::PluginManagerWindows()
{
#ifdef KH_HAS_PLUGIN_MANAGER_FORM
    auto window = NewWindow();
    QAction* action = MenuNamed(*window, "Help")->actions().first();
    QCOMPARE(action->text(), QStringLiteral("Plugin Manager"));
    // Each trigger opens a separate form, so two triggers give two top-level forms.
    action->trigger();
    action->trigger();
    QList<QPointer<KsPluginManagerForm>> forms;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<KsPluginManagerForm*>(widget)) {
            QVERIFY(form->isVisible());
            QVERIFY(form->testAttribute(Qt::WA_DeleteOnClose));
            forms.append(form);
        }
    }
    QCOMPARE(forms.size(), 2);
    QVERIFY(forms[0]->close());
    // With WA_DeleteOnClose, a close posts a deferred delete. Sending those events now deletes the
    // form and nulls its QPointer, while the other form stays.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(forms[0].isNull());
    QVERIFY(!forms[1].isNull());
    QVERIFY(forms[1]->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(forms[1].isNull());
#else
    // Without the window the action is offered but cannot be triggered.
    auto window = NewWindow();
    QAction* action = MenuNamed(*window, "Help")->actions().first();
    QCOMPARE(action->text(), QStringLiteral("Plugin Manager"));
    QVERIFY(!action->isEnabled());
#endif
}

void MainWindowTest::DragEnter_data()
{
    QTest::addColumn<bool>("pluginCore");
    QTest::addColumn<QString>("file");
    QTest::addColumn<Qt::DropActions>("actions");
    QTest::addColumn<bool>("accepted");

    // A drag is accepted only with a lowercase record ending, a copy action on offer, and an
    // initialised plugin core.
    QTest::newRow("record file") << true << "/data/run.txl" << Qt::DropActions(Qt::CopyAction | Qt::MoveAction)
                                 << true;
    QTest::newRow("no copy offered") << true << "/data/run.txl" << Qt::DropActions(Qt::MoveAction) << false;
    QTest::newRow("not a record file") << true << "/data/run.TXL" << Qt::DropActions(Qt::CopyAction) << false;
    // Without the plugin core nothing could replay the record.
    QTest::newRow("no plugin core") << false << "/data/run.txl" << Qt::DropActions(Qt::CopyAction) << false;
}

void MainWindowTest::DragEnter()
{
    QFETCH(bool, pluginCore);
    QFETCH(QString, file);
    QFETCH(Qt::DropActions, actions);
    QFETCH(bool, accepted);

    auto window = NewWindow();
    if (pluginCore) {
        // Sets up the static plugin core on this window; the row without it checks that drags are
        // refused.
        QVERIFY(KsStaticUi::Initialize(window.get()));
    }
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    QDragEnterEvent enter(QPoint(10, 10), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    if (accepted) {
        // An accepted drag proposes copy even when move is offered as well.
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QDropEvent drop(QPointF(10, 10), actions, &data, Qt::LeftButton, Qt::NoModifier);
        drop.setDropAction(Qt::CopyAction);
        // The record reaches the replay dock, which reports the missing file.
        KestroTest::ModalAnswerer answerer;
        answerer.AnswerMessageBox(QMessageBox::Ok);
        QCoreApplication::sendEvent(window.get(), &drop);
        QCOMPARE(answerer.SeenModals().size(), 1);
        QCOMPARE(answerer.SeenModals()[0].mTitle, QStringLiteral("Record Replay"));
        QVERIFY(KsStaticUi::Ui() == nullptr);
    }
    // Called in every row, so no static core carries over into the next row.
    KsStaticUi::Shutdown();
}

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"

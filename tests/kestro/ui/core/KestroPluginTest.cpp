/*
 * Checks the built Kestro plugin library in three ways. It reads the exported name, version and
 * dependency list, through TxLibrary and through the raw TxGetDependencies entry point, and it
 * checks the compiled-in icons. It also runs the KsInit and KsShutdown lifecycle against a
 * KsTestHost. QtTest runs private slots in their declared order, and the lifecycle cases depend on
 * it: InitWithoutHost runs before any host exists, InitAddsDeviceMenuWithConnectDisabled creates
 * mHost and the KsStaticUi singleton, the next two cases reuse both, and ShutdownClearsSingleton
 * tears them down.
 */
#include "ui/core/KestroPlugin.h"
#include "ui/core/KsConnectionBaseV2.h"
#include "ui/core/KsStaticUi.h"
#include "ui/core/KsUnits.h"

#include "core/TxLibrary.h"
#include "dialogs/TxPreferencesDialog.h"

#include "KsTestHost.h"
#include "SettingsIsolation.h"

#include <QImage>
#include <QLabel>
#include <QLibrary>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include <cstdint>
#include <memory>

class KestroPluginTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void Identity();
    void DependenciesFollowTheCountProtocol_data();
    void DependenciesFollowTheCountProtocol();
    void IconsAreCompiledIn_data();
    void IconsAreCompiledIn();
    void InitWithoutHost();
    void InitAddsDeviceMenuWithConnectDisabled();
    void SecondInitRefreshesControls();
    void RegisteredConnectionKindEnablesAtNextRefresh();
    void ShutdownClearsSingleton();

private:
    // Returns the status bar's first QLabel child, or null when there is none, as after shutdown.
    QLabel* StatusLabel() const;
    // Linear search by action text; null when no action matches.
    static QAction* FindAction(const QList<QAction*>& aActions, const QString& aText);

    KestroTest::SettingsIsolation mSettings;
    // Created by InitAddsDeviceMenuWithConnectDisabled and released by ShutdownClearsSingleton;
    // the cases in between use the same host.
    std::unique_ptr<KsTestHost> mHost;
};

void KestroPluginTest::initTestCase()
{
    TxPreferencesDialog::Initialize();
}

void KestroPluginTest::Identity()
{
    TxLibrary library(QStringLiteral(KS_KESTRO_FILE));
    QVERIFY(library.IsValidPluginLibrary());
    QCOMPARE(library.Name(), QStringLiteral("Kestro"));
    QCOMPARE(library.FullVersion(), QStringLiteral("1.0.0.251"));
    QCOMPARE(library.VersionMajor(), 1u);
    QCOMPARE(library.VersionMinor(), 0u);
    QCOMPARE(library.VersionPatch(), 0u);
    QCOMPARE(library.VersionBuildNumber(), 251u);
    const auto dependencies = library.Dependencies();
    QCOMPARE(dependencies.size(), size_t(1));
    QCOMPARE(QString::fromUtf8(dependencies[0].mName), QStringLiteral("Tavrix"));
    QCOMPARE(dependencies[0].mMinorVersion, 0);
}

// Each row gives the capacity passed in, the count expected back and whether the first record gets
// filled. Capacity 50 or 2 yields count 1 with the record written, capacity 1 yields count 1 with
// nothing written, and capacity 0 yields 0.
void KestroPluginTest::DependenciesFollowTheCountProtocol_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("written");
    QTest::newRow("50") << 50 << 1 << true;
    QTest::newRow("2") << 2 << 1 << true;
    QTest::newRow("1") << 1 << 1 << false;
    QTest::newRow("0") << 0 << 0 << false;
}

void KestroPluginTest::DependenciesFollowTheCountProtocol()
{
    QFETCH(int, capacity);
    QFETCH(int, count);
    QFETCH(bool, written);

    // Looked up through the library's own handle, which finds its own entry
    // point before the shared UI library's of the same name.
    QLibrary library(QStringLiteral(KS_KESTRO_FILE));
    using Function = void (*)(TxLibrary::Dependency*, int32_t*);
    // resolve gives null when the library exports no such symbol, and the check stops the case
    // there.
    const auto function = reinterpret_cast<Function>(library.resolve("TxGetDependencies"));
    QVERIFY(function);
    // Zero-initialised, so mName stays null unless the function writes the record; the written
    // column is checked against that.
    TxLibrary::Dependency records[50] {};
    int32_t actual = capacity;
    function(records, &actual);
    QCOMPARE(actual, count);
    QCOMPARE(records[0].mName != nullptr, written);
    if (written) {
        QCOMPARE(QByteArray(records[0].mName), QByteArray("Tavrix"));
        QCOMPARE(records[0].mMinorVersion, 0);
    }
}

void KestroPluginTest::IconsAreCompiledIn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    // These thirteen icons are 32 by 32; the three rows after them have sizes of their own.
    for (const char* name : {"Connect", "Disconnect", "Apply", "Undo", "mm-Play", "mm-Stop", "mm-First", "mm-Last",
                             "filter", "OneToOne", "Zoom-In", "Zoom-Out", "Image-Fit-To-Window"}) {
        QTest::newRow(name) << QString::fromLatin1(name) << QSize(32, 32);
    }
    QTest::newRow("DeleteBtn") << "DeleteBtn" << QSize(16, 16);
    QTest::newRow("ResetCamera") << "ResetCamera" << QSize(50, 50);
    QTest::newRow("LaserRadiation") << "LaserRadiation" << QSize(50, 44);
}

void KestroPluginTest::IconsAreCompiledIn()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    // The ":/" prefix loads from the Qt resource system, so a null image means the icon is not
    // compiled in.
    const QImage image(QStringLiteral(":/icons/%1.png").arg(name));
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
}

void KestroPluginTest::InitWithoutHost()
{
    // With no host, KsInit fails and no KsStaticUi is created, yet the units singleton exists.
    QVERIFY(!KsInit(nullptr));
    QVERIFY(KsUnits::Singleton());
    QVERIFY(!KsStaticUi::Singleton());
}

void KestroPluginTest::InitAddsDeviceMenuWithConnectDisabled()
{
    mHost = std::make_unique<KsTestHost>();
    QVERIFY(KsInit(mHost.get()));
    QVERIFY(KsStaticUi::Singleton());
    QCOMPARE(KsStaticUi::Host(), mHost.get());
    QVERIFY(!KsStaticUi::Singleton()->Connected());

    QCOMPARE(mHost->MenuTitles(), QStringList({"File", "Device", "Settings", "Help"}));
    QMenu* device = mHost->Menu(QStringLiteral("Device"));
    QCOMPARE(device->actions().size(), 1);
    QAction* connect = device->actions().front();
    QCOMPARE(connect->text(), QStringLiteral("Connect"));
    QVERIFY(!connect->isEnabled());
    QVERIFY(!connect->icon().isNull());
    // The toolbar holds the same action object as the Device menu.
    QVERIFY(mHost->mToolBar->actions().contains(connect));

    QAction* replay = FindAction(mHost->mFileMenu->actions(), QStringLiteral("Replay"));
    QVERIFY(replay);
    QVERIFY(replay->isCheckable());
    QVERIFY(!replay->isEnabled());
    // Quit is still the last File entry, so Replay is placed ahead of it; About likewise stays
    // last in Help.
    QCOMPARE(mHost->mFileMenu->actions().last(), mHost->mQuit);
    QAction* guide = FindAction(mHost->mHelpMenu->actions(), QStringLiteral("User Guide"));
    QVERIFY(guide);
    QCOMPARE(mHost->mHelpMenu->actions().last(), mHost->mAbout);

    // The status label is in place; the controls are not refreshed yet.
    QLabel* status = StatusLabel();
    QVERIFY(status);
    QVERIFY(status->text().isEmpty());
    QVERIFY(!mHost->Menu(QStringLiteral("View")));
}

void KestroPluginTest::SecondInitRefreshesControls()
{
    auto other = std::make_unique<KsTestHost>();
    // A second KsInit returns false, and the new host gets no Device menu, while the first host's
    // controls are refreshed.
    QVERIFY(!KsInit(other.get())); // the host argument is ignored
    QCOMPARE(KsStaticUi::Host(), mHost.get());
    QVERIFY(other->MenuTitles() == QStringList({"File", "Settings", "Help"}));

    // The refresh inserts View between Device and Settings.
    QCOMPARE(mHost->MenuTitles(), QStringList({"File", "Device", "View", "Settings", "Help"}));
    QMenu* view = mHost->Menu(QStringLiteral("View"));
    QCOMPARE(view->actions().size(), 1);
    QCOMPARE(view->actions().front()->text(), QStringLiteral("Serial Port Viewer"));
    QVERIFY(view->actions().front()->isCheckable());
    QCOMPARE(StatusLabel()->text(), QStringLiteral(" Not connected "));
    QCOMPARE(mHost->mTitleSuffix, QString());
    QAction* connect = mHost->Menu(QStringLiteral("Device"))->actions().front();
    QVERIFY(!connect->isEnabled());
    QVERIFY(!FindAction(mHost->mFileMenu->actions(), QStringLiteral("Replay"))->isEnabled());
}

void KestroPluginTest::RegisteredConnectionKindEnablesAtNextRefresh()
{
    // Registers a kind with an empty factory; as the next checks show, Connect and Replay stay
    // disabled until the controls are refreshed.
    KsConnectionBaseV2::RegisterType(QStringLiteral("Loopback"), {});
    QAction* connect = mHost->Menu(QStringLiteral("Device"))->actions().front();
    QAction* replay = FindAction(mHost->mFileMenu->actions(), QStringLiteral("Replay"));
    QVERIFY(!connect->isEnabled());
    QVERIFY(!replay->isEnabled());

    // A further KsInit refreshes the controls: the registered kind now enables Connect and Replay,
    // with Replay unchecked.
    QVERIFY(!KsInit(mHost.get()));
    QVERIFY(connect->isEnabled());
    QVERIFY(replay->isEnabled());
    QVERIFY(!replay->isChecked());
    // Still one View menu with one action.
    QCOMPARE(mHost->MenuTitles(), QStringList({"File", "Device", "View", "Settings", "Help"}));
}

void KestroPluginTest::ShutdownClearsSingleton()
{
    // Shutdown removes the singleton, the Replay action, the toolbar actions and the status label
    // from the host.
    KsShutdown();
    QVERIFY(!KsStaticUi::Singleton());
    QVERIFY(!FindAction(mHost->mFileMenu->actions(), QStringLiteral("Replay")));
    QVERIFY(mHost->mToolBar->actions().isEmpty());
    QVERIFY(!StatusLabel());
    KsShutdown(); // nothing left to do
    // The host is released only after KsShutdown has removed the plugin's additions from it.
    mHost.reset();
}

QLabel* KestroPluginTest::StatusLabel() const
{
    const auto labels = mHost->statusBar()->findChildren<QLabel*>();
    return labels.isEmpty() ? nullptr : labels.front();
}

QAction* KestroPluginTest::FindAction(const QList<QAction*>& aActions, const QString& aText)
{
    for (QAction* action : aActions) {
        if (action->text() == aText) {
            return action;
        }
    }
    return nullptr;
}

QTEST_MAIN(KestroPluginTest)
#include "KestroPluginTest.moc"

/*
 * Tests the plugin manager by copying fixture shared libraries into temporary program folders,
 * building a KsPluginManager over each folder, and checking its valid, enabled and error lists and
 * each library's info text. The fixture plugins report each init and shutdown call through the
 * exported KsFixtureRecord, which appends to sRecords, so tests can compare the actual call order
 * with the expected one. Before each test, init clears the settings and records and creates a
 * fresh host. Afterwards, cleanup calls KsShutdown before it destroys that host. Enable flags live
 * in QSettings under SETTINGS_PLUGIN_MANAGER/<name> and must be written before the manager is
 * constructed to take effect.
 */
#include "ui/core/KsPluginManager.h"

#include "ui/core/KestroPlugin.h"
#include "ui/core/KsStaticUi.h"

#include "core/TxLibrary.h"

#include "KsTestHost.h"
#include "SettingsIsolation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

#include <dlfcn.h>

namespace {

// What the fixture plugins reported, in call order: "init:<name>:<host given>"
// and "shutdown:<name>".
QStringList sRecords;

} // namespace

// Builds "event:name" and adds ":aHostGiven" only for init events. For example, ("init", "Alpha",
// 1) records "init:Alpha:1", while ("shutdown", "Alpha", 0) records "shutdown:Alpha", because the
// host flag is dropped.
extern "C" __attribute__((visibility("default"))) void KsFixtureRecord(const char* aEvent, const char* aName,
                                                                        int aHostGiven)
{
    QString record = QString::fromUtf8(aEvent) + QLatin1Char(':') + QString::fromUtf8(aName);
    // Compares the event text by content, since QByteArray's operator== compares bytes rather than
    // pointers.
    if (QByteArray(aEvent) == "init") {
        record += QLatin1Char(':') + QString::number(aHostGiven);
    }
    sRecords << record;
}

class KsPluginManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void OrdinaryAndBrokenLibraries();
    void DependencyOrderAcrossPasses();
    void UnmetDependencies_data();
    void UnmetDependencies();
    void MutualDependencies();
    void DisabledPlugin();
    void UnloadCallsShutdownOnce();
    void ConsoleModePassesNoHost();
    void EntryPointsOfLinkedLibrariesAreNotCalled();
    void TranslationsOnlyFromProgramFolder();
    void CorePairLoadsKestroAfterTavrix();
    void SecondCopiesAreSetAside();

private:
    // A fresh program folder holding copies of fixture libraries under the
    // given file names.
    std::unique_ptr<QTemporaryDir> ProgramFolder(const QList<std::pair<QString, QString>>& aFiles);
    // Library names in list order, so a single comparison checks both membership and order.
    static QStringList Names(const std::vector<TxLibrary*>& aLibraries);
    // Returns the first library whose Name() matches, or nullptr when none does.
    static TxLibrary* Find(const std::vector<TxLibrary*>& aLibraries, const QString& aName);

    KestroTest::SettingsIsolation mSettings;
    // Recreated in init and destroyed in cleanup, so every test starts with a host that has no
    // menus or translators from earlier tests.
    std::unique_ptr<KsTestHost> mHost;
};

void KsPluginManagerTest::init()
{
    // Clears the settings so enable flags written by an earlier test, such as a disabled Alpha,
    // cannot leak into this one.
    QSettings().clear();
    sRecords.clear();
    mHost = std::make_unique<KsTestHost>();
}

void KsPluginManagerTest::cleanup()
{
    // Runs while the host still exists; the host is destroyed only afterwards.
    KsShutdown();
    mHost.reset();
}

std::unique_ptr<QTemporaryDir> KsPluginManagerTest::ProgramFolder(const QList<std::pair<QString, QString>>& aFiles)
{
    auto folder = std::make_unique<QTemporaryDir>();
    // Each fixture is named without its prefix and suffix. For example, "ksfixture_alpha" is read
    // as libksfixture_alpha.so from KS_FIXTURE_DIR. It is copied under the chosen name, so the
    // file-name order can differ from the plugin-name order.
    const QDir fixtures(QStringLiteral(KS_FIXTURE_DIR));
    for (const auto& [fixture, name] : aFiles) {
        const QString source = fixtures.filePath(QStringLiteral("lib%1.so").arg(fixture));
        if (!QFile::copy(source, folder->filePath(name))) {
            // Aborts the whole run, because every later check depends on the fixture files being
            // present.
            qFatal("cannot copy %s", qPrintable(source));
        }
    }
    return folder;
}

QStringList KsPluginManagerTest::Names(const std::vector<TxLibrary*>& aLibraries)
{
    QStringList names;
    for (TxLibrary* library : aLibraries) {
        names << library->Name();
    }
    return names;
}

TxLibrary* KsPluginManagerTest::Find(const std::vector<TxLibrary*>& aLibraries, const QString& aName)
{
    for (TxLibrary* library : aLibraries) {
        if (library->Name() == aName) {
            return library;
        }
    }
    return nullptr;
}

void KsPluginManagerTest::OrdinaryAndBrokenLibraries()
{
    auto folder = ProgramFolder({{"ksfixture_noname", "libnoname.so"}});
    QFile broken(folder->filePath(QStringLiteral("libbroken.so")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a library");
    broken.close();
    QFile other(folder->filePath(QStringLiteral("readme.txt")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();

    // Of the three files, only the corrupt library appears in the error list. The noname fixture
    // and the text file appear in neither the valid nor the error list.
    KsPluginManager manager(mHost.get(), folder->path());
    QVERIFY(manager.GetPluginsValid().empty());
    QCOMPARE(manager.GetPluginsError().size(), size_t(1));
    TxLibrary* failed = manager.GetPluginsError().front();
    QCOMPARE(failed->fileName(), folder->filePath(QStringLiteral("libbroken.so")));
    QCOMPARE(failed->Name(), QStringLiteral("??"));
    QVERIFY(!failed->GetInfo().isEmpty());
    QCOMPARE(failed->parent(), mHost.get());
    // No fixture entry point was called.
    QVERIFY(sRecords.isEmpty());
}

void KsPluginManagerTest::DependencyOrderAcrossPasses()
{
    // Beta needs Alpha but comes first in name order: it waits one pass.
    auto folder = ProgramFolder({{"ksfixture_beta", "libA_beta.so"}, {"ksfixture_alpha", "libB_alpha.so"}});
    KsPluginManager manager(mHost.get(), folder->path());

    // Alpha initialises before Beta even though Beta's file, libA_beta.so, sorts first.
    QCOMPARE(sRecords, QStringList({"init:Alpha:1", "init:Beta:1"}));
    // The valid list is in acceptance order, not in file-name order.
    QCOMPARE(Names(manager.GetPluginsValid()), QStringList({"Alpha", "Beta"}));
    QCOMPARE(Names(manager.GetPluginsEnabled()), QStringList({"Alpha", "Beta"}));
    QVERIFY(manager.GetPluginsError().empty());
    for (TxLibrary* library : manager.GetPluginsValid()) {
        // An empty info text means every dependency was met.
        QVERIFY(library->GetInfo().isEmpty());
        QCOMPARE(library->parent(), mHost.get());
        // Opened by absolute path inside the program folder.
        QVERIFY(QFileInfo(library->fileName()).isAbsolute());
        QCOMPARE(QFileInfo(library->fileName()).absolutePath(), QDir(folder->path()).absolutePath());
    }
}

void KsPluginManagerTest::UnmetDependencies_data()
{
    QTest::addColumn<QStringList>("fixtures");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QStringList>("initialised");

    // Each row gives the fixture files, the plugin whose dependency is unmet, its expected info
    // text, and the init records expected. In the "major" and "minor" rows, the dependency itself
    // initialises while the subject does not.
    QTest::newRow("missing") << QStringList {"ksfixture_gamma"} << "Gamma" << "Missing dependency: Missing"
                             << QStringList {};
    QTest::newRow("major") << QStringList {"ksfixture_delta", "ksfixture_major2"} << "Delta"
                           << QString::fromUtf8("Wrong dependency major version: 2 ≠ 1")
                           << QStringList {"init:Major2:1"};
    QTest::newRow("minor") << QStringList {"ksfixture_epsilon", "ksfixture_alpha"} << "Epsilon"
                           << QString::fromUtf8("Wrong dependency minor version: 2 ≠ 1")
                           << QStringList {"init:Alpha:1"};
}

void KsPluginManagerTest::UnmetDependencies()
{
    QFETCH(QStringList, fixtures);
    QFETCH(QString, subject);
    QFETCH(QString, info);
    QFETCH(QStringList, initialised);

    QList<std::pair<QString, QString>> files;
    for (int i = 0; i < fixtures.size(); ++i) {
        // The files are named lib0.so, lib1.so and so on, so the subject, which is the first
        // fixture, sorts ahead of its dependency.
        files.append({fixtures[i], QStringLiteral("lib%1.so").arg(i)});
    }
    auto folder = ProgramFolder(files);
    KsPluginManager manager(mHost.get(), folder->path());

    QCOMPARE(sRecords, initialised);
    // A library with an unmet dependency stays in the valid list; it is simply not initialised.
    TxLibrary* library = Find(manager.GetPluginsValid(), subject);
    QVERIFY(library);
    QCOMPARE(library->GetInfo(), info);
    // Never met: listed last.
    QCOMPARE(manager.GetPluginsValid().back(), library);
}

void KsPluginManagerTest::MutualDependencies()
{
    auto folder = ProgramFolder({{"ksfixture_mut1", "lib1.so"}, {"ksfixture_mut2", "lib2.so"}});
    KsPluginManager manager(mHost.get(), folder->path());

    // With each plugin needing the other, neither is initialised.
    QVERIFY(sRecords.isEmpty());
    QCOMPARE(Names(manager.GetPluginsValid()), QStringList({"Mut1", "Mut2"}));
    // Only the first library carries a missing-dependency text; the second's info stays empty.
    QCOMPARE(manager.GetPluginsValid()[0]->GetInfo(), QStringLiteral("Missing dependency: Mut2"));
    QVERIFY(manager.GetPluginsValid()[1]->GetInfo().isEmpty());
}

void KsPluginManagerTest::DisabledPlugin()
{
    QSettings settings;
    // Alpha is disabled and flushed before the manager reads the flags. Beta depends on Alpha, so
    // neither initialises.
    settings.setValue(QStringLiteral("SETTINGS_PLUGIN_MANAGER/Alpha"), false);
    settings.sync();
    auto folder = ProgramFolder({{"ksfixture_alpha", "lib1.so"}, {"ksfixture_beta", "lib2.so"}});
    KsPluginManager manager(mHost.get(), folder->path());

    QVERIFY(sRecords.isEmpty());
    QCOMPARE(Names(manager.GetPluginsValid()), QStringList({"Alpha", "Beta"}));
    TxLibrary* alpha = manager.GetPluginsValid()[0];
    TxLibrary* beta = manager.GetPluginsValid()[1];
    QVERIFY(alpha->GetInfo().isEmpty());
    QVERIFY(!manager.IsPluginEnabled(alpha));
    // Beta reports Alpha as missing even though Alpha's file is present, because a disabled
    // dependency does not count as met.
    QCOMPARE(beta->GetInfo(), QStringLiteral("Missing dependency: Alpha"));
    // Beta is still listed as enabled: the enabled list follows the flags, not whether
    // initialisation happened.
    QCOMPARE(Names(manager.GetPluginsEnabled()), QStringList({"Beta"}));

    // Enable flags are read again at once; initialisation waits for the next start.
    manager.EnablePlugin(alpha, true);
    QVERIFY(manager.IsPluginEnabled(alpha));
    // EnablePlugin writes the same settings key that was read at construction.
    QCOMPARE(QSettings().value(QStringLiteral("SETTINGS_PLUGIN_MANAGER/Alpha")).toBool(), true);
    QVERIFY(sRecords.isEmpty());
}

void KsPluginManagerTest::UnloadCallsShutdownOnce()
{
    // Beta is disabled and Gamma depends on a library that is absent, so only Alpha initialises.
    QSettings().setValue(QStringLiteral("SETTINGS_PLUGIN_MANAGER/Beta"), false);
    auto folder = ProgramFolder({{"ksfixture_alpha", "lib1.so"}, {"ksfixture_beta", "lib2.so"},
                                 {"ksfixture_gamma", "lib3.so"}});
    KsPluginManager manager(mHost.get(), folder->path());
    QCOMPARE(sRecords, QStringList({"init:Alpha:1"}));
    sRecords.clear();

    // Every valid library, initialised or not, in acceptance order.
    manager.UnloadPlugins();
    // Shutdown is called for Beta and Gamma too, although neither was initialised.
    QCOMPARE(sRecords, QStringList({"shutdown:Alpha", "shutdown:Beta", "shutdown:Gamma"}));
    QVERIFY(manager.GetPluginsValid().empty());
    sRecords.clear();
    // The valid list is now empty, so a second UnloadPlugins calls nothing.
    manager.UnloadPlugins();
    QVERIFY(sRecords.isEmpty());
}

void KsPluginManagerTest::ConsoleModePassesNoHost()
{
    auto folder = ProgramFolder({{"ksfixture_alpha", "lib1.so"}});
    // The application object stands in for a host. Alpha's init therefore records 0 for "host
    // given", and the library is still parented to that object.
    KsPluginManager manager(QCoreApplication::instance(), folder->path());
    QCOMPARE(sRecords, QStringList({"init:Alpha:0"}));
    QCOMPARE(manager.GetPluginsValid().front()->parent(), QCoreApplication::instance());
}

void KsPluginManagerTest::EntryPointsOfLinkedLibrariesAreNotCalled()
{
    // NoEntry links the plugin library but has no InitW16 of its own: the
    // plugin library's InitW16, reachable through NoEntry's handle, must not run.
    auto folder = ProgramFolder({{"ksfixture_noentry", "libnoentry.so"}});
    // The symbol resolves through NoEntry's handle, which proves it is reachable. The checks below
    // prove the manager still did not call it.
    QVERIFY(QLibrary(folder->filePath(QStringLiteral("libnoentry.so"))).resolve("InitW16"));
    KsPluginManager manager(mHost.get(), folder->path());
    QCOMPARE(Names(manager.GetPluginsValid()), QStringList({"NoEntry"}));
    // No KsStaticUi singleton and no Device menu: these are what Kestro's InitW16 produces in
    // CorePairLoadsKestroAfterTavrix.
    QVERIFY(!KsStaticUi::Singleton());
    QVERIFY(mHost->Menu(QStringLiteral("Device")) == nullptr);
}

void KsPluginManagerTest::TranslationsOnlyFromProgramFolder()
{
    // The default locale and the current folder are saved here and restored before the test ends,
    // so later tests see neither the French locale nor a changed working folder.
    const QLocale previousLocale;
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    const QString qm = QDir(QStringLiteral(KS_FIXTURE_DIR)).filePath(QStringLiteral("Alpha_fr.qm"));
    const QString previousFolder = QDir::currentPath();

    // A translation planted in the working folder is not taken.
    {
        auto folder = ProgramFolder({{"ksfixture_alpha", "lib1.so"}});
        QTemporaryDir working;
        QVERIFY(QDir(working.path()).mkdir(QStringLiteral("translations")));
        QVERIFY(QFile::copy(qm, working.filePath(QStringLiteral("translations/Alpha_fr.qm"))));
        // The working folder is changed only while the manager is built, then restored before the
        // temporary folder is destroyed at the end of the block.
        QVERIFY(QDir::setCurrent(working.path()));
        auto host = std::make_unique<KsTestHost>();
        KsPluginManager manager(host.get(), folder->path());
        QDir::setCurrent(previousFolder);
        // The text is untranslated, so the planted working-folder file was ignored.
        QCOMPARE(QCoreApplication::translate("KsFixture", "Hello"), QStringLiteral("Hello"));
    }
    // The program folder's translation is installed, and goes with the host.
    {
        auto folder = ProgramFolder({{"ksfixture_alpha", "lib1.so"}});
        QVERIFY(QDir(folder->path()).mkdir(QStringLiteral("translations")));
        QVERIFY(QFile::copy(qm, folder->filePath(QStringLiteral("translations/Alpha_fr.qm"))));
        auto host = std::make_unique<KsTestHost>();
        KsPluginManager manager(host.get(), folder->path());
        QCOMPARE(QCoreApplication::translate("KsFixture", "Hello"), QStringLiteral("Bonjour"));
        host.reset();
        // Once the host is destroyed, the same lookup falls back to the source text.
        QCOMPARE(QCoreApplication::translate("KsFixture", "Hello"), QStringLiteral("Hello"));
    }
    QLocale::setDefault(previousLocale);
}

void KsPluginManagerTest::CorePairLoadsKestroAfterTavrix()
{
    // Disabling a core library has no effect.
    QSettings settings;
    // Both core libraries are disabled here, yet both appear in the enabled list and Kestro
    // initialises.
    settings.setValue(QStringLiteral("SETTINGS_PLUGIN_MANAGER/Kestro"), false);
    settings.setValue(QStringLiteral("SETTINGS_PLUGIN_MANAGER/Tavrix"), false);
    settings.sync();

    // Links to the libraries already loaded, so no second copy is mapped.
    QTemporaryDir folder;
    QVERIFY(QFile::link(QStringLiteral(KS_KESTRO_FILE), folder.filePath(QStringLiteral("libKestro.so"))));
    QVERIFY(QFile::link(QStringLiteral(KS_TAVRIX_FILE), folder.filePath(QStringLiteral("libTavrix.so"))));
    KsPluginManager manager(mHost.get(), folder.path());

    // Tavrix comes before Kestro, which is the reverse of name order.
    QCOMPARE(Names(manager.GetPluginsValid()), QStringList({"Tavrix", "Kestro"}));
    QCOMPARE(Names(manager.GetPluginsEnabled()), QStringList({"Tavrix", "Kestro"}));
    QVERIFY(manager.GetPluginsValid()[1]->GetInfo().isEmpty());
    // Kestro's InitW16 ran with the host.
    QVERIFY(KsStaticUi::Singleton());
    QVERIFY(mHost->Menu(QStringLiteral("Device")));
}

namespace {

// With RTLD_NOLOAD, dlopen returns a handle only if the file is already mapped, and never loads
// it. The handle is closed at once to undo the reference count dlopen added.
bool IsLoaded(const QString& aPath)
{
    void* handle = ::dlopen(QFile::encodeName(aPath).constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle) {
        ::dlclose(handle);
    }
    return handle != nullptr;
}

} // namespace

void KsPluginManagerTest::SecondCopiesAreSetAside()
{
    // Two copies of a plugin, and backup copies of the two libraries this
    // program is linked against, one sorting before its original.
    auto folder = ProgramFolder({{"ksfixture_alpha", "lib1.so"}, {"ksfixture_alpha", "lib2.so"},
                                 {"ksfixture_beta", "lib3.so"}});
    // These are real copies, not links, so their paths differ from the loaded originals.
    // libATavrixOld.so sorts ahead of libTavrix.so, but is still the one set aside.
    const QString kestroCopy = folder->filePath(QStringLiteral("libKestroBackup.so"));
    const QString tavrixCopy = folder->filePath(QStringLiteral("libATavrixOld.so"));
    QVERIFY(QFile::link(QStringLiteral(KS_KESTRO_FILE), folder->filePath(QStringLiteral("libKestro.so"))));
    QVERIFY(QFile::link(QStringLiteral(KS_TAVRIX_FILE), folder->filePath(QStringLiteral("libTavrix.so"))));
    QVERIFY(QFile::copy(QStringLiteral(KS_KESTRO_FILE), kestroCopy));
    QVERIFY(QFile::copy(QStringLiteral(KS_TAVRIX_FILE), tavrixCopy));

    // Each expected warning is registered before construction. Any of them that is not printed
    // exactly as written fails the test.
    const QString reason = QStringLiteral("%1: a library named %2 is already loaded from %3");
    const QString alphaReason = reason.arg(folder->filePath(QStringLiteral("lib2.so")), QStringLiteral("Alpha"),
                                           folder->filePath(QStringLiteral("lib1.so")));
    // The reason names the program's loaded file, KS_TAVRIX_FILE, not the link inside the folder.
    const QString tavrixReason = reason.arg(tavrixCopy, QStringLiteral("Tavrix"), QStringLiteral(KS_TAVRIX_FILE));
    const QString kestroReason = reason.arg(kestroCopy, QStringLiteral("Kestro"), QStringLiteral(KS_KESTRO_FILE));
    for (const QString& message : {alphaReason, tavrixReason, kestroReason}) {
        QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
    }
    KsPluginManager manager(mHost.get(), folder->path());

    // Only the first of each name is initialised; the others come last.
    QCOMPARE(sRecords, QStringList({"init:Alpha:1", "init:Beta:1"}));
    // Accepted libraries come first. The three set-aside copies follow in file-name order:
    // lib2.so, libATavrixOld.so, libKestroBackup.so.
    QCOMPARE(Names(manager.GetPluginsValid()),
             QStringList({"Alpha", "Beta", "Tavrix", "Kestro", "Alpha", "Tavrix", "Kestro"}));
    const std::vector<TxLibrary*> valid = manager.GetPluginsValid();
    QCOMPARE(valid[4]->GetInfo(), alphaReason);
    QCOMPARE(valid[5]->GetInfo(), tavrixReason);
    QCOMPARE(valid[6]->GetInfo(), kestroReason);
    for (size_t i = 4; i < valid.size(); ++i) {
        QVERIFY(valid[i]->IsSetAside());
        QCOMPARE(valid[i]->parent(), mHost.get());
        QCOMPARE(valid[i]->FullVersion(), QStringLiteral("??"));
        QVERIFY(!valid[i]->resolve("TxGetName"));
        QVERIFY(!valid[i]->load());
    }
    // The copies of the program's own libraries were never loaded.
    QVERIFY(!IsLoaded(kestroCopy));
    QVERIFY(!IsLoaded(tavrixCopy));
    QVERIFY(KsStaticUi::Singleton());

    // Dependencies still match the first library of the name.
    QVERIFY(manager.IsDependencyFilled(valid[1]));

    // A set-aside library is never called, not even its Shutdown.
    sRecords.clear();
    manager.UnloadPlugins();
    // Tavrix and Kestro are not fixtures and record nothing. The set-aside Alpha copy adds no
    // second shutdown.
    QCOMPARE(sRecords, QStringList({"shutdown:Alpha", "shutdown:Beta"}));
}

QTEST_MAIN(KsPluginManagerTest)
#include "KsPluginManagerTest.moc"

/*
 * Tests the host program's start-up pieces: the language choice from the system locale and the
 * stored setting, the application identity and meta types, the translation folder, the version
 * text, and the split between console and window mode by command line. The remaining tests run the
 * built program through HostProcess in a temporary home, mostly with KESTROHOST_TEST_QUIT set,
 * then check its standard output and error, its exit code and that no crash dump was written.
 * cleanup resets the default locale after every test, since LanguageChoice changes it
 * process-wide.
 */
#include "HostProcess.h"

#include "KhApplication.h"
#include "KhConsoleMode.h"

#include "SettingsIsolation.h"

#include "ui/core/KsPluginManager.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QMetaType>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

class KhApplicationTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void LanguageChoice_data();
    void LanguageChoice();
    void IdentityAndMetaTypes();
    void TranslationFolderBesideProgram();
    void VersionTextListsPlugins();
    void ModeChoice_data();
    void ModeChoice();
    void StartUpOrder_data();
    void StartUpOrder();
    void OptionWithoutPluginPrintsUsageThenOpensWindow();
    void WithoutDisplay_data();
    void WithoutDisplay();
    void SecondCopiesOfPluginsEndCleanly_data();
    void SecondCopiesOfPluginsEndCleanly();

private:
    KestroTest::SettingsIsolation mSettings;
};

void KhApplicationTest::cleanup()
{
    // ApplyLanguage sets the process-wide default locale; resetting it to C keeps it from leaking
    // into later tests.
    QLocale::setDefault(QLocale::c());
}

void KhApplicationTest::LanguageChoice_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<int>("setting");
    QTest::addColumn<QString>("expected");

    // In these rows setting 0 gives the C locale, 2 gives fr_FR, and 1 keeps the system locale
    // except that a French one such as fr_CA becomes fr_FR; an unknown value such as 9 keeps the
    // system locale unchanged.
    QTest::newRow("system language kept") << "en_US" << 1 << "en_US";
    QTest::newRow("French system becomes France") << "fr_CA" << 1 << "fr_FR";
    QTest::newRow("English setting on a French system") << "fr_CA" << 0 << "C";
    QTest::newRow("English setting") << "de_DE" << 0 << "C";
    QTest::newRow("French setting") << "en_US" << 2 << "fr_FR";
    QTest::newRow("unknown value keeps the system") << "de_DE" << 9 << "de_DE";
}

void KhApplicationTest::LanguageChoice()
{
    QFETCH(QString, system);
    QFETCH(int, setting);
    QFETCH(QString, expected);

    // The system language is simulated through QLocale's default, which ApplyLanguage starts from.
    QLocale::setDefault(QLocale(system));
    KhApplication::ApplyLanguage(setting);
    QCOMPARE(QLocale().name(), expected);
}

void KhApplicationTest::IdentityAndMetaTypes()
{
    KhApplication::SetIdentity();
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Tavrix"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("KestroHost"));
    QVERIFY(!QApplication::windowIcon().isNull());
    // After SetIdentity both types must also be known to the meta-type system by name.
    QVERIFY(QMetaType::fromName("size_t").isValid());
    QVERIFY(QMetaType::fromName("std::exception_ptr").isValid());
    QVERIFY(!KhApplication::LogoResource().isNull());
}

void KhApplicationTest::TranslationFolderBesideProgram()
{
    // The expected path is built from the running program's folder, here the test binary's, so the
    // test holds wherever the build lies.
    QCOMPARE(KhApplication::TranslationFolder(), QCoreApplication::applicationDirPath() + "/translations");
}

void KhApplicationTest::VersionTextListsPlugins()
{
    // Without a manager only the program line appears; with one, a Plugins heading and an indented
    // name and version per plugin follow, every line ending in a newline.
    QCOMPARE(KhApplication::VersionText(nullptr), QStringLiteral("Program: KestroHost 4.0.0.142\n"));
    QObject host;
    KsPluginManager manager(&host, QStringLiteral(KH_FIXTURE_DIR));
    QCOMPARE(KhApplication::VersionText(&manager),
             QStringLiteral("Program: KestroHost 4.0.0.142\nPlugins:\n  KhPlain 0.9.0.1\n  KhScript 1.2.3.4\n"));
}

void KhApplicationTest::ModeChoice_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("console");

    // In these rows an option, with or without a value, selects console mode, while a record path,
    // absolute, ./ or ../, keeps window mode.
    QTest::newRow("no argument") << QStringList() << false;
    QTest::newRow("-p") << QStringList({"-p", "Kestro"}) << true;
    QTest::newRow("other option") << QStringList({"-x"}) << true;
    QTest::newRow("absolute record path") << QStringList({"/data/run.txl"}) << false;
    QTest::newRow("relative record path") << QStringList({"./run.kjr"}) << false;
    QTest::newRow("parent folder record path") << QStringList({"../run.kjr"}) << false;
}

void KhApplicationTest::ModeChoice()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, console);

    // argv is built as main receives it: the program name first, then each argument as UTF-8;
    // storage owns the bytes, and argv is filled only once storage is complete, so the pointers
    // stay valid for the call.
    std::vector<QByteArray> storage {QByteArray("KestroHost")};
    for (const QString& argument : arguments) {
        storage.push_back(argument.toUtf8());
    }
    std::vector<char*> argv;
    for (QByteArray& argument : storage) {
        argv.push_back(argument.data());
    }
    QCOMPARE(KhConsoleMode::IsConsoleRequest(static_cast<int>(argv.size()), argv.data()), console);
}

void KhApplicationTest::StartUpOrder_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<QString>("locale");

    // The same choices as LanguageChoice, but in a real process: the system locale comes from LANG
    // and the setting is written to the program's INI file, so the trace shows when the language
    // is applied, e.g. fr_BE.UTF-8 without a setting must give locale=fr_FR.
    QTest::newRow("setting absent, English system") << "en_GB.UTF-8" << QVariant() << "en_GB";
    QTest::newRow("setting absent, French system") << "fr_BE.UTF-8" << QVariant() << "fr_FR";
    QTest::newRow("English on a French system") << "fr_FR.UTF-8" << QVariant(0) << "C";
    QTest::newRow("French") << "en_US.UTF-8" << QVariant(2) << "fr_FR";
}

void KhApplicationTest::StartUpOrder()
{
    QFETCH(QString, language);
    QFETCH(QVariant, setting);
    QFETCH(QString, locale);

    HostProcess host;
    QVERIFY(host.mHome.isValid());
    if (setting.isValid()) {
        // QSettings writes the file when this object is destroyed at the closing brace, before the
        // program is started.
        QSettings stored(host.SettingsFile(), QSettings::IniFormat);
        stored.setValue(QStringLiteral("Global_KC_Language"), setting);
    }
    host.mLanguage = language;
    // With this variable the program prints its trace lines and ends with exit code 0 instead of
    // waiting for a user.
    host.mExtra.insert(QStringLiteral("KESTROHOST_TEST_QUIT"), QStringLiteral("1"));
    const HostProcess::Result result = host.Run({});
    // A run still going after two minutes is killed and reported unfinished; standard error is
    // shown to explain it.
    QVERIFY2(result.mFinished, qPrintable(result.mErr));
    QCOMPARE(result.mStatus, QProcess::NormalExit);
    QCOMPARE(result.mExitCode, 0);

    // Names and locale are in force before the plugins are initialised, the
    // preference signaler and the host's own menus exist by then, and the
    // window is shown only afterwards.
    const QStringList lines = result.mOut.split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.contains("startup: organization=Tavrix application=KestroHost locale=" + locale),
             qPrintable(result.mOut));
    // visible=0 means the window is not yet shown when plugins are initialised, and the menus
    // listed must already exist at that point, in this order.
    QVERIFY2(lines.contains("plugin-init: count=1 organization=Tavrix locale=" + locale
                            + " signaler=1 visible=0 menus=File,Settings,Help"),
             qPrintable(result.mOut));
}

void KhApplicationTest::OptionWithoutPluginPrintsUsageThenOpensWindow()
{
    HostProcess host;
    QVERIFY(host.mHome.isValid());
    host.mExtra.insert(QStringLiteral("KESTROHOST_TEST_QUIT"), QStringLiteral("1"));
    const HostProcess::Result result = host.Run({QStringLiteral("-x")});
    QVERIFY(result.mFinished);
    QCOMPARE(result.mExitCode, 0);
    const QStringList lines = result.mOut.split('\n', Qt::SkipEmptyParts);
    // An option given without -p prints the two usage lines and then starts as in window mode, so
    // the start-up trace follows them.
    QVERIFY(lines.size() >= 3);
    // The program's own file name.
    QCOMPARE(lines[0],
             QStringLiteral("Use: \"KestroHostRunner -p PluginName\" for the list of available scripting functions"));
    QCOMPARE(lines[1],
             QStringLiteral("Then use \"KestroHostRunner -p PluginName -f FunctionName\" to call the function"));
    QVERIFY(lines[2].startsWith(QStringLiteral("startup: ")));
}

void KhApplicationTest::WithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // Without a display, window mode ends with exit code 1 and a hint on standard error, while -p
    // alone still runs in console mode, lists the plugins and ends with 255.
    QTest::newRow("window refused") << QStringList() << 1 << ""
                                    << "KestroHost needs a display (X11 or Wayland). On a machine without one, run "
                                       "it under Xvfb: xvfb-run -a ./scripts/run.sh\n";
    QTest::newRow("console mode runs") << QStringList({"-p"}) << 255
                                       << "Specify a plugin\nAvailable plugins are:\nKhPlain\nKhScript\n" << "";
}

void KhApplicationTest::WithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    HostProcess host;
    QVERIFY(host.mHome.isValid());
    // mRemoved is applied after the forced offscreen platform and mExtra, so this takes away the
    // offscreen platform and any inherited display.
    host.mRemoved = QStringList({"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"});
    const HostProcess::Result result = host.Run(arguments);
    QVERIFY(result.mFinished);
    QCOMPARE(result.mStatus, QProcess::NormalExit);
    QCOMPARE(result.mOut, out);
    QCOMPARE(result.mErr, err);
    QCOMPARE(result.mExitCode, exitCode);
    // A refused start is no crash: no report.
    QVERIFY(QDir(host.mHome.path()).entryList({QStringLiteral("KestroConfigCrashDump__*")}).isEmpty());
}

void KhApplicationTest::SecondCopiesOfPluginsEndCleanly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<bool>("console");

    // The window opens and is closed, as by File > Quit.
    QTest::newRow("window") << QStringList() << 0 << "startup: " << false;
    // The copies come last.
    QTest::newRow("plugin list") << QStringList({"-p"}) << 255
                                 << "Specify a plugin\nAvailable plugins are:\nKhPlain\nTavrix\nKestro\n"
                                    "Kestro\nKhPlain\n"
                                 << true;
    // An empty expected text matches any output, so this row checks only the exit code and the
    // messages on standard error.
    QTest::newRow("plugin help") << QStringList({"-p", "Kestro"}) << 0 << "" << true;
}

void KhApplicationTest::SecondCopiesOfPluginsEndCleanly()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(bool, console);

    // A program folder holding backup copies of a plugin and of the plugin
    // library beside the originals.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir fixtures(QStringLiteral(KH_FIXTURE_DIR));
    // The runner is copied into the temporary folder, so that folder becomes the program folder;
    // its permissions are copied too so the copy stays executable.
    const QString program = folder.filePath(QStringLiteral("KestroHostRunner"));
    QVERIFY(QFile::copy(QStringLiteral(KH_HOST_RUNNER), program));
    QVERIFY(QFile::setPermissions(program, QFile::permissions(QStringLiteral(KH_HOST_RUNNER))));
    QVERIFY(QFile::copy(QStringLiteral(KH_PLAIN_PLUGIN), folder.filePath(QStringLiteral("libkhfixture_plain.so"))));
    // The fixture plugin appears twice under different file names, and libKestro.so and
    // libTavrix.so are links to the originals, while libKestroCopy.so is a separate second copy of
    // the Kestro library.
    QVERIFY(QFile::copy(QStringLiteral(KH_PLAIN_PLUGIN), folder.filePath(QStringLiteral("libkhfixture_plainCopy.so"))));
    QVERIFY(QFile::link(QStringLiteral(KH_KESTRO_FILE), folder.filePath(QStringLiteral("libKestro.so"))));
    QVERIFY(QFile::link(QStringLiteral(KH_TAVRIX_FILE), folder.filePath(QStringLiteral("libTavrix.so"))));
    QVERIFY(QFile::copy(QStringLiteral(KH_KESTRO_FILE), folder.filePath(QStringLiteral("libKestroCopy.so"))));

    HostProcess host;
    QVERIFY(host.mHome.isValid());
    host.mProgram = program;
    host.mExtra.insert(QStringLiteral("KESTROHOST_TEST_QUIT"), QStringLiteral("1"));
    const HostProcess::Result result = host.Run(arguments);
    QVERIFY(result.mFinished);
    QVERIFY2(result.mStatus == QProcess::NormalExit, qPrintable(result.mErr));
    QCOMPARE(result.mExitCode, exitCode);
    // startsWith lets further output follow the expected text; in the window row that is the rest
    // of the start-up trace.
    QVERIFY2(result.mOut.startsWith(out), qPrintable(result.mOut));
    // A sanitizer report on standard error fails the test even when the process exits normally.
    QVERIFY2(!result.mErr.contains(QStringLiteral("Sanitizer")), qPrintable(result.mErr));
    if (console) {
        // Without a window the reasons go to standard error (the window's
        // error log shows them otherwise).
        QVERIFY2(result.mErr.contains(folder.filePath(QStringLiteral("libKestroCopy.so"))
                                      + QStringLiteral(": a library named Kestro is already loaded from ")
                                      + folder.filePath(QStringLiteral("libKestro.so"))),
                 qPrintable(result.mErr));
        // For KhPlain only the reason is matched, not which of its two files is named first.
        QVERIFY2(result.mErr.contains(QStringLiteral(": a library named KhPlain is already loaded from ")),
                 qPrintable(result.mErr));
    }
    // No crash report, and nothing to ask about at the next start.
    QVERIFY(QDir(host.mHome.path()).entryList({QStringLiteral("KestroConfigCrashDump__*")}).isEmpty());
    QVERIFY(!QFile::exists(host.DataFolder() + QStringLiteral("/Tavrix/KestroHost/crash-report-pending")));
}

QTEST_MAIN(KhApplicationTest)
#include "KhApplicationTest.moc"

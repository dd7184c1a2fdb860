/*
 * Tests the console mode of the host program in two ways. In-process, KhConsoleMode::Run gets a
 * list of loaded plugins, a list of failed plugins, a built argument vector and two string
 * streams. The program tests start the real executable through HostProcess and compare its exit
 * code and output. Table rows pair the arguments with the expected result, standard output and
 * standard error. The name rules are checked directly through DeclaredFunctions,
 * IsValidFunctionName and IsReservedEntryPoint. initTestCase must load the three libraries before
 * any ConsoleRequests row runs, because every row passes them to Run.
 */
#include "HostProcess.h"

#include "KhConsoleMode.h"

#include "SettingsIsolation.h"

#include "core/TxLibrary.h"

#include <QTest>

#include <memory>
#include <sstream>
#include <vector>

namespace {

// An argument vector that outlives the call.
class Arguments
{
public:
    // Builds a vector in the form main receives: slot 0 holds the program name, the UTF-8
    // arguments follow, and a null pointer ends it. For {"-p", "Nope"} storage holds three byte
    // arrays and the vector holds four pointers.
    explicit Arguments(const QStringList& aArguments)
    {
        mStorage.push_back(QByteArray("KestroHost"));
        for (const QString& argument : aArguments) {
            mStorage.push_back(argument.toUtf8());
        }
        // Pointers are collected only after storage is complete, so each one refers to an element
        // that stays in place for the object's life. Non-const data() gives a writable buffer, as
        // argv allows.
        for (QByteArray& argument : mStorage) {
            mPointers.push_back(argument.data());
        }
        // The trailing null keeps the rule argv[argc] == nullptr that main relies on.
        mPointers.push_back(nullptr);
    }
    // Leaves out the trailing null so the value equals argc: 3 for the example above.
    int Count() const { return static_cast<int>(mPointers.size()) - 1; }
    char** Vector() { return mPointers.data(); }

private:
    // Owns the bytes that every pointer in mPointers refers to, so it must outlive any use of
    // Vector().
    std::vector<QByteArray> mStorage;
    std::vector<char*> mPointers;
};

} // namespace

class KhConsoleModeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ConsoleRequests_data();
    void ConsoleRequests();
    void DeclaredFunctions_data();
    void DeclaredFunctions();
    void FunctionNames_data();
    void FunctionNames();
    void ProgramListsPlugins();
    void ProgramCallsDeclaredFunction_data();
    void ProgramCallsDeclaredFunction();

private:
    // A member, so it lives as long as the test object and covers every row of every test.
    KestroTest::SettingsIsolation mSettings;
    // mPlain and mScript go to Run as loaded plugins; mBroken is the only entry in the failed
    // list.
    std::unique_ptr<TxLibrary> mPlain;
    std::unique_ptr<TxLibrary> mScript;
    std::unique_ptr<TxLibrary> mBroken;
};

void KhConsoleModeTest::initTestCase()
{
    mPlain = std::make_unique<TxLibrary>(QStringLiteral(KH_PLAIN_PLUGIN));
    mScript = std::make_unique<TxLibrary>(QStringLiteral(KH_SCRIPT_PLUGIN));
    mBroken = std::make_unique<TxLibrary>(QStringLiteral(KH_FIXTURE_DIR "/libmissing.so"));
    QVERIFY(mPlain->IsValidPluginLibrary());
    QVERIFY(mScript->IsValidPluginLibrary());
    // libmissing.so is absent from the fixture folder, so load() must fail.
    QVERIFY(!mBroken->load());
    mBroken->SetInfo(QStringLiteral("cannot open shared object file"));
}

void KhConsoleModeTest::ConsoleRequests_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // With no name after -p, the listing goes to standard output, yet the result is still -1. Only
    // the loaded plugins are listed, not the failed one.
    QTest::newRow("no plugin name") << QStringList({"-p"}) << -1
                                    << "Specify a plugin\nAvailable plugins are:\nKhPlain\nKhScript\n" << "";
    QTest::newRow("unknown plugin") << QStringList({"-p", "Nope"}) << -1 << "" << "Cannot find plugin Nope\n";
    QTest::newRow("plugin that failed to load")
        << QStringList({"-p", "??"}) << -1 << "" << "Error while loading plugin: cannot open shared object file\n";
    QTest::newRow("plugin name is case-sensitive") << QStringList({"-p", "khscript"}) << -1 << ""
                                                   << "Cannot find plugin khscript\n";
    // The help text is printed followed by a blank line. Its lines also declare which functions -f
    // may call.
    QTest::newRow("help text") << QStringList({"-p", "KhScript"}) << 0
                               << "KhScript scripting functions:\n"
                                  "  Echo        prints its arguments\n"
                                  "  Fail        throws an exception\n"
                                  "  PumpEvents  processes pending events, then returns\n"
                                  "  Missing     declared, not exported\n"
                                  "  InitW16     listed by mistake: never callable\n"
                                  "  TxGetName   listed by mistake: never callable\n\n"
                               << "";
    QTest::newRow("no help text") << QStringList({"-p", "KhPlain"}) << 0
                                  << "No scripting function available for this plugin\n" << "";
    // Echo receives the whole vector without argv[0], including the options Run consumed and the
    // unused "extra".
    QTest::newRow("declared function, full argument vector")
        << QStringList({"-p", "KhScript", "-f", "Echo", "extra"}) << 0
        << "echo: -p KhScript -f Echo extra\n" << "";
    QTest::newRow("options in any order") << QStringList({"-f", "Echo", "-p", "KhScript"}) << 0
                                          << "echo: -f Echo -p KhScript\n" << "";
    QTest::newRow("function throws") << QStringList({"-p", "KhScript", "-f", "Fail"}) << -1 << ""
                                     << "Error: fixture failure\n";
    QTest::newRow("function processes events and returns")
        << QStringList({"-p", "KhScript", "-f", "PumpEvents"}) << 0 << "pumped\n" << "";
    // Being exported is not enough, because the name must also appear in the help text. A declared
    // name must in turn be exported. Both failures give the same message.
    QTest::newRow("exported, not declared") << QStringList({"-p", "KhScript", "-f", "Hidden"}) << -1 << ""
                                            << "Cannot find the requested function: Hidden\n";
    QTest::newRow("declared, not exported") << QStringList({"-p", "KhScript", "-f", "Missing"}) << -1 << ""
                                            << "Cannot find the requested function: Missing\n";
    QTest::newRow("plugin without help declares nothing")
        << QStringList({"-p", "KhPlain", "-f", "Undeclared"}) << -1 << ""
        << "Cannot find the requested function: Undeclared\n";
    // InitW16 and TxGetName are declared in the help yet refused, and Shutdown and
    // TxCommandLineHelp are refused without being declared. The reserved check therefore decides
    // ahead of the declaration lookup.
    QTest::newRow("InitW16 is reserved") << QStringList({"-p", "KhScript", "-f", "InitW16"}) << -1 << ""
                                         << "This entry point is not a scripting function: InitW16\n";
    QTest::newRow("identity entry point is reserved") << QStringList({"-p", "KhScript", "-f", "TxGetName"}) << -1
                                                      << "" << "This entry point is not a scripting function: TxGetName\n";
    QTest::newRow("Shutdown is reserved") << QStringList({"-p", "KhScript", "-f", "Shutdown"}) << -1 << ""
                                          << "This entry point is not a scripting function: Shutdown\n";
    QTest::newRow("help entry point is reserved")
        << QStringList({"-p", "KhScript", "-f", "TxCommandLineHelp"}) << -1 << ""
        << "This entry point is not a scripting function: TxCommandLineHelp\n";
    // A name with characters other than letters, digits and underscores is refused before any
    // lookup. A -f at the end gives an empty name, which fails the same way.
    QTest::newRow("malformed name") << QStringList({"-p", "KhScript", "-f", "Echo;rm"}) << -1 << ""
                                    << "Invalid function name: Echo;rm\n";
    QTest::newRow("-f without a name") << QStringList({"-p", "KhScript", "-f"}) << -1 << ""
                                       << "Invalid function name: \n";
}

void KhConsoleModeTest::ConsoleRequests()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, result);
    QFETCH(QString, out);
    QFETCH(QString, err);

    Arguments argv(arguments);
    std::ostringstream outStream;
    std::ostringstream errStream;
    // The returned -1 is the value the program tests see as exit code 255.
    const int actual = KhConsoleMode::Run({mPlain.get(), mScript.get()}, {mBroken.get()}, argv.Count(),
                                          argv.Vector(), outStream, errStream);
    QCOMPARE(QString::fromStdString(outStream.str()), out);
    QCOMPARE(QString::fromStdString(errStream.str()), err);
    QCOMPARE(actual, result);
}

void KhConsoleModeTest::DeclaredFunctions_data()
{
    QTest::addColumn<QString>("help");
    QTest::addColumn<QStringList>("declared");

    QTest::newRow("empty") << QString() << QStringList();
    // A line declares a name when, after leading blanks, it starts with a letter; the name runs
    // over letters, digits and underscores. So "Beta(x) second" yields Beta and "  Gamma_2" yields
    // Gamma_2.
    QTest::newRow("one per line") << "Alpha: first\n\tBeta(x) second\n  Gamma_2" << QStringList({"Alpha", "Beta", "Gamma_2"});
    // Lines that start with '-', '_' or a digit, and lines that are blank, declare nothing.
    QTest::newRow("lines not starting with a name")
        << "- Dash\n_Under\n9Nine\n  \nDelta" << QStringList({"Delta"});
    QTest::newRow("duplicates once") << "Alpha\nAlpha again" << QStringList({"Alpha"});
}

void KhConsoleModeTest::DeclaredFunctions()
{
    QFETCH(QString, help);
    QFETCH(QStringList, declared);
    QCOMPARE(KhConsoleMode::DeclaredFunctions(help), declared);
}

void KhConsoleModeTest::FunctionNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("reserved");

    // A valid name starts with a letter and uses only letters, digits and underscores. A leading
    // underscore, as in a mangled symbol, an empty name and a path with '.' and '/' all fail.
    QTest::newRow("plain") << "Echo" << true << false;
    QTest::newRow("digits and underscore") << "Read_2" << true << false;
    QTest::newRow("leading underscore") << "_ZN6KsHost4TickEv" << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("path") << "../Echo" << false << false;
    // 129 characters exceed the length limit.
    QTest::newRow("too long") << QString(129, 'a') << false << false;
    // These entry points are well-formed yet reserved, so validity and reservation are separate
    // checks.
    QTest::newRow("InitW16") << "InitW16" << true << true;
    QTest::newRow("KsInit") << "KsInit" << true << true;
    QTest::newRow("KsShutdown") << "KsShutdown" << true << true;
    QTest::newRow("TxGetDependencies") << "TxGetDependencies" << true << true;
    QTest::newRow("TxGetVersionFull") << "TxGetVersionFull" << true << true;
}

void KhConsoleModeTest::FunctionNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QFETCH(bool, reserved);
    QCOMPARE(KhConsoleMode::IsValidFunctionName(name), valid);
    QCOMPARE(KhConsoleMode::IsReservedEntryPoint(name), reserved);
}

void KhConsoleModeTest::ProgramListsPlugins()
{
    // Starts the real executable, so the plugins listed are the ones the program itself finds.
    HostProcess host;
    QVERIFY(host.mHome.isValid());
    const HostProcess::Result result = host.Run({QStringLiteral("-p")});
    QVERIFY(result.mFinished);
    QCOMPARE(result.mStatus, QProcess::NormalExit);
    // Run's -1 reaches the parent as 255, because only the low eight bits of an exit status
    // survive.
    QCOMPARE(result.mExitCode, 255);
    QCOMPARE(result.mOut, QStringLiteral("Specify a plugin\nAvailable plugins are:\nKhPlain\nKhScript\n"));
}

void KhConsoleModeTest::ProgramCallsDeclaredFunction_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // The child prints the same line as the in-process row, so the program passes its own
    // arguments through to the function.
    QTest::newRow("declared") << QStringList({"-p", "KhScript", "-f", "Echo", "z"}) << 0
                              << "echo: -p KhScript -f Echo z\n" << "";
    // Processing events inside the call must not start the application's
    // event loop there: the program ends.
    QTest::newRow("processes events") << QStringList({"-p", "KhScript", "-f", "PumpEvents"}) << 0 << "pumped\n"
                                      << "";
    // Refusals end the child with 255, the low byte of -1.
    QTest::newRow("reserved") << QStringList({"-p", "KhScript", "-f", "InitW16"}) << 255 << ""
                              << "This entry point is not a scripting function: InitW16\n";
    QTest::newRow("undeclared") << QStringList({"-p", "KhScript", "-f", "Hidden"}) << 255 << ""
                                << "Cannot find the requested function: Hidden\n";
}

void KhConsoleModeTest::ProgramCallsDeclaredFunction()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    HostProcess host;
    QVERIFY(host.mHome.isValid());
    const HostProcess::Result result = host.Run(arguments);
    QVERIFY(result.mFinished);
    QCOMPARE(result.mStatus, QProcess::NormalExit);
    QCOMPARE(result.mOut, out);
    QCOMPARE(result.mErr, err);
    QCOMPARE(result.mExitCode, exitCode);
}

QTEST_MAIN(KhConsoleModeTest)
#include "KhConsoleModeTest.moc"

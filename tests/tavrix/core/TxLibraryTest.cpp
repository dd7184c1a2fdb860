/*
 * QtTest checks of TxLibrary against the library under test and fixture libraries whose paths come
 * from compile-time macros. The tests cover name and version parsing, rejection of files that are
 * not plugins, the dependency list up to its limit, and the info text. The SettingsIsolation
 * member keeps every test away from the user's real settings.
 */
#include "core/TxLibrary.h"

#include "SettingsIsolation.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <stdexcept>

class TxLibraryTest : public QObject
{
    Q_OBJECT

private slots:
    void TavrixIsItsOwnPluginLibrary();
    void ValidFixtureIdentity();
    void MissingEntryPointIsNotAPlugin();
    void FileThatIsNotALibrary();
    void DependenciesList_data();
    void DependenciesList();
    void TooManyDependencies();
    void InfoText();

private:
    KestroTest::SettingsIsolation mSettings;
};

void TxLibraryTest::TavrixIsItsOwnPluginLibrary()
{
    // The library under test is itself a valid plugin library, with no dependencies and no info
    // text.
    TxLibrary library(QStringLiteral(TAVRIX_LIBRARY_FILE));
    QVERIFY(library.IsValidPluginLibrary());
    QCOMPARE(library.Name(), QStringLiteral("Tavrix"));
    // The full version text must agree with the four numeric parts read separately below.
    QCOMPARE(library.FullVersion(), QStringLiteral("1.0.0.114"));
    QCOMPARE(library.VersionMajor(), 1u);
    QCOMPARE(library.VersionMinor(), 0u);
    QCOMPARE(library.VersionPatch(), 0u);
    QCOMPARE(library.VersionBuildNumber(), 114u);
    QVERIFY(library.Dependencies().empty());
    QVERIFY(library.GetInfo().isEmpty());
}

void TxLibraryTest::ValidFixtureIdentity()
{
    TxLibrary library(QStringLiteral(TAVRIX_FIXTURE_VALID));
    QCOMPARE(library.fileName(), QStringLiteral(TAVRIX_FIXTURE_VALID));
    QVERIFY(library.IsValidPluginLibrary());
    // Texts are read as UTF-8.
    QCOMPARE(library.Name(), QString::fromUtf8("Fixtüre"));
    QCOMPARE(library.FullVersion(), QString::fromUtf8("2.3.4.567-β"));
    QCOMPARE(library.VersionMajor(), 2u);
    QCOMPARE(library.VersionMinor(), 3u);
    QCOMPARE(library.VersionPatch(), 4u);
    QCOMPARE(library.VersionBuildNumber(), 567u);
    QVERIFY(library.Dependencies().empty());
}

void TxLibraryTest::MissingEntryPointIsNotAPlugin()
{
    // This fixture lacks TxGetName but links against the shared UI library,
    // which exports one: the loader would find that one through the
    // dependency, yet it is not this library's.
    TxLibrary library(QStringLiteral(TAVRIX_FIXTURE_NONAME));
    QVERIFY(!library.IsValidPluginLibrary());
    QCOMPARE(library.GetInfo(), QStringLiteral("Invalid plugin library"));
    QCOMPARE(library.Name(), QStringLiteral("??"));
    QCOMPARE(library.FullVersion(), QStringLiteral("1.0.0.1"));
    QCOMPARE(library.VersionBuildNumber(), 1u);
}

void TxLibraryTest::FileThatIsNotALibrary()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("libnotaplugin.so"));
    // The file has a library's name but holds text, so loading fails in the loader rather than on
    // a missing path.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("this is not a shared object\n");
    file.close();

    TxLibrary library(path);
    QVERIFY(!library.IsValidPluginLibrary());
    QCOMPARE(library.GetInfo(), QStringLiteral("Invalid plugin library"));
    QCOMPARE(library.Name(), QStringLiteral("??"));
    QCOMPARE(library.FullVersion(), QStringLiteral("??"));
    QCOMPARE(library.VersionMajor(), 0u);
    QVERIFY(!library.load());
    QVERIFY(!library.errorString().isEmpty());
    // Dependencies of a file that cannot load throw rather than return an empty list.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, library.Dependencies());

    // A path that does not exist is also not a valid plugin, and checking it does not throw.
    TxLibrary missing(dir.filePath(QStringLiteral("libabsent.so")));
    QVERIFY(!missing.IsValidPluginLibrary());
}

void TxLibraryTest::DependenciesList_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("count");
    QTest::newRow("three") << QStringLiteral(TAVRIX_FIXTURE_DEPS3) << 3;
    // 49 is the largest count accepted; TooManyDependencies checks that 50 throws.
    QTest::newRow("forty-nine, the most that fit") << QStringLiteral(TAVRIX_FIXTURE_DEPS49) << 49;
}

void TxLibraryTest::DependenciesList()
{
    QFETCH(QString, file);
    QFETCH(int, count);
    TxLibrary library(file);
    QVERIFY(library.IsValidPluginLibrary());
    const std::vector<TxLibrary::Dependency> dependencies = library.Dependencies();
    QCOMPARE(static_cast<int>(dependencies.size()), count);
    for (int i = 0; i < count; ++i) {
        // Fixture dependencies are named with a two-digit zero-padded index and carry that index
        // as minor version; index 7 gives "Dep07" with minor version 7.
        QCOMPARE(QString::fromUtf8(dependencies[i].mName), QStringLiteral("Dep%1").arg(i, 2, 10, QLatin1Char('0')));
        QCOMPARE(dependencies[i].mMinorVersion, i);
        QCOMPARE(dependencies[i].mReserved, 0);
    }
}

void TxLibraryTest::TooManyDependencies()
{
    TxLibrary library(QStringLiteral(TAVRIX_FIXTURE_DEPS50));
    QVERIFY(library.IsValidPluginLibrary());
    // A plain try/catch is used so the exception's message can be compared as well.
    try {
        library.Dependencies();
        QFAIL("expected std::runtime_error");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Too much dependencies"));
    }
}

void TxLibraryTest::InfoText()
{
    TxLibrary library(QStringLiteral(TAVRIX_FIXTURE_VALID));
    QVERIFY(library.GetInfo().isEmpty());
    // Info text is independent of validity: setting it does not make the library invalid.
    library.SetInfo(QStringLiteral("Missing dependency"));
    QVERIFY(library.IsValidPluginLibrary());
    QCOMPARE(library.GetInfo(), QStringLiteral("Missing dependency")); // a valid library keeps it
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TxLibraryTest)
#include "TxLibraryTest.moc"

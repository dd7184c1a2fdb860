// The echo data logger: file name, exact fixed-width lines in any language,
// the constructor's errors, and a write failure (a file size limit) that is
// reported once and stops the writing.
#include "KsEchoTableFixture.h"
#include "KsTestHost.h"
#include "ScopedFileSizeLimit.h"

#include "ui/core/KsStaticUi.h"
#include "ui/views/KsDataLogger.h"

#include "errorlog/TxErrorLogForm.h"

#include "ScopedInstantWaits.h"
#include "SettingsIsolation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

using Echo = KsTestEchoProducer::sEcho;

namespace {

// Returns an empty array when the file cannot be opened, so a missing log compares as empty.
QByteArray ReadAll(const QString& aPath)
{
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Two event passes are run, so events posted while the first pass is handled are also handled
// before the file is read.
void Deliver()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

// Qt Test case for KsDataLogger. It covers the lines written for each published frame, the file
// name built from the model's name, the errors the constructor raises, and how a write failure is
// reported and then stops all further writing.
class KsDataLoggerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void Lines_data();
    void Lines();
    void EmptyFrameWritesNothing();
    void FileName();
    void ElapsedTimeGrows();
    void FolderCannotBeCreated();
    void FileCannotBeOpened();
    void WriteFailureReportedOnce();
    void StartReplacesAndPassesErrors();

private:
    void StartPlugin(const QString& aFolder);

    // The settings, waits and temp folder are held by pointer so they can be replaced per case or
    // released in a set order; the host is rebuilt by StartPlugin.
    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
    std::unique_ptr<KestroTest::ScopedInstantWaits> mWaits;
    std::unique_ptr<KsTestHost> mHost;
    std::unique_ptr<QTemporaryDir> mFolder;
};

void KsDataLoggerTest::initTestCase()
{
    mSettings = std::make_unique<KestroTest::SettingsIsolation>();
    mWaits = std::make_unique<KestroTest::ScopedInstantWaits>();
    TxErrorLogForm::Init();
}

void KsDataLoggerTest::cleanupTestCase()
{
    // Only the waits need an explicit end; the per-case host and folder are already released in
    // cleanup.
    mWaits.reset();
}

void KsDataLoggerTest::init()
{
    // The C locale is restored each case because Lines sets the default locale per data row.
    QLocale::setDefault(QLocale::c());
    mFolder = std::make_unique<QTemporaryDir>();
    // The log folder lies two levels below a fresh temp folder and does not exist yet, so each
    // logger has to create it.
    StartPlugin(mFolder->filePath(QStringLiteral("logs/deeper")));
}

void KsDataLoggerTest::cleanup()
{
    KsStaticUi::Shutdown();
    mHost.reset();
    mFolder.reset();
}

// The static UI and host are rebuilt around the settings write, so the new SETTINGS_LOGDIR value
// is in place before Initialize runs.
void KsDataLoggerTest::StartPlugin(const QString& aFolder)
{
    KsStaticUi::Shutdown();
    mHost.reset();
    QSettings settings;
    // The log folder is stored under the recording group that KsStaticUi names.
    settings.beginGroup(QLatin1String(KsStaticUi::sRecordingGroup));
    settings.setValue(QStringLiteral("SETTINGS_LOGDIR"), aFolder);
    settings.endGroup();
    mHost = std::make_unique<KsTestHost>();
    QVERIFY(KsStaticUi::Initialize(mHost.get()));
}

void KsDataLoggerTest::Lines_data()
{
    // Each row gives the number of vertical channels, the default locale and the exact bytes
    // expected in the file.
    QTest::addColumn<unsigned>("vCount");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QByteArray>("expected");
    // 9 + 8 + 5 x 10 + 2 + 2 characters.
    QTest::newRow("one vertical channel")
        << 1u << QLocale::c()
        << QByteArray("     1234       3    100.00     12.50      1.25     -2.50      0.25 1 \n"
                      "     1234       1   1234.50      0.00      0.00      0.00      0.00 0 \n");
    // Channel numbers are written counting from one: channel 6 on four columns gives horizontal 2
    // and vertical 1, shown as 3,2, and channel 0 is shown as 1,1.
    QTest::newRow("four vertical channels")
        << 4u << QLocale::c()
        << QByteArray("     1234     3,2    100.00     12.50      1.25     -2.50      0.25 1 \n"
                      "     1234     1,1   1234.50      0.00      0.00      0.00      0.00 0 \n");
    // With a French default locale, the numbers still use a decimal point.
    QTest::newRow("French interface")
        << 4u << QLocale(QLocale::French, QLocale::France)
        << QByteArray("     1234     3,2    100.00     12.50      1.25     -2.50      0.25 1 \n"
                      "     1234     1,1   1234.50      0.00      0.00      0.00      0.00 0 \n");
}

void KsDataLoggerTest::Lines()
{
    QFETCH(unsigned, vCount);
    QFETCH(QLocale, locale);
    QFETCH(QByteArray, expected);
    QLocale::setDefault(locale);
    // The first row uses channel 2 with one vertical channel, which is written as 3.
    KsEchoTableFixture fixture({4, vCount, std::string("Unit"), false});
    QString path;
    {
        KsDataLogger logger(&fixture.Model());
        path = logger.FileName();
        // Constructing the logger sets bit value 2 in the model's data mask.
        QVERIFY(fixture.Model().GetDataMask() & 2u);
        // Channel 6 is horizontal 2, vertical 1 on a grid of four columns.
        const uint16_t channel = vCount > 1 ? 6 : 2;
        // The value 1234 passed last to Publish heads both lines. In each echo, the third field is
        // written before the second, so 100.0 then 12.5; the fourth field, here 1 or 0, ends the
        // line.
        fixture.Producer().Publish({{channel, 12.5f, 100.0f, 1, 0, 1.25f, -2.5f, 0.25f}, {0, 0.0f, 1234.5f, 0}},
                                   std::nullopt, 1234);
        Deliver();
        // Each frame reaches the file at once.
        QCOMPARE(ReadAll(path), expected);
    }
    // Destroying the logger leaves the written bytes unchanged.
    QCOMPARE(ReadAll(path), expected);
    const QList<QByteArray> lines = expected.split('\n');
    // A line of 9 + 8 + 50 + 2 + 2 = 71 characters includes its newline, so the line without it is
    // 70 characters long.
    QCOMPARE(lines[0].size() + 1, 9 + 8 + 5 * 10 + 2 + 2);
}

void KsDataLoggerTest::EmptyFrameWritesNothing()
{
    KsEchoTableFixture fixture({4, 1, std::string("Unit"), false});
    KsDataLogger logger(&fixture.Model());
    // An empty frame writes nothing, but the file already exists because the constructor created
    // it.
    fixture.Producer().Publish({}, std::nullopt, 10);
    Deliver();
    QVERIFY(QFileInfo::exists(logger.FileName()));
    QCOMPARE(QFileInfo(logger.FileName()).size(), 0);
}

void KsDataLoggerTest::FileName()
{
    // The name contains a slash, a colon and a backslash, each of which must be replaced by an
    // underscore in the file name.
    KsEchoTableFixture fixture({4, 1, std::string("A/B:C\\D"), false});
    KsDataLogger logger(&fixture.Model());
    const QFileInfo file(logger.FileName());
    QCOMPARE(file.absolutePath(), QDir(mFolder->filePath(QStringLiteral("logs/deeper"))).absolutePath());
    // The name is followed by a dash and a timestamp down to three millisecond digits, with a .txt
    // extension.
    QVERIFY2(QRegularExpression(QStringLiteral("^A_B_C_D-\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d{3}\\.txt$"))
                 .match(file.fileName())
                 .hasMatch(),
             qPrintable(file.fileName()));
    QVERIFY(file.exists());
}

void KsDataLoggerTest::ElapsedTimeGrows()
{
    KsEchoTableFixture fixture({4, 1, std::string("Unit"), false});
    KsDataLogger logger(&fixture.Model());
    const uint32_t first = logger.ElapsedTime();
    // Right after construction the elapsed time is below 1000, and polling shows that it then
    // increases.
    QVERIFY(first < 1000);
    QTRY_VERIFY(logger.ElapsedTime() > first);
}

void KsDataLoggerTest::FolderCannotBeCreated()
{
    // A folder below a plain file cannot be made.
    const QString file = mFolder->filePath(QStringLiteral("plain"));
    QFile plain(file);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The log folder is placed under a plain file, so the folder cannot be created.
    StartPlugin(file + QStringLiteral("/logs"));
    KsEchoTableFixture fixture({4, 1, std::string("Unit"), false});
    try {
        KsDataLogger logger(&fixture.Model());
        QFAIL("no exception");
    } catch (const std::runtime_error& e) {
        // The constructor throws with code 0 and the folder message.
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("0 Failed to create logging destination folder."));
    }
    // The failed constructor leaves the data mask at 0.
    QCOMPARE(fixture.Model().GetDataMask(), 0u);
}

void KsDataLoggerTest::FileCannotBeOpened()
{
    // A name longer than a file name may be.
    KsEchoTableFixture fixture({4, 1, std::string(280, 'n'), false});
    try {
        KsDataLogger logger(&fixture.Model());
        QFAIL("no exception");
    } catch (const std::runtime_error& e) {
        const QString text = QString::fromUtf8(e.what());
        // An open failure throws with code 5, and the message includes the path of the attempted
        // file.
        QVERIFY2(text.startsWith(QStringLiteral("5 ")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral(": ") + mFolder->filePath(QStringLiteral("logs/deeper/nnnn"))),
                 qPrintable(text));
    }
    // As with the folder failure, the data mask stays 0.
    QCOMPARE(fixture.Model().GetDataMask(), 0u);
}

void KsDataLoggerTest::WriteFailureReportedOnce()
{
    KsEchoTableFixture fixture({4, 1, std::string("Unit"), false});
    // Failures are expected to reach the host through EmitError, which this spy counts.
    QSignalSpy errors(mHost.get(), &KsHost::EmitError);
    KsDataLogger logger(&fixture.Model());
    // 100 echoes give about 100 lines of 71 bytes, far beyond the 1024-byte limit, so the first
    // frame cannot fit.
    std::vector<Echo> frame(100, Echo{1, 2.0f, 3.0f, 1});
    {
        // The limit applies only inside this block; the first frame fails, and the second frame,
        // also sent under the limit, must add no error.
        ScopedFileSizeLimit limit(1024);
        fixture.Producer().Publish(frame, std::nullopt, 1);
        Deliver();
        // Failed() already reports the failure after the first frame.
        QVERIFY(logger.Failed());
        fixture.Producer().Publish(frame, std::nullopt, 2);
        Deliver();
    }
    // Two frames under the limit produce a single error, and its text names the log file.
    QCOMPARE(errors.size(), 1);
    const QString text = errors.at(0).at(0).toString();
    QVERIFY2(text.contains(logger.FileName()), qPrintable(text));
    // Nothing is written after the failure, even with room again.
    const qint64 size = QFileInfo(logger.FileName()).size();
    // The file holds at most what fitted under the 1024-byte limit.
    QVERIFY(size <= 1024);
    // Even with the limit gone, a third frame leaves the size unchanged and raises no new error.
    fixture.Producer().Publish(frame, std::nullopt, 3);
    Deliver();
    QCOMPARE(QFileInfo(logger.FileName()).size(), size);
    QCOMPARE(errors.size(), 1);
}

void KsDataLoggerTest::StartReplacesAndPassesErrors()
{
    KsEchoTableFixture fixture({4, 1, std::string("Unit"), false});
    KsFlagTableTestModel& model = fixture.Model();
    QVERIFY(model.DataLogger() == nullptr);
    model.StartDataLogging();
    const KsDataLogger* first = model.DataLogger();
    QVERIFY(first != nullptr);
    const QString firstFile = first->FileName();
    // The two-millisecond wait makes the millisecond part of the timestamp differ, so the second
    // start gets a different file name.
    QTest::qWait(2);
    model.StartDataLogging();
    QVERIFY(model.DataLogger() != nullptr);
    QVERIFY(model.DataLogger()->FileName() != firstFile);
    QCOMPARE(model.GetDataMask(), 2u);
    const QString current = model.DataLogger()->FileName();

    // A failing start keeps the running logger.
    StartPlugin(mFolder->filePath(QStringLiteral("logs/deeper/") + QFileInfo(current).fileName() + QStringLiteral("/x")));
    // The failed start throws, and the running logger keeps its file.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, model.StartDataLogging());
    QVERIFY(model.DataLogger() != nullptr);
    QCOMPARE(model.DataLogger()->FileName(), current);

    // Stopping removes the logger and clears the data mask to 0.
    model.StopDataLogging();
    QVERIFY(model.DataLogger() == nullptr);
    QCOMPARE(model.GetDataMask(), 0u);
}

QTEST_MAIN(KsDataLoggerTest)
#include "KsDataLoggerTest.moc"

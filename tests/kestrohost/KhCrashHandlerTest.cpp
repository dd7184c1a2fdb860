/*
 * Tests the crash handler in three parts: the report file name built from a time, a child run that
 * crashes on request and writes a report plus a marker, and the prompt at the next start. The
 * prompt reads the marker, asks once, and then keeps or deletes the report. The child test runs
 * the real executable through HostProcess with its own home folder. The prompt tests call
 * PromptPendingReport and TakePendingReport directly on files made in a temporary folder, with
 * ModalAnswerer answering the message box.
 */
#include "HostProcess.h"

#include "KhCrashHandler.h"

#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class KhCrashHandlerTest : public QObject
{
    Q_OBJECT

private slots:
    void ReportFileName_data();
    void ReportFileName();
    void ChildProcessWritesReport_data();
    void ChildProcessWritesReport();
    void PendingReportAtNextStart_data();
    void PendingReportAtNextStart();
    void MarkerNamingAnotherFileIsIgnored();

private:
    KestroTest::SettingsIsolation mSettings;
};

void KhCrashHandlerTest::ReportFileName_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("name");

    // Builds times in UTC so the expected names don't depend on the machine's time zone;
    // ReportFileName formats the time_t in UTC.
    const auto utc = [](int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond) {
        return QDateTime(QDate(aYear, aMonth, aDay), QTime(aHour, aMinute, aSecond), Qt::UTC);
    };
    QTest::newRow("epoch") << utc(1970, 1, 1, 0, 0, 0) << "KestroConfigCrashDump__19700101_000000.txt";
    QTest::newRow("leap day") << utc(2000, 2, 29, 23, 59, 59) << "KestroConfigCrashDump__20000229_235959.txt";
    // Every field is zero-padded: 12:05:09 on 31 December 2024 becomes 20241231_120509.
    QTest::newRow("new year's eve") << utc(2024, 12, 31, 12, 5, 9) << "KestroConfigCrashDump__20241231_120509.txt";
    // Checks a date just past February in a century year that has no leap day.
    QTest::newRow("no leap day in 2100") << utc(2100, 3, 1, 1, 2, 3) << "KestroConfigCrashDump__21000301_010203.txt";
}

void KhCrashHandlerTest::ReportFileName()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, name);
    QCOMPARE(KhCrashHandler::ReportFileName(static_cast<std::time_t>(time.toSecsSinceEpoch())), name);
}

void KhCrashHandlerTest::ChildProcessWritesReport_data()
{
    QTest::addColumn<bool>("desktopExists");
    QTest::newRow("desktop folder") << true;
    // Without a Desktop folder under home, the report is written to the home folder itself.
    QTest::newRow("no desktop: home folder") << false;
}

void KhCrashHandlerTest::ChildProcessWritesReport()
{
    QFETCH(bool, desktopExists);

    HostProcess host;
    QVERIFY(host.mHome.isValid());
    const QString desktop = host.mHome.filePath(QStringLiteral("Desktop"));
    if (desktopExists) {
        QVERIFY(QDir().mkpath(desktop));
    }
    // This variable makes the child crash, and the report then names SIGSEGV.
    host.mExtra.insert(QStringLiteral("KESTROHOST_TEST_CRASH"), QStringLiteral("1"));
    // Reading the clock on both sides bounds the second the child used for the file name.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const HostProcess::Result result = host.Run({});
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QVERIFY(result.mFinished);
    QCOMPARE(result.mStatus, QProcess::CrashExit);

    const QDir folder(desktopExists ? desktop : host.mHome.path());
    const QStringList reports = folder.entryList({QStringLiteral("KestroConfigCrashDump__*.txt")}, QDir::Files);
    QCOMPARE(reports.size(), 1);
    bool nameInRange = false;
    // Tries every second in [before, after]: a run from 12:00:00 to 12:00:02 accepts three
    // possible names.
    for (qint64 second = before; second <= after; ++second) {
        nameInRange = nameInRange || reports.first() == KhCrashHandler::ReportFileName(static_cast<std::time_t>(second));
    }
    QVERIFY2(nameInRange, qPrintable(reports.first()));

    QFile report(folder.filePath(reports.first()));
    // The report must carry no group-read or other-read permission.
    QCOMPARE(report.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(report.readAll());
    QVERIFY2(text.startsWith(QStringLiteral("KestroHost crash report\nSignal: 11 (SIGSEGV)\nAddress: 0x")),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("\nProgram: KestroHost 4.0.0.142\n")));
    QVERIFY(text.contains(QStringLiteral("\n  KhScript 1.2.3.4\n")));
    QVERIFY(text.contains(QStringLiteral("\n  KhPlain 0.9.0.1\n")));
    const qsizetype backtrace = text.indexOf(QStringLiteral("\nBacktrace:\n"));
    QVERIFY(backtrace > 0);
    // More than three line breaks after the header mean that backtrace frames were written.
    QVERIFY(text.mid(backtrace).count(QLatin1Char('\n')) > 3);
    // The next start's prompt reads the signal from it.
    QCOMPARE(KhCrashHandler::ReportedSignal(folder.filePath(reports.first())), 11);

    // The next start finds the report through the marker.
    QFile marker(host.DataFolder() + QStringLiteral("/Tavrix/KestroHost/crash-report-pending"));
    // The marker holds the report's full path and nothing else, so its contents compare equal to
    // that path.
    QVERIFY(marker.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(marker.readAll()), folder.filePath(reports.first()));
}

void KhCrashHandlerTest::PendingReportAtNextStart_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("stopped");
    QTest::addColumn<bool>("kept");
    // The rows vary the answer and the Signal line. The sentence names the signal number only when
    // the report has one.
    const QByteArray segv("KestroHost crash report\nSignal: 11 (SIGSEGV)\nAddress: 0x0000000000000000\n");
    const QString bySegv = QStringLiteral("The program stopped unexpectedly (signal 11) during its last run. ");
    // Yes keeps the report and No deletes it.
    QTest::newRow("keep") << QMessageBox::Yes << segv << bySegv << true;
    QTest::newRow("discard") << QMessageBox::No << segv << bySegv << false;
    QTest::newRow("abort") << QMessageBox::No
                           << QByteArray("KestroHost crash report\nSignal: 6 (SIGABRT)\n")
                           << QStringLiteral("The program stopped unexpectedly (signal 6) during its last run. ")
                           << false;
    QTest::newRow("no signal line") << QMessageBox::Yes << QByteArray("KestroHost crash report\n")
                                    << QStringLiteral("The program stopped unexpectedly during its last run. ")
                                    << true;
}

void KhCrashHandlerTest::PendingReportAtNextStart()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QByteArray, content);
    QFETCH(QString, stopped);
    QFETCH(bool, kept);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The report gets a proper report file name, because a marker that points at any other name is
    // ignored, as the last test shows.
    const QString reportPath = folder.filePath(KhCrashHandler::ReportFileName(1700000000));
    QFile report(reportPath);
    QVERIFY(report.open(QIODevice::WriteOnly));
    report.write(content);
    report.close();
    const QString markerPath = folder.filePath(QStringLiteral("marker"));
    QFile marker(markerPath);
    QVERIFY(marker.open(QIODevice::WriteOnly));
    // encodeName writes the path in the file system's encoding, the form the marker holds.
    marker.write(QFile::encodeName(reportPath));
    marker.close();

    // Queues exactly one answer; PendingAnswers of 0 afterwards shows that the box was shown and
    // answered.
    KestroTest::ModalAnswerer answerer;
    answerer.AnswerMessageBox(answer);
    KhCrashHandler::PromptPendingReport(nullptr, markerPath);
    QCOMPARE(answerer.PendingAnswers(), 0);
    QCOMPARE(answerer.Unexpected(), 0);
    QCOMPARE(answerer.SeenModals().first().mTitle, QStringLiteral("Program Stopped Unexpectedly"));
    // The folder named is the one the report lies in.
    QCOMPARE(answerer.SeenModals().first().mText,
             stopped + QStringLiteral("A crash report was written in %1 for troubleshooting purposes:\n%2\n"
                                      "Do you want to keep it? Send it to technical support.")
                           .arg(QDir::toNativeSeparators(QDir(folder.path()).absolutePath()),
                                QDir::toNativeSeparators(reportPath)));
    QCOMPARE(QFile::exists(reportPath), kept);
    // The marker is removed whichever answer was given.
    QVERIFY(!QFile::exists(markerPath));

    // Asked once only.
    KhCrashHandler::PromptPendingReport(nullptr, markerPath);
    // With the marker gone, the second call finds nothing and shows no box.
    QCOMPARE(answerer.SeenModals().size(), 1);
}

void KhCrashHandlerTest::MarkerNamingAnotherFileIsIgnored()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString other = folder.filePath(QStringLiteral("notes.txt"));
    QFile file(other);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString markerPath = folder.filePath(QStringLiteral("marker"));
    QFile marker(markerPath);
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.write(QFile::encodeName(other));
    marker.close();

    // A marker naming a file that isn't called like a report yields an empty string; that file is
    // left alone, and the marker is still deleted.
    QCOMPARE(KhCrashHandler::TakePendingReport(markerPath), QString());
    QVERIFY(QFile::exists(other));
    QVERIFY(!QFile::exists(markerPath));
}

QTEST_MAIN(KhCrashHandlerTest)
#include "KhCrashHandlerTest.moc"

/*
 * Exercises the error log window. It is a process-wide singleton created by Init, and it shows one
 * table row per message, with time, code and message columns. Messages may come from any thread,
 * including Qt's own message output. The tests check that a logging call never waits for the GUI
 * thread and that each thread's rows keep their order. Rows logged from other threads are added by
 * the GUI thread later, while a row logged from the GUI thread first brings in earlier queued
 * ones. Rows are matched by message prefix, so Qt's own messages in the same table do not upset
 * the counts. initTestCase must run first; it creates the singleton and shows the main window the
 * log is placed against.
 */
#include "errorlog/TxErrorLogForm.h"

#include "SettingsIsolation.h"

#include <QGuiApplication>
#include <QLocale>
#include <QMainWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QThread>

#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Returns the first QTableWidget child of the singleton, so it is only usable after Init.
QTableWidget* Table()
{
    return TxErrorLogForm::Singleton()->findChild<QTableWidget*>();
}

// Holds one row as read from the table: column 0 is the time, column 1 the code, column 2 the
// message, plus the message cell's foreground brush, whose colour encodes the level.
struct LoggedRow
{
    QString mTime;
    QString mCode;
    QString mMessage;
    QBrush mBrush;
};

// Rows whose message starts with the prefix, in table order. Qt may log
// messages of its own meanwhile; they are skipped.
QList<LoggedRow> Rows(const QString& aPrefix)
{
    QList<LoggedRow> rows;
    QTableWidget* table = Table();
    for (int row = 0; row < table->rowCount(); ++row) {
        // Only column 2 is compared against the prefix, so the other columns never affect which
        // rows match.
        const QString message = table->item(row, 2)->text();
        if (message.startsWith(aPrefix)) {
            rows.append({table->item(row, 0)->text(), table->item(row, 1)->text(), message,
                         table->item(row, 2)->foreground()});
        }
    }
    return rows;
}

// Returns just the message texts of Rows, in table order.
QStringList Messages(const QString& aPrefix)
{
    QStringList messages;
    for (const LoggedRow& row : Rows(aPrefix)) {
        messages << row.mMessage;
    }
    return messages;
}

} // namespace

class TxErrorLogFormTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void FirstRowShowsWindowBelowMainWindow();
    void RowContents();
    void CodeFollowsDefaultLocale();
    void LogErrorWithContext();
    void QtMessagesAreRouted();
    void GuiRowNeverOvertakesEarlierQueuedRow();
    void ManyThreadsWhileGuiThreadWaits();
    void EmitErrorDoesNotWait();
    void WorkerLoggingWhileGuiJoinsQThread();
    void NewMessageInGuiThreadForEveryRow();

private:
    KestroTest::SettingsIsolation mSettings;
    // The main window the log places itself against. It is created after Init and stays shown for
    // every later test.
    std::unique_ptr<QMainWindow> mMainWindow;
};

void TxErrorLogFormTest::initTestCase()
{
    // Before Init logging does nothing, from any thread.
    QVERIFY(!TxErrorLogForm::Singleton());
    TxErrorLogForm::LogMessage(QtCriticalMsg, 1, QStringLiteral("early"));
    // LogError normally takes a leading number in the exception text as the code, but before Init
    // this call adds nothing either.
    TxErrorLogForm::LogError(std::runtime_error("2 early"), QString());
    std::thread([] { TxErrorLogForm::LogMessage(QtWarningMsg, 3, QStringLiteral("early worker")); }).join();

    TxErrorLogForm::Init();
    QVERIFY(TxErrorLogForm::Singleton());
    TxErrorLogForm::Init(); // a second call changes nothing
    // Lets any cross-thread row still queued arrive before checking that no "early" row was kept.
    QCoreApplication::processEvents();
    QCOMPARE(Messages(QStringLiteral("early")).size(), 0);
    QCOMPARE(TxErrorLogForm::Singleton()->windowTitle(), QStringLiteral("Error Log"));
    QCOMPARE(Table()->columnCount(), 3);
    QCOMPARE(Table()->editTriggers(), QAbstractItemView::NoEditTriggers);

    mMainWindow = std::make_unique<QMainWindow>();
    // A fixed geometry gives the placement checks known numbers.
    mMainWindow->setGeometry(100, 80, 400, 200);
    mMainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mMainWindow.get()));
}

void TxErrorLogFormTest::FirstRowShowsWindowBelowMainWindow()
{
    TxErrorLogForm* log = TxErrorLogForm::Singleton();
    // The window stays hidden until the first row arrives, so later tests run with it possibly
    // visible.
    QVERIFY(!log->isVisible());
    TxErrorLogForm::LogMessage(QtWarningMsg, 0, QStringLiteral("place-1"));
    QVERIFY(log->isVisible());
    QCOMPARE(log->x(), mMainWindow->x());
    // The log's top edge sits on the bottom of the main window's frame, at the same x.
    QCOMPARE(log->y(), mMainWindow->frameGeometry().bottom());

    // Closed by the operator, it comes back with the next row, re-placed; near
    // the bottom of the screen its frame ends at the screen height.
    log->close();
    const int screenHeight = mMainWindow->screen()->geometry().height();
    // With the main window only 100 px above the screen bottom there is no room below it, so the
    // log is pulled up until its frame bottom equals the screen height.
    mMainWindow->move(30, screenHeight - 100);
    TxErrorLogForm::LogMessage(QtWarningMsg, 0, QStringLiteral("place-2"));
    QVERIFY(log->isVisible());
    QCOMPARE(log->x(), mMainWindow->x());
    QCOMPARE(log->y(), screenHeight - log->frameGeometry().height());
    // Puts the main window back so the tests that follow see the original geometry.
    mMainWindow->move(100, 80);
}

void TxErrorLogFormTest::RowContents()
{
    TxErrorLogForm::LogMessage(QtWarningMsg, 7, QStringLiteral("contents-warning"));
    TxErrorLogForm::LogMessage(QtCriticalMsg, 0, QStringLiteral("contents-critical"));
    TxErrorLogForm::LogMessage(QtInfoMsg, 0, QStringLiteral("contents-info"));
    const QList<LoggedRow> rows = Rows(QStringLiteral("contents-"));
    QCOMPARE(rows.size(), 3);
    // The time column is expected as year-month-day hours:minutes:seconds with three digits of
    // milliseconds.
    const QRegularExpression time(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}$"));
    QVERIFY2(time.match(rows[0].mTime).hasMatch(), qPrintable(rows[0].mTime));
    QCOMPARE(rows[0].mCode, QStringLiteral("7"));
    // Warnings are drawn with ARGB ff0000ff and criticals with ffff0000. An info row keeps a
    // default brush, whose colour is invalid.
    QCOMPARE(rows[0].mBrush.color().rgba(), 0xff0000ffu);
    QCOMPARE(rows[1].mCode, QString()); // code 0 leaves the cell empty
    QCOMPARE(rows[1].mBrush.color().rgba(), 0xffff0000u);
    QVERIFY(!rows[2].mBrush.color().isValid());
}

void TxErrorLogFormTest::CodeFollowsDefaultLocale()
{
    // Saved so the default locale can be restored. The code is formatted when the row is logged,
    // using the default locale of that moment; the German locale groups digits, so 12345 shows as
    // 12.345.
    const QLocale previous;
    QLocale::setDefault(QLocale::c());
    TxErrorLogForm::LogMessage(QtWarningMsg, 12345, QStringLiteral("locale-c"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TxErrorLogForm::LogMessage(QtWarningMsg, 12345, QStringLiteral("locale-de"));
    QLocale::setDefault(previous);
    QCOMPARE(Rows(QStringLiteral("locale-c"))[0].mCode, QStringLiteral("12345"));
    QCOMPARE(Rows(QStringLiteral("locale-de"))[0].mCode, QStringLiteral("12.345"));
}

void TxErrorLogFormTest::LogErrorWithContext()
{
    // The leading 12 becomes the code and is removed from the text. A non-empty context is put in
    // parentheses in front of the rest, giving "(Apply)error-coded message" with the critical
    // colour.
    TxErrorLogForm::LogError(std::runtime_error("12 error-coded message"), QStringLiteral("Apply"));
    // This text has no leading number, so the code cell stays empty; an empty context adds no
    // parentheses.
    TxErrorLogForm::LogError(std::logic_error("error-plain text"), QString());
    const QList<LoggedRow> coded = Rows(QStringLiteral("(Apply)error-coded"));
    QCOMPARE(coded.size(), 1);
    QCOMPARE(coded[0].mMessage, QStringLiteral("(Apply)error-coded message"));
    QCOMPARE(coded[0].mCode, QStringLiteral("12"));
    QCOMPARE(coded[0].mBrush.color().rgba(), 0xffff0000u);
    const QList<LoggedRow> plain = Rows(QStringLiteral("error-plain"));
    QCOMPARE(plain.size(), 1);
    QCOMPARE(plain[0].mCode, QString());
}

void TxErrorLogFormTest::QtMessagesAreRouted()
{
    // Warnings containing "Unable to set geometry" (case matters) or "setValue called with
    // out-of-bounds value" are dropped. The lowercase variant, debug output and a worker's warning
    // all become rows.
    qWarning("qt-1 Unable to set geometry 10x10");
    qWarning("qt-2 setValue called with out-of-bounds value '0'");
    qWarning("qt-3 unable to set geometry (lower case is kept)");
    qDebug("qt-4 debug output");
    std::thread([] { qWarning("qt-5 from a worker"); }).join();
    // QTRY is needed because the worker's row arrives only once the GUI thread processes events.
    QTRY_COMPARE(Messages(QStringLiteral("qt-")),
                 (QStringList {QStringLiteral("qt-3 unable to set geometry (lower case is kept)"),
                               QStringLiteral("qt-4 debug output"), QStringLiteral("qt-5 from a worker")}));
    // Qt warnings get the same colour as LogMessage with QtWarningMsg.
    QCOMPARE(Rows(QStringLiteral("qt-3"))[0].mBrush.color().rgba(), 0xff0000ffu);
}

void TxErrorLogFormTest::GuiRowNeverOvertakesEarlierQueuedRow()
{
    std::promise<void> logged;
    std::thread worker([&] {
        TxErrorLogForm::LogMessage(QtWarningMsg, 0, QStringLiteral("order-1 worker"));
        logged.set_value();
    });
    // The worker has finished logging, but the GUI thread has not processed events, so the
    // worker's row is still queued at this point.
    logged.get_future().wait(); // the GUI thread waits for the worker
    // Logging from the GUI thread first adds the queued worker row and then its own, so both are
    // present without any event processing.
    TxErrorLogForm::LogMessage(QtWarningMsg, 0, QStringLiteral("order-2 gui"));
    worker.join();
    // Both rows are there at once, in the order they were logged.
    QCOMPARE(Messages(QStringLiteral("order-")),
             (QStringList {QStringLiteral("order-1 worker"), QStringLiteral("order-2 gui")}));
}

void TxErrorLogFormTest::ManyThreadsWhileGuiThreadWaits()
{
    constexpr int threadCount = 4;
    constexpr int rowsPerThread = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threadCount; ++t) {
        // Each thread cycles through the three entry points by n % 3, so the order check covers
        // LogMessage, LogError and Qt's handler all interleaved.
        writers.emplace_back([t] {
            for (int n = 0; n < rowsPerThread; ++n) {
                const QString text = QStringLiteral("mt-%1-%2").arg(t).arg(n, 3, 10, QLatin1Char('0'));
                switch (n % 3) {
                case 0:
                    TxErrorLogForm::LogMessage(QtWarningMsg, TxU32(n), text);
                    break;
                case 1:
                    // The text starts with letters, so LogError finds no leading code and keeps
                    // the message whole.
                    TxErrorLogForm::LogError(std::runtime_error(text.toStdString()), QString());
                    break;
                default:
                    qWarning("%s", qPrintable(text));
                    break;
                }
            }
        });
    }
    // The GUI thread blocks on its writers without processing events: with a
    // log that waited for the GUI thread this would never return.
    for (std::thread& writer : writers) {
        writer.join();
    }
    // 4 threads times 200 rows gives 800 rows, all of which must arrive once events are processed.
    QTRY_COMPARE(Messages(QStringLiteral("mt-")).size(), threadCount * rowsPerThread);
    for (int t = 0; t < threadCount; ++t) {
        QStringList expected;
        for (int n = 0; n < rowsPerThread; ++n) {
            expected << QStringLiteral("mt-%1-%2").arg(t).arg(n, 3, 10, QLatin1Char('0'));
        }
        // Within each thread, rows keep the order in which they were logged, however the threads
        // interleave.
        QCOMPARE(Messages(QStringLiteral("mt-%1-").arg(t)), expected);
    }
}

void TxErrorLogFormTest::EmitErrorDoesNotWait()
{
    // Emitted from a worker, the signal queues the row for the GUI thread instead of adding it
    // inside the call.
    std::thread([] { emit TxErrorLogForm::Singleton()->EmitError(QStringLiteral("emit-1 from worker")); }).join();
    QCOMPARE(Messages(QStringLiteral("emit-")).size(), 0); // added later, by the GUI thread
    QTRY_COMPARE(Messages(QStringLiteral("emit-")).size(), 1);
    const LoggedRow row = Rows(QStringLiteral("emit-"))[0];
    QCOMPARE(row.mCode, QString());
    // Rows from EmitError have no code and use the critical colour.
    QCOMPARE(row.mBrush.color().rgba(), 0xffff0000u);

    // Emitted from the GUI thread, the same signal adds the row before emit returns.
    emit TxErrorLogForm::Singleton()->EmitError(QStringLiteral("emit-2 from gui"));
    QCOMPARE(Messages(QStringLiteral("emit-")).size(), 2);
}

void TxErrorLogFormTest::WorkerLoggingWhileGuiJoinsQThread()
{
    // QThread::wait blocks the GUI thread without running an event loop, yet the worker's 20
    // logging calls must still finish.
    std::unique_ptr<QThread> worker(QThread::create([] {
        for (int n = 0; n < 20; ++n) {
            TxErrorLogForm::LogMessage(QtCriticalMsg, 0, QStringLiteral("join-%1").arg(n, 2, 10, QLatin1Char('0')));
        }
    }));
    worker->start();
    QVERIFY(worker->wait());
    QTRY_COMPARE(Messages(QStringLiteral("join-")).size(), 20);
    // Zero-padded numbering makes the first and last rows easy to check for order.
    QCOMPARE(Messages(QStringLiteral("join-")).first(), QStringLiteral("join-00"));
    QCOMPARE(Messages(QStringLiteral("join-")).last(), QStringLiteral("join-19"));
}

void TxErrorLogFormTest::NewMessageInGuiThreadForEveryRow()
{
    // The first member of the class's meta-object.
    const QMetaObject& meta = TxErrorLogForm::staticMetaObject;
    // The signature fixes the argument types the lambda below receives.
    QCOMPARE(meta.method(meta.methodOffset()).methodSignature(), QByteArray("NewMessage(QtMsgType,TxU32,QString)"));
    QCOMPARE(meta.method(meta.methodOffset()).methodType(), QMetaMethod::Signal);

    struct Seen
    {
        QtMsgType mType;
        TxU32 mCode;
        QString mMessage;
        bool mInGuiThread;
        bool mRowExists;
    };
    QList<Seen> seen;
    QThread* gui = QThread::currentThread();
    // With a DirectConnection the lambda runs in whatever thread emits NewMessage. Recording that
    // thread, and whether the row already exists, shows the signal is emitted on the GUI thread
    // after the row is added.
    const QMetaObject::Connection connection = connect(
        TxErrorLogForm::Singleton(), &TxErrorLogForm::NewMessage, TxErrorLogForm::Singleton(),
        [&seen, gui](QtMsgType aType, TxU32 aCode, const QString& aMessage) {
            if (aMessage.startsWith(QStringLiteral("new-"))) {
                seen.append({aType, aCode, aMessage, QThread::currentThread() == gui,
                             Messages(aMessage).size() == 1});
            }
        },
        Qt::DirectConnection);

    // Worker rows reach the GUI thread only through event processing, hence QTRY for the first
    // two.
    std::thread([] { TxErrorLogForm::LogMessage(QtWarningMsg, 42, QStringLiteral("new-1 from worker")); }).join();
    std::thread([] { emit TxErrorLogForm::Singleton()->EmitError(QStringLiteral("new-2 from worker")); }).join();
    QTRY_COMPARE(seen.size(), 2);
    // Logged from the GUI thread, NewMessage fires inside the call, so the count is 3 straight
    // away.
    TxErrorLogForm::LogError(std::runtime_error("7 new-3"), QString());
    QCOMPARE(seen.size(), 3);
    disconnect(connection);

    QCOMPARE(seen[0].mType, QtWarningMsg);
    QCOMPARE(seen[0].mCode, TxU32(42));
    QCOMPARE(seen[0].mMessage, QStringLiteral("new-1 from worker"));
    // EmitError reports its row as critical with code 0.
    QCOMPARE(seen[1].mType, QtCriticalMsg);
    QCOMPARE(seen[1].mCode, TxU32(0));
    QCOMPARE(seen[2].mCode, TxU32(7));
    // The leading "7 " has been moved into the code, leaving the bare message.
    QCOMPARE(seen[2].mMessage, QStringLiteral("new-3"));
    for (const Seen& row : seen) {
        QVERIFY(row.mInGuiThread);
        QVERIFY(row.mRowExists);
    }
}

QTEST_MAIN(TxErrorLogFormTest)
#include "TxErrorLogFormTest.moc"

/*
 * Tests the long-operation base class with a worker whose Execute follows a chosen script, using
 * two semaphores to hand control between the test thread and the worker so that progress can be
 * read at each step. QtTest runs the private slots in declaration order, and the tests rely on it.
 * The first test runs before the error log exists, InitErrorLog creates it, and the later tests
 * read its table to find the exceptions the worker threw. The last test checks that the progress
 * dialog calls its work function once from its event loop, passes Param1 through, and restores the
 * active dialog count.
 */
#include "longoperation/TxLongOperation.h"
#include "longoperation/TxProgressDialog.h"

#include "errorlog/TxErrorLogForm.h"

#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include <QLabel>
#include <QSemaphore>
#include <QTableWidget>
#include <QTest>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// A long operation whose work the test drives step by step.
class ScriptedOperation : public TxLongOperation
{
public:
    // The script Execute follows. ExceptionsAreLogged_data stores a value as an int and
    // ExceptionsAreLogged casts it back to this type.
    enum class Work
    {
        Steps,          // four steps of 25 %, each released by the test
        UntilCanceled,  // runs until cancelled or interrupted
        ThrowStd,       // throws std::runtime_error("File format error")
        ThrowOther,     // throws an int
        EndFromInside,  // calls End() from the worker itself
        Nothing         // returns at once
    };

    explicit ScriptedOperation(Work aWork)
        : mWork(aWork)
    {
    }

    // Reads the flag that the Finish guard sets as Execute unwinds, so it turns true whether
    // Execute returns or throws.
    bool IsFinished() override { return mFinished.load(); }

    QString StatusMessage() override
    {
        // Integer division turns the percentage into a step number: 0, 25, 50, 75 and 100 give 0
        // to 4, so 75 gives "step 3".
        return QStringLiteral("step %1").arg(PercentageDone() / 25);
    }

    // A handshake: each release of mGo lets exactly one step run, and acquiring mReached waits
    // until that step has written its percentage, so the test always reads a settled value.
    QSemaphore mGo;      // released by the test: one step may run
    QSemaphore mReached; // released by the worker: a step is done / work began
    // Counts calls to Execute, so StartClearsCancelFlagAndRunsOnce can check for one run per
    // Start.
    std::atomic<int> mExecutions {0};
    std::atomic<bool> mFinished {false};
    // Set only by the UntilCanceled script. It is true when the loop ended because End requested
    // interruption, and false when it ended through the cancel flag.
    std::atomic<bool> mSawInterruption {false};

protected:
    void Execute() override
    {
        // Counted before any script runs, so the throwing scripts are counted too.
        ++mExecutions;
        // A local guard whose destructor sets mFinished on every way out of Execute, including the
        // exceptions thrown by ThrowStd and ThrowOther.
        struct Finish
        {
            std::atomic<bool>& mFlag;
            ~Finish() { mFlag.store(true); }
        } finish {mFinished};

        switch (mWork) {
        case Work::Steps:
            // Each pass blocks until the test releases mGo, and writes the percentage before
            // releasing mReached, so after step 3 the test reads 75.
            for (int step = 1; step <= 4; ++step) {
                mGo.acquire();
                mPercentage = step * 25;
                mReached.release();
            }
            // Only Steps and EndFromInside set success. Every other script leaves Succeeded false,
            // which the tests check.
            mSucceeded = true;
            break;
        case Work::UntilCanceled:
            // Tells the test that the loop is about to run, so Cancel or End is guaranteed to
            // arrive while the work is in progress.
            mReached.release();
            // Polls once a millisecond. Either the cancel flag or a thread interruption request
            // ends the loop.
            while (!Canceled() && !mThread.isInterruptionRequested()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            mSawInterruption = mThread.isInterruptionRequested();
            break;
        case Work::ThrowStd:
            throw std::runtime_error("File format error");
        case Work::ThrowOther:
            // A value that is not a std::exception, used to reach the catch-all path that logs
            // "Unknown error in long operation".
            throw 42;
        case Work::EndFromInside:
            // This runs on the worker thread. If End waited for the thread here, the worker would
            // block on its own completion and the test's End call would never return.
            End(); // must not wait for itself
            mSucceeded = true;
            break;
        case Work::Nothing:
            break;
        }
    }

private:
    Work mWork;
};

// Collects column 2 of every row of the error log's table. It requires the singleton and its
// QTableWidget to exist, so it can only be used after InitErrorLog.
QStringList LogMessages()
{
    QStringList messages;
    auto* table = TxErrorLogForm::Singleton()->findChild<QTableWidget*>();
    for (int row = 0; row < table->rowCount(); ++row) {
        messages << table->item(row, 2)->text();
    }
    return messages;
}

// Records what the dialog's work callback saw. Run receives this object back through the void*
// user data given to the dialog.
struct ProgressWork
{
    int mCalls = 0;
    QString mLabelText;
    QString mParam;

    static void Run(void* aUserData, TxProgressDialog& aDialog)
    {
        auto* self = static_cast<ProgressWork*>(aUserData);
        ++self->mCalls;
        self->mParam = aDialog.Param1();
        aDialog.UpdateMessage(QStringLiteral("Erasing flash"));
        // Reads the dialog's first QLabel right after UpdateMessage, to prove that the message
        // reached the visible label.
        self->mLabelText = aDialog.findChild<QLabel*>()->text();
        aDialog.SetResultMessage(QStringLiteral("done: ") + aDialog.Param1());
        // Accepting closes the dialog, so exec returns QDialog::Accepted, which the test compares.
        aDialog.accept();
    }
};

} // namespace

class TxLongOperationTest : public QObject
{
    Q_OBJECT

private slots:
    void ExceptionWithoutErrorLogIsReported();
    void InitErrorLog();
    void ProgressIsPolled();
    void CancelWaitsForTheWork();
    void EndRequestsInterruption();
    void StartClearsCancelFlagAndRunsOnce();
    void ExceptionsAreLogged_data();
    void ExceptionsAreLogged();
    void EndFromInsideDoesNotWait();
    void ProgressDialogRunsWorkOnce();

private:
    KestroTest::SettingsIsolation mSettings;
};

void TxLongOperationTest::ExceptionWithoutErrorLogIsReported()
{
    // No error log yet: the failure still reaches Qt's message output.
    QVERIFY(!TxErrorLogForm::Singleton());
    // Declares this critical message as expected. QTest fails the test if the message never
    // arrives, so this proves the exception text reaches Qt's message output when no error log
    // exists.
    QTest::ignoreMessage(QtCriticalMsg, "File format error");
    ScriptedOperation operation(ScriptedOperation::Work::ThrowStd);
    operation.Start();
    // End returns once the worker has unwound from its exception, and by then the Finish guard has
    // set the finished flag.
    operation.End();
    QVERIFY(operation.IsFinished());
    QVERIFY(!operation.Succeeded());
}

void TxLongOperationTest::InitErrorLog()
{
    TxErrorLogForm::Init();
    QVERIFY(TxErrorLogForm::Singleton());
}

void TxLongOperationTest::ProgressIsPolled()
{
    ScriptedOperation operation(ScriptedOperation::Work::Steps);
    QCOMPARE(operation.PercentageDone(), 0);
    QVERIFY(!operation.Succeeded());
    operation.Start();
    for (int step = 1; step <= 4; ++step) {
        // Checked before mGo is released, while the worker is still blocked waiting for that step.
        QVERIFY(!operation.IsFinished());
        operation.mGo.release();
        // Waits until the worker has written step * 25, for example 50 on the second pass, before
        // the percentage and the status text are compared.
        operation.mReached.acquire();
        QCOMPARE(operation.PercentageDone(), step * 25);
        QCOMPARE(operation.StatusMessage(), QStringLiteral("step %1").arg(step));
    }
    operation.End();
    QVERIFY(operation.IsFinished());
    QVERIFY(operation.Succeeded());
    QVERIFY(!operation.Canceled());
    operation.End(); // after the work has ended it returns at once
}

void TxLongOperationTest::CancelWaitsForTheWork()
{
    ScriptedOperation operation(ScriptedOperation::Work::UntilCanceled);
    operation.Start();
    operation.mReached.acquire(); // the work is running
    QVERIFY(!operation.IsFinished());
    // Cancel is expected to set the cancel flag and then wait for Execute to leave its polling
    // loop.
    operation.Cancel();
    QVERIFY(operation.Canceled());
    QVERIFY(operation.IsFinished()); // Cancel returned only after Execute did
    QVERIFY(!operation.Succeeded());
}

void TxLongOperationTest::EndRequestsInterruption()
{
    ScriptedOperation operation(ScriptedOperation::Work::UntilCanceled);
    operation.Start();
    operation.mReached.acquire();
    // End on a running worker is expected to request thread interruption without setting the
    // cancel flag, which the next three checks confirm.
    operation.End();
    QVERIFY(operation.IsFinished());
    QVERIFY(operation.mSawInterruption.load());
    QVERIFY(!operation.Canceled());
}

void TxLongOperationTest::StartClearsCancelFlagAndRunsOnce()
{
    ScriptedOperation operation(ScriptedOperation::Work::Nothing);
    // Cancelling before Start sets the flag. The test then expects Start to clear it so that the
    // new run is not stopped at once.
    operation.Cancel();
    QVERIFY(operation.Canceled());
    operation.Start();
    QVERIFY(!operation.Canceled());
    operation.End();
    QCOMPARE(operation.mExecutions.load(), 1);
    // Reusing the same object after End must run Execute again, which raises the count from 1 to
    // 2.
    operation.Start();
    operation.End();
    QCOMPARE(operation.mExecutions.load(), 2); // one run per start
}

void TxLongOperationTest::ExceptionsAreLogged_data()
{
    QTest::addColumn<int>("work");
    QTest::addColumn<QString>("row");
    // Each row pairs a script with the exact text expected in the log's message column.
    QTest::newRow("std::exception") << int(ScriptedOperation::Work::ThrowStd) << QStringLiteral("File format error");
    QTest::newRow("anything else") << int(ScriptedOperation::Work::ThrowOther)
                                   << QStringLiteral("Unknown error in long operation");
}

void TxLongOperationTest::ExceptionsAreLogged()
{
    QFETCH(int, work);
    QFETCH(QString, row);
    // Counting rows with this text before the run makes the check independent of any rows already
    // in the table.
    const qsizetype before = LogMessages().count(row);
    ScriptedOperation operation(static_cast<ScriptedOperation::Work>(work));
    operation.Start();
    operation.End(); // the worker ends; the process goes on
    QVERIFY(operation.IsFinished());
    QVERIFY(!operation.Succeeded());
    // QTRY_COMPARE keeps polling while it processes events, up to its timeout, because the log row
    // can appear after End has returned.
    QTRY_COMPARE(LogMessages().count(row), before + 1);
    auto* table = TxErrorLogForm::Singleton()->findChild<QTableWidget*>();
    // The newest row is the one this run added. Its column 1 is expected to be empty, and its
    // message is expected to be drawn in opaque red (0xffff0000).
    const int last = table->rowCount() - 1;
    QCOMPARE(table->item(last, 1)->text(), QString());
    QCOMPARE(table->item(last, 2)->foreground().color().rgba(), 0xffff0000u);
}

void TxLongOperationTest::EndFromInsideDoesNotWait()
{
    ScriptedOperation operation(ScriptedOperation::Work::EndFromInside);
    operation.Start();
    operation.End();
    QVERIFY(operation.IsFinished());
    QVERIFY(operation.Succeeded());
}

void TxLongOperationTest::ProgressDialogRunsWorkOnce()
{
    ProgressWork work;
    // Constructing the dialog raises the count by one, and leaving the inner block destroys it and
    // brings the count back to before.
    const TxU32 before = TxDialog::ActiveCount();
    {
        TxProgressDialog dialog(nullptr, &work, &ProgressWork::Run);
        QCOMPARE(TxDialog::ActiveCount(), before + 1);
        dialog.SetParam1(QStringLiteral("sensor.txb"));
        QCOMPARE(work.mCalls, 0); // not before the event loop runs
        // Should the work never close the dialog, the answerer ends up
        // rejecting it as unexpected instead of letting the test hang.
        KestroTest::ModalAnswerer guard;
        guard.Answer([](QWidget*) {});
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        // Zero unexpected dialogs shows that the work callback closed the dialog itself.
        QCOMPARE(guard.Unexpected(), 0);
        QCoreApplication::processEvents();
        // Exactly one call, even after the extra processEvents, shows that the work does not run a
        // second time.
        QCOMPARE(work.mCalls, 1);
        QCOMPARE(work.mParam, QStringLiteral("sensor.txb"));
        QCOMPARE(work.mLabelText, QStringLiteral("Erasing flash"));
        QCOMPARE(dialog.ResultMessage(), QStringLiteral("done: sensor.txb"));
    }
    QCOMPARE(TxDialog::ActiveCount(), before);
}

QTEST_MAIN(TxLongOperationTest)
#include "TxLongOperationTest.moc"

#include "ui/core/KsHost.h"

#include "errorlog/TxErrorLogForm.h"

#include "KsTestHost.h"
#include "SettingsIsolation.h"

#include <QTableWidget>
#include <QTest>

#include <memory>
#include <thread>

// What every host inherits from the host window base: logging of errors and
// messages, and the close request through QuitRequested.
class KsHostTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ErrorsAndMessagesReachTheLog();
    void ErrorFromAnotherThread();
    void QuitRequestCanKeepTheWindowOpen();

private:
    // Columns of the log: time, code, message.
    static QString Code(const QString& aMessage);

    KestroTest::SettingsIsolation mSettings;
};

void KsHostTest::initTestCase()
{
    TxErrorLogForm::Init();
}

QString KsHostTest::Code(const QString& aMessage)
{
    const QTableWidget* log = TxErrorLogForm::Singleton()->findChild<QTableWidget*>();
    for (int row = 0; row < log->rowCount(); ++row) {
        if (log->item(row, 2) && log->item(row, 2)->text() == aMessage) {
            return log->item(row, 1) ? log->item(row, 1)->text() : QString();
        }
    }
    return QStringLiteral("<no row>");
}

void KsHostTest::ErrorsAndMessagesReachTheLog()
{
    KsTestHost host;
    emit host.EmitError(QStringLiteral("x"));
    emit host.EmitMessage(QStringLiteral("y"), 7);
    // Code column of the row holding each message (showing the log window may
    // add a platform notice of its own).
    QTRY_COMPARE(Code(QStringLiteral("x")), QString());
    QTRY_COMPARE(Code(QStringLiteral("y")), QStringLiteral("7"));
}

void KsHostTest::ErrorFromAnotherThread()
{
    KsTestHost host;
    std::thread worker([&host]() { emit host.EmitError(QStringLiteral("from worker")); });
    worker.join();
    QTRY_COMPARE(Code(QStringLiteral("from worker")), QString());
}

void KsHostTest::QuitRequestCanKeepTheWindowOpen()
{
    KsTestHost host;
    host.show();
    bool refuse = true;
    int requests = 0;
    connect(&host, &KsHost::QuitRequested, &host, [&](bool& aAccept) {
        ++requests;
        if (refuse) {
            aAccept = false;
        }
    });
    QVERIFY(!host.close());
    QVERIFY(host.isVisible());
    refuse = false;
    QVERIFY(host.close());
    QVERIFY(!host.isVisible());
    QCOMPARE(requests, 2);
}

QTEST_MAIN(KsHostTest)
#include "KsHostTest.moc"

// The stand-in updater: counts to 100 % without a device, stops when
// cancelled or asked to end, and runs again after a stop.

#include "TxmDemoUpdater.h"

#include <QTest>

#include <chrono>

class TxmDemoUpdaterTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { TxmDemoUpdater::sStepLength = std::chrono::milliseconds(30); }

    void CountsToTheEndAndSucceeds()
    {
        TxmDemoUpdater::sStepLength = std::chrono::milliseconds(0);
        TxmDemoUpdater updater;
        QVERIFY(!updater.IsFinished());
        updater.Start();
        QTRY_VERIFY_WITH_TIMEOUT(updater.IsFinished(), 10000);
        QVERIFY(updater.Succeeded());
        QCOMPARE(updater.PercentageDone(), 100);
        QCOMPARE(updater.StatusMessage(), QStringLiteral("Update done."));
    }

    void StopsEarlyAndStartsAgain_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("message");
        QTest::newRow("cancelled") << true << QStringLiteral("Update cancelled.");
        QTest::newRow("interrupted") << false << QStringLiteral("Update interrupted.");
    }
    void StopsEarlyAndStartsAgain()
    {
        QFETCH(bool, cancel);
        QFETCH(QString, message);
        // A step that would never end on its own: only the stop ends it.
        TxmDemoUpdater::sStepLength = std::chrono::hours(1);
        TxmDemoUpdater updater;
        updater.Start();
        if (cancel)
            updater.Cancel();
        else
            updater.End();
        QVERIFY(updater.IsFinished());
        QVERIFY(!updater.Succeeded());
        QVERIFY(updater.PercentageDone() < 100);
        QCOMPARE(updater.StatusMessage(), message);

        TxmDemoUpdater::sStepLength = std::chrono::milliseconds(0);
        updater.Start();
        QTRY_VERIFY_WITH_TIMEOUT(updater.IsFinished(), 10000);
        QVERIFY(updater.Succeeded());
        QCOMPARE(updater.PercentageDone(), 100);
    }
};

QTEST_MAIN(TxmDemoUpdaterTest)
#include "TxmDemoUpdaterTest.moc"

// The echo table (Raw Detections), the device state dock and data logging in
// the running host on an X server, live against the simulated engine
// demonstration board and on a replayed record. Screenshots are kept as
// echo-table-live, echo-table-frozen, echo-table-replay and device-state.

#include "HostHarness.h"

#include "MainWindow.h"

#include "ui/core/KsSensorBase.h"
#include "ui/core/KsStaticUi.h"
#include "ui/views/KsEchoForm.h"
#include "ui/views/KsRecordPlayerForm.h"
#include "ui/views/KsSystemStateForm.h"
#include "ui/widgets/KsLabel.h"

#include "core/KsResultEchoes.h"
#include "device/KsSensor.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>

namespace {

using KestroTest::HostHarness;

// Lets pending paint events run before the harness captures aWidget under aName, so the picture
// shows what the widgets currently hold.
QImage Shoot(HostHarness& aHarness, QWidget* aWidget, const QString& aName)
{
    // Five passes give queued updates, and the repaints they post in turn, a chance to reach the
    // window before capture.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    return aHarness.Screenshot(aWidget, aName);
}

// The rectangle of a table cell inside the screenshot of the table's window.
QRect CellArea(QTableWidget* aTable, int aRow, int aColumn)
{
    // visualRect is relative to the viewport, so it is shifted by the viewport's area in the
    // window to match the screenshot; a cell at (0,30) in a viewport starting at (12,40) lands at
    // (12,70).
    const QRect cell = aTable->visualRect(aTable->model()->index(aRow, aColumn));
    return cell.translated(HostHarness::AreaOf(aTable->viewport()).topLeft());
}

// Flattens the first aRows rows row by row, with an empty string for each missing item so
// positions stay aligned; with 9 columns, 5 rows give 45 entries, and a 2-row table gives 18.
QStringList RowTexts(QTableWidget* aTable, int aRows)
{
    QStringList texts;
    for (int row = 0; row < std::min(aRows, aTable->rowCount()); ++row)
        for (int column = 0; column < aTable->columnCount(); ++column)
            texts << (aTable->item(row, column) != nullptr ? aTable->item(row, column)->text() : QString());
    return texts;
}

// QDir::Time sorts newest first, so the first entry is the most recently modified file with that
// suffix; an empty string means none exists.
QString Newest(const QString& aFolder, const QString& aSuffix)
{
    const QFileInfoList files = QDir(aFolder).entryInfoList({QStringLiteral("*.") + aSuffix}, QDir::Files, QDir::Time);
    return files.isEmpty() ? QString() : files.first().absoluteFilePath();
}

// Only visible labels count, and the first match in child order is returned; null when none
// matches.
QLabel* StatusLabelStartingWith(MainWindow* aHost, const QString& aText)
{
    for (QLabel* label : aHost->statusBar()->findChildren<QLabel*>())
        if (label->isVisible() && label->text().startsWith(aText))
            return label;
    return nullptr;
}

} // namespace

// A single test slot drives all checks on one running host, in the order the private steps are
// called.
class KsEchoTableHostTest : public QObject
{
    Q_OBJECT

private slots:
    void DocksAndLoggingInTheHost();

private:
    void RawDetectionsLive(HostHarness& aHarness);
    void DeviceState(HostHarness& aHarness);
    void DataLogging(HostHarness& aHarness);
    void RawDetectionsReplayed(HostHarness& aHarness, const QString& aRecord);
};

void KsEchoTableHostTest::RawDetectionsLive(HostHarness& aHarness)
{
    // The same action opens the dock here and closes it at the end.
    QAction* action = aHarness.FindAction(QStringLiteral("View"), QStringLiteral("Raw Detections"));
    QVERIFY(action != nullptr);
    action->trigger();
    auto* dock = aHarness.Host()->findChild<KsEchoForm*>();
    QVERIFY(dock != nullptr);
    dock->resize(1100, 520);
    QTableWidget* table = dock->Table();
    // More than three rows are needed because the pixel check below inspects rows 0 to 2.
    QTRY_VERIFY_WITH_TIMEOUT(table->rowCount() > 3, 10000);
    QImage shot = Shoot(aHarness, dock, QStringLiteral("echo-table-live"));
    // Every visible, filled cell of the first three rows must show more than 5 foreground pixels,
    // or the failure names its row and column.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < table->columnCount(); ++column)
            if (!table->isColumnHidden(column) && table->item(row, column) != nullptr)
                QVERIFY2(HostHarness::ForegroundPixels(shot, CellArea(table, row, column)) > 5,
                         qPrintable(QStringLiteral("row %1 column %2").arg(row).arg(column)));

    // The rows follow the frames; frozen they stay.
    const QStringList before = RowTexts(table, 5);
    // Waiting for a change first proves the table is live, so the unchanged rows after freezing
    // show the freeze and not a stalled stream.
    QTRY_VERIFY_WITH_TIMEOUT(RowTexts(table, 5) != before, 10000);
    dock->findChild<QCheckBox*>(QStringLiteral("CBFreeze"))->setChecked(true);
    // Lets the freeze take effect before the frozen texts are taken.
    QCoreApplication::processEvents();
    const QStringList frozen = RowTexts(table, 5);
    // 600 ms is long enough for live frames to change unfrozen rows, as the wait above showed.
    QTest::qWait(600);
    QCOMPARE(RowTexts(table, 5), frozen);
    shot = Shoot(aHarness, dock, QStringLiteral("echo-table-frozen"));
    QVERIFY(HostHarness::IsDrawn(shot, HostHarness::AreaOf(table->viewport())));
    // Triggering again closes the dock, and the wait ensures it is gone before the next step.
    action->trigger();
    QTRY_VERIFY(aHarness.Host()->findChild<KsEchoForm*>() == nullptr);
}

void KsEchoTableHostTest::DeviceState(HostHarness& aHarness)
{
    QAction* action = aHarness.FindAction(QStringLiteral("View"), QStringLiteral("State"));
    QVERIFY(action != nullptr);
    action->trigger();
    auto* dock = aHarness.Host()->findChild<KsSystemStateForm*>();
    QVERIFY(dock != nullptr);
    dock->resize(520, 260);
    KsLabel* running = dock->RunningTimeLabel();
    // The label starts empty until the first frames fill it.
    QTRY_VERIFY_WITH_TIMEOUT(!running->text().isEmpty(), 10000);
    const QString first = running->text();
    QImage shot = Shoot(aHarness, dock, QStringLiteral("device-state"));
    QVERIFY(HostHarness::ForegroundPixels(shot, HostHarness::AreaOf(running)) > 10);
    // The load label is checked only when the dock has one.
    if (auto* load = dock->findChild<KsLabel*>(QStringLiteral("ProcessorLoad")))
        QVERIFY(HostHarness::ForegroundPixels(shot, HostHarness::AreaOf(load)) > 10);
    // Frames of the next second move the running time, and its pixels (the
    // screen shows a new text a little after the label holds it, and the
    // first picture may already show the text after the first).
    QTRY_VERIFY_WITH_TIMEOUT(running->text() != first, 5000);
    const QRect area = HostHarness::AreaOf(running);
    // Compares only the label's region, retrying because the screen lags the label's text.
    QTRY_VERIFY_WITH_TIMEOUT(Shoot(aHarness, dock, QStringLiteral("device-state")).copy(area) != shot.copy(area),
                             5000);
    action->trigger();
    QTRY_VERIFY(aHarness.Host()->findChild<KsSystemStateForm*>() == nullptr);
}

void KsEchoTableHostTest::DataLogging(HostHarness& aHarness)
{
    QAction* start = aHarness.FindAction(QStringLiteral("File"), QStringLiteral("Start Data Logging"));
    QVERIFY(start != nullptr && start->isEnabled());
    start->trigger();
    // A visible status label starting with "Log " shows that logging has begun.
    QTRY_VERIFY_WITH_TIMEOUT(StatusLabelStartingWith(aHarness.Host(), QStringLiteral("Log ")) != nullptr, 5000);
    // Gives the logger 600 ms of frames to write.
    QTest::qWait(600);
    QAction* stop = aHarness.FindAction(QStringLiteral("File"), QStringLiteral("Stop Data Logging"));
    QVERIFY(stop != nullptr);
    stop->trigger();
    // The log folder is the one written to the settings before the host started.
    const QString log = Newest(aHarness.Folder() + QStringLiteral("/logs"), QStringLiteral("txt"));
    QVERIFY(!log.isEmpty());
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QVERIFY2(lines.size() > 10, qPrintable(QString::number(lines.size())));
    // The first line's size plus its split-off newline must be 71, so it holds 70 bytes.
    QCOMPARE(lines.first().size() + 1, 9 + 8 + 5 * 10 + 2 + 2);
}

void KsEchoTableHostTest::RawDetectionsReplayed(HostHarness& aHarness, const QString& aRecord)
{
    // A dropped record replaces the disconnected live sensor, so the wait ends once a sensor UI
    // exists again.
    aHarness.DropFile(aRecord);
    QTRY_VERIFY_WITH_TIMEOUT(KsStaticUi::Ui() != nullptr, 10000);
    auto* replay = aHarness.Host()->findChild<KsRecordPlayerForm*>();
    QVERIFY(replay != nullptr);
    QAction* action = aHarness.FindAction(QStringLiteral("View"), QStringLiteral("Raw Detections"));
    QVERIFY(action != nullptr);
    action->trigger();
    auto* dock = aHarness.Host()->findChild<KsEchoForm*>();
    QVERIFY(dock != nullptr);
    dock->resize(1100, 520);
    // One step shows its frame even inside the pacing window.
    replay->findChild<QPushButton*>(QStringLiteral("Next"))->click();
    QTableWidget* table = dock->Table();
    QTRY_VERIFY_WITH_TIMEOUT(table->rowCount() > 0, 5000);
    // The count is read under the result buffer's read lock, released at the end of the block
    // before the screenshot.
    size_t echoes = 0;
    {
        auto* result = HostHarness::Sensor()->GetSDKSensor()->GetResultEchoes();
        auto lock = result->GetBuffer()->GetReadLock(false);
        echoes = result->GetEchoCount(1);
    }
    const QImage shot = Shoot(aHarness, dock, QStringLiteral("echo-table-replay"));
    // With more than 100 echoes the table shows 100 rows plus a 101st whose first cell spans 9
    // columns; 250 echoes give 101 rows.
    if (echoes > 100) {
        QTRY_COMPARE(table->rowCount(), 101);
        QCOMPARE(table->columnSpan(100, 0), 9);
        table->scrollToBottom();
        const QImage bottom = Shoot(aHarness, dock, QStringLiteral("echo-table-replay"));
        // The message is drawn across the column bands of its row.
        const QRect row = CellArea(table, 100, 0);
        // For each of the first four columns, the horizontal band of row 99's cell is moved down
        // to row 100 and counted when it holds more than 3 foreground pixels; at least three bands
        // must be inked.
        int bands = 0;
        for (int column = 0; column < 4; ++column) {
            QRect band = CellArea(table, 99, column);
            band.moveTop(row.top());
            bands += HostHarness::ForegroundPixels(bottom, band.intersected(row)) > 3 ? 1 : 0;
        }
        QVERIFY2(bands >= 3, qPrintable(QString::number(bands)));
    } else {
        // Up to 100 echoes, each gets exactly one row.
        QCOMPARE(table->rowCount(), static_cast<int>(echoes));
        QVERIFY(HostHarness::IsDrawn(shot, HostHarness::AreaOf(table->viewport())));
    }
}

void KsEchoTableHostTest::DocksAndLoggingInTheHost()
{
    // Without an X server the whole test is skipped, not failed.
    if (!HostHarness::HasScreen())
        QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    HostHarness harness;
    {
        // The settings object is destroyed at the end of the block, writing the log folder before
        // the host reads it.
        QSettings settings;
        settings.beginGroup(QLatin1String(KsStaticUi::sRecordingGroup));
        settings.setValue(QStringLiteral("SETTINGS_LOGDIR"), harness.Folder() + QStringLiteral("/logs"));
    }
    // Simulator, host, sensor and first frames must come up in this order, each failure reporting
    // the harness error.
    QVERIFY2(harness.StartSimulator(), qPrintable(harness.Error()));
    QVERIFY2(harness.StartHost() != nullptr, qPrintable(harness.Error()));
    QVERIFY2(harness.ConnectDemoSensor() != nullptr, qPrintable(harness.Error()));
    QVERIFY2(harness.WaitForFrames(), qPrintable(harness.Error()));

    RawDetectionsLive(harness);
    // Each step closes its dock and expects frames still flowing, so a failure stops the rest.
    if (QTest::currentTestFailed())
        return;
    DeviceState(harness);
    if (QTest::currentTestFailed())
        return;
    DataLogging(harness);
    if (QTest::currentTestFailed())
        return;

    const QString folder = harness.Folder() + QStringLiteral("/records");
    // Records 1.5 s in binary format, then takes the newest .txl file as the record to replay.
    QVERIFY(harness.SetRecordPreferences(folder, KsStaticUi::eBinary));
    harness.FindAction(QStringLiteral("File"), QStringLiteral("Start Recording"))->trigger();
    QTest::qWait(1500);
    harness.FindAction(QStringLiteral("File"), QStringLiteral("Stop Recording"))->trigger();
    const QString record = Newest(folder, QStringLiteral("txl"));
    QVERIFY(!record.isEmpty());
    // Disconnects the live sensor so the dropped record becomes the host's sensor.
    QVERIFY2(harness.Disconnect(), qPrintable(harness.Error()));
    RawDetectionsReplayed(harness, record);
}

QTEST_MAIN(KsEchoTableHostTest)
#include "KsEchoTableHostTest.moc"

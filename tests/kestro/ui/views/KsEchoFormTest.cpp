// The echo table dock: rows and filters, the per-channel statistics, the
// refresh pacing (through the clock seam), copying and the flags tooltip.
#include "KsEchoTableFixture.h"

#include "ui/core/KsUnits.h"
#include "ui/views/KsEchoForm.h"

#include "errorlog/TxErrorLogForm.h"
#include "widgets/TxChannelSelector.h"

#include "ScopedInstantWaits.h"
#include "SettingsIsolation.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <chrono>
#include <memory>
#include <vector>

using Echo = KsTestEchoProducer::sEcho;

namespace {

// Fake time that the form reads through the clock installed in initTestCase; tests move it only
// with Advance, never by waiting.
std::chrono::milliseconds sNow{1000000};

void Advance(int aMilliseconds)
{
    // The dock sees the new time at its next call to the clock; nothing fires on its own here.
    sNow += std::chrono::milliseconds(aMilliseconds);
}

// n passing echoes spread over the grid's first channels.
std::vector<Echo> Echoes(int aCount, unsigned aChannels = 8)
{
    std::vector<Echo> frame;
    // Echo k goes to channel k % aChannels with distance 1.0 + 0.01k, amplitude 10 and flags 1,
    // e.g. k = 99 gives channel 3 and distance 1.99.
    for (int k = 0; k < aCount; ++k)
        frame.push_back({static_cast<uint16_t>(static_cast<unsigned>(k) % aChannels), 1.0f + 0.01f * k, 10.0f, 1});
    return frame;
}

template <typename T>
T* Control(KsEchoForm& aForm, const char* aName)
{
    // findChild returns nullptr when no child has that object name, and callers dereference the
    // result directly.
    return aForm.findChild<T*>(QLatin1String(aName));
}

QString Cell(const QTableWidget* aTable, int aRow, int aColumn)
{
    const QTableWidgetItem* item = aTable->item(aRow, aColumn);
    // An absent item reads as an empty string, so comparisons on unfilled cells fail cleanly
    // instead of crashing.
    return item != nullptr ? item->text() : QString();
}

// Publishes a frame and lets the queued new-data signal reach the dock.
void Publish(KsEchoTableFixture& aFixture, const std::vector<Echo>& aFrame)
{
    aFixture.Producer().Publish(aFrame);
    QCoreApplication::processEvents();
    // The second pass handles events posted while the first one ran, before the test inspects the
    // table.
    QCoreApplication::processEvents();
}

} // namespace

class KsEchoFormTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void Construction();
    void RowCap_data();
    void RowCap();
    void BoundsAreInclusive();
    void ChannelListKeepsItsChannels();
    void ChannelColumn_data();
    void ChannelColumn();
    void HeaderUnitFixedValuesFollow();
    void TextsAsTheLocaleGivesThem_data();
    void TextsAsTheLocaleGivesThem();
    void TimestampColumn_data();
    void TimestampColumn();
    void StatisticsFunctions_data();
    void StatisticsFunctions();
    void StatisticsOverFrames();
    void ChannelOutsideTheGridHasNoStatistics();
    void RowsOfTheLastRefreshLeaveNothing();
    void FirstFrameRefreshesAtOnce();
    void FrameInsideTheWindowShownAtItsEnd();
    void DocksPaceApart();
    void FrozenIgnoresFramesAndLists();
    void NewListWhileReplayingRefreshes();
    void CopyWholeTable();
    void CopyRowsInTheMiddle();
    void FlagsTooltip_data();
    void FlagsTooltip();

private:
    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
    std::unique_ptr<KestroTest::ScopedInstantWaits> mWaits;
};

void KsEchoFormTest::initTestCase()
{
    mSettings = std::make_unique<KestroTest::SettingsIsolation>();
    mWaits = std::make_unique<KestroTest::ScopedInstantWaits>();
    TxErrorLogForm::Init();
    KsUnits::Initialize();
    // Installed before any form is built, so every dock's pacing uses sNow; cleanupTestCase puts
    // the default clock back.
    KsEchoForm::SetClock([]() { return sNow; });
}

void KsEchoFormTest::cleanupTestCase()
{
    KsEchoForm::SetClock(nullptr);
}

void KsEchoFormTest::init()
{
    // Runs before every test: the C locale makes texts such as "1.000" predictable, the unit is
    // reset after HeaderUnitFixedValuesFollow changes it, and time moves far past the previous
    // test.
    QLocale::setDefault(QLocale::c());
    KsUnits::SetUnit(1, 1);
    Advance(10000);
}

void KsEchoFormTest::Construction()
{
    KsEchoTableFixture fixture({});
    KsEchoForm form(&fixture.Model(), nullptr);
    // Non-live tests move the clock 1000 ms after construction, so the following frame is never
    // held back by pacing.
    Advance(1000);
    QCOMPARE(form.PermanentId(), 4u);
    QCOMPARE(form.windowTitle(), QStringLiteral("Raw Detections"));
    // Columns used below: 0 channel, 1 distance, 2 amplitude, 3 coordinates, 4 flags, 5 timestamp,
    // 6 to 8 statistics.
    QCOMPARE(form.Table()->columnCount(), 9);
    QCOMPARE(form.Table()->rowCount(), 0);
    QCOMPARE(form.Table()->horizontalHeaderItem(1)->text(), QStringLiteral("Distance (m)"));
    QCOMPARE(form.Table()->horizontalHeaderItem(8)->text(), QStringLiteral("Std Dev."));
    QCOMPARE(form.Table()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(form.Table()->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The maximum distance is given before its range is raised: 99.99
    // rounded to one decimal.
    QCOMPARE(Control<QDoubleSpinBox>(form, "DSBMaxDistance")->value(), 100.0);
    QCOMPARE(Control<QDoubleSpinBox>(form, "DSBMinDistance")->minimum(), -10.0);
    QCOMPARE(Control<QDoubleSpinBox>(form, "DSBMaxAmplitude")->value(), 1024.0);
    QCOMPARE(Control<QDoubleSpinBox>(form, "DSBMinAmplitude")->maximum(), 1024.0);
    QCOMPARE(Control<QLabel>(form, "ChannelLabel")->text(),
             QStringLiteral("List of channels or range (see tooltip for more info)"));
    // Building the dock sets the value 2 in the model's data mask.
    QVERIFY(fixture.Model().GetDataMask() & 2u);
}

void KsEchoFormTest::RowCap_data()
{
    QTest::addColumn<int>("echoes");
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("message");
    // Without a list, 100 or more echoes give 100 echo rows plus one message row; 99 echoes fit;
    // any list lifts the cap.
    QTest::newRow("150 without list") << 150 << QString() << 101 << true;
    QTest::newRow("exactly 100") << 100 << QString() << 101 << true;
    QTest::newRow("99") << 99 << QString() << 99 << false;
    QTest::newRow("150 with a list of every channel") << 150 << QStringLiteral("1-8") << 150 << false;
}

void KsEchoFormTest::RowCap()
{
    QFETCH(int, echoes);
    QFETCH(QString, list);
    QFETCH(int, rows);
    QFETCH(bool, message);
    KsEchoTableFixture fixture({});
    KsEchoForm form(&fixture.Model(), nullptr);
    Advance(1000);
    Control<TxChannelSelector>(form, "ChannelSelector")->setText(list);
    Advance(1000);
    Publish(fixture, Echoes(echoes));
    QTableWidget* table = form.Table();
    QCOMPARE(table->rowCount(), rows);
    QCOMPARE(Cell(table, 0, 1), QStringLiteral("1.000"));
    if (message) {
        // Row 99 holds the hundredth echo, at distance 1 + 0.01 × 99 = 1.99.
        QCOMPARE(Cell(table, 99, 1), QStringLiteral("1.990"));
        QCOMPARE(Cell(table, 100, 0),
                 QStringLiteral("Too much detections, use the filter to display the required detections"));
        // The message row spans all 9 columns.
        QCOMPARE(table->columnSpan(100, 0), 9);
    } else {
        // Without the message, the last row is an ordinary echo row with a span of 1.
        QCOMPARE(table->columnSpan(rows - 1, 0), 1);
    }
}

void KsEchoFormTest::BoundsAreInclusive()
{
    KsEchoTableFixture fixture({});
    // With the flag filter set to 1, an echo with flags 0 is dropped while flags 1 and 3 pass.
    fixture.SetFlagFilter(true, 1);
    KsEchoForm form(&fixture.Model(), nullptr);
    Advance(1000);
    Control<QDoubleSpinBox>(form, "DSBMinAmplitude")->setValue(10.0);
    Control<QDoubleSpinBox>(form, "DSBMaxAmplitude")->setValue(20.0);
    Control<QDoubleSpinBox>(form, "DSBMinDistance")->setValue(1.0);
    Control<QDoubleSpinBox>(form, "DSBMaxDistance")->setValue(5.0);
    // Kept: channel 0 at both lower bounds, channel 1 at both upper bounds, and channel 7 with
    // flags 3; the others fall 0.1 outside a bound or carry flags 0, leaving 3 rows.
    Publish(fixture, {{0, 1.0f, 10.0f, 1},
                      {1, 5.0f, 20.0f, 1},
                      {2, 0.9f, 15.0f, 1},
                      {3, 5.1f, 15.0f, 1},
                      {4, 3.0f, 9.9f, 1},
                      {5, 3.0f, 20.1f, 1},
                      {6, 3.0f, 15.0f, 0},
                      {7, 3.0f, 15.0f, 3}});
    QTableWidget* table = form.Table();
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(Cell(table, 0, 1), QStringLiteral("1.000"));
    QCOMPARE(Cell(table, 1, 1), QStringLiteral("5.000"));
    QCOMPARE(Cell(table, 1, 2), QStringLiteral("20.0"));
    QCOMPARE(Cell(table, 2, 4), QStringLiteral("3"));
}

void KsEchoFormTest::ChannelListKeepsItsChannels()
{
    KsEchoTableFixture fixture({});
    KsEchoForm form(&fixture.Model(), nullptr);
    Advance(1000);
    // The list is 1-based: "1;3" keeps channel indices 0 and 2, which the 4 x 2 grid shows as
    // "1,1" and "3,1".
    Control<TxChannelSelector>(form, "ChannelSelector")->setText(QStringLiteral("1;3"));
    Advance(1000);
    Publish(fixture, Echoes(8));
    QTableWidget* table = form.Table();
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(Cell(table, 0, 0), QStringLiteral("1,1"));
    QCOMPARE(Cell(table, 1, 0), QStringLiteral("3,1"));
}

void KsEchoFormTest::ChannelColumn_data()
{
    QTest::addColumn<unsigned>("vCount");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("text");
    // Channel text is index % horizontal count + 1, then index / horizontal count + 1 when there
    // are several vertical channels: with 8 across, 12 gives "5,2"; with one vertical channel, 4
    // gives "5".
    QTest::newRow("one vertical channel") << 1u << 4 << QStringLiteral("5");
    QTest::newRow("several vertical channels") << 2u << 12 << QStringLiteral("5,2");
}

void KsEchoFormTest::ChannelColumn()
{
    QFETCH(unsigned, vCount);
    QFETCH(int, channel);
    QFETCH(QString, text);
    KsEchoTableFixture fixture({8, vCount, std::nullopt, false});
    KsEchoForm form(&fixture.Model(), nullptr);
    Advance(1000);
    Publish(fixture, {{static_cast<uint16_t>(channel), 2.0f, 10.0f, 1}});
    QCOMPARE(Cell(form.Table(), 0, 0), text);
}

void KsEchoFormTest::HeaderUnitFixedValuesFollow()
{
    KsEchoTableFixture fixture({});
    KsEchoForm form(&fixture.Model(), nullptr);
    Advance(1000);
    // The unit changes after the header was built: the header keeps "(m)", while values are
    // converted, so 1.0 shows as 3.281.
    KsUnits::SetUnit(1, 2);
    // The fields after the flags are the timestamp and three coordinates; column 3 joins the
    // coordinates with '|'.
    Publish(fixture, {{0, 1.0f, 10.0f, 1, 0, 1.0f, 0.0f, -1.0f}});
    QCOMPARE(form.Table()->horizontalHeaderItem(1)->text(), QStringLiteral("Distance (m)"));
    QCOMPARE(Cell(form.Table(), 0, 1), QStringLiteral("3.281"));
    QCOMPARE(Cell(form.Table(), 0, 3), QStringLiteral("3.281|0.000|-3.281"));
}

void KsEchoFormTest::TextsAsTheLocaleGivesThem_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("C") << QLocale::c();
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("French") << QLocale(QLocale::French, QLocale::France);
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany);
    QTest::newRow("Arabic") << QLocale(QLocale::Arabic, QLocale::Egypt);
}

void KsEchoFormTest::TextsAsTheLocaleGivesThem()
{
    QFETCH(QLocale, locale);
    QLocale::setDefault(locale);
    KsEchoTableFixture fixture({});
    KsEchoForm form(&fixture.Model(), nullptr);
    // Raised so that the 150.125 distance passes the filter, whose maximum starts at 100.
    Control<QDoubleSpinBox>(form, "DSBMaxDistance")->setValue(200.0);
    Advance(1000);
    const std::vector<float> values{-0.0004f, 998.9996f, 1234.5678f, -12.3456f, 0.0f, 12345.678f};
    std::vector<Echo> frame;
    for (float value : values)
        frame.push_back({1, 150.125f, 12.5f, 1, 0, value, value, value});
    Publish(fixture, frame);
    QCOMPARE(form.Table()->rowCount(), static_cast<int>(values.size()));
    for (size_t k = 0; k < values.size(); ++k) {
        // The expected text comes from the same locale's toString, so the form must match QLocale
        // for every value, including ones that round to zero.
        const QString coordinate = locale.toString(static_cast<double>(values[k]), 'f', 3);
        QCOMPARE(Cell(form.Table(), static_cast<int>(k), 3),
                 coordinate + QLatin1Char('|') + coordinate + QLatin1Char('|') + coordinate);
    }
    QCOMPARE(Cell(form.Table(), 0, 1), locale.toString(150.125, 'f', 3));
    QCOMPARE(Cell(form.Table(), 0, 2), locale.toString(12.5, 'f', 1));
}

void KsEchoFormTest::TimestampColumn_data()
{
    QTest::addColumn<QList<quint64>>("timestamps");
    QTest::addColumn<bool>("shown");
    // The timestamp column follows the first echo only: a zero first timestamp hides it even if
    // later ones are set, and an empty table shows it.
    QTest::newRow("first echo without timestamp") << QList<quint64>{0, 5} << false;
    QTest::newRow("first echo with timestamp") << QList<quint64>{7, 0} << true;
    QTest::newRow("empty table") << QList<quint64>{} << true;
}

void KsEchoFormTest::TimestampColumn()
{
    QFETCH(QList<quint64>, timestamps);
    QFETCH(bool, shown);
    KsEchoTableFixture fixture({});
    KsEchoForm form(&fixture.Model(), nullptr);
    Advance(1000);
    std::vector<Echo> frame;
    for (quint64 timestamp : timestamps)
        frame.push_back({0, 1.0f, 10.0f, 1, timestamp});
    Publish(fixture, frame);
    QCOMPARE(form.Table()->rowCount(), static_cast<int>(timestamps.size()));
    // Column 5 is the timestamp column.
    QCOMPARE(!form.Table()->isColumnHidden(5), shown);
}

void KsEchoFormTest::StatisticsFunctions_data()
{
    QTest::addColumn<QList<float>>("window");
    QTest::addColumn<float>("median");
    // The median sorts its window; an even count averages the middle pair ({1,2,3,4} gives 2.5),
    // and an empty window gives 0.
    QTest::newRow("odd, unsorted") << QList<float>{5, 1, 3} << 3.0f;
    QTest::newRow("even") << QList<float>{4, 1, 3, 2} << 2.5f;
    QTest::newRow("one") << QList<float>{6} << 6.0f;
    QTest::newRow("empty") << QList<float>{} << 0.0f;
}

void KsEchoFormTest::StatisticsFunctions()
{
    QFETCH(QList<float>, window);
    QFETCH(float, median);
    const std::vector<float> values(window.begin(), window.end());
    QCOMPARE(KsEchoWindowMedian(values), median);
    std::vector<float> distances;
    std::vector<float> squared;
    // Distances 3 to 12: mean 7.5, mean of squares 645 / 10 = 64.5, so spread = sqrt(64.5 - 56.25)
    // = sqrt(8.25), about 2.872.
    for (int d = 3; d <= 12; ++d) {
        distances.push_back(static_cast<float>(d));
        squared.push_back(static_cast<float>(d * d));
    }
    QVERIFY(std::fabs(KsEchoWindowSpread(distances, squared) - std::sqrt(8.25f)) < 1e-5f);
    QCOMPARE(KsEchoWindowSpread({}, {}), 0.0f);
}

void KsEchoFormTest::StatisticsOverFrames()
{
    KsEchoTableFixture fixture({});
    KsEchoForm form(&fixture.Model(), nullptr);
    Advance(1000);
    // Frames are 100 ms apart, so each one refreshes. The median 7.5 and the spread 2.872 are
    // those of 3 to 12, so only the last ten of the twelve distances are in the window.
    for (int d = 1; d <= 12; ++d) {
        Advance(100);
        Publish(fixture, {{0, static_cast<float>(d), 10.0f, 1}});
    }
    QTableWidget* table = form.Table();
    QCOMPARE(Cell(table, 0, 1), QStringLiteral("12.000"));
    QCOMPARE(Cell(table, 0, 6), QStringLiteral("7.500"));
    QCOMPARE(Cell(table, 0, 8), QStringLiteral("2.872"));

    // Amplitudes 5, 1, 3 on another channel: the median of the sorted window.
    for (float amplitude : {5.0f, 1.0f, 3.0f}) {
        Advance(100);
        Publish(fixture, {{1, 2.0f, amplitude, 1}});
    }
    // Column 7 is the median amplitude of the other channel's window: sorted 1, 3, 5 gives 3.
    QCOMPARE(Cell(table, 0, 7), QStringLiteral("3.000"));
}

void KsEchoFormTest::ChannelOutsideTheGridHasNoStatistics()
{
    // 4 x 2 channels at construction: channel 8 and beyond have no window.
    KsEchoTableFixture fixture({});
    KsEchoForm form(&fixture.Model(), nullptr);
    Advance(1000);
    for (int k = 0; k < 12; ++k) {
        Advance(100);
        // Channel 8 and channel 60000 lie outside the 8-channel grid, and channel 7 lies inside
        // it.
        Publish(fixture, {{8, 1.0f, 10.0f, 1}, {60000, 2.0f, 10.0f, 1}, {7, 3.0f, 10.0f, 1}});
    }
    QTableWidget* table = form.Table();
    QCOMPARE(table->rowCount(), 3);
    for (int row : {0, 1}) {
        QVERIFY(!Cell(table, row, 1).isEmpty());
        for (int column : {6, 7, 8})
            QVERIFY(table->item(row, column) == nullptr);
    }
    // Only the in-grid channel gets statistics; its window holds twelve distances of 3, so the
    // median distance is 3.000.
    QCOMPARE(Cell(table, 2, 6), QStringLiteral("3.000"));
}

void KsEchoFormTest::RowsOfTheLastRefreshLeaveNothing()
{
    KsEchoTableFixture fixture({});
    KsEchoForm form(&fixture.Model(), nullptr);
    Advance(1000);
    QTableWidget* table = form.Table();
    Publish(fixture, Echoes(150));
    // The first frame of 150 echoes without a list leaves the spanning message in row 100.
    QCOMPARE(table->columnSpan(100, 0), 9);
    // A list: row 100 becomes an echo row with all its cells.
    Control<TxChannelSelector>(form, "ChannelSelector")->setText(QStringLiteral("1-8"));
    Advance(1000);
    Publish(fixture, Echoes(105));
    QCOMPARE(table->rowCount(), 105);
    // Refilling must undo the old span and fill every cell of row 100.
    QCOMPARE(table->columnSpan(100, 0), 1);
    for (int column = 0; column < 9; ++column)
        QVERIFY(table->item(100, column) != nullptr);
    // An echo without statistics where one with statistics was.
    Control<TxChannelSelector>(form, "ChannelSelector")->setText(QString());
    Advance(1000);
    Publish(fixture, {{60000, 1.0f, 10.0f, 1}});
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(Cell(table, 0, 1), QStringLiteral("1.000"));
    // Statistics cells left from the previous refresh are removed, not just overwritten, when the
    // new echo has none.
    for (int column : {6, 7, 8})
        QVERIFY(table->item(0, column) == nullptr);
}

void KsEchoFormTest::FirstFrameRefreshesAtOnce()
{
    // Live: the dock waits for the sensor's frames.
    KsEchoTableFixture fixture({4, 2, std::nullopt, true});
    KsEchoForm form(&fixture.Model(), nullptr);
    Publish(fixture, Echoes(3));
    // In live mode the very first frame is shown without waiting.
    QCOMPARE(form.Table()->rowCount(), 3);
}

void KsEchoFormTest::FrameInsideTheWindowShownAtItsEnd()
{
    // Live: the dock waits for the sensor's frames.
    KsEchoTableFixture fixture({4, 2, std::nullopt, true});
    KsEchoForm form(&fixture.Model(), nullptr);
    Publish(fixture, Echoes(3));
    Advance(50);
    // This frame arrives 50 ms after the last refresh, inside the 100 ms window, so it waits on
    // the PendingRefresh timer set to the remaining 50 ms.
    Publish(fixture, Echoes(5));
    QCOMPARE(form.Table()->rowCount(), 3);
    auto* pending = form.findChild<QTimer*>(QStringLiteral("PendingRefresh"));
    QVERIFY(pending->isActive());
    QCOMPARE(pending->interval(), 50);
    // A further frame inside the window keeps the one scheduled refresh.
    Advance(20);
    Publish(fixture, Echoes(6));
    // The later frame keeps the scheduled interval instead of restarting the timer; the refresh
    // then shows the newest frame.
    QCOMPARE(pending->interval(), 50);
    Advance(30);
    // QTRY is needed because the pending timer runs on real time, not on sNow.
    QTRY_COMPARE_WITH_TIMEOUT(form.Table()->rowCount(), 6, 2000);
    QVERIFY(!pending->isActive());
    // 100 ms after that refresh a frame shows at once again.
    Advance(100);
    Publish(fixture, Echoes(2));
    QCOMPARE(form.Table()->rowCount(), 2);
}

void KsEchoFormTest::DocksPaceApart()
{
    // Live: the dock waits for the sensor's frames.
    KsEchoTableFixture fixture({4, 2, std::nullopt, true});
    KsEchoForm first(&fixture.Model(), nullptr);
    Publish(fixture, Echoes(3));
    QCOMPARE(first.Table()->rowCount(), 3);
    Advance(50);
    // The second dock has no earlier refresh, so it shows the frame at once while the first dock
    // holds its own, which shows that pacing is per dock.
    KsEchoForm second(&fixture.Model(), nullptr);
    Publish(fixture, Echoes(4));
    QCOMPARE(first.Table()->rowCount(), 3);
    QCOMPARE(second.Table()->rowCount(), 4);
}

void KsEchoFormTest::FrozenIgnoresFramesAndLists()
{
    KsEchoTableFixture fixture({});
    KsEchoForm form(&fixture.Model(), nullptr);
    Advance(1000);
    Publish(fixture, Echoes(3));
    // While frozen, new frames and channel-list changes leave the 3 rows untouched.
    Control<QCheckBox>(form, "CBFreeze")->setChecked(true);
    Advance(500);
    Publish(fixture, Echoes(5));
    QCOMPARE(form.Table()->rowCount(), 3);
    Advance(500);
    Control<TxChannelSelector>(form, "ChannelSelector")->setText(QStringLiteral("1"));
    QCOMPARE(form.Table()->rowCount(), 3);
    // Unfreezing acts with the next frame.
    Control<QCheckBox>(form, "CBFreeze")->setChecked(false);
    QCOMPARE(form.Table()->rowCount(), 3);
    Advance(500);
    Publish(fixture, Echoes(8));
    // After unfreezing, the next frame applies the list "1", which keeps only channel index 0 of
    // the 8 echoes.
    QCOMPARE(form.Table()->rowCount(), 1);
}

void KsEchoFormTest::NewListWhileReplayingRefreshes()
{
    KsEchoTableFixture fixture({});
    KsEchoForm form(&fixture.Model(), nullptr);
    Advance(1000);
    Publish(fixture, Echoes(8));
    QCOMPARE(form.Table()->rowCount(), 8);
    Advance(200);
    Control<TxChannelSelector>(form, "ChannelSelector")->setText(QStringLiteral("2-3"));
    // Not frozen: changing the list refreshes at once from the last frame, 8 rows becoming channel
    // indices 1 and 2.
    QCOMPARE(form.Table()->rowCount(), 2);
    // A list that does not parse keeps the channels and shows the error.
    Advance(200);
    // "9-2" is a descending range; the label shows the error and the last parsed list stays in
    // use.
    Control<TxChannelSelector>(form, "ChannelSelector")->setText(QStringLiteral("9-2"));
    QVERIFY(Control<QLabel>(form, "ChannelLabel")->text().contains(QStringLiteral("higher")));
    QCOMPARE(form.Table()->rowCount(), 2);
}

void KsEchoFormTest::CopyWholeTable()
{
    KsEchoTableFixture fixture({});
    KsEchoForm form(&fixture.Model(), nullptr);
    Advance(1000);
    // Nonzero timestamps keep column 5 visible, so all 9 columns are copied.
    Publish(fixture, {{0, 1.0f, 10.0f, 1, 11}, {1, 2.0f, 20.0f, 1, 12}, {2, 3.0f, 30.0f, 1, 13}});
    QTableWidget* table = form.Table();
    table->selectAll();
    QTest::keySequence(table, QKeySequence::Copy);
    // Cells are joined with ';', including after the last one, and rows with '\n', with no
    // trailing newline, so there are exactly 3 lines.
    const QStringList lines = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    for (int row = 0; row < 3; ++row) {
        QString expected;
        for (int column = 0; column < 9; ++column)
            expected += Cell(table, row, column) + QLatin1Char(';');
        QCOMPARE(lines[row], expected);
    }
    // Channel index 1 shows as "2,1" on the 4 x 2 grid.
    QVERIFY(lines[1].startsWith(QStringLiteral("2,1;2.000;20.0;")));
}

void KsEchoFormTest::CopyRowsInTheMiddle()
{
    KsEchoTableFixture fixture({});
    KsEchoForm form(&fixture.Model(), nullptr);
    Advance(1000);
    std::vector<Echo> frame = Echoes(8);
    for (Echo& echo : frame)
        echo.mTimestamp = 1;
    Publish(fixture, frame);
    QTableWidget* table = form.Table();
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Rows 4 and 5 across columns 0 to 8 hold channel indices 4 and 5 ("1,2", "2,2") at distances
    // 1.04 and 1.05.
    table->setRangeSelected(QTableWidgetSelectionRange(4, 0, 5, 8), true);
    QTest::keySequence(table, QKeySequence::Copy);
    const QStringList lines = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].startsWith(QStringLiteral("1,2;1.040;")));
    QVERIFY(lines[1].startsWith(QStringLiteral("2,2;1.050;")));
    // One ';' after each of the 9 cells.
    QCOMPARE(lines[0].count(QLatin1Char(';')), 9);
}

void KsEchoFormTest::FlagsTooltip_data()
{
    QTest::addColumn<uint>("flags");
    QTest::addColumn<QString>("text");
    // Each set bit that has a name in mFlags gives a line "bit value : name": 1024 is bit 10;
    // 65535 sets bits 0 to 15, but only bits 0 and 10 are named, giving two lines.
    QTest::newRow("1024") << 1024u << QStringLiteral("1,024 : Bit ten");
    QTest::newRow("65535") << 65535u << QStringLiteral("1 : Valid\n1,024 : Bit ten");
}

void KsEchoFormTest::FlagsTooltip()
{
    QFETCH(uint, flags);
    QFETCH(QString, text);
    // Group separators in the shown flags word ("1,024").
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    KsEchoTableFixture fixture({});
    fixture.Model().mFlags = {{0, QStringLiteral("Valid")}, {10, QStringLiteral("Bit ten")}};
    // With the first argument false, an echo with flags 1024 or 65535 is still listed, as row 0
    // shows.
    fixture.SetFlagFilter(false, 0xFFFFFFFF);
    KsEchoForm form(&fixture.Model(), nullptr);
    Advance(1000);
    // Shown and sized so that the cells have on-screen rectangles for the help events below.
    form.resize(900, 400);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Publish(fixture, {{0, 1.0f, 10.0f, flags, 1}});
    QTableWidget* table = form.Table();
    QCOMPARE(Cell(table, 0, 4), QLocale().toString(flags));
    QCOMPARE(fixture.Model().FlagToText(flags), text);

    QWidget* viewport = table->viewport();
    const QPoint flagsCell = table->visualItemRect(table->item(0, 4)).center();
    QHelpEvent onFlags(QEvent::ToolTip, flagsCell, viewport->mapToGlobal(flagsCell));
    // A tooltip event at the centre of the flags cell, sent to the viewport, shows the model's
    // FlagToText text.
    QApplication::sendEvent(viewport, &onFlags);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), text);

    const QPoint distanceCell = table->visualItemRect(table->item(0, 1)).center();
    QHelpEvent onDistance(QEvent::ToolTip, distanceCell, viewport->mapToGlobal(distanceCell));
    QApplication::sendEvent(viewport, &onDistance);
    // Other cells leave the event unaccepted, and any visible tooltip is hidden.
    QVERIFY(!onDistance.isAccepted());
    QTRY_VERIFY(!QToolTip::isVisible());
}

QTEST_MAIN(KsEchoFormTest)
#include "KsEchoFormTest.moc"

// The geometry and colour rules of the 2D matrix, without a widget.
#include "ui/views/Ks2DMatrixRules.h"

#include <QTest>

using namespace Ks2DMatrixRules;

// These declarations let addColumn and QFETCH carry the window, the cell and the vectors as test
// data.
Q_DECLARE_METATYPE(Ks2DMatrixRules::sWindow)
Q_DECLARE_METATYPE(Ks2DMatrixRules::sCell)
Q_DECLARE_METATYPE(std::vector<int64_t>)
Q_DECLARE_METATYPE(std::vector<unsigned>)

namespace {

// Formats a window as its first and last column and row, so a failing QCOMPARE prints readable
// values.
char* ToString(const sWindow& aWindow)
{
    return QTest::toString(QStringLiteral("h %1..%2 v %3..%4")
                               .arg(aWindow.mFirstH)
                               .arg(aWindow.mLastH)
                               .arg(aWindow.mFirstV)
                               .arg(aWindow.mLastV));
}

} // namespace

namespace Ks2DMatrixRules {
// Declared in the types' namespace so QCOMPARE finds these overloads through argument-dependent
// lookup; the char* comes from QTest::toString, which QTest later frees.
char* toString(const sWindow& aWindow)
{
    return ToString(aWindow);
}
char* toString(const sCell& aCell)
{
    // A cell is printed as (column, row).
    return QTest::toString(QStringLiteral("(%1, %2)").arg(aCell.mColumn).arg(aCell.mRow));
}
} // namespace Ks2DMatrixRules

class Ks2DMatrixRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void HueOfValues_data();
    void HueOfValues();
    void Colours_data();
    void Colours();
    void Windows_data();
    void Windows();
    void Headers_data();
    void Headers();
    void AnglePerCell_data();
    void AnglePerCell();
    void CellSizes_data();
    void CellSizes();
    void ScreenCells_data();
    void ScreenCells();
    void SubmoduleEnds_data();
    void SubmoduleEnds();
};

void Ks2DMatrixRulesTest::HueOfValues_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<bool>("log");
    QTest::addColumn<double>("hue");

    // Hue runs linearly from 0.66 (blue) at or below min down to 0 (red) at or above max. For
    // example, 25 over 0..50 is half way, so 0.66 × 0.5 = 0.33.
    QTest::newRow("at min: blue") << 0.0 << 0.0 << 50.0 << false << 0.66;
    QTest::newRow("below min: blue") << -3.0 << 0.0 << 50.0 << false << 0.66;
    QTest::newRow("middle: linear") << 25.0 << 0.0 << 50.0 << false << 0.33;
    QTest::newRow("at max: red") << 50.0 << 0.0 << 50.0 << false << 0.0;
    QTest::newRow("beyond max: red") << 60.0 << 0.0 << 50.0 << false << 0.0;
    // The log rows expect half way: with values measured from min, 9 of 99 gives log 10 over log
    // 100, one half, hence 0.33; the offset row (19 over 10..109) reduces to the same numbers.
    QTest::newRow("log scale") << 9.0 << 0.0 << 99.0 << true << 0.33;
    QTest::newRow("log scale with offset min") << 19.0 << 10.0 << 109.0 << true << 0.33;
    // With min equal to max, a value at or below gives blue and a value above gives red, whatever
    // the log flag.
    QTest::newRow("equal range, at it") << 5.0 << 5.0 << 5.0 << false << 0.66;
    QTest::newRow("equal range, below") << 4.0 << 5.0 << 5.0 << true << 0.66;
    QTest::newRow("equal range, above") << 6.0 << 5.0 << 5.0 << false << 0.0;
}

void Ks2DMatrixRulesTest::HueOfValues()
{
    QFETCH(double, value);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(bool, log);
    QFETCH(double, hue);

    const double result = Hue(value, min, max, log);
    // The equal-range rows would divide by zero if the range were used directly, so the result
    // must be finite.
    QVERIFY2(std::isfinite(result), "no division by zero");
    // A tolerance is used because the hue comes from floating arithmetic.
    QVERIFY2(std::abs(result - hue) < 1e-9, qPrintable(QString::number(result)));
}

void Ks2DMatrixRulesTest::Colours_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("min");
    QTest::addColumn<bool>("bw");
    QTest::addColumn<QColor>("expected");

    QColor blue;
    blue.setHsvF(0.66f, 1.0f, 1.0f, 1.0f);
    QColor middle;
    middle.setHsvF(0.33f, 1.0f, 1.0f, 1.0f);
    // The maximum is fixed at 50 in Colours. With the black-and-white flag, a value beyond max is
    // black and one below min is white, while a value exactly at max is still red and values in
    // range keep their hue.
    QTest::newRow("B&W: far is black") << 60.0 << 0.0 << true << QColor(Qt::black);
    QTest::newRow("B&W: near is white") << 2.0 << 5.0 << true << QColor(Qt::white);
    QTest::newRow("B&W: at max stays red") << 50.0 << 0.0 << true << QColor(Qt::red);
    QTest::newRow("B&W: in range is a hue") << 25.0 << 0.0 << true << middle;
    // Without the flag, out-of-range values take the end hues: red beyond max and blue below min.
    QTest::newRow("far is red") << 60.0 << 0.0 << false << QColor(Qt::red);
    QTest::newRow("near is blue") << 2.0 << 5.0 << false << blue;
}

void Ks2DMatrixRulesTest::Colours()
{
    QFETCH(double, value);
    QFETCH(double, min);
    QFETCH(bool, bw);
    QFETCH(QColor, expected);

    // Only rgb() is compared, so the float rounding of setHsvF only has to match at 8 bits per
    // channel.
    QCOMPARE(ValueColor(value, min, 50.0, bw, false).rgb(), expected.rgb());
}

void Ks2DMatrixRulesTest::Windows_data()
{
    QTest::addColumn<unsigned>("h");
    QTest::addColumn<unsigned>("v");
    QTest::addColumn<bool>("zone");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<sWindow>("expected");

    // Zone start and end are 1-based channel numbers over the grid row by row: index = channel −
    // 1, column = index % h, row = index / h. When the zone is off, the whole grid is shown and
    // they are ignored.
    QTest::newRow("whole grid") << 16u << 4u << false << 3 << 18 << sWindow{0, 15, 0, 3};
    QTest::newRow("zone 3-14 on 16 x 1") << 16u << 1u << true << 3 << 14 << sWindow{2, 13, 0, 0};
    // Channel 3 is at column 2, row 0 and channel 18 at column 1, row 1; the window spans the
    // smaller to the larger column and row, so columns 1..2 and rows 0..1.
    QTest::newRow("zone 3-18 on 16 x 4") << 16u << 4u << true << 3 << 18 << sWindow{1, 2, 0, 1};
    // Swapped corners give the same window.
    QTest::newRow("corners either way") << 16u << 4u << true << 18 << 3 << sWindow{1, 2, 0, 1};
    QTest::newRow("zone down to the last channel") << 8u << 2u << true << 1 << 16 << sWindow{0, 7, 0, 1};
    // A grid with no horizontal channel gives an all-zero window.
    QTest::newRow("no channel") << 0u << 4u << false << 1 << 2 << sWindow{0, 0, 0, 0};
}

void Ks2DMatrixRulesTest::Windows()
{
    QFETCH(unsigned, h);
    QFETCH(unsigned, v);
    QFETCH(bool, zone);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(sWindow, expected);

    QCOMPARE(DisplayedWindow(h, v, zone, start, end), expected);
}

void Ks2DMatrixRulesTest::Headers_data()
{
    QTest::addColumn<unsigned>("first");
    QTest::addColumn<unsigned>("count");
    QTest::addColumn<bool>("inverted");
    QTest::addColumn<QList<unsigned>>("numbers");

    // Headers are numbered 1-based from the window's first index: first + i, so a first of 2 gives
    // 3 to 14.
    QTest::newRow("zone 3-14 columns") << 2u << 12u << false << QList<unsigned>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    QTest::newRow("zone 3-18 columns") << 1u << 2u << false << QList<unsigned>{2, 3};
    QTest::newRow("zone 3-18 rows") << 0u << 2u << false << QList<unsigned>{1, 2};
    // Inverted numbers count down as first + count + 1 − i: with 1 and 3 that gives 4, 3, 2.
    QTest::newRow("inverted") << 1u << 3u << true << QList<unsigned>{4, 3, 2};
}

void Ks2DMatrixRulesTest::Headers()
{
    QFETCH(unsigned, first);
    QFETCH(unsigned, count);
    QFETCH(bool, inverted);
    QFETCH(QList<unsigned>, numbers);

    QList<unsigned> result;
    for (unsigned i = 1; i <= count; ++i)
        result << HeaderNumber(first, i, count, inverted);
    QCOMPARE(result, numbers);
}

void Ks2DMatrixRulesTest::AnglePerCell_data()
{
    QTest::addColumn<float>("fov");
    QTest::addColumn<unsigned>("count");
    QTest::addColumn<float>("angle");

    // The angle is the field of view divided by the count, 48 / 16 = 3, but one channel and no
    // channel both give 1.
    QTest::newRow("one channel gives 1, not the field of view") << 45.0f << 1u << 1.0f;
    QTest::newRow("shared field of view") << 48.0f << 16u << 3.0f;
    QTest::newRow("no channel") << 45.0f << 0u << 1.0f;
}

void Ks2DMatrixRulesTest::AnglePerCell()
{
    QFETCH(float, fov);
    QFETCH(unsigned, count);
    QFETCH(float, angle);
    QCOMPARE(Ks2DMatrixRules::AnglePerCell(fov, count), angle);
}

void Ks2DMatrixRulesTest::CellSizes_data()
{
    QTest::addColumn<QSizeF>("widget");
    QTest::addColumn<unsigned>("columns");
    QTest::addColumn<unsigned>("rows");
    QTest::addColumn<float>("columnAngle");
    QTest::addColumn<float>("rowAngle");
    QTest::addColumn<bool>("expand");
    // The header row and column take one cell each, so the grid is (columns + 1) by (rows + 1)
    // cells.
    QTest::addColumn<QRectF>("expected"); // x0, y0, cell width, cell height

    // With expand on, the cells fill the widget: 340 / 17 = 20 wide and 100 / 2 = 50 high, and the
    // grid starts one cell in, at (20, 50).
    QTest::newRow("expand fills the widget") << QSizeF(340, 100) << 16u << 1u << 3.0f << 3.0f << true
                                             << QRectF(20, 50, 20, 50);
    // Keeping the aspect, width decides: 340 / 17 gives cells 20 wide, and the 6° to 3° angle
    // ratio makes them 40 high. The two rows of 40 fit in 400, and centring puts y0 at 200.
    QTest::newRow("aspect, width decides") << QSizeF(340, 400) << 16u << 1u << 3.0f << 6.0f << false
                                           << QRectF(20, 200, 20, 40);
    // Height decides: 20-pixel cells would need 40 of the 30 pixels, so each cell becomes 30 / 2 =
    // 15, and x0 = 170 + 15 − 127.5 = 57.5.
    QTest::newRow("aspect, height decides") << QSizeF(340, 30) << 16u << 1u << 3.0f << 3.0f << false
                                            << QRectF(57.5, 15, 15, 15);
    // Cells 30 wide would be 60 high, and three of them exceed 90, so the height is cut to 90 / 3
    // = 30 and the width follows the angle ratio to 15.
    QTest::newRow("aspect, tall cells clipped") << QSizeF(90, 90) << 2u << 2u << 1.0f << 2.0f << false
                                                << QRectF(37.5, 30, 15, 30);
}

void Ks2DMatrixRulesTest::CellSizes()
{
    QFETCH(QSizeF, widget);
    QFETCH(unsigned, columns);
    QFETCH(unsigned, rows);
    QFETCH(float, columnAngle);
    QFETCH(float, rowAngle);
    QFETCH(bool, expand);
    QFETCH(QRectF, expected);

    const sCellGeometry cell = CellGeometry(static_cast<float>(widget.width()), static_cast<float>(widget.height()),
                                            columns, rows, columnAngle, rowAngle, expand);
    QCOMPARE(QRectF(cell.mX0, cell.mY0, cell.mCellWidth, cell.mCellHeight), expected);
    // Grid and headers are centred.
    QCOMPARE(cell.mX0 - cell.mCellWidth + (columns + 1) * cell.mCellWidth / 2, widget.width() / 2);
    QCOMPARE(cell.mY0 - cell.mCellHeight + (rows + 1) * cell.mCellHeight / 2, widget.height() / 2);
}

void Ks2DMatrixRulesTest::ScreenCells_data()
{
    QTest::addColumn<bool>("rotate");
    QTest::addColumn<bool>("invertH");
    QTest::addColumn<bool>("invertV");
    QTest::addColumn<sCell>("screen"); // of the channel at offsets (1, 0) of a 5 x 3 window

    // Inverting mirrors within the screen grid: the horizontal inversion gives 5 − 1 − 1 = 3 and
    // the vertical one 3 − 1 − 0 = 2. Rotating swaps column and row on a 3 × 5 screen, so (1, 0)
    // becomes (0, 1).
    QTest::newRow("plain") << false << false << false << sCell{1, 0};
    QTest::newRow("invert horizontal") << false << true << false << sCell{3, 0};
    QTest::newRow("invert vertical") << false << false << true << sCell{1, 2};
    QTest::newRow("invert both") << false << true << true << sCell{3, 2};
    QTest::newRow("rotate") << true << false << false << sCell{0, 1};
    QTest::newRow("rotate, invert horizontal") << true << true << false << sCell{2, 1};
    QTest::newRow("rotate, invert vertical") << true << false << true << sCell{0, 3};
    QTest::newRow("rotate, invert both") << true << true << true << sCell{2, 3};
}

void Ks2DMatrixRulesTest::ScreenCells()
{
    QFETCH(bool, rotate);
    QFETCH(bool, invertH);
    QFETCH(bool, invertV);
    QFETCH(sCell, screen);

    const unsigned columns = 5;
    const unsigned rows = 3;
    const sOrientation orientation{rotate, invertH, invertV};
    // A rotation swaps the screen's columns and rows.
    const unsigned screenColumns = rotate ? rows : columns;
    const unsigned screenRows = rotate ? columns : rows;
    QCOMPARE(ToScreenCell(1, 0, screenColumns, screenRows, orientation), screen);

    // Every channel lands on its own screen cell, and the tooltip finds it back.
    QSet<unsigned> used;
    for (unsigned v = 0; v < rows; ++v) {
        for (unsigned h = 0; h < columns; ++h) {
            const sCell cell = ToScreenCell(h, v, screenColumns, screenRows, orientation);
            QVERIFY(cell.mColumn < screenColumns && cell.mRow < screenRows);
            used.insert(cell.mRow * screenColumns + cell.mColumn);
            QCOMPARE(FromScreenCell(cell.mColumn, cell.mRow, screenColumns, screenRows, orientation), (sCell{h, v}));
        }
    }
    // All 15 channels landing on distinct in-range cells, each mapped back by FromScreenCell,
    // means the mapping is one to one over the whole window.
    QCOMPARE(used.size(), qsizetype(columns * rows));
}

void Ks2DMatrixRulesTest::SubmoduleEnds_data()
{
    QTest::addColumn<int>("submodules");
    QTest::addColumn<std::vector<int64_t>>("counts");
    QTest::addColumn<std::vector<unsigned>>("ends");

    // The ends are running totals of the counts, 8 then 16, limited to the smaller of the
    // submodule count and the number of counts given.
    QTest::newRow("two submodules") << 2 << std::vector<int64_t>{8, 8} << std::vector<unsigned>{8, 16};
    QTest::newRow("fewer counts than submodules") << 3 << std::vector<int64_t>{4} << std::vector<unsigned>{4};
    QTest::newRow("no counts") << 2 << std::vector<int64_t>{} << std::vector<unsigned>{};
    QTest::newRow("more counts than submodules") << 2 << std::vector<int64_t>{4, 4, 4} << std::vector<unsigned>{4, 8};
}

void Ks2DMatrixRulesTest::SubmoduleEnds()
{
    QFETCH(int, submodules);
    QFETCH(std::vector<int64_t>, counts);
    QFETCH(std::vector<unsigned>, ends);
    // The int column is cast to size_t for the call.
    QCOMPARE(Ks2DMatrixRules::SubmoduleEnds(static_cast<size_t>(submodules), counts), ends);
}

QTEST_MAIN(Ks2DMatrixRulesTest)
#include "Ks2DMatrixRulesTest.moc"

/*
 * Tests the flow layout, which places items left to right, wraps an item to a new row when it
 * would pass the right edge, and makes each row as tall as its tallest item. Judging by the margin
 * and gap checks, the three-argument constructor takes the margin, the horizontal gap and the
 * vertical gap. heightForWidth must agree with the positions that setGeometry gives. The later
 * tests cover the style fallback when spacing is unset, a zero gap for a layout with no widget,
 * and a nested layout taking its parent layout's spacing.
 */
#include "widgets/TxFlowLayout.h"

#include <QSpacerItem>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace
{
QSpacerItem* Box(int aWidth, int aHeight)
{
    // Fixed policies keep each spacer's size hint at the given size, so the expected rectangles
    // can be written from the sizes alone.
    return new QSpacerItem(aWidth, aHeight, QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A layout without margins and 10-pixel gaps holding the given items.
void Fill(TxFlowLayout& aLayout, const QList<QSize>& aSizes)
{
    for (const QSize& size : aSizes) {
        aLayout.addItem(Box(size.width(), size.height()));
    }
}
} // namespace

class TxFlowLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void PlacesItemsInRows_data()
    {
        QTest::addColumn<QList<QSize>>("sizes");
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<QPoint>>("positions");
        QTest::addColumn<int>("height");
        const QList<QSize> three{{100, 20}, {100, 20}, {100, 20}};
        // At width 250 the third item would end at 220 + 100 = 320, so it wraps to y = 20 + 10 =
        // 30, giving a height of 20 + 10 + 20 = 50.
        QTest::newRow("wraps at 250") << three << 250 << QList<QPoint>{{0, 0}, {110, 0}, {0, 30}} << 50;
        QTest::newRow("one row at 321") << three << 321 << QList<QPoint>{{0, 0}, {110, 0}, {220, 0}} << 20;
        // With a width of 320 the third item would cover pixels 220 to 319, yet it wraps; it stays
        // on the first row only at 321. This pins the exact wrapping boundary.
        QTest::newRow("wraps at 320") << three << 320 << QList<QPoint>{{0, 0}, {110, 0}, {0, 30}} << 50;
        QTest::newRow("one per row at 100") << three << 100 << QList<QPoint>{{0, 0}, {0, 30}, {0, 60}} << 80;
        // The 40-pixel middle item sets the row height, so the next row starts at 40 + 10 = 50 and
        // the total height is 50 + 10 = 60.
        QTest::newRow("tallest sets the row")
            << QList<QSize>{{50, 10}, {50, 40}, {50, 10}} << 120 << QList<QPoint>{{0, 0}, {60, 0}, {0, 50}} << 60;
        // An item wider than the layout still takes a row of its own at x 0 rather than vanishing,
        // and the next item wraps below it.
        QTest::newRow("wide item alone")
            << QList<QSize>{{500, 20}, {30, 20}} << 200 << QList<QPoint>{{0, 0}, {0, 30}} << 50;
        // Here the wide item wraps away from the first item, and the third item wraps again, so
        // there are three rows.
        QTest::newRow("wide item after another")
            << QList<QSize>{{30, 20}, {500, 20}, {30, 20}} << 200 << QList<QPoint>{{0, 0}, {0, 30}, {0, 60}} << 80;
    }

    void PlacesItemsInRows()
    {
        QFETCH(QList<QSize>, sizes);
        QFETCH(int, width);
        QFETCH(QList<QPoint>, positions);
        QFETCH(int, height);
        TxFlowLayout layout(0, 10, 10);
        Fill(layout, sizes);
        QVERIFY(layout.hasHeightForWidth());
        QCOMPARE(layout.heightForWidth(width), height);
        // Given the height that heightForWidth reported, so the placement is checked against the
        // same width.
        layout.setGeometry(QRect(0, 0, width, height));
        for (int i = 0; i < sizes.size(); ++i) {
            QCOMPARE(layout.itemAt(i)->geometry(), QRect(positions.at(i), sizes.at(i)));
        }
    }

    void MarginsShiftTheItems()
    {
        TxFlowLayout layout(7, 10, 5);
        Fill(layout, {{100, 20}, {100, 20}});
        layout.setGeometry(QRect(20, 30, 250, 100));
        // The origin (20, 30) plus the margin of 7 gives (27, 37). The second item sits at 27 +
        // 100 + 10 = 137.
        QCOMPARE(layout.itemAt(0)->geometry(), QRect(27, 37, 100, 20));
        QCOMPARE(layout.itemAt(1)->geometry(), QRect(137, 37, 100, 20));
        // At width 200 the second item wraps: margin 7 + row 20 + vertical gap 5 + row 20 + margin
        // 7 = 59.
        QCOMPARE(layout.heightForWidth(200), 7 + 20 + 5 + 20 + 7);
        // The largest item, 100 by 20, plus a margin of 7 on each side gives 114 by 34, and the
        // size hint is expected to match it.
        QCOMPARE(layout.minimumSize(), QSize(114, 34));
        QCOMPARE(layout.sizeHint(), layout.minimumSize());
    }

    void EmptyLayoutIsOnlyItsMargins()
    {
        TxFlowLayout layout(4, 10, 10);
        // With no items only the two 4-pixel margins remain, so the height is 8.
        QCOMPARE(layout.heightForWidth(300), 8);
        QCOMPARE(layout.count(), 0);
        QCOMPARE(layout.expandingDirections(), Qt::Orientations());
    }

    void ItemAccessOutsideTheListGivesNull()
    {
        TxFlowLayout layout(0, 10, 10);
        Fill(layout, {{10, 10}, {20, 20}});
        QCOMPARE(layout.count(), 2);
        QVERIFY(layout.itemAt(-1) == nullptr);
        QVERIFY(layout.itemAt(2) == nullptr);
        QVERIFY(layout.takeAt(2) == nullptr);
        QVERIFY(layout.takeAt(-1) == nullptr);
        // takeAt removes the item and passes it to the caller, who deletes it. The remaining item
        // moves down to index 0.
        QLayoutItem* taken = layout.takeAt(0);
        QVERIFY(taken != nullptr);
        QCOMPARE(taken->sizeHint(), QSize(10, 10));
        delete taken;
        QCOMPARE(layout.count(), 1);
        QCOMPARE(layout.itemAt(0)->sizeHint(), QSize(20, 20));
    }

    void StyleGivesTheGapsWhenSpacingIsUnset()
    {
        QWidget window;
        auto* layout = new TxFlowLayout(&window, 0);
        QStyle* style = window.style();
        // The gap the test expects: the style's layout spacing metric, or the push-button layout
        // spacing when that metric is negative. qMax below turns any remaining negative value into
        // 0.
        int gap = style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, &window);
        if (gap < 0) {
            gap = style->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal);
        }
        // The getter is expected to return the raw style metric, negative or not, while the
        // placement uses the fallback gap.
        QCOMPARE(layout->horizontalSpacing(),
                 style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, &window));
        auto* first = new QWidget;
        auto* second = new QWidget;
        first->setFixedSize(40, 20);
        second->setFixedSize(40, 20);
        layout->addWidget(first);
        layout->addWidget(second);
        window.resize(400, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        layout->setGeometry(QRect(0, 0, 400, 100));
        QCOMPARE(first->geometry(), QRect(0, 0, 40, 20));
        QCOMPARE(second->geometry(), QRect(40 + qMax(gap, 0), 0, 40, 20));
    }

    void ItemsWithoutWidgetUseTheParentStyle()
    {
        QWidget window;
        auto* layout = new TxFlowLayout(&window, 0);
        layout->addItem(Box(40, 20));
        layout->addItem(Box(40, 20));
        QStyle* style = window.style();
        // The spacers have no widget of their own, so the gap is expected to come from the parent
        // window's style.
        int gap = layout->horizontalSpacing();
        if (gap < 0) {
            gap = style->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal);
        }
        layout->setGeometry(QRect(0, 0, 400, 100));
        QCOMPARE(layout->itemAt(1)->geometry().x(), 40 + qMax(gap, 0));

        // Without any widget to ask, the gap is 0.
        TxFlowLayout orphan(0);
        orphan.addItem(Box(40, 20));
        orphan.addItem(Box(40, 20));
        orphan.setGeometry(QRect(0, 0, 400, 100));
        QCOMPARE(orphan.itemAt(1)->geometry().x(), 40);
    }

    void NestedLayoutTakesItsParentsSpacing()
    {
        QWidget window;
        auto* outer = new QVBoxLayout(&window);
        outer->setSpacing(13);
        // All three values are -1, so the spacing is expected to come from the enclosing
        // QVBoxLayout's spacing of 13, horizontally and vertically.
        auto* inner = new TxFlowLayout(-1, -1, -1);
        outer->addLayout(inner);
        QCOMPARE(inner->horizontalSpacing(), 13);
        QCOMPARE(inner->verticalSpacing(), 13);
    }
};

QTEST_MAIN(TxFlowLayoutTest)
#include "TxFlowLayoutTest.moc"

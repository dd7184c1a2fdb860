/*
 * Tests the XY curve widget: the slot indices given to curves, the conversion of curve values to
 * pixel points and the caching of those points, the refusal of counts above the int range, and the
 * rendered pixels of frame, ticks, labels, grid, reverse video and cumulative mode. A Curve points
 * at x and y arrays owned by the test and holds a count. Its points are computed at a paint and
 * kept until Invalidate or a layout change. Images come from grab or render and are checked with
 * the loose colour tests IsRed and IsDark.
 */
#include "graph/TxXYGraphWidget.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <climits>
#include <stdexcept>
#include <vector>

namespace
{
class XYGraph : public TxXYGraphWidget
{
public:
    TxGrafContext& Context() { return mContext; }
};

// Loose thresholds let pixels blended at the line edges still count as red.
bool IsRed(QRgb aPixel)
{
    return qRed(aPixel) > 200 && qGreen(aPixel) < 60 && qBlue(aPixel) < 60;
}

bool IsDark(QRgb aPixel)
{
    return qGray(aPixel) < 100;
}
} // namespace

class TxXYGraphWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void AddCurveReusesFreeSlots()
    {
        XYGraph graph;
        TxXYGraphWidget::Curve a;
        TxXYGraphWidget::Curve b;
        TxXYGraphWidget::Curve c;
        // AddCurve returns the slot index; adding the same curve again takes a new slot, and after
        // ClearCurves the slots start again at 0.
        QCOMPARE(graph.AddCurve(&a), size_t(0));
        QCOMPARE(graph.AddCurve(&b), size_t(1));
        QCOMPARE(graph.AddCurve(&a), size_t(2));
        graph.ClearCurves();
        QCOMPARE(graph.AddCurve(&c), size_t(0));
        QCOMPARE(graph.AddCurve(&b), size_t(1));
        QCOMPARE(graph.AddCurve(&a), size_t(2));
        QCOMPARE(graph.AddCurve(&a), size_t(3));
    }

    void CaretSpansTheGraphArea()
    {
        XYGraph graph;
        graph.resize(400, 300);
        // With x from 0 to 2 and y from 0 to 1 the three points fall on the lower corners and the
        // top middle of the graph area.
        graph.SetLimits(0.0f, 2.0f, 0.0f, 1.0f);
        const float xs[] = {0.0f, 1.0f, 2.0f};
        const float ys[] = {0.0f, 1.0f, 0.0f};
        TxXYGraphWidget::Curve caret;
        caret.mXValues = xs;
        caret.mYValues = ys;
        caret.mCount = 3;
        TxXYGraphWidget::Curve skipped;
        skipped.mXValues = xs;
        // This curve has x values but no y values.
        skipped.mCount = 3;
        graph.AddCurve(&skipped);
        graph.AddCurve(&caret);
        graph.grab();

        const TxGrafContext& context = graph.Context();
        const double left = context.LeftMargin();
        const double right = context.Width() - context.RightMargin();
        const double bottom = context.Height() - context.BottomMargin();
        const double top = context.TopMargin();
        QVERIFY(caret.PointsValid());
        // Points are compared exactly: x 0 maps to the left edge, x 1 to the middle, y 0 to the
        // bottom and y 1 to the top.
        QCOMPARE(caret.Points(), (std::vector<QPointF>{{left, bottom}, {(left + right) / 2, top}, {right, bottom}}));
        // A curve without y values is skipped silently.
        QVERIFY(!skipped.PointsValid());
        QVERIFY(skipped.Points().empty());
    }

    void PointsAreCachedUntilLayoutChangeOrInvalidate()
    {
        XYGraph graph;
        graph.resize(400, 300);
        graph.SetLimits(0.0f, 10.0f, 0.0f, 10.0f);
        std::vector<float> xs{1.0f, 2.0f};
        std::vector<float> ys{5.0f, 5.0f};
        TxXYGraphWidget::Curve curve;
        curve.mXValues = xs.data();
        curve.mYValues = ys.data();
        curve.mCount = xs.size();
        graph.AddCurve(&curve);
        graph.grab();
        const std::vector<QPointF> first = curve.Points();

        // New values without Invalidate: the old line stays.
        ys[0] = 9.0f;
        graph.grab();
        QCOMPARE(curve.Points(), first);

        // Invalidate makes the next paint recompute the points from the current values.
        curve.Invalidate();
        graph.grab();
        QCOMPARE(curve.Points()[0].y(), double(graph.Context().YToPixel(9.0f)));

        // A zoom recomputes the points at the next paint, and only then.
        ys[1] = 1.0f;
        graph.ZoomIn();
        graph.grab();
        const std::vector<QPointF> zoomed = curve.Points();
        QCOMPARE(zoomed[1].y(), double(graph.Context().YToPixel(1.0f)));
        QCOMPARE(zoomed[0].x(), double(graph.Context().XToPixel(1.0f)));
        // After the zoom, a changed value without Invalidate is again ignored.
        ys[1] = 2.0f;
        graph.grab();
        QCOMPARE(curve.Points(), zoomed);
    }

    void CountAboveIntRangeIsRefused()
    {
        // A bare context is enough, since Draw is expected to throw before it paints anything.
        TxGrafContext context;
        const float values[] = {0.0f};
        TxXYGraphWidget::Curve curve;
        curve.mXValues = values;
        curve.mYValues = values;
        // One above INT_MAX; Draw throws invalid_argument, its message shows the count 2147483648,
        // and the points stay empty.
        curve.mCount = size_t(INT_MAX) + 1;
        try {
            curve.Draw(context);
            QFAIL("no exception");
        } catch (const std::invalid_argument& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("7 Argument aValue received an invalid value (2147483648), location: 7"));
        }
        QVERIFY(curve.Points().empty());
    }

    // Draws a curve into an image and checks the pixels of frame, scales and line.
    void RendersAxesAndCurve()
    {
        XYGraph graph;
        graph.resize(400, 300);
        graph.SetLimits(0.0f, 10.0f, 0.0f, 100.0f);
        const float xs[] = {0.0f, 10.0f};
        const float ys[] = {50.0f, 50.0f};
        TxXYGraphWidget::Curve curve;
        curve.mXValues = xs;
        curve.mYValues = ys;
        curve.mCount = 2;
        // Opaque red with width 3, so the sampled row lies on the line even after the pixel
        // position is truncated.
        curve.SetColor(0xffff0000u);
        curve.SetWidth(3);
        graph.AddCurve(&curve);

        // The widget is rendered onto a white image without being shown.
        QImage image(graph.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        graph.render(&image);

        const TxGrafContext& context = graph.Context();
        const int left = context.LeftMargin();
        const int top = context.TopMargin();
        const int bottom = context.Height() - context.BottomMargin();
        // Margins in the frame colour, graph area in the background colour.
        QCOMPARE(image.pixel(1, 1), qRgb(0xd0, 0xd0, 0xd0));
        QCOMPARE(image.pixel(left + 5, top + 5), qRgb(0, 0, 0));
        // Tick marks: the y ticks left of the graph area, the x ticks below it;
        // 0 lies on a tick of both axes, and more ticks follow.
        QVERIFY(IsDark(image.pixel(left - 3, bottom)));
        QVERIFY(IsDark(image.pixel(left, bottom + 3)));
        QVERIFY(!IsDark(image.pixel(left - 3, bottom - 3)));
        QVERIFY(!IsDark(image.pixel(left + 3, bottom + 3)));
        int yTicks = 0;
        for (int y = top; y <= bottom; ++y) {
            // A tick is counted at its first dark pixel below a light one, so a thick tick counts
            // once.
            yTicks += IsDark(image.pixel(left - 3, y)) && !IsDark(image.pixel(left - 3, y - 1)) ? 1 : 0;
        }
        int xTicks = 0;
        for (int x = left; x <= context.Width() - context.RightMargin(); ++x) {
            xTicks += IsDark(image.pixel(x, bottom + 3)) && !IsDark(image.pixel(x - 1, bottom + 3)) ? 1 : 0;
        }
        QVERIFY2(yTicks >= 3, qPrintable(QString::number(yTicks)));
        QVERIFY2(xTicks >= 3, qPrintable(QString::number(xTicks)));
        // Labels: ink below the x ticks and left of the y ticks.
        bool xLabelInk = false;
        // Label text is searched in a window below the tick at x 0 and, further down, left of the
        // y tick at 0.
        for (int y = bottom + 7; y < context.Height(); ++y) {
            for (int x = left - 6; x <= left + 6; ++x) {
                xLabelInk = xLabelInk || IsDark(image.pixel(x, y));
            }
        }
        QVERIFY(xLabelInk);
        bool yLabelInk = false;
        for (int y = bottom - 6; y <= bottom + 6; ++y) {
            for (int x = 0; x < left - 7; ++x) {
                yLabelInk = yLabelInk || IsDark(image.pixel(x, y));
            }
        }
        QVERIFY(yLabelInk);
        // The curve crosses the graph area at y = 50.
        const int row = static_cast<int>(context.YToPixel(50.0f));
        for (int x = left + 10; x < context.Width() - context.RightMargin() - 10; x += 37) {
            QVERIFY2(IsRed(image.pixel(x, row)), qPrintable(QStringLiteral("column %1").arg(x)));
        }
        // Twenty pixels above the line the graph area still shows its background.
        QCOMPARE(image.pixel(left + 10, row - 20), qRgb(0, 0, 0));
    }

    void GridLinesAndReverseVideo()
    {
        XYGraph graph;
        graph.resize(400, 300);
        graph.SetLimits(0.0f, 10.0f, 0.0f, 100.0f);
        graph.ShowGrid(true);
        // With reverse video the grid lines and the background differ from the normal colours
        // checked in the test above.
        graph.SetReverseVideo(true);
        const QImage image = graph.grab().toImage();
        const TxGrafContext& context = graph.Context();
        const int left = context.LeftMargin();
        const int bottom = context.Height() - context.BottomMargin();
        // The grid lines of the ticks at 0 run along the lower and left edges.
        QCOMPARE(image.pixel(left, context.TopMargin() + 20), qRgb(0xe6, 0xe6, 0xe6));
        QCOMPARE(image.pixel(left + 20, bottom), qRgb(0xe6, 0xe6, 0xe6));
        QCOMPARE(image.pixel(left + 3, bottom - 3), qRgb(0xff, 0xff, 0xff));
    }

    void CumulativeModeKeepsEarlierDrawing()
    {
        XYGraph graph;
        graph.resize(300, 200);
        graph.SetLimits(0.0f, 10.0f, 0.0f, 10.0f);
        float xs[] = {0.0f, 10.0f};
        float ys[] = {2.0f, 2.0f};
        TxXYGraphWidget::Curve curve;
        curve.mXValues = xs;
        curve.mYValues = ys;
        curve.mCount = 2;
        curve.SetColor(0xffff0000u);
        curve.SetWidth(3);
        graph.AddCurve(&curve);
        // In cumulative mode a repaint keeps what earlier paints drew.
        graph.SetCumulativeMode(true);
        QVERIFY(graph.IsCumulativeMode());
        graph.grab();
        const int oldRow = static_cast<int>(graph.Context().YToPixel(2.0f));
        ys[0] = ys[1] = 8.0f;
        curve.Invalidate();
        const QImage image = graph.grab().toImage();
        const int x = graph.Context().LeftMargin() + 30;
        QVERIFY(IsRed(image.pixel(x, oldRow)));
        QVERIFY(IsRed(image.pixel(x, static_cast<int>(graph.Context().YToPixel(8.0f)))));

        // Leaving cumulative mode makes the next paint start afresh, so the old line is gone.
        graph.SetCumulativeMode(false);
        const QImage fresh = graph.grab().toImage();
        QVERIFY(!IsRed(fresh.pixel(x, oldRow)));
    }
};

QTEST_MAIN(TxXYGraphWidgetTest)
#include "TxXYGraphWidgetTest.moc"

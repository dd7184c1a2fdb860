/*
 * Checks TxGrafContext, which maps data limits onto a pixel graph area framed by margins measured
 * from the label font, and holds per-layer colours, pens, brushes and fonts. ComputeLayout with a
 * painter sets the margins and, from the limits and LimitMode, the scales. SetPainter with a
 * painter starts a paint pass that clips drawing and freezes the limits. SetPainter(nullptr) ends
 * the pass and clears the background-invalid flag. Zoom and keyboard pan only act once a scale
 * exists. The LayOut helper sizes a context so its graph area has an exact pixel size, which lets
 * the tests check conversions with round numbers.
 */
#include "graph/TxGrafContext.h"
#include "graph/TxLayer.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace
{
QFont LabelFont()
{
    // The probe and the real context are measured with this same 8 pt font, so their margins
    // agree.
    return QFont(TxLayer::GENERIC_SANS_SERIF, 8, -1, false);
}

// Lays the context out for a graph area of the given size (margins, which only
// depend on the font, learnt first from a probe context), and ends the "paint
// pass" so the background counts as valid.
void LayOut(TxGrafContext& aContext, int aGraphWidth, int aGraphHeight)
{
    // The small image only gives the painter a device to measure fonts on.
    QImage image(16, 16, QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.setFont(LabelFont());
    TxGrafContext probe;
    probe.Resize(1000, 1000);
    probe.ComputeLayout(painter);
    // For a 400x200 request the outer size is 400x200 plus the margins, so the graph area comes
    // out exactly 400x200.
    aContext.Resize(aGraphWidth + probe.LeftMargin() + probe.RightMargin(),
                    aGraphHeight + probe.TopMargin() + probe.BottomMargin());
    aContext.ComputeLayout(painter);
    // Ends the pass, so BackgroundInvalid reads false after layout.
    aContext.SetPainter(nullptr);
}
} // namespace

class TxGrafContextTest : public QObject
{
    Q_OBJECT

private slots:
    void NewContextHasDefaults()
    {
        TxGrafContext context;
        QCOMPARE(context.MinX(), 0.0f);
        // The default limits are 0..66 on x and 0..4200 on y. The scales stay 0 until a layout
        // computes them.
        QCOMPARE(context.MaxX(), 66.0f);
        QCOMPARE(context.MinY(), 0.0f);
        QCOMPARE(context.MaxY(), 4200.0f);
        QCOMPARE(context.XScale(), 0.0f);
        QCOMPARE(context.YScale(), 0.0f);
        QCOMPARE(context.LimitMode(), 0);
        QVERIFY(context.BackgroundInvalid());
        QVERIFY(context.Painter() == nullptr);
    }

    void LayoutMarginsFollowTheFont()
    {
        TxGrafContext context;
        QImage image(16, 16, QImage::Format_ARGB32);
        QPainter painter(&image);
        painter.setFont(LabelFont());
        // The height of "MW" drives the top and bottom margins, and the width of "999999999"
        // drives the left and right margins.
        const QRectF line = painter.boundingRect(QRectF(0, 0, 10000, 10000), 0, QStringLiteral("MW"));
        const QRectF label = painter.boundingRect(QRectF(0, 0, 10000, 10000), 0, QStringLiteral("999999999"));
        context.Resize(640, 480);
        const float height = context.ComputeLayout(painter);

        // ComputeLayout returns the unrounded line height.
        QCOMPARE(height, static_cast<float>(line.height()));
        const int labelWidth = static_cast<int>(std::ceil(label.width()));
        QCOMPARE(context.TopMargin(), static_cast<int>(std::floor(line.height())));
        QCOMPARE(context.BottomMargin(), static_cast<int>(std::ceil(line.height())) + 11);
        QCOMPARE(context.LeftMargin(), labelWidth + 9);
        QCOMPARE(context.RightMargin(), labelWidth / 2);
        QCOMPARE(context.GraphWidth(), 640 - context.LeftMargin() - context.RightMargin());
        // Mode 0: each scale from its own limits.
        QCOMPARE(context.XScale(), static_cast<float>(context.GraphWidth()) / 66.0f);
        QCOMPARE(context.YScale(), static_cast<float>(context.GraphHeight()) / 4200.0f);
    }

    void ConversionsMapLimitsToGraphAreaEdges()
    {
        TxGrafContext context;
        LayOut(context, 400, 200);
        // Laid out again so the scales follow the new limits.
        context.SetLimits(-10.0f, 30.0f, 100.0f, 300.0f);
        LayOut(context, 400, 200);
        const float bottom = static_cast<float>(context.Height() - context.BottomMargin());

        // x spans -10..30 over 400 px, which is 10 px per unit, so x 0 lies 100 px right of the
        // left margin. y spans 100..300 over 200 px, 1 px per unit, so 50 px above the bottom
        // reads 150.
        QCOMPARE(context.XToPixel(-10.0f), static_cast<float>(context.LeftMargin()));
        QCOMPARE(context.XToPixel(30.0f), static_cast<float>(context.LeftMargin() + 400));
        QCOMPARE(context.YToPixel(100.0f), bottom);
        QCOMPARE(context.YToPixel(300.0f), bottom - 200.0f);
        QCOMPARE(context.PixelToX(context.LeftMargin() + 100), 0.0f);
        QCOMPARE(context.PixelToY(static_cast<int>(bottom) - 50), 150.0f);

        // The graph area is half-open: the left and top edges are inside, while the column at left
        // + 400 and the bottom row are outside.
        QVERIFY(context.IsInGraph(context.LeftMargin(), context.TopMargin()));
        QVERIFY(!context.IsInGraph(context.LeftMargin() - 1, context.TopMargin()));
        QVERIFY(!context.IsInGraph(context.LeftMargin() + 400, context.TopMargin()));
        QVERIFY(!context.IsInGraph(context.LeftMargin(), static_cast<int>(bottom)));
    }

    void RefusedLimitsChangeNothing_data()
    {
        QTest::addColumn<float>("minX");
        QTest::addColumn<float>("maxX");
        QTest::addColumn<float>("minY");
        QTest::addColumn<float>("maxY");
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // SetLimits must refuse every row, whether the bounds are equal, reversed, NaN or the
        // limits already in place, and none may mark the background invalid.
        QTest::newRow("equal x") << 5.0f << 5.0f << 0.0f << 1.0f;
        QTest::newRow("equal y") << 0.0f << 1.0f << 2.0f << 2.0f;
        QTest::newRow("reversed") << 10.0f << 0.0f << 0.0f << 1.0f;
        QTest::newRow("nan") << nan << 1.0f << 0.0f << 1.0f;
        QTest::newRow("current") << 0.0f << 66.0f << 0.0f << 4200.0f;
    }

    void RefusedLimitsChangeNothing()
    {
        QFETCH(float, minX);
        QFETCH(float, maxX);
        QFETCH(float, minY);
        QFETCH(float, maxY);
        TxGrafContext context;
        LayOut(context, 400, 200);
        QVERIFY(!context.BackgroundInvalid());
        context.SetLimits(minX, maxX, minY, maxY);
        QVERIFY(!context.BackgroundInvalid());
        QCOMPARE(context.MinX(), 0.0f);
        QCOMPARE(context.MaxX(), 66.0f);
        QCOMPARE(context.MinY(), 0.0f);
        QCOMPARE(context.MaxY(), 4200.0f);
    }

    void SingleLimitSettersKeepOrder()
    {
        TxGrafContext context;
        LayOut(context, 400, 200);
        // Each single setter refuses a value that meets or crosses the opposite bound, so these
        // four calls change nothing.
        context.SetMaxX(0.0f);
        context.SetMinX(66.0f);
        context.SetMaxY(-1.0f);
        context.SetMinY(4200.0f);
        QVERIFY(!context.BackgroundInvalid());
        QCOMPARE(context.MaxX(), 66.0f);
        QCOMPARE(context.MinY(), 0.0f);

        context.SetMinX(-5.0f);
        context.SetMaxY(5000.0f);
        QVERIFY(context.BackgroundInvalid());
        QCOMPARE(context.MinX(), -5.0f);
        QCOMPARE(context.MaxY(), 5000.0f);
    }

    void EqualScalesWidenTheLimits()
    {
        TxGrafContext context;
        // In mode 1 both axes share one scale. Here y gives 200 px over 100 units, 2 per unit. The
        // 10 x units are widened about their centre 5 to 400 / 2 = 200 units, giving -95..105.
        context.SetLimitMode(1);
        context.SetLimits(0.0f, 10.0f, 0.0f, 100.0f);
        LayOut(context, 400, 200);
        QCOMPARE(context.XScale(), 2.0f);
        QCOMPARE(context.YScale(), 2.0f);
        QCOMPARE(context.MinX(), -95.0f);
        QCOMPARE(context.MaxX(), 105.0f);
        QCOMPARE(context.MinY(), 0.0f);
        QCOMPARE(context.MaxY(), 100.0f);

        // Shrinking x hands the common scale to x at the next layout.
        context.SetMaxX(5.0f);
        // Changing a limit in mode 1 resets XScale to 0 until the next layout.
        QCOMPARE(context.XScale(), 0.0f);
        // x now spans -95..5, which is 100 units over 400 px, or 4 per unit, and both scales take
        // that value.
        LayOut(context, 400, 200);
        QCOMPARE(context.XScale(), context.YScale());
        QCOMPARE(context.XScale(), 4.0f);
        QCOMPARE(context.MinX(), -95.0f);
        QCOMPARE(context.MaxX(), 5.0f);
    }

    void FixedScalesSurviveResize()
    {
        TxGrafContext context;
        // Mode 2 keeps scales once computed: 400 / 100 = 4 and 200 / 50 = 4. At 800 px the x range
        // grows about its centre 50 to 200 units, -50..150.
        context.SetLimitMode(2);
        context.SetLimits(0.0f, 100.0f, 0.0f, 50.0f);
        LayOut(context, 400, 200);
        QCOMPARE(context.XScale(), 4.0f);
        QCOMPARE(context.YScale(), 4.0f);
        LayOut(context, 800, 200);
        QCOMPARE(context.XScale(), 4.0f);
        QCOMPARE(context.MinX(), -50.0f);
        QCOMPARE(context.MaxX(), 150.0f);
    }

    void ZoomClampsAndRefusesAtTheScaleBounds()
    {
        TxGrafContext context;
        LayOut(context, 400, 200);
        // 400 px over 400/480000 units gives a scale of 480000, just below the 500000 the zoom
        // stops at.
        context.SetLimits(0.0f, 400.0f / 480000.0f, 0.0f, 1.0f);
        LayOut(context, 400, 200);
        QVERIFY(qAbs(context.XScale() - 480000.0f) < 1.0f);

        // Zooming by 1.1 would give 528000, which is clamped to 500000. Another zoom at that bound
        // is refused and leaves the limits untouched, while 0.9 then gives 450000.
        context.ZoomX(1.1f, -1);
        QCOMPARE(context.XScale(), 500000.0f);
        const float minX = context.MinX();
        context.ZoomX(1.1f, -1);
        QCOMPARE(context.XScale(), 500000.0f);
        QCOMPARE(context.MinX(), minX);
        context.ZoomX(0.9f, -1);
        QCOMPARE(context.XScale(), 450000.0f);
    }

    void ZoomKeepsTheValueUnderThePivot_data()
    {
        QTest::addColumn<float>("factor");
        QTest::addColumn<int>("offset");
        QTest::newRow("in near left") << 1.1f << 37;
        QTest::newRow("out near right") << 0.9f << 350;
        QTest::newRow("in at centre") << 1.1f << -1;
    }

    void ZoomKeepsTheValueUnderThePivot()
    {
        QFETCH(float, factor);
        QFETCH(int, offset);
        TxGrafContext context;
        LayOut(context, 400, 200);
        // An offset of -1 passes -1 as the pivot. The test takes that to mean zooming about the
        // graph centre, at left + 200 and top + 100.
        const int pivotX = offset < 0 ? context.LeftMargin() + 200 : context.LeftMargin() + offset;
        const int pivotY = offset < 0 ? context.TopMargin() + 100 : context.TopMargin() + offset / 2;
        const float x = context.PixelToX(pivotX);
        const float y = context.PixelToY(pivotY);
        context.ZoomX(factor, offset < 0 ? -1 : pivotX);
        context.ZoomY(factor, offset < 0 ? -1 : pivotY);
        QVERIFY(qAbs(context.PixelToX(pivotX) - x) < 1e-3f);
        QVERIFY(qAbs(context.PixelToY(pivotY) - y) < 1e-2f);
        // The expected scale is 400 px over the default 66 units, times the factor.
        QCOMPARE(context.XScale(), 400.0f / 66.0f * factor);
        QVERIFY(context.BackgroundInvalid());
    }

    // Before the first layout (and after a reset of the scale) a zoom or a
    // keyboard pan has no scale to work with and must leave the limits alone.
    void ZoomAndPanWithoutScaleDoNothing()
    {
        TxGrafContext context;
        // Ends a pass with no layout, which clears the flag so any later change would show.
        context.SetPainter(nullptr);
        context.ZoomX(1.1f, -1);
        context.ZoomY(0.9f, 10);
        context.MoveX(10.0f);
        context.MoveY(-10.0f);
        // Even an infinite target must leave every limit as it was.
        context.MoveXTo(std::numeric_limits<float>::infinity());
        QCOMPARE(context.XScale(), 0.0f);
        QCOMPARE(context.MinX(), 0.0f);
        QCOMPARE(context.MaxX(), 66.0f);
        QCOMPARE(context.MinY(), 0.0f);
        QCOMPARE(context.MaxY(), 4200.0f);
        QVERIFY(!context.BackgroundInvalid());

        LayOut(context, 400, 200);
        // Switching to mode 1 resets XScale to 0, so zoom and pan are refused again until the next
        // layout.
        context.SetLimitMode(1);
        QCOMPARE(context.XScale(), 0.0f);
        const float minX = context.MinX();
        context.ZoomX(1.1f, -1);
        context.MoveX(10.0f);
        QCOMPARE(context.MinX(), minX);
        QVERIFY(std::isfinite(context.MaxX()));
    }

    void PansShiftBothLimits()
    {
        TxGrafContext context;
        LayOut(context, 400, 200);
        context.SetLimits(0.0f, 40.0f, 0.0f, 20.0f);
        LayOut(context, 400, 200);
        // Pans are given in pixels. 10 px at 10 px per unit (400 / 40) moves x by 1 unit; -20 px
        // at 10 px per unit (200 / 20) moves y by -2 units.
        context.MoveX(10.0f);
        QCOMPARE(context.MinX(), 1.0f);
        QCOMPARE(context.MaxX(), 41.0f);
        context.MoveY(-20.0f);
        QCOMPARE(context.MinY(), -2.0f);
        QCOMPARE(context.MaxY(), 18.0f);
        // MoveXTo and MoveYTo set the lower limit and keep the span, so 40 units from -4 ends at
        // 36 and 20 units from 3 ends at 23.
        context.MoveXTo(-4.0f);
        QCOMPARE(context.MinX(), -4.0f);
        QCOMPARE(context.MaxX(), 36.0f);
        context.MoveYTo(3.0f);
        QCOMPARE(context.MaxY(), 23.0f);
    }

    void PaintPassFreezesLimitsAndClips()
    {
        TxGrafContext context;
        LayOut(context, 400, 200);
        QImage image(context.Width(), context.Height(), QImage::Format_ARGB32);
        QPainter painter(&image);
        context.SetPainter(&painter);
        // Starting the pass turns on antialiasing and clips to the graph area grown by one pixel
        // each way, 401x201, so the right and bottom edge lines are kept.
        QVERIFY(painter.hasClipping());
        QCOMPARE(painter.clipBoundingRect().toRect(),
                 QRect(context.LeftMargin(), context.TopMargin(), 401, 201));
        QVERIFY(painter.testRenderHint(QPainter::Antialiasing));

        // While a painter is set, every limit change, mode change and pan is ignored.
        context.SetLimits(1.0f, 2.0f, 3.0f, 4.0f);
        context.SetMaxX(100.0f);
        context.SetMinY(-1.0f);
        context.SetLimitMode(1);
        context.MoveXTo(5.0f);
        QCOMPARE(context.MinX(), 0.0f);
        QCOMPARE(context.MaxX(), 66.0f);
        QCOMPARE(context.MinY(), 0.0f);
        QCOMPARE(context.LimitMode(), 0);

        // Ending the pass clears the flag even though it was set during the pass.
        context.InvalidateBackground();
        context.SetPainter(nullptr);
        QVERIFY(!context.BackgroundInvalid());
        // Resize reports whether the size changed, and only a real change marks the background
        // invalid.
        QVERIFY(!context.Resize(context.Width(), context.Height()));
        QVERIFY(!context.BackgroundInvalid());
        QVERIFY(context.Resize(context.Width() + 1, context.Height()));
        QVERIFY(context.BackgroundInvalid());
    }

    void LayersHoldColourPenBrushAndFont()
    {
        TxGrafContext context;
        TxLayer& layer = context.Layer(64);
        // A new layer is opaque black with a solid brush and no font.
        QCOMPARE(layer.Color(), QColor(0, 0, 0, 255));
        QCOMPARE(layer.Pen().color(), QColor(0, 0, 0, 255));
        QCOMPARE(layer.Brush().style(), Qt::SolidPattern);
        QVERIFY(layer.Font() == nullptr);

        context.SetLayerColor(64, QColor(Qt::red));
        QCOMPARE(layer.Pen().color(), QColor(Qt::red));
        QCOMPARE(layer.Brush().color(), QColor(Qt::red));
        // The current colour again leaves pen and brush alone.
        layer.Pen().setColor(Qt::blue);
        // Setting the current colour again does nothing, so a pen colour changed by hand survives.
        context.SetLayerColor(64, QColor(Qt::red));
        QCOMPARE(layer.Pen().color(), QColor(Qt::blue));

        context.SetLayerBrushStyle(64, Qt::DiagCrossPattern);
        QCOMPARE(layer.Brush().style(), Qt::DiagCrossPattern);
        QCOMPARE(layer.Brush().color(), QColor(Qt::red));

        // The point size is truncated, so 7.5 becomes 7, and the generic family reads back as
        // Helvetica.
        context.SetLayerFont(64, QString::fromLatin1(TxLayer::GENERIC_SANS_SERIF), 7.5f);
        QVERIFY(layer.Font() != nullptr);
        QCOMPARE(layer.Font()->pointSize(), 7);
        QCOMPARE(layer.Font()->family(), QStringLiteral("Helvetica"));
        // A second SetLayerFont replaces the layer's font settings, here the point size.
        context.SetLayerFont(64, QStringLiteral("Courier"), 12.0f);
        QCOMPARE(layer.Font()->pointSize(), 12);

        // Index 64 is accepted while 65 and -1 throw std::out_of_range.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, context.Layer(65));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, context.Layer(-1));
    }
};

QTEST_MAIN(TxGrafContextTest)
#include "TxGrafContextTest.moc"

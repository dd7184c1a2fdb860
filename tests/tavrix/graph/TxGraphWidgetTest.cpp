/*
 * Tests the base graph widget: tick step computation, keyboard and wheel zoom, arrow and mouse
 * panning with axis locks, the status text with graph coordinates, the limit editors opened from
 * the margins or by Alt and a digit, the distance that triggers tooltip checks, and background
 * caching. TestGraph opens protected members, counts background paints and tooltip checks, and can
 * offer a tooltip on request. Before each test init builds a fresh 600 x 400 graph, shows it and
 * paints it once, so layout and scales are known; cleanup destroys it. The C locale is set once so
 * that numbers are written with a point.
 */
#include "GraphTestSupport.h"

#include "graph/TxGraphWidget.h"

#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

using namespace GraphTest;

namespace
{
class TestGraph : public TxGraphWidget
{
public:
    TestGraph()
        : TxGraphWidget(nullptr)
    {
    }

    using TxGraphWidget::ComputeStep;
    using TxGraphWidget::Editing;
    using TxGraphWidget::Panning;

    TxGrafContext& Context() { return mContext; }
    // The open limit editor is looked up as a child line edit; the result is null when no editor
    // is open.
    QLineEdit* Editor() const { return findChild<QLineEdit*>(); }
    // Integer division rounds down, so on an even width the centre is the right one of the two
    // middle pixels.
    QPoint Centre() const
    {
        return QPoint(mContext.LeftMargin() + mContext.GraphWidth() / 2,
                      mContext.TopMargin() + mContext.GraphHeight() / 2);
    }

    int mBackgroundPaints = 0;
    int mToolTipChecks = 0;
    bool mOfferToolTip = false;

protected:
    void PaintGraph() override {}

private:
    void PaintGraphBackground() override { ++mBackgroundPaints; }
    // Every call is counted; only when mOfferToolTip is set does it fill the text and position and
    // report a tip.
    bool CheckToolTip(int aX, int aY) override
    {
        ++mToolTipChecks;
        if (!mOfferToolTip) {
            return false;
        }
        mToolTipText = QStringLiteral("tip");
        SetToolTipPosition(aX, aY);
        return true;
    }
};

struct Span {
    float mMinX, mMaxX, mMinY, mMaxY;
};

// A snapshot of the four limits, taken before and after an action to compare them.
Span Limits(TestGraph& aGraph)
{
    const TxGrafContext& context = aGraph.Context();
    return {context.MinX(), context.MaxX(), context.MinY(), context.MaxY()};
}

// The tolerance is relative above magnitude 1 and absolute below it: for an expected 4200 it is
// 4.2, for an expected 0.5 it is 0.001.
bool Near(float aActual, float aExpected, float aTolerance = 1e-3f)
{
    return qAbs(aActual - aExpected) <= aTolerance * qMax(1.0f, qAbs(aExpected));
}
} // namespace

class TxGraphWidgetTest : public QObject
{
    Q_OBJECT

private:
    // Rebuilt by init before each test and released by cleanup.
    std::unique_ptr<TestGraph> mGraph;

    // A shown 600 x 400 graph that was painted once, so that the layout is known.
    TestGraph& Graph() { return *mGraph; }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void init()
    {
        mGraph = std::make_unique<TestGraph>();
        mGraph->resize(600, 400);
        mGraph->show();
        QVERIFY(QTest::qWaitForWindowExposed(mGraph.get()));
        mGraph->grab();
        // Later tests count background paints and check the invalid flag from this valid state.
        QVERIFY(!mGraph->Context().BackgroundInvalid());
    }

    void cleanup() { mGraph.reset(); }

    void TickStepIsOneTwoOrFiveTimesAPowerOfTen_data()
    {
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<float>("label");
        QTest::addColumn<double>("step");
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("last");
        // ComputeStep also rewrites min and max, which the test compares with first and last; for
        // example 0 to 4200 over 300 pixels with label 13 gives step 500 and an upper value of
        // 4250.
        QTest::newRow("default x") << 0.0 << 66.0 << 500 << 20.0f << 10.0 << 0.0 << 65.0;
        QTest::newRow("default y") << 0.0 << 4200.0 << 300 << 13.0f << 500.0 << 0.0 << 4250.0;
        QTest::newRow("fraction") << 0.0 << 1.0 << 500 << 20.0f << 0.1 << 0.0 << 1.05;
        QTest::newRow("two hundredths") << 0.0 << 0.2 << 500 << 20.0f << 0.02 << 0.0 << 0.21;
        QTest::newRow("negative") << -7.5 << 3.0 << 500 << 20.0f << 1.0 << -7.0 << 3.5;
        // Values near 5e10 exceed the 32-bit integer range and still give step 10 with limits on
        // multiples of it.
        QTest::newRow("beyond 32 bits") << 5e10 + 3 << 5e10 + 66 << 500 << 20.0f << 10.0 << 5e10 + 10
                                        << 5e10 + 65;
        // At 39 pixels the step is 0 and both limits stay as given.
        QTest::newRow("too narrow") << 0.0 << 66.0 << 39 << 20.0f << 0.0 << 0.0 << 66.0;
    }

    void TickStepIsOneTwoOrFiveTimesAPowerOfTen()
    {
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(int, pixels);
        QFETCH(float, label);
        QFETCH(double, step);
        QFETCH(double, first);
        QFETCH(double, last);
        // ComputeStep is static and takes min and max by reference, so the fetched variables hold
        // the adjusted limits afterwards.
        QCOMPARE(TestGraph::ComputeStep(min, max, pixels, label), step);
        QCOMPARE(min, first);
        QCOMPARE(max, last);
    }

    void KeyboardZoomsAroundTheCentre_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("key");
        QTest::addColumn<float>("xFactor");
        QTest::addColumn<float>("yFactor");
        // Mode 0 zooms one axis per key, up and down on y and right and left on x; mode 1 applies
        // the key's factor to both axes. A factor of 1.1 divides the span by 1.1.
        QTest::newRow("ctrl up, free") << 0 << int(Qt::Key_Up) << 1.0f << 1.1f;
        QTest::newRow("ctrl right, free") << 0 << int(Qt::Key_Right) << 1.1f << 1.0f;
        QTest::newRow("ctrl left, free") << 0 << int(Qt::Key_Left) << 0.9f << 1.0f;
        QTest::newRow("ctrl down, free") << 0 << int(Qt::Key_Down) << 1.0f << 0.9f;
        QTest::newRow("ctrl up, equal") << 1 << int(Qt::Key_Up) << 1.1f << 1.1f;
        QTest::newRow("ctrl left, equal") << 1 << int(Qt::Key_Left) << 0.9f << 0.9f;
    }

    void KeyboardZoomsAroundTheCentre()
    {
        QFETCH(int, mode);
        QFETCH(int, key);
        QFETCH(float, xFactor);
        QFETCH(float, yFactor);
        TestGraph& graph = Graph();
        graph.SetLimitMode(mode);
        // The paint applies the new limit mode before the limits are recorded.
        graph.grab();
        const Span before = Limits(graph);
        QTest::keyClick(&graph, Qt::Key(key), Qt::ControlModifier);
        const Span after = Limits(graph);
        QVERIFY(Near(after.mMaxX - after.mMinX, (before.mMaxX - before.mMinX) / xFactor));
        QVERIFY(Near(after.mMaxY - after.mMinY, (before.mMaxY - before.mMinY) / yFactor));
        // The pivot is the centre pixel (rounded down), so the centre moves by
        // less than a pixel.
        const float xPixel = 1.0f / graph.Context().XScale();
        const float yPixel = 1.0f / graph.Context().YScale();
        // Sums of the limits are twice the centre, so a bound of two pixels on the sum allows one
        // pixel of centre movement.
        QVERIFY(qAbs((after.mMinX + after.mMaxX) - (before.mMinX + before.mMaxX)) < 2 * xPixel);
        QVERIFY(qAbs((after.mMinY + after.mMaxY) - (before.mMinY + before.mMaxY)) < 2 * yPixel);
    }

    void ArrowKeysPanTenPixels_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("dy");
        // Left moves both limits by +10 pixels in graph units (10 / xScale); right moves them by
        // -10; up lowers y and down raises it.
        QTest::newRow("left") << int(Qt::Key_Left) << 10 << 0;
        QTest::newRow("right") << int(Qt::Key_Right) << -10 << 0;
        QTest::newRow("up") << int(Qt::Key_Up) << 0 << -10;
        QTest::newRow("down") << int(Qt::Key_Down) << 0 << 10;
    }

    void ArrowKeysPanTenPixels()
    {
        QFETCH(int, key);
        QFETCH(int, dx);
        QFETCH(int, dy);
        TestGraph& graph = Graph();
        const Span before = Limits(graph);
        const float xScale = graph.Context().XScale();
        const float yScale = graph.Context().YScale();
        QTest::keyClick(&graph, Qt::Key(key));
        const Span after = Limits(graph);
        QVERIFY(Near(after.mMinX, before.mMinX + dx / xScale));
        QVERIFY(Near(after.mMaxX, before.mMaxX + dx / xScale));
        QVERIFY(Near(after.mMinY, before.mMinY + dy / yScale));
        QVERIFY(Near(after.mMaxY, before.mMaxY + dy / yScale));
    }

    void MouseDragPansUnlessAnAxisIsLocked_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("movesX");
        QTest::addColumn<bool>("movesY");
        QTest::newRow("free") << int(Qt::NoModifier) << true << true;
        // Shift keeps x fixed and Ctrl keeps y fixed while panning.
        QTest::newRow("shift locks x") << int(Qt::ShiftModifier) << false << true;
        QTest::newRow("ctrl locks y") << int(Qt::ControlModifier) << true << false;
    }

    void MouseDragPansUnlessAnAxisIsLocked()
    {
        QFETCH(int, modifiers);
        QFETCH(bool, movesX);
        QFETCH(bool, movesY);
        TestGraph& graph = Graph();
        const Span before = Limits(graph);
        const float xScale = graph.Context().XScale();
        const float yScale = graph.Context().YScale();
        const QPoint start = graph.Centre();

        // With no editable objects, a left press in the graph area always starts a pan.
        Press(&graph, start);
        QVERIFY(graph.Panning());
        // The drag goes 20 pixels right and 10 down.
        Move(&graph, start + QPoint(20, 10), Qt::LeftButton, Qt::KeyboardModifiers(modifiers));
        const Span after = Limits(graph);
        // The content follows the mouse: right and down show smaller x and larger y.
        QVERIFY(Near(after.mMinX, movesX ? before.mMinX - 20 / xScale : before.mMinX));
        QVERIFY(Near(after.mMaxX, movesX ? before.mMaxX - 20 / xScale : before.mMaxX));
        QVERIFY(Near(after.mMinY, movesY ? before.mMinY + 10 / yScale : before.mMinY));

        // Releasing the button ends the pan at the next move.
        Move(&graph, start + QPoint(60, 60));
        QVERIFY(!graph.Panning());
        // The move without the button ends the pan without moving the limits further.
        QCOMPARE(Limits(graph).mMinX, after.mMinX);
    }

    void WheelZoomsAroundTheMouse_data()
    {
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<float>("xFactor");
        QTest::addColumn<float>("yFactor");
        // A wheel angle of 120 counts as one step: up multiplies the scale by 1.1, down and
        // horizontal by 0.9; Ctrl keeps the y scale, Shift the x scale.
        QTest::newRow("up") << QPoint(0, 120) << int(Qt::NoModifier) << 1.1f << 1.1f;
        QTest::newRow("down") << QPoint(0, -120) << int(Qt::NoModifier) << 0.9f << 0.9f;
        QTest::newRow("horizontal") << QPoint(120, 0) << int(Qt::NoModifier) << 0.9f << 0.9f;
        QTest::newRow("ctrl keeps y") << QPoint(0, 120) << int(Qt::ControlModifier) << 1.1f << 1.0f;
        QTest::newRow("shift keeps x") << QPoint(0, 120) << int(Qt::ShiftModifier) << 1.0f << 1.1f;
    }

    void WheelZoomsAroundTheMouse()
    {
        QFETCH(QPoint, angle);
        QFETCH(int, modifiers);
        QFETCH(float, xFactor);
        QFETCH(float, yFactor);
        TestGraph& graph = Graph();
        const TxGrafContext& context = graph.Context();
        const QPoint at(context.LeftMargin() + 50, context.TopMargin() + 40);
        const float x = context.PixelToX(at.x());
        const float y = context.PixelToY(at.y());
        const float xScale = context.XScale();
        const float yScale = context.YScale();

        // Wheel returns whether the widget accepted the event.
        QVERIFY(Wheel(&graph, at, angle, Qt::KeyboardModifiers(modifiers)));
        QVERIFY(Near(context.XScale(), xScale * xFactor));
        QVERIFY(Near(context.YScale(), yScale * yFactor));
        // The graph value under the mouse stays put, so the zoom pivots on the mouse point.
        QVERIFY(Near(context.PixelToX(at.x()), x, 1e-4f));
        QVERIFY(Near(context.PixelToY(at.y()), y, 1e-4f));
    }

    void WheelOverAMarginIsPassedOn()
    {
        TestGraph& graph = Graph();
        const Span before = Limits(graph);
        // At (2, 2), inside the margin, the event is refused, the limits stay and the background
        // stays valid.
        QVERIFY(!Wheel(&graph, QPoint(2, 2), QPoint(0, 120)));
        QCOMPARE(Limits(graph).mMaxX, before.mMaxX);
        QVERIFY(!graph.Context().BackgroundInvalid());
    }

    void StatusTextShowsGraphCoordinates()
    {
        TestGraph& graph = Graph();
        QSignalSpy spy(&graph, &TxGraphWidget::StatusBarTextChanged);
        const QPoint at = graph.Centre();
        Move(&graph, at);
        // One move in the graph area sends one text, with three decimals for each value and a
        // trailing space.
        QCOMPARE(spy.count(), 1);
        const TxGrafContext& context = graph.Context();
        const QString expected = QStringLiteral("X = %1, Y = %2 ")
                                     .arg(QLocale().toString(context.PixelToX(at.x()), 'f', 3),
                                          QLocale().toString(context.PixelToY(at.y()), 'f', 3));
        QCOMPARE(spy.at(0).at(0).toString(), expected);

        // A move over the margin sends no new text.
        Move(&graph, QPoint(2, 2));
        QCOMPARE(spy.count(), 1);
    }

    void ClickInMarginEditsALimit_data()
    {
        QTest::addColumn<int>("limit"); // 1 lower x, 2 upper x, 3 lower y, 4 upper y
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<float>("expected");
        QTest::newRow("upper y") << 4 << "4200" << "5000" << 5000.0f;
        QTest::newRow("lower y") << 3 << "0" << "-100" << -100.0f;
        QTest::newRow("lower x") << 1 << "0" << "12.5" << 12.5f;
        QTest::newRow("upper x") << 2 << "66" << "1e+3" << 1000.0f;
        // A typed value that is not a number, or that would put a lower limit above its upper one,
        // leaves the limit as it was.
        QTest::newRow("upper y below lower") << 4 << "4200" << "-1" << 4200.0f;
        QTest::newRow("lower x above upper") << 1 << "0" << "100" << 0.0f;
        QTest::newRow("not a number") << 2 << "66" << "abc" << 66.0f;
    }

    void ClickInMarginEditsALimit()
    {
        QFETCH(int, limit);
        QFETCH(QString, shown);
        QFETCH(QString, typed);
        QFETCH(float, expected);
        TestGraph& graph = Graph();
        const TxGrafContext& context = graph.Context();
        const int bottom = context.Height() - context.BottomMargin();
        const int right = context.Width() - context.RightMargin();
        // Indexed by the limit number, so index 0 is unused: lower x and upper x are clicked just
        // below the x axis near its ends, lower y and upper y in the left margin near the bottom
        // and top.
        const QPoint clicks[] = {QPoint(), QPoint(context.LeftMargin() + 2, bottom + 8),
                                 QPoint(right - 2, bottom + 8), QPoint(5, bottom + 1),
                                 QPoint(5, context.TopMargin() + 1)};
        Press(&graph, clicks[limit]);
        QVERIFY(graph.Editing());
        QVERIFY(!graph.Panning());
        QLineEdit* editor = graph.Editor();
        QVERIFY(editor != nullptr);
        QCOMPARE(editor->text(), shown);
        // The whole text is selected, so typing replaces it.
        QCOMPARE(editor->selectedText(), shown);

        // While the editor is open the wheel does not zoom.
        QVERIFY(!Wheel(&graph, graph.Centre(), QPoint(0, 120)));

        editor->setText(typed);
        // A press in the graph area commits the typed text and closes the editor without starting
        // a pan.
        Press(&graph, graph.Centre());
        QVERIFY(!graph.Editing());
        QVERIFY(!graph.Panning());
        QVERIFY(graph.Editor() == nullptr);
        const float values[] = {0.0f, context.MinX(), context.MaxX(), context.MinY(), context.MaxY()};
        QCOMPARE(values[limit], expected);
    }

    void AltDigitsOpenTheLimitEditors_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("shown");
        // Alt+1 edits the upper y limit, Alt+2 the lower y, Alt+3 the lower x and Alt+4 the upper
        // x, a different order from the margin click numbers.
        QTest::newRow("alt 1") << int(Qt::Key_1) << "4200";
        QTest::newRow("alt 2") << int(Qt::Key_2) << "0";
        QTest::newRow("alt 3") << int(Qt::Key_3) << "0";
        QTest::newRow("alt 4") << int(Qt::Key_4) << "66";
    }

    void AltDigitsOpenTheLimitEditors()
    {
        QFETCH(int, key);
        QFETCH(QString, shown);
        TestGraph& graph = Graph();
        // Fixed limits make the expected editor texts known.
        graph.Context().SetLimits(0.0f, 66.0f, 0.0f, 4200.0f);
        QTest::keyClick(&graph, Qt::Key(key), Qt::AltModifier);
        QVERIFY(graph.Editing());
        QCOMPARE(graph.Editor()->text(), shown);
    }

    void TooltipStaysWithinTenPixels()
    {
        TestGraph& graph = Graph();
        graph.mOfferToolTip = true;
        const int checks = graph.mToolTipChecks;
        Move(&graph, QPoint(100, 100));
        // A tooltip check runs only once the mouse is at least 10 pixels from the last checked
        // point, that is a squared distance of 100 or more.
        QCOMPARE(graph.mToolTipChecks, checks + 1);
        Move(&graph, QPoint(106, 107)); // squared distance 85
        QCOMPARE(graph.mToolTipChecks, checks + 1);
        Move(&graph, QPoint(106, 108)); // squared distance 100
        QCOMPARE(graph.mToolTipChecks, checks + 2);
    }

    void NoTooltipAndNoStatusDuringAPan()
    {
        TestGraph& graph = Graph();
        QSignalSpy spy(&graph, &TxGraphWidget::StatusBarTextChanged);
        Press(&graph, graph.Centre());
        const int checks = graph.mToolTipChecks;
        // The press and the panning move together send a single status text and cause no tooltip
        // check.
        Move(&graph, graph.Centre() + QPoint(30, 0), Qt::LeftButton);
        QCOMPARE(graph.mToolTipChecks, checks);
        QCOMPARE(spy.count(), 1);
    }

    void BackgroundIsRedrawnOnlyWhenInvalid()
    {
        TestGraph& graph = Graph();
        const int first = graph.mBackgroundPaints;
        QVERIFY(first >= 1);
        // A paint without changes reuses the cached background.
        graph.grab();
        QCOMPARE(graph.mBackgroundPaints, first);

        // A resize invalidates the background once and updates the context size.
        graph.resize(700, 300);
        graph.grab();
        QCOMPARE(graph.mBackgroundPaints, first + 1);
        QCOMPARE(graph.Context().Width(), 700);
        QCOMPARE(graph.Context().Height(), 300);
        graph.grab();
        QCOMPARE(graph.mBackgroundPaints, first + 1);

        // Switching the grid on also forces one background repaint.
        graph.ShowGrid(true);
        QVERIFY(graph.IsShowGrid());
        graph.grab();
        QCOMPARE(graph.mBackgroundPaints, first + 2);
    }

    void TinyWidgetPaintsWithoutGraphArea()
    {
        TestGraph& graph = Graph();
        // This width leaves 30 pixels of graph area; at 20 x 20 there is no graph area left, yet
        // painting still gives an image.
        graph.resize(graph.Context().LeftMargin() + graph.Context().RightMargin() + 30, 60);
        const QImage image = graph.grab().toImage();
        QVERIFY(!image.isNull());
        graph.resize(20, 20);
        const QImage tiny = graph.grab().toImage();
        QVERIFY(!tiny.isNull());
        QVERIFY(graph.Context().GraphWidth() <= 0);
    }
};

QTEST_MAIN(TxGraphWidgetTest)
#include "TxGraphWidgetTest.moc"

/*
 * Tests the editable-object layer of the graph widget: a hit test that picks the object whose
 * handle is nearest the mouse, drawing of the selected object on top, dragging in place of
 * panning, and fast objects that paint at every repaint. Marker is a test object that keeps its
 * handle in the inherited position fields and records each draw and drag. EditGraph opens
 * protected members of the widget. Hit tests run either on a bare context laid out by LayOut or on
 * a shown widget driven by the Move and Press helpers. sDrawOrder is shared by every Marker and
 * must be cleared before the paint whose order is checked.
 */
#include "GraphTestSupport.h"

#include "graph/TxGrafEditWidget.h"
#include "graph/TxGrafObject.h"
#include "graph/TxGrafSelection.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <vector>

using namespace GraphTest;

namespace
{
// Each Marker::Draw appends itself here in call order, so the vector shows the paint order across
// all markers.
std::vector<const TxGrafObject*> sDrawOrder;

// An object with a fixed handle point that records its draws and drags.
class Marker : public TxGrafObject
{
public:
    // The handle goes into the inherited position fields, which the selection hit test measures
    // the mouse against.
    explicit Marker(const QPoint& aHandle)
    {
        mPosX = aHandle.x();
        mPosY = aHandle.y();
    }

    void Draw(TxGrafContext&) override
    {
        ++mDraws;
        sDrawOrder.push_back(this);
    }

    // Keeps what the selection reports at the moment of the drag: the current pixel, the same
    // point in graph units, and the pixel where the drag began.
    void Drag(TxGrafSelection& aSelection) override
    {
        ++mDrags;
        mDragAt = QPoint(aSelection.X(), aSelection.Y());
        mDragGraph = QPointF(aSelection.GraphX(), aSelection.GraphY());
        mDragStart = QPoint(aSelection.StartX(), aSelection.StartY());
    }

    int mDraws = 0;
    int mDrags = 0;
    QPoint mDragAt;
    QPointF mDragGraph;
    QPoint mDragStart;
};

class EditGraph : public TxGrafEditWidget
{
public:
    EditGraph()
        : TxGrafEditWidget(nullptr)
    {
    }

    using TxGrafEditWidget::AddEditableObject;
    using TxGrafEditWidget::AddFastObject;
    using TxGraphWidget::Panning;

    TxGrafContext& Context() { return mContext; }
};

// A context laid out on a 400 x 300 widget, for hit tests without a widget.
void LayOut(TxGrafContext& aContext)
{
    // A painter on a small scratch image gives ComputeLayout something to measure text with, so
    // the margins are set without showing a widget.
    QImage image(16, 16, QImage::Format_ARGB32);
    QPainter painter(&image);
    aContext.Resize(400, 300);
    aContext.ComputeLayout(painter);
}
} // namespace

class TxGrafEditWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void HitTestNeedsAHandleWithinFivePixels_data()
    {
        QTest::addColumn<QPoint>("handle");
        QTest::addColumn<QPoint>("mouse");
        QTest::addColumn<bool>("selected");
        QTest::newRow("on the handle") << QPoint(100, 100) << QPoint(100, 100) << true;
        // Offset (4, 2) gives a squared distance of 16 + 4 = 20, below 25, so the marker is
        // chosen.
        QTest::newRow("squared 20") << QPoint(100, 100) << QPoint(104, 102) << true;
        // A squared distance of exactly 25 is refused, so the five-pixel bound is strict.
        QTest::newRow("exactly 5") << QPoint(100, 100) << QPoint(105, 100) << false;
        QTest::newRow("no handle") << QPoint(-99, -99) << QPoint(-99, -99) << false;
        // The mouse is one pixel away, yet a handle with a negative x is never chosen.
        QTest::newRow("negative x") << QPoint(-1, 50) << QPoint(0, 50) << false;
        // A coordinate of 16384 on either axis is refused while 16383 is accepted, so handles must
        // lie within 0 to 16383.
        QTest::newRow("x 16384") << QPoint(16384, 50) << QPoint(16384, 50) << false;
        QTest::newRow("y 16384") << QPoint(50, 16384) << QPoint(50, 16384) << false;
        QTest::newRow("x 16383") << QPoint(16383, 50) << QPoint(16383, 50) << true;
    }

    void HitTestNeedsAHandleWithinFivePixels()
    {
        QFETCH(QPoint, handle);
        QFETCH(QPoint, mouse);
        QFETCH(bool, selected);
        TxGrafContext context;
        LayOut(context);
        TxGrafSelection selection(&context);
        Marker marker(handle);
        // The hit test needs this order: Start with the mouse, offer each object through
        // UpdateSelection, then Finish, which settles Object() and IsSelected().
        selection.Start(mouse.x(), mouse.y());
        marker.UpdateSelection(selection);
        selection.Finish();
        QCOMPARE(selection.Object() == &marker, selected);
        QCOMPARE(marker.IsSelected(), selected);
    }

    void NearestObjectWins_data()
    {
        QTest::addColumn<QPoint>("first");
        QTest::addColumn<QPoint>("second");
        QTest::addColumn<int>("winner");
        QTest::newRow("nearer second") << QPoint(104, 100) << QPoint(100, 103) << 1;
        QTest::newRow("nearer first") << QPoint(100, 103) << QPoint(104, 100) << 0;
        // Offsets (3, 0) and (0, -3) both give a squared distance of 9; the first object offered
        // keeps the selection, so a later one must be strictly nearer.
        QTest::newRow("tie keeps first") << QPoint(103, 100) << QPoint(100, 97) << 0;
    }

    void NearestObjectWins()
    {
        QFETCH(QPoint, first);
        QFETCH(QPoint, second);
        QFETCH(int, winner);
        TxGrafContext context;
        LayOut(context);
        TxGrafSelection selection(&context);
        // The loop below offers the markers in array order, so index 0 is the first object the
        // selection sees.
        Marker markers[] = {Marker(first), Marker(second)};
        selection.Start(100, 100);
        for (Marker& marker : markers) {
            marker.UpdateSelection(selection);
        }
        selection.Finish();
        QCOMPARE(selection.Object(), &markers[winner]);
        QVERIFY(markers[winner].IsSelected());
        QVERIFY(!markers[1 - winner].IsSelected());

        // A new hit test clears the previous selection.
        selection.Start(300, 300);
        // With no object offered between Start and Finish, no object is chosen.
        selection.Finish();
        QVERIFY(selection.Object() == nullptr);
        QVERIFY(!markers[winner].IsSelected());
    }

    void SelectionFollowsTheMouseAndRedrawsTheBackground()
    {
        EditGraph graph;
        graph.resize(500, 400);
        graph.show();
        QVERIFY(QTest::qWaitForWindowExposed(&graph));
        // The first paint lays out the context, so the margins used for the handles are known.
        graph.grab();
        const TxGrafContext& context = graph.Context();
        const QPoint a(context.LeftMargin() + 50, context.TopMargin() + 50);
        const QPoint b(context.LeftMargin() + 150, context.TopMargin() + 80);
        auto* markerA = new Marker(a);
        auto* markerB = new Marker(b);
        graph.AddEditableObject(markerA);
        graph.AddEditableObject(markerB);
        // Editable objects are drawn with the cached background, so it is invalidated to make the
        // next paint draw the new markers.
        graph.Context().InvalidateBackground();
        graph.grab();

        // One pixel from A's handle the move selects A and marks the background invalid, so the
        // next paint redraws with A on top.
        Move(&graph, a + QPoint(1, 1));
        QVERIFY(markerA->IsSelected());
        QVERIFY(context.BackgroundInvalid());
        sDrawOrder.clear();
        graph.grab();
        // The selected object is drawn last, on top of the others.
        QCOMPARE(sDrawOrder, (std::vector<const TxGrafObject*>{markerB, markerA}));

        // Forty pixels away A loses the selection, which again invalidates the background; the
        // next paint makes it valid.
        Move(&graph, a + QPoint(40, 40));
        QVERIFY(!markerA->IsSelected());
        QVERIFY(context.BackgroundInvalid());
        graph.grab();
        QVERIFY(!context.BackgroundInvalid());

        // A move that changes no selection leaves the background valid, so the next paint reuses
        // the cache and A is not drawn again.
        Move(&graph, a + QPoint(45, 40));
        QVERIFY(!context.BackgroundInvalid());
        const int draws = markerA->mDraws;
        graph.grab();
        QCOMPARE(markerA->mDraws, draws);
    }

    void LeftPressOnSelectedObjectDragsInsteadOfPanning()
    {
        EditGraph graph;
        graph.resize(500, 400);
        graph.show();
        QVERIFY(QTest::qWaitForWindowExposed(&graph));
        graph.grab();
        const TxGrafContext& context = graph.Context();
        const QPoint handle(context.LeftMargin() + 60, context.TopMargin() + 60);
        auto* marker = new Marker(handle);
        graph.AddEditableObject(marker);
        // Kept to show later that the drag did not pan the graph.
        const float minX = context.MinX();

        const QPoint hover = handle + QPoint(2, -1);
        Move(&graph, hover);
        QVERIFY(marker->IsSelected());
        // A left press while an object is selected starts a drag, not a pan.
        Press(&graph, hover);
        QVERIFY(!graph.Panning());

        const QPoint to = hover + QPoint(30, 20);
        // The left-button move calls Drag once with the current pixel, the press point as start,
        // and graph values from PixelToX and PixelToY.
        Move(&graph, to, Qt::LeftButton);
        QCOMPARE(marker->mDrags, 1);
        QCOMPARE(marker->mDragAt, to);
        QCOMPARE(marker->mDragStart, hover);
        QCOMPARE(marker->mDragGraph.x(), double(context.PixelToX(to.x())));
        QCOMPARE(marker->mDragGraph.y(), double(context.PixelToY(to.y())));
        QCOMPARE(context.MinX(), minX);

        // The first move without the left button ends the drag.
        Move(&graph, to + QPoint(100, 0));
        QVERIFY(!marker->IsSelected());
        // After the selection was lost, a left-button move no longer reaches Drag.
        Move(&graph, to + QPoint(110, 0), Qt::LeftButton);
        QCOMPARE(marker->mDrags, 1);

        // Away from any object, a left press pans the graph.
        Press(&graph, to + QPoint(100, 0));
        QVERIFY(graph.Panning());
    }

    void FastObjectsDrawAtEveryPaint()
    {
        EditGraph graph;
        graph.resize(300, 200);
        graph.show();
        QVERIFY(QTest::qWaitForWindowExposed(&graph));
        // Both handles lie at (-99, -99), which the hit test never chooses, so only painting is
        // observed.
        Marker fast(QPoint(-99, -99));
        auto* editable = new Marker(QPoint(-99, -99));
        graph.AddFastObject(&fast);
        graph.AddEditableObject(editable);
        graph.Context().InvalidateBackground();
        graph.grab();
        const int fastDraws = fast.mDraws;
        const int editableDraws = editable->mDraws;
        QVERIFY(fastDraws >= 1);
        QVERIFY(editableDraws >= 1);
        // Two paints with a valid background draw the fast object twice more and leave the
        // editable object's count alone.
        graph.grab();
        graph.grab();
        QCOMPARE(fast.mDraws, fastDraws + 2);
        QCOMPARE(editable->mDraws, editableDraws);
        // Fast objects never take part in the selection.
        Move(&graph, QPoint(0, 0));
        QVERIFY(!fast.IsSelected());
    }
};

QTEST_MAIN(TxGrafEditWidgetTest)
#include "TxGrafEditWidgetTest.moc"

// The echoes graph: axes fitted to the fan, segment directions, the arcs of
// the echoes and their tooltips, Reset View, and sensors with many, no
// segments or no detection range yet.
#include "KsMatrixSensorFixture.h"

#include "ui/core/KsSensorBase.h"
#include "ui/core/KsUnits.h"
#include "ui/views/KsEchoesGraph.h"

#include "errorlog/TxErrorLogForm.h"

#include "ErrorLogProbe.h"
#include "ModalAnswerer.h"
#include "ScopedInstantWaits.h"
#include "SettingsIsolation.h"

#include "core/KsFloatProperty.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>

namespace {

class TestEchoesGraph : public KsEchoesGraph
{
public:
    TestEchoesGraph()
        : KsEchoesGraph(nullptr)
    {
        // A fixed 600 by 600 size gives Pixel a stable scale, so the small pixel spreads used with
        // Near mean the same thing in every test.
        resize(600, 600);
    }
    using KsEchoesGraph::SegmentCount;
    using KsEchoesGraph::Xs;
    using KsEchoesGraph::Ys;

    // The tooltip that a mouse move to the pixel brings; empty when none.
    QString TipAt(const QPoint& aPixel)
    {
        // Both the text and the tooltip position are reset first, so a tooltip left by an earlier
        // call cannot be returned for a move that brings none.
        mToolTipText.clear();
        SetToolTipPosition(-1000, -1000);
        QMouseEvent event(QEvent::MouseMove, QPointF(aPixel), QPointF(mapToGlobal(aPixel)), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers the move synchronously, so the graph's handler has already set or
        // left mToolTipText when the next line reads it.
        QCoreApplication::sendEvent(this, &event);
        return mToolTipText;
    }
    // The pixel of the point at aRadius (view units) and aDegrees from the sensor at (0, 0).
    QPoint Pixel(float aRadius, float aDegrees) const
    {
        // Angles are measured from +x towards +y, so 90 degrees points straight along +y, the
        // middle of every fan in these tests; for example, radius 30 at 111 degrees gives x ≈
        // -10.75 and y ≈ 28.01 before conversion.
        const float angle = aDegrees * std::numbers::pi_v<float> / 180.0f;
        // The pixel is truncated to whole numbers, which is why checks around it search a spread
        // of pixels rather than one exact pixel.
        return {static_cast<int>(Context().XToPixel(aRadius * std::cos(angle))),
                static_cast<int>(Context().YToPixel(aRadius * std::sin(angle)))};
    }
    QString TipAtPolar(float aRadius, float aDegrees) { return TipAt(Pixel(aRadius, aDegrees)); }
};

// Builds a single-row matrix sensor with aSegments columns spread over aFov degrees; an empty
// aRange models a sensor that has reported no detection range yet.
KsMatrixSensorFixture::Options Geometry(unsigned aSegments, float aFov, std::optional<float> aRange)
{
    KsMatrixSensorFixture::Options options;
    options.mHCount = aSegments;
    options.mVCount = 1;
    options.mHFov = aFov;
    options.mDetectionRange = aRange;
    return options;
}

// grab() renders the widget offscreen, which runs its painting. Tests call this before reading
// DrawnEchoes or tooltips so the graph has drawn the latest published echoes. RGB32 gives opaque
// pixels for the colour predicates.
QImage Paint(QWidget& aWidget)
{
    return aWidget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Whether a pixel within aSpread of aPixel satisfies the predicate.
template <typename Predicate>
bool Near(const QImage& aImage, const QPoint& aPixel, int aSpread, Predicate aPredicate)
{
    // The search covers a (2·aSpread+1)-pixel square, so a spread of 2 checks 25 pixels; this
    // absorbs the truncation in Pixel and the width of antialiased strokes.
    for (int dy = -aSpread; dy <= aSpread; ++dy) {
        for (int dx = -aSpread; dx <= aSpread; ++dx) {
            const QPoint point = aPixel + QPoint(dx, dy);
            // Points outside the image are skipped rather than read, so a square near an edge
            // simply checks fewer pixels.
            if (aImage.rect().contains(point) && aPredicate(QColor(aImage.pixel(point))))
                return true;
        }
    }
    return false;
}

// The colour of an echo arc: clearly green with little red or blue.
bool IsGreen(const QColor& aColor)
{
    return aColor.green() > 90 && aColor.red() < 60 && aColor.blue() < 60;
}
// The colour of a ray: an exactly neutral grey brighter than 90, which excludes black and any
// tinted colour.
bool IsGrey(const QColor& aColor)
{
    return aColor.red() > 90 && aColor.red() == aColor.green() && aColor.green() == aColor.blue();
}

// Builds the expected tooltip as tab-separated label and value pairs; the distance goes through
// KsUnits in the current distance unit, and the amplitude uses the default locale, which
// initTestCase sets to C so the decimal mark is a point.
QString Tip(int aSegment, float aDistance, float aAmplitude)
{
    return QStringLiteral("Segment\t%1\nDistance\t%2\nAmplitude\t%3")
        .arg(aSegment)
        .arg(KsUnits::Format(QStringLiteral("%1"), 1, aDistance, 2, true))
        .arg(QLocale().toString(aAmplitude, 'f', 2));
}

} // namespace

class KsEchoesGraphTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void AxesFitTheFan_data();
    void AxesFitTheFan();
    void AxesFollowTheDistanceUnit();
    void RaysStopAtTheDetectionRange();
    void SegmentDirections();
    void OnlyValidEchoesOfKnownSegments();
    void TooltipNeedsTheMouseInsideTheFan();
    void EqualDistancesShowTheFirst();
    void ArcsOnTheirRadius();
    void ResetView();
    void ManySegments();
    void NoSegments();
    void BindingAndUnbinding();

private:
    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
    std::unique_ptr<KestroTest::ScopedInstantWaits> mWaits;
};

void KsEchoesGraphTest::initTestCase()
{
    // The C locale fixes number formatting for the tooltip comparisons on any machine.
    QLocale::setDefault(QLocale::c());
    mSettings = std::make_unique<KestroTest::SettingsIsolation>();
    mWaits = std::make_unique<KestroTest::ScopedInstantWaits>();
    // The error log must exist before ResetView counts its entries for the refused write.
    TxErrorLogForm::Init();
    KsUnits::Initialize();
    // The starting distance unit, which cleanup restores after every test.
    KsUnits::SetUnit(1, 1);
}

void KsEchoesGraphTest::cleanup()
{
    // Restoring here means a failure partway through AxesFollowTheDistanceUnit cannot leave later
    // tests in feet.
    KsUnits::SetUnit(1, 1);
}

void KsEchoesGraphTest::AxesFitTheFan_data()
{
    QTest::addColumn<unsigned>("segments");
    QTest::addColumn<float>("fov");
    QTest::addColumn<std::optional<float>>("range");
    QTest::addColumn<float>("minX");
    QTest::addColumn<float>("maxX");
    QTest::addColumn<float>("minY");
    QTest::addColumn<float>("maxY");
    // Expected limits are the fan's extent rounded outward to whole units: a 48-degree fan spans
    // 66 to 114 degrees, so x reaches 50·sin 24° ≈ 20.34 on each side, giving ±21, and y runs from
    // the sensor to 50.
    QTest::newRow("48 degrees, 50 m") << 8u << 48.0f << std::optional<float>(50.0f) << -21.0f << 21.0f << 0.0f
                                      << 50.0f;
    // A range of 0.4 is still expected to give axes of radius 1.
    QTest::newRow("90 degrees, 0.4 m gives radius 1") << 4u << 90.0f << std::optional<float>(0.4f) << -1.0f << 1.0f
                                                      << 0.0f << 1.0f;
    // A 270-degree fan spans -45 to 225 degrees; it includes 0 and 180, so x reaches the full ±10,
    // and its lowest point 10·sin(-45°) ≈ -7.07 gives -8.
    QTest::newRow("270 degrees reach behind") << 8u << 270.0f << std::optional<float>(10.0f) << -10.0f << 10.0f
                                              << -8.0f << 10.0f;
    // With no range the fan is sized as for 500: 500·sin 24° ≈ 203.4, giving ±204.
    QTest::newRow("no range yet counts as 500 m") << 8u << 48.0f << std::optional<float>() << -204.0f << 204.0f
                                                  << 0.0f << 500.0f;
}

void KsEchoesGraphTest::AxesFitTheFan()
{
    QFETCH(unsigned, segments);
    QFETCH(float, fov);
    QFETCH(std::optional<float>, range);
    QFETCH(float, minX);
    QFETCH(float, maxX);
    QFETCH(float, minY);
    QFETCH(float, maxY);
    KsMatrixSensorFixture fixture(Geometry(segments, fov, range));
    TestEchoesGraph graph;
    graph.SetSensor(&fixture.Model());
    const TxGrafContext& context = graph.Context();
    QCOMPARE(context.MinX(), minX);
    QCOMPARE(context.MaxX(), maxX);
    QCOMPARE(context.MinY(), minY);
    QCOMPARE(context.MaxY(), maxY);
    // Painting each geometry checks that drawing copes with wide fans and a missing range.
    Paint(graph);
}

void KsEchoesGraphTest::AxesFollowTheDistanceUnit()
{
    KsMatrixSensorFixture fixture(Geometry(8, 48.0f, 50.0f));
    TestEchoesGraph graph;
    graph.SetSensor(&fixture.Model());
    // The limits are read after the switch with no new SetSensor, so the axes are expected to
    // rescale when the unit changes.
    KsUnits::SetUnit(1, 2);
    // 50 m are 164.04 ft.
    const TxGrafContext& context = graph.Context();
    // 164.04·sin 24° ≈ 66.7 rounds outward to 67; the far limit 164.04 becomes 165.
    QCOMPARE(context.MinX(), -67.0f);
    QCOMPARE(context.MaxX(), 67.0f);
    QCOMPARE(context.MinY(), 0.0f);
    QCOMPARE(context.MaxY(), 165.0f);

    // Arcs and tooltips in feet too.
    fixture.Producer().Publish({{3, 30.0f, 7.0f}});
    Paint(graph);
    const auto drawn = graph.DrawnEchoes();
    QCOMPARE(drawn.size(), size_t{1});
    // 30 m is 30 / 0.3048 ≈ 98.425 ft, so drawn distances are in the view unit.
    QVERIFY(std::abs(drawn[0].distance - 98.425f) < 1e-3f);
    // Channel 3 spans 96 to 90 degrees, so 93 is its middle; tooltips number segments from 1, so
    // channel 3 shows as segment 4.
    const QString tip = graph.TipAtPolar(drawn[0].distance, 93.0f);
    QCOMPARE(tip, Tip(4, drawn[0].distance, 7.0f));
    QVERIFY(tip.contains(QStringLiteral("98.43ft")));

    // Another unit type changes nothing.
    graph.SetLimits(-1.0f, 1.0f, -1.0f, 1.0f);
    KsUnits::SetUnit(2, 2);
    QCOMPARE(context.MaxX(), 1.0f);
    KsUnits::SetUnit(2, 1);
}

void KsEchoesGraphTest::RaysStopAtTheDetectionRange()
{
    // Four segments over 90 degrees put the boundary rays at 135, 112.5, 90, 67.5 and 45 degrees,
    // and the axes get radius 1.
    KsMatrixSensorFixture fixture(Geometry(4, 90.0f, 0.4f));
    TestEchoesGraph graph;
    graph.SetSensor(&fixture.Model());
    const QImage image = Paint(graph);
    // The middle ray runs along +y from the sensor to 0.4 m, not beyond.
    QVERIFY(Near(image, graph.Pixel(0.2f, 90.0f), 1, IsGrey));
    QVERIFY(Near(image, graph.Pixel(0.35f, 45.0f), 1, IsGrey));
    // 0.7 lies inside the radius-1 axes but beyond the 0.4 range, so grey there would mean the
    // rays overshoot; the spread of 3 makes this absence check stricter.
    QVERIFY(!Near(image, graph.Pixel(0.7f, 90.0f), 3, IsGrey));
    QVERIFY(!Near(image, graph.Pixel(0.7f, 45.0f), 3, IsGrey));
}

void KsEchoesGraphTest::SegmentDirections()
{
    KsMatrixSensorFixture fixture(Geometry(8, 48.0f, 50.0f));
    TestEchoesGraph graph;
    graph.SetSensor(&fixture.Model());
    QCOMPARE(graph.SegmentCount(), 8u);
    // Turns a boundary point back into an angle in degrees, oriented as in Pixel.
    auto degrees = [&graph](int aBoundary) {
        return std::atan2(graph.Ys()[aBoundary], graph.Xs()[aBoundary]) * 180.0f / std::numbers::pi_v<float>;
    };
    // Boundary 0 is the left edge at 90 + 24 = 114 degrees; each of the 8 segments spans 48 / 8 =
    // 6 degrees, so boundary 1 lies at 108 and boundary 8 at the right edge, 66.
    QVERIFY(std::abs(degrees(0) - 114.0f) < 1e-3f);
    QVERIFY(std::abs(degrees(1) - 108.0f) < 1e-3f);
    QVERIFY(std::abs(degrees(8) - 66.0f) < 1e-3f);

    // Segment 1 of the tooltip is channel 0, between 114 and 108 degrees.
    fixture.Producer().Publish({{0, 30.0f, 12.5f}});
    Paint(graph);
    QCOMPARE(graph.TipAtPolar(30.0f, 111.0f), Tip(1, 30.0f, 12.5f));
    // 105 degrees falls in channel 1, which has no echo, so the same radius gives no tooltip
    // there.
    QCOMPARE(graph.TipAtPolar(30.0f, 105.0f), QString());
}

void KsEchoesGraphTest::OnlyValidEchoesOfKnownSegments()
{
    KsMatrixSensorFixture fixture(Geometry(8, 48.0f, 50.0f));
    TestEchoesGraph graph;
    graph.SetSensor(&fixture.Model());
    // Only the first echo may be drawn: channel 3's echo carries a fourth field of 0, and channels
    // 8 and 9 lie beyond the segments 0 to 7.
    fixture.Producer().Publish({{2, 20.0f, 5.0f}, {3, 20.0f, 6.0f, 0}, {8, 20.0f, 7.0f}, {9, 20.0f, 8.0f}});
    const QImage image = Paint(graph);
    const auto drawn = graph.DrawnEchoes();
    QCOMPARE(drawn.size(), size_t{1});
    QCOMPARE(drawn[0].segment, 2u);
    // Segment 2 lies between 102 and 96 degrees, segment 3 between 96 and 90.
    QCOMPARE(graph.TipAtPolar(20.0f, 99.0f), Tip(3, 20.0f, 5.0f));
    QCOMPARE(graph.TipAtPolar(20.0f, 93.0f), QString());
    QVERIFY(Near(image, graph.Pixel(20.0f, 99.0f), 2, IsGreen));
    QVERIFY(!Near(image, graph.Pixel(20.0f, 93.0f), 2, IsGreen));
}

void KsEchoesGraphTest::TooltipNeedsTheMouseInsideTheFan()
{
    KsMatrixSensorFixture fixture(Geometry(8, 48.0f, 50.0f));
    TestEchoesGraph graph;
    graph.SetSensor(&fixture.Model());
    fixture.Producer().Publish({{7, 20.0f, 5.0f}});
    Paint(graph);
    // Channel 7 is the rightmost segment, 72 to 66 degrees, and shows as segment 8.
    QCOMPARE(graph.TipAtPolar(20.0f, 68.0f), Tip(8, 20.0f, 5.0f));
    // Just outside the fan's edge at 66 degrees, near the same arc.
    QCOMPARE(graph.TipAtPolar(20.0f, 64.0f), QString());
    QCOMPARE(graph.TipAtPolar(20.0f, 10.0f), QString());
    // Off the arc inside the segment.
    QCOMPARE(graph.TipAtPolar(24.0f, 68.0f), QString());
}

void KsEchoesGraphTest::EqualDistancesShowTheFirst()
{
    KsMatrixSensorFixture fixture(Geometry(8, 48.0f, 50.0f));
    TestEchoesGraph graph;
    graph.SetSensor(&fixture.Model());
    // Channel 4 spans 90 to 84 degrees; two echoes share distance 25 and a third lies at 40.
    fixture.Producer().Publish({{4, 25.0f, 1.0f}, {4, 25.0f, 2.0f}, {4, 40.0f, 3.0f}});
    Paint(graph);
    // Of the equal echoes, the tooltip shows the one published first, with amplitude 1 rather than
    // 2.
    QCOMPARE(graph.TipAtPolar(25.0f, 87.0f), Tip(5, 25.0f, 1.0f));
    QCOMPARE(graph.TipAtPolar(40.0f, 87.0f), Tip(5, 40.0f, 3.0f));
}

void KsEchoesGraphTest::ArcsOnTheirRadius()
{
    KsMatrixSensorFixture fixture(Geometry(8, 48.0f, 50.0f));
    TestEchoesGraph graph;
    graph.SetSensor(&fixture.Model());
    // Channel 3 spans 96 to 90 degrees and channel 0 spans 114 to 108, so each arc is sampled
    // across its own segment.
    fixture.Producer().Publish({{3, 30.0f, 5.0f}, {0, 12.0f, 5.0f}});
    // Lets any queued delivery of the published echoes run before the image is taken.
    QCoreApplication::processEvents();
    const QImage image = Paint(graph);
    for (float angle : {90.5f, 93.0f, 95.5f})
        QVERIFY2(Near(image, graph.Pixel(30.0f, angle), 2, IsGreen), qPrintable(QString::number(angle)));
    for (float angle : {109.0f, 111.0f, 113.0f})
        QVERIFY(Near(image, graph.Pixel(12.0f, angle), 2, IsGreen));
    // Green must be absent off the radius (34) and in neighbouring segments (99, 87, 104), so each
    // arc stays on its radius and within its segment.
    QVERIFY(!Near(image, graph.Pixel(34.0f, 93.0f), 2, IsGreen));
    QVERIFY(!Near(image, graph.Pixel(30.0f, 99.0f), 2, IsGreen));
    QVERIFY(!Near(image, graph.Pixel(30.0f, 87.0f), 2, IsGreen));
    QVERIFY(!Near(image, graph.Pixel(12.0f, 104.0f), 2, IsGreen));
}

void KsEchoesGraphTest::ResetView()
{
    KsMatrixSensorFixture fixture(Geometry(8, 48.0f, 50.0f));
    // The yaw property goes into the sensor's own container so that Reset View finds it through
    // the bound model.
    auto& container = *fixture.Sensor().GetProperties();
    container.AddProperty(new KestroCore::KsFloatProperty(KestroCore::KsProperty::CAT_CONFIGURATION,
                                                          KestroCore::KsProperty::F_EDITABLE, 0xA8, 0, 4, 0, 2,
                                                          "Yaw"));
    auto* yaw = container.GetFloatProperty(0xA8);
    {
        // The lock is held only within this block and is released before the graph acts on the
        // property.
        auto lock = yaw->Lock();
        yaw->ForceValue(0, 12.0f);
    }
    TestEchoesGraph graph;
    // Reset View must be the menu's first action; value(0) yields null instead of failing on an
    // empty menu.
    QAction* reset = graph.ContextMenu()->actions().value(0);
    QVERIFY(reset != nullptr);
    QCOMPARE(reset->text(), QStringLiteral("Reset View"));
    QCOMPARE(graph.contextMenuPolicy(), Qt::CustomContextMenu);
    // Triggered with no sensor bound, the action must have no effect; only the trigger after
    // binding writes the yaw.
    reset->trigger();
    graph.SetSensor(&fixture.Model());
    reset->trigger();
    {
        auto lock = yaw->Lock();
        // Reset View set the yaw from 12 back to 0.
        QCOMPARE(yaw->Value(0), 0.0f);
    }

    // A yaw that refuses the write: logged and shown, nothing changes.
    {
        auto lock = yaw->Lock();
        yaw->ForceValue(0, 12.0f);
        // Features 0 removes the editable flag, so the next write is refused.
        yaw->SetFeatures(0);
    }
    const int before = KestroTest::ErrorLogCount(QStringLiteral("Property is not editable"));
    KestroTest::ModalAnswerer answerer;
    // Queues an OK for the message box the refused write must show; PendingAnswers of 0 then
    // proves it appeared and was answered.
    answerer.AnswerMessageBox(QMessageBox::Ok);
    reset->trigger();
    QCOMPARE(answerer.PendingAnswers(), 0);
    QCOMPARE(answerer.Unexpected(), 0);
    QVERIFY(answerer.SeenModals().first().mText.contains(QStringLiteral("Property is not editable")));
    // The refusal is logged exactly once, and the yaw keeps 12.
    QCOMPARE(KestroTest::ErrorLogCount(QStringLiteral("Property is not editable")), before + 1);
    {
        auto lock = yaw->Lock();
        QCOMPARE(yaw->Value(0), 12.0f);
    }
}

void KsEchoesGraphTest::ManySegments()
{
    // Forty segments over 120 degrees are 3 degrees each, from 150 down to 30.
    KsMatrixSensorFixture fixture(Geometry(40, 120.0f, 50.0f));
    TestEchoesGraph graph;
    graph.SetSensor(&fixture.Model());
    QCOMPARE(graph.SegmentCount(), 40u);
    fixture.Producer().Publish({{39, 20.0f, 5.0f}, {35, 30.0f, 6.0f}});
    const QImage image = Paint(graph);
    QCOMPARE(graph.DrawnEchoes().size(), size_t{2});
    // Channel 39 is the rightmost segment, from 33 to 30 degrees.
    QCOMPARE(graph.TipAtPolar(20.0f, 31.5f), Tip(40, 20.0f, 5.0f));
    QVERIFY(Near(image, graph.Pixel(20.0f, 31.5f), 2, IsGreen));
}

void KsEchoesGraphTest::NoSegments()
{
    // With zero segments the graph must draw no rays or arcs and give no tooltip, even for an echo
    // on channel 0.
    KsMatrixSensorFixture fixture(Geometry(0, 48.0f, 50.0f));
    TestEchoesGraph graph;
    graph.SetSensor(&fixture.Model());
    QCOMPARE(graph.SegmentCount(), 0u);
    fixture.Producer().Publish({{0, 20.0f, 5.0f}});
    const QImage image = Paint(graph);
    QVERIFY(graph.DrawnEchoes().empty());
    QCOMPARE(graph.TipAtPolar(20.0f, 90.0f), QString());
    QVERIFY(!Near(image, graph.Pixel(20.0f, 90.0f), 3, IsGrey));
    QVERIFY(!Near(image, graph.Pixel(20.0f, 90.0f), 3, IsGreen));
}

void KsEchoesGraphTest::BindingAndUnbinding()
{
    KsMatrixSensorFixture first(Geometry(8, 48.0f, 50.0f));
    KsMatrixSensorFixture second(Geometry(16, 90.0f, 10.0f));
    {
        TestEchoesGraph graph;
        graph.SetSensor(&first.Model());
        // Binding sets a data mask of 2 on the model; rebinding clears the previous model's mask
        // to 0.
        QCOMPARE(first.Model().GetDataMask(), 2u);
        graph.SetSensor(&second.Model());
        QCOMPARE(first.Model().GetDataMask(), 0u);
        QCOMPARE(second.Model().GetDataMask(), 2u);
        QCOMPARE(graph.SegmentCount(), 16u);
        // The limits follow the newly bound sensor's range of 10.
        QCOMPARE(graph.Context().MaxY(), 10.0f);
        second.Producer().Publish({{2, 5.0f, 1.0f}});
        Paint(graph);
        QCOMPARE(graph.DrawnEchoes().size(), size_t{1});

        // Unbinding clears the mask and, after a repaint, leaves no tooltip where an echo was
        // drawn before.
        graph.SetSensor(nullptr);
        QCOMPARE(second.Model().GetDataMask(), 0u);
        Paint(graph);
        QCOMPARE(graph.TipAtPolar(5.0f, 80.0f), QString());
        // The graph is left bound as it goes out of scope.
        graph.SetSensor(&second.Model());
    }
    // Destroying a bound graph releases the mask as unbinding does.
    QCOMPARE(second.Model().GetDataMask(), 0u);
}

// QTEST_MAIN supplies main with an application object; the moc include is needed because the
// Q_OBJECT test class is declared in this source file.
QTEST_MAIN(KsEchoesGraphTest)
#include "KsEchoesGraphTest.moc"

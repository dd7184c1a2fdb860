// The trace widget: first-frame limits, frames and detection marks, the
// navigation commands and keys, tooltips, and the inputs that used to read
// or write past the traces (scales 0, short delays, short buffers, one trace
// kind, the mouse left of a trace, a step of 0, a channel kept across a
// rebind).
#include "KsTraceSensorFixture.h"

#include "ui/core/KsUnits.h"
#include "ui/views/KsTraceWidget.h"

#include "errorlog/TxErrorLogForm.h"
#include "graph/TxLayer.h"

#include "ScopedInstantWaits.h"
#include "SettingsIsolation.h"

#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using Frame = std::vector<KsTestTraceProducer::sTrace>;

// Opens the widget's protected hit tests and tooltip text to the tests, and replays the graph's
// paint pass onto any painter the test supplies, so a TextRecorder can capture what the widget
// draws.
class TestTraceWidget : public KsTraceWidget
{
public:
    TestTraceWidget() = default;
    using KsTraceWidget::CheckToolTip;
    using KsTraceWidget::DetectionToolTip;
    using KsTraceWidget::HitTrace;
    // The text that the last CheckToolTip, DetectionToolTip or HitTrace call left behind; tests
    // read it right after such a call returns.
    QString ToolTip() const { return mToolTipText; }
    // The paint pass of the last paint again, into aPainter.
    void PaintInto(QPainter& aPainter)
    {
        // The context draws through the caller's painter only for this one pass and is then
        // cleared, so it holds no pointer to a painter that the caller destroys once PaintInto
        // returns.
        mContext.SetPainter(&aPainter);
        PaintGraph();
        mContext.SetPainter(nullptr);
    }
};

// A paint device that draws nothing and keeps every text drawn on it: the
// text, its font, the colour of its pen and the start of its baseline.
class TextRecorder : public QPaintDevice
{
public:
    struct Text
    {
        QString mText;
        QFont mFont;
        QColor mColor;
        // Device position of the baseline start: the position the engine received plus where the
        // painter's transform puts the origin.
        QPointF mAt;
    };

    // The reference image only answers the metric queries, so fonts measure as they would on a
    // raster image of this size. The engine gets this device so that drawTextItem can append to
    // mTexts.
    explicit TextRecorder(const QSize& aSize)
        : mReference(aSize, QImage::Format_RGB32)
        , mEngine(this)
    {
    }
    ~TextRecorder() override = default;

    // paintEngine is const but QPainter needs a non-const engine, hence mEngine is mutable.
    QPaintEngine* paintEngine() const override { return &mEngine; }
    const std::vector<Text>& Texts() const { return mTexts; }
    // The ink of a text as the device's font metrics measure it.
    QRectF Box(const Text& aText) const
    {
        // The metrics are built on this device, so they use the reference image's DPI and not the
        // screen's. tightBoundingRect is relative to the baseline origin and is moved to mAt;
        // EveryLabelAtItsMarkAtTheDefaultSize intersects these boxes.
        return QFontMetricsF(aText.mFont, this).tightBoundingRect(aText.mText).translated(aText.mAt);
    }

protected:
    // Sizes, DPI and millimetres come from the reference image. Depth is fixed at 32 bits and the
    // pixel ratio at 1, so text lays out as on a plain RGB32 image of the same size.
    int metric(PaintDeviceMetric aMetric) const override
    {
        switch (aMetric) {
        case PdmWidth:
            return mReference.width();
        case PdmHeight:
            return mReference.height();
        case PdmDpiX:
            return mReference.logicalDpiX();
        case PdmDpiY:
            return mReference.logicalDpiY();
        case PdmPhysicalDpiX:
            return mReference.physicalDpiX();
        case PdmPhysicalDpiY:
            return mReference.physicalDpiY();
        case PdmWidthMM:
            return mReference.widthMM();
        case PdmHeightMM:
            return mReference.heightMM();
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return std::numeric_limits<int>::max();
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // With a ratio of 1, the scaled ratio is the fixed-point scale itself, which keeps it
            // consistent with PdmDevicePixelRatio.
            return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
        default:
            // Any other metric falls back to QPaintDevice's own answer.
            return QPaintDevice::metric(aMetric);
        }
    }

private:
    // Accepts every drawing call and drops all but text. begin and end report success so QPainter
    // accepts the device, and state changes are ignored because the transform is read from the
    // painter when text arrives.
    class Engine : public QPaintEngine
    {
    public:
        explicit Engine(TextRecorder* aDevice)
            : mDevice(aDevice)
        {
        }
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
        void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
        void drawLines(const QLineF*, int) override {}
        void drawLines(const QLine*, int) override {}
        void drawRects(const QRectF*, int) override {}
        void drawRects(const QRect*, int) override {}
        void drawEllipse(const QRectF&) override {}
        void drawPoints(const QPointF*, int) override {}
        void drawTextItem(const QPointF& aAt, const QTextItem& aItem) override
        {
            // Keeps the text, its font, the current pen colour and the baseline start in device
            // coordinates. The pen is read from the painter at draw time, because updateState
            // keeps nothing.
            mDevice->mTexts.push_back(
                {aItem.text(), aItem.font(), painter()->pen().color(), aAt + painter()->transform().map(QPointF())});
        }
        Type type() const override { return User; }

    private:
        // Back-pointer to the recorder that owns this engine; not owned here.
        TextRecorder* mDevice;
    };

    // Never drawn into; it only supplies the metric values.
    QImage mReference;
    mutable Engine mEngine;
    // Filled in drawing order; DrawnTexts and LabelsAtTheirMarks rely on that order matching the
    // order of the marks.
    std::vector<Text> mTexts;
};

// A widget of 800 x 600 bound to a fixture's model, showing aFlags.
struct Bound
{
    // The default flags of 8 show one trace kind; 8 | 16 shows two, and then the traces vector
    // holds twice the channel count.
    explicit Bound(const KsTraceSensorOptions& aOptions = {}, unsigned aFlags = 8)
        : fixture(aOptions)
    {
        // SetFlags comes before SetSensor, so the subscription made on binding already carries
        // aFlags; SameFlagsLeaveTheSubscription finds 8 as the last data mask.
        widget.resize(800, 600);
        widget.SetFlags(aFlags);
        widget.SetSensor(&fixture.Model());
    }
    // Declared before the widget, so it is built first and destroyed last: the widget never
    // outlives the model it is bound to.
    KsTraceSensorFixture fixture;
    TestTraceWidget widget;
};

// Lets the queued new-data signals of the producers' threads arrive.
void Deliver()
{
    // Tests call this after every Publish and before reading traces, limits or marks, because
    // until then the widget still holds the previous frame.
    QCoreApplication::processEvents();
}

QImage Paint(QWidget& aWidget)
{
    // grab runs a full paint pass. That pass also refreshes DrawnDetections and each trace's
    // mPixelPoints, which is why tests call Paint before reading either. RGB32 makes every pixel
    // opaque for the colour predicates.
    return aWidget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Channel c is flat at aFirst + aStep * c. For example, FlatFrame(4, 256, 1000, 500) gives 1000,
// 1500, 2000 and 2500. Values are cast to uint16_t, so they must stay within 0 to 65535.
Frame FlatFrame(unsigned aChannels, size_t aLength, int aFirst, int aStep = 0)
{
    Frame frame;
    for (unsigned c = 0; c < aChannels; ++c)
        frame.push_back({KsTestTraceProducer::Flat(aLength, static_cast<uint16_t>(aFirst + aStep * static_cast<int>(c)))});
    return frame;
}

// Pixels of the image whose colour the predicate accepts, inside aArea.
template <typename Predicate>
int CountPixels(const QImage& aImage, const QRect& aArea, Predicate aPredicate)
{
    int count = 0;
    // Clips the area to the image, so a label box that reaches past an edge of the widget counts
    // only its visible part. Bottom and right are inclusive, as in QRect.
    const QRect area = aArea.intersected(aImage.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (aPredicate(QColor(aImage.pixel(x, y))))
                ++count;
        }
    }
    return count;
}

bool IsPurple(const QColor& aColor)
{
    // Red and blue are both present and close to each other, and there is almost no green. The
    // tests treat this as channel 3's pen: the count drops to 0 when only channel 3 goes
    // unreceived.
    return aColor.red() > 40 && aColor.blue() > 40 && aColor.green() < 20 && std::abs(aColor.red() - aColor.blue()) < 30;
}
bool IsWhite(const QColor& aColor)
{
    return aColor.red() > 180 && aColor.green() > 180 && aColor.blue() > 180;
}
bool IsBlack(const QColor& aColor)
{
    return aColor.red() < 80 && aColor.green() < 80 && aColor.blue() < 80;
}
bool IsRed(const QColor& aColor)
{
    return aColor.red() > 150 && aColor.green() < 70 && aColor.blue() < 70;
}

void SendKey(QWidget& aWidget, int aKey, Qt::KeyboardModifiers aModifiers, quint32 aScanCode)
{
    // Built by hand because QTest::keyClick cannot set a native scan code, and DigitKeyChannel
    // reads it. The native virtual key and the native modifiers are 0. sendEvent delivers at once,
    // so the widget's state can be checked on the next line.
    QKeyEvent event(QEvent::KeyPress, aKey, aModifiers, aScanCode, 0, 0);
    QCoreApplication::sendEvent(&aWidget, &event);
}

void SendMouse(QWidget& aWidget, QEvent::Type aType, const QPoint& aPosition, Qt::MouseButton aButton,
               Qt::MouseButtons aButtons)
{
    // aButton is the button that changed and aButtons the buttons held. A move with RightButton in
    // aButtons continues a drag; a move with NoButton ends one (see RightButtonDragsAChannel).
    QMouseEvent event(aType, QPointF(aPosition), QPointF(aWidget.mapToGlobal(aPosition)), aButton, aButtons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&aWidget, &event);
}

QRect LabelArea(const KsTraceWidget::Detection& aRecord)
{
    // A box 40 by 12 pixels whose bottom edge lies on the label's baseline at y - 6. For a mark at
    // (300, 200) it covers x 292 to 331 and y 182 to 193.
    return QRect(aRecord.x - 8, aRecord.y - 18, 40, 12);
}

// The texts that a paint pass of the widget draws (the marks' records are
// those of this pass).
std::vector<TextRecorder::Text> DrawnTexts(TestTraceWidget& aWidget)
{
    // Same size as the widget, so fonts measure as in a grab. The painter sits in its own scope so
    // that its destructor ends painting before the texts are copied out.
    TextRecorder recorder(aWidget.size());
    {
        QPainter painter(&recorder);
        aWidget.PaintInto(painter);
    }
    return recorder.Texts();
}

// Every mark has its distance label, in the order of the marks, written with
// its baseline starting at (x - 8, y - 6) of the mark, with the pen and the
// font of layer 32 for a valid echo and of layer 1 otherwise. Empty when so.
QString LabelsAtTheirMarks(const KsTraceWidget& aWidget, const std::vector<TextRecorder::Text>& aTexts)
{
    // These are the marks of the pass that PaintInto just ran. Texts are matched to marks by
    // index, so one text missing or added makes every later pair mismatch; the count check reports
    // that case first.
    const auto marks = aWidget.DrawnDetections();
    if (aTexts.size() != marks.size())
        return QStringLiteral("%1 texts for %2 marks").arg(aTexts.size()).arg(marks.size());
    for (size_t i = 0; i < marks.size(); ++i) {
        const KsTraceWidget::Detection& mark = marks[i];
        const TextRecorder::Text& text = aTexts[i];
        // Picks the layer whose font and pen colour the label must use: the detection text layer
        // for a valid echo, the invalid one otherwise.
        const TxLayer& layer = aWidget.Context().Layer(mark.valid ? KsTraceWidget::sDetectionTextLayer
                                                                  : KsTraceWidget::sInvalidDetectionTextLayer);
        // The default locale is set to C in initTestCase, so a distance of 8.002 must read
        // "8.002".
        const QString expected = QLocale().toString(mark.distance, 'f', 3);
        const QPointF at(mark.x - 8, mark.y - 6);
        // Returns a message describing the first mismatch, so QVERIFY2 can print which mark went
        // wrong and where its text landed.
        if (text.mText != expected || text.mAt != at || text.mFont != *layer.Font() || text.mColor != layer.Pen().color())
            return QStringLiteral("mark %1 (%2 at %3,%4): \"%5\" at %6,%7")
                .arg(i)
                .arg(expected)
                .arg(mark.x)
                .arg(mark.y)
                .arg(text.mText)
                .arg(text.mAt.x())
                .arg(text.mAt.y());
    }
    return {};
}

} // namespace

// QtTest runs the private slots in their declared order. initTestCase runs once before all of
// them, and each _data slot feeds rows to the slot of the same name.
class KsTraceWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void FirstFrameSetsTheLimits_data();
    void FirstFrameSetsTheLimits();
    void KindWithoutRangeLeavesTheLimits();
    void ChannelNotReceivedKeepsItsPointsHidden();
    void TimebaseDelayMovesTracesAndMarks();
    void HiddenChannelGetsNoMark();
    void LabelColours();
    void CloseEchoesLabelsAtTheirOwnMarks();
    void EveryLabelAtItsMarkAtTheDefaultSize();
    void SameFlagsLeaveTheSubscription();

    void ChannelZoomWraps();
    void StackingFollowsTheChannels();
    void ZoomAllWithoutRange();
    void SpacingSteps();
    void WidthStaysAtZero();
    void DigitKeyChannel_data();
    void DigitKeyChannel();
    void ShiftTogglesChannels();
    void DetectionTooltipNeedsASmallDistance();
    void RightButtonDragsAChannel();

    void ZeroScalesDivideAsOne();
    void ShortTimebaseDelays();
    void OneTraceKind();
    void BufferWithFewerTraces();
    void MouseLeftOfATraceAndStepZero();
    void CurrentChannelAfterRebind();
    void MarkerPixmapKeptUntilAChange();

private:
    // Both live for the whole run and are released only when the test object is destroyed.
    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
    std::unique_ptr<KestroTest::ScopedInstantWaits> mWaits;
};

void KsTraceWidgetTest::initTestCase()
{
    // The C locale fixes the decimal point in the tooltip strings and the label texts compared
    // below.
    QLocale::setDefault(QLocale::c());
    mSettings = std::make_unique<KestroTest::SettingsIsolation>();
    mWaits = std::make_unique<KestroTest::ScopedInstantWaits>();
    TxErrorLogForm::Init();
    KsUnits::Initialize();
    KsUnits::SetUnit(1, 1);
}

// ---- Frames -----------------------------------------------------------------------------------

void KsTraceWidgetTest::FirstFrameSetsTheLimits_data()
{
    // Per row: the sample kind, the trace length, whether the limits must still be pending, and
    // the limits the first frame must leave.
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("pending");
    QTest::addColumn<float>("maxX");
    QTest::addColumn<float>("minY");
    QTest::addColumn<float>("maxY");
    QTest::newRow("unsigned") << false << 256 << false << 26.0f << 0.0f << 4300.0f;
    QTest::newRow("signed") << true << 256 << false << 26.0f << -2150.0f << 2150.0f;
    // A frame of 0 samples leaves the limits pending and at the values the widget starts with.
    QTest::newRow("no samples") << false << 0 << true << 66.0f << 0.0f << 4200.0f;
}

void KsTraceWidgetTest::KindWithoutRangeLeavesTheLimits()
{
    Bound bound;
    // The echoes (or a kind) without range: the limits wait for a frame
    // with one.
    bound.fixture.Model().mTraceRange = 0;
    // With a range of 0, neither the raw frame nor the echoes may set the limits; MaxY stays at
    // the 4200 of a widget that has seen no frame yet.
    bound.fixture.Raw().Publish(FlatFrame(4, 256, 100));
    bound.fixture.Echoes().Publish({{0, 5.0f, 100.0f}});
    Deliver();
    QVERIFY(bound.widget.LimitsPending());
    QCOMPARE(bound.widget.Context().MaxY(), 4200.0f);
    // Once the range is 1000, the next frame decides: MaxY becomes 1050 and the limits stop
    // pending.
    bound.fixture.Model().mTraceRange = 1000;
    bound.fixture.Raw().Publish(FlatFrame(4, 256, 100));
    Deliver();
    QVERIFY(!bound.widget.LimitsPending());
    QCOMPARE(bound.widget.Context().MaxY(), 1050.0f);
}

void KsTraceWidgetTest::FirstFrameSetsTheLimits()
{
    QFETCH(bool, isSigned);
    QFETCH(int, length);
    QFETCH(bool, pending);
    QFETCH(float, maxX);
    QFETCH(float, minY);
    QFETCH(float, maxY);
    KsTraceSensorOptions options;
    options.mSigned = isSigned;
    Bound bound(options);
    QVERIFY(bound.widget.LimitsPending());
    bound.fixture.Raw().Publish(FlatFrame(4, static_cast<size_t>(length), 100), length);
    Deliver();
    QCOMPARE(bound.widget.LimitsPending(), pending);
    const TxGrafContext& context = bound.widget.Context();
    QCOMPARE(context.MinX(), 0.0f);
    QCOMPARE(context.MaxX(), maxX);
    QCOMPARE(context.MinY(), minY);
    QCOMPARE(context.MaxY(), maxY);

    // Only the first frame with samples decides.
    if (!pending) {
        // Limits set by hand must survive the next frame. That frame has 128 samples, not 256, and
        // MaxX stays at 2.
        bound.widget.SetLimits(1.0f, 2.0f, 3.0f, 4.0f);
        bound.fixture.Raw().Publish(FlatFrame(4, 128, 100));
        Deliver();
        QCOMPARE(bound.widget.Context().MaxX(), 2.0f);
    }
}

void KsTraceWidgetTest::ChannelNotReceivedKeepsItsPointsHidden()
{
    Bound bound;
    // A width of 3 makes channel 3's trace thick enough to count more than 100 purple pixels.
    bound.widget.SetTraceWidth(3);
    bound.fixture.Raw().Publish(FlatFrame(4, 256, 1000, 500));
    Deliver();
    QVERIFY(CountPixels(Paint(bound.widget), bound.widget.rect(), IsPurple) > 100);
    // A copy, so that the points of the first frame can be compared after the second frame
    // arrives.
    const auto points = bound.widget.Traces()[3]->mPoints;
    QCOMPARE(points.size(), size_t{256});

    Frame second = FlatFrame(4, 256, 2000, 100);
    // Channel 3 is absent from this frame. Its trace keeps the old points but is neither marked as
    // holding data nor painted, while channel 2 takes the new value 2000 + 2 * 100 = 2200.
    second[3].mReceived = false;
    bound.fixture.Raw().Publish(second);
    Deliver();
    const KsTraceWidget::Trace& trace = *bound.widget.Traces()[3];
    QVERIFY(!trace.mHasData);
    QCOMPARE(trace.mPoints.size(), points.size());
    QCOMPARE(trace.mPoints.front().y, points.front().y);
    QCOMPARE(bound.widget.Traces()[2]->mPoints.front().y, 2200.0f);
    QCOMPARE(CountPixels(Paint(bound.widget), bound.widget.rect(), IsPurple), 0);

    // The next frame that brings it shows it again.
    bound.fixture.Raw().Publish(FlatFrame(4, 256, 1000, 500));
    Deliver();
    QVERIFY(bound.widget.Traces()[3]->mHasData);
    QVERIFY(CountPixels(Paint(bound.widget), bound.widget.rect(), IsPurple) > 100);
}

void KsTraceWidgetTest::TimebaseDelayMovesTracesAndMarks()
{
    KsTraceSensorOptions options;
    // Only channel 1 is delayed, by 1.5.
    options.mDelays = std::vector<float>{0.0f, 1.5f, 0.0f, 0.0f};
    Bound bound(options);
    bound.fixture.Raw().Publish(FlatFrame(4, 256, 1000));
    bound.fixture.Echoes().Publish({{0, 5.0f, 100.0f}, {1, 5.0f, 100.0f}});
    Deliver();
    const auto& traces = bound.widget.Traces();
    QCOMPARE(traces[0]->mPoints.front().x, 0.0f);
    QCOMPARE(traces[1]->mPoints.front().x, 1.5f);
    // The first point is at 1.5 and the tenth after it is at 2.5, so the samples here are 0.1
    // apart.
    QVERIFY(std::abs(traces[1]->mPoints[10].x - 2.5f) < 1e-4f);

    Paint(bound.widget);
    const auto marks = bound.widget.DrawnDetections();
    QCOMPARE(marks.size(), size_t{2});
    const TxGrafContext& context = bound.widget.Context();
    QCOMPARE(marks[0].x, static_cast<int>(context.XToPixel(5.0f)));
    // Channel 1's echo at distance 5 is drawn at 5 - 1.5 = 3.5, moved with its trace; channel 0's
    // echo stays at 5.
    QCOMPARE(marks[1].x, static_cast<int>(context.XToPixel(3.5f)));
    QCOMPARE(marks[1].y, static_cast<int>(context.YToPixel(100.0f)));

    // Without the delays shown, trace and mark keep their distance.
    bound.widget.SetShowTimebaseDelays(false);
    bound.fixture.Raw().Publish(FlatFrame(4, 256, 1000));
    Deliver();
    Paint(bound.widget);
    QCOMPARE(bound.widget.Traces()[1]->mPoints.front().x, 0.0f);
    QCOMPARE(bound.widget.DrawnDetections()[1].x, static_cast<int>(context.XToPixel(5.0f)));
}

void KsTraceWidgetTest::HiddenChannelGetsNoMark()
{
    Bound bound;
    bound.fixture.Raw().Publish(FlatFrame(4, 256, 1000));
    // Channel 9 does not exist among 4 channels, and channel 2 is hidden next, so only channel 1's
    // echo may leave a mark.
    bound.fixture.Echoes().Publish({{1, 5.0f, 100.0f}, {2, 6.0f, 100.0f}, {9, 7.0f, 100.0f}});
    Deliver();
    bound.widget.SetVisibleChannels({0, 1, 3});
    QVERIFY(!bound.widget.Traces()[2]->mVisible);
    Paint(bound.widget);
    const auto marks = bound.widget.DrawnDetections();
    QCOMPARE(marks.size(), size_t{1});
    QCOMPARE(marks[0].channel, 1);
    QCOMPARE(marks[0].distance, 5.0f);
}

void KsTraceWidgetTest::LabelColours()
{
    Bound bound;
    bound.fixture.Raw().Publish(FlatFrame(4, 256, 100));
    // The fourth value is the echo's valid flag: channel 0's echo is valid and channel 1's is not,
    // as marks[0].valid and marks[1].valid confirm.
    bound.fixture.Echoes().Publish({{0, 8.0f, 2000.0f, 1}, {1, 18.0f, 2000.0f, 0}});
    Deliver();
    QImage image = Paint(bound.widget);
    auto marks = bound.widget.DrawnDetections();
    QCOMPARE(marks.size(), size_t{2});
    QVERIFY(marks[0].valid);
    QVERIFY(!marks[1].valid);
    // A valid label is drawn white with no red in its box; an invalid one is red with no white.
    QVERIFY(CountPixels(image, LabelArea(marks[0]), IsWhite) > 0);
    QCOMPARE(CountPixels(image, LabelArea(marks[0]), IsRed), 0);
    QVERIFY(CountPixels(image, LabelArea(marks[1]), IsRed) > 0);
    QCOMPARE(CountPixels(image, LabelArea(marks[1]), IsWhite), 0);

    // Reverse video: the valid label turns black on white, the invalid one
    // stays red.
    bound.widget.ReverseVideo();
    image = Paint(bound.widget);
    marks = bound.widget.DrawnDetections();
    QVERIFY(CountPixels(image, LabelArea(marks[0]), IsBlack) > 0);
    QVERIFY(CountPixels(image, LabelArea(marks[0]), IsWhite) > 0);
    QVERIFY(CountPixels(image, LabelArea(marks[1]), IsRed) > 0);
    // Layer colours are compared as ARGB values. A second ReverseVideo must restore layer 32 and
    // layer 5, and leave layer 21 with its alpha of 0x40.
    QCOMPARE(bound.widget.Context().Layer(32).Color(), QColor::fromRgba(0xff000000u));
    QCOMPARE(bound.widget.Context().Layer(5).Color(), QColor::fromRgba(0xffb36666u));
    bound.widget.ReverseVideo();
    QCOMPARE(bound.widget.Context().Layer(32).Color(), QColor::fromRgba(0xffffffffu));
    QCOMPARE(bound.widget.Context().Layer(5).Color(), QColor::fromRgba(0xffffff00u));
    QCOMPARE(bound.widget.Context().Layer(21).Color(), QColor::fromRgba(0x40ffff00u));
}

// Echoes close together, on one trace (two valid echoes 2 mm apart, at the
// same pixels) and on traces drawn over each other: each label is written at
// its own mark, with its baseline starting 8 pixels left of and 6 pixels
// above it, over the labels of the close echoes; a lone echo's label the
// same. Nothing moves a label away, nothing leaves one out.
void KsTraceWidgetTest::CloseEchoesLabelsAtTheirOwnMarks()
{
    Bound bound;
    bound.fixture.Raw().Publish(FlatFrame(4, 256, 100));
    // All four traces are flat at 100 and so drawn over each other. Channel 1's echo is invalid,
    // and channel 2's sits 10 higher in amplitude.
    bound.fixture.Echoes().Publish({{0, 8.0f, 2000.0f, 1},
                                    {0, 8.002f, 2000.0f, 1},
                                    {1, 8.001f, 2000.0f, 0},
                                    {2, 8.003f, 2010.0f, 1},
                                    {3, 16.0f, 2000.0f, 1}});
    Deliver();
    // Refreshes the marks; DrawnTexts then paints once more, so texts and marks come from the same
    // pass.
    Paint(bound.widget);
    const std::vector<TextRecorder::Text> texts = DrawnTexts(bound.widget);
    const auto marks = bound.widget.DrawnDetections();
    QCOMPARE(marks.size(), size_t{5});
    // The two echoes of channel 0 share their place within a pixel.
    QVERIFY(std::abs(marks[0].x - marks[1].x) <= 1);
    QCOMPARE(marks[0].y, marks[1].y);
    QCOMPARE(texts.size(), marks.size());
    // The two marks that coincide are checked directly, before the general check of every label.
    QCOMPARE(texts[0].mAt, QPointF(marks[0].x - 8, marks[0].y - 6));
    QCOMPARE(texts[1].mAt, QPointF(marks[1].x - 8, marks[1].y - 6));
    const QString wrong = LabelsAtTheirMarks(bound.widget, texts);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// The display at the size it opens with (500 x 500 for the whole window),
// sixteen channels drawn over each other, each with echoes a few
// centimetres to some decimetres apart: every mark gets its label at its own
// place, valid and invalid alike, and labels of close echoes overlap.
void KsTraceWidgetTest::EveryLabelAtItsMarkAtTheDefaultSize()
{
    KsTraceSensorOptions options;
    options.mChannels = 16;
    Bound bound(options);
    // The widget's share of a 500 by 500 window.
    bound.widget.resize(500, 460);
    bound.fixture.Raw().Publish(FlatFrame(16, 256, 100));
    std::vector<KsTestEchoProducer::sEcho> echoes;
    for (uint16_t channel = 0; channel < 16; ++channel) {
        for (unsigned echo = 0; echo < 4; ++echo) {
            // The distances run from 1.00 to 3.50. For channel 1, echo 2: (37 + 226) % 251 = 12,
            // so the distance is 1.12. An echo is invalid when channel + echo is a multiple of 7,
            // such as channel 0 echo 0 or channel 4 echo 3.
            const float distance = 1.0f + 0.01f * static_cast<float>((channel * 37 + echo * 113) % 251);
            echoes.push_back({channel, distance, 2000.0f + 10.0f * static_cast<float>(echo), (channel + echo) % 7 != 0 ? 1u : 0u});
        }
    }
    bound.fixture.Echoes().Publish(echoes);
    Deliver();
    Paint(bound.widget);

    // Painted here rather than through DrawnTexts, because the recorder itself is needed to
    // measure the label boxes.
    TextRecorder recorder(bound.widget.size());
    {
        QPainter painter(&recorder);
        bound.widget.PaintInto(painter);
    }
    QCOMPARE(bound.widget.DrawnDetections().size(), echoes.size());
    const std::vector<TextRecorder::Text>& texts = recorder.Texts();
    const QString wrong = LabelsAtTheirMarks(bound.widget, texts);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    bool overlap = false;
    // Stops at the first pair of intersecting label boxes. At least one overlap must exist, which
    // shows labels stay at their marks instead of being moved apart.
    for (size_t i = 0; i < texts.size() && !overlap; ++i) {
        for (size_t j = 0; j < i && !overlap; ++j)
            overlap = recorder.Box(texts[i]).intersects(recorder.Box(texts[j]));
    }
    QVERIFY(overlap);
}

void KsTraceWidgetTest::SameFlagsLeaveTheSubscription()
{
    KsTraceSensorOptions options;
    // A live sensor records each data mask the widget subscribes with in mDataMasks.
    options.mLive = true;
    Bound bound(options, 8);
    const std::vector<uint32_t> masks = bound.fixture.Sensor().mDataMasks;
    QVERIFY(!masks.empty());
    QCOMPARE(masks.back(), 8u);
    // Equal flags must add no subscription; 8 | 16 adds one with the mask 24.
    bound.widget.SetFlags(8);
    QCOMPARE(bound.fixture.Sensor().mDataMasks, masks);
    bound.widget.SetFlags(8 | 16);
    QCOMPARE(bound.fixture.Sensor().mDataMasks.size(), masks.size() + 1);
    QCOMPARE(bound.fixture.Sensor().mDataMasks.back(), 24u);
}

// ---- Navigation -----------------------------------------------------------------------------

void KsTraceWidgetTest::ChannelZoomWraps()
{
    KsTraceSensorOptions options;
    options.mSigned = true;
    Bound bound(options);
    Frame frame;
    for (int c = 0; c < 4; ++c)
        frame.push_back({KsTestTraceProducer::Ramp(256, 0, 100 + 10 * c)});
    bound.fixture.Raw().Publish(frame);
    Deliver();
    // Three Alt+Right presses move from channel 0 to channel 3, and the view zooms to that channel
    // stacked on the others.
    for (int k = 0; k < 3; ++k)
        QTest::keyClick(&bound.widget, Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(bound.widget.CurrentChannel(), 3u);
    const TxGrafContext& context = bound.widget.Context();
    // Channel 3 sits on channels 0 to 2 (100 + 110 + 120).
    QCOMPARE(context.MinY(), 330.0f);
    // 330 + 130, the top of channel 3's own span.
    QCOMPARE(context.MaxY(), 460.0f);
    QCOMPARE(context.MaxX(), 66.0f);

    // Alt+Right past the last channel wraps to channel 0, and Alt+Left from channel 0 wraps back
    // to 3.
    QTest::keyClick(&bound.widget, Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(bound.widget.CurrentChannel(), 0u);
    QCOMPARE(context.MinY(), 0.0f);
    QCOMPARE(context.MaxY(), 100.0f);
    QTest::keyClick(&bound.widget, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(bound.widget.CurrentChannel(), 3u);
    QCOMPARE(context.MinY(), 330.0f);
}

void KsTraceWidgetTest::StackingFollowsTheChannels()
{
    KsTraceSensorOptions options;
    options.mChannels = 3;
    options.mSigned = true;
    Bound bound(options, 8 | 16);
    const Frame frame{{KsTestTraceProducer::Ramp(256, 0, 100)},
                      {KsTestTraceProducer::Ramp(256, 0, 50)},
                      {KsTestTraceProducer::Ramp(256, -20, 30)}};
    bound.fixture.Raw().Publish(frame);
    // Filtered samples are unsigned: the same spans without the negative part.
    bound.fixture.Filtered().Publish({{KsTestTraceProducer::Ramp(256, 0, 100)},
                                      {KsTestTraceProducer::Ramp(256, 0, 50)},
                                      {KsTestTraceProducer::Ramp(256, 0, 30)}});
    Deliver();
    QTest::keyClick(&bound.widget, Qt::Key_A, Qt::AltModifier);
    const auto& traces = bound.widget.Traces();
    QCOMPARE(traces.size(), size_t{6});
    // Channel 1 starts at channel 0's top of 100. Channel 2 adds channel 1's span of 50 and its
    // own 20 below zero, so its -20 lands at 150 and its offset is 170. Channel 2's top is 170 +
    // 30 = 200.
    const float expected[] = {0.0f, 100.0f, 170.0f};
    for (unsigned c = 0; c < 3; ++c) {
        QCOMPARE(traces[c]->mYOffset, expected[c]);
        // The filtered trace of channel c sits at index 3 + c and shares its offset.
        QCOMPARE(traces[3 + c]->mYOffset, expected[c]);
    }
    // Then everything is in view.
    QCOMPARE(bound.widget.Context().MinY(), 0.0f);
    QCOMPARE(bound.widget.Context().MaxY(), 200.0f);

    // Alt+T puts them back.
    QTest::keyClick(&bound.widget, Qt::Key_T, Qt::AltModifier);
    for (const auto& trace : traces)
        QCOMPARE(trace->mYOffset, 0.0f);
}

void KsTraceWidgetTest::ZoomAllWithoutRange()
{
    Bound bound;
    // With no frame yet, ZoomAll falls back to its own X range and to Y 0 to 4095.
    bound.widget.ZoomAll();
    const TxGrafContext& context = bound.widget.Context();
    QCOMPARE(context.MinX(), -3.0f);
    QCOMPARE(context.MaxX(), 93.0f);
    QCOMPARE(context.MinY(), 0.0f);
    QCOMPARE(context.MaxY(), 4095.0f);

    Frame frame = FlatFrame(4, 256, 500);
    // Only channel 0 arrives, so Alt+R fits X to that channel alone.
    for (unsigned c = 1; c < 4; ++c)
        frame[c].mReceived = false;
    bound.fixture.Raw().Publish(frame);
    Deliver();
    QTest::keyClick(&bound.widget, Qt::Key_R, Qt::AltModifier);
    QCOMPARE(context.MinX(), 0.0f);
    QCOMPARE(context.MaxX(), 26.0f);
    QCOMPARE(context.MinY(), 0.0f);
    QCOMPARE(context.MaxY(), 4095.0f);
}

void KsTraceWidgetTest::SpacingSteps()
{
    KsTraceSensorOptions options;
    options.mChannels = 5;
    Bound bound(options, 8 | 16);
    // SetOffsets spaces the channels 10 apart, for both kinds.
    bound.widget.SetOffsets();
    const auto& traces = bound.widget.Traces();
    for (unsigned c = 0; c < 5; ++c) {
        QCOMPARE(traces[c]->mYOffset, 10.0f * static_cast<float>(c));
        QCOMPARE(traces[5 + c]->mYOffset, 10.0f * static_cast<float>(c));
    }
    // + and - do nothing before a step mode is chosen.
    QTest::keyClick(&bound.widget, Qt::Key_Plus);
    QCOMPARE(bound.widget.TraceSpacing(), 10.0f);
    QTest::keyClick(&bound.widget, Qt::Key_O);
    QTest::keyClick(&bound.widget, Qt::Key_Plus);
    QTest::keyClick(&bound.widget, Qt::Key_Plus, Qt::KeypadModifier);
    QCOMPARE(bound.widget.TraceSpacing(), 12.0f);
    for (unsigned c = 0; c < 5; ++c) {
        QCOMPARE(traces[c]->mYOffset, 12.0f * static_cast<float>(c));
        QCOMPARE(traces[5 + c]->mYOffset, 12.0f * static_cast<float>(c));
    }
}

void KsTraceWidgetTest::WidthStaysAtZero()
{
    Bound bound;
    bound.widget.SetTraceWidth(0);
    // W chooses the width mode. Minus at width 0 keeps 0; two Pluses give 2 on the trace layers 0
    // to 15, while the detection text layer 32 keeps its width of 1.
    QTest::keyClick(&bound.widget, Qt::Key_W);
    QTest::keyClick(&bound.widget, Qt::Key_Minus);
    QCOMPARE(bound.widget.Context().Layer(0).Pen().width(), 0);
    QTest::keyClick(&bound.widget, Qt::Key_Plus);
    QTest::keyClick(&bound.widget, Qt::Key_Plus);
    for (int layer = 0; layer < 16; ++layer)
        QCOMPARE(bound.widget.Context().Layer(layer).Pen().width(), 2);
    QCOMPARE(bound.widget.Context().Layer(32).Pen().width(), 1);

    // M steps the markers of the first kind, within 0 to 4.
    QTest::keyClick(&bound.widget, Qt::Key_M);
    // Six steps stop at 4 on raw trace 0, while filtered trace 4 keeps marker 0.
    for (int k = 0; k < 6; ++k)
        QTest::keyClick(&bound.widget, Qt::Key_Plus);
    QCOMPARE(bound.widget.Traces()[0]->mMarkerKind, uint16_t{4});
    QCOMPARE(bound.widget.Traces()[4]->mMarkerKind, uint16_t{0});
}

void KsTraceWidgetTest::DigitKeyChannel_data()
{
    QTest::addColumn<quint32>("scanCode");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("channel");
    // A nonzero scan code decides alone: 10 to 18 give channels 1 to 9 and 19 gives 0, whatever
    // the key.
    QTest::newRow("keycode 19 is the 0 key") << 19u << int(Qt::Key_ParenRight) << 0;
    QTest::newRow("keycode 10 is the 1 key") << 10u << int(Qt::Key_Exclam) << 1;
    QTest::newRow("keycode 18 is the 9 key") << 18u << int(Qt::Key_ParenLeft) << 9;
    QTest::newRow("keycode wins over the key") << 12u << int(Qt::Key_7) << 3;
    // Scan codes just outside 10 to 19 name no channel, even with Key_0.
    QTest::newRow("keycode 9 is no digit") << 9u << int(Qt::Key_0) << -1;
    QTest::newRow("keycode 20 is no digit") << 20u << int(Qt::Key_0) << -1;
    // With no scan code only Key_0 to Key_9 count, so shifted symbols and letters give -1.
    QTest::newRow("synthetic Key_0") << 0u << int(Qt::Key_0) << 0;
    QTest::newRow("synthetic Key_9") << 0u << int(Qt::Key_9) << 9;
    QTest::newRow("synthetic letter") << 0u << int(Qt::Key_A) << -1;
    QTest::newRow("synthetic shifted digit") << 0u << int(Qt::Key_Exclam) << -1;
}

void KsTraceWidgetTest::DigitKeyChannel()
{
    QFETCH(quint32, scanCode);
    QFETCH(int, key);
    QFETCH(int, channel);
    QCOMPARE(KsTraceWidget::DigitKeyChannel(scanCode, key), channel);
}

void KsTraceWidgetTest::ShiftTogglesChannels()
{
    KsTraceSensorOptions options;
    options.mChannels = 16;
    Bound bound(options, 8 | 16);
    const auto& traces = bound.widget.Traces();
    // Shift with scan code 19 toggles channel 0, hiding raw trace 0 and filtered trace 16;
    // Shift+Key_0 without a scan code toggles it back.
    SendKey(bound.widget, Qt::Key_ParenRight, Qt::ShiftModifier, 19);
    QVERIFY(!traces[0]->mVisible);
    QVERIFY(!traces[16]->mVisible);
    QVERIFY(traces[1]->mVisible);
    SendKey(bound.widget, Qt::Key_0, Qt::ShiftModifier, 0);
    QVERIFY(traces[0]->mVisible);
    QVERIFY(traces[16]->mVisible);
    SendKey(bound.widget, Qt::Key_Exclam, Qt::ShiftModifier, 10);
    QVERIFY(!traces[1]->mVisible);
    // Shift+F names channel 15, hiding traces 15 and 31.
    SendKey(bound.widget, Qt::Key_F, Qt::ShiftModifier, 0);
    QVERIFY(!traces[15]->mVisible);
    QVERIFY(!traces[31]->mVisible);

    // Eight channels: Shift+F names none of them.
    KsTraceSensorOptions eight;
    eight.mChannels = 8;
    Bound small(eight, 8 | 16);
    // Channel 15 is out of range with eight channels, so nothing changes.
    SendKey(small.widget, Qt::Key_F, Qt::ShiftModifier, 0);
    for (const auto& trace : small.widget.Traces())
        QVERIFY(trace->mVisible);
    // Alt+D hides and Alt+E shows everything.
    QTest::keyClick(&small.widget, Qt::Key_D, Qt::AltModifier);
    for (const auto& trace : small.widget.Traces())
        QVERIFY(!trace->mVisible);
    QTest::keyClick(&small.widget, Qt::Key_E, Qt::AltModifier);
    for (const auto& trace : small.widget.Traces())
        QVERIFY(trace->mVisible);
}

void KsTraceWidgetTest::DetectionTooltipNeedsASmallDistance()
{
    Bound bound;
    // The traces lie at 3000 to 3600, far from the echo's amplitude of 100, so near the mark only
    // the detection can answer.
    bound.fixture.Raw().Publish(FlatFrame(4, 256, 3000, 200));
    bound.fixture.Echoes().Publish({{0, 5.0f, 100.0f}});
    Deliver();
    Paint(bound.widget);
    const auto marks = bound.widget.DrawnDetections();
    QCOMPARE(marks.size(), size_t{1});
    const KsTraceWidget::Detection mark = marks[0];
    // 8 pixels right and 8 below the mark is too far. 6 right and 7 above is close enough, and the
    // tooltip names segment 1 for channel 0.
    QVERIFY(!bound.widget.DetectionToolTip(mark.x + 8, mark.y + 8));
    // Neither a trace point there: no tooltip at all.
    QVERIFY(!bound.widget.CheckToolTip(mark.x + 8, mark.y + 8));
    QVERIFY(bound.widget.DetectionToolTip(mark.x + 6, mark.y - 7));
    QCOMPARE(bound.widget.ToolTip(),
             QStringLiteral("Segment\t1\nDistance\t5.00\nAmplitude\t100.00\nBase\t\t0.0"));

    // Near a trace point: its tooltip.
    const KsTraceWidget::Trace& trace = *bound.widget.Traces()[2];
    const QPointF pixel = trace.mPixelPoints[50];
    // 2 pixels below trace 2's 50th point hits that channel. The hit index modulo 4 gives the
    // channel, and the tooltip numbers it as segment 3.
    const int hit = bound.widget.HitTrace(static_cast<int>(pixel.x()), static_cast<int>(pixel.y()) + 2);
    QCOMPARE(hit % 4, 2);
    QVERIFY(bound.widget.ToolTip().startsWith(QStringLiteral("Segment 3\nX = ")));
    QVERIFY(bound.widget.ToolTip().contains(QStringLiteral("\nY = ")));
}

void KsTraceWidgetTest::RightButtonDragsAChannel()
{
    Bound bound(KsTraceSensorOptions{}, 8 | 16);
    const Frame frame = FlatFrame(4, 256, 1000, 1000);
    bound.fixture.Raw().Publish(frame);
    bound.fixture.Filtered().Publish(frame);
    Deliver();
    Paint(bound.widget);
    const TxGrafContext& context = bound.widget.Context();

    // Outside the plot area the graph opens its limit editor.
    SendMouse(bound.widget, QEvent::MouseButtonPress, QPoint(2, context.TopMargin()), Qt::RightButton,
              Qt::RightButton);
    QVERIFY(bound.widget.findChild<QLineEdit*>() != nullptr);
    SendMouse(bound.widget, QEvent::MouseButtonPress, QPoint(400, 300), Qt::LeftButton, Qt::LeftButton);
    QVERIFY(bound.widget.findChild<QLineEdit*>() == nullptr);
    // A move with no button held clears any drag before the real drag starts.
    SendMouse(bound.widget, QEvent::MouseMove, QPoint(400, 300), Qt::NoButton, Qt::NoButton);

    const QPointF pixel = bound.widget.Traces()[1]->mPixelPoints[100];
    const QPoint press(static_cast<int>(pixel.x()), static_cast<int>(pixel.y()));
    SendMouse(bound.widget, QEvent::MouseButtonPress, press, Qt::RightButton, Qt::RightButton);
    // Dragging 30 pixels up raises trace 1 by 30 / YScale in Y units; its filtered trace 5
    // follows, and trace 0 stays put.
    SendMouse(bound.widget, QEvent::MouseMove, press - QPoint(0, 30), Qt::NoButton, Qt::RightButton);
    const float moved = 30.0f / context.YScale();
    QVERIFY(std::abs(bound.widget.Traces()[1]->mYOffset - moved) < 1e-3f);
    QCOMPARE(bound.widget.Traces()[5]->mYOffset, bound.widget.Traces()[1]->mYOffset);
    QCOMPARE(bound.widget.Traces()[0]->mYOffset, 0.0f);
    // Released: the next moves do not drag.
    SendMouse(bound.widget, QEvent::MouseMove, press - QPoint(0, 60), Qt::NoButton, Qt::NoButton);
    SendMouse(bound.widget, QEvent::MouseMove, press - QPoint(0, 90), Qt::NoButton, Qt::RightButton);
    QVERIFY(std::abs(bound.widget.Traces()[1]->mYOffset - moved) < 1e-3f);
}

// ---- Inputs that used to go past the traces -----------------------------------------------

void KsTraceWidgetTest::ZeroScalesDivideAsOne()
{
    KsTraceSensorOptions options;
    // A scale of 0 acts as 1: the trace keeps its 1000, and the mark's base stays finite.
    options.mRawScale = 0;
    options.mFilteredScale = 0;
    Bound bound(options);
    bound.fixture.Raw().Publish(FlatFrame(4, 256, 1000));
    bound.fixture.Echoes().Publish({{0, 5.0f, 100.0f}});
    Deliver();
    QCOMPARE(bound.widget.Traces()[0]->mPoints.front().y, 1000.0f);
    Paint(bound.widget);
    const auto marks = bound.widget.DrawnDetections();
    QCOMPARE(marks.size(), size_t{1});
    QVERIFY(std::isfinite(marks[0].base));
    QCOMPARE(marks[0].y, static_cast<int>(bound.widget.Context().YToPixel(100.0f)));
}

void KsTraceWidgetTest::ShortTimebaseDelays()
{
    KsTraceSensorOptions options;
    // Two delays for four channels: channels 0 and 1 take them, and channels 2 and 3 start at 0.
    options.mDelays = std::vector<float>{0.5f, 1.0f};
    Bound bound(options);
    bound.fixture.Raw().Publish(FlatFrame(4, 256, 1000, 100));
    bound.fixture.Echoes().Publish({{3, 5.0f, 100.0f}, {1, 5.0f, 100.0f}});
    Deliver();
    QCOMPARE(bound.widget.Traces()[1]->mPoints.front().x, 1.0f);
    QCOMPARE(bound.widget.Traces()[3]->mPoints.front().x, 0.0f);
    Paint(bound.widget);
    const auto marks = bound.widget.DrawnDetections();
    QCOMPARE(marks.size(), size_t{2});
    QCOMPARE(marks[0].x, static_cast<int>(bound.widget.Context().XToPixel(5.0f)));
    // Marks come in the order of the echoes: channel 3 first at 5, then channel 1 at 5 - 1 = 4.
    QCOMPARE(marks[1].x, static_cast<int>(bound.widget.Context().XToPixel(4.0f)));
    const QPointF pixel = bound.widget.Traces()[3]->mPixelPoints[40];
    // A hit on channel 3's 40th point, past the delay list, returns 3.
    QCOMPARE(bound.widget.HitTrace(static_cast<int>(pixel.x()), static_cast<int>(pixel.y())), 3);
}

void KsTraceWidgetTest::OneTraceKind()
{
    KsTraceSensorOptions options;
    // Without filtered samples only four traces exist, one per channel.
    options.mFiltered = false;
    Bound bound(options, 8);
    QCOMPARE(bound.widget.Traces().size(), size_t{4});
    bound.fixture.Raw().Publish(FlatFrame(4, 256, 1000, 100));
    Deliver();
    Paint(bound.widget);
    // Each offset, marker, channel and visibility operation below runs with four traces only and
    // must stay within them.
    bound.widget.AutoSetOffsets(0);
    bound.widget.SetOffsets();
    bound.widget.ResetOffsets();
    bound.widget.SetMarker(2);
    QTest::keyClick(&bound.widget, Qt::Key_Right, Qt::AltModifier);
    SendKey(bound.widget, Qt::Key_Exclam, Qt::ShiftModifier, 10);
    QVERIFY(!bound.widget.Traces()[1]->mVisible);
    bound.widget.SetVisibleChannels({0, 2});
    QVERIFY(!bound.widget.Traces()[3]->mVisible);
    bound.widget.SetVisibleChannels({});
    bound.widget.ResetOffsets();
    bound.widget.ZoomAll();
    Paint(bound.widget);
    const QPointF pixel = bound.widget.Traces()[2]->mPixelPoints[30];
    const QPoint press(static_cast<int>(pixel.x()), static_cast<int>(pixel.y()));
    SendMouse(bound.widget, QEvent::MouseButtonPress, press, Qt::RightButton, Qt::RightButton);
    SendMouse(bound.widget, QEvent::MouseMove, press - QPoint(0, 10), Qt::NoButton, Qt::RightButton);
    // The drag still raises channel 2 after all those calls.
    QVERIFY(bound.widget.Traces()[2]->mYOffset > 0.0f);
    Paint(bound.widget);
}

void KsTraceWidgetTest::BufferWithFewerTraces()
{
    Bound bound;
    bound.fixture.Raw().Publish(FlatFrame(4, 256, 1000, 100));
    Deliver();
    QVERIFY(bound.widget.Traces()[3]->mHasData);
    // The sensor's buffer now holds two traces only.
    bound.fixture.Sensor().GetResultTraces(0)->Init(2, 256);
    bound.fixture.Raw().Publish(FlatFrame(2, 256, 2000));
    Deliver();
    // Channels 0 and 1 take the new frame. Channels 2 and 3 are left without data, and channel 3
    // keeps its earlier 1000 + 3 * 100 = 1300.
    QCOMPARE(bound.widget.Traces()[0]->mPoints.front().y, 2000.0f);
    QVERIFY(bound.widget.Traces()[1]->mHasData);
    QVERIFY(!bound.widget.Traces()[2]->mHasData);
    QVERIFY(!bound.widget.Traces()[3]->mHasData);
    QCOMPARE(bound.widget.Traces()[3]->mPoints.front().y, 1300.0f);
    Paint(bound.widget);
}

void KsTraceWidgetTest::MouseLeftOfATraceAndStepZero()
{
    KsTraceSensorOptions options;
    // Every trace starts at x 5, so x 1 lies left of all of them and hits nothing.
    options.mDelays = std::vector<float>{5.0f, 5.0f, 5.0f, 5.0f};
    Bound bound(options);
    bound.fixture.Raw().Publish(FlatFrame(4, 256, 1000));
    Deliver();
    Paint(bound.widget);
    const TxGrafContext& context = bound.widget.Context();
    const int y = static_cast<int>(context.YToPixel(1000.0f));
    QCOMPARE(bound.widget.HitTrace(static_cast<int>(context.XToPixel(1.0f)), y), -1);
    // All four traces are flat at 1000 and coincide; the hit at x 10 lands on channel 0.
    QCOMPARE(bound.widget.HitTrace(static_cast<int>(context.XToPixel(10.0f)), y) % 4, 0);

    // No step between samples: every point at the start, no index to take.
    KsTraceSensorFixture::SetFloats(*bound.fixture.Sensor().GetProperties(), 0x1009, {0.0f});
    bound.fixture.Raw().Publish(FlatFrame(4, 256, 1000));
    Deliver();
    Paint(bound.widget);
    QCOMPARE(bound.widget.HitTrace(static_cast<int>(context.XToPixel(10.0f)), y), -1);
    QCOMPARE(bound.widget.HitTrace(static_cast<int>(context.XToPixel(1.0f)), y), -1);
    QVERIFY(!bound.widget.CheckToolTip(static_cast<int>(context.XToPixel(5.0f)) + 1, y));
}

void KsTraceWidgetTest::CurrentChannelAfterRebind()
{
    KsTraceSensorOptions sixteen;
    sixteen.mChannels = 16;
    KsTraceSensorFixture large(sixteen);
    KsTraceSensorFixture small;
    large.Raw().Publish(FlatFrame(16, 64, 100, 10));
    small.Raw().Publish(FlatFrame(4, 64, 100, 10));
    // Declared after both fixtures, so it is destroyed before either model it is bound to.
    TestTraceWidget widget;
    widget.resize(800, 600);
    widget.SetFlags(8);
    widget.SetSensor(&large.Model());
    for (int k = 0; k < 10; ++k)
        widget.AutoSetOffsets(+1);
    QCOMPARE(widget.CurrentChannel(), 10u);

    // Rebinding to four channels keeps channel 10 as it is, and so do a new frame and a step of 0.
    // Only the next +1 wraps it to channel 0.
    widget.SetSensor(&small.Model());
    QCOMPARE(widget.CurrentChannel(), 10u);
    widget.StateNewData(8);
    widget.AutoSetOffsets(0);
    QCOMPARE(widget.CurrentChannel(), 10u);
    widget.AutoSetOffsets(+1);
    QCOMPARE(widget.CurrentChannel(), 0u);

    widget.SetSensor(&large.Model());
    for (int k = 0; k < 10; ++k)
        widget.AutoSetOffsets(+1);
    widget.SetSensor(&small.Model());
    // Stepping back from 10 with four channels lands on the last one, 3.
    widget.AutoSetOffsets(-1);
    QCOMPARE(widget.CurrentChannel(), 3u);
    Paint(widget);
    // Unbinds before the fixtures go out of scope, after a paint with four channels and a current
    // channel beyond them.
    widget.SetSensor(nullptr);
}

void KsTraceWidgetTest::MarkerPixmapKeptUntilAChange()
{
    Bound bound;
    bound.fixture.Raw().Publish(FlatFrame(4, 64, 1000, 200));
    Deliver();
    // The marker pixmap is made by the next paint, not by SetMarker: 9 pixels wide at the default
    // width.
    bound.widget.SetMarker(3);
    Paint(bound.widget);
    const QPixmap* marker = bound.widget.Traces()[0]->mMarker.get();
    QVERIFY(marker != nullptr);
    QCOMPARE(marker->width(), 9);
    Paint(bound.widget);
    // A second paint reuses the same pixmap. A width change drops it, and the next paint makes a
    // 13-pixel one.
    QCOMPARE(bound.widget.Traces()[0]->mMarker.get(), marker);
    bound.widget.SetTraceWidth(3);
    QVERIFY(bound.widget.Traces()[0]->mMarker == nullptr);
    Paint(bound.widget);
    QCOMPARE(bound.widget.Traces()[0]->mMarker->width(), 13);
    // ReverseVideo drops the pixmap too, and marker 0 leaves none after a paint.
    bound.widget.ReverseVideo();
    QVERIFY(bound.widget.Traces()[0]->mMarker == nullptr);
    bound.widget.SetMarker(0);
    Paint(bound.widget);
    QVERIFY(bound.widget.Traces()[0]->mMarker == nullptr);
}

// QTEST_MAIN creates the application the widgets need and runs the slots; the moc include is
// needed because the Q_OBJECT class is defined in this file.
QTEST_MAIN(KsTraceWidgetTest)
#include "KsTraceWidgetTest.moc"

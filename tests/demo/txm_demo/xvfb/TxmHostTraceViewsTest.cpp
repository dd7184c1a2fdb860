// The demonstration board's trace display (View > Raw Traces, window 3) and
// echoes graph (View > Echoes Graph, window 9) in the running host on an X
// server, while the simulated engine streams; and the echoes graph over a
// replayed record whose echoes lie at known distances. Each screenshot is
// kept.

#include "HostHarness.h"
#include "KsTracePulse.h"

#include "MainWindow.h"
#include "TxmTxlRecorder.h"

#include "ui/core/KsDockWidget.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsSensorCreator.h"
#include "ui/core/KsSensorUi.h"
#include "ui/core/KsStaticUi.h"
#include "ui/views/KsEchoesGraph.h"
#include "ui/views/KsTraceForm.h"
#include "ui/views/KsTraceWidget.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "core/KsDoubleBuffer.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "device/KsSensor.h"

#include <QAction>
#include <QFontMetrics>
#include <QLocale>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

namespace {

template <typename Predicate>
int CountPixels(const QImage& aImage, const QRect& aRect, Predicate aPredicate)
{
    int count = 0;
    const QRect area = aRect.intersected(aImage.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            count += aPredicate(aImage.pixelColor(x, y)) ? 1 : 0;
    }
    return count;
}

bool Near(const QColor& aColor, QRgb aTarget, int aTolerance)
{
    return std::abs(aColor.red() - qRed(aTarget)) <= aTolerance
           && std::abs(aColor.green() - qGreen(aTarget)) <= aTolerance
           && std::abs(aColor.blue() - qBlue(aTarget)) <= aTolerance;
}

bool IsWhite(const QColor& aColor)
{
    return aColor.red() > 200 && aColor.green() > 200 && aColor.blue() > 200;
}

bool IsGreen(const QColor& aColor)
{
    return aColor.green() > 120 && aColor.red() < 80 && aColor.blue() < 80;
}

QAction* Entry(QWidget* aWindow, const QString& aText)
{
    for (QAction* action : aWindow->findChildren<QAction*>()) {
        if (action->text() == aText)
            return action;
    }
    return nullptr;
}

// The plot area of a graph widget inside the screenshot of its window.
QRect PlotArea(QWidget* aGraph, const TxGrafContext& aContext)
{
    const QRect widget = KestroTest::HostHarness::AreaOf(aGraph);
    return QRect(widget.left() + aContext.LeftMargin() + 1, widget.top() + aContext.TopMargin() + 1,
                 aContext.GraphWidth() - 2, aContext.GraphHeight() - 2);
}

// The demonstration board's device type.
constexpr unsigned kDeviceType = 21;
constexpr unsigned kHFovId = 0x200003;
constexpr unsigned kHChannelCountId = 0x1020;

// A record of the board written by the board's own .txl writer: the
// board's properties, read from the simulator over a connection of its own
// that is closed again, and three frames that hold one valid echo per
// horizontal segment, segment c at aDistances[c] metres (as many as the
// board has segments). The frames are published by hand after the
// connection closed, so nothing of the simulator's stream is in the record.
// The file's path; empty with aError on failure.
QString WriteEchoRecord(const QString& aFolder, uint16_t aPort, std::vector<float>& aDistances, QString& aError)
{
    try {
        std::unique_ptr<KestroDevice::KsSensor> sensor(KsSensorCreator::Create(
            kDeviceType, new KestroConnection::KsConnectionInfoEthernet(
                             KestroTest::HostHarness::sSimulatorAddress, aPort, "engine",
                             KestroConnection::CONNECTION_ETHERNET,
                             KestroConnection::KsConnectionInfoEthernet::TRANSPORT_TCP)));
        sensor->Connect();
        sensor->Disconnect();
        KestroConnection::KsResultEchoes* echoes = sensor->GetResultEchoes();
        // The board hands its frames to a publishing thread of its own; here
        // each frame is published in this thread, and so reaches the writer
        // before the recording stops.
        echoes->SetBuffer(std::make_unique<KestroConnection::KsDoubleBuffer<KestroConnection::EchoBuffer>>());
        uint16_t segments = 0;
        {
            const auto* count = sensor->GetProperties()->GetIntegerProperty(kHChannelCountId);
            auto lock = count->Lock();
            segments = static_cast<uint16_t>(count->Value(0));
        }
        // Two segments at least, to tell neighbouring arcs apart.
        if (segments < 2 || echoes->GetMaxDetections() < segments) {
            aError = QStringLiteral("The board has %1 segments and %2 records")
                         .arg(segments)
                         .arg(echoes->GetMaxDetections());
            return {};
        }
        // From 1.2 m outwards, a different distance for every segment.
        aDistances.resize(segments);
        for (uint16_t c = 0; c < segments; ++c)
            aDistances[c] = 1.2f + 3.0f * static_cast<float>(c) / static_cast<float>(segments);

        TxmTxlRecorder recorder(*sensor, "Echoes at known distances");
        const QString path = QString::fromStdString(recorder.StartRecording(aFolder.toStdString()));
        for (uint32_t frame = 0; frame < 3; ++frame) {
            auto records = echoes->GetEchoes(0).Records();
            for (uint16_t c = 0; c < segments; ++c) {
                KestroConnection::KsEcho& echo = records[c];
                echo = {};
                echo.mDistance = static_cast<int32_t>(std::lround(aDistances[c] * echoes->GetDistanceScale()));
                echo.mAmplitude = 100 * echoes->GetAmplitudeScale();
                echo.mChannelIndex = c;
                echo.mFlags = 1;
            }
            echoes->SetEchoCount(segments);
            echoes->SetTimestamp(frame * 100);
            echoes->Swap();
        }
        recorder.StopRecording();

        aError = QString::fromStdString(recorder.GetError());
        return aError.isEmpty() ? path : QString();
    } catch (const std::exception& error) {
        aError = QString::fromUtf8(error.what());
        return {};
    }
}

} // namespace

class TxmHostTraceViewsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void RawTracesWindow();
    void RawTracesLabelsAtTheOpeningSize();
    void EchoesGraphWindow();
    void EchoesGraphOfReplayedRecord();

private:
    KsDockWidget* Open(const QString& aAction, unsigned aWindowId);

    std::unique_ptr<KestroTest::HostHarness> mHarness;
};

void TxmHostTraceViewsTest::initTestCase()
{
    if (!KestroTest::HostHarness::HasScreen())
        QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    mHarness = std::make_unique<KestroTest::HostHarness>();
    QVERIFY2(mHarness->Start(), qPrintable(mHarness->Error()));
}

void TxmHostTraceViewsTest::cleanupTestCase()
{
    mHarness.reset();
}

void TxmHostTraceViewsTest::cleanup()
{
    if (mHarness)
        QVERIFY2(mHarness->FinishCase(), qPrintable(mHarness->Error()));
}

KsDockWidget* TxmHostTraceViewsTest::Open(const QString& aAction, unsigned aWindowId)
{
    return mHarness->ConnectAndOpenWindow(aAction, aWindowId, QSize(720, 560));
}

void TxmHostTraceViewsTest::RawTracesWindow()
{
    auto* window = qobject_cast<KsTraceForm*>(Open(QStringLiteral("Raw Traces"), 3));
    QVERIFY2(window != nullptr, qPrintable(mHarness->Error()));
    QCOMPARE(window->Flags(), 8u);
    KsTraceWidget* traces = window->TraceWidget();
    QVERIFY(traces->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!traces->LimitsPending() && traces->Traces()[0]->mHasData
                                 && traces->Traces()[1]->mHasData,
                             10000);
    // The operator keeps the first two channels, separates them (their
    // echoes, and so their pulses, lie a centimetre apart) and thickens the
    // traces.
    traces->SetVisibleChannels({0, 1});
    QAction* separate = Entry(window, QStringLiteral("Separate Traces\tAlt-A"));
    QVERIFY(separate != nullptr);
    separate->trigger();
    QAction* wider = Entry(window, QStringLiteral("Increase Trace Width\tW+"));
    QVERIFY(wider != nullptr);
    wider->trigger();
    wider->trigger();
    QTest::qWait(300);

    // The first two channels' colours, and the labels of valid echoes near
    // the pulses (white on black): each channel's highest point is its pulse,
    // within a sample step of its echo's distance.
    QImage first = mHarness->Screenshot(window, QStringLiteral("txm-demo-raw-traces"));
    const QRect plot = PlotArea(traces, traces->Context());
    QVERIFY(KestroTest::HostHarness::IsDrawn(first, plot, 200));
    QVERIFY(CountPixels(first, plot, [](const QColor& aColor) { return Near(aColor, 0xff4a69ff, 40); }) > 20);
    QVERIFY(CountPixels(first, plot, [](const QColor& aColor) { return Near(aColor, 0xffff0000, 40); }) > 20);
    const QPoint origin = KestroTest::HostHarness::AreaOf(traces).topLeft();
    int labelled = 0;
    for (const auto& mark : traces->DrawnDetections()) {
        if (!mark.valid)
            continue;
        const QRect label(origin.x() + mark.x - 8, origin.y() + mark.y - 18, 40, 12);
        labelled += CountPixels(first, label, IsWhite) > 0 ? 1 : 0;
    }
    QVERIFY(labelled > 0);
    const float step = [this] {
        const auto* property = std::as_const(*mHarness->Sensor()).GetFloatProperty(0x1009);
        auto lock = property->Lock();
        return property->Value(0);
    }();
    for (const auto& mark : traces->DrawnDetections()) {
        const auto& points = traces->Traces().at(static_cast<size_t>(mark.channel))->mPoints;
        QVERIFY(!points.empty());
        const QString offEcho = KsPulseOffEcho(mark, KsTracePeak(points), step);
        QVERIFY2(offEcho.isEmpty(), qPrintable(offEcho));
    }

    // The picture follows the frames. The simulated waveforms are the same
    // every frame and the echoes move by a millimetre a frame, often less
    // than a pixel, so the marks' distances tell a repaint with a later frame.
    const auto distances = [traces] {
        std::vector<float> values;
        for (const auto& mark : traces->DrawnDetections())
            values.push_back(mark.distance);
        return values;
    };
    const std::vector<float> firstDistances = distances();
    QVERIFY(!firstDistances.empty());
    QTRY_VERIFY_WITH_TIMEOUT(distances() != firstDistances, 10000);
    const QImage later = mHarness->Screenshot(window, QStringLiteral("txm-demo-raw-traces-later"));
    QVERIFY(KestroTest::HostHarness::IsDrawn(later, plot, 200));

    // Invert Colors: the plot turns white.
    QAction* invert = Entry(window, QStringLiteral("Invert Colors"));
    QVERIFY(invert != nullptr);
    invert->trigger();
    QTest::qWait(300);
    const QImage inverted = mHarness->Screenshot(window, QStringLiteral("txm-demo-raw-traces-inverted"));
    QVERIFY(CountPixels(inverted, plot, IsWhite) > plot.width() * plot.height() / 2);
}

// As a new user sees it: the window at the size it opens with, every
// channel's traces drawn over each other with their echoes' labels; then the
// first two channels alone, whose echoes lie a centimetre apart, well within
// a pixel at this size. Every valid echo's label is written at its own mark
// (its baseline from 8 pixels left of and 6 above it), over the labels of the
// echoes close to it; no label is moved elsewhere.
void TxmHostTraceViewsTest::RawTracesLabelsAtTheOpeningSize()
{
    // 500 x 500: the size the trace display opens with.
    auto* window = qobject_cast<KsTraceForm*>(
        mHarness->ConnectAndOpenWindow(QStringLiteral("Raw Traces"), 3, QSize(500, 500)));
    QVERIFY2(window != nullptr, qPrintable(mHarness->Error()));
    KsTraceWidget* traces = window->TraceWidget();
    QTRY_VERIFY_WITH_TIMEOUT(!traces->LimitsPending() && traces->Traces()[0]->mHasData, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(traces->DrawnDetections().size() > 1, 10000);
    const QImage shot = mHarness->Screenshot(window, QStringLiteral("txm-demo-raw-traces-opening-size"));
    QVERIFY(KestroTest::HostHarness::IsDrawn(shot, PlotArea(traces, traces->Context()), 200));

    // The marks of one paint and its picture, with valid echoes on both
    // channels (their traces blue and red: only labels are white).
    traces->SetVisibleChannels({0, 1});
    QImage drawn;
    std::vector<KsTraceWidget::Detection> marks;
    const auto bothLabelled = [&] {
        bool first = false;
        bool second = false;
        for (const auto& mark : marks) {
            first = first || (mark.valid && mark.channel == 0);
            second = second || (mark.valid && mark.channel == 1);
        }
        return first && second;
    };
    QTRY_VERIFY_WITH_TIMEOUT((drawn = traces->grab().toImage(), marks = traces->DrawnDetections(), bothLabelled()),
                             10000);
    const TxGrafContext& context = traces->Context();
    const QRect plot(context.LeftMargin() + 1, context.TopMargin() + 1, context.GraphWidth() - 2,
                     context.GraphHeight() - 2);
    const QFontMetrics metrics(*context.Layer(KsTraceWidget::sDetectionTextLayer).Font(), traces);
    const QLocale locale;
    std::vector<QRect> boxes;
    for (const auto& mark : marks) {
        if (!mark.valid)
            continue;
        const QString text = locale.toString(mark.distance, 'f', 3);
        // The label's ink, and where its first digit stands.
        boxes.push_back(metrics.boundingRect(text).translated(mark.x - 8, mark.y - 6).adjusted(-1, -1, 1, 1));
        const QRect start(mark.x - 8, mark.y - 6 - metrics.ascent(), metrics.horizontalAdvance(text.left(1)),
                          metrics.ascent());
        QVERIFY2(CountPixels(drawn, start, IsWhite) > 0,
                 qPrintable(QStringLiteral("no label at the mark of %1 (%2, %3)").arg(mark.distance).arg(mark.x).arg(mark.y)));
    }
    int elsewhere = 0;
    for (int y = plot.top(); y <= plot.bottom(); ++y) {
        for (int x = plot.left(); x <= plot.right(); ++x) {
            const bool inLabel = std::any_of(boxes.begin(), boxes.end(), [x, y](const QRect& aBox) { return aBox.contains(x, y); });
            elsewhere += !inLabel && IsWhite(drawn.pixelColor(x, y)) ? 1 : 0;
        }
    }
    QCOMPARE(elsewhere, 0);
    // The two channels on the screen as well.
    traces->repaint();
    mHarness->Screenshot(window, QStringLiteral("txm-demo-raw-traces-close-echoes"));
}

void TxmHostTraceViewsTest::EchoesGraphWindow()
{
    KsDockWidget* window = Open(QStringLiteral("Echoes Graph"), 9);
    QVERIFY2(window != nullptr, qPrintable(mHarness->Error()));
    QCOMPARE(window->PermanentId(), 9u);
    auto* graph = window->findChild<KsEchoesGraph*>();
    QVERIFY(graph != nullptr);
    QVERIFY(graph->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!graph->DrawnEchoes().empty(), 10000);
    QTest::qWait(300);

    const QImage shot = mHarness->Screenshot(window, QStringLiteral("txm-demo-echoes-graph"));
    const TxGrafContext& context = graph->Context();
    const QRect plot = PlotArea(graph, context);
    QVERIFY(KestroTest::HostHarness::IsDrawn(shot, plot, 100));
    // White rays leave the sensor's pixel (the bottom middle of the plot).
    const QPoint origin = KestroTest::HostHarness::AreaOf(graph).topLeft();
    const QPoint sensor(origin.x() + static_cast<int>(context.XToPixel(0.0f)),
                        origin.y() + static_cast<int>(context.YToPixel(0.0f)));
    QVERIFY(CountPixels(shot, QRect(sensor - QPoint(30, 30), QSize(61, 30)), IsWhite) > 10);
    // Green arcs at the echoes.
    QVERIFY(CountPixels(shot, plot, IsGreen) > 10);
}

void TxmHostTraceViewsTest::EchoesGraphOfReplayedRecord()
{
    std::vector<float> distances;
    QString error;
    const QString path = WriteEchoRecord(mHarness->Folder(), mHarness->SimulatorTcpPort(), distances, error);
    QVERIFY2(!path.isEmpty(), qPrintable(error));
    const auto segments = static_cast<unsigned>(distances.size());

    mHarness->DropFile(path);
    KsSensorBase* sensor = mHarness->Sensor();
    QVERIFY2(sensor != nullptr, qPrintable(path));
    QVERIFY(!sensor->IsLive());
    QCOMPARE(sensor->HChannelCount(), segments);
    KsDockWidget* window = mHarness->OpenWindow(QStringLiteral("Echoes Graph"), 9, QSize(720, 560));
    QVERIFY2(window != nullptr, qPrintable(mHarness->Error()));
    auto* graph = window->findChild<KsEchoesGraph*>();
    QVERIFY(graph != nullptr);
    QTRY_VERIFY2_WITH_TIMEOUT(graph->DrawnEchoes().size() == segments,
                              qPrintable(QStringLiteral("%1 echoes drawn, %2 segments, %3 in the frame")
                                             .arg(graph->DrawnEchoes().size())
                                             .arg(segments)
                                             .arg(sensor->GetSDKSensor()->GetResultEchoes()->GetEchoCount(1))),
                              10000);
    // The graph's own records: every segment once, at its distance.
    for (const auto& echo : graph->DrawnEchoes()) {
        QVERIFY(echo.segment < segments);
        QVERIFY2(std::abs(echo.distance - distances[echo.segment]) < 0.001f,
                 qPrintable(QStringLiteral("segment %1 at %2 m").arg(echo.segment).arg(echo.distance)));
    }
    QTest::qWait(300);

    const QImage shot = mHarness->Screenshot(window, QStringLiteral("txm-demo-echoes-graph-replay"));
    const TxGrafContext& context = graph->Context();
    const QRect plot = PlotArea(graph, context);
    const QPoint origin = KestroTest::HostHarness::AreaOf(graph).topLeft();

    // The fan as the graph lays it out: the sensor at the origin looking
    // along +y, segment c between the directions of boundaries c and c + 1,
    // boundary i turned by (n / 2 - i) steps from the axis.
    float fov = 0.0f;
    {
        const auto* property = std::as_const(*sensor).GetFloatProperty(kHFovId);
        auto lock = property->Lock();
        fov = property->Value(0);
    }
    const double step = fov * std::numbers::pi / 180.0 / segments;
    const double scale = std::min(context.XScale(), context.YScale());
    // Two and a half pixels of slack across and along an arc (its box lies
    // on whole pixels, its pen is smoothed), while neighbouring arcs lie
    // further apart than twice that.
    const double slack = 2.5;
    QVERIFY2((distances[1] - distances[0]) * scale > 2.0 * slack, qPrintable(QString::number(scale)));
    // Every green pixel lies on the arc of the segment its direction falls
    // in (or of the neighbour, right at a boundary); every segment has some.
    std::vector<int> onArc(segments, 0);
    int green = 0;
    int astray = 0;
    QString firstAstray;
    for (int y = plot.top(); y <= plot.bottom(); ++y) {
        for (int x = plot.left(); x <= plot.right(); ++x) {
            if (!IsGreen(shot.pixelColor(x, y)))
                continue;
            ++green;
            const double wx = context.PixelToX(x - origin.x());
            const double wy = context.PixelToY(y - origin.y());
            const double radius = std::hypot(wx, wy);
            // Boundaries from the left edge (0) to the right one (n).
            const double position = (std::numbers::pi / 2.0 - std::atan2(wy, wx)) / step + segments / 2.0;
            const int segment = static_cast<int>(std::floor(position));
            const double across = slack / scale;
            const double along = slack / (scale * std::max(radius, 1e-3) * step);
            bool matched = false;
            for (int candidate = segment - 1; candidate <= segment + 1 && !matched; ++candidate) {
                if (candidate < 0 || candidate >= static_cast<int>(segments))
                    continue;
                const bool inside = position >= candidate - along && position <= candidate + 1 + along;
                if (inside && std::abs(radius - distances[candidate]) <= across) {
                    matched = true;
                    if (candidate == segment)
                        ++onArc[candidate];
                }
            }
            if (!matched && astray++ == 0)
                firstAstray = QStringLiteral("(%1, %2): %3 m, boundary position %4").arg(x).arg(y).arg(radius).arg(position);
        }
    }
    QVERIFY2(green > static_cast<int>(segments), qPrintable(QString::number(green)));
    QVERIFY2(astray == 0, qPrintable(QStringLiteral("%1 green pixels off the arcs, first ").arg(astray) + firstAstray));
    for (unsigned c = 0; c < segments; ++c)
        QVERIFY2(onArc[c] > 0, qPrintable(QStringLiteral("no arc in segment %1 at %2 m").arg(c).arg(distances[c])));
}

QTEST_MAIN(TxmHostTraceViewsTest)
#include "TxmHostTraceViewsTest.moc"

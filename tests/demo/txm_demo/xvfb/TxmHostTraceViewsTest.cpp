// The demonstration board's trace display (View > Raw Traces, window 3) and
// echoes graph (View > Echoes Graph, window 9) in the running host on an X
// server, while the simulated engine streams. Each screenshot is kept.

#include "HostHarness.h"

#include "MainWindow.h"

#include "ui/core/KsDockWidget.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsSensorUi.h"
#include "ui/core/KsStaticUi.h"
#include "ui/views/KsEchoesGraph.h"
#include "ui/views/KsTraceForm.h"
#include "ui/views/KsTraceWidget.h"

#include <QAction>
#include <QtTest>

#include <memory>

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

} // namespace

class TxmHostTraceViewsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void RawTracesWindow();
    void EchoesGraphWindow();

private:
    KsDockWidget* Open(const QString& aAction, unsigned aWindowId);

    std::unique_ptr<KestroTest::HostHarness> mHarness;
};

void TxmHostTraceViewsTest::initTestCase()
{
    if (!KestroTest::HostHarness::HasScreen())
        QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    mHarness = std::make_unique<KestroTest::HostHarness>();
    QVERIFY2(mHarness->StartSimulator(), qPrintable(mHarness->Error()));
    QVERIFY2(mHarness->StartHost() != nullptr, qPrintable(mHarness->Error()));
}

void TxmHostTraceViewsTest::cleanupTestCase()
{
    mHarness.reset();
}

void TxmHostTraceViewsTest::cleanup()
{
    if (mHarness && KsStaticUi::Ui() != nullptr)
        QVERIFY2(mHarness->Disconnect(), qPrintable(mHarness->Error()));
    if (mHarness)
        QCOMPARE(mHarness->Answerer().Unexpected(), 0);
}

KsDockWidget* TxmHostTraceViewsTest::Open(const QString& aAction, unsigned aWindowId)
{
    KsSensorUi* ui = mHarness->ConnectDemoSensor();
    if (ui == nullptr || !mHarness->WaitForFrames())
        return nullptr;
    QAction* action = mHarness->FindAction(QStringLiteral("View"), aAction);
    if (action == nullptr)
        return nullptr;
    action->trigger();
    KsDockWidget* window = ui->GetWindowUi(aWindowId);
    if (window != nullptr) {
        window->resize(720, 560);
        QTest::qWaitForWindowExposed(window);
    }
    return window;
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
    // The operator keeps the first two channels and thickens the traces.
    traces->SetVisibleChannels({0, 1});
    QAction* wider = Entry(window, QStringLiteral("Increase Trace Width\tW+"));
    QVERIFY(wider != nullptr);
    wider->trigger();
    wider->trigger();
    QTest::qWait(300);

    // The first two channels' colours, and the labels of valid echoes near
    // the pulses (white on black).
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

    // The picture follows the frames.
    QImage later;
    QTRY_VERIFY_WITH_TIMEOUT((later = mHarness->Screenshot(window, QStringLiteral("txm-demo-raw-traces-later")),
                              later.copy(plot) != first.copy(plot)),
                             10000);

    // Invert Colors: the plot turns white.
    QAction* invert = Entry(window, QStringLiteral("Invert Colors"));
    QVERIFY(invert != nullptr);
    invert->trigger();
    QTest::qWait(300);
    const QImage inverted = mHarness->Screenshot(window, QStringLiteral("txm-demo-raw-traces-inverted"));
    QVERIFY(CountPixels(inverted, plot, IsWhite) > plot.width() * plot.height() / 2);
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

QTEST_MAIN(TxmHostTraceViewsTest)
#include "TxmHostTraceViewsTest.moc"

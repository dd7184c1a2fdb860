// The two views the demonstration board's controller opens, live against the
// simulated engine: the trace display of the board's raw waveforms (View >
// Raw Traces) and the echoes graph (View > Echoes Graph).

#include "TxmDemoSensor.h"
#include "TxmDemoSensorUi.h"
#include "TxmEchoesGraphForm.h"

#include "KsEngineModelFixture.h"
#include "KsTestHost.h"
#include "KsTracePulse.h"
#include "KsTraceSensorFixture.h"
#include "SettingsIsolation.h"

#include "ui/core/KsStaticUi.h"
#include "ui/core/KsUnits.h"
#include "ui/views/KsEchoesGraph.h"
#include "ui/views/KsTraceForm.h"
#include "ui/views/KsTraceWidget.h"

#include "errorlog/TxErrorLogForm.h"

#include "core/KsBuffer.h"
#include "core/KsFloatProperty.h"
#include "device/KsEngineSensor.h"
#include "device/KsKestroEngine.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensor.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace {

// Notes the thread of every frame of the traces.
class FrameWatcher : public KestroCore::KsObject
{
public:
    explicit FrameWatcher(KestroConnection::KsPrvResultTraces& aTraces)
        : mTraces(aTraces)
    {
        mTraces.ConnectSignal(this, NEW_DATA);
    }
    ~FrameWatcher() override { mTraces.DisconnectSignal(this, NEW_DATA); }
    void Callback(KsObject*, SIGNALS aSignal, void*) override
    {
        if (aSignal != NEW_DATA)
            return;
        ++mFrames;
        if (std::this_thread::get_id() == mGuiThread)
            ++mInGuiThread;
    }
    std::atomic<int> mFrames{0};
    std::atomic<int> mInGuiThread{0};

private:
    KestroConnection::KsPrvResultTraces& mTraces;
    std::thread::id mGuiThread = std::this_thread::get_id();
};

} // namespace

class TxmTraceViewsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TxErrorLogForm::Init();
        KsUnits::Initialize();
        KsUnits::SetUnit(1, 1);
    }
    void init()
    {
        mHost = std::make_unique<KsTestHost>();
        KsStaticUi::Initialize(mHost.get());
    }
    void cleanup()
    {
        KsStaticUi::Shutdown();
        mHost.reset();
    }

    void ViewsOfTheLiveBoard()
    {
        KsEngineModelFixture engine(20);
        auto sensor = engine.ConnectSensor();
        auto* engineSensor = dynamic_cast<KestroDevice::KsEngineSensor*>(sensor.get());
        QVERIFY(engineSensor != nullptr);
        engineSensor->GetEngine()->StopKeepAlive();
        auto* model = new TxmDemoSensor(std::move(sensor));
        std::unique_ptr<KsSensorUi> ui(model->CreateSensorUi());
        auto* demoUi = dynamic_cast<TxmDemoSensorUi*>(ui.get());
        QVERIFY(demoUi != nullptr);
        ui->Setup();
        // Declared after the controller, which owns the model: it goes first.
        auto* privateSensor = dynamic_cast<KestroDevice::KsPrvSensor*>(model->GetSDKSensor());
        QVERIFY(privateSensor != nullptr);
        auto watcher = std::make_unique<FrameWatcher>(*privateSensor->GetResultTraces(0));

        const auto providers = model->GetTraceProviders();
        QCOMPARE(providers.size(), size_t{2});
        QCOMPARE(providers.at(2), model->GetResultProvider(2));
        // The raw traces are the board's own, from its private engine.
        QVERIFY(providers.at(8) != nullptr);
        QCOMPARE(providers.at(8), model->GetResultProvider(8));
        QCOMPARE(model->GetTraceRange(8), TxmDemoSensor::sRawTraceFullScale);
        QCOMPARE(model->GetTraceRange(16), 0u);

        // View > Raw Traces: the trace display shows the raw traces.
        QCOMPARE(demoUi->RawTracesAction()->text(), QStringLiteral("Raw Traces"));
        demoUi->RawTracesAction()->trigger();
        auto* traceForm = qobject_cast<KsTraceForm*>(ui->GetWindowUi(3));
        QVERIFY(traceForm != nullptr);
        QCOMPARE(traceForm->Flags(), 8u);
        QVERIFY(demoUi->RawTracesAction()->isChecked());
        QVERIFY(model->GetDataMask() & 8u);
        KsTraceWidget* traces = traceForm->TraceWidget();
        QTRY_VERIFY_WITH_TIMEOUT(!traces->Traces().empty() && traces->Traces()[0]->mHasData, 20000);
        QTRY_VERIFY(!traces->LimitsPending());
        // Published by the engine's streamer, never in the GUI thread. The
        // view may show a frame before the watcher (told in whatever order
        // the streamer's observers come) has seen it: wait for the watcher's
        // own frame.
        QTRY_VERIFY_WITH_TIMEOUT(watcher->mFrames.load() > 0, 20000);
        QCOMPARE(watcher->mInGuiThread.load(), 0);
        // Signed samples: the full scale spreads over both sides of zero.
        QCOMPARE(traces->Context().MaxY(),
                 static_cast<float>(static_cast<int64_t>(TxmDemoSensor::sRawTraceFullScale * 1.05) / 2));

        // Each channel's pulse stands where the echo table lists its echo:
        // its highest sample lies within a sample step (0x1009) of the echo's
        // distance, well above the noise floor around it.
        std::vector<KsTraceWidget::Detection> marks;
        QTRY_VERIFY_WITH_TIMEOUT((traces->grab(), marks = traces->DrawnDetections(), !marks.empty()), 20000);
        const float step = [&] {
            auto* property = model->GetFloatProperty(0x1009);
            auto lock = property->Lock();
            return property->Value(0);
        }();
        QVERIFY(step > 0.0f);
        int checked = 0;
        for (const auto& mark : marks) {
            const auto& trace = traces->Traces().at(static_cast<size_t>(mark.channel));
            if (!trace->mHasData || trace->mPoints.empty())
                continue;
            const KsTraceWidget::Point& peak = KsTracePeak(trace->mPoints);
            const QString offEcho = KsPulseOffEcho(mark, peak, step);
            QVERIFY2(offEcho.isEmpty(), qPrintable(offEcho));
            QVERIFY(peak.y > 10 * 200.0f);
            for (const auto& point : trace->mPoints) {
                if (std::abs(point.x - peak.x) > 4 * step)
                    QVERIFY(point.y <= 200.0f);
            }
            ++checked;
        }
        QVERIFY(checked > 0);

        // View > Echoes Graph: window 9 with the graph bound to the board.
        QCOMPARE(demoUi->EchoesGraphAction()->text(), QStringLiteral("Echoes Graph"));
        demoUi->EchoesGraphAction()->trigger();
        auto* graphForm = qobject_cast<TxmEchoesGraphForm*>(ui->GetWindowUi(TxmEchoesGraphForm::sWindowId));
        QVERIFY(graphForm != nullptr);
        QCOMPARE(graphForm->PermanentId(), 9u);
        QCOMPARE(graphForm->windowTitle(), QStringLiteral("Echoes Graph"));
        QVERIFY(demoUi->EchoesGraphAction()->isChecked());
        QCOMPARE(graphForm->Graph()->parentWidget(), static_cast<QWidget*>(graphForm));
        QTRY_VERIFY_WITH_TIMEOUT(!(graphForm->Graph()->grab(), graphForm->Graph()->DrawnEchoes().empty()), 20000);

        // The same actions close them.
        QPointer<KsTraceForm> traceGuard(traceForm);
        QPointer<TxmEchoesGraphForm> graphGuard(graphForm);
        demoUi->RawTracesAction()->trigger();
        demoUi->EchoesGraphAction()->trigger();
        QVERIFY(ui->GetWindowUi(3) == nullptr);
        QVERIFY(ui->GetWindowUi(TxmEchoesGraphForm::sWindowId) == nullptr);
        QTRY_VERIFY(traceGuard.isNull() && graphGuard.isNull());

        model->Disconnect();
        watcher.reset();
        ui.reset();
    }

private:
    KestroTest::SettingsIsolation mSettings;
    std::unique_ptr<KsTestHost> mHost;
};

QTEST_MAIN(TxmTraceViewsTest)
#include "TxmTraceViewsTest.moc"

// The demonstration board's raw traces made up from its echoes, and the two
// views its controller opens: the trace display (View > Raw Traces) and the
// echoes graph (View > Echoes Graph), live against the simulated engine.

#include "TxmDemoSensor.h"
#include "TxmDemoSensorUi.h"
#include "TxmEchoesGraphForm.h"
#include "TxmRawTraces.h"

#include "KsEngineModelFixture.h"
#include "KsTestHost.h"
#include "KsTraceSensorFixture.h"
#include "SettingsIsolation.h"

#include "ui/core/KsStaticUi.h"
#include "ui/core/KsUnits.h"
#include "ui/views/KsEchoesGraph.h"
#include "ui/views/KsTraceForm.h"
#include "ui/views/KsTraceWidget.h"

#include "errorlog/TxErrorLogForm.h"

#include "core/KsBuffer.h"
#include "device/KsEngineSensor.h"
#include "device/KsKestroEngine.h"

#include <QtTest>

#include <atomic>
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

struct Peak
{
    uint32_t mIndex = 0;
    uint16_t mValue = 0;
};

Peak PeakOf(KestroConnection::KsPrvResultTraces& aTraces, uint32_t aTrace)
{
    auto lock = aTraces.GetResultBuffer()->GetReadLock(false);
    const KestroConnection::TraceList* list = aTraces.GetBuffer(1);
    Peak peak;
    for (uint32_t k = 0; k < list->mTraceLength; ++k) {
        if (list->mTraces[aTrace].mSamples[k] > peak.mValue)
            peak = {k, list->mTraces[aTrace].mSamples[k]};
    }
    return peak;
}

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

    void RawTracesFollowTheEchoes()
    {
        KsModelTestSensor sensor;
        auto& properties = *sensor.GetProperties();
        KsMatrixSensorFixture::SetInteger(properties, 0x1020, {4});
        KsMatrixSensorFixture::SetInteger(properties, 0x1021, {1});
        KsTraceSensorFixture::SetFloats(properties, 0x1009, {0.5f});
        KsTestEchoProducer echoes(*sensor.GetResultEchoes());
        TxmRawTraces traces(sensor);
        QCOMPARE(traces.ChannelCount(), 4u);
        FrameWatcher watcher(traces.Traces());

        echoes.Publish({{2, 10.0f, 1000.0f}, {1, 20.0f, 1000.0f, 0}, {7, 10.0f, 1000.0f}, {3, 30.0f, 5.0f}});
        QCOMPARE(watcher.mFrames.load(), 1);
        QCOMPARE(watcher.mInGuiThread.load(), 0);
        QVERIFY(!traces.Traces().IsSigned());
        {
            auto lock = traces.Traces().GetResultBuffer()->GetReadLock(false);
            const KestroConnection::TraceList* list = traces.Traces().GetBuffer(1);
            QCOMPARE(list->mTraceCount, 4u);
            QCOMPARE(list->mTraceLength, TxmRawTraces::sLength);
            for (uint32_t c = 0; c < 4; ++c)
                QVERIFY(list->mTraces[c].mReceived);
        }
        // 10 m at 0.5 m per sample: sample 20, the amplitude above the floor.
        const Peak pulse = PeakOf(traces.Traces(), 2);
        QCOMPARE(pulse.mIndex, 20u);
        QVERIFY(pulse.mValue >= 1000 + TxmRawTraces::sNoiseFloor);
        QVERIFY(pulse.mValue < TxmRawTraces::sFullScale);
        // A small echo still shows, at its least height.
        const Peak small = PeakOf(traces.Traces(), 3);
        QCOMPARE(small.mIndex, 60u);
        QVERIFY(small.mValue >= TxmRawTraces::sSmallestPulse);
        // An invalid echo and the channel beyond the sensor's give nothing.
        QVERIFY(PeakOf(traces.Traces(), 1).mValue < TxmRawTraces::sNoiseFloor + TxmRawTraces::sNoiseSpan);
        QVERIFY(PeakOf(traces.Traces(), 0).mValue < TxmRawTraces::sNoiseFloor + TxmRawTraces::sNoiseSpan);

        // Without a step between samples the frame holds noise only.
        KsTraceSensorFixture::SetFloats(properties, 0x1009, {0.0f});
        echoes.Publish({{2, 10.0f, 1000.0f}});
        QCOMPARE(watcher.mFrames.load(), 2);
        QVERIFY(PeakOf(traces.Traces(), 2).mValue < TxmRawTraces::sNoiseFloor + TxmRawTraces::sNoiseSpan);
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

        const auto providers = model->GetTraceProviders();
        QCOMPARE(providers.size(), size_t{2});
        QCOMPARE(providers.at(2), model->GetResultProvider(2));
        QVERIFY(providers.at(8) != nullptr);
        QCOMPARE(model->GetTraceRange(8), TxmRawTraces::sFullScale);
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
        QCOMPARE(traces->Context().MaxY(), 4300.0f);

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
        ui.reset();
    }

private:
    KestroTest::SettingsIsolation mSettings;
    std::unique_ptr<KsTestHost> mHost;
};

QTEST_MAIN(TxmTraceViewsTest)
#include "TxmTraceViewsTest.moc"

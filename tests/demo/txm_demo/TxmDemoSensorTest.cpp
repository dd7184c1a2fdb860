// The demonstration board's model and controller against the simulated
// engine: the theoretical rate from the engine, frames seen arriving in the
// status bar once the controller is set up, the recorder of each record
// type, and a clean disconnection.

#include "TxmDemoSensor.h"
#include "TxmDemoSensorUi.h"
#include "TxmKjrRecorder.h"
#include "TxmTxlRecorder.h"

#include "KsEngineModelFixture.h"
#include "KsTestHost.h"
#include "SettingsIsolation.h"

#include "ui/core/KsStaticUi.h"
#include "ui/widgets/KsLabel.h"

#include "core/KsFloatProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsEngineSensor.h"
#include "device/KsKestroEngine.h"

#include <QStatusBar>
#include <QTest>

#include <memory>

namespace {

float FloatOf(KsSensorBase& aModel, unsigned aId)
{
    auto* property = aModel.GetUiProperties()->GetFloatProperty(aId);
    auto lock = property->Lock();
    return property->Value(0);
}

} // namespace

class TxmDemoSensorTest : public QObject
{
    Q_OBJECT

private slots:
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

    void LiveBoardStreamsIntoTheStatusBar()
    {
        KsEngineModelFixture engine(20);
        auto sensor = engine.ConnectSensor();
        auto* engineSensor = dynamic_cast<KestroDevice::KsEngineSensor*>(sensor.get());
        QVERIFY(engineSensor != nullptr);
        engineSensor->GetEngine()->StopKeepAlive();
        auto* model = new TxmDemoSensor(std::move(sensor));
        QVERIFY(model->GetConfigFileSignature() != 0);
        QCOMPARE(model->GetSupportedVersion(6), uint16_t{0});

        // The theoretical rate is the engine's frame rate.
        const uint32_t periodUs = engine.Sim().GetLayout(engine.Sim().GetFrameConfig()).mFramePeriod;
        const float expected = 1e6f / float(periodUs);
        QVERIFY(qAbs(FloatOf(*model, 0x200001) - expected) < expected * 0.01f);

        std::unique_ptr<KsSensorUi> ui(model->CreateSensorUi());
        auto* demoUi = dynamic_cast<TxmDemoSensorUi*>(ui.get());
        QVERIFY(demoUi != nullptr);
        ui->Setup();
        KsLabel* label = demoUi->RateLabel();
        QVERIFY(label != nullptr);
        QCOMPARE(label->parentWidget() != nullptr && mHost->statusBar()->isAncestorOf(label), true);
        QVERIFY(model->GetDataMask() & 2u);

        // Frames arrive without any view: the measured rate follows them.
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(FloatOf(*model, 0x500101) - expected) < expected * 0.05f, 20000);
        QTRY_VERIFY(label->text().startsWith(QStringLiteral("Measurement rate:")));

        // One recorder per record type.
        QVERIFY(dynamic_cast<TxmTxlRecorder*>(model->CreateRecorder(0).get()) != nullptr);
        QVERIFY(dynamic_cast<TxmKjrRecorder*>(model->CreateRecorder(1).get()) != nullptr);

        // Disconnect stops the stream, then disconnects.
        model->Disconnect();
        QVERIFY(!model->IsLive());
        QVERIFY(!engineSensor->IsStreaming());
        // The label leaves the status bar with the controller.
        QPointer<KsLabel> watch(label);
        ui.reset();
        QVERIFY(watch.isNull());
    }

private:
    KestroTest::SettingsIsolation mSettings;
    std::unique_ptr<KsTestHost> mHost;
};

QTEST_MAIN(TxmDemoSensorTest)
#include "TxmDemoSensorTest.moc"

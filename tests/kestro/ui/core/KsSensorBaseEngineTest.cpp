#include "KsEngineModelFixture.h"

#include "ui/core/KsKCResultProvider.h"
#include "ui/core/KsResultSubscription.h"

#include "SettingsIsolation.h"

#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "device/KsSensor.h"

#include <QtTest>

#include <memory>

class KsSensorBaseEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<std::exception_ptr>("std::exception_ptr");
        mSettings = std::make_unique<KestroTest::SettingsIsolation>();
    }
    void LiveEngineModel();

private:
    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
};

void KsSensorBaseEngineTest::LiveEngineModel()
{
    KsEngineModelFixture engine;
    auto sensor = engine.ConnectSensor();
    auto* raw = sensor.get();
    KsTestSensorModel model(std::move(sensor));
    QVERIFY(model.IsLive());
    QVERIFY(model.GetResultProvider(2) != nullptr);
    QVERIFY(model.GetResultProvider(1) != nullptr);
    QCOMPARE(model.GetResultProvider(2)->GetSDKProvider(),
             static_cast<KestroConnection::KsResultProvider*>(raw->GetResultEchoes()));

    // The name is the device's 0x22.
    auto* name = raw->GetProperties()->GetTextProperty(0x22);
    QString expected;
    {
        auto lock = name->Lock();
        expected = name->Count() > 0 ? QString::fromStdString(name->Value(0)) : QStringLiteral("No device name");
    }
    QCOMPARE(model.GetSensorName(), expected);

    // Each data-mask change is a request to the engine.
    auto requests = [&] { return engine.Sim().GetEthernetSensor().GetRequestCodes().size(); };
    KsResultSubscription echoes(2);
    KsResultSubscription states(1);
    size_t before = requests();
    model.Subscribe(&echoes);
    QVERIFY(requests() > before);
    QCOMPARE(raw->GetDataMask(), 2u);
    before = requests();
    model.Subscribe(&states);
    QVERIFY(requests() > before);
    QCOMPARE(raw->GetDataMask(), 3u);
    model.Unsubscribe(&echoes);
    QCOMPARE(raw->GetDataMask(), 1u);
    before = requests();
    model.Subscribe(&states); // unchanged mask: nothing sent
    QCOMPARE(requests(), before);
    model.Unsubscribe(&states);
    QCOMPARE(raw->GetDataMask(), 0u);
}

QTEST_MAIN(KsSensorBaseEngineTest)
#include "KsSensorBaseEngineTest.moc"

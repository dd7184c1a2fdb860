// The device state dock: which labels SetSensor builds from the sensor's
// state properties, the running time from the echoes' timestamp, and the
// hooks of sensor-specific subclasses.
#include "KsMatrixSensorFixture.h"
#include "KsTestEchoProducer.h"
#include "KsTestSensorModel.h"

#include "ui/views/KsSystemStateForm.h"
#include "ui/widgets/KsLabel.h"

#include "errorlog/TxErrorLogForm.h"

#include "core/KsFloatProperty.h"
#include "core/KsResultStates.h"

#include "ScopedInstantWaits.h"
#include "SettingsIsolation.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

// A sensor whose states hold the given temperatures (0x1A03; -1 values:
// no property) and processor load (0x500100), with its model and producer.
struct StateSensor
{
    // A negative aTemperatures adds no temperature property, 0 adds one without values, and aLoad
    // adds the load property holding 42.
    StateSensor(int aTemperatures, bool aLoad)
    {
        auto sensor = std::make_unique<KsModelTestSensor>();
        KsMatrixSensorFixture::SetInteger(*sensor->GetProperties(), 0x1020, {4});
        KsMatrixSensorFixture::SetInteger(*sensor->GetProperties(), 0x1021, {1});
        auto& states = sensor->GetResultStates()->GetProperties();
        if (aTemperatures >= 0) {
            auto* temperatures = new KestroCore::KsFloatProperty(KestroCore::KsProperty::CAT_INFO, 0, 0x1A03, 0, 4,
                                                                 0, 1, "Temperatures");
            // The lock is held while the count and values are forced, and through AddProperty
            // until the block ends.
            auto lock = temperatures->Lock();
            temperatures->SetCount(static_cast<size_t>(aTemperatures));
            for (int k = 0; k < aTemperatures; ++k)
                temperatures->ForceValue(static_cast<size_t>(k), 30.0f + static_cast<float>(k));
            states.AddProperty(temperatures);
        }
        if (aLoad) {
            auto* load =
                new KestroCore::KsFloatProperty(KestroCore::KsProperty::CAT_INFO, 0, 0x500100, 0, 4, 0, 1, "Load");
            auto lock = load->Lock();
            load->ForceValue(0, 42.0f);
            states.AddProperty(load);
        }
        // Built from the sensor's echoes before the sensor is moved into the model, after which
        // the local pointer is null.
        producer = std::make_unique<KsTestEchoProducer>(*sensor->GetResultEchoes());
        model = std::make_unique<KsTestSensorModel>(std::move(sensor));
    }
    std::unique_ptr<KsTestEchoProducer> producer;
    std::unique_ptr<KsTestSensorModel> model;
};

class InformationForm : public KsSystemStateForm
{
public:
    using KsSystemStateForm::KsSystemStateForm;
    int mHookCalls = 0;
    int mTimersAtHook = 0;

protected:
    // Records the size of the timers layout when the hook runs, to show it runs after the common
    // labels are added.
    void SetupDeviceInformation() override
    {
        ++mHookCalls;
        mTimersAtHook = TimersLayout()->count();
        AddWidget(new QLabel(QStringLiteral("Serial 17")));
    }
};

} // namespace

class KsSystemStateFormTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void Labels_data();
    void Labels();
    void RunningTime();
    void SubclassHook();

private:
    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
    std::unique_ptr<KestroTest::ScopedInstantWaits> mWaits;
};

void KsSystemStateFormTest::initTestCase()
{
    // Label text such as the load value is compared in C locale.
    QLocale::setDefault(QLocale::c());
    mSettings = std::make_unique<KestroTest::SettingsIsolation>();
    mWaits = std::make_unique<KestroTest::ScopedInstantWaits>();
    TxErrorLogForm::Init();
}

void KsSystemStateFormTest::Labels_data()
{
    QTest::addColumn<int>("temperatures");
    QTest::addColumn<bool>("load");
    QTest::addColumn<int>("valueLabels");
    QTest::addColumn<int>("timerLabels");
    // The model always has the measured refresh rate (0x500101).
    QTest::newRow("no temperatures, no load") << -1 << false << 0 << 2;
    // A property whose count is 0 yields no labels either.
    QTest::newRow("temperatures without values") << 0 << false << 0 << 2;
    // Two values give two labels, and the load adds a third timer label.
    QTest::newRow("two temperatures and the load") << 2 << true << 2 << 3;
}

void KsSystemStateFormTest::Labels()
{
    QFETCH(int, temperatures);
    QFETCH(bool, load);
    QFETCH(int, valueLabels);
    QFETCH(int, timerLabels);
    StateSensor sensor(temperatures, load);
    KsSystemStateForm form(nullptr);
    QCOMPARE(form.PermanentId(), 1u);
    QCOMPARE(form.windowTitle(), QStringLiteral("Device State"));
    // Labels are counted right after SetSensor with no events processed, so SetSensor builds them
    // directly.
    form.SetSensor(sensor.model.get());
    QCOMPARE(form.findChild<QGroupBox*>(QStringLiteral("GBTemperature"))->findChildren<KsLabel*>().size(),
             valueLabels);
    // Labels plus the stretch at the end.
    QCOMPARE(form.TimersLayout()->count(), timerLabels + 1);
    // The running time label always comes first in the timers layout.
    QCOMPARE(form.TimersLayout()->itemAt(0)->widget(), form.RunningTimeLabel());
    QCOMPARE(form.findChild<KsLabel*>(QStringLiteral("ProcessorLoad")) != nullptr, load);
    if (load)
        QVERIFY(form.findChild<KsLabel*>(QStringLiteral("ProcessorLoad"))->text().contains(QStringLiteral("42")));
    if (valueLabels > 0)
        QCOMPARE(form.TemperatureLayout()->rowStretch(form.TemperatureLayout()->rowCount() - 1), 100);
    // SetSensor leaves bit 0 of the model's data mask set.
    QVERIFY(sensor.model->GetDataMask() & 1u);
}

void KsSystemStateFormTest::RunningTime()
{
    StateSensor sensor(1, false);
    KsSystemStateForm form(nullptr);
    form.SetSensor(sensor.model.get());
    // Empty until echoes are published.
    QVERIFY(form.RunningTimeLabel()->text().isEmpty());
    // One day, one hour, one minute and one second.
    sensor.producer->Publish({{0, 1.0f, 1.0f, 1}}, std::nullopt, 90061000u);
    QTRY_COMPARE(form.RunningTimeLabel()->text(), QStringLiteral("1 01:01:01"));
    // A publish without echoes still carries a timestamp and updates the label; 1000 ms later it
    // reads :02.
    sensor.producer->Publish({}, std::nullopt, 90062000u);
    QTRY_COMPARE(form.RunningTimeLabel()->text(), QStringLiteral("1 01:01:02"));
}

void KsSystemStateFormTest::SubclassHook()
{
    // With one temperature and the load, the common timer labels are running time, refresh rate
    // and load, which is the 3 the hook must see.
    StateSensor sensor(1, true);
    InformationForm form(nullptr);
    form.SetSensor(sensor.model.get());
    QCOMPARE(form.mHookCalls, 1);
    // Called after the common labels, before the stretch.
    QCOMPARE(form.mTimersAtHook, 3);
    QLabel* serial = nullptr;
    // Found by text, since the subclass gives the label no object name.
    for (QLabel* label : form.findChildren<QLabel*>())
        if (label->text() == QStringLiteral("Serial 17"))
            serial = label;
    QVERIFY(serial != nullptr);
    // AddWidget must have placed the label inside the form, not left it without a parent.
    QVERIFY(serial->isVisibleTo(&form) || serial->parentWidget() != nullptr);
}

QTEST_MAIN(KsSystemStateFormTest)
#include "KsSystemStateFormTest.moc"

/*
 * Qt Test suite for the sensor model base class, driven through KsTestSensorModel wrapping a
 * KsModelTestSensor that counts reads, records each data mask it is sent and can be made to fail.
 * The anonymous-namespace helpers lock a UI property before reading or writing it. They cover the
 * measured rate, the channel counts and the detection filter. initTestCase creates the settings
 * isolation and the wait recorder once for the whole run, while init clears the static failure
 * switch before every test. Several tests compare the static counters
 * KsModelTestSensor::sDestroyed and ScopedInstantWaits::Calls with values taken earlier, so they
 * check differences rather than absolute values.
 */
#include "KsTestSensorModel.h"

#include "ui/core/KsColorCondition.h"
#include "ui/core/KsKCProperty.h"
#include "ui/core/KsKCResultProvider.h"
#include "ui/core/KsResultSubscription.h"
#include "ui/core/KsSDKToKCCallback.h"

#include "ScopedInstantWaits.h"
#include "SettingsIsolation.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultStates.h"
#include "core/KsTextProperty.h"
#include "private/KsPrvResultTraces.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <stdexcept>
#include <thread>

namespace {

// Moves the sensor into a new model, so a constructor that throws leaves the caller without the
// sensor; FailingStepDestroysOwnedSensorOnce relies on that.
std::unique_ptr<KsTestSensorModel> MakeModel(std::unique_ptr<KsModelTestSensor> aSensor)
{
    return std::make_unique<KsTestSensorModel>(std::move(aSensor));
}

// Reads element 0 of the float UI property 0x500101, whose display name WrappersAndDisplay checks
// as "Measurement rate:"; the lock is held until after the read.
float RateOf(KsSensorBase& aModel)
{
    auto* property = aModel.GetUiProperties()->GetFloatProperty(0x500101);
    auto lock = property->Lock();
    return property->Value(0);
}

// Forces the integer properties 0x1020 and 0x1021 to the given horizontal and vertical counts,
// which the channel index methods divide by.
void SetChannels(KsSensorBase& aModel, int64_t aH, int64_t aV)
{
    for (auto [id, value] : {std::pair<unsigned, int64_t>{0x1020, aH}, {0x1021, aV}}) {
        auto* property = aModel.GetIntProperty(id);
        auto lock = property->Lock();
        property->ForceValue(0, value);
    }
}

// Writes the bit field 0x180A and the boolean 0x180B that DetectionFlagsFilter reads.
void SetFilter(KsSensorBase& aModel, uint64_t aMask, bool aEnabled)
{
    auto* mask = aModel.GetUiProperties()->GetBitFieldProperty(0x180A);
    {
        auto lock = mask->Lock();
        mask->SetValue(0, aMask);
    }
    auto* enabled = aModel.GetUiProperties()->GetBoolProperty(0x180B);
    auto lock = enabled->Lock();
    enabled->SetValue(0, aEnabled);
}

} // namespace

// Lets QFETCH and addColumn carry std::vector<unsigned> columns in the data-driven tests.
Q_DECLARE_METATYPE(std::vector<unsigned>)

class KsSensorBaseTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void ResultProviderRefusesNull();
    void ResultProviderForwardsNewData();
    void SubscriptionMaskRules_data();
    void SubscriptionMaskRules();
    void AttachedSubscriptionWaitsOnDestruction();

    void LiveConstructionReadsTheDevice();
    void SensorWithoutConnectionIsNotRead();
    void ResultProvidersFollowTraces_data();
    void ResultProvidersFollowTraces();
    void MaxAmplitude_data();
    void MaxAmplitude();
    void FailingStepDestroysOwnedSensorOnce();
    void WrappersAndDisplay();
    void ModifiedPropertiesIgnoreFeatureFour();
    void SensorNameAndBaseBehaviours();
    void DisconnectionFromAnotherThread();
    void StatusPollFailureArrivesQueued();

    void SubscriptionsCombineMasks();
    void SameSubscriptionTwiceAndUnknownUnsubscribe();
    void ReplayedSensorNeverGetsDataMask();
    void RefusedDataMaskIsSentAgain();

    void MeasuredRate_data();
    void MeasuredRate();
    void MeasuredRateFromNewData();
    void DetectionFlagsFilter_data();
    void DetectionFlagsFilter();
    void FlagToText();
    void Channels_data();
    void Channels();

    void qobjectCasts();

private:
    // Kept alive from initTestCase to the end of the run, so every test runs with the same
    // isolated settings.
    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
    // Records each wait call and its requested duration; AttachedSubscriptionWaitsOnDestruction
    // reads these counters.
    std::unique_ptr<KestroTest::ScopedInstantWaits> mWaits;
};

void KsSensorBaseTest::initTestCase()
{
    // Queued connections need their argument types registered with Qt's meta-type system;
    // StatusPollFailureArrivesQueued emits an exception through such a path.
    qRegisterMetaType<std::exception_ptr>("std::exception_ptr");
    mSettings = std::make_unique<KestroTest::SettingsIsolation>();
    mWaits = std::make_unique<KestroTest::ScopedInstantWaits>();
}

void KsSensorBaseTest::init()
{
    // Clears the static switch before every test, so a test that stops inside
    // FailingStepDestroysOwnedSensorOnce cannot leave later models failing.
    KsTestSensorModel::sFailAfterBase = false;
}

void KsSensorBaseTest::ResultProviderRefusesNull()
{
    try {
        KsKCResultProvider provider(nullptr);
        QFAIL("no exception");
    } catch (const std::runtime_error& e) {
        // The exact message is compared, not only the exception type.
        QCOMPARE(QString::fromStdString(e.what()), QStringLiteral("Invalid provider"));
    }
}

void KsSensorBaseTest::ResultProviderForwardsNewData()
{
    KestroConnection::KsResultProvider result;
    KsKCResultProvider provider(&result);
    QCOMPARE(provider.GetSDKProvider(), &result);
    // A single new-data emission from the SDK provider must reach the wrapper's callback object
    // exactly once.
    QSignalSpy spy(provider.GetSDKCallbackNewData(), &KsSDKToKCCallback::SignalFromSDK);
    result.EmitNewData();
    QCOMPARE(spy.count(), 1);
}

void KsSensorBaseTest::SubscriptionMaskRules_data()
{
    QTest::addColumn<bool>("attached");
    QTest::addColumn<bool>("add");
    QTest::addColumn<unsigned>("mask");
    QTest::addColumn<bool>("force");
    QTest::addColumn<unsigned>("expected");

    // Starting mask 3.
    QTest::newRow("detached add") << false << true << 8u << false << 11u;
    QTest::newRow("detached set") << false << false << 8u << false << 8u;
    QTest::newRow("attached add ignored") << true << true << 8u << false << 3u;
    QTest::newRow("attached add forced") << true << true << 8u << true << 11u;
    QTest::newRow("attached set ignored") << true << false << 8u << false << 3u;
    QTest::newRow("attached set forced") << true << false << 8u << true << 8u;
}

void KsSensorBaseTest::SubscriptionMaskRules()
{
    QFETCH(bool, attached);
    QFETCH(bool, add);
    QFETCH(unsigned, mask);
    QFETCH(bool, force);
    QFETCH(unsigned, expected);

    auto model = MakeModel(MakeLiveModelTestSensor());
    // The constructor's mask is 2; adding 1 gives 3, the starting value every row assumes.
    KsResultSubscription subscription(2);
    subscription.AddMask(1, false);
    QCOMPARE(subscription.GetMask(), 3u);
    if (attached)
        model->Subscribe(&subscription);
    if (add)
        subscription.AddMask(mask, force);
    else
        subscription.SetMask(mask, force);
    QCOMPARE(subscription.GetMask(), expected);
    // A forced change reaches the sensor only at the next refresh.
    if (attached) {
        // Until the refresh, the model still holds the mask from Subscribe (3), even when the
        // subscription now holds 8 or 11.
        QCOMPARE(model->GetDataMask(), 3u);
        model->RefreshDataMask();
        QCOMPARE(model->GetDataMask(), expected);
        model->Unsubscribe(&subscription);
    }
}

void KsSensorBaseTest::AttachedSubscriptionWaitsOnDestruction()
{
    auto model = MakeModel(MakeLiveModelTestSensor());
    const uint64_t callsBefore = KestroTest::ScopedInstantWaits::Calls();
    {
        // A subscription destroyed without ever being attached must not wait.
        KsResultSubscription detached(2);
    }
    QCOMPARE(KestroTest::ScopedInstantWaits::Calls(), callsBefore);

    const uint64_t elapsedBefore = KestroTest::ScopedInstantWaits::ElapsedMicroseconds();
    {
        auto subscription = std::make_unique<KsResultSubscription>(2);
        model->Subscribe(subscription.get());
        QCOMPARE(model->GetDataMask(), 2u);
        // Destroying an attached subscription waits once, for 50000 microseconds by the recorder,
        // and detaches it, which drops the model's mask from 2 to 0.
        subscription.reset();
    }
    QCOMPARE(KestroTest::ScopedInstantWaits::Calls(), callsBefore + 1);
    QCOMPARE(KestroTest::ScopedInstantWaits::ElapsedMicroseconds() - elapsedBefore, uint64_t{50000});
    QCOMPARE(model->GetDataMask(), 0u);

    // The model going first only detaches.
    auto subscription = std::make_unique<KsResultSubscription>(1);
    model->Subscribe(subscription.get());
    // Destroying the model clears the attachment, so the later subscription destruction adds no
    // wait call.
    model.reset();
    QVERIFY(!subscription->IsAttached());
    subscription.reset();
    QCOMPARE(KestroTest::ScopedInstantWaits::Calls(), callsBefore + 1);
}

void KsSensorBaseTest::LiveConstructionReadsTheDevice()
{
    auto sensor = MakeLiveModelTestSensor();
    auto* raw = sensor.get();
    auto model = MakeModel(std::move(sensor));
    QVERIFY(model->IsLive());
    // Constructing over a live sensor reads constants, configuration and calibration once each.
    QCOMPARE(raw->mConstantsReads, 1);
    QCOMPARE(raw->mConfigReads, 1);
    QCOMPARE(raw->mCalibReads, 1);
    QCOMPARE(model->GetSDKSensor(), raw);
    // Key 2 maps to the sensor's echo results and key 1 to its state results.
    QCOMPARE(model->GetResultProvider(2)->GetSDKProvider(),
             static_cast<KestroConnection::KsResultProvider*>(raw->GetResultEchoes()));
    QCOMPARE(model->GetResultProvider(1)->GetSDKProvider(),
             static_cast<KestroConnection::KsResultProvider*>(raw->GetResultStates()));
}

void KsSensorBaseTest::SensorWithoutConnectionIsNotRead()
{
    auto sensor = std::make_unique<KsModelTestSensor>();
    auto* raw = sensor.get();
    auto model = MakeModel(std::move(sensor));
    QVERIFY(!model->IsLive());
    // A sensor with no live connection is never read during construction.
    QCOMPARE(raw->mConstantsReads + raw->mConfigReads + raw->mCalibReads, 0);
}

void KsSensorBaseTest::ResultProvidersFollowTraces_data()
{
    QTest::addColumn<bool>("initialised");
    QTest::addColumn<std::vector<unsigned>>("keys");
    // Providers for keys 1, 2 and 8 always exist. Key 16 appears only when the sensor's traces at
    // index 1 were initialised before the model was built, since Init runs before MakeModel.
    QTest::newRow("filtered not initialised") << false << std::vector<unsigned>{1, 2, 8};
    QTest::newRow("filtered initialised") << true << std::vector<unsigned>{1, 2, 8, 16};
}

void KsSensorBaseTest::ResultProvidersFollowTraces()
{
    QFETCH(bool, initialised);
    QFETCH(std::vector<unsigned>, keys);
    auto sensor = std::make_unique<KsModelTestSensor>();
    if (initialised)
        sensor->GetResultTraces(1)->Init(1, 4);
    auto model = MakeModel(std::move(sensor));
    std::vector<unsigned> present;
    // Probes each bit from 1 to 32 and keeps the keys that have a provider, in ascending order, so
    // the vector compares directly.
    for (unsigned key : {1u, 2u, 4u, 8u, 16u, 32u}) {
        if (model->GetResultProvider(key) != nullptr)
            present.push_back(key);
    }
    QCOMPARE(present, keys);
}

void KsSensorBaseTest::MaxAmplitude_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("valued");
    QTest::addColumn<int64_t>("expected");
    // Without the 0x1026 property, or with one that holds no value, the model reads 1024. A value
    // forced on the sensor's own property (3000) is kept.
    QTest::newRow("missing") << false << false << int64_t{1024};
    QTest::newRow("without element") << true << false << int64_t{1024};
    QTest::newRow("valued") << true << true << int64_t{3000};
}

void KsSensorBaseTest::MaxAmplitude()
{
    QFETCH(bool, exists);
    QFETCH(bool, valued);
    QFETCH(int64_t, expected);
    auto sensor = std::make_unique<KsModelTestSensor>();
    if (exists) {
        auto* property = new KestroCore::KsIntegerProperty(1, 0, 0x1026, 0, 4, "Max amplitude", false);
        if (valued)
            property->ForceValueLocked(0, 3000);
        sensor->GetProperties()->AddProperty(property, false);
    }
    auto model = MakeModel(std::move(sensor));
    auto* property = model->GetIntProperty(0x1026);
    auto lock = property->Lock();
    QCOMPARE(property->Value(0), expected);
    // A default filled in by the model does not mark the property as modified.
    if (!valued)
        QVERIFY(!property->IsModified());
}

void KsSensorBaseTest::FailingStepDestroysOwnedSensorOnce()
{
    // First the base constructor fails while reading constants, then the subclass fails after the
    // base is built. In both cases the moved-in sensor must be destroyed exactly once, counted by
    // the static sDestroyed.
    for (bool failInModel : {false, true}) {
        const int before = KsModelTestSensor::sDestroyed;
        auto sensor = MakeLiveModelTestSensor();
        sensor->mFailConstants = !failInModel;
        KsTestSensorModel::sFailAfterBase = failInModel;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, MakeModel(std::move(sensor)));
        KsTestSensorModel::sFailAfterBase = false;
        QCOMPARE(KsModelTestSensor::sDestroyed, before + 1);
    }
}

void KsSensorBaseTest::WrappersAndDisplay()
{
    auto sensor = std::make_unique<KsModelTestSensor>();
    // The model wraps this property, and the test keeps the raw pointer to check that
    // AddKCProperty returns the existing wrapper.
    auto* name = new KestroCore::KsTextProperty(1, 0, 0x22, 0, 32, KestroCore::KsTextProperty::ENCODING_ASCII, "Name");
    sensor->GetProperties()->AddProperty(name, false);
    auto model = MakeModel(std::move(sensor));

    KsKCProperty* first = model->GetKCProperty(0x22);
    QVERIFY(first != nullptr);
    QCOMPARE(first->GetDisplayName(), QStringLiteral("Name"));
    // Adding an already wrapped property, through either overload, returns the same wrapper; a
    // null property yields null.
    QCOMPARE(model->AddKCProperty(name), first);
    QCOMPARE(model->AddKCProperty(static_cast<const KestroCore::KsProperty*>(name)), first);
    QCOMPARE(model->AddKCProperty(static_cast<KestroCore::KsProperty*>(nullptr)), nullptr);
    QVERIFY(model->GetKCProperty(0xF00) == nullptr);

    struct Row {
        unsigned id;
        const char* name;
        const char* format;
        int unit;
    };
    // Expected display name, format and unit type for wrappers the model creates itself; 0x1022
    // has an empty name.
    const Row rows[] = {{0x200000, "Approximate range", "%v %u", 1},
                        {0x200001, "Refresh rate", "%v Hz", 0},
                        {0x500101, "Measurement rate:", "%n %v Hz", 0},
                        {0x1022, "", "%n %v", 0}};
    for (const auto& row : rows) {
        auto* wrapper = model->GetKCProperty(row.id);
        QVERIFY2(wrapper != nullptr, qPrintable(QString::number(row.id, 16)));
        QCOMPARE(wrapper->GetDisplayName(), QString::fromLatin1(row.name));
        QCOMPARE(wrapper->GetDisplayFormat(), QString::fromLatin1(row.format));
        QCOMPARE(wrapper->GetUnitType(), row.unit);
    }
    // These wrappers only have to exist; their display data is not checked.
    for (unsigned id : {0x180Au, 0x180Bu, 0x1029u})
        QVERIFY(model->GetKCProperty(id) != nullptr);

    // Defaults and the colour rule of the measured rate: reference 0x200001,
    // a tenth of it.
    {
        auto* line = model->GetUiProperties()->GetIntegerProperty(0x1022);
        auto lock = line->Lock();
        QCOMPARE(line->Value(0), int64_t{1});
    }
    // No timestamps have been appended yet, so the measured rate starts at 0.
    QCOMPARE(RateOf(*model), 0.0f);
    auto* condition = model->GetKCProperty(0x500101)->GetColorCondition();
    QVERIFY(condition != nullptr);
    {
        auto* theoretical = model->GetUiProperties()->GetFloatProperty(0x200001);
        auto lock = theoretical->Lock();
        // With the reference at 10, 10.5 lies within a tenth of it and gets index 2, while 11.5
        // lies outside and gets index 7.
        theoretical->ForceValue(0, 10.0f);
    }
    QCOMPARE(condition->GetColorIndex(10.5), 2);
    QCOMPARE(condition->GetColorIndex(11.5), 7);
}

void KsSensorBaseTest::ModifiedPropertiesIgnoreFeatureFour()
{
    auto model = MakeModel(std::make_unique<KsModelTestSensor>());
    // Marks every SDK property clean first, so only the changes below count.
    for (const auto& [id, property] : *model->GetSDKSensor()->GetProperties()) {
        auto lock = property->Lock();
        property->SetClean();
    }
    QVERIFY(!model->PropertyModified());

    auto* amplitude = model->GetIntProperty(0x1026); // features 4
    {
        auto lock = amplitude->Lock();
        amplitude->ForceValue(0, 2048);
    }
    // A change to a property with feature 4 is not reported as a modification.
    QVERIFY(!model->PropertyModified());

    auto* configuration = model->GetIntProperty(KestroTest::TestPrvSensor::sConfigurationId);
    {
        auto lock = configuration->Lock();
        configuration->SetValue(0, 5);
    }
    QVERIFY(model->PropertyModified());

    // Restoring puts the amplitude back to its 1024 default and clears its modified state.
    model->RestoreProperties();
    QVERIFY(!model->PropertyModified());
    auto lock = amplitude->Lock();
    QCOMPARE(amplitude->Value(0), int64_t{1024});
    QVERIFY(!amplitude->IsModified());
}

void KsSensorBaseTest::SensorNameAndBaseBehaviours()
{
    auto sensor = std::make_unique<KsModelTestSensor>();
    auto* name = new KestroCore::KsTextProperty(1, 0, 0x22, 0, 32, KestroCore::KsTextProperty::ENCODING_ASCII, "Name");
    sensor->GetProperties()->AddProperty(name, false);
    auto model = MakeModel(std::move(sensor));
    // An empty name property gives the fallback text.
    QCOMPARE(model->GetSensorName(), QStringLiteral("No device name"));
    {
        auto lock = name->Lock();
        name->ForceValue(0, std::string("Front left"));
    }
    QCOMPARE(model->GetSensorName(), QStringLiteral("Front left"));

    auto bare = MakeModel(std::make_unique<KsModelTestSensor>());
    // A sensor without the 0x22 property throws instead of returning a name.
    QVERIFY_THROWS_EXCEPTION(std::exception, bare->GetSensorName());
    try {
        bare->ResetToDefault();
        QFAIL("no exception");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromStdString(e.what()), QStringLiteral("Not implemented"));
    }
    // The base class defaults: one update-file filter, one detection flag named "Valid",
    // ResetToDefault throwing "Not implemented" and WriteCalib emitting CalibrationChanged.
    QCOMPARE(bare->GetUpdateFileFilters(), QList<QString>{QStringLiteral("Kestro™ Binary Files (*.txb *.dfu)")});
    QCOMPARE(bare->GetDetectionsFlags().size(), 1);
    QCOMPARE(bare->GetDetectionsFlags().value(0), QStringLiteral("Valid"));
    QSignalSpy calibration(bare.get(), &KsSensorBase::CalibrationChanged);
    bare->WriteCalib();
    QCOMPARE(calibration.count(), 1);
}

void KsSensorBaseTest::DisconnectionFromAnotherThread()
{
    auto model = MakeModel(MakeLiveModelTestSensor());
    QSignalSpy spy(model.get(), &KsSensorBase::Disconnected);
    // Disconnects the SDK sensor from a worker thread, so the model's reaction has to cross
    // threads.
    auto disconnectOffThread = [&] {
        std::thread thread([&] { model->GetSDKSensor()->Disconnect(); });
        thread.join();
    };

    disconnectOffThread();
    // The signal is queued to the test thread and only arrives once events are processed.
    QCOMPARE(spy.count(), 0); // queued, not direct
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);

    // Reconnects before each further round, so every round sees a fresh disconnection.
    model->GetSDKSensor()->Connect();
    // While the signal is disabled, a disconnection emits nothing, so the count stays at 1.
    model->DisableDisconnectedSignal();
    disconnectOffThread();
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);

    model->GetSDKSensor()->Connect();
    model->EnableDisconnectedSignal();
    disconnectOffThread();
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 2);
}

void KsSensorBaseTest::StatusPollFailureArrivesQueued()
{
    auto model = MakeModel(MakeLiveModelTestSensor());
    QSignalSpy spy(model.get(), &KsSensorBase::Disconnected);
    // Emitted in the GUI thread: handled inside the emission, the loss would
    // disconnect the sensor under the state results' lock.
    std::exception_ptr failure = std::make_exception_ptr(std::runtime_error("No answer"));
    model->GetSDKSensor()->GetResultStates()->EmitSignal(KestroCore::KsObject::EXCEPTION, &failure);
    // Nothing changes during the emission itself: the reason stays empty, the model stays live and
    // no signal is sent.
    QVERIFY(model->GetConnectionLostReason().isEmpty());
    QVERIFY(model->IsLive());
    QCOMPARE(spy.count(), 0);
    QCoreApplication::processEvents();
    // After the queued handling, the reason is prefixed with "the status request failed: ", the
    // model is no longer live and Disconnected is emitted once.
    QCOMPARE(model->GetConnectionLostReason(), QStringLiteral("the status request failed: No answer"));
    QVERIFY(!model->IsLive());
    QCOMPARE(spy.count(), 1);
}

void KsSensorBaseTest::SubscriptionsCombineMasks()
{
    auto sensor = MakeLiveModelTestSensor();
    auto* raw = sensor.get();
    auto model = MakeModel(std::move(sensor));
    KsResultSubscription echoes(2);
    KsResultSubscription states(1);
    model->Subscribe(&echoes);
    model->Subscribe(&states);
    // The model's mask is the OR of all attached subscriptions: 2, then 2 | 1 = 3, and it drops to
    // 1 and then 0 as they leave.
    QCOMPARE(model->GetDataMask(), 3u);
    model->Unsubscribe(&echoes);
    QCOMPARE(model->GetDataMask(), 1u);
    model->Unsubscribe(&states);
    QCOMPARE(model->GetDataMask(), 0u);
    // The sensor received each changed mask once, in order.
    QCOMPARE(raw->mDataMasks, (std::vector<uint32_t>{2, 3, 1, 0}));
    QCOMPARE(raw->GetDataMask(), 0u);
}

void KsSensorBaseTest::SameSubscriptionTwiceAndUnknownUnsubscribe()
{
    auto sensor = MakeLiveModelTestSensor();
    auto* raw = sensor.get();
    auto model = MakeModel(std::move(sensor));
    KsResultSubscription echoes(2);
    model->Subscribe(&echoes);
    // Subscribing the same object twice sends no second mask.
    model->Subscribe(&echoes);
    QCOMPARE(raw->mDataMasks, std::vector<uint32_t>{2});
    KsResultSubscription stranger(8);
    // Unsubscribing an unknown subscription changes neither it nor the model's mask.
    model->Unsubscribe(&stranger);
    QVERIFY(!stranger.IsAttached());
    QCOMPARE(model->GetDataMask(), 2u);
    model->Unsubscribe(&echoes);
    QCOMPARE(raw->mDataMasks, (std::vector<uint32_t>{2, 0}));
}

void KsSensorBaseTest::ReplayedSensorNeverGetsDataMask()
{
    auto sensor = std::make_unique<KsModelTestSensor>();
    auto* raw = sensor.get();
    auto model = MakeModel(std::move(sensor));
    KsResultSubscription echoes(2);
    model->Subscribe(&echoes);
    QCOMPARE(model->GetDataMask(), 2u);
    // Without a live connection, the model tracks the mask but never sends it to the sensor.
    QVERIFY(raw->mDataMasks.empty());
    model->Unsubscribe(&echoes);
}

void KsSensorBaseTest::RefusedDataMaskIsSentAgain()
{
    auto sensor = MakeLiveModelTestSensor();
    auto* raw = sensor.get();
    auto model = MakeModel(std::move(sensor));
    KsResultSubscription echoes(2);
    raw->mRefuseDataMask = true;
    // When the sensor refuses the mask, Subscribe throws and the model's mask stays 0. The
    // subscription stays registered, because the refresh below sends 2 again.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, model->Subscribe(&echoes));
    QCOMPARE(model->GetDataMask(), 0u);
    raw->mRefuseDataMask = false;
    model->RefreshDataMask();
    QCOMPARE(model->GetDataMask(), 2u);
    // The refused attempt is recorded too, hence two entries of 2.
    QCOMPARE(raw->mDataMasks, (std::vector<uint32_t>{2, 2}));
    QCOMPARE(raw->GetDataMask(), 2u);
    model->Unsubscribe(&echoes);
}

void KsSensorBaseTest::MeasuredRate_data()
{
    QTest::addColumn<std::vector<unsigned>>("timestamps");
    QTest::addColumn<std::vector<float>>("rates"); // -1: still no rate

    // The rate is the mean of 1000 divided by each interval. 1000 to 1100 gives 10, and adding
    // 1300 averages 10 and 5 to 7.5. A repeated timestamp is ignored, and 1150 then averages 10
    // and 20 to 15.
    QTest::newRow("rising") << std::vector<unsigned>{1000, 1100, 1200} << std::vector<float>{-1, 10.0f, 10.0f};
    QTest::newRow("mean of intervals") << std::vector<unsigned>{1000, 1100, 1300}
                                       << std::vector<float>{-1, 10.0f, 7.5f};
    QTest::newRow("repeated") << std::vector<unsigned>{1000, 1100, 1100, 1150}
                              << std::vector<float>{-1, 10.0f, 10.0f, 15.0f};
    // A timestamp lower than the last one keeps the rate (10) and restarts the history, so 200 to
    // 250 alone gives 20.
    QTest::newRow("falling restarts") << std::vector<unsigned>{1000, 1100, 200, 250}
                                      << std::vector<float>{-1, 10.0f, 10.0f, 20.0f};
    // Ten entries at most: the slow first interval leaves the mean.
    std::vector<unsigned> many{0, 1000};
    // The first interval, 0 to 1000, gives 1. After n intervals the mean is (1 + 10(n - 1)) / n,
    // for example 81 / 9 = 9 at n = 9.
    std::vector<float> manyRates{-1, 1.0f};
    for (unsigned i = 1; i <= 9; ++i)
        many.push_back(1000 + i * 100);
    for (unsigned n = 2; n <= 9; ++n)
        manyRates.push_back((1.0f + 10.0f * float(n - 1)) / float(n));
    // The eleventh timestamp pushes 0 out of the ten-entry window, leaving nine 100-tick intervals
    // and a rate of 10.
    manyRates.push_back(10.0f);
    QTest::newRow("window of ten") << many << manyRates;
}

void KsSensorBaseTest::MeasuredRate()
{
    QFETCH(std::vector<unsigned>, timestamps);
    QFETCH(std::vector<float>, rates);
    auto model = MakeModel(std::make_unique<KsModelTestSensor>());
    for (size_t i = 0; i < timestamps.size(); ++i) {
        model->AppendMeasurementRateTimestamp(timestamps[i]);
        // Rows marked -1 expect the initial 0, and each step allows a tolerance of 0.05.
        const float expected = rates[i] < 0 ? 0.0f : rates[i];
        QVERIFY2(qAbs(RateOf(*model) - expected) < 0.05f,
                 qPrintable(QStringLiteral("step %1: %2").arg(i).arg(RateOf(*model))));
    }
}

void KsSensorBaseTest::MeasuredRateFromNewData()
{
    auto model = MakeModel(std::make_unique<KsModelTestSensor>());
    auto* echoes = model->GetSDKSensor()->GetResultEchoes();
    // Each Swap publishes a frame and triggers new-data handling. Timestamps 500, 600 and 700 give
    // two 100-tick intervals, so the rate is 10.
    echoes->Init(1, 1, 4);
    for (unsigned timestamp : {500u, 600u, 700u}) {
        echoes->SetTimestamp(timestamp);
        echoes->Swap();
    }
    QCOMPARE(RateOf(*model), 10.0f);
}

void KsSensorBaseTest::DetectionFlagsFilter_data()
{
    QTest::addColumn<unsigned>("mask");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<bool>("shown");

    // With the filter on, a full mask shows flags 1 and 3 but hides 2, and mask 0xFFFE shows 2.
    // With it off, flag 2 is shown under 0xFFFF, while flag 1 alone, or flag 2 under mask 4, is
    // hidden.
    QTest::newRow("on, valid") << 0xFFFFu << true << 0x1u << true;
    QTest::newRow("on, valid and more") << 0xFFFFu << true << 0x3u << true;
    QTest::newRow("on, not valid") << 0xFFFFu << true << 0x2u << false;
    QTest::newRow("on, mask wants invalid") << 0xFFFEu << true << 0x2u << true;
    QTest::newRow("off, other bit") << 0xFFFFu << false << 0x2u << true;
    QTest::newRow("off, only bit 0") << 0xFFFFu << false << 0x1u << false;
    QTest::newRow("off, bit not in mask") << 0x4u << false << 0x2u << false;
}

void KsSensorBaseTest::DetectionFlagsFilter()
{
    QFETCH(unsigned, mask);
    QFETCH(bool, enabled);
    QFETCH(unsigned, flags);
    QFETCH(bool, shown);
    auto model = MakeModel(std::make_unique<KsModelTestSensor>());
    // Filtering throws until SetFilter has written the mask and the enable flag.
    QVERIFY_THROWS_EXCEPTION(std::exception, model->DetectionFlagsFilter(flags));
    SetFilter(*model, mask, enabled);
    QCOMPARE(model->DetectionFlagsFilter(flags), shown);
}

void KsSensorBaseTest::FlagToText()
{
    auto model = MakeModel(std::make_unique<KsModelTestSensor>());
    // Only flag 1 has a name; the text is the locale-formatted number followed by " : Valid".
    // Flags 0 and 2 give an empty string.
    QCOMPARE(model->FlagToText(1), QLocale().toString(1) + QStringLiteral(" : Valid"));
    QCOMPARE(model->FlagToText(0), QString());
    QCOMPARE(model->FlagToText(2), QString());
}

void KsSensorBaseTest::Channels_data()
{
    QTest::addColumn<int64_t>("h");
    QTest::addColumn<int64_t>("v");
    QTest::addColumn<unsigned>("channel");
    QTest::addColumn<unsigned>("hIndex");
    QTest::addColumn<unsigned>("vIndex");
    QTest::addColumn<unsigned>("count");

    // With 16 horizontal and 4 vertical channels, 37 splits into 37 % 16 = 5 and 37 / 16 = 2, 2 ×
    // 16 + 5 = 37 rebuilds it, and the count is 16 × 4 = 64.
    QTest::newRow("16 x 4") << int64_t{16} << int64_t{4} << 37u << 5u << 2u << 64u;
    QTest::newRow("16 x 4, first") << int64_t{16} << int64_t{4} << 0u << 0u << 0u << 64u;
    // With no horizontal count, the horizontal index is the channel itself, the vertical index is
    // 0 and the count is 0.
    QTest::newRow("no horizontal count") << int64_t{0} << int64_t{4} << 37u << 37u << 0u << 0u;
}

void KsSensorBaseTest::Channels()
{
    QFETCH(int64_t, h);
    QFETCH(int64_t, v);
    QFETCH(unsigned, channel);
    QFETCH(unsigned, hIndex);
    QFETCH(unsigned, vIndex);
    QFETCH(unsigned, count);
    auto model = MakeModel(std::make_unique<KsModelTestSensor>());
    SetChannels(*model, h, v);
    QCOMPARE(model->ToHChannelIndex(channel), hIndex);
    QCOMPARE(model->ToVChannelIndex(channel), vIndex);
    QCOMPARE(model->ToGlobalChannelIndex(hIndex, vIndex), channel);
    QCOMPARE(model->ChannelCount(), count);
    // With false as the second argument, the channel maps back to itself in every row.
    QCOMPARE(model->GetChannelByIndex(channel, false), channel);
}

void KsSensorBaseTest::qobjectCasts()
{
    auto model = MakeModel(std::make_unique<KsModelTestSensor>());
    QObject* object = model.get();
    // The Q_OBJECT metadata lets qobject_cast find the model, its providers and its property
    // wrappers, and reject a provider cast to the sensor type.
    QCOMPARE(qobject_cast<KsSensorBase*>(object), static_cast<KsSensorBase*>(model.get()));
    QObject* provider = model->GetResultProvider(2);
    QVERIFY(qobject_cast<KsKCResultProvider*>(provider) != nullptr);
    QObject* wrapper = model->GetKCProperty(0x500101);
    QVERIFY(qobject_cast<KsKCProperty*>(wrapper) != nullptr);
    QVERIFY(qobject_cast<KsSensorBase*>(provider) == nullptr);
}

QTEST_MAIN(KsSensorBaseTest)
#include "KsSensorBaseTest.moc"

#include "KsEngineModelFixture.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsKCResultProvider.h"
#include "ui/core/KsResultSubscription.h"
#include "ui/core/KsSDKToKCCallback.h"

#include "ScriptedFtpPeer.h"
#include "SettingsIsolation.h"

#include "connection/KsFtpClient.h"
#include "connection/TxComException.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultStates.h"
#include "core/KsScopeExit.h"
#include "core/KsTextProperty.h"
#include "device/KsEngineSensor.h"
#include "device/KsISensorTryvo.h"
#include "device/KsKestroEngine.h"
#include "device/KsSensor.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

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
    void DataMaskWritesReachTheEngine();
    void RefusedDataMaskWriteIsSentAgain();
    void MeasuredRateFollowsTheEngineFrames();
    void LostConnectionDisconnectsOnce_data();
    void LostConnectionDisconnectsOnce();
    void LostConnectionIgnoredWhileDisconnectionExpected();
    void StatusFailureBeforeTheModelIsReportedOnce();
    void LostSensorAsksNothingOfItsFtpSessions();
    void StoppedFramesAreShownAndComeBack();

private:
    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
};

namespace {

// The engine keeps each data mask it is sent in its own 0x106E (a property
// of its definition): -1 while none arrived since the last Clear.
class EngineDataMask
{
public:
    explicit EngineDataMask(KestroSim::SimEngineSensor& aSim)
        : mSim(aSim.GetEthernetSensor())
    {
    }

    int64_t Value()
    {
        int64_t value = -1;
        mSim.WithProperties([&value](KestroCore::KsPropertiesContainer& aProperties) {
            auto* mask = aProperties.GetIntegerProperty(0x106E);
            auto lock = mask->Lock();
            if (mask->Count() > 0)
                value = mask->Value(0);
        });
        return value;
    }

    void Clear()
    {
        mSim.WithProperties([](KestroCore::KsPropertiesContainer& aProperties) {
            auto* mask = aProperties.GetIntegerProperty(0x106E);
            auto lock = mask->Lock();
            mask->SetCount(0);
        });
    }

    // Property writes the engine received.
    size_t Writes()
    {
        const auto codes = mSim.GetRequestCodes();
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), uint16_t{0x0003}));
    }

private:
    KestroSim::SimEthernetSensor& mSim;
};

// The model of an engine sensor whose status poll runs every 20 ms (the
// engine fixture restores the period), counting its Disconnected signals.
class PolledEngineModel
{
public:
    PolledEngineModel()
        : mModel(ConnectPolled(mEngine))
    {
        QObject::connect(&mModel, &KsSensorBase::Disconnected, [this] { ++mDisconnections; });
    }

    KsEngineModelFixture mEngine;
    int mDisconnections = 0;
    KsTestSensorModel mModel;

private:
    static std::unique_ptr<KestroDevice::KsSensor> ConnectPolled(KsEngineModelFixture& aEngine)
    {
        KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(20));
        return aEngine.ConnectSensor();
    }
};

// What the exception says.
QString TextOf(const std::exception_ptr& aError)
{
    try {
        if (aError)
            std::rethrow_exception(aError);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

float MeasuredRate(KsSensorBase& aModel)
{
    auto* rate = aModel.GetUiProperties()->GetFloatProperty(0x500101);
    auto lock = rate->Lock();
    return rate->Value(0);
}

} // namespace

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

void KsSensorBaseEngineTest::DataMaskWritesReachTheEngine()
{
    KsEngineModelFixture engine;
    EngineDataMask device(engine.Sim());
    KsTestSensorModel model(engine.ConnectQuietSensor());
    KsResultSubscription echoes(2);
    KsResultSubscription states(1);
    KsResultSubscription stranger(8);

    // The engine's form of the mask: echoes 0x10, states 0x02.
    const struct {
        const char* step;
        std::function<void()> action;
        uint32_t modelMask;
        int64_t written; // -1: nothing sent
    } steps[] = {
        {"echoes", [&] { model.Subscribe(&echoes); }, 2, 0x10},
        {"states", [&] { model.Subscribe(&states); }, 3, 0x12},
        {"states again", [&] { model.Subscribe(&states); }, 3, -1},
        {"echoes gone", [&] { model.Unsubscribe(&echoes); }, 1, 0x02},
        {"unknown gone", [&] { model.Unsubscribe(&stranger); }, 1, -1},
        {"states gone", [&] { model.Unsubscribe(&states); }, 0, 0x00},
    };
    for (const auto& step : steps) {
        device.Clear();
        const size_t writes = device.Writes();
        step.action();
        QVERIFY2(model.GetDataMask() == step.modelMask, step.step);
        QVERIFY2(device.Value() == step.written, step.step);
        QVERIFY2(device.Writes() == writes + (step.written < 0 ? 0 : 1), step.step);
    }
}

void KsSensorBaseEngineTest::RefusedDataMaskWriteIsSentAgain()
{
    using Fault = KestroSim::SimEthernetSensor::AnswerFault;
    KsEngineModelFixture engine;
    EngineDataMask device(engine.Sim());
    KsTestSensorModel model(engine.ConnectQuietSensor());
    KsResultSubscription echoes(2);

    engine.Sim().GetEthernetSensor().ScriptAnswerFaults({{Fault::Kind::AnswerCode, 5}});
    QVERIFY_THROWS_EXCEPTION(KestroException::TxComException, model.Subscribe(&echoes));
    QCOMPARE(model.GetDataMask(), 0u);

    // The next refresh with the same subscriptions sends the mask again, and
    // this time the engine takes it.
    device.Clear();
    const size_t writes = device.Writes();
    model.RefreshDataMask();
    QCOMPARE(device.Writes(), writes + 1);
    QCOMPARE(device.Value(), int64_t{0x10});
    QCOMPARE(model.GetDataMask(), 2u);
    model.Unsubscribe(&echoes);
}

void KsSensorBaseEngineTest::MeasuredRateFollowsTheEngineFrames()
{
    // Frames leave every 20 ms of real time, but their RTP timestamps advance
    // by the engine's frame period: the model measures the engine's rate,
    // not the pace of the network.
    KsEngineModelFixture engine(20);
    auto sensor = engine.ConnectQuietSensor();
    auto* raw = sensor.get();
    KsTestSensorModel model(std::move(sensor));
    const uint32_t periodUs = engine.Sim().GetLayout(engine.Sim().GetFrameConfig()).mFramePeriod;
    QVERIFY(periodUs > 20000);
    const float expected = 1e6f / float(periodUs);

    int frames = 0;
    connect(model.GetResultProvider(2)->GetSDKCallbackNewData(), &KsSDKToKCCallback::SignalFromSDK, this,
            [&frames] { ++frames; });
    KsResultSubscription echoes(2);
    model.Subscribe(&echoes);
    QCOMPARE(MeasuredRate(model), 0.0f);
    raw->StartAcquisition();
    // One frame gives no rate yet.
    QTRY_VERIFY_WITH_TIMEOUT(frames >= 1, 10000);
    // Ten frames in a row fill the window; a frame the GUI thread missed only
    // delays that.
    QTRY_VERIFY2_WITH_TIMEOUT(qAbs(MeasuredRate(model) - expected) < expected * 0.01f,
                              qPrintable(QStringLiteral("measured %1 Hz, engine %2 Hz")
                                             .arg(MeasuredRate(model))
                                             .arg(expected)),
                              20000);
    raw->StopAcquisition();
    model.Unsubscribe(&echoes);
}

void KsSensorBaseEngineTest::LostConnectionDisconnectsOnce_data()
{
    using Fault = KestroSim::SimEthernetSensor::AnswerFault;
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("peer closes") << int(Fault::Kind::CloseMidAnswer)
                                 << QStringLiteral("the sensor closed the connection");
    QTest::newRow("peer silent") << int(Fault::Kind::NoAnswer)
                                 << QStringLiteral("no answer to the status request");
}

void KsSensorBaseEngineTest::LostConnectionDisconnectsOnce()
{
    using Fault = KestroSim::SimEthernetSensor::AnswerFault;
    QFETCH(int, fault);
    QFETCH(QString, reason);
    PolledEngineModel polled;
    auto* raw = polled.mModel.GetSDKSensor();
    QVERIFY(polled.mModel.IsLive());
    QVERIFY(polled.mModel.GetConnectionLostReason().isEmpty());

    // The next request is a status poll, which fails.
    polled.mEngine.Sim().GetEthernetSensor().ScriptAnswerFaults({{Fault::Kind(fault), 0}});
    QTRY_COMPARE_WITH_TIMEOUT(polled.mDisconnections, 1, 20000);
    QCOMPARE(polled.mModel.GetConnectionLostReason(), reason);
    QVERIFY(!polled.mModel.IsLive());
    QVERIFY(!raw->GetConnection()->IsConnected());
    QVERIFY(!static_cast<KestroDevice::KsEngineSensor*>(raw)->GetEngine()->IsKeepAliveRunning());

    // Reported once: a second loss and late events add nothing.
    polled.mModel.ConnectionLost(QStringLiteral("again"));
    QCoreApplication::processEvents();
    QCOMPARE(polled.mDisconnections, 1);
    QCOMPARE(polled.mModel.GetConnectionLostReason(), reason);
}

void KsSensorBaseEngineTest::LostConnectionIgnoredWhileDisconnectionExpected()
{
    using Fault = KestroSim::SimEthernetSensor::AnswerFault;
    PolledEngineModel polled;
    auto* raw = polled.mModel.GetSDKSensor();
    // The test's own bridge of the status failures is served after the
    // model's, which registered first.
    int failures = 0;
    KsSDKToKCCallback failure(nullptr, raw->GetResultStates(), KestroCore::KsObject::EXCEPTION);
    connect(&failure, &KsSDKToKCCallback::ExceptionFromSDK, this, [&failures] { ++failures; });

    // A reset or an update expects the device to go away.
    polled.mModel.DisableDisconnectedSignal();
    polled.mEngine.Sim().GetEthernetSensor().ScriptAnswerFaults({{Fault::Kind::CloseMidAnswer, 0}});
    QTRY_COMPARE_WITH_TIMEOUT(failures, 1, 20000);
    QCoreApplication::processEvents();
    QCOMPARE(polled.mDisconnections, 0);
    QVERIFY(polled.mModel.GetConnectionLostReason().isEmpty());
    QVERIFY(polled.mModel.IsLive());
    // Once the operation is over the device that went away is disconnected,
    // as a disconnection, not as a lost connection.
    polled.mModel.EnableDisconnectedSignal();
    QCOMPARE(polled.mDisconnections, 1);
    QVERIFY(!polled.mModel.IsLive());
    QVERIFY(!static_cast<KestroDevice::KsEngineSensor*>(raw)->GetEngine()->IsKeepAliveRunning());
    polled.mModel.Disconnect();
    QCoreApplication::processEvents();
    QCOMPARE(polled.mDisconnections, 1);
    QVERIFY(polled.mModel.GetConnectionLostReason().isEmpty());
}

void KsSensorBaseEngineTest::StatusFailureBeforeTheModelIsReportedOnce()
{
    using Fault = KestroSim::SimEthernetSensor::AnswerFault;
    KsEngineModelFixture engine;
    KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(20));
    auto sensor = engine.ConnectSensor();
    auto* raw = sensor.get();
    KestroConnection::KsKestroEngine* poll = static_cast<KestroDevice::KsEngineSensor*>(raw)->GetEngine();
    // Only this test hears the status poll before the model exists.
    std::vector<std::exception_ptr> failures;
    KsSDKToKCCallback failure(nullptr, raw->GetResultStates(), KestroCore::KsObject::EXCEPTION);
    connect(&failure, &KsSDKToKCCallback::ExceptionFromSDK, this,
            [&failures](std::exception_ptr aError) { failures.push_back(aError); });

    // One malformed status answer while the model is not built yet: the
    // poll ends with it.
    engine.Sim().GetEthernetSensor().ScriptAnswerFaults({{Fault::Kind::WrongEchoedCode, 0}});
    QTRY_COMPARE_WITH_TIMEOUT(failures.size(), size_t{1}, 20000);
    QVERIFY(!poll->IsKeepAliveRunning());
    const QString reason = QStringLiteral("the status request failed: %1").arg(TextOf(failures.front()));

    KsTestSensorModel model(std::move(sensor));
    int disconnections = 0;
    QObject::connect(&model, &KsSensorBase::Disconnected, [&disconnections] { ++disconnections; });
    // Then the device closes every request.
    engine.Sim().GetEthernetSensor().ScriptAnswerFaults(std::vector<Fault>(8, {Fault::Kind::CloseMidAnswer, 0}));
    QTRY_COMPARE_WITH_TIMEOUT(disconnections, 1, 20000);
    QCOMPARE(model.GetConnectionLostReason(), reason);
    QVERIFY(!model.IsLive());
    QVERIFY(!poll->IsKeepAliveRunning());
    // Reported once.
    QCoreApplication::processEvents();
    QCOMPARE(disconnections, 1);
    QCOMPARE(failures.size(), size_t{1});
}

void KsSensorBaseEngineTest::LostSensorAsksNothingOfItsFtpSessions()
{
    using Fault = KestroSim::SimEthernetSensor::AnswerFault;
    KsEngineModelFixture engine(0, KsEngineModelFixture::sTryvoType);
    KestroTest::ScriptedFtpPeer ftp(KsEngineModelFixture::sAddress);
    ftp.SetFile("log_1.txt", "log contents");
    KestroConnection::KsFtpClient::SetDefaultPort(ftp.Port());
    const KestroCore::KsScopeExit standardPort([] { KestroConnection::KsFtpClient::SetDefaultPort(0); });
    KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(20));
    KsTestSensorModel model(engine.ConnectSensor());
    auto* tryvo = dynamic_cast<KestroDevice::KsISensorTryvo*>(model.GetSDKSensor());
    QVERIFY(tryvo != nullptr);
    int disconnections = 0;
    QObject::connect(&model, &KsSensorBase::Disconnected, [&disconnections] { ++disconnections; });
    // Served after the model's bridge of the status failures, which
    // registered first: what the model did with the failure is done then.
    int disconnectionsAtFailure = -1;
    KsSDKToKCCallback failure(nullptr, model.GetSDKSensor()->GetResultStates(), KestroCore::KsObject::EXCEPTION);
    connect(&failure, &KsSDKToKCCallback::ExceptionFromSDK, this,
            [&] { disconnectionsAtFailure = disconnections; });

    // A log download leaves the log session logged in.
    tryvo->SetLogFtpCredentials("logs", "log-password");
    QTemporaryDir folder;
    QVERIFY(tryvo->DownloadLogFile(folder.filePath(QStringLiteral("log_1.txt")).toStdString(), "log_1.txt", nullptr,
                                   nullptr));
    QCOMPARE(ftp.Sessions(), size_t{1});
    const std::vector<std::string> commands = ftp.Commands();

    // The device stops answering: its status request, and its FTP server (a
    // goodbye would wait for the FTP engine's wait limit, 30 s).
    ftp.Silence();
    engine.Sim().GetEthernetSensor().ScriptAnswerFaults({{Fault::Kind::NoAnswer, 0}});
    QTRY_COMPARE_WITH_TIMEOUT(disconnections, 1, 20000);
    QTRY_VERIFY(disconnectionsAtFailure >= 0);
    // The loss was dealt with in the event that brought the failure.
    QCOMPARE(disconnectionsAtFailure, 1);
    QCOMPARE(model.GetConnectionLostReason(), QStringLiteral("no answer to the status request"));
    QVERIFY(!model.IsLive());
    // Not a byte more to the device: no FTP command, no request after the
    // status request that went unanswered.
    QCoreApplication::processEvents();
    const std::vector<std::string> after = ftp.Commands();
    QVERIFY2(after == commands, qPrintable(QString::fromStdString(after.back())));
    const std::vector<uint16_t> requests = engine.Sim().GetEthernetSensor().GetRequestCodes();
    QCOMPARE(requests.back(), KestroConnection::KsKestroEngine::sRequestStatus);
    QCOMPARE(disconnections, 1);
}

void KsSensorBaseEngineTest::StoppedFramesAreShownAndComeBack()
{
    KsEngineModelFixture engine(20);
    auto sensor = engine.ConnectQuietSensor();
    auto* raw = sensor.get();
    KsTestSensorModel model(std::move(sensor));
    KsKCProperty* rate = model.GetKCProperty(0x500101);
    QVERIFY(rate != nullptr);
    int refreshes = 0;
    connect(rate->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
            [&refreshes] { ++refreshes; });
    KsResultSubscription echoes(2);
    model.Subscribe(&echoes);
    const QRegularExpression measured(QStringLiteral("^Measurement rate: \\d+\\.\\d Hz$"));

    for (int round = 0; round < 2; ++round) {
        raw->StartAcquisition();
        QTRY_VERIFY_WITH_TIMEOUT(MeasuredRate(model) > 0.0f && !model.IsFrameStalled(), 20000);
        QVERIFY2(measured.match(rate->FormattedValue(0, true)).hasMatch(), qPrintable(rate->FormattedValue(0, true)));

        // The sensor still answers, its frames stop.
        raw->StopAcquisition();
        const int before = refreshes;
        QTRY_VERIFY_WITH_TIMEOUT(model.IsFrameStalled(), 20000);
        QCOMPARE(rate->FormattedValue(0, true), QStringLiteral("Measurement rate: no frames arriving"));
        QCOMPARE(MeasuredRate(model), 0.0f);
        QVERIFY(refreshes > before);
        QVERIFY(model.IsLive());
    }
    // The frames come back: a new series of intervals, without the gap.
    raw->StartAcquisition();
    QTRY_VERIFY_WITH_TIMEOUT(!model.IsFrameStalled(), 20000);
    QVERIFY2(measured.match(rate->FormattedValue(0, true)).hasMatch(), qPrintable(rate->FormattedValue(0, true)));
    QVERIFY(MeasuredRate(model) > 1.0f);
    raw->StopAcquisition();
    model.Unsubscribe(&echoes);
}

QTEST_MAIN(KsSensorBaseEngineTest)
#include "KsSensorBaseEngineTest.moc"

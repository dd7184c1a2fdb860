// Loading a record into the replay dock: a recording of the simulated engine
// written by test code installs a replay controller; failures leave no
// controller; the controller always goes before the record player.
// Registers the test sensor type, so it is a program of its own.
#include "KsTestHost.h"
#include "KsTestSensorType.h"

#include "ui/core/KsConnectionBaseV2.h"
#include "ui/core/KsConnectionEthernetWidget.h"
#include "ui/core/KsResultSubscription.h"
#include "ui/core/KsStaticUi.h"
#include "ui/views/KsRecordPlayerForm.h"

#include "EchoFrameRecorder.h"
#include "EngineTestSensor.h"
#include "ModalAnswerer.h"
#include "ScopedInstantWaits.h"
#include "SettingsIsolation.h"
#include "SimEngineSensor.h"
#include "TempDir.h"
#include "TxlBytes.h"

#include "errorlog/TxErrorLogForm.h"

#include "core/KsEcho.h"
#include "core/TxPrvRecordSignatures.h"
#include "core/TxPrvTxlFileWriter.h"
#include "device/KsKestroEngine.h"
#include "device/KsSensor.h"
#include "private/KsPrvDeviceFactory.h"

#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QtTest>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// A controller whose Setup fails, installed before the failure. Like a view
// of the echoes it subscribes to them, and its subscription leaves the model
// (which asks the sensor about its connection) when the controller goes.
class FailingSetupUi : public KsTestSensorUi
{
public:
    explicit FailingSetupUi(KsSensorBase* aSensor)
        : KsTestSensorUi(aSensor)
        , mEchoes(std::make_unique<KsResultSubscription>(2))
    {
        aSensor->Subscribe(mEchoes.get());
    }
    void Setup() override { throw std::runtime_error("Setup failed"); }

private:
    std::unique_ptr<KsResultSubscription> mEchoes;
};

} // namespace

class KsRecordPlayerFormTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void RecordOfTheSimulatedEngineReplays();
    void ReplayingControls();
    void ClosingTheDockRemovesTheController();
    void UnregisteredTypeShowsTheMessage();
    void FailureAfterInstallingDropsTheControllerFirst();
    void LoadingAgainReplacesTheSensor();

private:
    KsRecordPlayerForm* Dock() { return mHost->findChild<KsRecordPlayerForm*>(); }
    QAction* Action(QWidget* aWidget, const QString& aText)
    {
        for (QAction* action : aWidget->actions()) {
            if (action->text() == aText)
                return action;
        }
        return nullptr;
    }

    KestroTest::SettingsIsolation mSettings;
    KestroTest::TempDir mDir;
    std::string mRecord;
    std::unique_ptr<KsTestHost> mHost;
    std::unique_ptr<KestroTest::ModalAnswerer> mAnswerer;
};

void KsRecordPlayerFormTest::initTestCase()
{
    TxErrorLogForm::Init();
    KestroConnection::KsKestroEngine::SetDetectionPort(0);
    KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::hours(1));
    {
        KestroTest::ScopedInstantWaits waits;
        KestroSim::SimEngineSensor::Settings settings;
        settings.mBindAddress = "127.0.0.3";
        settings.mDiscovery = false;
        settings.mDeviceType = 21;
        settings.mFrameIntervalMs = 20;
        KestroSim::SimEngineSensor sim(settings);
        sim.Start();
        std::unique_ptr<KestroDevice::KsSensor> live(KestroDevice::KsPrvDeviceFactory::CreateSensorForConnection(
            21, KestroTest::EngineTestSensor::NewTcpConnection("127.0.0.3", sim.GetTcpPort())));
        QVERIFY(live != nullptr);
        live->Connect();
        std::vector<KestroTest::EchoFrameRecorder::Frame> frames;
        {
            KestroTest::EchoFrameRecorder recorder(*live->GetResultEchoes());
            live->StartAcquisition();
            QVERIFY(recorder.WaitForFrames(2));
            live->StopAcquisition();
            frames = recorder.Frames();
        }
        frames.resize(2);
        QVERIFY(!frames[0].mEchoes.empty());

        // The sensor's properties in the record header, then the echoes.
        mRecord = mDir.File("engine.txl").string();
        using KestroPrivate::TxTxlFileFormat::TxPrvTxlFileWriter;
        using KestroConnection::KsEcho;
        TxPrvTxlFileWriter writer(mRecord, KestroPrivate::TxTxlFileFormat::SignatureFromDeviceType(21, 6));
        writer.StartSection(0x1100);
        writer.StartSection(0x1101);
        for (const auto& [id, property] : *live->GetProperties())
            writer.WriteProperty(property);
        writer.EndSection(false);
        writer.EndSection(false);
        for (size_t f = 0; f < frames.size(); ++f) {
            const std::vector<KsEcho>& echoes = frames[f].mEchoes;
            const auto count = static_cast<uint32_t>(echoes.size());
            writer.StartSection(0x15A0);
            writer.StartSection(0x1800);
            writer.WriteElement(0x1801, count, 4, sizeof(KsEcho), &echoes[0].mDistance);
            writer.WriteElement(0x1802, count, 4, sizeof(KsEcho), &echoes[0].mAmplitude);
            writer.WriteElement(0x1803, count, 4, sizeof(KsEcho), &echoes[0].mBase);
            writer.WriteElement(0x1805, count, 2, sizeof(KsEcho), &echoes[0].mChannelIndex);
            writer.WriteElement(0x1806, count, 4, sizeof(KsEcho), &echoes[0].mFlags);
            writer.WriteElement(0x1807, count, 8, sizeof(KsEcho), &echoes[0].mTimestamp);
            writer.EndSection(false);
            writer.EndSection(f + 1 == frames.size());
        }
        live->Disconnect();
        sim.Stop();
    }

    mHost = std::make_unique<KsTestHost>();
    KsConnectionBaseV2::RegisterType(QStringLiteral("Ethernet"), &KsConnectionEthernetWidget::Create);
    KsTestSensorType::Register();
    QVERIFY(KsStaticUi::Initialize(mHost.get()));
    KsStaticUi::Initialize(mHost.get());
}

void KsRecordPlayerFormTest::cleanupTestCase()
{
    KsStaticUi::Shutdown();
    mHost.reset();
    KestroConnection::KsKestroEngine::SetDetectionPort(KestroConnection::KsKestroEngine::sDefaultDetectionPort);
    KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(1000));
}

void KsRecordPlayerFormTest::init()
{
    KsTestSensorUi::sSetupCalls = 0;
    mAnswerer = std::make_unique<KestroTest::ModalAnswerer>();
}

void KsRecordPlayerFormTest::cleanup()
{
    if (KsRecordPlayerForm* dock = Dock())
        dock->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(mAnswerer->Unexpected(), 0);
    mAnswerer.reset();
}

void KsRecordPlayerFormTest::RecordOfTheSimulatedEngineReplays()
{
    QString path = QString::fromStdString(mRecord);
    KsStaticUi::Singleton()->DragAndDropOpenReplay(path);
    KsRecordPlayerForm* dock = Dock();
    QVERIFY(dock != nullptr);
    QCOMPARE(dock->PermanentId(), 5u);
    QCOMPARE(dock->objectName(), QStringLiteral("5"));
    KsSensorUi* ui = KsStaticUi::Ui();
    QVERIFY(ui != nullptr);
    QVERIFY(dynamic_cast<KsTestSensorUi*>(ui) != nullptr);
    QCOMPARE(KsTestSensorUi::sSetupCalls, 1);
    QCOMPARE(mHost->mTitleSuffix, QStringLiteral("Test engine"));
    // The model refers to the player's sensor, which has no connection.
    QVERIFY(!ui->GetSensor()->IsLive());
    QVERIFY(ui->GetSensor()->GetSDKSensor()->GetConnection() == nullptr);
    QCOMPARE(mAnswerer->SeenModals().size(), 0);
}

void KsRecordPlayerFormTest::ReplayingControls()
{
    QString path = QString::fromStdString(mRecord);
    KsStaticUi::Singleton()->DragAndDropOpenReplay(path);
    QVERIFY(KsStaticUi::Ui() != nullptr);
    // The dock installs its controller without a refresh; the next refresh
    // shows the Replaying state.
    KsStaticUi::Initialize(mHost.get());
    QAction* connect = Action(mHost->mToolBar, QStringLiteral("Disconnect"));
    QVERIFY(connect != nullptr);
    QVERIFY(!connect->isEnabled());
    QAction* replay = Action(mHost->mFileMenu, QStringLiteral("Replay"));
    QVERIFY(!replay->isEnabled());
    QVERIFY(replay->isChecked());
    QCOMPARE(mHost->mTitleSuffix, QStringLiteral("Test engine"));
    bool statusShown = false;
    for (QLabel* label : mHost->statusBar()->findChildren<QLabel*>())
        statusShown = statusShown || label->text() == QLatin1Char(' ') + KsStaticUi::Ui()->GetSensor()->GetSensorName() + QLatin1Char(' ');
    QVERIFY(statusShown);
}

void KsRecordPlayerFormTest::ClosingTheDockRemovesTheController()
{
    QString path = QString::fromStdString(mRecord);
    KsStaticUi::Singleton()->DragAndDropOpenReplay(path);
    QPointer<KsSensorUi> ui(KsStaticUi::Ui());
    QVERIFY(!ui.isNull());
    QPointer<KsRecordPlayerForm> dock(Dock());
    dock->close();
    QVERIFY(ui.isNull());
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dock.isNull());
    QAction* connect = Action(mHost->mToolBar, QStringLiteral("Connect"));
    QVERIFY(connect != nullptr && connect->isEnabled());
    QVERIFY(!Action(mHost->mFileMenu, QStringLiteral("Replay"))->isChecked());
}

void KsRecordPlayerFormTest::UnregisteredTypeShowsTheMessage()
{
    const std::string other = mDir.File("unknown.txl").string();
    KestroTest::TxlBytes bytes(0x12);
    bytes.Open(0x1100).Open(0x1101).Value<uint16_t>(0x610018, 99).Close().Close();
    bytes.Open(0x15A0).Close(true);
    bytes.WriteTo(other);

    QString path = QString::fromStdString(other);
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    KsStaticUi::Singleton()->DragAndDropOpenReplay(path);
    QCOMPARE(mAnswerer->SeenModals().size(), 1);
    QCOMPARE(mAnswerer->SeenModals()[0].mText, QStringLiteral("Cannot instanciate a record player for this recording"));
    QCOMPARE(mAnswerer->SeenModals()[0].mTitle, QStringLiteral("Record Replay"));
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QVERIFY(Dock() != nullptr);
}

void KsRecordPlayerFormTest::FailureAfterInstallingDropsTheControllerFirst()
{
    // The controller's model refers to the player's sensor: deleting the
    // player first would leave the model on a destroyed sensor.
    KsSensorBase::SetSensorCreator(21, [](std::unique_ptr<KestroDevice::KsSensor> aSensor) -> KsSensorBase* {
        struct Model : KsTestControllerModel
        {
            using KsTestControllerModel::KsTestControllerModel;
            KsSensorUi* CreateSensorUi() override { return new FailingSetupUi(this); }
        };
        return new Model(std::move(aSensor));
    });
    QString path = QString::fromStdString(mRecord);
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    KsStaticUi::Singleton()->DragAndDropOpenReplay(path);
    QCOMPARE(mAnswerer->SeenModals().size(), 1);
    QCOMPARE(mAnswerer->SeenModals()[0].mText, QStringLiteral("Setup failed"));
    QVERIFY(KsStaticUi::Ui() == nullptr);
    KsSensorBase::SetSensorCreator(21, [](std::unique_ptr<KestroDevice::KsSensor> aSensor) -> KsSensorBase* {
        return new KsTestControllerModel(std::move(aSensor));
    });
}

void KsRecordPlayerFormTest::LoadingAgainReplacesTheSensor()
{
    QString path = QString::fromStdString(mRecord);
    KsStaticUi::Singleton()->DragAndDropOpenReplay(path);
    QPointer<KsSensorUi> first(KsStaticUi::Ui());
    QVERIFY(!first.isNull());
    KsStaticUi::Singleton()->DragAndDropOpenReplay(path);
    QVERIFY(first.isNull());
    QVERIFY(KsStaticUi::Ui() != nullptr);
    QCOMPARE(mHost->findChildren<KsRecordPlayerForm*>().size(), 1);
}

QTEST_MAIN(KsRecordPlayerFormTest)
#include "KsRecordPlayerFormTest.moc"

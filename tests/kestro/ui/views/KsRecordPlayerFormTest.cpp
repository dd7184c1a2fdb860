// The replay dock: loading a record (a recording of the simulated engine
// written by test code, or records of the test sensor type built byte by
// byte) installs a replay controller; failures leave no controller and no
// trace of the previous record; the controller always goes before the record
// player. Stepping, playing (at 0 ms, speed box 100: every frame read and
// published, the controls shown at a screen's rate and at once on stop and
// at the end), looping, the speed coupling and the enabled controls.
// Registers the test sensor type, so it is a program of its own.
#include "KsTestHost.h"
#include "KsTestSensorType.h"

#include "ui/core/KsConnectionBaseV2.h"
#include "ui/core/KsConnectionEthernetWidget.h"
#include "ui/core/KsKCProperty.h"
#include "ui/core/KsKCResultProvider.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsResultSubscription.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsStaticUi.h"
#include "ui/views/KsRecordPlayerForm.h"
#include "ui/widgets/KsComboBox.h"
#include "ui/widgets/KsLabel.h"
#include "ui/widgets/KsSpinBox.h"

#include "EchoFrameRecorder.h"
#include "EngineRecordSample.h"
#include "EngineTestSensor.h"
#include "KjrLines.h"
#include "ModalAnswerer.h"
#include "RecordTestSensor.h"
#include "ScopedInstantWaits.h"
#include "SettingsIsolation.h"
#include "SimEngineSensor.h"
#include "TempDir.h"
#include "TxlBytes.h"

#include "errorlog/TxErrorLogForm.h"

#include "core/KsEcho.h"
#include "core/TxPrvRecordSignatures.h"
#include "core/TxPrvTxlFileWriter.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsResultStates.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsKestroEngine.h"
#include "private/KsPrvKestroEngine.h"
#include "device/KsSensor.h"
#include "private/KsPrvDeviceFactory.h"
#include "record/KsPrvKjrRecordReader.h"
#include "record/KsPrvRecordPlayer.h"
#include "record/KsPrvTxlRecordReader.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

// Start of the byte-built records: 2023-11-14 22:13:20 UTC, shown in the
// test's time zone (JST, UTC+9) as 2023-11-15 07:13:20.
constexpr uint32_t sStartSeconds = 1700000000;
constexpr const char* sStartText = "2023-11-15 07:13:20.000";
// The same instant in persistence time (microseconds since 2000-01-01 05:00
// UTC), the unit of a binary record's frame timestamps.
constexpr uint64_t sStartPersistence = (uint64_t{sStartSeconds} - 946702800ull) * 1000000ull;

// A binary record of the test sensor type with aFrames frames; frame k's
// state timestamp lies k seconds after the start (k * 1000 ms in the states);
// with aEchoes each frame also holds an echo, which takes the frame's
// timestamp.
void WriteTxl(const std::string& aPath, int aFrames, uint16_t aTypeId = 21, bool aEchoes = false)
{
    KestroTest::TxlBytes bytes(0x12);
    bytes.Open(0x1100).Open(0x1101);
    KestroTest::AddEngineRecordProperties(bytes);
    bytes.Value<uint16_t>(0x610018, aTypeId);
    bytes.Close().Close();
    for (int frame = 0; frame < aFrames; ++frame) {
        bytes.Open(0x15A0);
        if (aEchoes)
            bytes.Open(0x1800).Values<int32_t>(0x1801, {1000 + frame}).Close();
        bytes.Open(0x1A00)
            .Value<uint64_t>(0x1A11, sStartPersistence + uint64_t(frame) * 1000000u)
            .Close()
            .Close(frame + 1 == aFrames);
    }
    bytes.WriteTo(aPath);
}

// A JSON-line record of the test sensor type whose frame lines carry the
// state timestamps 1000, 2000 ...; aFrameLines replaces chosen frame lines
// (index from 0) by raw text.
void WriteKjr(const std::string& aPath, int aFrames, const std::map<int, std::string>& aFrameLines = {})
{
    KestroTest::KjrLines lines;
    lines.Header(21, 6, sStartSeconds).Properties(KestroTest::EngineRecordEntries());
    for (int frame = 0; frame < aFrames; ++frame) {
        const auto replaced = aFrameLines.find(frame);
        if (replaced != aFrameLines.end())
            lines.Line(replaced->second);
        else
            lines.Frame("\"states\":[],\"ts\":" + std::to_string((frame + 1) * 1000));
    }
    lines.WriteTo(aPath);
}

// Counters of the probe readers below.
struct Probe
{
    static inline int sMoves = 0;
    static inline bool sFailRestart = false;
    // The position after each ReadNext, in order.
    static inline QList<int> sRead;
    // The position after the last ReadNext or MoveTo.
    static inline int sPosition = -1;
};

// A record reader that counts the moves asked of it, notes the frames it
// read and, when told, fails to go back to the start.
template <typename Reader>
class ProbeReader : public Reader
{
public:
    using Reader::Reader;

    void ReadNext() override
    {
        Reader::ReadNext();
        Probe::sPosition = static_cast<int>(Reader::GetCurrentPosition());
        Probe::sRead.append(Probe::sPosition);
    }

    void MoveTo(uint32_t aPosition) override
    {
        ++Probe::sMoves;
        if (aPosition == 0 && Probe::sFailRestart)
            throw std::runtime_error("Restart failed");
        Reader::MoveTo(aPosition);
        Probe::sPosition = static_cast<int>(Reader::GetCurrentPosition());
    }
};

// The private record player over a probe reader of the file's format.
class ProbePlayer : public KestroRecord::KsPrvRecordPlayer
{
public:
    explicit ProbePlayer(const std::string& aPath)
        : KsPrvRecordPlayer(NewReader(aPath))
    {
    }

private:
    static std::unique_ptr<KestroRecord::KsRecordReader> NewReader(const std::string& aPath)
    {
        if (Extension(aPath) == "kjr")
            return std::make_unique<ProbeReader<KestroRecord::KsPrvKjrRecordReader>>(aPath);
        return std::make_unique<ProbeReader<KestroRecord::KsPrvTxlRecordReader>>(aPath);
    }
};

// The record test sensor with a processor load among its states (0x500100,
// one decimal), which the Device State dock shows.
class LoadRecordSensor : public KestroTest::RecordTestSensor
{
public:
    static constexpr unsigned sLoadId = 0x500100;

    LoadRecordSensor()
    {
        GetResultStates()->GetProperties().AddProperty(new KestroCore::KsFloatProperty(
            KestroCore::KsProperty::CAT_INFO, 0, sLoadId, 0, 4, 0, 1, "Processor load"));
    }
};

// What the load label showed after each frame the reader read, beside the
// frame's state timestamp.
struct LoadProbe
{
    static inline QPointer<QLabel> sLabel;
    static inline QList<QPair<uint32_t, QString>> sShown;
};

// A reader of the file's format over the load sensor that notes the load
// label's text after each step.
template <typename Reader>
class LoadReader : public Reader
{
public:
    using Reader::Reader;

    void ReadNext() override
    {
        Reader::ReadNext();
        if (LoadProbe::sLabel)
            LoadProbe::sShown.append({Reader::GetSensor()->GetResultStates()->GetTimestamp(), LoadProbe::sLabel->text()});
    }

protected:
    KestroDevice::KsSensor* NewSensor() override { return new LoadRecordSensor(); }
};

class LoadPlayer : public KestroRecord::KsPrvRecordPlayer
{
public:
    explicit LoadPlayer(const std::string& aPath)
        : KsPrvRecordPlayer(NewReader(aPath))
    {
    }

private:
    static std::unique_ptr<KestroRecord::KsRecordReader> NewReader(const std::string& aPath)
    {
        if (Extension(aPath) == "kjr")
            return std::make_unique<LoadReader<KestroRecord::KsPrvKjrRecordReader>>(aPath);
        return std::make_unique<LoadReader<KestroRecord::KsPrvTxlRecordReader>>(aPath);
    }
};

// A record of aFrames frames for the load sensor whose state timestamps are
// n x 1000 ms (n = 0, 1, ... in a binary record, 1, 2, ... in a JSON-line
// record, as the dock's tests above), each frame with the processor load
// n + 0.5.
void WriteLoadRecord(const std::string& aPath, int aFrames)
{
    if (KestroRecord::KsRecordPlayer::Extension(aPath) == "kjr") {
        KestroTest::KjrLines lines;
        lines.Header(21, 6, sStartSeconds).Properties(KestroTest::EngineRecordEntries());
        for (int n = 1; n <= aFrames; ++n) {
            lines.Frame("\"states\":[" +
                        KestroTest::KjrLines::Entry(LoadRecordSensor::sLoadId, std::to_string(n) + ".5") +
                        "],\"ts\":" + std::to_string(n * 1000));
        }
        lines.WriteTo(aPath);
        return;
    }
    KestroTest::TxlBytes bytes(0x12);
    bytes.Open(0x1100).Open(0x1101);
    KestroTest::AddEngineRecordProperties(bytes);
    bytes.Value<uint16_t>(0x610018, 21);
    bytes.Close().Close();
    for (int n = 0; n < aFrames; ++n) {
        bytes.Open(0x15A0)
            .Open(0x1A00)
            .Open(0x1101)
            .Value<float>(LoadRecordSensor::sLoadId, static_cast<float>(n) + 0.5f)
            .Close()
            .Value<uint64_t>(0x1A11, sStartPersistence + uint64_t(n) * 1000000u)
            .Close()
            .Close(n + 1 == aFrames);
    }
    bytes.WriteTo(aPath);
}

// Counts the layout requests that reach a widget.
class LayoutRequests : public QObject
{
public:
    int mCount = 0;

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override
    {
        if (aEvent->type() == QEvent::LayoutRequest)
            ++mCount;
        return QObject::eventFilter(aWatched, aEvent);
    }
};

// Replaces the record-player creator of a registered type for its lifetime.
class ScopedPlayerCreator
{
public:
    ScopedPlayerCreator(unsigned aId, KsSensorBase::RecordPlayerCreator aCreator)
        : mId(aId)
    {
        KsSensorBase::sSensorType& type = Find();
        mPrevious = type.recordPlayerCreator;
        type.recordPlayerCreator = std::move(aCreator);
    }
    ~ScopedPlayerCreator() { Find().recordPlayerCreator = mPrevious; }

private:
    KsSensorBase::sSensorType& Find()
    {
        for (auto& type : KsSensorBase::sSensorTypes) {
            if (type.id == mId)
                return type;
        }
        throw std::logic_error("type not registered");
    }
    unsigned mId;
    KsSensorBase::RecordPlayerCreator mPrevious;
};

// A controller that, like a view of the echoes, holds a subscription, which
// leaves the model (and so asks the player's sensor) when the controller goes.
class SubscribedUi : public KsTestSensorUi
{
public:
    explicit SubscribedUi(KsSensorBase* aSensor)
        : KsTestSensorUi(aSensor)
        , mEchoes(std::make_unique<KsResultSubscription>(2))
    {
        aSensor->Subscribe(mEchoes.get());
    }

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

    void FreshDock();
    void SpeedCoupling_data();
    void SpeedCoupling();
    void SpeedChangeWhilePlayingRestartsTheTimer();
    void ControlsFollowThePosition();
    void RecordWithOneFrame();
    void Stepping();
    void SliderMovesOnceAndFollowsTheSteps();
    void EndWithoutLoopStopsOnTheLastFrame();
    void EndWithLoopGoesBackToTheFirstFrame();
    void EndedReplayShowsNoRate();
    void PlayingShowsAtScreenRateAndPublishesEveryFrame();
    void StopShowsTheFrameInView();
    void NewTimestampKeepsTheLayout();
    void JsonLineRecordSteps();
    void ReplayedStatesShow_data();
    void ReplayedStatesShow();
    void ReplayedLimitsAndChoicesShow();
    void CorruptFrameStopsPlaying();
    void FailedRestartStopsWithOneBox();
    void BrowseUsesTheStoredDirectory();
    void LoadWhilePlayingEndsPaused();
    void FailedLoadsResetTheLabels_data();
    void FailedLoadsResetTheLabels();
    void PathLooksLikeHtml();
    void UnreadableRecordsNameTheFile_data();
    void UnreadableRecordsNameTheFile();
    void TruncatedRecordNamesTheFrame();
    void SecondRecordDropsTheFirstControllerFirst();
    void ClosingWhilePlayingRemovesEverything();

private:
    KsRecordPlayerForm* Dock() { return mHost->findChild<KsRecordPlayerForm*>(); }
    // The dock opened by the Replay action, with the record loaded.
    KsRecordPlayerForm* Load(const std::string& aPath)
    {
        QString path = QString::fromStdString(aPath);
        KsStaticUi::Singleton()->DragAndDropOpenReplay(path);
        return Dock();
    }
    template <typename T>
    T* Child(const char* aName)
    {
        return Dock()->findChild<T*>(QLatin1String(aName));
    }
    QPushButton* Button(const char* aName) { return Child<QPushButton>(aName); }
    QSlider* Position() { return Child<QSlider>("PositionSlider"); }
    QSlider* Speed() { return Child<QSlider>("SpeedSlider"); }
    QSpinBox* SpeedBox() { return Child<QSpinBox>("SpeedBox"); }
    QString Text(const char* aLabel) { return Child<QLabel>(aLabel)->text(); }
    // The enabled controls, one letter each: Browse, Stop, Play, Next,
    // preVious, sLider; a dot for a disabled one.
    QString Enabled()
    {
        QString flags;
        const std::pair<const char*, QChar> controls[] = {{"Browse", 'B'}, {"Stop", 'S'}, {"Play", 'P'},
                                                          {"Next", 'N'},   {"Previous", 'V'}};
        for (const auto& [name, letter] : controls)
            flags += Button(name)->isEnabled() ? letter : QChar('.');
        flags += Position()->isEnabled() ? QChar('L') : QChar('.');
        return flags;
    }
    bool Playing() { return Button("Stop")->isEnabled(); }
    int Pos() { return Position()->value(); }
    std::string Txl(const char* aName, int aFrames)
    {
        const std::string path = mDir.File(aName).string();
        WriteTxl(path, aFrames);
        return path;
    }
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
    // Start times are shown in local time: a fixed zone away from UTC, and
    // numbers with group separators.
    qputenv("TZ", "JST-9");
    tzset();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TxErrorLogForm::Init();
    KestroConnection::KsKestroEngine::SetDetectionPort(0);
    // The waveform streams of the private engine too.
    KestroConnection::KsPrvKestroEngine::SetWaveformPorts(0, 0, 0);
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
    KestroConnection::KsPrvKestroEngine::SetWaveformPorts(KestroConnection::KsPrvKestroEngine::sDefaultRawWaveformPort,
                                                         KestroConnection::KsPrvKestroEngine::sDefaultProcessedWaveformPort,
                                                         KestroConnection::KsPrvKestroEngine::sDefaultShortWaveformPort);
    KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(1000));
}

void KsRecordPlayerFormTest::init()
{
    KsTestSensorUi::sSetupCalls = 0;
    Probe::sMoves = 0;
    Probe::sFailRestart = false;
    Probe::sRead.clear();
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

    // A record that names no sensor type, and one whose type's plugin makes
    // no player for it.
    const std::string unnamed = mDir.File("unnamed.txl").string();
    KestroTest::TxlBytes header(0x12);
    header.Open(0x1100).Open(0x1101).Close().Close();
    header.Open(0x15A0).Close(true);
    header.WriteTo(unnamed);
    const std::string refused = Txl("refused.txl", 2);
    ScopedPlayerCreator none(21, [](const std::string&) { return std::unique_ptr<KestroRecord::KsRecordPlayer>(); });
    for (const std::string& record : {unnamed, refused}) {
        const qsizetype seen = mAnswerer->SeenModals().size();
        mAnswerer->AnswerMessageBox(QMessageBox::Ok);
        Load(record);
        QCOMPARE(mAnswerer->SeenModals().size(), seen + 1);
        QCOMPARE(mAnswerer->SeenModals().last().mText,
                 QStringLiteral("Cannot instanciate a record player for this recording"));
        QVERIFY(KsStaticUi::Ui() == nullptr);
    }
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

void KsRecordPlayerFormTest::FreshDock()
{
    QAction* replay = Action(mHost->mFileMenu, QStringLiteral("Replay"));
    replay->trigger();
    QVERIFY(Dock() != nullptr);
    QCOMPARE(Dock()->windowTitle(), QStringLiteral("Record Replay"));
    QCOMPARE(Text("FileLabel"), QStringLiteral("Click to select a record file to play."));
    QCOMPARE(Text("StartTimeLabel"), QStringLiteral("N/A"));
    QCOMPARE(Text("TimestampLabel"), QStringLiteral("N/A"));
    QCOMPARE(Enabled(), QStringLiteral("B....."));
    QCOMPARE(SpeedBox()->value(), 83);
    QCOMPARE(Speed()->value(), 419);
    // The step interval shows in the auto-repeat of Previous and Next.
    for (const char* name : {"Previous", "Next"}) {
        QVERIFY(Button(name)->autoRepeat());
        QCOMPARE(Button(name)->autoRepeatInterval(), 81);
    }
}

void KsRecordPlayerFormTest::SpeedCoupling_data()
{
    QTest::addColumn<bool>("box");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("slider");
    QTest::addColumn<int>("percent");
    QTest::newRow("box 100: no wait") << true << 100 << 500 << 100;
    QTest::newRow("slider 0: box at its minimum") << false << 0 << 0 << 1;
    QTest::newRow("box 50") << true << 50 << 250 << 50;
    QTest::newRow("box 1") << true << 1 << 5 << 1;
    // Single precision: 145 / 500 * 100 is 29 in float, 28.999... in double.
    QTest::newRow("slider 145") << false << 145 << 145 << 29;
    QTest::newRow("slider 265") << false << 265 << 265 << 52;
}

void KsRecordPlayerFormTest::SpeedCoupling()
{
    QFETCH(bool, box);
    QFETCH(int, value);
    QFETCH(int, slider);
    QFETCH(int, percent);
    Action(mHost->mFileMenu, QStringLiteral("Replay"))->trigger();
    if (box)
        SpeedBox()->setValue(value);
    else
        Speed()->setValue(value);
    QCOMPARE(Speed()->value(), slider);
    QCOMPARE(SpeedBox()->value(), percent);
    QCOMPARE(Button("Next")->autoRepeatInterval(), 500 - slider);
    QCOMPARE(Button("Previous")->autoRepeatInterval(), 500 - slider);
}

void KsRecordPlayerFormTest::SpeedChangeWhilePlayingRestartsTheTimer()
{
    Load(Txl("speed.txl", 60));
    Speed()->setValue(0);
    Button("Play")->click();
    QVERIFY(Playing());
    // At 500 ms a step the record would take half a minute; at 0 ms it ends
    // at once.
    SpeedBox()->setValue(100);
    QTRY_VERIFY_WITH_TIMEOUT(!Playing(), 10000);
    QCOMPARE(Pos(), 59);
}

void KsRecordPlayerFormTest::ControlsFollowThePosition()
{
    Load(Txl("controls.txl", 5));
    // The first frame was read with the record; the load took one step.
    QCOMPARE(Pos(), 1);
    QCOMPARE(Position()->maximum(), 4);
    QCOMPARE(Enabled(), QStringLiteral("B.PNVL"));
    Button("Previous")->click();
    QCOMPARE(Pos(), 0);
    QCOMPARE(Enabled(), QStringLiteral("B.PN.L"));
    Position()->setValue(2);
    QCOMPARE(Enabled(), QStringLiteral("B.PNVL"));
    Position()->setValue(4);
    QCOMPARE(Enabled(), QStringLiteral("B...VL"));
    Position()->setValue(2);
    Speed()->setValue(0);
    Button("Play")->click();
    QCOMPARE(Enabled(), QStringLiteral(".S...."));
    Button("Stop")->click();
    QCOMPARE(Enabled(), Pos() < 4 ? QStringLiteral("B.PNVL") : QStringLiteral("B...VL"));
}

void KsRecordPlayerFormTest::RecordWithOneFrame()
{
    Load(Txl("five.txl", 5));
    QCOMPARE(Text("TimestampLabel"), QStringLiteral("1,000"));
    const std::string single = Txl("single.txl", 1);
    Load(single);
    QVERIFY(KsStaticUi::Ui() != nullptr);
    QCOMPARE(Text("FileLabel"), QString::fromStdString(single));
    QCOMPARE(Enabled(), QStringLiteral("B....."));
    // Nothing of the five-frame record is left on show.
    QCOMPARE(Text("StartTimeLabel"), QStringLiteral("N/A"));
    QCOMPARE(Text("TimestampLabel"), QStringLiteral("N/A"));
    QCOMPARE(mAnswerer->SeenModals().size(), 0);
}

void KsRecordPlayerFormTest::Stepping()
{
    Load(Txl("steps.txl", 41));
    QCOMPARE(Position()->maximum(), 40);
    QCOMPARE(Position()->tickInterval(), 2);
    QCOMPARE(Text("StartTimeLabel"), QString::fromLatin1(sStartText));
    struct Step
    {
        const char* mButton;
        int mPos;
        const char* mTimestamp;
    };
    const Step steps[] = {
        {nullptr, 1, "1,000"}, {"Next", 2, "2,000"}, {"Next", 3, "3,000"}, {"Previous", 2, "2,000"}, {"Previous", 1, "1,000"}, {"Previous", 0, "0"},
    };
    for (const Step& step : steps) {
        if (step.mButton != nullptr)
            Button(step.mButton)->click();
        QCOMPARE(Pos(), step.mPos);
        QCOMPARE(Text("TimestampLabel"), QString::fromLatin1(step.mTimestamp));
        QCOMPARE(Text("StartTimeLabel"), QString::fromLatin1(sStartText));
    }
    QCOMPARE(mAnswerer->SeenModals().size(), 0);
}

void KsRecordPlayerFormTest::SliderMovesOnceAndFollowsTheSteps()
{
    ScopedPlayerCreator probe(21, [](const std::string& aPath) { return std::make_unique<ProbePlayer>(aPath); });
    Load(Txl("slider.txl", 41));
    Probe::sMoves = 0;
    Position()->setValue(20);
    QCOMPARE(Probe::sMoves, 1);
    QCOMPARE(Text("TimestampLabel"), QStringLiteral("20,000"));
    // A step moves the slider with it; the slider does not move the record again.
    Button("Next")->click();
    QCOMPARE(Pos(), 21);
    QCOMPARE(Text("TimestampLabel"), QStringLiteral("21,000"));
    QCOMPARE(Probe::sMoves, 1);
    Button("Previous")->click();
    QCOMPARE(Pos(), 20);
    QCOMPARE(Probe::sMoves, 2);
}

void KsRecordPlayerFormTest::EndWithoutLoopStopsOnTheLastFrame()
{
    Load(Txl("end.txl", 6));
    SpeedBox()->setValue(100);
    Button("Play")->click();
    QTRY_VERIFY(!Playing());
    QCOMPARE(Pos(), 5);
    QCOMPARE(Text("TimestampLabel"), QStringLiteral("5,000"));
    QCOMPARE(Enabled(), QStringLiteral("B...VL"));
    QCOMPARE(mAnswerer->SeenModals().size(), 0);
}

// The rate measured while the replay played does not stay once it ended:
// as for a live sensor whose frames stop, it reads "no frames arriving".
void KsRecordPlayerFormTest::EndedReplayShowsNoRate()
{
    const std::string path = mDir.File("rate.txl").string();
    WriteTxl(path, 4, 21, true);
    Load(path);
    KsKCProperty* rate = KsStaticUi::Ui()->GetSensor()->GetKCProperty(0x500101);
    QVERIFY(rate != nullptr);
    QStringList shown;
    const QMetaObject::Connection watching =
        connect(rate->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
                [&shown, rate] { shown << rate->FormattedValue(0, true); });
    const auto unwatch = qScopeGuard([&watching] { disconnect(watching); });
    SpeedBox()->setValue(100);
    Button("Play")->click();
    QTRY_VERIFY(!Playing());
    const QString stopped = QStringLiteral("Measurement rate: no frames arriving");
    QTRY_COMPARE_WITH_TIMEOUT(rate->FormattedValue(0, true), stopped, 20000);
    // A rate was measured while it played.
    const QRegularExpression measured(QStringLiteral("^Measurement rate: \\d+\\.\\d Hz$"));
    QVERIFY2(!shown.filter(measured).isEmpty(), qPrintable(shown.join(QLatin1Char('|'))));
    QCOMPARE(shown.last(), stopped);
}

void KsRecordPlayerFormTest::EndWithLoopGoesBackToTheFirstFrame()
{
    ScopedPlayerCreator probe(21, [](const std::string& aPath) { return std::make_unique<ProbePlayer>(aPath); });
    Load(Txl("loop.txl", 4));
    Child<QCheckBox>("Loop")->setChecked(true);
    Position()->setValue(3);
    QCOMPARE(Enabled(), QStringLiteral("B...VL"));
    Position()->setValue(2);

    // The tick after the last frame goes back to the first; playing goes on
    // and reads every frame in order.
    Probe::sRead.clear();
    Probe::sMoves = 0;
    SpeedBox()->setValue(100);
    Button("Play")->click();
    QTRY_VERIFY(Probe::sMoves >= 2);
    QVERIFY(Playing());
    Button("Stop")->click();
    QVERIFY(!Playing());
    QCOMPARE(Probe::sRead.mid(0, 4), QList<int>({3, 1, 2, 3}));
    QCOMPARE(mAnswerer->SeenModals().size(), 0);
}

void KsRecordPlayerFormTest::PlayingShowsAtScreenRateAndPublishesEveryFrame()
{
    ScopedPlayerCreator probe(21, [](const std::string& aPath) { return std::make_unique<ProbePlayer>(aPath); });
    constexpr int frames = 400;
    Load(Txl("screen.txl", frames));
    // The views' signal of every published state.
    int published = 0;
    connect(KsStaticUi::Ui()->GetSensor()->GetResultProvider(1)->GetSDKCallbackNewData(), &KsSDKToKCCallback::SignalFromSDK,
            this, [&published]() { ++published; });
    int moves = 0;
    connect(Position(), &QSlider::valueChanged, this, [&moves](int) { ++moves; });
    int texts = 0;
    auto* timestamp = Child<QLabel>("TimestampLabel");
    QString lastText = timestamp->text();
    // Counted where the dock's events are delivered: after each of them.
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&]() {
        if (timestamp->text() != lastText) {
            ++texts;
            lastText = timestamp->text();
        }
    });
    Probe::sRead.clear();

    QElapsedTimer elapsed;
    elapsed.start();
    SpeedBox()->setValue(100);
    Button("Play")->click();
    watch.start(0);
    QTRY_VERIFY_WITH_TIMEOUT(!Playing(), 60000);
    const qint64 milliseconds = elapsed.elapsed();
    watch.stop();

    // Every frame read in order and handed to the views.
    QCOMPARE(Probe::sRead.size(), frames - 2);
    for (int k = 0; k < Probe::sRead.size(); ++k)
        QCOMPARE(Probe::sRead[k], k + 2);
    QCOMPARE(published, frames - 2);
    // The slider and the label follow once per display interval at most,
    // and once more at the start and at the end.
    const qint64 bound = milliseconds / KsRecordPlayerForm::sDisplayInterval + 2;
    QVERIFY2(moves <= bound, qPrintable(QStringLiteral("%1 moves in %2 ms").arg(moves).arg(milliseconds)));
    QVERIFY2(texts <= bound, qPrintable(QStringLiteral("%1 texts in %2 ms").arg(texts).arg(milliseconds)));
    // The end shows the last frame.
    QCOMPARE(Pos(), frames - 1);
    QCOMPARE(Text("TimestampLabel"), QLocale().toString((frames - 1) * 1000));
    QCOMPARE(Enabled(), QStringLiteral("B...VL"));
}

void KsRecordPlayerFormTest::StopShowsTheFrameInView()
{
    ScopedPlayerCreator probe(21, [](const std::string& aPath) { return std::make_unique<ProbePlayer>(aPath); });
    Load(Txl("stop.txl", 50));
    Child<QCheckBox>("Loop")->setChecked(true);
    Probe::sRead.clear();
    SpeedBox()->setValue(100);
    Button("Play")->click();
    QTRY_VERIFY(Probe::sRead.size() >= 70);
    Button("Stop")->click();
    // The frame in view: the last one read, or the first after a loop's
    // restart.
    const int current = Probe::sPosition;
    QCOMPARE(Pos(), current);
    QCOMPARE(Text("TimestampLabel"), QLocale().toString(current * 1000));
    // A step shows its frame at once too.
    Button(current < 49 ? "Next" : "Previous")->click();
    const int stepped = current < 49 ? current + 1 : current - 1;
    QCOMPARE(Pos(), stepped);
    QCOMPARE(Text("TimestampLabel"), QLocale().toString(stepped * 1000));
}

void KsRecordPlayerFormTest::NewTimestampKeepsTheLayout()
{
    Load(Txl("layout.txl", 12));
    // A wider number shows whole.
    Position()->setValue(11);
    QCOMPARE(Text("TimestampLabel"), QStringLiteral("11,000"));
    QCoreApplication::sendPostedEvents();
    auto* label = Child<QLabel>("TimestampLabel");
    QVERIFY(label->width() >= label->sizeHint().width());
    Position()->setValue(2);
    QCOMPARE(Text("TimestampLabel"), QStringLiteral("2,000"));
    QCoreApplication::sendPostedEvents();
    // A number no wider than one shown before: the dock is not laid out
    // again.
    LayoutRequests requests;
    Dock()->widget()->installEventFilter(&requests);
    Button("Next")->click();
    QCOMPARE(Text("TimestampLabel"), QStringLiteral("3,000"));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(requests.mCount, 0);
}

void KsRecordPlayerFormTest::JsonLineRecordSteps()
{
    const std::string path = mDir.File("steps.kjr").string();
    WriteKjr(path, 3);
    Load(path);
    QVERIFY(KsStaticUi::Ui() != nullptr);
    QCOMPARE(Text("StartTimeLabel"), QString::fromLatin1(sStartText));
    // Position 0 holds the start properties; the load stepped to the first frame.
    QCOMPARE(Pos(), 1);
    QCOMPARE(Text("TimestampLabel"), QStringLiteral("1,000"));
    Button("Next")->click();
    QCOMPARE(Text("TimestampLabel"), QStringLiteral("2,000"));
    Button("Next")->click();
    QCOMPARE(Pos(), 3);
    QCOMPARE(Text("TimestampLabel"), QStringLiteral("3,000"));
    QCOMPARE(Enabled(), QStringLiteral("B...VL"));
    Position()->setValue(2);
    QCOMPARE(Text("TimestampLabel"), QStringLiteral("2,000"));
    QCOMPARE(mAnswerer->SeenModals().size(), 0);
}

void KsRecordPlayerFormTest::ReplayedStatesShow_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("binary record") << QStringLiteral("load.txl");
    QTest::newRow("JSON-line record") << QStringLiteral("load.kjr");
}

// A state that changes from frame to frame shows on its label in the Device
// State dock at every frame: stepping either way, moving the slider, and
// playing, where the label holds each frame's value before the next frame is
// read.
void KsRecordPlayerFormTest::ReplayedStatesShow()
{
    QFETCH(QString, name);
    constexpr int frames = 8;
    const std::string path = mDir.File(name.toStdString()).string();
    WriteLoadRecord(path, frames);
    ScopedPlayerCreator loads(21, [](const std::string& aPath) { return std::make_unique<LoadPlayer>(aPath); });
    Load(path);
    auto* ui = dynamic_cast<KsTestSensorUi*>(KsStaticUi::Ui());
    QVERIFY(ui != nullptr);
    QVERIFY(ui->Request(1) != 0);
    auto* label = mHost->findChild<KsLabel*>(QStringLiteral("ProcessorLoad"));
    QVERIFY(label != nullptr);
    // The load of the frame whose timestamp (milliseconds) is given.
    const auto loadOf = [](uint32_t aTimestamp) {
        return QStringLiteral("CPU load: %1.5%").arg(aTimestamp / 1000);
    };
    const auto shown = [&]() {
        const uint32_t timestamp = KsStaticUi::Ui()->GetSensor()->GetSDKSensor()->GetResultStates()->GetTimestamp();
        QCOMPARE(label->text(), loadOf(timestamp));
        QCOMPARE(Text("TimestampLabel"), QLocale().toString(timestamp));
    };
    shown();
    const char* buttons[] = {"Next", "Next", "Previous", "Next", "Previous", "Previous"};
    for (const char* button : buttons) {
        Button(button)->click();
        shown();
    }
    Position()->setValue(5);
    shown();
    Position()->setValue(2);
    shown();

    LoadProbe::sLabel = label;
    LoadProbe::sShown.clear();
    SpeedBox()->setValue(100);
    Button("Play")->click();
    QTRY_VERIFY(!Playing());
    LoadProbe::sLabel.clear();
    shown();
    // Every frame after position 2, each with its own load on the label.
    QCOMPARE(LoadProbe::sShown.size(), Pos() - 2);
    for (const auto& [timestamp, text] : LoadProbe::sShown)
        QCOMPARE(text, loadOf(timestamp));
    QCOMPARE(mAnswerer->SeenModals().size(), 0);
}

// A record whose limits and enumeration pairs change between frames: the
// spin box bound to the integer takes each new range (before the value that
// comes with it, which the old range would cut), the combo box bound to the
// enumeration each new set of choices, while stepping and when the record
// goes back to its start, whose pairs it holds already.
void KsRecordPlayerFormTest::ReplayedLimitsAndChoicesShow()
{
    using KestroTest::KjrLines;
    using KestroTest::RecordTestSensor;
    const auto integer = [](const char* aValue, const char* aLimits) {
        return KjrLines::Entry(RecordTestSensor::sSignedId, aValue,
                               std::string("\"signed\":true,\"limits\":") + aLimits);
    };
    const auto choice = [](const char* aValue, const char* aPairs) {
        return KjrLines::Entry(RecordTestSensor::sEnumId, aValue, std::string("\"enum\":") + aPairs);
    };
    std::vector<std::string> start = KestroTest::EngineRecordEntries();
    start.push_back(integer("3", "[-10,10]"));
    start.push_back(choice("1", "{\"Low\":1,\"High\":2}"));
    KjrLines lines;
    lines.Header(21, 6, sStartSeconds)
        .Properties(start)
        .Frame("\"ts\":1000")
        .Properties({integer("15", "[-20,20]")})
        .Frame("\"ts\":2000")
        .Properties({choice("3", "{\"Low\":1,\"High\":2,\"Top\":3,\"Max\":4}")})
        .Frame("\"ts\":3000")
        .Properties({integer("-30", "[-40,-30]")})
        .Frame("\"ts\":4000");
    const std::string path = mDir.File("limits.kjr").string();
    lines.WriteTo(path);
    ScopedPlayerCreator loads(21, [](const std::string& aPath) { return std::make_unique<LoadPlayer>(aPath); });
    Load(path);
    QVERIFY(KsStaticUi::Ui() != nullptr);
    KestroCore::KsPropertiesContainer& properties = *KsStaticUi::Ui()->GetSensor()->GetSDKSensor()->GetProperties();
    // Wrapped and bound as a sensor plugin's page binds them; the editors go
    // first, then the wrappers, then (at the test's end) the record.
    KsKCProperty integerWrapper(properties.GetProperty(RecordTestSensor::sSignedId));
    KsKCProperty choiceWrapper(properties.GetProperty(RecordTestSensor::sEnumId));
    KsSpinBox spin;
    spin.SetProperty(&integerWrapper, 0);
    KsComboBox combo;
    combo.SetProperty(&choiceWrapper, 0, nullptr);
    const auto shown = [&](int aMinimum, int aMaximum, int aValue, const QStringList& aChoices, const QString& aChoice) {
        QCOMPARE(spin.minimum(), aMinimum);
        QCOMPARE(spin.maximum(), aMaximum);
        QCOMPARE(spin.value(), aValue);
        QStringList choices;
        for (int row = 0; row < combo.count(); ++row)
            choices << combo.itemText(row);
        QCOMPARE(choices, aChoices);
        QCOMPARE(combo.currentText(), aChoice);
    };
    const QStringList two = {QStringLiteral("Low"), QStringLiteral("High")};
    const QStringList four = two + QStringList{QStringLiteral("Top"), QStringLiteral("Max")};
    shown(-10, 10, 3, two, QStringLiteral("Low"));
    Button("Next")->click();
    shown(-20, 20, 15, two, QStringLiteral("Low"));
    Button("Next")->click();
    shown(-20, 20, 15, four, QStringLiteral("Top"));
    Button("Next")->click();
    shown(-40, -30, -30, four, QStringLiteral("Top"));
    // Back to the start: its limits and its value; the pairs it holds stay
    // once each.
    Position()->setValue(0);
    shown(-10, 10, 3, four, QStringLiteral("Low"));
    Button("Next")->click();
    Button("Next")->click();
    shown(-20, 20, 15, four, QStringLiteral("Top"));
    QCOMPARE(mAnswerer->SeenModals().size(), 0);
}

void KsRecordPlayerFormTest::CorruptFrameStopsPlaying()
{
    const std::string path = mDir.File("corrupt.kjr").string();
    WriteKjr(path, 8, {{4, "{\"frame\":{\"ts\":\"late\"}}"}});
    Load(path);
    SpeedBox()->setValue(100);
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    Button("Play")->click();
    QTRY_COMPARE(mAnswerer->SeenModals().size(), 1);
    QCOMPARE(mAnswerer->SeenModals()[0].mText,
             QStringLiteral("%1 is damaged: The frame's \"ts\" is not an integer at frame 5")
                 .arg(QString::fromStdString(path)));
    QCOMPARE(mAnswerer->SeenModals()[0].mTitle, QStringLiteral("Record Replay"));
    QVERIFY(!Playing());
    QVERIFY(Button("Play")->isEnabled());
}

void KsRecordPlayerFormTest::FailedRestartStopsWithOneBox()
{
    ScopedPlayerCreator probe(21, [](const std::string& aPath) { return std::make_unique<ProbePlayer>(aPath); });
    Load(Txl("restart.txl", 4));
    Child<QCheckBox>("Loop")->setChecked(true);
    Probe::sFailRestart = true;

    // From the timer: playing ends before the box, so no tick adds another.
    SpeedBox()->setValue(100);
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    Button("Play")->click();
    QTRY_COMPARE(mAnswerer->SeenModals().size(), 1);
    QCOMPARE(mAnswerer->SeenModals()[0].mText,
             QStringLiteral("%1 is damaged: Restart failed at frame 0").arg(QString::fromStdString(mDir.File("restart.txl").string())));
    QVERIFY(!Playing());
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(mAnswerer->SeenModals().size(), 1);

    // From the Next button: a JSON-line record ending in an empty line ends
    // one step after its last frame, so Next meets the end there. The box
    // shows and the slot returns normally.
    const std::string path = mDir.File("restart.kjr").string();
    WriteKjr(path, 3);
    {
        std::ofstream out(path, std::ios::app);
        out << "\n";
    }
    Probe::sFailRestart = false;
    Load(path);
    Child<QCheckBox>("Loop")->setChecked(true);
    Position()->setValue(3);
    QVERIFY(Button("Next")->isEnabled());
    Probe::sFailRestart = true;
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    Button("Next")->click();
    QCOMPARE(mAnswerer->SeenModals().size(), 2);
    QCOMPARE(mAnswerer->SeenModals()[1].mText,
             QStringLiteral("%1 is damaged: Restart failed at frame 0").arg(QString::fromStdString(path)));
    QVERIFY(!Playing());
}

void KsRecordPlayerFormTest::BrowseUsesTheStoredDirectory()
{
    const QString first = QString::fromStdString(mDir.File("browse-first").string());
    const QString second = QString::fromStdString(mDir.File("browse-second").string());
    QVERIFY(QDir().mkpath(first));
    QVERIFY(QDir().mkpath(second));
    const QString broken = second + QStringLiteral("/broken.txl");
    KestroTest::TxlBytes::WriteBytes(broken.toStdString(), {1, 2, 3});
    const QString good = second + QStringLiteral("/good.txl");
    WriteTxl(good.toStdString(), 3);
    QSettings().setValue(QStringLiteral("RecordPlayer/Directory"), first);

    Action(mHost->mFileMenu, QStringLiteral("Replay"))->trigger();
    QString shownDirectory;
    QStringList filters;
    QString storedWhenLoading;
    const auto choose = [&](const QString& aFile) {
        return [&, aFile](QWidget* aModal) {
            auto* dialog = qobject_cast<QFileDialog*>(aModal);
            QVERIFY(dialog != nullptr);
            shownDirectory = dialog->directory().absolutePath();
            filters = dialog->nameFilters();
            // As the operator would: to the file's folder, then its name typed.
            const QFileInfo file(aFile);
            dialog->setDirectory(file.absolutePath());
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name != nullptr);
            name->setText(file.fileName());
            static_cast<QDialog*>(dialog)->accept();
        };
    };
    mAnswerer->Answer(choose(broken));
    // The folder is stored before the record is loaded.
    mAnswerer->Answer([&](QWidget* aModal) {
        storedWhenLoading = QSettings().value(QStringLiteral("RecordPlayer/Directory")).toString();
        qobject_cast<QMessageBox*>(aModal)->button(QMessageBox::Ok)->click();
    });
    Button("Browse")->click();
    QCOMPARE(shownDirectory, first);
    QCOMPARE(filters, QStringList({QStringLiteral("Kestro™ Record Files (*.txl *.kjr)"), QStringLiteral("All Files (*)")}));
    QCOMPARE(mAnswerer->SeenModals().size(), 2);
    QCOMPARE(storedWhenLoading, second);
    QVERIFY(KsStaticUi::Ui() == nullptr);

    mAnswerer->Answer(choose(good));
    Button("Browse")->click();
    QCOMPARE(shownDirectory, second);
    QVERIFY(KsStaticUi::Ui() != nullptr);
    QCOMPARE(Text("FileLabel"), good);

    // A cancelled dialog changes nothing.
    mAnswerer->Answer([](QWidget* aModal) { qobject_cast<QDialog*>(aModal)->reject(); });
    Button("Browse")->click();
    QVERIFY(KsStaticUi::Ui() != nullptr);
    QCOMPARE(Text("FileLabel"), good);
    QCOMPARE(QSettings().value(QStringLiteral("RecordPlayer/Directory")).toString(), second);
}

void KsRecordPlayerFormTest::LoadWhilePlayingEndsPaused()
{
    const std::string path = Txl("paused.txl", 10);
    Load(path);
    Speed()->setValue(0);
    Button("Play")->click();
    QVERIFY(Playing());
    Load(path);
    QVERIFY(!Playing());
    QCOMPARE(Pos(), 1);
    QCOMPARE(Enabled(), QStringLiteral("B.PNVL"));
}

void KsRecordPlayerFormTest::FailedLoadsResetTheLabels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown type id") << QStringLiteral("type99.txl")
                                     << QStringLiteral("Cannot instanciate a record player for this recording");
    QTest::newRow("sensor no type accepts") << QStringLiteral("type98.txl")
                                            << QStringLiteral("Cannot instanciate a sensor for this recording");
    QTest::newRow("not a record") << QStringLiteral("garbage.txl") << QString();
}

void KsRecordPlayerFormTest::FailedLoadsResetTheLabels()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    // Type 98 plays its records, but their sensor names type 97, which
    // nobody registered.
    KsSensorBase::RegisterSensor(
        QStringLiteral("Refused sensor"), 98,
        [](std::unique_ptr<KestroDevice::KsSensor> aSensor) -> KsSensorBase* {
            return new KsTestControllerModel(std::move(aSensor));
        },
        [](const std::string& aPath) {
            auto player = std::make_unique<KestroRecord::KsPrvRecordPlayer>(aPath);
            player->GetProperties()->GetIntegerProperty(0x610018)->ForceValueUnsignedLocked(0, 97);
            return player;
        },
        nullptr);
    WriteTxl(mDir.File("type99.txl").string(), 3, 99);
    WriteTxl(mDir.File("type98.txl").string(), 3, 98);
    KestroTest::TxlBytes::WriteBytes(mDir.File("garbage.txl").string(), {'n', 'o', 't', ' ', 'a', ' ', 'r', 'e'});

    Load(Txl("before.txl", 3));
    QCOMPARE(Text("StartTimeLabel"), QString::fromLatin1(sStartText));
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    Load(mDir.File(name.toStdString()).string());
    QCOMPARE(mAnswerer->SeenModals().size(), 1);
    if (!message.isEmpty())
        QCOMPARE(mAnswerer->SeenModals()[0].mText, message);
    QVERIFY(!mAnswerer->SeenModals()[0].mText.isEmpty());
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QCOMPARE(Text("FileLabel"), QStringLiteral("Click to select a record file to play."));
    QCOMPARE(Text("StartTimeLabel"), QStringLiteral("N/A"));
    QCOMPARE(Text("TimestampLabel"), QStringLiteral("N/A"));
    QCOMPARE(Enabled(), QStringLiteral("B....."));
}

void KsRecordPlayerFormTest::UnreadableRecordsNameTheFile_data()
{
    // %1 stands for the file's path.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("directory .kjr") << QStringLiteral("folder.kjr") << QStringLiteral("Cannot open %1: Is a directory");
    QTest::newRow("directory .txl") << QStringLiteral("folder.txl") << QStringLiteral("Cannot open %1: Is a directory");
    QTest::newRow("missing .txl") << QStringLiteral("missing.txl")
                                  << QStringLiteral("Cannot open %1: No such file or directory");
    QTest::newRow("missing .kjr") << QStringLiteral("missing.kjr")
                                  << QStringLiteral("Cannot open %1: No such file or directory");
    QTest::newRow("bad JSON header") << QStringLiteral("header.kjr")
                                     << QStringLiteral("%1 is damaged: Error parsing headerMissing a closing "
                                                       "quotation mark in string.");
    QTest::newRow("header of no known type") << QStringLiteral("hostile.kjr")
                                             << QStringLiteral("Cannot instanciate a record player for this "
                                                               "recording");
    QTest::newRow("header line only") << QStringLiteral("short.kjr")
                                      << QStringLiteral("%1 is damaged: Record is too short.");
    QTest::newRow("not a document") << QStringLiteral("garbage.txl")
                                    << QStringLiteral("%1 is damaged: Wrong document version.");
    QTest::newRow("cut in its header") << QStringLiteral("cut.txl")
                                       << QStringLiteral("%1 is damaged: unexpected end of file");
}

void KsRecordPlayerFormTest::UnreadableRecordsNameTheFile()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    QDir(QString::fromStdString(mDir.Path().string())).mkpath(QStringLiteral("folder.kjr"));
    QDir(QString::fromStdString(mDir.Path().string())).mkpath(QStringLiteral("folder.txl"));
    {
        std::ofstream header(mDir.File("header.kjr"));
        header << "{\"header\":{\"prot_version\":1,\"devicetype\":21,\"protocol\":6,\"timestamp\":\"17\n";
        header << "{\"prop\":[]}\n";
        std::ofstream hostile(mDir.File("hostile.kjr"));
        hostile << "{\"header\":{\"prot_version\":1,\"devicetype\":4294967295,\"protocol\":4294967295}}\n";
        hostile << "{\"prop\":[]}\n";
        std::ofstream short_(mDir.File("short.kjr"));
        short_ << "{\"header\":{\"prot_version\":1,\"devicetype\":21,\"protocol\":6,\"timestamp\":17}}\n";
    }
    KestroTest::TxlBytes::WriteBytes(mDir.File("garbage.txl").string(), {'n', 'o', 't', ' ', 'a', ' ', 'r', 'e'});
    const std::string cut = Txl("cut.txl", 3);
    std::filesystem::resize_file(cut, 40);

    // A record replayed before: its sensor and title go.
    Load(Txl("before.txl", 3));
    QCOMPARE(mHost->mTitleSuffix, QStringLiteral("Test engine"));
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    const std::string path = mDir.File(name.toStdString()).string();
    Load(path);
    QCOMPARE(mAnswerer->SeenModals().size(), 1);
    if (message.contains(QLatin1String("%1")))
        message = message.arg(QString::fromStdString(path));
    QCOMPARE(mAnswerer->SeenModals()[0].mText, message);
    QCOMPARE(mAnswerer->SeenModals()[0].mTitle, QStringLiteral("Record Replay"));
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QCOMPARE(mHost->mTitleSuffix, QString());
}

void KsRecordPlayerFormTest::TruncatedRecordNamesTheFrame()
{
    // Thirteen frames, the last one cut short.
    const std::string path = Txl("truncated.txl", 13);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 5);
    Load(path);
    QVERIFY(KsStaticUi::Ui() != nullptr);
    QCOMPARE(mAnswerer->SeenModals().size(), 0);
    SpeedBox()->setValue(100);
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    Button("Play")->click();
    QTRY_COMPARE(mAnswerer->SeenModals().size(), 1);
    QCOMPARE(mAnswerer->SeenModals()[0].mText,
             QStringLiteral("%1 is damaged: unexpected end of file at frame 12").arg(QString::fromStdString(path)));
    QVERIFY(!Playing());
    QCOMPARE(Pos(), 11);
}

void KsRecordPlayerFormTest::PathLooksLikeHtml()
{
    const std::string path = Txl("<b>replay.txl", 3);
    QVERIFY(Qt::mightBeRichText(QString::fromStdString(path)));
    Load(path);
    QVERIFY(KsStaticUi::Ui() != nullptr);
    auto* label = Child<QLabel>("FileLabel");
    QCOMPARE(label->text(), QString::fromStdString(path));
    QCOMPARE(label->textFormat(), Qt::PlainText);
    for (const char* name : {"StartTimeLabel", "TimestampLabel"})
        QCOMPARE(Child<QLabel>(name)->textFormat(), Qt::PlainText);
}

void KsRecordPlayerFormTest::SecondRecordDropsTheFirstControllerFirst()
{
    // The first controller's subscription asks the first player's sensor
    // when it goes: the player must still be there.
    KsSensorBase::SetSensorCreator(21, [](std::unique_ptr<KestroDevice::KsSensor> aSensor) -> KsSensorBase* {
        struct Model : KsTestControllerModel
        {
            using KsTestControllerModel::KsTestControllerModel;
            KsSensorUi* CreateSensorUi() override { return new SubscribedUi(this); }
        };
        return new Model(std::move(aSensor));
    });
    Load(Txl("first.txl", 3));
    QPointer<KsSensorUi> first(KsStaticUi::Ui());
    QVERIFY(!first.isNull());
    Load(Txl("second.txl", 4));
    QVERIFY(first.isNull());
    QVERIFY(KsStaticUi::Ui() != nullptr);
    QCOMPARE(Position()->maximum(), 3);
    KsSensorBase::SetSensorCreator(21, [](std::unique_ptr<KestroDevice::KsSensor> aSensor) -> KsSensorBase* {
        return new KsTestControllerModel(std::move(aSensor));
    });
}

void KsRecordPlayerFormTest::ClosingWhilePlayingRemovesEverything()
{
    Load(Txl("closing.txl", 20));
    auto* ui = dynamic_cast<KsTestSensorUi*>(KsStaticUi::Ui());
    QVERIFY(ui != nullptr);
    ui->mWindowAAction->trigger();
    QPointer<KsDockWidget> view(ui->GetWindowUi(KsTestSensorUi::sWindowA));
    QVERIFY(!view.isNull());
    QPointer<KsSensorUi> controller(ui);
    QPointer<KsRecordPlayerForm> dock(Dock());

    Child<QCheckBox>("Loop")->setChecked(true);
    SpeedBox()->setValue(100);
    Button("Play")->click();
    QTRY_VERIFY(Pos() > 5);
    QVERIFY(Playing());

    dock->close();
    QVERIFY(controller.isNull());
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dock.isNull());
    QVERIFY(view.isNull());
    QVERIFY(mHost->findChildren<KsRecordPlayerForm*>().isEmpty());
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(mHost->mTitleSuffix, QString());
    QVERIFY(!Action(mHost->mFileMenu, QStringLiteral("Replay"))->isChecked());
    for (QMenu* menu : mHost->findChildren<QMenu*>()) {
        for (QAction* action : menu->actions())
            QVERIFY(action->text() != QStringLiteral("Window A"));
    }
}

QTEST_MAIN(KsRecordPlayerFormTest)
#include "KsRecordPlayerFormTest.moc"

// The sensor model's recording frame (stop conditions, recorder and
// subscription), its configuration files and its memory forwards.
#include "KsTestHost.h"
#include "KsTestSensorModel.h"

#include "ui/core/KsKCRecordStrategy.h"
#include "ui/core/KsResultSubscription.h"
#include "ui/core/KsStaticUi.h"

#include "core/KsConfigurationFile.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "core/TxPrvTxlFileReader.h"
#include "core/TxPrvTxlFileWriter.h"

#include "ScopedInstantWaits.h"
#include "SettingsIsolation.h"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>

namespace {

// The signature RecordingModel reports for its configuration files by default; the header-only
// file is written with it and every OpenAndReadHeader call expects it.
constexpr int SIGNATURE = 0x4B43;
// The integer property that ConfigValue and SetConfigValue reach; ConfigurationRoundTrip checks
// that its value survives a save and a load.
constexpr uint32_t CONFIG_ID = KestroTest::TestPrvSensor::sConfigurationId;

// The test model with counted configuration commands and a signature.
class RecordingModel : public KsTestSensorModel
{
public:
    using KsTestSensorModel::KsTestSensorModel;
    using KsSensorBase::mRecorder;
    using KsSensorBase::mRecordSubscription;

    // Returns mSignature rather than a fixed value, so ConfigurationFailures can set it to 0 and
    // check that saving is refused.
    int GetConfigFileSignature() override { return mSignature; }
    // Counts instead of applying. A good load is expected to call this and CommitProperties once
    // each, and a failed load neither.
    void ApplyProperties() override { ++mApplied; }
    void CommitProperties() override { ++mCommitted; }

    int mSignature = SIGNATURE;
    int mApplied = 0;
    int mCommitted = 0;
};

// Gives the sensor a name (0x22, "Bench sensor") and, unless aWithSerial is false, a serial number
// (0xF00, "SN-77"). ConfigurationRoundTrip reads both back as header entries 1 and 3. Without the
// serial, saving logs an error and writes no file.
std::unique_ptr<RecordingModel> MakeModel(bool aWithSerial = true)
{
    auto sensor = std::make_unique<KsModelTestSensor>();
    // The property is handed to the container as a raw pointer and is not deleted here.
    auto* name = new KestroCore::KsTextProperty(KestroCore::KsProperty::CAT_CONFIGURATION, 0, 0x22, 0, 16,
                                                KestroCore::KsTextProperty::ENCODING_ASCII, "Name");
    {
        // The value is forced while the property's lock is held, and the lock is released before
        // the property joins the container.
        const auto lock = name->Lock();
        name->ForceStringValue(0, "Bench sensor");
    }
    sensor->GetProperties()->AddProperty(name);
    if (aWithSerial) {
        auto* serial = new KestroCore::KsTextProperty(KestroCore::KsProperty::CAT_CONSTANT, 0, 0xF00, 0, 16,
                                                      KestroCore::KsTextProperty::ENCODING_ASCII, "Serial number");
        {
            const auto lock = serial->Lock();
            serial->ForceStringValue(0, "SN-77");
        }
        sensor->GetProperties()->AddProperty(serial);
    }
    return std::make_unique<RecordingModel>(std::move(sensor));
}

// Reads element 0 under the property's lock. A loaded model is compared through this against the
// value the saved model was given.
int64_t ConfigValue(KsSensorBase& aModel)
{
    auto* property = aModel.GetIntProperty(CONFIG_ID);
    const auto lock = property->Lock();
    return property->Value(0);
}

void SetConfigValue(KsSensorBase& aModel, int64_t aValue)
{
    auto* property = aModel.GetIntProperty(CONFIG_ID);
    // No lock is taken here, unlike ConfigValue, because ForceValueLocked is called directly.
    property->ForceValueLocked(0, aValue);
}

} // namespace

class KsSensorBaseRecordingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void FrameAndTimeLimits_data();
    void FrameAndTimeLimits();
    void StopRequestedFromAnotherThread();
    void SplitKeepsWhatRemains();
    void StartAndStopRecording_data();
    void StartAndStopRecording();
    void SecondStartCreatesTheNewRecorderFirst();
    void StopWhileNotRecording();
    void FailedStartEmitsNothing();
    void WriteFailureStopsTheRecording();
    void FailureOfAnEndedRecordingIsReportedAlone();
    void FailureDuringTheStopIsReported();
    void FailureReportedInTheGuiThreadArrivesQueued();
    void LostConnectionAsksNothingOfTheDevice_data();
    void LostConnectionAsksNothingOfTheDevice();
    void ConfigurationRoundTrip();
    void ConfigurationFailures();
    void MemoryForwards();

private:
    // Rewrites the recording settings and rebuilds the host so KsStaticUi::Initialize reads them.
    // Each test that changes record type or debug calls it again.
    void Reinitialize(int aRecordType, bool aDebug);

    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
    std::unique_ptr<KsTestHost> mHost;
    // One folder for the whole run. It holds the record directory and the configuration files, so
    // names must not clash between tests.
    QTemporaryDir mFolder;
};

void KsSensorBaseRecordingTest::initTestCase()
{
    // Settings isolation comes first so that Reinitialize writes its recording group into the
    // isolated settings, not the real ones.
    mSettings = std::make_unique<KestroTest::SettingsIsolation>();
    Reinitialize(0, false);
}

void KsSensorBaseRecordingTest::cleanupTestCase()
{
    // Same order as Reinitialize: the static UI is shut down before the host it was initialized
    // with is destroyed.
    KsStaticUi::Shutdown();
    mHost.reset();
}

void KsSensorBaseRecordingTest::Reinitialize(int aRecordType, bool aDebug)
{
    // Only a host from an earlier call is torn down. On the first call there is nothing to shut
    // down.
    if (mHost) {
        KsStaticUi::Shutdown();
        mHost.reset();
    }
    QSettings settings;
    settings.beginGroup(QLatin1String(KsStaticUi::sRecordingGroup));
    // A nested directory that does not exist yet. StartAndStopRecording deletes "records" and
    // checks that starting a recording creates "records/deep".
    settings.setValue(QStringLiteral("SETTINGS_RECORDDIR"), mFolder.filePath(QStringLiteral("records/deep")));
    settings.setValue(QStringLiteral("SETTINGS_RECORDTYPE"), aRecordType);
    settings.setValue(QStringLiteral("SETTINGS_RECORDDEBUG"), aDebug);
    settings.endGroup();
    mHost = std::make_unique<KsTestHost>();
    // A failing QVERIFY returns only from this helper; the calling test goes on with whatever host
    // exists.
    QVERIFY(KsStaticUi::Initialize(mHost.get()));
}

// times are recorder times in milliseconds. The strategy is asked once per entry, and finished
// holds the expected answers. A limit of -1 or 0 means no limit.
void KsSensorBaseRecordingTest::FrameAndTimeLimits_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QList<quint64>>("times");
    QTest::addColumn<QList<bool>>("finished");

    // With a limit of 3 the first three calls pass and the fourth reports finished. The fifth
    // stays finished.
    QTest::newRow("frame limit 3") << 3 << -1 << QList<quint64>{0, 0, 0, 0, 0} << QList<bool>{false, false, false, true, true};
    // The time limit is inclusive: 1999 ms still runs, and 2000 ms ends the recording.
    QTest::newRow("2 s limit") << -1 << 2 << QList<quint64>{1000, 1999, 2000, 2500} << QList<bool>{false, false, true, true};
    // Only two frames of ten are counted, but 1000 ms reaches the 1 s limit, so time alone ends
    // it.
    QTest::newRow("frame limit does not stop the time check")
        << 10 << 1 << QList<quint64>{0, 1000} << QList<bool>{false, true};
    QTest::newRow("no limit") << 0 << 0 << QList<quint64>{0, 999999} << QList<bool>{false, false};
}

void KsSensorBaseRecordingTest::FrameAndTimeLimits()
{
    QFETCH(int, frames);
    QFETCH(int, seconds);
    QFETCH(QList<quint64>, times);
    QFETCH(QList<bool>, finished);

    KsTestRecorder recorder;
    KsKCRecordStrategy strategy;
    strategy.mMaxFrames = frames;
    strategy.mMaxSeconds = seconds;
    strategy.mRecorder = &recorder;
    QSignalSpy internal(&strategy, &KsKCRecordStrategy::InternalRecordingStopped);
    QSignalSpy stopped(&strategy, &KsKCRecordStrategy::RecordingStopped);
    for (int i = 0; i < times.size(); ++i) {
        recorder.mTime = times[i];
        QCOMPARE(strategy.IsRecordingFinished(), finished[i]);
    }
    // However many calls answer true, the stop is signalled and the recorder stopped only once.
    // Row "frame limit 3" has two true answers and still expects 1.
    const int expected = finished.contains(true) ? 1 : 0;
    QCOMPARE(internal.count(), expected);
    QCOMPARE(stopped.count(), expected);
    QCOMPARE(recorder.mStops, expected);
}

// With a limit of one frame, the second call from the worker thread passes it.
void KsSensorBaseRecordingTest::StopRequestedFromAnotherThread()
{
    KsTestRecorder recorder;
    KsKCRecordStrategy strategy;
    strategy.mMaxFrames = 1;
    strategy.mRecorder = &recorder;
    QSignalSpy stopped(&strategy, &KsKCRecordStrategy::RecordingStopped);
    // The calls run on a plain std::thread, so the stop has to reach the strategy's thread by a
    // queued event.
    std::thread writer([&strategy] {
        strategy.IsRecordingFinished();
        strategy.IsRecordingFinished();
    });
    writer.join();
    // The stop crosses to the strategy's thread: nothing happened yet.
    QCOMPARE(recorder.mStops, 0);
    QCOMPARE(stopped.count(), 0);
    // The queued stop runs only once QTRY spins the event loop of the test's thread.
    QTRY_COMPARE(stopped.count(), 1);
    QCOMPARE(recorder.mStops, 1);
}

void KsSensorBaseRecordingTest::SplitKeepsWhatRemains()
{
    KsTestRecorder recorder;
    KsKCRecordStrategy frames;
    frames.mMaxFrames = 10;
    frames.mRecorder = &recorder;
    // Three of the ten frames are used.
    for (int i = 0; i < 3; ++i)
        frames.IsRecordingFinished();
    // The remainder keeps 7 frames and no time limit (-1). The 60000 ms elapsed plays no part for
    // a frame-only limit.
    auto next = frames.Remaining(60000);
    QVERIFY(next);
    QCOMPARE(next->mMaxFrames, 7);
    QCOMPARE(next->mMaxSeconds, -1);

    KsKCRecordStrategy seconds;
    seconds.mMaxSeconds = 5;
    // 5 s with 2500 ms elapsed gives 3, not 2, so the remaining half second is not dropped.
    next = seconds.Remaining(2500);
    QCOMPARE(next->mMaxSeconds, 3);
    QCOMPARE(next->mMaxFrames, -1);

    KsKCRecordStrategy unlimited;
    // With no limit there is nothing to carry on, and Remaining returns null.
    QVERIFY(!unlimited.Remaining(1000));
}

void KsSensorBaseRecordingTest::StartAndStopRecording_data()
{
    QTest::addColumn<int>("recordType");
    QTest::addColumn<bool>("debug");
    // mask is the expected data mask of the record subscription. Debug widens it only for the
    // binary record type: 3 becomes 0x7B, while JSON lines with debug stays 3.
    QTest::addColumn<uint>("mask");
    QTest::newRow("binary") << 0 << false << 3U;
    QTest::newRow("binary with debug") << 0 << true << 0x7BU;
    QTest::newRow("JSON lines with debug") << 1 << true << 3U;
}

void KsSensorBaseRecordingTest::StartAndStopRecording()
{
    QFETCH(int, recordType);
    QFETCH(bool, debug);
    QFETCH(uint, mask);
    Reinitialize(recordType, debug);
    // Removing the records folder makes the exists check below prove that StartRecording created
    // "records/deep".
    QDir(mFolder.filePath(QStringLiteral("records"))).removeRecursively();

    auto model = MakeModel();
    QSignalSpy recording(model.get(), &KsSensorBase::Recording);
    auto strategy = std::make_unique<KsKCRecordStrategy>();
    // Kept to check that the recorder holds this very strategy and that the strategy points back
    // at the model's recorder.
    KsKCRecordStrategy* handed = strategy.get();
    model->StartRecording(std::move(strategy));

    QVERIFY(model->IsRecording());
    auto* recorder = dynamic_cast<const KsTestRecorder*>(model->Recorder());
    QVERIFY(recorder != nullptr);
    QCOMPARE(model->mLastRecordType, recordType);
    QCOMPARE(QString::fromStdString(recorder->mFolder), mFolder.filePath(QStringLiteral("records/deep")));
    QVERIFY(QDir(mFolder.filePath(QStringLiteral("records/deep"))).exists());
    QCOMPARE(recorder->mStarts, 1);
    QCOMPARE(recorder->mStrategy.get(), handed);
    QCOMPARE(handed->mRecorder, model->Recorder());
    QVERIFY(model->mRecordSubscription->IsAttached());
    QCOMPARE(model->mRecordSubscription->GetMask(), mask);
    QCOMPARE(recording.count(), 1);
    QCOMPARE(recording.at(0).at(0).toBool(), true);

    model->StopRecording();
    QVERIFY(!model->IsRecording());
    // sAlive counts live test recorders, so 0 shows StopRecording destroyed the recorder as well
    // as stopping it.
    QCOMPARE(KsTestRecorder::sAlive, 0);
    QVERIFY(!model->mRecordSubscription);
    QCOMPARE(recording.count(), 2);
    QCOMPARE(recording.at(1).at(0).toBool(), false);
}

void KsSensorBaseRecordingTest::SecondStartCreatesTheNewRecorderFirst()
{
    auto model = MakeModel();
    // A null strategy is accepted for starting.
    model->StartRecording(nullptr);
    const int firstSerial = dynamic_cast<const KsTestRecorder*>(model->Recorder())->mSerial;
    QCOMPARE(KsTestRecorder::sAlive, 1);

    // Started again without a stop.
    model->StartRecording(nullptr);
    auto* second = dynamic_cast<const KsTestRecorder*>(model->Recorder());
    QVERIFY(second != nullptr);
    // The serial grows by one per recorder created, so the second recorder is the next one made.
    QCOMPARE(second->mSerial, firstSerial + 1);
    // The previous recorder still existed while the new one was created,
    // and is gone now.
    QCOMPARE(second->mAliveAtCreation, 1);
    QCOMPARE(KsTestRecorder::sAlive, 1);
    QCOMPARE(second->mStarts, 1);

    model->StopRecording();
    QCOMPARE(KsTestRecorder::sAlive, 0);
}

void KsSensorBaseRecordingTest::StopWhileNotRecording()
{
    auto model = MakeModel();
    QSignalSpy recording(model.get(), &KsSensorBase::Recording);
    model->StopRecording();
    // Even with no recording running, the stop emits Recording(false) once.
    QCOMPARE(recording.count(), 1);
    QCOMPARE(recording.at(0).at(0).toBool(), false);
    QVERIFY(!model->IsRecording());
}

void KsSensorBaseRecordingTest::FailedStartEmitsNothing()
{
    auto model = MakeModel();
    QSignalSpy recording(model.get(), &KsSensorBase::Recording);
    // The static flag is cleared on the next line, before any comparison can return early and
    // leave it set for later tests.
    KsTestRecorder::sFailStart = true;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, model->StartRecording(nullptr));
    KsTestRecorder::sFailStart = false;
    QCOMPARE(recording.count(), 0);
    // Nothing passes for a running recording.
    QVERIFY(model->Recorder() == nullptr);
    QCOMPARE(KsTestRecorder::sAlive, 0);
    // Destroying the model after the failed start must not bring a recorder to life or leave one
    // behind.
    model.reset();
    QCOMPARE(KsTestRecorder::sAlive, 0);
}

void KsSensorBaseRecordingTest::WriteFailureStopsTheRecording()
{
    auto model = MakeModel();
    QSignalSpy errors(mHost.get(), &KsHost::EmitError);
    model->StartRecording(nullptr);
    // The spy is made after the start so that it counts only the end caused by the failure.
    QSignalSpy recording(model.get(), &KsSensorBase::Recording);
    auto* recorder = dynamic_cast<KsTestRecorder*>(model->mRecorder.get());
    QVERIFY(recorder != nullptr);

    // The report is written the way the recorder's writing thread would send it. The model turns
    // it into "Recording stopped, cannot write " followed by the text.
    recorder->ReportFailure("/records/a.txl: No space left on device");
    // The report crosses to the GUI thread.
    QVERIFY(model->Recorder() != nullptr);
    QTRY_VERIFY(model->Recorder() == nullptr);
    QCOMPARE(KsTestRecorder::sAlive, 0);
    QVERIFY(model->mRecordSubscription == nullptr);
    const QString text = QStringLiteral("Recording stopped, cannot write /records/a.txl: No space left on device");
    QCOMPARE(recording.count(), 1);
    QCOMPARE(recording.at(0).at(0).toBool(), false);
    QCOMPARE(model->RecordingFailure(), text);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), text);

    // The operator's own stop, and a new recording, carry no failure.
    model->StopRecording();
    QVERIFY(model->RecordingFailure().isEmpty());
    model->StartRecording(nullptr);
    QVERIFY(model->RecordingFailure().isEmpty());
    model->StopRecording();
}

void KsSensorBaseRecordingTest::FailureOfAnEndedRecordingIsReportedAlone()
{
    auto model = MakeModel();
    QSignalSpy errors(mHost.get(), &KsHost::EmitError);
    model->StartRecording(nullptr);
    auto* recorder = dynamic_cast<KsTestRecorder*>(model->mRecorder.get());
    QVERIFY(recorder != nullptr);
    recorder->ReportFailure("/records/a.txl: File too large");
    // Stopped and started again before the report reaches the GUI thread:
    // the file that ended lacks its last frames, which the operator is
    // told; the new recording goes on.
    model->StopRecording();
    model->StartRecording(nullptr);
    const KestroRecord::KsRecorder* running = model->Recorder();
    QSignalSpy recording(model.get(), &KsSensorBase::Recording);
    // Several passes let the queued report, which belongs to the ended recorder, be delivered.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // The late report must not stop the recorder that is running now.
    QVERIFY(model->Recorder() == running);
    const QString text = QStringLiteral("Recording stopped, cannot write /records/a.txl: File too large");
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), text);
    // One Recording(false) for the old file's failure, even though recording goes on.
    QCOMPARE(recording.count(), 1);
    QCOMPARE(recording.at(0).at(0).toBool(), false);
    QCOMPARE(model->RecordingFailure(), text);
    // The running recording's own end carries no failure.
    model->StopRecording();
    QVERIFY(model->RecordingFailure().isEmpty());
}

void KsSensorBaseRecordingTest::FailureDuringTheStopIsReported()
{
    auto model = MakeModel();
    QSignalSpy errors(mHost.get(), &KsHost::EmitError);
    model->StartRecording(nullptr);
    QSignalSpy recording(model.get(), &KsSensorBase::Recording);
    // The operator's stop: writing the frames taken before it fails.
    KsTestRecorder::sFailureOnStop = "/records/b.txl: No space left on device";
    model->StopRecording();
    KsTestRecorder::sFailureOnStop.clear();
    QVERIFY(model->Recorder() == nullptr);
    QCOMPARE(recording.count(), 1);
    // The stop itself ends the recording at once. The failure it met arrives later as a queued
    // report, which adds a second Recording(false).
    QVERIFY(model->RecordingFailure().isEmpty());
    const QString text = QStringLiteral("Recording stopped, cannot write /records/b.txl: No space left on device");
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), text);
    QCOMPARE(recording.count(), 2);
    QCOMPARE(recording.at(1).at(0).toBool(), false);
    QCOMPARE(model->RecordingFailure(), text);
}

void KsSensorBaseRecordingTest::FailureReportedInTheGuiThreadArrivesQueued()
{
    auto model = MakeModel();
    model->StartRecording(nullptr);
    auto* recorder = dynamic_cast<KsTestRecorder*>(model->mRecorder.get());
    QVERIFY(recorder != nullptr);
    // Handled inside the emission, the stop would destroy the recorder in
    // its own emission, under its own lock.
    std::exception_ptr failure = std::make_exception_ptr(std::runtime_error("/records/c.txl: File too large"));
    // Emitted from the test's own thread, which is the GUI thread. The exception_ptr is passed by
    // address and lives until the end of the test.
    recorder->EmitSignal(KestroCore::KsObject::EXCEPTION, &failure);
    // Still running straight after the emission: the failure is handled only once the queued event
    // is delivered.
    QVERIFY(model->Recorder() != nullptr);
    QVERIFY(model->RecordingFailure().isEmpty());
    QTRY_VERIFY(model->Recorder() == nullptr);
    QCOMPARE(model->RecordingFailure(), QStringLiteral("Recording stopped, cannot write /records/c.txl: File too large"));
}

void KsSensorBaseRecordingTest::LostConnectionAsksNothingOfTheDevice_data()
{
    QTest::addColumn<bool>("disconnectFails");
    QTest::newRow("disconnected") << false;
    QTest::newRow("disconnect throws") << true;
}

void KsSensorBaseRecordingTest::LostConnectionAsksNothingOfTheDevice()
{
    QFETCH(bool, disconnectFails);
    // Debug recording, so the record subscription's mask is 0x7B.
    Reinitialize(0, true);
    // Waits return at once and are counted, so Calls() before and after the loss shows that none
    // was made.
    KestroTest::ScopedInstantWaits waits;
    auto sensor = MakeLiveModelTestSensor();
    KsModelTestSensor* device = sensor.get();
    device->mFailDisconnect = disconnectFails;
    RecordingModel model(std::move(sensor));
    QSignalSpy disconnected(&model, &KsSensorBase::Disconnected);
    // A debug recording: its subscription adds to the data mask.
    model.StartRecording(nullptr);
    // One data mask sent to the device when recording began. After the loss the list must stay the
    // same.
    QCOMPARE(device->mDataMasks, std::vector<uint32_t>{0x7B});
    const uint64_t waited = KestroTest::ScopedInstantWaits::Calls();

    model.ConnectionLost(QStringLiteral("the sensor closed the connection"));
    // No data mask for the device that stopped answering, no wait for it:
    // the recording ended without a further exchange, also when the
    // sensor's own disconnection failed.
    QCOMPARE(device->mDataMasks, std::vector<uint32_t>{0x7B});
    QCOMPARE(KestroTest::ScopedInstantWaits::Calls(), waited);
    QVERIFY(model.Recorder() == nullptr);
    QVERIFY(!model.IsLive());
    QVERIFY(!device->GetConnection()->IsConnected());
    QCOMPARE(disconnected.count(), 1);
    // Restores the default settings for the tests that follow; the device is destroyed with the
    // model.
    device->mFailDisconnect = false;
    Reinitialize(0, false);
}

void KsSensorBaseRecordingTest::ConfigurationRoundTrip()
{
    const QString path = mFolder.filePath(QStringLiteral("round.txo"));
    auto saved = MakeModel();
    SetConfigValue(*saved, 4242);
    saved->SaveConfiguration(path, QStringLiteral("Before the test"));
    QVERIFY(QFile::exists(path));

    std::vector<KestroCore::KsConfigurationFile::HeaderEntry> header;
    auto reader = KestroCore::KsConfigurationFile::OpenAndReadHeader(path.toStdString(), SIGNATURE, header);
    // Four header entries. Index 0 is not checked; 1 is the device name, 2 the comment given to
    // SaveConfiguration, 3 the serial number.
    QCOMPARE(header.size(), size_t{4});
    QCOMPARE(QString::fromStdString(header[1].mText), QStringLiteral("Bench sensor"));
    QCOMPARE(QString::fromStdString(header[2].mText), QStringLiteral("Before the test"));
    QCOMPARE(QString::fromStdString(header[3].mText), QStringLiteral("SN-77"));

    auto loaded = MakeModel();
    // The reader returned by OpenAndReadHeader is used directly, positioned after the header it
    // has already read.
    loaded->LoadConfiguration(reader.get());
    QCOMPARE(ConfigValue(*loaded), int64_t{4242});
    QCOMPARE(loaded->mApplied, 1);
    QCOMPARE(loaded->mCommitted, 1);
}

void KsSensorBaseRecordingTest::ConfigurationFailures()
{
    // One spy for all three cases, so the error count grows by one per case.
    QSignalSpy errors(mHost.get(), &KsHost::EmitError);

    // No serial number: logged, no file.
    auto noSerial = MakeModel(false);
    const QString noSerialPath = mFolder.filePath(QStringLiteral("no-serial.txo"));
    noSerial->SaveConfiguration(noSerialPath, QString());
    QCOMPARE(errors.count(), 1);
    QVERIFY(!QFile::exists(noSerialPath));

    // Signature 0 refused for saving.
    auto model = MakeModel();
    // The same model is used for the header-only load, after its signature is set back.
    model->mSignature = 0;
    model->SaveConfiguration(mFolder.filePath(QStringLiteral("zero.txo")), QString());
    QCOMPARE(errors.count(), 2);
    QCOMPARE(errors.at(1).at(0).toString(), QStringLiteral("Signature cannot be 0"));

    // A file with a header only: translated format error, nothing applied.
    const QString headerOnly = mFolder.filePath(QStringLiteral("header-only.txo"));
    {
        // The writer lives in its own block, so it is destroyed before the file is opened for
        // reading.
        KestroPrivate::TxTxlFileFormat::TxPrvTxlFileWriter writer(headerOnly.toStdString(), SIGNATURE);
        // Section 1 is started and ended empty, which leaves no main section for LoadConfiguration
        // to find.
        writer.StartSection(1);
        writer.EndSection(true);
    }
    model->mSignature = SIGNATURE;
    std::vector<KestroCore::KsConfigurationFile::HeaderEntry> header;
    auto reader = KestroCore::KsConfigurationFile::OpenAndReadHeader(headerOnly.toStdString(), SIGNATURE, header);
    try {
        model->LoadConfiguration(reader.get());
        QFAIL("must throw");
    } catch (const std::logic_error& error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Cannot find a main section in the configuration file"));
    }
    // The format error comes before any property is applied or committed.
    QCOMPARE(model->mApplied, 0);
    QCOMPARE(model->mCommitted, 0);
}

void KsSensorBaseRecordingTest::MemoryForwards()
{
    auto model = MakeModel();
    unsigned char buffer[4] = {};
    const unsigned char data[2] = {0xAB, 0xCD};
    // Memory type 3, address 0x1000, two bytes, segment 7 and end flag 2, as the recorded access
    // shows.
    model->WriteMemory(3, 0x1000, 2, data, 7, 2);
    model->ReadMemory(3, 0x1000, 2, buffer, 7, 0);
    auto* sensor = dynamic_cast<KsModelTestSensor*>(model->GetSDKSensor());
    QCOMPARE(sensor->mAccesses.size(), size_t{2});
    QCOMPARE(sensor->mAccesses[0].mAddress, uint64_t{0x1000});
    QCOMPARE(sensor->mAccesses[0].mSegment, uint16_t{7});
    QCOMPARE(sensor->mAccesses[0].mEndFlag, uint8_t{2});
    // The test sensor answers a read with the bytes written earlier, so the second byte comes
    // back.
    QCOMPARE(buffer[1], uint8_t{0xCD});

    // Types 1 and 5 have names. Type 6 gets the default text that asks for a name.
    const QStringList names = {model->GetMemoryTypeName(1), model->GetMemoryTypeName(5), model->GetMemoryTypeName(6)};
    QCOMPARE(names, (QStringList{QStringLiteral("FPGA flash"), QStringLiteral("ASIC register"),
                                 QStringLiteral("Define a memory type name in KsDeviceBase::GetMemoryTypeName")}));
}

QTEST_MAIN(KsSensorBaseRecordingTest)
#include "KsSensorBaseRecordingTest.moc"

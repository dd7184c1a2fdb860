// The controller's recording and configuration-file commands: the record
// and Advanced recording actions, the recording half of the host tick with
// its file splits, and Save / Load Configuration.
#include "KsTestHost.h"
#include "KsTestSensorType.h"

#include "ui/core/KsKCRecordStrategy.h"
#include "ui/core/KsStaticUi.h"

#include "core/KsConfigurationFile.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "core/TxPrvTxlFileReader.h"
#include "core/TxPrvTxlFileWriter.h"
#include "core/TxUtilities.h"

#include "ErrorLogProbe.h"
#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include "errorlog/TxErrorLogForm.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using KestroTest::ModalAnswerer;

namespace {

// Element id that the load tests write values under and then read back from the sensor.
constexpr uint32_t CONFIG_ID = KestroTest::TestPrvSensor::sConfigurationId;
// The signature the controller's model reports; LoadConfigurationRefusals shows that a file
// written with any other value is refused.
constexpr int SIGNATURE = 0x4B43;

// ConfigModel reports SIGNATURE, so files written with it in these tests match what the model
// expects.
class ConfigModel : public KsTestControllerModel
{
public:
    using KsTestControllerModel::KsTestControllerModel;
    int GetConfigFileSignature() override { return SIGNATURE; }
};

// Adds an ASCII text property to the sensor; the defaults give a constant with no features, and
// MakeController passes CAT_CONFIGURATION and 1 when it wants an editable name.
void AddText(KestroDevice::KsSensor& aSensor, unsigned aId, const char* aText,
             unsigned aCategory = KestroCore::KsProperty::CAT_CONSTANT, unsigned aFeatures = 0)
{
    auto* property = new KestroCore::KsTextProperty(aCategory, aFeatures, aId, 0, 16,
                                                    KestroCore::KsTextProperty::ENCODING_ASCII, "Text");
    {
        // The value is forced under the property's lock, and the lock is released before the
        // container takes the property.
        const auto lock = property->Lock();
        property->ForceStringValue(0, aText);
    }
    aSensor.GetProperties()->AddProperty(property);
}

// Answers the Advanced recording dialog: checks the radio button with the
// text, sets the two spin boxes and presses the button.
ModalAnswerer::Handler AdvancedAnswer(const QString& aChoice, int aSeconds, int aFrames,
                                      QDialogButtonBox::StandardButton aButton, QList<int>* aShown = nullptr)
{
    // The lambda captures by value, so aShown stays a copied pointer into the caller's list, which
    // must outlive the dialog.
    return [=](QWidget* aModal) {
        QCOMPARE(aModal->whatsThis(), QStringLiteral("Widget to automatically stop a recording"));
        const auto spins = aModal->findChildren<QSpinBox*>();
        // What the dialog shows is recorded before anything changes: the seconds and frames spin
        // values, then the checked radio as 0 for Manual, 1 for Time and 2 for any other.
        if (aShown != nullptr) {
            *aShown = {spins.at(0)->value(), spins.at(1)->value()};
            for (QRadioButton* radio : aModal->findChildren<QRadioButton*>()) {
                if (radio->isChecked())
                    aShown->append(radio->text() == QLatin1String("Manual") ? 0 : radio->text() == QLatin1String("Time") ? 1 : 2);
            }
        }
        // The radio is chosen by its exact text; a choice that matches no button leaves the
        // checked radio as it was.
        for (QRadioButton* radio : aModal->findChildren<QRadioButton*>()) {
            if (radio->text() == aChoice)
                radio->setChecked(true);
        }
        // The first spin box found is taken as seconds and the second as frames, so this depends
        // on the order in which the dialog's children are found.
        spins.at(0)->setValue(aSeconds);
        spins.at(1)->setValue(aFrames);
        ModalAnswerer::ClickDialogButton(aModal, aButton);
    };
}

} // namespace

class KsSensorUiRecordingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void RecordActionToggles();
    void WriteFailureEndsTheRecordingVisibly();
    void FailedStartLeavesNoRecording();
    void FolderThatCannotBeMadeIsNamedWithTheReason();
    void TickSplitsAtTheLimits_data();
    void TickSplitsAtTheLimits();
    void AdvancedRecordingDialog_data();
    void AdvancedRecordingDialog();
    void StopConditionEndsTheRecording();
    void SplitKeepsTheRemainingFrameLimit();
    void SaveConfiguration_data();
    void SaveConfiguration();
    void LoadConfigurationShowsTheHeader();
    void LoadConfigurationRefusals();
    void RefusedLoadReportsTheTextAlone_data();
    void RefusedLoadReportsTheTextAlone();
    void SaveConfigurationAddsTheSuffix_data();
    void SaveConfigurationAddsTheSuffix();
    void LoadConfigurationRefreshesTheDeviceName();

private:
    KsTestSensorUi* MakeController(bool aEditableName = false);
    // The text of the host's status-bar label that shows the connection.
    QString ConnectionStatus() const;
    // Null both when there is no recorder and when the recorder is not a KsTestRecorder.
    const KsTestRecorder* Recorder() const
    {
        return dynamic_cast<const KsTestRecorder*>(mUi->GetSensor()->Recorder());
    }

    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
    std::unique_ptr<KsTestHost> mHost;
    std::unique_ptr<KsTestSensorUi> mUi;
    // A single temporary folder serves the whole test case, because it is made with the test
    // object.
    QTemporaryDir mFolder;
};

void KsSensorUiRecordingTest::initTestCase()
{
    TxErrorLogForm::Init();
    mSettings = std::make_unique<KestroTest::SettingsIsolation>();
    // Limits of 60 minutes and 500 MB are stored before Initialize; TickSplitsAtTheLimits builds
    // its rows on these two values.
    QSettings settings;
    settings.beginGroup(QLatin1String(KsStaticUi::sRecordingGroup));
    settings.setValue(QStringLiteral("SETTINGS_RECORDDIR"), mFolder.filePath(QStringLiteral("records")));
    settings.setValue(QStringLiteral("SETTINGS_RECORDMAXTIME"), 60);
    settings.setValue(QStringLiteral("SETTINGS_RECORDMAXSIZE"), 500);
    settings.endGroup();
    mHost = std::make_unique<KsTestHost>();
    QVERIFY(KsStaticUi::Initialize(mHost.get()));
    QCOMPARE(KsStaticUi::Singleton()->GetMaxRecordTimeMin(), 60U);
    QCOMPARE(KsStaticUi::Singleton()->GetMaxRecordSizeMb(), 500U);
}

void KsSensorUiRecordingTest::cleanupTestCase()
{
    mUi.reset();
    KsStaticUi::Shutdown();
    mHost.reset();
}

void KsSensorUiRecordingTest::init()
{
    // Stored dialog values are removed before each test so that one test's answers do not preset
    // the next test's dialog.
    QSettings().remove(QStringLiteral("Advanced_Recording"));
    KsTestControllerModel::ResetBehaviour();
}

void KsSensorUiRecordingTest::cleanup()
{
    mUi.reset();
    // Restores the default file dialog after tests that replace it.
    KsSensorUi::SetFileDialog(nullptr);
}

KsTestSensorUi* KsSensorUiRecordingTest::MakeController(bool aEditableName)
{
    std::unique_ptr<KsModelTestSensor> sensor = MakeLiveModelTestSensor();
    if (aEditableName)
        AddText(*sensor, 0x22, "Bench unit", KestroCore::KsProperty::CAT_CONFIGURATION, 1);
    else
        AddText(*sensor, 0x22, "Bench unit");
    AddText(*sensor, 0xF00, "SN-9");
    mUi = std::make_unique<KsTestSensorUi>(new ConfigModel(std::move(sensor)));
    mUi->Setup();
    return mUi.get();
}

void KsSensorUiRecordingTest::RecordActionToggles()
{
    KsTestSensorUi* ui = MakeController();
    QVERIFY(ui->mRecordAction->isEnabled());
    QCOMPARE(ui->mRecordAction->text(), QStringLiteral("Start Recording"));
    ui->mRecordAction->trigger();
    QVERIFY(Recorder() != nullptr);
    // Passes when the label is either visible or at least not hidden.
    QVERIFY(ui->mRecordLabel->isVisible() || !ui->mRecordLabel->isHidden());
    QCOMPARE(ui->mRecordAction->text(), QStringLiteral("Stop Recording"));
    // Advanced recording is disabled while a recording runs.
    QVERIFY(!ui->mAdvancedRecordingAction->isEnabled());

    ui->mRecordAction->trigger();
    QVERIFY(Recorder() == nullptr);
    QVERIFY(ui->mRecordLabel->isHidden());
    QVERIFY(ui->mRecordLabel->text().isEmpty());
    QCOMPARE(ui->mRecordAction->text(), QStringLiteral("Start Recording"));
    QVERIFY(ui->mAdvancedRecordingAction->isEnabled());
}

void KsSensorUiRecordingTest::WriteFailureEndsTheRecordingVisibly()
{
    KsTestSensorUi* ui = MakeController();
    ui->mRecordAction->trigger();
    emit mHost->Tick();
    QVERIFY(!ui->mRecordLabel->isHidden());
    // The const_cast lets the test call the fake recorder's failure hook.
    auto* recorder = const_cast<KsTestRecorder*>(Recorder());
    QVERIFY(recorder != nullptr);

    ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Ok);
    const int logged = KestroTest::ErrorLogMessages().size();
    // The shown text is the reported text with "Recording stopped, cannot write " put in front of
    // it.
    recorder->ReportFailure("/records/bench.kjr: No space left on device");
    const QString text = QStringLiteral("Recording stopped, cannot write /records/bench.kjr: No space left on device");
    QTRY_COMPARE(answerer.SeenModals().size(), 1);
    QCOMPARE(answerer.SeenModals().at(0).mText, text);
    // Only entries added since the count was read are searched, and the text must appear in
    // exactly one of them.
    QCOMPARE(KestroTest::ErrorLogMessages().mid(logged).filter(text).size(), 1);
    QVERIFY(Recorder() == nullptr);
    QVERIFY(ui->mRecordLabel->isHidden());
    QVERIFY(ui->mRecordLabel->text().isEmpty());
    QCOMPARE(ui->mRecordAction->text(), QStringLiteral("Start Recording"));
    QVERIFY(ui->mAdvancedRecordingAction->isEnabled());
    emit mHost->Tick();
    QVERIFY(ui->mRecordLabel->isHidden());
    QCOMPARE(answerer.Unexpected(), 0);

    // A new recording starts as usual.
    ui->mRecordAction->trigger();
    QVERIFY(Recorder() != nullptr);
    ui->mRecordAction->trigger();
    // A normal start and stop shows no new box; the count stays at one.
    QCOMPARE(answerer.SeenModals().size(), 1);
}

void KsSensorUiRecordingTest::FolderThatCannotBeMadeIsNamedWithTheReason()
{
    // The recording folder lies below a plain file.
    const QString plain = mFolder.filePath(QStringLiteral("plain"));
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString folder = plain + QStringLiteral("/records");
    {
        QSettings settings;
        // The key is written as a group/key path, which reaches the same setting as beginGroup
        // would.
        settings.setValue(QLatin1String(KsStaticUi::sRecordingGroup) + QStringLiteral("/SETTINGS_RECORDDIR"), folder);
    }
    KsStaticUi::Shutdown();
    // The static UI is restarted so that it reads the new folder.
    QVERIFY(KsStaticUi::Initialize(mHost.get()));
    KsTestSensorUi* ui = MakeController();
    ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Ok);
    ui->mRecordAction->trigger();
    QCOMPARE(answerer.SeenModals().size(), 1);
    QCOMPARE(answerer.SeenModals().at(0).mText,
             QStringLiteral("Cannot create the recording folder %1: Not a directory").arg(folder));
    QVERIFY(Recorder() == nullptr);
    QCOMPARE(ui->mRecordAction->text(), QStringLiteral("Start Recording"));

    // The controller is released first; then the normal folder is stored again and the static UI
    // restarted, because later tests share the same host and settings.
    mUi.reset();
    {
        QSettings settings;
        settings.setValue(QLatin1String(KsStaticUi::sRecordingGroup) + QStringLiteral("/SETTINGS_RECORDDIR"),
                          mFolder.filePath(QStringLiteral("records")));
    }
    KsStaticUi::Shutdown();
    QVERIFY(KsStaticUi::Initialize(mHost.get()));
}

void KsSensorUiRecordingTest::FailedStartLeavesNoRecording()
{
    KsTestSensorUi* ui = MakeController();
    ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Ok);
    // The flag is set only around this trigger, so later starts succeed.
    KsTestRecorder::sFailStart = true;
    ui->mRecordAction->trigger();
    KsTestRecorder::sFailStart = false;
    QCOMPARE(answerer.SeenModals().size(), 1);
    QCOMPARE(answerer.SeenModals().at(0).mText, QStringLiteral("Recorder refused to start"));
    // Nothing counts as recording: no label on the next tick, and the
    // action still starts.
    QVERIFY(Recorder() == nullptr);
    emit mHost->Tick();
    QVERIFY(ui->mRecordLabel->isHidden());
    QCOMPARE(ui->mRecordAction->text(), QStringLiteral("Start Recording"));
}

void KsSensorUiRecordingTest::TickSplitsAtTheLimits_data()
{
    QTest::addColumn<quint64>("time");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<bool>("split");
    // The limits include their end value: 3,600,000 ms is exactly 60 minutes and gives no split,
    // while one millisecond more does split.
    QTest::newRow("exactly 60 minutes") << quint64(3600000) << quint64(0) << false;
    QTest::newRow("one millisecond more") << quint64(3600001) << quint64(0) << true;
    // 500,000,000 bytes counts as exactly 500 MB and gives no split; 500,000,001 bytes does split.
    QTest::newRow("exactly 500 MB") << quint64(1000) << quint64(500000000) << false;
    QTest::newRow("one byte more") << quint64(1000) << quint64(500000001) << true;
}

void KsSensorUiRecordingTest::TickSplitsAtTheLimits()
{
    QFETCH(quint64, time);
    QFETCH(quint64, size);
    QFETCH(bool, split);
    KsTestSensorUi* ui = MakeController();
    ui->mRecordAction->trigger();
    auto* first = const_cast<KsTestRecorder*>(Recorder());
    QVERIFY(first != nullptr);
    // The fake recorder reports these values to the next tick, which compares them with the
    // limits.
    first->mTime = time;
    first->mSize = size;
    // A split destroys the recorder, whose address the next one may get:
    // compare creation serials, which are never reused.
    const int firstSerial = first->mSerial;
    const int created = KsTestRecorder::sCreated;
    emit mHost->Tick();
    QVERIFY(Recorder() != nullptr);
    if (split) {
        QCOMPARE(KsTestRecorder::sCreated, created + 1);
        QCOMPARE(Recorder()->mSerial, created + 1);
        QVERIFY(Recorder()->mSerial != firstSerial);
        // Only the new recorder is alive, so the split destroyed the old one.
        QCOMPARE(KsTestRecorder::sAlive, 1);
        // The new recorder was started once and has no stop strategy, because this was a plain
        // recording.
        QCOMPARE(Recorder()->mStarts, 1);
        QVERIFY(!Recorder()->mStrategy);
        // The label restarts with the new file on the next tick.
        emit mHost->Tick();
        // On the tick after a split, the label counts the new file from zero.
        QCOMPARE(ui->mRecordLabel->text(), QStringLiteral("Record ") + TxToElapsedTimeString(0) + QStringLiteral(" "));
    } else {
        QCOMPARE(KsTestRecorder::sCreated, created);
        QCOMPARE(Recorder()->mSerial, firstSerial);
        // Without a split, the label shows the elapsed time the recorder reported.
        QCOMPARE(ui->mRecordLabel->text(),
                 QStringLiteral("Record ") + TxToElapsedTimeString(static_cast<unsigned>(time)) + QStringLiteral(" "));
    }
}

void KsSensorUiRecordingTest::AdvancedRecordingDialog_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("condition");
    QTest::addColumn<int>("maxSeconds");
    QTest::addColumn<int>("maxFrames");
    // The Condition setting stores 1 for Time, 2 for Frame number and 0 for none; -1 stands for no
    // limit on that side, so a Time row leaves the frames unlimited.
    QTest::newRow("time") << "Time" << 30 << 0 << 1 << 30 << -1;
    QTest::newRow("frames") << "Frame number" << 12 << 40 << 2 << -1 << 40;
    // Time with 0 seconds yields no limit at all and stores condition 0, as Manual does.
    QTest::newRow("time with 0 seconds is unlimited") << "Time" << 0 << 8 << 0 << -1 << -1;
    QTest::newRow("manual") << "Manual" << 5 << 6 << 0 << -1 << -1;
}

void KsSensorUiRecordingTest::AdvancedRecordingDialog()
{
    QFETCH(QString, choice);
    QFETCH(int, seconds);
    QFETCH(int, frames);
    QFETCH(int, condition);
    QFETCH(int, maxSeconds);
    QFETCH(int, maxFrames);
    {
        QSettings settings;
        // The stored values preset the dialog: condition 2 and 7 frames, while the stored 150
        // seconds appears as 99.
        settings.setValue(QStringLiteral("Advanced_Recording/Condition"), 2);
        settings.setValue(QStringLiteral("Advanced_Recording/Value_Time"), 150);
        settings.setValue(QStringLiteral("Advanced_Recording/Value_Frame"), 7);
    }
    KsTestSensorUi* ui = MakeController();
    ModalAnswerer answerer;
    QList<int> shown;
    answerer.Answer(AdvancedAnswer(choice, seconds, frames, QDialogButtonBox::Ok, &shown));
    ui->mAdvancedRecordingAction->trigger();
    QCOMPARE(answerer.PendingAnswers(), 0);
    QCOMPARE(shown, (QList<int>{99, 7, 2})); // stored values above 99 show as 99

    QVERIFY(Recorder() != nullptr);
    const auto* strategy = dynamic_cast<const KsKCRecordStrategy*>(Recorder()->mStrategy.get());
    QVERIFY(strategy != nullptr);
    QCOMPARE(strategy->mMaxSeconds, maxSeconds);
    QCOMPARE(strategy->mMaxFrames, maxFrames);
    QSettings settings;
    // The typed values are stored even when they are not used; the manual row stores 5 and 6.
    QCOMPARE(settings.value(QStringLiteral("Advanced_Recording/Condition")).toInt(), condition);
    QCOMPARE(settings.value(QStringLiteral("Advanced_Recording/Value_Time")).toInt(), seconds);
    QCOMPARE(settings.value(QStringLiteral("Advanced_Recording/Value_Frame")).toInt(), frames);

    // Cancel writes nothing and starts nothing.
    ui->mRecordAction->trigger();
    answerer.Answer(AdvancedAnswer(QStringLiteral("Time"), 77, 77, QDialogButtonBox::Cancel));
    ui->mAdvancedRecordingAction->trigger();
    QVERIFY(Recorder() == nullptr);
    // Cancel leaves the stored seconds as the Ok answer wrote them.
    QCOMPARE(QSettings().value(QStringLiteral("Advanced_Recording/Value_Time")).toInt(), seconds);
    QCOMPARE(answerer.Unexpected(), 0);
}

void KsSensorUiRecordingTest::StopConditionEndsTheRecording()
{
    KsTestSensorUi* ui = MakeController();
    ModalAnswerer answerer;
    // With a limit of 2 frames, IsRecordingFinished returns false on the first two calls and true
    // on the third.
    answerer.Answer(AdvancedAnswer(QStringLiteral("Frame number"), 0, 2, QDialogButtonBox::Ok));
    ui->mAdvancedRecordingAction->trigger();
    QVERIFY(Recorder() != nullptr);
    auto* strategy = dynamic_cast<KsKCRecordStrategy*>(Recorder()->mStrategy.get());
    QVERIFY(!strategy->IsRecordingFinished());
    QVERIFY(!strategy->IsRecordingFinished());
    QVERIFY(strategy->IsRecordingFinished());
    // The recording ends after the call returns, so the test waits for it with QTRY.
    QTRY_VERIFY(Recorder() == nullptr);
    QCOMPARE(ui->mRecordAction->text(), QStringLiteral("Start Recording"));
}

void KsSensorUiRecordingTest::SplitKeepsTheRemainingFrameLimit()
{
    KsTestSensorUi* ui = MakeController();
    ModalAnswerer answerer;
    answerer.Answer(AdvancedAnswer(QStringLiteral("Frame number"), 0, 5, QDialogButtonBox::Ok));
    ui->mAdvancedRecordingAction->trigger();
    auto* strategy = dynamic_cast<KsKCRecordStrategy*>(Recorder()->mStrategy.get());
    // Two of the 5 frames are used up before the split.
    strategy->IsRecordingFinished();
    strategy->IsRecordingFinished();
    // A size above 500 MB makes the next tick split the file.
    const_cast<KsTestRecorder*>(Recorder())->mSize = 500000001;
    emit mHost->Tick();
    QVERIFY(Recorder() != nullptr);
    const auto* next = dynamic_cast<const KsKCRecordStrategy*>(Recorder()->mStrategy.get());
    QVERIFY(next != nullptr);
    // The new file's strategy carries the remaining 3 frames, 5 minus the 2 already used.
    QCOMPARE(next->mMaxFrames, 3);
    // The new file's strategy still ends the recording.
    auto* running = const_cast<KsKCRecordStrategy*>(next);
    // Three frames pass and the fourth call ends the recording, the same count as the first
    // strategy.
    for (int i = 0; i < 3; ++i)
        QVERIFY(!running->IsRecordingFinished());
    QVERIFY(running->IsRecordingFinished());
    QTRY_VERIFY(Recorder() == nullptr);
}

void KsSensorUiRecordingTest::SaveConfiguration_data()
{
    QTest::addColumn<bool>("pathChosen");
    QTest::addColumn<bool>("promptAccepted");
    QTest::newRow("saved") << true << true;
    QTest::newRow("file dialog cancelled") << false << true;
    QTest::newRow("comment prompt cancelled") << true << false;
}

void KsSensorUiRecordingTest::SaveConfiguration()
{
    QFETCH(bool, pathChosen);
    QFETCH(bool, promptAccepted);
    KsTestSensorUi* ui = MakeController();
    const QString path = mFolder.filePath(QStringLiteral("save-%1-%2.txo").arg(pathChosen).arg(promptAccepted));
    QString filter;
    // The hook returns the path only for a save when the row chooses one; an empty string stands
    // for a cancelled dialog.
    KsSensorUi::SetFileDialog([&](bool aSave, QWidget*, const QString& aFilter) {
        filter = aFilter;
        return aSave && pathChosen ? path : QString();
    });
    ModalAnswerer answerer;
    if (pathChosen) {
        answerer.Answer([promptAccepted](QWidget* aModal) {
            QCOMPARE(aModal->windowTitle(), QStringLiteral("Enter Comment"));
            // The comment typed into the prompt is expected back as the header's third entry.
            aModal->findChild<QLineEdit*>()->setText(QStringLiteral("after tuning"));
            ModalAnswerer::ClickDialogButton(aModal, promptAccepted ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        });
    }
    ui->mSaveConfigurationAction->trigger();
    // The filter names the .txo files, with the trademark sign, and offers all files.
    QCOMPARE(filter, QStringLiteral("Kestro\u2122 Configuration Files (*.txo);;All Files (*.*)"));
    QCOMPARE(answerer.PendingAnswers(), 0);
    QCOMPARE(QFile::exists(path), pathChosen && promptAccepted);
    if (QFile::exists(path)) {
        std::vector<KestroCore::KsConfigurationFile::HeaderEntry> header;
        KestroCore::KsConfigurationFile::OpenAndReadHeader(path.toStdString(), SIGNATURE, header);
        // Index 2 of the header holds the comment.
        QCOMPARE(QString::fromStdString(header.at(2).mText), QStringLiteral("after tuning"));
    }
}

void KsSensorUiRecordingTest::LoadConfigurationShowsTheHeader()
{
    KsTestSensorUi* ui = MakeController();
    const QString path = mFolder.filePath(QStringLiteral("partial-header.txo"));
    {
        KestroPrivate::TxTxlFileFormat::TxPrvTxlFileWriter writer(path.toStdString(), SIGNATURE);
        // The header section holds the name and comment elements that the question shows as
        // "Name:" and "Comment:"; the main section sets CONFIG_ID to 31.
        writer.StartSection(1);
        writer.WriteTextElement(22, "Unit 4");
        writer.WriteTextElement(23, "Night settings");
        writer.EndSection(false);
        writer.StartSection(2);
        writer.WriteElement<uint32_t>(CONFIG_ID, 31);
        writer.EndSection(true);
    }
    KsSensorUi::SetFileDialog([&](bool, QWidget*, const QString&) { return path; });
    const int appliesBefore = KsTestControllerModel::sApplies;
    ModalAnswerer answerer;
    // Answering No applies nothing, so the apply count stays the same.
    answerer.AnswerMessageBox(QMessageBox::No);
    ui->mLoadConfigurationAction->trigger();
    QCOMPARE(answerer.SeenModals().size(), 1);
    QCOMPARE(answerer.SeenModals().at(0).mText,
             QStringLiteral("This file was saved with the following information:\n\nName: Unit 4\nComment: Night "
                            "settings\n\nAre you sure you want to load this file to the currently connected Test "
                            "engine sensor?"));
    QCOMPARE(KsTestControllerModel::sApplies, appliesBefore);

    answerer.AnswerMessageBox(QMessageBox::Yes);
    ui->mLoadConfigurationAction->trigger();
    // Answering Yes applies once, and the property now holds 31.
    QCOMPARE(KsTestControllerModel::sApplies, appliesBefore + 1);
    auto* property = ui->GetSensor()->GetIntProperty(CONFIG_ID);
    const auto lock = property->Lock();
    QCOMPARE(property->Value(0), int64_t{31});
}

void KsSensorUiRecordingTest::LoadConfigurationRefusals()
{
    KsTestSensorUi* ui = MakeController();
    const QString noHeader = mFolder.filePath(QStringLiteral("no-header.txo"));
    {
        KestroPrivate::TxTxlFileFormat::TxPrvTxlFileWriter writer(noHeader.toStdString(), SIGNATURE);
        writer.StartSection(2);
        writer.EndSection(true);
    }
    const QString wrongSignature = mFolder.filePath(QStringLiteral("other.txo"));
    {
        KestroPrivate::TxTxlFileFormat::TxPrvTxlFileWriter writer(wrongSignature.toStdString(), SIGNATURE + 1);
        writer.StartSection(1);
        writer.EndSection(true);
    }
    // The spy catches the errors the host emits for refused loads.
    QSignalSpy errors(mHost.get(), &KsHost::EmitError);
    ModalAnswerer answerer;
    for (const QString& path : {noHeader, wrongSignature}) {
        KsSensorUi::SetFileDialog([path](bool, QWidget*, const QString&) { return path; });
        ui->mLoadConfigurationAction->trigger();
    }
    // Both refusals go only to the host's error signal, with no question and no box.
    QCOMPARE(answerer.SeenModals().size(), 0); // no question, no box
    QCOMPARE(errors.count(), 2);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Configuration file has no header"));
    // The errors keep the order of the loads: the missing header first, then the wrong signature.
    QCOMPARE(errors.at(1).at(0).toString(), QStringLiteral("Wrong signature file."));
}

void KsSensorUiRecordingTest::RefusedLoadReportsTheTextAlone_data()
{
    QTest::addColumn<bool>("mainSection");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<bool>("applyFails");
    QTest::addColumn<QString>("text");
    // Without a main section, the load fails after the header question.
    QTest::newRow("no main section") << false << quint64{0} << false
                                     << "Cannot find a main section in the configuration file";
    // 0x100000000 + 31 needs more than 4 bytes, so it cannot fit; the element id is printed in hex
    // without a prefix.
    QTest::newRow("value the property cannot hold")
        << true << quint64{0x100000000ULL + 31} << false
        << QStringLiteral("Configuration element 0x%1 holds a value that does not fit the property's 4 bytes.")
               .arg(CONFIG_ID, 0, 16);
    QTest::newRow("device refuses") << true << quint64{31} << true << "Apply failed";
}

// A load refused after the operator confirmed the header (a file without a
// configuration section, an element the sensor refuses, the device's
// refusal) reports the refusal's own text, alone, in the error log; no box
// follows the question and nothing is committed.
void KsSensorUiRecordingTest::RefusedLoadReportsTheTextAlone()
{
    QFETCH(bool, mainSection);
    QFETCH(quint64, value);
    QFETCH(bool, applyFails);
    QFETCH(QString, text);
    KsTestSensorUi* ui = MakeController();
    const QString path = mFolder.filePath(QStringLiteral("refused-%1.txo").arg(QTest::currentDataTag()));
    {
        // Written by the program, the value as a wider element.
        KestroPrivate::TxTxlFileFormat::TxPrvTxlFileWriter writer(path.toStdString(), SIGNATURE);
        writer.StartSection(1);
        writer.WriteTextElement(22, "Unit 4");
        // true is passed only for the last section written: here when no main section follows,
        // otherwise on the main section.
        writer.EndSection(!mainSection);
        if (mainSection) {
            writer.StartSection(2);
            writer.WriteElement<uint64_t>(CONFIG_ID, value);
            writer.EndSection(true);
        }
    }
    KsSensorUi::SetFileDialog([&](bool, QWidget*, const QString&) { return path; });
    // The model's apply fails in the "device refuses" row only.
    KsTestControllerModel::sFailApply = applyFails;
    const int logged = KestroTest::ErrorLogMessages().size();
    QSignalSpy errors(mHost.get(), &KsHost::EmitError);
    ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Yes);
    ui->mLoadConfigurationAction->trigger();
    QCOMPARE(answerer.PendingAnswers(), 0);
    QCOMPARE(answerer.SeenModals().size(), 1); // the question only
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), text);
    // The row that holds the text holds nothing else (Qt's own messages
    // reach the log too).
    QCOMPARE(KestroTest::ErrorLogMessages().mid(logged).filter(text), QStringList{text});
    // Compared with zero rather than a count read earlier: a refused load commits nothing.
    QCOMPARE(KsTestControllerModel::sApplies, 0);
}

QString KsSensorUiRecordingTest::ConnectionStatus() const
{
    // The plugin's first status-bar widget.
    const auto labels = mHost->statusBar()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    for (QLabel* label : labels) {
        if (label->text().startsWith(QLatin1Char(' ')))
            return label->text();
    }
    return QString();
}

void KsSensorUiRecordingTest::SaveConfigurationAddsTheSuffix_data()
{
    QTest::addColumn<bool>("qtDialog");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");
    // Without the Qt dialog, the hook returns the bare name, so the suffix must be added after the
    // dialog.
    QTest::newRow("bare name, any dialog") << false << "conf1" << "conf1.txo";
    QTest::newRow("bare name, file dialog") << true << "conf2" << "conf2.txo";
    QTest::newRow("suffix typed, file dialog") << true << "conf3.txo" << "conf3.txo";
    // A name with another suffix is kept as typed, with no .txo added.
    QTest::newRow("other suffix kept") << false << "conf4.old" << "conf4.old";
}

// A bare name gets the .txo suffix, so that Load Configuration's "*.txo"
// filter shows the file; a typed suffix stays.
void KsSensorUiRecordingTest::SaveConfigurationAddsTheSuffix()
{
    QFETCH(bool, qtDialog);
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    KsTestSensorUi* ui = MakeController();
    const QString folder = mFolder.filePath(QStringLiteral("suffix-%1").arg(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(folder));
    if (!qtDialog)
        KsSensorUi::SetFileDialog([&](bool, QWidget*, const QString&) { return folder + QLatin1Char('/') + typed; });
    ModalAnswerer answerer;
    if (qtDialog) {
        answerer.Answer([&](QWidget* aModal) {
            auto* dialog = qobject_cast<QFileDialog*>(aModal);
            QVERIFY(dialog != nullptr);
            QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
            // The Qt dialog must be in save mode with the default suffix "txo", which is what adds
            // the suffix in that path.
            QCOMPARE(dialog->defaultSuffix(), QStringLiteral("txo"));
            dialog->setDirectory(folder);
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name != nullptr);
            name->setText(typed);
            // Accepting the dialog directly takes the typed name without pressing a button.
            static_cast<QDialog*>(dialog)->accept();
        });
    }
    // The comment prompt is answered after the file dialog.
    answerer.AnswerDialog(QDialogButtonBox::Ok); // the comment prompt
    ui->mSaveConfigurationAction->trigger();
    QCOMPARE(answerer.PendingAnswers(), 0);
    // Exactly one file, with the expected name, is in the folder.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{saved});
}

// Loading writes the device: the status bar shows the loaded name at once,
// as after Apply, not only after a reconnection.
void KsSensorUiRecordingTest::LoadConfigurationRefreshesTheDeviceName()
{
    // An editable name, so that Apply and Load can both write it.
    KsTestSensorUi* ui = MakeController(true);
    const QString path = mFolder.filePath(QStringLiteral("named.txo"));
    KsSensorUi::SetFileDialog([&](bool, QWidget*, const QString&) { return path; });
    ModalAnswerer answerer;
    answerer.AnswerDialog(QDialogButtonBox::Ok); // the comment prompt
    // The file is saved while the name is still "Bench unit".
    ui->mSaveConfigurationAction->trigger();
    QVERIFY(QFile::exists(path));

    {
        auto* name = ui->GetSensor()->GetTextProperty(0x22);
        auto lock = name->Lock();
        // The rename is made under the property's lock, and Apply then writes it to the device.
        name->SetValue(0, "Renamed");
    }
    ui->mApplyAction->trigger();
    // The status is set here by hand from the name that Apply wrote.
    KsStaticUi::SetConnectionStatus(ui->GetSensor()->GetSensorName());
    QCOMPARE(ConnectionStatus(), QStringLiteral(" Renamed "));

    answerer.AnswerMessageBox(QMessageBox::Yes);
    ui->mLoadConfigurationAction->trigger();
    QCOMPARE(answerer.PendingAnswers(), 0);
    // Loading brings back the saved name, and the status label follows with no further call.
    QCOMPARE(ui->GetSensor()->GetSensorName(), QStringLiteral("Bench unit"));
    QCOMPARE(ConnectionStatus(), QStringLiteral(" Bench unit "));
}

QTEST_MAIN(KsSensorUiRecordingTest)
#include "KsSensorUiRecordingTest.moc"

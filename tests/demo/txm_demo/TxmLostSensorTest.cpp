// The demonstration board going away while the operator is busy with it,
// connected through the connection dialog to the simulated engine whose
// status poll runs every 20 ms:
// - while a dialog of its controller is open (Load Configuration and Save
//   Configuration with the standard file dialog, Advanced recording with a
//   plain dialog): the controller stays until the dialog is closed, yet its
//   status bar no longer shows a measured rate; the command goes no
//   further, the loss is reported once afterwards, and the board connects
//   again;
// - during Device > Reset and a firmware update, which expect it to go away:
//   no loss is reported, the controller goes, the board connects again.
#include "TxmDemoSensorType.h"
#include "TxmDemoSensorUi.h"
#include "TxmDemoUpdater.h"

#include "KsConnectAnswer.h"
#include "KsEngineModelFixture.h"
#include "KsTestHost.h"

#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsSensorUi.h"
#include "ui/core/KsStaticUi.h"
#include "ui/views/KsCodeUpdateDialog.h"
#include "ui/views/KsUpdateSelectDialog.h"
#include "ui/widgets/KsLabel.h"

#include "ActionOf.h"
#include "ErrorLogProbe.h"
#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include "errorlog/TxErrorLogForm.h"

#include "core/KsResultStates.h"
#include "device/KsKestroEngine.h"
#include "device/KsSensor.h"

#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <chrono>
#include <memory>

namespace {

using Fault = KestroSim::SimEthernetSensor::AnswerFault;

const QRegularExpression kRateText(QStringLiteral("^Measurement rate: \\d+\\.\\d Hz$"));

// The text of the current board's rate label in the status bar.
QString RateText()
{
    auto* ui = qobject_cast<TxmDemoSensorUi*>(KsStaticUi::Ui());
    return ui != nullptr && ui->RateLabel() != nullptr ? ui->RateLabel()->text() : QString();
}

QAction* ToolBarAction(KsTestHost& aHost, const QString& aText)
{
    for (QAction* action : aHost.mToolBar->actions()) {
        if (action->text() == aText)
            return action;
    }
    return nullptr;
}

// Counts the failures of the board's status poll, as the model receives
// them (queued into the GUI thread).
class StatusFailures : public QObject
{
public:
    explicit StatusFailures(KestroDevice::KsSensor& aSensor)
        : mBridge(nullptr, aSensor.GetResultStates(), KestroCore::KsObject::EXCEPTION)
    {
        connect(&mBridge, &KsSDKToKCCallback::ExceptionFromSDK, this, [this] { ++mCount; });
    }
    int Count() const { return mCount; }

private:
    KsSDKToKCCallback mBridge;
    int mCount = 0;
};

} // namespace

class TxmLostSensorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void LostWhileADialogIsOpen_data();
    void LostWhileADialogIsOpen();
    void ResetIsNoLoss();
    void UpdateIsNoLoss();

private:
    // Device > Connect to the simulated engine, whose status poll then runs
    // every 20 ms.
    void Connect();
    // The lost message of the current board when its connection closes.
    QString LostText() const;
    // The rows of the error log that report a lost connection.
    static int LostRows();

    KestroTest::SettingsIsolation mSettings;
    std::unique_ptr<KsTestHost> mHost;
    std::unique_ptr<KsEngineModelFixture> mEngine;
    std::unique_ptr<KestroTest::ModalAnswerer> mAnswerer;
    QTemporaryDir mDir;
};

void TxmLostSensorTest::initTestCase()
{
    qRegisterMetaType<std::exception_ptr>("std::exception_ptr");
    TxErrorLogForm::Init();
    mHost = std::make_unique<KsTestHost>();
    mHost->show();
    QVERIFY(TxmDemoSensorType::Initialize(mHost.get()));
    KsCodeUpdateDialog::sPollInterval = std::chrono::milliseconds(5);
    TxmDemoUpdater::sStepLength = std::chrono::milliseconds(1);
}

void TxmLostSensorTest::cleanupTestCase()
{
    KsStaticUi::Shutdown();
    mEngine.reset();
    mHost.reset();
}

void TxmLostSensorTest::init()
{
    mAnswerer = std::make_unique<KestroTest::ModalAnswerer>();
}

void TxmLostSensorTest::cleanup()
{
    if (KsStaticUi::Ui() != nullptr) {
        if (QAction* disconnect = ToolBarAction(*mHost, QStringLiteral("Disconnect")))
            disconnect->trigger();
    }
    QCoreApplication::processEvents();
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QCOMPARE(mAnswerer->Unexpected(), 0);
    mAnswerer.reset();
    KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::hours(1));
}

void TxmLostSensorTest::Connect()
{
    if (!mEngine)
        mEngine = std::make_unique<KsEngineModelFixture>();
    // Read when the poll starts waiting: set before the connection.
    KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(20));
    AnswerConnectionDialog(*mAnswerer, *mEngine);
    ToolBarAction(*mHost, QStringLiteral("Connect"))->trigger();
}

QString TxmLostSensorTest::LostText() const
{
    return QStringLiteral("Connection to \"%1\" lost: the sensor closed the connection.")
        .arg(KsStaticUi::Ui()->GetSensor()->GetSensorName());
}

int TxmLostSensorTest::LostRows()
{
    return KestroTest::ErrorLogCount(QStringLiteral("Connection to \""));
}

void TxmLostSensorTest::LostWhileADialogIsOpen_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("Load Configuration") << QStringLiteral("Load Configuration");
    QTest::newRow("Save Configuration") << QStringLiteral("Save Configuration");
    QTest::newRow("Advanced recording") << QStringLiteral("Advanced recording");
}

void TxmLostSensorTest::LostWhileADialogIsOpen()
{
    QFETCH(QString, command);
    Connect();
    QVERIFY(KsStaticUi::Ui() != nullptr);
    const QString lost = LostText();
    const int logged = KestroTest::ErrorLogCount(lost);
    // A file to load; a file the save would write.
    const QString existing = mDir.filePath(QStringLiteral("existing.txo"));
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not read");
    }
    const QString saved = mDir.filePath(QStringLiteral("saved-") + QString(QTest::currentDataTag()).remove(QLatin1Char(' ')) +
                                        QStringLiteral(".txo"));

    // The board streams: the status bar shows its rate.
    QTRY_VERIFY2_WITH_TIMEOUT(kRateText.match(RateText()).hasMatch(), qPrintable(RateText()), 20000);

    bool keptWhileOpen = false;
    QString rateWhileOpen;
    mAnswerer->Answer([&](QWidget* aModal) {
        // The board stops while the operator looks at the dialog: its next
        // answer, to the status poll, closes the connection.
        mEngine->Sim().GetEthernetSensor().ScriptAnswerFaults({{Fault::Kind::CloseMidAnswer, 0}});
        QTRY_COMPARE_WITH_TIMEOUT(KestroTest::ErrorLogCount(lost), logged + 1, 20000);
        keptWhileOpen = KsStaticUi::Ui() != nullptr;
        rateWhileOpen = RateText();
        if (auto* files = qobject_cast<QFileDialog*>(aModal)) {
            const bool load = files->acceptMode() == QFileDialog::AcceptOpen;
            files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(load ? existing : saved);
            QMetaObject::invokeMethod(files, "accept");
        } else {
            QVERIFY(KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok));
        }
    });
    QString shown;
    bool tornDownFirst = false;
    mAnswerer->Answer([&](QWidget* aModal) {
        tornDownFirst = KsStaticUi::Ui() == nullptr;
        auto* box = qobject_cast<QMessageBox*>(aModal);
        QVERIFY(box != nullptr);
        shown = box->text();
        box->button(QMessageBox::Ok)->click();
    });

    QAction* action = KestroTest::ActionOf(KsStaticUi::Ui(), command);
    QVERIFY(action != nullptr);
    const int seen = mAnswerer->SeenModals().size();
    action->trigger();
    QVERIFY(keptWhileOpen);
    // Known lost, the board was shown without a rate while the dialog was
    // still open.
    QCOMPARE(rateWhileOpen, QStringLiteral("Measurement rate: no frames arriving"));
    // The command went no further (no question, no comment, no recording),
    // and the controller waits for the event loop.
    QCOMPARE(mAnswerer->SeenModals().size(), seen + 1);
    QVERIFY(KsStaticUi::Ui() != nullptr);
    QVERIFY(!KsStaticUi::Ui()->GetSensor()->IsRecording());
    QVERIFY(!QFile::exists(saved));

    emit mHost->Tick();
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QCOMPARE(mAnswerer->SeenModals().size(), seen + 2);
    QCOMPARE(shown, lost);
    QVERIFY(tornDownFirst);
    QCOMPARE(KestroTest::ErrorLogCount(lost), logged + 1);
    QCOMPARE(mAnswerer->Unexpected(), 0);

    // The board answers again.
    Connect();
    QVERIFY(KsStaticUi::Ui() != nullptr);
    QVERIFY(KsStaticUi::Ui()->GetSensor()->IsLive());
}

void TxmLostSensorTest::ResetIsNoLoss()
{
    Connect();
    QVERIFY(KsStaticUi::Ui() != nullptr);
    const int lostRows = LostRows();
    StatusFailures failures(*KsStaticUi::Ui()->GetSensor()->GetSDKSensor());

    mAnswerer->Answer([this](QWidget* aModal) {
        // The board resets at once: the connection closes before the next
        // answer is complete, the reset's or the status poll's.
        mEngine->Sim().GetEthernetSensor().ScriptAnswerFaults({{Fault::Kind::CloseMidAnswer, 0}});
        auto* box = qobject_cast<QMessageBox*>(aModal);
        QVERIFY(box != nullptr);
        box->button(QMessageBox::Yes)->click();
    });
    // The reset request itself fails with the closed connection, which is
    // shown; the status poll fails meanwhile.
    mAnswerer->Answer([&failures](QWidget* aModal) {
        QTRY_VERIFY_WITH_TIMEOUT(failures.Count() > 0, 20000);
        QCoreApplication::processEvents();
        auto* box = qobject_cast<QMessageBox*>(aModal);
        QVERIFY(box != nullptr);
        box->button(QMessageBox::Ok)->click();
    });
    QAction* reset = KestroTest::ActionOf(KsStaticUi::Ui(), QStringLiteral("Reset"));
    QVERIFY(reset != nullptr);
    const int seen = mAnswerer->SeenModals().size();
    reset->trigger();
    QCoreApplication::processEvents();
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QCOMPARE(LostRows(), lostRows);
    QCOMPARE(mAnswerer->SeenModals().size(), seen + 2);
    for (const auto& modal : mAnswerer->SeenModals())
        QVERIFY2(!modal.mText.contains(QStringLiteral(" lost: ")), qPrintable(modal.mText));

    Connect();
    QVERIFY(KsStaticUi::Ui() != nullptr);
}

void TxmLostSensorTest::UpdateIsNoLoss()
{
    Connect();
    QVERIFY(KsStaticUi::Ui() != nullptr);
    const int lostRows = LostRows();
    StatusFailures failures(*KsStaticUi::Ui()->GetSensor()->GetSDKSensor());

    mAnswerer->Answer([](QWidget* aModal) {
        auto* select = qobject_cast<KsUpdateSelectDialog*>(aModal);
        QVERIFY(select != nullptr);
        select->TypeButtons().first()->setChecked(true);
        select->FileEdit()->setText(QStringLiteral("/tmp/fpga.txb"));
        select->ButtonBoxAccepted();
    });
    mAnswerer->Answer([this, &failures](QWidget* aModal) {
        auto* dialog = qobject_cast<KsCodeUpdateDialog*>(aModal);
        QVERIFY(dialog != nullptr);
        // The board resets at the end of its update: its status poll fails.
        mEngine->Sim().GetEthernetSensor().ScriptAnswerFaults({{Fault::Kind::CloseMidAnswer, 0}});
        QTRY_VERIFY_WITH_TIMEOUT(failures.Count() > 0, 20000);
        QCoreApplication::processEvents();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 20000);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    });
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    QAction* update = KestroTest::ActionOf(KsStaticUi::Ui(), QStringLiteral("Update"));
    QVERIFY(update != nullptr);
    const int seen = mAnswerer->SeenModals().size();
    update->trigger();
    QCOMPARE(mAnswerer->SeenModals().size(), seen + 3);
    QCOMPARE(mAnswerer->SeenModals().last().mText, QStringLiteral("The update process completed successfully."));
    // The board is gone: the controller goes with it, as after a
    // disconnection, and nobody is told of a loss.
    QCoreApplication::processEvents();
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QCOMPARE(LostRows(), lostRows);
    QCOMPARE(mAnswerer->SeenModals().size(), seen + 3);

    Connect();
    QVERIFY(KsStaticUi::Ui() != nullptr);
}

QTEST_MAIN(TxmLostSensorTest)
#include "TxmLostSensorTest.moc"

// The service tools with the demonstration plugin, connected through the
// connection dialog to the simulated engine: the firmware update with the
// stand-in updater, and the debug dock over the board's memory, reached
// through its private engine (block write and read back, the ASIC row, an
// Intel HEX upload, a block outside the memory, and a sensor lost while an
// upload runs).
#include "SimEngineSensor.h"
#include "TxmDemoSensorType.h"
#include "TxmDemoUpdater.h"

#include "KsConnectAnswer.h"
#include "KsEngineModelFixture.h"
#include "KsTestHost.h"
#include "KsUploadModals.h"

#include "ui/core/KsConnectionDialog.h"
#include "ui/core/KsSensorUi.h"
#include "ui/core/KsStaticUi.h"
#include "ui/views/BasicDebugForm.h"
#include "ui/views/KsCodeUpdateDialog.h"
#include "ui/views/KsDebugForm.h"
#include "ui/views/KsUpdateSelectDialog.h"

#include "IntelHexRecord.h"
#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include "errorlog/TxErrorLogForm.h"

#include "device/KsSensor.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace {

// Returns the first action whose text matches exactly, or nullptr when none does. A "&" mnemonic
// would therefore not match. cleanup checks for nullptr, but Connect uses the result directly.
QAction* FindAction(const QList<QAction*>& aActions, const QString& aText)
{
    for (QAction* action : aActions) {
        if (action->text() == aText)
            return action;
    }
    return nullptr;
}

// Builds a handler for a modal that must be a QFileDialog. It types the path into the dialog's
// "fileNameEdit" line edit and accepts through the meta-object. The path is captured by value, so
// the handler stays valid after the caller's string is gone.
auto ChooseFile(const QString& aPath)
{
    return [aPath](QWidget* aModal) {
        auto* dialog = qobject_cast<QFileDialog*>(aModal);
        QVERIFY(dialog != nullptr);
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(aPath);
        QMetaObject::invokeMethod(dialog, "accept");
    };
}

} // namespace

// Each test gets a fresh connection from init, which goes through the connection dialog, and
// cleanup tears it down. The host and the simulated engine live for the whole run.
class TxmServiceToolsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void UpdateEndsWithTheSuccessBox();
    void DebugDockWritesAndReadsBack();
    void UploadIntoTheDemoMemory();
    void BlockOutsideTheMemoryIsRefused();
    void SensorLostDuringAnUploadWaitsForIt();

private:
    void Connect();
    KsDebugForm* OpenDebugDock();
    void ChooseType(KsDebugForm* aDock, const QString& aName);
    QPushButton* Button(KsDebugForm* aDock, const char* aName)
    {
        return aDock->findChild<QPushButton*>(QLatin1String(aName));
    }

    // Declared first, so it is built before the host and destroyed after it. Settings the host
    // reads and writes stay isolated for the whole object lifetime.
    KestroTest::SettingsIsolation mSettings;
    std::unique_ptr<KsTestHost> mHost;
    std::unique_ptr<KsEngineModelFixture> mEngine;
    // Recreated for every test. Two tests drop it while an upload runs, because its catch-all
    // answers would take the progress dialog as unexpected.
    std::unique_ptr<KestroTest::ModalAnswerer> mAnswerer;
    // Holds the HEX files written by the upload tests. It is removed together with the test
    // object.
    QTemporaryDir mDir;
};

// Runs once. The plugin's sensor type is registered with the host before any connection.
void TxmServiceToolsTest::initTestCase()
{
    TxErrorLogForm::Init();
    mHost = std::make_unique<KsTestHost>();
    mHost->show();
    QVERIFY(TxmDemoSensorType::Initialize(mHost.get()));
    // Static intervals shared by every later update dialog. Shortening them lets the update finish
    // well inside the 20 s wait of UpdateEndsWithTheSuccessBox.
    KsCodeUpdateDialog::sPollInterval = std::chrono::milliseconds(5);
    TxmDemoUpdater::sStepLength = std::chrono::milliseconds(1);
}

void TxmServiceToolsTest::cleanupTestCase()
{
    // The static UI is shut down before the engine and host it refers to are released.
    KsStaticUi::Shutdown();
    mEngine.reset();
    mHost.reset();
}

void TxmServiceToolsTest::init()
{
    // The answerer must exist before Connect, which queues the connection dialog's answer on it.
    mAnswerer = std::make_unique<KestroTest::ModalAnswerer>();
    Connect();
    QVERIFY(KsStaticUi::Ui() != nullptr);
}

void TxmServiceToolsTest::cleanup()
{
    // SensorLostDuringAnUploadWaitsForIt has already torn the controller down, so Disconnect is
    // triggered only when one is still up.
    if (KsStaticUi::Ui() != nullptr) {
        if (QAction* disconnect = FindAction(mHost->mToolBar->actions(), QStringLiteral("Disconnect")))
            disconnect->trigger();
    }
    // Lets the teardown started by Disconnect finish before checking that no controller is left.
    // Modals nobody expected fail the test here.
    QCoreApplication::processEvents();
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QCOMPARE(mAnswerer->Unexpected(), 0);
    mAnswerer.reset();
}

void TxmServiceToolsTest::Connect()
{
    // Created only once and kept across tests, so every test connects to the same simulated
    // engine.
    if (!mEngine)
        mEngine = std::make_unique<KsEngineModelFixture>();
    // The answer is queued before the action fires because the connection dialog is modal and
    // would block.
    AnswerConnectionDialog(*mAnswerer, *mEngine);
    FindAction(mHost->mToolBar->actions(), QStringLiteral("Connect"))->trigger();
}

KsDebugForm* TxmServiceToolsTest::OpenDebugDock()
{
    // Returns nullptr when the controller has no "Debug" action. It also returns nullptr when
    // window 2 is not a KsDebugForm after the action fires.
    KsSensorUi* ui = KsStaticUi::Ui();
    QAction* debug = FindAction(ui->findChildren<QAction*>(), QStringLiteral("Debug"));
    if (debug == nullptr)
        return nullptr;
    debug->trigger();
    return qobject_cast<KsDebugForm*>(ui->GetWindowUi(2));
}

void TxmServiceToolsTest::ChooseType(KsDebugForm* aDock, const QString& aName)
{
    // Clicks the first radio button of the basic panel whose text is the name. QFAIL returns from
    // the helper, so callers go on and fail on their own checks.
    for (QRadioButton* button : aDock->Basic()->findChildren<QRadioButton*>()) {
        if (button->text() == aName) {
            button->click();
            return;
        }
    }
    QFAIL("memory type not offered");
}

void TxmServiceToolsTest::UpdateEndsWithTheSuccessBox()
{
    // Three answers are queued in the order the modals appear: the type selection, the update
    // progress dialog, then the closing message box.
    QAction* update = FindAction(KsStaticUi::Ui()->findChildren<QAction*>(), QStringLiteral("Update"));
    QVERIFY(update != nullptr && update->isEnabled());
    QStringList offered;
    mAnswerer->Answer([&offered](QWidget* aModal) {
        auto* select = qobject_cast<KsUpdateSelectDialog*>(aModal);
        QVERIFY(select != nullptr);
        // Only visible type buttons count as offered. The first checked button is the first
        // offered one, FPGA by the comparison below.
        for (QRadioButton* button : select->TypeButtons()) {
            if (!button->isHidden())
                offered << button->text();
        }
        select->TypeButtons().first()->setChecked(true);
        select->FileEdit()->setText(QStringLiteral("/tmp/fpga.txb"));
        select->ButtonBoxAccepted();
    });
    mAnswerer->Answer([](QWidget* aModal) {
        auto* dialog = qobject_cast<KsCodeUpdateDialog*>(aModal);
        QVERIFY(dialog != nullptr);
        // The dialog closes itself when the update ends. The handler waits for that and checks it
        // was accepted, not rejected.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 20000);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    });
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    update->trigger();
    QCOMPARE(offered, (QStringList{QStringLiteral("FPGA"), QStringLiteral("CPU")}));
    // The success box is the last modal seen, after the progress dialog.
    QCOMPARE(mAnswerer->SeenModals().last().mText, QStringLiteral("The update process completed successfully."));
}

void TxmServiceToolsTest::DebugDockWritesAndReadsBack()
{
    KsDebugForm* dock = OpenDebugDock();
    QVERIFY(dock != nullptr);
    QVERIFY(dock->isEnabled());
    // Exactly three memory types are offered: EEPROM, ASIC register and FPGA register.
    QCOMPARE(dock->Basic()->findChildren<QRadioButton*>().size(), 3);

    ChooseType(dock, QStringLiteral("EEPROM"));
    dock->findChild<QSpinBox*>(QStringLiteral("AddressBox"))->setValue(0x40);
    // The length matches the sixteen byte values typed into the value edit below.
    dock->findChild<QSpinBox*>(QStringLiteral("LengthBox"))->setValue(16);
    dock->findChild<QLineEdit*>(QStringLiteral("ValueEdit"))
        ->setText(QStringLiteral("00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff"));
    Button(dock, "WriteButton")->click();
    Button(dock, "ReadButton")->click();
    // Each byte is printed as two lowercase hex digits followed by a space, hence the trailing
    // space.
    QCOMPARE(dock->findChild<QTextEdit*>(QStringLiteral("Output"))->toPlainText(),
             QStringLiteral("00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff "));

    auto* asic = dock->findChild<QComboBox*>(QStringLiteral("AsicBox"));
    // The ASIC chooser always has two entries. It is shown only while the ASIC register type is
    // selected.
    QCOMPARE(asic->count(), 2);
    QVERIFY(asic->isHidden());
    ChooseType(dock, QStringLiteral("ASIC register"));
    QVERIFY(!asic->isHidden());
    ChooseType(dock, QStringLiteral("FPGA register"));
    QVERIFY(asic->isHidden());
}

void TxmServiceToolsTest::UploadIntoTheDemoMemory()
{
    KsDebugForm* dock = OpenDebugDock();
    QVERIFY(dock != nullptr);
    const QString path = mDir.filePath(QStringLiteral("demo.hex"));
    {
        // Writes an Intel HEX file: one data record with four bytes at 0x100, then the end-of-file
        // record.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write((KestroTest::IntelHexRecord(0x100, 0, {0xDE, 0xAD, 0xBE, 0xEF}) + "\n" +
                    KestroTest::IntelHexRecord(0, 1, {}) + "\n")
                       .c_str());
    }
    // The general answerer would take the upload's progress dialog for an
    // unexpected question.
    mAnswerer.reset();
    // Takes the modals of the upload in order, starting with the file dialog. Any other modal is
    // counted in mUnexpected.
    KsUploadModals modals;
    modals.Then(ChooseFile(path));
    Button(dock, "DumpHexButton")->click();
    QCOMPARE(modals.mUnexpected, 0);
    mAnswerer = std::make_unique<KestroTest::ModalAnswerer>();

    ChooseType(dock, QStringLiteral("EEPROM"));
    dock->findChild<QSpinBox*>(QStringLiteral("AddressBox"))->setValue(0x100);
    dock->findChild<QSpinBox*>(QStringLiteral("LengthBox"))->setValue(4);
    // Reading the EEPROM at 0x100 for four bytes shows where the upload wrote the HEX data.
    Button(dock, "ReadButton")->click();
    QCOMPARE(dock->findChild<QTextEdit*>(QStringLiteral("Output"))->toPlainText(), QStringLiteral("de ad be ef "));
}

void TxmServiceToolsTest::BlockOutsideTheMemoryIsRefused()
{
    KsDebugForm* dock = OpenDebugDock();
    QVERIFY(dock != nullptr);
    ChooseType(dock, QStringLiteral("FPGA register"));
    // With a length of 2, the block covers the last byte of the memory and one byte past its end.
    // For example, a memory of N bytes gives addresses N-1 and N, and address N is outside, so the
    // board refuses the read.
    dock->findChild<QSpinBox*>(QStringLiteral("AddressBox"))->setValue(int(KestroSim::SimEngineSensor::sMemorySize - 1));
    dock->findChild<QSpinBox*>(QStringLiteral("LengthBox"))->setValue(2);
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    Button(dock, "ReadButton")->click();
    // The board refuses the block: its answer code reaches the operator.
    QVERIFY2(mAnswerer->SeenModals().last().mText.contains(
                 QStringLiteral("Read memory error, request code: 28686 wrong answer code: 1")),
             qPrintable(mAnswerer->SeenModals().last().mText));
    // A refused read leaves the output empty; nothing partial is printed.
    QCOMPARE(dock->findChild<QTextEdit*>(QStringLiteral("Output"))->toPlainText(), QString());
}

void TxmServiceToolsTest::SensorLostDuringAnUploadWaitsForIt()
{
    KsDebugForm* dock = OpenDebugDock();
    QVERIFY(dock != nullptr);
    std::string image;
    // Sixty-four records of four bytes at addresses 0, 4 … 252 form one contiguous block of 256
    // bytes. 252 still fits in uint16_t.
    for (uint16_t line = 0; line < 64; ++line)
        image += KestroTest::IntelHexRecord(static_cast<uint16_t>(line * 4), 0, {1, 2, 3, 4}) + "\n";
    image += KestroTest::IntelHexRecord(0, 1, {}) + "\n";
    const QString path = mDir.filePath(QStringLiteral("long.hex"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image.c_str());
    }

    // Both flags are set inside the progress callback and checked only after the click returns.
    bool lost = false;
    bool keptDuringUpload = false;
    KsUploadModals modals;
    modals.Then(ChooseFile(path));
    // The board's memory is gone with it: the upload stops with the
    // transport's error, which the operator sees.
    QString uploadError;
    // The second modal must be the message box carrying the upload's error. Its text is kept for
    // the check after the click.
    modals.Then([&uploadError](QWidget* aModal) {
        auto* box = qobject_cast<QMessageBox*>(aModal);
        QVERIFY(box != nullptr);
        uploadError = box->text();
        box->accept();
    });
    // Runs while the progress dialog is up. It disconnects the SDK sensor, pumps events so the
    // disconnection is delivered, then notes whether the controller survived while the upload was
    // still running.
    modals.mOnProgress = [&](QProgressDialog*) {
        // The sensor goes away while the upload runs; the disconnection
        // arrives through the events the progress dialog lets through.
        KsStaticUi::Ui()->GetSensor()->GetSDKSensor()->Disconnect();
        lost = true;
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        keptDuringUpload = KsStaticUi::Ui() != nullptr;
    };
    // Goes null once the dock is destroyed, which shows whether the dock outlived the lost sensor.
    QPointer<KsDebugForm> watched(dock);
    mAnswerer.reset();
    Button(dock, "DumpHexButton")->click();
    mAnswerer = std::make_unique<KestroTest::ModalAnswerer>();
    QCOMPARE(modals.mUnexpected, 0);
    QVERIFY2(!uploadError.isEmpty(), "the lost board's error");
    QVERIFY(lost);
    QVERIFY(keptDuringUpload);
    // The dock and the controller both outlive the lost sensor as long as the upload's dialogs are
    // open.
    QVERIFY(!watched.isNull());
    QVERIFY(KsStaticUi::Ui() != nullptr);
    // The next host tick, with no dialog open, tears the controller down.
    QCoreApplication::processEvents();
    // With no dialog left open, this tick removes the controller. The dock is deleted later, hence
    // QTRY.
    emit mHost->Tick();
    QVERIFY(KsStaticUi::Ui() == nullptr);
    QTRY_VERIFY(watched.isNull());
}

QTEST_MAIN(TxmServiceToolsTest)
#include "TxmServiceToolsTest.moc"

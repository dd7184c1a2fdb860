// The controller's service commands: Update (the choice of software part and
// file, then the model's updater followed in the code update dialog) and
// the debug window (id 2).
#include "KsMemoryTestModel.h"
#include "KsScriptedOperation.h"
#include "KsTestHost.h"
#include "KsTestSensorUi.h"

#include "ui/core/KsStaticUi.h"
#include "ui/views/KsCodeUpdateDialog.h"
#include "ui/views/KsDebugForm.h"
#include "ui/views/KsUpdateSelectDialog.h"

#include "ErrorLogProbe.h"
#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include "errorlog/TxErrorLogForm.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QRadioButton>
#include <QSettings>
#include <QTest>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace {

// The controller that offers the software types it is given.
class ServiceSensorUi : public KsTestSensorUi
{
public:
    using KsTestSensorUi::KsTestSensorUi;
    // The defaults 1 and 2 are the type values the tests expect to reach the model: choosing "CPU"
    // ends with mUpdaterType 1, and choosing "FPGA" ends with 2.
    QList<uchar> GetSoftwareTypes() const override { return mTypes; }
    // A fixed option value. UpdateFollowsTheUpdater expects to find it unchanged in the model's
    // mUpdaterOptions after the update.
    unsigned GetUpdateUptions() override { return 0x55; }
    QList<uchar> mTypes{1, 2};
};

// Chooses the type button and the file in the select dialog, then Ok.
KestroTest::ModalAnswerer::Handler Choose(const QString& aType, const QString& aFile)
{
    // The handler runs on whatever modal the answerer meets next. If that modal is not the select
    // dialog, QVERIFY fails and returns from the lambda before anything is touched.
    return [aType, aFile](QWidget* aModal) {
        auto* select = qobject_cast<KsUpdateSelectDialog*>(aModal);
        QVERIFY(select != nullptr);
        // Every button whose text equals aType is checked, and the others are left as they were.
        // An unknown type name therefore changes no button.
        for (QRadioButton* button : select->TypeButtons()) {
            if (button->text() == aType)
                button->setChecked(true);
        }
        select->FileEdit()->setText(aFile);
        // Calls the dialog's accept slot directly instead of clicking the button box. The chosen
        // type and file are set before this call.
        select->ButtonBoxAccepted();
    };
}

} // namespace

// Each test builds its own controller with MakeController. A fresh ModalAnswerer answers the
// modals in the order the answers were queued.
class KsSensorUiServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void UpdateFollowsTheUpdater();
    void UpdateWithoutUpdaterEndsSilently();
    void CancelledChoiceAsksForNoUpdater();
    void UpdaterFailureIsLoggedAndShown();
    void DebugWindowToggles();
    void ReplayedSensorOpensNoDebugWindow();

private:
    ServiceSensorUi* MakeController(bool aLive = true);

    KestroTest::SettingsIsolation mSettings;
    std::unique_ptr<KsTestHost> mHost;
    std::unique_ptr<ServiceSensorUi> mUi;
    KsMemoryTestModel* mModel = nullptr;
    std::unique_ptr<KestroTest::ModalAnswerer> mAnswerer;
};

// The error log form is set up before anything can log. The static UI is bound to one host for all
// tests, and cleanupTestCase undoes this in reverse order.
void KsSensorUiServiceTest::initTestCase()
{
    TxErrorLogForm::Init();
    mHost = std::make_unique<KsTestHost>();
    QVERIFY(KsStaticUi::Initialize(mHost.get()));
}

void KsSensorUiServiceTest::cleanupTestCase()
{
    // The controller is released first, while the static UI and its host still exist. The static
    // UI goes next, and the host it was given goes last.
    mUi.reset();
    KsStaticUi::Shutdown();
    mHost.reset();
}

void KsSensorUiServiceTest::init()
{
    // Every test starts from empty settings.
    QSettings().clear();
    // Polling every 5 ms lets the progress reach the bar within the QTRY timeouts. cleanup
    // restores 250 ms.
    KsCodeUpdateDialog::sPollInterval = std::chrono::milliseconds(5);
    mAnswerer = std::make_unique<KestroTest::ModalAnswerer>();
}

void KsSensorUiServiceTest::cleanup()
{
    mUi.reset();
    mModel = nullptr;
    KsCodeUpdateDialog::sPollInterval = std::chrono::milliseconds(250);
    // A modal that arrived with no queued answer counts as unexpected, so any such modal fails the
    // test that caused it.
    QCOMPARE(mAnswerer->Unexpected(), 0);
    mAnswerer.reset();
}

// A live controller runs over a KsMemoryTestModel kept in mModel. A replayed one runs over a bare
// test sensor model, and mModel stays null. Setup runs in both cases.
ServiceSensorUi* KsSensorUiServiceTest::MakeController(bool aLive)
{
    if (aLive) {
        mModel = new KsMemoryTestModel({3, 4});
        mUi = std::make_unique<ServiceSensorUi>(mModel);
    } else {
        auto* model = new KsTestSensorModel(std::make_unique<KsModelTestSensor>());
        mUi = std::make_unique<ServiceSensorUi>(model);
    }
    mUi->Setup();
    return mUi.get();
}

void KsSensorUiServiceTest::UpdateFollowsTheUpdater()
{
    MakeController();
    QVERIFY(mUi->mUpdateAction->isEnabled());
    KsScriptedOperation::sDestroyed = 0;
    KsScriptedOperation* started = nullptr;
    // The factory keeps the operation it hands out, so the dialog handler can start driving it.
    mModel->mUpdaterFactory = [&started]() {
        started = new KsScriptedOperation();
        return started;
    };
    // The answers are queued in the order the modals appear: the select dialog, the code update
    // dialog, then the success box.
    mAnswerer->Answer(Choose(QStringLiteral("CPU"), QStringLiteral("/tmp/cpu.txb")));
    mAnswerer->Answer([&started](QWidget* aModal) {
        auto* dialog = qobject_cast<KsCodeUpdateDialog*>(aModal);
        QVERIFY(dialog != nullptr);
        QVERIFY(dialog->parentWidget() == KsStaticUi::Host());
        // By the time the dialog is modal, the updater has been started exactly once.
        QCOMPARE(started->mStarts, 1);
        started->SetPercentage(60);
        // Waits for the polling to carry 60 from the operation to the progress bar.
        QTRY_COMPARE(dialog->ProgressBar()->value(), 60);
        started->Finish(true);
        // Ends by itself, after its success box.
        QTRY_VERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    });
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    // The trigger returns only after every modal has been answered, so the checks below see the
    // final state.
    mUi->mUpdateAction->trigger();

    QCOMPARE(mModel->mUpdaterFile, QStringLiteral("/tmp/cpu.txb"));
    QCOMPARE(mModel->mUpdaterType, 1);
    QCOMPARE(mModel->mUpdaterOptions, 0x55u);
    // The three modals are the choice, the code update dialog and the success box.
    QCOMPARE(mAnswerer->SeenModals().size(), 3);
    QCOMPARE(mAnswerer->SeenModals().last().mText, QStringLiteral("The update process completed successfully."));
    // The updater is gone once the dialog returned.
    QCOMPARE(KsScriptedOperation::sDestroyed, 1);
}

void KsSensorUiServiceTest::UpdateWithoutUpdaterEndsSilently()
{
    MakeController();
    // With no factory the model hands out no updater.
    mModel->mUpdaterFactory = nullptr;
    mAnswerer->Answer(Choose(QStringLiteral("FPGA"), QStringLiteral("/tmp/fpga.txb")));
    mUi->mUpdateAction->trigger();
    QCOMPARE(mModel->mUpdaterType, 2);
    // Only the choice: no code update dialog, no box.
    QCOMPARE(mAnswerer->SeenModals().size(), 1);
}

void KsSensorUiServiceTest::CancelledChoiceAsksForNoUpdater()
{
    MakeController();
    mAnswerer->AnswerDialog(QDialogButtonBox::Cancel);
    mUi->mUpdateAction->trigger();
    // A type of -1 shows the model was never asked for an updater.
    QCOMPARE(mModel->mUpdaterType, -1);
    QCOMPARE(mAnswerer->SeenModals().size(), 1);
}

void KsSensorUiServiceTest::UpdaterFailureIsLoggedAndShown()
{
    MakeController();
    // The thrown text is what the controller must both log and show.
    mModel->mUpdaterFactory = []() -> TxLongOperation* { throw std::runtime_error("Image refused"); };
    const int logged = KestroTest::ErrorLogCount(QStringLiteral("Image refused"));
    mAnswerer->Answer(Choose(QStringLiteral("FPGA"), QStringLiteral("/tmp/fpga.txb")));
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    mUi->mUpdateAction->trigger();
    QCOMPARE(mAnswerer->SeenModals().size(), 2);
    QCOMPARE(mAnswerer->SeenModals().last().mText, QStringLiteral("Image refused"));
    QCOMPARE(KestroTest::ErrorLogCount(QStringLiteral("Image refused")), logged + 1);
}

void KsSensorUiServiceTest::DebugWindowToggles()
{
    MakeController();
    mUi->mDebugAction->trigger();
    // Id 2 is the debug window. The trigger opens it and registers it under that id.
    auto* dock = qobject_cast<KsDebugForm*>(mUi->GetWindowUi(2));
    QVERIFY(dock != nullptr);
    QCOMPARE(dock->Sensor(), static_cast<KsSensorBase*>(mModel));
    QVERIFY(dock->parentWidget() == KsStaticUi::Host());
    QCOMPARE(dock->windowTitle(), QStringLiteral("Debug"));
    QVERIFY(mUi->mDebugAction->isChecked());
    QVERIFY(dock->isFloating());

    // Deletion is deferred, so a QPointer plus QTRY_VERIFY waits for it to happen.
    QPointer<KsDebugForm> watched(dock);
    mUi->mDebugAction->trigger();
    QTRY_VERIFY(watched.isNull());
    QVERIFY(mUi->GetWindowUi(2) == nullptr);
    QVERIFY(!mUi->mDebugAction->isChecked());

    // A request for id 2 opens the window again and returns a non-zero id.
    QVERIFY(mUi->Request(2) != 0);
    QVERIFY(mUi->GetWindowUi(2) != nullptr);
}

void KsSensorUiServiceTest::ReplayedSensorOpensNoDebugWindow()
{
    MakeController(false);
    // A replayed sensor gets no debug action, and a request for id 2 returns 0 and opens nothing.
    QVERIFY(mUi->mDebugAction == nullptr);
    QCOMPARE(mUi->Request(2), 0);
    QVERIFY(mUi->GetWindowUi(2) == nullptr);
}

QTEST_MAIN(KsSensorUiServiceTest)
#include "KsSensorUiServiceTest.moc"

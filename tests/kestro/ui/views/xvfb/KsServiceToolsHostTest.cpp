// The service tools in the running host on an X server, against the
// simulated engine with the demonstration plugin: the debug dock writes 16
// bytes to EEPROM and reads them back (text and drawn output), its ASIC row
// is drawn only with "ASIC register" chosen, and the firmware update's
// progress bar (Fusion style) fills its groove in proportion to its value
// until the success box ends it. Screenshots: debug-dock-eeprom,
// debug-dock-asic, code-update-progress.

#include "HostHarness.h"

#include "MainWindow.h"

#include "ui/core/KsDockWidget.h"
#include "ui/core/KsSensorUi.h"
#include "ui/core/KsStaticUi.h"
#include "ui/views/KsCodeUpdateDialog.h"
#include "ui/views/KsDebugForm.h"
#include "ui/views/KsUpdateSelectDialog.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyleFactory>
#include <QTest>
#include <QTextEdit>

#include <memory>

namespace {

// Compares each action's visible text exactly against aText and returns the first match found
// among the QAction children of KsStaticUi::Ui(). It returns nullptr when no action has that text,
// which the callers catch with QVERIFY.
QAction* ControllerAction(const QString& aText)
{
    for (QAction* action : KsStaticUi::Ui()->findChildren<QAction*>()) {
        if (action->text() == aText)
            return action;
    }
    return nullptr;
}

// Every radio button in the dock whose text equals aName is clicked. If no button has that text,
// nothing happens, and only the later visibility checks on the ASIC box would reveal it.
void ChooseType(KsDebugForm* aDock, const QString& aName)
{
    for (QRadioButton* button : aDock->findChildren<QRadioButton*>()) {
        if (button->text() == aName)
            button->click();
    }
}

// The share of the row's pixels inside aArea that show the highlight colour
// (the filled part of a Fusion progress bar).
double HighlightedShare(const QImage& aImage, const QRect& aArea, const QColor& aHighlight)
{
    // Samples a single pixel row a quarter of the way down the area instead of at its vertical
    // centre. For example, an area with top 10 and height 20 is read along y = 15.
    const int y = aArea.top() + aArea.height() / 4;
    int highlighted = 0;
    int total = 0;
    // Two pixel columns are left out at each side, so an area with left 0 and right 99 counts x
    // from 2 to 97, 96 pixels in all.
    for (int x = aArea.left() + 2; x <= aArea.right() - 2; ++x) {
        const QColor color = aImage.pixelColor(x, y);
        ++total;
        // Hue distance is taken both ways round the colour wheel, so hues 355 and 5 (distance 350)
        // still match through the > 340 branch. The saturation floor of 60 keeps greys and
        // near-whites out of the count.
        const int distance = qAbs(color.hue() - aHighlight.hue());
        highlighted += color.saturation() > 60 && (distance < 20 || distance > 340) ? 1 : 0;
    }
    // An area too narrow to sample yields 0.0 instead of dividing by zero.
    return total > 0 ? double(highlighted) / total : 0.0;
}

} // namespace

class KsServiceToolsHostTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void DebugDockReadsBackEeprom();
    void UpdateProgressFillsTheGroove();

private:
    std::unique_ptr<KestroTest::HostHarness> mHarness;
};

void KsServiceToolsHostTest::initTestCase()
{
    // Without a screen the whole case is skipped, and cleanup then finds no harness.
    if (!KestroTest::HostHarness::HasScreen())
        QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    // The progress bar's look is measured in one known style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    mHarness = std::make_unique<KestroTest::HostHarness>();
    QVERIFY2(mHarness->StartSimulator(), qPrintable(mHarness->Error()));
    QVERIFY2(mHarness->StartHost() != nullptr, qPrintable(mHarness->Error()));
}

void KsServiceToolsHostTest::cleanupTestCase()
{
    // Destroying the harness once, after the last test, lets both tests share one simulator and
    // host.
    mHarness.reset();
}

void KsServiceToolsHostTest::cleanup()
{
    // Runs after each test. While a UI exists it disconnects, so the next test can connect the
    // demo sensor again. It then requires that the answerer met no modal it had not been told to
    // expect.
    if (mHarness && KsStaticUi::Ui() != nullptr)
        QVERIFY2(mHarness->Disconnect(), qPrintable(mHarness->Error()));
    if (mHarness)
        QCOMPARE(mHarness->Answerer().Unexpected(), 0);
}

void KsServiceToolsHostTest::DebugDockReadsBackEeprom()
{
    // Each test connects on its own because cleanup has disconnected the previous one.
    KsSensorUi* ui = mHarness->ConnectDemoSensor();
    QVERIFY2(ui != nullptr, qPrintable(mHarness->Error()));
    QAction* debug = ControllerAction(QStringLiteral("Debug"));
    QVERIFY(debug != nullptr);
    debug->trigger();
    // Window 2 of the sensor UI is expected to be the debug form. The qobject_cast yields null,
    // and the check fails, if it is anything else.
    auto* dock = qobject_cast<KsDebugForm*>(ui->GetWindowUi(2));
    QVERIFY(dock != nullptr);
    // Sizing the dock before waiting for exposure gives the screenshots a fixed size.
    dock->resize(560, 520);
    QVERIFY(QTest::qWaitForWindowExposed(dock));

    ChooseType(dock, QStringLiteral("EEPROM"));
    // Address 0x80 with length 16 matches the sixteen byte values typed into the edit.
    dock->findChild<QSpinBox*>(QStringLiteral("AddressBox"))->setValue(0x80);
    dock->findChild<QSpinBox*>(QStringLiteral("LengthBox"))->setValue(16);
    dock->findChild<QLineEdit*>(QStringLiteral("ValueEdit"))
        ->setText(QStringLiteral("0x01 23 45 67 89 ab cd ef fe dc ba 98 76 54 32 10"));
    dock->findChild<QPushButton*>(QStringLiteral("WriteButton"))->click();
    auto* output = dock->findChild<QTextEdit*>(QStringLiteral("Output"));
    // A write leaves Output empty. The read then fills it with lowercase hex pairs, each followed
    // by a space, including after the last byte.
    QVERIFY(output->toPlainText().isEmpty());
    dock->findChild<QPushButton*>(QStringLiteral("ReadButton"))->click();
    QCOMPARE(output->toPlainText(), QStringLiteral("01 23 45 67 89 ab cd ef fe dc ba 98 76 54 32 10 "));

    auto* asic = dock->findChild<QComboBox*>(QStringLiteral("AsicBox"));
    // The ASIC selector stays hidden while EEPROM is the chosen type.
    QVERIFY(!asic->isVisible());
    const QImage eeprom = mHarness->Screenshot(dock, QStringLiteral("debug-dock-eeprom"));
    QVERIFY(KestroTest::HostHarness::IsDrawn(eeprom, KestroTest::HostHarness::AreaOf(output), 100));

    ChooseType(dock, QStringLiteral("ASIC register"));
    QVERIFY(asic->isVisible());
    // A short wait lets the newly shown combo box be painted before the shot.
    QTest::qWait(50);
    const QImage asicShot = mHarness->Screenshot(dock, QStringLiteral("debug-dock-asic"));
    QVERIFY(KestroTest::HostHarness::IsDrawn(asicShot, KestroTest::HostHarness::AreaOf(asic), 30));
    ChooseType(dock, QStringLiteral("EEPROM"));
    QVERIFY(!asic->isVisible());
}

void KsServiceToolsHostTest::UpdateProgressFillsTheGroove()
{
    KsSensorUi* ui = mHarness->ConnectDemoSensor();
    QVERIFY2(ui != nullptr, qPrintable(mHarness->Error()));
    QAction* update = ControllerAction(QStringLiteral("Update"));
    QVERIFY(update != nullptr && update->isEnabled());

    KestroTest::ModalAnswerer& answerer = mHarness->Answerer();
    const QString file = mHarness->Folder() + QStringLiteral("/fpga.txb");
    // Answers are queued in the order the modals appear: the update selection, the progress
    // dialog, then the closing message box.
    answerer.Answer([file](QWidget* aModal) {
        auto* select = qobject_cast<KsUpdateSelectDialog*>(aModal);
        QVERIFY(select != nullptr);
        select->TypeButtons().first()->setChecked(true); // FPGA
        select->FileEdit()->setText(file);
        select->ButtonBoxAccepted();
    });
    double share = -1.0;
    int shownValue = -1;
    KestroTest::HostHarness* harness = mHarness.get();
    // The lambda captures share and shownValue by reference so the checks after trigger can read
    // what this answer measured. The harness is captured as a raw pointer, which stays valid
    // because mHarness outlives the call.
    answerer.Answer([&share, &shownValue, harness](QWidget* aModal) {
        auto* dialog = qobject_cast<KsCodeUpdateDialog*>(aModal);
        QVERIFY(dialog != nullptr);
        QProgressBar* bar = dialog->ProgressBar();
        // The test waits until at least a quarter is filled and the maximum is 100, so that the
        // value reads directly as a percentage of the groove.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 25 && bar->maximum() == 100, 20000);
        // A shot whose value did not move while it was taken.
        for (int attempt = 0; attempt < 20 && shownValue < 0; ++attempt) {
            // The value is read before and after the screenshot. If it changed, the shot may show
            // either fill, so it is retaken, up to 20 times. If every attempt raced, shownValue
            // stays -1 and the check after trigger fails.
            const int before = bar->value();
            const QImage shot = harness->Screenshot(dialog, QStringLiteral("code-update-progress"));
            if (bar->value() == before) {
                shownValue = before;
                share = HighlightedShare(shot, KestroTest::HostHarness::AreaOf(bar),
                                         bar->palette().color(QPalette::Highlight));
            }
        }
        // The dialog is expected to close on its own within 30 seconds and to report Accepted.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 30000);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    });
    answerer.AnswerMessageBox(QMessageBox::Ok);
    // The checks below rely on the progress answer having stored shownValue and share.
    update->trigger();

    QVERIFY(shownValue > 0);
    // A shown value of 40 needs a filled share between 0.35 and 0.45.
    QVERIFY2(qAbs(share - shownValue / 100.0) <= 0.05,
             qPrintable(QStringLiteral("value %1, filled share %2").arg(shownValue).arg(share)));
    // The last modal seen must be the success box answered with Ok.
    QCOMPARE(answerer.SeenModals().last().mText, QStringLiteral("The update process completed successfully."));
}

QTEST_MAIN(KsServiceToolsHostTest)
#include "KsServiceToolsHostTest.moc"

// The firmware update dialogs: the choice of software part and file, and
// the dialog that follows a scripted long operation (status, percentage,
// end, guarded cancel, the final box).
#include "KsScriptedOperation.h"

#include "ui/views/KsCodeUpdateDialog.h"
#include "ui/views/KsUpdateSelectDialog.h"

#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

namespace {

// The texts of the offered type buttons, in their order on screen.
QStringList OfferedTypes(KsUpdateSelectDialog& aDialog)
{
    // Walks the type group's layout instead of TypeButtons so that the texts come out in the order
    // shown on screen; layout items that are not radio buttons are skipped.
    QStringList texts;
    QLayout* layout = aDialog.TypeGroup()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (auto* button = qobject_cast<QRadioButton*>(layout->itemAt(i)->widget()))
            texts << button->text();
    }
    return texts;
}

// Finds a type button by its text among TypeButtons, or returns nullptr when none matches.
QRadioButton* TypeButton(KsUpdateSelectDialog& aDialog, const QString& aText)
{
    for (QRadioButton* button : aDialog.TypeButtons()) {
        if (button->text() == aText)
            return button;
    }
    return nullptr;
}

// The exact texts of the final boxes shown when an update fails or succeeds.
const QString kFailed = QStringLiteral("The update process failed. See error log for more details.");
const QString kSucceeded = QStringLiteral("The update process completed successfully.");

} // namespace

// Qt Test case for KsUpdateSelectDialog, which chooses the software type and file, and for
// KsCodeUpdateDialog, which follows a KsScriptedOperation by polling it.
class KsCodeUpdateDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void OfferedTypesInButtonOrder_data();
    void OfferedTypesInButtonOrder();
    void NoTypesAcceptsCodeZero();
    void MissingChoicesKeepItOpen();
    void BrowseRemembersTheFolder();
    void SizeHeldByTheLayout();

    void BusyBarThenPercentage();
    void FailureBox();
    void SuccessBox_data();
    void SuccessBox();
    void OneBoxPerEnd();
    void CloseWhileRunningAsks_data();
    void CloseWhileRunningAsks();
    void CancelButtonAndEscapeAsk();
    void NullOperationEndsRejected();

private:
    // The settings isolation lasts for the whole test object, the answerer is rebuilt for each
    // case so its counts start at zero, and mDir holds the folders used by the browse case.
    KestroTest::SettingsIsolation mSettings;
    std::unique_ptr<KestroTest::ModalAnswerer> mAnswerer;
    QTemporaryDir mDir;
};

void KsCodeUpdateDialogTest::init()
{
    QSettings().clear();
    // A 5 ms poll lets the update dialog react to scripted changes well within QTRY timeouts;
    // cleanup puts back 250 ms.
    KsCodeUpdateDialog::sPollInterval = std::chrono::milliseconds(5);
    mAnswerer = std::make_unique<KestroTest::ModalAnswerer>();
}

void KsCodeUpdateDialogTest::cleanup()
{
    // A modal that appeared without a queued answer fails the case here, before the answerer is
    // released.
    QCOMPARE(mAnswerer->Unexpected(), 0);
    mAnswerer.reset();
    KsCodeUpdateDialog::sPollInterval = std::chrono::milliseconds(250);
}

// ---- Select dialog --------------------------------------------------------------------------

void KsCodeUpdateDialogTest::OfferedTypesInButtonOrder_data()
{
    // Each row gives the type codes passed in and the button texts expected on screen, in screen
    // order.
    QTest::addColumn<QList<uchar>>("types");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("1 and 2") << QList<uchar>{1, 2} << QStringList{QStringLiteral("FPGA"), QStringLiteral("CPU")};
    // The codes arrive in reverse order, yet the buttons keep one fixed screen order, so the
    // display order does not follow the order of the input list.
    QTest::newRow("all") << QList<uchar>{6, 5, 3, 2, 1}
                         << QStringList{QStringLiteral("FPGA"), QStringLiteral("CPU"), QStringLiteral("Factory"),
                                        QStringLiteral("ASIC"), QStringLiteral("Carrier board")};
    // Codes the dialog does not know produce no buttons, which also hides the group box.
    QTest::newRow("unknown codes only") << QList<uchar>{4, 9} << QStringList();
}

void KsCodeUpdateDialogTest::OfferedTypesInButtonOrder()
{
    QFETCH(QList<uchar>, types);
    QFETCH(QStringList, shown);
    KsUpdateSelectDialog dialog(nullptr, types, {QStringLiteral("Images (*.bin)")});
    dialog.show();
    QCOMPARE(OfferedTypes(dialog), shown);
    // The group is visible only when at least one button is shown. TypeButtons can hold more
    // buttons than are offered, so only the visible ones are counted.
    QCOMPARE(dialog.TypeGroup()->isVisible(), !shown.isEmpty());
    int visible = 0;
    for (QRadioButton* button : dialog.TypeButtons())
        visible += button->isVisible() ? 1 : 0;
    QCOMPARE(visible, shown.size());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Code Update"));
}

void KsCodeUpdateDialogTest::NoTypesAcceptsCodeZero()
{
    // With no types offered, a file alone is enough, and SoftwareType then reports 0.
    KsUpdateSelectDialog dialog(nullptr, {}, {});
    dialog.show();
    dialog.FileEdit()->setText(QStringLiteral("/tmp/image.txb"));
    // ButtonBoxAccepted is called directly, so the dialog's own checks run without clicking a
    // button.
    dialog.ButtonBoxAccepted();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.SoftwareType(), uchar{0});
    QCOMPARE(dialog.File(), QStringLiteral("/tmp/image.txb"));
}

void KsCodeUpdateDialogTest::MissingChoicesKeepItOpen()
{
    KsUpdateSelectDialog dialog(nullptr, {1, 2}, {});
    dialog.show();
    // Two OK answers are queued, one for each of the refused accepts below.
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    dialog.FileEdit()->setText(QStringLiteral("image.txb"));
    dialog.ButtonBoxAccepted();
    // With a file but no type chosen, the accept is refused with "Choose a type." and the dialog
    // stays open.
    QCOMPARE(mAnswerer->SeenModals().last().mText, QStringLiteral("Choose a type."));
    QVERIFY(dialog.isVisible());

    // Once a type is chosen, an empty file field is the only problem left, so the second refusal
    // asks for a file.
    TypeButton(dialog, QStringLiteral("CPU"))->setChecked(true);
    dialog.FileEdit()->clear();
    dialog.ButtonBoxAccepted();
    QCOMPARE(mAnswerer->SeenModals().last().mText, QStringLiteral("Choose a file."));
    QVERIFY(dialog.isVisible());

    dialog.FileEdit()->setText(QStringLiteral("image.txb"));
    dialog.ButtonBoxAccepted();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // With both choices made, the dialog closes as accepted, and the CPU button gives code 1.
    QCOMPARE(dialog.SoftwareType(), uchar{1});
}

void KsCodeUpdateDialogTest::BrowseRemembersTheFolder()
{
    QVERIFY(QDir(mDir.path()).mkpath(QStringLiteral("first")));
    QVERIFY(QDir(mDir.path()).mkpath(QStringLiteral("second")));
    const QString first = mDir.filePath(QStringLiteral("first"));
    const QString second = mDir.filePath(QStringLiteral("second"));
    // The folder stored under UpdateSelect/Directory is where the file dialog is expected to open.
    QSettings().setValue(QStringLiteral("UpdateSelect/Directory"), first);

    KsUpdateSelectDialog dialog(nullptr, {2}, {QStringLiteral("Kestro images (*.txb)")});
    QString startedIn;
    QStringList filters;
    // The handler records the folder the file dialog opened in and its filters, then moves to the
    // second folder, types a full path there and accepts.
    mAnswerer->Answer([&](QWidget* aModal) {
        auto* files = qobject_cast<QFileDialog*>(aModal);
        QVERIFY(files != nullptr);
        startedIn = files->directory().path();
        filters = files->nameFilters();
        files->setDirectory(second);
        // Typed, as selectFile leaves a focused name field alone.
        files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(second + QStringLiteral("/image.txb"));
        // accept is called through the meta-object because the answerer only holds the dialog as a
        // QWidget.
        QMetaObject::invokeMethod(files, "accept");
    });
    dialog.PBBrowseClicked();
    // The file dialog must start in the stored folder and receive the filter list unchanged. The
    // chosen path then fills the edit, and its folder replaces the stored one.
    QCOMPARE(startedIn, first);
    QCOMPARE(filters, QStringList{QStringLiteral("Kestro images (*.txb)")});
    QCOMPARE(dialog.FileEdit()->text(), second + QStringLiteral("/image.txb"));
    QCOMPARE(QSettings().value(QStringLiteral("UpdateSelect/Directory")).toString(), second);
}

void KsCodeUpdateDialogTest::SizeHeldByTheLayout()
{
    KsUpdateSelectDialog select(nullptr, {1}, {});
    select.show();
    // SetFixedSize makes the layout pin the minimum size to the maximum size, so neither dialog
    // can be resized below or above its layout size.
    QCOMPARE(select.layout()->sizeConstraint(), QLayout::SetFixedSize);
    QVERIFY(select.width() >= 400);
    QCOMPARE(select.minimumSize(), select.maximumSize());

    // The second argument is the silent flag used in SuccessBox.
    KsCodeUpdateDialog update(nullptr, false);
    update.show();
    QCOMPARE(update.layout()->sizeConstraint(), QLayout::SetFixedSize);
    QVERIFY(update.width() >= 420);
    QCOMPARE(update.minimumSize(), update.maximumSize());
}

// ---- Code update dialog ------------------------------------------------------------------------

void KsCodeUpdateDialogTest::BusyBarThenPercentage()
{
    KsScriptedOperation operation;
    KsCodeUpdateDialog dialog(nullptr, false);
    // SetLinks starts the operation exactly once.
    dialog.SetLinks(&operation);
    QCOMPARE(operation.mStarts, 1);
    dialog.show();
    operation.mStatus = QStringLiteral("Erasing");
    // A percentage of -1 turns the bar into a busy bar with range 0 to 0. The status text is read
    // with the same poll, hence the QTRY wait.
    operation.SetPercentage(-1);
    QTRY_COMPARE(dialog.ProgressBar()->maximum(), 0);
    QCOMPARE(dialog.ProgressBar()->minimum(), 0);
    QCOMPARE(dialog.StatusLabel()->text(), QStringLiteral("Erasing"));
    operation.mStatus = QStringLiteral("Writing");
    // A real percentage restores the 0 to 100 range and shows the value, here 40.
    operation.SetPercentage(40);
    QTRY_COMPARE(dialog.ProgressBar()->value(), 40);
    QCOMPARE(dialog.ProgressBar()->maximum(), 100);
    QCOMPARE(dialog.StatusLabel()->text(), QStringLiteral("Writing"));
    QVERIFY(dialog.isVisible());
    // While the operation runs, End is not called; Finish(true) then makes the next poll close the
    // dialog.
    QCOMPARE(operation.mEnds, 0);
    operation.Finish(true);
    QTRY_VERIFY(!dialog.isVisible());
}

void KsCodeUpdateDialogTest::FailureBox()
{
    KsScriptedOperation operation;
    KsCodeUpdateDialog dialog(nullptr, false);
    // Reporting success is switched on to show that a failure shows its box anyway.
    dialog.mReportSuccess = true;
    dialog.SetLinks(&operation);
    dialog.show();
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    operation.Finish(false);
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(mAnswerer->SeenModals().size(), 1);
    // A failure gives exactly one box with kFailed, a Rejected result, one End call and no cancel.
    QCOMPARE(mAnswerer->SeenModals().first().mText, kFailed);
    QCOMPARE(operation.mEnds, 1);
    QCOMPARE(operation.mCancels, 0);
}

void KsCodeUpdateDialogTest::SuccessBox_data()
{
    QTest::addColumn<bool>("report");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("box");
    // Each row gives the success-report flag, the silent flag and whether a success box is
    // expected.
    QTest::newRow("reporting") << true << false << true;
    QTest::newRow("not reporting") << false << false << false;
    // The silent flag suppresses the box even when reporting is on.
    QTest::newRow("silent") << true << true << false;
}

void KsCodeUpdateDialogTest::SuccessBox()
{
    QFETCH(bool, report);
    QFETCH(bool, silent);
    QFETCH(bool, box);
    KsScriptedOperation operation;
    // The silent flag is passed at construction, while mReportSuccess is set afterwards but before
    // SetLinks.
    KsCodeUpdateDialog dialog(nullptr, silent);
    dialog.mReportSuccess = report;
    dialog.SetLinks(&operation);
    dialog.show();
    if (box)
        mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    operation.Finish(true);
    QTRY_VERIFY(!dialog.isVisible());
    // A successful end is accepted whether or not a box was shown.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(mAnswerer->SeenModals().size(), box ? 1 : 0);
    if (box)
        QCOMPARE(mAnswerer->SeenModals().first().mText, kSucceeded);
    QCOMPARE(operation.mEnds, 1);
}

void KsCodeUpdateDialogTest::OneBoxPerEnd()
{
    KsScriptedOperation operation;
    KsCodeUpdateDialog dialog(nullptr, false);
    dialog.SetLinks(&operation);
    dialog.show();
    // The box stays open for many poll periods before it is answered.
    mAnswerer->Answer([](QWidget* aModal) {
        QTest::qWait(100);
        qobject_cast<QMessageBox*>(aModal)->button(QMessageBox::Ok)->click();
    });
    operation.Finish(false);
    QTRY_VERIFY(!dialog.isVisible());
    // The extra 50 ms lets about ten more polls run after the close, which would expose a late
    // second box.
    QTest::qWait(50);
    QCOMPARE(mAnswerer->SeenModals().size(), 1);
    QCOMPARE(operation.mEnds, 1);
}

void KsCodeUpdateDialogTest::CloseWhileRunningAsks_data()
{
    // One row for each answer to the close question.
    QTest::addColumn<bool>("yes");
    QTest::newRow("No keeps it running") << false;
    QTest::newRow("Yes cancels") << true;
}

void KsCodeUpdateDialogTest::CloseWhileRunningAsks()
{
    QFETCH(bool, yes);
    KsScriptedOperation operation;
    KsCodeUpdateDialog dialog(nullptr, false);
    dialog.SetLinks(&operation);
    dialog.show();
    mAnswerer->AnswerMessageBox(yes ? QMessageBox::Yes : QMessageBox::No);
    // close() returns true only when the question is answered Yes; No leaves the dialog visible
    // and the operation running.
    QCOMPARE(dialog.close(), yes);
    QCOMPARE(mAnswerer->SeenModals().size(), 1);
    QVERIFY(mAnswerer->SeenModals().first().mText.startsWith(
        QStringLiteral("Cancelling the update may leave your device in an unusable state.\n\nAre you sure")));
    // Only a Yes answer calls Cancel on the operation.
    QCOMPARE(operation.mCancels, yes ? 1 : 0);
    QCOMPARE(dialog.isVisible(), !yes);
    if (yes) {
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // The cancelled operation brings no failure box afterwards.
        QTest::qWait(30);
        QCOMPARE(mAnswerer->SeenModals().size(), 1);
        return;
    }
    // Still followed: it ends by itself.
    operation.Finish(true);
    // After a No answer the dialog still polls the operation, so a normal finish closes it as
    // accepted.
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void KsCodeUpdateDialogTest::CancelButtonAndEscapeAsk()
{
    KsScriptedOperation operation;
    KsCodeUpdateDialog dialog(nullptr, false);
    dialog.SetLinks(&operation);
    dialog.show();
    mAnswerer->AnswerMessageBox(QMessageBox::No);
    // Escape is sent synchronously to the dialog. The queued No keeps it open, and the Yes that
    // follows lets the Cancel button close it as rejected with one cancel.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &escape);
    QVERIFY(dialog.isVisible());
    mAnswerer->AnswerMessageBox(QMessageBox::Yes);
    dialog.ButtonBox()->button(QDialogButtonBox::Cancel)->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(operation.mCancels, 1);
    QCOMPARE(mAnswerer->SeenModals().size(), 2);
}

void KsCodeUpdateDialogTest::NullOperationEndsRejected()
{
    {
        // Without an operation, the first poll closes the dialog as rejected.
        KsCodeUpdateDialog dialog(nullptr, false);
        dialog.SetLinks(nullptr);
        dialog.show();
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
    // Before its first poll, Cancel and a close only close it.
    KsCodeUpdateDialog::sPollInterval = std::chrono::hours(1);
    // Both ways of closing are tried: Cancel first, then close().
    for (const bool viaClose : {false, true}) {
        KsCodeUpdateDialog dialog(nullptr, false);
        dialog.SetLinks(nullptr);
        dialog.show();
        if (viaClose)
            QVERIFY(dialog.close());
        else
            dialog.ButtonBox()->button(QDialogButtonBox::Cancel)->click();
        QVERIFY(!dialog.isVisible());
    }
    // No question or result box appears in any of the null-operation cases.
    QCOMPARE(mAnswerer->SeenModals().size(), 0);
}

QTEST_MAIN(KsCodeUpdateDialogTest)
#include "KsCodeUpdateDialogTest.moc"

/*
 * Qt Test cases for TxDialog's static bookkeeping and the message-box helpers built on it.
 * TxDialog::ActiveCount counts live TxDialog objects, and init checks that it is zero before each
 * test, so a dialog left alive by an earlier test fails the next one. Modal windows are answered
 * by a KestroTest::ModalAnswerer. Its queued handlers or buttons answer modals in order, it
 * records the title and text of each modal seen, and Unexpected counts the modals nothing was
 * queued for. mWindow is a fresh, titled parent for each test.
 */
#include "dialogs/TxDialog.h"
#include "dialogs/TxActiveDialogScope.h"
#include "dialogs/TxLongMessageBox.h"
#include "dialogs/TxMessageBox.h"

#include "ModalAnswerer.h"
#include "NestedLoop.h"
#include "SettingsIsolation.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <memory>
#include <stdexcept>

namespace {

// A dialog that asks a question of its own when shown modally.
class AskingDialog : public TxDialog
{
public:
    using TxDialog::TxDialog;
    // Exposes TxDialog's Question so a test can ask from inside the dialog's own modal loop.
    bool Ask(const QString& aText) { return Question(aText); }
};

} // namespace

class TxDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void DialogsAreCounted();
    void MessageBoxButtons_data();
    void MessageBoxButtons();
    void MessageBoxTakesParentWindowTitle();
    void ErrorBoxShowsMessagePartOfException_data();
    void ErrorBoxShowsMessagePartOfException();
    void NestedDialogAndBoxCountTwo();
    void LongMessageBox();
    void UnansweredModalIsClosed();
    void ModalWorkIsEveryNestedLoop_data();
    void ModalWorkIsEveryNestedLoop();

private:
    KestroTest::SettingsIsolation mSettings;
    std::unique_ptr<QWidget> mWindow;
};

void TxDialogTest::init()
{
    QCOMPARE(TxDialog::ActiveCount(), 0u);
    // Recreated for every test, so the title and any children do not carry over.
    mWindow = std::make_unique<QWidget>();
    mWindow->setWindowTitle(QStringLiteral("Kestro Test Window"));
}

void TxDialogTest::DialogsAreCounted()
{
    {
        TxDialog first;
        QCOMPARE(TxDialog::ActiveCount(), 1u);
        // second is parented to first and would also go with it. Deleting it by hand checks that
        // the count drops at once.
        auto* second = new TxDialog(&first);
        QCOMPARE(TxDialog::ActiveCount(), 2u);
        second->hide(); // hidden but alive still counts
        QCOMPARE(TxDialog::ActiveCount(), 2u);
        delete second;
        QCOMPARE(TxDialog::ActiveCount(), 1u);
    }
    QCOMPARE(TxDialog::ActiveCount(), 0u);
}

void TxDialogTest::MessageBoxButtons_data()
{
    QTest::addColumn<int>("kind"); // 0 Confirm, 1 Question
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("result");
    QTest::newRow("confirm ok") << 0 << int(QMessageBox::Ok) << true;
    QTest::newRow("confirm cancel") << 0 << int(QMessageBox::Cancel) << false;
    QTest::newRow("confirm closed") << 0 << int(QMessageBox::NoButton) << false;
    QTest::newRow("question yes") << 1 << int(QMessageBox::Yes) << true;
    QTest::newRow("question no") << 1 << int(QMessageBox::No) << false;
    QTest::newRow("question closed") << 1 << int(QMessageBox::NoButton) << false;
}

void TxDialogTest::MessageBoxButtons()
{
    QFETCH(int, kind);
    QFETCH(int, answer);
    QFETCH(bool, result);

    KestroTest::ModalAnswerer answerer;
    // Filled inside the handler, which runs while the box is modal, so it holds the count during
    // the question.
    TxU32 countWhileShown = 0;
    answerer.Answer([&](QWidget* aModal) {
        countWhileShown = TxDialog::ActiveCount();
        auto* box = qobject_cast<QMessageBox*>(aModal);
        QVERIFY(box);
        // NoButton stands for closing the box without a button, and both Confirm and Question then
        // return false.
        if (answer == QMessageBox::NoButton) {
            box->close(); // the window's close button
        } else {
            box->button(QMessageBox::StandardButton(answer))->click();
        }
    });
    const bool got = kind == 0 ? TxMessageBox::Confirm(mWindow.get(), QStringLiteral("Sure?"))
                               : TxMessageBox::Question(mWindow.get(), QStringLiteral("Really?"));
    QCOMPARE(got, result);
    // The box counts as one active dialog while it is shown and is gone once the helper returns.
    QCOMPARE(countWhileShown, 1u);
    QCOMPARE(TxDialog::ActiveCount(), 0u);
    QCOMPARE(answerer.Unexpected(), 0);
}

void TxDialogTest::MessageBoxTakesParentWindowTitle()
{
    KestroTest::ModalAnswerer answerer;
    // Four OK answers are queued, one for each box shown below, used in order.
    for (int i = 0; i < 4; ++i) {
        answerer.AnswerMessageBox(QMessageBox::Ok);
    }
    // The label is a child of mWindow, so the warning box finds the window title through the
    // label's window.
    auto* child = new QLabel(mWindow.get());
    TxMessageBox::ShowInfo(mWindow.get(), QStringLiteral("info"));
    TxMessageBox::ShowWarning(child, QStringLiteral("warning"));
    TxMessageBox::ShowError(mWindow.get(), QStringLiteral("error"));
    TxMessageBox::ShowError(nullptr, QStringLiteral("orphan"));

    const auto& seen = answerer.SeenModals();
    QCOMPARE(seen.size(), 4);
    QCOMPARE(seen[0].mTitle, QStringLiteral("Kestro Test Window"));
    QCOMPARE(seen[0].mText, QStringLiteral("info"));
    QCOMPARE(seen[1].mTitle, QStringLiteral("Kestro Test Window"));
    QCOMPARE(seen[1].mText, QStringLiteral("warning"));
    QCOMPARE(seen[2].mText, QStringLiteral("error"));
    // A box with no parent gets an empty title.
    QCOMPARE(seen[3].mTitle, QString());
    QCOMPARE(seen[3].mText, QStringLiteral("orphan"));
    QCOMPARE(answerer.Unexpected(), 0);
    QCOMPARE(TxDialog::ActiveCount(), 0u);
}

void TxDialogTest::ErrorBoxShowsMessagePartOfException_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("shown");
    // Only the message after the numeric code is shown; an uncoded message is shown whole.
    QTest::newRow("coded") << QStringLiteral("42 Sensor not answering") << QStringLiteral("Sensor not answering");
    QTest::newRow("uncoded") << QStringLiteral("Plain failure") << QStringLiteral("Plain failure");
}

void TxDialogTest::ErrorBoxShowsMessagePartOfException()
{
    QFETCH(QString, what);
    QFETCH(QString, shown);
    KestroTest::ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Ok);
    TxMessageBox::ShowError(mWindow.get(), std::runtime_error(what.toStdString()));
    QCOMPARE(answerer.SeenModals().size(), 1);
    QCOMPARE(answerer.SeenModals()[0].mText, shown);
}

void TxDialogTest::NestedDialogAndBoxCountTwo()
{
    KestroTest::ModalAnswerer answerer;
    AskingDialog dialog(mWindow.get());
    dialog.setWindowTitle(QStringLiteral("Asking"));
    bool asked = false;
    TxU32 countInBox = 0;
    // Handlers are used in order. The first answers the dialog and, inside its modal loop, opens a
    // question box that the second handler answers.
    answerer.Answer([&](QWidget* aModal) {
        QCOMPARE(aModal, &dialog);
        asked = dialog.Ask(QStringLiteral("Keep going?")); // nested modal loop
        dialog.accept();
    });
    answerer.Answer([&](QWidget* aModal) {
        countInBox = TxDialog::ActiveCount();
        qobject_cast<QMessageBox*>(aModal)->button(QMessageBox::Yes)->click();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(asked);
    // The dialog and its box are both counted while the box is shown, and the box takes the
    // dialog's title.
    QCOMPARE(countInBox, 2u);
    QCOMPARE(answerer.SeenModals().size(), 2);
    QCOMPARE(answerer.SeenModals()[1].mTitle, QStringLiteral("Asking"));
    // dialog is still alive after exec, so it stays counted until it leaves scope.
    QCOMPARE(TxDialog::ActiveCount(), 1u);
}

void TxDialogTest::LongMessageBox()
{
    KestroTest::ModalAnswerer answerer;
    QString details;
    TxU32 countWhileShown = 0;
    answerer.Answer([&](QWidget* aModal) {
        countWhileShown = TxDialog::ActiveCount();
        auto* edit = aModal->findChild<QTextEdit*>();
        QVERIFY(edit);
        QVERIFY(edit->isReadOnly());
        details = edit->toPlainText();
        // The details sit in a read-only text edit, and the box closes through its OK button.
        QVERIFY(KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok));
    });
    TxLongMessageBox::Show(mWindow.get(), QStringLiteral("Update log"), QStringLiteral("line 1\nline 2"));
    QCOMPARE(details, QStringLiteral("line 1\nline 2"));
    QCOMPARE(countWhileShown, 1u);
    QCOMPARE(answerer.SeenModals()[0].mTitle, QStringLiteral("Kestro Test Window"));
    QCOMPARE(TxDialog::ActiveCount(), 0u);
}

void TxDialogTest::UnansweredModalIsClosed()
{
    KestroTest::ModalAnswerer answerer;
    // With nothing queued, the answerer counts the box as unexpected and closes it, and Confirm
    // treats that as a refusal.
    QVERIFY(!TxMessageBox::Confirm(mWindow.get(), QStringLiteral("Nobody answers")));
    QCOMPARE(answerer.Unexpected(), 1);
    QCOMPARE(TxDialog::ActiveCount(), 0u);
}

void TxDialogTest::ModalWorkIsEveryNestedLoop_data()
{
    QTest::addColumn<int>("loop");
    // One row per kind of nested loop, plus a row of -1 that uses a TxActiveDialogScope instead of
    // a loop.
    for (const auto& kind : KestroTest::kNestedLoops)
        QTest::newRow(kind.mName) << static_cast<int>(kind.mLoop);
    QTest::newRow("counted modal work") << -1;
}

void TxDialogTest::ModalWorkIsEveryNestedLoop()
{
    QFETCH(int, loop);
    // Nothing runs: the application's own loop alone is no modal work.
    QVERIFY(!TxDialog::ModalWorkActive());
    bool inside = false;
    if (loop < 0) {
        // The scope alone marks modal work for as long as it lives.
        const TxActiveDialogScope counted;
        inside = TxDialog::ModalWorkActive();
    } else {
        KestroTest::ModalAnswerer answerer;
        bool outer = false;
        KestroTest::RunInsideNestedLoop(
            static_cast<KestroTest::NestedLoop>(loop), mWindow.get(), answerer,
            [&inside] { inside = TxDialog::ModalWorkActive(); },
            [&outer] { outer = TxDialog::ModalWorkActive(); });
        // The second callback must not see modal work, unlike the first.
        QVERIFY(!outer);
    }
    QVERIFY(inside);
    // Running pending events first lets the last check see the state after everything the loop
    // queued has run.
    QCoreApplication::processEvents();
    QVERIFY(!TxDialog::ModalWorkActive());
}

QTEST_MAIN(TxDialogTest)
#include "TxDialogTest.moc"

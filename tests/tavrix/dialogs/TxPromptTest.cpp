/*
 * Drives the two prompt dialogs through their modal exec loops using a ModalAnswerer. The answerer
 * takes callbacks that receive the modal widget, so a test can inspect its radio buttons, label
 * and line edit and then press a dialog button. A radio prompt is filled with AddItem before
 * Configure sets the title, the label and the pre-checked index. SelectedIndex and SelectedValue
 * are read once exec has returned. A text prompt is configured with a length limit and an echo
 * mode, and Text is read after exec. SettingsIsolation is held as a member, so it lives as long as
 * the test object.
 */
#include "dialogs/TxRadioPrompt.h"
#include "dialogs/TxTextPrompt.h"

#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

class TxPromptTest : public QObject
{
    Q_OBJECT

private slots:
    void RadioPromptChoice_data();
    void RadioPromptChoice();
    void RadioPromptCancel();
    void RadioPromptCountsAsDialog();
    void TextPrompt_data();
    void TextPrompt();
    void TextPromptCancelKeepsEarlierText();

private:
    KestroTest::SettingsIsolation mSettings;
};

void TxPromptTest::RadioPromptChoice_data()
{
    QTest::addColumn<int>("choose"); // -1: keep the configured choice
    QTest::addColumn<int>("index");
    QTest::addColumn<unsigned>("value");
    QTest::newRow("configured choice") << -1 << 1 << 20u;
    QTest::newRow("third choice") << 2 << 2 << 30u;
    // Index 3 carries value 20, the same as index 1, so this row shows that SelectedIndex reports
    // the clicked button and not the first item holding that value.
    QTest::newRow("same value, other index") << 3 << 3 << 20u;
}

void TxPromptTest::RadioPromptChoice()
{
    QFETCH(int, choose);
    QFETCH(int, index);
    QFETCH(unsigned, value);

    TxRadioPrompt prompt;
    prompt.AddItem(QStringLiteral("First"), 10);
    prompt.AddItem(QStringLiteral("Second"), 20);
    prompt.AddItem(QStringLiteral("Third"), 30);
    prompt.AddItem(QStringLiteral("Second again"), 20);
    // Configure is called after the items are added. Its last argument is the index checked when
    // the dialog opens, here 1 ("Second"), as the callback checks.
    prompt.Configure(QStringLiteral("Documents"), QStringLiteral("Select the document:"), 1);
    QCOMPARE(prompt.windowTitle(), QStringLiteral("Documents"));

    KestroTest::ModalAnswerer answerer;
    // The callback runs while exec is blocked in its modal loop. A failed QCOMPARE or QVERIFY
    // inside it only returns from the lambda, so the checks on exec's result that follow still
    // run.
    answerer.Answer([&](QWidget* aModal) {
        // The checks assume the buttons come back in the order the items were added.
        const auto buttons = aModal->findChildren<QRadioButton*>();
        QCOMPARE(buttons.size(), 4);
        QVERIFY(buttons[1]->isChecked());
        QCOMPARE(aModal->findChild<QLabel*>()->text(), QStringLiteral("Select the document:"));
        // With choose set to -1 nothing is clicked, so Ok accepts the configured index 1 and its
        // value 20.
        if (choose >= 0) {
            buttons[choose]->click();
        }
        QVERIFY(KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok));
    });
    QCOMPARE(prompt.exec(), int(QDialog::Accepted));
    QCOMPARE(prompt.SelectedIndex(), size_t(index));
    QCOMPARE(prompt.SelectedValue(), value);
}

void TxPromptTest::RadioPromptCancel()
{
    TxRadioPrompt prompt;
    // Before Configure is called, the label holds the default text.
    QCOMPARE(prompt.findChild<QLabel*>()->text(), QStringLiteral("Choose:"));
    prompt.AddItem(QStringLiteral("A"), 1);
    prompt.AddItem(QStringLiteral("B"), 2);
    prompt.Configure(QStringLiteral("T"), QStringLiteral("L"), 0);
    KestroTest::ModalAnswerer answerer;
    answerer.AnswerDialog(QDialogButtonBox::Cancel);
    QCOMPARE(prompt.exec(), int(QDialog::Rejected));
    QCOMPARE(answerer.Unexpected(), 0);
}

void TxPromptTest::RadioPromptCountsAsDialog()
{
    // The count is taken relative to its starting value, because other dialogs may already be
    // alive. Each prompt raises it for exactly as long as the prompt exists.
    const TxU32 before = TxDialog::ActiveCount();
    {
        TxRadioPrompt radio;
        TxTextPrompt text;
        QCOMPARE(TxDialog::ActiveCount(), before + 2);
    }
    QCOMPARE(TxDialog::ActiveCount(), before);
}

void TxPromptTest::TextPrompt_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("password");
    QTest::addColumn<QString>("expected");
    QTest::newRow("comment") << QStringLiteral("first run") << false << QStringLiteral("first run");
    QTest::newRow("empty") << QString() << false << QString();
    QTest::newRow("masked") << QStringLiteral("secret") << true << QStringLiteral("secret");
    // 600 characters are typed against the limit of 500 set in Configure, so the line edit keeps
    // only the first 500.
    QTest::newRow("cut at 500") << QString(600, QLatin1Char('x')) << false << QString(500, QLatin1Char('x'));
}

void TxPromptTest::TextPrompt()
{
    QFETCH(QString, typed);
    QFETCH(bool, password);
    QFETCH(QString, expected);

    TxTextPrompt prompt;
    // The third argument becomes the line edit's maxLength, and the fourth switches its echo mode
    // to Password.
    prompt.Configure(QStringLiteral("Enter Comment"), QStringLiteral("Comment (optional):"), 500, password);
    KestroTest::ModalAnswerer answerer;
    answerer.Answer([&](QWidget* aModal) {
        auto* edit = aModal->findChild<QLineEdit*>();
        QVERIFY(edit);
        QCOMPARE(edit->maxLength(), 500);
        QCOMPARE(edit->echoMode(), password ? QLineEdit::Password : QLineEdit::Normal);
        QCOMPARE(aModal->findChild<QLabel*>()->text(), QStringLiteral("Comment (optional):"));
        // Keys are typed one by one into the edit, so maxLength applies just as it would to a user
        // typing.
        QTest::keyClicks(edit, typed);
        QVERIFY(KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok));
    });
    QCOMPARE(prompt.exec(), int(QDialog::Accepted));
    QCOMPARE(prompt.Text(), expected);
}

void TxPromptTest::TextPromptCancelKeepsEarlierText()
{
    TxTextPrompt prompt;
    prompt.Configure(QStringLiteral("T"), QStringLiteral("L"), 20, false);
    KestroTest::ModalAnswerer answerer;
    // Two answers are queued and used by the two exec calls in turn. The first types "kept" and
    // accepts; the second types more and cancels.
    answerer.Answer([](QWidget* aModal) {
        QTest::keyClicks(aModal->findChild<QLineEdit*>(), QStringLiteral("kept"));
        KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok);
    });
    answerer.Answer([](QWidget* aModal) {
        QTest::keyClicks(aModal->findChild<QLineEdit*>(), QStringLiteral(" more"));
        KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Cancel);
    });
    QCOMPARE(prompt.exec(), int(QDialog::Accepted));
    // A rejected exec leaves Text at the value accepted earlier, even though more was typed into
    // the edit.
    QCOMPARE(prompt.exec(), int(QDialog::Rejected));
    QCOMPARE(prompt.Text(), QStringLiteral("kept"));
}

QTEST_MAIN(TxPromptTest)
#include "TxPromptTest.moc"

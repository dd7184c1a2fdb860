// The flag colour picker, its dialog and the colour button.
#include "KsTestSensorModel.h"

#include "ui/widgets/ColoredWidget.h"
#include "ui/widgets/KsFlagColorPicker.h"
#include "ui/widgets/KsFlagColorPickerDialog.h"

#include "errorlog/TxErrorLogForm.h"

#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <deque>
#include <memory>

using Entry = KsFlagColorPicker::sFlagColor;
using Entries = std::deque<Entry>;

// Registering the deque type lets the data tables below use it as a column type and fetch it with
// QFETCH.
Q_DECLARE_METATYPE(Entries)

namespace {

std::unique_ptr<KsTestSensorModel> MakeModel()
{
    // Uses the test sensor's own flag table, which names bit 0 "Valid" and leaves bits 1 to 31
    // unnamed.
    return std::make_unique<KsTestSensorModel>(std::make_unique<KsModelTestSensor>());
}

KsFlagColorPickerDialog* OpenDialog(KsFlagColorPicker& aPicker)
{
    // Returns the dialog only if the click added exactly one new one, taking the last dialog found
    // as that one; otherwise nullptr.
    const auto before = aPicker.findChildren<KsFlagColorPickerDialog*>().size();
    aPicker.findChild<QPushButton*>()->click();
    const auto dialogs = aPicker.findChildren<KsFlagColorPickerDialog*>();
    return dialogs.size() == before + 1 ? dialogs.last() : nullptr;
}

QPushButton* ButtonOf(QWidget& aDialog, const QString& aText)
{
    // Returns the first push button whose text matches exactly, such as "+", or nullptr.
    for (auto* button : aDialog.findChildren<QPushButton*>()) {
        if (button->text() == aText)
            return button;
    }
    return nullptr;
}

// The rows top to bottom: each row's combo box and colour button.
struct Row
{
    QComboBox* mCombo = nullptr;
    ColoredWidget* mColor = nullptr;
    // The remove button is item 3 of the row layout; item 2 is not captured.
    QPushButton* mRemove = nullptr;
};

// Scans the dialog's top layout for nested row layouts of exactly four items that start with a
// combo box; the default colour row, the "+" button and the button box fail these checks and are
// skipped.
QList<Row> RowsOf(QDialog& aDialog)
{
    QList<Row> rows;
    auto* layout = aDialog.layout();
    for (int i = 0; i < layout->count(); ++i) {
        auto* row = layout->itemAt(i)->layout();
        if (row == nullptr || row->count() != 4)
            continue;
        Row found;
        found.mCombo = qobject_cast<QComboBox*>(row->itemAt(0)->widget());
        // dynamic_cast yields nullptr when item 1 is not a ColoredWidget.
        found.mColor = dynamic_cast<ColoredWidget*>(row->itemAt(1)->widget());
        found.mRemove = qobject_cast<QPushButton*>(row->itemAt(3)->widget());
        if (found.mCombo != nullptr)
            rows << found;
    }
    return rows;
}

void ClickOk(QDialog& aDialog)
{
    // Presses OK on the dialog's first button box, which is what commits the edits to the picker.
    aDialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

} // namespace

class KsFlagColorPickerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ColoredWidgetLooks();
    void NewPickerAnswersBlue();
    void Priority_data();
    void Priority();
    void DialogShowsTheEntries();
    void RowWithoutFlagIsDropped();
    void DuplicateFlagKeepsTheDialogOpen();
    void RemovedRow_data();
    void RemovedRow();
    void ComboTextsOfAValidOnlySensor();
    void DefaultColourAlone();
    void CancelledChooserChangesNothing();

private:
    KestroTest::SettingsIsolation mSettings;
};

void KsFlagColorPickerTest::initTestCase()
{
    TxErrorLogForm::Init();
}

void KsFlagColorPickerTest::ColoredWidgetLooks()
{
    // The one-argument form gets id -1, as the checks below show.
    ColoredWidget plain(Qt::red);
    ColoredWidget typed(Qt::green, 7);
    QCOMPARE(plain.GetId(), -1);
    QCOMPARE(typed.GetId(), 7);
    QVERIFY(plain.isFlat());
    QVERIFY(plain.autoFillBackground());
    QCOMPARE(plain.size(), QSize(20, 20));
    QCOMPARE(plain.minimumSize(), QSize(20, 20));
    QCOMPARE(plain.maximumSize(), QSize(20, 20));
    QVERIFY(plain.text().isEmpty());
    QCOMPARE(plain.parent(), nullptr);
    // The colour is written as the Button role in all three palette groups, so a disabled button
    // shows it too.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        QCOMPARE(plain.palette().color(group, QPalette::Button), QColor(Qt::red));

    // SetColor rewrites the palette, so the disabled group follows the new colour as well.
    plain.SetColor(Qt::yellow);
    QCOMPARE(plain.GetColor(), QColor(Qt::yellow));
    QCOMPARE(plain.palette().color(QPalette::Disabled, QPalette::Button), QColor(Qt::yellow));
    plain.SetId(3);
    QCOMPARE(plain.GetId(), 3);
}

void KsFlagColorPickerTest::NewPickerAnswersBlue()
{
    auto model = MakeModel();
    KsFlagColorPicker picker(model.get(), nullptr);
    // A picker with no entries gives its default colour for every flag word, from no bits set to
    // all 32.
    for (unsigned flags : {0u, 1u, 0x80000000u, 0xFFFFFFFFu})
        QCOMPARE(picker.GetFlagColor(flags), QColor(Qt::blue));
    QVERIFY(picker.GetFlagColors().empty());
}

// Entries are (bit, colour) pairs in priority order: the first entry whose bit is set in the flags
// wins, and the default applies otherwise; 0x5 has bits 0 and 2, so the red bit-2 entry, which
// comes first, wins.
void KsFlagColorPickerTest::Priority_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<uint>("flags");
    QTest::addColumn<QColor>("expected");

    const Entries redGreen{{2, Qt::red}, {0, Qt::green}};
    QTest::newRow("bits 0 and 2: first entry") << redGreen << 0x5u << QColor(Qt::red);
    QTest::newRow("bit 0 alone: second entry") << redGreen << 0x1u << QColor(Qt::green);
    QTest::newRow("no flag: default") << redGreen << 0x0u << QColor(Qt::blue);
    QTest::newRow("unlisted flag: default") << redGreen << 0x8u << QColor(Qt::blue);
    const Entries fiveFirst{{5, Qt::yellow}, {0, Qt::green}};
    // 0x21 sets bits 0 and 5, so only the entry order decides between yellow and green.
    QTest::newRow("higher priority wins") << fiveFirst << 0x21u << QColor(Qt::yellow);
    const Entries lowFirst{{0, Qt::green}, {5, Qt::yellow}};
    QTest::newRow("order decides, not the bit") << lowFirst << 0x21u << QColor(Qt::green);
    const Entries wrapped{{37, Qt::magenta}};
    // 37 modulo 32 is 5, and 0x20 is bit 5, so the magenta entry matches.
    QTest::newRow("bit taken modulo 32") << wrapped << 0x20u << QColor(Qt::magenta);
    const Entries high{{31, Qt::cyan}};
    QTest::newRow("bit 31") << high << 0x80000000u << QColor(Qt::cyan);
}

void KsFlagColorPickerTest::Priority()
{
    QFETCH(Entries, entries);
    QFETCH(uint, flags);
    QFETCH(QColor, expected);

    auto model = MakeModel();
    KsFlagColorPicker picker(model.get(), nullptr);
    // Replaces both the entry list and the default colour.
    picker.SetFlagColors(entries, Qt::blue);
    QCOMPARE(picker.GetFlagColor(flags), expected);
}

void KsFlagColorPickerTest::DialogShowsTheEntries()
{
    auto model = MakeModel();
    KsFlagColorPicker picker(model.get(), nullptr);
    picker.SetFlagColors({{4, Qt::red}, {1, Qt::green}}, Qt::darkGray);
    auto* dialog = OpenDialog(picker);
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->parent(), &picker);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Flag Color Filter"));
    QCOMPARE(dialog->whatsThis(), QStringLiteral("Choose the color of each flag - Ordered by priority"));
    QVERIFY(!dialog->isModal());

    const auto rows = RowsOf(*dialog);
    QCOMPARE(rows.size(), 2);
    // Each row's combo data is the entry's bit, and its colour button carries the same bit as its
    // id.
    QCOMPARE(rows[0].mCombo->currentData().toInt(), 4);
    QCOMPARE(rows[0].mColor->GetColor(), QColor(Qt::red));
    QCOMPARE(rows[0].mColor->GetId(), 4);
    QCOMPARE(rows[1].mCombo->currentData().toInt(), 1);
    QCOMPARE(rows[1].mColor->GetId(), 1);

    // The layout: default row, the entry rows, "+", then the buttons.
    auto* layout = dialog->layout();
    // Two entries give five items: the default row, two entry rows, "+", and the button box.
    QCOMPARE(layout->count(), 5);
    QCOMPARE(qobject_cast<QPushButton*>(layout->itemAt(3)->widget())->text(), QStringLiteral("+"));
    QVERIFY(qobject_cast<QDialogButtonBox*>(layout->itemAt(4)->widget()) != nullptr);
    // The default colour button is the second item of the first row.
    auto* defaultButton = dynamic_cast<ColoredWidget*>(layout->itemAt(0)->layout()->itemAt(1)->widget());
    QVERIFY(defaultButton != nullptr);
    QCOMPARE(defaultButton->GetColor(), QColor(Qt::darkGray));

    // A second click opens a further dialog.
    QVERIFY(OpenDialog(picker) != nullptr);
    QCOMPARE(picker.findChildren<KsFlagColorPickerDialog*>().size(), 2);
}

void KsFlagColorPickerTest::RowWithoutFlagIsDropped()
{
    auto model = MakeModel();
    KsFlagColorPicker picker(model.get(), nullptr);
    picker.SetFlagColors({{4, Qt::red}, {1, Qt::green}}, Qt::darkGray);
    auto* dialog = OpenDialog(picker);
    ButtonOf(*dialog, QStringLiteral("+"))->click();
    ButtonOf(*dialog, QStringLiteral("+"))->click();

    auto rows = RowsOf(*dialog);
    QCOMPARE(rows.size(), 4);
    // A fresh row has no flag selected, so its combo index and button id are both -1.
    QCOMPARE(rows[2].mCombo->currentIndex(), -1);
    QCOMPARE(rows[2].mColor->GetId(), -1);
    // A new row takes the picker's stored default colour.
    QCOMPARE(rows[2].mColor->GetColor(), QColor(Qt::darkGray));
    // Combo item data equals the row index, so choosing index 9 selects bit 9, and the button's id
    // follows it.
    rows[3].mCombo->setCurrentIndex(9);
    QCOMPARE(rows[3].mColor->GetId(), 9);

    ClickOk(*dialog);
    QVERIFY(!dialog->isVisible());
    // OK drops the row without a flag and appends the new bit-9 row with the default colour.
    QCOMPARE(picker.GetFlagColors(), (Entries{{4, Qt::red}, {1, Qt::green}, {9, Qt::darkGray}}));
}

void KsFlagColorPickerTest::DuplicateFlagKeepsTheDialogOpen()
{
    auto model = MakeModel();
    KsFlagColorPicker picker(model.get(), nullptr);
    const Entries before{{4, Qt::red}, {1, Qt::green}};
    picker.SetFlagColors(before, Qt::darkGray);
    auto* dialog = OpenDialog(picker);
    // Row 1 now also selects bit 4, the same bit as row 0.
    RowsOf(*dialog)[1].mCombo->setCurrentIndex(4);

    KestroTest::ModalAnswerer answerer;
    // One Ok answer is queued for the error box; zero pending answers afterwards proves it was
    // shown and used.
    answerer.AnswerMessageBox(QMessageBox::Ok);
    ClickOk(*dialog);
    QCOMPARE(answerer.PendingAnswers(), 0);
    QCOMPARE(answerer.Unexpected(), 0);
    QCOMPARE(answerer.SeenModals().size(), 1);
    QCOMPARE(answerer.SeenModals()[0].mTitle, QStringLiteral("Flag error"));
    QCOMPARE(answerer.SeenModals()[0].mText, QStringLiteral("Duplicate flag"));
    // The duplicate blocks acceptance: the dialog stays open as Rejected, and neither the entries
    // nor the default colour change.
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QCOMPARE(picker.GetFlagColors(), before);
    QCOMPARE(picker.GetDefaultColor(), QColor(Qt::darkGray));
}

void KsFlagColorPickerTest::RemovedRow_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<Entries>("expected");

    QTest::newRow("OK removes the entry") << true << Entries{{4, Qt::red}, {7, Qt::blue}};
    QTest::newRow("Cancel keeps the picker") << false << Entries{{4, Qt::red}, {1, Qt::green}, {7, Qt::blue}};
}

void KsFlagColorPickerTest::RemovedRow()
{
    QFETCH(bool, accept);
    QFETCH(Entries, expected);

    auto model = MakeModel();
    KsFlagColorPicker picker(model.get(), nullptr);
    picker.SetFlagColors({{4, Qt::red}, {1, Qt::green}, {7, Qt::blue}}, Qt::blue);
    auto* dialog = OpenDialog(picker);
    // The QPointer clears itself when the combo is destroyed, which proves the remove button
    // deletes the row's widgets instead of hiding them.
    QPointer<QComboBox> removedCombo = RowsOf(*dialog)[1].mCombo;
    RowsOf(*dialog)[1].mRemove->click();
    QVERIFY(removedCombo.isNull());
    QCOMPARE(RowsOf(*dialog).size(), 2);

    if (accept)
        ClickOk(*dialog);
    else
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    // Either button closes the dialog; only OK copies the remaining rows into the picker.
    QVERIFY(!dialog->isVisible());
    QCOMPARE(picker.GetFlagColors(), expected);
}

void KsFlagColorPickerTest::ComboTextsOfAValidOnlySensor()
{
    auto model = MakeModel();
    KsFlagColorPicker picker(model.get(), nullptr);
    auto* dialog = OpenDialog(picker);
    ButtonOf(*dialog, QStringLiteral("+"))->click();
    auto* combo = RowsOf(*dialog)[0].mCombo;
    // The combo lists all 32 bits as "bit: name", with "not defined" for each bit the table does
    // not name.
    QCOMPARE(combo->count(), 32);
    QCOMPARE(combo->itemText(0), QStringLiteral("0: Valid"));
    for (int bit = 1; bit < 32; ++bit) {
        QCOMPARE(combo->itemText(bit), QStringLiteral("%1: not defined").arg(bit));
        QCOMPARE(combo->itemData(bit).toInt(), bit);
    }
}

void KsFlagColorPickerTest::DefaultColourAlone()
{
    auto model = MakeModel();
    KsFlagColorPicker picker(model.get(), nullptr);
    picker.SetFlagColors({{0, Qt::green}}, Qt::blue);
    auto* dialog = OpenDialog(picker);
    // The default colour button is item 1 of the first row, as in the layout checks above.
    auto* defaultButton = dynamic_cast<ColoredWidget*>(dialog->layout()->itemAt(0)->layout()->itemAt(1)->widget());

    KestroTest::ModalAnswerer answerer;
    QString title;
    QColor initial;
    // The answer callback handles the colour chooser when it opens, recording its title and
    // starting colour before accepting a new colour.
    answerer.Answer([&](QWidget* aModal) {
        auto* chooser = qobject_cast<QColorDialog*>(aModal);
        QVERIFY(chooser != nullptr);
        title = chooser->windowTitle();
        initial = chooser->currentColor();
        chooser->setCurrentColor(QColor(10, 20, 30));
        chooser->accept();
    });
    defaultButton->click();
    QCOMPARE(answerer.Unexpected(), 0);
    QCOMPARE(title, QStringLiteral("Flag Color"));
    // The chooser starts from the button's current colour.
    QCOMPARE(initial, QColor(Qt::blue));
    // The chosen colour shows on the button at once, but the picker still answers with the old
    // default until OK.
    QCOMPARE(defaultButton->GetColor(), QColor(10, 20, 30));
    // Not taken before OK.
    QCOMPARE(picker.GetFlagColor(2), QColor(Qt::blue));

    ClickOk(*dialog);
    QCOMPARE(picker.GetFlagColor(2), QColor(10, 20, 30));
    // Flag 2 has no entry and takes the new default, while flag 1 sets bit 0 and keeps the green
    // entry; the entry list itself is unchanged.
    QCOMPARE(picker.GetFlagColor(1), QColor(Qt::green));
    QCOMPARE(picker.GetFlagColors(), (Entries{{0, Qt::green}}));
}

void KsFlagColorPickerTest::CancelledChooserChangesNothing()
{
    auto model = MakeModel();
    KsFlagColorPicker picker(model.get(), nullptr);
    picker.SetFlagColors({{3, Qt::red}}, Qt::blue);
    auto* dialog = OpenDialog(picker);
    auto* rowButton = RowsOf(*dialog)[0].mColor;

    KestroTest::ModalAnswerer answerer;
    // A rejected chooser leaves the row button's colour as it was.
    answerer.Answer([](QWidget* aModal) { qobject_cast<QDialog*>(aModal)->reject(); });
    rowButton->click();
    QCOMPARE(rowButton->GetColor(), QColor(Qt::red));

    answerer.Answer([](QWidget* aModal) {
        auto* chooser = qobject_cast<QColorDialog*>(aModal);
        chooser->setCurrentColor(Qt::yellow);
        chooser->accept();
    });
    rowButton->click();
    QCOMPARE(rowButton->GetColor(), QColor(Qt::yellow));
    ClickOk(*dialog);
    // Flag word 8 is bit 3, the only entry, so after OK it answers with the newly chosen yellow.
    QCOMPARE(picker.GetFlagColor(8), QColor(Qt::yellow));
}

QTEST_MAIN(KsFlagColorPickerTest)
#include "KsFlagColorPickerTest.moc"

// The check-box family: KsCheckBox, KsGroupBox, KsBitEditor, KsRadioButton.
#include "ui/core/KsKCProperty.h"
#include "ui/widgets/KsBitEditor.h"
#include "ui/widgets/KsCheckBox.h"
#include "ui/widgets/KsGroupBox.h"
#include "ui/widgets/KsRadioButton.h"

#include "errorlog/TxErrorLogForm.h"

#include "ErrorLogProbe.h"
#include "ModalAnswerer.h"
#include "SettingsIsolation.h"
#include "TestProperties.h"

#include <QGridLayout>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

using KestroTest::TestProperties;

class KsCheckBoxTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void Captions_data();
    void Captions();
    void InvertedBoolAndBits();
    void IndexerChoosesTheElement();
    void BitEditorIndexerChoosesTheBit_data();
    void BitEditorIndexerChoosesTheBit();
    void RadioButtonRange_data();
    void RadioButtonRange();
    void RadioButtonKeepsTheUpperBits();
    void RadioButtonsFollowTheValue();
    void RefusedWriteIsReportedAndUndone();
    void LayoutPlacesTheCheckBoxAlone();

private:
    // Lives as long as the test object, so every test runs against the isolated settings.
    KestroTest::SettingsIsolation mSettings;
};

void KsCheckBoxTest::initTestCase()
{
    // Initialises the error log read by ErrorLogCount in the refused-write test.
    TxErrorLogForm::Init();
}

void KsCheckBoxTest::Captions_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("expected");

    // Bit captions append the bit index to the display name only when the box had no text. The
    // group box keeps its text for a bit but not for a bool, and the bit editor always takes the
    // name.
    QTest::newRow("check box bool takes the name") << "bool" << "" << "Options";
    QTest::newRow("check box bool keeps its text") << "bool" << "Mine" << "Mine";
    QTest::newRow("check box bit appends the bit") << "bit" << "" << "Options[3]";
    QTest::newRow("check box bit keeps its text") << "bit" << "Mine" << "Mine";
    QTest::newRow("group box bool title") << "group bool" << "Mine" << "Options";
    QTest::newRow("group box bit keeps its title") << "group bit" << "Mine" << "Mine";
    QTest::newRow("bit editor always the name") << "editor" << "Mine" << "Options";
}

void KsCheckBoxTest::Captions()
{
    QFETCH(QString, widget);
    QFETCH(QString, before);
    QFETCH(QString, expected);

    auto flags = TestProperties::Bool(0x11, TestProperties::Editable, {true});
    // The bits value 0x8 has only bit 3 set, the bit bound below.
    auto bits = TestProperties::Bits(0x12, TestProperties::Editable, 4, {0x8});
    KsKCProperty flagWrapper(flags.get());
    KsKCProperty bitWrapper(bits.get());
    flagWrapper.SetDisplayName(QStringLiteral("Options"));
    bitWrapper.SetDisplayName(QStringLiteral("Options"));

    QString caption;
    bool checked = false;
    if (widget == QLatin1String("bool") || widget == QLatin1String("bit")) {
        KsCheckBox box;
        box.setText(before);
        if (widget == QLatin1String("bool")) {
            // The third argument of SetBoolProperty is the inversion flag: false shows true as
            // checked.
            box.SetBoolProperty(&flagWrapper, 0, false);
        } else {
            box.SetBitFieldProperty(&bitWrapper, 0, 3);
        }
        caption = box.text();
        checked = box.isChecked();
    } else if (widget.startsWith(QLatin1String("group"))) {
        KsGroupBox group;
        group.setTitle(before);
        if (widget == QLatin1String("group bool")) {
            group.SetProperty(&flagWrapper, 0);
        } else {
            group.SetProperty(&bitWrapper, 0, 3);
        }
        QVERIFY(group.isCheckable());
        caption = group.title();
        checked = group.isChecked();
    } else {
        KsBitEditor editor;
        editor.setText(before);
        editor.SetProperty(&bitWrapper);
        caption = editor.text();
        checked = !editor.isChecked(); // bit 0 of 0x8 is clear
    }
    QCOMPARE(caption, expected);
    // Every row expects the widget to show the bound value as set.
    QVERIFY(checked);
}

void KsCheckBoxTest::InvertedBoolAndBits()
{
    auto flags = TestProperties::Bool(0x11, TestProperties::Editable, {true});
    KsKCProperty flagWrapper(flags.get());
    KsCheckBox inverted;
    // Inverted, the true property shows unchecked, and a click writes false.
    inverted.SetBoolProperty(&flagWrapper, 0, true);
    QVERIFY(!inverted.isChecked());
    inverted.click();
    QCOMPARE(flags->ValueLocked(0), false);

    auto bits = TestProperties::Bits(0x12, TestProperties::Editable, 4, {0x8});
    KsKCProperty bitWrapper(bits.get());
    KsCheckBox segment;
    // Inversion is set before binding. Bit 3 is set, so the box shows unchecked, and the click
    // clears bit 3, leaving 0x0.
    segment.SetBitInverted(true);
    segment.SetBitFieldProperty(&bitWrapper, 0, 3);
    QVERIFY(!segment.isChecked());
    segment.click();
    QCOMPARE(bits->ValueLocked(0), 0x0U);
}

void KsCheckBoxTest::IndexerChoosesTheElement()
{
    // The indexer is 1-based: value 1 picks element 0 (false) and value 2 picks element 1 (true).
    auto flags = TestProperties::Bool(0x11, TestProperties::Editable, {false, true});
    KsKCProperty wrapper(flags.get());
    QSpinBox indexer;
    indexer.setRange(1, 2);
    KsCheckBox box;
    KsGroupBox group;
    box.SetIndexer(&indexer);
    group.SetIndexer(&indexer);
    box.SetBoolProperty(&wrapper, 0, false);
    group.SetProperty(&wrapper, 0);
    QVERIFY(!box.isChecked());

    indexer.setValue(2);
    QVERIFY(box.isChecked());
    QVERIFY(group.isChecked());
    QCOMPARE(flags->ValueLocked(0), false); // moving the indexer writes nothing

    // A click writes only the element the indexer chose. The group box, bound to the same element,
    // follows without being clicked.
    box.click();
    QCOMPARE(flags->ValueLocked(1), false);
    QCOMPARE(flags->ValueLocked(0), false);
    QVERIFY(!group.isChecked());
}

void KsCheckBoxTest::BitEditorIndexerChoosesTheBit_data()
{
    QTest::addColumn<int>("indexer");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<quint64>("afterToggle");

    // Element 0 holds 0x80: bit 7 only.
    QTest::newRow("indexer 1 is bit 0") << 1 << false << quint64(0x81);
    QTest::newRow("indexer 8 is bit 7") << 8 << true << quint64(0x00);
}

void KsCheckBoxTest::BitEditorIndexerChoosesTheBit()
{
    QFETCH(int, indexer);
    QFETCH(bool, checked);
    QFETCH(quint64, afterToggle);

    // The spin value is the bit number plus one, and only element 0 is used. Starting it at 2
    // makes the later setValue a change even for 1. Indexer 8 reads bit 7 of 0x80 (set), and the
    // click clears it to 0x00. Indexer 1 reads bit 0 (clear), and the click sets it to 0x81.
    auto bits = TestProperties::Bits(0x13, TestProperties::Editable, 1, {0x80, 0xFF});
    KsKCProperty wrapper(bits.get());
    QSpinBox spin;
    spin.setRange(1, 8);
    spin.setValue(2);
    KsBitEditor editor;
    editor.SetIndexer(&spin);
    editor.SetProperty(&wrapper);
    spin.setValue(indexer);
    QCOMPARE(editor.isChecked(), checked);
    editor.click();
    QCOMPARE(static_cast<quint64>(bits->ValueLocked(0)), afterToggle);
    QCOMPARE(bits->ValueLocked(1), 0xFFU); // always element 0
}

void KsCheckBoxTest::RadioButtonRange_data()
{
    QTest::addColumn<uint>("value");
    QTest::addColumn<bool>("checked");

    // Mask 0x30 on element 0x1F: the range holds 0x10.
    QTest::newRow("0x10 matches") << 0x10U << true;
    QTest::newRow("0x20 does not") << 0x20U << false;
    QTest::newRow("0x30 does not") << 0x30U << false;
}

void KsCheckBoxTest::RadioButtonRange()
{
    QFETCH(uint, value);
    QFETCH(bool, checked);

    // 0x1F masked by 0x30 is 0x10. A click writes the button's value into the masked bits and
    // keeps the rest, so 0x20 gives 0x2F and 0x30 gives 0x3F.
    auto bits = TestProperties::Bits(0x14, TestProperties::Editable, 4, {0x1F});
    KsKCProperty wrapper(bits.get());
    QWidget group;
    // The parent widget makes the buttons siblings, which QRadioButton treats as one exclusive
    // group.
    auto* button = new KsRadioButton(&group);
    button->SetProperty(&wrapper, 0, 0x30, value);
    QCOMPARE(button->isChecked(), checked);
    // Only unchecked rows click, because a click on a checked exclusive radio button leaves it
    // checked and writes nothing new.
    if (!checked) {
        button->click();
        QCOMPARE(bits->ValueLocked(0), value | 0x0FU);
    }
}

void KsCheckBoxTest::RadioButtonKeepsTheUpperBits()
{
    auto bits = TestProperties::Bits(0x15, TestProperties::Editable, 8, {0xF00000000000001FULL});
    KsKCProperty wrapper(bits.get());
    KsRadioButton button;
    button.SetProperty(&wrapper, 0, 0x30, 0x20);
    button.click();
    // The upper bits survive the masked write: only the 0x30 field changes, from 0x10 to 0x20.
    QCOMPARE(bits->ValueTLocked<uint64_t>(0), 0xF00000000000002FULL);
}

void KsCheckBoxTest::RadioButtonsFollowTheValue()
{
    auto bits = TestProperties::Bits(0x16, TestProperties::Editable, 4, {0x10});
    KsKCProperty wrapper(bits.get());
    QWidget group;
    auto* low = new KsRadioButton(&group);
    auto* high = new KsRadioButton(&group);
    low->SetProperty(&wrapper, 0, 0x30, 0x10);
    high->SetProperty(&wrapper, 0, 0x30, 0x20);
    // The value 0x10 checks the low button alone.
    QVERIFY(low->isChecked());

    high->click(); // the unchecked one writes nothing, the checked one writes once
    QCOMPARE(bits->ValueLocked(0), 0x20U);
    QVERIFY(!low->isChecked());

    // A value no button stands for: none stays checked.
    bits->SetValueLocked(0, 0x30);
    QVERIFY(!low->isChecked());
    QVERIFY(!high->isChecked());
    QCOMPARE(bits->ValueLocked(0), 0x30U);
}

// A write the property refuses (its editable feature was taken away after
// binding) is logged and shown, and the box shows the property's value again.
void KsCheckBoxTest::RefusedWriteIsReportedAndUndone()
{
    auto flags = TestProperties::Bool(0x17, TestProperties::Editable, {false});
    KsKCProperty wrapper(flags.get());
    KsCheckBox box;
    box.SetBoolProperty(&wrapper, 0, false);
    // Taking away the features after binding leaves the box clickable while the property refuses
    // the write. The log count is taken before the click.
    flags->SetFeatures(0);
    const int rows = KestroTest::ErrorLogCount(QStringLiteral("Property is not editable. Id: 0x17"));

    KestroTest::ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Ok);
    box.click();
    // No pending answer means the single queued Ok was used on the error box.
    QCOMPARE(answerer.PendingAnswers(), 0);
    QCOMPARE(answerer.SeenModals().size(), 1);
    QVERIFY(answerer.SeenModals().at(0).mText.startsWith(QStringLiteral("Property is not editable.")));
    QCOMPARE(KestroTest::ErrorLogCount(QStringLiteral("Property is not editable. Id: 0x17")), rows + 1);
    QVERIFY(!box.isChecked());
    QCOMPARE(flags->ValueLocked(0), false);

    // Still bound.
    flags->ForceValueLocked(0, true);
    QVERIFY(box.isChecked());
}

void KsCheckBoxTest::LayoutPlacesTheCheckBoxAlone()
{
    auto flags = TestProperties::Bool(0x18, TestProperties::Editable, {false});
    KsKCProperty wrapper(flags.get());
    wrapper.SetDisplayName(QStringLiteral("Enabled"));
    QWidget page;
    auto* grid = new QGridLayout(&page);
    auto* box = new KsCheckBox();
    box->SetBoolProperty(&wrapper, 0, false);
    // The box goes alone into row 2, column 1, with no label item, so the grid holds a single
    // item.
    box->SetLayout(grid, 2, 1);
    QCOMPARE(grid->count(), 1);
    int row = 0;
    int column = 0;
    int rows = 0;
    int columns = 0;
    grid->getItemPosition(0, &row, &column, &rows, &columns);
    QCOMPARE(row, 2);
    QCOMPARE(column, 1);
}

QTEST_MAIN(KsCheckBoxTest)
#include "KsCheckBoxTest.moc"

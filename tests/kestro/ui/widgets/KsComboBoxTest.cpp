// Enum choosers: KsComboBox and KsRadioGroup.
#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/widgets/KsComboBox.h"
#include "ui/widgets/KsRadioGroup.h"

#include "errorlog/TxErrorLogForm.h"

#include "ModalAnswerer.h"
#include "SettingsIsolation.h"
#include "TestProperties.h"

#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

using KestroTest::TestProperties;

namespace {

// Collects the item texts in row order, so a test can compare the whole list at once, including
// any extra item the combo adds for a value that has no pair.
QStringList Items(const QComboBox& aCombo)
{
    QStringList items;
    for (int i = 0; i < aCombo.count(); ++i) {
        items << aCombo.itemText(i);
    }
    return items;
}

} // namespace

class KsComboBoxTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ShowsAndWritesThePair();
    void ValueWithoutPairShownOnceNeverWritten();
    void Filter_data();
    void Filter();
    void AnnouncedPairsBecomeTheChoices();
    void SpinBoxIndexerRebindsWithoutWriting();
    void IndexerPastTheElementsKeepsTheBinding();
    void BuddyShowAndHide();
    void RadioGroupLayouts_data();
    void RadioGroupLayouts();
    void RadioGroupWritesTheCheckedPosition();
    void RadioGroupValueWithoutPair();
    void RadioGroupSecondBindingReplacesTheButtons();

private:
    // Constructed with the test object, so the same instance spans every test function below.
    KestroTest::SettingsIsolation mSettings;
};

// Runs once before the first test function, so the error-log form is initialized before any widget
// is bound.
void KsComboBoxTest::initTestCase()
{
    TxErrorLogForm::Init();
}

// Binding element 0 fills the combo with the pair texts in pair order and selects the text of the
// element's value; a write then goes each way: row to value, and value back to row.
void KsComboBoxTest::ShowsAndWritesThePair()
{
    // The pair list maps values to texts, and the last list holds the element values: one element
    // holding 1, which shows as "On".
    auto choice = TestProperties::Enum(0x80, TestProperties::Editable, {{0, "Off"}, {1, "On"}}, {1});
    KsKCProperty wrapper(choice.get());
    KsComboBox combo;
    combo.SetProperty(&wrapper, 0, nullptr);
    QVERIFY(combo.isEnabled());
    QCOMPARE(Items(combo), (QStringList {"Off", "On"}));
    QCOMPARE(combo.currentText(), QStringLiteral("On"));

    // Selecting row 0 writes that row's pair value, 0, into element 0.
    combo.setCurrentIndex(0);
    QCOMPARE(choice->ValueLocked(0), 0U);
    // A write from the property side moves the selection back without touching the combo directly.
    choice->SetValueLocked(0, 1);
    QCOMPARE(combo.currentText(), QStringLiteral("On"));
}

void KsComboBoxTest::ValueWithoutPairShownOnceNeverWritten()
{
    auto choice = TestProperties::Enum(0x81, TestProperties::Editable, {{0, "Off"}, {1, "On"}}, {1});
    KsKCProperty wrapper(choice.get());
    KsComboBox combo;
    combo.SetProperty(&wrapper, 0, nullptr);

    choice->ForceRawValueLocked(0, 5); // the sensor holds a value the pairs do not know
    // The unknown value is appended after the pairs as an extra item whose text is the number
    // itself.
    QCOMPARE(Items(combo), (QStringList {"Off", "On", "5"}));
    QCOMPARE(combo.currentText(), QStringLiteral("5"));
    // Going to a known value and back to 5 checks that the extra item is reused, not appended a
    // second time.
    choice->ForceRawValueLocked(0, 1);
    choice->ForceRawValueLocked(0, 5);
    QCOMPARE(Items(combo), (QStringList {"Off", "On", "5"}));

    // Choosing the extra item again writes nothing (and throws nothing).
    KestroTest::ModalAnswerer answerer;
    // Each SignalFromSDK emission on the wrapper's callback is counted as one write.
    QSignalSpy writes(wrapper.GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK);
    combo.setCurrentIndex(1);
    QCOMPARE(choice->ValueLocked(0), 1U);
    // Row 2 is the extra "5" item: choosing it leaves the value at 1, emits no second signal and
    // raises no modal.
    combo.setCurrentIndex(2);
    QCOMPARE(choice->ValueLocked(0), 1U);
    QCOMPARE(writes.count(), 1);
    QCOMPARE(answerer.SeenModals().size(), 0);
}

// Each mask bit keeps the pair at that position, not the pair with that value: 0x5 is binary 101,
// so positions 0 and 2 stay, giving "A" and "C", and row 1 then writes 30.
void KsComboBoxTest::Filter_data()
{
    QTest::addColumn<quint64>("mask");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("chosenRow");
    QTest::addColumn<uint>("written");

    QTest::newRow("0x5 keeps positions 0 and 2") << quint64(0x5) << QStringList {"A", "C"} << 1 << 30U;
    // Here 0x6 is binary 110, so row 0 is "B" and writing it stores 20.
    QTest::newRow("0x6 keeps positions 1 and 2") << quint64(0x6) << QStringList {"B", "C"} << 0 << 20U;
    QTest::newRow("0x7 keeps all") << quint64(0x7) << QStringList {"A", "B", "C"} << 0 << 10U;
}

void KsComboBoxTest::Filter()
{
    QFETCH(quint64, mask);
    QFETCH(QStringList, items);
    QFETCH(int, chosenRow);
    QFETCH(uint, written);

    auto choice = TestProperties::Enum(0x82, TestProperties::Editable, {{10, "A"}, {20, "B"}, {30, "C"}}, {30});
    auto filterBits = TestProperties::Bits(0x83, TestProperties::Editable, 4, {mask});
    KsKCProperty wrapper(choice.get());
    KsKCProperty filter(filterBits.get());
    KsComboBox combo;
    // The third argument is the filter property, read at the same element as the bound property.
    combo.SetProperty(&wrapper, 0, &filter);
    QCOMPARE(Items(combo), items);
    QCOMPARE(combo.currentText(), QStringLiteral("C"));

    // Rows map to pair positions through the item data, also across gaps.
    combo.setCurrentIndex(chosenRow);
    QCOMPARE(choice->ValueLocked(0), written);
    // Writing 30 from the property side must select "C" again, whichever row "C" landed on after
    // filtering.
    choice->SetValueLocked(0, 30);
    QCOMPARE(combo.currentText(), QStringLiteral("C"));
}

// Pairs added to the property and announced by its limits-changed signal
// (as a replay announces a record's pairs) become choices, through the same
// filter; the value that had no pair before is shown by its pair, and
// nothing is written.
void KsComboBoxTest::AnnouncedPairsBecomeTheChoices()
{
    auto choice = TestProperties::Enum(0x84, TestProperties::Editable, {{10, "A"}, {20, "B"}, {30, "C"}}, {30});
    // 0xD is binary 1101, so positions 0, 2 and 3 pass: at first only "A" and "C" exist, and after
    // the additions "D" (position 3) passes while "E" (position 4) has no bit.
    auto filterBits = TestProperties::Bits(0x85, TestProperties::Editable, 4, {0xD});
    KsKCProperty wrapper(choice.get());
    KsKCProperty filter(filterBits.get());
    KsComboBox combo;
    combo.SetProperty(&wrapper, 0, &filter);
    // 40 has no pair yet, so it shows as the extra item "40".
    choice->ForceRawValueLocked(0, 40);
    QCOMPARE(Items(combo), (QStringList {"A", "C", "40"}));

    QSignalSpy writes(wrapper.GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK);
    choice->AddEnumPairLocked(40, "D");
    choice->AddEnumPairLocked(50, "E");
    // The combo rebuilds when the property emits LIMITS_CHANGED; the extra "40" item goes away
    // because 40 now has pair "D".
    choice->EmitSignal(KestroCore::KsObject::LIMITS_CHANGED, nullptr);
    QCOMPARE(Items(combo), (QStringList {"A", "C", "D"}));
    QCOMPARE(combo.currentText(), QStringLiteral("D"));
    QCOMPARE(writes.count(), 0);
    QCOMPARE(choice->ValueLocked(0), 40U);

    // After the rebuild, row 0 still maps to pair "A", so choosing it writes 10.
    combo.setCurrentIndex(0);
    QCOMPARE(choice->ValueLocked(0), 10U);
}

// The indexer picks the element to bind (value 1 is element 0, value 2 is element 1), and the
// filter is read at that same element: 0x1 keeps "A", while 0x6 keeps "B" and "C".
void KsComboBoxTest::SpinBoxIndexerRebindsWithoutWriting()
{
    auto choice = TestProperties::Enum(0x84, TestProperties::Editable, {{10, "A"}, {20, "B"}, {30, "C"}}, {10, 20});
    auto filterBits = TestProperties::Bits(0x85, TestProperties::Editable, 4, {0x1, 0x6});
    KsKCProperty wrapper(choice.get());
    KsKCProperty filter(filterBits.get());
    QSpinBox indexer;
    indexer.setRange(1, 2);
    KsComboBox combo;
    // As in every test here, the indexer is attached before the property is bound.
    combo.SetIndexer(&indexer);
    combo.SetProperty(&wrapper, 0, &filter);
    QCOMPARE(Items(combo), (QStringList {"A"}));

    QSignalSpy writes(wrapper.GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK);
    // Switching the indexer rebinds to element 1 and its filter element, shows element 1's value,
    // and writes nothing.
    indexer.setValue(2);
    QCOMPARE(Items(combo), (QStringList {"B", "C"}));
    QCOMPARE(combo.currentText(), QStringLiteral("B"));
    QCOMPARE(writes.count(), 0);
    QCOMPARE(choice->ValueLocked(0), 10U);
    QCOMPARE(choice->ValueLocked(1), 20U);

    // Row 1 is now "C", so 30 goes into element 1 only, and element 0 keeps 10.
    combo.setCurrentIndex(1);
    QCOMPARE(choice->ValueLocked(1), 30U);
    QCOMPARE(choice->ValueLocked(0), 10U);
    // One set of connections after the re-binding: one refresh per change.
    choice->SetValueLocked(1, 20);
    QCOMPARE(combo.currentText(), QStringLiteral("B"));
}

// The indexer can go past the single element: at 4 the combo stays bound to element 0, still shows
// "On", and still writes into element 0.
void KsComboBoxTest::IndexerPastTheElementsKeepsTheBinding()
{
    auto choice = TestProperties::Enum(0x86, TestProperties::Editable, {{0, "Off"}, {1, "On"}}, {1});
    KsKCProperty wrapper(choice.get());
    QSpinBox indexer;
    indexer.setRange(1, 5);
    KsComboBox combo;
    combo.SetIndexer(&indexer);
    combo.SetProperty(&wrapper, 0, nullptr);
    indexer.setValue(4);
    QCOMPARE(combo.currentText(), QStringLiteral("On"));
    combo.setCurrentIndex(0);
    QCOMPARE(choice->ValueLocked(0), 0U);
}

// A read-only property disables both the combo and the label that SetLayout creates from the
// display name, and Hide and Show toggle the two together.
void KsComboBoxTest::BuddyShowAndHide()
{
    auto choice = TestProperties::Enum(0x87, TestProperties::ReadOnly, {{0, "Off"}, {1, "On"}}, {1});
    KsKCProperty wrapper(choice.get());
    wrapper.SetDisplayName(QStringLiteral("Mode"));
    QWidget page;
    auto* grid = new QGridLayout(&page);
    auto* combo = new KsComboBox();
    combo->SetProperty(&wrapper, 0, nullptr);
    combo->SetLayout(grid, 0, 1, -1);
    QLabel* buddy = combo->GetBuddy();
    QVERIFY(buddy != nullptr);
    QCOMPARE(buddy->text(), QStringLiteral("Mode"));
    QVERIFY(!buddy->isEnabled());
    QVERIFY(!combo->isEnabled());
    // The page must be shown before isVisible can report true for any child.
    page.show();
    QVERIFY(buddy->isVisible());
    combo->Hide();
    QVERIFY(!combo->isVisible());
    QVERIFY(!buddy->isVisible());
    combo->Show();
    QVERIFY(combo->isVisible());
    QVERIFY(buddy->isVisible());

    // A second placement reuses the label.
    combo->SetLayout(grid, 1, 1, 2);
    QCOMPARE(combo->GetBuddy(), buddy);
    // The last SetLayout argument becomes the label's indent, applied to the reused label.
    QCOMPARE(buddy->indent(), 2);
}

void KsComboBoxTest::RadioGroupLayouts_data()
{
    QTest::addColumn<bool>("rowLayout");
    QTest::newRow("one row") << true;
    QTest::newRow("one column") << false;
}

void KsComboBoxTest::RadioGroupLayouts()
{
    QFETCH(bool, rowLayout);

    auto choice = TestProperties::Enum(0x88, TestProperties::Editable, {{0, "A"}, {1, "B"}, {2, "C"}}, {1});
    KsKCProperty wrapper(choice.get());
    wrapper.SetDisplayName(QStringLiteral("Mode"));
    // A true argument puts the buttons in grid row 0, columns 0 to 2; false puts them in column 0,
    // rows 0 to 2.
    KsRadioGroup group(rowLayout);
    group.SetProperty(&wrapper, 0);
    QCOMPARE(group.title(), QStringLiteral("Mode"));
    QCOMPARE(group.Buttons().size(), 3);
    auto* grid = qobject_cast<QGridLayout*>(group.layout());
    QVERIFY(grid != nullptr);
    for (int i = 0; i < 3; ++i) {
        QLayoutItem* item = rowLayout ? grid->itemAtPosition(0, i) : grid->itemAtPosition(i, 0);
        QVERIFY(item != nullptr);
        QCOMPARE(item->widget(), group.Buttons().at(i));
    }
    // The value 1 is the second pair, so the button at position 1 is checked.
    QVERIFY(group.Buttons().at(1)->isChecked());
}

void KsComboBoxTest::RadioGroupWritesTheCheckedPosition()
{
    // The pair values 5, 6 and 7 sit at positions 0 to 2, and the two elements start at 5 and 7.
    auto choice = TestProperties::Enum(0x89, TestProperties::Editable, {{5, "A"}, {6, "B"}, {7, "C"}}, {5, 7});
    KsKCProperty wrapper(choice.get());
    QSpinBox indexer;
    indexer.setRange(1, 2);
    KsRadioGroup group(true);
    group.SetIndexer(&indexer);
    group.SetProperty(&wrapper, 0);

    // Clicking position 2 writes that pair's value, 7, into element 0, and the group unchecks the
    // button for the old value.
    group.Buttons().at(2)->click();
    QCOMPARE(choice->ValueLocked(0), 7U);
    QVERIFY(!group.Buttons().at(0)->isChecked());

    // Element 1 already holds 7, so moving the indexer to element 1 checks position 2 without a
    // write.
    indexer.setValue(2);
    QVERIFY(group.Buttons().at(2)->isChecked());
    group.Buttons().at(1)->click();
    QCOMPARE(choice->ValueLocked(1), 6U);
    QCOMPARE(choice->ValueLocked(0), 7U);
}

void KsComboBoxTest::RadioGroupValueWithoutPair()
{
    auto choice = TestProperties::Enum(0x8A, TestProperties::Editable, {{0, "A"}, {1, "B"}}, {1});
    KsKCProperty wrapper(choice.get());
    KsRadioGroup group(false);
    group.SetProperty(&wrapper, 0);
    // A value with no pair leaves every button unchecked, yet a click still writes a proper pair
    // value.
    choice->ForceRawValueLocked(0, 9);
    QVERIFY(!group.Buttons().at(0)->isChecked());
    QVERIFY(!group.Buttons().at(1)->isChecked());
    group.Buttons().at(0)->click();
    QCOMPARE(choice->ValueLocked(0), 0U);
}

void KsComboBoxTest::RadioGroupSecondBindingReplacesTheButtons()
{
    auto first = TestProperties::Enum(0x8B, TestProperties::Editable, {{0, "A"}, {1, "B"}, {2, "C"}}, {0});
    auto second = TestProperties::Enum(0x8C, TestProperties::Editable, {{0, "X"}, {1, "Y"}}, {1});
    KsKCProperty firstWrapper(first.get());
    KsKCProperty secondWrapper(second.get());
    KsRadioGroup group(true);
    group.SetProperty(&firstWrapper, 0);
    group.SetProperty(&secondWrapper, 0);
    // findChildren searches every descendant, so the first binding's three buttons must be gone
    // from the widget tree, not just hidden.
    QCOMPARE(group.findChildren<QRadioButton*>().size(), 2);
    QVERIFY(group.Buttons().at(1)->isChecked());
    // Writes to the first property must not change which button is checked.
    first->SetValueLocked(0, 2); // the first property is no longer followed
    QVERIFY(group.Buttons().at(1)->isChecked());
    group.Buttons().at(0)->click();
    // A click writes only to the second property; the first keeps the 2 it was given.
    QCOMPARE(second->ValueLocked(0), 0U);
    QCOMPARE(first->ValueLocked(0), 2U);
}

QTEST_MAIN(KsComboBoxTest)
#include "KsComboBoxTest.moc"

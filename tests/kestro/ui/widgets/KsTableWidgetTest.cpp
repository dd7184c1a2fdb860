// The property table: float and bit-field columns, slices chosen by the
// indexer, operator edits and refusals, and refreshes that never write.
#include "ui/core/KsKCProperty.h"
#include "ui/widgets/KsTableWidget.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsFloatProperty.h"

#include "errorlog/TxErrorLogForm.h"

#include "ModalAnswerer.h"
#include "SettingsIsolation.h"
#include "TestProperties.h"

#include <QSpinBox>
#include <QTest>

#include <memory>

using KestroTest::TestProperties;

namespace {

// Qt Test suite for KsTableWidget, in which each added property becomes a column. The
// SetSecondDimension rows show the elements or bits of the slice chosen by an optional indexer.
// Float columns show text with the property's two decimals and take edits as text. Bit-field
// columns show check boxes, one bit of the selected element per row. FloatAt and BitsAt read a
// value while holding the guard returned by the property's Lock, and Floats builds float
// properties limited to 0 to 100 so that a larger edit is refused. The tests check where edits
// land, that refused edits are undone and that filling or refreshing cells never writes back.
float FloatAt(const KestroCore::KsFloatProperty& aProperty, size_t aIndex)
{
    auto lock = aProperty.Lock();
    return aProperty.Value(aIndex);
}

// Reads the whole element as 64 bits while the guard returned by Lock is held.
uint64_t BitsAt(const KestroCore::KsBitFieldProperty& aProperty, size_t aIndex)
{
    auto lock = aProperty.Lock();
    return aProperty.ValueT<uint64_t>(aIndex);
}

// A float property whose limits are 0 to 100.
std::unique_ptr<KestroCore::KsFloatProperty> Floats(uint32_t aId, uint32_t aFeatures,
                                                    std::initializer_list<float> aValues)
{
    // Two decimals, as every float column in these tests shows.
    auto property = TestProperties::Float(aId, aFeatures, 2, aValues);
    // SetLimits, unlike the Locked setters, is called under a lock taken here; the guard ends when
    // the function returns.
    auto lock = property->Lock();
    property->SetLimits(0.0f, 100.0f);
    return property;
}

} // namespace

class KsTableWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void BitFieldColumn();
    void IndexerChoosesTheSlice();
    void UncheckingClearsOneBit();
    void RefusedValueShownAndUndone();
    void NonEditableCells();
    void RefusedKinds_data();
    void RefusedKinds();
    void OutsideChangeRefreshesOneColumn();
    void RefreshDoesNotRewriteAFloat();
    void ColumnAddedOnAnotherSlice();

private:
    KestroTest::SettingsIsolation mSettings;
};

// The C locale fixes the decimal point, so texts such as "13.00" compare the same on any machine.
void KsTableWidgetTest::initTestCase()
{
    QLocale::setDefault(QLocale::c());
    TxErrorLogForm::Init();
}

void KsTableWidgetTest::BitFieldColumn()
{
    auto bits = TestProperties::Bits(0x12, TestProperties::Editable, 1, {0x5});
    KsKCProperty wrapper(bits.get());
    wrapper.SetDisplayName(QStringLiteral("Enable"));
    KsTableWidget table;
    // Eight rows for a one-byte element: one row per bit.
    table.SetSecondDimension(8);
    table.AddProperty(&wrapper);
    QCOMPARE(table.columnCount(), 1);
    QCOMPARE(table.horizontalHeaderItem(0)->text(), QStringLiteral("Enable"));
    for (int row = 0; row < 8; ++row) {
        // 0x5 has bits 0 and 2 set, so rows 0 and 2 are checked.
        QCOMPARE(table.item(row, 0)->checkState(), row == 0 || row == 2 ? Qt::Checked : Qt::Unchecked);
        // Bit cells carry only a check state, no text.
        QVERIFY(table.item(row, 0)->text().isEmpty());
        QVERIFY(table.item(row, 0)->flags() & Qt::ItemIsEnabled);
    }
}

void KsTableWidgetTest::IndexerChoosesTheSlice()
{
    // Eight elements and four rows: slice 1 shows elements 0 to 3, and slice 2 shows elements 4 to
    // 7.
    auto first = Floats(0x21, TestProperties::Editable, {0, 1, 2, 3, 4, 5, 6, 7});
    auto second = Floats(0x22, TestProperties::Editable, {10, 11, 12, 13, 14, 15, 16, 17});
    KsKCProperty firstWrapper(first.get());
    KsKCProperty secondWrapper(second.get());
    KsTableWidget table;
    QSpinBox indexer;
    // The indexer starts at its minimum 1, so the first check sees slice 1: row 3 of column 1 is
    // element 3 of the second property, 13.
    indexer.setRange(1, 2);
    table.SetIndexer(&indexer);
    table.SetSecondDimension(4);
    table.AddProperty(&firstWrapper);
    table.AddProperty(&secondWrapper);
    QCOMPARE(table.item(3, 1)->text(), QStringLiteral("13.00"));
    indexer.setValue(2);
    for (int row = 0; row < 4; ++row) {
        // Row r of slice 2 is element 4 + r, so the texts run from 4.00 to 7.00 and from 14.00 to
        // 17.00.
        QCOMPARE(table.item(row, 0)->text(), QString::number(4 + row) + QStringLiteral(".00"));
        QCOMPARE(table.item(row, 1)->text(), QString::number(14 + row) + QStringLiteral(".00"));
    }
    // An edit on slice 2 goes to its element.
    table.item(1, 0)->setText(QStringLiteral("55.5"));
    // Row 1 on slice 2 is element (2 - 1) * 4 + 1 = 5.
    QCOMPARE(FloatAt(*first, 5), 55.5f);
    QCOMPARE(FloatAt(*first, 1), 1.0f);
}

void KsTableWidgetTest::UncheckingClearsOneBit()
{
    // Two one-byte elements; with no indexer, the rows are the bits of element 0.
    auto bits = TestProperties::Bits(0x12, TestProperties::Editable, 1, {0x0F, 0xF0});
    KsKCProperty wrapper(bits.get());
    KsTableWidget table;
    table.SetSecondDimension(8);
    table.AddProperty(&wrapper);
    table.item(0, 0)->setCheckState(Qt::Unchecked);
    // Unchecking row 0 clears bit 0 only: 0x0F becomes 0x0E, and element 1 stays 0xF0.
    QCOMPARE(BitsAt(*bits, 0), uint64_t{0x0E});
    QCOMPARE(BitsAt(*bits, 1), uint64_t{0xF0});
}

void KsTableWidgetTest::RefusedValueShownAndUndone()
{
    auto values = Floats(0x21, TestProperties::Editable, {1, 2});
    KsKCProperty wrapper(values.get());
    KsTableWidget table;
    table.SetSecondDimension(2);
    table.AddProperty(&wrapper);
    KestroTest::ModalAnswerer answerer;
    // One Ok answer is queued for the message box the refusal raises.
    answerer.AnswerMessageBox(QMessageBox::Ok);
    // 500 lies above the limit of 100 that Floats sets.
    table.item(1, 0)->setText(QStringLiteral("500"));
    // The queued answer was used up, and exactly one message box was raised.
    QCOMPARE(answerer.PendingAnswers(), 0);
    QCOMPARE(answerer.SeenModals().size(), 1);
    QCOMPARE(FloatAt(*values, 1), 2.0f);
    // The cell returns to the stored 2.00.
    QCOMPARE(table.item(1, 0)->text(), QStringLiteral("2.00"));
}

void KsTableWidgetTest::NonEditableCells()
{
    auto values = Floats(0x21, TestProperties::ReadOnly, {1});
    auto bits = TestProperties::Bits(0x12, TestProperties::ReadOnly, 1, {0x1});
    KsKCProperty valueWrapper(values.get());
    KsKCProperty bitWrapper(bits.get());
    KsTableWidget table;
    table.SetSecondDimension(1);
    table.AddProperty(&valueWrapper);
    table.AddProperty(&bitWrapper);
    // A read-only float cell has no flags at all, not even enabled, yet it still shows its text.
    QCOMPARE(table.item(0, 0)->flags(), Qt::NoItemFlags);
    // A read-only bit cell keeps only the check box flag and is not enabled.
    QCOMPARE(table.item(0, 1)->flags(), Qt::ItemIsUserCheckable);
    QCOMPARE(table.item(0, 0)->text(), QStringLiteral("1.00"));
}

// Properties that are neither bit fields nor floats are refused with a std::logic_error that names
// the id in lowercase hexadecimal.
void KsTableWidgetTest::RefusedKinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("integer") << "integer" << QStringLiteral("Property 0x2a is not a bitfield nor a float");
    QTest::newRow("text") << "text" << QStringLiteral("Property 0x2b is not a bitfield nor a float");
}

void KsTableWidgetTest::RefusedKinds()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    std::unique_ptr<KestroCore::KsProperty> property;
    if (kind == QLatin1String("integer"))
        property = TestProperties::Integer(0x2A, TestProperties::Editable, 4, true, {1});
    else
        property = TestProperties::Text(0x2B, TestProperties::Editable, 8, "x");
    KsKCProperty wrapper(property.get());
    KsTableWidget table;
    table.SetSecondDimension(1);
    // AddProperty must throw; reaching QFAIL means it did not.
    try {
        table.AddProperty(&wrapper);
        QFAIL("no exception");
    } catch (const std::logic_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
    // The refused property adds no column.
    QCOMPARE(table.columnCount(), 0);
}

void KsTableWidgetTest::OutsideChangeRefreshesOneColumn()
{
    auto first = Floats(0x21, TestProperties::Editable, {1, 2});
    auto second = Floats(0x22, TestProperties::Editable, {3, 4});
    KsKCProperty firstWrapper(first.get());
    KsKCProperty secondWrapper(second.get());
    KsTableWidget table;
    table.SetSecondDimension(2);
    table.AddProperty(&firstWrapper);
    table.AddProperty(&secondWrapper);
    // A stale text in column 0 shows which columns a refresh touches.
    {
        // Blocking the table's signals keeps this text change from being taken as an operator edit
        // and written.
        const QSignalBlocker blocker(&table);
        table.item(0, 0)->setText(QStringLiteral("stale"));
    }
    second->SetValueLocked(1, 9.0f);
    // Column 1 is refreshed while column 0 keeps the stale text, so the refresh touched only the
    // changed property's column.
    QCOMPARE(table.item(1, 1)->text(), QStringLiteral("9.00"));
    QCOMPARE(table.item(0, 0)->text(), QStringLiteral("stale"));
}

void KsTableWidgetTest::RefreshDoesNotRewriteAFloat()
{
    // More digits than the property's two decimals.
    auto values = Floats(0x21, TestProperties::Editable, {1.23456f, 2.0f});
    KsKCProperty wrapper(values.get());
    KsTableWidget table;
    table.SetSecondDimension(2);
    table.AddProperty(&wrapper);
    // Shown cut to two decimals.
    QCOMPARE(table.item(0, 0)->text(), QStringLiteral("1.23"));
    // Changing element 1 refreshes the column; if the shown "1.23" were parsed back, element 0
    // would lose its extra digits.
    values->SetValueLocked(1, 7.0f);
    // Element 0 keeps all its digits.
    QCOMPARE(FloatAt(*values, 0), 1.23456f);
    QCOMPARE(FloatAt(*values, 1), 7.0f);
}

void KsTableWidgetTest::ColumnAddedOnAnotherSlice()
{
    // Six elements in each float property and three bit-field elements, with two rows per slice.
    auto first = Floats(0x21, TestProperties::Editable, {0, 1, 2, 3, 4, 5});
    auto second = Floats(0x22, TestProperties::Editable, {10, 11, 12, 13, 14, 15});
    auto bits = TestProperties::Bits(0x12, TestProperties::Editable, 1, {0x0, 0x0, 0x3});
    KsKCProperty firstWrapper(first.get());
    KsKCProperty secondWrapper(second.get());
    KsKCProperty bitWrapper(bits.get());
    KsTableWidget table;
    QSpinBox indexer;
    indexer.setRange(1, 3);
    table.SetIndexer(&indexer);
    table.SetSecondDimension(2);
    table.AddProperty(&firstWrapper);
    // The next two columns are added while slice 3 is selected.
    indexer.setValue(3);
    table.AddProperty(&secondWrapper);
    table.AddProperty(&bitWrapper);
    // Slice 3 with two rows shows float elements 4 and 5, which hold 14 and 15.
    QCOMPARE(table.item(0, 1)->text(), QStringLiteral("14.00"));
    QCOMPARE(table.item(1, 1)->text(), QStringLiteral("15.00"));
    // For the bit field, slice 3 selects element 2, which holds 0x3; its bits 0 and 1 give two
    // checked rows.
    QCOMPARE(table.item(0, 2)->checkState(), Qt::Checked);
    QCOMPARE(table.item(1, 2)->checkState(), Qt::Checked);
    // Nothing was written by filling the new columns.
    QCOMPARE(FloatAt(*second, 0), 10.0f);
    QCOMPARE(FloatAt(*second, 4), 14.0f);
    QCOMPARE(BitsAt(*bits, 0), uint64_t{0x0});
}

QTEST_MAIN(KsTableWidgetTest)
#include "KsTableWidgetTest.moc"

// Integer and float spin boxes.
#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsUnits.h"
#include "ui/widgets/KsDoubleSpinBox.h"
#include "ui/widgets/KsSpinBox.h"

#include "errorlog/TxErrorLogForm.h"

#include "ErrorLogProbe.h"
#include "ModalAnswerer.h"
#include "SettingsIsolation.h"
#include "TestProperties.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

using KestroTest::TestProperties;

// Qt Test suite for KsSpinBox (integer) and KsDoubleSpinBox (float), each bound to a test property
// through a KsKCProperty wrapper. Each test builds a property with TestProperties, wraps it and
// calls SetProperty(wrapper, 0) on the widget before checking what it shows. The property is then
// changed either from outside, through its Locked setters, or by the operator, through setValue on
// the widget. The integer box works in int, so wider limits and values come out clamped to the int
// range. The float box cuts values to the property's decimals and converts them through the
// display unit. Refused writes raise a message box, answered by a ModalAnswerer, and are counted
// in the error log.
class KsSpinBoxTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void IntegerLimits_data();
    void IntegerLimits();
    void UnsignedValueAboveIntRangeIsNotRewritten();
    void IntegerIndexers();
    void IntegerBuddyAndToolTip();
    void IntegerRefusedWrite();
    void FloatLimits_data();
    void FloatLimits();
    void FloatShownInDisplayUnit();
    void FloatValidate_data();
    void FloatValidate();
    void FloatDisabledWritesNothing();
    void FloatOutsideChangeWritesNothing();
    void FloatRefusedWriteKeepsTheWidgetBound();
    void FloatBuddyFollowsVisibility();

private:
    // Held for the lifetime of the test object, so every test in the suite runs under the same
    // settings isolation.
    KestroTest::SettingsIsolation mSettings;
};

// Runs once before all tests: the error log must exist before tests count entries with
// ErrorLogCount, and the unit system must exist before init calls SetUnit.
void KsSpinBoxTest::initTestCase()
{
    TxErrorLogForm::Init();
    KsUnits::Initialize();
}

void KsSpinBoxTest::init()
{
    // The C locale fixes the decimal point to '.', so expected texts such as "3.28" and the
    // validated inputs do not depend on the machine's locale.
    QLocale::setDefault(QLocale::c());
    // FloatLimits and FloatShownInDisplayUnit switch unit type 1 to choice 2; resetting it before
    // every test keeps that choice from leaking into the next test.
    KsUnits::SetUnit(1, 1);
}

// Each row gives the unit size in bytes, the signedness, the stored limits and the int limits the
// spin box should show; a minimum of -1 means no limits are set. For example, the unsigned 32-bit
// maximum 4294967295 cannot be held by an int and is shown as 2147483647.
void KsSpinBoxTest::IntegerLimits_data()
{
    QTest::addColumn<uint>("unitSize");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<qint64>("minimum");
    QTest::addColumn<qint64>("maximum");
    QTest::addColumn<int>("shownMinimum");
    QTest::addColumn<int>("shownMaximum");

    QTest::newRow("unsigned 32 bits") << 4U << false << qint64(0) << qint64(4294967295LL) << 0 << 2147483647;
    QTest::newRow("-10..10 exact") << 4U << true << qint64(-10) << qint64(10) << -10 << 10;
    // -2147483647 - 1 yields the int minimum; the literal 2147483648 does not fit an int, so
    // writing -2147483648 would not give an int.
    QTest::newRow("signed 64 bits") << 8U << true << qint64(std::numeric_limits<int64_t>::min())
                                    << qint64(std::numeric_limits<int64_t>::max()) << -2147483647 - 1 << 2147483647;
    QTest::newRow("unsigned 64 bits full range") << 8U << false << qint64(-1) << qint64(-1) << 0 << 2147483647;
}

void KsSpinBoxTest::IntegerLimits()
{
    QFETCH(uint, unitSize);
    QFETCH(bool, isSigned);
    QFETCH(qint64, minimum);
    QFETCH(qint64, maximum);
    QFETCH(int, shownMinimum);
    QFETCH(int, shownMaximum);

    // One element valued 0; only the limits matter here, not the value.
    auto integer = TestProperties::Integer(0x60, TestProperties::Editable, unitSize, isSigned, {0});
    if (minimum != -1) {
        integer->SetLimitsLocked(minimum, maximum); // -1: the unit size's own full range
    }
    KsKCProperty wrapper(integer.get());
    KsSpinBox spin;
    spin.SetProperty(&wrapper, 0);
    // QSpinBox keeps its limits as int, so the 64-bit rows can only come out clamped to the int
    // range.
    QCOMPARE(spin.minimum(), shownMinimum);
    QCOMPARE(spin.maximum(), shownMaximum);
}

// Narrowed by clamping, never wrapped, and showing a value never writes it.
void KsSpinBoxTest::UnsignedValueAboveIntRangeIsNotRewritten()
{
    // 3000000000 fits a 4-byte unsigned element but lies above the int maximum 2147483647.
    auto integer = TestProperties::Integer(0x61, TestProperties::Editable, 4, false, {3000000000LL});
    KsKCProperty wrapper(integer.get());
    // Counts the wrapper's notifications; after the one outside change below, exactly one is
    // expected.
    QSignalSpy writes(wrapper.GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK);
    KsSpinBox spin;
    spin.SetProperty(&wrapper, 0);
    // Clamped rather than wrapped: a 32-bit wrap of 3000000000 would give -1294967296.
    QCOMPARE(spin.value(), 2147483647);
    // The stored value is untouched, so showing the clamped number did not write it back.
    QCOMPARE(integer->ValueTLocked<uint64_t>(0), 3000000000ULL);

    integer->SetValueLocked(0, 3500000000LL); // the sensor's change
    QCOMPARE(spin.value(), 2147483647);
    QCOMPARE(integer->ValueTLocked<uint64_t>(0), 3500000000ULL);
    QCOMPARE(writes.count(), 1);

    spin.setValue(5); // the operator's
    // Only the operator's edit reaches the property.
    QCOMPARE(integer->ValueTLocked<uint64_t>(0), 5ULL);
}

void KsSpinBoxTest::IntegerIndexers()
{
    // Three 2-byte signed elements, 10, 20 and 30, shared by both widgets below through one
    // wrapper.
    auto integer = TestProperties::Integer(0x62, TestProperties::Editable, 2, true, {10, 20, 30});
    KsKCProperty wrapper(integer.get());
    QSpinBox counter;
    // The spin box indexer counts from 1 while the combo box index counts from 0: counter value 3
    // selects element 2, and row index 1 selects element 1, as the comparisons below show.
    counter.setRange(1, 3);
    QComboBox rows;
    rows.addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});

    KsSpinBox bySpin;
    bySpin.SetIndexer(&counter);
    bySpin.SetProperty(&wrapper, 0);
    KsSpinBox byRow;
    byRow.SetIndexer(&rows);
    byRow.SetProperty(&wrapper, 0);

    counter.setValue(3);
    rows.setCurrentIndex(1);
    QCOMPARE(bySpin.value(), 30);
    QCOMPARE(byRow.value(), 20);
    bySpin.setValue(33);
    // The edit lands on element 2, the one the counter selects, and leaves element 0 alone.
    QCOMPARE(integer->ValueLocked(2), 33);
    QCOMPARE(integer->ValueLocked(0), 10);
}

void KsSpinBoxTest::IntegerBuddyAndToolTip()
{
    auto integer = TestProperties::Integer(0x63, TestProperties::Editable, 2, true, {10});
    KsKCProperty wrapper(integer.get());
    // The display name becomes the buddy label's text.
    wrapper.SetDisplayName(QStringLiteral("Gain"));
    QWidget page;
    auto* grid = new QGridLayout(&page);
    auto* spin = new KsSpinBox();
    spin->SetProperty(&wrapper, 0);
    // The spin box goes to row 0, column 1, with its buddy at column 0 to its left; the last
    // argument becomes the buddy's indent.
    spin->SetLayout(grid, 0, 1, 4);
    QLabel* buddy = spin->GetBuddy();
    QVERIFY(buddy != nullptr);
    QCOMPARE(buddy->text(), QStringLiteral("Gain"));
    QCOMPARE(buddy->indent(), 4);
    // Enabled because the property is editable; a read-only property gives a disabled buddy, as
    // FloatBuddyFollowsVisibility shows.
    QVERIFY(buddy->isEnabled());
    QCOMPARE(grid->itemAtPosition(0, 0)->widget(), buddy);
    QCOMPARE(grid->itemAtPosition(0, 1)->widget(), spin);
    // A widget only reports isVisible once its window is shown, so the page must be shown before
    // the check.
    page.show();
    QVERIFY(buddy->isVisible());
    spin->hide();
    QVERIFY(!buddy->isVisible());
    // The tool tip set on the spin box is copied to its buddy.
    spin->setToolTip(QStringLiteral("dB"));
    QCOMPARE(buddy->toolTip(), QStringLiteral("dB"));
    QCOMPARE(spin->toolTip(), QStringLiteral("dB"));

    KsKCProperty unnamed(integer.get());
    // An empty display name leaves the widget without a buddy.
    unnamed.SetDisplayName(QString());
    auto* bare = new KsSpinBox();
    bare->SetProperty(&unnamed, 0);
    bare->SetLayout(grid, 1, 1, 0);
    QCOMPARE(bare->GetBuddy(), nullptr);
}

void KsSpinBoxTest::IntegerRefusedWrite()
{
    auto integer = TestProperties::Integer(0x64, TestProperties::Editable, 4, true, {1});
    KsKCProperty wrapper(integer.get());
    KsSpinBox spin;
    spin.SetProperty(&wrapper, 0);
    // Removing the features after binding leaves the widget enabled, so the write below is
    // attempted and then refused.
    integer->SetFeatures(0);

    KestroTest::ModalAnswerer answerer;
    // One Ok answer is queued so that the message box raised by the refusal does not block the
    // test.
    answerer.AnswerMessageBox(QMessageBox::Ok);
    spin.setValue(2);
    QCOMPARE(answerer.SeenModals().size(), 1);
    // The widget falls back to the stored value 1.
    QCOMPARE(spin.value(), 1);
    // The refusal is logged once, with the id in hexadecimal.
    QCOMPARE(KestroTest::ErrorLogCount(QStringLiteral("Property is not editable. Id: 0x64")), 1);
}

// Shown limits are cut toward zero at two decimals rather than rounded: 99.999 becomes 99.99, not
// 100.00, and -0.019 becomes -0.01, not -0.02. Unit choice 2 turns 10 metres into 32.808 feet, cut
// to 32.80. 3.0e9 passes unclamped because the double spin box is not held to the int range.
void KsSpinBoxTest::FloatLimits_data()
{
    QTest::addColumn<float>("minimum");
    QTest::addColumn<float>("maximum");
    QTest::addColumn<int>("unit");
    QTest::addColumn<double>("shownMinimum");
    QTest::addColumn<double>("shownMaximum");

    QTest::newRow("cut, not rounded") << 0.0f << 99.999f << 1 << 0.0 << 99.99;
    QTest::newRow("negative cut toward zero") << -0.019f << 12.3456f << 1 << -0.01 << 12.34;
    QTest::newRow("metres shown in feet") << 0.0f << 10.0f << 2 << 0.0 << 32.80;
    QTest::newRow("beyond the 32-bit range") << 0.0f << 3.0e9f << 1 << 0.0 << 3.0e9;
}

void KsSpinBoxTest::FloatLimits()
{
    QFETCH(float, minimum);
    QFETCH(float, maximum);
    QFETCH(int, unit);
    QFETCH(double, shownMinimum);
    QFETCH(double, shownMaximum);

    // Set before SetProperty so that the limits are converted when the property is bound.
    KsUnits::SetUnit(1, unit);
    auto value = TestProperties::Float(0x70, TestProperties::Editable, 2, {0.0f});
    value->SetLimitsLocked(minimum, maximum);
    KsKCProperty wrapper(value.get());
    wrapper.SetUnitType(1);
    KsDoubleSpinBox spin;
    // The five decimals set here are replaced by the property's two, so binding takes the decimals
    // from the property.
    spin.setDecimals(5);
    spin.SetProperty(&wrapper, 0);
    QCOMPARE(spin.decimals(), 2);
    QCOMPARE(spin.minimum(), shownMinimum);
    QCOMPARE(spin.maximum(), shownMaximum);
}

void KsSpinBoxTest::FloatShownInDisplayUnit()
{
    // Unit choice 2, which shows unit type 1 in feet, as FloatLimits shows.
    KsUnits::SetUnit(1, 2);
    auto value = TestProperties::Float(0x71, TestProperties::Editable, 2, {1.0f});
    KsKCProperty wrapper(value.get());
    wrapper.SetUnitType(1);
    KsDoubleSpinBox spin;
    spin.SetProperty(&wrapper, 0);
    // 1.0 metre is 3.2808 feet, shown as "3.28".
    QCOMPARE(spin.text(), QStringLiteral("3.28"));

    spin.setValue(6.56); // feet typed by the operator, metres stored
    // 6.56 feet divided by 3.28084 is about 1.9995 metres, within 0.001 of 2.
    QVERIFY(qAbs(value->ValueLocked(0) - 2.0f) < 0.001f);
    QCOMPARE(spin.value(), 6.56); // the typed value stays until the next refresh
}

// Each row gives an input, the cursor position, the expected validator state and the text
// afterwards. With two decimals, the text is cut after the second decimal wherever the cursor is.
// In "1.253" the 5 typed after the 2 is kept and the trailing 3 is dropped, while in "1.235" the 5
// typed at the end is the one dropped.
void KsSpinBoxTest::FloatValidate_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("output");

    QTest::newRow("5 typed after the 2") << "1.253" << 4 << int(QValidator::Acceptable) << "1.25";
    QTest::newRow("5 typed at the end") << "1.235" << 5 << int(QValidator::Acceptable) << "1.23";
    QTest::newRow("acceptable unchanged") << "1.23" << 4 << int(QValidator::Acceptable) << "1.23";
    QTest::newRow("intermediate unchanged") << "" << 0 << int(QValidator::Intermediate) << "";
    // A letter before the number makes the input Invalid, and invalid text is left as typed.
    QTest::newRow("invalid before the point") << "x1.23" << 1 << int(QValidator::Invalid) << "x1.23";
}

void KsSpinBoxTest::FloatValidate()
{
    QFETCH(QString, input);
    QFETCH(int, position);
    QFETCH(int, state);
    QFETCH(QString, output);

    auto value = TestProperties::Float(0x72, TestProperties::Editable, 2, {1.23f});
    // Limits of 0 to 100 keep every cut value in range, so the state depends on the text alone.
    value->SetLimitsLocked(0.0f, 100.0f);
    KsKCProperty wrapper(value.get());
    KsDoubleSpinBox spin;
    spin.SetProperty(&wrapper, 0);
    QCOMPARE(static_cast<int>(spin.validate(input, position)), state);
    QCOMPARE(input, output);
    // After the text is shortened, the cursor must still lie inside it; for example, position 5 in
    // "1.235" when the text is cut to four characters.
    QVERIFY(position <= input.size());
}

void KsSpinBoxTest::FloatDisabledWritesNothing()
{
    // A read-only property leaves the spin box disabled.
    auto value = TestProperties::Float(0x73, TestProperties::ReadOnly, 2, {1.0f});
    KsKCProperty wrapper(value.get());
    KsDoubleSpinBox spin;
    spin.SetProperty(&wrapper, 0);
    QVERIFY(!spin.isEnabled());
    // No answer is queued, so any message box would show up in SeenModals.
    KestroTest::ModalAnswerer answerer;
    spin.setValue(5.0);
    // A programmatic setValue on the disabled box neither writes nor raises a message box.
    QCOMPARE(value->ValueLocked(0), 1.0f);
    QCOMPARE(answerer.SeenModals().size(), 0);
}

void KsSpinBoxTest::FloatOutsideChangeWritesNothing()
{
    // The spy is attached after binding, so only the change below is counted.
    auto value = TestProperties::Float(0x74, TestProperties::Editable, 1, {1.0f});
    KsKCProperty wrapper(value.get());
    KsDoubleSpinBox spin;
    spin.SetProperty(&wrapper, 0);
    QSignalSpy writes(wrapper.GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK);
    value->SetValueLocked(0, 4.5f);
    // The outside change is shown and gives exactly one notification.
    QCOMPARE(spin.value(), 4.5);
    QCOMPARE(writes.count(), 1);
    value->SetLimitsLocked(0.0f, 2.0f); // moves the element to 2.0 and narrows the spin box
    QCOMPARE(spin.maximum(), 2.0);
    // The widget follows the property to the clamped value 2.0 as well as to the narrower maximum.
    QCOMPARE(spin.value(), 2.0);
    QCOMPARE(value->ValueLocked(0), 2.0f);
}

// A refused write is reported; the connections taken down for the write come
// back, so the spin box still writes and follows the property afterwards.
void KsSpinBoxTest::FloatRefusedWriteKeepsTheWidgetBound()
{
    auto value = TestProperties::Float(0x75, TestProperties::Editable, 1, {1.0f});
    KsKCProperty wrapper(value.get());
    KsDoubleSpinBox spin;
    spin.SetProperty(&wrapper, 0);
    // Editability is removed after binding, as in IntegerRefusedWrite.
    value->SetFeatures(0);

    KestroTest::ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Ok);
    spin.setValue(3.0);
    QCOMPARE(answerer.SeenModals().size(), 1);
    QCOMPARE(KestroTest::ErrorLogCount(QStringLiteral("Property is not editable. Id: 0x75")), 1);
    // The refused value is undone in the widget.
    QCOMPARE(spin.value(), 1.0);

    // The widget follows this outside change, so the property-to-widget connection is back after
    // the refusal.
    value->ForceValueLocked(0, 1.5f);
    QCOMPARE(spin.value(), 1.5);
    // Editable again: the operator's write now reaches the property, so the widget-to-property
    // connection is back too.
    value->SetFeatures(TestProperties::Editable);
    spin.setValue(2.5);
    QCOMPARE(value->ValueLocked(0), 2.5f);
}

void KsSpinBoxTest::FloatBuddyFollowsVisibility()
{
    // Read-only, so the buddy is created disabled.
    auto value = TestProperties::Float(0x76, TestProperties::ReadOnly, 1, {1.0f});
    KsKCProperty wrapper(value.get());
    wrapper.SetDisplayName(QStringLiteral("Offset"));
    QWidget page;
    auto* grid = new QGridLayout(&page);
    auto* spin = new KsDoubleSpinBox();
    spin->SetProperty(&wrapper, 0);
    // No indent argument is given; the buddy lands at row 3, column 1, one column left of the spin
    // box.
    spin->SetLayout(grid, 3, 2);
    QLabel* buddy = spin->GetBuddy();
    QVERIFY(buddy != nullptr);
    QVERIFY(!buddy->isEnabled());
    QCOMPARE(grid->itemAtPosition(3, 1)->widget(), buddy);
    // Shown first so that isVisible can report the buddy as visible.
    page.show();
    QVERIFY(buddy->isVisible());
    spin->hide();
    QVERIFY(!buddy->isVisible());
}

QTEST_MAIN(KsSpinBoxTest)
#include "KsSpinBoxTest.moc"

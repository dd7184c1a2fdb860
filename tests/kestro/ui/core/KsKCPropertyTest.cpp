/*
 * Tests KsKCProperty, the wrapper that turns a KestroCore::KsProperty into display text, validity
 * checks, typed views and change signals. It also tests the colour rule
 * KsColorConditionOutBoundPourcentage. Each case builds a property with TestProperties, wraps it,
 * and sets a display name, format, per-index names and unit type. It then checks the result of
 * FormattedValue or IsValidValue, or the error that is thrown. KsUnits holds the current unit for
 * each unit type as shared global state, so init resets it before every case.
 */
#include "ui/core/KsColorConditionOutBoundPourcentage.h"
#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsUnits.h"

#include "SettingsIsolation.h"
#include "TestProperties.h"
#include "ThrownText.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <stdexcept>

using KestroTest::TestProperties;

using KestroTest::ThrownText;

class KsKCPropertyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void FormattedValue_data();
    void FormattedValue();
    void FormattedValueFollowsTheUnit();
    void InvalidRawValue();
    void IsValidValuePerUnitSize_data();
    void IsValidValuePerUnitSize();
    void IsValidValueRefusesOddSizes();
    void ReadOnlyWrapper();
    void NullPropertyIsRefused();
    void TypedViews();
    void BridgesFollowTheProperty();
    void ColorRule_data();
    void ColorRule();

private:
    KestroTest::SettingsIsolation mSettings;
};

void KsKCPropertyTest::initTestCase()
{
    // KsUnits is set up once, before any wrapper formats a value with a unit.
    KsUnits::Initialize();
}

void KsKCPropertyTest::init()
{
    // The C locale keeps the decimal point as '.', so the expected strings do not depend on the
    // machine's locale. Unit type 1 goes back to unit 1 (metres), because FormattedValue and
    // FormattedValueFollowsTheUnit switch it to feet.
    QLocale::setDefault(QLocale::c());
    KsUnits::SetUnit(1, 1);
}

// Elements 1.0, 2.5 and 3.0 of a float property with 2 decimals, displayed as
// "Range", or a property of another kind.
void KsKCPropertyTest::FormattedValue_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("indexedNames");
    QTest::addColumn<int>("unitType");
    QTest::addColumn<int>("unit");
    QTest::addColumn<quint64>("index");
    QTest::addColumn<bool>("withName");
    QTest::addColumn<QString>("expected");

    const QStringList none;
    const QStringList names {QStringLiteral("A"), QStringLiteral("Long")};
    // %n is replaced by the display name "Range" and %v by element 1, which is 2.5 formatted with
    // 2 decimals.
    QTest::newRow("name and value") << "float" << "%n %v" << none << 0 << 1 << quint64(1) << true << "Range 2.50";
    QTest::newRow("without name") << "float" << "%n %v" << none << 0 << 1 << quint64(1) << false << "2.50";
    QTest::newRow("metres") << "float" << "%v %u" << none << 1 << 1 << quint64(0) << true << "1.00 m";
    // 1.00 m converts to 3.2808 ft, which is shown with 2 decimals as 3.28.
    QTest::newRow("feet") << "float" << "%v %u" << none << 1 << 2 << quint64(0) << true << "3.28 ft";
    // When withName is false, %n and the space after it are dropped, and the literal " Hz" stays.
    QTest::newRow("Hz without name") << "float" << "%n %v Hz" << none << 0 << 1 << quint64(0) << false << "1.00 Hz";
    // When per-index names are given, each name is padded to the longest one. "A" is padded to the
    // width of "Long" (four characters), then a tab and a space come before the value.
    QTest::newRow("short per-index name padded") << "float" << "%n %v" << names << 0 << 1 << quint64(0) << true
                                                 << "A   \t 1.00";
    QTest::newRow("long per-index name") << "float" << "%n %v" << names << 0 << 1 << quint64(1) << true
                                         << "Long\t 2.50";
    // Index 2 has no per-index name, so the display name is used. The tab separator is still used
    // because a list of names exists.
    QTest::newRow("display name past the per-index names")
        << "float" << "%n %v" << names << 0 << 1 << quint64(2) << true << "Range\t 3.00";
    // The property has three elements, so index 3 is past the end and shows "--" instead of a
    // value.
    QTest::newRow("index equal to the count") << "float" << "%n %v" << none << 0 << 1 << quint64(3) << true
                                              << "Range --";
    // A very large index also gives "--" and does not read outside the storage.
    QTest::newRow("far index") << "float" << "%v" << none << 1 << 2 << quint64(1000000) << true << "--";
    // Integers are printed exactly, with no decimals, when unit type 0 applies no conversion.
    QTest::newRow("integer exact without unit") << "int" << "%v" << none << 0 << 1 << quint64(0) << true
                                                << "123456789";
    // Passing false for signedness makes the 4-byte value 3000000000 print as unsigned instead of
    // turning negative.
    QTest::newRow("unsigned above int range") << "uint" << "%v" << none << 0 << 1 << quint64(0) << true
                                              << "3000000000";
    // Element 1 is the integer 10. In feet it becomes 32.8, and the fraction is cut off to give
    // "32".
    QTest::newRow("integer in feet truncated") << "int" << "%v %u" << none << 1 << 2 << quint64(1) << true
                                               << "32 ft";
    QTest::newRow("text") << "text" << "%n: %v" << none << 0 << 1 << quint64(0) << true << "Range: abc";
    // An enum shows the text paired with its stored value, so value 1 shows as "On".
    QTest::newRow("enum pair text") << "enum" << "%v" << none << 0 << 1 << quint64(0) << true << "On";
}

void KsKCPropertyTest::FormattedValue()
{
    QFETCH(QString, kind);
    QFETCH(QString, format);
    QFETCH(QStringList, indexedNames);
    QFETCH(int, unitType);
    QFETCH(int, unit);
    QFETCH(quint64, index);
    QFETCH(bool, withName);
    QFETCH(QString, expected);

    std::unique_ptr<KestroCore::KsProperty> property;
    if (kind == QLatin1String("float")) {
        property = TestProperties::Float(0x100, TestProperties::Editable, 2, {1.0f, 2.5f, 3.0f});
    } else if (kind == QLatin1String("int")) {
        property = TestProperties::Integer(0x100, TestProperties::Editable, 4, true, {123456789, 10});
    } else if (kind == QLatin1String("uint")) {
        property = TestProperties::Integer(0x100, TestProperties::Editable, 4, false, {3000000000LL});
    } else if (kind == QLatin1String("text")) {
        property = TestProperties::Text(0x100, TestProperties::Editable, 8, "abc");
    } else {
        property = TestProperties::Enum(0x100, TestProperties::Editable, {{0, "Off"}, {1, "On"}}, {1});
    }
    KsUnits::SetUnit(1, unit);
    // The unit is set before the wrapper is built. FormattedValueFollowsTheUnit checks that the
    // unit is read again on every call.
    KsKCProperty wrapper(property.get());
    wrapper.SetDisplayName(QStringLiteral("Range"));
    wrapper.SetDisplayFormat(format);
    wrapper.SetDisplayIndexedDisplayName(indexedNames);
    wrapper.SetUnitType(unitType);

    QCOMPARE(wrapper.FormattedValue(index, withName), expected);
}

void KsKCPropertyTest::FormattedValueFollowsTheUnit()
{
    auto property = TestProperties::Float(0x200000, TestProperties::Editable, 2, {1.0f});
    KsKCProperty wrapper(property.get());
    wrapper.SetDisplayFormat(QStringLiteral("%v %u"));
    wrapper.SetUnitType(1);
    QCOMPARE(wrapper.FormattedValue(0, true), QStringLiteral("1.00 m"));
    // The wrapper is not rebuilt here. The next FormattedValue call already uses feet, which shows
    // the unit is looked up each time.
    KsUnits::SetUnit(1, 2);
    QCOMPARE(wrapper.FormattedValue(0, true), QStringLiteral("3.28 ft"));
}

void KsKCPropertyTest::InvalidRawValue()
{
    auto property = TestProperties::Integer(0x42, TestProperties::Editable, 2, false, {5, 0xFFFF});
    KsKCProperty wrapper(property.get());
    wrapper.SetDisplayFormat(QStringLiteral("%v"));
    QVERIFY(wrapper.IsValidValue(0));
    QVERIFY(wrapper.IsValidValue(1));
    // Until an invalid raw value is set, 0xFFFF is an ordinary value and prints as 65535.
    QCOMPARE(wrapper.FormattedValue(1, true), QStringLiteral("65535"));

    // Once set, elements whose raw bits equal 0xFFFF count as invalid and are shown as "--".
    wrapper.SetInvalidRawValue(0xFFFF);
    QVERIFY(wrapper.IsValidValue(0));
    QVERIFY(!wrapper.IsValidValue(1));
    QCOMPARE(wrapper.FormattedValue(0, true), QStringLiteral("5"));
    QCOMPARE(wrapper.FormattedValue(1, true), QStringLiteral("--"));
    // Past the storage: no value, nothing read beyond it.
    QVERIFY(!wrapper.IsValidValue(2));
    QVERIFY(!wrapper.IsValidValue(~0ULL));
}

void KsKCPropertyTest::IsValidValuePerUnitSize_data()
{
    QTest::addColumn<uint>("unitSize");
    QTest::addColumn<quint64>("invalid");
    QTest::addColumn<qint64>("other");

    QTest::newRow("1 byte") << 1U << quint64(0xFF) << qint64(0x7F);
    QTest::newRow("2 bytes") << 2U << quint64(0xFFFF) << qint64(0xFF);
    QTest::newRow("4 bytes") << 4U << quint64(0xFFFFFFFF) << qint64(0xFFFF);
    // The 8-byte row uses 0x7FFFFFFFFFFFFFFF because that value still fits in the int64_t element
    // list the property is built from.
    QTest::newRow("8 bytes") << 8U << quint64(0x7FFFFFFFFFFFFFFF) << qint64(0xFFFFFFFF);
}

void KsKCPropertyTest::IsValidValuePerUnitSize()
{
    QFETCH(uint, unitSize);
    QFETCH(quint64, invalid);
    QFETCH(qint64, other);

    // Element 0 holds the invalid raw value and element 1 holds a different value. This shows the
    // comparison uses the element's own byte size.
    auto property = TestProperties::Integer(0x42, TestProperties::Editable, unitSize, false,
                                            {static_cast<int64_t>(invalid), other});
    KsKCProperty wrapper(property.get());
    wrapper.SetInvalidRawValue(invalid);
    QVERIFY(!wrapper.IsValidValue(0));
    QVERIFY(wrapper.IsValidValue(1));
}

void KsKCPropertyTest::IsValidValueRefusesOddSizes()
{
    // An element size of 3 is not 1, 2, 4 or 8.
    auto property = TestProperties::Text(0x43, TestProperties::Editable, 3, "ab");
    KsKCProperty wrapper(property.get());
    // With no invalid raw value set, IsValidValue accepts this element. The size check only
    // applies after SetInvalidRawValue.
    QVERIFY(wrapper.IsValidValue(0));
    wrapper.SetInvalidRawValue(0);
    QCOMPARE(ThrownText<std::invalid_argument>([&] { wrapper.IsValidValue(0); }),
             QStringLiteral("Property has an invalid size to check validity"));
}

void KsKCPropertyTest::ReadOnlyWrapper()
{
    auto property = TestProperties::Float(0x1234, TestProperties::Editable, 1, {2.0f});
    const KestroCore::KsProperty* constProperty = property.get();
    // A wrapper built from a const pointer gives read access but refuses mutable access.
    KsKCProperty wrapper(constProperty);
    wrapper.SetDisplayName(QStringLiteral("Gain"));
    // The error message names the display name and the id in decimal: 0x1234 is 4660.
    QCOMPARE(ThrownText<std::logic_error>([&] { wrapper.GetSDKProperty(); }),
             QStringLiteral("Property Gain (4660) is not modifiable"));
    QCOMPARE(wrapper.GetSDKConstProperty(), constProperty);
    // This property has 1 decimal, so 2.0 is shown as "2.0". The default format puts the name
    // before the value.
    QCOMPARE(wrapper.FormattedValue(0, true), QStringLiteral("Gain 2.0"));
}

void KsKCPropertyTest::NullPropertyIsRefused()
{
    // Both constructors, the mutable one and the const one, throw runtime_error for a null
    // property.
    QCOMPARE(ThrownText<std::runtime_error>([] { KsKCProperty wrapper(static_cast<KestroCore::KsProperty*>(nullptr)); }),
             QStringLiteral("Invalid property"));
    QCOMPARE(ThrownText<std::runtime_error>(
                 [] { KsKCProperty wrapper(static_cast<const KestroCore::KsProperty*>(nullptr)); }),
             QStringLiteral("Invalid property"));
}

void KsKCPropertyTest::TypedViews()
{
    auto property = TestProperties::Float(0x10, TestProperties::Editable, 1, {2.0f});
    KsKCProperty modifiable(property.get());
    // The typed view for the property's own kind returns the same object. The views for other
    // kinds return nullptr.
    QCOMPARE(modifiable.GetSDKFloatProperty(), property.get());
    QCOMPARE(modifiable.GetSDKBoolProperty(), nullptr);
    QCOMPARE(modifiable.GetSDKEnumProperty(), nullptr);

    const KsKCProperty readOnly(static_cast<const KestroCore::KsProperty*>(property.get()));
    // Through a const wrapper the float view is available as read-only.
    QCOMPARE(readOnly.GetSDKFloatProperty(), property.get());
    KsKCProperty readOnlyMutable(static_cast<const KestroCore::KsProperty*>(property.get()));
    // A non-const wrapper that was built from a const property returns nullptr from the mutable
    // float view.
    QCOMPARE(readOnlyMutable.GetSDKFloatProperty(), nullptr);

    // KsKCProperty is a QObject type, so qobject_cast finds it from a plain QObject pointer.
    QVERIFY(qobject_cast<KsKCProperty*>(static_cast<QObject*>(&modifiable)) != nullptr);
}

void KsKCPropertyTest::BridgesFollowTheProperty()
{
    auto property = TestProperties::Float(0x10, TestProperties::Editable, 1, {2.0f});
    KsKCProperty wrapper(property.get());
    QSignalSpy values(wrapper.GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK);
    QSignalSpy limits(wrapper.GetSDKCallbackLimitsChanged(), &KsSDKToKCCallback::SignalFromSDK);

    // A value change fires only the value bridge. A limits change fires only the limits bridge.
    property->SetValueLocked(0, 3.0f);
    QCOMPARE(values.count(), 1);
    QCOMPARE(limits.count(), 0);
    property->SetLimitsLocked(0.0f, 10.0f);
    QCOMPARE(limits.count(), 1);
    // The bridge is a child of the wrapper, so Qt deletes it together with the wrapper.
    QCOMPARE(wrapper.GetSDKCallbackValueChanged()->parent(), &wrapper);
}

void KsKCPropertyTest::ColorRule_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("color");

    // Reference 10.0 with a fraction of 0.1 gives bounds of 9.0 and 11.0. Values on a bound, or
    // between the bounds, get colour index 2, and values outside get 7.
    QTest::newRow("11.0 on the bound") << 11.0 << 2;
    QTest::newRow("11.5 above") << 11.5 << 7;
    QTest::newRow("8.5 below") << 8.5 << 7;
    QTest::newRow("9.0 on the bound") << 9.0 << 2;
    QTest::newRow("reference") << 10.0 << 2;
}

void KsKCPropertyTest::ColorRule()
{
    QFETCH(double, value);
    QFETCH(int, color);

    auto reference = TestProperties::Float(0x300, TestProperties::Editable, 1, {10.0f});
    KsColorConditionOutBoundPourcentage rule(reference.get(), 0.1, Qt::red);
    QCOMPARE(rule.GetReferenceValue(), 10.0);
    QCOMPARE(rule.GetColorIndex(value), color);
}

QTEST_MAIN(KsKCPropertyTest)
#include "KsKCPropertyTest.moc"

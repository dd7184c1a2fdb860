/*
 * Tests the KsUnits singleton: which units it picks at start from the default locale and stored
 * settings, conversion both ways, text formatting with short unit names, the Changed signal,
 * rejection of bad types and units, and the preferences dialog that edits the units. Each test
 * function is preceded by init, which clears QSettings, sets a British English locale and calls
 * Restart, so the singleton and its static unit table start over. Types and units are numbers
 * here; for example, type 1 unit 2 is feet and type 2 unit 3 is Kelvin.
 */
#include "ui/core/KsUnits.h"

#include "dialogs/TxPreferencesDialog.h"

#include "SettingsIsolation.h"

#include <QDialogButtonBox>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

class KsUnitsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void DefaultsFollowLocaleAndSettings_data();
    void DefaultsFollowLocaleAndSettings();
    void Conversions_data();
    void Conversions();
    void Format_data();
    void Format();
    void SetUnitSignalsOnlyChanges();
    void InvalidUnits();
    void PreferencesPage();

private:
    // A fresh singleton, as at the library's load.
    static void Restart();
    static QRadioButton* Button(TxPreferencesDialog& aDialog, const QString& aText);
    static void Close(TxPreferencesDialog& aDialog, QDialogButtonBox::StandardButton aButton);

    // As a member it lives as long as the test object, so it spans every test function.
    KestroTest::SettingsIsolation mSettings;
};

void KsUnitsTest::initTestCase()
{
    // Runs once, before the first test function and its init.
    TxPreferencesDialog::Initialize();
}

void KsUnitsTest::init()
{
    QSettings().clear();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    // Restart must follow the locale and settings changes, since the defaults are chosen from both
    // when the singleton starts.
    Restart();
}

void KsUnitsTest::Restart()
{
    // Zeroing every entry of sUnits before Initialize means no unit left by an earlier test can
    // survive into the next one.
    KsUnits::sSingleton.reset();
    for (int& unit : KsUnits::sUnits) {
        unit = 0;
    }
    KsUnits::Initialize();
}

void KsUnitsTest::DefaultsFollowLocaleAndSettings_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("distanceSetting");
    QTest::addColumn<int>("temperatureSetting");
    // A setting of 0 leaves its key unwritten, so the locale decides; the row "distance set only"
    // shows that a stored distance of 2 also moves speed to MPH, while temperature still follows
    // the French locale.
    QTest::addColumn<QStringList>("names"); // short names of types 1 to 4

    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale france(QLocale::French, QLocale::France);
    QTest::newRow("United States") << us << 0 << 0 << QStringList {"ft", "°F", "MPH", "deg"};
    QTest::newRow("elsewhere") << france << 0 << 0 << QStringList {"m", "°C", "km/h", "deg"};
    QTest::newRow("settings win") << us << 1 << 3 << QStringList {"m", "K", "km/h", "deg"};
    QTest::newRow("distance set only") << france << 2 << 0 << QStringList {"ft", "°C", "MPH", "deg"};
}

void KsUnitsTest::DefaultsFollowLocaleAndSettings()
{
    QFETCH(QLocale, locale);
    QFETCH(int, distanceSetting);
    QFETCH(int, temperatureSetting);
    QFETCH(QStringList, names);

    QLocale::setDefault(locale);
    QSettings settings;
    if (distanceSetting != 0) {
        settings.setValue(QStringLiteral("Units/DistanceUnit"), distanceSetting);
    }
    if (temperatureSetting != 0) {
        settings.setValue(QStringLiteral("Units/TemperatureUnit"), temperatureSetting);
    }
    // sync writes the values out before Restart reads them.
    settings.sync();
    Restart();

    for (int type = 1; type <= 4; ++type) {
        QCOMPARE(KsUnits::ShortName(type), names[type - 1]);
    }
    // Angles ignore locale and settings: type 4 is unit 2, degrees, in every row.
    QCOMPARE(KsUnits::CurrentUnit(4), 2);
}

void KsUnitsTest::Conversions_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("unit");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("shown");
    QTest::addColumn<QString>("longName");

    QTest::newRow("m") << 1 << 1 << 12.5 << 12.5 << "meters";
    // Shown is the stored value in the chosen unit: 10 m times about 3.28084 gives 32.808399 ft,
    // and 100 °C plus 273 gives 373 K.
    QTest::newRow("ft") << 1 << 2 << 10.0 << 32.808399 << "feet";
    QTest::newRow("°C") << 2 << 1 << 100.0 << 100.0 << "Celsius";
    QTest::newRow("°F") << 2 << 2 << 100.0 << 212.0 << "Fahrenheit";
    QTest::newRow("K") << 2 << 3 << 100.0 << 373.0 << "Kelvin";
    QTest::newRow("km/h") << 3 << 1 << 50.0 << 50.0 << "km/h";
    QTest::newRow("MPH") << 3 << 2 << 100.0 << 62.13712 << "MPH";
    QTest::newRow("rad") << 4 << 1 << 1.0 << 1.0 << "radians";
    QTest::newRow("deg") << 4 << 2 << 3.14159265 << 180.0 << "degrees";
}

void KsUnitsTest::Conversions()
{
    QFETCH(int, type);
    QFETCH(int, unit);
    QFETCH(double, value);
    QFETCH(double, shown);
    QFETCH(QString, longName);

    KsUnits::SetUnit(type, unit);
    QCOMPARE(KsUnits::CurrentUnit(type), unit);
    QCOMPARE(KsUnits::LongName(type), longName);
    // Tolerances are relative to the shown value, with a floor of 1: the float overload must agree
    // to 1e-3 and the double overload to 1e-4.
    QVERIFY(qAbs(KsUnits::Convert(type, static_cast<float>(value)) - shown) < 1e-3 * qMax(1.0, qAbs(shown)));
    QVERIFY(qAbs(KsUnits::Convert(type, value) - shown) < 1e-4 * qMax(1.0, qAbs(shown)));
    // And back to the sensor's unit.
    QVERIFY(qAbs(KsUnits::ConvertBack(type, KsUnits::Convert(type, value)) - value) < 1e-9 * qMax(1.0, value));
    QVERIFY(qAbs(KsUnits::ConvertBack(type, static_cast<float>(shown)) - value) < 1e-3 * qMax(1.0, value));
    // Type 0 is the identity.
    QCOMPARE(KsUnits::Convert(0, 7.25f), 7.25f);
}

void KsUnitsTest::Format_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("format");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("precision");
    QTest::addColumn<bool>("converted");
    QTest::addColumn<QString>("text");

    // 12.345 m times 3.28084 is 40.502, printed with 2 decimals and followed directly by the short
    // name because the format has no space; with converted true, 3.0 is printed as is, and the
    // name follows the format's trailing space.
    QTest::newRow("feet") << 2 << "%1" << 12.345 << 2 << false << "40.50ft";
    QTest::newRow("metres, converted") << 1 << "%1" << 1.0 << 3 << true << "1.000m";
    QTest::newRow("feet, already converted") << 2 << "d=%1 " << 3.0 << 1 << true << "d=3.0 ft";
}

void KsUnitsTest::Format()
{
    QFETCH(int, unit);
    QFETCH(QString, format);
    QFETCH(double, value);
    QFETCH(int, precision);
    QFETCH(bool, converted);
    QFETCH(QString, text);

    KsUnits::SetUnit(1, unit);
    // Only type 1 is formatted here, so the unit column picks meters or feet.
    QCOMPARE(KsUnits::Format(format, 1, static_cast<float>(value), precision, converted), text);
}

void KsUnitsTest::SetUnitSignalsOnlyChanges()
{
    QSignalSpy changed(KsUnits::Singleton(), &KsUnits::Changed);
    KsUnits::SetUnit(1, 2);
    KsUnits::SetUnit(1, 2);
    // Setting the same unit twice emits Changed only once.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0], QVariantList({1, 1}));

    // An unknown angle unit is stored, but the conversion stays.
    KsUnits::SetUnit(4, 3);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(changed[1], QVariantList({4, 2}));
    QCOMPARE(KsUnits::CurrentUnit(4), 3);
    QCOMPARE(KsUnits::ShortName(4), QStringLiteral("deg"));
}

void KsUnitsTest::InvalidUnits()
{
    QSignalSpy changed(KsUnits::Singleton(), &KsUnits::Changed);
    try {
        // Unit 3 is out of range for type 1; the message names the argument and the bad value, and
        // the unit stays at meters.
        KsUnits::SetUnit(1, 3);
        QFAIL("no exception");
    } catch (const std::invalid_argument& error) {
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("1 Argument aValue received an invalid value (3), location: 1"));
    }
    QCOMPARE(KsUnits::CurrentUnit(1), 1);
    QCOMPARE(KsUnits::ShortName(1), QStringLiteral("m"));

    // Types 0 and 5 lie outside 1 to 4, and unit 0 is refused for type 2; none of the failed calls
    // emits Changed.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, KsUnits::SetUnit(0, 1));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, KsUnits::SetUnit(5, 1));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, KsUnits::SetUnit(2, 0));
    QCOMPARE(changed.size(), 0);
}

QRadioButton* KsUnitsTest::Button(TxPreferencesDialog& aDialog, const QString& aText)
{
    // Returns the first radio button whose text matches exactly, or null when none does.
    for (QRadioButton* button : aDialog.findChildren<QRadioButton*>()) {
        if (button->text() == aText) {
            return button;
        }
    }
    return nullptr;
}

void KsUnitsTest::Close(TxPreferencesDialog& aDialog, QDialogButtonBox::StandardButton aButton)
{
    // Clicks the given standard button in the first QDialogButtonBox found under the dialog.
    aDialog.findChild<QDialogButtonBox*>()->button(aButton)->click();
}

void KsUnitsTest::PreferencesPage()
{
    // Cancel changes nothing.
    {
        TxPreferencesDialog dialog;
        // With the British English locale set by init, the page opens on Meter and Celsius.
        QVERIFY(Button(dialog, QStringLiteral("Meter"))->isChecked());
        QVERIFY(Button(dialog, QStringLiteral("Celsius"))->isChecked());
        Button(dialog, QStringLiteral("Foot"))->setChecked(true);
        Close(dialog, QDialogButtonBox::Cancel);
    }
    // After Cancel neither the unit nor the stored setting has changed, even though Foot was
    // checked.
    QCOMPARE(KsUnits::CurrentUnit(1), 1);
    QVERIFY(!QSettings().contains(QStringLiteral("Units/DistanceUnit")));

    // Accepting with Foot and Kelvin: distance and speed follow, both stored.
    {
        TxPreferencesDialog dialog;
        Button(dialog, QStringLiteral("Foot"))->setChecked(true);
        Button(dialog, QStringLiteral("Kelvin"))->setChecked(true);
        Close(dialog, QDialogButtonBox::Ok);
    }
    // Choosing Foot also moves type 3, speed, to unit 2, and both choices are written to settings.
    QCOMPARE(KsUnits::CurrentUnit(1), 2);
    QCOMPARE(KsUnits::CurrentUnit(3), 2);
    QCOMPARE(KsUnits::CurrentUnit(2), 3);
    QCOMPARE(QSettings().value(QStringLiteral("Units/DistanceUnit")).toInt(), 2);
    QCOMPARE(QSettings().value(QStringLiteral("Units/TemperatureUnit")).toInt(), 3);

    // The page shows the current choice.
    TxPreferencesDialog dialog;
    // A new dialog reads the current units, so it opens on the choices just accepted.
    QVERIFY(Button(dialog, QStringLiteral("Foot"))->isChecked());
    QVERIFY(Button(dialog, QStringLiteral("Kelvin"))->isChecked());
    Close(dialog, QDialogButtonBox::Cancel);
}

QTEST_MAIN(KsUnitsTest)
#include "KsUnitsTest.moc"

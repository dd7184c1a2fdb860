/*
 * Keeps the process-wide display-unit state in static arrays: one Conversion (factor, offset,
 * names) and one current unit per unit type, both filled by SetUnit. Initialize creates the single
 * QObject once and hooks it to the preferences signaler. It then picks each unit from QSettings
 * or, when nothing is stored, from the locale. SetUnit rewrites the conversion before it stores
 * the unit and emits Changed with the old unit, so a slot already reads the new values. Opening
 * the preferences dialog makes PreferenceOpen add a Units page; its radio buttons stay in members
 * until PreferencesDialogClosed applies them, saves them and forgets them.
 */
#include "ui/core/KsUnits.h"

#include "core/TxUtilities.h"
#include "dialogs/TxPreferenceSignaler.h"
#include "dialogs/TxPreferencesDialog.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLocale>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

// Keys under which PreferencesDialogClosed stores and Initialize reads the distance and
// temperature choices; speed and angle are never stored.
const char* const SettingsGroup = "Units";
const char* const DistanceKey = "DistanceUnit";
const char* const TemperatureKey = "TemperatureUnit";

} // namespace

KsUnits::Conversion KsUnits::sConversions[KsUnits::TypeCount];
// Zero is no unit at all, so the first SetUnit of each type with a real unit always passes the
// unchanged-value check and fills its conversion.
int KsUnits::sUnits[KsUnits::TypeCount] = {0, 0, 0, 0, 0};
std::unique_ptr<KsUnits> KsUnits::sSingleton;

KsUnits::KsUnits()
{
    // Type 0 is the identity: factor 1, offset 0 and empty names.
    sConversions[0].mOffset = 0.0f;
    sConversions[0].mFactor = 1.0f;
    for (int type = 1; type < TypeCount; ++type) {
        sUnits[type] = 0;
    }
}

KsUnits::~KsUnits() = default;

void KsUnits::Initialize()
{
    // A second call returns here, so the signaler is connected once and the stored units are not
    // read again.
    if (sSingleton) {
        return;
    }
    sSingleton.reset(new KsUnits());
    if (TxPreferenceSignaler* signaler = TxPreferencesDialog::Signaler()) {
        connect(signaler, &TxPreferenceSignaler::Open, sSingleton.get(), &KsUnits::PreferenceOpen);
    }

    QSettings settings;
    settings.beginGroup(QLatin1String(SettingsGroup));
    // A missing key reads as 0, which below means "follow the locale".
    int distance = settings.value(QLatin1String(DistanceKey), 0).toInt();
    int temperature = settings.value(QLatin1String(TemperatureKey), 0).toInt();
    settings.endGroup();

    // The United States selects unit 2 (feet, Fahrenheit) and any other territory unit 1 (metres,
    // Celsius); an empty store under a US locale gives distance 2, temperature 2 and speed 2
    // (MPH).
    const int localeUnit = QLocale().territory() == QLocale::UnitedStates ? 2 : 1;
    if (distance == 0) {
        distance = localeUnit;
    }
    if (temperature == 0) {
        temperature = localeUnit;
    }
    SetUnit(1, distance);
    SetUnit(2, temperature);
    // Speed takes the distance choice, so feet give MPH; the angle is set to degrees whatever is
    // stored.
    SetUnit(3, distance);
    SetUnit(4, 2);
}

KsUnits* KsUnits::Singleton()
{
    return sSingleton.get();
}

void KsUnits::SetUnit(int aUnitType, int aUnit)
{
    if (aUnitType < 1 || aUnitType >= TypeCount) {
        TxInvalidArgument(QStringLiteral("aType"), QString::number(aUnitType), 4);
    }
    // Setting the current unit again does nothing: the conversion is not rewritten and Changed is
    // not emitted.
    if (aUnit == sUnits[aUnitType]) {
        return;
    }

    auto set = [aUnitType](float aOffset, float aFactor, const QString& aShort, const QString& aLong) {
        sConversions[aUnitType] = Conversion {aOffset, aFactor, aShort, aLong};
    };
    auto invalid = [aUnitType, aUnit]() {
        TxInvalidArgument(QStringLiteral("aValue"), QString::number(aUnit), aUnitType);
    };

    switch (aUnitType) {
    case 1:
        if (aUnit == 1) {
            set(0.0f, 1.0f, QStringLiteral("m"), tr("meters"));
        } else if (aUnit == 2) {
            set(0.0f, 3.2808399f, QStringLiteral("ft"), QStringLiteral("feet"));
        } else {
            invalid();
        }
        break;
    case 2:
        if (aUnit == 1) {
            set(0.0f, 1.0f, QStringLiteral("°C"), QStringLiteral("Celsius"));
        } else if (aUnit == 2) {
            set(32.0f, 1.8f, QStringLiteral("°F"), QStringLiteral("Fahrenheit"));
        } else if (aUnit == 3) {
            set(273.0f, 1.0f, QStringLiteral("K"), QStringLiteral("Kelvin"));
        } else {
            invalid();
        }
        break;
    case 3:
        if (aUnit == 1) {
            set(0.0f, 1.0f, QStringLiteral("km/h"), QStringLiteral("km/h"));
        } else if (aUnit == 2) {
            set(0.0f, 0.6213712f, QStringLiteral("MPH"), QStringLiteral("MPH"));
        } else {
            invalid();
        }
        break;
    default: // 4: an unknown angle unit keeps the previous conversion
        if (aUnit == 1) {
            set(0.0f, 1.0f, QStringLiteral("rad"), QStringLiteral("radians"));
        } else if (aUnit == 2) {
            set(0.0f, 57.29578f, QStringLiteral("deg"), QStringLiteral("degrees"));
        }
        break;
    }

    // The conversion was replaced above, and storing the unit before emitting lets a Changed slot
    // read both new values; previous tells the slot which unit was shown before.
    const int previous = sUnits[aUnitType];
    sUnits[aUnitType] = aUnit;
    emit sSingleton->Changed(aUnitType, previous);
}

int KsUnits::CurrentUnit(int aUnitType)
{
    return sUnits[aUnitType];
}

QString KsUnits::ShortName(int aUnitType)
{
    return sConversions[aUnitType].mShortName;
}

QString KsUnits::LongName(int aUnitType)
{
    return sConversions[aUnitType].mLongName;
}

QString KsUnits::Format(const QString& aFormat, int aUnitType, float aValue, int aPrecision, bool aConverted)
{
    // With aConverted the value is taken as already in display units; otherwise Convert applies
    // factor and offset, so 20 °C shown in Fahrenheit becomes 20 * 1.8 + 32 = 68.
    const float value = aConverted ? aValue : Convert(aUnitType, aValue);
    // Field width 0 means no padding, and the short name follows with no space, so a format such
    // as "%1 " is needed to separate number and unit.
    return aFormat.arg(static_cast<double>(value), 0, 'f', aPrecision, QLatin1Char(' ')) + ShortName(aUnitType);
}

void KsUnits::PreferenceOpen(TxPreferencesDialog* aForm)
{
    // Each opening of the dialog builds a fresh page with new buttons; the members point into that
    // page only until the dialog closes.
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);

    auto* distanceBox = new QGroupBox(tr("Distance"), page);
    auto* distanceLayout = new QHBoxLayout(distanceBox);
    // The buttons share a group box as parent, so QRadioButton's auto-exclusivity lets each box
    // hold one choice.
    mMeterButton = new QRadioButton(tr("Meter"), distanceBox);
    mFootButton = new QRadioButton(tr("Foot"), distanceBox);
    distanceLayout->addWidget(mMeterButton);
    distanceLayout->addWidget(mFootButton);

    auto* temperatureBox = new QGroupBox(tr("Temperature"), page);
    auto* temperatureLayout = new QHBoxLayout(temperatureBox);
    mCelsiusButton = new QRadioButton(tr("Celsius"), temperatureBox);
    mFahrenheitButton = new QRadioButton(tr("Fahrenheit"), temperatureBox);
    mKelvinButton = new QRadioButton(tr("Kelvin"), temperatureBox);
    temperatureLayout->addWidget(mCelsiusButton);
    temperatureLayout->addWidget(mFahrenheitButton);
    temperatureLayout->addWidget(mKelvinButton);

    layout->addWidget(distanceBox);
    layout->addWidget(temperatureBox);
    layout->addStretch(100);

    (CurrentUnit(1) == 2 ? mFootButton : mMeterButton)->setChecked(true);
    // Any temperature unit other than 2 or 3 checks Celsius, so one button in each box is always
    // checked.
    switch (CurrentUnit(2)) {
    case 2:
        mFahrenheitButton->setChecked(true);
        break;
    case 3:
        mKelvinButton->setChecked(true);
        break;
    default:
        mCelsiusButton->setChecked(true);
        break;
    }

    aForm->AddPage(QString(), tr("Units"), page);
    // Closed leads to PreferencesDialogClosed, which reads the buttons before the page goes away.
    connect(aForm, &TxPreferencesDialog::Closed, this, &KsUnits::PreferencesDialogClosed);
}

void KsUnits::PreferencesDialogClosed(bool aCancel)
{
    // Nothing is applied on cancel, or when no page was built since the last close, because then
    // the members are null.
    if (!aCancel && mMeterButton) {
        if (mMeterButton->isChecked()) {
            // Speed follows distance here as it does in Initialize.
            SetUnit(1, 1);
            SetUnit(3, 1);
        } else if (mFootButton->isChecked()) {
            SetUnit(1, 2);
            SetUnit(3, 2);
        }
        if (mCelsiusButton->isChecked()) {
            SetUnit(2, 1);
        } else if (mFahrenheitButton->isChecked()) {
            SetUnit(2, 2);
        } else if (mKelvinButton->isChecked()) {
            SetUnit(2, 3);
        }
        // Only distance and temperature are persisted, and both are read back through CurrentUnit,
        // so the values saved are the ones SetUnit accepted.
        QSettings settings;
        settings.beginGroup(QLatin1String(SettingsGroup));
        settings.setValue(QLatin1String(DistanceKey), CurrentUnit(1));
        settings.setValue(QLatin1String(TemperatureKey), CurrentUnit(2));
    }
    // The pointers are dropped on every close, cancelled or not, so a later close without a new
    // page skips the apply branch.
    mMeterButton = nullptr;
    mFootButton = nullptr;
    mCelsiusButton = nullptr;
    mFahrenheitButton = nullptr;
    mKelvinButton = nullptr;
}

#pragma once

#include "ui/core/KestroGlobal.h"

#include <QObject>
#include <QString>

#include <memory>

class QRadioButton;
class TxPreferencesDialog;

// Display units. Sensors report metres, degrees Celsius, km/h and radians;
// values pass through Convert on their way to the screen and ConvertBack on
// their way back. The current conversions are static so views convert without
// holding the object; the object carries the Changed signal and the "Units"
// preferences page.
//
// Unit types: 1 distance (m, ft), 2 temperature (°C, °F, K), 3 speed (km/h,
// MPH; follows distance), 4 angle (rad, deg; always degrees after Initialize).
// Type 0 is the identity.
class KESTRO_EXPORT KsUnits : public QObject
{
    Q_OBJECT

public:
    // A value in the sensor's unit is shown as value * mFactor + mOffset.
    struct Conversion
    {
        float mOffset = 0.0f;
        float mFactor = 0.0f;
        QString mShortName;
        QString mLongName;
    };

    static constexpr int TypeCount = 5;

    ~KsUnits() override;

    // Creates the singleton and sets every unit from the settings (or the
    // locale). Later calls do nothing.
    static void Initialize();
    static KsUnits* Singleton();

    // Throws std::invalid_argument for a unit or type outside the table (an
    // unknown angle unit is stored but keeps the previous conversion).
    // Emits Changed on the singleton, which must exist.
    static void SetUnit(int aUnitType, int aUnit);
    static int CurrentUnit(int aUnitType);
    static QString ShortName(int aUnitType);
    static QString LongName(int aUnitType);

    static float Convert(int aUnitType, float aValue)
    {
        const Conversion& conversion = sConversions[aUnitType];
        return aValue * conversion.mFactor + conversion.mOffset;
    }
    static double Convert(int aUnitType, double aValue)
    {
        const Conversion& conversion = sConversions[aUnitType];
        return aValue * static_cast<double>(conversion.mFactor) + static_cast<double>(conversion.mOffset);
    }
    static float ConvertBack(int aUnitType, float aValue)
    {
        const Conversion& conversion = sConversions[aUnitType];
        return (aValue - conversion.mOffset) / conversion.mFactor;
    }
    static double ConvertBack(int aUnitType, double aValue)
    {
        const Conversion& conversion = sConversions[aUnitType];
        return (aValue - static_cast<double>(conversion.mOffset)) / static_cast<double>(conversion.mFactor);
    }

    // The value (converted first unless aConverted) in fixed-point notation
    // with aPrecision decimals put into aFormat, followed directly by the
    // short name: Format("%1", 1, 12.345f, 2, false) gives "40.50ft" in feet.
    static QString Format(const QString& aFormat, int aUnitType, float aValue, int aPrecision, bool aConverted);

    static Conversion sConversions[TypeCount];
    static int sUnits[TypeCount];
    static std::unique_ptr<KsUnits> sSingleton;

signals:
    void Changed(int aUnitType, int aPreviousUnit);

private slots:
    void PreferenceOpen(TxPreferencesDialog* aForm);
    void PreferencesDialogClosed(bool aCancel);

private:
    KsUnits();

    QRadioButton* mMeterButton = nullptr;
    QRadioButton* mFootButton = nullptr;
    QRadioButton* mCelsiusButton = nullptr;
    QRadioButton* mFahrenheitButton = nullptr;
    QRadioButton* mKelvinButton = nullptr;
};

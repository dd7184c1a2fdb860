#pragma once

#include "ui/core/KestroGlobal.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class QGridLayout;
class QLabel;
class QWidget;

namespace KestroCore {
class KsProperty;
class KsBitFieldProperty;
class KsBoolProperty;
class KsBufferProperty;
class KsEnumProperty;
class KsFloatProperty;
class KsIntegerProperty;
class KsTextProperty;
} // namespace KestroCore

class KsColorCondition;
class KsSDKToKCCallback;

// The user-interface side of one sensor property: display name, display
// format, display unit, names per element, a raw value that marks an element
// as invalid and an optional colour rule, plus two bridges that re-emit the
// property's value-changed and limits-changed signals as Qt signals for the
// widgets bound to it. The wrapper holds the property either modifiable or
// read-only; it does not own it, and the property must outlive it.
class KESTRO_EXPORT KsKCProperty : public QObject
{
    Q_OBJECT

public:
    // A null property throws std::runtime_error "Invalid property".
    explicit KsKCProperty(KestroCore::KsProperty* aProperty);
    explicit KsKCProperty(const KestroCore::KsProperty* aProperty);
    ~KsKCProperty() override;

    KsKCProperty(const KsKCProperty&) = delete;
    KsKCProperty& operator=(const KsKCProperty&) = delete;

    // The modifiable property; a read-only wrapper throws std::logic_error
    // "Property %1 (%2) is not modifiable" (display name, id in decimal).
    KestroCore::KsProperty* GetSDKProperty();
    // The property, read-only or modifiable.
    const KestroCore::KsProperty* GetSDKConstProperty() const;
    bool IsReadOnly() const { return mProperty == nullptr; }

    // Typed views; null for another kind (and, non-const, for a read-only
    // wrapper).
    KestroCore::KsBitFieldProperty* GetSDKBitProperty();
    KestroCore::KsBoolProperty* GetSDKBoolProperty();
    KestroCore::KsBufferProperty* GetSDKBufferProperty();
    KestroCore::KsEnumProperty* GetSDKEnumProperty();
    KestroCore::KsFloatProperty* GetSDKFloatProperty();
    KestroCore::KsIntegerProperty* GetSDKIntegerProperty();
    KestroCore::KsTextProperty* GetSDKTextProperty();
    const KestroCore::KsBitFieldProperty* GetSDKBitProperty() const;
    const KestroCore::KsBoolProperty* GetSDKBoolProperty() const;
    const KestroCore::KsBufferProperty* GetSDKBufferProperty() const;
    const KestroCore::KsEnumProperty* GetSDKEnumProperty() const;
    const KestroCore::KsFloatProperty* GetSDKFloatProperty() const;
    const KestroCore::KsIntegerProperty* GetSDKIntegerProperty() const;
    const KestroCore::KsTextProperty* GetSDKTextProperty() const;

    QString GetDisplayName() const { return mDisplayName; }
    void SetDisplayName(const QString& aName) { mDisplayName = aName; }
    QString GetDisplayFormat() const { return mDisplayFormat; }
    // "%n" stands for the name, "%v" for the value, "%u" for the unit symbol.
    void SetDisplayFormat(const QString& aFormat) { mDisplayFormat = aFormat; }
    void SetDisplayIndexedDisplayName(const QList<QString>& aNames) { mIndexedDisplayNames = aNames; }
    QList<QString> GetIndexedDisplayNames() const { return mIndexedDisplayNames; }

    // Unit type of KsUnits: 0 none, 1 distance, 2 temperature, 3 speed, 4 angle.
    int GetUnitType() const { return mUnitType; }
    void SetUnitType(int aUnitType) { mUnitType = aUnitType; }
    // A value in the property's unit shown in the display unit, and back.
    // Unit type 0, an unknown type and units not initialized yet are the
    // identity.
    double ToDisplayUnit(double aValue) const;
    double FromDisplayUnit(double aValue) const;
    // The symbol of the current display unit; empty for type 0.
    QString UnitSymbol() const;

    // Elements holding this raw value have no valid value (there is no way
    // to clear it again).
    void SetInvalidRawValue(uint64_t aValue);

    KsColorCondition* GetColorCondition() const { return mColorCondition; }
    // Not owned.
    void SetColorCondition(KsColorCondition* aCondition) { mColorCondition = aCondition; }

    KsSDKToKCCallback* GetSDKCallbackValueChanged() const { return mSDKCallbackValueChanged.get(); }
    KsSDKToKCCallback* GetSDKCallbackLimitsChanged() const { return mSDKCallbackLimitsChanged.get(); }

    // False for an element at or beyond the count and for an element that
    // holds the invalid raw value; std::invalid_argument "Property has an
    // invalid size to check validity" for a unit size other than 1, 2, 4 or
    // 8 when an invalid value is set.
    bool IsValidValue(uint64_t aIndex) const;
    // The display format filled for one element: "%n" by the name (or
    // removed without name), "%v" by the value in the display unit ("--"
    // without a valid value), "%u" by the unit symbol.
    QString FormattedValue(uint64_t aIndex, bool aWithName) const;

    // An editor bound to element 0, placed in a new row of the layout, with
    // its buddy label (null for a check box). With aWithIndexer a spin box
    // choosing the element (1 to the count; disabled without elements) drives
    // the editor and dies with it. A read-only wrapper throws
    // std::logic_error; a kind without editor throws std::logic_error
    // "Property type not handled". aBitNames names the bits of a bit field.
    std::pair<QWidget*, QLabel*> CreateWidget(QGridLayout* aLayout, bool aWithIndexer, QMap<int, QString>* aBitNames);
    // One row per element (all of them, or only the first): a name label and
    // a value label showing that element alone.
    std::vector<std::pair<QLabel*, QLabel*>> CreateDisplayWidget(QGridLayout* aLayout, bool aAllIndexes);

private:
    void CreateBridges();
    // IsValidValue with the property's lock held by the caller.
    bool IsValidValueUnlocked(uint64_t aIndex) const;
    QString ValueText(uint64_t aIndex) const;
    // The name of an element, padded to the longest per-index name and
    // followed by a tab when there are per-index names.
    QString DisplayNameOf(uint64_t aIndex) const;

    KestroCore::KsProperty* mProperty = nullptr;
    const KestroCore::KsProperty* mConstProperty = nullptr;
    KsColorCondition* mColorCondition = nullptr;
    QString mDisplayName;
    QString mDisplayFormat = QStringLiteral("%n %v");
    int mUnitType = 0;
    bool mHasInvalidValue = false;
    uint64_t mInvalidRawValue = 0;
    QList<QString> mIndexedDisplayNames;
    std::unique_ptr<KsSDKToKCCallback> mSDKCallbackValueChanged;
    std::unique_ptr<KsSDKToKCCallback> mSDKCallbackLimitsChanged;
};

/*
 * Binds a check box either to a bool element or to one bit of a bit-field element. Both setters
 * validate, store the element and bit, set a default text and hand over to Bind, which reconnects.
 * Reading and writing go through KsPropertyBinding with both inversion flags, and an indexer spin
 * box switches the element.
 */
#include "ui/widgets/KsCheckBox.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/widgets/KsPropertyBinding.h"

#include "core/KsProperty.h"

#include <QGridLayout>
#include <QSignalBlocker>
#include <QSpinBox>

#include <optional>

using KestroCore::KsProperty;

KsCheckBox::KsCheckBox(QWidget* aParent)
    : QCheckBox(aParent)
{
    setEnabled(false);
}

KsCheckBox::~KsCheckBox() = default;

void KsCheckBox::SetBoolProperty(KsKCProperty* aProperty, uint64_t aIndex, bool aInvert)
{
    if (aProperty == nullptr) {
        return;
    }
    KsProperty* property = aProperty->GetSDKProperty();
    KsPropertyBinding::CheckKind(*property, KsProperty::TYPE_BOOL, tr("Property 0x%1 is not a boolean"));
    KsPropertyBinding::CheckIndex(*property, aIndex, tr("Index %1 of property 0x%2 does not exist"));

    mIndex = aIndex;
    mBoolInverted = aInvert;
    // A text given by the caller is kept; the display name is used only when the box has none.
    if (text().isEmpty() && !aProperty->GetDisplayName().isEmpty()) {
        setText(aProperty->GetDisplayName());
    }
    Bind(aProperty);
}

void KsCheckBox::SetBitFieldProperty(KsKCProperty* aProperty, uint64_t aIndex, uint8_t aBit)
{
    if (aProperty == nullptr) {
        return;
    }
    KsProperty* property = aProperty->GetSDKProperty();
    KsPropertyBinding::CheckKind(*property, KsProperty::TYPE_BITFIELD, tr("Property 0x%1 is not a bitfield"));
    KsPropertyBinding::CheckIndex(*property, aIndex, tr("Index %1 of property 0x%2 does not exist"));

    mIndex = aIndex;
    mBit = aBit;
    if (text().isEmpty() && !aProperty->GetDisplayName().isEmpty()) {
        // E.g. display name Flags and bit 3 give "Flags[3]".
        setText(aProperty->GetDisplayName() + QLatin1Char('[') + QString::number(aBit) + QLatin1Char(']'));
    }
    Bind(aProperty);
}

void KsCheckBox::Bind(KsKCProperty* aProperty)
{
    // Only the old property's refreshes and this box's own stateChanged link are cut, so other
    // connections stay.
    if (mProperty != nullptr) {
        disconnect(mProperty->GetSDKCallbackValueChanged(), nullptr, this, nullptr);
        disconnect(this, &QCheckBox::stateChanged, this, &KsCheckBox::ThisStateChanged);
    }
    mProperty = aProperty;
    // Read before stateChanged is connected, so showing the first value writes nothing.
    PropertyValueChanged();
    setEnabled(KsPropertyBinding::IsEditable(*aProperty->GetSDKConstProperty()));
    connect(aProperty->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
            &KsCheckBox::PropertyValueChanged);
    connect(this, &QCheckBox::stateChanged, this, &KsCheckBox::ThisStateChanged);
}

void KsCheckBox::SetIndexer(QSpinBox* aIndexer)
{
    connect(aIndexer, &QSpinBox::valueChanged, this, &KsCheckBox::IndexerValueChanged);
}

void KsCheckBox::SetLayout(QGridLayout* aLayout, int aRow, int aColumn)
{
    aLayout->addWidget(this, aRow, aColumn);
}

void KsCheckBox::ThisStateChanged()
{
    if (mProperty == nullptr) {
        return;
    }
    try {
        KsPropertyBinding::WriteCheckState(*mProperty->GetSDKProperty(), mIndex, mBit, isChecked(), mBoolInverted,
                                           mBitInverted);
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportWriteError(this, error);
        // Reads again so that a refused write does not leave the box showing a value the property
        // lacks.
        PropertyValueChanged();
    }
}

void KsCheckBox::PropertyValueChanged()
{
    if (mProperty == nullptr) {
        return;
    }
    std::optional<bool> checked;
    try {
        checked = KsPropertyBinding::ReadCheckState(*mProperty->GetSDKConstProperty(), mIndex, mBit,
                                                     mBoolInverted, mBitInverted);
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportReadError(error);
        return;
    }
    // No state to show: the box keeps its current check.
    if (!checked) {
        return;
    }
    // Blocked so the refresh does not fire stateChanged and write the value back.
    const QSignalBlocker blocker(this);
    setChecked(*checked);
}

void KsCheckBox::IndexerValueChanged(int aValue)
{
    // Spin box value 3 selects element 2, and the box then shows that element.
    mIndex = static_cast<uint64_t>(static_cast<int64_t>(aValue) - 1);
    PropertyValueChanged();
}

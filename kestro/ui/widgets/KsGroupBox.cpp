/*
 * Binds a checkable group box to one property element in both directions. SetProperty checks the
 * kind and index first, so a throw leaves any earlier binding untouched, then Bind swaps the
 * connections and shows the current value. Operator toggles reach the property through
 * ThisStateChanged, and property changes come back through PropertyValueChanged with signals
 * blocked, so a refresh is never written back. mIndex and mBit are shared by both directions, and
 * an indexer spin box can move mIndex later.
 */
#include "ui/widgets/KsGroupBox.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/widgets/KsPropertyBinding.h"

#include "core/KsProperty.h"

#include <QSignalBlocker>
#include <QSpinBox>

#include <optional>

using KestroCore::KsProperty;

KsGroupBox::KsGroupBox(QWidget* aParent)
    : QGroupBox(aParent)
{
}

KsGroupBox::~KsGroupBox() = default;

void KsGroupBox::SetProperty(KsKCProperty* aProperty, uint64_t aIndex)
{
    if (aProperty == nullptr) {
        return;
    }
    KsProperty* property = aProperty->GetSDKProperty();
    KsPropertyBinding::CheckKind(*property, KsProperty::TYPE_BOOL, tr("Property 0x%1 is not a boolean"));
    KsPropertyBinding::CheckIndex(*property, aIndex, tr("Index %1 of property 0x%2 does not exist"));

    // Set before Bind, because Bind reads the value straight away.
    mIndex = aIndex;
    setTitle(aProperty->GetDisplayName());
    Bind(aProperty);
}

void KsGroupBox::SetProperty(KsKCProperty* aProperty, uint64_t aIndex, uint8_t aBit)
{
    if (aProperty == nullptr) {
        return;
    }
    KsProperty* property = aProperty->GetSDKProperty();
    KsPropertyBinding::CheckKind(*property, KsProperty::TYPE_BITFIELD, tr("Property 0x%1 is not a bitfield"));
    KsPropertyBinding::CheckIndex(*property, aIndex, tr("Index %1 of property 0x%2 does not exist"));

    mIndex = aIndex;
    mBit = aBit;
    Bind(aProperty);
}

void KsGroupBox::Bind(KsKCProperty* aProperty)
{
    if (mProperty != nullptr) {
        // Drops every slot of this box on the old wrapper's callback, so a rebind never refreshes
        // from two properties.
        disconnect(mProperty->GetSDKCallbackValueChanged(), nullptr, this, nullptr);
        disconnect(this, &QGroupBox::toggled, this, &KsGroupBox::ThisStateChanged);
    }
    mProperty = aProperty;
    {
        // Blocked so that any toggled signal from making the box checkable reaches no one before
        // the real value is read.
        const QSignalBlocker blocker(this);
        setCheckable(true);
    }
    // The value is read before toggled is connected, so the initial state is not written to the
    // property.
    PropertyValueChanged();
    setEnabled(KsPropertyBinding::IsEditable(*aProperty->GetSDKConstProperty()));
    connect(aProperty->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
            &KsGroupBox::PropertyValueChanged);
    connect(this, &QGroupBox::toggled, this, &KsGroupBox::ThisStateChanged);
}

void KsGroupBox::SetIndexer(QSpinBox* aIndexer)
{
    connect(aIndexer, &QSpinBox::valueChanged, this, &KsGroupBox::IndexerValueChanged);
}

void KsGroupBox::ThisStateChanged()
{
    if (mProperty == nullptr) {
        return;
    }
    try {
        KsPropertyBinding::WriteCheckState(*mProperty->GetSDKProperty(), mIndex, mBit, isChecked());
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportWriteError(this, error);
        // After a refused write, the box shows the property's value again; the refresh blocks
        // signals, so it does not write again.
        PropertyValueChanged();
    }
}

void KsGroupBox::PropertyValueChanged()
{
    if (mProperty == nullptr) {
        return;
    }
    std::optional<bool> checked;
    try {
        checked = KsPropertyBinding::ReadCheckState(*mProperty->GetSDKConstProperty(), mIndex, mBit);
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportReadError(error);
        return;
    }
    // A missing element or another kind leaves the check as it was.
    if (!checked) {
        return;
    }
    const QSignalBlocker blocker(this);
    setChecked(*checked);
}

void KsGroupBox::IndexerValueChanged(int aValue)
{
    // The spin box counts from 1, so value 3 selects element 2. Value 0 wraps to the largest
    // uint64_t, which ReadCheckState reports as missing, so the box keeps its state.
    mIndex = static_cast<uint64_t>(static_cast<int64_t>(aValue) - 1);
    PropertyValueChanged();
}

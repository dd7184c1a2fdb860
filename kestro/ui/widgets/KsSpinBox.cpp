/*
 * Binds a QSpinBox to one element of an integer property. The property's limits and value are read
 * under its lock and clamped into int, and user edits are written back with SetValue. An optional
 * spin box or combo box indexer chooses the element. Refreshes set the range and value with the
 * spin box's signals blocked, so only user edits reach ThisValueChanged. An optional buddy label
 * placed by SetLayout follows the spin box's visibility and tool tip.
 */
#include "ui/widgets/KsSpinBox.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/widgets/KsPropertyBinding.h"

#include "core/KsIntegerProperty.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>

#include <algorithm>
#include <limits>

using KestroCore::KsIntegerProperty;
using KestroCore::KsProperty;

namespace {

constexpr int64_t sIntMin = std::numeric_limits<int>::min();
constexpr int64_t sIntMax = std::numeric_limits<int>::max();

// Keeps an int64 within int: 5000000000 becomes 2147483647, and -5000000000 becomes -2147483648.
int ClampSigned(int64_t aValue)
{
    return static_cast<int>(std::clamp(aValue, sIntMin, sIntMax));
}

// Only the upper bound applies, because an unsigned value is never negative.
int ClampUnsigned(uint64_t aValue)
{
    return static_cast<int>(std::min<uint64_t>(aValue, static_cast<uint64_t>(sIntMax)));
}

} // namespace

KsSpinBox::KsSpinBox(QWidget* aParent)
    : QSpinBox(aParent)
{
    // Stays disabled until SetProperty has bound an element.
    setEnabled(false);
}

KsSpinBox::~KsSpinBox() = default;

void KsSpinBox::SetProperty(KsKCProperty* aProperty, uint64_t aIndex)
{
    if (aProperty == nullptr) {
        return;
    }
    KsProperty* property = aProperty->GetSDKProperty();
    KsPropertyBinding::CheckKind(*property, KsProperty::TYPE_INTEGER, tr("Property 0x%1 is not an integer"));
    KsPropertyBinding::CheckIndex(*property, aIndex, tr("Index %1 of property 0x%2 does not exist"));

    // Drops every connection of the old binding, including the spin box's own valueChanged link.
    // Otherwise a rebinding would connect ThisValueChanged twice and write each edit twice.
    if (mProperty != nullptr) {
        disconnect(mProperty->GetSDKCallbackValueChanged(), nullptr, this, nullptr);
        disconnect(mProperty->GetSDKCallbackLimitsChanged(), nullptr, this, nullptr);
        disconnect(this, &QSpinBox::valueChanged, this, &KsSpinBox::ThisValueChanged);
    }
    mProperty = aProperty;
    mIndex = aIndex;
    // Limits come before the value; otherwise setting the value inside the old range could clamp
    // it.
    PropertyLimitsChanged();
    PropertyValueChanged();
    setEnabled(KsPropertyBinding::IsEditable(*property));
    // Connected only after the initial fill.
    connect(this, &QSpinBox::valueChanged, this, &KsSpinBox::ThisValueChanged);
    connect(aProperty->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
            &KsSpinBox::PropertyValueChanged);
    connect(aProperty->GetSDKCallbackLimitsChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
            &KsSpinBox::PropertyLimitsChanged);
}

void KsSpinBox::SetIndexer(QSpinBox* aIndexer)
{
    // A spin box indexer counts from 1, so its value 1 selects element 0.
    mIndexOffset = 1;
    connect(aIndexer, &QSpinBox::valueChanged, this, &KsSpinBox::IndexerValueChanged);
}

void KsSpinBox::SetIndexer(QComboBox* aIndexer)
{
    mIndexOffset = 0;
    connect(aIndexer, &QComboBox::currentIndexChanged, this, &KsSpinBox::IndexerValueChanged);
}

void KsSpinBox::SetLayout(QGridLayout* aLayout, int aRow, int aColumn, int aIndent)
{
    if (mProperty != nullptr && !mProperty->GetDisplayName().isEmpty()) {
        // The label starts hidden; showEvent and hideEvent then show it exactly while the spin box
        // is shown.
        mBuddy = new QLabel(mProperty->GetDisplayName());
        mBuddy->setIndent(aIndent);
        const KsProperty* property = mProperty->GetSDKConstProperty();
        // The label is greyed when the element is out of range or the property is not editable.
        mBuddy->setEnabled(mIndex < property->Count() && KsPropertyBinding::IsEditable(*property));
        mBuddy->setVisible(false);
        aLayout->addWidget(mBuddy, aRow, aColumn - 1);
    }
    aLayout->addWidget(this, aRow, aColumn);
}

void KsSpinBox::setToolTip(const QString& aToolTip)
{
    QSpinBox::setToolTip(aToolTip);
    if (mBuddy != nullptr) {
        mBuddy->setToolTip(aToolTip);
    }
}

void KsSpinBox::showEvent(QShowEvent* aEvent)
{
    QSpinBox::showEvent(aEvent);
    if (mBuddy != nullptr) {
        mBuddy->show();
    }
}

void KsSpinBox::hideEvent(QHideEvent* aEvent)
{
    QSpinBox::hideEvent(aEvent);
    if (mBuddy != nullptr) {
        mBuddy->hide();
    }
}

void KsSpinBox::PropertyLimitsChanged()
{
    if (mProperty == nullptr) {
        return;
    }
    int minimum = 0;
    int maximum = 0;
    try {
        const auto* integer = dynamic_cast<const KsIntegerProperty*>(mProperty->GetSDKConstProperty());
        if (integer == nullptr) {
            return;
        }
        const auto lock = integer->Lock();
        if (integer->Signed()) {
            minimum = ClampSigned(integer->MinValueT<int64_t>());
            maximum = ClampSigned(integer->MaxValueT<int64_t>());
        } else {
            minimum = ClampUnsigned(integer->MinValueT<uint64_t>());
            maximum = ClampUnsigned(integer->MaxValueT<uint64_t>());
        }
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportReadError(error);
        return;
    }
    // setRange can move the current value into the new range; with signals blocked, that move is
    // not written back to the property.
    const QSignalBlocker blocker(this);
    setRange(minimum, maximum);
}

void KsSpinBox::PropertyValueChanged()
{
    if (mProperty == nullptr) {
        return;
    }
    int value = 0;
    try {
        const auto* integer = dynamic_cast<const KsIntegerProperty*>(mProperty->GetSDKConstProperty());
        if (integer == nullptr) {
            return;
        }
        const auto lock = integer->Lock();
        // If the element is beyond the count, the shown value stays unchanged.
        if (mIndex >= integer->Count()) {
            return;
        }
        // Narrowed by clamping: a value beyond the int range is shown at the
        // range's end, never wrapped.
        value = integer->Signed() ? ClampSigned(integer->ValueT<int64_t>(mIndex))
                                  : ClampUnsigned(integer->ValueT<uint64_t>(mIndex));
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportReadError(error);
        return;
    }
    const QSignalBlocker blocker(this);
    setValue(value);
}

void KsSpinBox::ThisValueChanged()
{
    if (mProperty == nullptr) {
        return;
    }
    try {
        auto* integer = dynamic_cast<KsIntegerProperty*>(mProperty->GetSDKProperty());
        if (integer == nullptr) {
            return;
        }
        const auto lock = integer->Lock();
        // value() is an int, so a write stays within the int range that the limits were clamped
        // into.
        integer->SetValue(mIndex, value());
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportWriteError(this, error);
        // After a refused write, the value is re-read so the spin box shows the stored value.
        PropertyValueChanged();
    }
}

void KsSpinBox::IndexerValueChanged(int aValue)
{
    // Combo index 2 selects element 2, while spin value 2 selects element 1.
    mIndex = static_cast<uint64_t>(static_cast<int64_t>(aValue) - mIndexOffset);
    PropertyValueChanged();
}

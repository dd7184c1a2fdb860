/*
 * Binds a QDoubleSpinBox to one element of a float property. SetProperty validates first, then
 * drops the old property's connections, sets decimals and enablement, and reads limits and value
 * before it connects again. Writes go through KsPropertyBinding::WriteWithoutRefresh, which is
 * given DisconnectAll and ConnectAll so that the write's own value signal does not reset the typed
 * text; PropertyValueChanged then refreshes. Indexer slots move mIndex and re-read the element.
 */
#include "ui/widgets/KsDoubleSpinBox.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/widgets/KsPropertyBinding.h"

#include "core/KsFloatProperty.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

using KestroCore::KsFloatProperty;
using KestroCore::KsProperty;

KsDoubleSpinBox::KsDoubleSpinBox(QWidget* aParent)
    : QDoubleSpinBox(aParent)
{
    setEnabled(false);
}

KsDoubleSpinBox::~KsDoubleSpinBox() = default;

void KsDoubleSpinBox::SetProperty(KsKCProperty* aProperty, uint64_t aIndex)
{
    if (aProperty == nullptr) {
        return;
    }
    KsProperty* property = aProperty->GetSDKProperty();
    // CheckKind confirms a float kind before anything changes, which the static_cast to
    // KsFloatProperty below relies on.
    KsPropertyBinding::CheckKind(*property, KsProperty::TYPE_FLOAT, tr("Property 0x%1 is not a float"));
    KsPropertyBinding::CheckIndex(*property, aIndex, tr("Index %1 of property 0x%2 does not exist"));

    // The old property's value and limits signals are cut before switching, so that it no longer
    // drives or is written by this box.
    if (mProperty != nullptr) {
        DisconnectAll();
        disconnect(mProperty->GetSDKCallbackLimitsChanged(), nullptr, this, nullptr);
    }
    mProperty = aProperty;
    mIndex = aIndex;
    {
        // setDecimals can round the current value; the blocker stops that from emitting
        // valueChanged.
        const QSignalBlocker blocker(this);
        setDecimals(static_cast<int>(static_cast<const KsFloatProperty*>(property)->GetDecimals()));
    }
    setEnabled(KsPropertyBinding::IsEditable(*property));
    // Limits are read before the value because setValue clamps to the current range, and the old
    // range could cut the new value.
    LimitsChanged();
    PropertyValueChanged();
    // Connections come last, so the reads above never trigger a write back.
    ConnectAll();
    connect(aProperty->GetSDKCallbackLimitsChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
            &KsDoubleSpinBox::LimitsChanged);
}

// ConnectAll and DisconnectAll must name the same pairs, or a rebind or a write leaves a duplicate
// or stale connection.
void KsDoubleSpinBox::ConnectAll()
{
    connect(this, &QDoubleSpinBox::valueChanged, this, &KsDoubleSpinBox::ThisValueChanged);
    connect(mProperty->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
            &KsDoubleSpinBox::PropertyValueChanged);
}

void KsDoubleSpinBox::DisconnectAll()
{
    disconnect(this, &QDoubleSpinBox::valueChanged, this, &KsDoubleSpinBox::ThisValueChanged);
    disconnect(mProperty->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
               &KsDoubleSpinBox::PropertyValueChanged);
}

void KsDoubleSpinBox::SetIndexer(QSpinBox* aIndexer)
{
    connect(aIndexer, &QSpinBox::valueChanged, this, &KsDoubleSpinBox::IndexerValueChanged);
}

void KsDoubleSpinBox::SetIndexer(QComboBox* aIndexer)
{
    mIndexOffset = 0;
    // With offset 0, combo index 2 selects element 2; with a spin box's offset 1, spin value 3
    // selects element 2.
    connect(aIndexer, &QComboBox::currentIndexChanged, this, &KsDoubleSpinBox::IndexerValueChanged);
}

void KsDoubleSpinBox::SetIndex(int aValue)
{
    IndexerValueChanged(aValue);
}

void KsDoubleSpinBox::SetLayout(QGridLayout* aLayout, int aRow, int aColumn)
{
    if (mProperty != nullptr && !mProperty->GetDisplayName().isEmpty()) {
        // The label is created without a parent; addWidget below gives it the layout's widget. It
        // starts with the box's visibility, and its enablement follows the property's editability.
        // Without a bound property or a display name, no label is made.
        mBuddy = new QLabel(mProperty->GetDisplayName());
        mBuddy->setEnabled(KsPropertyBinding::IsEditable(*mProperty->GetSDKConstProperty()));
        mBuddy->setVisible(isVisible());
        aLayout->addWidget(mBuddy, aRow, aColumn - 1);
    }
    aLayout->addWidget(this, aRow, aColumn);
}

void KsDoubleSpinBox::showEvent(QShowEvent* aEvent)
{
    QDoubleSpinBox::showEvent(aEvent);
    // The buddy label follows every show and hide of the box.
    if (mBuddy != nullptr) {
        mBuddy->show();
    }
}

void KsDoubleSpinBox::hideEvent(QHideEvent* aEvent)
{
    QDoubleSpinBox::hideEvent(aEvent);
    if (mBuddy != nullptr) {
        mBuddy->hide();
    }
}

QValidator::State KsDoubleSpinBox::validate(QString& aInput, int& aPosition) const
{
    QValidator::State state = QDoubleSpinBox::validate(aInput, aPosition);
    if (state == QValidator::Acceptable) {
        return state;
    }
    state = QDoubleSpinBox::validate(aInput, aPosition);
    if (state == QValidator::Intermediate) {
        return state;
    }
    // For example, with 2 decimals, "1.234" and the cursor at 5, the point at 1 is below 4, so the
    // text becomes "1.23" and is validated again.
    const qsizetype point = aInput.indexOf(QLatin1Char('.'));
    if (point < aPosition - 1 && !aInput.isEmpty()) {
        aInput.chop(1);
        aPosition = std::min(aPosition, static_cast<int>(aInput.size()));
    }
    return QDoubleSpinBox::validate(aInput, aPosition);
}

void KsDoubleSpinBox::LimitsChanged()
{
    if (mProperty == nullptr) {
        return;
    }
    // On a read error the old limits stay, because the function returns before any setter.
    float limits[2] = {0.0f, 0.0f};
    try {
        const auto* floatProperty = dynamic_cast<const KsFloatProperty*>(mProperty->GetSDKConstProperty());
        if (floatProperty == nullptr) {
            return;
        }
        const auto lock = floatProperty->Lock();
        limits[0] = floatProperty->MinValueUnlocked();
        limits[1] = floatProperty->MaxValueUnlocked();
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportReadError(error);
        return;
    }
    // Limits are cut toward zero to the shown decimals, so that a value typed
    // at the shown limit is never outside the property's.
    const double factor = static_cast<double>(std::pow(10.0f, static_cast<float>(decimals())));
    double shown[2];
    for (int i = 0; i < 2; ++i) {
        const double display = mProperty->ToDisplayUnit(static_cast<double>(limits[i]));
        const double scaled = display * factor;
        if (scaled >= static_cast<double>(std::numeric_limits<int32_t>::min())
            && scaled <= static_cast<double>(std::numeric_limits<int32_t>::max())) {
            shown[i] = std::trunc(scaled) / factor;
        } else {
            // A scaled value outside the int32 range is kept as it is, not cut.
            shown[i] = display;
        }
    }
    // Narrowing the range can clamp the current value; the blocker keeps that clamp from being
    // written to the property.
    const QSignalBlocker blocker(this);
    setMinimum(shown[0]);
    setMaximum(shown[1]);
}

void KsDoubleSpinBox::PropertyValueChanged()
{
    if (mProperty == nullptr) {
        return;
    }
    float value = 0.0f;
    try {
        const auto* floatProperty = dynamic_cast<const KsFloatProperty*>(mProperty->GetSDKConstProperty());
        if (floatProperty == nullptr) {
            return;
        }
        const auto lock = floatProperty->Lock();
        // An element that does not exist leaves the shown value unchanged. This includes the
        // wrapped index from indexer value 0 with offset 1.
        if (mIndex >= floatProperty->Count()) {
            return;
        }
        value = floatProperty->Value(mIndex);
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportReadError(error);
        return;
    }
    // The blocker stops the refresh from emitting valueChanged and writing the same value back.
    const QSignalBlocker blocker(this);
    setValue(mProperty->ToDisplayUnit(static_cast<double>(value)));
}

void KsDoubleSpinBox::ThisValueChanged()
{
    // A box that is disabled, because it is unbound or not editable, never writes.
    if (mProperty == nullptr || !isEnabled()) {
        return;
    }
    // The spin box keeps what the operator typed: its own refresh stays away
    // from the write.
    KsPropertyBinding::WriteWithoutRefresh(
        this, [this] { DisconnectAll(); }, [this] { ConnectAll(); },
        [this] {
            auto* floatProperty = dynamic_cast<KsFloatProperty*>(mProperty->GetSDKProperty());
            if (floatProperty == nullptr) {
                return;
            }
            const auto lock = floatProperty->Lock();
            // The display value is converted back to the property's unit and clamped to its limits
            // under the same lock as the write. For example, with a maximum of 10, a converted
            // 10.04 is written as 10.
            float value = static_cast<float>(mProperty->FromDisplayUnit(this->value()));
            if (value < floatProperty->MinValueUnlocked()) {
                value = floatProperty->MinValueUnlocked();
            } else if (value > floatProperty->MaxValueUnlocked()) {
                value = floatProperty->MaxValueUnlocked();
            }
            floatProperty->SetValue(mIndex, value);
        },
        [this] { PropertyValueChanged(); });
}

void KsDoubleSpinBox::IndexerValueChanged(int aValue)
{
    // Offset 1 with value 0 gives -1, which wraps to the largest uint64_t; PropertyValueChanged
    // then finds no such element and keeps the shown value.
    mIndex = static_cast<uint64_t>(static_cast<int64_t>(aValue) - mIndexOffset);
    PropertyValueChanged();
}

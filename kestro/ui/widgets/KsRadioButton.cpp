/*
 * Binds a radio button to a masked field of one bit-field element: the button is checked when the
 * element ANDed with the mask equals the value. SetProperty checks the index and kind, replaces
 * any earlier binding and reads once before connecting toggled, so the initial state is not
 * written back. Checking the button writes the value into the masked bits and keeps the rest of
 * the element. Unchecking writes nothing. The button stays disabled until it is bound to an
 * editable property.
 */
#include "ui/widgets/KsRadioButton.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/widgets/KsPropertyBinding.h"

#include "core/KsBitFieldProperty.h"

#include <QSignalBlocker>

using KestroCore::KsProperty;

KsRadioButton::KsRadioButton(QWidget* aParent)
    : QRadioButton(aParent)
{
    setEnabled(false);
}

KsRadioButton::~KsRadioButton() = default;

void KsRadioButton::SetProperty(KsKCProperty* aProperty, uint64_t aIndex, uint32_t aMask, uint32_t aValue)
{
    if (aProperty == nullptr) {
        return;
    }
    KsProperty* property = aProperty->GetSDKProperty();
    KsPropertyBinding::CheckIndex(*property, aIndex, tr("Index %1 of property 0x%2 does not exist"));
    KsPropertyBinding::CheckKind(*property, KsProperty::TYPE_BITFIELD, tr("Property 0x%1 is not a bitfield"));

    if (mProperty != nullptr) {
        disconnect(mProperty->GetSDKCallbackValueChanged(), nullptr, this, nullptr);
        disconnect(this, &QRadioButton::toggled, this, &KsRadioButton::ThisToggled);
    }
    mIndex = aIndex;
    mMask = aMask;
    mValue = aValue;
    mProperty = aProperty;
    PropertyValueChanged();
    setEnabled(KsPropertyBinding::IsEditable(*property));
    connect(aProperty->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
            &KsRadioButton::PropertyValueChanged);
    connect(this, &QRadioButton::toggled, this, &KsRadioButton::ThisToggled);
}

void KsRadioButton::PropertyValueChanged()
{
    if (mProperty == nullptr) {
        return;
    }
    bool checked = false;
    try {
        const auto* bits = dynamic_cast<const KestroCore::KsBitFieldProperty*>(mProperty->GetSDKConstProperty());
        if (bits == nullptr) {
            return;
        }
        const auto lock = bits->Lock();
        if (mIndex >= bits->Count()) {
            return;
        }
        // Only the low 32 bits are compared, to match the 32-bit mask. For example, element 0x2A,
        // mask 0x0F and value 0x0A give 0x2A & 0x0F = 0x0A, so the button is checked.
        const auto element = static_cast<uint32_t>(bits->ValueT<uint64_t>(mIndex));
        checked = (element & mMask) == mValue;
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportReadError(error);
        return;
    }
    // Already in the right state, so the signals and the exclusivity are not touched.
    if (checked == isChecked()) {
        return;
    }
    const QSignalBlocker blocker(this);
    if (checked) {
        setChecked(true);
        return;
    }
    // An exclusive button refuses to be unchecked; the value may well match
    // none of the buttons of its group.
    const bool exclusive = autoExclusive();
    setAutoExclusive(false);
    setChecked(false);
    setAutoExclusive(exclusive);
}

void KsRadioButton::ThisToggled()
{
    // Only the newly checked button writes; the one being unchecked in the same group returns
    // here.
    if (mProperty == nullptr || !isChecked()) {
        return;
    }
    try {
        auto* bits = dynamic_cast<KestroCore::KsBitFieldProperty*>(mProperty->GetSDKProperty());
        if (bits == nullptr) {
            return;
        }
        // Read and write under one lock, on the whole element, so that no
        // change made in between is lost and no bit above the range is cut.
        const auto lock = bits->Lock();
        const uint64_t element = bits->ValueT<uint64_t>(mIndex);
        // The mask is widened to 64 bits before it is inverted, so bits 32 to 63 are kept. For
        // example, element 0x2A, mask 0x0F and value 0x05 give (0x2A & ~0x0F) | 0x05 = 0x25.
        bits->SetValue(mIndex, mValue | (element & ~static_cast<uint64_t>(mMask)));
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportWriteError(this, error);
        // A refused write is followed by a re-read, so the button shows the property's value
        // again, unchecked if it no longer matches.
        PropertyValueChanged();
    }
}

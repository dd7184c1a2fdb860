/*
 * Binds a check box to one bit of element 0 of a bit-field property. SetProperty checks the kind,
 * drops the old connections, reads the bit and then connects both directions. Property changes
 * refresh the box with its signals blocked, and toggles write the bit back under the property's
 * lock. An indexer spin box moves to another bit and reads it again.
 */
#include "ui/widgets/KsBitEditor.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/widgets/KsPropertyBinding.h"

#include "core/KsBitFieldProperty.h"

#include <QSignalBlocker>
#include <QSpinBox>

using KestroCore::KsProperty;

KsBitEditor::KsBitEditor(QWidget* aParent)
    : QCheckBox(aParent)
{
    setEnabled(false);
}

KsBitEditor::~KsBitEditor() = default;

void KsBitEditor::SetProperty(KsKCProperty* aProperty)
{
    if (aProperty == nullptr) {
        return;
    }
    KsProperty* property = aProperty->GetSDKProperty();
    KsPropertyBinding::CheckKind(*property, KsProperty::TYPE_BITFIELD, tr("Property 0x%1 is not a bitfield"));

    // Disconnecting first keeps a rebind from holding on to the old property's refreshes or a
    // second toggled connection, which would write twice.
    if (mProperty != nullptr) {
        disconnect(mProperty->GetSDKCallbackValueChanged(), nullptr, this, nullptr);
        disconnect(this, &QCheckBox::toggled, this, &KsBitEditor::ThisToggled);
    }
    mProperty = aProperty;
    PropertyValueChanged();
    setText(aProperty->GetDisplayName());
    setEnabled(KsPropertyBinding::IsEditable(*property));
    connect(aProperty->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
            &KsBitEditor::PropertyValueChanged);
    connect(this, &QCheckBox::toggled, this, &KsBitEditor::ThisToggled);
}

void KsBitEditor::SetIndexer(QSpinBox* aIndexer)
{
    connect(aIndexer, &QSpinBox::valueChanged, this, &KsBitEditor::IndexerValueChanged);
}

uint8_t KsBitEditor::Bit() const
{
    // Reduced modulo 64: indexer value 1 gives bit 0, 64 gives bit 63, and 0 (mBit -1, 0xFFFFFFFF
    // as unsigned) also gives 63.
    return static_cast<uint8_t>(static_cast<uint32_t>(mBit) % 64U);
}

void KsBitEditor::PropertyValueChanged()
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
        // With no element there is nothing to show; the box keeps its state.
        if (bits->Count() == 0) {
            return;
        }
        checked = bits->BitState(0, Bit());
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportReadError(error);
        return;
    }
    // Blocked so that showing the property's value does not fire toggled and write it back.
    const QSignalBlocker blocker(this);
    setChecked(checked);
}

void KsBitEditor::ThisToggled()
{
    if (mProperty == nullptr) {
        return;
    }
    try {
        auto* bits = dynamic_cast<KestroCore::KsBitFieldProperty*>(mProperty->GetSDKProperty());
        if (bits == nullptr) {
            return;
        }
        const auto lock = bits->Lock();
        if (isChecked()) {
            bits->SetBit(0, Bit());
        } else {
            bits->ResetBit(0, Bit());
        }
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportWriteError(this, error);
        // Reading again puts the box back to the value the property still holds.
        PropertyValueChanged();
    }
}

void KsBitEditor::IndexerValueChanged(int aValue)
{
    mBit = aValue - 1;
    PropertyValueChanged();
}

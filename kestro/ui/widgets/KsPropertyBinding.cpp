/*
 * Helpers shared by the property-bound widgets: bind-time checks, lock-guarded reads and writes of
 * check states and enum positions, and two error routes. The checks throw std::logic_error built
 * from a translated text whose placeholders are filled here. The read and write helpers pick their
 * branch by dynamic_cast on the concrete property class and leave other kinds alone. Write errors
 * go to both the error log and a message box; read errors go only to the log.
 */
#include "ui/widgets/KsPropertyBinding.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsProperty.h"

#include "dialogs/TxMessageBox.h"
#include "errorlog/TxErrorLogForm.h"

#include <stdexcept>

QString KsPropertyBinding::HexId(uint32_t aId)
{
    // For example, 255 gives "ff"; the message texts put "0x" in front of it.
    return QString::number(aId, 16);
}

void KsPropertyBinding::CheckKind(const KestroCore::KsProperty& aProperty, uint32_t aKind, const QString& aText)
{
    const auto lock = aProperty.Lock();
    // The unlocked getters are used because the lock is already held here.
    if (aProperty.GetTypeUnlocked() != aKind) {
        throw std::logic_error(aText.arg(HexId(aProperty.GetIdUnlocked())).toUtf8().toStdString());
    }
}

void KsPropertyBinding::CheckIndex(const KestroCore::KsProperty& aProperty, uint64_t aIndex, const QString& aText)
{
    const auto lock = aProperty.Lock();
    if (aIndex >= aProperty.Count()) {
        // The index fills %1 and the id fills %2. Index 3 of property 26 gives "Index 3 of
        // property 0x1a does not exist".
        throw std::logic_error(
            aText.arg(QString::number(aIndex), HexId(aProperty.GetIdUnlocked())).toUtf8().toStdString());
    }
}

bool KsPropertyBinding::IsEditable(const KestroCore::KsProperty& aProperty)
{
    return (aProperty.GetFeatures() & KestroCore::KsProperty::F_EDITABLE) != 0;
}

void KsPropertyBinding::WriteCheckState(KestroCore::KsProperty& aProperty, uint64_t aIndex, uint8_t aBit,
                                        bool aChecked, bool aBoolInverted, bool aBitInverted)
{
    const auto lock = aProperty.Lock();
    if (auto* boolProperty = dynamic_cast<KestroCore::KsBoolProperty*>(&aProperty)) {
        // Inversion works by inequality: aChecked true with aBoolInverted true writes false.
        boolProperty->SetValue(aIndex, aChecked != aBoolInverted);
    } else if (auto* bits = dynamic_cast<KestroCore::KsBitFieldProperty*>(&aProperty)) {
        // Bits follow the same rule: checked and not inverted sets the bit, and checked and
        // inverted resets it.
        if (aChecked != aBitInverted) {
            bits->SetBit(aIndex, aBit);
        } else {
            bits->ResetBit(aIndex, aBit);
        }
    }
}

std::optional<bool> KsPropertyBinding::ReadCheckState(const KestroCore::KsProperty& aProperty, uint64_t aIndex,
                                                      uint8_t aBit, bool aBoolInverted, bool aBitInverted)
{
    const auto lock = aProperty.Lock();
    // Checked before any cast, so a missing element yields nothing for either kind.
    if (aIndex >= aProperty.Count()) {
        return std::nullopt;
    }
    if (const auto* boolProperty = dynamic_cast<const KestroCore::KsBoolProperty*>(&aProperty)) {
        return boolProperty->Value(aIndex) != aBoolInverted;
    }
    if (const auto* bits = dynamic_cast<const KestroCore::KsBitFieldProperty*>(&aProperty)) {
        return bits->BitState(aIndex, aBit) != aBitInverted;
    }
    return std::nullopt;
}

bool KsPropertyBinding::ReadEnumValue(const KestroCore::KsProperty& aProperty, uint64_t aIndex,
                                      std::optional<size_t>& aPosition, std::string* aText)
{
    const auto* enumProperty = dynamic_cast<const KestroCore::KsEnumProperty*>(&aProperty);
    if (enumProperty == nullptr) {
        return false;
    }
    const auto lock = enumProperty->Lock();
    if (aIndex >= enumProperty->Count()) {
        return false;
    }
    try {
        // A value without a pair makes ValueIndex throw out_of_range. That is swallowed, aPosition
        // keeps what the caller passed in, and the text is still read. Other exceptions propagate.
        aPosition = enumProperty->ValueIndex(aIndex);
    } catch (const std::out_of_range&) {
        // A value without a pair.
    }
    if (aText != nullptr) {
        *aText = enumProperty->GetStringValue(aIndex);
    }
    return true;
}

void KsPropertyBinding::WriteEnumPosition(KestroCore::KsProperty& aProperty, uint64_t aIndex, size_t aPosition)
{
    auto* enumProperty = dynamic_cast<KestroCore::KsEnumProperty*>(&aProperty);
    if (enumProperty == nullptr) {
        return;
    }
    const auto lock = enumProperty->Lock();
    // There is no index check here; an index that does not exist is left to SetValueIndex.
    enumProperty->SetValueIndex(aIndex, aPosition);
}

void KsPropertyBinding::ReportWriteError(QWidget* aWidget, const std::exception& aError)
{
    // Logged with an empty context text, then shown over the widget.
    TxErrorLogForm::LogError(aError, QString());
    TxMessageBox::ShowError(aWidget, aError);
}

void KsPropertyBinding::ReportReadError(const std::exception& aError)
{
    TxErrorLogForm::LogError(aError, QString());
}

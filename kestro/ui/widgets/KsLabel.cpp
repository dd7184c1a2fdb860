/*
 * Shows a property's formatted value as label text and colours it by the wrapper's colour
 * condition. SetProperty and SetPropertyValueOnly each drop the earlier refresh connection, render
 * once and connect their own slot, so only one text mode follows the property at a time. On a read
 * error both refresh paths show "--" and skip the colour update. UpdateColor parses the element's
 * string as a number and sets the window-text brush from the condition's colour index.
 */
#include "ui/widgets/KsLabel.h"

#include "ui/core/KsColorCondition.h"
#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/widgets/KsPropertyBinding.h"

#include "core/KsProperty.h"

#include <QColor>
#include <QComboBox>
#include <QPalette>

namespace {

const QString sNoValue = QStringLiteral("--");

} // namespace

KsLabel::KsLabel(QWidget* aParent)
    : QLabel(aParent)
{
    // Property texts come from the sensor: never interpreted as rich text.
    setTextFormat(Qt::PlainText);
}

KsLabel::~KsLabel() = default;

void KsLabel::Disconnect()
{
    if (mProperty != nullptr) {
        // Removes every connection from the old wrapper's callback to this label, whichever
        // refresh slot it used.
        disconnect(mProperty->GetSDKCallbackValueChanged(), nullptr, this, nullptr);
    }
}

void KsLabel::SetProperty(const KsKCProperty* aProperty)
{
    if (aProperty == nullptr) {
        return;
    }
    Disconnect();
    mProperty = aProperty;
    PropertyValueChanged();
    connect(aProperty->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
            &KsLabel::PropertyValueChanged);
}

void KsLabel::SetPropertyValueOnly(const KsKCProperty* aProperty, uint64_t aIndex)
{
    if (aProperty == nullptr) {
        return;
    }
    Disconnect();
    mProperty = aProperty;
    mIndex = aIndex;
    PropertyValueOnlyChanged();
    connect(aProperty->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
            &KsLabel::PropertyValueOnlyChanged);
}

void KsLabel::SetIndexer(QComboBox* aIndexer)
{
    connect(aIndexer, &QComboBox::currentIndexChanged, this, &KsLabel::IndexerValueChanged);
}

void KsLabel::IndexerValueChanged(int aValue)
{
    // Unlike the group box's spin box, the combo row counts from 0, so row 2 selects element 2.
    // Row -1 (no selection) wraps to the largest uint64_t.
    mIndex = static_cast<uint64_t>(static_cast<int64_t>(aValue));
    if (mProperty != nullptr) {
        PropertyValueChanged();
    }
}

void KsLabel::PropertyValueChanged()
{
    if (mProperty == nullptr) {
        return;
    }
    try {
        // All elements are joined with newlines, ignoring mIndex. This path returns before
        // UpdateColor, so the colour stays as it was.
        if (mDisplayAll) {
            const KestroCore::KsProperty* property = mProperty->GetSDKConstProperty();
            QString all;
            for (uint64_t i = 0; i < property->Count(); ++i) {
                if (!all.isEmpty()) {
                    all += QLatin1Char('\n');
                }
                all += mProperty->FormattedValue(i, true);
            }
            setText(all);
            return;
        }
        setText(mProperty->FormattedValue(mIndex, true));
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportReadError(error);
        // On a failed read, "--" replaces the stale text, and the colour is left alone.
        setText(sNoValue);
        return;
    }
    UpdateColor();
}

void KsLabel::PropertyValueOnlyChanged()
{
    if (mProperty == nullptr) {
        return;
    }
    try {
        // A missing element shows "--" without asking the wrapper to format it.
        if (mIndex >= mProperty->GetSDKConstProperty()->Count()) {
            setText(sNoValue);
            return;
        }
        setText(mProperty->FormattedValue(mIndex, false));
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportReadError(error);
        setText(sNoValue);
        return;
    }
    UpdateColor();
}

void KsLabel::UpdateColor()
{
    KsColorCondition* condition = mProperty->GetColorCondition();
    // Without a colour condition the palette is never touched.
    if (condition == nullptr) {
        return;
    }
    int color = KsColorCondition::NoColor;
    try {
        const KestroCore::KsProperty* property = mProperty->GetSDKConstProperty();
        double value = 0.0;
        {
            // The count and the string are read under one lock, so the element cannot vanish
            // between the check and the read.
            const auto lock = property->Lock();
            if (mIndex >= property->Count()) {
                return;
            }
            value = QString::fromStdString(property->GetStringValue(mIndex)).toDouble();
        }
        color = condition->GetColorIndex(value);
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportReadError(error);
        return;
    }
    QPalette colored = palette();
    // The index is cast to a Qt::GlobalColor and applied to every colour group.
    colored.setBrush(QPalette::All, QPalette::WindowText, QBrush(QColor(static_cast<Qt::GlobalColor>(color))));
    setPalette(colored);
}

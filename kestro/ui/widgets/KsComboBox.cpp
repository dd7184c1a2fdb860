/*
 * Binds a combo box to one element of an enum property, optionally showing only the enum pairs
 * whose bit is set in the same element of a bit-field filter property. Each item holds its pair
 * position as data; a value with no listed item is shown by an extra item without data, which is
 * never written. CheckBinding validates and yields the filter mask, SetProperty and
 * PropertyPairsChanged build the items from it, and an indexer rebinds to another element only
 * after that element passes the checks. An optional buddy label follows the box's visibility.
 */
#include "ui/widgets/KsComboBox.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/widgets/KsPropertyBinding.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsEnumProperty.h"

#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>

#include <limits>
#include <optional>
#include <string>

using KestroCore::KsEnumProperty;
using KestroCore::KsProperty;

KsComboBox::KsComboBox(QWidget* aParent)
    : QComboBox(aParent)
{
    setEnabled(false);
}

KsComboBox::~KsComboBox() = default;

uint32_t KsComboBox::CheckBinding(KsKCProperty* aProperty, uint64_t aIndex, KsKCProperty* aFilter) const
{
    KsProperty* property = aProperty->GetSDKProperty();
    KsPropertyBinding::CheckKind(*property, KsProperty::TYPE_ENUM, tr("Property 0x%1 is not an enum"));
    KsPropertyBinding::CheckIndex(*property, aIndex, tr("Index %1 of property 0x%2 does not exist"));
    if (aFilter == nullptr) {
        // Without a filter every bit is set; AddItems also tests for a null filter and then adds
        // every pair.
        return std::numeric_limits<uint32_t>::max();
    }
    const KsProperty* filter = aFilter->GetSDKConstProperty();
    KsPropertyBinding::CheckKind(*filter, KsProperty::TYPE_BITFIELD, tr("Property 0x%1 is not a bitfield"));
    KsPropertyBinding::CheckIndex(*filter, aIndex, tr("Index %1 of property 0x%2 does not exist"));
    const auto* bits = static_cast<const KestroCore::KsBitFieldProperty*>(filter);
    const auto lock = bits->Lock();
    // Only the low 32 bits of the filter element are kept, matching the position % 32 test in
    // AddItems.
    return static_cast<uint32_t>(bits->ValueT<uint64_t>(aIndex));
}

void KsComboBox::SetProperty(KsKCProperty* aProperty, uint64_t aIndex, KsKCProperty* aFilter)
{
    if (aProperty == nullptr) {
        return;
    }
    const uint32_t mask = CheckBinding(aProperty, aIndex, aFilter);

    // Unbinding comes after CheckBinding, so a throw keeps the old binding and its items.
    Unbind();
    // mProperty and mFilter must be set before AddItems, which reads both.
    mProperty = aProperty;
    mIndex = aIndex;
    mFilter = aFilter;
    auto* enumProperty = static_cast<KsEnumProperty*>(aProperty->GetSDKProperty());
    AddItems(mask);
    PropertyValueChanged();
    setEnabled(KsPropertyBinding::IsEditable(*enumProperty));
    connect(aProperty->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
            &KsComboBox::PropertyValueChanged);
    connect(aProperty->GetSDKCallbackLimitsChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
            &KsComboBox::PropertyPairsChanged);
    connect(this, &QComboBox::currentIndexChanged, this, &KsComboBox::ThisCurrentIndexChanged);
}

void KsComboBox::AddItems(uint32_t aMask)
{
    const QSignalBlocker blocker(this);
    const std::vector<KsEnumProperty::EnumPair> pairs =
        static_cast<const KsEnumProperty*>(mProperty->GetSDKConstProperty())->GetEnumPairs();
    for (size_t position = 0; position < pairs.size(); ++position) {
        // Mask 0b101 keeps positions 0 and 2; positions 32 and 34 reuse those bits and are kept
        // too.
        if (mFilter == nullptr || (aMask & (1U << (position % 32))) != 0) {
            addItem(QString::fromStdString(pairs[position].second), QVariant::fromValue<qulonglong>(position));
        }
    }
}

void KsComboBox::Unbind()
{
    if (mProperty != nullptr) {
        disconnect(mProperty->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
                   &KsComboBox::PropertyValueChanged);
        disconnect(mProperty->GetSDKCallbackLimitsChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
                   &KsComboBox::PropertyPairsChanged);
        disconnect(this, &QComboBox::currentIndexChanged, this, &KsComboBox::ThisCurrentIndexChanged);
    }
    // Blocked so that clearing emits no currentIndexChanged.
    const QSignalBlocker blocker(this);
    clear();
    mProperty = nullptr;
}

void KsComboBox::PropertyPairsChanged()
{
    if (mProperty == nullptr) {
        return;
    }
    uint32_t mask = 0;
    try {
        // Running the checks again gives the current mask and catches an element that no longer
        // exists.
        mask = CheckBinding(mProperty, mIndex, mFilter);
    } catch (const std::exception&) {
        // The element is gone: the combo box keeps what it shows, as when
        // an indexer names a missing element.
        return;
    }
    {
        const QSignalBlocker blocker(this);
        clear();
    }
    // AddItems blocks signals itself; the value is then selected among the new items.
    AddItems(mask);
    PropertyValueChanged();
}

void KsComboBox::SetIndexer(QComboBox* aIndexer)
{
    // A combo box indexer counts from 0, a spin box from 1.
    mIndexOffset = 0;
    connect(aIndexer, &QComboBox::currentIndexChanged, this, &KsComboBox::IndexerValueChanged);
}

void KsComboBox::SetIndexer(QSpinBox* aIndexer)
{
    mIndexOffset = 1;
    connect(aIndexer, &QSpinBox::valueChanged, this, &KsComboBox::IndexerValueChanged);
}

void KsComboBox::SetLayout(QGridLayout* aLayout, int aRow, int aColumn, int aIndent)
{
    if (mProperty != nullptr && !mProperty->GetDisplayName().isEmpty()) {
        if (mBuddy == nullptr) {
            mBuddy = new QLabel();
        }
        mBuddy->setText(mProperty->GetDisplayName());
        mBuddy->setIndent(aIndent);
        mBuddy->setEnabled(KsPropertyBinding::IsEditable(*mProperty->GetSDKConstProperty()));
        // The label starts hidden; showEvent and Show reveal it together with the box.
        mBuddy->setVisible(false);
        aLayout->addWidget(mBuddy, aRow, aColumn - 1);
    }
    aLayout->addWidget(this, aRow, aColumn);
}

void KsComboBox::Show()
{
    show();
    if (mBuddy != nullptr) {
        mBuddy->show();
    }
}

void KsComboBox::Hide()
{
    hide();
    if (mBuddy != nullptr) {
        mBuddy->hide();
    }
}

void KsComboBox::showEvent(QShowEvent* aEvent)
{
    QComboBox::showEvent(aEvent);
    // The label is shown only once it has a parent, which adding it to a layout of a widget gives
    // it; a label without a parent would open as a window of its own.
    if (mBuddy != nullptr && mBuddy->parent() != nullptr) {
        mBuddy->show();
    }
}

void KsComboBox::hideEvent(QHideEvent* aEvent)
{
    QComboBox::hideEvent(aEvent);
    if (mBuddy != nullptr) {
        mBuddy->hide();
    }
}

void KsComboBox::PropertyValueChanged()
{
    if (mProperty == nullptr) {
        return;
    }
    std::optional<size_t> position;
    std::string text;
    try {
        // A value without a pair is shown by its text.
        if (!KsPropertyBinding::ReadEnumValue(*mProperty->GetSDKConstProperty(), mIndex, position, &text)) {
            return;
        }
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportReadError(error);
        return;
    }

    const QSignalBlocker blocker(this);
    const QString valueText = QString::fromStdString(text);
    // An empty box, e.g. one whose filter left no pair, gets a single item without data for the
    // value.
    if (count() == 0) {
        addItem(valueText);
        setCurrentIndex(0);
        return;
    }
    const int row = position ? findData(QVariant::fromValue<qulonglong>(*position)) : -1;
    if (row >= 0) {
        setCurrentIndex(row);
        return;
    }
    // Not among the items (no pair, or a pair left out by the filter): an
    // extra item without data shows it.
    int extra = -1;
    // An extra item with the same text is reused, so repeated refreshes do not pile up duplicates.
    for (int i = 0; i < count(); ++i) {
        if (!itemData(i).isValid() && itemText(i) == valueText) {
            extra = i;
            break;
        }
    }
    if (extra < 0) {
        addItem(valueText);
        extra = count() - 1;
    }
    setCurrentIndex(extra);
}

void KsComboBox::ThisCurrentIndexChanged(int aRow)
{
    // A row of -1 means there is no current item, e.g. after a clear.
    if (mProperty == nullptr || aRow < 0) {
        return;
    }
    const QVariant data = itemData(aRow);
    if (!data.isValid()) {
        // The extra item of a value without a pair: nothing to write.
        return;
    }
    try {
        KsPropertyBinding::WriteEnumPosition(*mProperty->GetSDKProperty(), mIndex, static_cast<size_t>(data.toULongLong()));
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportWriteError(this, error);
        // Reads again so the box returns to the value the property holds.
        PropertyValueChanged();
    }
}

void KsComboBox::IndexerValueChanged(int aValue)
{
    const auto index = static_cast<uint64_t>(static_cast<int64_t>(aValue) - mIndexOffset);
    if (mProperty == nullptr) {
        mIndex = index;
        return;
    }
    KsKCProperty* property = mProperty;
    KsKCProperty* filter = mFilter;
    try {
        CheckBinding(property, index, filter);
    } catch (const std::exception&) {
        // No such element: the combo box stays on the one it shows.
        return;
    }
    // SetProperty rebuilds the items and reconnects for the new element; e.g. spin box value 2
    // rebinds to element 1.
    SetProperty(property, index, filter);
}

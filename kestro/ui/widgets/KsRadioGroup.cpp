/*
 * Binds a group box of radio buttons to one element of an enum property. Binding builds one button
 * per enum pair. A property notification checks the button at the element's pair position, and a
 * user toggle writes the checked button's position back. Refreshes change each button with its
 * signals blocked, so only user clicks reach RadioButtonToggled and write. An optional spin box
 * indexer points the widget at another element and refreshes it.
 */
#include "ui/widgets/KsRadioGroup.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/widgets/KsPropertyBinding.h"

#include "core/KsEnumProperty.h"

#include <QGridLayout>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include <optional>

using KestroCore::KsEnumProperty;
using KestroCore::KsProperty;

KsRadioGroup::KsRadioGroup(bool aRowLayout, QWidget* aParent)
    : QGroupBox(aParent)
    , mLayout(new QGridLayout())
    , mRowLayout(aRowLayout)
{
    setLayout(mLayout);
}

KsRadioGroup::~KsRadioGroup() = default;

void KsRadioGroup::SetProperty(KsKCProperty* aProperty, uint64_t aIndex)
{
    if (aProperty == nullptr) {
        return;
    }
    KsProperty* property = aProperty->GetSDKProperty();
    // Both checks run before any member changes, so if either throws, the previous binding and its
    // buttons stay as they were.
    KsPropertyBinding::CheckKind(*property, KsProperty::TYPE_ENUM, tr("Property 0x%1 is not an enum"));
    KsPropertyBinding::CheckIndex(*property, aIndex, tr("Index %1 of property 0x%2 does not exist"));

    // Drops the old property's notifications, so after a rebinding the widget refreshes from one
    // property only.
    if (mProperty != nullptr) {
        disconnect(mProperty->GetSDKCallbackValueChanged(), nullptr, this, nullptr);
    }
    mProperty = aProperty;
    mIndex = aIndex;
    setTitle(aProperty->GetDisplayName());

    // The static_cast relies on the TYPE_ENUM check above.
    const auto* enumProperty = static_cast<const KsEnumProperty*>(property);
    const std::vector<KsEnumProperty::EnumPair> pairs = enumProperty->GetEnumPairs();
    const bool editable = KsPropertyBinding::IsEditable(*property);
    // A second binding replaces the buttons of the first.
    qDeleteAll(mButtons);
    mButtons.clear();
    for (size_t position = 0; position < pairs.size(); ++position) {
        auto* button = new QRadioButton(QString::fromStdString(pairs[position].second), this);
        button->setEnabled(editable);
        // Pair position p goes to (0, p) in a row layout or to (p, 0) in a column layout; three
        // pairs in a row sit in columns 0, 1 and 2.
        const int place = static_cast<int>(position);
        if (mRowLayout) {
            mLayout->addWidget(button, 0, place);
        } else {
            mLayout->addWidget(button, place, 0);
        }
        mButtons.append(button);
    }
    // The initial check state is set before the toggled connections exist, so it is not written
    // back.
    PropertyValueChanged();
    for (QRadioButton* button : std::as_const(mButtons)) {
        connect(button, &QRadioButton::toggled, this, &KsRadioGroup::RadioButtonToggled);
    }
    connect(aProperty->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
            &KsRadioGroup::PropertyValueChanged);
}

void KsRadioGroup::SetIndexer(QSpinBox* aIndexer)
{
    connect(aIndexer, &QSpinBox::valueChanged, this, &KsRadioGroup::IndexerValueChanged);
}

void KsRadioGroup::PropertyValueChanged()
{
    if (mProperty == nullptr) {
        return;
    }
    std::optional<size_t> position;
    try {
        // A value without a pair: no button stands for it.
        if (!KsPropertyBinding::ReadEnumValue(*mProperty->GetSDKConstProperty(), mIndex, position)) {
            return;
        }
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportReadError(error);
        return;
    }

    for (qsizetype i = 0; i < mButtons.size(); ++i) {
        QRadioButton* button = mButtons.at(i);
        // With no position, every button ends unchecked.
        const bool checked = position && *position == static_cast<size_t>(i);
        if (button->isChecked() == checked) {
            continue;
        }
        const QSignalBlocker blocker(button);
        // Exclusive buttons refuse to be unchecked directly.
        button->setAutoExclusive(false);
        button->setChecked(checked);
        button->setAutoExclusive(true);
    }
}

void KsRadioGroup::RadioButtonToggled()
{
    if (mProperty == nullptr) {
        return;
    }
    // The slot also runs when a button is unchecked, so it looks for whichever button is checked
    // rather than using the sender; with none checked it writes nothing.
    qsizetype checked = -1;
    for (qsizetype i = 0; i < mButtons.size(); ++i) {
        if (mButtons.at(i)->isChecked()) {
            checked = i;
            break;
        }
    }
    if (checked < 0) {
        return;
    }
    try {
        KsPropertyBinding::WriteEnumPosition(*mProperty->GetSDKProperty(), mIndex, static_cast<size_t>(checked));
    } catch (const std::exception& error) {
        KsPropertyBinding::ReportWriteError(this, error);
        // After a refused write, the buttons are re-read so the checked one matches the stored
        // value.
        PropertyValueChanged();
    }
}

void KsRadioGroup::IndexerValueChanged(int aValue)
{
    // Spin box value 1 selects element 0, and value 3 selects element 2.
    mIndex = static_cast<uint64_t>(static_cast<int64_t>(aValue) - 1);
    PropertyValueChanged();
}

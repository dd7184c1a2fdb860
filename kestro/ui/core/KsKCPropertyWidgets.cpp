/*
 * Builds widgets that bind to a KsKCProperty. CreateWidget reads the property kind under its lock,
 * then creates the matching editor on element 0 in a new bottom row of the grid. It can also give
 * the editor an element chooser that is deleted together with the editor. CreateDisplayWidget adds
 * one name label and one value label per shown element.
 */
#include "ui/core/KsKCProperty.h"

#include "ui/widgets/KsBitFieldEditor.h"
#include "ui/widgets/KsCheckBox.h"
#include "ui/widgets/KsComboBox.h"
#include "ui/widgets/KsDoubleSpinBox.h"
#include "ui/widgets/KsLabel.h"
#include "ui/widgets/KsLineEdit.h"
#include "ui/widgets/KsSpinBox.h"

#include "core/KsProperty.h"

#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

#include <algorithm>
#include <climits>

#include <stdexcept>

namespace {

// The element chooser of an editor: 1 to the count, disabled without
// elements. It has no parent of its own; it goes with the editor.
QSpinBox* NewIndexer(const KestroCore::KsProperty& aProperty, QWidget* aEditor)
{
    // Created without a parent, so the widget placing it must reparent it. Otherwise its only
    // owner is the connection below.
    auto* indexer = new QSpinBox();
    const size_t count = aProperty.Count();
    // Counts above INT_MAX are clamped, since QSpinBox takes an int range.
    if (count > 0)
        indexer->setRange(1, static_cast<int>(std::min<size_t>(count, INT_MAX)));
    else
        indexer->setEnabled(false);
    // The indexer is the context, so if it is deleted first the connection goes away and is not
    // run on a deleted object.
    QObject::connect(aEditor, &QObject::destroyed, indexer, [indexer] { delete indexer; });
    return indexer;
}

} // namespace

std::pair<QWidget*, QLabel*> KsKCProperty::CreateWidget(QGridLayout* aLayout, bool aWithIndexer,
                                                        QMap<int, QString>* aBitNames)
{
    // Throws for a read-only wrapper before any widget is created.
    KestroCore::KsProperty* property = GetSDKProperty();
    uint32_t type = 0;
    {
        // The lock is held only to read the type and is released before any editor is made.
        auto lock = property->Lock();
        type = property->GetTypeUnlocked();
    }
    // rowCount is one past the last used row, so each call adds a new row at the bottom.
    const int row = aLayout->rowCount();
    switch (type) {
    case KestroCore::KsProperty::TYPE_BITFIELD: {
        auto* editor = new KsBitFieldEditor(mDisplayName);
        editor->SetProperty(this, 0, aBitNames);
        // A column span of -1 stretches the editor to the grid's last column.
        aLayout->addWidget(editor, row, 0, 1, -1);
        // The editor shows one element; it is placed, but cannot follow an
        // indexer.
        if (aWithIndexer)
            throw std::invalid_argument(tr("Indexer not supported for bitfield").toStdString());
        return {editor, nullptr};
    }
    case KestroCore::KsProperty::TYPE_BOOL: {
        auto* editor = new KsCheckBox();
        editor->SetBoolProperty(this, 0, false);
        editor->SetLayout(aLayout, row, 0);
        // A check box gets no buddy label, so the second value is null.
        if (aWithIndexer)
            editor->SetIndexer(NewIndexer(*property, editor));
        return {editor, nullptr};
    }
    case KestroCore::KsProperty::TYPE_ENUM: {
        auto* editor = new KsComboBox();
        editor->SetProperty(this, 0, nullptr);
        editor->SetLayout(aLayout, row, 1, -1);
        if (aWithIndexer)
            editor->SetIndexer(NewIndexer(*property, editor));
        return {editor, editor->GetBuddy()};
    }
    case KestroCore::KsProperty::TYPE_FLOAT: {
        auto* editor = new KsDoubleSpinBox();
        editor->SetProperty(this, 0);
        editor->SetLayout(aLayout, row, 1);
        if (aWithIndexer)
            editor->SetIndexer(NewIndexer(*property, editor));
        return {editor, editor->GetBuddy()};
    }
    case KestroCore::KsProperty::TYPE_INTEGER: {
        auto* editor = new KsSpinBox();
        editor->SetProperty(this, 0);
        editor->SetLayout(aLayout, row, 1, -1);
        if (aWithIndexer)
            editor->SetIndexer(NewIndexer(*property, editor));
        return {editor, editor->GetBuddy()};
    }
    case KestroCore::KsProperty::TYPE_TEXT: {
        // A text property never gets an indexer; aWithIndexer is ignored here.
        auto* editor = new KsLineEdit();
        editor->SetProperty(this);
        editor->SetLayout(aLayout, row, 1);
        return {editor, editor->GetBuddy()};
    }
    default:
        throw std::logic_error(tr("Property type not handled").toStdString());
    }
}

std::vector<std::pair<QLabel*, QLabel*>> KsKCProperty::CreateDisplayWidget(QGridLayout* aLayout, bool aAllIndexes)
{
    // Without aAllIndexes exactly one row is made, even when the property has no elements.
    const size_t count = aAllIndexes ? GetSDKConstProperty()->Count() : 1;
    std::vector<std::pair<QLabel*, QLabel*>> rows;
    rows.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Unlike DisplayNameOf, the name is used without padding or tab.
        const QString name = static_cast<qsizetype>(i) < mIndexedDisplayNames.size()
                                 ? mIndexedDisplayNames[static_cast<qsizetype>(i)]
                                 : mDisplayName;
        auto* nameLabel = new QLabel(name);
        auto* valueLabel = new KsLabel();
        // Each value label is bound to its own element i.
        valueLabel->SetPropertyValueOnly(this, i);
        const int row = aLayout->rowCount();
        aLayout->addWidget(nameLabel, row, 0);
        aLayout->addWidget(valueLabel, row, 1);
        rows.emplace_back(nameLabel, valueLabel);
    }
    return rows;
}

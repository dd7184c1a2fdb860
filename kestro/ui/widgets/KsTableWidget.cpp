/*
 * Shows several bit-field or float array properties as columns of one table, for a chosen slice.
 * Each added property gets a column, and a QSignalMapper maps its value-changed bridge to that
 * column, so a notification refills only that column. The indexer sets the slice and refills every
 * column. Each refill runs with the table's signals blocked, so cellChanged reaches
 * ThisCellChanged only for user edits. Those edits are written to the property and then read back
 * into the cell.
 */
#include "ui/widgets/KsTableWidget.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/widgets/KsPropertyBinding.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsProperty.h"

#include <QSignalBlocker>
#include <QSpinBox>

#include <stdexcept>

using KestroCore::KsProperty;

namespace {

bool IsBitField(const KsProperty* aProperty)
{
    return dynamic_cast<const KestroCore::KsBitFieldProperty*>(aProperty) != nullptr;
}

Qt::ItemFlags FloatFlags(bool aEditable)
{
    // Non-editable float cells get no flags at all: they are not enabled, not selectable and not
    // editable.
    return aEditable ? Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

Qt::ItemFlags BitFieldFlags(bool aEditable)
{
    // Non-editable bit cells keep only the check box and lack ItemIsEnabled, so they draw greyed
    // and ignore clicks.
    return aEditable ? Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled : Qt::ItemIsUserCheckable;
}

} // namespace

KsTableWidget::KsTableWidget(QWidget* aParent)
    : QTableWidget(aParent)
{
    // The mapper turns each property's parameterless notification into
    // PropertyValueChanged(column).
    connect(&mSignalMapper, &QSignalMapper::mappedInt, this, &KsTableWidget::PropertyValueChanged);
    connect(this, &QTableWidget::cellChanged, this, &KsTableWidget::ThisCellChanged);
}

KsTableWidget::~KsTableWidget() = default;

void KsTableWidget::SetSecondDimension(uint64_t aCount)
{
    mSecondDimension = aCount;
    const QSignalBlocker blocker(this);
    setRowCount(static_cast<int>(aCount));
}

void KsTableWidget::AddProperty(KsKCProperty* aProperty)
{
    KsProperty* property = aProperty->GetSDKProperty();
    uint32_t type = 0;
    uint32_t id = 0;
    {
        // Type and id are read together under one lock, which is released before the table is
        // touched.
        auto lock = property->Lock();
        type = property->GetTypeUnlocked();
        id = property->GetIdUnlocked();
    }
    if (type != KsProperty::TYPE_BITFIELD && type != KsProperty::TYPE_FLOAT)
        throw std::logic_error(
            tr("Property 0x%1 is not a bitfield nor a float").arg(KsPropertyBinding::HexId(id)).toStdString());
    // A matching type code is not enough; the object must also cast to one of the two classes that
    // the fill and write paths test for.
    if (dynamic_cast<KestroCore::KsFloatProperty*>(property) == nullptr && !IsBitField(property))
        throw std::logic_error(tr("Invalid property type").toStdString());

    const int column = columnCount();
    {
        const QSignalBlocker blocker(this);
        setColumnCount(column + 1);
        setHorizontalHeaderItem(column, new QTableWidgetItem(aProperty->GetDisplayName()));
    }
    mProperties.push_back(aProperty);
    KsSDKToKCCallback* bridge = aProperty->GetSDKCallbackValueChanged();
    // The mapping key is the column index at the time of adding; columns are only appended, so the
    // key keeps pointing at the same column.
    mSignalMapper.setMapping(bridge, column);
    connect(bridge, &KsSDKToKCCallback::SignalFromSDK, &mSignalMapper, qOverload<>(&QSignalMapper::map));

    // The new cells show the current slice.
    FillColumn(column);
    resizeColumnToContents(column);
    resizeRowsToContents();
}

void KsTableWidget::SetIndexer(QSpinBox* aIndexer)
{
    connect(aIndexer, SIGNAL(valueChanged( int )), this, SLOT(IndexerValueChanged( int )));
}

void KsTableWidget::FillFloatCell(int aRow, int aColumn)
{
    const KsProperty* property = mProperties[static_cast<size_t>(aColumn)]->GetSDKConstProperty();
    // Float elements are laid out slice by slice: with 4 rows per slice, slice 2 and row 1 read
    // element 2*4+1 = 9.
    const uint64_t element = static_cast<uint64_t>(mIndex) * mSecondDimension + static_cast<uint64_t>(aRow);
    QString text;
    try {
        auto lock = property->Lock();
        // An element past the count, or a read error, leaves the cell text empty.
        if (element < property->Count())
            text = QString::fromStdString(property->GetStringValue(element));
    } catch (const std::exception& e) {
        KsPropertyBinding::ReportReadError(e);
    }
    // Cells are created on the first fill and reused afterwards. This method does not block
    // signals itself, so its callers do.
    QTableWidgetItem* cell = item(aRow, aColumn);
    if (cell == nullptr) {
        cell = new QTableWidgetItem();
        setItem(aRow, aColumn, cell);
    }
    cell->setFlags(FloatFlags(KsPropertyBinding::IsEditable(*property)));
    cell->setText(text);
}

void KsTableWidget::FillColumn(int aColumn)
{
    if (aColumn < 0 || static_cast<size_t>(aColumn) >= mProperties.size())
        return;
    const QSignalBlocker blocker(this);
    const KsProperty* property = mProperties[static_cast<size_t>(aColumn)]->GetSDKConstProperty();
    const bool bitField = IsBitField(property);
    const bool editable = KsPropertyBinding::IsEditable(*property);
    for (int row = 0; row < rowCount(); ++row) {
        if (!bitField) {
            FillFloatCell(row, aColumn);
            continue;
        }
        QTableWidgetItem* cell = item(row, aColumn);
        if (cell == nullptr) {
            cell = new QTableWidgetItem();
            setItem(row, aColumn, cell);
        }
        cell->setFlags(BitFieldFlags(editable));
        std::optional<bool> state;
        try {
            // In a bit-field column, the slice index names the element and the row names the bit:
            // row 3 shows bit 3 of element mIndex.
            state = KsPropertyBinding::ReadCheckState(*property, static_cast<uint64_t>(mIndex),
                                                      static_cast<uint8_t>(row));
        } catch (const std::exception& e) {
            KsPropertyBinding::ReportReadError(e);
        }
        // A failed read shows the cell unchecked.
        cell->setCheckState(state.value_or(false) ? Qt::Checked : Qt::Unchecked);
    }
}

void KsTableWidget::PropertyValueChanged(int aIndex)
{
    FillColumn(aIndex);
}

void KsTableWidget::IndexerValueChanged(int aValue)
{
    // Spin box value 1 selects slice 0.
    mIndex = aValue - 1;
    for (int column = 0; column < static_cast<int>(mProperties.size()); ++column)
        PropertyValueChanged(column);
}

void KsTableWidget::ThisCellChanged(int aRow, int aColumn)
{
    // Refreshes fill the table with its signals blocked: this is an edit of
    // the operator.
    if (aColumn < 0 || static_cast<size_t>(aColumn) >= mProperties.size() || aRow < 0)
        return;
    KsKCProperty* wrapper = mProperties[static_cast<size_t>(aColumn)];
    QTableWidgetItem* cell = item(aRow, aColumn);
    if (cell == nullptr)
        return;
    const bool bitField = IsBitField(wrapper->GetSDKConstProperty());
    try {
        KsProperty* property = wrapper->GetSDKProperty();
        if (bitField) {
            KsPropertyBinding::WriteCheckState(*property, static_cast<uint64_t>(mIndex), static_cast<uint8_t>(aRow),
                                               cell->checkState() == Qt::Checked);
        } else {
            const uint64_t element = static_cast<uint64_t>(mIndex) * mSecondDimension + static_cast<uint64_t>(aRow);
            auto lock = property->Lock();
            // The edited text is written as a string under the property's lock.
            property->SetStringValue(element, cell->text().toStdString());
        }
    } catch (const std::exception& e) {
        KsPropertyBinding::ReportWriteError(this, e);
    }
    // The cell shows what the property holds now: a refused or normalised
    // input returns to the stored value.
    const QSignalBlocker blocker(this);
    if (bitField) {
        // Every row of a bit-field column comes from one element, so the whole column is re-read;
        // a float cell is its own element.
        FillColumn(aColumn);
    } else {
        FillFloatCell(aRow, aColumn);
    }
}

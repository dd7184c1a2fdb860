#pragma once

#include "ui/core/KestroGlobal.h"

#include <QSignalMapper>
#include <QTableWidget>

#include <cstdint>
#include <vector>

class KsKCProperty;
class QSpinBox;

// Several array properties side by side: one column per property, one row
// per element of the current slice (the second dimension is the number of
// rows of a slice; an optional indexer chooses the slice, counting from 1).
// A float column shows one element per row as the property formats it; a
// bit-field column shows bit r of the slice's element in row r as a check
// box. Only the operator's edits write; refreshes never write back. Cells of
// a non-editable property are greyed and cannot be changed.
class KESTRO_EXPORT KsTableWidget : public QTableWidget
{
    Q_OBJECT

public:
    explicit KsTableWidget(QWidget* aParent = nullptr);
    ~KsTableWidget() override;

    // Sets the row count; call it before adding columns.
    void SetSecondDimension(uint64_t aCount);
    // Appends a column. Throws std::logic_error for a kind other than bit
    // field and float, and for a read-only wrapper.
    void AddProperty(KsKCProperty* aProperty);
    void SetIndexer(QSpinBox* aIndexer);

public slots:
    void PropertyValueChanged(int aIndex);
    void ThisCellChanged(int aRow, int aColumn);
    void IndexerValueChanged(int aValue);

private:
    // Fills column aColumn from its property for the current slice; no
    // change signal leaves the table meanwhile.
    void FillColumn(int aColumn);
    void FillFloatCell(int aRow, int aColumn);

    QSignalMapper mSignalMapper;
    uint64_t mSecondDimension = 0;
    int64_t mIndex = 0;
    std::vector<KsKCProperty*> mProperties;
};

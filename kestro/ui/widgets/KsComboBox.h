#pragma once

#include "ui/core/KestroGlobal.h"

#include <QComboBox>

#include <cstdint>

class KsKCProperty;
class QGridLayout;
class QLabel;
class QSpinBox;

// A combo box bound to one element of an enum property: one item per (value,
// text) pair, optionally only the pairs whose bit is set in the same element
// of a bit-field filter property. Each item carries its pair position as item
// data; a value that the sensor holds outside the pairs is shown as an extra
// item without data, which is never written. Disabled until bound, and then
// enabled only for an editable property. When the property announces new
// pairs (its limits-changed signal, as a replay does) the items are built
// again and the element's value shown among them.
class KESTRO_EXPORT KsComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit KsComboBox(QWidget* aParent = nullptr);
    ~KsComboBox() override;

    // A null wrapper is ignored; a read-only wrapper, another kind, a missing
    // element or a filter that is not a bit field (or lacks the element)
    // throws std::logic_error before anything changes. aFilter may be null.
    void SetProperty(KsKCProperty* aProperty, uint64_t aIndex, KsKCProperty* aFilter);
    // A combo box indexer counts from 0, a spin box indexer from 1; the combo
    // box re-binds to the chosen element.
    void SetIndexer(QComboBox* aIndexer);
    void SetIndexer(QSpinBox* aIndexer);
    // Adds the buddy label (when the display name is not empty; reused when
    // it exists) hidden at (row, column - 1) and the combo box at
    // (row, column).
    void SetLayout(QGridLayout* aLayout, int aRow, int aColumn, int aIndent);
    QLabel* GetBuddy() const { return mBuddy; }
    // Shows or hides the combo box and its label together.
    void Show();
    void Hide();

public slots:
    void ThisCurrentIndexChanged(int);
    void PropertyValueChanged();
    void IndexerValueChanged(int aValue);

protected:
    void showEvent(QShowEvent* aEvent) override;
    void hideEvent(QHideEvent* aEvent) override;

private:
    // The checks of SetProperty; throws before anything changes. Returns the
    // filter mask (every bit set without a filter).
    uint32_t CheckBinding(KsKCProperty* aProperty, uint64_t aIndex, KsKCProperty* aFilter) const;
    // One item per pair of the bound property that the filter mask keeps,
    // appended without signals.
    void AddItems(uint32_t aMask);
    // The property's pairs changed: the items are built again.
    void PropertyPairsChanged();
    void Unbind();

    QLabel* mBuddy = nullptr;
    KsKCProperty* mProperty = nullptr;
    KsKCProperty* mFilter = nullptr;
    uint64_t mIndex = 0;
    uint8_t mIndexOffset = 1;
};

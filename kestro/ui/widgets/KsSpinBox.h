#pragma once

#include "ui/core/KestroGlobal.h"

#include <QSpinBox>

#include <cstdint>

class KsKCProperty;
class QComboBox;
class QGridLayout;
class QLabel;

// A spin box bound to one element of an integer property, within the
// property's limits narrowed (clamped) to the int range of the spin box.
// Disabled until bound, and then enabled only for an editable property.
class KESTRO_EXPORT KsSpinBox : public QSpinBox
{
    Q_OBJECT

public:
    explicit KsSpinBox(QWidget* aParent = nullptr);
    ~KsSpinBox() override;

    // A null wrapper is ignored; a read-only wrapper, another kind or a
    // missing element throws std::logic_error before anything changes.
    void SetProperty(KsKCProperty* aProperty, uint64_t aIndex);
    // A spin box indexer counts from 1, a combo box indexer from 0.
    void SetIndexer(QSpinBox* aIndexer);
    void SetIndexer(QComboBox* aIndexer);
    // Adds the buddy label (when the display name is not empty) at
    // (row, column - 1) and the spin box at (row, column).
    void SetLayout(QGridLayout* aLayout, int aRow, int aColumn, int aIndent);
    QLabel* GetBuddy() const { return mBuddy; }
    // On the spin box and its buddy label.
    void setToolTip(const QString& aToolTip);

public slots:
    void ThisValueChanged();
    void PropertyValueChanged();
    void PropertyLimitsChanged();
    void IndexerValueChanged(int aValue);

protected:
    void showEvent(QShowEvent* aEvent) override;
    void hideEvent(QHideEvent* aEvent) override;

private:
    QLabel* mBuddy = nullptr;
    KsKCProperty* mProperty = nullptr;
    uint64_t mIndex = 0;
    uint8_t mIndexOffset = 1;
};

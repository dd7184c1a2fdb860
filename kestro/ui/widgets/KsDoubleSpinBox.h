#pragma once

#include "ui/core/KestroGlobal.h"

#include <QDoubleSpinBox>

#include <cstdint>

class KsKCProperty;
class QComboBox;
class QGridLayout;
class QLabel;
class QSpinBox;

// A spin box bound to one element of a float property. It shows the value in
// the display unit of the wrapper's unit type with the property's decimals,
// keeps to the property's limits (cut, not rounded, to the shown decimals)
// and writes back in the property's own unit. Disabled until bound, and then
// enabled only for an editable property.
class KESTRO_EXPORT KsDoubleSpinBox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    explicit KsDoubleSpinBox(QWidget* aParent = nullptr);
    ~KsDoubleSpinBox() override;

    // A null wrapper is ignored; a read-only wrapper, another kind or a
    // missing element throws std::logic_error before anything changes.
    void SetProperty(KsKCProperty* aProperty, uint64_t aIndex);
    // A spin box indexer keeps the offset (1 from construction), a combo box
    // indexer counts from 0.
    void SetIndexer(QSpinBox* aIndexer);
    void SetIndexer(QComboBox* aIndexer);
    void SetIndex(int aValue);
    // Adds the buddy label (when the display name is not empty) at
    // (row, column - 1) and the spin box at (row, column).
    void SetLayout(QGridLayout* aLayout, int aRow, int aColumn);
    QLabel* GetBuddy() const { return mBuddy; }
    // Kept as an option; nothing reads it.
    void SetHideOnDisabled(bool aHide) { mHideOnDisabled = aHide; }

    // Lets the operator type more decimals than shown: an invalid text whose
    // cursor is past the first decimal loses its last character.
    QValidator::State validate(QString& aInput, int& aPosition) const override;

public slots:
    void ThisValueChanged();
    void PropertyValueChanged();
    void IndexerValueChanged(int aValue);
    void LimitsChanged();

protected:
    void showEvent(QShowEvent* aEvent) override;
    void hideEvent(QHideEvent* aEvent) override;

private:
    void ConnectAll();
    void DisconnectAll();

    QLabel* mBuddy = nullptr;
    KsKCProperty* mProperty = nullptr;
    uint64_t mIndex = 0;
    uint8_t mIndexOffset = 1;
    bool mHideOnDisabled = false;
};

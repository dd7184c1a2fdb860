#pragma once

#include "ui/core/KestroGlobal.h"

#include <QGroupBox>

#include <cstdint>

class KsKCProperty;
class QSpinBox;

// A checkable group box bound to one element of a bool property (bool mode)
// or to one bit of an element of a bit-field property (bit mode). Disabling
// it for a property that is not editable also disables its children.
class KESTRO_EXPORT KsGroupBox : public QGroupBox
{
    Q_OBJECT

public:
    explicit KsGroupBox(QWidget* aParent = nullptr);
    ~KsGroupBox() override;

    // Bool mode; the title becomes the display name. A null wrapper is
    // ignored; a read-only wrapper, another kind or a missing element throws
    // std::logic_error before anything changes.
    void SetProperty(KsKCProperty* aProperty, uint64_t aIndex);
    // Bit mode; the title stays.
    void SetProperty(KsKCProperty* aProperty, uint64_t aIndex, uint8_t aBit);
    // The spin box (counting from 1) chooses the element.
    void SetIndexer(QSpinBox* aIndexer);

public slots:
    void ThisStateChanged();
    void PropertyValueChanged();
    void IndexerValueChanged(int aValue);

private:
    void Bind(KsKCProperty* aProperty);

    KsKCProperty* mProperty = nullptr;
    uint64_t mIndex = 0;
    uint8_t mBit = 0;
};

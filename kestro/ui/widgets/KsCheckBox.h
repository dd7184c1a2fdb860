#pragma once

#include "ui/core/KestroGlobal.h"

#include <QCheckBox>

#include <cstdint>

class KsKCProperty;
class QGridLayout;
class QSpinBox;

// A check box bound to one element of a bool property (bool mode) or to one
// bit of an element of a bit-field property (bit mode). Disabled until bound,
// and then enabled only for an editable property.
class KESTRO_EXPORT KsCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    explicit KsCheckBox(QWidget* aParent = nullptr);
    ~KsCheckBox() override;

    // A null wrapper is ignored. Throws std::logic_error for a read-only
    // wrapper, another kind or a missing element, before anything changes.
    void SetBoolProperty(KsKCProperty* aProperty, uint64_t aIndex, bool aInvert);
    void SetBitFieldProperty(KsKCProperty* aProperty, uint64_t aIndex, uint8_t aBit);
    // The spin box (counting from 1) chooses the element.
    void SetIndexer(QSpinBox* aIndexer);
    void SetLayout(QGridLayout* aLayout, int aRow, int aColumn);
    // Bit mode only: the box shows and writes the inverted bit.
    void SetBitInverted(bool aInverted) { mBitInverted = aInverted; }

public slots:
    void ThisStateChanged();
    void PropertyValueChanged();
    void IndexerValueChanged(int aValue);

private:
    void Bind(KsKCProperty* aProperty);

    KsKCProperty* mProperty = nullptr;
    uint64_t mIndex = 0;
    uint8_t mBit = 0;
    bool mBitInverted = false;
    bool mBoolInverted = false;
};

#pragma once

#include "ui/core/KestroGlobal.h"

#include <QCheckBox>

#include <cstdint>

class KsKCProperty;
class QSpinBox;

// A check box bound to one bit of element 0 of a bit-field property; an
// indexer chooses the bit, not the element. Disabled until bound, and then
// enabled only for an editable property.
class KESTRO_EXPORT KsBitEditor : public QCheckBox
{
    Q_OBJECT

public:
    explicit KsBitEditor(QWidget* aParent = nullptr);
    ~KsBitEditor() override;

    // A null wrapper is ignored; a read-only wrapper or another kind throws
    // std::logic_error before anything changes. The text becomes the display
    // name.
    void SetProperty(KsKCProperty* aProperty);
    // The spin box (counting from 1) chooses the bit.
    void SetIndexer(QSpinBox* aIndexer);

public slots:
    void PropertyValueChanged();
    void ThisToggled();
    void IndexerValueChanged(int aValue);

private:
    uint8_t Bit() const;

    KsKCProperty* mProperty = nullptr;
    int32_t mBit = 0;
};

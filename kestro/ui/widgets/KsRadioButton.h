#pragma once

#include "ui/core/KestroGlobal.h"

#include <QRadioButton>

#include <cstdint>

class KsKCProperty;

// A radio button standing for one value of a bit range of a bit-field
// element: checked while (element & mask) == value; checking it writes the
// value into the range and leaves the other bits. Disabled until bound, and
// then enabled only for an editable property.
class KESTRO_EXPORT KsRadioButton : public QRadioButton
{
    Q_OBJECT

public:
    explicit KsRadioButton(QWidget* aParent = nullptr);
    ~KsRadioButton() override;

    // A null wrapper is ignored; a read-only wrapper, a missing element or
    // another kind throws std::logic_error before anything changes.
    void SetProperty(KsKCProperty* aProperty, uint64_t aIndex, uint32_t aMask, uint32_t aValue);

    // Refresh from the property.
    void PropertyValueChanged();
    // Writes the value when the button is checked; an unchecked button
    // writes nothing.
    void ThisToggled();

private:
    KsKCProperty* mProperty = nullptr;
    uint64_t mIndex = 0;
    uint32_t mMask = 0;
    uint32_t mValue = 0;
};

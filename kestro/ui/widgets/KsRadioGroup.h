#pragma once

#include "ui/core/KestroGlobal.h"

#include <QGroupBox>
#include <QList>

#include <cstdint>

class KsKCProperty;
class QGridLayout;
class QRadioButton;
class QSpinBox;

// A group box of radio buttons, one per (value, text) pair of an enum
// property, bound to one element; the buttons are laid out in one row or in
// one column. The group box stays enabled; its buttons are enabled only for
// an editable property. A value without a pair checks no button.
class KESTRO_EXPORT KsRadioGroup : public QGroupBox
{
    Q_OBJECT

public:
    // aRowLayout: true lays the buttons out in row 0, false in column 0.
    explicit KsRadioGroup(bool aRowLayout, QWidget* aParent = nullptr);
    ~KsRadioGroup() override;

    // A null wrapper is ignored; a read-only wrapper, another kind or a
    // missing element throws std::logic_error before anything changes. A
    // second binding replaces the buttons.
    void SetProperty(KsKCProperty* aProperty, uint64_t aIndex);
    // The spin box (counting from 1) chooses the element.
    void SetIndexer(QSpinBox* aIndexer);

    const QList<QRadioButton*>& Buttons() const { return mButtons; }

public slots:
    void PropertyValueChanged();
    void RadioButtonToggled();
    void IndexerValueChanged(int aValue);

private:
    QGridLayout* mLayout;
    QList<QRadioButton*> mButtons;
    KsKCProperty* mProperty = nullptr;
    uint64_t mIndex = 0;
    bool mRowLayout;
};

#pragma once

#include "ui/core/KestroGlobal.h"

#include <QLabel>

#include <cstdint>

class KsKCProperty;
class QComboBox;

// A label showing one element of a property of any kind as formatted text
// (with its name, or the value only), or all elements one per line, coloured
// by the wrapper's colour rule. It only reads, so read-only wrappers are
// accepted. Texts are always shown as plain text, whatever they look like.
class KESTRO_EXPORT KsLabel : public QLabel
{
    Q_OBJECT

public:
    explicit KsLabel(QWidget* aParent = nullptr);
    ~KsLabel() override;

    // Name and value of the current element (or all elements); a null
    // wrapper is ignored.
    void SetProperty(const KsKCProperty* aProperty);
    // The value of one element only; "--" when the element does not exist.
    void SetPropertyValueOnly(const KsKCProperty* aProperty, uint64_t aIndex);
    // The combo box row chooses the element.
    void SetIndexer(QComboBox* aIndexer);
    // Takes effect at the next refresh.
    void DisplayAllValues(bool aAll) { mDisplayAll = aAll; }

public slots:
    void IndexerValueChanged(int);

private:
    void PropertyValueChanged();
    void PropertyValueOnlyChanged();
    void UpdateColor();
    // Drops the refresh connection of an earlier binding.
    void Disconnect();

    const KsKCProperty* mProperty = nullptr;
    uint64_t mIndex = 0;
    bool mDisplayAll = false;
};

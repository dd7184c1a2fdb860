#pragma once

#include "ui/core/KestroGlobal.h"

#include <QList>
#include <QMap>
#include <QSignalMapper>
#include <QString>
#include <QWidget>

#include <cstdint>

class KsKCProperty;
class QCheckBox;
class QGridLayout;
class QGroupBox;

// Every bit of one element of a bit-field property as a grid of check boxes
// in a titled group box: a field of u bytes gives u rows, each column
// holding u consecutive bits, numbered from 1 on screen. Only the operator's
// clicks write; a change of the property from elsewhere just moves the
// boxes. The boxes are enabled only for an editable property.
class KESTRO_EXPORT KsBitFieldEditor : public QWidget
{
    Q_OBJECT

public:
    explicit KsBitFieldEditor(const QString& aTitle, QWidget* aParent = nullptr);
    ~KsBitFieldEditor() override;

    // A null wrapper is ignored; a read-only wrapper, another kind or a
    // missing element throws std::logic_error before anything changes.
    // Tool tips (may be null) are keyed by 1 << (bit mod 32) as a signed
    // 32-bit number; the key -1 serves every bit without an entry.
    void SetProperty(KsKCProperty* aProperty, uint64_t aIndex, QMap<int, QString>* aToolTips);

    const QList<QCheckBox*>& CheckBoxes() const { return mCheckBoxes; }
    QGroupBox* GroupBox() const { return mGroupBox; }

public slots:
    void CheckBoxStateChanged(int aIndex);
    void PropertyValueChanged();

private:
    QGroupBox* mGroupBox = nullptr;
    QGridLayout* mLayout = nullptr;
    QSignalMapper mSignalMapper;
    QList<QCheckBox*> mCheckBoxes;
    KsKCProperty* mProperty = nullptr;
    uint64_t mIndex = 0;
    int mBitCount = 0;
};

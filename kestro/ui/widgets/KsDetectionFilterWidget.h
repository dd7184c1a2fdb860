#pragma once

#include "ui/core/KestroGlobal.h"

#include <QWidget>

class KsKCProperty;
class KsSensorBase;
class QLineEdit;

// The compact row "Flags filter:" of the echo views: the detection-flag mask
// (property 0x180A) as a decimal number, and a button that opens a
// KsDetectionFilterDialog with one check box per flag the sensor knows. The
// first widget built for a sensor model gives the mask (0xFFFF) and the
// strict-valid switch 0x180B (true) their first element.
//
// Typing writes the low 16 bits of the number into the mask, one bit at a
// time; the upper bits of the mask stay as they are. Any writer of the mask
// refreshes the text, except the widget's own writes while the operator is
// typing.
class KESTRO_EXPORT KsDetectionFilterWidget : public QWidget
{
    Q_OBJECT

public:
    // The sensor must outlive the widget. A wrapper of the mask or of the
    // switch that is not modifiable throws std::logic_error.
    KsDetectionFilterWidget(KsSensorBase* aSensor, QWidget* aParent);
    ~KsDetectionFilterWidget() override;

    QLineEdit* MaskEdit() const { return mMaskEdit; }

public slots:
    // A new modeless dialog, a child of this widget, at every click.
    void PBFilterClicked();
    // The mask changed: shows it, unless the widget is writing it.
    void DetectionFlagsValueChanged();
    // The text changed: writes bits 0 to 15 of the typed number; an empty or
    // unreadable text writes nothing.
    void DetectionFlagsTextChanged();

private:
    KsSensorBase* mSensor = nullptr;
    KsKCProperty* mFilterProperty = nullptr;
    QLineEdit* mMaskEdit = nullptr;
    bool mBusy = false;
};

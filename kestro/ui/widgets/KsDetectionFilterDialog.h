#pragma once

#include "ui/core/KestroGlobal.h"

#include <QDialog>

class KsSensorBase;

// "Detections Flags Filter": one check box per detection flag the sensor model
// knows, each bound to its bit of the mask 0x180A; the box of bit 0 sits in a
// checkable group box bound to the strict-valid switch 0x180B. Every toggle
// writes at once, so there is no OK or Cancel; open widgets and dialogs follow
// through the properties' value-changed signals.
class KESTRO_EXPORT KsDetectionFilterDialog : public QDialog
{
    Q_OBJECT

public:
    // Binding errors propagate; a model without a wrapper of 0x180B throws
    // std::out_of_range when its flag table has bit 0.
    KsDetectionFilterDialog(QWidget* aParent, KsSensorBase* aSensor);
    ~KsDetectionFilterDialog() override;
};

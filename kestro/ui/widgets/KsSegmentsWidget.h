#pragma once

#include "ui/core/KestroGlobal.h"

#include <QList>
#include <QWidget>

class KsCheckBox;
class KsSensorBase;

namespace KestroCore {
class KsBitFieldProperty;
}

// One check box per horizontal channel (or per pair of channels) of the
// sensor, bound to the channel's bit of the segment bit field 0x610008,
// eight boxes per column in a group box "Enable". Inverted, a checked box
// stands for a cleared bit. The box "All" above the first column switches
// every channel at once.
class KESTRO_EXPORT KsSegmentsWidget : public QWidget
{
    Q_OBJECT

public:
    // The sensor needs property 0x610008; its getters throw otherwise.
    KsSegmentsWidget(KsSensorBase* aSensor, QWidget* aParent, bool aInverted, bool aPaired);
    ~KsSegmentsWidget() override;

    const QList<KsCheckBox*>& CheckBoxes() const { return mCheckBoxes; }
    KsCheckBox* AllSegmentsBox() const { return mAllSegments; }

private slots:
    // 2 sets every channel's bit (clears it when inverted), 0 the opposite,
    // 1 changes nothing.
    void PBAllSegments(int aState);

private:
    unsigned BoxCount() const;

    KestroCore::KsBitFieldProperty* mSegments = nullptr;
    KsSensorBase* mSensor = nullptr;
    bool mPaired = false;
    bool mInverted = false;
    QList<KsCheckBox*> mCheckBoxes;
    KsCheckBox* mAllSegments = nullptr;
};

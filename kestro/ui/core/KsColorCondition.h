#pragma once

#include "ui/core/KestroGlobal.h"

namespace KestroCore {
class KsProperty;
}

// Colour rule of a value label: given the value shown, answers the colour to
// paint it in as a Qt::GlobalColor number; 2 (black) when the rule does not
// apply. The reference is a float property (element 0) or, without one, the
// constant.
class KESTRO_EXPORT KsColorCondition
{
public:
    static constexpr int NoColor = 2; // Qt::black

    KsColorCondition(const KestroCore::KsProperty* aReference, int aColorIndex);
    virtual ~KsColorCondition();

    KsColorCondition(const KsColorCondition&) = delete;
    KsColorCondition& operator=(const KsColorCondition&) = delete;

    virtual int GetColorIndex(double aValue) = 0;
    virtual void SetReferenceProperty(const KestroCore::KsProperty* aReference);
    // Element 0 of the reference float property, read under its lock, or the
    // constant when there is no float reference.
    virtual double GetReferenceValue();

protected:
    double mConstant = 0.0;
    int mColorIndex;
    const KestroCore::KsProperty* mReference;
};

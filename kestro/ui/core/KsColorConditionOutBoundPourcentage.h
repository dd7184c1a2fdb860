#pragma once

#include "ui/core/KsColorCondition.h"

// Colours a value that lies further from the reference than a fraction of
// it: the colour when reference x percentage < |reference - value|.
class KESTRO_EXPORT KsColorConditionOutBoundPourcentage : public KsColorCondition
{
public:
    // aPercentage is a fraction: 0.1 for 10 %.
    KsColorConditionOutBoundPourcentage(const KestroCore::KsProperty* aReference, double aPercentage,
                                        int aColorIndex);
    ~KsColorConditionOutBoundPourcentage() override;

    int GetColorIndex(double aValue) override;

private:
    double mPercentage;
};

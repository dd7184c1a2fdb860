/*
 * Colours a value whose distance from the reference exceeds mPercentage times the reference; every
 * other value is painted black.
 */
#include "ui/core/KsColorConditionOutBoundPourcentage.h"

#include <cmath>

KsColorConditionOutBoundPourcentage::KsColorConditionOutBoundPourcentage(const KestroCore::KsProperty* aReference,
                                                                         double aPercentage, int aColorIndex)
    : KsColorCondition(aReference, aColorIndex)
    , mPercentage(aPercentage)
{
}

KsColorConditionOutBoundPourcentage::~KsColorConditionOutBoundPourcentage() = default;

int KsColorConditionOutBoundPourcentage::GetColorIndex(double aValue)
{
    // mPercentage is a fraction. Example: reference 10 and 0.2 give a bound of 2, so 13 (distance
    // 3) takes mColorIndex and 11 stays black. A negative reference gives a negative bound, which
    // colours every value.
    const double bound = GetReferenceValue() * mPercentage;
    if (bound < std::fabs(GetReferenceValue() - aValue)) {
        return mColorIndex;
    }
    return NoColor;
}

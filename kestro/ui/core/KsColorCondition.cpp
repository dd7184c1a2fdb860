/*
 * Stores the reference and colour index. The reference is read afresh on every query, so later
 * changes to the property affect the colour.
 */
#include "ui/core/KsColorCondition.h"

#include "core/KsFloatProperty.h"

KsColorCondition::KsColorCondition(const KestroCore::KsProperty* aReference, int aColorIndex)
    : mColorIndex(aColorIndex)
    , mReference(aReference)
{
}

KsColorCondition::~KsColorCondition() = default;

void KsColorCondition::SetReferenceProperty(const KestroCore::KsProperty* aReference)
{
    mReference = aReference;
}

double KsColorCondition::GetReferenceValue()
{
    // A null reference, or one that is not a float property, falls back to mConstant, which stays
    // 0.0 unless a subclass sets it.
    const auto* reference = dynamic_cast<const KestroCore::KsFloatProperty*>(mReference);
    if (reference == nullptr) {
        return mConstant;
    }
    return static_cast<double>(reference->ValueLocked(0));
}

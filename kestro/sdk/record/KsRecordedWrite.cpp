/*
 * Provides the two helpers of KsRecordedWrite::Run. BoundsOf takes a comparable snapshot of a
 * property's bounds before and after the write, and Announce emits the resulting signals once the
 * property's lock is released.
 */
#include "record/KsRecordedWrite.h"

#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"

#include <bit>

namespace KestroRecord {

KsRecordedWrite::Bounds KsRecordedWrite::BoundsOf(const KestroCore::KsProperty& aProperty)
{
    Bounds bounds;
    switch (aProperty.GetTypeUnlocked()) {
    case KestroCore::KsProperty::TYPE_INTEGER: {
        const auto& integer = static_cast<const KestroCore::KsIntegerProperty&>(aProperty);
        if (integer.Signed()) {
            // Signed limits are kept as two's-complement patterns (-1 becomes 0xFFFFFFFFFFFFFFFF);
            // only equality is ever tested, so order does not matter.
            bounds.mMinimum = static_cast<uint64_t>(integer.MinValueT<int64_t>());
            bounds.mMaximum = static_cast<uint64_t>(integer.MaxValueT<int64_t>());
        } else {
            bounds.mMinimum = integer.MinValueT<uint64_t>();
            bounds.mMaximum = integer.MaxValueT<uint64_t>();
        }
        break;
    }
    case KestroCore::KsProperty::TYPE_FLOAT: {
        const auto& number = static_cast<const KestroCore::KsFloatProperty&>(aProperty);
        // Bits are compared, not values, so a change from 0.0 to -0.0 counts as a change.
        bounds.mMinimum = std::bit_cast<uint32_t>(number.MinValueUnlocked());
        bounds.mMaximum = std::bit_cast<uint32_t>(number.MaxValueUnlocked());
        break;
    }
    case KestroCore::KsProperty::TYPE_ENUM:
        // The pairs are compared as a whole vector, so reordering the same choices also reports
        // LIMITS_CHANGED.
        bounds.mPairs = static_cast<const KestroCore::KsEnumProperty&>(aProperty).GetEnumPairs();
        break;
    // Other kinds always yield equal default Bounds and never report LIMITS_CHANGED.
    default:
        break;
    }
    return bounds;
}

void KsRecordedWrite::Announce(KestroCore::KsProperty& aProperty, bool aBounds, bool aValue, bool aFailing)
{
    try {
        if (aBounds) {
            aProperty.EmitSignal(KestroCore::KsObject::LIMITS_CHANGED, nullptr);
        }
        if (aValue) {
            aProperty.EmitSignal(KestroCore::KsObject::VALUE_CHANGED, nullptr);
        }
    } catch (...) {
        // Otherwise a throwing LIMITS_CHANGED observer also stops VALUE_CHANGED from being
        // emitted.
        if (!aFailing) {
            throw;
        }
    }
}

} // namespace KestroRecord

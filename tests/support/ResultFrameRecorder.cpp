/*
 * Reads the per-frame stream properties by id and leaves each field empty when its property is
 * absent or holds no value.
 */
#include "ResultFrameRecorder.h"

#include "core/KsBoolProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"

namespace KestroTest {

std::optional<uint64_t> ReadUnsignedProperty(KestroCore::KsPropertiesContainer& aProperties, uint32_t aId)
{
    // The dynamic_cast also yields null when the id belongs to a property of another type.
    auto* property = dynamic_cast<KestroCore::KsIntegerProperty*>(aProperties.FindProperty(aId));
    if (property == nullptr) {
        return std::nullopt;
    }
    // The property's lock is held from the count check through the read, so the value cannot
    // change between them.
    auto lock = property->Lock();
    if (property->Count() == 0) {
        return std::nullopt;
    }
    return property->ValueT<uint64_t>(0);
}

void ReadStreamFrameFields(KestroCore::KsPropertiesContainer& aProperties, StreamFrameFields& aFields)
{
    if (auto* complete = dynamic_cast<KestroCore::KsBoolProperty*>(aProperties.FindProperty(0x1795))) {
        auto lock = complete->Lock();
        if (complete->Count() > 0) {
            aFields.mComplete = complete->Value(0);
        }
    }
    aFields.mLoss = ReadUnsignedProperty(aProperties, 0x1792);
    aFields.mReceived = ReadUnsignedProperty(aProperties, 0x1793);
    // mTimestamp is not set here; only the four optional fields are filled.
    aFields.mTimestampUs = ReadUnsignedProperty(aProperties, 0x700101);
}

} // namespace KestroTest

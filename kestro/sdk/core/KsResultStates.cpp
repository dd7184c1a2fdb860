/*
 * Builds the state result container. The constructor adds a zeroed Timestamp property and sensors
 * add their own. Init later sets the scales of two optional float states, and ToString dumps
 * element 0 of every property.
 */
#include "core/KsResultStates.h"

#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"

#include <memory>

namespace KestroConnection {

using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsProperty;

namespace {

void InitScale(KestroCore::KsPropertiesContainer& aProperties, uint32_t aId, uint32_t aScale)
{
    // A missing id or a property of another kind is skipped, so Init works on sensors that lack
    // either state.
    auto* property = dynamic_cast<KsFloatProperty*>(aProperties.FindProperty(aId));
    if (property == nullptr) {
        return;
    }
    // The scale and the value change under one hold of the property's mutex.
    auto lock = property->Lock();
    property->SetScale(aScale);
    property->ForceValue(0, 0.0f);
}

} // namespace

KsResultStates::KsResultStates()
{
    auto timestamp = std::make_unique<KsIntegerProperty>(KsProperty::CAT_INFO, KsProperty::F_DEVICE, sTimestampId, 0,
                                                         4, "Timestamp", false);
    timestamp->ForceValueLocked(0, 0);
    // The pointer is released only after AddProperty returns, so the property is still freed if
    // adding throws.
    mProperties.AddProperty(timestamp.get());
    timestamp.release();
}

KsResultStates::~KsResultStates() = default;

void KsResultStates::Init(uint32_t aTemperatureScale, uint32_t aCpuLoadScale)
{
    InitScale(mProperties, sSystemTemperatureId, aTemperatureScale);
    InitScale(mProperties, sCpuLoadId, aCpuLoadScale);
    mInitialized = true;
}

bool KsResultStates::IsInitialized() const
{
    return mInitialized;
}

KestroCore::KsPropertiesContainer& KsResultStates::GetProperties()
{
    return mProperties;
}

const KestroCore::KsPropertiesContainer& KsResultStates::GetProperties() const
{
    return mProperties;
}

uint32_t KsResultStates::GetTimestamp() const
{
    return mProperties.GetIntegerProperty(sTimestampId)->ValueTLocked<uint32_t>(0);
}

void KsResultStates::SetTimestamp(uint32_t aTimestamp)
{
    mProperties.GetIntegerProperty(sTimestampId)->ForceValueLocked(0, aTimestamp);
}

std::string KsResultStates::ToString() const
{
    std::string text;
    for (const auto& [id, property] : mProperties) {
        // Each property is locked only while its own line is built, not for the whole dump.
        auto lock = property->Lock();
        text += property->GetDescription();
        text += ": ";
        text += property->GetStringValue(0);
        text += '\n';
    }
    return text;
}

} // namespace KestroConnection

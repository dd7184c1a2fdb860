/*
 * Creates the WyssaDiscrete property rows at construction. GetConstants reads the family
 * constants, applies the model's constants, copies four two-value limits properties into the
 * limits of their target properties and then calls UpdateConstants. UpdateConstants is the
 * override below, so it scales three temperature states before the family update runs.
 */
#include "device/KsSensorWyssaDiscrete.h"

#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsKestroAutoModel.h"

namespace KestroDevice {

using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;

KsSensorWyssaDiscrete::KsSensorWyssaDiscrete(KestroConnection::KsConnection* aConnection,
                                             bool aConstructVirtualBase)
    : KsSensorKestroAuto(aConstructVirtualBase ? aConnection : nullptr)
{
    KsKestroAutoModel::CreateProperties(*this, KsKestroAutoModel::Model::WyssaDiscrete);
}

KsSensorWyssaDiscrete::~KsSensorWyssaDiscrete() = default;

void KsSensorWyssaDiscrete::GetConstants()
{
    KsSensorKestroAuto::GetConstants();
    KsKestroAutoModel::ApplyConstants(*this);
    KsPropertiesContainer& c = *GetProperties();
    // Copies a limits property holding exactly two values (minimum, maximum) into the target's
    // limits; with any other count the target keeps the limits it had. The inner scope releases
    // the source lock before the target is locked.
    const auto pairLimits = [&c](uint32_t aLimitsId, uint32_t aTargetId) {
        KsIntegerProperty* limits = c.GetIntegerProperty(aLimitsId);
        int64_t minimum = 0;
        int64_t maximum = 0;
        {
            auto lock = limits->Lock();
            if (limits->Count() != 2) {
                return;
            }
            minimum = limits->Value(0);
            maximum = limits->Value(1);
        }
        c.GetIntegerProperty(aTargetId)->SetLimitsLocked(minimum, maximum);
    };
    pairLimits(0x118, 0x1151);
    pairLimits(0x119, 0x1152);
    pairLimits(0x11D, 0x610039);
    pairLimits(0x11E, 0x11B);
    UpdateConstants();
}

void KsSensorWyssaDiscrete::UpdateConstants()
{
    KsPropertiesContainer& s = GetResultStates()->GetProperties();
    uint32_t apdScale = 0;
    {
        KsIntegerProperty* scale = GetProperties()->GetIntegerProperty(0x101A);
        auto lock = scale->Lock();
        // Value 0 of 0x101A becomes the scale of state 0x1A14, while states 0x1A19 and 0x1A20
        // always get scale 1.
        apdScale = scale->ValueT<uint32_t>(0);
    }
    s.GetFloatProperty(0x1A14)->SetScale(apdScale);
    s.GetFloatProperty(0x1A19)->SetScale(1);
    s.GetFloatProperty(0x1A20)->SetScale(1);
    KsSensorKestroAuto::UpdateConstants();
}

} // namespace KestroDevice

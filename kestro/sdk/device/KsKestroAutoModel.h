#pragma once

#include <cstdint>

namespace KestroCore {
class KsPropertiesContainer;
}

namespace KestroDevice {

class KsSensorKestroAuto;

// What the Verot and WyssaDiscrete models share: their property table (one
// table, each row marked with the models that have it) and the steps that
// turn the constants read from the sensor into enumeration lists and limits.
class KsKestroAutoModel
{
public:
    enum class Model { Verot, WyssaDiscrete };

    // Adds the model's rows, in table order, to the sensor's properties and
    // state results.
    static void CreateProperties(KsSensorKestroAuto& aSensor, Model aModel);

    // After the family's GetConstants: the exponent lists (0xA0, 0xA1), the
    // emitter intensity list (0x2A), the change-delay limits (from 0x4A,
    // 0x4B when they hold values), the trace point limits (0xA2) and the
    // sensitivity limits and scale (0x610007). A step that fails leaves the
    // steps before it done.
    static void ApplyConstants(KsSensorKestroAuto& aSensor);

    // Most pairs an exponent list is given (limits 0 and 65535).
    static constexpr uint64_t MAXIMUM_EXPONENT_CHOICES = 65536;

    // Replaces the pairs of the enumeration aEnumId with (i, 1 << (i mod 32))
    // for every i from value 0 to value 1 of aLimitsId (limits 0 and 40 give
    // 41 pairs). Limits that span more than MAXIMUM_EXPONENT_CHOICES values
    // are refused with std::out_of_range before the list changes; a lower
    // limit above the upper one leaves the list empty.
    static void FillExponentList(KestroCore::KsPropertiesContainer& aProperties, uint32_t aEnumId,
                                 uint32_t aLimitsId);
};

} // namespace KestroDevice

/*
 * Gives the private engine sensors two shared helpers: a checked lookup of their engine as the
 * private engine, and the addition of the short waveform length constant. Both act on the sensor
 * passed in at each call and keep no state of their own.
 */
#include "private/KsPrvEngineSensorSupport.h"

#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "device/KsEngineSensor.h"
#include "private/KsPrvKestroEngine.h"

#include <memory>
#include <stdexcept>

namespace KestroDevice {

KestroConnection::KsPrvKestroEngine& KsPrvEngineSensorSupport::Engine(KsEngineSensor& aSensor)
{
    KestroConnection::KsKestroEngine* engine = aSensor.GetEngine();
    if (engine == nullptr) {
        throw std::logic_error("No engine client set for this sensor");
    }
    return KestroConnection::KsPrvKestroEngine::RequirePrivate(engine);
}

void KsPrvEngineSensorSupport::AddShortWaveformLength(KsEngineSensor& aSensor, uint32_t aId, uint16_t aLength)
{
    using KestroCore::KsIntegerProperty;
    using KestroCore::KsProperty;
    // Category constant, device id 0, two bytes, read-only.
    auto property = std::make_unique<KsIntegerProperty>(KsProperty::CAT_CONSTANT, KsProperty::F_DEVICE, aId, 0, 2,
                                                        "Short waveform length", false);
    {
        // The value and the clean state are set under the property's lock, before the property is
        // reachable through the container.
        auto lock = property->Lock();
        property->ForceValue(0, aLength);
        property->SetClean();
    }
    // The unique_ptr owns the property until AddProperty returns, so a throwing AddProperty frees
    // it. After release the container holds it.
    aSensor.GetProperties()->AddProperty(property.get());
    property.release();
}

} // namespace KestroDevice

/*
 * Builds the sensor that record-file tests read and write. Its constructor adds the constant,
 * configuration, info, state and echo properties to the containers inherited from TestPrvSensor,
 * and its destructor bumps a static counter so tests can tell that the sensor was destroyed.
 */
#include "RecordTestSensor.h"

#include "core/KsBufferProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"

#include <memory>

namespace KestroTest {

using KestroCore::KsProperty;

// Process-wide and never reset here, so tests compare its value before and after.
int RecordTestSensor::sDestroyed = 0;

namespace {

template <typename P>
void Add(KestroCore::KsPropertiesContainer& aContainer, std::unique_ptr<P> aProperty)
{
    // The container gets the raw pointer before the unique_ptr lets go, so if AddProperty throws,
    // the unique_ptr still frees the property.
    aContainer.AddProperty(aProperty.get());
    aProperty.release();
}

std::unique_ptr<KestroCore::KsIntegerProperty> Integer(uint32_t aId, uint32_t aUnitSize, bool aSigned = false,
                                                       uint32_t aCategory = KsProperty::CAT_CONSTANT)
{
    // All integers share one description and differ only by id, unit size, sign and category.
    return std::make_unique<KestroCore::KsIntegerProperty>(aCategory, KsProperty::F_DEVICE, aId, 0, aUnitSize,
                                                           "Record test value", aSigned);
}

} // namespace

RecordTestSensor::RecordTestSensor()
{
    KestroCore::KsPropertiesContainer& properties = *GetProperties();
    Add(properties, Integer(0x1024, 1));
    Add(properties, Integer(0x1003, 4));
    Add(properties, Integer(0x1004, 4));
    Add(properties, Integer(0x100E, 2));
    Add(properties, Integer(sValueId, 4, false, KsProperty::CAT_CONFIGURATION));
    Add(properties, Integer(sSignedId, 4, true, KsProperty::CAT_CONFIGURATION));
    Add(properties, std::make_unique<KestroCore::KsTextProperty>(KsProperty::CAT_INFO, KsProperty::F_DEVICE, sTextId,
                                                                 0, 32, KestroCore::KsTextProperty::ENCODING_UTF8, "Record test text"));
    Add(properties, std::make_unique<KestroCore::KsEnumProperty>(KsProperty::CAT_CONFIGURATION, KsProperty::F_DEVICE,
                                                                 sEnumId, 0, 1, true, "Record test enum"));
    Add(properties, std::make_unique<KestroCore::KsFloatProperty>(KsProperty::CAT_CONFIGURATION, KsProperty::F_DEVICE,
                                                                  sFloatId, 0, 4, 0, 3, "Record test float"));
    Add(properties, std::make_unique<KestroCore::KsBufferProperty>(KsProperty::CAT_INFO, KsProperty::F_DEVICE,
                                                                   sBufferId, 0, 2, "Record test buffer"));
    Add(GetResultStates()->GetProperties(), Integer(sStateId, 4, false, KsProperty::CAT_OTHER));
    // The echo property goes to the echoes result as a released pointer, the same way Add hands
    // properties to the containers.
    auto echoProperty = Integer(sEchoPropertyId, 4, false, KsProperty::CAT_OTHER);
    GetResultEchoes()->AddProperty(echoProperty.release());
}

RecordTestSensor::~RecordTestSensor()
{
    ++sDestroyed;
}

} // namespace KestroTest

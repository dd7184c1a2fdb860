/*
 * Replays a .kjr record onto a sensor from the private device factory, applying the start
 * properties but reading no frame on creation.
 */
#include "record/KsPrvKjrRecordReader.h"

#include "private/KsPrvDeviceFactory.h"

namespace KestroRecord {

KsPrvKjrRecordReader::KsPrvKjrRecordReader(const std::string& aPath)
    : KsKjrRecordReader(aPath)
{
}

KsPrvKjrRecordReader::~KsPrvKjrRecordReader() = default;

KestroDevice::KsSensor* KsPrvKjrRecordReader::NewSensor()
{
    return KestroDevice::KsPrvDeviceFactory::CreateSensor(mDeviceType, mProtocolKind);
}

KestroDevice::KsSensor* KsPrvKjrRecordReader::CreateSensor()
{
    BuildSensor();
    ReadStartProperties();
    // The pointer stays owned by mSensor; the caller must not delete it.
    return mSensor.get();
}

} // namespace KestroRecord

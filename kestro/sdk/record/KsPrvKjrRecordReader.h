#pragma once

#include "record/KsKjrRecordReader.h"

#include <string>

namespace KestroRecord {

// The JSON-line record reader of the private record player: builds the
// private twin of the recorded sensor and applies the start properties
// without reading a frame (GetCurrentPosition is then 0, and the first
// ReadNext reads the first frame).
class KsPrvKjrRecordReader : public KsKjrRecordReader
{
public:
    explicit KsPrvKjrRecordReader(const std::string& aPath);
    ~KsPrvKjrRecordReader() override;

    KestroDevice::KsSensor* CreateSensor() override;

protected:
    // KsPrvDeviceFactory::CreateSensor of the recorded type and kind.
    KestroDevice::KsSensor* NewSensor() override;
};

} // namespace KestroRecord

#pragma once

#include "RecordTestSensor.h"

#include "device/KsSensor.h"

namespace KestroBench {

// A product record reader (KsPrvTxlRecordReader, KsPrvKjrRecordReader)
// whose sensor does not place echoes in space, so that the figure is the
// reader's own.
template <class Reader>
class QuietRecordReader : public Reader
{
public:
    using Reader::Reader;

protected:
    KestroDevice::KsSensor* NewSensor() override { return new Sensor(); }

private:
    class Sensor : public KestroTest::RecordTestSensor
    {
    public:
        void ComputeCartesianEchoes() override {}
    };
};

} // namespace KestroBench

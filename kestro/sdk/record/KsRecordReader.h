#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace KestroCore {
class KsPropertiesContainer;
}
namespace KestroDevice {
class KsSensor;
}

namespace KestroRecord {

// Reads one record file as if a sensor delivered it: builds the recorded
// sensor (CreateSensor, called once right after construction), owns it, and
// moves through the record step by step, filling the sensor's results and
// properties.
//
// Positions run from 0 to GetRecordSize(); MoveTo refuses a larger one
// (position 0 is always accepted); ReadPrevious moves to
// GetCurrentPosition() - 1.
//
// ReadNext reports the end of the record by std::out_of_range "End of file
// reached", and by nothing else of that type: any other failure is a
// std::logic_error or std::runtime_error (an out-of-range error met while a
// step is applied, e.g. a property index, is passed on as
// std::runtime_error with the same text). After the end the position is
// unchanged and MoveTo still works.
//
// One thread at a time; the reader takes no lock of its own.
class KsRecordReader
{
public:
    static constexpr const char* sEndOfFile = "End of file reached";
    // Channels of a recorded sensor: echoes and traces name their channel by
    // a 16-bit index.
    static constexpr uint64_t sMaxChannels = 0x10000;

    KsRecordReader();
    // Destroys the sensor.
    virtual ~KsRecordReader();
    KsRecordReader(const KsRecordReader&) = delete;
    KsRecordReader& operator=(const KsRecordReader&) = delete;

    virtual void ReadNext() = 0;
    virtual void ReadPrevious() = 0;
    virtual void MoveTo(uint32_t aPosition) = 0;
    virtual KestroDevice::KsSensor* CreateSensor() = 0;
    virtual int32_t GetCurrentPosition() = 0;

    KestroDevice::KsSensor* GetSensor() const { return mSensor.get(); }
    uint32_t GetDeviceType() const { return mDeviceType; }
    uint32_t GetProtocolKind() const { return mProtocolKind; }
    int32_t GetRecordSize() const { return mRecordSize; }
    uint64_t GetRecordTimestamp() const { return mRecordTimestamp; }
    void SetDeviceType(uint32_t aDeviceType) { mDeviceType = aDeviceType; }
    void SetProtocolKind(uint32_t aProtocolKind) { mProtocolKind = aProtocolKind; }
    void SetRecordSize(int32_t aRecordSize) { mRecordSize = aRecordSize; }
    void SetRecordTimestamp(uint64_t aTimestamp) { mRecordTimestamp = aTimestamp; }

protected:
    // The end of the record; the only std::out_of_range that leaves ReadNext.
    class EndOfRecord : public std::out_of_range
    {
    public:
        explicit EndOfRecord(const std::string& aText = sEndOfFile) : std::out_of_range(aText) {}
    };

    // Runs one step: EndOfRecord passes, any other std::out_of_range becomes
    // std::runtime_error with the same text.
    template <typename F>
    static void RunStep(F&& aStep)
    {
        try {
            aStep();
        } catch (const EndOfRecord&) {
            throw;
        } catch (const std::out_of_range& error) {
            throw std::runtime_error(error.what());
        }
    }

    // The one step that builds the recorded sensor (the readers' device
    // factory in the product); the reader takes ownership of the result.
    // Null: std::runtime_error naming the device type and protocol kind.
    virtual KestroDevice::KsSensor* NewSensor() = 0;
    // NewSensor into mSensor.
    KestroDevice::KsSensor* BuildSensor();

    // Sizes the sensor's echo and state results from its constants:
    // channels C = H x V + R (0x1020, 0x1021, 0x1023; 1, 1, 0 without a
    // value), echoes per channel E (0x1024, default 8), distance and
    // amplitude scales (0x1003, 0x1004, default 1), temperature and CPU-load
    // scales (0x1017, 0x500102, default 0; a Zarn sensor without 0x1017
    // takes the distance scale). C above sMaxChannels, or E x C above the
    // echo-record limit of KsResultEchoes: std::runtime_error, and nothing is
    // sized. Returns C.
    uint64_t SizeResults();

    // Value 0 of an integer property, read as aBytes (1, 2 or 4) bytes;
    // nothing when the property is absent, of another kind or holds no
    // value. A value too large for the width: std::runtime_error.
    static std::optional<uint64_t> IntegerValue(const KestroCore::KsPropertiesContainer& aProperties, uint32_t aId,
                                                unsigned aBytes);

    std::unique_ptr<KestroDevice::KsSensor> mSensor;
    uint32_t mDeviceType = 0;
    int32_t mRecordSize = 0;
    uint32_t mProtocolKind = 0;
    uint64_t mRecordTimestamp = 0;
};

} // namespace KestroRecord

#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace KestroCore {
class KsPropertiesContainer;
}
namespace KestroConnection {
class KsResultEchoes;
class KsResultStates;
} // namespace KestroConnection
namespace KestroDevice {
class KsSensor;
}

namespace KestroRecord {

class KsRecordReader;

// Plays a record file back as a sensor: owns the record reader chosen by the
// file's extension, which owns the replayed sensor; the sensor, its results
// and its properties are lent out for as long as the player lives.
//
// This player reads JSON-line records (.kjr) through the public device
// factory; KsPrvRecordPlayer reads binary records (.txl) too.
//
// ReadNext throws std::out_of_range only at the end of the record. One
// thread at a time; the player takes no lock.
class KsRecordPlayer
{
public:
    // Extension "kjr" (any case): a KsKjrRecordReader. Any other:
    // std::logic_error "Could not create record player from that file
    // extension.". Every error of the reader and of its sensor creation
    // leaves the constructor; nothing stays allocated.
    explicit KsRecordPlayer(const std::string& aPath);
    // Destroys the reader, which destroys the sensor.
    virtual ~KsRecordPlayer();
    KsRecordPlayer(const KsRecordPlayer&) = delete;
    KsRecordPlayer& operator=(const KsRecordPlayer&) = delete;

    void ReadNext();
    void ReadPrevious();
    void MoveTo(uint32_t aPosition);
    int32_t GetCurrentPosition();
    // The highest position; 0 for a record without frames.
    uint32_t GetRecordSize() const;
    // Start of the recording, seconds since 1970 (low 32 bits).
    uint32_t GetRecordTimestamp() const;

    KestroDevice::KsSensor* GetSensor() const { return mSensor; }
    KestroConnection::KsResultEchoes* GetResultEchoes() const { return mEchoes; }
    KestroConnection::KsResultStates* GetResultStates() const { return mStates; }
    KestroCore::KsPropertiesContainer* GetProperties() const { return mProperties; }

    // The text after the path's last full stop, lower-cased; empty without
    // one.
    static std::string Extension(const std::string& aPath);

protected:
    static constexpr const char* sBadExtension = "Could not create record player from that file extension.";

    // Takes the reader over without building the sensor (the caller runs
    // Init); null: std::invalid_argument.
    explicit KsRecordPlayer(std::unique_ptr<KsRecordReader> aReader);

    // Builds the sensor through the reader, caches its results and
    // properties, and gives an empty "Device type" the recorded device type
    // (marked clean).
    void Init();

private:
    std::unique_ptr<KsRecordReader> mReader;
    KestroDevice::KsSensor* mSensor = nullptr;
    KestroConnection::KsResultEchoes* mEchoes = nullptr;
    KestroConnection::KsResultStates* mStates = nullptr;
    KestroCore::KsPropertiesContainer* mProperties = nullptr;
};

} // namespace KestroRecord

#pragma once

#include "device/KsSensor.h"
#include "private/KsPrvSensor.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace KestroTest {

// A sensor that is a KsSensor and a KsPrvSensor, without a device behind it:
// memory lives in a byte map, and every memory access is logged.
//
// - WriteMemory stores the bytes in the map; ReadMemory serves them from it
//   (addresses never written read as mUnwrittenByte).
// - mFailOnAccess: when set, it is called before each access is logged and
//   may throw (a model's failure).
// - The constructor adds one editable CAT_CONFIGURATION property
//   (sConfigurationId) and one editable CAT_CALIBRATION property
//   (sCalibrationId), for the read-only step of the factories.
class TestPrvSensor : public KestroDevice::KsSensor, public KestroDevice::KsPrvSensor
{
public:
    static constexpr uint32_t sConfigurationId = 0x7E0001;
    static constexpr uint32_t sCalibrationId = 0x7E0002;

    struct Access
    {
        bool mWrite = false;
        uint8_t mMemoryType = 0;
        uint64_t mAddress = 0;
        uint32_t mSize = 0;
        uint16_t mSegment = 0;
        uint8_t mEndFlag = 0;
        // The bytes written (writes only).
        std::vector<uint8_t> mData;

        bool operator==(const Access& aOther) const = default;
    };

    explicit TestPrvSensor(KestroConnection::KsConnection* aConnection = nullptr);
    ~TestPrvSensor() override;

    uint16_t GetTraces(int aTraceType) override;
    void WriteMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, const uint8_t* aData, uint16_t aSegment,
                     uint8_t aEndFlag) override;
    void ReadMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, uint8_t* aBuffer, uint16_t aSegment,
                    uint8_t aEndFlag) override;
    // The private conversion, as the private classes of the models do.
    uint32_t ToDeviceDataMask(uint32_t aMask) override;

    void SetConfig() override;
    bool GetEchoes() override;
    void GetStates() override;
    void Reset(int aResetType, int aResetOptions, int aValue) override;

    // Only the writes of the log.
    std::vector<Access> Writes() const;

    // What an engine client and the short-waveform stream need of a private
    // engine sensor: "Short waveform length" (0x1796, aShortWaveformLength),
    // the four channel-angle properties that the engine reads
    // (0x700350-0x700353) and a type-4 trace provider, initialised for
    // aMaxTraces traces of the short waveform length. Until then the sensor
    // has no type-4 provider.
    void AddEngineWaveforms(uint16_t aShortWaveformLength, uint32_t aMaxTraces);
    // 0 and 1 as every private sensor; 4 once AddEngineWaveforms ran.
    KestroConnection::KsPrvResultTraces* GetResultTraces(int aTraceType) override;

    std::vector<Access> mAccesses;
    std::map<uint64_t, uint8_t> mMemory;
    uint8_t mUnwrittenByte = 0;
    std::function<void(const Access&)> mFailOnAccess;
    int mGetTracesCalls = 0;

private:
    std::unique_ptr<KestroConnection::KsPrvResultTraces> mEngineTraces;
};

} // namespace KestroTest

#pragma once

#include "SimModbusPersonality.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace KestroSim {

// A Zarn (device types 7, 9, 14, 20) or Cirra (8) sensor on the Modbus line:
// - 0x11 Report Slave ID: 156 bytes with the identity fields of the
//   description and the device type at bytes 152-153;
// - 0x03 / 0x06: holding registers 0 to 30 (the sensor's register map, with
//   the description's values over the defaults);
// - 0x04: input register 0, the raw temperature;
// - 0x6A and 0x41: the queued detection frames, one per request (the last
//   one again when the queue is empty), with the record count capped by
//   register 8 unless the frame asks otherwise.
// Fault knobs: a refused register (exception 0x02 to every read that covers
// it and to a write), a shortened next answer of a function, the run status
// of the description, a frame's announced count and repeated timestamps.
// Thread-safe.
class SimModbusZarnPersonality : public SimModbusPersonality
{
public:
    struct Record
    {
        uint16_t mDistance = 0;
        uint16_t mAmplitude = 0;
        // 0x6A: a byte each; 0x41: 4 bits each.
        uint8_t mFlags = 0;
        uint8_t mChannel = 0;
    };

    struct Frame
    {
        std::vector<Record> mRecords;
        uint32_t mTimestamp = 1;
        uint16_t mLedPower = 50;
        // The count byte when it should not be the number of records sent.
        std::optional<uint8_t> mAnnouncedCount;
        // Send every record, whatever register 8 holds.
        bool mUncapped = false;
    };

    struct Description
    {
        uint16_t mDeviceType = 9;
        std::string mSerialNumber = "ZMB-000123";
        std::string mDeviceName = "Zarn Modbus";
        std::string mSoftwarePartNumber = "SW-ZM-0042";
        std::string mHardwarePartNumber = "HW-ZM-0017";
        std::array<uint16_t, 4> mFirmware{3, 1, 4, 15};
        uint16_t mFpgaVersion = 0x0203;
        uint32_t mDeviceOptions = 0x00010001;
        uint8_t mRunStatus = 0xFF;
        // Raw temperature (value x 256).
        uint16_t mTemperature = 40 * 256;
        // Holding registers over the defaults.
        std::map<uint16_t, uint16_t> mHolding;
    };

    // The default description.
    SimModbusZarnPersonality();
    explicit SimModbusZarnPersonality(Description aDescription);
    ~SimModbusZarnPersonality() override;

    // The default register map (registers 0 to 30).
    static std::map<uint16_t, uint16_t> DefaultRegisters();

    void QueueFrame(const Frame& aFrame);
    void SetHoldingRegister(uint16_t aAddress, uint16_t aValue);
    uint16_t GetHoldingRegister(uint16_t aAddress) const;
    // Register writes received, in order (address, value).
    std::vector<std::pair<uint16_t, uint16_t>> GetWrites() const;
    void RefuseRegister(uint16_t aAddress);
    void AcceptRegister(uint16_t aAddress);
    // The next answer of aFunction is cut to its first aLength bytes (before
    // the CRC).
    void ShortenNextAnswer(uint8_t aFunction, size_t aLength);

    std::optional<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& aRequest) override;

    // The answers, without CRC (for seeds and byte-level checks).
    static std::vector<uint8_t> ReportSlaveIdAnswer(uint8_t aAddress, const Description& aDescription);
    // aCap: the most records sent (register 8) unless the frame is uncapped.
    static std::vector<uint8_t> DetectionAnswer(uint8_t aAddress, uint8_t aFunction, const Frame& aFrame,
                                                size_t aCap = 255);

private:
    std::optional<std::vector<uint8_t>> Dispatch(const std::vector<uint8_t>& aRequest);

    mutable std::mutex mMutex;
    Description mDescription;
    std::map<uint16_t, uint16_t> mHolding;
    std::set<uint16_t> mRefused;
    std::map<uint8_t, size_t> mShortened;
    std::deque<Frame> mFrames;
    std::optional<Frame> mLastFrame;
    std::vector<std::pair<uint16_t, uint16_t>> mWrites;
};

} // namespace KestroSim

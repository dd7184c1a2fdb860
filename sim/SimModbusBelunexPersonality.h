#pragma once

#include "SimModbusCarrierPersonality.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace KestroSim {

// A Belunex behind its carrier board, seen through the carrier's own Modbus
// register map while the carrier's engine runs:
// - 0x11 Report Slave ID: 158 bytes with CRC (identity texts of 32 bytes at
//   3, 36, 68 and 100, firmware and bootloader words at 132 and 140, FPGA
//   version at 148, options at 150, device type at 154);
// - 0x03 / 0x06: holding registers 0 to 13 (register 10 is the carrier
//   engine of the tunnel personality);
// - 0x41: the queued detection frames, one per request (the last one again
//   when the queue is empty): count, 6-byte records, timestamp, LED power
//   and two spare bytes;
// - 0x45 and the tunnel: those of SimModbusCarrierPersonality.
// Thread-safe.
class SimModbusBelunexPersonality : public SimModbusCarrierPersonality
{
public:
    static constexpr uint8_t FC_REPORT_SLAVE_ID = 0x11;
    static constexpr uint8_t FC_DETECTIONS = 0x41;
    static constexpr size_t REPORT_SLAVE_ID_LENGTH = 158;

    struct Record
    {
        uint16_t mDistance = 0;
        uint16_t mAmplitude = 0;
        uint8_t mFlags = 0;
        uint8_t mChannel = 0;
    };

    struct Frame
    {
        std::vector<Record> mRecords;
        uint32_t mTimestamp = 1;
        uint8_t mLedPower = 53;
    };

    struct Identity
    {
        uint16_t mDeviceType = 13;
        std::string mSerialNumber = "BX-000321";
        std::string mDeviceName = "Belunex";
        std::string mPartNumber = "HW-BX-0011";
        std::string mSoftwarePartNumber = "SW-BX-0042";
        std::array<uint16_t, 4> mFirmware{2, 4, 0, 17};
        std::array<uint16_t, 4> mBootloader{1, 1, 0, 3};
        uint16_t mFpgaVersion = 0x0105;
        uint32_t mOptions = 0x00000021;
    };

    // The default identity, carrier description and registers.
    SimModbusBelunexPersonality();
    SimModbusBelunexPersonality(Identity aIdentity, Description aCarrier);
    ~SimModbusBelunexPersonality() override;

    // Registers 0 to 13 as the sensor starts (register 10 unused here).
    static std::vector<uint16_t> DefaultRegisters();

    void QueueFrame(const Frame& aFrame);
    // The frame answered from now on; the queue is emptied.
    void SetFrame(const Frame& aFrame);

    // Fault knobs, each for every later answer until set back.
    // Report Slave ID answers of aLength bytes with CRC (0: the full 158).
    void SetReportSlaveIdLength(size_t aLength);
    // The port writes (sub-functions 1 and 5) get an exception answer with
    // aCode; 0: off.
    void SetPortWriteExceptionCode(uint8_t aCode);

    std::optional<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& aRequest) override;

    // The answers, without CRC (for seeds and byte-level checks).
    static std::vector<uint8_t> ReportSlaveIdAnswer(uint8_t aAddress, const Identity& aIdentity);
    static std::vector<uint8_t> DetectionAnswer(uint8_t aAddress, const Frame& aFrame);

private:
    mutable std::mutex mBelunexMutex;
    Identity mIdentity;
    size_t mReportLength = 0;
    uint8_t mPortWriteException = 0;
    std::deque<Frame> mFrames;
    Frame mLastFrame;
};

} // namespace KestroSim

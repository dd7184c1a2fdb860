#pragma once

#include "SimModbusPersonality.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace KestroSim {

// A plain Modbus slave:
// - 0x03 / 0x04 read holding / input registers (1 to 125 of them, every one
//   defined), 0x06 writes one defined holding register and echoes the
//   request;
// - 0x11 Report Slave ID: an answer of a chosen total length (address,
//   function, byte count, data, CRC) that carries the device type where a
//   frame of that length carries it (56 and 72 bytes: bytes 52-53, 156:
//   152-153, 158: 154-155, little-endian); other lengths carry none;
// - 0x41 and 0x6A: detection frames of n records under length rule 3
//   (0x41: n records of 5 bytes and 6 trailing bytes, 0x6A: n records of 6
//   bytes and 6 trailing bytes) or rule 2 (0x41: n records of 6 bytes and 7
//   trailing bytes, 0x6A: one byte);
// - exception answers: 0x01 for other functions, 0x02 for registers that
//   are not defined, 0x03 for bad counts or request sizes.
// Record byte j of record i is (7 i + j) mod 256; trailing byte k is
// 0xA0 + k. Thread-safe.
class SimModbusGenericPersonality : public SimModbusPersonality
{
public:
    static constexpr uint8_t FC_READ_HOLDING_REGISTERS = 0x03;
    static constexpr uint8_t FC_READ_INPUT_REGISTERS = 0x04;
    static constexpr uint8_t FC_WRITE_SINGLE_REGISTER = 0x06;
    static constexpr uint8_t FC_REPORT_SLAVE_ID = 0x11;
    static constexpr uint8_t FC_DETECTIONS = 0x41;
    static constexpr uint8_t FC_DETECTIONS_EXTENDED = 0x6A;

    // Report Slave ID of 56 bytes with device type 5, rule 3, no records.
    SimModbusGenericPersonality();
    ~SimModbusGenericPersonality() override;

    void SetHoldingRegisters(uint16_t aFirst, const std::vector<uint16_t>& aValues);
    void SetInputRegisters(uint16_t aFirst, const std::vector<uint16_t>& aValues);
    // 0 for a register that is not defined.
    uint16_t GetHoldingRegister(uint16_t aAddress) const;
    // aTotalLength from 5 to 256 (else std::invalid_argument).
    void SetReportSlaveId(size_t aTotalLength, uint16_t aDeviceType);
    // aRule 2 or 3 (else std::invalid_argument); record counts of the 0x41
    // and 0x6A answers (at most 255).
    void SetDetections(int aRule, uint8_t aCount41, uint8_t aCount6A);

    std::optional<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& aRequest) override;

    // The frames this personality answers, without CRC (for seeds and
    // checks).
    static std::vector<uint8_t> ReportSlaveIdAnswer(uint8_t aAddress, size_t aTotalLength, uint16_t aDeviceType);
    static std::vector<uint8_t> DetectionAnswer(uint8_t aAddress, uint8_t aFunction, int aRule, uint8_t aCount);

private:
    std::optional<std::vector<uint8_t>> ReadRegisters(const std::vector<uint8_t>& aRequest,
                                                      const std::map<uint16_t, uint16_t>& aRegisters) const;

    mutable std::mutex mMutex;
    std::map<uint16_t, uint16_t> mHolding;
    std::map<uint16_t, uint16_t> mInput;
    size_t mReportLength = 56;
    uint16_t mDeviceType = 5;
    int mRule = 3;
    uint8_t mCount41 = 0;
    uint8_t mCount6A = 0;
};

} // namespace KestroSim

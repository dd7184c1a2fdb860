/*
 * Simulates a plain Modbus slave with holding and input register maps, single-register writes, and
 * synthesized Report Slave ID and detection answers. Answer takes mMutex once and dispatches on
 * the function byte. Register reads go through ReadRegisters, and the synthesized answers through
 * the static builders using the length, device type, rule and counts stored by SetReportSlaveId
 * and SetDetections. Register values travel big-endian in the answers.
 */
#include "SimModbusGenericPersonality.h"

#include <stdexcept>
#include <string>

namespace KestroSim {

namespace {

constexpr char sIdentity[] = "Kestro simulated Modbus slave";

} // namespace

SimModbusGenericPersonality::SimModbusGenericPersonality() = default;

SimModbusGenericPersonality::~SimModbusGenericPersonality() = default;

void SimModbusGenericPersonality::SetHoldingRegisters(uint16_t aFirst, const std::vector<uint16_t>& aValues)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    for (size_t i = 0; i < aValues.size(); ++i) {
        // Addresses wrap at 16 bits, so aFirst 0xFFFF with two values sets registers 0xFFFF and 0;
        // existing values are overwritten.
        mHolding[static_cast<uint16_t>(aFirst + i)] = aValues[i];
    }
}

void SimModbusGenericPersonality::SetInputRegisters(uint16_t aFirst, const std::vector<uint16_t>& aValues)
{
    const std::lock_guard<std::mutex> lock(mMutex);
    for (size_t i = 0; i < aValues.size(); ++i) {
        mInput[static_cast<uint16_t>(aFirst + i)] = aValues[i];
    }
}

uint16_t SimModbusGenericPersonality::GetHoldingRegister(uint16_t aAddress) const
{
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto it = mHolding.find(aAddress);
    // Unset registers read as 0 here, whereas a Modbus read of them gets an exception.
    return it == mHolding.end() ? 0 : it->second;
}

void SimModbusGenericPersonality::SetReportSlaveId(size_t aTotalLength, uint16_t aDeviceType)
{
    // At least 5 bytes, so the 3-byte header and its count (length - 5) exist; at most 256, so
    // that count fits in one byte.
    if (aTotalLength < 5 || aTotalLength > 256)
        throw std::invalid_argument("Report Slave ID length out of range: " + std::to_string(aTotalLength));
    const std::lock_guard<std::mutex> lock(mMutex);
    mReportLength = aTotalLength;
    mDeviceType = aDeviceType;
}

void SimModbusGenericPersonality::SetDetections(int aRule, uint8_t aCount41, uint8_t aCount6A)
{
    if (aRule != 2 && aRule != 3)
        throw std::invalid_argument("Length rule must be 2 or 3: " + std::to_string(aRule));
    const std::lock_guard<std::mutex> lock(mMutex);
    mRule = aRule;
    mCount41 = aCount41;
    mCount6A = aCount6A;
}

std::vector<uint8_t> SimModbusGenericPersonality::ReportSlaveIdAnswer(uint8_t aAddress, size_t aTotalLength,
                                                                      uint16_t aDeviceType)
{
    // Without the CRC: the total length less 2.
    std::vector<uint8_t> answer(aTotalLength - 2, 0);
    answer[0] = aAddress;
    answer[1] = FC_REPORT_SLAVE_ID;
    answer[2] = static_cast<uint8_t>(aTotalLength - 5);
    // Filler: each byte after the header holds its own offset, mod 256.
    for (size_t i = 3; i < answer.size(); ++i) {
        answer[i] = static_cast<uint8_t>(i);
    }
    if (answer.size() > 4) {
        answer[3] = aAddress; // slave id
        answer[4] = 0xFF;     // run indicator
    }
    // The identity text, without its terminating zero, starts at offset 5 and never goes past
    // offset 49 or the end of the answer.
    for (size_t i = 0; i + 1 < sizeof(sIdentity) && 5 + i < answer.size() && 5 + i < 50; ++i) {
        answer[5 + i] = static_cast<uint8_t>(sIdentity[i]);
    }
    size_t position = 0;
    // Only these total lengths carry the device type, little-endian; for 158 it sits at 154-155,
    // the last two bytes before the CRC. Other lengths keep filler there.
    if (aTotalLength == 56 || aTotalLength == 72)
        position = 52;
    else if (aTotalLength == 156)
        position = 152;
    else if (aTotalLength == 158)
        position = 154;
    if (position != 0) {
        answer[position] = static_cast<uint8_t>(aDeviceType & 0xFF);
        answer[position + 1] = static_cast<uint8_t>(aDeviceType >> 8);
    }
    return answer;
}

std::vector<uint8_t> SimModbusGenericPersonality::DetectionAnswer(uint8_t aAddress, uint8_t aFunction, int aRule,
                                                                  uint8_t aCount)
{
    std::vector<uint8_t> answer{aAddress, aFunction};
    // Rule 2 has no extended detections, so the answer is just a zero count.
    if (aRule == 2 && aFunction == FC_DETECTIONS_EXTENDED) {
        answer.push_back(0);
        return answer;
    }
    size_t recordSize = 6;
    size_t trailing = 6;
    // For FC_DETECTIONS, rule 2 uses 6-byte records and 7 trailing bytes, and rule 3 uses 5 and 6.
    // The extended function under rule 3 uses 6 and 6. Example: FC_DETECTIONS with rule 3 and two
    // records gives 3 + 10 + 6 = 19 bytes.
    if (aFunction == FC_DETECTIONS) {
        recordSize = aRule == 2 ? 6 : 5;
        trailing = aRule == 2 ? 7 : 6;
    }
    answer.push_back(aCount);
    for (size_t record = 0; record < aCount; ++record) {
        for (size_t j = 0; j < recordSize; ++j) {
            // Byte j of record r is 7r + j, so records start at 0, 7, 14 and so on, whatever their
            // size.
            answer.push_back(static_cast<uint8_t>(7 * record + j));
        }
    }
    for (size_t k = 0; k < trailing; ++k) {
        answer.push_back(static_cast<uint8_t>(0xA0 + k));
    }
    return answer;
}

std::optional<std::vector<uint8_t>> SimModbusGenericPersonality::ReadRegisters(
    const std::vector<uint8_t>& aRequest, const std::map<uint16_t, uint16_t>& aRegisters) const
{
    // The request must be exactly address, function, start and count; any other size gets a
    // data-value exception.
    if (aRequest.size() != 6)
        return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
    const uint32_t first = static_cast<uint32_t>(aRequest[2] << 8 | aRequest[3]);
    const uint32_t count = static_cast<uint32_t>(aRequest[4] << 8 | aRequest[5]);
    // Limiting the count to 1-125 keeps the byte count, 2 x count, at most 250.
    if (count == 0 || count > 125)
        return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
    std::vector<uint8_t> answer{aRequest[0], aRequest[1], static_cast<uint8_t>(2 * count)};
    // 32-bit addresses keep first + count from wrapping. Any address past 0xFFFF, or any unset
    // one, fails the whole request, as with start 0xFFFF and count 2.
    for (uint32_t address = first; address < first + count; ++address) {
        const auto it = address <= 0xFFFF ? aRegisters.find(static_cast<uint16_t>(address)) : aRegisters.end();
        if (it == aRegisters.end())
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_ADDRESS);
        answer.push_back(static_cast<uint8_t>(it->second >> 8));
        answer.push_back(static_cast<uint8_t>(it->second & 0xFF));
    }
    return answer;
}

std::optional<std::vector<uint8_t>> SimModbusGenericPersonality::Answer(const std::vector<uint8_t>& aRequest)
{
    if (aRequest.size() < 2)
        return std::nullopt;
    // One lock covers the whole dispatch, so ReadRegisters reads the maps under it.
    const std::lock_guard<std::mutex> lock(mMutex);
    switch (aRequest[1]) {
    case FC_READ_HOLDING_REGISTERS:
        return ReadRegisters(aRequest, mHolding);
    case FC_READ_INPUT_REGISTERS:
        return ReadRegisters(aRequest, mInput);
    case FC_WRITE_SINGLE_REGISTER: {
        if (aRequest.size() != 6)
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
        const auto address = static_cast<uint16_t>(aRequest[2] << 8 | aRequest[3]);
        // Only registers set before can be written, and the echoed request serves as the
        // confirmation.
        const auto it = mHolding.find(address);
        if (it == mHolding.end())
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_ADDRESS);
        it->second = static_cast<uint16_t>(aRequest[4] << 8 | aRequest[5]);
        return aRequest;
    }
    case FC_REPORT_SLAVE_ID:
        return ReportSlaveIdAnswer(aRequest[0], mReportLength, mDeviceType);
    case FC_DETECTIONS:
        return DetectionAnswer(aRequest[0], FC_DETECTIONS, mRule, mCount41);
    case FC_DETECTIONS_EXTENDED:
        return DetectionAnswer(aRequest[0], FC_DETECTIONS_EXTENDED, mRule, mCount6A);
    default:
        return ExceptionAnswer(aRequest, ILLEGAL_FUNCTION);
    }
}

} // namespace KestroSim

/*
 * Adds a tunnel carrier on top of the plain generic slave. Answer sends functions 0x42, 0x43 and
 * 0x44 to Tunnel, which reads, writes or commands the SimRegisterDevice. It sends register reads
 * and single writes to Engine for holding register 10. Every other request, including register
 * traffic that Engine declines, goes to SimModbusGenericPersonality. The engine state, its write
 * log and its poll count are guarded by mEngineMutex, which the test's setters and getters share.
 */
#include "SimModbusTunnelPersonality.h"

#include "SimRegisterDevice.h"

namespace KestroSim {

// Without a given device it builds its own, so GetDevice always has one to return.
SimModbusTunnelPersonality::SimModbusTunnelPersonality(std::shared_ptr<SimRegisterDevice> aDevice)
    : mDevice(aDevice != nullptr ? std::move(aDevice) : std::make_shared<SimRegisterDevice>(13))
{
    SetReportSlaveId(56, 13);
}

SimModbusTunnelPersonality::~SimModbusTunnelPersonality() = default;

void SimModbusTunnelPersonality::SetEngineStopPolls(int aPolls)
{
    const std::lock_guard<std::mutex> lock(mEngineMutex);
    // mStopPolls is read only when a 0 is written, so a change applies to the next stop, not to
    // one already counting down.
    mStopPolls = aPolls;
}

std::vector<uint16_t> SimModbusTunnelPersonality::GetEngineWrites() const
{
    const std::lock_guard<std::mutex> lock(mEngineMutex);
    return mEngineWrites;
}

int SimModbusTunnelPersonality::GetEnginePolls() const
{
    const std::lock_guard<std::mutex> lock(mEngineMutex);
    return mEnginePolls;
}

bool SimModbusTunnelPersonality::IsEngineRunning() const
{
    const std::lock_guard<std::mutex> lock(mEngineMutex);
    return mRunning;
}

std::optional<std::vector<uint8_t>> SimModbusTunnelPersonality::Engine(const std::vector<uint8_t>& aRequest)
{
    // Only the engine register is handled here; other registers go to the
    // plain slave.
    if (aRequest.size() != 6)
        return std::nullopt;
    // The register address and value are big-endian; for a read, the value field is the register
    // count.
    const uint16_t address = static_cast<uint16_t>((aRequest[2] << 8) | aRequest[3]);
    const uint16_t value = static_cast<uint16_t>((aRequest[4] << 8) | aRequest[5]);
    if (address != ENGINE_REGISTER)
        return std::nullopt;
    const std::lock_guard<std::mutex> lock(mEngineMutex);
    if (aRequest[1] == FC_WRITE_SINGLE_REGISTER) {
        mEngineWrites.push_back(value);
        // Only 0 and 1 change the state. Any other value is logged and echoed but leaves the
        // engine as it was.
        if (value == 0) {
            mRunning = false;
            mPollsLeft = mStopPolls;
        } else if (value == 1) {
            mRunning = true;
        }
        // A single-register write is answered with the request echoed back.
        return aRequest;
    }
    // Only a read of exactly one register is served here; any other count goes to the generic
    // slave.
    if (aRequest[1] == FC_READ_HOLDING_REGISTERS && value == 1) {
        ++mEnginePolls;
        uint16_t reading = 1;
        if (!mRunning) {
            // With mStopPolls at 2, the polls after a stop read 0, 0 and then 10. A negative count
            // is never decremented, so the register reads 0 for good.
            if (mPollsLeft == 0) {
                reading = ENGINE_STOPPED;
            } else {
                reading = 0;
                if (mPollsLeft > 0)
                    --mPollsLeft;
            }
        }
        // The answer carries byte count 2 and the reading with its high byte first.
        return std::vector<uint8_t> {aRequest[0], aRequest[1], 2, static_cast<uint8_t>(reading >> 8),
                                     static_cast<uint8_t>(reading)};
    }
    return std::nullopt;
}

std::vector<uint8_t> SimModbusTunnelPersonality::Tunnel(const std::vector<uint8_t>& aRequest)
{
    // Answer has already checked that there are at least two bytes.
    const uint8_t function = aRequest[1];
    if (function == FC_COMMAND) {
        // The request must be the address, the function, the opcode and one parameter byte.
        if (aRequest.size() != 4)
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
        const uint8_t opcode = aRequest[2];
        uint8_t result = 0;
        if (opcode == SimRegisterDevice::OP_READ_STATUS)
            result = mDevice->ReadStatus();
        else
            result = static_cast<uint8_t>(mDevice->Command(opcode, 0, {aRequest[3]}));
        // The answer echoes the opcode with the 8-bit result; Command's return value is truncated
        // to 8 bits.
        return {aRequest[0], FC_COMMAND, opcode, result};
    }
    if (aRequest.size() < 7)
        return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
    // The device address is little-endian, unlike the engine register.
    const uint32_t address = uint32_t(aRequest[2]) | (uint32_t(aRequest[3]) << 8) | (uint32_t(aRequest[4]) << 16) |
                             (uint32_t(aRequest[5]) << 24);
    const uint8_t length = aRequest[6];
    // Read and write answers both echo the address, function, device address and length.
    std::vector<uint8_t> answer(aRequest.begin(), aRequest.begin() + 7);
    if (function == FC_READ) {
        if (aRequest.size() != 7)
            return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
        const std::vector<uint8_t> data = mDevice->ReadData(address, length);
        answer.insert(answer.end(), data.begin(), data.end());
        return answer;
    }
    // A write must carry exactly length data bytes, so a length of 4 needs an 11-byte request.
    if (aRequest.size() != size_t(7) + length)
        return ExceptionAnswer(aRequest, ILLEGAL_DATA_VALUE);
    mDevice->WriteData(address, aRequest.data() + 7, length);
    return answer;
}

std::optional<std::vector<uint8_t>> SimModbusTunnelPersonality::Answer(const std::vector<uint8_t>& aRequest)
{
    if (aRequest.size() < 2)
        return std::nullopt;
    const uint8_t function = aRequest[1];
    if (function == FC_READ || function == FC_WRITE || function == FC_COMMAND)
        return Tunnel(aRequest);
    if (function == FC_WRITE_SINGLE_REGISTER || function == FC_READ_HOLDING_REGISTERS) {
        if (auto answer = Engine(aRequest))
            return answer;
    }
    return SimModbusGenericPersonality::Answer(aRequest);
}

} // namespace KestroSim

#pragma once

#include "SimModbusGenericPersonality.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace KestroSim {

class SimRegisterDevice;

// A carrier board that tunnels the register protocol to a SimRegisterDevice
// behind it, on top of the plain slave of SimModbusGenericPersonality
// (Report Slave ID of 56 bytes with device type 13):
// - 0x42 reads data: address 4 bytes little-endian, length n; answer of
//   n + 9 bytes (address and length echoed, then the data);
// - 0x43 writes data: address, length n and n bytes; answer of 9 bytes;
// - 0x44 any other opcode with one parameter byte; answer of 6 bytes with
//   the opcode and the result (the status for 0x05, else the device's error
//   code);
// - holding register 10, the carrier's engine: reads 1 while it runs; after
//   a write of 0 it reads 0 for a set number of polls and then 10 (or never,
//   see SetEngineStopPolls); a write of 1 starts it again.
// Malformed tunnel requests get the exception answer 0x03. Thread-safe.
class SimModbusTunnelPersonality : public SimModbusGenericPersonality
{
public:
    static constexpr uint8_t FC_READ = 0x42;
    static constexpr uint8_t FC_WRITE = 0x43;
    static constexpr uint8_t FC_COMMAND = 0x44;
    static constexpr uint16_t ENGINE_REGISTER = 10;
    static constexpr uint16_t ENGINE_STOPPED = 10;

    explicit SimModbusTunnelPersonality(std::shared_ptr<SimRegisterDevice> aDevice = nullptr);
    ~SimModbusTunnelPersonality() override;

    SimRegisterDevice& GetDevice() { return *mDevice; }
    std::shared_ptr<SimRegisterDevice> GetDevicePointer() const { return mDevice; }

    // Polls of register 10 that still read 0 after a stop; -1: it never
    // stops. 0 by default.
    void SetEngineStopPolls(int aPolls);
    // Values written to register 10, oldest first, and the polls of it.
    std::vector<uint16_t> GetEngineWrites() const;
    int GetEnginePolls() const;
    // Whether the engine runs (true until a write of 0, again after 1).
    bool IsEngineRunning() const;

    std::optional<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& aRequest) override;

private:
    std::optional<std::vector<uint8_t>> Engine(const std::vector<uint8_t>& aRequest);
    std::vector<uint8_t> Tunnel(const std::vector<uint8_t>& aRequest);

    std::shared_ptr<SimRegisterDevice> mDevice;
    mutable std::mutex mEngineMutex;
    int mStopPolls = 0;
    int mPollsLeft = 0;
    bool mRunning = true;
    std::vector<uint16_t> mEngineWrites;
    int mEnginePolls = 0;
};

} // namespace KestroSim

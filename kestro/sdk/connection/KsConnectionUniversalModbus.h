#pragma once

#include "connection/KsConnectionUniversal.h"

#include <cstdint>
#include <vector>

namespace KestroConnection {

class KsConnectionInfo;
class KsConnectionInfoModbus;
class KsInterfaceModbus;

// The register protocol tunnelled through a carrier board on a Modbus line,
// with maker-specific functions: 0x42 reads data (address 4 bytes
// little-endian, length 1 byte; answer of n + 9 bytes with the data from
// byte 7), 0x43 writes data (answer of 9 bytes), 0x44 carries any other
// opcode with one parameter byte (answer of 6 bytes, the result in byte 3).
// One exchange carries at most 247 data bytes; the transfer buffers hold
// 1024 bytes without header.
//
// The carrier's engine (its holding register 10) is stopped while the
// tunnel is open: a write of 0, then polls until it reads 10; Disconnect
// starts it again with a write of 1.
class KsConnectionUniversalModbus : public KsConnectionUniversal
{
public:
    static constexpr uint8_t FC_READ = 0x42;
    static constexpr uint8_t FC_WRITE = 0x43;
    static constexpr uint8_t FC_COMMAND = 0x44;
    static constexpr uint32_t TRANSFER_BUFFER_SIZE = 1024;
    static constexpr uint32_t MAX_TRANSACTION_DATA = 247;
    static constexpr uint16_t ENGINE_REGISTER = 10;
    static constexpr uint16_t ENGINE_STOP = 0;
    static constexpr uint16_t ENGINE_START = 1;
    static constexpr uint16_t ENGINE_STOPPED = 10;
    static constexpr uint16_t ENGINE_POLL_MS = 10;
    static constexpr int32_t ENGINE_TIMEOUT_MS = 10000;
    static constexpr uint8_t RESET_PARAMETER = 0x82;

    KsConnectionUniversalModbus(KsConnectionInfo* aInfo, KsConnection* aLowerInterface);
    // Disconnects (starting the engine again).
    ~KsConnectionUniversalModbus() override;

    // Connects the Modbus interface, stops the engine and initialises the
    // protocol.
    void Connect() override;
    // When the interface is connected: starts the engine (failures of that
    // write are ignored) and disconnects the interface.
    void Disconnect() override;
    // Stops the engine, then the common initialisation.
    void Init() override;
    // Connects and stops the engine, without the common initialisation.
    void OpenTransport() override;

    void Read(uint8_t aOpcode, uint32_t aAddress, const uint32_t& aSize, uint16_t aRetries,
              const uint16_t& aPreReadTimeout) override;
    void Write(uint8_t aOpcode, uint32_t aAddress, const uint32_t& aSize, uint16_t aRetries,
               const uint16_t& aPostTimeout, const uint16_t& aPreTimeout, const uint16_t& aDelay) override;
    // Opcode 0x99 with parameter 0x82 when aOption is not 0, else 0.
    void Reset(uint8_t aType, uint8_t aOption) override;
    uint32_t GetInternalBuffers(uint8_t*& aCommandData, uint8_t*& aAnswerData) override;
    uint32_t GetDataAreaSize() const override;

    KsInterfaceModbus* GetModbus() const { return mModbus; }

protected:
    const char* BufferTooSmallText() const override;

private:
    KsInterfaceModbus& RequireModbus() const;
    void StopEngine();
    // One request (address and function added here) and its answer of
    // aExpected bytes, tried aAttempts times; returns the answer's length.
    int Exchange(std::vector<uint8_t>& aRequest, uint8_t* aAnswer, int aExpected, int aAttempts);
    uint8_t Command(uint8_t aOpcode, uint8_t aParameter, int aAttempts);

    KsConnectionInfoModbus* mModbusInfo;
    KsInterfaceModbus* mModbus;
};

} // namespace KestroConnection

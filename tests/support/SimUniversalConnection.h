#pragma once

#include "connection/KsConnectionUniversal.h"

#include <cstdint>
#include <map>
#include <utility>
#include <memory>
#include <vector>

namespace KestroSim {
class SimRegisterDevice;
}

namespace KestroTest {

// A register-protocol connection that serves a SimRegisterDevice in process,
// without a transport: reads and writes go straight to the device's memory,
// other opcodes to its command set. The transaction size is that of SPI
// (512) or of the Modbus tunnel (247); the data area holds 2048 bytes, as
// one SPI transfer buffer, and larger reads or writes are refused with
// std::overflow_error like the real carriers do.
//
// Knobs: reads at chosen addresses fail with TxComException a number of
// times (or for ever).
class SimUniversalConnection : public KestroConnection::KsConnectionUniversal
{
public:
    static constexpr uint32_t SPI_TRANSACTION = 512;
    static constexpr uint32_t TUNNEL_TRANSACTION = 247;
    static constexpr uint32_t DATA_AREA = 2048;

    explicit SimUniversalConnection(std::shared_ptr<KestroSim::SimRegisterDevice> aDevice,
                                    uint32_t aTransactionSize = SPI_TRANSACTION);
    ~SimUniversalConnection() override;

    KestroSim::SimRegisterDevice& GetDevice() { return *mDevice; }

    void Connect() override;
    void Disconnect() override;
    bool IsConnected() const override;
    void OpenTransport() override;
    void Read(uint8_t aOpcode, uint32_t aAddress, const uint32_t& aSize, uint16_t aRetries,
              const uint16_t& aPreReadTimeout) override;
    void Write(uint8_t aOpcode, uint32_t aAddress, const uint32_t& aSize, uint16_t aRetries,
               const uint16_t& aPostTimeout, const uint16_t& aPreTimeout, const uint16_t& aDelay) override;
    void Reset(uint8_t aType, uint8_t aOption) override;
    uint32_t GetInternalBuffers(uint8_t*& aCommandData, uint8_t*& aAnswerData) override;
    uint32_t GetDataAreaSize() const override;

    // The next aCount reads (-1: every one) of a range starting at aAddress
    // fail.
    void FailReadsAt(uint32_t aAddress, int aCount);
    // Data reads (opcode 0x0B) as (address, size), oldest first; failed
    // ones included.
    const std::vector<std::pair<uint32_t, uint32_t>>& GetReads() const { return mReads; }
    void ClearReads() { mReads.clear(); }
    // Reads are logged unless switched off (long benchmark runs).
    void SetReadLogging(bool aLogging) { mReadLogging = aLogging; }
    // Reset types asked for, oldest first.
    const std::vector<uint8_t>& GetResets() const { return mResets; }

protected:
    const char* BufferTooSmallText() const override;

private:
    std::shared_ptr<KestroSim::SimRegisterDevice> mDevice;
    uint32_t mTransactionSize;
    bool mConnected = false;
    std::map<uint32_t, int> mFailingReads;
    std::vector<uint8_t> mResets;
    std::vector<std::pair<uint32_t, uint32_t>> mReads;
    bool mReadLogging = true;
};

} // namespace KestroTest

#pragma once

#include "connection/KsConnection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KestroConnection {

// One memory zone of a register-protocol device. The id is the index plus
// 1; the row that ends the table has id 0.
struct KsUniversalZone {
    char mName[65];
    uint32_t mBaseAddress;
    uint32_t mId;
};

// The register protocol: byte-addressed access to a device's memory zones
// and a small command set (status, write enable and disable, read, write,
// software reset). This class holds what does not depend on the carrier:
// status polling, write-enable brackets, register reads and writes and the
// initialisation; the carriers (SPI, the Modbus tunnel) exchange the bytes.
//
// Buffers: the command buffer's data area is filled before Write, the answer
// buffer's data area holds what Read received (GetInternalBuffers). The raw
// and register operations refuse a size above the current data area with
// std::overflow_error before anything is copied or sent.
//
// Every sleep and busy wait goes through the wait hooks; the ready waits
// count their time by the sleeps they made. Not locked: the owning sensor
// serialises all calls.
class KsConnectionUniversal : public KsConnection
{
public:
    // Opcodes.
    static constexpr uint8_t OP_WRITE = 0x02;
    static constexpr uint8_t OP_WRITE_DISABLE = 0x04;
    static constexpr uint8_t OP_READ_STATUS = 0x05;
    static constexpr uint8_t OP_WRITE_ENABLE = 0x06;
    static constexpr uint8_t OP_READ = 0x0B;
    static constexpr uint8_t OP_EXECUTE = 0x57;
    static constexpr uint8_t OP_SOFTWARE_RESET = 0x99;

    // Status byte.
    static constexpr uint8_t STATUS_BUSY = 0x01;
    static constexpr uint8_t STATUS_WRITE_ENABLED = 0x02;
    static constexpr uint8_t STATUS_INVALID = 0xFF;

    // Registers.
    static constexpr uint32_t DEVICE_TYPE_ADDRESS = 0x400140;
    static constexpr uint32_t DEVICE_TYPE_ADDRESS_TYPE3 = 0x46146;
    static constexpr uint32_t TRANSACTION_CONFIG_ADDRESS = 0xFFFB00;
    static constexpr uint32_t WRITE_ERROR_ADDRESS = 0xFFFB04;

    static constexpr uint16_t WRITE_TIMEOUT_MS = 10000;
    static constexpr uint16_t ALWAYS_WAIT_READY_MS = 5000;

    KsConnectionUniversal(KsConnectionInfo* aInfo, KsConnection* aLowerInterface);
    ~KsConnectionUniversal() override;

    void Connect() override = 0;
    void Disconnect() override = 0;
    // Reads the device type (2 bytes at 0x400140, 5 retries; 0x46146 for a
    // description of type 3) and writes the transaction configuration.
    void Init() override;

    // Opens the carrier without the protocol initialisation.
    virtual void OpenTransport() = 0;
    // Read, then copies the answer data to aDestination.
    virtual void ReadRaw(uint8_t aOpcode, uint32_t aAddress, uint8_t* aDestination, const uint32_t& aSize,
                         uint16_t aRetries, const uint16_t& aTimeout);
    // One read exchange; the data land in the answer buffer's data area.
    virtual void Read(uint8_t aOpcode, uint32_t aAddress, const uint32_t& aSize, uint16_t aRetries,
                      const uint16_t& aPreReadTimeout) = 0;
    // Copies aSource into the command buffer's data area, then Write.
    virtual void WriteRaw(uint8_t aOpcode, uint32_t aAddress, const uint8_t* aSource, const uint32_t& aSize,
                          uint16_t aRetries, const uint16_t& aPostTimeout, const uint16_t& aPreTimeout,
                          const uint16_t& aDelay);
    // Sends aSize bytes of the command buffer's data area.
    virtual void Write(uint8_t aOpcode, uint32_t aAddress, const uint32_t& aSize, uint16_t aRetries,
                       const uint16_t& aPostTimeout, const uint16_t& aPreTimeout, const uint16_t& aDelay) = 0;
    virtual void ReadRegister(uint32_t aAddress, void* aDestination, uint16_t aSize, uint16_t aRetries);
    virtual void ReadRegisterNoRetry(uint32_t aAddress, void* aDestination, uint16_t aSize);
    // A write inside a write-enable bracket; the write is disabled again also
    // when the write fails (that failure then goes on).
    virtual void WriteRegister(uint32_t aAddress, const void* aSource, uint16_t aSize, uint16_t aRetries);
    virtual void WriteRegisterWithRetries(uint32_t aAddress, const void* aSource, uint16_t aSize);
    virtual void Reset(uint8_t aType, uint8_t aOption) = 0;
    virtual void SetAlwaysWaitReady(bool aAlways);
    // std::runtime_error "Error to set write enable status." when the status
    // does not show the state asked for afterwards.
    virtual void SetWriteEnable(bool aEnable, uint16_t aRetries);
    virtual uint8_t ReadStatus(uint16_t aRetries);
    // True once the busy bit is clear; false when aTimeout ms of polling
    // passed (at once for 0 or less). Failed status reads count as busy.
    virtual bool WaitDeviceReady(int32_t aTimeout, uint16_t aRetries);
    virtual bool IsWriteEnabled(uint16_t aRetries);
    // The data areas of the command and answer buffers; returns the largest
    // data size of one transaction.
    virtual uint32_t GetInternalBuffers(uint8_t*& aCommandData, uint8_t*& aAnswerData) = 0;

    static std::string GetStatusErrorText(uint16_t aErrorCode);

    // The zones by index, ended by a row with id 0.
    static const std::vector<KsUniversalZone>& GetZones();
    // The base address of the zone at aIndex; std::out_of_range past the
    // table.
    static uint32_t GetZoneBaseAddress(size_t aIndex);

    bool GetAlwaysWaitReady() const { return mAlwaysWaitReady; }
    uint16_t GetReadyPollInterval() const { return mReadyPollInterval; }
    void SetReadyPollInterval(uint16_t aMilliseconds) { mReadyPollInterval = aMilliseconds; }

    // The bytes a data area holds now (it grows with ResizeInternalBuffers).
    virtual uint32_t GetDataAreaSize() const = 0;

protected:
    // std::overflow_error with the carrier's text when aSize does not fit
    // the data area.
    void CheckDataSize(uint32_t aSize) const;
    virtual const char* BufferTooSmallText() const = 0;
    // The wait before a read with opcode 0x0B; false when the device did not
    // become ready. aWaited receives the time waited for.
    bool PreReadWait(uint8_t aOpcode, uint16_t aTimeout, int32_t& aWaited);

    static std::string Hex(uint32_t aValue);

private:
    bool mAlwaysWaitReady = false;

protected:
    uint16_t mReadyPollInterval = 10;
};

} // namespace KestroConnection

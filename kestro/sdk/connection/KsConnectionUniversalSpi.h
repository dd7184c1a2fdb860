#pragma once

#include "connection/KsConnectionUniversal.h"

#include <array>
#include <cstdint>

namespace KestroConnection {

class KsConnectionInfo;
class KsInterfaceSpi;

// The register protocol over SPI. A transaction is framed by chip select: a
// 6-byte header (opcode, 24-bit address and 16-bit length, most significant
// byte first), then for a write the data and a CRC-16/MODBUS over header and
// data (most significant byte first) in one full-duplex transfer; for a read
// the header is sent with chip select held and the data and their CRC
// (over header and data) are clocked in afterwards.
//
// Transfer buffers of 2048 bytes plus 8 of room; the data area starts after
// the 6-byte header. Writes are split into transactions of at most 512 data
// bytes; a read is one transaction and must fit the data area.
class KsConnectionUniversalSpi : public KsConnectionUniversal
{
public:
    static constexpr uint32_t HEADER_SIZE = 6;
    static constexpr uint32_t CRC_SIZE = 2;
    static constexpr uint32_t ROOM = 8;
    static constexpr uint32_t TRANSFER_BUFFER_SIZE = 2048;
    static constexpr uint32_t MAX_TRANSACTION_DATA = 512;
    // Logical pin 4, the device's reset line, is bit 7 of the lower GPIO
    // byte.
    static constexpr uint8_t GPIO_DIRECTION = 0xFB;
    static constexpr uint8_t GPIO_LEVELS = 0x8B;
    static constexpr uint8_t HARD_RESET_DIRECTION = 0x8B;
    static constexpr uint8_t RESET_LINE = 0x80;
    static constexpr uint8_t SPI_LINES = 0x0B;

    KsConnectionUniversalSpi(KsConnectionInfo* aInfo, KsConnection* aLowerInterface);
    // Closes the SPI interface when it is open.
    ~KsConnectionUniversalSpi() override;

    // Opens the SPI interface, sets the channel up (chip select active low,
    // mode 0, 8-bit words, the description's clock), the GPIO lines, and
    // initialises the protocol; any failure closes the interface again.
    void Connect() override;
    void Disconnect() override;
    void OpenTransport() override;

    void Read(uint8_t aOpcode, uint32_t aAddress, const uint32_t& aSize, uint16_t aRetries,
              const uint16_t& aPreReadTimeout) override;
    void Write(uint8_t aOpcode, uint32_t aAddress, const uint32_t& aSize, uint16_t aRetries,
               const uint16_t& aPostTimeout, const uint16_t& aPreTimeout, const uint16_t& aDelay) override;
    // Type 0: software reset; type 1: HardReset with aOption.
    void Reset(uint8_t aType, uint8_t aOption) override;
    uint32_t GetInternalBuffers(uint8_t*& aCommandData, uint8_t*& aAnswerData) override;
    uint32_t GetDataAreaSize() const override;

    // KestroException::TxCrcException "CRC error on transaction." when the
    // CRC over the 6 header bytes and aSize data bytes is not aCrc.
    virtual void CheckCrc(const uint8_t* aHeader, const uint8_t* aData, uint32_t aSize, uint16_t aCrc);
    // Drives the reset line low (the SPI lines low too when aOption is not
    // 0), then high again, and sets the channel up again.
    virtual void HardReset(uint8_t aOption);
    // All lower pins outputs but data in, reset line and SPI lines high; the
    // upper GPIO byte inputs.
    virtual void InitGpio();

    KsInterfaceSpi* GetSpi() const { return mSpi; }

protected:
    const char* BufferTooSmallText() const override;

private:
    void RequireConnected() const;
    void InitChannel();
    static void PutHeader(uint8_t* aHeader, uint8_t aOpcode, uint32_t aAddress, uint32_t aSize);

    KsInterfaceSpi* mSpi;
    std::array<uint8_t, HEADER_SIZE + MAX_TRANSACTION_DATA + CRC_SIZE> mWriteTransaction {};
    std::array<uint8_t, HEADER_SIZE + MAX_TRANSACTION_DATA + CRC_SIZE> mWriteEcho {};
};

} // namespace KestroConnection

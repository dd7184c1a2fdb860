#pragma once

#include "connection/KsInterfaceSpi.h"

#include <cstdint>
#include <vector>

namespace KestroConnection {

class KsConnectionInfo;
class MSSELib;

// The SPI interface over an FTDI adapter channel in MPSSE mode, through the
// run-time binding MSSELib. Adapter failures are
// KestroException::TxComException (code 0, not fatal) with the operation's
// text followed by the library status in decimal; "SPI device not
// connected." is a KestroException::TxNotConnectedException; wrong arguments
// are std::invalid_argument.
//
// Destroying the object does not close the channel: its owner disconnects
// first. Not locked; the owner serialises calls.
class KsSpiFTDI : public KsInterfaceSpi
{
public:
    static constexpr uint16_t ACBUS_MASK = 0xFF00;
    static constexpr uint16_t ADBUS_MASK = 0x00FF;
    static constexpr uint32_t MAX_CLOCK_KHZ = 30000;
    static constexpr uint8_t LATENCY_TIMER_MS = 2;
    // MPSSE commands of the lower GPIO byte.
    static constexpr uint8_t MPSSE_SET_LOW_BYTE = 0x80;
    static constexpr uint8_t MPSSE_GET_LOW_BYTE = 0x81;

    // Binds the adapter libraries (MSSELib::Instance); a load failure
    // propagates and nothing is built.
    KsSpiFTDI(KsConnectionInfoSpi* aInfo, KsConnection* aLowerInterface);
    ~KsSpiFTDI() override;

    void Connect() override;
    void Disconnect() override;
    bool IsConnected() const override;

    void InitChannel(uint8_t aCsActiveHigh, uint8_t aSelector, uint32_t aClock, uint8_t aClockPolarity,
                     uint8_t aClockPhase, uint8_t aWordSize) override;
    void Transfer(const uint8_t* aOut, uint8_t* aIn, uint32_t aSize, bool aRelease) override;
    void Write(const uint8_t* aData, uint32_t aSize) override;
    void Read(uint8_t* aBuffer, uint32_t aSize, bool aRelease) override;
    void WriteRaw(const uint8_t* aData, uint32_t aSize, bool aRelease) override;
    void WriteGPIO(uint16_t aDirection) override;
    // Starts from 0xFFFF. A mask without lower bits (0 included) puts the
    // upper byte's levels in the high byte; a mask without upper bits (0
    // included) reads the lower byte with the MPSSE command 0x81 into the
    // low byte. A mask with bits in both bytes reads nothing.
    uint16_t ReadGPIO(uint16_t aMask) override;
    // Same selection as ReadGPIO: the upper byte through FT_WriteGPIO with its
    // stored direction, the lower byte with the MPSSE command 0x80, the value
    // and the stored lower direction.
    void WriteGPIOBus(uint16_t aMask, uint16_t aValues) override;
    // 1→1, 2→2, 3→3, 4→7, 5→4, 6→5, 7→6, any other→0.
    uint8_t GpioPinIndex(uint8_t aPin) override;

    // One description per adapter channel ("FTDI : " + description + " : " +
    // serial number, channel index, clock 1000 kHz). The caller owns them.
    static std::vector<KsConnectionInfo*> GetDeviceList();

private:
    // "SPI device not connected." / "SPI handle not valid.".
    void CheckOpen() const;

    MSSELib& mLib;
    void* mHandle = nullptr;
    uint8_t mAcbusDirection = 0;
    uint8_t mAdbusDirection = 0;
};

} // namespace KestroConnection

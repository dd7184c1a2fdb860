#pragma once

#include "connection/KsConnection.h"

#include <cstdint>

namespace KestroConnection {

class KsConnectionInfoSpi;

// An SPI master as the register protocol sees it: channel set-up, reads,
// writes and full-duplex transfers framed by chip select, and the adapter's
// general-purpose lines as 16-bit words (high byte: the upper GPIO byte,
// low byte: the lower one, whose bits 0 to 3 are the SPI lines).
class KsInterfaceSpi : public KsConnection
{
public:
    KsInterfaceSpi(KsConnectionInfoSpi* aInfo, KsConnection* aLowerInterface);
    ~KsInterfaceSpi() override;

    void Connect() override = 0;
    void Disconnect() override = 0;
    bool IsConnected() const override = 0;

    // aCsActiveHigh and the clock phases 0 or 1, aSelector 0 to 15, aClock in
    // kHz up to 30000, aWordSize up to 64.
    virtual void InitChannel(uint8_t aCsActiveHigh, uint8_t aSelector, uint32_t aClock, uint8_t aClockPolarity,
                             uint8_t aClockPhase, uint8_t aWordSize) = 0;
    // Sends aSize bytes of aOut while receiving as many into aIn; chip select
    // is asserted at the start and released at the end when aRelease is set.
    virtual void Transfer(const uint8_t* aOut, uint8_t* aIn, uint32_t aSize, bool aRelease) = 0;
    // Releases chip select (a transfer of no data).
    virtual void Write(const uint8_t* aData, uint32_t aSize) = 0;
    virtual void Read(uint8_t* aBuffer, uint32_t aSize, bool aRelease) = 0;
    virtual void WriteRaw(const uint8_t* aData, uint32_t aSize, bool aRelease) = 0;
    // Directions: the low byte for the lower GPIO byte (kept for later
    // writes), the high byte for the upper one (set at once, levels 0).
    virtual void WriteGPIO(uint16_t aDirection) = 0;
    // Levels of the byte(s) that aMask selects (see the implementation).
    virtual uint16_t ReadGPIO(uint16_t aMask) = 0;
    virtual void WriteGPIOBus(uint16_t aMask, uint16_t aValues) = 0;
    // The lower-GPIO bit of a logical pin of the register protocol.
    virtual uint8_t GpioPinIndex(uint8_t aPin) = 0;

    KsConnectionInfoSpi* GetSpiInfo() const { return mSpiInfo; }

private:
    KsConnectionInfoSpi* mSpiInfo;
};

} // namespace KestroConnection

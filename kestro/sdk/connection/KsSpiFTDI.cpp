/*
 * Drives an SPI channel and its GPIO pins through the function table mLib taken from MSSELib.
 * Connect opens the channel named by the connection info and keeps its handle. Every later call
 * passes that handle on, IsConnected reports whether it is held, and Disconnect clears it.
 * InitChannel sets the clock, mode and chip-select polarity before any transfer. WriteGPIO stores
 * the direction bytes of both buses, which WriteGPIOBus later sends with each value, so it comes
 * first; GetDeviceList lists the channels without any instance.
 */
#include "connection/KsSpiFTDI.h"

#include "connection/KsConnectionInfoSpi.h"
#include "connection/MSSELib.h"
#include "connection/TxComException.h"
#include "connection/TxNotConnectedException.h"
#include "core/KsUtils.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace KestroConnection {

using KestroException::TxComException;
using KestroException::TxNotConnectedException;

namespace {

// Every library failure becomes a TxComException whose text ends with the numeric status, e.g.
// "Error to init SPI device: " followed by the code.
[[noreturn]] void Fail(const std::string& aText, KsMpsseStatus aStatus)
{
    throw TxComException(aText + std::to_string(aStatus), 0, false);
}

// Sizes are counted in bytes and chip select is asserted at the start. It is released at the end
// only when aRelease is set, so a caller can chain several transfers under one selection.
uint32_t TransferOptions(bool aRelease)
{
    return KS_MPSSE_SIZE_IN_BYTES | KS_MPSSE_CHIP_SELECT_AT_START | (aRelease ? KS_MPSSE_CHIP_RELEASE_AT_END : 0);
}

// True when the mask holds no ADBus bit. A mask of 0 passes both this test and OnlyLower, so both
// buses are handled.
bool OnlyUpper(uint16_t aMask)
{
    return (aMask & KsSpiFTDI::ADBUS_MASK) == 0;
}

bool OnlyLower(uint16_t aMask)
{
    return (aMask & KsSpiFTDI::ACBUS_MASK) == 0;
}

// A text field of the channel record, read within its size.
std::string Field(const char* aField, size_t aSize)
{
    // strnlen stops at the field size, so a field that fills its array without a terminating zero
    // is still read within bounds.
    return std::string(aField, strnlen(aField, aSize));
}

} // namespace

KsSpiFTDI::KsSpiFTDI(KsConnectionInfoSpi* aInfo, KsConnection* aLowerInterface)
    : KsInterfaceSpi(aInfo, aLowerInterface)
    , mLib(MSSELib::Instance())
{
}

KsSpiFTDI::~KsSpiFTDI() = default;

void KsSpiFTDI::Connect()
{
    // Without connection info, channel 0 is opened.
    const uint32_t channel = GetSpiInfo() != nullptr ? GetSpiInfo()->GetChannelIndex() : 0;
    void* handle = nullptr;
    const KsMpsseStatus status = mLib.mOpenChannel(channel, &handle);
    if (status != 0) {
        // The handle is kept only on success, so a failed open leaves the object disconnected.
        mHandle = nullptr;
        Fail("Failed connecting to SPI device, SPI_OpenChannel(): ", status);
    }
    mHandle = handle;
}

void KsSpiFTDI::Disconnect()
{
    if (mHandle == nullptr)
        return;
    // The handle is cleared before the close, so the object counts as disconnected even when the
    // close fails and throws; a second Disconnect then does nothing.
    void* handle = mHandle;
    mHandle = nullptr;
    const KsMpsseStatus status = mLib.mCloseChannel(handle);
    if (status != 0)
        Fail("Failed disconnecting to SPI device, SPI_CloseChannel(): ", status);
}

bool KsSpiFTDI::IsConnected() const
{
    return mHandle != nullptr;
}

void KsSpiFTDI::CheckOpen() const
{
    if (!IsConnected())
        throw TxNotConnectedException("SPI device not connected.", false);
    if (mHandle == nullptr)
        throw TxComException("SPI handle not valid.", 0, false);
}

void KsSpiFTDI::InitChannel(uint8_t aCsActiveHigh, uint8_t aSelector, uint32_t aClock, uint8_t aClockPolarity,
                            uint8_t aClockPhase, uint8_t aWordSize)
{
    CheckOpen();
    // Accepts selector 0-15, a clock up to MAX_CLOCK_KHZ in kHz, a word size up to 64 and 0 or 1
    // for the three flags; anything else throws before the device is touched.
    if (aSelector > 15 || aClock > MAX_CLOCK_KHZ || aWordSize > 64 || aCsActiveHigh > 1 || aClockPolarity > 1 ||
        aClockPhase > 1)
        throw std::invalid_argument("Invalid argument.");

    KsMpsseChannelConfig config {};
    // kHz to Hz: 1000 kHz becomes 1000000.
    config.clockRate = aClock * 1000;
    config.latencyTimer = LATENCY_TIMER_MS;
    // Polarity and phase form the SPI mode number: polarity 1 with phase 0 gives mode 2.
    config.options = static_cast<uint32_t>(aClockPolarity * 2 + aClockPhase);
    // Chip select is active-low unless aCsActiveHigh is 1.
    if (aCsActiveHigh == 0)
        config.options |= KS_MPSSE_CHIP_SELECT_ACTIVE_LOW;
    config.pins = 0;
    KsMpsseStatus status = mLib.mInitChannel(mHandle, &config);
    if (status != 0)
        Fail("Error to init SPI device: ", status);
    status = mLib.mToggleCS(mHandle, 0);
    if (status != 0)
        Fail("Error on FTDI toggle chip select, SPI_ToggleCS(): ", status);
}

void KsSpiFTDI::Transfer(const uint8_t* aOut, uint8_t* aIn, uint32_t aSize, bool aRelease)
{
    CheckOpen();
    // A zero-byte transfer is refused before it reaches the library.
    if (aSize == 0)
        throw std::invalid_argument("Invalid data size.");
    uint32_t transferred = 0;
    // aIn and aOut go to the library as its read and write buffers with the same count, so both
    // must hold aSize bytes.
    const KsMpsseStatus status = mLib.mReadWrite(mHandle, aIn, const_cast<uint8_t*>(aOut), aSize, &transferred,
                                                 TransferOptions(aRelease));
    if (status != 0)
        Fail("Error on FTDI SPI read/write, SPI_ReadWrite(): ", status);
}

void KsSpiFTDI::Write(const uint8_t* /*aData*/, uint32_t /*aSize*/)
{
    CheckOpen();
    uint8_t none = 0;
    uint32_t transferred = 0;
    const KsMpsseStatus status =
        mLib.mWrite(mHandle, &none, 0, &transferred, KS_MPSSE_SIZE_IN_BITS | KS_MPSSE_CHIP_RELEASE_AT_END);
    if (status != 0)
        Fail("Error on FTDI SPI write, SPI_Write(): ", status);
}

void KsSpiFTDI::Read(uint8_t* aBuffer, uint32_t aSize, bool aRelease)
{
    uint32_t transferred = 0;
    // Same options as Transfer: chip select stays asserted afterwards unless aRelease is set.
    const KsMpsseStatus status = mLib.mRead(mHandle, aBuffer, aSize, &transferred, TransferOptions(aRelease));
    if (status != 0)
        Fail("Error on FTDI SPI read/write, SPI_Read(): ", status);
}

void KsSpiFTDI::WriteRaw(const uint8_t* aData, uint32_t aSize, bool aRelease)
{
    uint32_t transferred = 0;
    const KsMpsseStatus status =
        mLib.mWrite(mHandle, const_cast<uint8_t*>(aData), aSize, &transferred, TransferOptions(aRelease));
    if (status != 0)
        Fail("Error on FTDI SPI write, SPI_Write(): ", status);
}

void KsSpiFTDI::WriteGPIO(uint16_t aDirection)
{
    CheckOpen();
    // The low byte is the ADBus direction and the high byte the ACBus direction: 0x0F30 keeps 0x30
    // for ADBus and 0x0F for ACBus.
    mAdbusDirection = static_cast<uint8_t>(aDirection & 0xFF);
    mAcbusDirection = static_cast<uint8_t>(aDirection >> 8);
    // Only ACBus is written here, with the new direction and all values 0; the stored ADBus
    // direction is sent with the next ADBus write of WriteGPIOBus.
    const KsMpsseStatus status = mLib.mWriteGPIO(mHandle, mAcbusDirection, 0);
    if (status != 0)
        Fail("Error on FTDI SPI to write GPIO, FT_WriteGPIO(): ", status);
}

void KsSpiFTDI::WriteGPIOBus(uint16_t aMask, uint16_t aValues)
{
    CheckOpen();
    if (OnlyUpper(aMask)) {
        // The high byte of aValues goes to ACBus, with the direction stored by WriteGPIO.
        const KsMpsseStatus status =
            mLib.mWriteGPIO(mHandle, mAcbusDirection, static_cast<uint8_t>(aValues >> 8));
        if (status != 0)
            Fail("Error on FTDI SPI to write GPIO (ACBus), FT_WriteGPIO(): ", status);
    }
    if (OnlyLower(aMask)) {
        // ADBus is set with a three-byte command: opcode, pin values (the low byte of aValues),
        // then the stored directions.
        uint8_t command[3] = {MPSSE_SET_LOW_BYTE, static_cast<uint8_t>(aValues & 0xFF), mAdbusDirection};
        uint32_t written = 0;
        const KsMpsseStatus status = mLib.mFtWrite(mHandle, command, sizeof(command), &written);
        if (status != 0)
            Fail("Error on FTDI SPI to write GPIO (ADBus), FT_Write(): ", status);
    }
}

uint16_t KsSpiFTDI::ReadGPIO(uint16_t aMask)
{
    CheckOpen();
    // The bits of a bus that is not read stay 1.
    uint16_t result = 0xFFFF;
    if (OnlyUpper(aMask)) {
        uint8_t value = 0;
        const KsMpsseStatus status = mLib.mReadGPIO(mHandle, &value);
        if (status != 0)
            Fail("Error on FTDI SPI to read GPIO (ACBus), FT_ReadGPIO(): ", status);
        // The ACBus value goes in the high byte, and the low byte stays 0xFF until ADBus is read:
        // value 0x12 gives 0x12FF.
        result = static_cast<uint16_t>(value * 256 + 255);
    }
    if (OnlyLower(aMask)) {
        // ADBus is read by sending a one-byte command and collecting the adapter's reply from its
        // receive queue.
        uint8_t command = MPSSE_GET_LOW_BYTE;
        uint32_t written = 0;
        KsMpsseStatus status = mLib.mFtWrite(mHandle, &command, 1, &written);
        if (status != 0)
            Fail("Error on FTDI SPI to read GPIO (ADBus), FT_Write(): ", status);
        // Gives the adapter time to queue the reply before asking how much is waiting.
        KestroCore::SleepMilliseconds(2);
        uint32_t waiting = 0;
        status = mLib.mFtGetQueueStatus(mHandle, &waiting);
        if (status != 0)
            Fail("Error on FTDI SPI to read GPIO (ADBus), FT_GetQueueStatus(): ", status);
        // Everything queued is taken off the adapter, in pieces of a bounded
        // buffer; the first byte is the answer.
        uint8_t buffer[256] = {};
        bool first = true;
        do {
            const uint32_t piece = std::min<uint32_t>(waiting, sizeof(buffer));
            uint32_t got = 0;
            status = mLib.mFtRead(mHandle, buffer, piece, &got);
            if (status != 0)
                Fail("Error on FTDI SPI to read GPIO (ADBus), FT_Read(): ", status);
            if (first && got > 0)
                result = static_cast<uint16_t>((result & 0xFF00) | buffer[0]);
            first = false;
            // A read that returns nothing, or more than was counted, ends the loop, so the
            // unsigned count never wraps.
            if (got == 0 || got > waiting)
                break;
            waiting -= got;
        } while (waiting > 0);
    }
    return result;
}

// Maps pin numbers 1-7 to bit indexes: pins 1-3 keep their number, pin 4 becomes 7 and pins 5-7
// shift down to 4-6. Any other pin gives 0.
uint8_t KsSpiFTDI::GpioPinIndex(uint8_t aPin)
{
    switch (aPin) {
    case 1:
        return 1;
    case 2:
        return 2;
    case 3:
        return 3;
    case 4:
        return 7;
    case 5:
        return 4;
    case 6:
        return 5;
    case 7:
        return 6;
    default:
        return 0;
    }
}

std::vector<KsConnectionInfo*> KsSpiFTDI::GetDeviceList()
{
    MSSELib& lib = MSSELib::Instance();
    uint32_t count = 0;
    KsMpsseStatus status = lib.mGetNumChannels(&count);
    if (status != 0)
        Fail("Error on FTDI get number of channels, SPI_GetNumChannels(): ", status);

    // Each entry stays in a unique_ptr until the list is complete, so a failing channel query
    // deletes the entries made so far.
    std::vector<std::unique_ptr<KsConnectionInfo>> list;
    for (uint32_t i = 0; i < count; ++i) {
        KsMpsseChannelInfo info {};
        status = lib.mGetChannelInfo(i, &info);
        if (status != 0)
            Fail("Error on FTDI get channel info, SPI_GetChannelInfo(): ", status);
        // The name reads "FTDI : <description> : <serial number>".
        const std::string name = "FTDI : " + Field(info.description, sizeof(info.description)) + " : " +
                                 Field(info.serialNumber, sizeof(info.serialNumber));
        list.push_back(
            std::make_unique<KsConnectionInfoSpi>(CONNECTION_SPI, name, i, KsConnectionInfoSpi::DEFAULT_CLOCK));
    }
    std::vector<KsConnectionInfo*> result;
    result.reserve(list.size());
    // Ownership passes to the caller, who must delete the returned pointers.
    for (auto& entry : list)
        result.push_back(entry.release());
    return result;
}

} // namespace KestroConnection

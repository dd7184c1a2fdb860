/*
 * Carries the register protocol of KsConnectionUniversal over a KsInterfaceSpi. OpenTransport
 * opens the interface and sets up the channel and GPIO lines, Connect adds the common
 * initialisation, and a failure on either path closes the interface again. Read sends a header
 * built by PutHeader, clocks the data and their CRC into the receive buffer behind the header
 * area, and checks them with CheckCrc, repeating on CRC errors. Write copies each chunk of the
 * send buffer into its own transaction array with header and CRC. When retries are asked for, it
 * reads the device's write error register after each transfer. Reset chooses between a software
 * reset sent as a zero-length write and HardReset, which pulses the reset line through GPIO.
 */
#include "connection/KsConnectionUniversalSpi.h"

#include "connection/KsChecksums.h"
#include "connection/KsConnectionInfoSpi.h"
#include "connection/KsInterfaceSpi.h"
#include "connection/TxCrcException.h"
#include "connection/TxNotConnectedException.h"
#include "connection/TxTimeoutException.h"
#include "core/KsUtils.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace KestroConnection {

using KestroException::TxComException;
using KestroException::TxCrcException;
using KestroException::TxNotConnectedException;
using KestroException::TxTimeoutException;

namespace {

const char* const NOT_READY = "Timeout expired. Device not ready for other operation.";

} // namespace

KsConnectionUniversalSpi::KsConnectionUniversalSpi(KsConnectionInfo* aInfo, KsConnection* aLowerInterface)
    : KsConnectionUniversal(aInfo, aLowerInterface)
    , mSpi(dynamic_cast<KsInterfaceSpi*>(aLowerInterface))
{
    // HEADER_SIZE plus CRC_SIZE is exactly ROOM, so a full 2048-byte data area still has space for
    // the 6-byte header in front and the 2-byte CRC behind.
    ResizeInternalBuffers(TRANSFER_BUFFER_SIZE + ROOM);
}

KsConnectionUniversalSpi::~KsConnectionUniversalSpi()
{
    try {
        Disconnect();
    } catch (const std::exception&) {
        // Nothing more to do while being destroyed.
    }
}

const char* KsConnectionUniversalSpi::BufferTooSmallText() const
{
    return "SPI transfer buffer is too small, resize it with ResizeInternalBuffers.";
}

uint32_t KsConnectionUniversalSpi::GetDataAreaSize() const
{
    const uint32_t size = GetBufferSize();
    // Guards the unsigned subtraction: a buffer of ROOM bytes or less has no data area and reports
    // 0.
    return size > ROOM ? size - ROOM : 0;
}

uint32_t KsConnectionUniversalSpi::GetInternalBuffers(uint8_t*& aCommandData, uint8_t*& aAnswerData)
{
    // Callers get pointers past the header so they fill or read data only; Read and Write place
    // the header in front of them.
    aCommandData = GetSendBuffer() + HEADER_SIZE;
    aAnswerData = GetReceiveBuffer() + HEADER_SIZE;
    return MAX_TRANSACTION_DATA;
}

void KsConnectionUniversalSpi::RequireConnected() const
{
    if (mSpi == nullptr || !mSpi->IsConnected())
        throw TxNotConnectedException("SPI device not connected.", false);
}

void KsConnectionUniversalSpi::PutHeader(uint8_t* aHeader, uint8_t aOpcode, uint32_t aAddress, uint32_t aSize)
{
    aHeader[0] = aOpcode;
    // Big-endian and truncated: address 0x123456 with size 300 gives 12 34 56 01 2C after the
    // opcode. Address bits above 24 and size bits above 16 are dropped.
    aHeader[1] = static_cast<uint8_t>(aAddress >> 16);
    aHeader[2] = static_cast<uint8_t>(aAddress >> 8);
    aHeader[3] = static_cast<uint8_t>(aAddress);
    aHeader[4] = static_cast<uint8_t>(aSize >> 8);
    aHeader[5] = static_cast<uint8_t>(aSize);
}

void KsConnectionUniversalSpi::InitChannel()
{
    const auto* info = dynamic_cast<const KsConnectionInfoSpi*>(GetConnectionInfo());
    // A description of another kind falls back to the default clock instead of failing.
    const uint32_t clock = info != nullptr ? info->GetClock() : KsConnectionInfoSpi::DEFAULT_CLOCK;
    mSpi->InitChannel(0, 3, clock, 0, 0, 8);
}

void KsConnectionUniversalSpi::OpenTransport()
{
    // A missing interface throws before the try, so there is nothing to close.
    if (mSpi == nullptr)
        throw TxNotConnectedException("SPI device not connected.", false);
    try {
        mSpi->Connect();
        InitChannel();
        InitGpio();
    } catch (const std::exception&) {
        Disconnect();
        throw;
    }
}

void KsConnectionUniversalSpi::Connect()
{
    OpenTransport();
    try {
        Init();
    } catch (const std::exception&) {
        Disconnect();
        throw;
    }
}

void KsConnectionUniversalSpi::Disconnect()
{
    if (mSpi != nullptr && mSpi->IsConnected())
        mSpi->Disconnect();
}

void KsConnectionUniversalSpi::InitGpio()
{
    RequireConnected();
    mSpi->WriteGPIO(GPIO_DIRECTION);
    mSpi->WriteGPIOBus(0x00FF, GPIO_LEVELS);
}

void KsConnectionUniversalSpi::CheckCrc(const uint8_t* aHeader, const uint8_t* aData, uint32_t aSize, uint16_t aCrc)
{
    // The CRC is seeded with 0xFFFF over the header, then continued over the data, matching the
    // way Write builds its trailing CRC in a single pass.
    uint16_t crc = TxComputeCRC16Table(0xFFFF, aHeader, HEADER_SIZE);
    crc = TxComputeCRC16Table(crc, aData, aSize);
    if (crc != aCrc)
        throw TxCrcException("CRC error on transaction.", false);
}

void KsConnectionUniversalSpi::Read(uint8_t aOpcode, uint32_t aAddress, const uint32_t& aSize, uint16_t aRetries,
                                    const uint16_t& aPreReadTimeout)
{
    RequireConnected();
    const uint32_t size = aSize;
    // One transaction carries the whole read: it must fit the data area,
    // its CRC included in the room behind it.
    CheckDataSize(size);
    int32_t waited = 0;
    if (!PreReadWait(aOpcode, aPreReadTimeout, waited))
        throw TxTimeoutException(NOT_READY, true);

    uint8_t* command = GetSendBuffer();
    uint8_t* answer = GetReceiveBuffer();
    // aRetries 0 gives one attempt with no CRC check at all; otherwise aRetries is the total
    // number of attempts (3 means three), unlike the Modbus transport's retries plus one.
    const int attempts = std::max<int>(aRetries, 1);
    for (int attempt = 1;; ++attempt) {
        // Only the header of the command buffer is cleared: its data area
        // may hold a write that is still being sent.
        std::memset(command, 0, HEADER_SIZE);
        // Clears the header area, the data and the CRC bytes of the answer, since size + ROOM is 6
        // + size + 2.
        std::memset(answer, 0, size + ROOM);
        PutHeader(command, aOpcode, aAddress, size);
        // The header goes out with the last flag false and the answer is read with it true; the 1
        // ms wait gives the device time between header and data.
        mSpi->WriteRaw(command, HEADER_SIZE, false);
        KestroCore::WaitMicroseconds(1000);
        mSpi->Read(answer + HEADER_SIZE, size + CRC_SIZE, true);
        if (aRetries == 0)
            return;
        // The CRC trails the data, most significant byte first, at answer offset 6 + size.
        const uint16_t crc =
            static_cast<uint16_t>((answer[HEADER_SIZE + size] << 8) | answer[HEADER_SIZE + size + 1]);
        try {
            // command still holds the header that was sent, so the CRC covers exactly what the
            // device echoed its CRC over.
            CheckCrc(command, answer + HEADER_SIZE, size, crc);
            return;
        } catch (TxCrcException& error) {
            if (attempt < attempts) {
                KestroCore::SleepMilliseconds(1);
                continue;
            }
            // Only the final failure gets the address and size added as context before it is
            // rethrown.
            error.SetContext("Read address: " + Hex(aAddress) + " size: " + std::to_string(size));
            throw;
        }
    }
}

void KsConnectionUniversalSpi::Write(uint8_t aOpcode, uint32_t aAddress, const uint32_t& aSize, uint16_t aRetries,
                                     const uint16_t& aPostTimeout, const uint16_t& /*aPreTimeout*/,
                                     const uint16_t& aDelay)
{
    RequireConnected();
    const uint32_t size = aSize;
    CheckDataSize(size);
    const uint16_t postTimeout = aPostTimeout;
    const uint16_t delay = aDelay;

    uint32_t offset = 0;
    // The loop runs at least once, so a zero-size write still sends a transaction of header and
    // CRC only; Reset relies on this.
    do {
        // For example, 1100 bytes at A go as 512, 512 and 76 bytes at A, A+512 and A+1024.
        const uint32_t chunk = std::min(size - offset, MAX_TRANSACTION_DATA);
        for (int transmissions = 1;; ++transmissions) {
            // The transaction is built in its own array, so the send buffer's data area is only
            // read, never overwritten. The bytes clocked back during the transfer go to mWriteEcho
            // and are not used.
            uint8_t* transaction = mWriteTransaction.data();
            PutHeader(transaction, aOpcode, aAddress + offset, chunk);
            if (chunk > 0)
                std::memcpy(transaction + HEADER_SIZE, GetSendBuffer() + HEADER_SIZE + offset, chunk);
            const uint16_t crc = TxComputeCRC16Table(0xFFFF, transaction, HEADER_SIZE + chunk);
            transaction[HEADER_SIZE + chunk] = static_cast<uint8_t>(crc >> 8);
            transaction[HEADER_SIZE + chunk + 1] = static_cast<uint8_t>(crc);
            mSpi->Transfer(transaction, mWriteEcho.data(), chunk + HEADER_SIZE + CRC_SIZE, true);

            if (delay != 0)
                KestroCore::SleepMilliseconds(delay);
            if (postTimeout > 0 && !WaitDeviceReady(postTimeout, 0))
                throw TxTimeoutException(NOT_READY, true);
            // With aRetries 0 nothing is checked after the transfer; otherwise the device's write
            // error register decides whether the chunk is sent again.
            if (aRetries == 0)
                break;
            uint16_t errorCode = 0;
            ReadRegister(WRITE_ERROR_ADDRESS, &errorCode, sizeof(errorCode), 0);
            if (errorCode == 0)
                break;
            // transmissions counts sends of this chunk, so aRetries 1 throws on the first error
            // code and 3 allows three sends, each after 10 ms.
            if (transmissions >= aRetries) {
                throw TxComException("Write operation failed: " + GetStatusErrorText(errorCode) +
                                         ". Address: " + Hex(aAddress) + " size: " + std::to_string(size),
                                     0, false);
            }
            KestroCore::SleepMilliseconds(10);
        }
        offset += chunk;
    } while (offset < size);
}

void KsConnectionUniversalSpi::Reset(uint8_t aType, uint8_t aOption)
{
    RequireConnected();
    if (aType == 0) {
        // A zero-length write with retries 0 skips the error register check and waits up to
        // WRITE_TIMEOUT_MS for the device to be ready after the transfer.
        const uint32_t size = 0;
        const uint16_t postTimeout = WRITE_TIMEOUT_MS;
        const uint16_t none = 0;
        Write(OP_SOFTWARE_RESET, 0, size, 0, postTimeout, none, none);
        KestroCore::SleepMilliseconds(100);
        // After the 100 ms pause the device must come back within WRITE_TIMEOUT_MS or the reset
        // counts as failed.
        if (!WaitDeviceReady(WRITE_TIMEOUT_MS, 0))
            throw std::invalid_argument("Device never rebooted after software reset.");
        return;
    }
    if (aType == 1) {
        HardReset(aOption);
        return;
    }
    throw std::invalid_argument("Reset type not implemented for this type of device.");
}

void KsConnectionUniversalSpi::HardReset(uint8_t aOption)
{
    RequireConnected();
    mSpi->WriteGPIO(HARD_RESET_DIRECTION);
    // With aOption 0 the bus goes to 0x0B and then 0x8B, keeping the SPI lines high; with aOption
    // set it goes to 0x00 and then 0x80.
    const uint8_t lines = aOption != 0 ? 0 : SPI_LINES;
    mSpi->WriteGPIOBus(0x00FF, lines);
    KestroCore::SleepMilliseconds(100);
    mSpi->WriteGPIOBus(0x00FF, static_cast<uint8_t>(lines | RESET_LINE));
    // The 2000 ms pause lets the device restart before the channel is set up again.
    KestroCore::SleepMilliseconds(2000);
    InitChannel();
}

} // namespace KestroConnection

/*
 * Tunnels the register protocol of KsConnectionUniversal through a Modbus carrier board. Connect
 * and OpenTransport open the KsInterfaceModbus and stop the carrier's engine before anything else
 * is sent. Disconnect starts the engine again before closing the line, so register traffic runs
 * only while the engine is stopped. Read and Write split data into chunks of at most
 * MAX_TRANSACTION_DATA bytes and build one vendor request per chunk. Exchange sets the slave
 * address, sends the request, checks the answer length and retries, and any other opcode goes
 * through Command as a request with one parameter byte. Data moves through the inherited send and
 * receive buffers.
 */
#include "connection/KsConnectionUniversalModbus.h"

#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsInterfaceModbus.h"
#include "connection/KsRtuFraming.h"
#include "connection/TxComException.h"
#include "connection/TxNotConnectedException.h"
#include "connection/TxTimeoutException.h"
#include "core/KsUtils.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace KestroConnection {

using KestroException::TxComException;
using KestroException::TxNotConnectedException;
using KestroException::TxTimeoutException;

namespace {

// Builds the timeout text thrown by Read and Write. Read passes the time PreReadWait reports as
// waited, and Write passes its post timeout.
std::string NotReady(const char* aOperation, int32_t aTimeout)
{
    return std::string("(KsConnectionUniversalModbus::") + aOperation +
           ") Timeout expired. Device not ready for other operation ( timeout: " + std::to_string(aTimeout) + " ).";
}

} // namespace

// Either cast can yield null when the description or lower interface is of another kind;
// RequireModbus turns a missing interface into TxNotConnectedException on first use, and Exchange
// falls back to slave address 1 without a Modbus description.
KsConnectionUniversalModbus::KsConnectionUniversalModbus(KsConnectionInfo* aInfo, KsConnection* aLowerInterface)
    : KsConnectionUniversal(aInfo, aLowerInterface)
    , mModbusInfo(dynamic_cast<KsConnectionInfoModbus*>(aInfo))
    , mModbus(dynamic_cast<KsInterfaceModbus*>(aLowerInterface))
{
    mReadyPollInterval = 100;
    // The buffers carry no header here, so the whole size is data area (see GetDataAreaSize).
    ResizeInternalBuffers(TRANSFER_BUFFER_SIZE);
}

KsConnectionUniversalModbus::~KsConnectionUniversalModbus()
{
    // Disconnect can throw (for example from the interface's own Disconnect), and an exception
    // leaving a destructor would terminate the program, so everything derived from std::exception
    // is swallowed.
    try {
        Disconnect();
    } catch (const std::exception&) {
        // Nothing more to do while being destroyed.
    }
}

const char* KsConnectionUniversalModbus::BufferTooSmallText() const
{
    return "ModBus transfer buffer is too small, resize it with ResizeInternalBuffers.";
}

uint32_t KsConnectionUniversalModbus::GetDataAreaSize() const
{
    return GetBufferSize();
}

// Both pointers are the plain buffer starts because requests are built in separate vectors; the
// returned limit is the data of one exchange, not the buffer size.
uint32_t KsConnectionUniversalModbus::GetInternalBuffers(uint8_t*& aCommandData, uint8_t*& aAnswerData)
{
    aCommandData = GetSendBuffer();
    aAnswerData = GetReceiveBuffer();
    return MAX_TRANSACTION_DATA;
}

KsInterfaceModbus& KsConnectionUniversalModbus::RequireModbus() const
{
    if (mModbus == nullptr)
        throw TxNotConnectedException("Modbus device not connected.", true);
    return *mModbus;
}

void KsConnectionUniversalModbus::Connect()
{
    RequireModbus().Connect();
    // The interface is already open here, so a failed engine stop or common Init must close it
    // again; Disconnect also writes the engine start, and the original exception is rethrown.
    try {
        Init();
    } catch (const std::exception&) {
        Disconnect();
        throw;
    }
}

void KsConnectionUniversalModbus::OpenTransport()
{
    RequireModbus().Connect();
    try {
        StopEngine();
    } catch (const std::exception&) {
        Disconnect();
        throw;
    }
}

void KsConnectionUniversalModbus::Init()
{
    // The engine is stopped first so that the common initialisation's register traffic reaches the
    // device rather than the carrier's own activity.
    StopEngine();
    KsConnectionUniversal::Init();
}

void KsConnectionUniversalModbus::Disconnect()
{
    if (mModbus == nullptr || !mModbus->IsConnected())
        return;
    // Only a TxComException from the start write is ignored; any other exception leaves before the
    // interface is disconnected.
    try {
        mModbus->WriteRegisters(ENGINE_REGISTER, ENGINE_START);
    } catch (const TxComException&) {
        // The line goes down anyway; the carrier restarts on its own.
    }
    mModbus->Disconnect();
}

void KsConnectionUniversalModbus::StopEngine()
{
    KsInterfaceModbus& modbus = RequireModbus();
    modbus.WriteRegisters(ENGINE_REGISTER, ENGINE_STOP);
    // Polls the engine register every ENGINE_POLL_MS until it reads ENGINE_STOPPED. With 10000 ms
    // and a 10 ms step there are 1001 reads, at remaining 10000 down to 0, before the timeout
    // throws; the time the reads take is not counted.
    int32_t remaining = ENGINE_TIMEOUT_MS;
    for (;;) {
        uint16_t value = 0;
        modbus.ReadRegisters(ENGINE_REGISTER, 1, &value);
        if (value == ENGINE_STOPPED)
            return;
        if (remaining <= 0)
            throw TxTimeoutException("Carrier engine never stopped", false);
        KestroCore::SleepMilliseconds(ENGINE_POLL_MS);
        remaining -= ENGINE_POLL_MS;
    }
}

int KsConnectionUniversalModbus::Exchange(std::vector<uint8_t>& aRequest, uint8_t* aAnswer, int aExpected,
                                          int aAttempts)
{
    KsInterfaceModbus& modbus = RequireModbus();
    // Byte 0 is reserved by every caller as 0 and filled here, so request builders never need the
    // description.
    aRequest[0] = mModbusInfo != nullptr ? mModbusInfo->GetSlaveAddress() : 1;
    // attempt counts from 1, so aAttempts of 1 means a single try; with aAttempts of 0 or less the
    // first failure is rethrown.
    for (int attempt = 1;; ++attempt) {
        try {
            modbus.SendRawRequest(aRequest.data(), static_cast<int>(aRequest.size()));
            const int length = modbus.ReceiveRawConfirmation(aAnswer, aExpected);
            // A short answer is thrown as a TxComException so it passes through the same retry
            // rule as a communication error from the interface.
            if (length < aExpected)
                throw TxComException("Missing bytes in modbus packet.", 0, false);
            return length;
        } catch (const TxComException& error) {
            // A fatal TxComException is rethrown at once whatever attempts remain; a non-fatal one
            // and other std::exceptions are retried until the last attempt.
            if (error.IsFatal() || attempt >= aAttempts)
                throw;
        } catch (const std::exception&) {
            if (attempt >= aAttempts)
                throw;
        }
    }
}

uint8_t KsConnectionUniversalModbus::Command(uint8_t aOpcode, uint8_t aParameter, int aAttempts)
{
    // Four bytes: address (set by Exchange), function 0x44, opcode and its single parameter. The
    // answer must be at least 6 bytes and the result is taken from byte 3.
    std::vector<uint8_t> request = {0, FC_COMMAND, aOpcode, aParameter};
    uint8_t answer[KsRtuFraming::MAX_FRAME_LENGTH] = {};
    Exchange(request, answer, 6, aAttempts);
    return answer[3];
}

void KsConnectionUniversalModbus::Read(uint8_t aOpcode, uint32_t aAddress, const uint32_t& aSize,
                                       uint16_t aRetries, const uint16_t& aPreReadTimeout)
{
    const uint32_t size = aSize;
    CheckDataSize(size);
    int32_t waited = 0;
    if (!PreReadWait(aOpcode, aPreReadTimeout, waited))
        throw TxTimeoutException(NotReady("Read", waited), true);

    // Unlike Write, Read passes retries plus one as attempts, so aRetries 0 still gives one try
    // and 2 gives three.
    const int attempts = aRetries + 1;
    uint8_t* data = GetReceiveBuffer();
    // Any opcode other than OP_READ is a single command whose one-byte result lands in byte 0 of
    // the receive buffer; aAddress and the size beyond the check are not sent.
    if (aOpcode != OP_READ) {
        data[0] = Command(aOpcode, 0, attempts);
        return;
    }
    uint8_t answer[KsRtuFraming::MAX_FRAME_LENGTH] = {};
    for (uint32_t offset = 0; offset < size;) {
        // For example, size 600 from address A gives chunks of 247, 247 and 106 bytes at A, A+247
        // and A+494; each chunk fits the one length byte because it never exceeds 247.
        const uint32_t chunk = std::min(size - offset, MAX_TRANSACTION_DATA);
        const uint32_t address = aAddress + offset;
        // The address goes out least significant byte first: 0x00012345 is sent as 45 23 01 00.
        std::vector<uint8_t> request = {0,
                                        FC_READ,
                                        static_cast<uint8_t>(address),
                                        static_cast<uint8_t>(address >> 8),
                                        static_cast<uint8_t>(address >> 16),
                                        static_cast<uint8_t>(address >> 24),
                                        static_cast<uint8_t>(chunk)};
        // An answer carries 9 bytes of framing around the data, so a 247-byte chunk expects 256
        // bytes.
        Exchange(request, answer, static_cast<int>(chunk + 9), attempts);
        // The data start at byte 7 of the answer and are placed at the same offset in the receive
        // buffer as in the device's address range.
        std::memcpy(data + offset, answer + 7, chunk);
        offset += chunk;
    }
}

void KsConnectionUniversalModbus::Write(uint8_t aOpcode, uint32_t aAddress, const uint32_t& aSize,
                                        uint16_t /*aRetries*/, const uint16_t& aPostTimeout,
                                        const uint16_t& /*aPreTimeout*/, const uint16_t& aDelay)
{
    const uint32_t size = aSize;
    CheckDataSize(size);
    const uint16_t postTimeout = aPostTimeout;
    const uint16_t delay = aDelay;
    const uint8_t* data = GetSendBuffer();
    if (aOpcode != OP_WRITE) {
        // Other opcodes are sent as one command with a single try; the first send-buffer byte is
        // its parameter, or 0 for a zero-size write. The optional delay follows the command.
        Command(aOpcode, size >= 1 ? data[0] : 0, 1);
        if (delay != 0)
            KestroCore::SleepMilliseconds(delay);
        return;
    }
    uint8_t answer[KsRtuFraming::MAX_FRAME_LENGTH] = {};
    // For example, 300 bytes at address A go as 247 bytes at A and 53 at A+247; a size of 0 sends
    // nothing.
    for (uint32_t offset = 0; offset < size;) {
        const uint32_t chunk = std::min(size - offset, MAX_TRANSACTION_DATA);
        const uint32_t address = aAddress + offset;
        // The request is sized once and filled in place: the header, then
        // the chunk right after it.
        constexpr size_t header = 7;
        std::vector<uint8_t> request(header + chunk);
        request[1] = FC_WRITE;
        request[2] = static_cast<uint8_t>(address);
        request[3] = static_cast<uint8_t>(address >> 8);
        request[4] = static_cast<uint8_t>(address >> 16);
        request[5] = static_cast<uint8_t>(address >> 24);
        request[6] = static_cast<uint8_t>(chunk);
        std::copy_n(data + offset, chunk, request.begin() + header);
        // Writes get one attempt per chunk, because aRetries is not used; the 9-byte answer only
        // acknowledges the chunk.
        Exchange(request, answer, 9, 1);
        // With a post timeout, the device must report ready after every chunk before the next one
        // is sent.
        if (postTimeout > 0 && !WaitDeviceReady(postTimeout, 0))
            throw TxTimeoutException(NotReady("Write", postTimeout), true);
        offset += chunk;
    }
}

void KsConnectionUniversalModbus::Reset(uint8_t /*aType*/, uint8_t aOption)
{
    // aType is not used, so every reset type sends the same software reset command, with
    // RESET_PARAMETER as parameter when aOption is not 0.
    Command(OP_SOFTWARE_RESET, aOption != 0 ? RESET_PARAMETER : 0, 1);
}

} // namespace KestroConnection

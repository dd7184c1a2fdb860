/*
 * Serves the register protocol from a simulated device in memory: Read and Write move data between
 * the connection's send and receive buffers and the device, other opcodes become device commands,
 * and resets are logged and then forwarded. Connecting and disconnecting only set a flag. A device
 * is created when none is given, and the buffers are sized to the data area at construction.
 */
#include "SimUniversalConnection.h"

#include "SimRegisterDevice.h"
#include "connection/TxComException.h"
#include "connection/TxTimeoutException.h"

#include <cstring>
#include <stdexcept>

namespace KestroTest {

using KestroException::TxComException;
using KestroException::TxTimeoutException;
using KestroSim::SimRegisterDevice;

SimUniversalConnection::SimUniversalConnection(std::shared_ptr<SimRegisterDevice> aDevice, uint32_t aTransactionSize)
    : KsConnectionUniversal(nullptr, nullptr)
    , mDevice(aDevice != nullptr ? std::move(aDevice) : std::make_shared<SimRegisterDevice>())
    , mTransactionSize(aTransactionSize)
{
    // The buffers hold DATA_AREA bytes, while GetInternalBuffers reports the smaller transaction
    // size.
    ResizeInternalBuffers(DATA_AREA);
}

SimUniversalConnection::~SimUniversalConnection() = default;

void SimUniversalConnection::Connect()
{
    mConnected = true;
}

void SimUniversalConnection::Disconnect()
{
    mConnected = false;
}

bool SimUniversalConnection::IsConnected() const
{
    return mConnected;
}

void SimUniversalConnection::OpenTransport()
{
    mConnected = true;
}

const char* SimUniversalConnection::BufferTooSmallText() const
{
    return "Transfer buffer is too small, resize it with ResizeInternalBuffers.";
}

uint32_t SimUniversalConnection::GetDataAreaSize() const
{
    return GetBufferSize();
}

uint32_t SimUniversalConnection::GetInternalBuffers(uint8_t*& aCommandData, uint8_t*& aAnswerData)
{
    aCommandData = GetSendBuffer();
    aAnswerData = GetReceiveBuffer();
    return mTransactionSize;
}

void SimUniversalConnection::FailReadsAt(uint32_t aAddress, int aCount)
{
    mFailingReads[aAddress] = aCount;
}

void SimUniversalConnection::Read(uint8_t aOpcode, uint32_t aAddress, const uint32_t& aSize, uint16_t /*aRetries*/,
                                  const uint16_t& aPreReadTimeout)
{
    CheckDataSize(aSize);
    int32_t waited = 0;
    // A failed pre-read wait becomes a timeout before anything is logged or read.
    if (!PreReadWait(aOpcode, aPreReadTimeout, waited)) {
        throw TxTimeoutException("Device not ready.", false);
    }
    // A status read skips the log and the failure injection and puts one status byte into the
    // receive buffer.
    if (aOpcode == OP_READ_STATUS) {
        GetReceiveBuffer()[0] = mDevice->ReadStatus();
        return;
    }
    if (mReadLogging) {
        // The read is logged before the failure check, so failed reads appear in the log too.
        mReads.emplace_back(aAddress, aSize);
    }
    auto failing = mFailingReads.find(aAddress);
    // A failure matches the exact start address. A positive count drops by one per failure and
    // stops at 0, while -1 never changes, so those reads fail for ever. With FailReadsAt(0x100,
    // 2), the first two reads at 0x100 throw and the third succeeds.
    if (failing != mFailingReads.end() && failing->second != 0) {
        if (failing->second > 0) {
            --failing->second;
        }
        throw TxComException("Simulated read failure at " + Hex(aAddress) + ".", 0, false);
    }
    mDevice->ReadData(aAddress, GetReceiveBuffer(), aSize);
}

void SimUniversalConnection::Write(uint8_t aOpcode, uint32_t aAddress, const uint32_t& aSize, uint16_t /*aRetries*/,
                                   const uint16_t& /*aPostTimeout*/, const uint16_t& /*aPreTimeout*/,
                                   const uint16_t& /*aDelay*/)
{
    CheckDataSize(aSize);
    uint16_t error = 0;
    // OP_WRITE stores into device memory; any other opcode goes to the device's command set with a
    // copy of the send buffer as its parameters.
    if (aOpcode == OP_WRITE) {
        error = mDevice->WriteData(aAddress, GetSendBuffer(), aSize);
    } else {
        error = mDevice->Command(aOpcode, aAddress, std::vector<uint8_t>(GetSendBuffer(), GetSendBuffer() + aSize));
    }
    // A nonzero device status becomes a communication error that carries that code.
    if (error != 0) {
        throw TxComException(GetStatusErrorText(error), error, false);
    }
}

void SimUniversalConnection::Reset(uint8_t aType, uint8_t /*aOption*/)
{
    mResets.push_back(aType);
    // Type 0 sends a software reset command; any other type is a power-on reset.
    if (aType == 0) {
        mDevice->Command(OP_SOFTWARE_RESET, 0, {});
    } else {
        mDevice->PowerOnReset();
    }
}

} // namespace KestroTest

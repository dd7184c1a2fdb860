/*
 * Implements the simulated register device on memory kept as 4096-byte pages in a map, created
 * zero-filled on first write, so unwritten addresses read 0 without allocating. The direct calls
 * (ReadData, WriteData, Command) and SPI framing (Select, Exchange, Deselect) share the locked
 * helpers StatusLocked, WriteDataLocked and CommandLocked, so fault knobs, the stored error code
 * and the transaction log behave the same on both paths. Over SPI, the sixth header byte makes
 * PrepareAnswerLocked build the whole read answer and its CRC up front; writes and commands are
 * checked and run only when Deselect calls FinishSpiLocked. Methods that touch state take the
 * recursive mutex, so hooks running under it may call back into the device.
 */
#include "SimRegisterDevice.h"

#include "connection/KsChecksums.h"

#include <algorithm>

namespace KestroSim {

using Lock = std::lock_guard<std::recursive_mutex>;

SimRegisterDevice::SimRegisterDevice(uint16_t aDeviceType)
{
    // Stores the type as memory at DEVICE_TYPE_ADDRESS, so the page holding 0x400140 exists from
    // construction.
    SetDeviceType(aDeviceType);
}

void SimRegisterDevice::Clear()
{
    Lock lock(mMutex);
    // Read before mPages is emptied and written back at the end; otherwise Clear would leave the
    // device type reading 0.
    const uint16_t type = GetDeviceType();
    mPages.clear();
    mWriteEnabled = false;
    mBusyReads = 0;
    mStatusOverride.reset();
    mNeverReady = false;
    mBusyAfterReset = 2;
    mNeverRebootsAfterReset = false;
    mRebooting = false;
    mReadCrcErrors = 0;
    mWriteCrcErrors = 0;
    mWriteErrorCode = 0;
    mWriteErrorCount = 0;
    mHook = nullptr;
    mReadHook = nullptr;
    mWriteHook = nullptr;
    mTransactions.clear();
    mLogging = true;
    mResetCount = 0;
    mStatusReads = 0;
    mSelected = false;
    mIn.clear();
    mOut.clear();
    mOutPosition = 0;
    SetDeviceType(type);
}

bool SimRegisterDevice::IsValidRange(uint32_t aAddress, size_t aCount)
{
    // Widened to 64 bits so address plus count cannot wrap: 0xFFFFFF with count 2 gives end
    // 0x1000001, outside every zone. Zones are half-open, so 0x2FFFFF with count 1 is valid and
    // with count 2 is not.
    const uint64_t first = aAddress;
    const uint64_t end = first + aCount;
    const auto inside = [&](uint64_t aStart, uint64_t aEnd) { return first >= aStart && end <= aEnd; };
    return inside(0x000000, 0x300000) || inside(0x400000, 0xC00000) ||
           inside(TRANSACTION_CONFIG_ADDRESS, TRANSACTION_CONFIG_ADDRESS + 7);
}

void SimRegisterDevice::PutLocked(uint32_t aAddress, const uint8_t* aData, size_t aCount)
{
    // No range check here; this also writes the device type and the error code.
    for (size_t i = 0; i < aCount; ++i) {
        const uint32_t address = aAddress + static_cast<uint32_t>(i);
        std::vector<uint8_t>& page = mPages[address / PAGE_SIZE];
        if (page.empty())
            page.resize(PAGE_SIZE, 0);
        page[address % PAGE_SIZE] = aData[i];
    }
}

uint8_t SimRegisterDevice::GetLocked(uint32_t aAddress) const
{
    // Const lookup that never creates a page; a missing page reads 0.
    const auto it = mPages.find(aAddress / PAGE_SIZE);
    return it == mPages.end() ? 0 : it->second[aAddress % PAGE_SIZE];
}

void SimRegisterDevice::SetDeviceType(uint16_t aDeviceType)
{
    Lock lock(mMutex);
    // Little-endian: type 13 is stored as 0x0D at 0x400140 and 0x00 at 0x400141.
    const uint8_t bytes[2] = {static_cast<uint8_t>(aDeviceType), static_cast<uint8_t>(aDeviceType >> 8)};
    PutLocked(DEVICE_TYPE_ADDRESS, bytes, 2);
}

uint16_t SimRegisterDevice::GetDeviceType() const
{
    Lock lock(mMutex);
    return static_cast<uint16_t>(GetLocked(DEVICE_TYPE_ADDRESS) | (GetLocked(DEVICE_TYPE_ADDRESS + 1) << 8));
}

void SimRegisterDevice::SetMemory(uint32_t aAddress, const std::vector<uint8_t>& aBytes)
{
    Lock lock(mMutex);
    PutLocked(aAddress, aBytes.data(), aBytes.size());
}

std::vector<uint8_t> SimRegisterDevice::GetMemory(uint32_t aAddress, size_t aCount) const
{
    Lock lock(mMutex);
    std::vector<uint8_t> bytes(aCount);
    for (size_t i = 0; i < aCount; ++i)
        bytes[i] = GetLocked(aAddress + static_cast<uint32_t>(i));
    return bytes;
}

uint16_t SimRegisterDevice::GetErrorCode() const
{
    Lock lock(mMutex);
    return static_cast<uint16_t>(GetLocked(ERROR_CODE_ADDRESS) | (GetLocked(ERROR_CODE_ADDRESS + 1) << 8));
}

bool SimRegisterDevice::IsWriteEnabled() const
{
    Lock lock(mMutex);
    return mWriteEnabled;
}

void SimRegisterDevice::StoreErrorLocked(uint16_t aCode)
{
    // Little-endian at 0xFFFB04, inside the configuration zone, so a ReadData of that address
    // returns it.
    const uint8_t bytes[2] = {static_cast<uint8_t>(aCode), static_cast<uint8_t>(aCode >> 8)};
    PutLocked(ERROR_CODE_ADDRESS, bytes, 2);
}

uint8_t SimRegisterDevice::StatusLocked()
{
    // Counted even when the override answers, and the override leaves mBusyReads untouched, so a
    // busy countdown resumes once it is cleared.
    ++mStatusReads;
    if (mStatusOverride)
        return *mStatusOverride;
    bool busy = mNeverReady;
    // With the never-reboot knob, this read neither counts mBusyReads down nor sets busy unless
    // mNeverReady already was; every later read is busy. Without it, the default mBusyAfterReset
    // of 2 gives busy, busy, then ready.
    if (mRebooting) {
        // The first read after the reset command still sees the old state.
        mRebooting = false;
        mNeverReady = true;
    } else if (mBusyReads > 0) {
        --mBusyReads;
        busy = true;
    }
    return static_cast<uint8_t>((busy ? STATUS_BUSY : 0) | (mWriteEnabled ? STATUS_WRITE_ENABLED : 0));
}

uint8_t SimRegisterDevice::ReadStatus()
{
    Lock lock(mMutex);
    return StatusLocked();
}

std::vector<uint8_t> SimRegisterDevice::ReadData(uint32_t aAddress, size_t aCount)
{
    std::vector<uint8_t> bytes(aCount);
    ReadData(aAddress, bytes.data(), aCount);
    return bytes;
}

void SimRegisterDevice::ReadData(uint32_t aAddress, uint8_t* aOut, size_t aCount)
{
    Lock lock(mMutex);
    // The read hook comes before the range check, so it may serve addresses outside the valid
    // zones.
    if (mReadHook && mReadHook(aAddress, aOut, aCount))
        return;
    if (!IsValidRange(aAddress, aCount)) {
        std::fill_n(aOut, aCount, 0xFF);
        return;
    }
    size_t done = 0;
    while (done < aCount) {
        const uint32_t address = aAddress + static_cast<uint32_t>(done);
        // Copies page by page: address 0x0FFE with count 4 takes 2 bytes from page 0, then 2 from
        // page 1.
        const size_t inPage = std::min<size_t>(aCount - done, PAGE_SIZE - address % PAGE_SIZE);
        const auto it = mPages.find(address / PAGE_SIZE);
        if (it == mPages.end())
            std::fill_n(aOut + done, inPage, 0);
        else
            std::copy_n(it->second.data() + address % PAGE_SIZE, inPage, aOut + done);
        done += inPage;
    }
}

uint16_t SimRegisterDevice::WriteDataLocked(uint32_t aAddress, const uint8_t* aData, size_t aCount)
{
    uint16_t code = ERROR_NONE;
    // Order of precedence: forced error, write hook, write enable, range. A negative
    // mWriteErrorCount is never counted down, so every write fails.
    if (mWriteErrorCount != 0) {
        code = mWriteErrorCode;
        if (mWriteErrorCount > 0)
            --mWriteErrorCount;
    } else if (std::optional<uint16_t> taken = mWriteHook ? mWriteHook(aAddress, aData, aCount) : std::nullopt) {
        code = *taken;
    } else if (!mWriteEnabled) {
        code = ERROR_WRITE_DISABLED;
    } else if (!IsValidRange(aAddress, aCount)) {
        code = ERROR_INVALID_ADDRESS;
    } else {
        PutLocked(aAddress, aData, aCount);
    }
    // Stored on every outcome, so a successful write resets the error code register to 0. The
    // write-enable latch stays set after a write.
    StoreErrorLocked(code);
    return code;
}

uint16_t SimRegisterDevice::WriteData(uint32_t aAddress, const uint8_t* aData, size_t aCount)
{
    Lock lock(mMutex);
    Transaction transaction;
    transaction.mOpcode = OP_WRITE;
    transaction.mAddress = aAddress;
    transaction.mLength = static_cast<uint32_t>(aCount);
    transaction.mData.assign(aData, aData + aCount);
    // Logged as OP_WRITE whatever the result; mBytes stays 0 because nothing was clocked.
    transaction.mErrorCode = WriteDataLocked(aAddress, aData, aCount);
    LogLocked(transaction);
    return transaction.mErrorCode;
}

void SimRegisterDevice::SoftwareResetLocked()
{
    // Memory and mNeverReady are kept; PowerOnReset clears mRebooting and mNeverReady, so a
    // reset-line pulse recovers a device stuck after this reset.
    ++mResetCount;
    mWriteEnabled = false;
    mBusyReads = mBusyAfterReset;
    if (mNeverRebootsAfterReset)
        mRebooting = true;
}

uint16_t SimRegisterDevice::CommandLocked(uint8_t aOpcode, uint32_t aAddress, const std::vector<uint8_t>& aData)
{
    switch (aOpcode) {
    case OP_WRITE:
        // Only this path stores an error code; the other opcodes and the hook leave the register
        // as it was.
        return WriteDataLocked(aAddress, aData.data(), aData.size());
    case OP_WRITE_DISABLE:
        mWriteEnabled = false;
        return ERROR_NONE;
    case OP_WRITE_ENABLE:
        mWriteEnabled = true;
        return ERROR_NONE;
    case OP_SOFTWARE_RESET:
        SoftwareResetLocked();
        return ERROR_NONE;
    // OP_READ and OP_READ_STATUS arriving here also go to the hook or fail with
    // ERROR_COMMAND_NOT_FOUND.
    default:
        if (mHook)
            return mHook(aOpcode, aAddress, aData);
        return ERROR_COMMAND_NOT_FOUND;
    }
}

uint16_t SimRegisterDevice::Command(uint8_t aOpcode, uint32_t aAddress, const std::vector<uint8_t>& aData)
{
    Lock lock(mMutex);
    Transaction transaction;
    transaction.mOpcode = aOpcode;
    transaction.mAddress = aAddress;
    transaction.mLength = static_cast<uint32_t>(aData.size());
    transaction.mData = aData;
    transaction.mErrorCode = CommandLocked(aOpcode, aAddress, aData);
    LogLocked(transaction);
    return transaction.mErrorCode;
}

void SimRegisterDevice::PowerOnReset()
{
    Lock lock(mMutex);
    ++mResetCount;
    mWriteEnabled = false;
    mRebooting = false;
    mNeverReady = false;
    mBusyReads = mBusyAfterReset;
    mSelected = false;
}

void SimRegisterDevice::Select()
{
    Lock lock(mMutex);
    mSelected = true;
    // Discards any partly clocked transaction without running it; Deselect is what runs a finished
    // one.
    mIn.clear();
    mOut.clear();
    mOutPosition = 0;
}

bool SimRegisterDevice::IsSelected() const
{
    Lock lock(mMutex);
    return mSelected;
}

void SimRegisterDevice::PrepareAnswerLocked()
{
    const uint8_t opcode = mIn[0];
    if (opcode != OP_READ && opcode != OP_READ_STATUS)
        return;
    // Big-endian header: 0B 40 01 40 00 02 is a read of 2 bytes at 0x400140.
    const uint32_t address = (uint32_t(mIn[1]) << 16) | (uint32_t(mIn[2]) << 8) | mIn[3];
    const uint32_t length = (uint32_t(mIn[4]) << 8) | mIn[5];
    Transaction transaction;
    transaction.mOpcode = opcode;
    transaction.mAddress = address;
    transaction.mLength = length;
    if (opcode == OP_READ_STATUS) {
        // At least one byte even with length 0: the status first, zeros after.
        mOut.assign(std::max<uint32_t>(length, 1), 0);
        mOut[0] = StatusLocked();
    } else if (mReadHook && (mOut.assign(length, 0), mReadHook(address, mOut.data(), length))) {
        // Served by the personality.
    } else if (IsValidRange(address, length)) {
        // Reached also when the read hook declined; its partial output in mOut is replaced.
        mOut = GetMemory(address, length);
    } else {
        mOut.assign(length, 0xFF);
    }
    // CRC-16 over the six header bytes, then the data, starting from 0xFFFF.
    uint16_t crc = KestroConnection::TxComputeCRC16Table(0xFFFF, mIn.data(), 6);
    crc = KestroConnection::TxComputeCRC16Table(crc, mOut.data(), mOut.size());
    if (mReadCrcErrors > 0) {
        --mReadCrcErrors;
        // Each pending read CRC error inverts one answer's CRC; ReadData does not use this knob.
        crc = static_cast<uint16_t>(~crc);
    }
    // Appended most significant byte first: a 2-byte read answer is 4 bytes after the header.
    mOut.push_back(static_cast<uint8_t>(crc >> 8));
    mOut.push_back(static_cast<uint8_t>(crc));
    mOutPosition = 0;
    LogLocked(transaction);
}

uint8_t SimRegisterDevice::Exchange(uint8_t aIn)
{
    Lock lock(mMutex);
    if (!mSelected)
        return 0xFF;
    uint8_t out = 0xFF;
    // Full duplex: the returned byte predates this input, so the first six exchanges return 0xFF
    // and the answer starts on the seventh; past its end, 0xFF again.
    if (mIn.size() >= 6 && mOutPosition < mOut.size())
        out = mOut[mOutPosition++];
    mIn.push_back(aIn);
    if (mIn.size() == 6)
        PrepareAnswerLocked();
    return out;
}

void SimRegisterDevice::FinishSpiLocked()
{
    // A frame shorter than the header runs nothing and is not logged.
    if (mIn.size() < 6)
        return;
    const uint8_t opcode = mIn[0];
    // Reads were already run and logged when the header completed.
    if (opcode == OP_READ || opcode == OP_READ_STATUS)
        return;
    const uint32_t address = (uint32_t(mIn[1]) << 16) | (uint32_t(mIn[2]) << 8) | mIn[3];
    const uint32_t length = (uint32_t(mIn[4]) << 8) | mIn[5];
    Transaction transaction;
    transaction.mOpcode = opcode;
    transaction.mAddress = address;
    transaction.mLength = length;
    transaction.mBytes = mIn.size();
    // The frame must be exactly header, data and two CRC bytes: writing 4 bytes needs 12. Any
    // other size counts as a CRC error with empty mData.
    bool crcGood = mIn.size() == size_t(length) + 8;
    if (crcGood) {
        const uint16_t crc = KestroConnection::TxComputeCRC16Table(0xFFFF, mIn.data(), 6 + length);
        crcGood = crc == ((uint16_t(mIn[6 + length]) << 8) | mIn[7 + length]);
        transaction.mData.assign(mIn.begin() + 6, mIn.begin() + 6 + length);
    }
    // The write CRC knob is consumed only by frames that were otherwise good.
    if (crcGood && mWriteCrcErrors > 0) {
        --mWriteCrcErrors;
        crcGood = false;
    }
    if (!crcGood) {
        transaction.mErrorCode = ERROR_CRC;
        StoreErrorLocked(ERROR_CRC);
    } else {
        transaction.mErrorCode = CommandLocked(opcode, address, transaction.mData);
    }
    LogLocked(transaction);
}

void SimRegisterDevice::Deselect()
{
    Lock lock(mMutex);
    // Deselect without Select is ignored and runs nothing.
    if (!mSelected)
        return;
    FinishSpiLocked();
    mSelected = false;
    mIn.clear();
    mOut.clear();
    mOutPosition = 0;
}

void SimRegisterDevice::LogLocked(const Transaction& aTransaction)
{
    // With logging off, nothing is kept, and the read and filter calls return only earlier
    // entries.
    if (mLogging)
        mTransactions.push_back(aTransaction);
}

void SimRegisterDevice::SetLogging(bool aLogging)
{
    Lock lock(mMutex);
    mLogging = aLogging;
}

void SimRegisterDevice::SetReadCrcErrors(int aCount)
{
    Lock lock(mMutex);
    mReadCrcErrors = aCount;
}

void SimRegisterDevice::SetWriteCrcErrors(int aCount)
{
    Lock lock(mMutex);
    mWriteCrcErrors = aCount;
}

void SimRegisterDevice::SetBusyReads(int aCount)
{
    Lock lock(mMutex);
    mBusyReads = aCount;
}

void SimRegisterDevice::SetNeverReady(bool aNever)
{
    Lock lock(mMutex);
    mNeverReady = aNever;
}

void SimRegisterDevice::SetBusyAfterReset(int aCount)
{
    Lock lock(mMutex);
    mBusyAfterReset = aCount;
}

void SimRegisterDevice::SetNeverRebootsAfterReset(bool aNever)
{
    Lock lock(mMutex);
    mNeverRebootsAfterReset = aNever;
}

void SimRegisterDevice::SetWriteError(uint16_t aCode, int aCount)
{
    Lock lock(mMutex);
    mWriteErrorCode = aCode;
    mWriteErrorCount = aCount;
}

void SimRegisterDevice::SetStatusOverride(std::optional<uint8_t> aStatus)
{
    Lock lock(mMutex);
    mStatusOverride = aStatus;
}

void SimRegisterDevice::SetCommandHook(CommandHook aHook)
{
    Lock lock(mMutex);
    mHook = std::move(aHook);
}

SimRegisterDevice::CommandHook SimRegisterDevice::GetCommandHook() const
{
    Lock lock(mMutex);
    // Returns a copy of the function object, which stays callable after a later SetCommandHook.
    return mHook;
}

void SimRegisterDevice::SetAccessHooks(ReadHook aRead, WriteHook aWrite)
{
    Lock lock(mMutex);
    mReadHook = std::move(aRead);
    mWriteHook = std::move(aWrite);
}

std::vector<SimRegisterDevice::Transaction> SimRegisterDevice::GetTransactions() const
{
    Lock lock(mMutex);
    return mTransactions;
}

std::vector<SimRegisterDevice::Transaction> SimRegisterDevice::GetTransactions(uint8_t aOpcode) const
{
    Lock lock(mMutex);
    std::vector<Transaction> result;
    // Linear scan in log order; SPI reads appear at header time, writes at Deselect.
    for (const Transaction& transaction : mTransactions) {
        if (transaction.mOpcode == aOpcode)
            result.push_back(transaction);
    }
    return result;
}

void SimRegisterDevice::ClearTransactions()
{
    Lock lock(mMutex);
    mTransactions.clear();
}

int SimRegisterDevice::GetResetCount() const
{
    Lock lock(mMutex);
    return mResetCount;
}

int SimRegisterDevice::GetStatusReadCount() const
{
    Lock lock(mMutex);
    return mStatusReads;
}

} // namespace KestroSim

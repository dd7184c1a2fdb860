#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace KestroSim {

// A simulated register-protocol device: byte-addressed memory zones, the
// status byte with its busy bit and write-enable latch, the write error code
// at 0xFFFB04, the transaction configuration registers and the command set
// (0x02 write, 0x04 write disable, 0x05 status, 0x06 write enable, 0x0B read,
// 0x99 software reset; other opcodes such as 0x57 and 0x5E go to a command
// hook that device personalities install).
//
// Two ways in: the carrier-independent operations (ReadStatus, ReadData,
// WriteData, Command), which the Modbus tunnel personality uses, and SPI
// framing by chip select (Select, Exchange per byte, Deselect): a 6-byte
// header (opcode, 24-bit address, 16-bit length, most significant byte
// first), then for writes the data and a CRC-16/MODBUS over header and data,
// most significant byte first, checked when chip select is released; for
// reads the data and their CRC (over header and data) are clocked out after
// the header.
//
// Memory reads as 0 until written. Valid addresses: 0x000000-0x2FFFFF,
// 0x400000-0xBFFFFF and the seven transaction configuration bytes from
// 0xFFFB00; a write elsewhere fails with "invalid address", a read there
// gives 0xFF bytes. The device type is the 16-bit little-endian value at
// 0x400140.
//
// Fault knobs make the next n reads or writes fail their CRC, keep the
// device busy for n status reads or for ever, give a chosen write error
// code, or keep the device from rebooting after a software reset.
// Thread-safe (a recursive lock, so a command hook may use the device).
class SimRegisterDevice
{
public:
    static constexpr uint8_t OP_WRITE = 0x02;
    static constexpr uint8_t OP_WRITE_DISABLE = 0x04;
    static constexpr uint8_t OP_READ_STATUS = 0x05;
    static constexpr uint8_t OP_WRITE_ENABLE = 0x06;
    static constexpr uint8_t OP_READ = 0x0B;
    static constexpr uint8_t OP_SOFTWARE_RESET = 0x99;

    static constexpr uint16_t ERROR_NONE = 0;
    static constexpr uint16_t ERROR_INVALID_ADDRESS = 2;
    static constexpr uint16_t ERROR_COMMAND_NOT_FOUND = 4;
    static constexpr uint16_t ERROR_WRITE_DISABLED = 8;
    static constexpr uint16_t ERROR_CRC = 16;
    static constexpr uint16_t ERROR_EXECUTION = 32;

    static constexpr uint32_t DEVICE_TYPE_ADDRESS = 0x400140;
    static constexpr uint32_t TRANSACTION_CONFIG_ADDRESS = 0xFFFB00;
    static constexpr uint32_t ERROR_CODE_ADDRESS = 0xFFFB04;

    static constexpr uint8_t STATUS_BUSY = 0x01;
    static constexpr uint8_t STATUS_WRITE_ENABLED = 0x02;

    // One transaction as the device saw it.
    struct Transaction {
        uint8_t mOpcode = 0;
        uint32_t mAddress = 0;
        uint32_t mLength = 0;          // the header's length
        std::vector<uint8_t> mData;    // data written (writes and commands)
        size_t mBytes = 0;             // bytes clocked in while selected (SPI)
        uint16_t mErrorCode = 0;       // result of a write or command
    };

    // Runs an opcode the device does not know itself; returns the error code.
    using CommandHook =
        std::function<uint16_t(uint8_t aOpcode, uint32_t aAddress, const std::vector<uint8_t>& aData)>;

    explicit SimRegisterDevice(uint16_t aDeviceType = 13);

    SimRegisterDevice(const SimRegisterDevice&) = delete;
    SimRegisterDevice& operator=(const SimRegisterDevice&) = delete;

    // Memory, status and knobs back to a freshly built device.
    void Clear();

    void SetDeviceType(uint16_t aDeviceType);
    uint16_t GetDeviceType() const;
    void SetMemory(uint32_t aAddress, const std::vector<uint8_t>& aBytes);
    std::vector<uint8_t> GetMemory(uint32_t aAddress, size_t aCount) const;
    static bool IsValidRange(uint32_t aAddress, size_t aCount);
    uint16_t GetErrorCode() const;
    bool IsWriteEnabled() const;

    // Carrier-independent operations.
    uint8_t ReadStatus();
    std::vector<uint8_t> ReadData(uint32_t aAddress, size_t aCount);
    // The same into aOut (aCount bytes), without allocating.
    void ReadData(uint32_t aAddress, uint8_t* aOut, size_t aCount);
    // Returns the write error code, which the device also stores.
    uint16_t WriteData(uint32_t aAddress, const uint8_t* aData, size_t aCount);
    // Any opcode but reads and writes of data; returns the error code.
    uint16_t Command(uint8_t aOpcode, uint32_t aAddress, const std::vector<uint8_t>& aData);
    // The reset line was pulsed: the device starts again (memory kept).
    void PowerOnReset();

    // SPI framing.
    void Select();
    uint8_t Exchange(uint8_t aIn);
    void Deselect();
    bool IsSelected() const;

    // Knobs.
    void SetReadCrcErrors(int aCount);
    void SetWriteCrcErrors(int aCount);
    void SetBusyReads(int aCount);
    void SetNeverReady(bool aNever);
    // Status reads that find the device busy after a software reset.
    void SetBusyAfterReset(int aCount);
    // After a software reset the first status read still finds the device
    // ready, every later one busy.
    void SetNeverRebootsAfterReset(bool aNever);
    // The next aCount writes of data (-1: every one) fail with aCode and
    // change nothing.
    void SetWriteError(uint16_t aCode, int aCount);
    // Every status read returns aStatus (a device that does not answer
    // reads 0xFF); nothing: the device's own status.
    void SetStatusOverride(std::optional<uint8_t> aStatus);
    void SetCommandHook(CommandHook aHook);
    CommandHook GetCommandHook() const;

    // Data zones that a personality serves itself (zones with side effects,
    // such as a command block or a staging area): a read hook fills aOut and
    // returns true when it served the range; a write hook returns the error
    // code when it took the write (write enable is then its business).
    // Both run under the device's lock and may use the device.
    using ReadHook = std::function<bool(uint32_t aAddress, uint8_t* aOut, size_t aCount)>;
    using WriteHook = std::function<std::optional<uint16_t>(uint32_t aAddress, const uint8_t* aData, size_t aCount)>;
    void SetAccessHooks(ReadHook aRead, WriteHook aWrite);

    // Transactions are logged unless switched off (long benchmark runs).
    void SetLogging(bool aLogging);
    std::vector<Transaction> GetTransactions() const;
    void ClearTransactions();
    // Transactions of one opcode.
    std::vector<Transaction> GetTransactions(uint8_t aOpcode) const;
    int GetResetCount() const;
    int GetStatusReadCount() const;

private:
    uint8_t StatusLocked();
    void SoftwareResetLocked();
    uint16_t WriteDataLocked(uint32_t aAddress, const uint8_t* aData, size_t aCount);
    uint16_t CommandLocked(uint8_t aOpcode, uint32_t aAddress, const std::vector<uint8_t>& aData);
    void PrepareAnswerLocked();
    void FinishSpiLocked();
    void PutLocked(uint32_t aAddress, const uint8_t* aData, size_t aCount);
    uint8_t GetLocked(uint32_t aAddress) const;
    void StoreErrorLocked(uint16_t aCode);
    void LogLocked(const Transaction& aTransaction);

    static constexpr uint32_t PAGE_SIZE = 4096;

    mutable std::recursive_mutex mMutex;
    std::map<uint32_t, std::vector<uint8_t>> mPages;
    bool mWriteEnabled = false;
    int mBusyReads = 0;
    std::optional<uint8_t> mStatusOverride;
    bool mNeverReady = false;
    int mBusyAfterReset = 2;
    bool mNeverRebootsAfterReset = false;
    bool mRebooting = false;
    int mReadCrcErrors = 0;
    int mWriteCrcErrors = 0;
    uint16_t mWriteErrorCode = 0;
    int mWriteErrorCount = 0;
    CommandHook mHook;
    ReadHook mReadHook;
    WriteHook mWriteHook;
    std::vector<Transaction> mTransactions;
    bool mLogging = true;
    int mResetCount = 0;
    int mStatusReads = 0;

    bool mSelected = false;
    std::vector<uint8_t> mIn;
    std::vector<uint8_t> mOut;
    size_t mOutPosition = 0;
};

} // namespace KestroSim

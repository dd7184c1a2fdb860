#pragma once

#include "BytePipe.h"
#include "PipeProtocol.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace KestroTest {

// An FPGA behind the request/answer protocol: request 7 with element 0x20 = 2
// and element 3 (the bytes clocked out) is one SPI transaction; the answer's
// element 3 carries the bytes clocked in, as many as were clocked out.
//
// The SPI slave answers on the bytes after the command byte:
// - 0xE0 read id: the 32-bit id, most significant first;
// - 0x3C read status: STATUS_BUSY while busy (each status transaction is one
//   poll; busy for the set number of polls after an erase), else 0;
// - 0x0E erase: the configuration memory is emptied, busy starts;
// - 0x70 program: the bytes after the command are stored at the end of the
//   configuration memory;
// - 0x46 reset address: read-back starts again at 0;
// - 0x73 read back: the stored bytes from the read address on (0xFF past the
//   end), the address advancing across transactions;
// - anything else: zeros.
// Every transaction is logged. Thread-safe.
class SimFpgaTarget
{
public:
    static constexpr uint8_t CMD_READ_ID = 0xE0;
    static constexpr uint8_t CMD_STATUS = 0x3C;
    static constexpr uint8_t CMD_ERASE = 0x0E;
    static constexpr uint8_t CMD_PROGRAM = 0x70;
    static constexpr uint8_t CMD_RESET_ADDRESS = 0x46;
    static constexpr uint8_t CMD_READ = 0x73;
    static constexpr uint8_t STATUS_BUSY = 0x01;

    struct Transaction
    {
        std::vector<uint8_t> mOut;
        std::vector<uint8_t> mIn;
    };

    explicit SimFpgaTarget(uint32_t aId = 0x0A1B2C3D, int aBusyPolls = 3);
    ~SimFpgaTarget();

    SimFpgaTarget(const SimFpgaTarget&) = delete;
    SimFpgaTarget& operator=(const SimFpgaTarget&) = delete;

    // One SPI transaction: the bytes clocked in for the bytes clocked out.
    std::vector<uint8_t> Transact(const std::vector<uint8_t>& aOut);
    // The answer (bytes) to a request message; a request that is not an FPGA
    // transaction gets an answer without element.
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& aRequest);
    // Answers every request sent into the pipe (packet style: one answer per
    // request).
    void Serve(BytePipe& aPipe);

    void SetBusyPolls(int aPolls);
    // The byte at this index of the memory reads back inverted.
    void CorruptReadBack(size_t aIndex);
    // Element 3 of the answers carries this many bytes (cut or padded with
    // 0x00) instead of the transaction's length.
    void SetAnswerDataSize(std::optional<size_t> aSize);
    // Answers carry no element 3.
    void SetAnswerWithoutData(bool aWithout);
    // Called after every transaction, without the target's lock.
    void SetTransactionHook(std::function<void(const Transaction&)> aHook);
    // Whether transactions are logged (on by default).
    void SetLogging(bool aLogging);

    std::vector<Transaction> GetLog() const;
    size_t GetTransactionCount() const;
    std::vector<uint8_t> GetMemory() const;
    int GetStatusPolls() const;

private:
    std::vector<uint8_t> TransactLocked(const std::vector<uint8_t>& aOut);

    mutable std::mutex mMutex;
    uint32_t mId;
    int mBusyPolls;
    int mBusyLeft = 0;
    int mStatusPolls = 0;
    std::vector<uint8_t> mMemory;
    size_t mReadAddress = 0;
    std::optional<size_t> mCorruptIndex;
    std::optional<size_t> mAnswerDataSize;
    bool mAnswerWithoutData = false;
    bool mLogging = true;
    size_t mCount = 0;
    std::vector<Transaction> mLog;
    std::function<void(const Transaction&)> mHook;
    BytePipe mParsePipe;
    PipeProtocol mParser;
};

} // namespace KestroTest

#pragma once

#include "connection/SSPIEmbedDataStream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace KestroCore {
class KsIntegerProperty;
}

namespace KestroConnection {

class KsProtocolTavrix;

// The FPGA programming engine. It interprets a byte-coded programming
// algorithm, takes the image bits from a separate data stream
// (SSPIEmbedDataStream) and turns every SPI transaction of the algorithm into
// one request/answer exchange with the sensor, which performs it on its FPGA:
// request 7 with element 0x20 = 2 and element 3 carrying the bytes to clock
// out; the answer's element 3 carries the bytes clocked in.
//
// The process has one engine (Instance); the static Init and Run act on it.
// A whole programming (protocol, progress, Init, Run) is serialised by
// holding Mutex(); Run takes it as well.
//
// Results of Run: 2 success (0x61 reached), -2 invalid data header or a
// failed data read, -3 algorithm version too new, -4 header checksum
// mismatch, -6 malformed header or device id mismatch, -11 unknown opcode,
// malformed block or a stream that ends inside a block, -12 data reset
// failed, -13 transaction buffer too small, -20 received data differ from
// the expected bytes. Errors are returned, never thrown; communication
// failures of the protocol pass through as exceptions.
//
// Progress: after every byte read from either stream the progress property
// receives 5 + 95 x (algorithm bytes + data bytes read) / (algorithm size + 2 x
// data size), computed in 64 bits, never above 100 and never below a value
// already reported in the run; the end of the run sets 100.
class SSPIEmbed
{
public:
    static constexpr size_t TRANSACTION_SIZE = 60;
    static constexpr size_t MAX_BODY_SIZE = 200;
    static constexpr uint32_t ANY_DEVICE_ID = 0xFFFFFFFFu;

    enum Result : int {
        RESULT_SUCCESS = 2,
        RESULT_BLOCK_OK = 1,
        RESULT_DATA = -2,
        RESULT_VERSION = -3,
        RESULT_CHECKSUM = -4,
        RESULT_HEADER = -6,
        RESULT_OPCODE = -11,
        RESULT_DATA_RESET = -12,
        RESULT_BUFFER = -13,
        RESULT_MISMATCH = -20
    };

    SSPIEmbed();
    ~SSPIEmbed();
    SSPIEmbed(const SSPIEmbed&) = delete;
    SSPIEmbed& operator=(const SSPIEmbed&) = delete;

    // ---- The process-wide engine ----------------------------------------
    static SSPIEmbed& Instance();
    static std::recursive_mutex& Mutex();
    // Copies both streams; a null aData means no data stream. Returns 1.
    static int Init(const uint8_t* aAlgorithm, uint32_t aAlgorithmSize, const uint8_t* aData, uint32_t aDataSize);
    // aExpectedDeviceId: ANY_DEVICE_ID accepts any id.
    static int Run(uint32_t aExpectedDeviceId);
    // Not owned; set before Run (null protocol: every transaction throws).
    static void SetProtocol(KsProtocolTavrix* aProtocol);
    // Not owned; may be null.
    static void SetProgress(KestroCore::KsIntegerProperty* aProgress);
    // Test seam: ends a run with -11 once this many opcodes (and sub-opcodes)
    // were interpreted; 0 means no limit.
    static void SetOpcodeBudget(uint64_t aBudget);

    // ---- The same on one engine -----------------------------------------
    int Load(const uint8_t* aAlgorithm, uint32_t aAlgorithmSize, const uint8_t* aData, uint32_t aDataSize);
    int Execute(uint32_t aExpectedDeviceId);
    void SetTransport(KsProtocolTavrix* aProtocol);
    void SetProgressProperty(KestroCore::KsIntegerProperty* aProgress);
    void SetBudget(uint64_t aBudget);

private:
    // A stream of opcodes: the algorithm (counted for progress) or a copy of
    // a block body.
    struct Source
    {
        const uint8_t* mBytes = nullptr;
        size_t mSize = 0;
        size_t mPosition = 0;
        bool mAlgorithm = false;
    };

    // State of one transfer block.
    struct Block
    {
        uint64_t mLastBits = 0;
        bool mReceivePending = false;
        bool mMasked = false;
        std::array<uint8_t, 4> mMask{};
        size_t mMaskLength = 0;
        std::array<uint8_t, TRANSACTION_SIZE> mDataBuffer{};
        uint64_t mMismatches = 0;
        bool mDataMismatch = false;
        // Set when a sub-opcode ended the block (0x1F, or an unknown one in a
        // body); mResult is then the block's result.
        bool mEnded = false;
        int mResult = RESULT_BLOCK_OK;
    };

    bool Read(Source& aSource, uint8_t& aByte);
    void CountAlgorithmByte(uint8_t aByte);
    // 0: ok; RESULT_OPCODE for a truncated varint or one above 32 bits.
    int ReadVarint(Source& aSource, uint64_t& aValue);
    bool SkipComment(Source& aSource);
    bool Budget();
    void ReportProgress();
    static void OnDataRead(void* aEngine);
    void SetProgressValue(int64_t aValue);

    int CheckHeader(Source& aAlgorithm, uint32_t aExpectedDeviceId);
    int Interpret(Source& aSource);
    // Copies the body up to the closing marker of aOpen (0x41 or 0x43).
    int ExtractBody(Source& aSource, uint8_t aOpen, std::array<uint8_t, MAX_BODY_SIZE>& aBody, size_t& aLength);
    int RunRepeated(Source& aSource, bool aRetried);
    int TransferBlock(Source& aSource, uint8_t aFirst);
    // One sub-opcode; RESULT_BLOCK_OK to go on, or a failure.
    int SubOpcode(Source& aSource, uint8_t aOpcode, Block& aBlock);
    int RepeatedInBlock(Source& aSource, Block& aBlock);

    int AppendBytes(const uint8_t* aBytes, size_t aCount);
    int AppendDataBits(uint8_t aDataset, uint64_t aBits);
    int Receive(uint64_t aBits, std::array<uint8_t, TRANSACTION_SIZE>& aReceived);
    void Flush();
    void Exchange(size_t aCount, size_t aReceiveOffset, size_t aReceiveCount, uint8_t* aReceived);
    int CompareWithData(uint8_t aDataset, uint64_t aBits, const Block& aBlock,
                        const std::array<uint8_t, TRANSACTION_SIZE>& aReceived, bool& aEqual);

    std::vector<uint8_t> mAlgorithm;
    SSPIEmbedDataStream mData;
    uint64_t mAlgorithmRead = 0;
    uint16_t mHeaderSum = 0;
    bool mSumming = false;
    uint8_t mHeaderParameter = 0;

    std::array<uint8_t, TRANSACTION_SIZE> mTransaction{};
    size_t mTransactionCount = 0;

    KsProtocolTavrix* mProtocol = nullptr;
    KestroCore::KsIntegerProperty* mProgress = nullptr;
    int64_t mLastProgress = -1;
    uint64_t mProgressDenominator = 0;
    // Bytes read from which the progress value grows again.
    uint64_t mNextProgressRead = 0;
    uint64_t mBudget = 0;
    uint64_t mInterpreted = 0;
};

} // namespace KestroConnection

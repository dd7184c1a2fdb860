/*
 * Interprets a byte-coded FPGA programming algorithm held in memory and turns its transfers into
 * request/answer exchanges through a KsProtocolTavrix. Execute checks the header with CheckHeader,
 * then Interpret walks the opcodes. Transfer blocks go through TransferBlock and SubOpcode, while
 * repeat and retry blocks copy their body with ExtractBody and rerun it as a separate Source.
 * Bytes to send queue in mTransaction until an end opcode flushes them or a receive exchanges them
 * together with the reply. Every public entry point locks the one recursive mutex, and each byte
 * read from either stream may push the progress property.
 */
#include "connection/SSPIEmbed.h"

#include "connection/KsProtocolTavrix.h"
#include "connection/TxComException.h"
#include "core/KsIntegerProperty.h"
#include "core/KsUtils.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace KestroConnection {

using KestroException::TxComException;

namespace {

constexpr uint16_t REQUEST_TRANSACTION = 7;
constexpr uint16_t ELEMENT_TARGET = 0x20;
constexpr uint8_t TARGET_FPGA = 2;
constexpr uint16_t ELEMENT_DATA = 3;

// Opcodes of the algorithm.
constexpr uint8_t OP_BEGIN = 0x10;
constexpr uint8_t OP_SEND = 0x12;
constexpr uint8_t OP_RECEIVE = 0x13;
constexpr uint8_t OP_NOP = 0x14;
constexpr uint8_t OP_END = 0x1F;
constexpr uint8_t OP_MASK = 0x21;
constexpr uint8_t OP_INLINE = 0x22;
constexpr uint8_t OP_DATA4 = 0x25;
constexpr uint8_t OP_DATA_RESET = 0x26;
constexpr uint8_t OP_DATA27 = 0x27;
constexpr uint8_t OP_WAIT = 0x40;
constexpr uint8_t OP_REPEAT = 0x41;
constexpr uint8_t OP_REPEAT_END = 0x42;
constexpr uint8_t OP_RETRY = 0x43;
constexpr uint8_t OP_RETRY_END = 0x44;
constexpr uint8_t OP_HEADER_END = 0x60;
constexpr uint8_t OP_EXIT = 0x61;
constexpr uint8_t OP_COMMENT = 0xA0;
constexpr uint8_t OP_COMMENT_END = 0xA1;

constexpr uint8_t DATASET_4 = 4;
constexpr uint8_t DATASET_27 = 0x27;

// The transaction buffer keeps its last byte free for appended transfers.
constexpr size_t APPEND_LIMIT = SSPIEmbed::TRANSACTION_SIZE - 1;

// Rounds up: 12 bits give (12 + 7) / 8 = 2 bytes. Callers pass values from ReadVarint, which stay
// within 32 bits, so the sum cannot overflow.
uint64_t BytesOf(uint64_t aBits)
{
    return (aBits + 7) / 8;
}

} // namespace

SSPIEmbed::SSPIEmbed()
{
    // Every read from the data stream calls back into ReportProgress through OnDataRead, so data
    // bytes move the progress just as algorithm bytes do.
    mData.SetReadObserver(&SSPIEmbed::OnDataRead, this);
}

SSPIEmbed::~SSPIEmbed() = default;

// ---- Process-wide engine --------------------------------------------------------

SSPIEmbed& SSPIEmbed::Instance()
{
    static SSPIEmbed sEngine;
    return sEngine;
}

std::recursive_mutex& SSPIEmbed::Mutex()
{
    // Recursive, so a caller holding it around a whole programming can still call the entry
    // points, which take it again.
    static std::recursive_mutex sMutex;
    return sMutex;
}

int SSPIEmbed::Init(const uint8_t* aAlgorithm, uint32_t aAlgorithmSize, const uint8_t* aData, uint32_t aDataSize)
{
    return Instance().Load(aAlgorithm, aAlgorithmSize, aData, aDataSize);
}

int SSPIEmbed::Run(uint32_t aExpectedDeviceId)
{
    return Instance().Execute(aExpectedDeviceId);
}

void SSPIEmbed::SetProtocol(KsProtocolTavrix* aProtocol)
{
    Instance().SetTransport(aProtocol);
}

void SSPIEmbed::SetProgress(KestroCore::KsIntegerProperty* aProgress)
{
    Instance().SetProgressProperty(aProgress);
}

void SSPIEmbed::SetOpcodeBudget(uint64_t aBudget)
{
    Instance().SetBudget(aBudget);
}

// ---- One engine ------------------------------------------------------------------

int SSPIEmbed::Load(const uint8_t* aAlgorithm, uint32_t aAlgorithmSize, const uint8_t* aData, uint32_t aDataSize)
{
    std::lock_guard<std::recursive_mutex> lock(Mutex());
    // A null algorithm leaves it empty and aAlgorithmSize unused; the next Run then fails its
    // header check with -6.
    if (aAlgorithm != nullptr) {
        mAlgorithm.assign(aAlgorithm, aAlgorithm + aAlgorithmSize);
    } else {
        mAlgorithm.clear();
    }
    // The data stream's header is checked only during the run, when CheckHeader calls Reset.
    mData.Load(aData, aDataSize);
    return 1;
}

void SSPIEmbed::SetTransport(KsProtocolTavrix* aProtocol)
{
    std::lock_guard<std::recursive_mutex> lock(Mutex());
    mProtocol = aProtocol;
}

void SSPIEmbed::SetProgressProperty(KestroCore::KsIntegerProperty* aProgress)
{
    std::lock_guard<std::recursive_mutex> lock(Mutex());
    mProgress = aProgress;
}

void SSPIEmbed::SetBudget(uint64_t aBudget)
{
    std::lock_guard<std::recursive_mutex> lock(Mutex());
    mBudget = aBudget;
}

int SSPIEmbed::Execute(uint32_t aExpectedDeviceId)
{
    std::lock_guard<std::recursive_mutex> lock(Mutex());
    // Every counter restarts, so progress, the opcode budget and the queued transaction belong to
    // this run only.
    mAlgorithmRead = 0;
    mData.ResetCounters();
    mTransactionCount = 0;
    mLastProgress = -1;
    mNextProgressRead = 0;
    // Example: 1000 algorithm bytes and 2000 data bytes give a denominator of 5000.
    mProgressDenominator = static_cast<uint64_t>(mAlgorithm.size()) + 2 * static_cast<uint64_t>(mData.Size());
    mInterpreted = 0;
    // mAlgorithm true: bytes of this source count for progress and, during the header, for the
    // checksum.
    Source algorithm{mAlgorithm.data(), mAlgorithm.size(), 0, true};
    int result = CheckHeader(algorithm, aExpectedDeviceId);
    if (result == RESULT_SUCCESS) {
        result = Interpret(algorithm);
    }
    // Reached on failure as well, so the property ends at 100 whatever the result; an exception
    // from the protocol skips it.
    SetProgressValue(100);
    return result;
}

// ---- Reading -----------------------------------------------------------------------

inline bool SSPIEmbed::Read(Source& aSource, uint8_t& aByte)
{
    // At the end the byte is left as it was and false is returned; each caller decides whether
    // that ends a pass or is an error.
    if (aSource.mPosition >= aSource.mSize) {
        return false;
    }
    aByte = aSource.mBytes[aSource.mPosition++];
    // Body copies are not counted here: their bytes were counted once, when first read out of the
    // algorithm.
    if (aSource.mAlgorithm) {
        CountAlgorithmByte(aByte);
    }
    return true;
}

void SSPIEmbed::CountAlgorithmByte(uint8_t aByte)
{
    ++mAlgorithmRead;
    // Summing happens only during CheckHeader; the sum wraps at 16 bits.
    if (mSumming) {
        mHeaderSum = static_cast<uint16_t>(mHeaderSum + aByte);
    }
    ReportProgress();
}

int SSPIEmbed::ReadVarint(Source& aSource, uint64_t& aValue)
{
    aValue = 0;
    // Seven bits per byte, least significant group first, the high bit meaning more follow: 0x96
    // 0x01 gives 0x16 | 1 << 7 = 150.
    for (int group = 0; group < 5; ++group) {
        uint8_t byte = 0;
        if (!Read(aSource, byte)) {
            return RESULT_OPCODE;
        }
        // The fifth byte can supply only bits 28 to 31, so it may neither exceed 0x0F nor carry
        // the continuation bit.
        if (group == 4 && byte > 0x0F) {
            // More than 32 bits.
            return RESULT_OPCODE;
        }
        aValue |= static_cast<uint64_t>(byte & 0x7F) << (7 * group);
        if ((byte & 0x80) == 0) {
            return 0;
        }
    }
    return RESULT_OPCODE;
}

bool SSPIEmbed::SkipComment(Source& aSource)
{
    // Consumes everything up to and including 0xA1; the caller has already read the opening 0xA0.
    // An inner 0xA0 is skipped like any other byte.
    uint8_t byte = 0;
    do {
        if (!Read(aSource, byte)) {
            return false;
        }
    } while (byte != OP_COMMENT_END);
    return true;
}

inline bool SSPIEmbed::Budget()
{
    // With no limit the counter is not advanced at all; otherwise the call that pushes it past
    // mBudget fails.
    return mBudget == 0 || ++mInterpreted <= mBudget;
}

void SSPIEmbed::OnDataRead(void* aEngine)
{
    // aEngine is the this pointer registered in the constructor.
    static_cast<SSPIEmbed*>(aEngine)->ReportProgress();
}

void SSPIEmbed::ReportProgress()
{
    const uint64_t read = mAlgorithmRead + mData.BytesRead();
    // Below the precomputed threshold no new percentage can result, so nothing is divided for most
    // bytes.
    if (read < mNextProgressRead || mProgress == nullptr || mProgressDenominator == 0) {
        return;
    }
    // In 64 bits and never above 100: data read again after resets and
    // rewinds counts beyond the denominator.
    const uint64_t value = std::min<uint64_t>(100, 5 + 95 * read / mProgressDenominator);
    if (static_cast<int64_t>(value) > mLastProgress) {
        SetProgressValue(static_cast<int64_t>(value));
    }
    // The value grows again once 95 x read / denominator reaches value - 4.
    mNextProgressRead = value >= 100 ? std::numeric_limits<uint64_t>::max()
                                     : ((value - 4) * mProgressDenominator + 94) / 95;
}

void SSPIEmbed::SetProgressValue(int64_t aValue)
{
    // A repeated value is not written; otherwise the property is set while holding its own lock.
    if (mProgress == nullptr || aValue == mLastProgress) {
        return;
    }
    mLastProgress = aValue;
    auto lock = mProgress->Lock();
    mProgress->ForceValue(0, aValue);
}

// ---- Header ------------------------------------------------------------------------

int SSPIEmbed::CheckHeader(Source& aAlgorithm, uint32_t aExpectedDeviceId)
{
    // mHeaderSum accumulates in CountAlgorithmByte while mSumming is set; finish clears the flag
    // on each early failure, so later reads are not summed.
    mHeaderSum = 0;
    mSumming = true;
    const auto finish = [this](int aResult) {
        mSumming = false;
        return aResult;
    };
    uint8_t byte = 0;
    if (!Read(aAlgorithm, byte)) {
        return finish(RESULT_HEADER);
    }
    // Any number of comments may come before the 0xA2 marker, and their bytes are included in the
    // checksum.
    while (byte == OP_COMMENT) {
        if (!SkipComment(aAlgorithm) || !Read(aAlgorithm, byte)) {
            return finish(RESULT_HEADER);
        }
    }
    if (byte != 0xA2) {
        return finish(RESULT_HEADER);
    }
    // The id follows most significant byte first: 0x12345678 must appear as 12 34 56 78. All four
    // bytes are read even for ANY_DEVICE_ID, so the stream stays aligned.
    for (int i = 0; i < 4; ++i) {
        if (!Read(aAlgorithm, byte)) {
            return finish(RESULT_HEADER);
        }
        const uint8_t expected = static_cast<uint8_t>(aExpectedDeviceId >> (24 - 8 * i));
        if (aExpectedDeviceId != ANY_DEVICE_ID && byte != expected) {
            return finish(RESULT_HEADER);
        }
    }
    if (!Read(aAlgorithm, byte) || byte != 0xA3) {
        return finish(RESULT_HEADER);
    }
    // Three version bytes, limited in turn to 4, 0 and 0; a larger byte ends with -3 rather than
    // -6.
    const uint8_t versionLimits[3] = {4, 0, 0};
    for (uint8_t limit : versionLimits) {
        if (!Read(aAlgorithm, byte)) {
            return finish(RESULT_HEADER);
        }
        if (byte > limit) {
            return finish(RESULT_VERSION);
        }
    }
    // Each marker must be followed by one byte not above its bound: at most 200 after 0xA4, 3
    // after 0xA5 and 32 after 0xA6.
    const std::pair<uint8_t, uint8_t> bounded[3] = {{0xA4, 200}, {0xA5, 3}, {0xA6, 32}};
    for (const auto& [marker, limit] : bounded) {
        if (!Read(aAlgorithm, byte) || byte != marker || !Read(aAlgorithm, byte) || byte > limit) {
            return finish(RESULT_HEADER);
        }
    }
    // The byte after 0xA7 is kept in mHeaderParameter.
    if (!Read(aAlgorithm, byte) || byte != 0xA7 || !Read(aAlgorithm, mHeaderParameter)) {
        return finish(RESULT_HEADER);
    }
    // The data stream's own header is checked here, between the 0xA7 pair and the checksum: a
    // malformed varint in it is a header error, and any other invalid header is a data error.
    switch (mData.Reset()) {
    case SSPIEmbedDataStream::HeaderResult::Ok: break;
    case SSPIEmbedDataStream::HeaderResult::MalformedVarint: return finish(RESULT_HEADER);
    case SSPIEmbedDataStream::HeaderResult::Invalid: return finish(RESULT_DATA);
    }
    // Either 0xA9 or a comment-start byte is accepted here, and the single byte after it is read
    // without a check.
    if (!Read(aAlgorithm, byte) || (byte != 0xA9 && byte != OP_COMMENT) || !Read(aAlgorithm, byte)) {
        return finish(RESULT_HEADER);
    }
    // The sum covers every byte before the checksum marker.
    const uint16_t sum = mHeaderSum;
    mSumming = false;
    uint8_t high = 0;
    uint8_t low = 0;
    // Summing has already stopped, so 0xA8 and the checksum bytes are outside the sum, and finish
    // is no longer needed.
    if (!Read(aAlgorithm, byte) || byte != 0xA8 || !Read(aAlgorithm, high) || !Read(aAlgorithm, low)) {
        return RESULT_HEADER;
    }
    // 0xFF in either byte disables the check of that half: a sum of 0x1234 accepts 12 34, FF 34,
    // 12 FF or FF FF.
    if ((high != 0xFF && high != static_cast<uint8_t>(sum >> 8)) ||
        (low != 0xFF && low != static_cast<uint8_t>(sum & 0xFF))) {
        return RESULT_CHECKSUM;
    }
    // 0x60 closes the header; Interpret starts on the following byte.
    if (!Read(aAlgorithm, byte) || byte != OP_HEADER_END) {
        return RESULT_HEADER;
    }
    return RESULT_SUCCESS;
}

// ---- Interpreter ----------------------------------------------------------------------

int SSPIEmbed::Interpret(Source& aSource)
{
    // Each pass handles one opcode. Any result other than RESULT_BLOCK_OK leaves the loop, so
    // handlers return 1 to continue.
    for (;;) {
        uint8_t opcode = 0;
        if (!Read(aSource, opcode)) {
            // A body that runs out ends its pass; the algorithm must end with 0x61.
            return aSource.mAlgorithm ? RESULT_OPCODE : RESULT_SUCCESS;
        }
        // Charged before the opcode runs, so a budget of N allows N charges in total, counting
        // opcodes, sub-opcodes and repeat passes.
        if (!Budget()) {
            return RESULT_OPCODE;
        }
        int result = RESULT_BLOCK_OK;
        switch (opcode) {
        // Drops queued bytes without sending them.
        case OP_BEGIN: mTransactionCount = 0; break;
        case OP_SEND:
        case OP_RECEIVE: result = TransferBlock(aSource, opcode); break;
        case OP_NOP: break;
        // Sends the queued bytes, if any, and ignores the data in the answer.
        case OP_END: Flush(); break;
        case OP_DATA_RESET:
            if (mData.Reset() != SSPIEmbedDataStream::HeaderResult::Ok) {
                result = RESULT_DATA_RESET;
            }
            break;
        case OP_WAIT: {
            uint64_t milliseconds = 0;
            if (const int error = ReadVarint(aSource, milliseconds)) {
                return error;
            }
            // ReadVarint limits the value to 32 bits, so the cast loses nothing.
            KestroCore::SleepMilliseconds(static_cast<uint32_t>(milliseconds));
            break;
        }
        case OP_REPEAT: result = RunRepeated(aSource, false); break;
        case OP_RETRY: result = RunRepeated(aSource, true); break;
        // Also ends a body pass early: RunRepeated sees the same 2 as from a body that ran out.
        case OP_EXIT: return RESULT_SUCCESS;
        case OP_COMMENT:
            if (!SkipComment(aSource)) {
                result = RESULT_OPCODE;
            }
            break;
        default: result = RESULT_OPCODE; break;
        }
        if (result != RESULT_BLOCK_OK) {
            return result;
        }
    }
}

int SSPIEmbed::ExtractBody(Source& aSource, uint8_t aOpen, std::array<uint8_t, MAX_BODY_SIZE>& aBody,
                           size_t& aLength)
{
    // Closing markers still expected, innermost last.
    std::array<uint8_t, MAX_BODY_SIZE + 1> expected{};
    // expected holds the closing markers still open, so 0x41 must close with 0x42 and 0x43 with
    // 0x44, in nesting order, or the result is -11. Nested openers and closers are copied into the
    // body and comments are dropped; the outermost closer is consumed but not copied.
    size_t depth = 0;
    expected[depth++] = aOpen == OP_REPEAT ? OP_REPEAT_END : OP_RETRY_END;
    aLength = 0;
    for (;;) {
        uint8_t byte = 0;
        if (!Read(aSource, byte)) {
            return RESULT_OPCODE;
        }
        if (byte == OP_COMMENT) {
            if (!SkipComment(aSource)) {
                return RESULT_OPCODE;
            }
            continue;
        }
        if (byte == OP_REPEAT_END || byte == OP_RETRY_END) {
            if (byte != expected[depth - 1]) {
                return RESULT_OPCODE;
            }
            if (--depth == 0) {
                return RESULT_BLOCK_OK;
            }
        } else if (byte == OP_REPEAT || byte == OP_RETRY) {
            if (depth >= expected.size()) {
                return RESULT_OPCODE;
            }
            expected[depth++] = byte == OP_REPEAT ? OP_REPEAT_END : OP_RETRY_END;
        }
        // A body larger than MAX_BODY_SIZE fails with -11 rather than being cut short.
        if (aLength >= MAX_BODY_SIZE) {
            return RESULT_OPCODE;
        }
        aBody[aLength++] = byte;
    }
}

int SSPIEmbed::RunRepeated(Source& aSource, bool aRetried)
{
    uint64_t count = 0;
    // The layout is the opener, a count varint, the body, then the closer.
    if (const int error = ReadVarint(aSource, count)) {
        return error;
    }
    // Each level runs its own copy: a nested block never overwrites a body
    // that is still running.
    std::array<uint8_t, MAX_BODY_SIZE> body{};
    size_t length = 0;
    if (const int result = ExtractBody(aSource, aRetried ? OP_RETRY : OP_REPEAT, body, length);
        result != RESULT_BLOCK_OK) {
        return result;
    }
    int last = RESULT_BLOCK_OK;
    // A count of zero skips the body and returns 1. Each pass is charged to the budget and
    // restarts at the body's first byte.
    for (uint64_t pass = 0; pass < count; ++pass) {
        if (!Budget()) {
            return RESULT_OPCODE;
        }
        Source source{body.data(), length, 0, false};
        const int result = Interpret(source);
        // Retry: the first pass with a positive result ends the block successfully. After count
        // failing passes the last failure, such as -20, becomes the result and ends the run.
        // Transactions of a failed pass have already been sent.
        if (aRetried) {
            if (result > 0) {
                return RESULT_BLOCK_OK;
            }
            last = result;
            continue;
        }
        // Repeat: any failure stops at once and is passed up.
        if (result <= 0) {
            return result;
        }
        if (result != RESULT_SUCCESS) {
            return RESULT_BLOCK_OK;
        }
    }
    return last;
}

// ---- Transfer blocks ------------------------------------------------------------------

int SSPIEmbed::TransferBlock(Source& aSource, uint8_t aFirst)
{
    // One Block per transfer block: the mask, the mismatch counts and a pending receive do not
    // outlive it, while queued transaction bytes do.
    Block block;
    uint8_t opcode = aFirst;
    // Interpret has already read aFirst, 0x12 or 0x13. Further sub-opcodes come from the same
    // source until one ends the block; if the source runs out first, the result is -11.
    for (;;) {
        if (!Budget()) {
            return RESULT_OPCODE;
        }
        const int result = SubOpcode(aSource, opcode, block);
        if (result != RESULT_BLOCK_OK) {
            return result;
        }
        if (block.mEnded) {
            return block.mResult;
        }
        if (!Read(aSource, opcode)) {
            return RESULT_OPCODE;
        }
    }
}

int SSPIEmbed::SubOpcode(Source& aSource, uint8_t aOpcode, Block& aBlock)
{
    // The block's result is -20 if any inline byte or data comparison differed, and it is decided
    // only here, at the block's end.
    const auto endBlock = [&aBlock] {
        aBlock.mEnded = true;
        aBlock.mResult = aBlock.mMismatches > 0 || aBlock.mDataMismatch ? RESULT_MISMATCH : RESULT_BLOCK_OK;
    };
    // Bytes covered by the mask are ANDed with it on both sides. On the last byte of a transfer
    // that is not a whole number of bytes, the received byte keeps only its top bits (keep mask
    // 0xF0 for 12 bits). For data comparisons the expected byte is trimmed the same way, and there
    // the trim also applies under a mask.
    const auto compareByte = [&aBlock](size_t aIndex, size_t aCount, uint64_t aBits, uint8_t aReceived,
                                       uint8_t aExpected, bool aPartialBothSides) {
        const unsigned rest = static_cast<unsigned>(aBits % 8);
        if (aBlock.mMasked && aIndex < aBlock.mMaskLength) {
            aReceived &= aBlock.mMask[aIndex];
            aExpected &= aBlock.mMask[aIndex];
        }
        if (aIndex + 1 == aCount && rest != 0 && (!aBlock.mMasked || aPartialBothSides)) {
            const uint8_t keep = static_cast<uint8_t>(0xFF << (8 - rest));
            aReceived &= keep;
            if (aPartialBothSides) {
                aExpected &= keep;
            }
        }
        return aReceived == aExpected;
    };

    switch (aOpcode) {
    case OP_SEND: {
        uint64_t bits = 0;
        if (const int error = ReadVarint(aSource, bits)) {
            return error;
        }
        // The bit count is remembered for a following 0x21 mask, or for a 0x22 without a receive.
        aBlock.mLastBits = bits;
        uint8_t kind = 0;
        if (!Read(aSource, kind)) {
            return RESULT_OPCODE;
        }
        // 0x22 is followed by ceil(bits / 8) inline bytes (12 bits read 2), which are kept in
        // mDataBuffer and queued.
        if (kind == OP_INLINE) {
            const uint64_t count = BytesOf(bits);
            // The bound first: nothing is read or stored for an oversized transfer.
            if (mTransactionCount + count > APPEND_LIMIT) {
                return RESULT_BUFFER;
            }
            for (uint64_t i = 0; i < count; ++i) {
                if (!Read(aSource, aBlock.mDataBuffer[i])) {
                    return RESULT_OPCODE;
                }
            }
            return AppendBytes(aBlock.mDataBuffer.data(), count);
        }
        // 0x27 takes the bits from dataset 0x27 of the data stream instead.
        if (kind == OP_DATA27) {
            return AppendDataBits(DATASET_27, bits);
        }
        return RESULT_OPCODE;
    }
    case OP_RECEIVE: {
        uint64_t bits = 0;
        if (const int error = ReadVarint(aSource, bits)) {
            return error;
        }
        aBlock.mLastBits = bits;
        // Nothing is exchanged yet: the next 0x22, 0x25 or 0x27 performs the receive and supplies
        // the expected bytes.
        aBlock.mReceivePending = true;
        return RESULT_BLOCK_OK;
    }
    case OP_MASK: {
        // At most 32 bits, so at most four mask bytes, which is all mMask holds; 12 bits read two.
        // The mask stays in force for the rest of the block.
        if (aBlock.mLastBits > 32) {
            // Its mask bytes would otherwise be read as opcodes.
            return RESULT_OPCODE;
        }
        const size_t count = BytesOf(aBlock.mLastBits);
        for (size_t i = 0; i < count; ++i) {
            if (!Read(aSource, aBlock.mMask[i])) {
                return RESULT_OPCODE;
            }
        }
        aBlock.mMaskLength = count;
        aBlock.mMasked = true;
        return RESULT_BLOCK_OK;
    }
    case OP_INLINE: {
        const uint64_t count = BytesOf(aBlock.mLastBits);
        // Without a pending receive, 0x22 queues the block's data buffer again: the bytes last
        // sent inline or last received, or zeros if neither happened.
        if (!aBlock.mReceivePending) {
            if (mTransactionCount + count > APPEND_LIMIT) {
                return RESULT_BUFFER;
            }
            return AppendBytes(aBlock.mDataBuffer.data(), count);
        }
        // Receive exchanges the queued bytes together with room for the reply, then the expected
        // bytes are read from the algorithm. All count bytes are read even after a mismatch, which
        // keeps the stream aligned; each differing byte adds one to mMismatches.
        std::array<uint8_t, TRANSACTION_SIZE> received{};
        if (const int result = Receive(aBlock.mLastBits, received); result != RESULT_BLOCK_OK) {
            return result;
        }
        aBlock.mReceivePending = false;
        for (size_t i = 0; i < count; ++i) {
            uint8_t expected = 0;
            if (!Read(aSource, expected)) {
                return RESULT_OPCODE;
            }
            if (!compareByte(i, count, aBlock.mLastBits, received[i], expected, false)) {
                ++aBlock.mMismatches;
            }
        }
        // The received bytes stay in the data buffer for a later 0x22 to send.
        aBlock.mDataBuffer = received;
        return RESULT_BLOCK_OK;
    }
    case OP_DATA4:
    case OP_DATA27: {
        const uint8_t dataset = aOpcode == OP_DATA4 ? DATASET_4 : DATASET_27;
        // Without a pending receive the bits are queued from the dataset; with one, the received
        // bytes are compared with the same number of bytes taken from that dataset.
        if (!aBlock.mReceivePending) {
            return AppendDataBits(dataset, aBlock.mLastBits);
        }
        std::array<uint8_t, TRANSACTION_SIZE> received{};
        if (const int result = Receive(aBlock.mLastBits, received); result != RESULT_BLOCK_OK) {
            return result;
        }
        aBlock.mReceivePending = false;
        const size_t count = BytesOf(aBlock.mLastBits);
        mData.BeginTransfer(aBlock.mLastBits);
        std::array<uint8_t, TRANSACTION_SIZE> expected;
        if (!mData.ReadBytes(dataset, expected.data(), count)) {
            return RESULT_DATA;
        }
        bool equal = true;
        for (size_t i = 0; i < count; ++i) {
            if (!compareByte(i, count, aBlock.mLastBits, received[i], expected[i], true)) {
                equal = false;
            }
        }
        if (!equal) {
            // The block goes on to its end, which then reports the mismatch.
            aBlock.mDataMismatch = true;
        }
        aBlock.mDataBuffer = received;
        return RESULT_BLOCK_OK;
    }
    case OP_DATA_RESET: mData.Reset(); return RESULT_BLOCK_OK;
    // 0x1F ends the block: queued bytes are sent, then the result is fixed.
    case OP_END:
        Flush();
        endBlock();
        return RESULT_BLOCK_OK;
    case OP_WAIT: {
        uint64_t milliseconds = 0;
        if (const int error = ReadVarint(aSource, milliseconds)) {
            return error;
        }
        KestroCore::SleepMilliseconds(static_cast<uint32_t>(milliseconds));
        return RESULT_BLOCK_OK;
    }
    // Only 0x41 may repeat sub-opcodes inside a block; a 0x43 here falls to the default case.
    case OP_REPEAT: return RepeatedInBlock(aSource, aBlock);
    case OP_COMMENT: return SkipComment(aSource) ? RESULT_BLOCK_OK : RESULT_OPCODE;
    default:
        // In the algorithm itself an unknown sub-opcode is an error.
        if (aSource.mAlgorithm) {
            return RESULT_OPCODE;
        }
        // In a body the byte belongs to the interpreter: the block ends
        // without a flush.
        --aSource.mPosition;
        endBlock();
        return RESULT_BLOCK_OK;
    }
}

int SSPIEmbed::RepeatedInBlock(Source& aSource, Block& aBlock)
{
    // Same layout as a top-level repeat, but the body holds sub-opcodes of the current block and
    // shares its Block state.
    uint64_t count = 0;
    if (const int error = ReadVarint(aSource, count)) {
        return error;
    }
    std::array<uint8_t, MAX_BODY_SIZE> body{};
    size_t length = 0;
    if (const int result = ExtractBody(aSource, OP_REPEAT, body, length); result != RESULT_BLOCK_OK) {
        return result;
    }
    for (uint64_t pass = 0; pass < count; ++pass) {
        if (!Budget()) {
            return RESULT_OPCODE;
        }
        Source source{body.data(), length, 0, false};
        uint8_t opcode = 0;
        // Each pass reads sub-opcodes until the body runs out. An ending sub-opcode stops all
        // remaining passes, and TransferBlock then returns the block's result.
        while (Read(source, opcode)) {
            if (!Budget()) {
                return RESULT_OPCODE;
            }
            const int result = SubOpcode(source, opcode, aBlock);
            if (result != RESULT_BLOCK_OK) {
                return result;
            }
            if (aBlock.mEnded) {
                return RESULT_BLOCK_OK;
            }
        }
    }
    return RESULT_BLOCK_OK;
}

// ---- Transactions ----------------------------------------------------------------------

int SSPIEmbed::AppendBytes(const uint8_t* aBytes, size_t aCount)
{
    // At most 59 bytes may be queued, keeping the last of the 60 free, while Receive may use all
    // 60.
    if (mTransactionCount + aCount > APPEND_LIMIT) {
        return RESULT_BUFFER;
    }
    if (aCount > 0) {
        std::memmove(mTransaction.data() + mTransactionCount, aBytes, aCount);
    }
    mTransactionCount += aCount;
    return RESULT_BLOCK_OK;
}

int SSPIEmbed::AppendDataBits(uint8_t aDataset, uint64_t aBits)
{
    // Checked before any data is read, so an oversized transfer consumes nothing from the data
    // stream.
    const uint64_t count = BytesOf(aBits);
    if (mTransactionCount + count > APPEND_LIMIT) {
        return RESULT_BUFFER;
    }
    mData.BeginTransfer(aBits);
    const unsigned rest = static_cast<unsigned>(aBits % 8);
    if (rest == 0) {
        // Whole bytes go straight into the transaction buffer.
        if (!mData.ReadBytes(aDataset, mTransaction.data() + mTransactionCount, count)) {
            return RESULT_DATA;
        }
        mTransactionCount += count;
        return RESULT_BLOCK_OK;
    }
    // For 12 bits two bytes are read, for example AB CD, and only their first 12 bits, ABC, are
    // sent.
    std::array<uint8_t, TRANSACTION_SIZE> bytes;
    if (!mData.ReadBytes(aDataset, bytes.data(), count)) {
        return RESULT_DATA;
    }
    {
        // Leading one-bits, then the n data bits, most significant first.
        std::array<uint8_t, TRANSACTION_SIZE> shifted{};
        // Each output byte joins the low bits of the previous input byte with the high bits of the
        // current one: with rest 4, AB CD become FA BC, four one-bits followed by ABC.
        for (size_t i = 0; i < count; ++i) {
            const uint8_t previous = i == 0 ? 0xFF : bytes[i - 1];
            shifted[i] = static_cast<uint8_t>((previous << rest) | (bytes[i] >> (8 - rest)));
        }
        bytes = shifted;
    }
    return AppendBytes(bytes.data(), count);
}

int SSPIEmbed::Receive(uint64_t aBits, std::array<uint8_t, TRANSACTION_SIZE>& aReceived)
{
    const uint64_t count = BytesOf(aBits);
    // A receive may fill all 60 bytes: with 3 queued bytes, a 16-bit receive exchanges 5 bytes and
    // takes answer bytes 3 and 4. The bytes clocked out during the receive are whatever
    // mTransaction holds past the queued ones.
    if (mTransactionCount + count > TRANSACTION_SIZE) {
        return RESULT_BUFFER;
    }
    const size_t offset = mTransactionCount;
    Exchange(offset + count, offset, count, aReceived.data());
    // The queued bytes went out in this exchange, so the queue is empty afterwards.
    mTransactionCount = 0;
    return RESULT_BLOCK_OK;
}

void SSPIEmbed::Flush()
{
    // An empty queue sends no request at all.
    if (mTransactionCount == 0) {
        return;
    }
    Exchange(mTransactionCount, 0, 0, nullptr);
    mTransactionCount = 0;
}

void SSPIEmbed::Exchange(size_t aCount, size_t aReceiveOffset, size_t aReceiveCount, uint8_t* aReceived)
{
    // Flush and Receive both reach here, so a missing protocol throws on the first transfer and
    // not at SetProtocol.
    if (mProtocol == nullptr) {
        throw TxComException("No protocol for the FPGA programming.", 0, true);
    }
    const uint8_t target = TARGET_FPGA;
    mProtocol->StartRequest(REQUEST_TRANSACTION);
    mProtocol->AddElement(ELEMENT_TARGET, 1, 1, &target, 1);
    // Only the first aCount bytes of mTransaction are sent, as a single element of byte-sized
    // items.
    mProtocol->AddElement(ELEMENT_DATA, static_cast<uint32_t>(aCount), 1, mTransaction.data(), 1);
    mProtocol->SendRequest();
    mProtocol->ReadAnswer();
    // A flush does not look at the elements of the answer.
    if (aReceived == nullptr) {
        return;
    }
    const size_t needed = aReceiveOffset + aReceiveCount;
    bool answered = false;
    // Each data element of the answer is checked and copied into mTransaction, at most 60 bytes. A
    // later data element overwrites an earlier one, and elements with other ids are skipped.
    while (mProtocol->ReadElement()) {
        if (mProtocol->GetElementId() != ELEMENT_DATA) {
            continue;
        }
        const uint64_t bytes = static_cast<uint64_t>(mProtocol->GetElementCount()) * mProtocol->GetElementSize();
        // Too short means the element does not reach the end of the receive window, that is,
        // offset plus count.
        if (bytes < needed) {
            throw TxComException("FPGA transaction answer too short: " + std::to_string(bytes) + " bytes, " +
                                     std::to_string(needed) + " expected",
                                 0, false);
        }
        std::memcpy(mTransaction.data(), mProtocol->GetElementData(),
                    static_cast<size_t>(std::min<uint64_t>(bytes, TRANSACTION_SIZE)));
        answered = true;
    }
    if (!answered) {
        throw TxComException("FPGA transaction answer without received data", 0, false);
    }
    // Only the receive window is returned to the caller.
    std::memcpy(aReceived, mTransaction.data() + aReceiveOffset, aReceiveCount);
}

} // namespace KestroConnection

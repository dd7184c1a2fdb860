/*
 * Holds a private copy of a programming image and hands out its data bytes under bounds checks,
 * one at a time or in blocks. Load stores the bytes, ReadHeader or Reset parses the header into
 * one dataset or a table of datasets, BeginTransfer sets a transfer's byte length, and ReadByte or
 * ReadBytes then yield that transfer's data. Each raw byte taken goes through ReadRaw or the bulk
 * paths, which advance mPosition, count bytes, add them to a 16-bit wrapping checksum and notify
 * the observer. In table mode SelectDataset seeks or rewinds to the requested dataset, and
 * RecordPartial and RemovePartial remember where half-read datasets stopped so they can resume.
 */
#include "connection/SSPIEmbedDataStream.h"

#include <algorithm>
#include <cstring>

namespace KestroConnection {

namespace {

// Header and table markers; MODE_SINGLE and MODE_TABLE are the values GetMode reports after
// ReadHeader.
constexpr uint8_t COMMENT_BEGIN = 0xA0;
constexpr uint8_t COMMENT_END = 0xA1;
constexpr uint8_t TABLE = 0xAA;
constexpr uint8_t ROW = 0xAB;
constexpr uint8_t MODE_SINGLE = 1;
constexpr uint8_t MODE_TABLE = 3;
// In table mode these bytes are skipped before a dataset's first data byte and after its last one.
constexpr size_t DATASET_PREFIX = 2;
constexpr size_t DATASET_SUFFIX = 4;

} // namespace

// Only a null pointer marks the stream absent; a non-null pointer with size 0 is present but
// empty, so its header read fails. Load parses nothing, so ReadHeader or Reset is expected before
// bytes are read, and partial entries are dropped because their positions belonged to the old
// bytes.
void SSPIEmbedDataStream::Load(const uint8_t* aData, size_t aSize)
{
    mPresent = aData != nullptr;
    if (mPresent) {
        mBytes.assign(aData, aData + aSize);
    } else {
        mBytes.clear();
    }
    mPosition = 0;
    mPartialCount = 0;
    ResetCounters();
}

void SSPIEmbedDataStream::SetReadObserver(ReadObserver aObserver, void* aContext)
{
    mObserver = aObserver;
    mObserverContext = aContext;
}

void SSPIEmbedDataStream::ResetCounters()
{
    mBytesRead = 0;
    mChecksum = 0;
}

// At the end of the stream it yields 0xFF and changes no counter. Otherwise each byte adds to
// mBytesRead and to the checksum, which wraps modulo 65536 (0xFFF0 plus 0x20 gives 0x0010), and
// the observer runs once per byte.
bool SSPIEmbedDataStream::ReadRaw(uint8_t& aByte)
{
    if (mPosition >= mBytes.size()) {
        aByte = 0xFF;
        return false;
    }
    aByte = mBytes[mPosition++];
    ++mBytesRead;
    mChecksum = static_cast<uint16_t>(mChecksum + aByte);
    if (mObserver != nullptr) {
        mObserver(mObserverContext);
    }
    return true;
}

// Skipped bytes still count toward BytesRead and the checksum; it stops at the first missing byte,
// with those before it already consumed.
bool SSPIEmbedDataStream::SkipRaw(size_t aCount)
{
    uint8_t ignored = 0;
    for (size_t i = 0; i < aCount; ++i) {
        if (!ReadRaw(ignored)) {
            return false;
        }
    }
    return true;
}

// Seven-bit groups, least significant first, with the high bit announcing another group: 0x96 0x01
// gives 0x16 | 1 << 7 = 150. The fifth group may only carry the top 4 bits (28 + 4 = 32), so a
// byte above 0x0F there is malformed. A false return with aMalformed false means the stream ended.
bool SSPIEmbedDataStream::ReadVarint(uint32_t& aValue, bool& aMalformed)
{
    aValue = 0;
    aMalformed = false;
    for (int group = 0; group < 5; ++group) {
        uint8_t byte = 0;
        if (!ReadRaw(byte)) {
            return false;
        }
        if (group == 4 && byte > 0x0F) {
            // More than 32 bits, or a sixth byte announced.
            aMalformed = true;
            return false;
        }
        aValue |= static_cast<uint32_t>(byte & 0x7F) << (7 * group);
        if ((byte & 0x80) == 0) {
            return true;
        }
    }
    aMalformed = true;
    return false;
}

// State is reset before parsing, so an absent stream reports Ok in single uncompressed mode with
// no rows. Partial entries are not touched here, which lets SelectDataset rewind through this
// method without losing them.
SSPIEmbedDataStream::HeaderResult SSPIEmbedDataStream::ReadHeader()
{
    mRowCount = 0;
    mCurrentRow = -1;
    mSwitchPending = true;
    mConsumed = 0;
    mMode = MODE_SINGLE;
    mCompressed = 0;
    mFrameStartPending = false;
    mRunLeft = 0;
    if (!mPresent) {
        return HeaderResult::Ok;
    }
    uint8_t byte = 0;
    if (!ReadRaw(byte)) {
        return HeaderResult::Invalid;
    }
    if (byte == COMMENT_BEGIN) {
        do {
            if (!ReadRaw(byte)) {
                return HeaderResult::Invalid;
            }
        } while (byte != COMMENT_END);
        // Comment bytes are left out of the checksum, which restarts at the first byte after 0xA1;
        // mBytesRead still counts them.
        mChecksum = 0;
        if (!ReadRaw(byte)) {
            return HeaderResult::Invalid;
        }
    }
    // Each row is 0xAB, id, varint size, compression byte, then an absolute stream position in 4
    // bytes, most significant first: 00 00 01 02 gives 258. A count of 0 gives table mode with no
    // rows, where every dataset read fails.
    if (byte == TABLE) {
        uint8_t count = 0;
        if (!ReadRaw(count) || count > MAX_DATASETS) {
            return HeaderResult::Invalid;
        }
        for (size_t i = 0; i < count; ++i) {
            Row row;
            uint8_t marker = 0;
            if (!ReadRaw(marker) || marker != ROW || !ReadRaw(row.mId)) {
                return HeaderResult::Invalid;
            }
            bool malformed = false;
            if (!ReadVarint(row.mSize, malformed)) {
                return malformed ? HeaderResult::MalformedVarint : HeaderResult::Invalid;
            }
            if (!ReadRaw(row.mCompressed)) {
                return HeaderResult::Invalid;
            }
            for (int b = 0; b < 4; ++b) {
                uint8_t part = 0;
                if (!ReadRaw(part)) {
                    return HeaderResult::Invalid;
                }
                row.mStart = (row.mStart << 8) | part;
            }
            mRows[mRowCount++] = row;
        }
        mMode = MODE_TABLE;
        return HeaderResult::Ok;
    }
    // A single dataset: this byte is its compression flag and the data begins right after it.
    if (byte == 0 || byte == 1) {
        mMode = MODE_SINGLE;
        mCompressed = byte;
        return HeaderResult::Ok;
    }
    return HeaderResult::Invalid;
}

// Clearing mPartialCount is what separates this from the rewind inside SelectDataset, which calls
// ReadHeader directly.
SSPIEmbedDataStream::HeaderResult SSPIEmbedDataStream::Reset()
{
    mPosition = 0;
    mPartialCount = 0;
    return ReadHeader();
}

// Bits round up to whole bytes: 12 bits give (12 + 7) / 8 = 2. The frame-mode byte is read only on
// the first decoded byte of a compressed transfer; uncompressed reads ignore the frame length.
void SSPIEmbedDataStream::BeginTransfer(uint64_t aBits)
{
    mFrameStartPending = true;
    mFrameLength = (aBits + 7) / 8;
    mFrameProduced = 0;
    mRunLeft = 0;
}

// Ids are matched by linear search, and with duplicate ids the first row wins. A start already
// behind the read position forces a rewind and header re-read; a start still behind after that
// fails. It then skips raw bytes to the start, over the 2-byte prefix, and, for a partial entry,
// on to its resume point, restoring mConsumed.
bool SSPIEmbedDataStream::SelectDataset(uint8_t aId)
{
    const auto find = [this, aId]() -> int {
        for (size_t i = 0; i < mRowCount; ++i) {
            if (mRows[i].mId == aId) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    int index = find();
    if (index < 0) {
        return false;
    }
    if (mRows[static_cast<size_t>(index)].mStart < mPosition) {
        // Behind us: read the stream again from its start; the datasets left
        // part-way are kept.
        mPosition = 0;
        // ReadHeader rebuilds mRows, so the index is searched again.
        if (ReadHeader() != HeaderResult::Ok) {
            return false;
        }
        index = find();
        if (index < 0 || mRows[static_cast<size_t>(index)].mStart < mPosition) {
            return false;
        }
    }
    const Row& row = mRows[static_cast<size_t>(index)];
    // Forward skipping goes byte by byte through ReadRaw, so it adds to BytesRead and the checksum
    // and fires the observer.
    if (!SkipRaw(row.mStart - mPosition) || !SkipRaw(DATASET_PREFIX)) {
        return false;
    }
    mCompressed = row.mCompressed;
    mCurrentRow = index;
    mSwitchPending = false;
    mConsumed = 0;
    // A partial entry whose resume point lies before the data start, or that claims every byte
    // consumed, fails the select.
    for (size_t i = 0; i < mPartialCount; ++i) {
        if (mPartials[i].mId == aId) {
            // Resume: the bytes consumed before are read again and dropped.
            if (mPartials[i].mResumeAt < mPosition || mPartials[i].mConsumed >= row.mSize ||
                !SkipRaw(mPartials[i].mResumeAt - mPosition)) {
                return false;
            }
            mConsumed = mPartials[i].mConsumed;
            break;
        }
    }
    return true;
}

// Uncompressed data is a raw read. Compressed: frame mode 0 copies raw bytes; modes 1 and 2 turn
// the fill byte plus a count into that many fill bytes, so in mode 1 the raw bytes FF 03 yield FF
// FF FF, one now and two from mRunLeft. A frame never yields more than mFrameLength bytes.
bool SSPIEmbedDataStream::ReadDecoded(uint8_t& aByte)
{
    if (mCompressed == 0) {
        return ReadRaw(aByte);
    }
    if (mFrameStartPending) {
        mFrameStartPending = false;
        if (!ReadRaw(mFrameMode) || mFrameMode > 2) {
            aByte = 0xFF;
            return false;
        }
    }
    if (mFrameProduced >= mFrameLength) {
        // A frame yields exactly the bytes of its transfer.
        aByte = 0xFF;
        return false;
    }
    if (mFrameMode == 0) {
        ++mFrameProduced;
        return ReadRaw(aByte);
    }
    const uint8_t fill = mFrameMode == 1 ? 0xFF : 0x00;
    if (mRunLeft > 0) {
        --mRunLeft;
        ++mFrameProduced;
        aByte = fill;
        return true;
    }
    for (;;) {
        uint8_t raw = 0;
        if (!ReadRaw(raw)) {
            aByte = 0xFF;
            return false;
        }
        if (raw != fill) {
            ++mFrameProduced;
            aByte = raw;
            return true;
        }
        uint8_t count = 0;
        if (!ReadRaw(count)) {
            aByte = 0xFF;
            return false;
        }
        // A fill byte with count 0 yields nothing; the next raw byte is read in its place.
        if (count == 0) {
            continue;
        }
        if (mFrameProduced + count > mFrameLength) {
            // A run longer than what is left of the frame.
            aByte = 0xFF;
            return false;
        }
        // This call returns the run's first byte, so count - 1 remain.
        mRunLeft = static_cast<uint32_t>(count - 1);
        ++mFrameProduced;
        aByte = fill;
        return true;
    }
}

// Runs after each byte that does not finish a dataset, so the entry holds the latest count and raw
// position. It fails only when a new id would need a sixth entry.
bool SSPIEmbedDataStream::RecordPartial()
{
    const uint8_t id = mRows[static_cast<size_t>(mCurrentRow)].mId;
    for (size_t i = 0; i < mPartialCount; ++i) {
        if (mPartials[i].mId == id) {
            mPartials[i].mConsumed = mConsumed;
            mPartials[i].mResumeAt = mPosition;
            return true;
        }
    }
    if (mPartialCount >= MAX_PARTIAL_DATASETS) {
        return false;
    }
    mPartials[mPartialCount++] = Partial{id, mConsumed, mPosition};
    return true;
}

// The last entry moves into the freed slot, so entry order is not kept; an unknown id is ignored.
void SSPIEmbedDataStream::RemovePartial(uint8_t aId)
{
    for (size_t i = 0; i < mPartialCount; ++i) {
        if (mPartials[i].mId == aId) {
            mPartials[i] = mPartials[mPartialCount - 1];
            --mPartialCount;
            return;
        }
    }
}

// aByte is 0xFF on each failure, and aId is ignored outside table mode. A dataset is selected when
// none is current, the last one finished or a different id is asked; leaving a half-read dataset
// keeps its partial entry for a later resume. A size-0 dataset can be selected but never yields a
// byte.
bool SSPIEmbedDataStream::ReadByte(uint8_t aId, uint8_t& aByte)
{
    aByte = 0xFF;
    if (!mPresent) {
        return false;
    }
    if (mMode != MODE_TABLE) {
        return ReadDecoded(aByte);
    }
    if (mCurrentRow < 0 || mSwitchPending || mRows[static_cast<size_t>(mCurrentRow)].mId != aId) {
        if (!SelectDataset(aId)) {
            aByte = 0xFF;
            return false;
        }
    }
    const Row& row = mRows[static_cast<size_t>(mCurrentRow)];
    if (row.mSize == 0) {
        aByte = 0xFF;
        return false;
    }
    if (!ReadDecoded(aByte)) {
        return false;
    }
    ++mConsumed;
    // With size 3, the third byte makes mConsumed 3, removes the entry and skips the 4-byte
    // trailer; the next request for that id starts at byte 0 again.
    if (mConsumed >= row.mSize) {
        // Finished: its trailer is skipped and the next request selects again
        // (the same id starts the dataset over).
        RemovePartial(row.mId);
        mSwitchPending = true;
        mConsumed = 0;
        return SkipRaw(DATASET_SUFFIX);
    }
    return RecordPartial();
}

// A single uncompressed dataset with enough bytes left is copied straight from mBytes, other
// single-dataset calls go to DecodeBulk, and table mode or an absent stream loops ReadByte.
bool SSPIEmbedDataStream::ReadBytes(uint8_t aId, uint8_t* aBytes, size_t aCount)
{
    if (mPresent && mMode != MODE_TABLE && mCompressed == 0 && mPosition + aCount <= mBytes.size()) {
        // A single plain dataset: the bytes as they stand.
        const uint8_t* source = mBytes.data() + mPosition;
        // Summing in 32 bits and adding once gives the same 16-bit checksum as per-byte adds; the
        // observer runs once per call rather than once per byte.
        uint32_t sum = 0;
        for (size_t i = 0; i < aCount; ++i) {
            sum += source[i];
        }
        std::copy(source, source + aCount, aBytes);
        mChecksum = static_cast<uint16_t>(mChecksum + sum);
        mPosition += aCount;
        mBytesRead += aCount;
        if (mObserver != nullptr && aCount > 0) {
            mObserver(mObserverContext);
        }
        return true;
    }
    if (mPresent && mMode != MODE_TABLE) {
        return DecodeBulk(aBytes, aCount);
    }
    for (size_t i = 0; i < aCount; ++i) {
        if (!ReadByte(aId, aBytes[i])) {
            return false;
        }
    }
    return true;
}

// Decodes straight from mBytes with the same frame rules as ReadDecoded, then settles counters
// once through finish on success and failure alike, so BytesRead and the checksum match a
// byte-by-byte read of the same raw bytes. On failure, bytes already written to aBytes stay.
bool SSPIEmbedDataStream::DecodeBulk(uint8_t* aBytes, size_t aCount)
{
    const uint8_t* bytes = mBytes.data();
    const size_t size = mBytes.size();
    const size_t first = mPosition;
    // Counts and sums the raw bytes consumed, as ReadRaw does one by one.
    const auto finish = [&](bool aOk) {
        uint32_t sum = 0;
        for (size_t at = first; at < mPosition; ++at) {
            sum += bytes[at];
        }
        mChecksum = static_cast<uint16_t>(mChecksum + sum);
        mBytesRead += mPosition - first;
        if (mObserver != nullptr && mPosition != first) {
            mObserver(mObserverContext);
        }
        return aOk;
    };
    if (mFrameStartPending) {
        mFrameStartPending = false;
        if (mPosition >= size) {
            return finish(false);
        }
        mFrameMode = bytes[mPosition++];
        if (mFrameMode > 2) {
            return finish(false);
        }
    }
    const uint8_t fill = mFrameMode == 1 ? 0xFF : 0x00;
    size_t produced = 0;
    while (produced < aCount) {
        if (mFrameProduced >= mFrameLength) {
            return finish(false);
        }
        const uint64_t frameLeft = mFrameLength - mFrameProduced;
        if (mFrameMode == 0) {
            // n is the least of what the caller still wants, what the frame still owes and what
            // the stream holds; the first two are nonzero here, so n of 0 means the stream ended.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(std::min<uint64_t>(aCount - produced, frameLeft),
                                                                      size - mPosition));
            if (n == 0) {
                return finish(false);
            }
            std::copy(bytes + mPosition, bytes + mPosition + n, aBytes + produced);
            mPosition += n;
            mFrameProduced += n;
            produced += n;
            continue;
        }
        if (mRunLeft > 0) {
            // Run bytes consume no raw bytes.
            const size_t n = std::min<size_t>(mRunLeft, aCount - produced);
            std::fill(aBytes + produced, aBytes + produced + n, fill);
            mRunLeft -= static_cast<uint32_t>(n);
            mFrameProduced += n;
            produced += n;
            continue;
        }
        if (mPosition >= size) {
            return finish(false);
        }
        // Bytes other than the fill byte stand for themselves: copy them up
        // to the next fill byte at once.
        const size_t limit =
            static_cast<size_t>(std::min<uint64_t>(std::min<uint64_t>(aCount - produced, frameLeft), size - mPosition));
        // In mode 2 with raw bytes 05 07 00 02, plain is 2; the next pass reads 00 and a count of
        // 2.
        const void* found = std::memchr(bytes + mPosition, fill, limit);
        const size_t plain = found == nullptr ? limit : static_cast<size_t>(static_cast<const uint8_t*>(found) - (bytes + mPosition));
        if (plain > 0) {
            std::copy(bytes + mPosition, bytes + mPosition + plain, aBytes + produced);
            mPosition += plain;
            mFrameProduced += plain;
            produced += plain;
            continue;
        }
        const uint8_t raw = bytes[mPosition++];
        if (raw != fill) {
            aBytes[produced++] = raw;
            ++mFrameProduced;
            continue;
        }
        if (mPosition >= size) {
            return finish(false);
        }
        // Here the fill byte itself produces nothing and mRunLeft takes the whole count, so the
        // output matches ReadDecoded; a count of 0 leaves mRunLeft 0 and the loop reads on.
        const uint8_t count = bytes[mPosition++];
        if (count > frameLeft) {
            // A run longer than what is left of the frame.
            return finish(false);
        }
        mRunLeft = count;
    }
    return finish(true);
}

} // namespace KestroConnection

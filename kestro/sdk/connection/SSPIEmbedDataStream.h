#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace KestroConnection {

// The image side of an FPGA programming: the data stream that SSPIEmbed takes
// its bits from. It holds its own copy of the stream and reads it with bounds
// everywhere:
// - a header: an optional comment 0xA0 .. 0xA1, then either 0xAA with a table
//   of at most 16 datasets (0xAB, id, size as varint, compression flag,
//   start position as 4 bytes most significant first), or a single byte 0 or
//   1 (one dataset, that byte being its compression flag);
// - compressed transfers: each transfer is a frame whose first byte gives
//   its mode (0 plain, 1 runs of 0xFF, 2 runs of 0x00); in a run mode the
//   fill byte is followed by a count;
// - datasets (table mode): each one starts with two bytes and ends with four
//   bytes that carry nothing for the engine; the stream is rewound when a
//   dataset lies behind the read position, and a dataset left part-way (at
//   most 5 at a time) resumes where it stopped.
// Every failure is a false return; nothing is read past the end.
class SSPIEmbedDataStream
{
public:
    static constexpr size_t MAX_DATASETS = 16;
    static constexpr size_t MAX_PARTIAL_DATASETS = 5;

    enum class HeaderResult { Ok, Invalid, MalformedVarint };

    // Called after every raw read (progress), with its context.
    using ReadObserver = void (*)(void* aContext);

    // aData null: no data stream (a header read succeeds, every byte read
    // fails).
    void Load(const uint8_t* aData, size_t aSize);
    void SetReadObserver(ReadObserver aObserver, void* aContext);

    bool IsPresent() const { return mPresent; }
    size_t Size() const { return mBytes.size(); }
    // Raw bytes read since the last ResetCounters (rewinds included).
    uint64_t BytesRead() const { return mBytesRead; }
    void ResetCounters();

    // Reads the header from the current position.
    HeaderResult ReadHeader();
    // Rewinds to the start, forgets the datasets left part-way and reads the
    // header again.
    HeaderResult Reset();

    // Starts a transfer of aBits bits: its first byte opens a new frame when
    // the dataset it reads is compressed.
    void BeginTransfer(uint64_t aBits);
    // The next data byte of the transfer; false on any failure.
    bool ReadByte(uint8_t aId, uint8_t& aByte);
    // The next aCount data bytes of the transfer (ReadByte aCount times, in
    // one copy when the stream is a single plain dataset).
    bool ReadBytes(uint8_t aId, uint8_t* aBytes, size_t aCount);

    // Test seams.
    uint8_t GetMode() const { return mMode; }
    uint16_t GetChecksum() const { return mChecksum; }

private:
    struct Row
    {
        uint8_t mId = 0;
        uint32_t mSize = 0;
        uint8_t mCompressed = 0;
        uint32_t mStart = 0;
    };
    struct Partial
    {
        uint8_t mId = 0;
        uint32_t mConsumed = 0;
        // Where the raw stream stood after the consumed bytes.
        size_t mResumeAt = 0;
    };

    bool ReadRaw(uint8_t& aByte);
    bool SkipRaw(size_t aCount);
    bool ReadVarint(uint32_t& aValue, bool& aMalformed);
    bool SelectDataset(uint8_t aId);
    bool ReadDecoded(uint8_t& aByte);
    // ReadDecoded aCount times for a compressed single dataset.
    bool DecodeBulk(uint8_t* aBytes, size_t aCount);
    bool RecordPartial();
    void RemovePartial(uint8_t aId);

    std::vector<uint8_t> mBytes;
    bool mPresent = false;
    size_t mPosition = 0;
    uint64_t mBytesRead = 0;
    uint16_t mChecksum = 0;
    ReadObserver mObserver = nullptr;
    void* mObserverContext = nullptr;

    uint8_t mMode = 1;
    uint8_t mCompressed = 0;
    std::array<Row, MAX_DATASETS> mRows{};
    size_t mRowCount = 0;
    int mCurrentRow = -1;
    bool mSwitchPending = true;
    uint32_t mConsumed = 0;
    std::array<Partial, MAX_PARTIAL_DATASETS> mPartials{};
    size_t mPartialCount = 0;

    // Compressed frame of the current transfer.
    bool mFrameStartPending = false;
    uint8_t mFrameMode = 0;
    uint64_t mFrameLength = 0;
    uint64_t mFrameProduced = 0;
    uint32_t mRunLeft = 0;
};

} // namespace KestroConnection

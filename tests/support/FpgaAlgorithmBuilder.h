#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace KestroTest {

// Builds FPGA programming algorithm streams and their data streams from
// named parts, so that tests state what a program does instead of hex.
//
// Algorithm: a header (comments, device id, version, bounded values, the
// parameter byte, the 0xA9 pair and the checksum over every byte before the
// checksum marker), then opcodes and transfer-block sub-opcodes appended in
// order. Repeat and Retry wrap a body built by a callback between their
// markers.
//
// Data: a single dataset (compressed or not) or a dataset table whose start
// positions are computed; compressed frames from plain bytes.
class FpgaAlgorithmBuilder
{
public:
    struct HeaderSpec
    {
        std::vector<std::string> mComments;
        uint32_t mDeviceId = 0x0A1B2C3D;
        std::array<uint8_t, 3> mVersion{4, 0, 0};
        uint8_t mA4 = 100;
        uint8_t mA5 = 2;
        uint8_t mA6 = 16;
        uint8_t mParameter = 0;
        uint8_t mA9Marker = 0xA9;
        uint8_t mA9Value = 0;
        // Replaces the computed checksum bytes.
        std::optional<std::array<uint8_t, 2>> mChecksum;
        // Replaces a marker byte at an index of the header (before the
        // checksum), e.g. to test a wrong marker.
        std::optional<std::pair<size_t, uint8_t>> mPatch;
        // Cuts the header after this many bytes.
        std::optional<size_t> mTruncate;
    };

    FpgaAlgorithmBuilder& Header();
    FpgaAlgorithmBuilder& Header(const HeaderSpec& aSpec);
    FpgaAlgorithmBuilder& Raw(const std::vector<uint8_t>& aBytes);
    FpgaAlgorithmBuilder& Comment(const std::string& aText);

    // Opcodes of the interpreter.
    FpgaAlgorithmBuilder& BeginTransaction();          // 0x10
    FpgaAlgorithmBuilder& Nop();                       // 0x14
    FpgaAlgorithmBuilder& EndTransaction();            // 0x1F (outside a block: flush)
    FpgaAlgorithmBuilder& ResetData();                 // 0x26
    FpgaAlgorithmBuilder& Wait(uint64_t aMilliseconds); // 0x40 n
    FpgaAlgorithmBuilder& Exit();                      // 0x61
    FpgaAlgorithmBuilder& Repeat(uint64_t aCount, const std::function<void(FpgaAlgorithmBuilder&)>& aBody);
    FpgaAlgorithmBuilder& Retry(uint64_t aCount, const std::function<void(FpgaAlgorithmBuilder&)>& aBody);

    // Sub-opcodes of a transfer block (a block starts with Send* or Receive).
    FpgaAlgorithmBuilder& SendBytes(uint64_t aBits, const std::vector<uint8_t>& aBytes); // 0x12 n 0x22 bytes
    FpgaAlgorithmBuilder& SendData(uint64_t aBits);                                     // 0x12 n 0x27
    FpgaAlgorithmBuilder& Receive(uint64_t aBits);                                      // 0x13 n
    FpgaAlgorithmBuilder& Mask(const std::vector<uint8_t>& aMask);                      // 0x21 bytes
    FpgaAlgorithmBuilder& Compare(const std::vector<uint8_t>& aExpected);               // 0x22 bytes
    FpgaAlgorithmBuilder& SendBuffer();                                                 // 0x22
    FpgaAlgorithmBuilder& Data4();                                                      // 0x25
    FpgaAlgorithmBuilder& Data27();                                                     // 0x27
    FpgaAlgorithmBuilder& EndBlock();                                                   // 0x1F

    const std::vector<uint8_t>& Bytes() const { return mBytes; }

    // ---- Data streams ----------------------------------------------------------
    static std::vector<uint8_t> Varint(uint64_t aValue);
    // A varint of exactly aGroups bytes (continuation bits on all but the last).
    static std::vector<uint8_t> LongVarint(uint64_t aValue, size_t aGroups);
    // Header byte 0 or 1 and the bytes as they stand (already framed when
    // compressed). With a comment first when aComment.
    static std::vector<uint8_t> SingleData(bool aCompressed, const std::vector<uint8_t>& aBytes,
                                           bool aComment = false);
    // One frame: the mode byte and the plain bytes encoded with runs of the
    // mode's fill byte (mode 0: as they stand).
    static std::vector<uint8_t> Frame(uint8_t aMode, const std::vector<uint8_t>& aPlain);
    // Frames of aFrameBytes plain bytes each (the last may be shorter), in
    // run mode 1 (0xFF runs).
    static std::vector<uint8_t> Frames(const std::vector<uint8_t>& aPlain, size_t aFrameBytes);

    struct Dataset
    {
        uint8_t mId = 0;
        // Bytes as stored (framed when compressed).
        std::vector<uint8_t> mStored;
        // Decoded size in bytes (the table's size column).
        uint32_t mSize = 0;
        uint8_t mCompressed = 0;
    };
    // 0xAA, the rows with computed start positions, then every dataset as
    // two prefix bytes, its bytes and four trailer bytes, in order.
    static std::vector<uint8_t> DatasetTable(const std::vector<Dataset>& aDatasets);

private:
    FpgaAlgorithmBuilder& Byte(uint8_t aByte);
    FpgaAlgorithmBuilder& Block(uint8_t aOpen, uint8_t aClose, uint64_t aCount,
                                const std::function<void(FpgaAlgorithmBuilder&)>& aBody);

    std::vector<uint8_t> mBytes;
};

} // namespace KestroTest

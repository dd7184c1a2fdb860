#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Intel HEX files and text buffers read into a 64 KB memory image, and the
// record parser used by memory programming.
namespace KestroConnection {

// A 64 KB memory image (131078 bytes, no padding).
struct TxIntelHexImage
{
    uint16_t mLowestAddress = 0xFFFF; // lowest address written
    uint16_t mHighestAddress = 0;     // highest address written
    uint16_t mByteCount = 0;          // sum of the data record lengths, modulo 65536
    uint8_t mData[65536] = {};        // zero where nothing was written
    uint8_t mWriteCounts[65536] = {}; // records that wrote each address, modulo 256
};
static_assert(sizeof(TxIntelHexImage) == 131078, "The image is one block of 131078 bytes");

// One record line: ':' count(2) address(4) type(2) data(2 per byte) checksum(2).
struct TxIntelHexRecord
{
    uint8_t mByteCount = 0;
    uint16_t mAddress = 0;
    uint8_t mRecordType = 0;
    uint8_t mData[255] = {};
    uint8_t mChecksum = 0;
};

// Reads a HEX file; a line that is not a valid record throws
// std::ios_base::failure "File <path> not found.", and so does a file that
// does not open. Data up to an end-of-file record, or to the end of the text
// when there is none, lands in the image.
std::unique_ptr<TxIntelHexImage> TxReadIntelHexFile(const std::string& aPath);
// The same from HEX text in memory; an invalid line throws
// std::ios_base::failure "Buffer not valid.".
std::unique_ptr<TxIntelHexImage> TxReadIntelHexBuffer(const uint8_t* aText, int aLength);

// Parses one record line (a zero-terminated text; anything after the
// checksum is ignored). 0 for a valid record, -1 otherwise.
int TxParseIntelHexRecord(const char* aLine, TxIntelHexRecord& aRecord);

// Swaps the two bytes of every 16-bit word from the lowest to the highest
// address; -1 (and nothing swapped) when that range holds an odd number of
// bytes, else 0.
int TxSwapIntelHexImageBytes(TxIntelHexImage& aImage);

} // namespace KestroConnection

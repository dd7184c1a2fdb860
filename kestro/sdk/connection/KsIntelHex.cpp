/*
 * Parses Intel HEX text into a TxIntelHexImage. ReadIntelHex splits the text at newlines, and
 * TxParseIntelHexRecord decodes and checksums each line. StoreDataRecord copies the data bytes of
 * type 0 records to their 16-bit addresses, counting writes per address and tracking the lowest
 * and highest address written. Reading stops at the first end record (type 1) or at the end of the
 * text; other record types are checked but not stored. The file and buffer readers wrap this with
 * their own error texts, and TxSwapIntelHexImageBytes swaps byte pairs across the written range.
 */
#include "connection/KsIntelHex.h"

#include "connection/KsFileBytes.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ios>
#include <stdexcept>
#include <utility>
#include <vector>

namespace KestroConnection {

namespace {

// Lines longer than this cannot be records (the longest is 521 characters).
constexpr size_t sMaxLineLength = 1023;

// Only RESULT_INVALID is an error to the callers; text that ends without an end record is accepted
// like text that has one.
enum ReadResult
{
    RESULT_END_RECORD = 0,
    RESULT_EXHAUSTED = 1,
    RESULT_INVALID = -2,
};

int HexDigit(char aChar)
{
    if (aChar >= '0' && aChar <= '9') {
        return aChar - '0';
    }
    if (aChar >= 'a' && aChar <= 'f') {
        return aChar - 'a' + 10;
    }
    if (aChar >= 'A' && aChar <= 'F') {
        return aChar - 'A' + 10;
    }
    return -1;
}

// Two hexadecimal digits at aText; false when either is not one.
bool HexByte(const char* aText, uint8_t& aValue)
{
    const int high = HexDigit(aText[0]);
    const int low = HexDigit(aText[1]);
    if (high < 0 || low < 0) {
        return false;
    }
    // Example: "A5" gives 10 << 4 | 5 = 0xA5.
    aValue = static_cast<uint8_t>((high << 4) | low);
    return true;
}

void StoreDataRecord(TxIntelHexImage& aImage, const TxIntelHexRecord& aRecord)
{
    for (uint32_t i = 0; i < aRecord.mByteCount; ++i) {
        // 16-bit addresses: past 0xFFFF the image wraps to 0.
        const uint16_t address = static_cast<uint16_t>(aRecord.mAddress + i);
        aImage.mData[address] = aRecord.mData[i];
        ++aImage.mWriteCounts[address];
        if (address < aImage.mLowestAddress) {
            aImage.mLowestAddress = address;
        }
        if (address > aImage.mHighestAddress) {
            aImage.mHighestAddress = address;
        }
    }
    // mByteCount is 16 bits and wraps like the addresses; it counts every byte stored, overlaps
    // included.
    aImage.mByteCount = static_cast<uint16_t>(aImage.mByteCount + aRecord.mByteCount);
}

// Walks the text line by line into the image.
int ReadIntelHex(const char* aText, size_t aLength, TxIntelHexImage& aImage)
{
    // Lowest starts at 0xFFFF and highest at 0, so the first stored byte sets both; an image with
    // no data keeps highest below lowest.
    aImage.mLowestAddress = 0xFFFF;
    aImage.mHighestAddress = 0;
    aImage.mByteCount = 0;

    size_t position = 0;
    TxIntelHexRecord record;
    while (position < aLength) {
        const void* newline = std::memchr(aText + position, '\n', aLength - position);
        const size_t end = newline ? static_cast<size_t>(static_cast<const char*>(newline) - aText) : aLength;
        if (end - position > sMaxLineLength) {
            return RESULT_INVALID;
        }
        const std::string line(aText + position, end - position);
        // This steps past the newline. A final newline makes position equal aLength and ends the
        // loop, but an empty line in the middle fails because it lacks ':'.
        position = end + 1;

        // A CR before the newline stays in the line, but the parser reads only the characters that
        // the byte count needs, so CRLF text is accepted.
        if (TxParseIntelHexRecord(line.c_str(), record) != 0) {
            return RESULT_INVALID;
        }
        if (record.mRecordType == 1) {
            return RESULT_END_RECORD;
        }
        if (record.mRecordType == 0 && record.mByteCount > 0) {
            StoreDataRecord(aImage, record);
        }
    }
    return RESULT_EXHAUSTED;
}

} // namespace

int TxParseIntelHexRecord(const char* aLine, TxIntelHexRecord& aRecord)
{
    if (aLine == nullptr || aLine[0] != ':') {
        return -1;
    }
    const size_t length = std::strlen(aLine);
    // The shortest record is 11 characters: ':' plus the count, address, type and checksum fields.
    if (length <= 10) {
        return -1;
    }
    uint8_t count = 0;
    // A count of n needs 11 + 2n characters; anything after the checksum is ignored.
    if (!HexByte(aLine + 1, count) || length < 11 + 2 * static_cast<size_t>(count)) {
        return -1;
    }
    uint8_t addressHigh = 0;
    uint8_t addressLow = 0;
    uint8_t type = 0;
    if (!HexByte(aLine + 3, addressHigh) || !HexByte(aLine + 5, addressLow) || !HexByte(aLine + 7, type)) {
        return -1;
    }
    uint8_t sum = static_cast<uint8_t>(count + addressHigh + addressLow + type);
    for (size_t i = 0; i < count; ++i) {
        // Data bytes are written into aRecord as they are decoded, so a record that fails later
        // may leave some bytes changed while the other fields keep their old values.
        if (!HexByte(aLine + 9 + 2 * i, aRecord.mData[i])) {
            return -1;
        }
        sum = static_cast<uint8_t>(sum + aRecord.mData[i]);
    }
    uint8_t checksum = 0;
    if (!HexByte(aLine + 9 + 2 * static_cast<size_t>(count), checksum)) {
        return -1;
    }
    aRecord.mByteCount = count;
    aRecord.mAddress = static_cast<uint16_t>((addressHigh << 8) | addressLow);
    aRecord.mRecordType = type;
    aRecord.mChecksum = checksum;
    // A record is valid when all its bytes plus the checksum add to 0 modulo 256. For
    // ":00000001FF": 0+0+0+1 = 1, and 1 + 0xFF = 0x100, whose low byte is 0.
    return static_cast<uint8_t>(sum + checksum) == 0 ? 0 : -1;
}

std::unique_ptr<TxIntelHexImage> TxReadIntelHexFile(const std::string& aPath)
{
    const std::string notFound = "File " + aPath + " not found.";
    std::error_code error;
    // A missing, unreadable or non-regular path, a read error and invalid content all raise the
    // same "not found" failure.
    std::ifstream probe(aPath);
    if (!std::filesystem::is_regular_file(aPath, error) || !probe.is_open()) {
        throw std::ios_base::failure(notFound);
    }
    probe.close();
    std::vector<uint8_t> text;
    try {
        text = TxReadFileBytes(aPath);
    } catch (const std::exception&) {
        throw std::ios_base::failure(notFound);
    }
    auto image = std::make_unique<TxIntelHexImage>();
    if (ReadIntelHex(reinterpret_cast<const char*>(text.data()), text.size(), *image) == RESULT_INVALID) {
        throw std::ios_base::failure(notFound);
    }
    return image;
}

std::unique_ptr<TxIntelHexImage> TxReadIntelHexBuffer(const uint8_t* aText, int aLength)
{
    // A null pointer is allowed only with length 0, which yields an empty image.
    if (aLength < 0 || (aText == nullptr && aLength > 0)) {
        throw std::invalid_argument("Invalid Intel HEX buffer.");
    }
    auto image = std::make_unique<TxIntelHexImage>();
    if (ReadIntelHex(reinterpret_cast<const char*>(aText), static_cast<size_t>(aLength), *image) == RESULT_INVALID) {
        throw std::ios_base::failure("Buffer not valid.");
    }
    return image;
}

int TxSwapIntelHexImageBytes(TxIntelHexImage& aImage)
{
    // Example: lowest 0x10 and highest 0x13 give a span of 4, swapping 0x10/0x11 and 0x12/0x13.
    // One byte at 0x05 gives a span of 1 and returns -1. An empty image has highest 0 below lowest
    // 0xFFFF, so its span is negative.
    const int32_t span = static_cast<int32_t>(aImage.mHighestAddress) - static_cast<int32_t>(aImage.mLowestAddress) + 1;
    if (span <= 0) {
        return 0; // nothing was written
    }
    if (span % 2 != 0) {
        return -1;
    }
    for (uint32_t address = aImage.mLowestAddress; address < aImage.mLowestAddress + static_cast<uint32_t>(span);
         address += 2) {
        std::swap(aImage.mData[address], aImage.mData[address + 1]);
    }
    return 0;
}

} // namespace KestroConnection

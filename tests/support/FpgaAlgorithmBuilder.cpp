/*
 * Chained calls append algorithm bytes to mBytes, and each returns the builder; the static helpers
 * build data-stream vectors and never touch builder state. Header builds its own vector, sums it
 * into a 16-bit checksum and only then passes it to Raw, so a patch applies before the sum and a
 * truncation applies after it. Block builds its body in a fresh builder and copies those bytes
 * between the open marker with its count and the close marker, so nested Repeat and Retry calls
 * nest their markers. Every count, bit length and wait is written through Varint.
 */
#include "FpgaAlgorithmBuilder.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace KestroTest {

FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::Byte(uint8_t aByte)
{
    mBytes.push_back(aByte);
    return *this;
}

FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::Raw(const std::vector<uint8_t>& aBytes)
{
    mBytes.insert(mBytes.end(), aBytes.begin(), aBytes.end());
    return *this;
}

FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::Comment(const std::string& aText)
{
    Byte(0xA0);
    for (char c : aText) {
        // A text byte equal to 0xA1 would be taken as the comment's end marker, so it is refused
        // instead of written.
        if (static_cast<uint8_t>(c) == 0xA1) {
            throw std::invalid_argument("comment holds its end marker");
        }
        Byte(static_cast<uint8_t>(c));
    }
    return Byte(0xA1);
}

FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::Header()
{
    return Header(HeaderSpec{});
}

FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::Header(const HeaderSpec& aSpec)
{
    std::vector<uint8_t> header;
    for (const std::string& comment : aSpec.mComments) {
        header.push_back(0xA0);
        header.insert(header.end(), comment.begin(), comment.end());
        header.push_back(0xA1);
    }
    header.push_back(0xA2);
    // The device id is written big-endian with shifts of 24, 16, 8 and 0, so the default
    // 0x0A1B2C3D gives 0A 1B 2C 3D.
    for (int i = 0; i < 4; ++i) {
        header.push_back(static_cast<uint8_t>(aSpec.mDeviceId >> (24 - 8 * i)));
    }
    header.push_back(0xA3);
    header.insert(header.end(), aSpec.mVersion.begin(), aSpec.mVersion.end());
    header.insert(header.end(), {0xA4, aSpec.mA4, 0xA5, aSpec.mA5, 0xA6, aSpec.mA6, 0xA7, aSpec.mParameter});
    header.insert(header.end(), {aSpec.mA9Marker, aSpec.mA9Value});
    // The patch lands before the sum, so a wrong marker still gets a matching checksum; at()
    // throws std::out_of_range for an index past the header built so far.
    if (aSpec.mPatch) {
        header.at(aSpec.mPatch->first) = aSpec.mPatch->second;
    }
    // The sum wraps modulo 65536 over every byte before 0xA8, and it is written high byte first;
    // for example, bytes A2 0A sum to 0x00AC and give 00 AC.
    uint16_t sum = 0;
    for (uint8_t byte : header) {
        sum = static_cast<uint16_t>(sum + byte);
    }
    // When mChecksum is set it replaces the computed bytes, so a test can supply a wrong checksum.
    const std::array<uint8_t, 2> checksum =
        aSpec.mChecksum.value_or(std::array<uint8_t, 2>{static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)});
    header.insert(header.end(), {0xA8, checksum[0], checksum[1], 0x60});
    // The cut comes after 0xA8, the checksum and 0x60 have been added, so any length within the
    // full header works; a length at or past its size leaves it whole.
    if (aSpec.mTruncate && *aSpec.mTruncate < header.size()) {
        header.resize(*aSpec.mTruncate);
    }
    return Raw(header);
}

// Each opcode is one byte; EndTransaction and EndBlock both write 0x1F.
FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::BeginTransaction() { return Byte(0x10); }
FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::Nop() { return Byte(0x14); }
FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::EndTransaction() { return Byte(0x1F); }
FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::ResetData() { return Byte(0x26); }
FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::Exit() { return Byte(0x61); }

FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::Wait(uint64_t aMilliseconds)
{
    Byte(0x40);
    return Raw(Varint(aMilliseconds));
}

FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::Block(uint8_t aOpen, uint8_t aClose, uint64_t aCount,
                                                  const std::function<void(FpgaAlgorithmBuilder&)>& aBody)
{
    Byte(aOpen);
    Raw(Varint(aCount));
    // The callback fills a separate builder, so its bytes can be placed after the count and before
    // the close marker.
    FpgaAlgorithmBuilder body;
    aBody(body);
    Raw(body.Bytes());
    return Byte(aClose);
}

FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::Repeat(uint64_t aCount,
                                                   const std::function<void(FpgaAlgorithmBuilder&)>& aBody)
{
    return Block(0x41, 0x42, aCount, aBody);
}

FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::Retry(uint64_t aCount,
                                                  const std::function<void(FpgaAlgorithmBuilder&)>& aBody)
{
    return Block(0x43, 0x44, aCount, aBody);
}

FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::SendBytes(uint64_t aBits, const std::vector<uint8_t>& aBytes)
{
    // Literal send data reuses 0x22, the same byte that Compare and SendBuffer write.
    Byte(0x12);
    Raw(Varint(aBits));
    Byte(0x22);
    return Raw(aBytes);
}

FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::SendData(uint64_t aBits)
{
    Byte(0x12);
    Raw(Varint(aBits));
    return Byte(0x27);
}

FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::Receive(uint64_t aBits)
{
    Byte(0x13);
    return Raw(Varint(aBits));
}

FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::Mask(const std::vector<uint8_t>& aMask)
{
    Byte(0x21);
    return Raw(aMask);
}

FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::Compare(const std::vector<uint8_t>& aExpected)
{
    Byte(0x22);
    return Raw(aExpected);
}

FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::SendBuffer() { return Byte(0x22); }
FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::Data4() { return Byte(0x25); }
FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::Data27() { return Byte(0x27); }
FpgaAlgorithmBuilder& FpgaAlgorithmBuilder::EndBlock() { return Byte(0x1F); }

// ---- Data streams ------------------------------------------------------------------

std::vector<uint8_t> FpgaAlgorithmBuilder::Varint(uint64_t aValue)
{
    // The value is split into 7-bit groups, lowest first, with the high bit set while more groups
    // follow; 300 gives AC 02 (0x2C | 0x80, then 2). The do loop writes a single 00 for zero.
    std::vector<uint8_t> bytes;
    do {
        uint8_t group = static_cast<uint8_t>(aValue & 0x7F);
        aValue >>= 7;
        if (aValue != 0) {
            group |= 0x80;
        }
        bytes.push_back(group);
    } while (aValue != 0);
    return bytes;
}

// Always writes exactly aGroups groups, so a small value can be padded (1 in 3 groups gives 81 80
// 00), bits above 7*aGroups are dropped, and zero groups give an empty vector.
std::vector<uint8_t> FpgaAlgorithmBuilder::LongVarint(uint64_t aValue, size_t aGroups)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < aGroups; ++i) {
        uint8_t group = static_cast<uint8_t>(aValue & 0x7F);
        aValue >>= 7;
        if (i + 1 < aGroups) {
            group |= 0x80;
        }
        bytes.push_back(group);
    }
    return bytes;
}

std::vector<uint8_t> FpgaAlgorithmBuilder::SingleData(bool aCompressed, const std::vector<uint8_t>& aBytes,
                                                      bool aComment)
{
    // Sized once and filled in place (GCC 12 sees false overflows in a
    // vector grown by inserts after a small start).
    static constexpr uint8_t comment[] = {0xA0, 'i', 'm', 'g', 0xA1};
    // The size counts the optional comment, the one compression byte and the payload, so the
    // copies below fill the vector exactly.
    std::vector<uint8_t> stream((aComment ? sizeof(comment) : 0) + 1 + aBytes.size());
    auto out = stream.begin();
    if (aComment) {
        out = std::copy(std::begin(comment), std::end(comment), out);
    }
    *out++ = aCompressed ? 1 : 0;
    std::copy(aBytes.begin(), aBytes.end(), out);
    return stream;
}

std::vector<uint8_t> FpgaAlgorithmBuilder::Frame(uint8_t aMode, const std::vector<uint8_t>& aPlain)
{
    // Mode 0 writes the mode byte and then the bytes unchanged.
    if (aMode == 0) {
        std::vector<uint8_t> plain(1 + aPlain.size());
        plain[0] = aMode;
        std::copy(aPlain.begin(), aPlain.end(), plain.begin() + 1);
        return plain;
    }
    std::vector<uint8_t> frame{aMode};
    // Mode 1 encodes runs of 0xFF, and any other nonzero mode encodes runs of 0x00.
    const uint8_t fill = aMode == 1 ? 0xFF : 0x00;
    for (size_t i = 0; i < aPlain.size();) {
        if (aPlain[i] != fill) {
            frame.push_back(aPlain[i++]);
            continue;
        }
        // A run becomes the fill byte and a count capped at 255, so 300 bytes of 0xFF in mode 1
        // give FF FF FF 2D (255, then 45); a non-fill byte is copied as it stands.
        size_t run = 0;
        while (i < aPlain.size() && aPlain[i] == fill && run < 255) {
            ++run;
            ++i;
        }
        frame.push_back(fill);
        frame.push_back(static_cast<uint8_t>(run));
    }
    return frame;
}

std::vector<uint8_t> FpgaAlgorithmBuilder::Frames(const std::vector<uint8_t>& aPlain, size_t aFrameBytes)
{
    std::vector<uint8_t> stream;
    // Each chunk of aFrameBytes becomes its own mode-1 frame, so 10 bytes at 4 per frame give
    // frames of 4, 4 and 2 plain bytes; empty input gives an empty stream.
    for (size_t i = 0; i < aPlain.size(); i += aFrameBytes) {
        const size_t end = std::min(aPlain.size(), i + aFrameBytes);
        const std::vector<uint8_t> frame =
            Frame(1, std::vector<uint8_t>(aPlain.begin() + static_cast<std::ptrdiff_t>(i),
                                          aPlain.begin() + static_cast<std::ptrdiff_t>(end)));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

std::vector<uint8_t> FpgaAlgorithmBuilder::DatasetTable(const std::vector<Dataset>& aDatasets)
{
    std::vector<uint8_t> table{0xAA, static_cast<uint8_t>(aDatasets.size())};
    // A first pass sizes the whole row area, because every start position points past it; each row
    // is 0xAB, the id, the varint size, the compressed flag and four start bytes.
    size_t headerSize = table.size();
    for (const Dataset& dataset : aDatasets) {
        headerSize += 2 + Varint(dataset.mSize).size() + 1 + 4;
    }
    // Each dataset after the rows takes 2 prefix bytes, its stored bytes and 4 trailer bytes. With
    // one dataset of size 10 and 3 stored bytes, the header is 2 + 2 + 1 + 1 + 4 = 10, so its
    // start is 10 and a next one would start at 19.
    size_t start = headerSize;
    for (const Dataset& dataset : aDatasets) {
        table.push_back(0xAB);
        table.push_back(dataset.mId);
        const std::vector<uint8_t> size = Varint(dataset.mSize);
        table.insert(table.end(), size.begin(), size.end());
        table.push_back(dataset.mCompressed);
        // The start is counted from the 0xAA byte and written big-endian in four bytes.
        for (int i = 0; i < 4; ++i) {
            table.push_back(static_cast<uint8_t>(start >> (24 - 8 * i)));
        }
        start += 2 + dataset.mStored.size() + 4;
    }
    for (const Dataset& dataset : aDatasets) {
        table.insert(table.end(), {0x5A, dataset.mId});
        table.insert(table.end(), dataset.mStored.begin(), dataset.mStored.end());
        table.insert(table.end(), {0xC0, 0xC1, 0xC2, 0xC3});
    }
    return table;
}

} // namespace KestroTest

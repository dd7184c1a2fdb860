#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace KestroTest {

// Builds the bytes of a typed binary document (.txl) by hand, from the
// format alone: the 8-byte document header (signature, version), then
// 16-byte headers (id, unit size, count, flags, little-endian) with any
// values, and raw bytes anywhere, so that malformed files can be built as
// easily as valid ones.
//
// Open/Close build a section: Close writes the content length into the
// section's unit-size word (unless the size was given to Open) and, with
// aFinal, sets the last-section flag.
class TxlBytes
{
public:
    static constexpr uint32_t FLAG_SECTION = 1;
    static constexpr uint32_t FLAG_FINAL = 2;

    explicit TxlBytes(uint32_t aSignature, uint32_t aVersion = 5);

    // A raw 16-byte header.
    TxlBytes& Header(uint32_t aId, uint32_t aUnitSize, uint32_t aCount, uint32_t aFlags);
    // A section header (count 1, section flag) whose size Close fills in.
    TxlBytes& Open(uint32_t aId);
    TxlBytes& Close(bool aFinal = false);
    // A section with a fixed header: nothing patched at Close.
    TxlBytes& OpenRaw(uint32_t aId, uint32_t aUnitSize, uint32_t aCount, uint32_t aFlags);

    // An element of aCount values of aUnitSize bytes taken from aValues.
    TxlBytes& Element(uint32_t aId, uint32_t aUnitSize, uint32_t aCount, const void* aValues);
    template <typename T>
    TxlBytes& Value(uint32_t aId, T aValue)
    {
        return Element(aId, sizeof(T), 1, &aValue);
    }
    template <typename T>
    TxlBytes& Values(uint32_t aId, const std::vector<T>& aValues)
    {
        return Element(aId, sizeof(T), static_cast<uint32_t>(aValues.size()), aValues.data());
    }
    TxlBytes& Raw(const std::vector<uint8_t>& aBytes);

    const std::vector<uint8_t>& Bytes() const { return mBytes; }
    // The first aLength bytes.
    std::vector<uint8_t> Truncated(size_t aLength) const;
    void WriteTo(const std::string& aPath) const;
    static void WriteBytes(const std::string& aPath, const std::vector<uint8_t>& aBytes);

private:
    struct OpenSection
    {
        size_t mOffset;
        bool mPatchSize;
    };
    void PutU32(uint32_t aValue);
    void PatchU32(size_t aOffset, uint32_t aValue);

    std::vector<uint8_t> mBytes;
    std::vector<OpenSection> mOpen;
};

} // namespace KestroTest

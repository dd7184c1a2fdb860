/*
 * Assembles .txl bytes in one growing buffer. The constructor writes the signature and version.
 * Header and Element append 16-byte headers and their values. Open and OpenRaw push the offset of
 * their header onto a stack that Close pops, so sections nest and close in reverse order. Close
 * patches the header in place, so content can be appended before its size is known.
 */
#include "TxlBytes.h"

#include <fstream>
#include <stdexcept>

namespace KestroTest {

TxlBytes::TxlBytes(uint32_t aSignature, uint32_t aVersion)
{
    PutU32(aSignature);
    PutU32(aVersion);
}

void TxlBytes::PutU32(uint32_t aValue)
{
    for (int byte = 0; byte < 4; ++byte) {
        mBytes.push_back(static_cast<uint8_t>(aValue >> (8 * byte)));
    }
}

void TxlBytes::PatchU32(size_t aOffset, uint32_t aValue)
{
    for (int byte = 0; byte < 4; ++byte) {
        mBytes[aOffset + byte] = static_cast<uint8_t>(aValue >> (8 * byte));
    }
}

TxlBytes& TxlBytes::Header(uint32_t aId, uint32_t aUnitSize, uint32_t aCount, uint32_t aFlags)
{
    PutU32(aId);
    PutU32(aUnitSize);
    PutU32(aCount);
    PutU32(aFlags);
    return *this;
}

TxlBytes& TxlBytes::Open(uint32_t aId)
{
    // The offset is taken before the header is written, so it points at the id word. The unit size
    // sits at +4, the count at +8 and the flags at +12.
    mOpen.push_back({mBytes.size(), true});
    return Header(aId, 0, 1, FLAG_SECTION);
}

TxlBytes& TxlBytes::OpenRaw(uint32_t aId, uint32_t aUnitSize, uint32_t aCount, uint32_t aFlags)
{
    mOpen.push_back({mBytes.size(), false});
    return Header(aId, aUnitSize, aCount, aFlags);
}

TxlBytes& TxlBytes::Close(bool aFinal)
{
    if (mOpen.empty()) {
        // Closing without a matching Open is a usage error, not a malformed document.
        throw std::logic_error("TxlBytes: no open section");
    }
    const OpenSection section = mOpen.back();
    mOpen.pop_back();
    if (section.mPatchSize) {
        // The content length leaves out the section's own 16-byte header. For a section at offset
        // 8 holding one Value<uint32_t> (20 bytes), the buffer ends at 44, so the size is 44 - 8 -
        // 16 = 20.
        PatchU32(section.mOffset + 4, static_cast<uint32_t>(mBytes.size() - section.mOffset - 16));
    }
    if (aFinal) {
        const size_t flags = section.mOffset + 12;
        // The flags already written are kept and FLAG_FINAL is ORed in. A section opened with flag
        // 1 becomes 3.
        const uint32_t value = mBytes[flags] | (mBytes[flags + 1] << 8) | (mBytes[flags + 2] << 16) |
                               (uint32_t{mBytes[flags + 3]} << 24);
        PatchU32(flags, value | FLAG_FINAL);
    }
    return *this;
}

TxlBytes& TxlBytes::Element(uint32_t aId, uint32_t aUnitSize, uint32_t aCount, const void* aValues)
{
    Header(aId, aUnitSize, aCount, 0);
    const auto* bytes = static_cast<const uint8_t*>(aValues);
    // The size is computed in size_t. A zero count or zero unit size appends nothing.
    mBytes.insert(mBytes.end(), bytes, bytes + size_t{aUnitSize} * aCount);
    return *this;
}

TxlBytes& TxlBytes::Raw(const std::vector<uint8_t>& aBytes)
{
    mBytes.insert(mBytes.end(), aBytes.begin(), aBytes.end());
    return *this;
}

std::vector<uint8_t> TxlBytes::Truncated(size_t aLength) const
{
    // An aLength past the end returns a copy of the whole buffer.
    return std::vector<uint8_t>(mBytes.begin(), mBytes.begin() + std::min(aLength, mBytes.size()));
}

void TxlBytes::WriteTo(const std::string& aPath) const
{
    WriteBytes(aPath, mBytes);
}

void TxlBytes::WriteBytes(const std::string& aPath, const std::vector<uint8_t>& aBytes)
{
    std::ofstream file(aPath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
    // The stream state is checked after writing, so a failure to open and a failure to write both
    // throw. trunc replaces any existing file.
    if (!file) {
        throw std::runtime_error("TxlBytes: cannot write " + aPath);
    }
}

} // namespace KestroTest

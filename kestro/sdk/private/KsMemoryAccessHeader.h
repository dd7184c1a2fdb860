#pragma once

#include <cstddef>
#include <cstdint>

namespace KestroDevice {

// The 16-byte payload of element 0x1035 that carries one memory access in
// the request/answer protocol's memory read (0x700E) and write (0x700F)
// requests. Little-endian: address (8 bytes), size in bytes (4), memory type
// (1), end flag (1), segment (2).
struct KsMemoryAccessHeader
{
    static constexpr size_t sSize = 16;
    static constexpr uint16_t sElementId = 0x1035;
    static constexpr uint16_t sReadRequest = 0x700E;
    static constexpr uint16_t sWriteRequest = 0x700F;

    uint64_t mAddress = 0;
    uint32_t mSize = 0;
    uint8_t mMemoryType = 0;
    uint8_t mEndFlag = 0;
    uint16_t mSegment = 0;

    // Writes the 16 bytes to aOut.
    void Encode(uint8_t* aOut) const;
    // Reads the first 16 bytes of aData; std::invalid_argument "Memory access
    // header too short." when aLength is below 16.
    static KsMemoryAccessHeader Decode(const uint8_t* aData, size_t aLength);
};

} // namespace KestroDevice

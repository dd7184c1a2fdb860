#pragma once

// Input layout of the engine stream targets: datagrams one after the other,
// each a 2-byte little-endian length (bit 15 set: the stream restarts first)
// and up to that many bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>

namespace KestroFuzz {

// Calls aRestart() before each datagram whose restart bit is set, then
// aHandle(data, length) with a buffer of exactly the datagram's size, so that
// any read past it is caught. Exceptions are what most inputs end in: the
// next datagram is handled on its own.
template <typename Restart, typename Handle>
void ForEachStreamDatagram(const uint8_t* aData, size_t aSize, Restart aRestart, Handle aHandle)
{
    size_t offset = 0;
    while (offset + 2 <= aSize) {
        const uint16_t prefix = static_cast<uint16_t>(aData[offset] | (aData[offset + 1] << 8));
        offset += 2;
        const size_t length = std::min<size_t>(prefix & 0x7FFF, aSize - offset);
        if ((prefix & 0x8000) != 0) {
            aRestart();
        }
        std::unique_ptr<uint8_t[]> datagram(new uint8_t[length > 0 ? length : 1]);
        if (length > 0) {
            std::memcpy(datagram.get(), aData + offset, length);
        }
        try {
            aHandle(datagram.get(), static_cast<uint32_t>(length));
        } catch (const std::exception&) {
        }
        offset += length;
    }
}

} // namespace KestroFuzz

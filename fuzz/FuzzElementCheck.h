#pragma once

// The check the protocol fuzz targets make after every element they read.

#include <cstddef>
#include <cstdint>

namespace KestroFuzz {

// Traps unless the element the protocol just read lies within its receive
// buffer.
template <typename Protocol>
void CheckElementInBuffer(Protocol& aProtocol)
{
    const size_t bytes = static_cast<size_t>(aProtocol.GetElementCount()) * aProtocol.GetElementSize();
    const uint8_t* data = aProtocol.GetElementData();
    if (data < aProtocol.GetReceiveBuffer() ||
        data + bytes > aProtocol.GetReceiveBuffer() + aProtocol.GetBufferSize()) {
        __builtin_trap();
    }
}

} // namespace KestroFuzz

/*
 * Holds a peer's bytes with a read position and hands out what remains, in order, through Take.
 */
#include "ReplayStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace KestroTest {

ReplayStream::ReplayStream(std::vector<uint8_t> aBytes)
    : KsConnection(nullptr, nullptr)
    , mBytes(std::move(aBytes))
{
}

size_t ReplayStream::Take(uint8_t* aDestination, size_t aMax)
{
    // For example, 10 bytes at position 8 with aMax 4 give 2; at the end the count is 0.
    const size_t count = std::min(aMax, mBytes.size() - mPosition);
    if (count > 0) {
        std::memcpy(aDestination, mBytes.data() + mPosition, count);
    }
    mPosition += count;
    return count;
}

} // namespace KestroTest

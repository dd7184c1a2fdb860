/*
 * Keeps a resizable vector of echo records and a count of the valid ones, holding count at or
 * below capacity. Resize clamps the count and SetCount throws std::out_of_range above it. Records
 * exposes every slot for filling, ValidRecords only the first Count, and At checks indices against
 * capacity, not count.
 */
#include "core/EchoBuffer.h"

#include <stdexcept>
#include <string>

namespace KestroConnection {

EchoBuffer::EchoBuffer() = default;

size_t EchoBuffer::Capacity() const
{
    return mEchoes.size();
}

void EchoBuffer::Resize(size_t aCapacity)
{
    mEchoes.resize(aCapacity);
    // Shrinking below the count cuts it down: capacity 8, count 6, Resize(4) gives count 4.
    if (mCount > aCapacity) {
        mCount = static_cast<uint32_t>(aCapacity);
    }
}

uint32_t EchoBuffer::Count() const
{
    return mCount;
}

void EchoBuffer::SetCount(uint32_t aCount)
{
    if (aCount > mEchoes.size()) {
        throw std::out_of_range("Echo count above the number of echo records: " + std::to_string(aCount) +
                                " > " + std::to_string(mEchoes.size()));
    }
    mCount = aCount;
}

std::span<KsEcho> EchoBuffer::Records()
{
    return mEchoes;
}

std::span<const KsEcho> EchoBuffer::Records() const
{
    return mEchoes;
}

std::span<const KsEcho> EchoBuffer::ValidRecords() const
{
    return std::span<const KsEcho>(mEchoes).first(mCount);
}

KsEcho& EchoBuffer::At(size_t aIndex)
{
    return mEchoes.at(aIndex);
}

const KsEcho& EchoBuffer::At(size_t aIndex) const
{
    return mEchoes.at(aIndex);
}

} // namespace KestroConnection

/*
 * Converts engine RTP timestamps to absolute microseconds from a base set by the time extension.
 */
#include "device/KsRtpTimeReference.h"

namespace KestroConnection {

void KsRtpTimeReference::Set(uint32_t aSeconds, uint32_t aNanoseconds, uint32_t aReference)
{
    mBase = static_cast<int64_t>(aSeconds) * 1000000 + static_cast<int64_t>(aNanoseconds / 1000);
    mReference = aReference;
}

int64_t KsRtpTimeReference::ToMicroseconds(uint32_t aTimestamp) const
{
    // For example, reference 0xFFFFFFF0 and timestamp 0x10 give a difference of 0x20, which is 32
    // µs.
    return mBase + static_cast<int64_t>(static_cast<uint32_t>(aTimestamp - mReference));
}

} // namespace KestroConnection

#pragma once

#include <cstdint>

namespace KestroConnection {

// Absolute time of the RTP timestamps of an engine stream. The engine's time
// extension tells the time since 1970-01-01 (seconds and nanoseconds) of
// engine-clock value 0; a stream timestamp t (microseconds on the engine's
// clock) then lies t - reference microseconds after that base.
class KsRtpTimeReference
{
public:
    // Base = seconds x 1,000,000 + nanoseconds / 1000; the reference
    // timestamp is the engine-clock value at that base.
    void Set(uint32_t aSeconds, uint32_t aNanoseconds, uint32_t aReference);
    // Base + (aTimestamp - reference), the difference taken as uint32 so
    // that the engine's 32-bit clock may wrap.
    int64_t ToMicroseconds(uint32_t aTimestamp) const;

    int64_t GetBase() const { return mBase; }
    uint32_t GetReference() const { return mReference; }

private:
    int64_t mBase = 0;
    uint32_t mReference = 0;
};

} // namespace KestroConnection

#pragma once

#include <cstdint>
#include <vector>

namespace KestroConnection {

// The sampled return signal of one channel (segment) for one acquisition.
//
// Samples are stored in 16-bit units: a trace sized for n samples of s bytes
// holds n * (s / 2) units. Two-byte samples are one unit each (signed or
// unsigned as the provider says, KsPrvResultTraces::IsSigned); a four-byte
// sample is two consecutive units in the byte order the writer copied.
struct Trace
{
    static constexpr uint16_t sNoChannel = 0xFFFF;

    // Raw sample storage; the current frame's trace is its first
    // traceLength * sampleSize bytes.
    std::vector<uint16_t> mSamples;
    // Channel the trace belongs to; sNoChannel when none was assigned.
    uint16_t mChannelIndex = sNoChannel;
    // Set by the writer when this trace's samples of the current frame
    // arrived.
    bool mReceived = false;
};

} // namespace KestroConnection

#pragma once

#include <cstdint>

namespace KestroTest {

// While alive, every sleep and busy-wait of the sensor-access layer returns at
// once and only advances a virtual clock, which a test can read.
class ScopedInstantWaits
{
public:
    ScopedInstantWaits();
    ~ScopedInstantWaits();
    ScopedInstantWaits(const ScopedInstantWaits&) = delete;
    ScopedInstantWaits& operator=(const ScopedInstantWaits&) = delete;

    // Virtual time spent in waits since construction, in microseconds.
    static uint64_t ElapsedMicroseconds();
    // Number of sleep and wait calls since construction.
    static uint64_t Calls();
};

} // namespace KestroTest

/*
 * Replaces the sensor-access layer's sleep and wait hooks with functions that return at once. Each
 * call only adds its time to a shared microsecond counter and counts itself. The constructor
 * zeroes both counters before installing the hooks, and the destructor resets the hooks.
 */
#include "ScopedInstantWaits.h"

#include "core/KsWaitHooks.h"

#include <atomic>

namespace KestroTest {

namespace {

std::atomic<uint64_t> sElapsed{0};
std::atomic<uint64_t> sCalls{0};

void InstantSleep(uint32_t aMilliseconds)
{
    // Milliseconds are turned into microseconds here, so a 5 ms sleep adds 5000.
    sElapsed += uint64_t(aMilliseconds) * 1000u;
    ++sCalls;
}

void InstantWait(uint32_t aMicroseconds)
{
    sElapsed += aMicroseconds;
    ++sCalls;
}

} // namespace

ScopedInstantWaits::ScopedInstantWaits()
{
    sElapsed = 0;
    sCalls = 0;
    KestroCore::KsWaitHooks::Set(&InstantSleep, &InstantWait);
}

ScopedInstantWaits::~ScopedInstantWaits()
{
    KestroCore::KsWaitHooks::Reset();
}

uint64_t ScopedInstantWaits::ElapsedMicroseconds()
{
    return sElapsed.load();
}

uint64_t ScopedInstantWaits::Calls()
{
    return sCalls.load();
}

} // namespace KestroTest

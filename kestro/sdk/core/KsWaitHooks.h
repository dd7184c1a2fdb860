#pragma once

#include <cstdint>

namespace KestroCore {

// Every sleep and busy-wait of the sensor-access layer goes through these hooks
// (SleepMilliseconds, WaitMicroseconds and the polling loops built on them).
// By default they wait for real; tests install functions that only advance a
// virtual clock so that second-long time-outs cost nothing.
class KsWaitHooks
{
public:
    using SleepFunction = void (*)(uint32_t aMilliseconds);
    using WaitFunction = void (*)(uint32_t aMicroseconds);

    // Installs the functions; a null pointer restores the real wait.
    static void Set(SleepFunction aSleep, WaitFunction aWait);
    static void Reset();

    static void Sleep(uint32_t aMilliseconds);
    static void Wait(uint32_t aMicroseconds);
};

} // namespace KestroCore

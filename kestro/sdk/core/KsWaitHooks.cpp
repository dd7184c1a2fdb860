/*
 * Routes every sleep and busy-wait through two process-wide function pointers, falling back to a
 * real thread sleep or a spin on the steady clock when a pointer is null. The pointers are atomic,
 * so Set and Reset may run on any thread.
 */
#include "core/KsWaitHooks.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace KestroCore {

namespace {

// A null pointer selects the real wait.
std::atomic<KsWaitHooks::SleepFunction> sSleep{nullptr};
std::atomic<KsWaitHooks::WaitFunction> sWait{nullptr};

void RealSleep(uint32_t aMilliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(aMilliseconds));
}

// A busy-wait on the monotonic high-resolution clock; it does not yield.
void RealWait(uint32_t aMicroseconds)
{
    const auto start = std::chrono::steady_clock::now();
    const auto span = std::chrono::microseconds(aMicroseconds);
    while (std::chrono::steady_clock::now() - start < span) {
    }
}

} // namespace

void KsWaitHooks::Set(SleepFunction aSleep, WaitFunction aWait)
{
    sSleep.store(aSleep);
    sWait.store(aWait);
}

void KsWaitHooks::Reset()
{
    Set(nullptr, nullptr);
}

void KsWaitHooks::Sleep(uint32_t aMilliseconds)
{
    // Loaded once into a local, so a concurrent Reset cannot null the pointer between the test and
    // the call.
    if (auto hook = sSleep.load()) {
        hook(aMilliseconds);
    } else {
        RealSleep(aMilliseconds);
    }
}

void KsWaitHooks::Wait(uint32_t aMicroseconds)
{
    if (auto hook = sWait.load()) {
        hook(aMicroseconds);
    } else {
        RealWait(aMicroseconds);
    }
}

} // namespace KestroCore

/*
 * Checks that KsWaitHooks waits can be made instant. Inside a KestroTest::ScopedInstantWaits
 * scope, Sleep and Wait return at once and only add to a counted virtual time. Outside such a
 * scope they block for at least the requested span.
 */
#include "core/KsWaitHooks.h"

#include "ScopedInstantWaits.h"

#include <gtest/gtest.h>

#include <chrono>

using KestroCore::KsWaitHooks;

TEST(KsWaitHooks, InstantWaitsOnlyAdvanceVirtualTime)
{
    KestroTest::ScopedInstantWaits instant;
    const auto start = std::chrono::steady_clock::now();
    KsWaitHooks::Sleep(5000);
    KsWaitHooks::Wait(250);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Sleep counts milliseconds and Wait counts microseconds, so 5000 ms plus 250 µs gives
    // 5,000,250 µs.
    EXPECT_EQ(KestroTest::ScopedInstantWaits::ElapsedMicroseconds(), 5000u * 1000u + 250u);
    EXPECT_EQ(KestroTest::ScopedInstantWaits::Calls(), 2u);
}

TEST(KsWaitHooks, RealWaitLastsAtLeastTheRequestedSpan)
{
    const auto start = std::chrono::steady_clock::now();
    KsWaitHooks::Wait(200);
    KsWaitHooks::Sleep(1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(1200));
}

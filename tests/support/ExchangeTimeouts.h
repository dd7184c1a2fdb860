#pragma once

#include <cstdint>

namespace KestroTest {

// How long a test waits for an answer its simulated peer gives: no load of
// the machine (ThreadSanitizer, a busy CI) makes it miss the answer.
constexpr uint32_t ANSWERED_TIMEOUT_MS = 10000;

// How long a test waits where no answer comes (a silent peer, an answer held
// back until released, a reply the sensor ignores): no load can make one
// arrive, so the wait can be short.
constexpr uint32_t UNANSWERED_TIMEOUT_MS = 20;

} // namespace KestroTest

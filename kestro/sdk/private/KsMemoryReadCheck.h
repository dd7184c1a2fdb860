#pragma once

#include <cstdint>

namespace KestroDevice {

// The check that a memory read answer carries every byte asked for. A read
// whose answer has no data, or less data than asked, must not report success
// with part of the caller's buffer left as it was (an Intel HEX verification
// would then compare stale bytes).
class KsMemoryReadCheck
{
public:
    // Nothing when aReceived >= aAsked. Otherwise TxComException, error code
    // 1, not fatal: "Read memory error, request code: <aRequestCode> received
    // <aReceived> bytes of <aAsked> asked" (decimal numbers). Callers check
    // before they copy anything.
    static void RequireBytes(uint16_t aRequestCode, uint64_t aReceived, uint64_t aAsked);
};

} // namespace KestroDevice

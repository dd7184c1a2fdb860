/*
 * Rejects a short memory read answer with a non-fatal communication error naming the request code
 * and both byte counts. An answer holding as many bytes as asked, or more, passes silently.
 */
#include "private/KsMemoryReadCheck.h"

#include "connection/TxComException.h"

#include <string>

namespace KestroDevice {

void KsMemoryReadCheck::RequireBytes(uint16_t aRequestCode, uint64_t aReceived, uint64_t aAsked)
{
    if (aReceived >= aAsked) {
        return;
    }
    throw KestroException::TxComException("Read memory error, request code: " + std::to_string(aRequestCode) +
                                              " received " + std::to_string(aReceived) + " bytes of " +
                                              std::to_string(aAsked) + " asked",
                                          1, false);
}

} // namespace KestroDevice

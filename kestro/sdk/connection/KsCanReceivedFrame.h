#pragma once

#include "connection/KsKomodoApi.h"

#include <cstdint>

namespace KestroConnection {

// A frame as the adapter library reported it, before it is dispatched: the
// identifier keeps its 32 bits (an extended identifier cut to 16 bits could
// land in another sensor's range), at most 8 data bytes, zero-filled, and the
// bus events reported with it.
struct KsCanReceivedFrame {
    uint32_t mId = 0;
    uint8_t mCount = 0;
    uint8_t mData[8] = {};
    uint32_t mEvents = 0;

    // From a read record and the data buffer the library filled. The length
    // the library reports is outside input: at most 8 bytes are kept, and
    // never more than aStored (the bytes the read said it stored).
    static KsCanReceivedFrame FromReadRecord(const km_can_read_record& aRecord, const uint8_t* aData, int aStored);
};

} // namespace KestroConnection

/*
 * Builds a received frame from a read record: identifier and events copied, and only min(record
 * length, stored count, 8) data bytes kept, the rest left zero.
 */
#include "connection/KsCanReceivedFrame.h"

#include <algorithm>
#include <cstring>

namespace KestroConnection {

KsCanReceivedFrame KsCanReceivedFrame::FromReadRecord(const km_can_read_record& aRecord, const uint8_t* aData,
                                                      int aStored)
{
    KsCanReceivedFrame frame;
    frame.mId = aRecord.id;
    frame.mEvents = aRecord.events;
    // A negative aStored becomes 0, so nothing is copied.
    const int stored = std::clamp(aStored, 0, 8);
    frame.mCount = static_cast<uint8_t>(std::min<int>(aRecord.length, stored));
    if (aData != nullptr && frame.mCount > 0) {
        std::memcpy(frame.mData, aData, frame.mCount);
    }
    return frame;
}

} // namespace KestroConnection

/*
 * Counts VALUE_CHANGED signals and keeps the last one's extra data; other signals are ignored.
 */
#include "SignalCounter.h"

namespace KestroTest {

void SignalCounter::Callback(KsObject* /*aSender*/, SIGNALS aSignal, void* aExtraData)
{
    if (aSignal == VALUE_CHANGED) {
        ++valueChanged;
        lastExtraData = aExtraData;
    }
}

} // namespace KestroTest

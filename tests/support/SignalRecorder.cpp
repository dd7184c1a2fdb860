/*
 * Subscribes to one property's value and limit changes when constructed, and appends each signal
 * it receives to a list that Count tallies by kind.
 */
#include "SignalRecorder.h"

#include <algorithm>

namespace KestroTest {

SignalRecorder::SignalRecorder(KestroCore::KsProperty& aProperty)
{
    aProperty.ConnectSignal(this, VALUE_CHANGED);
    aProperty.ConnectSignal(this, LIMITS_CHANGED);
}

void SignalRecorder::Callback(KsObject* /*aSender*/, SIGNALS aSignal, void* /*aExtraData*/)
{
    signals.push_back(aSignal);
}

size_t SignalRecorder::Count(SIGNALS aSignal) const
{
    return static_cast<size_t>(std::count(signals.begin(), signals.end(), aSignal));
}

} // namespace KestroTest

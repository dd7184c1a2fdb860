#pragma once

#include "core/KsObject.h"
#include "core/KsProperty.h"

#include <cstddef>
#include <vector>

namespace KestroTest {

// Records the VALUE_CHANGED and LIMITS_CHANGED signals of one property, in
// the order they come.
class SignalRecorder : public KestroCore::KsObject
{
public:
    explicit SignalRecorder(KestroCore::KsProperty& aProperty);

    void Callback(KsObject* aSender, SIGNALS aSignal, void* aExtraData) override;
    // How many of the recorded signals are aSignal.
    size_t Count(SIGNALS aSignal) const;

    std::vector<SIGNALS> signals;
};

} // namespace KestroTest

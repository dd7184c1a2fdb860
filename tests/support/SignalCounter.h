#pragma once

#include "core/KsObject.h"

namespace KestroTest {

// Counts the VALUE_CHANGED signals it receives and keeps the extra data of
// the last one. Connect it with sender.ConnectSignal(&counter, VALUE_CHANGED).
class SignalCounter : public KestroCore::KsObject
{
public:
    void Callback(KsObject* aSender, SIGNALS aSignal, void* aExtraData) override;

    int valueChanged = 0;
    // Not null until the first VALUE_CHANGED arrives.
    void* lastExtraData = reinterpret_cast<void*>(1);
};

} // namespace KestroTest

#pragma once

#include "core/KsObject.h"

#include <cstdint>

namespace KestroConnection {

// Base of every result object (echoes, states, traces): a KsObject whose
// NEW_DATA signal announces a new frame.
class KsResultProvider : public KestroCore::KsObject
{
public:
    // The per-frame "Timestamp" property of every result.
    static constexpr uint32_t sTimestampId = 0x1A01;

    KsResultProvider();
    ~KsResultProvider() override;

    // Emits NEW_DATA with null extra data; the target of every buffer's swap
    // callback, so it runs in the thread that swapped.
    void EmitNewData();
};

} // namespace KestroConnection

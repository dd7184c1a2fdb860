#pragma once

#include "core/KsEcho.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace KestroConnection {

// The echoes of one frame (frame data of one side of the echo buffer): a
// fixed number of echo records (the maximum number of detections, set by
// KsResultEchoes::Init) and the echo count, the number of valid records at
// the front.
//
// Producers write records 0 to n - 1 and then set the count to n; readers
// read the records below the count. The count can never exceed the number of
// records: SetCount is the one way to set it and refuses larger counts, so a
// count taken from a device answer or a file cannot make readers run past
// the records.
class EchoBuffer
{
public:
    EchoBuffer();

    // Number of records (the maximum number of detections).
    size_t Capacity() const;
    // Truncates or appends zero records; a count above the new size is
    // lowered to it.
    void Resize(size_t aCapacity);

    uint32_t Count() const;
    // std::out_of_range "Echo count above the number of echo records: "
    // when aCount > Capacity(); the count is then unchanged.
    void SetCount(uint32_t aCount);

    // All records (Capacity() of them), for producers.
    std::span<KsEcho> Records();
    std::span<const KsEcho> Records() const;
    // The valid records (the first Count()), for readers.
    std::span<const KsEcho> ValidRecords() const;

    // Record aIndex; std::out_of_range at or above Capacity().
    KsEcho& At(size_t aIndex);
    const KsEcho& At(size_t aIndex) const;

private:
    std::vector<KsEcho> mEchoes;
    uint32_t mCount = 0;
};

} // namespace KestroConnection

#pragma once

#include <cstdint>

namespace KestroTest {

// Counts the bytes that the calling thread asks of operator new while the
// object lives (every size requested, whether freed since or not), so a
// test can bound what a call allocates in every build: the count does not
// depend on the allocator, on address-sanitizer reservations or on what
// other threads do. Allocations made with malloc directly are not counted.
//
// Linking this replaces the program's global operator new and delete (plain
// and array forms) with malloc-based ones that count; counters do not nest.
class AllocationCount
{
public:
    AllocationCount();
    ~AllocationCount();
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    uint64_t Bytes() const { return mBytes; }

private:
    uint64_t mBytes = 0;
};

} // namespace KestroTest

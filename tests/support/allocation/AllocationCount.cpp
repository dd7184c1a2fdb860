/*
 * Replaces the global new and delete operators for the whole program. While an AllocationCount is
 * alive on a thread, each allocation there adds its requested size to that object's mBytes,
 * through a thread-local pointer. Allocation follows the usual malloc loop with new-handler
 * retries, and every delete form releases memory with free.
 */
#include "AllocationCount.h"

#include <cstdlib>
#include <new>

namespace {

thread_local uint64_t* tCounter = nullptr;

void* Allocate(std::size_t aSize)
{
    // The size is counted once per call, before any retry. A nested AllocationCount takes over the
    // pointer, and its destructor clears it, so the outer one stops counting.
    if (tCounter != nullptr) {
        *tCounter += aSize;
    }
    for (;;) {
        // A request for 0 bytes asks malloc for 1, so new still returns a distinct non-null
        // pointer.
        if (void* memory = std::malloc(aSize == 0 ? 1 : aSize)) {
            return memory;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        // The handler may free memory and then the loop retries. Without a handler, bad_alloc is
        // thrown. The nothrow forms turn that exception into a null return.
        handler();
    }
}

void* AllocateNoThrow(std::size_t aSize) noexcept
{
    try {
        return Allocate(aSize);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

namespace KestroTest {

AllocationCount::AllocationCount()
{
    tCounter = &mBytes;
}

AllocationCount::~AllocationCount()
{
    tCounter = nullptr;
}

} // namespace KestroTest

void* operator new(std::size_t aSize)
{
    return Allocate(aSize);
}

void* operator new[](std::size_t aSize)
{
    return Allocate(aSize);
}

void* operator new(std::size_t aSize, const std::nothrow_t&) noexcept
{
    return AllocateNoThrow(aSize);
}

void* operator new[](std::size_t aSize, const std::nothrow_t&) noexcept
{
    return AllocateNoThrow(aSize);
}

void operator delete(void* aMemory) noexcept
{
    std::free(aMemory);
}

void operator delete[](void* aMemory) noexcept
{
    std::free(aMemory);
}

void operator delete(void* aMemory, std::size_t) noexcept
{
    std::free(aMemory);
}

void operator delete[](void* aMemory, std::size_t) noexcept
{
    std::free(aMemory);
}

void operator delete(void* aMemory, const std::nothrow_t&) noexcept
{
    std::free(aMemory);
}

void operator delete[](void* aMemory, const std::nothrow_t&) noexcept
{
    std::free(aMemory);
}

/*
 * Simulates the board's memory as one zeroed byte vector per memory type, made in the constructor.
 * Store checks the type and the bounds before WriteMemory or ReadMemory copies any bytes. Both
 * copy methods hold mMutex across that lookup and the copy, so each block moves whole relative to
 * other calls. The segment and end-flag arguments are ignored.
 */
#include "TxmDemoMemory.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

TxmDemoMemory::TxmDemoMemory()
{
    for (uint8_t type : sMemoryTypes)
        mStores[type].assign(sStoreSize, 0);
}

TxmDemoMemory::~TxmDemoMemory() = default;

std::vector<uint8_t>& TxmDemoMemory::Store(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize)
{
    const auto found = mStores.find(aMemoryType);
    if (found == mStores.end()) {
        throw std::out_of_range("The demonstration board has no memory of type " + std::to_string(aMemoryType) +
                                ".");
    }
    // Subtracting instead of adding cannot overflow. Address 0xFFF0 with 0x20 bytes leaves room
    // for only 0x10 and is refused. Address 0x10000 with 0 bytes passes and copies nothing.
    if (aAddress > sStoreSize || aSize > sStoreSize - aAddress) {
        std::ostringstream text;
        text << std::hex << "Address 0x" << aAddress << " with 0x" << aSize
             << " bytes lies outside the demonstration board's memory of type " << std::dec << int(aMemoryType)
             << " (0x0 to 0x" << std::hex << (sStoreSize - 1) << ").";
        throw std::out_of_range(text.str());
    }
    return found->second;
}

void TxmDemoMemory::WriteMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, const uint8_t* aData,
                                uint16_t, uint8_t)
{
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<uint8_t>& store = Store(aMemoryType, aAddress, aSize);
    if (aSize > 0)
        std::memcpy(store.data() + aAddress, aData, aSize);
}

void TxmDemoMemory::ReadMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, uint8_t* aBuffer, uint16_t,
                               uint8_t)
{
    std::lock_guard<std::mutex> lock(mMutex);
    const std::vector<uint8_t>& store = Store(aMemoryType, aAddress, aSize);
    if (aSize > 0)
        std::memcpy(aBuffer, store.data() + aAddress, aSize);
}

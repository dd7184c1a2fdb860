#pragma once

#include "private/KsPrvSensor.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

// The memory of the demonstration board as the debug tools see it: one
// bounded byte store per memory type the board offers (EEPROM 3, FPGA
// register 4, ASIC register 5), each sStoreSize bytes starting at address 0
// and zero at start. Reads and writes outside a store, and other memory
// types, are refused with std::out_of_range; nothing is changed then. The
// Intel HEX operations of KsPrvSensor run unchanged over it. Thread-safe.
class TxmDemoMemory : public KestroDevice::KsPrvSensor
{
public:
    static constexpr uint64_t sStoreSize = 0x10000;
    static constexpr std::array<uint8_t, 3> sMemoryTypes{3, 4, 5};

    TxmDemoMemory();
    ~TxmDemoMemory() override;

    uint16_t GetTraces(int) override { return 0; }
    void WriteMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, const uint8_t* aData, uint16_t aSegment,
                     uint8_t aEndFlag) override;
    void ReadMemory(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize, uint8_t* aBuffer, uint16_t aSegment,
                    uint8_t aEndFlag) override;

private:
    // The store of the type; std::out_of_range when the block does not fit.
    std::vector<uint8_t>& Store(uint8_t aMemoryType, uint64_t aAddress, uint32_t aSize);

    std::mutex mMutex;
    std::map<uint8_t, std::vector<uint8_t>> mStores;
};

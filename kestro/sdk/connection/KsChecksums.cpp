#include "connection/KsChecksums.h"

#include <array>
#include <stdexcept>

namespace KestroConnection {

namespace {

constexpr std::array<uint16_t, 256> MakeCrc16ReflectedTable()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> MakeCrc16CcittTable()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 256> MakeCrc32Table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        table[i] = crc;
    }
    return table;
}

constexpr auto sCrc16Table = MakeCrc16ReflectedTable();
constexpr auto sCcittTable = MakeCrc16CcittTable();
constexpr auto sCrc32Table = MakeCrc32Table();

inline uint16_t CcittByte(uint16_t aCrc, uint8_t aByte)
{
    return static_cast<uint16_t>((aCrc << 8) ^ sCcittTable[((aCrc >> 8) ^ aByte) & 0xFF]);
}

} // namespace

uint16_t TxComputeCRC16(const uint8_t* aData, size_t aLength)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < aLength; ++i) {
        crc ^= aData[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

uint16_t TxComputeCRC16Table(uint16_t aInit, const uint8_t* aData, size_t aLength)
{
    uint16_t crc = aInit;
    for (size_t i = 0; i < aLength; ++i) {
        crc = static_cast<uint16_t>((crc >> 8) ^ sCrc16Table[(crc ^ aData[i]) & 0xFF]);
    }
    return crc;
}

uint16_t TxComputeCRC16CCITT(uint16_t aInit, const uint8_t* aData, size_t aLength, int aByteOrder)
{
    if (aLength % 2 != 0) {
        throw std::invalid_argument("CRC-16/CCITT needs an even number of bytes.");
    }
    uint16_t crc = aInit;
    for (size_t i = 0; i < aLength; i += 2) {
        if (aByteOrder == 0) {
            crc = CcittByte(crc, aData[i]);
            crc = CcittByte(crc, aData[i + 1]);
        } else {
            crc = CcittByte(crc, aData[i + 1]);
            crc = CcittByte(crc, aData[i]);
        }
    }
    return crc;
}

uint32_t TxComputeCRC32(uint32_t aPrevious, const uint8_t* aData, size_t aLength)
{
    uint32_t crc = ~aPrevious;
    for (size_t i = 0; i < aLength; ++i) {
        crc = (crc >> 8) ^ sCrc32Table[(crc ^ aData[i]) & 0xFF];
    }
    return ~crc;
}

uint16_t TxComputeSum16(const uint8_t* aData, size_t aLength)
{
    uint16_t sum = 0;
    for (size_t i = 0; i < aLength; ++i) {
        sum = static_cast<uint16_t>(sum + aData[i]);
    }
    return sum;
}

uint16_t TxComputeChecksum16(const uint8_t* aData, size_t aLength)
{
    return static_cast<uint16_t>(0x10000u - TxComputeSum16(aData, aLength));
}

uint16_t TxComputeCRC16XModem(const uint8_t* aData, uint32_t aLength)
{
    uint32_t reg = 0;
    auto feed = [&reg](uint8_t aByte) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool out = (reg & 0x8000) != 0;
            reg = ((reg << 1) | ((aByte >> bit) & 1)) & 0xFFFF;
            if (out) {
                reg ^= 0x1021;
            }
        }
    };
    for (uint32_t i = 0; i < aLength; ++i) {
        feed(aData[i]);
    }
    // The augmentation: two zero bytes push the message through the register.
    feed(0);
    feed(0);
    return static_cast<uint16_t>(reg);
}

} // namespace KestroConnection

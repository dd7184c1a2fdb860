/*
 * Writes ':' followed by the length, the big-endian address, the type and the data, each byte as
 * two uppercase hex digits.
 */
#include "IntelHexRecord.h"

#include <cstdio>

namespace KestroTest {

std::string IntelHexRecord(uint16_t aAddress, uint8_t aType, const std::vector<uint8_t>& aData)
{
    char text[8];
    std::string line = ":";
    uint8_t sum = 0;
    auto put = [&](uint8_t aByte) {
        std::snprintf(text, sizeof(text), "%02X", aByte);
        line += text;
        sum = static_cast<uint8_t>(sum + aByte);
    };
    put(static_cast<uint8_t>(aData.size()));
    put(static_cast<uint8_t>(aAddress >> 8));
    put(static_cast<uint8_t>(aAddress & 0xFF));
    put(aType);
    for (uint8_t byte : aData) {
        put(byte);
    }
    // The checksum byte makes all the bytes sum to zero: length 2, address 0, type 4 and data 00
    // 00 sum to 6, which gives FA.
    std::snprintf(text, sizeof(text), "%02X", static_cast<uint8_t>(0x100 - sum));
    return line + text;
}

} // namespace KestroTest

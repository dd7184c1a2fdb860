#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KestroTest {

// One Intel HEX record line (without line end) with its checksum.
std::string IntelHexRecord(uint16_t aAddress, uint8_t aType, const std::vector<uint8_t>& aData);

} // namespace KestroTest

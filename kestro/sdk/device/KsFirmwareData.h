#pragma once

#include <cstdint>
#include <vector>

namespace KestroDevice {

// The payload of a firmware update: the main image and, for updates that need
// it (FPGA), the algorithm image; empty otherwise.
struct KsFirmwareData
{
    std::vector<uint8_t> mData;
    std::vector<uint8_t> mAlgorithmData;
};

} // namespace KestroDevice

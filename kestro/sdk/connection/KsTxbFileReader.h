#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KestroConnection {

// Reads a firmware package (.txb): a typed binary document with signature
// 0x43218765 whose main section 0x100000 holds the device type the package is
// meant for (element 0x100001) and one or more binary sections (processor
// firmware, FPGA algorithm, FPGA data and others). The whole package is read
// by the constructor; every failure throws and leaves nothing behind.
class KsTxbFileReader
{
public:
    static constexpr uint32_t SIGNATURE = 0x43218765;
    static constexpr uint32_t ID_MAIN_SECTION = 0x100000;
    static constexpr uint32_t ID_DEVICE_TYPE = 0x100001;
    static constexpr uint32_t ID_FPGA_ALGORITHM = 0x100002;
    static constexpr uint32_t ID_FPGA_DATA = 0x100003;
    static constexpr uint32_t ID_FIRMWARE = 0x100005;

    struct Section
    {
        uint32_t mId = 0;
        std::vector<uint8_t> mData;
    };

    // Throws std::logic_error for a path without the extension "txb" (any
    // case), a file that does not open, a wrong signature or version, and a
    // package whose sections do not fit its main section ("File does not
    // contain firmware data."); std::ios_base::failure when the file ends early.
    explicit KsTxbFileReader(const std::string& aPath);
    ~KsTxbFileReader();

    uint16_t GetDeviceType() const { return mDeviceType; }
    // The binary sections in file order.
    const std::vector<Section>& GetSections() const { return mSections; }

private:
    uint16_t mDeviceType = 0;
    std::vector<Section> mSections;
};

} // namespace KestroConnection

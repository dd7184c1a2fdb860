#pragma once

#include "connection/KsDiscoveryReply.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KestroSim {

// Builds discovery replies in the four layouts that sensors send
// (KsDiscoveryReply): header (version 2 for layout A, else 1; answer code
// 0; the layout's total size; echoed request code 0x0011), device type,
// name, port and flag word at the layout's offsets, and for layout A the
// protocol version word at offset 26. Layout B always carries 0xFFFA as its
// device type and layout D no port (sensors of that layout listen on 48620).
class SimDiscoveryReplyBuilder
{
public:
    struct Fields
    {
        uint16_t mDeviceType = 19;
        std::string mName;
        uint16_t mPort = 0;
        uint32_t mFlags = 0x10;
        uint16_t mProtocolVersion = 0;
    };

    static std::vector<uint8_t> Build(KestroConnection::KsDiscoveryReply::Layout aLayout, const Fields& aFields);
    // Total size of a layout's reply (A: 236).
    static uint32_t GetTotalSize(KestroConnection::KsDiscoveryReply::Layout aLayout);
};

} // namespace KestroSim

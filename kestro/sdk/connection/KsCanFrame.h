#pragma once

#include <cstdint>

namespace KestroConnection {

// One CAN frame as the protocol layers queue it and as the CAN interface
// passes it with its NEW_DATA signal: the identifier, then 8 data bytes
// (unused bytes are zero). Identifier 0 stands for no frame.
struct KsCanFrame {
    uint16_t mId = 0;
    uint8_t mData[8] = {};

    bool IsEmpty() const { return mId == 0; }
};

} // namespace KestroConnection

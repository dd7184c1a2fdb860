#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KestroConnection {
class KsProtocolCan;
}

namespace KestroDevice {

// Texts and other long fields that CAN sensors hand out 6 bytes at a time:
// one query per slice, the sub-id counting up from the field's first one,
// bytes 2 to 7 of each answer copied in order (the last slice only as far
// as the field goes).
class KsCanSlices
{
public:
    static constexpr size_t SLICE_SIZE = 6;

    // The aSize bytes of the field followed by one zero byte; every query
    // goes through KsProtocolCan::QueryCommand, whose errors pass unchanged.
    static std::vector<uint8_t> Read(KestroConnection::KsProtocolCan& aProtocol, uint8_t aCommand,
                                     uint8_t aFirstSubId, size_t aSize);
    // The bytes of aField up to its first zero byte.
    static std::string Text(const std::vector<uint8_t>& aField);
};

} // namespace KestroDevice

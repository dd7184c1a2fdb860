/*
 * Reads a long field as 6-byte slices, one query per slice, into a buffer that ends in a zero
 * byte; Text cuts such a buffer at its first zero.
 */
#include "device/KsCanSlices.h"

#include "connection/KsCanFrame.h"
#include "connection/KsProtocolCan.h"

#include <algorithm>
#include <cstring>

namespace KestroDevice {

std::vector<uint8_t> KsCanSlices::Read(KestroConnection::KsProtocolCan& aProtocol, uint8_t aCommand,
                                       uint8_t aFirstSubId, size_t aSize)
{
    // The extra zero byte gives Text an end even when the field has none. With aSize 0 no query is
    // sent.
    std::vector<uint8_t> field(aSize + 1, 0);
    uint8_t subId = aFirstSubId;
    for (size_t offset = 0; offset < aSize; offset += SLICE_SIZE, ++subId) {
        const KestroConnection::KsCanFrame answer = aProtocol.QueryCommand(aCommand, subId);
        // aSize 14 takes three queries, copying 6, 6 and 2 bytes.
        std::memcpy(field.data() + offset, answer.mData + 2, std::min(SLICE_SIZE, aSize - offset));
    }
    return field;
}

std::string KsCanSlices::Text(const std::vector<uint8_t>& aField)
{
    const auto end = std::find(aField.begin(), aField.end(), uint8_t{0});
    return std::string(aField.begin(), end);
}

} // namespace KestroDevice

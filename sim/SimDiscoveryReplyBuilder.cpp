/*
 * Serialises a discovery reply for one KsDiscoveryReply layout into little-endian bytes. Offsets
 * and total size come from KsDiscoveryReply::GetOffsets. The builder fills the header, device
 * type, optional port, flag word, layout A's protocol version, and a name clipped so that a zero
 * terminator from the initial zero fill remains.
 */
#include "SimDiscoveryReplyBuilder.h"

#include "core/KsUtils.h"

#include <algorithm>

namespace KestroSim {

using KestroConnection::KsDiscoveryReply;

namespace {

// Low byte first: 0x1234 is written as 0x34, 0x12. There is no bounds check, so aOffset + 1 must
// lie inside aBytes.
void Put16(std::vector<uint8_t>& aBytes, size_t aOffset, uint16_t aValue)
{
    aBytes[aOffset] = static_cast<uint8_t>(aValue);
    aBytes[aOffset + 1] = static_cast<uint8_t>(aValue >> 8);
}

void Put32(std::vector<uint8_t>& aBytes, size_t aOffset, uint32_t aValue)
{
    for (size_t i = 0; i < 4; ++i) {
        aBytes[aOffset + i] = static_cast<uint8_t>(aValue >> (8 * i));
    }
}

} // namespace

uint32_t SimDiscoveryReplyBuilder::GetTotalSize(KsDiscoveryReply::Layout aLayout)
{
    return static_cast<uint32_t>(KsDiscoveryReply::GetOffsets(aLayout).mRequiredSize);
}

std::vector<uint8_t> SimDiscoveryReplyBuilder::Build(KsDiscoveryReply::Layout aLayout, const Fields& aFields)
{
    const KsDiscoveryReply::Offsets offsets = KsDiscoveryReply::GetOffsets(aLayout);
    const uint32_t total = GetTotalSize(aLayout);
    std::vector<uint8_t> bytes(total, 0);
    // A layout with zero size yields an empty vector; writing the header into it would index past
    // its end.
    if (total == 0) {
        return bytes;
    }
    Put16(bytes, 0, aLayout == KsDiscoveryReply::Layout::A ? 2 : 1);
    Put16(bytes, 2, 0);
    Put32(bytes, 4, total);
    Put16(bytes, 8, KsDiscoveryReply::REQUEST_CODE);

    Put16(bytes, offsets.mDeviceType, aLayout == KsDiscoveryReply::Layout::B ? 0xFFFA : aFields.mDeviceType);
    // A port offset of 0 means the layout has no port field.
    if (offsets.mPort != 0) {
        Put16(bytes, offsets.mPort, aFields.mPort);
    }
    Put32(bytes, offsets.mFlags, aFields.mFlags);
    if (aLayout == KsDiscoveryReply::Layout::A) {
        Put16(bytes, 26, aFields.mProtocolVersion);
    }

    // The name up to the next field (or the end), always zero-terminated.
    size_t nameEnd = total;
    // The name may run up to the nearest field offset after it. For example, a name at offset 20
    // with the flag word at 84 has 64 bytes: 63 narrow characters or 31 UTF-16 units, with the
    // rest left zero.
    for (size_t field : {offsets.mDeviceType, offsets.mPort, offsets.mFlags}) {
        if (field > offsets.mName) {
            nameEnd = std::min(nameEnd, field);
        }
    }
    if (offsets.mWideName) {
        const std::u16string name = KestroCore::NarrowToWide(aFields.mName);
        const size_t units = std::min(name.size(), (nameEnd - offsets.mName) / 2 - 1);
        for (size_t i = 0; i < units; ++i) {
            Put16(bytes, offsets.mName + 2 * i, static_cast<uint16_t>(name[i]));
        }
    } else {
        const size_t length = std::min(aFields.mName.size(), nameEnd - offsets.mName - 1);
        std::copy_n(aFields.mName.begin(), length, bytes.begin() + static_cast<std::ptrdiff_t>(offsets.mName));
    }
    return bytes;
}

} // namespace KestroSim

#include "connection/KsDiscoveryReply.h"

#include "core/KsUtils.h"

#include <algorithm>

namespace KestroConnection {

namespace {

constexpr size_t sAnswerHeaderSize = 16;
constexpr size_t sReplyWordOffset = 26;

// A little-endian field of aBytes bytes as it arrived: the bytes that lie
// inside the datagram are read, those past its end read as 0 (as in a
// zeroed receive buffer).
uint32_t LoadLe(const uint8_t* aData, size_t aSize, size_t aOffset, size_t aBytes)
{
    uint32_t value = 0;
    for (size_t i = 0; i < aBytes && aOffset + i < aSize; ++i) {
        value |= static_cast<uint32_t>(aData[aOffset + i]) << (8 * i);
    }
    return value;
}

uint16_t Load16(const uint8_t* aData, size_t aSize, size_t aOffset)
{
    return static_cast<uint16_t>(LoadLe(aData, aSize, aOffset, 2));
}

uint32_t Load32(const uint8_t* aData, size_t aSize, size_t aOffset)
{
    return LoadLe(aData, aSize, aOffset, 4);
}

// A zero-terminated 8-bit text that ends at the datagram's end at the latest
// (empty when it starts past the end).
std::string NarrowText(const uint8_t* aData, size_t aSize, size_t aOffset)
{
    std::string text;
    for (size_t i = aOffset; i < aSize && aData[i] != 0; ++i) {
        text.push_back(static_cast<char>(aData[i]));
    }
    return text;
}

// A zero-terminated little-endian UTF-16 text, bounded the same way (a last
// odd byte is not part of it), converted to UTF-8.
std::string WideText(const uint8_t* aData, size_t aSize, size_t aOffset)
{
    std::u16string text;
    for (size_t i = aOffset; i + 2 <= aSize; i += 2) {
        const char16_t unit = static_cast<char16_t>(aData[i] | (aData[i + 1] << 8));
        if (unit == 0) {
            break;
        }
        text.push_back(unit);
    }
    return KestroCore::WideToNarrow(text);
}

bool IsOneOf(uint16_t aValue, std::initializer_list<uint16_t> aValues)
{
    for (uint16_t value : aValues) {
        if (value == aValue) {
            return true;
        }
    }
    return false;
}

} // namespace

KsDiscoveryReply::Offsets KsDiscoveryReply::GetOffsets(Layout aLayout)
{
    switch (aLayout) {
    case Layout::A:
        return {24, 168, false, 28, 232, 236, CONNECTION_ETHERNET};
    case Layout::B:
        return {22, 152, false, 188, 184, 192, CONNECTION_ENGINE};
    case Layout::C:
        return {24, 122, false, 192, 188, 196, CONNECTION_ETHERNET};
    case Layout::D:
        return {48, 72, true, 0, 60, 264, CONNECTION_ETHERNET};
    case Layout::None:
        break;
    }
    return {0, 0, false, 0, 0, 0, 0};
}

std::vector<uint8_t> KsDiscoveryReply::BuildRequest(uint16_t aVersion)
{
    return {static_cast<uint8_t>(aVersion), static_cast<uint8_t>(aVersion >> 8),
            static_cast<uint8_t>(REQUEST_CODE), static_cast<uint8_t>(REQUEST_CODE >> 8),
            static_cast<uint8_t>(REQUEST_SIZE), 0, 0, 0};
}

KsDiscoveryReply::Layout KsDiscoveryReply::Recognise(const uint8_t* aData, size_t aSize)
{
    if (aData == nullptr || aSize < MINIMUM_SIZE) {
        return Layout::None;
    }
    aSize = std::min(aSize, MAXIMUM_SIZE);
    const uint16_t version = Load16(aData, aSize, 0);
    if ((version != 1 && version != 2) || Load16(aData, aSize, 2) != 0 || Load16(aData, aSize, 8) != REQUEST_CODE) {
        return Layout::None;
    }

    // The layout need not lie whole inside the datagram: the bytes of a
    // field past its end read as 0 (a device type of which only the first
    // byte arrived is that byte).
    const uint32_t total = Load32(aData, aSize, 4);
    if (version == 2) {
        return IsOneOf(Load16(aData, aSize, 24), {19, 21}) ? Layout::A : Layout::None;
    }
    if (total == 192 && Load16(aData, aSize, 22) == 0xFFFA) {
        return Layout::B;
    }
    if (total == 196 && IsOneOf(Load16(aData, aSize, 24), {15, 17, 18})) {
        return Layout::C;
    }
    if (total == 264 && IsOneOf(Load16(aData, aSize, 48), {2, 4, 5, 6, 16})) {
        return Layout::D;
    }
    return Layout::None;
}

uint32_t KsDiscoveryReply::StateCode(Layout aLayout, uint32_t aFlags)
{
    if (aLayout == Layout::D) {
        if (aFlags & 0x02) {
            return 2;
        }
        return (aFlags & 0x10) ? 1 : 3;
    }
    if (aFlags & 0x04) {
        return 3;
    }
    if ((aFlags & 0x02) && (aFlags & 0x10)) {
        return 2;
    }
    return (aFlags & 0x10) ? 1 : 0;
}

std::unique_ptr<KsConnectionInfoEthernet> KsDiscoveryReply::Parse(const uint8_t* aData, size_t aSize,
                                                                  const std::string& aSenderAddress)
{
    // Discovery reads a datagram into a buffer of MAXIMUM_SIZE bytes: what
    // lies beyond is not part of the reply.
    aSize = std::min(aSize, MAXIMUM_SIZE);
    const Layout layout = Recognise(aData, aSize);
    if (layout == Layout::None) {
        return nullptr;
    }
    static_assert(sAnswerHeaderSize <= MINIMUM_SIZE);
    const Offsets offsets = GetOffsets(layout);
    const uint16_t deviceType = Load16(aData, aSize, offsets.mDeviceType);
    const std::string name = offsets.mWideName ? WideText(aData, aSize, offsets.mName)
                                               : NarrowText(aData, aSize, offsets.mName);
    const uint32_t port = offsets.mPort == 0 ? DEFAULT_PORT : Load16(aData, aSize, offsets.mPort);
    const uint32_t state = StateCode(layout, Load32(aData, aSize, offsets.mFlags));

    auto info = std::make_unique<KsConnectionInfoEthernet>(aSenderAddress, port, std::string(),
                                                           offsets.mConnectionType,
                                                           KsConnectionInfoEthernet::TRANSPORT_TCP, state,
                                                           REPLY_TIMEOUT, name);
    info->SetDeviceType(deviceType);
    info->SetReceiveBufferSize(KsConnectionInfoEthernet::DEFAULT_RECEIVE_BUFFER_SIZE);
    if (layout == Layout::A) {
        info->SetReplyVersion(2);
        info->SetReplyWord(Load16(aData, aSize, sReplyWordOffset));
    }
    return info;
}

} // namespace KestroConnection

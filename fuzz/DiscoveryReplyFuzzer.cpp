// Fuzzes the parsing of discovery replies (layout recognition, bounded
// texts, state codes) as ReadDiscoveryReplies applies it to each datagram.
#include "connection/KsDiscoveryReply.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    using KestroConnection::KsDiscoveryReply;
    const KsDiscoveryReply::Layout layout = KsDiscoveryReply::Recognise(aData, aSize);
    auto info = KsDiscoveryReply::Parse(aData, aSize, "127.0.0.1");
    if ((layout == KsDiscoveryReply::Layout::None) != (info == nullptr)) {
        std::abort();
    }
    if (info) {
        // Only the first MAXIMUM_SIZE bytes are read; a UTF-16 unit gives at
        // most 3 bytes of UTF-8 for 2 bytes read.
        if (info->GetStateCode() > 3 || info->GetDisplayName().size() > aSize * 2 ||
            info->GetDisplayName().size() > KsDiscoveryReply::MAXIMUM_SIZE * 2) {
            std::abort();
        }
        const std::string text = info->GetDisplayName() + info->GetIpAddress();
        (void)text;
    }
    return 0;
}

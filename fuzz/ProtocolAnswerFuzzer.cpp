// Fuzzes the request/answer protocol's readers with arbitrary bytes from the
// peer: answers read as a byte stream (TCP style) and as one packet (USB or
// UDP style), and pushed messages, each parsed element by element into a
// container of every property kind.
//
// Input layout: byte 0 selects the reader (bits 0-1) and the element header
// layout (bit 2: V2); bytes 1-2 are the request code the client expects; the
// rest is what the peer sends.
#include "FuzzElementCheck.h"
#include "FuzzTavrixPeer.h"

#include "connection/KsConnection.h"
#include "connection/KsProtocolTavrix.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsBufferProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

namespace {

using KestroConnection::KsConnection;
using KestroConnection::KsProtocolTavrix;
using KestroCore::KsProperty;

using KestroFuzz::FuzzPeerBytes;
using KestroFuzz::FuzzPeerProtocol;

void FillContainer(KestroCore::KsPropertiesContainer& aContainer)
{
    const uint32_t cat = KsProperty::CAT_CONFIGURATION;
    aContainer.AddProperty(new KestroCore::KsIntegerProperty(cat, 0, 1, 0x10, 1, "", false));
    aContainer.AddProperty(new KestroCore::KsIntegerProperty(cat, 0, 2, 0x11, 2, "", true));
    aContainer.AddProperty(new KestroCore::KsIntegerProperty(cat, 0, 3, 0x12, 4, "", false));
    aContainer.AddProperty(new KestroCore::KsIntegerProperty(cat, 0, 4, 0x13, 8, "", true));
    aContainer.AddProperty(new KestroCore::KsFloatProperty(cat, 0, 5, 0x14, 4, 0, 3, ""));
    aContainer.AddProperty(new KestroCore::KsFloatProperty(cat, 0, 6, 0x15, 2, 100, 2, ""));
    aContainer.AddProperty(new KestroCore::KsTextProperty(cat, 0, 7, 0x16, 32, 1, ""));
    aContainer.AddProperty(new KestroCore::KsTextProperty(cat, 0, 8, 0x17, 16, 2, ""));
    aContainer.AddProperty(new KestroCore::KsBufferProperty(cat, 0, 9, 0x18, 12, ""));
    aContainer.AddProperty(new KestroCore::KsBufferProperty(cat, 0, 10, 0x19, 0, ""));
    aContainer.AddProperty(new KestroCore::KsBitFieldProperty(cat, 0, 11, 0x1A, 4, ""));
    aContainer.AddProperty(new KestroCore::KsBoolProperty(cat, 0, 12, 0x1B, ""));
    aContainer.AddProperty(new KestroCore::KsEnumProperty(cat, 0, 13, 0x1C, 2, true, ""));
    aContainer.AddProperty(new KestroCore::KsIntegerProperty(cat, 0, 14, 0, 4, "", false));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    if (aSize < 3) {
        return 0;
    }
    const uint8_t selector = aData[0];
    const uint16_t requestCode = static_cast<uint16_t>(aData[1] | (aData[2] << 8));
    const bool stream = (selector & 1) == 0;
    const bool request = (selector & 2) != 0;
    const bool v2 = (selector & 4) != 0;

    FuzzPeerBytes peer(aData + 3, aSize - 3);
    FuzzPeerProtocol protocol(&peer, stream ? FuzzPeerProtocol::Reads::Stream : FuzzPeerProtocol::Reads::Packet);
    protocol.SetProtocolVersion(v2 ? 3 : 2);
    KestroCore::KsPropertiesContainer container;
    FillContainer(container);

    try {
        protocol.Connect();
        if (request) {
            protocol.ReadRequest();
        } else {
            protocol.StartRequest(requestCode);
            protocol.ReadAnswer();
        }
        // Every element lies within the received bytes.
        while (protocol.ReadElementToProperties(&container)) {
            KestroFuzz::CheckElementInBuffer(protocol);
            if (protocol.GetElementSize() <= 8 && protocol.GetElementCount() <= 64) {
                uint64_t values[64];
                protocol.PushElementDataToBuffer(values, protocol.GetElementCount(), 8, 8);
            }
        }
        // Nothing the peer said may grow the buffers beyond what it sent.
        if (protocol.GetBufferSize() > std::max<size_t>(KsProtocolTavrix::INITIAL_BUFFER_SIZE, aSize)) {
            __builtin_trap();
        }
    } catch (const std::exception&) {
    }
    return 0;
}

// Fuzzes the answers of a sensor's UDP data stream: one answer per datagram,
// its request code taken from the peer (ReadPacketAnswer(false)), parsed
// element by element into a container of every property kind, through the
// UDP protocol variant over an interface that replays datagrams from the
// input instead of a socket.
//
// Input: datagrams, each a 2-byte big-endian length followed by that many
// bytes (the last one takes what is left). A length of 0xFFFF marks a
// 16-byte datagram from another sender.
#include "FuzzDatagramReplay.h"
#include "FuzzElementCheck.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsProtocolTavrixEthernetUDP.h"
#include "connection/KsSocketError.h"
#include "connection/TxComException.h"
#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsBufferProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

namespace {

using namespace KestroConnection;
using KestroCore::KsProperty;

// As a socket does: a time-out once nothing is left, a datagram larger than
// the buffer refused, an empty one reported as a closed connection.
class ReplayInterface : public KestroFuzz::DatagramReplayInterface
{
public:
    using DatagramReplayInterface::DatagramReplayInterface;

    uint32_t ReceiveFromUDP(std::string& aFromAddress, uint16_t& aFromPort, char* aBuffer, uint32_t aSize) override
    {
        if (Done()) {
            throw KestroException::TxComException("Error to receive UDP data (time-out)", KsSocketError::TIMED_OUT,
                                                  false);
        }
        const KestroFuzz::Datagram& datagram = TakeDatagram(aFromAddress, aFromPort);
        if (datagram.mBytes.size() > aSize) {
            throw KestroException::TxComException("Error to receive UDP data (too long)", EMSGSIZE, false);
        }
        std::memcpy(aBuffer, datagram.mBytes.data(), datagram.mBytes.size());
        return static_cast<uint32_t>(datagram.mBytes.size());
    }
};

void FillContainer(KestroCore::KsPropertiesContainer& aContainer)
{
    const uint32_t cat = KsProperty::CAT_INFO;
    aContainer.AddProperty(new KestroCore::KsIntegerProperty(cat, 0, 1, 0x10, 1, "", false));
    aContainer.AddProperty(new KestroCore::KsIntegerProperty(cat, 0, 2, 0x11, 2, "", true));
    aContainer.AddProperty(new KestroCore::KsIntegerProperty(cat, 0, 3, 0x12, 4, "", false));
    aContainer.AddProperty(new KestroCore::KsIntegerProperty(cat, 0, 4, 0x13, 8, "", true));
    aContainer.AddProperty(new KestroCore::KsFloatProperty(cat, 0, 5, 0x14, 4, 0, 3, ""));
    aContainer.AddProperty(new KestroCore::KsFloatProperty(cat, 0, 6, 0x15, 2, 100, 2, ""));
    aContainer.AddProperty(new KestroCore::KsTextProperty(cat, 0, 7, 0x16, 32, 1, ""));
    aContainer.AddProperty(new KestroCore::KsBufferProperty(cat, 0, 8, 0x18, 12, ""));
    aContainer.AddProperty(new KestroCore::KsBufferProperty(cat, 0, 9, 0x19, 0, ""));
    aContainer.AddProperty(new KestroCore::KsBitFieldProperty(cat, 0, 10, 0x1A, 4, ""));
    aContainer.AddProperty(new KestroCore::KsBoolProperty(cat, 0, 11, 0x1B, ""));
    aContainer.AddProperty(new KestroCore::KsEnumProperty(cat, 0, 12, 0x1C, 2, true, ""));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    // A new protocol for every input, so that a finding reproduces from its
    // input alone.
    KsConnectionInfoEthernet info("127.0.0.1", 5000, "fuzz", CONNECTION_ETHERNET,
                                  KsConnectionInfoEthernet::TRANSPORT_UDP);
    ReplayInterface replay(&info);
    KsProtocolTavrixEthernetUDP protocol(&info, &replay);
    KestroCore::KsPropertiesContainer container;
    FillContainer(container);

    replay.SetDatagrams(KestroFuzz::SplitDatagrams(aData, aSize));
    protocol.Connect();
    for (int round = 0; round < 10000 && !replay.Done(); ++round) {
        try {
            protocol.ReadAnswer();
            while (protocol.ReadElementToProperties(&container)) {
                KestroFuzz::CheckElementInBuffer(protocol);
            }
        } catch (const std::exception&) {
        }
        // An answer never grows the buffers: a datagram larger than the
        // buffer is refused.
        if (protocol.GetBufferSize() > KsProtocolTavrixEthernetUDP::INITIAL_BUFFER_SIZE) {
            __builtin_trap();
        }
    }
    return 0;
}

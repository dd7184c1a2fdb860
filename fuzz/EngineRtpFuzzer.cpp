// Fuzzes the engine RTP transport's handling of received datagrams: the RTP
// header view and checks, the packet callback's view of the payload and the
// sequence statistics that a packet handler keeps.
//
// Input: datagrams one after the other, each a 2-byte little-endian length
// (bit 15 set: request a sequence reset first) and up to that many bytes.
#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"
#include "connection/KsProtocolKestroEngineRTP.h"
#include "connection/KsRtpPacketReceiver.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

using KestroConnection::KsConnectionInfoEthernet;
using KestroConnection::KsEthernet;
using KestroConnection::KsProtocolKestroEngineRTP;
using KestroConnection::KsRtpPacketReceiver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    auto* info = new KsConnectionInfoEthernet("127.0.0.5", 0, "engine", KestroConnection::CONNECTION_ENGINE,
                                              KsConnectionInfoEthernet::TRANSPORT_UDP);
    KsProtocolKestroEngineRTP connection(info, new KsEthernet(info));
    bool first = true;
    uint32_t sum = 0;
    connection.SetPacketCallback([&](const KsRtpPacketReceiver& aPacket) {
        if (first) {
            connection.StartProbation(aPacket.GetSequenceNumber());
            first = false;
        }
        connection.UpdateSequence(aPacket.GetSequenceNumber());
        const uint8_t* data = aPacket.GetData();
        for (size_t i = 0; i < aPacket.GetHeaderSize(); ++i) {
            sum += data[i];
        }
        const uint8_t* payload = aPacket.GetPayload();
        for (size_t i = 0; i < aPacket.GetPayloadSize(); ++i) {
            sum += payload[i];
        }
        sum += aPacket.GetMarker() + aPacket.GetPayloadType() + aPacket.HasExtension();
        sum += connection.GetLostPacketCount() + static_cast<uint32_t>(connection.GetReceivedPacketCount());
    });

    size_t offset = 0;
    while (offset + 2 <= aSize) {
        const uint16_t prefix = static_cast<uint16_t>(aData[offset] | (aData[offset + 1] << 8));
        offset += 2;
        const size_t length = std::min<size_t>(prefix & 0x7FFF, aSize - offset);
        if ((prefix & 0x8000) != 0) {
            connection.RequestSequenceReset();
        }
        // A buffer of exactly the datagram's size, so that any read past it
        // is caught.
        std::unique_ptr<uint8_t[]> datagram(new uint8_t[length > 0 ? length : 1]);
        if (length > 0) {
            std::memcpy(datagram.get(), aData + offset, length);
        }
        try {
            connection.HandleDatagram(datagram.get(), static_cast<uint32_t>(length), "127.0.0.5", 5004);
        } catch (const std::exception&) {
        }
        offset += length;
    }
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}

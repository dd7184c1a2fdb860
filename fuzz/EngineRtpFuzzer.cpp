// Fuzzes the engine RTP transport's handling of received datagrams: the RTP
// header view and checks, the packet callback's view of the payload and the
// sequence statistics that a packet handler keeps.
//
// Input: datagrams one after the other, each a 2-byte little-endian length
// (bit 15 set: request a sequence reset first) and up to that many bytes.
#include "FuzzStreamDatagrams.h"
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

    KestroFuzz::ForEachStreamDatagram(
        aData, aSize, [&] { connection.RequestSequenceReset(); },
        [&](const uint8_t* aDatagram, uint32_t aLength) {
            connection.HandleDatagram(aDatagram, aLength, "127.0.0.5", 5004);
        });
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}

// Fuzzes RTP packet parsing, frame reassembly and the parsing of the
// reassembled message, through the RTP protocol variant over an interface
// that replays datagrams from the input instead of a socket.
//
// Input: datagrams, each a 2-byte big-endian length followed by that many
// bytes (the last one takes what is left). A length of 0xFFFF marks a
// datagram from another sender.
#include "FuzzDatagramReplay.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsProtocolTavrixEthernetHadrel.h"
#include "connection/KsRtpPacketReceiver.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

using namespace KestroConnection;

// A datagram larger than the buffer is cut to it.
class ReplayInterface : public KestroFuzz::DatagramReplayInterface
{
public:
    using DatagramReplayInterface::DatagramReplayInterface;

    uint32_t ReceiveFromUDP(std::string& aFromAddress, uint16_t& aFromPort, char* aBuffer, uint32_t aSize) override
    {
        const KestroFuzz::Datagram& datagram = TakeDatagram(aFromAddress, aFromPort);
        const uint32_t length = static_cast<uint32_t>(std::min<size_t>(datagram.mBytes.size(), aSize));
        std::memcpy(aBuffer, datagram.mBytes.data(), length);
        return length;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    // The packet view on the whole input.
    KsRtpPacketReceiver whole(aData, aSize);
    try {
        whole.DecodeHeader();
        if (whole.GetHeaderSize() + whole.GetPayloadSize() > aSize) {
            std::abort();
        }
    } catch (const std::exception&) {
    }

    // A new protocol for every input, so that a finding reproduces from its
    // input alone.
    KsConnectionInfoEthernet info("127.0.0.1", 5000, "fuzz", CONNECTION_ETHERNET,
                                  KsConnectionInfoEthernet::TRANSPORT_UDP);
    ReplayInterface replay(&info);
    KsProtocolTavrixEthernetHadrel protocol(&info, &replay);
    replay.SetDatagrams(KestroFuzz::SplitDatagrams(aData, aSize));
    protocol.Connect();
    for (int round = 0; round < 10000 && !replay.Done(); ++round) {
        try {
            protocol.ReadAnswer();
        } catch (const std::exception&) {
            continue;
        }
        try {
            while (protocol.ReadElement()) {
                const uint8_t* data = protocol.GetElementData();
                const size_t bytes = static_cast<size_t>(protocol.GetElementCount()) * protocol.GetElementSize();
                volatile uint8_t sink = 0;
                for (size_t i = 0; i < bytes; i += 97) {
                    sink = static_cast<uint8_t>(sink ^ data[i]);
                }
                if (bytes > 0) {
                    sink = static_cast<uint8_t>(sink ^ data[bytes - 1]);
                }
            }
        } catch (const std::exception&) {
        }
    }
    return 0;
}

// Fuzzes RTP packet parsing, frame reassembly and the parsing of the
// reassembled message, through the RTP protocol variant over an interface
// that replays datagrams from the input instead of a socket.
//
// Input: datagrams, each a 2-byte big-endian length followed by that many
// bytes (the last one takes what is left). A length of 0xFFFF marks a
// datagram from another sender.
#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsInterfaceEthernet.h"
#include "connection/KsProtocolTavrixEthernetHadrel.h"
#include "connection/KsRtpPacketReceiver.h"
#include "connection/TxComException.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

using namespace KestroConnection;

struct Datagram
{
    std::vector<uint8_t> mBytes;
    bool mForeign = false;
};

class ReplayInterface : public KsInterfaceEthernet
{
public:
    explicit ReplayInterface(KsConnectionInfoEthernet* aInfo)
        : KsInterfaceEthernet(aInfo, nullptr)
    {
    }

    void SetDatagrams(std::vector<Datagram> aDatagrams)
    {
        mDatagrams = std::move(aDatagrams);
        mNext = 0;
    }

    void Connect() override {}
    void Disconnect() override {}
    bool IsConnected() const override { return true; }
    int Send(const char*, uint32_t aLength) override { return static_cast<int>(aLength); }
    uint32_t Receive(char*, uint32_t aLength) override { return aLength; }
    void FlushReceive() override {}
    uint32_t GetLocalAddress() override { return 0x7F000001u; }
    int SendToUDP(const std::string&, uint16_t, const char*, uint32_t aLength) override
    {
        return static_cast<int>(aLength);
    }
    uint32_t ReceiveFromUDP(std::string& aFromAddress, uint16_t& aFromPort, char* aBuffer, uint32_t aSize) override
    {
        const Datagram& datagram = mDatagrams.at(mNext++);
        aFromAddress = datagram.mForeign ? "127.0.0.2" : "127.0.0.1";
        aFromPort = 5000;
        if (datagram.mBytes.empty()) {
            throw KestroException::TxComException("Error in Receive ( connection close ).", 1, false);
        }
        const uint32_t length = static_cast<uint32_t>(std::min<size_t>(datagram.mBytes.size(), aSize));
        std::memcpy(aBuffer, datagram.mBytes.data(), length);
        return length;
    }
    void OpenUDPSocket(uint16_t, uint32_t, bool) override {}
    void CloseUDPSocket() override {}
    uint16_t GetLocalUDPPort() override { return 5000; }
    int IsUDPDataAvailable(uint32_t) override { return mNext < mDatagrams.size() ? 1 : 0; }

    bool Done() const { return mNext >= mDatagrams.size(); }

private:
    std::vector<Datagram> mDatagrams;
    size_t mNext = 0;
};

std::vector<Datagram> Split(const uint8_t* aData, size_t aSize)
{
    std::vector<Datagram> datagrams;
    size_t offset = 0;
    while (offset + 2 <= aSize && datagrams.size() < 4096) {
        const size_t declared = (static_cast<size_t>(aData[offset]) << 8) | aData[offset + 1];
        offset += 2;
        Datagram datagram;
        datagram.mForeign = declared == 0xFFFF;
        const size_t length = std::min(datagram.mForeign ? size_t{16} : declared, aSize - offset);
        datagram.mBytes.assign(aData + offset, aData + offset + length);
        offset += length;
        datagrams.push_back(std::move(datagram));
    }
    return datagrams;
}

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

    // Built once (their buffers are large); a new connection starts every
    // input with a fresh stream state.
    static KsConnectionInfoEthernet info("127.0.0.1", 5000, "fuzz", CONNECTION_ETHERNET,
                                         KsConnectionInfoEthernet::TRANSPORT_UDP);
    static ReplayInterface replay(&info);
    static KsProtocolTavrixEthernetHadrel protocol(&info, &replay);
    replay.SetDatagrams(Split(aData, aSize));
    protocol.Disconnect();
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

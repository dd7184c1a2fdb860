#pragma once

// Shared by the fuzz targets that feed an Ethernet protocol datagrams: the
// datagrams cut from the input and an interface that replays them instead of
// a socket.
//
// Input layout of the datagram targets: datagrams, each a 2-byte big-endian
// length followed by that many bytes (the last one takes what is left). A
// length of 0xFFFF marks a 16-byte datagram from another sender.

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsInterfaceEthernet.h"
#include "connection/TxComException.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace KestroFuzz {

struct Datagram
{
    std::vector<uint8_t> mBytes;
    bool mForeign = false;
};

inline std::vector<Datagram> SplitDatagrams(const uint8_t* aData, size_t aSize)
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

// Everything but the stream works without a socket; the target decides in
// ReceiveFromUDP how a datagram reaches the buffer.
class DatagramReplayInterface : public KestroConnection::KsInterfaceEthernet
{
public:
    explicit DatagramReplayInterface(KestroConnection::KsConnectionInfoEthernet* aInfo)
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
    void OpenUDPSocket(uint16_t, uint32_t, bool) override {}
    void CloseUDPSocket() override {}
    uint16_t GetLocalUDPPort() override { return 5000; }
    int IsUDPDataAvailable(uint32_t) override { return mNext < mDatagrams.size() ? 1 : 0; }

    bool Done() const { return mNext >= mDatagrams.size(); }

protected:
    // The next datagram (std::out_of_range once none is left) with its
    // sender; an empty one is reported as a closed connection.
    const Datagram& TakeDatagram(std::string& aFromAddress, uint16_t& aFromPort)
    {
        const Datagram& datagram = mDatagrams.at(mNext++);
        aFromAddress = datagram.mForeign ? "127.0.0.2" : "127.0.0.1";
        aFromPort = 5000;
        if (datagram.mBytes.empty()) {
            throw KestroException::TxComException("Error in Receive ( connection close ).", 1, false);
        }
        return datagram;
    }

private:
    std::vector<Datagram> mDatagrams;
    size_t mNext = 0;
};

} // namespace KestroFuzz

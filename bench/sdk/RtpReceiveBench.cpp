// Receive and reassembly rate of the RTP protocol variant on loopback.
//
//   bench_sdk --benchmark_filter=RtpReassemble --benchmark_counters_tabular=true
//
// Each iteration first fills the receiving socket with kFramesPerFill frames
// (16 RTP packets of the given payload size each, one protocol message per
// frame) from 127.0.0.1 with the timer paused, so the receiver is the
// bottleneck and never the sender. Then, on the CPU time of the one
// measuring thread:
// - BM_RtpReassemble: KsProtocolTavrixEthernetHadrel::ReadAnswer until each
//   message is complete (sender check, RTP checks, reassembly, copy into the
//   receive buffer, answer header), then walking its element;
// - BM_RtpReassembleLimit: a bare recvfrom loop over the same datagrams on a
//   socket with the same options (the receive any reader must make, sender
//   address included), the limit of the host.
// Target: BM_RtpReassemble at least 0.8 of the limit's packets_per_s.
// Counters: packets_per_s, ns_per_packet (CPU), payload bytes/s
// (bytes_per_second), frames/s (items_per_second); missed counts frames
// reported lost (stays 0: the frames fit in the socket buffer).

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"
#include "connection/KsProtocolTavrixEthernetHadrel.h"
#include "connection/TxComException.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using KestroConnection::KsConnectionInfoEthernet;
using KestroConnection::KsEthernet;
using KestroConnection::KsProtocolTavrixEthernetHadrel;

namespace {

constexpr const char* kAddress = "127.0.0.1";
constexpr size_t kPacketsPerFrame = 16;
// Frames queued per fill: at 8,000-byte payloads 512 KB, well within the
// socket buffer, and enough packets that the pause around the fill does not
// weigh on the figures.
constexpr size_t kFramesPerFill = 4;
constexpr uint32_t kReceiveBuffer = 4u * 1024u * 1024u;

// Sends the RTP packets of consecutive frames from 127.0.0.1 to a port.
class FrameSender
{
public:
    FrameSender(uint16_t aPort, size_t aPayloadSize)
        : mSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
        , mPayloadSize(aPayloadSize)
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, kAddress, &local.sin_addr);
        ::bind(mSocket, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
        mTarget.sin_family = AF_INET;
        mTarget.sin_port = htons(aPort);
        inet_pton(AF_INET, kAddress, &mTarget.sin_addr);

        // One message: answer header, one element of bytes filling the
        // frame.
        const size_t total = kPacketsPerFrame * aPayloadSize;
        mMessage.assign(total, 0x5A);
        const uint32_t elementBytes = static_cast<uint32_t>(total - 16 - 8);
        Put16(0, 2);
        Put16(2, 0);
        Put32(4, static_cast<uint32_t>(total));
        Put16(8, 0x7006);
        Put16(16, 0x500);
        Put16(18, 1);
        Put32(20, elementBytes);
    }
    ~FrameSender() { ::close(mSocket); }

    // A lone marker packet, so that the receiver starts at the next frame.
    void SendSync()
    {
        std::vector<uint8_t> packet = Header(true);
        packet.push_back(0);
        Send(packet);
    }

    void SendFrame()
    {
        for (size_t i = 0; i < kPacketsPerFrame; ++i) {
            std::vector<uint8_t> packet = Header(i + 1 == kPacketsPerFrame);
            packet.insert(packet.end(), mMessage.begin() + static_cast<std::ptrdiff_t>(i * mPayloadSize),
                          mMessage.begin() + static_cast<std::ptrdiff_t>((i + 1) * mPayloadSize));
            Send(packet);
        }
        mTimestamp += 3000;
    }

private:
    void Put16(size_t aOffset, uint16_t aValue) { std::memcpy(&mMessage[aOffset], &aValue, 2); }
    void Put32(size_t aOffset, uint32_t aValue) { std::memcpy(&mMessage[aOffset], &aValue, 4); }

    std::vector<uint8_t> Header(bool aMarker)
    {
        std::vector<uint8_t> header(12, 0);
        header[0] = 0x80;
        header[1] = static_cast<uint8_t>((aMarker ? 0x80 : 0) | 0x40);
        header[2] = static_cast<uint8_t>(mSequence >> 8);
        header[3] = static_cast<uint8_t>(mSequence);
        for (int i = 0; i < 4; ++i) {
            header[4 + i] = static_cast<uint8_t>(mTimestamp >> (24 - 8 * i));
        }
        ++mSequence;
        return header;
    }

    void Send(const std::vector<uint8_t>& aPacket)
    {
        if (::sendto(mSocket, aPacket.data(), aPacket.size(), 0, reinterpret_cast<const sockaddr*>(&mTarget),
                     sizeof(mTarget)) != static_cast<ssize_t>(aPacket.size())) {
            throw std::runtime_error("sendto failed");
        }
    }

    int mSocket;
    sockaddr_in mTarget{};
    size_t mPayloadSize;
    std::vector<uint8_t> mMessage;
    uint16_t mSequence = 1;
    uint32_t mTimestamp = 0x10000;
};

uint16_t FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, kAddress, &local.sin_addr);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    socklen_t length = sizeof(local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    ::close(fd);
    return ntohs(local.sin_port);
}

void SetCounters(benchmark::State& aState, size_t aPayloadSize)
{
    const auto frames = static_cast<double>(aState.iterations()) * kFramesPerFill;
    const double packets = frames * kPacketsPerFrame;
    aState.counters["packets_per_s"] = benchmark::Counter(packets, benchmark::Counter::kIsRate);
    // Seconds per packet on the CPU (shown as ns or us).
    aState.counters["ns_per_packet"] =
        benchmark::Counter(packets, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    aState.SetItemsProcessed(static_cast<int64_t>(frames));
    aState.SetBytesProcessed(static_cast<int64_t>(packets * static_cast<double>(aPayloadSize)));
}

void BM_RtpReassemble(benchmark::State& aState)
{
    const size_t payload = static_cast<size_t>(aState.range(0));
    const uint16_t port = FreePort();
    KsConnectionInfoEthernet info(kAddress, port, "bench", KestroConnection::CONNECTION_ETHERNET,
                                  KsConnectionInfoEthernet::TRANSPORT_UDP);
    info.SetReceiveBufferSize(kReceiveBuffer);
    KsEthernet ethernet(&info);
    KsProtocolTavrixEthernetHadrel protocol(&info, &ethernet);
    protocol.Connect();
    FrameSender sender(port, payload);
    sender.SendSync();

    int64_t missed = 0;
    int64_t incomplete = 0;
    for (auto _ : aState) {
        aState.PauseTiming();
        for (size_t frame = 0; frame < kFramesPerFill; ++frame) {
            sender.SendFrame();
        }
        aState.ResumeTiming();
        for (size_t frame = 0; frame < kFramesPerFill; ++frame) {
            bool complete = false;
            for (int attempt = 0; attempt < 1000 && !complete; ++attempt) {
                try {
                    protocol.ReadAnswer();
                } catch (const KestroException::TxComException&) {
                    ++missed;
                }
                complete = protocol.GetRequestCode() == 0x7006;
            }
            incomplete += complete ? 0 : 1;
            while (protocol.ReadElement()) {
                benchmark::DoNotOptimize(protocol.GetElementData());
            }
        }
    }
    SetCounters(aState, payload);
    aState.counters["missed"] = static_cast<double>(missed + incomplete);
}
BENCHMARK(BM_RtpReassemble)->Arg(1400)->Arg(8000);

void BM_RtpReassembleLimit(benchmark::State& aState)
{
    const size_t payload = static_cast<size_t>(aState.range(0));
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int size = static_cast<int>(kReceiveBuffer);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    socklen_t length = sizeof(local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    FrameSender sender(ntohs(local.sin_port), payload);
    std::vector<uint8_t> buffer(65536);

    for (auto _ : aState) {
        aState.PauseTiming();
        for (size_t frame = 0; frame < kFramesPerFill; ++frame) {
            sender.SendFrame();
        }
        aState.ResumeTiming();
        for (size_t i = 0; i < kFramesPerFill * kPacketsPerFrame; ++i) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            benchmark::DoNotOptimize(::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                                reinterpret_cast<sockaddr*>(&from), &fromLength));
            benchmark::DoNotOptimize(from);
        }
    }
    ::close(fd);
    SetCounters(aState, payload);
}
BENCHMARK(BM_RtpReassembleLimit)->Arg(1400)->Arg(8000);

} // namespace

// Receive rate of the engine's RTP transport on loopback.
//
//   bench_sdk --benchmark_filter=Rtp --benchmark_counters_tabular=true
//
// Three sender threads send detection-sized RTP packets (one block of 64
// detections, 1,052 bytes) from 127.0.0.5 as fast as they can. Measured:
// - BM_EngineRtpReceive: packets handed to the packet callback by
//   KsProtocolKestroEngineRTP (sender check, RTP checks, callback with the
//   sequence update a packet handler makes);
// - BM_BareRecvLoop: a bare receive loop on the same kind of socket, the
//   limit of the host.
// Counters: pps (packets per second through the receiver), x_needed (pps
// over the 12,500 packets per second a 128-channel sensor needs), lost
// (share of the sent packets that never reached the receiver).

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"
#include "connection/KsProtocolKestroEngineRTP.h"
#include "connection/KsRtpPacketReceiver.h"
#include "connection/KsUdpReceiveSocket.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using KestroConnection::KsConnectionInfoEthernet;
using KestroConnection::KsEthernet;
using KestroConnection::KsProtocolKestroEngineRTP;
using KestroConnection::KsRtpPacketReceiver;
using KestroConnection::KsUdpReceiveSocket;

namespace {

constexpr const char* kSensor = "127.0.0.5";
constexpr double kNeededPps = 12500.0;
constexpr uint64_t kPacketsPerIteration = 1000;
constexpr size_t kPacketSize = 12 + 16 + 64 * 16;

// Sends packets to the receiver from kSenders threads until destroyed, so
// that the receiving side, not one sender, sets the pace.
constexpr int kSenders = 3;

class Blaster
{
public:
    Blaster(const std::string& aTarget, uint16_t aPort)
    {
        for (int i = 0; i < kSenders; ++i) {
            mThreads.emplace_back([this, aTarget, aPort] { Run(aTarget, aPort); });
        }
    }

    ~Blaster()
    {
        mStop = true;
        for (auto& thread : mThreads) {
            thread.join();
        }
    }

    uint64_t Sent() const { return mSent.load(); }

private:
    void Run(const std::string& aTarget, uint16_t aPort)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, kSensor, &local.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(aPort);
        inet_pton(AF_INET, aTarget.c_str(), &target.sin_addr);

        std::vector<uint8_t> packet(kPacketSize, 0x5A);
        packet[0] = 0x80;
        packet[1] = 96;
        uint16_t sequence = 0;
        while (!mStop.load(std::memory_order_relaxed)) {
            packet[2] = static_cast<uint8_t>(sequence >> 8);
            packet[3] = static_cast<uint8_t>(sequence);
            if (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&target),
                         sizeof(target)) > 0) {
                mSent.fetch_add(1, std::memory_order_relaxed);
                ++sequence;
            }
        }
        ::close(fd);
    }

    std::atomic<bool> mStop{false};
    std::atomic<uint64_t> mSent{0};
    std::vector<std::thread> mThreads;
};

void Report(benchmark::State& aState, uint64_t aReceived, double aSeconds, uint64_t aSent)
{
    const double pps = aSeconds > 0 ? static_cast<double>(aReceived) / aSeconds : 0.0;
    aState.counters["pps"] = pps;
    aState.counters["x_needed"] = pps / kNeededPps;
    aState.counters["lost"] = aSent > 0 ? 1.0 - static_cast<double>(aReceived) / static_cast<double>(aSent) : 0.0;
    aState.SetItemsProcessed(static_cast<int64_t>(aReceived));
}

void BM_EngineRtpReceive(benchmark::State& aState)
{
    auto* info = new KsConnectionInfoEthernet(kSensor, 0, "engine", KestroConnection::CONNECTION_ENGINE,
                                              KsConnectionInfoEthernet::TRANSPORT_UDP, 0, 100);
    info->SetReceiveBufferSize(4096000);
    KsProtocolKestroEngineRTP connection(info, new KsEthernet(info));
    std::atomic<uint64_t> received{0};
    bool first = true;
    connection.SetPacketCallback([&](const KsRtpPacketReceiver& aPacket) {
        if (first) {
            connection.StartProbation(aPacket.GetSequenceNumber());
            first = false;
        }
        connection.UpdateSequence(aPacket.GetSequenceNumber());
        benchmark::DoNotOptimize(aPacket.GetPayload()[aPacket.GetPayloadSize() - 1]);
        received.fetch_add(1, std::memory_order_relaxed);
    });
    connection.SetErrorCallback([](std::exception_ptr) {});
    connection.Connect();
    connection.StartReceiveThread();

    Blaster blaster(connection.GetLocalUDPAddress(), connection.GetLocalUDPPort());
    // Let the stream settle before measuring.
    while (received.load() < kPacketsPerIteration) {
        std::this_thread::yield();
    }
    const uint64_t startReceived = received.load();
    const uint64_t startSent = blaster.Sent();
    const auto start = std::chrono::steady_clock::now();
    uint64_t target = startReceived;
    for (auto _ : aState) {
        target += kPacketsPerIteration;
        while (received.load(std::memory_order_relaxed) < target) {
            std::this_thread::yield();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t gotten = received.load() - startReceived;
    const uint64_t sent = blaster.Sent() - startSent;
    connection.StopReceiveThread();
    Report(aState, gotten, seconds, sent);
}
BENCHMARK(BM_EngineRtpReceive)->UseRealTime()->MinTime(2.0);

void BM_BareRecvLoop(benchmark::State& aState)
{
    KsUdpReceiveSocket socket;
    socket.Open(KsUdpReceiveSocket::FindLocalAddressTowards(kSensor), 0, 100, 4096000);
    Blaster blaster(socket.GetLocalAddress(), socket.GetLocalPort());
    std::vector<uint8_t> buffer(KsProtocolKestroEngineRTP::RECEIVE_BUFFER_SIZE);
    std::string from;
    uint16_t fromPort = 0;
    const auto receive = [&] {
        try {
            socket.Receive(buffer.data(), static_cast<uint32_t>(buffer.size()), from, fromPort);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    for (uint64_t i = 0; i < kPacketsPerIteration;) {
        i += receive() ? 1 : 0;
    }
    const uint64_t startSent = blaster.Sent();
    const auto start = std::chrono::steady_clock::now();
    uint64_t gotten = 0;
    for (auto _ : aState) {
        for (uint64_t i = 0; i < kPacketsPerIteration;) {
            i += receive() ? 1 : 0;
        }
        gotten += kPacketsPerIteration;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Report(aState, gotten, seconds, blaster.Sent() - startSent);
}
BENCHMARK(BM_BareRecvLoop)->UseRealTime()->MinTime(2.0);

} // namespace

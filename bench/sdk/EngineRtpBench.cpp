// Receive rate of the engine's RTP transport on loopback, with detection-sized
// RTP packets (one block of 64 detections, 1,052 bytes) from 127.0.0.5.
//
//   bench_sdk --benchmark_filter=EngineRtp --benchmark_counters_tabular=true
//
// The receive path, single-threaded from a socket filled beforehand (the
// timer is paused while kBatch packets are queued), on the CPU time of the
// measuring thread:
// - BM_EngineRtpHandle: what the receive thread does per datagram: the
//   receive on a KsUdpReceiveSocket, then
//   KsProtocolKestroEngineRTP::HandleDatagram (sender check, RTP checks,
//   the packet callback with the sequence update a packet handler makes);
// - BM_EngineRtpHandleLimit: the bare receive on the same kind of socket.
// Counters: packets_per_s, ns_per_packet, x_needed (packets_per_s over the
// 12,500 packets per second a 128-channel sensor needs).
//
// End to end, with the engine's own receive thread and one sender thread
// paced at 12,500 packets/s (a 128-channel sensor) and at ten times that:
// - BM_EngineRtpStream/<rate>: packets reaching the packet callback;
// - BM_EngineRtpStreamLimit/<rate>: the same sender into a bare receive
//   loop on its own thread.
// Counters: offered_pps (what the sender managed), received_pps, lost (share
// of the sent packets never received), rcvbuf_bytes (the receive buffer the
// system granted for the 4,096,000 bytes asked). Real time: the rate is
// fixed by the sender.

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
constexpr size_t kPacketSize = 12 + 16 + 64 * 16;
// Packets queued per iteration of the single-threaded benchmarks: about
// 270 KB, well within the receive buffer.
constexpr size_t kBatch = 256;
constexpr uint32_t kReceiveBuffer = 4096000;
constexpr uint32_t kTimeoutMs = 100;
// Time for the receiver to take what is still queued once the sender stops.
constexpr auto kDrain = std::chrono::milliseconds(50);

using Clock = std::chrono::steady_clock;

// A socket bound to the sensor's address that sends RTP packets with
// consecutive sequence numbers.
class PacketSender
{
public:
    PacketSender(const std::string& aTarget, uint16_t aPort)
        : mSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
        , mPacket(kPacketSize, 0x5A)
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, kSensor, &local.sin_addr);
        ::bind(mSocket, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        mTarget.sin_family = AF_INET;
        mTarget.sin_port = htons(aPort);
        inet_pton(AF_INET, aTarget.c_str(), &mTarget.sin_addr);
        mPacket[0] = 0x80;
        mPacket[1] = 96;
    }
    ~PacketSender() { ::close(mSocket); }

    bool Send()
    {
        mPacket[2] = static_cast<uint8_t>(mSequence >> 8);
        mPacket[3] = static_cast<uint8_t>(mSequence);
        if (::sendto(mSocket, mPacket.data(), mPacket.size(), 0, reinterpret_cast<const sockaddr*>(&mTarget),
                     sizeof(mTarget)) != static_cast<ssize_t>(mPacket.size())) {
            return false;
        }
        ++mSequence;
        return true;
    }

private:
    int mSocket;
    sockaddr_in mTarget{};
    std::vector<uint8_t> mPacket;
    uint16_t mSequence = 0;
};

// One sender thread at a fixed packet rate: it sends the packets that are
// due, then sleeps a little, until destroyed.
class PacedSender
{
public:
    PacedSender(const std::string& aTarget, uint16_t aPort, double aRate)
        : mThread([this, aTarget, aPort, aRate] { Run(aTarget, aPort, aRate); })
    {
    }
    ~PacedSender() { Stop(); }

    void Stop()
    {
        mStop = true;
        if (mThread.joinable()) {
            mThread.join();
        }
    }
    uint64_t Sent() const { return mSent.load(); }
    double Seconds() const { return mSeconds.load(); }

private:
    void Run(const std::string& aTarget, uint16_t aPort, double aRate)
    {
        PacketSender sender(aTarget, aPort);
        const auto start = Clock::now();
        uint64_t sent = 0;
        while (!mStop.load(std::memory_order_relaxed)) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const auto due = static_cast<uint64_t>(elapsed * aRate);
            while (sent < due) {
                sent += sender.Send() ? 1 : 0;
                mSent.store(sent, std::memory_order_relaxed);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        mSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    }

    std::atomic<bool> mStop{false};
    std::atomic<uint64_t> mSent{0};
    std::atomic<double> mSeconds{0.0};
    std::thread mThread;
};

KsConnectionInfoEthernet* NewInfo()
{
    auto* info = new KsConnectionInfoEthernet(kSensor, 0, "engine", KestroConnection::CONNECTION_ENGINE,
                                              KsConnectionInfoEthernet::TRANSPORT_UDP, 0, kTimeoutMs);
    info->SetReceiveBufferSize(kReceiveBuffer);
    return info;
}

// The packet handler of a stream: sequence statistics and a look at the
// payload.
void InstallHandler(KsProtocolKestroEngineRTP& aConnection, std::atomic<uint64_t>& aReceived)
{
    auto first = std::make_shared<bool>(true);
    aConnection.SetPacketCallback([&aConnection, &aReceived, first](const KsRtpPacketReceiver& aPacket) {
        if (*first) {
            aConnection.StartProbation(aPacket.GetSequenceNumber());
            *first = false;
        }
        aConnection.UpdateSequence(aPacket.GetSequenceNumber());
        benchmark::DoNotOptimize(aPacket.GetPayload()[aPacket.GetPayloadSize() - 1]);
        aReceived.fetch_add(1, std::memory_order_relaxed);
    });
    aConnection.SetErrorCallback([](std::exception_ptr) {});
}

void SetRateCounters(benchmark::State& aState, double aPackets)
{
    aState.counters["packets_per_s"] = benchmark::Counter(aPackets, benchmark::Counter::kIsRate);
    // Seconds per packet on the CPU (shown as ns or us).
    aState.counters["ns_per_packet"] =
        benchmark::Counter(aPackets, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    aState.counters["x_needed"] = benchmark::Counter(aPackets / kNeededPps, benchmark::Counter::kIsRate);
    aState.SetItemsProcessed(static_cast<int64_t>(aPackets));
    aState.SetBytesProcessed(static_cast<int64_t>(aPackets * kPacketSize));
}

// Receives kBatch queued packets per iteration; aHandle gets each one.
template <typename Handle>
void ReceiveQueued(benchmark::State& aState, Handle aHandle)
{
    KsUdpReceiveSocket socket;
    socket.Open(KsUdpReceiveSocket::FindLocalAddressTowards(kSensor), 0, kTimeoutMs, kReceiveBuffer);
    PacketSender sender(socket.GetLocalAddress(), socket.GetLocalPort());
    std::vector<uint8_t> buffer(KsProtocolKestroEngineRTP::RECEIVE_BUFFER_SIZE);
    std::string from;
    uint16_t fromPort = 0;
    int64_t failures = 0;
    for (auto _ : aState) {
        aState.PauseTiming();
        for (size_t i = 0; i < kBatch; ++i) {
            sender.Send();
        }
        aState.ResumeTiming();
        for (size_t i = 0; i < kBatch; ++i) {
            try {
                const uint32_t size = socket.Receive(buffer.data(), static_cast<uint32_t>(buffer.size()), from, fromPort);
                aHandle(buffer.data(), size, from, fromPort);
            } catch (const std::exception&) {
                ++failures;
            }
        }
    }
    SetRateCounters(aState, static_cast<double>(aState.iterations()) * kBatch);
    aState.counters["failures"] = static_cast<double>(failures);
}

void BM_EngineRtpHandle(benchmark::State& aState)
{
    KsConnectionInfoEthernet* info = NewInfo();
    KsProtocolKestroEngineRTP connection(info, new KsEthernet(info));
    std::atomic<uint64_t> handled{0};
    InstallHandler(connection, handled);
    // Connect sets up the sender check; the connection's own socket stays
    // idle, its receive thread is not started.
    connection.Connect();
    ReceiveQueued(aState, [&connection](const uint8_t* aData, uint32_t aSize, const std::string& aFrom,
                                        uint16_t aFromPort) { connection.HandleDatagram(aData, aSize, aFrom, aFromPort); });
    aState.counters["handled"] = static_cast<double>(handled.load());
}

void BM_EngineRtpHandleLimit(benchmark::State& aState)
{
    ReceiveQueued(aState, [](const uint8_t* aData, uint32_t aSize, const std::string&, uint16_t) {
        benchmark::DoNotOptimize(aData[aSize - 1]);
    });
}

// End to end: the connection's receive thread, or a bare receive loop, takes
// the packets of one paced sender for the benchmark's duration.
void Stream(benchmark::State& aState, bool aEngine)
{
    const double rate = static_cast<double>(aState.range(0));
    std::atomic<uint64_t> received{0};
    uint32_t granted = 0;
    std::string address;
    uint16_t port = 0;

    std::unique_ptr<KsProtocolKestroEngineRTP> connection;
    KsUdpReceiveSocket socket;
    std::atomic<bool> stop{false};
    std::thread bare;
    if (aEngine) {
        KsConnectionInfoEthernet* info = NewInfo();
        connection = std::make_unique<KsProtocolKestroEngineRTP>(info, new KsEthernet(info));
        InstallHandler(*connection, received);
        connection->Connect();
        connection->StartReceiveThread();
        granted = connection->GetGrantedReceiveBufferSize();
        address = connection->GetLocalUDPAddress();
        port = connection->GetLocalUDPPort();
    } else {
        socket.Open(KsUdpReceiveSocket::FindLocalAddressTowards(kSensor), 0, kTimeoutMs, kReceiveBuffer);
        granted = socket.GetGrantedReceiveBufferSize();
        address = socket.GetLocalAddress();
        port = socket.GetLocalPort();
        bare = std::thread([&] {
            std::vector<uint8_t> buffer(KsProtocolKestroEngineRTP::RECEIVE_BUFFER_SIZE);
            std::string from;
            uint16_t fromPort = 0;
            while (!stop.load()) {
                try {
                    socket.Receive(buffer.data(), static_cast<uint32_t>(buffer.size()), from, fromPort);
                    received.fetch_add(1, std::memory_order_relaxed);
                } catch (const std::exception&) {
                }
            }
        });
    }

    PacedSender sender(address, port, rate);
    for (auto _ : aState) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    sender.Stop();
    std::this_thread::sleep_for(kDrain);
    const uint64_t sent = sender.Sent();
    const uint64_t got = received.load();
    if (aEngine) {
        connection->StopReceiveThread();
    } else {
        stop = true;
        bare.join();
    }

    const double seconds = sender.Seconds();
    aState.counters["offered_pps"] = seconds > 0 ? static_cast<double>(sent) / seconds : 0.0;
    aState.counters["received_pps"] = seconds > 0 ? static_cast<double>(got) / seconds : 0.0;
    aState.counters["lost"] = sent > 0 ? 1.0 - static_cast<double>(got) / static_cast<double>(sent) : 0.0;
    aState.counters["rcvbuf_bytes"] = static_cast<double>(granted);
    aState.SetItemsProcessed(static_cast<int64_t>(got));
}

void BM_EngineRtpStream(benchmark::State& aState)
{
    Stream(aState, true);
}

void BM_EngineRtpStreamLimit(benchmark::State& aState)
{
    Stream(aState, false);
}

} // namespace

BENCHMARK(BM_EngineRtpHandle);
BENCHMARK(BM_EngineRtpHandleLimit);
BENCHMARK(BM_EngineRtpStream)->Arg(12500)->Arg(125000)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineRtpStreamLimit)
    ->Arg(12500)
    ->Arg(125000)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

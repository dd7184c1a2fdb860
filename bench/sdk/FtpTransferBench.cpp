// Download and upload rate of the FTP client on loopback, from a scripted
// peer that serves a 100 MB file from memory.
//
//   bench_sdk --benchmark_filter=Ftp --benchmark_counters_tabular=true
//
// Items are transfers of kFileSize bytes; bytes are payload bytes. Time and
// rates are per second of wall time, what a user waits for a transfer (the
// peer runs on another thread).
// - BM_FtpDownload: KsFtpClient::Download of the file into a local file
//   (1,024-byte blocks, poll-bounded receives, progress every 1 %, file
//   writes, the temporary-file rename).
// - BM_FtpDownloadLimit: a bare loop of 1,024-byte recv calls on the data
//   connection of the same RETR, discarding the bytes.
// - BM_FtpUpload: KsFtpClient::Upload of a local file of the same size
//   (store under the temporary name, then rename).
// - BM_FtpUploadLimit: a bare loop of 1,024-byte send calls of the same
//   bytes from memory on the data connection of a STOR.
// Target: each benchmark at least half its limit (ratio >= 0.5). Logs and
// firmware files are tens of MB; the figure guards against per-block
// flushes and quadratic costs. Counter: MB_per_s (payload).

#include "ScriptedFtpPeer.h"
#include "TempDir.h"

#include "connection/FtpReplyParser.h"
#include "connection/KsFtpClient.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using KestroConnection::FtpReplyParser;
using KestroConnection::KsFtpClient;
using KestroTest::ScriptedFtpPeer;
using KestroTest::TempDir;

namespace {

constexpr size_t kFileSize = 100u * 1024u * 1024u;
constexpr size_t kBlock = 1024;

std::string Content()
{
    std::string bytes(kFileSize, '\0');
    for (size_t i = 0; i < kFileSize; ++i) {
        bytes[i] = static_cast<char>((i * 131) >> 3);
    }
    return bytes;
}

const std::string& SharedContent()
{
    static const std::string sContent = Content();
    return sContent;
}

void Report(benchmark::State& aState)
{
    const auto bytes = static_cast<int64_t>(aState.iterations()) * static_cast<int64_t>(kFileSize);
    aState.SetItemsProcessed(aState.iterations());
    aState.SetBytesProcessed(bytes);
    aState.counters["MB_per_s"] =
        benchmark::Counter(static_cast<double>(bytes) / (1024.0 * 1024.0), benchmark::Counter::kIsRate);
}

// A minimal FTP conversation over plain sockets: the limit side.
class BareSession
{
public:
    explicit BareSession(const ScriptedFtpPeer& aPeer)
        : mPeer(aPeer)
    {
        mControl = Connect(aPeer.Port());
        Expect('2');
    }
    ~BareSession() { ::close(mControl); }

    // Sends aCommand after PASV, returns the connected data socket.
    int Open(const std::string& aCommand)
    {
        Send("PASV");
        const std::string reply = Expect('2');
        std::array<uint8_t, 4> host{};
        uint16_t port = 0;
        if (!FtpReplyParser::ParsePassive(reply, host, port)) {
            throw std::runtime_error("bad PASV reply");
        }
        Send(aCommand);
        const int data = Connect(port);
        Expect('1');
        return data;
    }
    void Finish() { Expect('2'); }

private:
    int Connect(uint16_t aPort)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(aPort);
        inet_pton(AF_INET, mPeer.Address().c_str(), &address.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            throw std::runtime_error("connect failed");
        }
        return fd;
    }
    void Send(const std::string& aLine)
    {
        const std::string line = aLine + "\r\n";
        ::send(mControl, line.data(), line.size(), MSG_NOSIGNAL);
    }
    std::string Expect(char aCode)
    {
        std::string line;
        char c = 0;
        while (::recv(mControl, &c, 1, 0) == 1 && c != '\n') {
            line.push_back(c);
        }
        if (line.empty() || line[0] != aCode) {
            throw std::runtime_error("unexpected reply: " + line);
        }
        return line;
    }

    const ScriptedFtpPeer& mPeer;
    int mControl = -1;
};

void BM_FtpDownload(benchmark::State& aState)
{
    ScriptedFtpPeer peer;
    peer.SetFile("big.bin", SharedContent());
    TempDir dir;
    KsFtpClient client;
    client.SetServerAddress(peer.HostAndPort());
    const std::string local = dir.File("big.bin").string();
    for (auto _ : aState) {
        client.Download(local, "big.bin", nullptr, nullptr);
    }
    Report(aState);
}
BENCHMARK(BM_FtpDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_FtpDownloadLimit(benchmark::State& aState)
{
    ScriptedFtpPeer peer;
    peer.SetFile("big.bin", SharedContent());
    BareSession session(peer);
    char block[kBlock];
    for (auto _ : aState) {
        const int data = session.Open("RETR big.bin");
        size_t total = 0;
        for (;;) {
            const ssize_t received = ::recv(data, block, sizeof(block), 0);
            if (received <= 0) {
                break;
            }
            total += static_cast<size_t>(received);
        }
        ::close(data);
        session.Finish();
        if (total != kFileSize) {
            aState.SkipWithError("short transfer");
            break;
        }
    }
    Report(aState);
}
BENCHMARK(BM_FtpDownloadLimit)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_FtpUpload(benchmark::State& aState)
{
    ScriptedFtpPeer peer;
    TempDir dir;
    const auto local = dir.File("firmware.bin");
    std::ofstream(local, std::ios::binary) << SharedContent();
    KsFtpClient client;
    client.SetServerAddress(peer.HostAndPort());
    for (auto _ : aState) {
        client.Upload(local.string(), nullptr, nullptr);
    }
    if (peer.GetFile("firmware.bin").value_or("").size() != kFileSize) {
        aState.SkipWithError("short transfer");
    }
    Report(aState);
}
BENCHMARK(BM_FtpUpload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_FtpUploadLimit(benchmark::State& aState)
{
    ScriptedFtpPeer peer;
    BareSession session(peer);
    const std::string& content = SharedContent();
    for (auto _ : aState) {
        const int data = session.Open("STOR bare.bin");
        for (size_t sent = 0; sent < content.size();) {
            const size_t piece = std::min(kBlock, content.size() - sent);
            const ssize_t result = ::send(data, content.data() + sent, piece, MSG_NOSIGNAL);
            if (result <= 0) {
                break;
            }
            sent += static_cast<size_t>(result);
        }
        ::shutdown(data, SHUT_WR);
        ::close(data);
        session.Finish();
    }
    Report(aState);
}
BENCHMARK(BM_FtpUploadLimit)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

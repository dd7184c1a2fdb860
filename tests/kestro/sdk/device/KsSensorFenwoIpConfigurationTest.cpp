/*
 * Tests KsSensorFenwo's static IP configuration path. BuildIpConfigurationPacket checks its
 * arguments and lays out a 128-byte packet. SetIpConfiguration checks the same arguments, opens
 * broadcast sockets through a replaceable sender made of an open function and a send function,
 * sends the packet on each socket and closes them all. ScopedSender installs such a sender for one
 * scope. The last test runs the default sender in a forked child inside private user and network
 * namespaces, so real broadcasts never reach host interfaces, and reads back what arrives on the
 * discovery port.
 */
#include "device/KsSensorFenwo.h"

#include "connection/KsEthernet.h"
#include "connection/TxComException.h"
#include "connection/TxInfoException.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <net/if.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using KestroConnection::KsEthernet;
using KestroDevice::KsSensorFenwo;

namespace {

// Turns any std::exception into its text and success into "no exception", so each table row can
// state its outcome as one string.
std::string Failure(const std::function<void()>& aCall)
{
    try {
        aCall();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

// Restores the default sender when it ends.
class ScopedSender
{
public:
    explicit ScopedSender(const KsSensorFenwo::IpConfigurationSender& aSender)
    {
        KsSensorFenwo::SetIpConfigurationSender(aSender);
    }
    // An empty sender brings back the default, so a nested ScopedSender would restore the default
    // as soon as the inner one ends.
    ~ScopedSender() { KsSensorFenwo::SetIpConfigurationSender({}); }
};

// F_GETFD fails once a descriptor is closed, so this tells whether the sensor closed a socket it
// was handed.
bool IsOpen(int aFd)
{
    return fcntl(aFd, F_GETFD) != -1;
}

// Exactly 32 characters, the longest serial accepted; the 33-character row is refused.
const std::string kSerial32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

} // namespace

TEST(KsSensorFenwoIpConfigurationTest, ArgumentsAreCheckedInOrder)
{
    const std::string tooLong(33, 'x');
    // Rows follow the check order. IP mode above 1 fails first, then storage above 1, then
    // negotiation, where 0 and 3 fail and 1, 2, 8 and 16 pass. Static mode with any of address,
    // netmask or gateway missing fails before the serial length is checked. Then come a serial
    // over 32 characters, an empty serial and an address that does not parse.
    const struct
    {
        std::string serial;
        int ipMode, storage, negotiation;
        std::string address, netmask, gateway;
        std::string failure;
    } cases[] = {
        {"", 2, 0, 1, "", "", "", "Incorrect IP mode."},
        {"", 0, 2, 1, "", "", "", "Incorrect storage configuration."},
        {"", 0, 0, 3, "", "", "", "Incorrect Ethernet negotiation mode."},
        {"", 0, 0, 0, "", "", "", "Incorrect Ethernet negotiation mode."},
        {"", 1, 0, 1, "192.0.2.10", "255.255.255.0", "", "Need to set ip configuration when using static mode."},
        {tooLong, 1, 0, 1, "", "255.255.255.0", "192.0.2.1", "Need to set ip configuration when using static mode."},
        {tooLong, 0, 0, 1, "", "", "", "Serial number is too long"},
        {"", 0, 0, 16, "", "", "",
         "Please set a serial number or input \"Everyone\" wihtout the quotes if you want to reset all devices"},
        {"SN1", 1, 0, 1, "192.0.2.300", "255.255.255.0", "192.0.2.1", "Invalid IP string"},
        {kSerial32, 0, 1, 8, "", "", "", "no exception"},
        {"Everyone", 1, 0, 2, "192.0.2.10", "255.255.255.0", "192.0.2.1", "no exception"},
    };
    // Nothing may be opened before the checks pass.
    int opened = 0;
    // The open function only counts calls. For refused rows, opened staying at 0 proves every
    // check throws before any socket is opened.
    ScopedSender sender({[&opened] {
                             ++opened;
                             return std::vector<KsEthernet::BroadcastSocket>{};
                         },
                         {}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        EXPECT_EQ(Failure([&] {
                      KsSensorFenwo::BuildIpConfigurationPacket(c.serial, static_cast<uint8_t>(c.ipMode),
                                                                static_cast<uint8_t>(c.storage),
                                                                static_cast<uint8_t>(c.negotiation), c.address,
                                                                c.netmask, c.gateway);
                  }),
                  c.failure);
        // Rows that pass are only built here; sending is covered by the next test.
        if (c.failure != "no exception") {
            EXPECT_EQ(Failure([&] {
                          KsSensorFenwo::SetIpConfiguration(c.serial, static_cast<uint8_t>(c.ipMode),
                                                            static_cast<uint8_t>(c.storage),
                                                            static_cast<uint8_t>(c.negotiation), c.address,
                                                            c.netmask, c.gateway);
                      }),
                      c.failure);
        }
    }
    EXPECT_EQ(opened, 0);
}

TEST(KsSensorFenwoIpConfigurationTest, GoldenPackets)
{
    {
        const auto packet = KsSensorFenwo::BuildIpConfigurationPacket(kSerial32, 0, 1, 8, "", "", "");
        ASSERT_EQ(packet.size(), 128u);
        // Bytes 8 to 10 carry IP mode 0, storage 1 and negotiation 8 in argument order; byte 4
        // holds 128.
        const std::vector<uint8_t> header = {1, 0, 1, 0, 128, 0, 0, 0, 0, 1, 8};
        EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + 11), header);
        // A 32-character serial fills bytes 16 to 47 with no terminator, and in DHCP mode bytes 48
        // to 127 stay zero.
        EXPECT_EQ(std::string(packet.begin() + 16, packet.begin() + 48), kSerial32);
        for (size_t i = 48; i < 128; ++i) {
            EXPECT_EQ(packet[i], 0) << i;
        }
    }
    {
        const auto packet = KsSensorFenwo::BuildIpConfigurationPacket("Everyone", 1, 0, 16, "192.0.2.10",
                                                                      "255.255.254.0", "192.0.2.1");
        // A shorter serial is zero-padded up to byte 48, so reading it as a C string stops at
        // "Everyone".
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.data() + 16)), "Everyone");
        for (size_t i = 24; i < 48; ++i) {
            EXPECT_EQ(packet[i], 0) << i;
        }
        EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 48, packet.begin() + 52),
                  (std::vector<uint8_t>{0xC0, 0x00, 0x02, 0x0A}));
        EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 56, packet.begin() + 60),
                  (std::vector<uint8_t>{0xC0, 0x00, 0x02, 0x01}));
        EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 64, packet.begin() + 68),
                  (std::vector<uint8_t>{0xFF, 0xFF, 0xFE, 0x00}));
        // Byte 11 stays zero even with negotiation 16, and the byte after each 4-byte address is
        // zero.
        for (size_t offset : {11u, 52u, 60u, 68u}) {
            EXPECT_EQ(packet[offset], 0) << offset;
        }
    }
}

TEST(KsSensorFenwoIpConfigurationTest, SendOutcomesAndEverySocketClosed)
{
    const struct
    {
        // The rows cover three outcomes: success when at least one send works, "Failed to
        // broadcast request." when all fail, and the thrown message passing through.
        const char* what;
        int sockets;
        std::vector<int> failing; // sends that fail (index), -1 for a throwing send
        std::string failure;
    } cases[] = {
        {"one of two sends fails", 2, {0}, "no exception"},
        {"every send fails", 2, {0, 1}, "Failed to broadcast request."},
        {"a send throws", 2, {-1}, "send broke"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> fds;
        std::vector<std::vector<uint8_t>> sent;
        int index = 0;
        ScopedSender sender({[&] {
                                 std::vector<KsEthernet::BroadcastSocket> sockets;
                                 for (int i = 0; i < c.sockets; ++i) {
                                     const int fd = socket(AF_INET, SOCK_DGRAM, 0);
                                     fds.push_back(fd);
                                     sockets.push_back({fd, 0});
                                 }
                                 return sockets;
                             },
                             [&](const KsEthernet::BroadcastSocket&, const std::vector<uint8_t>& aPacket) {
                                 // index counts calls across all sockets, so the failing list
                                 // refers to send order and not to sockets.
                                 const int me = index++;
                                 if (!c.failing.empty() && c.failing[0] == -1) {
                                     throw std::runtime_error("send broke");
                                 }
                                 if (std::find(c.failing.begin(), c.failing.end(), me) != c.failing.end()) {
                                     return false;
                                 }
                                 sent.push_back(aPacket);
                                 return true;
                             }});
        EXPECT_EQ(Failure([] { KsSensorFenwo::SetIpConfiguration("SN-7", 0, 0, 1, "", "", ""); }), c.failure);
        // Every descriptor must be closed in all three outcomes, including when a send throws
        // partway.
        for (int fd : fds) {
            EXPECT_FALSE(IsOpen(fd)) << fd;
        }
        for (const auto& packet : sent) {
            EXPECT_EQ(packet.size(), 128u);
        }
    }
    {
        // An open function that throws makes SetIpConfiguration pass that exception's message
        // through unchanged.
        ScopedSender sender({[] {
                                 throw KestroException::TxComException("Failed to open & bind socket.", 0, false);
                                 return std::vector<KsEthernet::BroadcastSocket>{};
                             },
                             {}});
        EXPECT_EQ(Failure([] { KsSensorFenwo::SetIpConfiguration("SN-7", 0, 0, 1, "", "", ""); }),
                  "Failed to open & bind socket.");
    }
    {
        // With no sockets to send on, the result is the same message as when every send fails.
        ScopedSender sender({[] { return std::vector<KsEthernet::BroadcastSocket>{}; }, {}});
        EXPECT_EQ(Failure([] { KsSensorFenwo::SetIpConfiguration("SN-7", 0, 0, 1, "", "", ""); }),
                  "Failed to broadcast request.");
    }
}

namespace {

// Runs in a child in its own user and network namespace: nothing it sends
// can leave on the host's interfaces. Exit codes: 0 as expected, 2 no
// namespace allowed, others failures.
int NamespaceChild(bool aBringLoopbackUp)
{
    // CLONE_NEWUSER lets an unprivileged process create the network namespace; where the system
    // forbids it, exit code 2 makes the test skip.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return 2;
    }
    if (aBringLoopbackUp) {
        const int control = socket(AF_INET, SOCK_DGRAM, 0);
        // A fresh network namespace starts with loopback down; the flags are read, IFF_UP is added
        // and written back.
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        if (ioctl(control, SIOCGIFFLAGS, &request) != 0) {
            return 3;
        }
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (ioctl(control, SIOCSIFFLAGS, &request) != 0) {
            return 4;
        }
        close(control);
    }
    // The listener is bound to the discovery port on any address before the send, so the broadcast
    // is queued for the recv below.
    const uint16_t port = KsEthernet::GetDiscoveryPort();
    const int listener = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    if (bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) {
        return 5;
    }
    const std::string failure =
        Failure([] { KsSensorFenwo::SetIpConfiguration("Everyone", 1, 0, 1, "10.1.2.3", "255.0.0.0", "10.0.0.1"); });
    // With loopback left down, opening the sender's sockets must fail with the bind message, and
    // that failure counts as the expected result.
    if (!aBringLoopbackUp) {
        return failure == "Failed to open & bind socket." ? 0 : 6;
    }
    if (failure != "no exception") {
        return 7;
    }
    pollfd p{listener, POLLIN, 0};
    // Waits up to 2000 ms for one datagram.
    if (poll(&p, 1, 2000) != 1) {
        return 8;
    }
    uint8_t buffer[256];
    const ssize_t received = recv(listener, buffer, sizeof(buffer), 0);
    if (received != 128 || buffer[2] != 1 || std::memcmp(buffer + 16, "Everyone", 8) != 0 || buffer[48] != 10) {
        return 9;
    }
    return 0;
}

int RunChild(bool aBringLoopbackUp)
{
    // Each run forks a new child, so every namespace is created fresh, and the parent's process
    // stays unchanged.
    const pid_t child = fork();
    if (child == 0) {
        // _exit skips atexit handlers and static destructors, so the child never runs the parent's
        // gtest teardown.
        _exit(NamespaceChild(aBringLoopbackUp));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // 100 marks a child ended by a signal; the child never returns it itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

} // namespace

TEST(KsSensorFenwoIpConfigurationTest, RealSenderInAPrivateNetworkNamespace)
{
    // The loopback-up run also tells whether namespaces are available at all.
    const int up = RunChild(true);
    if (up == 2) {
        GTEST_SKIP() << "unprivileged user and network namespaces are not allowed here";
    }
    EXPECT_EQ(up, 0);
    EXPECT_EQ(RunChild(false), 0);
}

// The UDP receive socket tells each datagram's sender, also when the
// senders alternate (the text of a repeated sender is kept, not formatted
// again).
#include "connection/KsUdpReceiveSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

using KestroConnection::KsUdpReceiveSocket;

namespace {

// A datagram socket bound to a loopback address on a free port.
class Sender
{
public:
    // Binding to port 0 lets the system pick a free port. getsockname then reads it back so the
    // test can compare it with the port the receiver reports.
    explicit Sender(const char* aAddress)
    {
        mSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, aAddress, &local.sin_addr);
        EXPECT_EQ(::bind(mSocket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
        socklen_t length = sizeof(local);
        ::getsockname(mSocket, reinterpret_cast<sockaddr*>(&local), &length);
        mPort = ntohs(local.sin_port);
    }
    ~Sender() { ::close(mSocket); }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // Sends one byte to the receiver's own local address and port, so it works whatever port Open
    // ended up with.
    void Send(const KsUdpReceiveSocket& aTarget, uint8_t aByte) const
    {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        inet_pton(AF_INET, aTarget.GetLocalAddress().c_str(), &target.sin_addr);
        target.sin_port = htons(aTarget.GetLocalPort());
        EXPECT_EQ(::sendto(mSocket, &aByte, 1, 0, reinterpret_cast<const sockaddr*>(&target), sizeof(target)), 1);
    }

    uint16_t Port() const { return mPort; }

private:
    int mSocket = -1;
    uint16_t mPort = 0;
};

TEST(KsUdpReceiveSocketTest, EachDatagramTellsItsSender)
{
    KsUdpReceiveSocket socket;
    socket.Open("127.0.0.1", 0, 5000, 65536);
    const Sender first("127.0.0.1");
    const Sender second("127.0.0.2");
    // The order repeats a sender and then switches, so both a repeated sender and a changed one
    // are checked with each receive style.
    const std::vector<const Sender*> order = {&first, &first, &second, &first, &second, &second};
    const std::vector<std::string> texts = {"127.0.0.1", "127.0.0.1", "127.0.0.2",
                                            "127.0.0.1", "127.0.0.2", "127.0.0.2"};
    for (size_t i = 0; i < order.size(); ++i) {
        order[i]->Send(socket, static_cast<uint8_t>(i));
        uint8_t byte = 0xFF;
        // The byte starts as 0xFF and the sender text as "stale", so a receive that fails to fill
        // them in fails the comparisons below.
        std::string from = "stale";
        uint16_t port = 0;
        // Alternately the waiting and the non-waiting receive.
        if (i % 2 == 0) {
            // The buffer holds 2 bytes but the datagram carries 1, so the returned count must be
            // the datagram's length, not the buffer's.
            ASSERT_EQ(socket.Receive(&byte, 2, from, port), 1u);
        } else {
            uint32_t length = 0;
            ASSERT_TRUE(socket.WaitForDatagram(-1));
            ASSERT_TRUE(socket.TryReceive(&byte, 2, from, port, length));
            EXPECT_EQ(length, 1u);
        }
        EXPECT_EQ(byte, i);
        EXPECT_EQ(from, texts[i]) << "datagram " << i;
        EXPECT_EQ(port, order[i]->Port()) << "datagram " << i;
    }
}

} // namespace

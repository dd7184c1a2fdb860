// The engine RTP transport against the simulated engine's detection stream.
#include "SimRtpDetectionSender.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"
#include "connection/KsProtocolKestroEngineRTP.h"
#include "connection/KsRtpPacketReceiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

using KestroConnection::KsConnectionInfoEthernet;
using KestroConnection::KsEthernet;
using KestroConnection::KsProtocolKestroEngineRTP;
using KestroConnection::KsRtpPacketReceiver;
using KestroSim::SimRtpDetectionSender;

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian read; the top byte is cast before the 24-bit shift so the shift is done as
// unsigned 32-bit, not on a promoted int.
uint32_t Le32(const Bytes& aBytes, size_t aOffset)
{
    return aBytes[aOffset] | (aBytes[aOffset + 1] << 8) | (aBytes[aOffset + 2] << 16) |
           (static_cast<uint32_t>(aBytes[aOffset + 3]) << 24);
}

// Big-endian read for RTP header fields; the detection payload words are read with Le32.
uint32_t Be32(const Bytes& aBytes, size_t aOffset)
{
    return (static_cast<uint32_t>(aBytes[aOffset]) << 24) | (aBytes[aOffset + 1] << 16) |
           (aBytes[aOffset + 2] << 8) | aBytes[aOffset + 3];
}

TEST(SimRtpDetectionSenderTest, FramesFollowTheDetectionFormat)
{
    SimRtpDetectionSender sender("127.0.0.5");
    SimRtpDetectionSender::Layout layout;
    layout.mFrameConfig = 2;
    layout.mTileSegments = {4, 3};
    layout.mDetectionsPerBlock = 4;
    layout.mSeconds = 1600000000;
    layout.mNanoseconds = 999999;
    sender.SetLayout(layout);
    // Starting at 65535 shows the 16-bit sequence wrapping to 0 on the second packet, leaving 1 as
    // the next number.
    sender.SetSequence(65535);

    const std::vector<Bytes> frame = sender.BuildFrame();
    // Two tile segment counts give one packet per tile.
    ASSERT_EQ(frame.size(), 2u);
    EXPECT_EQ(sender.GetSequence(), 1); // 65535, 0 used

    const Bytes& first = frame[0];
    const Bytes& second = frame[1];
    // RTP header: version 2, payload type 96, marker on the last packet.
    EXPECT_EQ(first[0], 0x80);
    EXPECT_EQ(first[1], 96);
    EXPECT_EQ(second[1], 0x80 | 96);
    EXPECT_EQ((first[2] << 8) | first[3], 65535);
    EXPECT_EQ((second[2] << 8) | second[3], 0);
    // First block: header, time extension, 4 detections.
    ASSERT_EQ(first.size(), 12u + 16 + 16 + 4 * 16);
    const uint32_t word0 = Le32(first, 12);
    EXPECT_EQ(word0 & 3u, 0u);         // header version
    EXPECT_EQ((word0 >> 2) & 1u, 1u);  // time extension
    EXPECT_EQ((word0 >> 5) & 0x7Fu, 0u); // optical tile
    EXPECT_EQ(word0 >> 12, 0u);        // frame id
    EXPECT_EQ(first[16], 2);           // frame configuration
    EXPECT_EQ(first[18] | (first[19] << 8), 4); // detections
    // The segment offset sits in the low bits and the tile's segment count is shifted left by 15,
    // so 4 segments at offset 0 give 4 << 15.
    EXPECT_EQ(Le32(first, 20), 0u | (4u << 15)); // offset 0, 4 tile segments
    EXPECT_EQ(Be32(first, 24), 0u);    // block timestamp
    EXPECT_EQ(Le32(first, 32), 1600000000u);
    EXPECT_EQ(Le32(first, 36), 999999u);
    // Second block: tile 1, no time extension, 3 detections of segments 4..6.
    ASSERT_EQ(second.size(), 12u + 16 + 3 * 16);
    EXPECT_EQ((Le32(second, 12) >> 5) & 0x7Fu, 1u);
    EXPECT_EQ((Le32(second, 12) >> 2) & 1u, 0u);
    const size_t record = 12 + 16;
    // The second tile starts at segment 4, after the first tile's four, so its first record
    // carries amplitude 100+4 and distance 1040.
    EXPECT_EQ(Le32(second, record), 100u + 4);                        // amplitude
    EXPECT_EQ(static_cast<int32_t>(Le32(second, record + 4)), 1040); // distance
    EXPECT_EQ(Le32(second, record + 12), 1u);                         // flags

    // The next frame: new id, clock advanced by the frame period.
    const std::vector<Bytes> next = sender.BuildFrame();
    EXPECT_EQ(Le32(next[0], 12) >> 12, 1u);
    // The RTP timestamp in bytes 4..7 starts at 0 and grows by mFramePeriod per frame.
    EXPECT_EQ(Be32(next[0], 4), layout.mFramePeriod);
}

TEST(SimRtpDetectionSenderTest, RefusesLayoutsTheFormatCannotCarry)
{
    SimRtpDetectionSender sender("127.0.0.5");
    SimRtpDetectionSender::Layout layout;
    layout.mDetectionsPerBlock = 4096;
    // 4096 detections per block and a tile of 0x8000 segments are refused, as is an address that
    // does not parse, which throws runtime_error.
    EXPECT_THROW(sender.SetLayout(layout), std::invalid_argument);
    layout.mDetectionsPerBlock = 64;
    layout.mTileSegments = {0x8000};
    EXPECT_THROW(sender.SetLayout(layout), std::invalid_argument);
    EXPECT_THROW(SimRtpDetectionSender("not an address"), std::runtime_error);
}

// Counts the packets a handler accepts, as the engine client's handler does:
// probation on the first packet, then the sequence update.
class StreamHandler
{
public:
    explicit StreamHandler(KsProtocolKestroEngineRTP& aConnection)
        : mConnection(aConnection)
    {
        // The callback runs on the receive thread, so the count changes under the mutex and
        // waiters are woken on each packet.
        aConnection.SetPacketCallback([this](const KsRtpPacketReceiver& aPacket) {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mPackets == 0) {
                // Probation starts once, with the first packet's sequence number; every packet
                // then updates the sequence.
                mConnection.StartProbation(aPacket.GetSequenceNumber());
            }
            mConnection.UpdateSequence(aPacket.GetSequenceNumber());
            ++mPackets;
            mCondition.notify_all();
        });
        aConnection.SetErrorCallback([](std::exception_ptr) {});
    }

    bool Wait(size_t aPackets)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        // Waits at most 20 seconds; a false return lets the test's ASSERT fail instead of hanging.
        return mCondition.wait_for(lock, std::chrono::seconds(20), [&] { return mPackets >= aPackets; });
    }

private:
    KsProtocolKestroEngineRTP& mConnection;
    std::mutex mMutex;
    std::condition_variable mCondition;
    size_t mPackets = 0;
};

TEST(SimRtpDetectionSenderTest, LossReorderingAndBurstsShowInTheStatistics)
{
    auto* info = new KsConnectionInfoEthernet("127.0.0.5", 0, "engine", KestroConnection::CONNECTION_ENGINE,
                                              KsConnectionInfoEthernet::TRANSPORT_UDP, 0, 50);
    // A large receive buffer lets the 100-packet burst queue without drops by the socket, which
    // would otherwise add to the loss count.
    info->SetReceiveBufferSize(1000000);
    KsProtocolKestroEngineRTP connection(info, new KsEthernet(info));
    StreamHandler handler(connection);
    connection.Connect();
    connection.StartReceiveThread();

    SimRtpDetectionSender sender("127.0.0.5");
    // Packets go to whatever local address and port the connection bound.
    sender.SetTarget(connection.GetLocalUDPAddress(), connection.GetLocalUDPPort());
    SimRtpDetectionSender::Layout layout;
    layout.mTileSegments = {64, 64};
    sender.SetLayout(layout);
    // Starting at 65530, the 105 numbered packets cross 65535 to 0.
    sender.SetSequence(65530); // the stream wraps on the way

    size_t sent = sender.SendFrame();                          // 2 packets
    sent += sender.SendFrame({{0}, {}});                       // first packet lost
    sent += sender.SendFrame({{}, {0}});                       // second before first
    sent += sender.SendBurst(50);                              // 100 packets at once
    // Sent packets add up to 2 + 1 + 2 + 100 = 105, since the frame with a dropped packet sends
    // only one.
    ASSERT_EQ(sent, 105u);
    ASSERT_TRUE(handler.Wait(sent));
    connection.StopReceiveThread();

    // All 105 arrive; only the dropped packet counts as lost, and the swapped pair adds neither to
    // the losses nor to the rejected datagrams.
    EXPECT_EQ(connection.GetReceivedPacketCount(), 105u);
    EXPECT_EQ(connection.GetLostPacketCount(), 1u);
    EXPECT_EQ(connection.GetRejectedDatagramCount(), 0u);
}

} // namespace

/*
 * Tests the assembler that joins RTP packet payloads into messages. Payloads of consecutive
 * packets are appended until a packet with the marker bit completes a message. A sequence gap
 * drops the current frame and reports a miss, but only once a frame has been entered. Sequence
 * numbers wrap at 65535, packets well behind the last one are ignored, bad headers throw, and a
 * frame over the size limit is dropped with an error. The helpers build each packet as a
 * SimRtpPacketizer header followed by a payload, and Synced gives an assembler that has just seen
 * a marker so that the next packet starts a frame.
 */
#include "SimRtpPacketizer.h"

#include "connection/KsRtpMessageAssembler.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace KestroConnection;
using KestroSim::SimRtpPacketizer;

namespace {

// Timestamps unique to this file: the last gap's timestamp is shared by
// every assembler of the process.
uint32_t NextTimestamp()
{
    // Static, so the counter persists across every test in the process. Each call returns 7 more
    // than the last (0x70000007, 0x7000000E, ...), so no two frames in this file share a
    // timestamp, whatever order the tests run in.
    static uint32_t timestamp = 0x70000000;
    return timestamp += 7;
}

std::vector<uint8_t> PacketOf(uint16_t aSequence, uint32_t aTimestamp, bool aMarker,
                              const std::vector<uint8_t>& aPayload = {0xAB})
{
    // Passes default packetizer options. Only the RefusedPackets test sets payload type or
    // extension options.
    std::vector<uint8_t> packet = SimRtpPacketizer::Header(aSequence, aTimestamp, aMarker, {});
    packet.insert(packet.end(), aPayload.begin(), aPayload.end());
    return packet;
}

bool Feed(KsRtpMessageAssembler& aAssembler, uint16_t aSequence, uint32_t aTimestamp, bool aMarker,
          const std::vector<uint8_t>& aPayload = {0xAB})
{
    const std::vector<uint8_t> packet = PacketOf(aSequence, aTimestamp, aMarker, aPayload);
    // Returns the assembler's result, which the tests show is true only when the packet completes
    // a message.
    return aAssembler.AddPacket(packet.data(), packet.size());
}

// An assembler that has seen the end of a frame at aLastSequence, so the
// next packet starts a frame.
KsRtpMessageAssembler Synced(uint16_t aLastSequence)
{
    // A 1 MiB (1048576-byte) limit, far above any frame these tests send.
    KsRtpMessageAssembler assembler(1 << 20);
    // A marker packet is enough to sync: the assembler reports being in frame and treats the next
    // sequence number as the start of a new frame.
    Feed(assembler, aLastSequence, NextTimestamp(), true);
    EXPECT_TRUE(assembler.IsInFrame());
    return assembler;
}

} // namespace

TEST(KsRtpMessageAssemblerTest, ConsecutivePacketsUpToTheMarkerFormOneMessage)
{
    // Synced at 9, so 10 is the next expected packet and begins the frame.
    KsRtpMessageAssembler assembler = Synced(9);
    const uint32_t ts = NextTimestamp();
    EXPECT_FALSE(Feed(assembler, 10, ts, false, {1, 2}));
    EXPECT_FALSE(Feed(assembler, 11, ts, false, {3}));
    EXPECT_TRUE(Feed(assembler, 12, ts, true, {4, 5}));
    EXPECT_EQ(assembler.GetMessage(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(assembler.IsMissed());
    // False because Synced already completed a frame before this one.
    EXPECT_FALSE(assembler.IsFirstFrame());
    EXPECT_EQ(assembler.GetLastSequence(), 12);
    EXPECT_EQ(assembler.GetLastTimestamp(), ts);

    // The next frame follows at once.
    const uint32_t next = NextTimestamp();
    // A marker on the first packet gives a one-packet message. The result holds only 6, so each
    // completed message replaces the previous one rather than adding to it.
    EXPECT_TRUE(Feed(assembler, 13, next, true, {6}));
    EXPECT_EQ(assembler.GetMessage(), (std::vector<uint8_t>{6}));
}

TEST(KsRtpMessageAssemblerTest, AGapMissesAFrameExceptBeforeTheFirstFrame)
{
    KsRtpMessageAssembler assembler = Synced(9);
    const uint32_t ts = NextTimestamp();
    Feed(assembler, 10, ts, false);
    // 11 never arrives, so the jump from 10 to 12 is a gap. The frame is abandoned and counted as
    // missed.
    Feed(assembler, 12, ts, false);
    EXPECT_TRUE(assembler.IsMissed());
    EXPECT_FALSE(assembler.IsInFrame());

    // Same gap before any frame was entered: not a missed frame.
    KsRtpMessageAssembler fresh(1 << 20);
    const uint32_t other = NextTimestamp();
    Feed(fresh, 10, other, false);
    Feed(fresh, 12, other, false);
    EXPECT_FALSE(fresh.IsMissed());
    EXPECT_TRUE(fresh.IsFirstFrame());
}

TEST(KsRtpMessageAssemblerTest, SequenceWrapsInOrder)
{
    // Synced at 65534, so the sequence runs 65535, 0, 1 and must be treated as consecutive across
    // the 16-bit wrap.
    KsRtpMessageAssembler assembler = Synced(65534);
    const uint32_t ts = NextTimestamp();
    EXPECT_FALSE(Feed(assembler, 65535, ts, false, {1}));
    EXPECT_FALSE(Feed(assembler, 0, ts, false, {2}));
    EXPECT_TRUE(Feed(assembler, 1, ts, true, {3}));
    EXPECT_EQ(assembler.GetMessage(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(assembler.IsMissed());
    EXPECT_EQ(assembler.GetLastSequence(), 1);
}

TEST(KsRtpMessageAssemblerTest, RecoversAfterAGap)
{
    KsRtpMessageAssembler assembler = Synced(100);
    const uint32_t lost = NextTimestamp();
    Feed(assembler, 101, lost, false);
    Feed(assembler, 103, lost, false); // 102 lost
    EXPECT_TRUE(assembler.IsMissed());
    EXPECT_FALSE(assembler.IsInFrame());

    // 104 (the frame's marker) lost too: a new timestamp at last + 2 starts
    // a frame at once.
    assembler.StartRead();
    const uint32_t ts = NextTimestamp();
    // 105 follows the last seen 103 with a gap of one, while 104 never arrives. Its new timestamp
    // lets it open a frame instead of counting as another miss.
    EXPECT_FALSE(Feed(assembler, 105, ts, false, {7}));
    EXPECT_TRUE(Feed(assembler, 106, ts, true, {8}));
    EXPECT_EQ(assembler.GetMessage(), (std::vector<uint8_t>{7, 8}));
    EXPECT_FALSE(assembler.IsMissed());
}

TEST(KsRtpMessageAssemblerTest, OldPacketsAreSkipped)
{
    KsRtpMessageAssembler assembler = Synced(2000);
    const uint32_t ts = NextTimestamp();
    Feed(assembler, 2001, ts, false, {1});
    // 1000 is far behind 2001, so it is treated as stale rather than as a gap: the frame continues
    // and its 0xEE byte is absent from the message.
    Feed(assembler, 1000, ts, false, {0xEE}); // old: no gap, nothing appended
    EXPECT_TRUE(Feed(assembler, 2002, ts, true, {2}));
    EXPECT_EQ(assembler.GetMessage(), (std::vector<uint8_t>{1, 2}));
    EXPECT_FALSE(assembler.IsMissed());
}

TEST(KsRtpMessageAssemblerTest, RefusedPackets)
{
    KsRtpMessageAssembler assembler(1 << 20);
    SimRtpPacketizer::Options options;
    options.mPayloadType = 0x41;
    std::vector<uint8_t> packet = SimRtpPacketizer::Header(1, 1, true, options);
    packet.push_back(0);
    // The inner catch checks the message text and rethrows, so EXPECT_THROW still sees the
    // exception type.
    EXPECT_THROW(
        {
            try {
                assembler.AddPacket(packet.data(), packet.size());
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Wrong payload type.");
                throw;
            }
        },
        std::runtime_error);

    // The payload type goes back to the accepted 0x40, so the extension flag alone causes the
    // refusal below.
    options.mPayloadType = 0x40;
    options.mExtension = true;
    packet = SimRtpPacketizer::Header(1, 1, true, options);
    packet.push_back(0);
    try {
        assembler.AddPacket(packet.data(), packet.size());
        ADD_FAILURE() << "extension accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Extended RTP paquet not supported.");
    }
}

TEST(KsRtpMessageAssemblerTest, OversizedFrameIsDropped)
{
    // A 4-byte limit: 3 bytes fit after packet 2, but packet 3 brings the frame to 5 bytes and the
    // whole frame is dropped.
    KsRtpMessageAssembler assembler(4);
    Feed(assembler, 1, NextTimestamp(), true);
    const uint32_t ts = NextTimestamp();
    Feed(assembler, 2, ts, false, {1, 2, 3});
    EXPECT_FALSE(Feed(assembler, 3, ts, true, {4, 5}));
    EXPECT_EQ(assembler.GetError(), "RTP frame larger than 4 bytes");
    EXPECT_TRUE(assembler.GetMessage().empty());
    EXPECT_FALSE(assembler.IsInFrame());
}

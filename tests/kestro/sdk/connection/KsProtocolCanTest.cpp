/*
 * Tests for the CAN protocol layer, run against a simulated bus and a responder that plays one of
 * two sensor variants, Zarn or Belunex. Each test builds a Sensor fixture and then pushes frames
 * in through the interface or the responder. The tests check how the protocol sorts frames into an
 * answer queue and a streamed-frame queue, and how a query sends its request and checks the echoed
 * command and sub-id. They also cover timeouts, late answers, the streaming switch and
 * connect/disconnect. Waits are measured through ScopedInstantWaits::ElapsedMicroseconds, which
 * the timing checks read.
 */
#include "connection/KsCanFrame.h"
#include "connection/KsConnectionInfoCan.h"
#include "connection/KsProtocolCan.h"

#include "ExceptionText.h"
#include "ScopedInstantWaits.h"
#include "SimCanBus.h"
#include "SimCanInterface.h"
#include "SimCanResponder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace KestroConnection;
using KestroSim::SimCanBus;
using KestroSim::SimCanResponder;
using KestroTest::MessageOf;
using KestroTest::ScopedInstantWaits;
using KestroTest::SimCanInterface;

namespace {

// RX is the id requests are written to (checked as the request id below); BASE is the lowest id
// the sensor sends from.
constexpr uint16_t RX = 0x740;
constexpr uint16_t BASE = 0x750;

std::vector<uint8_t> Bytes(const KsCanFrame& aFrame)
{
    // Always copies all eight data bytes, so unused trailing bytes are compared too.
    return std::vector<uint8_t>(aFrame.mData, aFrame.mData + 8);
}

std::vector<uint8_t> Bytes(const SimCanBus::Frame& aFrame)
{
    // Bus frames copy only mLength bytes, so a short frame compares short.
    return std::vector<uint8_t>(aFrame.mData, aFrame.mData + aFrame.mLength);
}

// One sensor of either variant on a simulated bus, the interface connected
// before the protocol is built.
class Sensor
{
public:
    // Members are initialised in declaration order, so bus and info exist before responder and
    // interface use them; with aConnectFirst false the protocol is built on an unconnected
    // interface.
    explicit Sensor(bool aZarn, bool aConnectFirst = true)
        : info(CONNECTION_CAN, "CAN 0", 0, 0, 1000, BASE, RX, 1)
        , responder(aZarn ? SimCanResponder::Variant::Zarn : SimCanResponder::Variant::Belunex, RX, BASE)
        , interface(&info, nullptr, bus)
    {
        // The responder is attached before connecting, so the streaming-off command sent during
        // construction reaches it.
        bus.Attach(&responder);
        if (aConnectFirst) {
            interface.Connect();
        }
        // Built last, on a connected interface, the protocol sends the streaming-off switch at
        // once; the test of construction sees exactly that one switch.
        protocol = std::make_unique<KsProtocolCan>(&info, &interface, aZarn);
    }

    ScopedInstantWaits waits;
    SimCanBus bus;
    KsConnectionInfoCan info;
    SimCanResponder responder;
    SimCanInterface interface;
    std::unique_ptr<KsProtocolCan> protocol;
};

// One routing row: the variant, the frame id, the first data byte, and whether the frame must land
// in the answer queue.
struct RoutingCase {
    const char* name;
    bool zarn;
    uint16_t id;
    uint8_t first;
    bool answer;
};

class RoutingTest : public testing::TestWithParam<RoutingCase>
{
};

TEST_P(RoutingTest, SortsFramesIntoAnswersAndStream)
{
    const RoutingCase& row = GetParam();
    Sensor sensor(row.zarn);
    const uint8_t data[8] = {row.first, 0x01, 2, 3, 4, 5, 6, 7};
    // The frame is handed straight to the interface's dispatch, bypassing the responder, so only
    // the protocol's sorting is exercised.
    sensor.interface.DispatchFrame(row.id, data, 8);
    const KsCanFrame answer = sensor.protocol->PopAnswer();
    const KsCanFrame streamed = sensor.protocol->PopStreamedFrame();
    const KsCanFrame& taken = row.answer ? answer : streamed;
    EXPECT_EQ(taken.mId, row.id);
    EXPECT_EQ(Bytes(taken), std::vector<uint8_t>(data, data + 8));
    // The other queue must stay empty, so each frame goes to exactly one queue.
    EXPECT_TRUE((row.answer ? streamed : answer).IsEmpty());
}

// The table encodes the rule: a Zarn answer arrives on BASE+1 with bit 7 of the first byte set
// (0x90 counts, 0x10 does not); a Belunex answer arrives on BASE whatever bit 7 is; every other
// frame is streamed.
INSTANTIATE_TEST_SUITE_P(Table, RoutingTest,
                         testing::Values(RoutingCase{"ZarnAnswer", true, BASE + 1, 0x90, true},
                                         RoutingCase{"ZarnAnswerIdWithoutBit7", true, BASE + 1, 0x10, false},
                                         RoutingCase{"ZarnBaseId", true, BASE, 0x90, false},
                                         RoutingCase{"ZarnOtherId", true, BASE + 2, 0x90, false},
                                         RoutingCase{"BelunexAnswer", false, BASE, 0x10, true},
                                         RoutingCase{"BelunexAnswerWithBit7", false, BASE, 0x90, true},
                                         RoutingCase{"BelunexNextId", false, BASE + 1, 0x90, false}),
                         [](const testing::TestParamInfo<RoutingCase>& aInfo) { return std::string(aInfo.param.name); });

TEST(KsProtocolCan, QueuesAreFirstInFirstOutAndEmptyPopsGiveTheEmptyFrame)
{
    Sensor sensor(true);
    for (uint8_t i = 1; i <= 3; ++i) {
        // First bytes 0x91..0x93 on BASE+1 make Zarn answers; the same data on BASE+11..BASE+13 is
        // streamed.
        const uint8_t data[2] = {uint8_t(0x90 + i), i};
        sensor.interface.DispatchFrame(BASE + 1, data, 2);
        sensor.interface.DispatchFrame(BASE + 10 + i, data, 2);
    }
    for (uint8_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(sensor.protocol->PopAnswer().mData[1], i);
        EXPECT_EQ(sensor.protocol->PopStreamedFrame().mId, BASE + 10 + i);
    }
    // Popping an empty queue returns a frame with id 0 and eight zero bytes instead of throwing.
    for (const KsCanFrame& frame : {sensor.protocol->PopAnswer(), sensor.protocol->PopStreamedFrame()}) {
        EXPECT_EQ(frame.mId, 0);
        EXPECT_EQ(Bytes(frame), std::vector<uint8_t>(8, 0));
    }
}

TEST(KsProtocolCan, RefusalNamesTheCommandAndLeavesTheQueue)
{
    for (const bool zarn : {true, false}) {
        SCOPED_TRACE(zarn ? "Zarn" : "Belunex");
        Sensor sensor(zarn);
        // The refusal error names the command in hex, and no answer is left behind in the queue.
        sensor.responder.Refuse(0x10, 2);
        EXPECT_EQ(MessageOf([&] { sensor.protocol->QueryCommand(0x10, 2); }), "Sensor failed to process command:0x10");
        EXPECT_TRUE(sensor.protocol->PopAnswer().IsEmpty());
    }
}

TEST(KsProtocolCan, QueryReturnsTheCheckedAnswer)
{
    for (const bool zarn : {true, false}) {
        SCOPED_TRACE(zarn ? "Zarn" : "Belunex");
        Sensor sensor(zarn);
        sensor.responder.SetAnswer(0x21, 4, {1, 2, 3, 4, 5, 6});
        sensor.bus.ClearLog();
        const KsCanFrame answer = sensor.protocol->QueryCommand(0x21, 4);
        // Zarn answers from BASE+1 with bit 7 added to the command (0x21 becomes 0xA1); Belunex
        // answers from BASE with the plain command.
        EXPECT_EQ(answer.mId, zarn ? BASE + 1 : BASE);
        EXPECT_EQ(Bytes(answer), (std::vector<uint8_t>{uint8_t(zarn ? 0xA1 : 0x21), 4, 1, 2, 3, 4, 5, 6}));
        ASSERT_FALSE(sensor.bus.WrittenFrames().empty());
        const SimCanBus::Frame& request = sensor.bus.WrittenFrames().back();
        EXPECT_EQ(request.mId, RX);
        // The request goes to RX as command, sub-id, then six zero bytes.
        EXPECT_EQ(Bytes(request), (std::vector<uint8_t>{0x21, 4, 0, 0, 0, 0, 0, 0}));

        KsCanFrame full;
        for (uint8_t i = 0; i < 8; ++i) {
            // The factor is zero for i 0 and 1, so the data is 0x21, 0x21, then 0x23 up to 0x28
            // (i=2 gives 0x21+2); byte 1 is then set to sub-id 4.
            full.mData[i] = uint8_t(0x21 + i * (i > 1 ? 1 : 0));
        }
        full.mData[1] = 4;
        EXPECT_EQ(sensor.protocol->Query(full).mData[0], zarn ? 0xA1 : 0x21);
        // Query writes the given frame's eight bytes unchanged.
        EXPECT_EQ(Bytes(sensor.bus.WrittenFrames().back()), Bytes(full));
    }
}

TEST(KsProtocolCan, QueryFailures)
{
    {
        // A Belunex answer that echoes neither command nor sub-id.
        Sensor sensor(false);
        // The frame on BASE is taken as the Belunex answer, but 0x10/3 does not match the asked
        // 0x11/3; the message shows the first byte and the sub-id in decimal, so 0x10 prints as
        // 16.
        sensor.bus.QueueFrame(BASE, {0x10, 0x03, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(MessageOf([&] { sensor.protocol->QueryCommand(0x11, 3); }), "Got erroneous data. Received 16/3");
    }
    {
        // A Zarn answer to another sub-id.
        Sensor sensor(true);
        sensor.bus.QueueFrame(BASE + 1, {0x90, 0x04, 0, 0, 0, 0, 0, 0});
        // 0x90 prints as 144; the sub-id 4 differs from the asked 3.
        EXPECT_EQ(MessageOf([&] { sensor.protocol->QueryCommand(0x10, 3); }), "Got erroneous data. Received 144/4");
    }
    {
        // A streamed frame ends the wait, but there is no answer.
        Sensor sensor(true);
        sensor.bus.QueueFrame(BASE + 5, {1, 2, 3});
        // The check runs on the empty answer frame, hence 0/0, and the streamed frame stays in its
        // queue.
        EXPECT_EQ(MessageOf([&] { sensor.protocol->QueryCommand(0x10, 3); }), "Got erroneous data. Received 0/0");
        EXPECT_EQ(sensor.protocol->PopStreamedFrame().mId, BASE + 5);
    }
    {
        Sensor sensor(true);
        sensor.responder.SetSilent(true);
        sensor.bus.ClearLog();
        const uint64_t before = ScopedInstantWaits::ElapsedMicroseconds();
        EXPECT_EQ(MessageOf([&] { sensor.protocol->QueryCommand(0x10, 3); }), "Couldnt get any answer from sensor");
        // Against a silent sensor a query writes once, then reads 1001 times before giving up,
        // after at least one second of waits.
        EXPECT_EQ(sensor.bus.CountCalls("c_km_can_read"), 1001u);
        EXPECT_EQ(sensor.bus.CountCalls("c_km_can_write"), 1u);
        EXPECT_GE(ScopedInstantWaits::ElapsedMicroseconds() - before, 1000u * 1000u);
    }
}

TEST(KsProtocolCan, LateAnswerIsNotTakenForTheNextQuery)
{
    for (const bool zarn : {true, false}) {
        SCOPED_TRACE(zarn ? "Zarn" : "Belunex");
        Sensor sensor(zarn);
        sensor.responder.SetAnswer(0x10, 1, {1, 1, 1, 1, 1, 1});
        sensor.responder.SetAnswer(0x10, 2, {2, 2, 2, 2, 2, 2});
        // The answer is held back for 1010 reads, more than the 1001 a query makes, so this query
        // times out and its answer arrives later.
        sensor.responder.SetAnswerDelayReads(1010);
        EXPECT_EQ(MessageOf([&] { sensor.protocol->QueryCommand(0x10, 1); }), "Couldnt get any answer from sensor");
        // The model polls its stream meanwhile; the late answer is queued.
        for (int i = 0; i < 20; ++i) {
            sensor.protocol->HasStreamedFrame();
        }
        // No frames remain pending, so the polls read the late answer off the bus.
        ASSERT_EQ(sensor.bus.PendingFrames(), 0u);
        sensor.responder.SetAnswerDelayReads(0);
        const KsCanFrame answer = sensor.protocol->QueryCommand(0x10, 2);
        // The queued stale answer is not returned; both the sub-id and the first payload byte are
        // 2, and nothing is left in the answer queue.
        EXPECT_EQ(answer.mData[1], 2);
        EXPECT_EQ(answer.mData[2], 2);
        EXPECT_TRUE(sensor.protocol->PopAnswer().IsEmpty());
    }
}

TEST(KsProtocolCan, LateAnswerDuringTheNextQuerySpoilsThatQueryOnly)
{
    Sensor sensor(true);
    for (uint8_t sub = 1; sub <= 3; ++sub) {
        sensor.responder.SetAnswer(0x10, sub, {sub, 0, 0, 0, 0, 0});
    }
    sensor.responder.SetAnswerDelayReads(1010);
    EXPECT_EQ(MessageOf([&] { sensor.protocol->QueryCommand(0x10, 1); }), "Couldnt get any answer from sensor");
    sensor.responder.SetAnswerDelayReads(0);
    // The late answer comes first on the bus.
    EXPECT_EQ(MessageOf([&] { sensor.protocol->QueryCommand(0x10, 2); }), "Got erroneous data. Received 144/1");
    // The next poll queues the second query's answer; the third query drops
    // it instead of taking it.
    sensor.protocol->HasStreamedFrame();
    // The third query gets its own answer, and the fourth shows the exchange is back in step.
    EXPECT_EQ(sensor.protocol->QueryCommand(0x10, 3).mData[1], 3);
    EXPECT_EQ(sensor.protocol->QueryCommand(0x10, 1).mData[1], 1);
}

TEST(KsProtocolCan, ZarnStreamingSwitchWaitsForNoAnswer)
{
    Sensor sensor(true);
    sensor.bus.ClearLog();
    const uint64_t before = ScopedInstantWaits::ElapsedMicroseconds();
    sensor.protocol->SetStreamingDetections(true, 7);
    EXPECT_TRUE(sensor.protocol->IsStreaming());
    // For Zarn, switching on only writes, never reads, and costs exactly 10 ms of waiting.
    EXPECT_EQ(sensor.bus.CallNames(), (std::vector<std::string>{"c_km_can_write"}));
    EXPECT_EQ(Bytes(sensor.bus.WrittenFrames().back()), (std::vector<uint8_t>{5, 7, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ScopedInstantWaits::ElapsedMicroseconds() - before, 10u * 1000u);

    sensor.protocol->SetStreamingDetections(false, 0);
    EXPECT_FALSE(sensor.protocol->IsStreaming());
    // Switching off writes command 3 with value 0, still without any read.
    EXPECT_EQ(Bytes(sensor.bus.WrittenFrames().back()), (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sensor.bus.CountCalls("c_km_can_read"), 0u);
}

TEST(KsProtocolCan, BelunexStreamingSwitchNeedsAnAnswer)
{
    Sensor sensor(false);
    sensor.protocol->SetStreamingDetections(true, 9);
    EXPECT_TRUE(sensor.protocol->IsStreaming());
    // The responder recorded command 3 with the count 9 as the switch it received.
    EXPECT_EQ(sensor.responder.StreamingSwitches().back(), std::make_pair(uint8_t(3), uint8_t(9)));

    sensor.responder.SetSilent(true);
    sensor.bus.ClearLog();
    const size_t written = sensor.bus.WrittenFrames().size();
    EXPECT_EQ(MessageOf([&] { sensor.protocol->SetStreamingDetections(false, 0); }),
              "Couldnt change streaming detection status - No answer from sensor");
    // A silent Belunex sensor gets five writes, each followed by 1001 reads, and the streaming
    // flag stays on because no answer confirmed the change.
    EXPECT_EQ(sensor.bus.WrittenFrames().size() - written, 5u);
    EXPECT_EQ(sensor.bus.CountCalls("c_km_can_read"), 5u * 1001u);
    EXPECT_TRUE(sensor.protocol->IsStreaming());
}

TEST(KsProtocolCan, StreamingIsSwitchedOffOnConstructionAndEveryConnect)
{
    for (const bool zarn : {true, false}) {
        SCOPED_TRACE(zarn ? "Zarn" : "Belunex");
        // The off switch is command 3 for Zarn and 1 for Belunex, each with value 0.
        const std::pair<uint8_t, uint8_t> off(zarn ? 3 : 1, 0);
        Sensor sensor(zarn);
        // Construction sends exactly one switch, the off command.
        EXPECT_EQ(sensor.responder.StreamingSwitches(), (std::vector<std::pair<uint8_t, uint8_t>>{off}));
        EXPECT_FALSE(sensor.protocol->IsStreaming());

        sensor.protocol->SetStreamingDetections(true, 0);
        sensor.protocol->Disconnect();
        EXPECT_FALSE(sensor.interface.IsConnected());
        sensor.protocol->Connect();
        EXPECT_TRUE(sensor.interface.IsConnected());
        EXPECT_FALSE(sensor.protocol->IsStreaming());
        // Reconnecting sends the off switch again, leaving both the protocol and the responder not
        // streaming.
        EXPECT_EQ(sensor.responder.StreamingSwitches().back(), off);
        EXPECT_FALSE(sensor.responder.IsStreaming());
    }
    // Built on an interface that is not connected: nothing is sent.
    Sensor idle(true, false);
    // The idle sensor's protocol was built on an unconnected interface, so it wrote nothing.
    EXPECT_TRUE(idle.responder.StreamingSwitches().empty());
    EXPECT_TRUE(idle.bus.WrittenFrames().empty());
}

TEST(KsProtocolCan, PollingReadsOnlyWhenTheQueueIsEmpty)
{
    Sensor sensor(true);
    sensor.bus.ClearLog();
    EXPECT_FALSE(sensor.protocol->HasStreamedFrame());
    // An empty queue makes each poll read from the bus once.
    EXPECT_EQ(sensor.bus.CountCalls("c_km_can_read"), 1u);
    sensor.responder.SendStreamedFrame(3, {1, 2});
    sensor.responder.SendStreamedFrame(4, {3, 4});
    EXPECT_TRUE(sensor.protocol->HasStreamedFrame());
    EXPECT_TRUE(sensor.protocol->HasStreamedFrame());
    // The second poll found a frame already queued and did not read again, so the count stays at
    // two.
    EXPECT_EQ(sensor.bus.CountCalls("c_km_can_read"), 2u);
    // Streamed ids are BASE plus the offset given to SendStreamedFrame.
    EXPECT_EQ(sensor.protocol->PopStreamedFrame().mId, BASE + 3);
    EXPECT_FALSE(sensor.protocol->HasAnswer());
    EXPECT_EQ(sensor.protocol->PopStreamedFrame().mId, BASE + 4);
    // ReadOnce returns false when nothing waits on the bus.
    EXPECT_FALSE(sensor.protocol->ReadOnce());
}

TEST(KsProtocolCan, OtherSignalsAreRefused)
{
    Sensor sensor(true);
    KsCanFrame frame;
    // A wrong signal from the protocol's own interface, and NEW_DATA from another object, are both
    // refused.
    EXPECT_EQ(MessageOf([&] { sensor.protocol->Callback(&sensor.interface, KestroCore::KsObject::VALUE_CHANGED, &frame); }),
              "Unhandled signal");
    KestroCore::KsObject stranger;
    EXPECT_EQ(MessageOf([&] { sensor.protocol->Callback(&stranger, KestroCore::KsObject::NEW_DATA, &frame); }),
              "Unhandled signal");
}

TEST(KsProtocolCan, DestroyingTheProtocolDisconnectsAMasterInterface)
{
    Sensor sensor(true);
    ASSERT_TRUE(sensor.interface.IsConnected());
    sensor.protocol.reset();
    // Destroying the protocol disconnects the interface it was built on, and the port handle is
    // back to zero.
    EXPECT_FALSE(sensor.interface.IsConnected());
    EXPECT_EQ(sensor.bus.Ports().front().mHandle, 0);
}

} // namespace

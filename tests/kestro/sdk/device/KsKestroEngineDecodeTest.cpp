// The engine client's detection decoding: packets built by the simulated
// engine's byte builders are handed to the engine's detection connection as
// its receive thread would (HandleDatagram), so no datagram travels; the
// command connection runs against a simulated engine on loopback.
#include "EchoFrameRecorder.h"
#include "EngineTestSensor.h"
#include "ScopedInstantWaits.h"
#include "ScopedLoopbackNetwork.h"
#include "SimEngineSensor.h"
#include "SimRtpDetectionSender.h"

#include "connection/KsProtocolKestroEngineRTP.h"
#include "core/KsFloatProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "core/KsUtils.h"
#include "device/KsKestroEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using KestroConnection::KsKestroEngine;
using KestroSim::ScopedLoopbackNetwork;
using KestroSim::SimEngineSensor;
using KestroSim::SimRtpDetectionSender;
using KestroTest::EchoFrameRecorder;
using KestroTest::EngineTestSensor;
using Block = SimRtpDetectionSender::Block;

// The simulator binds to this address, and handed packets report it as their source.
constexpr const char* sSensorAddress = "127.0.0.1";

// One block of detections with the given raw distances; amplitude 100 + i,
// noise 7 + i, flags 1.
Block MakeBlock(uint32_t aFrameId, uint16_t aOffset, const std::vector<int32_t>& aDistances, bool aTimeExtension,
                uint16_t aTileSegments = 10, uint8_t aFrameConfig = 0, uint32_t aTimestamp = 1000)
{
    // Frame config 0 and 10 tile segments by default, matching the one-row geometry SetUp loads;
    // the time-extension fields are filled whatever aTimeExtension says.
    Block block;
    block.mFrameId = aFrameId;
    block.mFrameConfig = aFrameConfig;
    block.mSegmentOffset = aOffset;
    block.mTileSegments = aTileSegments;
    block.mTimestamp = aTimestamp;
    block.mTimeExtension = aTimeExtension;
    block.mSeconds = 1600000000;
    block.mNanoseconds = 0;
    for (size_t i = 0; i < aDistances.size(); ++i) {
        block.mDetections.push_back({static_cast<uint32_t>(100 + i), aDistances[i], static_cast<uint16_t>(7 + i), 1});
    }
    return block;
}

std::vector<int32_t> Distances(size_t aCount, int32_t aFirst = 1000)
{
    std::vector<int32_t> distances;
    for (size_t i = 0; i < aCount; ++i) {
        // Distances(3, 5000) gives 5000, 5010, 5020.
        distances.push_back(aFirst + static_cast<int32_t>(10 * i));
    }
    return distances;
}

class EngineDecodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The detection port is set through a static call, so TearDown puts back
        // sDefaultDetectionPort for later tests; discovery also uses port 0.
        KsKestroEngine::SetDetectionPort(0);
        SimEngineSensor::Settings settings;
        settings.mBindAddress = sSensorAddress;
        settings.mDiscoveryPort = 0;
        mSim = std::make_unique<SimEngineSensor>(settings);
        mSim->Start();
        // The connection asks the sensor's protocol version by discovery:
        // on loopback only, answered at once.
        mLoopback = std::make_unique<ScopedLoopbackNetwork>(mSim->GetEthernetSensor().GetDiscoveryPort());
        mSensor = std::make_unique<EngineTestSensor>(EngineTestSensor::NewTcpConnection(sSensorAddress,
                                                                                        mSim->GetTcpPort()));
        // The sensor connects over TCP to the simulator before the geometry is written into its
        // properties.
        mSensor->Connect();
        // One frame configuration of one row of 10 segments, one detection
        // per segment: 10 detections make a complete frame.
        SetGeometry({{1, 10, {{1, 10}}}});
        // The detection connection is opened after the frame configuration is built; the recorder
        // is created last, over the sensor's result echoes.
        Engine().ConnectRtp();
        mRecorder = std::make_unique<EchoFrameRecorder>(*mSensor->GetResultEchoes());
    }

    void TearDown() override
    {
        // The recorder goes first because it watches the sensor's result echoes; the simulator
        // stops only after the client side is gone.
        mRecorder.reset();
        mSensor.reset();
        mLoopback.reset();
        mSim->Stop();
        KsKestroEngine::SetDetectionPort(KsKestroEngine::sDefaultDetectionPort);
    }

    void SetGeometry(const std::vector<EngineTestSensor::Frame>& aFrames)
    {
        // Any change of geometry goes through here, so that the engine's frame configuration is
        // rebuilt from the new properties.
        mSensor->SetGeometry(aFrames);
        Engine().BuildFrameConfig();
    }

    KsKestroEngine& Engine() { return mSensor->Engine(); }

    // Hands one packet to the engine as the receive thread would.
    void Hand(uint16_t aSequence, bool aMarker, const std::vector<Block>& aBlocks, uint32_t aRtpTimestamp = 5000000)
    {
        const std::vector<uint8_t> packet = SimRtpDetectionSender::BuildPacket(aSequence, aRtpTimestamp, aMarker,
                                                                               aBlocks);
        HandBytes(packet);
    }

    void HandBytes(const std::vector<uint8_t>& aPacket)
    {
        // Calls the detection connection's datagram handler on the test thread, so decoding errors
        // are thrown to the caller instead of staying in a receive thread; 40000 is only the
        // reported source port.
        Engine().GetRtpConnection()->HandleDatagram(aPacket.data(), static_cast<uint32_t>(aPacket.size()),
                                                   sSensorAddress, 40000);
    }

    // The text of what handing the packet throws ("" when nothing).
    std::string HandError(uint16_t aSequence, bool aMarker, const std::vector<Block>& aBlocks,
                          uint32_t aRtpTimestamp = 5000000)
    {
        try {
            Hand(aSequence, aMarker, aBlocks, aRtpTimestamp);
        } catch (const std::exception& error) {
            return error.what();
        }
        return std::string();
    }

    EchoFrameRecorder::Frame WaitFrame(size_t aIndex)
    {
        // If the frame does not arrive, the failed expectation is recorded and an empty frame is
        // returned, so callers fail on their own checks instead of indexing past the list.
        EXPECT_TRUE(mRecorder->WaitForFrames(aIndex + 1));
        const auto frames = mRecorder->Frames();
        return aIndex < frames.size() ? frames[aIndex] : EchoFrameRecorder::Frame();
    }

    // Declared first, so it is constructed before, and destroyed after, every other member of the
    // fixture.
    KestroTest::ScopedInstantWaits mWaits;
    std::unique_ptr<SimEngineSensor> mSim;
    std::unique_ptr<ScopedLoopbackNetwork> mLoopback;
    std::unique_ptr<EngineTestSensor> mSensor;
    std::unique_ptr<EchoFrameRecorder> mRecorder;
};

TEST_F(EngineDecodeTest, PacketsWithoutTimeExtensionBeforeSynchronisationAreIgnored)
{
    // Before synchronisation, a packet without a time extension is dropped with no error and
    // produces no frame.
    EXPECT_EQ(HandError(10, true, {MakeBlock(5, 0, Distances(10), false)}), "");
    // The stream starts with the next packet that carries a time extension.
    Hand(11, true, {MakeBlock(6, 0, Distances(10), true)});
    const auto frame = WaitFrame(0);
    EXPECT_EQ(frame.mEchoes.size(), 10u);
    // mReceived is 1: the dropped packet is not counted.
    EXPECT_EQ(frame.mReceived, 1u);
    EXPECT_EQ(mRecorder->FrameCount(), 1u);
}

TEST_F(EngineDecodeTest, OnePacketFrameIsPublishedWithItsProperties)
{
    // Ten detections with distances 1000 to 1090 in steps of 10, amplitudes 100 + i and noise 7 +
    // i, one per segment of the 10-segment tile.
    Hand(10, true, {MakeBlock(5, 0, Distances(10), true)}, 5000000);
    const auto frame = WaitFrame(0);
    ASSERT_EQ(frame.mEchoes.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(frame.mEchoes[i].mChannelIndex, i);
        EXPECT_EQ(frame.mEchoes[i].mDistance, static_cast<int32_t>(1000 + 10 * i));
        EXPECT_EQ(frame.mEchoes[i].mAmplitude, 100 + i);
        EXPECT_EQ(frame.mEchoes[i].mFlags, 1u);
    }
    EXPECT_EQ(frame.mNoise, (std::vector<uint16_t>{7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(frame.mComplete, true);
    EXPECT_EQ(frame.mReceived, 1u);
    EXPECT_EQ(frame.mLoss, 0u);
    EXPECT_EQ(frame.mTotal, 10u);
    EXPECT_EQ(frame.mFrameConfig, 0u);
    // The RTP timestamp of 5000000 is reported as 5000.
    EXPECT_EQ(frame.mTimestamp, 5000u);
}

TEST_F(EngineDecodeTest, FrameCountsOverTwoPackets)
{
    struct Case
    {
        const char* mName;
        std::vector<int32_t> mSecond;
        size_t mEchoes;
        bool mComplete;
        uint64_t mTotal;
    };
    // Six detections, then four. A distance of -6 drops that echo and makes the frame incomplete;
    // -11 drops it but keeps the frame complete. The total stays at 10 segments either way, and
    // the noise values follow the kept echoes.
    const Case cases[] = {
        {"all valid", Distances(4, 2000), 10, true, 10},
        {"one empty (-6)", {2000, -6, 2020, 2030}, 9, false, 10},
        {"one invalid (-11)", {2000, -11, 2020, 2030}, 9, true, 10},
    };
    uint16_t sequence = 10;
    uint32_t frameId = 5;
    size_t published = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        // Each case's first packet carries a time extension; only the first of the whole test
        // needs one for synchronisation.
        Hand(sequence++, false, {MakeBlock(frameId, 0, Distances(6), true)});
        Hand(sequence++, true, {MakeBlock(frameId, 6, c.mSecond, false)});
        const auto frame = WaitFrame(published++);
        EXPECT_EQ(frame.mEchoes.size(), c.mEchoes);
        EXPECT_EQ(frame.mComplete, c.mComplete);
        EXPECT_EQ(frame.mTotal, c.mTotal);
        EXPECT_EQ(frame.mNoise.size(), c.mEchoes);
        ++frameId;
    }
}

TEST_F(EngineDecodeTest, ANewFrameIdCompletesTheFrameWithoutMarker)
{
    Hand(10, false, {MakeBlock(5, 0, Distances(10), true)});
    // Without a marker the frame stays open.
    EXPECT_EQ(mRecorder->FrameCount(), 0u);
    // Frame id 6 closes frame 5 with its 10 echoes; these 3 detections start frame 6, which the
    // marked packet 12 completes from offset 3.
    Hand(11, false, {MakeBlock(6, 0, Distances(3, 5000), false)});
    const auto first = WaitFrame(0);
    EXPECT_EQ(first.mEchoes.size(), 10u);
    EXPECT_EQ(first.mEchoes[0].mDistance, 1000);
    Hand(12, true, {MakeBlock(6, 3, Distances(7, 6000), false)});
    const auto second = WaitFrame(1);
    EXPECT_EQ(second.mEchoes.size(), 10u);
    EXPECT_EQ(second.mEchoes[0].mDistance, 5000);
    EXPECT_EQ(second.mEchoes[3].mDistance, 6000);
}

TEST_F(EngineDecodeTest, SequenceAnomaliesDropTheFrameOrShowAsLoss)
{
    // A jump beyond the tolerated dropout: the frame under construction is
    // dropped, the next in-order packet restarts the statistics.
    Hand(10, false, {MakeBlock(5, 0, Distances(5), true)});
    // Going from sequence 10 to 5000 exceeds the tolerated dropout: frame 5's first half is
    // dropped, and its marked second half publishes nothing.
    Hand(5000, true, {MakeBlock(5, 5, Distances(5), false)});
    Hand(5001, true, {MakeBlock(6, 0, Distances(10, 3000), false)});
    const auto restarted = WaitFrame(0);
    EXPECT_EQ(restarted.mEchoes.size(), 10u);
    EXPECT_EQ(restarted.mEchoes[0].mDistance, 3000);
    EXPECT_EQ(mRecorder->FrameCount(), 1u);

    // A small gap: the frame goes on and the loss is reported.
    Hand(5003, true, {MakeBlock(7, 0, Distances(10), false)});
    const auto lossy = WaitFrame(1);
    EXPECT_EQ(lossy.mLoss, 1u);
    EXPECT_EQ(lossy.mReceived, 2u);
}

TEST_F(EngineDecodeTest, MalformedBlocksAreRefusedWithTheirTexts)
{
    // A 64-segment tile beside the 10-segment one.
    SetGeometry({{1, 10, {{1, 10}}}, {8, 8, {{8, 8}}}});
    // Synchronising first with a good frame makes the later refusals come from the block checks,
    // not from a missing time extension.
    Hand(10, true, {MakeBlock(5, 0, Distances(10), true)});
    WaitFrame(0);

    Block versionOne = MakeBlock(6, 0, Distances(10), false);
    std::vector<uint8_t> badTimeExtension =
        SimRtpDetectionSender::BuildPacket(20, 5100000, true, {MakeBlock(6, 0, Distances(10), true)});
    badTimeExtension[12 + 16] |= 0x10; // time extension version bits = 1

    struct Case
    {
        const char* mName;
        std::vector<Block> mBlocks;
        std::string mError;
    };
    // Too many detections: offset 60 plus 10 detections exceeds the 64 segments of config 1's
    // tile. Unexpected tile size: the block claims 32 segments where config 1 has 64. Empty block:
    // a block with no detections.
    const Case cases[] = {
        {"too many detections", {MakeBlock(6, 60, Distances(10), false, 64, 1)},
         "Too much detections received for optical tile size. Offset: 60 Detection qty: 10 Segment qty: 64"},
        {"unexpected tile size", {MakeBlock(6, 0, Distances(10), false, 32, 1)},
         "Unexpected optical tile segment quantity: Expected: 64 Received: 32"},
        {"empty block", {MakeBlock(6, 0, {}, false)}, "Detection payload header: Detection packet received is empty"},
    };
    uint16_t sequence = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        EXPECT_EQ(HandError(sequence++, true, c.mBlocks, 5100000), c.mError);
    }
    try {
        HandBytes(badTimeExtension);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid time extension version");
    }

    std::vector<uint8_t> badVersion = SimRtpDetectionSender::BuildPacket(21, 5200000, true, {versionOne});
    // Byte 12 follows the 12-byte fixed RTP header; setting its low bit makes the payload header
    // version 1.
    badVersion[12] |= 0x01;
    try {
        HandBytes(badVersion);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "Detection payload header: Unexpected header version. Expected version: 0 Received packet "
                     "version: 1");
    }

    std::vector<uint8_t> wrongType = SimRtpDetectionSender::BuildPacket(22, 5300000, true, {versionOne});
    // Byte 1 of an RTP header holds the marker bit and the 7-bit payload type: the marker is kept
    // and the type becomes 97.
    wrongType[1] = 0x80 | 97;
    try {
        HandBytes(wrongType);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Detection RTP packet: Unexpected payload type");
    }

    std::vector<uint8_t> truncated = SimRtpDetectionSender::BuildPacket(23, 5400000, true, {versionOne});
    // Dropping 8 bytes from the end leaves a payload whose size the decoder refuses.
    truncated.resize(truncated.size() - 8);
    try {
        HandBytes(truncated);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid detection payload size");
    }
}

TEST_F(EngineDecodeTest, DetectionsBeyondTheEchoRecordsAreAnOverflow)
{
    // Ten records per side; a frame id that never changes fills them.
    Hand(10, false, {MakeBlock(5, 0, Distances(10), true)});
    // Frame 5 already holds 10 detections and no marker; one more detection for the same frame
    // exceeds the records, and Hand throws.
    EXPECT_EQ(HandError(11, false, {MakeBlock(5, 0, Distances(1), false)}), "Detection buffer size overflow");
}

TEST_F(EngineDecodeTest, EchoTimestampsComeFromTheTimeExtension)
{
    Block block = MakeBlock(5, 0, Distances(10), true, 10, 0, 2000000);
    block.mSeconds = 1600000000;
    block.mNanoseconds = 999999;
    Hand(10, true, {block});
    const auto frame = WaitFrame(0);
    ASSERT_FALSE(frame.mEchoes.empty());
    // 1600000000 s is 1600000000000000 µs; adding the block timestamp 2000000 gives
    // 1600000002000000, and 999999 ns adds 999 µs, giving 1600000002000999.
    EXPECT_EQ(frame.mEchoes[0].mTimestamp, 1600000002000999ull);
    EXPECT_EQ(frame.mTimestampUs, 1600000002000999ull);
}

TEST(EngineRecencyTest, PacketsOfOlderFramesAreIgnored)
{
    struct Case
    {
        uint32_t mNewest;
        uint32_t mTimestamp;
        bool mRecent;
    };
    const Case cases[] = {
        {0x20000, 0x18000, false},   // within 0xFFFF behind: older
        {0x20000, 0x1000, true},     // further behind: a new reference
        {0xFFFFFF00, 0x10, true},    // the engine clock wrapped
        {0x20000, 0x20000, true},    // the same frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mTimestamp);
        // A new sensor for each case, so no newest timestamp carries over from an earlier case;
        // the assert makes mNewest the newest.
        EngineTestSensor sensor(nullptr);
        ASSERT_TRUE(sensor.Engine().IsRecentFrame(c.mNewest));
        EXPECT_EQ(sensor.Engine().IsRecentFrame(c.mTimestamp), c.mRecent);
        // An accepted timestamp becomes the newest.
        if (c.mRecent && c.mTimestamp > 0x10000) {
            // Limited to timestamps above 0x10000: one tick behind an accepted timestamp is within
            // 0xFFFF behind, so it is older.
            EXPECT_FALSE(sensor.Engine().IsRecentFrame(c.mTimestamp - 1));
        }
    }
}

// After a stream stopped in the middle of a frame that held invalid
// detections, the next stream's first frame is judged on its own counts.
TEST_F(EngineDecodeTest, ResynchronisationForgetsTheInvalidCountOfTheStoppedFrame)
{
    Hand(10, false, {MakeBlock(5, 0, {1000, -11, -11, 1030}, true)});
    Engine().StopStream(); // no receive thread runs: the command only, then waiting again
    // After the stop the engine waits for a time extension again; this packet carries one, and
    // frame 9 must count 10 of 10, not the two -11 detections of frame 5.
    Hand(300, true, {MakeBlock(9, 0, Distances(10), true)}, 9000000);
    const auto frame = WaitFrame(0);
    EXPECT_EQ(frame.mEchoes.size(), 10u);
    EXPECT_EQ(frame.mComplete, true);
    EXPECT_EQ(frame.mTotal, 10u);
}

// A frame whose completion fails (an angle table shorter than the
// channels) is not carried into the next one: the next frame is published
// on its own.
TEST_F(EngineDecodeTest, AFailedCompletionClearsTheFrame)
{
    // One row: the field of view reads the azimuths only, the cartesian
    // coordinates need an elevation per channel.
    mSensor->SetChannelAngles({0}, std::vector<float>(10, 1.0f), std::vector<float>(5, 1.0f));
    // 10 azimuths but only 5 elevations for 10 channels make completion throw, and Hand passes the
    // text on.
    const std::string error = HandError(10, true, {MakeBlock(5, 0, Distances(10), true)});
    EXPECT_NE(error.find("Channel angle table too short"), std::string::npos) << error;

    mSensor->SetChannelAngles({0}, std::vector<float>(10, 1.0f), std::vector<float>(10, 1.0f));
    Hand(11, true, {MakeBlock(6, 0, Distances(10, 3000), false)}, 5100000);
    const auto frame = WaitFrame(0);
    ASSERT_EQ(frame.mEchoes.size(), 10u);
    // The frame that failed is not published late.
    EXPECT_EQ(frame.mEchoes[0].mDistance, 3000);
    EXPECT_EQ(frame.mComplete, true);
    EXPECT_EQ(frame.mTotal, 10u);

    // Out-of-range angles fail the same way and clear the frame too.
    mSensor->SetChannelAngles({0}, std::vector<float>(10, 200.0f), std::vector<float>(10, 1.0f));
    EXPECT_NE(HandError(12, true, {MakeBlock(7, 0, Distances(10), false)}, 5200000).find("Out of range"),
              std::string::npos);
    mSensor->SetChannelAngles({0}, std::vector<float>(10, 1.0f), std::vector<float>(10, 1.0f));
    Hand(13, true, {MakeBlock(8, 0, Distances(10, 4000), false)}, 5300000);
    const auto next = WaitFrame(1);
    ASSERT_EQ(next.mEchoes.size(), 10u);
    EXPECT_EQ(next.mEchoes[0].mDistance, 4000);
    EXPECT_EQ(mRecorder->FrameCount(), 2u);
}

// The points of a frame decoded over two packets are those of
// SphericalToCartesian with the angle tables (or the default grid) that hold
// when the frame completes, also when the tables change between its
// packets or appear or go in the middle of it.
TEST_F(EngineDecodeTest, PointsAreThoseOfTheAnglesAtTheFrameCompletion)
{
    struct Angles
    {
        std::vector<float> mAzimuth;
        std::vector<float> mElevation;
    };
    const Angles first = {{-40, -30, -20, -10, 0, 10, 20, 30, 40, 50}, {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4}};
    const Angles second = {{41, 31, 21, 11, 1, -9, -19, -29, -39, -49}, {6, 5, 4, 3, 2, 1, 0, -1, -2, -3}};
    const Angles grid = {{}, {}};
    struct Case
    {
        const char* mName;
        Angles mAtStart;
        Angles mBetween;
    };
    const Case cases[] = {
        {"same tables", first, first},
        {"tables changed", first, second},
        {"tables appear", grid, second},
        {"tables go", first, grid},
        {"default grid", grid, grid},
    };
    constexpr double sRadians = 3.14159265358979323846 / 180.0;
    uint16_t sequence = 10;
    uint32_t frameId = 5;
    uint32_t timestamp = 5000000;
    size_t published = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        mSensor->SetChannelAngles({0}, c.mAtStart.mAzimuth, c.mAtStart.mElevation);
        // Only the very first packet of the test carries a time extension; later frames rely on
        // the synchronisation it gave.
        Hand(sequence++, false, {MakeBlock(frameId, 0, Distances(6), published == 0)}, timestamp);
        mSensor->SetChannelAngles({0}, c.mBetween.mAzimuth, c.mBetween.mElevation);
        Hand(sequence++, true, {MakeBlock(frameId, 6, Distances(4, 3000), false)}, timestamp);
        const auto frame = WaitFrame(published++);
        ASSERT_EQ(frame.mEchoes.size(), 10u);
        for (size_t i = 0; i < 10; ++i) {
            const auto& echo = frame.mEchoes[i];
            // With no azimuth table the default grid steps 5° and is centred on 0, so channel 0 is
            // at -22.5° and channel 9 at 22.5°, with elevation 0; the expected angles are those
            // set between the packets.
            const double theta = c.mBetween.mAzimuth.empty() ? (i * 50.0 / 10 + 50.0 / 20 - 25.0) * sRadians
                                                             : c.mBetween.mAzimuth[i] * sRadians;
            const double delta = c.mBetween.mElevation.empty() ? 0.0 : c.mBetween.mElevation[i] * sRadians;
            const KestroCore::KsPoint3D point = KestroCore::SphericalToCartesian(echo.mDistance / 1000.0, theta, delta);
            // Exact float equality: the engine's point must be the same double result of
            // SphericalToCartesian, cast to float.
            EXPECT_EQ(echo.mX, static_cast<float>(point.x)) << "echo " << i;
            EXPECT_EQ(echo.mY, static_cast<float>(point.y)) << "echo " << i;
            EXPECT_EQ(echo.mZ, static_cast<float>(point.z)) << "echo " << i;
        }
        ++frameId;
        timestamp += 100000;
    }
}

// Every echo of aFrame at the point of SphericalToCartesian with the angles
// of entries aBase + channel, to the bit.
void ExpectPoints(const EchoFrameRecorder::Frame& aFrame, const std::vector<float>& aAzimuth,
                  const std::vector<float>& aElevation, size_t aBase = 0)
{
    constexpr double sRadians = 3.14159265358979323846 / 180.0;
    ASSERT_FALSE(aFrame.mEchoes.empty());
    for (size_t i = 0; i < aFrame.mEchoes.size(); ++i) {
        const auto& echo = aFrame.mEchoes[i];
        // The table entry is aBase plus the echo's channel index, so with aBase 10 channel 0 reads
        // entry 10.
        const size_t entry = aBase + echo.mChannelIndex;
        ASSERT_LT(entry, aAzimuth.size());
        const KestroCore::KsPoint3D point = KestroCore::SphericalToCartesian(
            echo.mDistance / 1000.0, aAzimuth[entry] * sRadians, aElevation[entry] * sRadians);
        EXPECT_EQ(echo.mX, static_cast<float>(point.x)) << "echo " << i;
        EXPECT_EQ(echo.mY, static_cast<float>(point.y)) << "echo " << i;
        EXPECT_EQ(echo.mZ, static_cast<float>(point.z)) << "echo " << i;
    }
}

// The engine knows that the angle tables changed without reading them: a
// change made between two frames in any way (the editors' setters, a
// record reader's forced write, a restore, a new property in place of the
// old) reaches the next frame's points.
TEST_F(EngineDecodeTest, EveryWayOfChangingTheTablesReachesTheNextFrame)
{
    using KestroCore::KsFloatProperty;
    using KestroCore::KsProperty;
    KestroCore::KsPropertiesContainer& properties = *mSensor->GetProperties();
    const std::vector<float> elevation = {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4};
    std::vector<float> azimuth = {-40, -30, -20, -10, 0, 10, 20, 30, 40, 50};
    mSensor->SetChannelAngles({0}, azimuth, elevation);
    // A lambda rather than a stored pointer, because the last case replaces the property; each
    // change looks up the current one.
    auto azimuthProperty = [&properties] { return properties.GetFloatProperty(KsKestroEngine::sAzimuthId); };
    struct Case
    {
        const char* mName;
        std::function<void()> mChange;
        size_t mEntry;
        float mAngle;
    };
    const Case cases[] = {
        {"SetValue", [&] { azimuthProperty()->SetValueLocked(3, 11.0f); }, 3, 11.0f},
        {"ForceRawStorage",
         [&] {
             std::vector<float> values = azimuth;
             values[4] = 12.5f;
             auto* property = azimuthProperty();
             // Writes the whole table as raw bytes: 10 values of 4 bytes each, with entry 4
             // changed.
             property->ForceRawStorageLocked(reinterpret_cast<const uint8_t*>(values.data()), values.size(), 4);
         },
         4, 12.5f},
        {"SetValue after SetClean",
         [&] {
             auto* property = azimuthProperty();
             auto lock = property->Lock();
             // The value 14 is written after SetClean; the Restore case that follows expects entry
             // 5 back at 10, the value it held at SetClean.
             property->SetClean();
             property->SetValue(5, 14.0f);
         },
         5, 14.0f},
        {"Restore", [&] { azimuthProperty()->RestoreLocked(); }, 5, 10.0f},
        {"a new property",
         [&] {
             auto replacement = std::make_unique<KsFloatProperty>(KsProperty::CAT_CALIBRATION,
                                                                  KsProperty::F_DEVICE | KsProperty::F_EDITABLE,
                                                                  KsKestroEngine::sAzimuthId, 0x8502, 4, 0, 2,
                                                                  "Azimut of each channels");
             std::vector<float> values = azimuth;
             values[6] = -17.0f;
             replacement->ForceRawStorageLocked(reinterpret_cast<const uint8_t*>(values.data()), values.size(), 4);
             // AddProperty with true puts the replacement in place of the old property with the
             // same id; release then keeps the unique_ptr from deleting it when the lambda ends.
             properties.AddProperty(replacement.get(), true);
             replacement.release();
         },
         6, -17.0f},
    };
    uint16_t sequence = 10;
    uint32_t frameId = 5;
    uint32_t timestamp = 5000000;
    size_t published = 0;
    Hand(sequence++, true, {MakeBlock(frameId++, 0, Distances(10), true)}, timestamp);
    ExpectPoints(WaitFrame(published++), azimuth, elevation);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        c.mChange();
        // The expected table collects every change in turn, matching the engine's table after each
        // case.
        azimuth[c.mEntry] = c.mAngle;
        timestamp += 100000;
        Hand(sequence++, true, {MakeBlock(frameId++, 0, Distances(10), false)}, timestamp);
        ExpectPoints(WaitFrame(published++), azimuth, elevation);
    }
}

// A frame whose angle tables did not change does not read them: it is
// decoded and published while another thread holds both tables' locks.
TEST_F(EngineDecodeTest, AFrameDoesNotReadUnchangedTables)
{
    const std::vector<float> azimuth = {-40, -30, -20, -10, 0, 10, 20, 30, 40, 50};
    const std::vector<float> elevation = {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4};
    mSensor->SetChannelAngles({0}, azimuth, elevation);
    Hand(10, true, {MakeBlock(5, 0, Distances(10), true)});
    ExpectPoints(WaitFrame(0), azimuth, elevation);

    KestroCore::KsPropertiesContainer& properties = *mSensor->GetProperties();
    std::promise<void> held;
    std::promise<void> release;
    // The holder takes both tables' locks and keeps them until release is set, so any read of the
    // tables during decoding would block.
    std::thread holder([&] {
        auto azimuthLock = properties.GetFloatProperty(KsKestroEngine::sAzimuthId)->Lock();
        auto elevationLock = properties.GetFloatProperty(KsKestroEngine::sElevationId)->Lock();
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    // Decoding runs on another thread so that the test thread can give up waiting and still
    // release the locks.
    auto decoded = std::async(std::launch::async, [this] { Hand(11, true, {MakeBlock(6, 0, Distances(10, 3000), false)}, 5100000); });
    // Decoding ten echoes takes microseconds: a minute stands for never.
    const bool done = decoded.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    // Released before join and get in every case, so a decode blocked on the locks can finish and
    // neither call waits forever.
    release.set_value();
    holder.join();
    decoded.get();
    EXPECT_TRUE(done) << "the frame waited for the tables' locks";
    // The unchanged tables still give the same points for the second frame.
    ExpectPoints(WaitFrame(1), azimuth, elevation);
}

// The frame configuration chooses the first table entry: points follow it
// back and forth.
TEST_F(EngineDecodeTest, PointsFollowTheFrameConfigurationsEntries)
{
    SetGeometry({{1, 10, {{1, 10}}}, {1, 10, {{1, 10}}}});
    std::vector<float> azimuth;
    std::vector<float> elevation;
    for (int i = 0; i < 20; ++i) {
        azimuth.push_back(-45.0f + 4.5f * static_cast<float>(i));
        elevation.push_back(-10.0f + static_cast<float>(i));
    }
    // Config 0 starts at entry 0 and config 1 at entry 10 of the 20-entry tables; azimuths -45 +
    // 4.5·i and elevations -10 + i make every entry distinct.
    mSensor->SetChannelAngles({0, 10}, azimuth, elevation);
    uint16_t sequence = 10;
    uint32_t timestamp = 5000000;
    const uint8_t configs[] = {0, 1, 0, 1};
    for (size_t i = 0; i < std::size(configs); ++i) {
        SCOPED_TRACE(i);
        Hand(sequence++, true, {MakeBlock(static_cast<uint32_t>(5 + i), 0, Distances(10), i == 0, 10, configs[i])},
             timestamp);
        const auto frame = WaitFrame(i);
        EXPECT_EQ(frame.mFrameConfig, configs[i]);
        ExpectPoints(frame, azimuth, elevation, configs[i] * 10u);
        timestamp += 100000;
    }
}

TEST_F(EngineDecodeTest, AFrameConfigurationChangeFollowsTheStream)
{
    // Config 1 is 2 rows of 5, the same 10 segments, so a block of 10 detections fits either
    // configuration.
    SetGeometry({{1, 10, {{1, 10}}}, {2, 5, {{2, 5}}}});
    Hand(10, true, {MakeBlock(5, 0, Distances(10), true)});
    EXPECT_EQ(WaitFrame(0).mFrameConfig, 0u);
    Hand(11, true, {MakeBlock(6, 0, Distances(10), false, 10, 1)}, 5100000);
    const auto frame = WaitFrame(1);
    EXPECT_EQ(frame.mFrameConfig, 1u);
    // The engine's current frame configuration follows the config field in the stream.
    EXPECT_EQ(Engine().GetCurrentFrameConfigIndex(), 1u);
    ASSERT_EQ(frame.mEchoes.size(), 10u);
    EXPECT_EQ(frame.mEchoes[9].mChannelIndex, 9u);
}

} // namespace

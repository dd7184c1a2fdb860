// The raw and processed waveform streams: packets built by the simulated
// waveform sender are handed to the builder's RTP connection as its receive
// thread would (HandleDatagram), so no datagram travels; one run streams
// over loopback. Every scenario runs over a double buffer (frames published
// on the receive thread) and over a buffer streamer (published by its
// worker).
#include "CountingBuffer.h"
#include "EngineTestSensor.h"
#include "ExceptionText.h"
#include "FakeFrameConfig.h"
#include "SimRtpWaveformSender.h"
#include "TraceFrameRecorder.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEngineConnectionFactory.h"
#include "connection/KsProtocolKestroEngineRTP.h"
#include "core/KsDoubleBuffer.h"
#include "device/KsBufferStreamer.h"
#include "device/KsKestroEngine.h"
#include "private/KsPrvKeWaveformFrameBuilder.h"
#include "private/KsPrvResultTraces.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using KestroConnection::KsPrvKeWaveformFrameBuilder;
using KestroConnection::KsPrvResultTraces;
using KestroConnection::KsProtocolKestroEngineRTP;
using KestroConnection::TraceList;
using KestroSim::SimRtpWaveformSender;
using KestroTest::CountingBuffer;
using KestroTest::FakeFrameConfig;
using KestroTest::MessageOf;
using KestroTest::TraceFrameRecorder;
using Packets = std::vector<std::vector<uint8_t>>;
using Header = SimRtpWaveformSender::Header;
using Faults = SimRtpWaveformSender::Faults;

// Every datagram fed in is given this as its source address, and the connection info is built for
// it. In the loopback test the simulated sender also sends from it.
constexpr const char* sSensorAddress = "127.0.0.2";
// The seconds and nanoseconds the sender writes into each frame's time extension. The timestamp
// scenario expects them as sSeconds * 1000000 + sNanoseconds / 1000, where the integer division
// keeps 123456 of the nanoseconds.
constexpr uint32_t sSeconds = 1600000000;
constexpr uint32_t sNanoseconds = 123456789;

// Builds an engine UDP connection through the factory. HandleDatagram can then be called on it
// directly, without a receive thread or socket traffic.
std::unique_ptr<KsProtocolKestroEngineRTP> NewConnection()
{
    auto* info = new KestroConnection::KsConnectionInfoEthernet(
        sSensorAddress, 0, "waveforms", KestroConnection::CONNECTION_ENGINE,
        KestroConnection::KsConnectionInfoEthernet::TRANSPORT_UDP, 0, 1000);
    std::unique_ptr<KestroConnection::KsConnection> connection(
        KestroConnection::KsEngineConnectionFactory::CreateConnection(info, nullptr, 0));
    // The factory returns a KsConnection. Ownership is released from it into the returned RTP
    // pointer, which is null if the factory's connection is not a KsProtocolKestroEngineRTP.
    return std::unique_ptr<KsProtocolKestroEngineRTP>(dynamic_cast<KsProtocolKestroEngineRTP*>(connection.release()));
}

// Configuration 0: tile 0 is segments 10-15 with 16 samples, tile 1 segments
// 20-25 with 32 samples; configuration 1: segments 100-103 with 8 samples.
// The provider holds 8 traces of 16 samples at first.
struct RawStream
{
    explicit RawStream(bool aStreamer)
    {
        mConfig->mConfigs = {{{FakeFrameConfig::Range(10, 6), 1, 16}, {FakeFrameConfig::Range(20, 6), 2, 16}},
                             {{FakeFrameConfig::Range(100, 4), 1, 8}}};
        // Each branch wraps the chosen buffer in a CountingBuffer. The raw pointer is captured
        // before the buffer is moved into mTraces, so mSwaps can still count swaps once mTraces
        // owns it.
        if (aStreamer) {
            auto buffer = std::make_unique<CountingBuffer<KestroConnection::KsBufferStreamer<TraceList>>>();
            auto* counter = buffer.get();
            mSwaps = [counter] { return counter->Swaps(); };
            mTraces.SetBuffer(std::move(buffer));
        } else {
            auto buffer = std::make_unique<CountingBuffer<KestroConnection::KsDoubleBuffer<TraceList>>>();
            auto* counter = buffer.get();
            mSwaps = [counter] { return counter->Swaps(); };
            mTraces.SetBuffer(std::move(buffer));
        }
        mTraces.Init(8, 16);
        // The builder is given payload type 97, the same as the sender layout below. Any other
        // type is refused with "Unexpected payload type".
        mBuilder = std::make_unique<KsPrvKeWaveformFrameBuilder>(&mTraces, mConfig, 97);
        // Properties, connection and stream are set up in this order before any datagram is fed.
        // The recorder is attached to mTraces only after the builder is ready.
        mBuilder->AddResultProperties();
        mBuilder->SetConnection(NewConnection());
        mBuilder->ConnectStream();
        mRecorder = std::make_unique<TraceFrameRecorder>(mTraces);

        // The geometry is tile 0 of configuration 0: six segments of 16 samples, two waveforms per
        // packet. Each frame is therefore three packets, and the third is the marker packet that
        // the loss scenario drops.
        SimRtpWaveformSender::Layout layout;
        layout.mPayloadType = 97;
        layout.mSegmentQuantity = 6;
        layout.mWaveformLength = 16;
        layout.mWaveformsPerPacket = 2;
        layout.mSeconds = sSeconds;
        layout.mNanoseconds = sNanoseconds;
        mSender.SetLayout(layout);
        // This clock value goes into the frame timestamps. The timestamp scenario turns 5000000
        // into mTimestamp 5000 and adds it to the microseconds taken from the time extension.
        mSender.SetClock(5000000);
    }

    // The recorder is destroyed first, then the builder, while mTraces, which both use, is still
    // alive.
    ~RawStream()
    {
        mRecorder.reset();
        mBuilder.reset();
    }

    // One datagram through the connection; waits until every frame swapped
    // so far was published. The error text, "" when it went through.
    std::string Feed(const std::vector<uint8_t>& aBytes)
    {
        // MessageOf runs the call and gives back the text of any exception it throws.
        const std::string error = MessageOf([&] {
            mBuilder->GetConnection()->HandleDatagram(aBytes.data(), static_cast<uint32_t>(aBytes.size()),
                                                      sSensorAddress, 40000);
        });
        // With a double buffer, a swap is published on the calling thread. With a streamer, its
        // worker publishes it later. Waiting for as many recorded frames as swaps so far makes the
        // frames visible before the test checks them.
        EXPECT_TRUE(mRecorder->WaitForFrames(mSwaps()));
        return error;
    }

    // Every packet but the lost ones; the errors in order.
    std::vector<std::string> FeedAll(const Packets& aPackets, const std::set<size_t>& aLost = {})
    {
        std::vector<std::string> errors;
        // Indices in aLost are skipped to simulate lost packets. Packets that went through add
        // nothing to the result, so an empty vector means every fed packet was accepted.
        for (size_t i = 0; i < aPackets.size(); ++i) {
            if (aLost.count(i) == 0) {
                const std::string error = Feed(aPackets[i]);
                if (!error.empty()) {
                    errors.push_back(error);
                }
            }
        }
        return errors;
    }

    // The sender layout is copied, changed and set back, so its payload type, packing and time
    // fields stay as they were. For example, (0, 1, 6, 32) switches to tile 1 with 32-sample
    // waveforms.
    void SetGeometry(uint8_t aFrameConfig, uint32_t aTile, uint16_t aQuantity, uint16_t aLength)
    {
        SimRtpWaveformSender::Layout layout = mSender.GetLayout();
        layout.mFrameConfig = aFrameConfig;
        layout.mOpticalTile = aTile;
        layout.mSegmentQuantity = aQuantity;
        layout.mWaveformLength = aLength;
        mSender.SetLayout(layout);
    }

    void SetTimeExtension(SimRtpWaveformSender::TimeExtension aWhere)
    {
        SimRtpWaveformSender::Layout layout = mSender.GetLayout();
        layout.mTimeExtension = aWhere;
        mSender.SetLayout(layout);
    }

    // Returns a copy of the recorder's frames at the moment of the call.
    std::vector<TraceFrameRecorder::Frame> Frames() const { return mRecorder->Frames(); }

    // Shared with the builder, which reads the tile geometry from it to place each packet's
    // waveforms.
    std::shared_ptr<FakeFrameConfig> mConfig = std::make_shared<FakeFrameConfig>();
    KsPrvResultTraces mTraces;
    std::function<size_t()> mSwaps;
    std::unique_ptr<KsPrvKeWaveformFrameBuilder> mBuilder;
    std::unique_ptr<TraceFrameRecorder> mRecorder;
    SimRtpWaveformSender mSender;
};

// The traces of a published frame hold the sender's samples of ROI indices
// aFirst .. aFirst + aCount - 1 on the given segments.
void ExpectSamples(const TraceFrameRecorder::Frame& aFrame, const std::vector<uint32_t>& aSegments, uint32_t aLength,
                   uint32_t aFirst, uint32_t aCount)
{
    // Trace j belongs to ROI index j and must carry segment aSegments[j]. Only traces aFirst to
    // aFirst + aCount - 1 count as received, and their samples must equal SyntheticSample(j, i).
    // For example, (tile0, 16, 0, 4) expects traces 0 to 3 filled and traces 4 and 5 not received.
    ASSERT_EQ(aFrame.mTraces.size(), aSegments.size());
    for (uint32_t j = 0; j < aSegments.size(); ++j) {
        const TraceFrameRecorder::Trace& trace = aFrame.mTraces[j];
        EXPECT_EQ(trace.mChannel, aSegments[j]) << "trace " << j;
        ASSERT_EQ(trace.mSamples.size(), aLength) << "trace " << j;
        const bool expected = j >= aFirst && j < aFirst + aCount;
        EXPECT_EQ(trace.mReceived, expected) << "trace " << j;
        if (expected) {
            for (uint32_t i = 0; i < aLength; ++i) {
                ASSERT_EQ(trace.mSamples[i], SimRtpWaveformSender::SyntheticSample(j, i))
                    << "trace " << j << " sample " << i;
            }
        }
    }
}

// The parameter selects the trace buffer: true for a KsBufferStreamer, false for a KsDoubleBuffer,
// as in RawStream's constructor.
class WaveformFrameBuilderTest : public ::testing::TestWithParam<bool>
{
};

// ---- Header and packet checks: one refused packet each ---------------------------------------

struct HeaderCase
{
    const char* mName;
    SimRtpWaveformSender::PacketFault mFault;
    // The exact exception text that the refused packet must produce.
    std::string mText;
    // The fault is on the frame's first packet (the one with the time
    // extension) rather than its second.
    bool mFirstPacket = false;
};

// Returns a fault that overrides only the header fields the lambda sets. Everything else is built
// as normal.
SimRtpWaveformSender::PacketFault HeaderFault(std::function<void(SimRtpWaveformSender::HeaderOverride&)> aSet)
{
    SimRtpWaveformSender::PacketFault fault;
    aSet(fault.mHeader);
    return fault;
}

// Returns a fault that sets the packet's payload to aSize bytes. With 16-sample waveforms of 32
// bytes each, 16 + 32 leaves the data of one waveform where the header announces two.
SimRtpWaveformSender::PacketFault PayloadCut(size_t aSize)
{
    SimRtpWaveformSender::PacketFault fault;
    fault.mPayloadSize = aSize;
    return fault;
}

TEST_P(WaveformFrameBuilderTest, RefusesMalformedPacketsWithTheirText)
{
    using O = SimRtpWaveformSender::HeaderOverride;
    SimRtpWaveformSender::PacketFault extensionBit;
    extensionBit.mExtensionBit = true;
    SimRtpWaveformSender::PacketFault extensionVersion;
    extensionVersion.mTimeExtensionVersion = 1;

    // The worked numbers in the texts: offset 10 plus 5 waveforms reaches past a 12-segment ROI,
    // and a waveform size of 16 bytes is read as 8 samples against the expected 16. Sample size
    // codes 0 and 3 are reported as 1 and 4 bytes.
    const std::vector<HeaderCase> cases = {
        {"header version", HeaderFault([](O& o) { o.mVersion = 2; }),
         "Waveform payload header: Unexpected header version. Expected version: 0 Received packet version: 2"},
        {"no waveforms", HeaderFault([](O& o) { o.mWaveformCount = 0; }), "No waveforms received"},
        {"past the ROI", HeaderFault([](O& o) {
             o.mWaveformOffset = 10;
             o.mWaveformCount = 5;
             o.mSegmentQuantity = 12;
         }),
         "Too much waveforms received for ROI size. Offset: 10 Waveform qty: 5 Seqment qty: 12"},
        {"sample size 1", HeaderFault([](O& o) { o.mSampleSizeCode = 0; }), "Unsupported sample size : 1 bytes"},
        {"sample size 4", HeaderFault([](O& o) { o.mSampleSizeCode = 3; }), "Unsupported sample size : 4 bytes"},
        {"odd waveform size", HeaderFault([](O& o) { o.mWaveformSize = 101; }),
         "Invalid waveform size or sample size : Waveform size: 101 Sample size: 1"},
        {"waveform length", HeaderFault([](O& o) { o.mWaveformSize = 16; }),
         "Waveform payload header: Unexpected waveform length. Expected: 16Received: 8"},
        {"segment quantity", HeaderFault([](O& o) { o.mSegmentQuantity = 5; }),
         "Unexpected ROI segment quantity. Expected: 6 Received: 5"},
        {"data not a multiple of the count", PayloadCut(16 + 63), "Invalid payload size or waveform qty"},
        {"data of one waveform for two", PayloadCut(16 + 32), "Invalid payload size or waveform qty"},
        {"shorter than the header", PayloadCut(10), "Waveform payload too short: 10"},
        {"no room for the time extension", PayloadCut(20), "Waveform payload too short: 20", true},
        {"extension bit", extensionBit, "Waveform RTP packet: Extension bit is set but no extension is defined"},
        {"time extension version", extensionVersion, "Invalid time extension version", true},
    };
    // Each case gets a fresh stream, so one refused packet cannot affect the next case.
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.mName);
        RawStream stream(GetParam());
        // A good frame first, then the faulty one at its second packet (no
        // time extension) or, for the time-extension faults, its first.
        ASSERT_TRUE(stream.FeedAll(stream.mSender.BuildFrame()).empty());
        const bool first = c.mFirstPacket;
        Faults faults;
        // Faults are indexed by packet position within the frame. Index 0 is the packet carrying
        // the time extension, index 1 the one after it.
        faults.mPackets[first ? 0 : 1] = c.mFault;
        const Packets packets = stream.mSender.BuildFrame(faults);
        // The error must appear at the faulty packet and not earlier. When the fault is on the
        // second packet, the first must still pass with no text.
        EXPECT_EQ(stream.Feed(packets[0]), first ? c.mText : "");
        if (!first) {
            EXPECT_EQ(stream.Feed(packets[1]), c.mText);
        }
    }
}

TEST_P(WaveformFrameBuilderTest, PayloadShorterThanItsHeaderRefusedBeforeTheStreamStarts)
{
    // The first packet is read before anything is checked: a 3-byte payload
    // (a header that does not exist) is refused, not read.
    RawStream stream(GetParam());
    // The cut is on the very first packet the stream sees, before any time extension has started a
    // frame.
    Faults faults;
    faults.mPackets[0] = PayloadCut(3);
    const Packets packets = stream.mSender.BuildFrame(faults);
    EXPECT_EQ(stream.Feed(packets[0]), "Waveform payload too short: 3");
    // A following good frame publishes exactly one complete frame. This shows the refused 3-byte
    // packet left no partial frame behind.
    EXPECT_TRUE(stream.FeedAll(stream.mSender.BuildFrame()).empty());
    ASSERT_EQ(stream.Frames().size(), 1u);
    EXPECT_EQ(stream.Frames()[0].mComplete, true);
}

// ---- Frame assembly ---------------------------------------------------------------------------

struct ScenarioCase
{
    const char* mName;
    std::function<void(RawStream&)> mRun;
};

TEST_P(WaveformFrameBuilderTest, AssemblesFrames)
{
    using TE = SimRtpWaveformSender::TimeExtension;
    const std::vector<uint32_t> tile0 = FakeFrameConfig::Range(10, 6);
    const std::vector<uint32_t> tile1 = FakeFrameConfig::Range(20, 6);

    const std::vector<ScenarioCase> cases = {
        {"packets before the first time extension are dropped",
         [&](RawStream& s) {
             // Without a time extension, the builder has not started a stream, so this frame's
             // three packets are dropped silently and nothing is published.
             s.SetTimeExtension(TE::NONE);
             EXPECT_TRUE(s.FeedAll(s.mSender.BuildFrame()).empty());
             EXPECT_EQ(s.Frames().size(), 0u);
             s.SetTimeExtension(TE::FIRST_PACKET);
             EXPECT_TRUE(s.FeedAll(s.mSender.BuildFrame()).empty());
             ASSERT_EQ(s.Frames().size(), 1u);
             EXPECT_EQ(s.Frames()[0].mComplete, true);
             // Three packets for this frame; the dropped frame before it adds none.
             EXPECT_EQ(s.Frames()[0].mReceived, 3u);
             EXPECT_EQ(s.Frames()[0].mLoss, 0u);
             ExpectSamples(s.Frames()[0], tile0, 16, 0, 6);
         }},
        {"a flagged packet of another payload type does not synchronise",
         [&](RawStream& s) {
             // The flagged first packet gets another payload type. Only that packet raises an
             // error; the two after it are dropped silently because no frame was started.
             Faults faults;
             faults.mPackets[0].mPayloadType = 98;
             const std::vector<std::string> errors = s.FeedAll(s.mSender.BuildFrame(faults));
             EXPECT_EQ(errors, std::vector<std::string>{"Waveform RTP packet: Unexpected payload type"});
             EXPECT_EQ(s.Frames().size(), 0u);
             EXPECT_TRUE(s.FeedAll(s.mSender.BuildFrame()).empty());
             ASSERT_EQ(s.Frames().size(), 1u);
             EXPECT_EQ(s.Frames()[0].mComplete, true);
         }},
        {"more waveforms than the ROI within one frame",
         [&](RawStream& s) {
             const uint32_t ts = 7000;
             // Two packets with the same RTP timestamp. The first covers ROI indices 0 to 2, the
             // second indices 2 to 5, overlapping at index 2. Their counts add up to 3 + 4 = 7
             // waveforms against a 6-segment ROI.
             Header first{0, true, 3, 0, 32, 0, 6, 1, 0};
             Header second{0, false, 4, 0, 32, 2, 6, 1, 0};
             std::vector<uint8_t> three, four;
             for (uint32_t j = 0; j < 3; ++j) {
                 const auto w = SimRtpWaveformSender::BuildWaveform(j, 16);
                 three.insert(three.end(), w.begin(), w.end());
             }
             for (uint32_t j = 2; j < 6; ++j) {
                 const auto w = SimRtpWaveformSender::BuildWaveform(j, 16);
                 four.insert(four.end(), w.begin(), w.end());
             }
             EXPECT_EQ(s.Feed(SimRtpWaveformSender::BuildPacket(1, ts, false, 97, first, three, 1, 0)), "");
             EXPECT_EQ(s.Feed(SimRtpWaveformSender::BuildPacket(2, ts, true, 97, second, four)),
                       "Invalid Waveform count: 7");
         }},
        {"a lost marker packet publishes the frame at the next one, incomplete",
         [&](RawStream& s) {
             // Index 2 is the marker packet. Without it, the frame stays open until the next
             // frame's first packet arrives with a new timestamp and publishes it with one packet
             // lost and ROI indices 0 to 3 received.
             Packets lost = s.mSender.BuildFrame();
             EXPECT_TRUE(s.FeedAll(lost, {2}).empty());
             EXPECT_EQ(s.Frames().size(), 0u);
             EXPECT_TRUE(s.FeedAll(s.mSender.BuildFrame()).empty());
             const auto frames = s.Frames();
             ASSERT_EQ(frames.size(), 2u);
             EXPECT_EQ(frames[0].mComplete, false);
             EXPECT_EQ(frames[0].mLoss, 1u);
             ExpectSamples(frames[0], tile0, 16, 0, 4);
             EXPECT_EQ(frames[1].mComplete, true);
             ExpectSamples(frames[1], tile0, 16, 0, 6);
         }},
        {"complete frames after a change of optical tile and of frame configuration",
         [&](RawStream& s) {
             EXPECT_TRUE(s.FeedAll(s.mSender.BuildFrame()).empty());
             // Tile 1 of configuration 0 with 32 samples, then configuration 1 with four 8-sample
             // segments. Each frame must be placed by its own geometry.
             s.SetGeometry(0, 1, 6, 32);
             EXPECT_TRUE(s.FeedAll(s.mSender.BuildFrame()).empty());
             s.SetGeometry(1, 0, 4, 8);
             EXPECT_TRUE(s.FeedAll(s.mSender.BuildFrame()).empty());
             const auto frames = s.Frames();
             ASSERT_EQ(frames.size(), 3u);
             for (const auto& frame : frames) {
                 EXPECT_EQ(frame.mComplete, true);
             }
             ExpectSamples(frames[0], tile0, 16, 0, 6);
             ExpectSamples(frames[1], tile1, 32, 0, 6);
             ExpectSamples(frames[2], FakeFrameConfig::Range(100, 4), 8, 0, 4);
         }},
        {"the time extension gives the frame's time since 1970",
         [&](RawStream& s) {
             // The clock is read before BuildFrame stamps the frame. With the constructor's clock
             // of 5000000, the expected mTimestampUs is 1600000000000000 + 123456 + 5000000 =
             // 1600000005123456.
             const uint32_t clock = s.mSender.GetClock();
             EXPECT_TRUE(s.FeedAll(s.mSender.BuildFrame()).empty());
             ASSERT_EQ(s.Frames().size(), 1u);
             EXPECT_EQ(s.Frames()[0].mTimestampUs,
                       uint64_t{sSeconds} * 1000000 + sNanoseconds / 1000 + clock);
             EXPECT_EQ(s.Frames()[0].mTimestamp, clock / 1000);
         }},
        {"after a stop the builder waits for a time extension again",
         [&](RawStream& s) {
             EXPECT_TRUE(s.FeedAll(s.mSender.BuildFrame()).empty());
             // After StopReceive, a frame without a time extension publishes nothing, so the count
             // stays at 1 until a time extension arrives.
             s.mBuilder->StopReceive();
             s.SetTimeExtension(TE::NONE);
             EXPECT_TRUE(s.FeedAll(s.mSender.BuildFrame()).empty());
             EXPECT_EQ(s.Frames().size(), 1u);
             s.SetTimeExtension(TE::FIRST_PACKET);
             EXPECT_TRUE(s.FeedAll(s.mSender.BuildFrame()).empty());
             ASSERT_EQ(s.Frames().size(), 2u);
             EXPECT_EQ(s.Frames()[1].mComplete, true);
         }},
        {"another geometry within a frame ends it, and its longer waveforms fit",
         [&](RawStream& s) {
             // Two waveforms of 16 samples on tile 0, then, with the same
             // RTP timestamp, a whole frame of 32-sample waveforms on tile 1.
             const uint32_t clock = s.mSender.GetClock();
             const Packets small = s.mSender.BuildFrame();
             EXPECT_EQ(s.Feed(small[0]), "");
             s.SetGeometry(0, 1, 6, 32);
             // The clock is reset so the tile-1 frame has the same RTP timestamp as the open
             // tile-0 frame. Only the change of geometry can end the open frame.
             s.mSender.SetClock(clock);
             EXPECT_TRUE(s.FeedAll(s.mSender.BuildFrame()).empty());
             const auto frames = s.Frames();
             ASSERT_EQ(frames.size(), 2u);
             EXPECT_EQ(frames[0].mComplete, false);
             ExpectSamples(frames[0], tile0, 16, 0, 2);
             EXPECT_EQ(frames[1].mComplete, true);
             ExpectSamples(frames[1], tile1, 32, 0, 6);
         }},
    };
    // Each scenario gets a fresh stream, in the buffer kind chosen by the parameter.
    for (const ScenarioCase& c : cases) {
        SCOPED_TRACE(c.mName);
        RawStream stream(GetParam());
        c.mRun(stream);
    }
}

TEST_P(WaveformFrameBuilderTest, ReceiveErrorsReachTheTraceProvider)
{
    RawStream stream(GetParam());
    // The exception is handed to the builder as its receive thread would pass it. The test waits
    // until the recorder has seen it before comparing the text.
    stream.mBuilder->OnReceiveError(std::make_exception_ptr(std::runtime_error("No waveforms received")));
    ASSERT_TRUE(stream.mRecorder->WaitForErrors(1));
    EXPECT_EQ(stream.mRecorder->Errors(), std::vector<std::string>{"No waveforms received"});
}

// Names the two instantiations after the buffer kind, so a failure shows which publication path it
// was on.
INSTANTIATE_TEST_SUITE_P(Buffers, WaveformFrameBuilderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& aInfo) {
                             return aInfo.param ? std::string("Streamer") : std::string("DoubleBuffer");
                         });

// ---- Over loopback --------------------------------------------------------------------------

TEST(WaveformFrameBuilderLoopbackTest, StreamsFramesFromTheSimulatedSender)
{
    // Loopback runs only with the streamer buffer.
    RawStream stream(true);
    // The stream's connection as the engine makes it: towards the sensor's
    // address (the command connection's, never connected here), on a free
    // port.
    KestroTest::EngineTestSensor engineSensor(KestroTest::EngineTestSensor::NewTcpConnection(sSensorAddress, 1));
    // This replaces the direct-feed connection with the one the engine creates. ConnectStream and
    // StartReceive must follow, so that a receive thread reads the socket.
    stream.mBuilder->SetConnection(engineSensor.Engine().CreateRtpConnection(0));
    stream.mBuilder->ConnectStream();
    stream.mBuilder->StartReceive();
    SimRtpWaveformSender sender(sSensorAddress);
    sender.SetLayout(stream.mSender.GetLayout());
    // The sender targets the builder's local UDP address and port, wherever the connection was
    // bound.
    sender.SetTarget(stream.mBuilder->GetConnection()->GetLocalUDPAddress(),
                     stream.mBuilder->GetConnection()->GetLocalUDPPort());
    // Sent one at a time: the test waits for each publication, never for a
    // time.
    for (size_t frame = 0; frame < 3; ++frame) {
        sender.SendFrame();
        // Waiting for frame + 1 publications after each send means no frame is sent before the
        // previous one was published.
        ASSERT_TRUE(stream.mRecorder->WaitForFrames(frame + 1));
    }
    stream.mBuilder->StopReceive();
    const auto frames = stream.Frames();
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.mComplete, true);
        ExpectSamples(frame, FakeFrameConfig::Range(10, 6), 16, 0, 6);
    }
    // Nine is three frames of three packets. The received count accumulates over the stream's
    // frames rather than being reset for each frame.
    EXPECT_EQ(frames[2].mReceived, 9u);
    EXPECT_EQ(frames[2].mLoss, 0u);
}

} // namespace

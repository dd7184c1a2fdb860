// The short-waveform stream over an engine client on the private test
// sensor: packets built by the simulated waveform sender are handed to the
// builder's RTP connection as its receive thread would (HandleDatagram); the
// captures go to a temporary folder with a fixed clock.
#include "ExceptionText.h"
#include "EngineTestSensor.h"
#include "ShortWaveformStream.h"
#include "SimRtpWaveformSender.h"
#include "TempDir.h"
#include "TestPrvSensor.h"

#include "connection/KsProtocolKestroEngineRTP.h"
#include "device/KsFrameConfigManager.h"
#include "device/KsKestroEngine.h"
#include "private/KsPrvKeShortWaveformFrameBuilder.h"
#include "private/KsPrvShortWaveformRecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

using KestroConnection::KsKestroEngine;
using KestroConnection::KsPrvKeShortWaveformFrameBuilder;
using KestroSim::SimRtpWaveformSender;
using KestroTest::EchoFrameRecorder;
using KestroTest::MessageOf;
using KestroTest::ShortWaveformStream;
using KestroTest::TempDir;
using KestroTest::TraceFrameRecorder;
using Packets = std::vector<std::vector<uint8_t>>;
using Record = SimRtpWaveformSender::ShortRecord;
using Echo = SimRtpWaveformSender::Echo;
using Header = SimRtpWaveformSender::Header;
using Faults = SimRtpWaveformSender::Faults;

// These constants form the sender's fixed RTP time. sBaseUs is 1600000000 × 1000000 + 250000 /
// 1000 = 1600000000000250 µs. The echo timestamps expected below are sBaseUs plus the record
// timestamp, for example + 888.
constexpr uint32_t sSeconds = 1600000000;
constexpr uint32_t sNanoseconds = 250000;
constexpr uint64_t sBaseUs = uint64_t{sSeconds} * 1000000 + sNanoseconds / 1000;

// The snippet holds consecutive samples starting at aFirstSample, for example 1000, 1001 and so
// on. ExpectZeroExcept assumes snippets of 11 samples.
Echo MakeEcho(uint16_t aRaw, uint32_t aAmplitude, uint16_t aStart, uint16_t aFirstSample)
{
    Echo echo;
    echo.mRawDistance = aRaw;
    echo.mAmplitude = aAmplitude;
    echo.mSnippetStart = aStart;
    for (size_t i = 0; i < echo.mSnippet.size(); ++i) {
        echo.mSnippet[i] = static_cast<uint16_t>(aFirstSample + i);
    }
    return echo;
}

// By default a record has timestamp 777 and no noise slots.
Record MakeRecord(uint16_t aNoise, std::vector<Echo> aEchoes, uint32_t aTimestamp = 777, uint8_t aSlots = 0)
{
    Record record;
    record.mNoiseLevel = aNoise;
    record.mTimestamp = aTimestamp;
    record.mNoiseSlots = aSlots;
    record.mEchoes = std::move(aEchoes);
    return record;
}

// Records of ROI index j: aRecords[j % size]; frames of configuration 0,
// tile 0 (4 segments), two records a packet.
SimRtpWaveformSender MakeSender(const std::vector<Record>& aRecords, uint16_t aQuantity = 4, uint8_t aConfig = 0,
                                uint32_t aTile = 0)
{
    SimRtpWaveformSender sender;
    SimRtpWaveformSender::Layout layout;
    layout.mPayloadType = SimRtpWaveformSender::SHORT_PAYLOAD_TYPE;
    layout.mFrameConfig = aConfig;
    layout.mOpticalTile = aTile;
    layout.mSegmentQuantity = aQuantity;
    layout.mWaveformLength = 400;
    layout.mWaveformsPerPacket = 2;
    layout.mSeconds = sSeconds;
    layout.mNanoseconds = sNanoseconds;
    layout.mRecords = aRecords;
    sender.SetLayout(layout);
    sender.SetClock(1000000);
    return sender;
}

std::vector<uint8_t> FileBytes(const std::string& aPath)
{
    std::ifstream file(aPath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The records of a frame as the sender puts them on the wire.
std::vector<uint8_t> FrameRecords(const std::vector<Record>& aRecords, uint32_t aQuantity)
{
    std::vector<uint8_t> bytes;
    for (uint32_t j = 0; j < aQuantity; ++j) {
        const std::vector<uint8_t> record = SimRtpWaveformSender::BuildRecord(aRecords[j % aRecords.size()]);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

// A fixed time for the recorder's clock, used in every capture scenario.
std::chrono::system_clock::time_point FixedTime()
{
    return std::chrono::system_clock::from_time_t(1700000000);
}

// Every sample is expected to be zero except the 11 samples after each snippet start, which hold
// first + offset. For example, {100, 1000} expects 1005 at sample 105, and a later snippet
// overrides an earlier one where they overlap.
void ExpectZeroExcept(const TraceFrameRecorder::Trace& aTrace, const std::vector<std::pair<uint16_t, uint16_t>>& aSnippets)
{
    for (size_t i = 0; i < aTrace.mSamples.size(); ++i) {
        uint16_t expected = 0;
        for (const auto& [start, first] : aSnippets) {
            if (i >= start && i < start + 11u) {
                expected = static_cast<uint16_t>(first + (i - start));
            }
        }
        ASSERT_EQ(aTrace.mSamples[i], expected) << "sample " << i;
    }
}

// ---- Creation --------------------------------------------------------------------------------

TEST(ShortWaveformFrameBuilderTest, RefusesSensorsWithoutEngineWaveformTraces)
{
    // The four cases are: a public-only sensor, a private sensor with no type-4 traces, a null
    // sensor, and a null engine. They share one frame configuration manager built over noTraces'
    // properties.
    KestroTest::EngineTestSensor publicOnly(nullptr);
    KestroTest::TestPrvSensor noTraces;
    KsKestroEngine engine(&noTraces);
    auto config = std::make_shared<KestroConnection::KsFrameConfigManager>(noTraces.GetProperties());

    struct Case
    {
        const char* mName;
        KestroDevice::KsSensor* mSensor;
        KsKestroEngine* mEngine;
        std::string mText;
    };
    const std::vector<Case> cases = {
        {"no private interface", &publicOnly, &publicOnly.Engine(),
         "Short waveform frame builder: the sensor has no private interface."},
        {"no type-4 traces", &noTraces, &engine,
         "Short waveform frame builder: the sensor has no engine waveform traces."},
        {"no sensor", nullptr, &engine, "Short waveform frame builder: sensor not valid."},
        {"no engine", &noTraces, nullptr, "Short waveform frame builder: engine not valid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        // The constructor must throw invalid_argument with exactly this text; the builder object
        // is never used.
        KestroTest::ExpectError<std::invalid_argument>(
            [&] { KsPrvKeShortWaveformFrameBuilder builder(c.mSensor, c.mEngine, config, 99); }, c.mText);
    }
}

// ---- Frames ----------------------------------------------------------------------------------

struct ScenarioCase
{
    const char* mName;
    std::function<void(ShortWaveformStream&)> mRun;
};

TEST(ShortWaveformFrameBuilderTest, AssemblesFramesOfTracesAndEchoes)
{
    const std::vector<ScenarioCase> cases = {
        {"a record without echoes gives a zero trace and no echo",
         [](ShortWaveformStream& s) {
             SimRtpWaveformSender sender = MakeSender({MakeRecord(9, {})});
             // FeedAll returns the error texts of the packets it hands over; an empty list means
             // every packet was accepted.
             EXPECT_TRUE(s.FeedAll(sender.BuildFrame()).empty());
             ASSERT_EQ(s.Traces().Frames().size(), 1u);
             const auto frame = s.Traces().Frames()[0];
             EXPECT_EQ(frame.mComplete, true);
             ASSERT_EQ(frame.mTraces.size(), 4u);
             for (const auto& trace : frame.mTraces) {
                 EXPECT_TRUE(trace.mReceived);
                 ASSERT_EQ(trace.mSamples.size(), 400u);
                 ExpectZeroExcept(trace, {});
             }
             ASSERT_EQ(s.Echoes().Frames().size(), 1u);
             EXPECT_TRUE(s.Echoes().Frames()[0].mEchoes.empty());
         }},
        {"snippets at 100 and 300 with their echoes",
         [](ShortWaveformStream& s) {
             SimRtpWaveformSender sender =
                 MakeSender({MakeRecord(42, {MakeEcho(640, 5000, 100, 1000), MakeEcho(1280, 6000, 300, 2000)}, 888)});
             EXPECT_TRUE(s.FeedAll(sender.BuildFrame()).empty());
             const auto traces = s.Traces().Frames();
             ASSERT_EQ(traces.size(), 1u);
             const std::vector<uint32_t> segments = s.Segments(0, 0);
             for (size_t j = 0; j < 4; ++j) {
                 EXPECT_EQ(traces[0].mTraces[j].mChannel, segments[j]);
                 ExpectZeroExcept(traces[0].mTraces[j], {{100, 1000}, {300, 2000}});
             }
             const auto echoes = s.Echoes().Frames();
             ASSERT_EQ(echoes.size(), 1u);
             ASSERT_EQ(echoes[0].mEchoes.size(), 8u);
             for (size_t n = 0; n < 8; ++n) {
                 const auto& echo = echoes[0].mEchoes[n];
                 EXPECT_EQ(echo.mChannelIndex, segments[n / 2]);
                 EXPECT_EQ(echo.mAmplitude, n % 2 == 0 ? 5000u : 6000u);
                 EXPECT_EQ(echo.mDistance, n % 2 == 0 ? 5000 : 10000);
                 EXPECT_EQ(echo.mFlags, 1u);
                 EXPECT_EQ(echo.mBase, 0u);
                 EXPECT_EQ(echo.mTimestamp, sBaseUs + 888);
             }
             // There is one noise entry per echo, taken from that echo's record. mReceived 2
             // counts the frame's two packets.
             EXPECT_EQ(echoes[0].mNoise, std::vector<uint16_t>(8, 42));
             EXPECT_EQ(echoes[0].mComplete, true);
             EXPECT_EQ(echoes[0].mReceived, 2u);
             EXPECT_EQ(echoes[0].mTimestampUs, sBaseUs + 1000000);
             EXPECT_EQ(echoes[0].mTimestamp, 1000u);
         }},
        {"raw distance 6400 at 0.5 m between base points is 50000",
         [](ShortWaveformStream& s) {
             // At 0.5 m between base points, each raw unit is worth 50000 / 6400 = 7.8125.
             EXPECT_EQ(s.Builder().ConvertDistance(6400), 50000);
             SimRtpWaveformSender sender = MakeSender({MakeRecord(1, {MakeEcho(6400, 1, 0, 0)})});
             EXPECT_TRUE(s.FeedAll(sender.BuildFrame()).empty());
             ASSERT_EQ(s.Echoes().Frames().size(), 1u);
             EXPECT_EQ(s.Echoes().Frames()[0].mEchoes.at(0).mDistance, 50000);
         }},
        {"an incomplete frame is neither published nor captured",
         [](ShortWaveformStream& s) {
             TempDir folder;
             s.Builder().GetRecorder().SetClock(FixedTime);
             s.Builder().SetRecordPath(folder.Path().string());
             s.Builder().StartRecording();
             const std::vector<Record> first = {MakeRecord(1, {MakeEcho(64, 1, 0, 0)})};
             const std::vector<Record> second = {MakeRecord(2, {MakeEcho(128, 2, 10, 5)})};
             SimRtpWaveformSender sender = MakeSender(first);
             // Fed with the {0} argument, this frame is not completed, so no trace or echo frame
             // appears and nothing is written.
             EXPECT_TRUE(s.FeedAll(sender.BuildFrame(), {0}).empty());
             EXPECT_EQ(s.Traces().Frames().size(), 0u);
             EXPECT_EQ(s.Echoes().Frames().size(), 0u);
             SimRtpWaveformSender::Layout layout = sender.GetLayout();
             layout.mRecords = second;
             sender.SetLayout(layout);
             // The second frame completes: one echo frame of 4 echoes is published, and the
             // capture file holds only the second frame's records.
             EXPECT_TRUE(s.FeedAll(sender.BuildFrame()).empty());
             s.Builder().StopRecording();
             ASSERT_EQ(s.Echoes().Frames().size(), 1u);
             EXPECT_EQ(s.Echoes().Frames()[0].mEchoes.size(), 4u);
             EXPECT_EQ(FileBytes(s.Builder().GetRecorder().GetFileName()), FrameRecords(second, 4));
         }},
        {"a packet of an older frame is dropped before the sequence statistics",
         [](ShortWaveformStream& s) {
             // Priming the engine with time 5000000 makes frames stamped 4990000 older. They are
             // dropped before the received-packet count is updated.
             s.Engine().IsRecentFrame(5000000);
             SimRtpWaveformSender sender = MakeSender({MakeRecord(1, {})});
             sender.SetClock(4990000);
             EXPECT_TRUE(s.FeedAll(sender.BuildFrame()).empty());
             EXPECT_EQ(s.Traces().Frames().size(), 0u);
             EXPECT_EQ(s.Builder().GetConnection()->GetReceivedPacketCount(), 0u);
             // The statistics meet the stream at the newer frames.
             sender.SetClock(5100000);
             EXPECT_TRUE(s.FeedAll(sender.BuildFrame()).empty());
             EXPECT_TRUE(s.FeedAll(sender.BuildFrame()).empty());
             EXPECT_GE(s.Traces().Frames().size(), 1u);
         }},
        {"records sections of 0 and 500 bytes are captured, then refused",
         [](ShortWaveformStream& s) {
             TempDir folder;
             s.Builder().SetRecordPath(folder.Path().string());
             for (size_t size : {size_t{0}, size_t{500}}) {
                 Header header{0, true, 1, 0, 320, 0, 4, 1, 0};
                 const auto packet = SimRtpWaveformSender::BuildPacket(1, 2000000 + static_cast<uint32_t>(size), false,
                                                                       99, header, std::vector<uint8_t>(size, 7));
                 // For both a 0-byte and a 500-byte records section, the packet is refused as an
                 // invalid size. The recorder's frame buffer still holds exactly that many bytes.
                 s.Builder().StopReceive();
                 EXPECT_EQ(s.Feed(packet), "Invalid short waveform payload size");
                 EXPECT_EQ(s.Builder().GetRecorder().GetFrameBuffer().size(), size);
             }
         }},
        {"more waveforms than the ROI within a frame",
         [](ShortWaveformStream& s) {
             const auto record = SimRtpWaveformSender::BuildRecord(MakeRecord(1, {}));
             auto records = [&](size_t aCount) {
                 std::vector<uint8_t> bytes;
                 for (size_t i = 0; i < aCount; ++i) {
                     bytes.insert(bytes.end(), record.begin(), record.end());
                 }
                 return bytes;
             };
             // Three records in the first packet plus two in the second make five waveforms within
             // one frame. The second packet is refused with that count.
             EXPECT_EQ(s.Feed(SimRtpWaveformSender::BuildPacket(1, 3000, false, 99, Header{0, true, 3, 0, 320, 0, 4, 1, 0},
                                                                records(3))),
                       "");
             EXPECT_EQ(s.Feed(SimRtpWaveformSender::BuildPacket(2, 3000, true, 99, Header{0, false, 2, 0, 320, 2, 4, 1, 0},
                                                                records(2))),
                       "Invalid waveform count: 5");
         }},
        {"echoes 2, 0, 1 and 0 give three noise levels",
         [](ShortWaveformStream& s) {
             // The four records carry 2, 0, 1 and 0 echoes. Noise comes one entry per echo from
             // its own record, giving {11, 11, 33}, while records without echoes add none.
             SimRtpWaveformSender sender =
                 MakeSender({MakeRecord(11, {MakeEcho(64, 1, 0, 0), MakeEcho(64, 2, 20, 0)}, 777, 1),
                             MakeRecord(22, {}, 777, 1), MakeRecord(33, {MakeEcho(64, 3, 40, 0)}, 777, 1),
                             MakeRecord(44, {}, 777, 1)});
             EXPECT_TRUE(s.FeedAll(sender.BuildFrame()).empty());
             ASSERT_EQ(s.Echoes().Frames().size(), 1u);
             EXPECT_EQ(s.Echoes().Frames()[0].mNoise, (std::vector<uint16_t>{11, 11, 33}));
             EXPECT_EQ(s.Echoes().Frames()[0].mEchoes.size(), 3u);
         }},
        {"without a record path frames are published, never written",
         [](ShortWaveformStream& s) {
             // Starting a capture with no path throws. Frames are still published, but the
             // recorder writes nothing.
             EXPECT_EQ(MessageOf([&] { s.Builder().StartRecording(); }), "Empty short waveform record path");
             SimRtpWaveformSender sender = MakeSender({MakeRecord(1, {MakeEcho(64, 1, 0, 0)})});
             EXPECT_TRUE(s.FeedAll(sender.BuildFrame()).empty());
             EXPECT_EQ(s.Echoes().Frames().size(), 1u);
             EXPECT_EQ(s.Builder().GetRecorder().GetWriteCount(), 0u);
         }},
        {"an echo count of 63 reads the five entries of its record",
         [](ShortWaveformStream& s) {
             // The echo count field says 63, yet only the five entries of the record are read.
             // Segments 0 and 2 give amplitudes 1 to 5, and segments 1 and 3 give 99, for 12
             // echoes.
             Record full = MakeRecord(5, {MakeEcho(64, 1, 0, 0), MakeEcho(64, 2, 11, 0), MakeEcho(64, 3, 22, 0),
                                          MakeEcho(64, 4, 33, 0), MakeEcho(64, 5, 44, 0)});
             full.mEchoCountField = 63;
             SimRtpWaveformSender sender = MakeSender({full, MakeRecord(6, {MakeEcho(64, 99, 0, 0)})});
             EXPECT_TRUE(s.FeedAll(sender.BuildFrame()).empty());
             ASSERT_EQ(s.Echoes().Frames().size(), 1u);
             const auto echoes = s.Echoes().Frames()[0].mEchoes;
             ASSERT_EQ(echoes.size(), 12u);
             const std::vector<uint32_t> amplitudes = {1, 2, 3, 4, 5, 99, 1, 2, 3, 4, 5, 99};
             for (size_t n = 0; n < echoes.size(); ++n) {
                 EXPECT_EQ(echoes[n].mAmplitude, amplitudes[n]) << "echo " << n;
             }
         }},
        {"a snippet past the end of the waveform refuses its packet",
         [](ShortWaveformStream& s) {
             // Record 1's snippet would end at 390 + 11 = 401, past 400, so its packet (records 0
             // and 1) is refused. Record 2 at 389 ends exactly at 400 and is accepted.
             SimRtpWaveformSender sender =
                 MakeSender({MakeRecord(1, {MakeEcho(64, 1, 0, 0)}), MakeRecord(2, {MakeEcho(64, 2, 390, 0)}),
                             MakeRecord(3, {MakeEcho(64, 3, 389, 0)}), MakeRecord(4, {MakeEcho(64, 4, 0, 0)})});
             const std::vector<std::string> errors = s.FeedAll(sender.BuildFrame());
             EXPECT_EQ(errors, std::vector<std::string>{
                                   "Short waveform record 1: snippet start 390 + 11 passes the waveform length 400"});
             // The count of the refused packet was added: the frame is
             // complete, and holds nothing of that packet.
             ASSERT_EQ(s.Echoes().Frames().size(), 1u);
             const auto echoes = s.Echoes().Frames()[0].mEchoes;
             ASSERT_EQ(echoes.size(), 2u);
             EXPECT_EQ(echoes[0].mAmplitude, 3u);
             EXPECT_EQ(echoes[1].mAmplitude, 4u);
             const auto traces = s.Traces().Frames().at(0).mTraces;
             EXPECT_FALSE(traces.at(0).mReceived);
             EXPECT_FALSE(traces.at(1).mReceived);
             EXPECT_TRUE(traces.at(2).mReceived);
             ExpectZeroExcept(traces.at(2), {{389, 0}});
         }},
        {"an echo distance outside 32 bits refuses its packet",
         [](ShortWaveformStream& s) {
             // Both packets carry the same failing record, so there are two errors. The message
             // reports the raw distance and the base-point distance.
             s.SetBasePointDistance(30000.0f);
             SimRtpWaveformSender sender = MakeSender({MakeRecord(1, {MakeEcho(65535, 1, 0, 0)})});
             const std::vector<std::string> errors = s.FeedAll(sender.BuildFrame());
             ASSERT_EQ(errors.size(), 2u);
             EXPECT_EQ(errors[0], "Short waveform record 0: echo distance out of range: raw distance 65535, "
                                  "base-point distance 30000.000000");
             EXPECT_THROW(s.Builder().ConvertDistance(65535), std::runtime_error);
         }},
        {"another geometry within a frame drops the frame",
         [](ShortWaveformStream& s) {
             TempDir folder;
             s.Builder().GetRecorder().SetClock(FixedTime);
             s.Builder().SetRecordPath(folder.Path().string());
             s.Builder().StartRecording();
             const std::vector<Record> tile0 = {MakeRecord(1, {MakeEcho(64, 1, 0, 0)})};
             const std::vector<Record> tile1 = {MakeRecord(2, {MakeEcho(128, 2, 0, 0)})};
             // A tile-1 frame continues the sequence right after one tile-0 packet. The unfinished
             // tile-0 frame is dropped, and only tile 1 is published and captured.
             SimRtpWaveformSender first = MakeSender(tile0, 4, 0, 0);
             SimRtpWaveformSender second = MakeSender(tile1, 4, 0, 1);
             second.SetSequence(first.GetSequence() + 2);
             EXPECT_EQ(s.Feed(first.BuildFrame().at(0)), "");
             EXPECT_TRUE(s.FeedAll(second.BuildFrame()).empty());
             s.Builder().StopRecording();
             ASSERT_EQ(s.Echoes().Frames().size(), 1u);
             const auto echoes = s.Echoes().Frames()[0].mEchoes;
             for (const auto& echo : echoes) {
                 EXPECT_EQ(echo.mAmplitude, 2u);
             }
             const std::vector<uint32_t> segments = s.Segments(0, 1);
             ASSERT_EQ(s.Traces().Frames().size(), 1u);
             for (size_t j = 0; j < 4; ++j) {
                 EXPECT_EQ(s.Traces().Frames()[0].mTraces[j].mChannel, segments[j]);
             }
             EXPECT_EQ(FileBytes(s.Builder().GetRecorder().GetFileName()), FrameRecords(tile1, 4));
         }},
    };
    for (const ScenarioCase& c : cases) {
        SCOPED_TRACE(c.mName);
        ShortWaveformStream stream;
        c.mRun(stream);
    }
}

TEST(ShortWaveformFrameBuilderTest, RefusesAPacketThatOverflowsTheEchoList)
{
    // One detection per segment: ten echo records. The first packet's ten
    // echoes fit; the second packet's five would not.
    ShortWaveformStream::Options options;
    options.mDetectionsPerSegment = 1;
    ShortWaveformStream s(options);
    const Record five = MakeRecord(1, {MakeEcho(64, 1, 0, 0), MakeEcho(64, 2, 11, 0), MakeEcho(64, 3, 22, 0),
                                       MakeEcho(64, 4, 33, 0), MakeEcho(64, 5, 44, 0)});
    std::vector<Record> records(10, MakeRecord(2, {}));
    records[0] = records[1] = records[2] = five;
    SimRtpWaveformSender sender = MakeSender(records, 10, 1, 0);
    const std::vector<std::string> errors = s.FeedAll(sender.BuildFrame());
    EXPECT_EQ(errors, std::vector<std::string>{"Short waveform echoes exceed the echo list: 15 echoes for 10 records"});
    ASSERT_EQ(s.Echoes().Frames().size(), 1u);
    EXPECT_EQ(s.Echoes().Frames()[0].mEchoes.size(), 10u);
    EXPECT_EQ(s.Echoes().Frames()[0].mNoise.size(), 10u);
}

// ---- Captures --------------------------------------------------------------------------------

TEST(ShortWaveformFrameBuilderTest, CapturesTwoFramesOfTenSegmentsAsTheRecordsSent)
{
    ShortWaveformStream s;
    TempDir folder;
    s.Builder().GetRecorder().SetClock(FixedTime);
    s.Builder().SetRecordPath(folder.Path().string());
    s.Builder().StartRecording();
    SimRtpWaveformSender sender = MakeSender({}, 10, 1, 0);
    std::vector<uint8_t> sent;
    for (int frame = 0; frame < 2; ++frame) {
        const Packets packets = sender.BuildFrame();
        for (const auto& packet : packets) {
            // Records section: after the RTP header, the payload header and
            // the time extension of the first packet.
            const size_t skip = 12 + 16 + (&packet == &packets.front() ? 16 : 0);
            sent.insert(sent.end(), packet.begin() + static_cast<std::ptrdiff_t>(skip), packet.end());
        }
        EXPECT_TRUE(s.FeedAll(packets).empty());
    }
    s.Builder().StopRecording();
    // A frame after the stop goes into no file.
    EXPECT_TRUE(s.FeedAll(sender.BuildFrame()).empty());
    const std::vector<uint8_t> file = FileBytes(s.Builder().GetRecorder().GetFileName());
    // 6400 bytes = 2 frames × 10 records × 320 bytes.
    EXPECT_EQ(file.size(), 6400u);
    EXPECT_EQ(file, sent);
    EXPECT_EQ(s.Builder().GetRecorder().GetWriteCount(), 2u);
    EXPECT_EQ(s.Traces().Frames().size(), 3u);
}

// Over loopback with the receive thread, in a child process: the
// file-size limit must not reach the other tests.
bool CaptureStopsAtAWriteFailure()
{
    // Ignoring SIGXFSZ makes a write past the size limit fail with an error ("File too large")
    // instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // Room for one frame of four records (1280 bytes), not for two.
    const rlimit limit{2000, 2000};
    setrlimit(RLIMIT_FSIZE, &limit);

    TempDir folder;
    ShortWaveformStream s;
    s.Builder().GetRecorder().SetClock(FixedTime);
    s.Builder().SetRecordPath(folder.Path().string());
    s.Builder().StartRecording();
    s.Builder().StartReceive();
    // This test uses a real UDP sender and the builder's own receive thread, unlike the
    // HandleDatagram feeding used elsewhere.
    SimRtpWaveformSender sender(ShortWaveformStream::sSensorAddress);
    sender.SetLayout(MakeSender({MakeRecord(3, {MakeEcho(64, 1, 0, 0)})}).GetLayout());
    sender.SetClock(1000000);
    sender.SetTarget(s.Builder().GetConnection()->GetLocalUDPAddress(), s.Builder().GetConnection()->GetLocalUDPPort());
    bool published = true;
    for (size_t frame = 0; frame < 3; ++frame) {
        sender.SendFrame();
        // Once a wait fails, the && stops further waits, and the loop only sends the remaining
        // frames.
        published = published && s.Traces().WaitForFrames(frame + 1) && s.Echoes().WaitForFrames(frame + 1);
    }
    published = published && s.Traces().WaitForErrors(1);
    s.Builder().StopReceive();

    const std::string file = s.Builder().GetRecorder().GetFileName();
    const std::vector<std::string> errors = s.Traces().Errors();
    const bool signalled = errors.size() == 1 &&
                           errors[0].find("Short waveform capture stopped: cannot write " + file + ": ") == 0 &&
                           errors[0].find("File too large") != std::string::npos;
    const bool stopped = !s.Builder().GetRecorder().IsRecording();
    // The file must hold exactly the first frame. No part of the failed second write may remain.
    const bool whole = FileBytes(file).size() == 1280;
    // The child reports each condition on stderr, since the parent sees only the exit code.
    std::fprintf(stderr, "published %d signalled %d stopped %d whole %d errors %zu\n", published, signalled, stopped,
                 whole, errors.size());
    return published && signalled && stopped && whole;
}

TEST(ShortWaveformFrameBuilderDeathTest, AWriteFailureStopsTheCaptureAndIsSignalledOnce)
{
    // The threadsafe style re-executes the test binary for the child, which then starts its
    // receive thread fresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code is 0 only when all four conditions hold, and the empty pattern accepts any
    // stderr output.
    EXPECT_EXIT(std::exit(CaptureStopsAtAWriteFailure() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

} // namespace

// A recording of the simulated engine, written by test code as a recorder
// writes it, replays with the same properties, echoes and raw and filtered
// traces (into the private engine sensor's streamer-backed providers).
#include "record/KsPrvRecordPlayer.h"

#include "EchoFrameRecorder.h"
#include "EngineTestSensor.h"
#include "ScopedInstantWaits.h"
#include "ScopedLoopbackNetwork.h"
#include "SimEngineSensor.h"
#include "TempDir.h"
#include "TraceFrameRecorder.h"

#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/TxPrvRecordSignatures.h"
#include "core/TxPrvTxlFileWriter.h"
#include "device/KsKestroEngine.h"
#include "device/KsSensor.h"
#include "private/KsPrvDeviceFactory.h"
#include "private/KsPrvKestroEngine.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using KestroConnection::KsEcho;
using KestroConnection::KsKestroEngine;
using KestroPrivate::TxTxlFileFormat::TxPrvTxlFileWriter;
using KestroTest::EchoFrameRecorder;
using KestroTest::TraceFrameRecorder;

// Loopback address that the simulated engine binds to and that the live TCP connection dials.
constexpr const char* sAddress = "127.0.0.1";

// SetUp changes process-wide engine settings: the detection port, the waveform ports and the
// keep-alive period. TearDown sets them back to the named defaults and a 1000 ms period, so later
// tests in the same program start from those values.
class RecordRoundTripTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KsKestroEngine::SetDetectionPort(0);
        KestroConnection::KsPrvKestroEngine::SetWaveformPorts(0, 0, 0);
        KsKestroEngine::SetKeepAlivePeriod(std::chrono::hours(1));
    }
    void TearDown() override
    {
        // The loopback network was built from the simulator's discovery port, so it is released
        // before the simulator is stopped.
        mLoopback.reset();
        if (mSim) {
            mSim->Stop();
        }
        KsKestroEngine::SetDetectionPort(KsKestroEngine::sDefaultDetectionPort);
        KestroConnection::KsPrvKestroEngine::SetWaveformPorts(
            KestroConnection::KsPrvKestroEngine::sDefaultRawWaveformPort,
            KestroConnection::KsPrvKestroEngine::sDefaultProcessedWaveformPort,
            KestroConnection::KsPrvKestroEngine::sDefaultShortWaveformPort);
        KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(1000));
    }

    KestroTest::ScopedInstantWaits mWaits;
    std::unique_ptr<KestroSim::SimEngineSensor> mSim;
    std::unique_ptr<KestroSim::ScopedLoopbackNetwork> mLoopback;
    KestroTest::TempDir mDir;
};

// Gathers one member of every echo, in echo order, so two echo lists can be compared member by
// member with vector equality. For example, three echoes give three distances, and an empty list
// gives an empty vector.
template <typename T>
std::vector<T> Field(const std::vector<KsEcho>& aEchoes, T KsEcho::*aField)
{
    std::vector<T> values;
    for (const KsEcho& echo : aEchoes) {
        values.push_back(echo.*aField);
    }
    return values;
}

// Captures two frames of echoes, raw traces and filtered traces from a live sensor. It writes
// them, with the sensor's properties, into a file, then replays the file and expects the same
// values back, frame by frame.
TEST_F(RecordRoundTripTest, RecordingOfTheSimulatedEngineReplays)
{
    KestroSim::SimEngineSensor::Settings settings;
    settings.mBindAddress = sAddress;
    settings.mDiscoveryPort = 0;
    settings.mDeviceType = 21;
    settings.mFrameIntervalMs = 20;
    mSim = std::make_unique<KestroSim::SimEngineSensor>(settings);
    mSim->Start();
    mLoopback = std::make_unique<KestroSim::ScopedLoopbackNetwork>(mSim->GetEthernetSensor().GetDiscoveryPort());

    std::unique_ptr<KestroDevice::KsSensor> live(KestroDevice::KsPrvDeviceFactory::CreateSensorForConnection(
        21, KestroTest::EngineTestSensor::NewTcpConnection(sAddress, mSim->GetTcpPort())));
    ASSERT_NE(live, nullptr);
    live->Connect();
    // The reference cast throws std::bad_cast if the sensor is not a KsPrvSensor; GetResultTraces
    // is reached only through this interface.
    auto& livePrivate = dynamic_cast<KestroDevice::KsPrvSensor&>(*live);
    live->SetDataMask(KestroDevice::KsPrvSensor::PRV_DATA_ECHOES | KestroDevice::KsPrvSensor::PRV_DATA_RAW_TRACES |
                      KestroDevice::KsPrvSensor::PRV_DATA_FILTERED_TRACES);
    std::vector<EchoFrameRecorder::Frame> frames;
    // Traces of types 0 (raw) and 1 (filtered), two frames each.
    std::vector<TraceFrameRecorder::Frame> traceFrames[2];
    {
        // The recorders live only in this block; their frames are copied out after acquisition
        // stops and before the block ends.
        EchoFrameRecorder recorder(*live->GetResultEchoes());
        TraceFrameRecorder raw(*livePrivate.GetResultTraces(0));
        TraceFrameRecorder filtered(*livePrivate.GetResultTraces(1));
        live->StartAcquisition();
        ASSERT_TRUE(recorder.WaitForFrames(2));
        ASSERT_TRUE(raw.WaitForFrames(2));
        ASSERT_TRUE(filtered.WaitForFrames(2));
        live->StopAcquisition();
        frames = recorder.Frames();
        traceFrames[0] = raw.Frames();
        traceFrames[1] = filtered.Frames();
    }
    // More than two frames may have arrived before StopAcquisition. Keeping the first two fixes
    // the recording at two frames, and since two were awaited, the resize only shrinks.
    frames.resize(2);
    // The first element's address is handed to the writer, so frame 0's echo list must not be
    // empty.
    ASSERT_FALSE(frames[0].mEchoes.empty());
    for (auto& list : traceFrames) {
        list.resize(2);
        ASSERT_FALSE(list[0].mTraces.empty());
    }

    // The recording: the sensor's properties in the record header, then the
    // echo fields of each frame.
    const std::string path = mDir.File("engine.txl").string();
    {
        TxPrvTxlFileWriter writer(path, KestroPrivate::TxTxlFileFormat::SignatureFromDeviceType(21, 6));
        // Sections nest: every StartSection is closed by one EndSection, innermost first.
        writer.StartSection(0x1100);
        writer.StartSection(0x1101);
        for (const auto& [id, property] : *live->GetProperties()) {
            writer.WriteProperty(property);
        }
        writer.EndSection(false);
        writer.EndSection(false);
        for (size_t f = 0; f < frames.size(); ++f) {
            const std::vector<KsEcho>& echoes = frames[f].mEchoes;
            const auto count = static_cast<uint32_t>(echoes.size());
            writer.StartSection(0x15A0);
            writer.StartSection(0x1800);
            // Each call passes the echo count, the member's byte width and sizeof(KsEcho) as the
            // step, starting at that member of the first echo. One member is thus taken from each
            // echo of the contiguous vector; mChannelIndex is 2 bytes wide and mTimestamp 8.
            writer.WriteElement(0x1801, count, 4, sizeof(KsEcho), &echoes[0].mDistance);
            writer.WriteElement(0x1802, count, 4, sizeof(KsEcho), &echoes[0].mAmplitude);
            writer.WriteElement(0x1803, count, 4, sizeof(KsEcho), &echoes[0].mBase);
            writer.WriteElement(0x1805, count, 2, sizeof(KsEcho), &echoes[0].mChannelIndex);
            writer.WriteElement(0x1806, count, 4, sizeof(KsEcho), &echoes[0].mFlags);
            writer.WriteElement(0x1807, count, 8, sizeof(KsEcho), &echoes[0].mTimestamp);
            writer.EndSection(false);
            // Raw (0x1780) and filtered (0x1790) traces: one section per
            // trace with its channel, length and samples.
            for (int type = 0; type < 2; ++type) {
                writer.StartSection(type == 0 ? 0x1780 : 0x1790);
                // Trace frame f is paired with echo frame f, although the two lists came from
                // separate recorders.
                const auto& traces = traceFrames[type][f].mTraces;
                for (size_t t = 0; t < traces.size(); ++t) {
                    const uint32_t channel = static_cast<uint32_t>(t);
                    const auto length = static_cast<uint32_t>(traces[t].mSamples.size());
                    writer.StartSection(0x1700);
                    writer.WriteElement(0x1701, 1, 4, 4, &channel);
                    writer.WriteElement(0x1706, 1, 4, 4, &length);
                    writer.WriteElement(0x1705, length, 2, 2, traces[t].mSamples.data());
                    writer.EndSection(false);
                }
                writer.EndSection(false);
            }
            // Only the last frame's outer section is ended with true: with two frames, f + 1 == 2
            // holds for f = 1 alone.
            writer.EndSection(f + 1 == frames.size());
        }
    }

    KestroRecord::KsPrvRecordPlayer player(path);
    EXPECT_EQ(player.GetRecordSize(), 1u);
    // Integer properties carry their raw values unchanged.
    size_t compared = 0;
    for (const auto& [id, property] : *live->GetProperties()) {
        // Only integer properties with at least one value are compared, by their raw storage.
        if (property->GetType() != KestroCore::KsProperty::TYPE_INTEGER || property->Count() == 0) {
            continue;
        }
        const KestroCore::KsProperty* replayed = player.GetProperties()->FindProperty(id);
        ASSERT_NE(replayed, nullptr) << std::hex << id;
        EXPECT_EQ(replayed->GetStorage(), property->GetStorage()) << std::hex << id;
        ++compared;
    }
    // Requires more than ten matched integer properties, so the loop cannot pass with few or no
    // comparisons.
    EXPECT_GT(compared, 10u);

    // The echoes arrive through the engine sensor's buffer streamer: each
    // step's frame is published by its worker, and a frame of an earlier
    // step (the player reads the first frame when it opens the record) may
    // still arrive after the recorder started. Wait for the newest frame to
    // be the expected one.
    // Both trace providers of the engine record exist now.
    ASSERT_NE(player.GetTraceProvider(0), nullptr);
    ASSERT_NE(player.GetTraceProvider(1), nullptr);
    // The replay recorders are attached before MoveTo, so they can see the frames it publishes.
    TraceFrameRecorder replayRaw(*player.GetTraceProvider(0));
    TraceFrameRecorder replayFiltered(*player.GetTraceProvider(1));
    // Reduces a frame to its sample vectors, so traces are compared by samples alone.
    const auto samplesOf = [](const TraceFrameRecorder::Frame& aFrame) {
        std::vector<std::vector<uint16_t>> samples;
        for (const auto& trace : aFrame.mTraces) {
            samples.push_back(trace.mSamples);
        }
        return samples;
    };
    // As for the echoes below: the newest published frame becomes the
    // expected one, published by the streamer's worker.
    const auto newestTracesLike = [&samplesOf](TraceFrameRecorder& aRecorder, const TraceFrameRecorder::Frame& aExpected) {
        for (size_t count = 1; aRecorder.WaitForFrames(count); ++count) {
            const auto recorded = aRecorder.Frames();
            if (samplesOf(recorded.back()) == samplesOf(aExpected)) {
                return true;
            }
        }
        return false;
    };
    EchoFrameRecorder replay(*player.GetResultEchoes());
    // The same search for echoes, matched by distances only. It returns the whole matched list, or
    // an empty one after a failed wait, so the comparisons below fail showing the differing
    // values.
    const auto newestFrameLike = [&replay](const std::vector<KsEcho>& aExpected) {
        for (size_t count = 1; replay.WaitForFrames(count); ++count) {
            const auto recorded = replay.Frames();
            if (Field(recorded.back().mEchoes, &KsEcho::mDistance) == Field(aExpected, &KsEcho::mDistance)) {
                return recorded.back().mEchoes;
            }
        }
        return std::vector<KsEcho>{};
    };
    // Frame 0 is reached with MoveTo(0) and frame 1 with ReadNext. After each step, the echo
    // provider and both trace providers are expected to publish that frame.
    for (size_t f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        if (f == 0) {
            player.MoveTo(0);
        } else {
            player.ReadNext();
        }
        const std::vector<KsEcho>& expected = frames[f].mEchoes;
        const std::vector<KsEcho> actual = newestFrameLike(expected);
        EXPECT_EQ(Field(actual, &KsEcho::mDistance), Field(expected, &KsEcho::mDistance));
        EXPECT_EQ(Field(actual, &KsEcho::mAmplitude), Field(expected, &KsEcho::mAmplitude));
        EXPECT_EQ(Field(actual, &KsEcho::mChannelIndex), Field(expected, &KsEcho::mChannelIndex));
        EXPECT_EQ(Field(actual, &KsEcho::mFlags), Field(expected, &KsEcho::mFlags));
        EXPECT_TRUE(newestTracesLike(replayRaw, traceFrames[0][f]));
        EXPECT_TRUE(newestTracesLike(replayFiltered, traceFrames[1][f]));
    }
    live->Disconnect();
}

} // namespace

// The private engine sensors (Tryvo and the engine demonstration board)
// against the simulated engine: their own properties and providers, the data
// mask, capture control, the three waveform streams end to end, a safe
// Tryvo, lifetime and rebuild while streaming, and the stream's sender
// filter.
#include "private/KsPrvSensorKestroEngineDemo.h"
#include "private/KsPrvSensorTryvo.h"

#include "EchoFrameRecorder.h"
#include "ExceptionText.h"
#include "PrivateEngineSimFixture.h"
#include "TempDir.h"
#include "TraceFrameRecorder.h"
#include "connection/KsProtocolKestroEngineRTP.h"
#include "core/KsIntegerProperty.h"
#include "core/KsObject.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "device/KsFrameConfigManager.h"
#include "device/KsISensorTryvo.h"
#include "device/KsKestroEngine.h"
#include "device/KsSensor.h"
#include "private/KsPrvISensorTryvo.h"
#include "private/KsPrvKeShortWaveformFrameBuilder.h"
#include "private/KsPrvKeWaveformFrameBuilder.h"
#include "private/KsPrvKestroEngine.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensor.h"
#include "private/KsPrvShortWaveformRecorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using KestroConnection::KsKestroEngine;
using KestroConnection::KsPrvKestroEngine;
using KestroConnection::KsPrvResultTraces;
using KestroDevice::KsPrvISensorTryvo;
using KestroDevice::KsPrvSensor;
using KestroDevice::KsSensor;
using KestroSim::SimEngineSensor;
using KestroTest::PrivateEngineSimFixture;

namespace {

// sAllTraces combines the four trace-related private data bits, and sAllStreams adds
// PRV_DATA_FURTHER. The data-mask test expects these to reach the simulated device as 0x1E and
// 0x21E.
constexpr uint32_t sAllTraces = KsPrvSensor::PRV_DATA_STATES | KsPrvSensor::PRV_DATA_ECHOES |
                                KsPrvSensor::PRV_DATA_RAW_TRACES | KsPrvSensor::PRV_DATA_FILTERED_TRACES;
constexpr uint32_t sAllStreams = sAllTraces | KsPrvSensor::PRV_DATA_FURTHER;

// A public engine client handed to a private sensor.
std::unique_ptr<KsSensor> SensorWithPublicEngine(uint32_t aType)
{
    // Type 19 builds a Tryvo and any other type builds the engine demonstration board, both
    // without a connection. Setting a public KsKestroEngine afterwards is what makes every private
    // call throw "Engine is not a private engine".
    std::unique_ptr<KestroDevice::KsEngineSensor> sensor;
    if (aType == 19) {
        sensor = std::make_unique<KestroDevice::KsPrvSensorTryvo>(nullptr);
    } else {
        sensor = std::make_unique<KestroDevice::KsPrvSensorKestroEngineDemo>(nullptr);
    }
    sensor->SetEngine(std::make_unique<KsKestroEngine>(sensor.get()));
    return sensor;
}

// Sends one datagram from aSource to 127.0.0.1:aPort.
void SendFrom(const std::string& aSource, uint16_t aPort, const std::vector<uint8_t>& aBytes)
{
    // Binding to aSource with a zero port lets the kernel choose the port. The datagram then
    // leaves from aSource, which is the address the stream's sender filter compares against.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, aSource.c_str(), &local.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(aPort);
    ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    // A UDP send is all or nothing, so a full-size return shows the whole datagram went out.
    EXPECT_EQ(::sendto(fd, aBytes.data(), aBytes.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof(target)),
              static_cast<ssize_t>(aBytes.size()));
    ::close(fd);
}

// Ends a recorder's observation before the recorder goes: a publication in
// progress on a streamer's worker ends first.
void Detach(const KestroCore::KsObject& aSource, KestroCore::KsObject& aRecorder)
{
    // Both signals a recorder listens to are disconnected. A NEW_DATA or EXCEPTION callback
    // arriving after the local recorder is destroyed would touch freed memory.
    aSource.DisconnectSignal(&aRecorder, KestroCore::KsObject::NEW_DATA);
    aSource.DisconnectSignal(&aRecorder, KestroCore::KsObject::EXCEPTION);
}

// Reads the whole file as binary. A file that cannot be opened gives an empty vector, because the
// stream iterator starts at end.
std::vector<uint8_t> ReadFile(const std::filesystem::path& aPath)
{
    std::ifstream file(aPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace

// dynamic_cast to a reference throws std::bad_cast when the fixture's sensor lacks that interface,
// so a wrong sensor type fails the test at once.
class KsPrvEngineSensorTest : public PrivateEngineSimFixture
{
protected:
    KsPrvSensor& Private() { return dynamic_cast<KsPrvSensor&>(*mSensor); }
    KsPrvISensorTryvo& Capture() { return dynamic_cast<KsPrvISensorTryvo&>(*mSensor); }
};

// ---- Offline ------------------------------------------------------------------------------

TEST(KsPrvEngineSensorOfflineTest, OwnPropertyProvidersAndAnEngineThatIsNotPrivate)
{
    // 19 and 21 are the two private engine sensor types; each is built with a null connection.
    for (uint32_t type : {19u, 21u}) {
        SCOPED_TRACE(type);
        std::unique_ptr<KsSensor> sensor(KestroDevice::KsPrvDeviceFactory::CreateSensorForConnection(type, nullptr));
        // The integer property 0x1796 is an unmodified constant with value 320. This matches the
        // 320 samples per short-frame trace checked in ThreeStreamsEndToEndWithACapture.
        auto* length = sensor->GetProperties()->GetIntegerProperty(0x1796);
        EXPECT_EQ(length->ValueTLocked<uint16_t>(0), 320);
        EXPECT_FALSE(length->IsModifiedLocked());
        EXPECT_EQ(length->GetCategory(), static_cast<uint32_t>(KestroCore::KsProperty::CAT_CONSTANT));

        auto& privateSensor = dynamic_cast<KsPrvSensor&>(*sensor);
        // The provider at index 4 exists before any connection, and repeated calls return the same
        // object. Indexes 0 and 1 are two distinct providers, while 2 and 3 return null.
        KsPrvResultTraces* shortTraces = privateSensor.GetResultTraces(4);
        ASSERT_NE(shortTraces, nullptr);
        EXPECT_EQ(privateSensor.GetResultTraces(4), shortTraces);
        EXPECT_NE(privateSensor.GetResultTraces(0), nullptr);
        EXPECT_NE(privateSensor.GetResultTraces(1), nullptr);
        EXPECT_NE(privateSensor.GetResultTraces(0), privateSensor.GetResultTraces(1));
        EXPECT_EQ(privateSensor.GetResultTraces(2), nullptr);
        EXPECT_EQ(privateSensor.GetResultTraces(3), nullptr);
        // With no connection, GetTraces(0) returns 0.
        EXPECT_EQ(privateSensor.GetTraces(0), 0);
        // Capture control before any connection.
        auto& capture = dynamic_cast<KsPrvISensorTryvo&>(*sensor);
        // Without a connection there is no short waveform builder, so starting a capture throws
        // runtime_error with this text.
        KestroTest::ExpectError<std::runtime_error>([&] { capture.StartShortWaveformRecording(); },
                                                    "Short waveform builder not initialized");

        // A private sensor driven by the public engine client.
        std::unique_ptr<KsSensor> wrong = SensorWithPublicEngine(type);
        auto& wrongPrivate = dynamic_cast<KsPrvSensor&>(*wrong);
        auto& wrongCapture = dynamic_cast<KsPrvISensorTryvo&>(*wrong);
        uint8_t byte = 0;
        const std::string text = "Engine is not a private engine";
        // Every private operation, including setting the record path, first checks the engine type
        // and throws logic_error before doing any work.
        KestroTest::ExpectError<std::logic_error>([&] { wrongPrivate.ReadMemory(3, 0, 1, &byte, 0, 0); }, text);
        KestroTest::ExpectError<std::logic_error>([&] { wrongPrivate.WriteMemory(3, 0, 1, &byte, 0, 0); }, text);
        KestroTest::ExpectError<std::logic_error>([&] { wrongPrivate.GetResultTraces(4); }, text);
        KestroTest::ExpectError<std::logic_error>([&] { wrongCapture.SetShortWaveformRecordPath("/"); }, text);
        KestroTest::ExpectError<std::logic_error>([&] { wrongCapture.StartShortWaveformRecording(); }, text);
        KestroTest::ExpectError<std::logic_error>([&] { wrongCapture.StopShortWaveformRecording(); }, text);
    }
}

// ---- Against the simulated engine ---------------------------------------------------------

TEST_F(KsPrvEngineSensorTest, GetTracesSendsNothingAndTheDataMaskUsesThePrivateConversion)
{
    StartSim();
    CreateSensor()->Connect();
    // The request count is taken after Connect, so that GetTraces can be shown to send nothing to
    // the simulated device.
    const size_t before = mSim->GetEthernetSensor().GetRequestCodes().size();
    EXPECT_EQ(Private().GetTraces(0), 0);
    EXPECT_EQ(Private().GetTraces(1), 0);
    EXPECT_EQ(mSim->GetEthernetSensor().GetRequestCodes().size(), before);

    const struct
    {
        uint32_t mMask;
        uint64_t mDeviceMask;
    } rows[] = {{sAllTraces, 0x1E}, {sAllStreams, 0x21E}, {KsPrvSensor::PRV_DATA_ECHOES, 0x10}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mMask);
        mSensor->SetDataMask(row.mMask);
        EXPECT_EQ(SimValue(0x106E), row.mDeviceMask);
    }
}

TEST_F(KsPrvEngineSensorTest, ThreeStreamsEndToEndWithACapture)
{
    // Each type gets a fresh simulator. The old sensor is dropped before the old simulator stops,
    // and 21 runs first, then 19.
    for (uint16_t type : {uint16_t{21}, uint16_t{19}}) {
        SCOPED_TRACE(type);
        mSensor.reset();
        if (mSim) {
            mSim->Stop();
        }
        StartSim(type, "127.0.0.1", 20);
        KestroTest::TempDir folder;
        // From the connection, as the connection dialog builds the sensor.
        KestroConnection::KsConnection* connection =
            KestroTest::EngineTestSensor::NewTcpConnection(mSim->GetAddress(), mSim->GetTcpPort());
        // The connection is marked as owner before the factory call. The test keeps no other
        // handle to it and never deletes it.
        connection->SetOwner(true);
        // CreateSensorFromConnection picks the sensor type from the connection itself, unlike
        // CreateSensorForConnection, which takes the type as an argument.
        mSensor.reset(KestroDevice::KsPrvDeviceFactory::CreateSensorFromConnection(connection));
        ASSERT_NE(mSensor, nullptr);
        // The path set before connection reaches the builder.
        Capture().SetShortWaveformRecordPath(folder.Path().string());
        mSensor->Connect();
        ASSERT_NE(Engine().GetShortWaveformBuilder(), nullptr);
        // The builder's recorder receives the folder with a trailing slash added.
        EXPECT_EQ(Engine().GetShortWaveformBuilder()->GetRecorder().GetPath(), folder.Path().string() + "/");

        // The recorders attach before the data mask is set and acquisition starts, so they observe
        // the streams from their first frames.
        KestroTest::TraceFrameRecorder raw(*Private().GetResultTraces(0));
        KestroTest::TraceFrameRecorder filtered(*Private().GetResultTraces(1));
        KestroTest::TraceFrameRecorder shortFrames(*Private().GetResultTraces(4));
        KestroTest::EchoFrameRecorder echoes(*mSensor->GetResultEchoes());
        mSensor->SetDataMask(sAllStreams);
        mSensor->StartAcquisition();
        // Each of the four streams must deliver two frames before the capture starts.
        ASSERT_TRUE(raw.WaitForFrames(2));
        ASSERT_TRUE(filtered.WaitForFrames(2));
        ASSERT_TRUE(shortFrames.WaitForFrames(2));
        ASSERT_TRUE(echoes.WaitForFrames(2));

        Capture().StartShortWaveformRecording();
        // The short-frame count is taken when the capture starts. Waiting for four more frames
        // makes sure the capture file holds frames before the stop.
        const size_t captured = shortFrames.FrameCount();
        ASSERT_TRUE(shortFrames.WaitForFrames(captured + 4));
        Capture().StopShortWaveformRecording();
        mSensor->StopAcquisition();

        // Raw and filtered frames: the ROI of tile 0 of frame configuration
        // 0 (64 segments of 64 samples); waveform j holds the pulse of the
        // echo of channel j: highest at sample distance / base-point distance
        // (0.5 m), SimEngineSensor::sPulseGain times the echo's amplitude high
        // (less when the distance falls between two samples).
        const auto lastEchoes = echoes.Frames().back().mEchoes;
        // Only the last raw and the last filtered frame are checked, each against the echoes of
        // the last echo frame.
        for (const auto* recorder : {&raw, &filtered}) {
            const auto frames = recorder->Frames();
            const auto& frame = frames.back();
            ASSERT_EQ(frame.mTraces.size(), 64u);
            size_t checked = 0;
            for (uint16_t channel = 0; channel < 64; ++channel) {
                SCOPED_TRACE(channel);
                const auto echo = std::find_if(lastEchoes.begin(), lastEchoes.end(),
                                               [channel](const auto& aEcho) { return aEcho.mChannelIndex == channel; });
                if (echo == lastEchoes.end())
                    continue;
                ++checked;
                const std::vector<uint16_t>& samples = frame.mTraces[channel].mSamples;
                ASSERT_EQ(samples.size(), 64u);
                const auto peak = std::max_element(samples.begin(), samples.end());
                // Within half a sample (and the millimetre the echo moves
                // from one frame to the next).
                EXPECT_LE(std::abs(double(peak - samples.begin()) - echo->mDistance / 1000.0 / 0.5), 0.51);
                const double height = double(echo->mAmplitude) * KestroSim::SimEngineSensor::sPulseGain;
                EXPECT_LE(*peak, height);
                // The peak must lie between 80 % and 100 % of amplitude × sPulseGain.
                EXPECT_GE(*peak, 0.8 * height);
            }
            EXPECT_GE(checked, 4u);
            EXPECT_EQ(frame.mComplete, std::optional<bool>(true));
        }
        EXPECT_TRUE(raw.Errors().empty());
        EXPECT_TRUE(shortFrames.Errors().empty());
        // Short frames: one trace per ROI segment of the short length.
        const auto shortList = shortFrames.Frames();
        ASSERT_EQ(shortList.back().mTraces.size(), 64u);
        EXPECT_EQ(shortList.back().mTraces[0].mSamples.size(), 320u);

        // The capture holds whole frames that the engine sent, in order.
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
            files.push_back(entry.path());
        }
        // One start and stop of the capture must produce exactly one file in the folder.
        ASSERT_EQ(files.size(), 1u);
        const std::vector<uint8_t> bytes = ReadFile(files[0]);
        // A captured frame is 64 records of sRecordSize bytes, so the file must hold a whole,
        // non-zero number of frames.
        const size_t frameBytes = 64 * KestroConnection::KsPrvKeShortWaveformFrameBuilder::sRecordSize;
        ASSERT_GE(bytes.size(), frameBytes);
        ASSERT_EQ(bytes.size() % frameBytes, 0u);
        const auto history = mSim->GetShortFrameHistory();
        size_t searchFrom = 0;
        // Each captured frame is searched for in the simulator's short-frame history, starting
        // after the previous match. This forces the frames to appear in sending order.
        for (size_t offset = 0; offset < bytes.size(); offset += frameBytes) {
            const std::vector<uint8_t> frame(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(offset + frameBytes));
            const auto found = std::find(history.begin() + static_cast<std::ptrdiff_t>(searchFrom), history.end(), frame);
            ASSERT_NE(found, history.end()) << "frame at " << offset;
            const size_t index = static_cast<size_t>(found - history.begin());
            // The first captured frame may match anywhere, because the capture starts mid-stream.
            // A later gap in the history is accepted only if the short stream's connection counted
            // lost packets.
            if (offset != 0 && index != searchFrom) {
                // A frame the host did not receive whole is not captured.
                EXPECT_GT(Engine().GetShortWaveformBuilder()->GetConnection()->GetLostPacketCount(), 0u)
                    << "frames follow each other";
            }
            searchFrom = index + 1;
        }
        // Disconnecting first stops the streams. Each recorder is then detached before it goes out
        // of scope at the end of the iteration.
        mSensor->Disconnect();
        Detach(*Private().GetResultTraces(0), raw);
        Detach(*Private().GetResultTraces(1), filtered);
        Detach(*Private().GetResultTraces(4), shortFrames);
        Detach(*mSensor->GetResultEchoes(), echoes);
    }
}

TEST_F(KsPrvEngineSensorTest, AMissingCaptureFolderDoesNotFailTheConnection)
{
    StartSim();
    CreateSensor();
    KestroTest::TempDir folder;
    const std::filesystem::path captures = folder.Path() / "captures";
    std::filesystem::create_directory(captures);
    // The folder exists when the path is set; it is removed only after the path has been accepted,
    // further down.
    Capture().SetShortWaveformRecordPath(captures.string());
    // Refused at once; the previous folder stays.
    EXPECT_THROW(Capture().SetShortWaveformRecordPath((folder.Path() / "none").string()), std::invalid_argument);
    EXPECT_EQ(Engine().GetShortWaveformRecordPath(), captures.string());
    // Removing the accepted folder makes the path invalid only at connection time.
    std::filesystem::remove(captures);

    KestroTest::TraceFrameRecorder shortFrames(*Private().GetResultTraces(4));
    EXPECT_NO_THROW(mSensor->Connect());
    // The invalid path reaches the observers of the index-4 traces as an error signal, not as an
    // exception from Connect.
    ASSERT_TRUE(shortFrames.WaitForErrors(1));
    EXPECT_NE(shortFrames.Errors()[0].find("Invalid path"), std::string::npos);
    // With no valid path, the capture cannot start.
    EXPECT_THROW(Capture().StartShortWaveformRecording(), std::runtime_error);
    // The connection is complete: the waveform streams are connected.
    EXPECT_NE(Engine().GetRawWaveformBuilder()->GetConnection(), nullptr);
}

TEST_F(KsPrvEngineSensorTest, ASafeTryvoRunsTheCommandsWithoutBuilders)
{
    StartSim(19);
    // "Safe" lidar state.
    SetSimValue(0x8001, 4);
    CreateSensor(19)->Connect();
    // In this state the engine builds no waveform builders, so the raw builder is null.
    ASSERT_EQ(Engine().GetRawWaveformBuilder(), nullptr);
    auto& tryvo = dynamic_cast<KestroDevice::KsISensorTryvo&>(*mSensor);
    // The count is taken after Connect, so only the requests from acquisition and the statistics
    // reset are compared below.
    const size_t before = mSim->GetEthernetSensor().GetRequestCodes().size();
    mSensor->StartAcquisition();
    tryvo.ResetRtpStatistics();
    mSensor->StopAcquisition();
    mSensor->Disconnect();
    std::vector<uint16_t> codes = mSim->GetEthernetSensor().GetRequestCodes();
    codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(before));
    // Start, reset and stop together send exactly these two request codes, in this order.
    EXPECT_EQ(codes, (std::vector<uint16_t>{0x1001, 0x1002}));
    // Both capture calls fail with runtime_error, because no short waveform builder was built.
    KestroTest::ExpectError<std::runtime_error>([&] { Capture().StartShortWaveformRecording(); },
                                                "Short waveform builder not initialized");
    KestroTest::ExpectError<std::runtime_error>([&] { Capture().StopShortWaveformRecording(); },
                                                "Short waveform builder not initialized");
}

TEST_F(KsPrvEngineSensorTest, EngineDestroyedWhileStreamingAndReadersHoldTheProviders)
{
    StartSim();
    CreateSensor()->Connect();
    mSensor->SetDataMask(sAllStreams);
    // Readers keep taking the published sides of the four providers; the
    // short-waveform provider is held through the engine's shared pointer.
    std::shared_ptr<KsPrvResultTraces> shortTraces = Engine().GetShortWaveformTraces();
    KestroTest::TraceFrameRecorder raw(*Private().GetResultTraces(0));
    KestroTest::TraceFrameRecorder shortFrames(*shortTraces);
    mSensor->StartAcquisition();
    ASSERT_TRUE(raw.WaitForFrames(2));
    ASSERT_TRUE(shortFrames.WaitForFrames(2));

    std::vector<KsPrvResultTraces*> traceProviders = {Private().GetResultTraces(0), Private().GetResultTraces(1),
                                                     shortTraces.get()};
    KestroConnection::KsResultEchoes* echoes = mSensor->GetResultEchoes();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reads{0};
    std::vector<std::thread> readers;
    // There is one reader thread per trace provider plus one for the echoes. Each thread copies
    // its provider pointer by value and shares stop and reads by reference.
    for (KsPrvResultTraces* traces : traceProviders) {
        readers.emplace_back([&, traces] {
            while (!stop.load()) {
                // Each read takes the buffer's read lock, then touches buffer 1's first sample.
                // The volatile store keeps the compiler from dropping the read.
                auto lock = traces->GetResultBuffer()->GetReadLock(false);
                const KestroConnection::TraceList* list = traces->GetBuffer(1);
                if (list->mTraceCount != 0 && !list->mTraces.empty()) {
                    volatile uint16_t sample = list->mTraces[0].mSamples.empty() ? 0 : list->mTraces[0].mSamples[0];
                    (void)sample;
                }
                reads.fetch_add(1);
            }
        });
    }
    readers.emplace_back([&] {
        while (!stop.load()) {
            auto lock = echoes->GetBuffer()->GetReadLock(false);
            volatile size_t count = echoes->GetBuffer()->GetProperties(1)->Size();
            (void)count;
            reads.fetch_add(1);
        }
    });
    // The engine goes while its streams run and the readers read.
    dynamic_cast<KestroDevice::KsEngineSensor&>(*mSensor).SetEngine(nullptr);
    // The stop flag is set only after the engine is gone, so readers were running throughout its
    // destruction.
    stop.store(true);
    for (auto& reader : readers) {
        reader.join();
    }
    // A count above zero shows the readers actually ran.
    EXPECT_GT(reads.load(), 0u);
    // The short-waveform provider outlives the engine while it is held.
    EXPECT_TRUE(shortTraces->IsInitialised());
    Detach(*Private().GetResultTraces(0), raw);
    Detach(*shortTraces, shortFrames);
}

TEST_F(KsPrvEngineSensorTest, ARebuildWhileStreamingEndsTheWaveformStreamsUntilTheNextConnection)
{
    StartSim();
    CreateSensor()->Connect();
    mSensor->SetDataMask(sAllStreams);
    KestroTest::TraceFrameRecorder raw(*Private().GetResultTraces(0));
    mSensor->StartAcquisition();
    ASSERT_TRUE(raw.WaitForFrames(2));

    // Rebuilding the frame configuration while streaming disconnects the raw waveform builder.
    Engine().BuildFrameConfig();
    EXPECT_EQ(Engine().GetRawWaveformBuilder()->GetConnection(), nullptr);
    // Stopping and starting again skips the builders without a stream.
    mSensor->StopAcquisition();
    mSensor->StartAcquisition();
    mSensor->StopAcquisition();

    // A new connection brings the streams back.
    Engine().ConnectRtp();
    const size_t frames = raw.FrameCount();
    mSensor->StartAcquisition();
    ASSERT_TRUE(raw.WaitForFrames(frames + 2));
    mSensor->StopAcquisition();
    Detach(*Private().GetResultTraces(0), raw);
}

// An engine whose frame configuration has waveforms longer than a waveform
// packet carries (4096 base points) connects: its raw and processed waveform
// streams are left unset-up, which the raw traces' observers hear once, and
// echoes and short waveforms stream.
TEST_F(KsPrvEngineSensorTest, WaveformsLongerThanAPacketCarriesConnectAndEchoesStream)
{
    StartSim();
    // Acquisition tile 0 of optical tile 0 of frame configuration 0.
    SetSimValue(0x204A, 4096);
    CreateSensor();
    KestroTest::TraceFrameRecorder raw(*Private().GetResultTraces(0));
    KestroTest::TraceFrameRecorder shortFrames(*Private().GetResultTraces(4));
    KestroTest::EchoFrameRecorder echoes(*mSensor->GetResultEchoes());
    ASSERT_NO_THROW(mSensor->Connect());

    auto manager = Engine().GetFrameConfigManager();
    // The expected error text is built from the engine's own oversampling. For example, an
    // oversampling of 2 gives 8192 samples, and any oversampling of at least 1 exceeds the 4095
    // limit.
    const uint64_t oversampling = manager->GetAcquisitionOversampling(0, 0, 0);
    ASSERT_EQ(manager->GetAcquisitionBasePoint(0, 0, 0), 4096u);
    EXPECT_EQ(raw.Errors(), std::vector<std::string>{"Engine: waveforms of " + std::to_string(oversampling * 4096) +
                                                     " samples (" + std::to_string(oversampling) +
                                                     " oversamplings x 4096 base points) are longer than the 4095 "
                                                     "samples a waveform packet can carry: the raw and processed "
                                                     "waveform streams are not set up."});
    EXPECT_EQ(Engine().GetRawWaveformBuilder()->GetConnection(), nullptr);
    EXPECT_EQ(Engine().GetProcessedWaveformBuilder()->GetConnection(), nullptr);
    ASSERT_NE(Engine().GetShortWaveformBuilder()->GetConnection(), nullptr);
    // The short builder is connected, and the simulator holds at 0x8404 the same port number as
    // the builder's local UDP port.
    EXPECT_EQ(SimValue(0x8404), Engine().GetShortWaveformBuilder()->GetConnection()->GetLocalUDPPort());

    mSensor->SetDataMask(sAllStreams);
    mSensor->StartAcquisition();
    ASSERT_TRUE(echoes.WaitForFrames(2));
    ASSERT_TRUE(shortFrames.WaitForFrames(2));
    mSensor->StopAcquisition();
    // Acquisition produces no raw frames, and the single error from Connect is not repeated during
    // acquisition.
    EXPECT_EQ(raw.FrameCount(), 0u);
    EXPECT_EQ(raw.Errors().size(), 1u);
    EXPECT_TRUE(shortFrames.Errors().empty());
    mSensor->Disconnect();
    Detach(*Private().GetResultTraces(0), raw);
    Detach(*Private().GetResultTraces(4), shortFrames);
    Detach(*mSensor->GetResultEchoes(), echoes);
}

TEST_F(KsPrvEngineSensorTest, WaveformDatagramsFromAnotherAddressAreCountedAndDropped)
{
    StartSim();
    CreateSensor()->Connect();
    mSensor->SetDataMask(sAllTraces);
    KestroTest::TraceFrameRecorder raw(*Private().GetResultTraces(0));
    mSensor->StartAcquisition();
    ASSERT_TRUE(raw.WaitForFrames(1));
    KestroConnection::KsProtocolKestroEngineRTP* connection = Engine().GetRawWaveformBuilder()->GetConnection();
    // The rejected-datagram count is taken after one raw frame has arrived, so the stranger's
    // packet is the only expected change.
    const uint64_t rejected = connection->GetRejectedDatagramCount();

    // A well-formed waveform packet, sent from 127.0.0.2.
    KestroSim::SimRtpWaveformSender builder;
    builder.SetLayout(mSim->GetWaveformLayout(SimEngineSensor::WaveformStream::Raw));
    SendFrom("127.0.0.2", connection->GetLocalUDPPort(), builder.BuildFrame().front());
    // The engine's frames go on arriving behind it (those queued before it
    // first); some frames later the stranger's datagram was handled.
    const size_t frames = raw.FrameCount();
    // The loop waits one more raw frame per iteration, up to 499 frames, until the rejected count
    // changes. Datagrams are handled in arrival order, so the stranger's packet is counted once
    // the frames queued before it are done.
    for (size_t n = frames + 1; connection->GetRejectedDatagramCount() == rejected && n < frames + 500; ++n) {
        ASSERT_TRUE(raw.WaitForFrames(n));
    }
    mSensor->StopAcquisition();
    // Exactly one datagram is rejected, and the rejection reaches no observer as an error.
    EXPECT_EQ(connection->GetRejectedDatagramCount(), rejected + 1);
    EXPECT_TRUE(raw.Errors().empty());
    Detach(*Private().GetResultTraces(0), raw);
}

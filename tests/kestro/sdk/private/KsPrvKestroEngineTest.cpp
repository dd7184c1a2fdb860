// The private engine without streaming: its properties and providers, the
// frame-configuration build, the port properties after ConnectRtp, the
// monitored-tile limits, memory access and the short-waveform capture
// control, against the simulated engine where a device is needed.
#include "private/KsPrvKestroEngine.h"

#include "EngineTestSensor.h"
#include "ExceptionText.h"
#include "IntelHexRecord.h"
#include "PrivateEngineSimFixture.h"
#include "TempDir.h"
#include "connection/KsProtocolKestroEngineRTP.h"
#include "connection/TxComException.h"
#include "core/KsDoubleBuffer.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "core/KsResultEchoes.h"
#include "device/KsBufferStreamer.h"
#include "device/KsFrameConfigManager.h"
#include "device/KsPropertyIds.h"
#include "private/KsPrvKeShortWaveformFrameBuilder.h"
#include "private/KsPrvKeWaveformFrameBuilder.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensorKestroEngineDemo.h"
#include "private/KsPrvShortWaveformRecorder.h"
#include "private/TraceList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using KestroConnection::KsBufferStreamer;
using KestroConnection::KsFrameConfigManager;
using KestroConnection::KsPrvKestroEngine;
using KestroConnection::KsPrvResultTraces;
using KestroConnection::TraceList;
using KestroCore::KsProperty;
using KestroDevice::KsPrvSensor;
using KestroDevice::KsPrvSensorKestroEngineDemo;
using KestroException::TxComException;
using KestroTest::EngineTestSensor;
using KestroTest::PrivateEngineSimFixture;

namespace {

// A private demo sensor with its private engine, no device.
struct OfflineSensor
{
    // Builds the demo sensor with no device, then hands it a private engine made for that sensor.
    // The engine has to be made with the sensor already in place, because its constructor checks
    // the sensor and adds properties to it.
    OfflineSensor()
        : mSensor(std::make_unique<KsPrvSensorKestroEngineDemo>(nullptr))
    {
        auto engine = std::make_unique<KsPrvKestroEngine>(mSensor.get());
        // The raw pointer is taken before the move, since the unique_ptr is empty afterwards. The
        // sensor owns the engine from then on, so mEngine is valid only while mSensor lives.
        mEngine = engine.get();
        mSensor->SetEngine(std::move(engine));
    }

    // Tests and ForceGeometry reach every property through the sensor's container, including the
    // ones the engine adds.
    KestroCore::KsPropertiesContainer& Properties() { return *mSensor->GetProperties(); }

    // Frame 0: 2 x 8 segments in one tile; frame 1: 2 x 8 in three tiles.
    // Channels 8 x 2; acquisition tile 0 of every tile: oversampling 4, 64
    // base points.
    void ForceGeometry()
    {
        // Forces the segment and tile layout described above. Frame 1's three tiles carry 4, 2 and
        // 2 in their second field, which together make the frame's 8.
        EngineTestSensor::ForceGeometry(Properties(), {{2, 8, {{2, 8}}}, {2, 8, {{2, 4}, {2, 2}, {2, 2}}}});
        {
            // The monitored tile is forced to 0 under its own lock. The braces release that lock
            // before the acquisition properties are locked in turn.
            auto* tile = Properties().GetIntegerProperty(KestroConnection::KsKestroEngine::sMonitoredTileId);
            auto lock = tile->Lock();
            tile->ForceValue(0, 0);
        }
        // One loop serves both acquisition properties and forces every element, one per tile. With
        // 4 oversamplings and 64 base points, a waveform is 4 x 64 = 256 samples, which is the
        // trace length the build tests expect.
        for (uint32_t id : {KsFrameConfigManager::sAcquisitionOversamplingId, KsFrameConfigManager::sAcquisitionBasePointId}) {
            auto* property = Properties().GetIntegerProperty(id);
            auto lock = property->Lock();
            for (size_t i = 0; i < property->Count(); ++i) {
                property->ForceValue(i, id == KsFrameConfigManager::sAcquisitionOversamplingId ? 4 : 64);
            }
        }
    }

    // Owns the sensor, and through it the engine.
    std::unique_ptr<KsPrvSensorKestroEngineDemo> mSensor;
    // Non-owning: the engine belongs to mSensor.
    KsPrvKestroEngine* mEngine = nullptr;
};

// Holds a trace list's maximum count and length. The defaulted == lets EXPECT_EQ compare both
// fields at once.
struct Sizes
{
    uint32_t mCount;
    uint32_t mLength;
    bool operator==(const Sizes&) const = default;
};

// Reads buffer 1 of the traces' result buffer under a read lock and narrows its maximum trace
// count and length to 32 bits. With the forced geometry, count is 2 x 8 = 16 segments.
Sizes SizesOf(KsPrvResultTraces& aTraces)
{
    auto lock = aTraces.GetResultBuffer()->GetReadLock(false);
    const TraceList* list = aTraces.GetBuffer(1);
    return {static_cast<uint32_t>(list->mMaxTraceCount), static_cast<uint32_t>(list->mMaxTraceLength)};
}

// Counts the properties attached to buffer 1. A second build is expected to leave this count
// unchanged, so no property is added twice.
size_t PropertyCount(KsPrvResultTraces& aTraces)
{
    auto lock = aTraces.GetResultBuffer()->GetReadLock(false);
    return aTraces.GetResultBuffer()->GetProperties(1)->Size();
}

// The texts of the EXCEPTION signals received.
class ErrorCounter : public KestroCore::KsObject
{
public:
    // Keeps only EXCEPTION signals that carry data. The data is a pointer to a std::exception_ptr,
    // which is rethrown so its what() text can be recorded.
    void Callback(KsObject*, SIGNALS aSignal, void* aExtraData) override
    {
        if (aSignal != EXCEPTION || aExtraData == nullptr) {
            return;
        }
        try {
            std::rethrow_exception(*static_cast<std::exception_ptr*>(aExtraData));
        } catch (const std::exception& error) {
            mTexts.push_back(error.what());
        }
    }
    // Texts in arrival order. Tests compare their count to check that a report is given once and
    // not repeated.
    std::vector<std::string> mTexts;
};

} // namespace

// ---- Construction -------------------------------------------------------------------------

TEST(KsPrvKestroEngineTest, AddsThePortAndAlgoPropertiesAndInstallsTheStreamers)
{
    // Constructing the engine alone, with no build and no device, must already have added these
    // properties.
    OfflineSensor offline;
    // Each row pairs a host property id with the device id it maps to and its description. Every
    // row must be a device, editable configuration property.
    const struct
    {
        uint32_t mId;
        uint16_t mDeviceId;
        const char* mDescription;
    } rows[] = {
        {0x700504, 0x8402, "UDP receiver raw waveforms port"},
        {0x700505, 0x8403, "UDP receiver processed waveforms port"},
        {0x700506, 0x8404, "UDP receiver short waveforms port"},
        {0x700601, 0x2601, "Algo enable"},
    };
    for (const auto& row : rows) {
        // Labels any failure with the row's description.
        SCOPED_TRACE(row.mDescription);
        KsProperty* property = offline.Properties().FindProperty(row.mId);
        ASSERT_NE(property, nullptr);
        EXPECT_EQ(property->GetDeviceId(), row.mDeviceId);
        EXPECT_EQ(property->GetCategory(), static_cast<uint32_t>(KsProperty::CAT_CONFIGURATION));
        EXPECT_EQ(property->GetFeatures(), static_cast<uint32_t>(KsProperty::F_DEVICE | KsProperty::F_EDITABLE));
        EXPECT_EQ(property->GetDescription(), row.mDescription);
    }

    // The private sensor interface exposes result traces by type. Types 0 and 1 must be streamed
    // buffers, while the short-waveform traces use a double buffer.
    auto* sensor = static_cast<KsPrvSensor*>(offline.mSensor.get());
    for (int type : {0, 1}) {
        EXPECT_NE(dynamic_cast<KsBufferStreamer<TraceList>*>(sensor->GetResultTraces(type)->GetResultBuffer()),
                  nullptr)
            << type;
    }
    std::shared_ptr<KsPrvResultTraces> shortTraces = offline.mEngine->GetShortWaveformTraces();
    EXPECT_NE(dynamic_cast<KestroConnection::KsDoubleBuffer<TraceList>*>(shortTraces->GetResultBuffer()), nullptr);
    // The engine's short-waveform traces and the sensor's type 4 traces are one and the same
    // object.
    EXPECT_EQ(sensor->GetResultTraces(4), shortTraces.get());
}

TEST(KsPrvKestroEngineTest, ASensorWithoutThePrivateInterfaceIsRefusedBeforeAnythingIsAdded)
{
    // EngineTestSensor does not have the private interface, so the engine must refuse it.
    EngineTestSensor sensor(nullptr);
    const size_t properties = sensor.GetProperties()->Size();
    EXPECT_THROW(KsPrvKestroEngine engine(&sensor), std::invalid_argument);
    // The unchanged property count shows the check comes before any property is added. A null
    // sensor is refused the same way.
    EXPECT_EQ(sensor.GetProperties()->Size(), properties);
    EXPECT_THROW(KsPrvKestroEngine engine(nullptr), std::invalid_argument);
}

// ---- Frame configuration ------------------------------------------------------------------

TEST(KsPrvKestroEngineTest, BuildFrameConfigSizesTheProvidersOnceAndKeepsTheFlags)
{
    // Without ForceGeometry, the build would have no known layout to size against.
    OfflineSensor offline;
    offline.ForceGeometry();
    auto* sensor = static_cast<KsPrvSensor*>(offline.mSensor.get());
    KsPrvResultTraces& raw = *sensor->GetResultTraces(0);
    KsPrvResultTraces& filtered = *sensor->GetResultTraces(1);
    KsPrvResultTraces& shortTraces = *offline.mEngine->GetShortWaveformTraces();

    // Sizes raw and processed traces to 16 traces of 256 samples (4 x 64). The short traces get a
    // length of 320, and raw and processed are marked signed.
    offline.mEngine->BuildFrameConfig();
    EXPECT_EQ(SizesOf(raw), (Sizes{16, 256}));
    EXPECT_EQ(SizesOf(filtered), (Sizes{16, 256}));
    EXPECT_EQ(SizesOf(shortTraces), (Sizes{16, 320}));
    EXPECT_TRUE(raw.IsSigned());
    EXPECT_TRUE(filtered.IsSigned());
    ASSERT_NE(offline.mEngine->GetRawWaveformBuilder(), nullptr);
    ASSERT_NE(offline.mEngine->GetProcessedWaveformBuilder(), nullptr);
    ASSERT_NE(offline.mEngine->GetShortWaveformBuilder(), nullptr);
    // The property counts after the first build are kept as the baseline for the rebuild.
    const size_t rawProperties = PropertyCount(raw);
    const size_t shortProperties = PropertyCount(shortTraces);
    EXPECT_NE(raw.GetResultBuffer()->GetProperties(1)->FindProperty(KestroConnection::KsPrvKeWaveformFrameBuilder::sPacketLossId),
              nullptr);

    // Only the pointer value is kept. A rebuild replaces the builder, so this pointer must not be
    // dereferenced afterwards.
    const auto* firstRaw = offline.mEngine->GetRawWaveformBuilder();
    offline.mEngine->BuildFrameConfig();
    EXPECT_NE(offline.mEngine->GetRawWaveformBuilder(), firstRaw);
    // A second build makes new builders but adds no result properties. It keeps the signed flags
    // and the 16 x 256 size.
    EXPECT_EQ(PropertyCount(raw), rawProperties);
    EXPECT_EQ(PropertyCount(shortTraces), shortProperties);
    EXPECT_TRUE(raw.IsSigned());
    EXPECT_TRUE(filtered.IsSigned());
    EXPECT_EQ(SizesOf(raw), (Sizes{16, 256}));
}

TEST(KsPrvKestroEngineTest, AFailingBaseBuildKeepsTheBuildersAndSizes)
{
    // A successful build first records the builders that a failing build must leave in place.
    OfflineSensor offline;
    offline.ForceGeometry();
    offline.mEngine->BuildFrameConfig();
    const auto* raw = offline.mEngine->GetRawWaveformBuilder();
    const auto* processed = offline.mEngine->GetProcessedWaveformBuilder();
    const auto* shortBuilder = offline.mEngine->GetShortWaveformBuilder();

    // More echoes per frame than the echo results take: the base refuses.
    {
        auto* maxDetections = offline.Properties().GetIntegerProperty(KestroConnection::KsKestroEngine::sMaxDetectionsPerSegmentId);
        auto lock = maxDetections->Lock();
        // 0x7FFFFFFF detections per segment is more than the echo results can take, so the base
        // part of the build throws length_error.
        maxDetections->ForceValue(0, 0x7FFFFFFF);
    }
    EXPECT_THROW(offline.mEngine->BuildFrameConfig(), std::length_error);
    // After the refusal, all three builders are the same objects and the raw size is still 16 x
    // 256.
    EXPECT_EQ(offline.mEngine->GetRawWaveformBuilder(), raw);
    EXPECT_EQ(offline.mEngine->GetProcessedWaveformBuilder(), processed);
    EXPECT_EQ(offline.mEngine->GetShortWaveformBuilder(), shortBuilder);
    EXPECT_EQ(SizesOf(*static_cast<KsPrvSensor*>(offline.mSensor.get())->GetResultTraces(0)), (Sizes{16, 256}));
}

// Sizes that no stream can carry are refused before any provider is
// re-sized: a segment beyond the 16-bit channel index.
TEST(KsPrvKestroEngineTest, SizesBeyondTheStreamsAreRefusedAndKeepTheBuilders)
{
    // Each case forces the vertical and horizontal segment counts and the oversampling, and names
    // the exact length_error text expected.
    struct Case
    {
        const char* mName;
        uint32_t mVertical;
        uint32_t mHorizontal;
        uint32_t mOversampling;
        const char* mMessage;
    };
    // 32 horizontal x 23816 vertical = 762112 channels, which exceeds the 65536 a 16-bit index
    // covers. Oversampling stays at 4, so only the channel count is out of range.
    const Case cases[] = {
        {"channels", 23816, 32, 4,
         "Engine: 762112 channels (32 horizontal x 23816 vertical) are more than the 65536 a 16-bit channel index "
         "can address."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        // A fresh sensor is built once per case, so its builder and size form the baseline the
        // refused build must keep.
        OfflineSensor offline;
        offline.ForceGeometry();
        offline.mEngine->BuildFrameConfig();
        const auto* raw = offline.mEngine->GetRawWaveformBuilder();
        // Forces every element of a property, whatever its count, under that property's lock.
        const auto force = [&](uint32_t aId, uint32_t aValue) {
            auto* property = offline.Properties().GetIntegerProperty(aId);
            auto lock = property->Lock();
            for (size_t i = 0; i < property->Count(); ++i) {
                property->ForceValue(i, aValue);
            }
        };
        force(KestroCore::KsPropertyIds::ID_VERTICAL_SEGMENTS, c.mVertical);
        force(KestroCore::KsPropertyIds::ID_HORIZONTAL_SEGMENTS, c.mHorizontal);
        force(KsFrameConfigManager::sAcquisitionOversamplingId, c.mOversampling);
        // Checks both the exception type and its full message.
        KestroTest::ExpectError<std::length_error>([&] { offline.mEngine->BuildFrameConfig(); }, c.mMessage);
        EXPECT_EQ(offline.mEngine->GetRawWaveformBuilder(), raw);
        EXPECT_EQ(SizesOf(*static_cast<KsPrvSensor*>(offline.mSensor.get())->GetResultTraces(0)), (Sizes{16, 256}));
    }
}

// A waveform packet gives a waveform's size in 13 bits of bytes: a frame
// configuration whose waveforms are longer than 4095 samples builds all the
// same (echoes need it). Its raw and processed waveform streams are left
// without connection and their providers as they were, and the raw traces'
// observers hear why once; the short-waveform stream and the echoes are set
// up as always.
TEST(KsPrvKestroEngineTest, WaveformsLongerThanAPacketCarriesLeaveTheirStreamsUnsetUp)
{
    // The first build at 4 x 64 sets the 16 x 256 sizes that the refused streams must keep.
    OfflineSensor offline;
    offline.ForceGeometry();
    offline.mEngine->BuildFrameConfig();
    auto* sensor = static_cast<KsPrvSensor*>(offline.mSensor.get());
    KsPrvResultTraces& raw = *sensor->GetResultTraces(0);
    KsPrvResultTraces& filtered = *sensor->GetResultTraces(1);
    const auto oversampling = [&](uint32_t aValue) {
        auto* property = offline.Properties().GetIntegerProperty(KsFrameConfigManager::sAcquisitionOversamplingId);
        auto lock = property->Lock();
        for (size_t i = 0; i < property->Count(); ++i) {
            property->ForceValue(i, aValue);
        }
    };
    // One counter observes all three traces, so a report sent to more than one of them would show
    // up as extra texts.
    ErrorCounter errors;
    for (KsPrvResultTraces* traces : {&raw, &filtered, offline.mEngine->GetShortWaveformTraces().get()}) {
        traces->ConnectSignal(&errors, KestroCore::KsObject::EXCEPTION);
    }
    const std::string report = "Engine: waveforms of 4096 samples (64 oversamplings x 64 base points) are longer "
                               "than the 4095 samples a waveform packet can carry: the raw and processed waveform "
                               "streams are not set up.";

    // 64 oversamplings x 64 base points = 4096 samples, one more than the 4095 a packet carries.
    // The build still succeeds.
    oversampling(64);
    EXPECT_NO_THROW(offline.mEngine->BuildFrameConfig());
    // Exactly one report in total, even though three traces are observed.
    EXPECT_EQ(errors.mTexts, std::vector<std::string>{report});
    // Raw and processed keep their earlier 16 x 256 sizes. The short traces, the echo limit of 16
    // and the short builder are set up as usual.
    EXPECT_EQ(SizesOf(raw), (Sizes{16, 256}));
    EXPECT_EQ(SizesOf(filtered), (Sizes{16, 256}));
    EXPECT_EQ(SizesOf(*offline.mEngine->GetShortWaveformTraces()), (Sizes{16, 320}));
    EXPECT_EQ(offline.mSensor->GetResultEchoes()->GetMaxDetections(), 16u);
    ASSERT_NE(offline.mEngine->GetShortWaveformBuilder(), nullptr);
    EXPECT_TRUE(raw.IsSigned());

    // Built again as it is: said once.
    offline.mEngine->BuildFrameConfig();
    // Rebuilding with the same too-long waveforms adds no second report.
    EXPECT_EQ(errors.mTexts.size(), 1u);
    // 4095 samples fit; the streams are set up again, and a later refusal
    // is said again.
    {
        auto* basePoints = offline.Properties().GetIntegerProperty(KsFrameConfigManager::sAcquisitionBasePointId);
        auto lock = basePoints->Lock();
        for (size_t i = 0; i < basePoints->Count(); ++i) {
            // 3 x 1365 = 4095 samples, exactly the packet limit, so the streams are set up again.
            basePoints->ForceValue(i, 1365);
        }
    }
    oversampling(3);
    offline.mEngine->BuildFrameConfig();
    // Raw traces become 16 x 4095, and no report is added.
    EXPECT_EQ(SizesOf(raw), (Sizes{16, 4095}));
    EXPECT_EQ(errors.mTexts.size(), 1u);
    // 4 x 1365 = 5460 samples exceeds the limit again. Because the streams had been set up in
    // between, this refusal is reported afresh.
    oversampling(4);
    offline.mEngine->BuildFrameConfig();
    ASSERT_EQ(errors.mTexts.size(), 2u);
    EXPECT_NE(errors.mTexts[1].find("5460 samples (4 oversamplings x 1365 base points)"), std::string::npos);

    // The counter is disconnected before it goes out of scope; it is declared after offline, so it
    // is destroyed first.
    for (KsPrvResultTraces* traces : {&raw, &filtered, offline.mEngine->GetShortWaveformTraces().get()}) {
        traces->DisconnectSignal(&errors, KestroCore::KsObject::EXCEPTION);
    }
}

// ---- Short-waveform capture control -------------------------------------------------------

TEST(KsPrvKestroEngineTest, CaptureControlNeedsTheShortBuilder)
{
    // No BuildFrameConfig has run, so there is no short builder yet.
    OfflineSensor offline;
    // Member-function pointers let one loop check that both start and stop refuse with the same
    // runtime_error text.
    for (auto operation : {&KsPrvKestroEngine::StartShortWaveformRecording,
                           &KsPrvKestroEngine::StopShortWaveformRecording}) {
        KestroTest::ExpectError<std::runtime_error>([&] { (offline.mEngine->*operation)(); },
                                                    "Short waveform builder not initialized");
    }
}

TEST(KsPrvKestroEngineTest, RecordPathIsCheckedAtOnceAndReachesTheBuilderLater)
{
    // A temporary folder gives a path that exists for as long as the test runs.
    KestroTest::TempDir folder;
    OfflineSensor offline;
    offline.ForceGeometry();
    const std::string good = folder.Path().string();
    // A valid path is accepted before any build.
    offline.mEngine->SetShortWaveformRecordPath(good);

    const std::string missing = (folder.Path() / "missing").string();
    // A path that does not exist is refused immediately with invalid_argument, and the earlier
    // valid path is kept.
    KestroTest::ExpectError<std::invalid_argument>([&] { offline.mEngine->SetShortWaveformRecordPath(missing); },
                                                   "Start recording failed. Invalid path: " + missing);
    EXPECT_EQ(offline.mEngine->GetShortWaveformRecordPath(), good);

    // Only the build passes the stored path to the recorder, which appends a trailing slash.
    offline.mEngine->BuildFrameConfig();
    EXPECT_EQ(offline.mEngine->GetShortWaveformBuilder()->GetRecorder().GetPath(), good + "/");
}

TEST(KsPrvKestroEngineTest, AFolderRemovedBeforeTheBuildIsReportedAndTheBuildGoesOn)
{
    KestroTest::TempDir folder;
    const std::filesystem::path captures = folder.Path() / "captures";
    // The folder exists when the path is set, which passes the immediate check.
    std::filesystem::create_directory(captures);
    OfflineSensor offline;
    offline.ForceGeometry();
    offline.mEngine->SetShortWaveformRecordPath(captures.string());
    // Removing the folder before the build means the build meets a path that is no longer valid.
    std::filesystem::remove(captures);

    ErrorCounter errors;
    // Only the short-waveform traces are observed, and they must hear the path failure once.
    offline.mEngine->GetShortWaveformTraces()->ConnectSignal(&errors, KestroCore::KsObject::EXCEPTION);
    // The build does not throw for the bad folder. The builder is still made, with an empty
    // recorder path.
    EXPECT_NO_THROW(offline.mEngine->BuildFrameConfig());
    offline.mEngine->GetShortWaveformTraces()->DisconnectSignal(&errors, KestroCore::KsObject::EXCEPTION);
    ASSERT_EQ(errors.mTexts.size(), 1u);
    EXPECT_NE(errors.mTexts[0].find("Invalid path"), std::string::npos);
    ASSERT_NE(offline.mEngine->GetShortWaveformBuilder(), nullptr);
    EXPECT_TRUE(offline.mEngine->GetShortWaveformBuilder()->GetRecorder().GetPath().empty());
    // The result properties were added all the same.
    EXPECT_TRUE(static_cast<KsPrvSensor*>(offline.mSensor.get())->GetResultTraces(0)->IsSigned());
    // No capture without a folder.
    EXPECT_THROW(offline.mEngine->StartShortWaveformRecording(), std::runtime_error);
}

// ---- Against the simulated engine ---------------------------------------------------------

class KsPrvKestroEngineSimTest : public PrivateEngineSimFixture
{
};

// The simulated engine must be started before the sensor is created and connected.
TEST_F(KsPrvKestroEngineSimTest, ConnectRtpWritesTheBoundPortsAndTellsTheEngine)
{
    StartSim();
    CreateSensor()->Connect();
    // Each row pairs a port property's host id and device id with the builder whose connection
    // owns that UDP port.
    const struct
    {
        uint32_t mId;
        uint16_t mDeviceId;
        KestroConnection::KsPrvKeWaveformFrameBuilder* mBuilder;
    } rows[] = {
        {0x700504, 0x8402, Engine().GetRawWaveformBuilder()},
        {0x700505, 0x8403, Engine().GetProcessedWaveformBuilder()},
        {0x700506, 0x8404, Engine().GetShortWaveformBuilder()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mDeviceId);
        ASSERT_NE(row.mBuilder, nullptr);
        ASSERT_NE(row.mBuilder->GetConnection(), nullptr);
        // The connection's bound local port must be non-zero. That same port must appear both in
        // the host property and in the simulated device under its device id.
        const uint16_t bound = row.mBuilder->GetConnection()->GetLocalUDPPort();
        EXPECT_NE(bound, 0);
        EXPECT_EQ(mSensor->GetProperties()->GetIntegerProperty(row.mId)->ValueTLocked<uint16_t>(0), bound);
        EXPECT_EQ(SimValue(row.mDeviceId), bound);
    }
}

TEST_F(KsPrvKestroEngineSimTest, ThreeTilesLimitTheMonitoredTileAndARefusedReadLeavesTheLimits)
{
    StartSim();
    CreateSensor()->Connect();
    // The monitored-tile property's minimum and maximum track the tile count of the current frame
    // configuration, n tiles giving 0..n-1.
    auto* tile = mSensor->GetProperties()->GetIntegerProperty(KestroConnection::KsKestroEngine::sMonitoredTileId);
    // Reads both limits under the property's lock.
    const auto limits = [tile] {
        auto lock = tile->Lock();
        return std::make_pair(tile->MinValueT<uint64_t>(), tile->MaxValueT<uint64_t>());
    };
    // Frame configuration 0 of the simulated engine has four tiles.
    EXPECT_EQ(limits(), std::make_pair(uint64_t{0}, uint64_t{3}));

    // Frame configuration 2 has three tiles, so the limits become 0..2.
    Engine().SetCurrentFrameConfig(2);
    EXPECT_EQ(limits(), std::make_pair(uint64_t{0}, uint64_t{2}));

    using Fault = KestroSim::SimEthernetSensor::AnswerFault;
    // The first scripted answer passes unchanged and the second carries answer code 5. Switching
    // to configuration 1 therefore fails partway with TxComException.
    mSim->GetEthernetSensor().ScriptAnswerFaults({Fault{}, Fault{Fault::Kind::AnswerCode, 5}});
    EXPECT_THROW(Engine().SetCurrentFrameConfig(1), TxComException);
    // The refused switch leaves the limits set by configuration 2.
    EXPECT_EQ(limits(), std::make_pair(uint64_t{0}, uint64_t{2}));
}

// ---- Memory -------------------------------------------------------------------------------

TEST_F(KsPrvKestroEngineSimTest, ReadMemorySendsTheHeaderElementByteForByte)
{
    StartSim();
    CreateSensor()->Connect();
    // Seeds four bytes of memory 3 at 0x1000 for the read to return.
    mSim->SetMemoryBytes(3, 0x1000, {0xDE, 0xAD, 0xBE, 0xEF});
    uint8_t data[4] = {};
    Engine().ReadMemory(3, 0x1000, 4, data, 0, 0);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));

    const auto requests = mSim->GetMemoryRequests();
    ASSERT_EQ(requests.size(), 1u);
    // 0x700E is request 28686, the code named in the read error texts below.
    EXPECT_EQ(requests[0].mRequestCode, 0x700E);
    // The header is the address 0x1000 as 8 little-endian bytes, then the length 4 as 4 bytes,
    // then the memory 3 as 4 bytes. A read request carries no data.
    EXPECT_EQ(requests[0].mHeaderBytes, (std::vector<uint8_t>{0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,
                                                              0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(requests[0].mData.empty());

    const uint8_t written[2] = {0x12, 0x34};
    // The last two arguments, 7 and 2, arrive as the header's segment and end flag. Request 0x700F
    // is 28687, and the second byte lands at 0x21.
    Engine().WriteMemory(4, 0x20, 2, written, 7, 2);
    const auto after = mSim->GetMemoryRequests();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].mRequestCode, 0x700F);
    EXPECT_EQ(after[1].mData, (std::vector<uint8_t>{0x12, 0x34}));
    EXPECT_EQ(after[1].mHeader.mSegment, 7);
    EXPECT_EQ(after[1].mHeader.mEndFlag, 2);
    EXPECT_EQ(mSim->GetMemoryByte(4, 0x21), 0x34);
}

TEST_F(KsPrvKestroEngineSimTest, RefusedAnswerCodesGiveTheTextsAndErrorCodes)
{
    StartSim();
    CreateSensor()->Connect();
    using Fault = KestroSim::SimEthernetSensor::AnswerFault;
    // The buffer is pre-filled so the test can show that a refused exchange leaves it untouched.
    uint8_t buffer[4] = {1, 2, 3, 4};
    const struct
    {
        bool mWrite;
        uint16_t mCode;
        const char* mText;
        int mErrorCode;
    } rows[] = {
        {false, 5, "Read memory error, request code: 28686 wrong answer code: 5", 1},
        {true, 7, "Write memory error, request code: 28687 wrong answer code: 7", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mText);
        mSim->GetEthernetSensor().ScriptAnswerFaults({Fault{Fault::Kind::AnswerCode, row.mCode}});
        try {
            if (row.mWrite) {
                Engine().WriteMemory(3, 0, 2, buffer, 0, 0);
            } else {
                Engine().ReadMemory(3, 0, 4, buffer, 0, 0);
            }
            // Reached only if the refused exchange did not throw.
            ADD_FAILURE() << "no error";
        } catch (const TxComException& error) {
            EXPECT_EQ(std::string(error.what()), row.mText);
            EXPECT_EQ(error.GetErrorCode(), row.mErrorCode);
            EXPECT_FALSE(error.IsFatal());
        }
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    }
}

TEST_F(KsPrvKestroEngineSimTest, AShortOrMissingDataElementIsRefusedAndTheConnectionGoesOn)
{
    StartSim();
    CreateSensor()->Connect();
    // Seeds the bytes that the follow-up read, after each fault, must return.
    mSim->SetMemoryBytes(3, 0x40, {9, 8, 7, 6});
    using MemoryFault = KestroSim::SimEngineSensor::MemoryReadFault;
    const struct
    {
        MemoryFault mFault;
        const char* mText;
    } rows[] = {
        {MemoryFault::ShortData, "Read memory error, request code: 28686 received 3 bytes of 4 asked"},
        {MemoryFault::NoData, "Read memory error, request code: 28686 received 0 bytes of 4 asked"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mText);
        mSim->ScriptMemoryReadFaults({row.mFault});
        uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        try {
            Engine().ReadMemory(3, 0x40, 4, buffer, 0, 0);
            ADD_FAILURE() << "no error";
        } catch (const TxComException& error) {
            EXPECT_EQ(std::string(error.what()), row.mText);
            EXPECT_EQ(error.GetErrorCode(), 1);
        }
        // The 0xAA filler stays, so partial data is not copied into the caller's buffer.
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{0xAA, 0xAA, 0xAA, 0xAA}));
        // The next exchange is answered as usual.
        Engine().ReadMemory(3, 0x40, 4, buffer, 0, 0);
        // The same read succeeds right after the fault, so the connection is still usable.
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{9, 8, 7, 6}));
    }
}

TEST_F(KsPrvKestroEngineSimTest, IntelHexProgrammingAndVerificationThroughThePrivateSensor)
{
    StartSim();
    CreateSensor()->Connect();
    KestroTest::TempDir folder;
    // Writes two data records, 4 bytes at 0x100 and 2 at 0x104, followed by an end-of-file record
    // (type 1).
    const std::filesystem::path image = folder.File("image.hex");
    {
        std::ofstream file(image);
        file << KestroTest::IntelHexRecord(0x0100, 0, {0x01, 0x02, 0x03, 0x04}) << "\n";
        file << KestroTest::IntelHexRecord(0x0104, 0, {0x05, 0x06}) << "\n";
        file << KestroTest::IntelHexRecord(0, 1, {}) << "\n";
    }
    auto& privateSensor = dynamic_cast<KsPrvSensor&>(*mSensor);
    // With its verify flag off, DumpIntelHex programs memory 3. Addresses 0x100 to 0x105 then hold
    // 1 to 6.
    privateSensor.DumpIntelHex(image.string(), nullptr, false, false);
    for (uint64_t i = 0; i < 6; ++i) {
        EXPECT_EQ(mSim->GetMemoryByte(3, 0x100 + i), i + 1) << i;
    }
    // Run again with the verify flag on against matching memory, it returns false.
    EXPECT_FALSE(privateSensor.DumpIntelHex(image.string(), nullptr, true, false));

    // A difference in the device's memory fails the verification.
    mSim->SetMemoryBytes(3, 0x105, {0x66});
    // Changing one programmed byte makes the verification throw TxException.
    EXPECT_THROW(privateSensor.DumpIntelHex(image.string(), nullptr, true, false), KestroException::TxException);
}

TEST_F(KsPrvKestroEngineSimTest, MemoryLoopBesideTheKeepAliveSendsWholeRequestsOnly)
{
    // A 1 ms keep-alive period is set before the connection, so keep-alive traffic runs all
    // through the memory loop.
    KestroConnection::KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(1));
    StartSim();
    CreateSensor()->Connect();
    ASSERT_TRUE(Engine().IsKeepAliveRunning());
    constexpr int sRounds = 150;
    // Reads memory 5 on a second thread while the main thread writes memory 4. Each side does 150
    // rounds.
    std::thread second([this] {
        uint8_t data[8] = {};
        for (int i = 0; i < sRounds; ++i) {
            Engine().ReadMemory(5, 0x200, sizeof(data), data, 0, 0);
        }
    });
    for (int i = 0; i < sRounds; ++i) {
        const uint8_t bytes[3] = {static_cast<uint8_t>(i), 1, 2};
        Engine().WriteMemory(4, static_cast<uint64_t>(i) * 3, sizeof(bytes), bytes, 0, 0);
    }
    second.join();
    const auto requests = mSim->GetMemoryRequests();
    // 300 requests in all, each recorded whole, so neither the other thread nor the keep-alive
    // split any request.
    EXPECT_EQ(requests.size(), 2u * sRounds);
    for (const auto& request : requests) {
        EXPECT_TRUE(request.mWhole);
    }
    // Round 100 writes its round number as the first byte at address 100 x 3 = 300.
    EXPECT_EQ(mSim->GetMemoryByte(4, 3 * 100), 100);
}

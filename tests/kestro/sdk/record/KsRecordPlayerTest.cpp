/*
 * Tests for the private and public record players, run against binary .txl and JSON-line .kjr
 * records that the TxlBytes and KjrLines helpers write into a fresh temporary directory. The tests
 * cover how the file extension chooses the reader and how the device type and timestamp are read
 * from the header. They also cover which trace providers a player exposes and when the player's
 * sensor is destroyed. Test readers override NewSensor to build a RecordTestSensor, whose static
 * destruction counter shows ownership. The last tests use AllocationCount to bound the memory used
 * while building a player from records with oversized channel or waveform counts.
 */
#include "record/KsKjrRecordReader.h"
#include "record/KsPrvRecordPlayer.h"
#include "record/KsPrvTxlRecordReader.h"
#include "record/KsRecordPlayer.h"

#include "AllocationCount.h"
#include "EngineRecordSample.h"
#include "private/KsPrvSensor.h"
#include "ExceptionText.h"
#include "KjrLines.h"
#include "RecordTestSensor.h"
#include "TempDir.h"
#include "TxlBytes.h"

#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "device/KsSensor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using KestroRecord::KsPrvRecordPlayer;
using KestroRecord::KsRecordPlayer;
using KestroTest::KjrLines;
using KestroTest::RecordTestSensor;
using KestroTest::TxlBytes;

// Both players throw this exact text for every rejected name, and they throw it before touching
// the file, since none of the rejected paths exist.
constexpr const char* sBadExtension = "Could not create record player from that file extension.";

// The binary reader builds a RecordTestSensor here instead of its own sensor, so tests can check
// sensor identity and count destructions.
class TestTxlReader : public KestroRecord::KsPrvTxlRecordReader
{
public:
    using KsPrvTxlRecordReader::KsPrvTxlRecordReader;

protected:
    KestroDevice::KsSensor* NewSensor() override { return new RecordTestSensor(); }
};

// The private player is built around an injected reader rather than a path, so it gets the test
// sensor.
class TestPlayer : public KsPrvRecordPlayer
{
public:
    explicit TestPlayer(const std::string& aPath)
        : KsPrvRecordPlayer(std::make_unique<TestTxlReader>(aPath))
    {
    }
};

// A binary record of the engine demonstration board (signature 0x12: device
// type 21 over Ethernet) with two frames; the header names no device type
// unless asked.
void WriteEngineTxl(const std::string& aPath, bool aWithDeviceType = false, uint32_t aSignature = 0x12)
{
    TxlBytes bytes(aSignature);
    // Two nested sections hold the start properties, and the Close().Close() below ends both of
    // them.
    bytes.Open(0x1100).Open(0x1101);
    KestroTest::AddEngineRecordProperties(bytes);
    if (aWithDeviceType) {
        // Property 0x610018 is the one the players report as the device type; the tests below read
        // 21 from it.
        bytes.Value<uint16_t>(0x610018, 21);
    }
    bytes.Close().Close();
    for (int32_t frame = 0; frame < 2; ++frame) {
        // Each frame wraps section 0x1A00 in 0x15A0 with a 64-bit value under 0x1A11: 1000000 for
        // frame 0 and 2000000 for frame 1. Only the last frame's outer Close gets true.
        bytes.Open(0x15A0).Open(0x1A00).Value<uint64_t>(0x1A11, 1000000 * (frame + 1)).Close().Close(frame == 1);
    }
    bytes.WriteTo(aPath);
}

class RecordPlayerTest : public ::testing::Test
{
protected:
    // Each test gets its own directory, so file names may repeat across tests without clashing.
    KestroTest::TempDir mDir;
};

TEST_F(RecordPlayerTest, ReaderChosenByExtension)
{
    // The upper-case extension is still accepted, so extension matching ignores case.
    const std::string upper = mDir.File("record.TXL").string();
    WriteEngineTxl(upper);
    KsPrvRecordPlayer player(upper);
    // Two frames are written, yet the size is 1 and the position starts at 0; one ReadNext reaches
    // 1, and a second throws out_of_range.
    EXPECT_EQ(player.GetRecordSize(), 1u);
    EXPECT_EQ(player.GetCurrentPosition(), 0);
    player.ReadNext();
    EXPECT_EQ(player.GetCurrentPosition(), 1);
    EXPECT_THROW(player.ReadNext(), std::out_of_range);

    // These are near-miss extensions, a compound .kjr.gz, no extension at all, and a .txl folder.
    // The last shows that only the final file name's extension counts.
    for (const char* name : {"record.tx", "record.txlx", "record.kjr.gz", "record", "folder.txl/record"}) {
        SCOPED_TRACE(name);
        const std::string path = mDir.File(name).string();
        KestroTest::ExpectError<std::logic_error>([&] { KsPrvRecordPlayer player(path); }, sBadExtension);
        KestroTest::ExpectError<std::logic_error>([&] { KsRecordPlayer player(path); }, sBadExtension);
    }
    // The public player reads JSON-line records only.
    KestroTest::ExpectError<std::logic_error>([&] { KsRecordPlayer player(upper); }, sBadExtension);
}

TEST_F(RecordPlayerTest, RecordSensorTypeId)
{
    const std::string txl = mDir.File("a.txl").string();
    WriteEngineTxl(txl, true);
    EXPECT_EQ(KsPrvRecordPlayer::GetRecordSensorTypeId(txl), 21u);
    const std::string kjr = mDir.File("a.kjr").string();
    KjrLines lines;
    // The header arguments are device type, protocol kind and timestamp, as the error texts and
    // GetRecordTimestamp below show.
    lines.Header(19, 6, 0).Properties({});
    lines.WriteTo(kjr);
    EXPECT_EQ(KsPrvRecordPlayer::GetRecordSensorTypeId(kjr), 19u);
    // Other extensions open nothing: a missing file is not an error.
    EXPECT_EQ(KsPrvRecordPlayer::GetRecordSensorTypeId(mDir.File("missing.txt").string()), 0u);
    // Unlike an unknown extension, a known one opens the file, so a missing .txl throws.
    EXPECT_THROW(KsPrvRecordPlayer::GetRecordSensorTypeId(mDir.File("missing.txl").string()), std::logic_error);
}

TEST_F(RecordPlayerTest, DeviceTypeFilledFromTheFileWhenEmpty)
{
    const std::string path = mDir.File("engine.txl").string();
    WriteEngineTxl(path);
    KsPrvRecordPlayer player(path);
    // The header carries no 0x610018, yet the value is 21 and unmodified, so it comes from the
    // file's signature.
    auto* deviceType = player.GetProperties()->GetIntegerProperty(0x610018);
    EXPECT_EQ(deviceType->ValueTLocked<uint32_t>(0), 21u);
    EXPECT_FALSE(deviceType->IsModified());
    // The player hands out the sensor's own result objects, compared by pointer rather than by
    // copy.
    EXPECT_EQ(player.GetSensor()->GetResultEchoes(), player.GetResultEchoes());
    EXPECT_EQ(player.GetSensor()->GetResultStates(), player.GetResultStates());
    // The private engine sensor's raw and filtered providers; it has no
    // traces of types 2 and 3.
    auto& privateSensor = dynamic_cast<KestroDevice::KsPrvSensor&>(*player.GetSensor());
    EXPECT_NE(player.GetTraceProvider(0), nullptr);
    EXPECT_EQ(player.GetTraceProvider(0), privateSensor.GetResultTraces(0));
    EXPECT_EQ(player.GetTraceProvider(1), privateSensor.GetResultTraces(1));
    EXPECT_EQ(player.GetTraceProvider(2), nullptr);
    EXPECT_EQ(player.GetTraceProvider(3), nullptr);
    // Types 0 to 3 are handled, with 2 and 3 yielding null; anything past them throws.
    KestroTest::ExpectError<std::logic_error>([&] { player.GetTraceProvider(4); }, "Trace type not handled");
}

class TestKjrReader : public KestroRecord::KsKjrRecordReader
{
public:
    using KsKjrRecordReader::KsKjrRecordReader;

protected:
    KestroDevice::KsSensor* NewSensor() override { return new RecordTestSensor(); }
};

// Construction plus Init leaves the public player at position 1 with the first frame read; the
// private player stays at 0.
class TestPublicPlayer : public KsRecordPlayer
{
public:
    explicit TestPublicPlayer(const std::string& aPath)
        : KsRecordPlayer(std::make_unique<TestKjrReader>(aPath))
    {
        Init();
    }
};

TEST_F(RecordPlayerTest, JsonLineRecords)
{
    const std::string path = mDir.File("engine.kjr").string();
    KjrLines lines;
    // Frames are JSON field fragments, and "ts" becomes the result-states timestamp after reading.
    lines.Header(21, 6, 1767225600)
        .Properties(KestroTest::EngineRecordEntries())
        .Frame("\"ts\":5,\"states\":[]")
        .Frame("\"ts\":6,\"states\":[]");
    lines.WriteTo(path);

    // The private player builds the engine sensor and reads no frame yet.
    KsPrvRecordPlayer prvPlayer(path);
    EXPECT_EQ(prvPlayer.GetRecordTimestamp(), 1767225600u);
    EXPECT_EQ(prvPlayer.GetRecordSize(), 2u);
    EXPECT_EQ(prvPlayer.GetCurrentPosition(), 0);
    EXPECT_EQ(prvPlayer.GetProperties()->GetIntegerProperty(0x610018)->ValueTLocked<uint32_t>(0), 21u);
    prvPlayer.ReadNext();
    EXPECT_EQ(prvPlayer.GetResultStates()->GetTimestamp(), 5u);

    // The public device factory has no engine class for a record.
    KestroTest::ExpectError<std::runtime_error>([&] { KsRecordPlayer player(path); },
                                                "No sensor class for device type 21 over protocol kind 6.");
    // With a sensor, the public player has read the first frame.
    TestPublicPlayer player(path);
    EXPECT_EQ(player.GetCurrentPosition(), 1);
    EXPECT_EQ(player.GetResultStates()->GetTimestamp(), 5u);
    EXPECT_EQ(player.GetProperties()->GetIntegerProperty(0x610018)->ValueTLocked<uint32_t>(0), 21u);
}

TEST_F(RecordPlayerTest, RecordWithoutFramesHasSizeZero)
{
    const std::string path = mDir.File("empty.txl").string();
    TxlBytes bytes(0x12);
    bytes.Open(0x1100).Open(0x1101);
    KestroTest::AddEngineRecordProperties(bytes);
    bytes.Close().Close();
    // A frame section opened and closed with nothing inside gives size 0, and MoveTo(0) on it
    // neither throws nor moves.
    bytes.Open(0x15A0).Close(true);
    bytes.WriteTo(path);
    KsPrvRecordPlayer player(path);
    EXPECT_EQ(player.GetRecordSize(), 0u);
    player.MoveTo(0);
    EXPECT_EQ(player.GetCurrentPosition(), 0);
}

TEST_F(RecordPlayerTest, TestSensorTracesAndOwnership)
{
    const std::string path = mDir.File("test.txl").string();
    WriteEngineTxl(path);
    // The counter is static and shared across tests, so it is reset before counting.
    RecordTestSensor::sDestroyed = 0;
    {
        TestPlayer player(path);
        auto* sensor = dynamic_cast<RecordTestSensor*>(player.GetSensor());
        ASSERT_NE(sensor, nullptr);
        EXPECT_EQ(player.GetTraceProvider(0), sensor->GetResultTraces(0));
        EXPECT_EQ(player.GetTraceProvider(1), sensor->GetResultTraces(1));
        EXPECT_EQ(player.GetTraceProvider(2), nullptr);
        EXPECT_EQ(player.GetTraceProvider(3), nullptr);
        EXPECT_EQ(RecordTestSensor::sDestroyed, 0);
    }
    // Leaving scope destroys the player, and the sensor with it, exactly once.
    EXPECT_EQ(RecordTestSensor::sDestroyed, 1);

    // A failing sensor creation leaves nothing behind either.
    const std::string broken = mDir.File("broken.txl").string();
    TxlBytes bytes(0x12);
    bytes.Open(0x1100).Value<uint16_t>(0x1020, 4).Close(true);
    bytes.WriteTo(broken);
    // Braces make this a temporary, not a declaration of a variable named broken. The count
    // reaching 2 shows the sensor built for the broken record was destroyed when construction
    // threw.
    EXPECT_THROW(TestPlayer{broken}, std::logic_error);
    EXPECT_EQ(RecordTestSensor::sDestroyed, 2);
}

TEST_F(RecordPlayerTest, ModelsNotBuiltYetFailWithTheFactoryMessage)
{
    // The Belunex (0x49131563) has its private model now: the record gets
    // past the factory to the model, whose own checks refuse this
    // engine-shaped header.
    const std::string txl = mDir.File("belunex.txl").string();
    WriteEngineTxl(txl, false, 0x49131563);
    const std::string message = KestroTest::MessageOf([&] { KsPrvRecordPlayer player(txl); });
    // The test passes only when the message lacks the factory's phrase, and it prints the message
    // on failure.
    EXPECT_EQ(message.find("is not supported by this version."), std::string::npos) << message;

    const std::string kjr = mDir.File("zarn.kjr").string();
    KjrLines lines;
    lines.Header(14, 4, 0).Properties({}).Frame("");
    lines.WriteTo(kjr);
    const std::string kjrMessage = KestroTest::MessageOf([&] { KsRecordPlayer player(kjr); });
    // Only some non-empty error message is required for this device-type and protocol pair.
    EXPECT_FALSE(kjrMessage.empty());

    // A pair no table lists.
    const std::string unknown = mDir.File("unknown.kjr").string();
    KjrLines unknownLines;
    unknownLines.Header(999, 6, 0).Properties({}).Frame("");
    unknownLines.WriteTo(unknown);
    KestroTest::ExpectError<std::runtime_error>([&] { KsRecordPlayer player(unknown); },
                                                "No sensor class for device type 999 over protocol kind 6.");
}

// Small records found by fuzzing whose start properties describe an engine
// with 762112 channels (32 x 23816): its traces and echo records took about
// a gigabyte before anything checked the count. The engine refuses the
// count before it sizes anything.
TEST_F(RecordPlayerTest, ChannelCountsBeyondTheChannelIndexAreRefusedBeforeAnythingIsSized)
{
    // 32 x 23816 = 762112, which is above 65536.
    const std::string refusal = "Engine: 762112 channels (32 horizontal x 23816 vertical) are more than the 65536 a "
                                "16-bit channel index can address.";
    struct Case
    {
        const char* mSeed;
        const char* mFile;
    };
    const Case cases[] = {
        {"TxlRecordReaderFuzzer/engine-channels-beyond-index", "txl-seed.txl"},
        {"KjrRecordReaderFuzzer/engine-channels-beyond-index", "kjr-seed.kjr"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.mSeed);
        const std::string path = mDir.File(test.mFile).string();
        // The corpus directory comes from a build-time macro. copy_file would fail if the target
        // existed, so each case has its own file name.
        std::filesystem::copy_file(std::filesystem::path(KESTRO_FUZZ_CORPUS_DIR) / test.mSeed, path);
        std::string message;
        uint64_t bytes = 0;
        {
            // The count covers only the player's construction, and it ends before the assertions.
            KestroTest::AllocationCount count;
            message = KestroTest::MessageOf([&] { KsPrvRecordPlayer player(path); });
            bytes = count.Bytes();
        }
        EXPECT_EQ(message, refusal);
        // 64 << 20 is 67108864 bytes, a limit far below the gigabyte the oversized counts once
        // took.
        EXPECT_LT(bytes, uint64_t{64} << 20);
    }
}

// A record of an engine whose waveforms are longer than a waveform packet
// carries (65535 oversamplings x 65535 base points) replays its echoes: the
// engine leaves its waveform streams unset-up instead of refusing the
// record, and sizes nothing from that length.
TEST_F(RecordPlayerTest, EngineWaveformsLongerThanAPacketCarriesStillReplay)
{
    const std::string path = mDir.File("long-waveforms.txl").string();
    TxlBytes bytes(0x12);
    bytes.Open(0x1100).Open(0x1101);
    KestroTest::AddEngineRecordProperties(bytes);
    // Both properties get six entries of 65535 each, the largest 16-bit value, stored as 32-bit.
    bytes.Values<uint32_t>(0x700049, std::vector<uint32_t>(6, 65535));
    bytes.Values<uint32_t>(0x70004A, std::vector<uint32_t>(6, 65535));
    bytes.Close().Close();
    for (int32_t frame = 0; frame < 2; ++frame) {
        bytes.Open(0x15A0).Open(0x1A00).Value<uint64_t>(0x1A11, 1000000 * (frame + 1)).Close().Close(frame == 1);
    }
    bytes.WriteTo(path);

    uint64_t allocated = 0;
    // The player is held by pointer so it can be built inside the counting scope and still outlive
    // it.
    std::unique_ptr<KsPrvRecordPlayer> player;
    {
        KestroTest::AllocationCount count;
        player = std::make_unique<KsPrvRecordPlayer>(path);
        allocated = count.Bytes();
    }
    EXPECT_LT(allocated, uint64_t{64} << 20);
    ASSERT_NE(player->GetSensor(), nullptr);
    EXPECT_EQ(player->GetRecordSize(), 1u);
    // Echo results keep their usual 256-detection size despite the waveform length.
    EXPECT_EQ(player->GetSensor()->GetResultEchoes()->GetMaxDetections(), 256u);
}

} // namespace

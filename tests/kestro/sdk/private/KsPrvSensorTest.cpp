/*
 * Checks KsPrvSensor's Intel HEX programming through TestPrvSensor, which logs every memory access
 * in mAccesses, can fail chosen accesses through mFailOnAccess and serves verification reads from
 * mMemory. Helpers build hex lines with IntelHexRecord and join them into streams. Parameterized
 * suites compare the writes, segments and end flags for good images, and the exception type, text
 * and earlier writes for bad ones. Further tests follow the progress property through a
 * ProgressLog, compare file and stream programming, and cover result traces by type, the data-mask
 * conversion and the default no-op operations.
 */
#include "private/KsPrvSensor.h"

#include "IntelHexRecord.h"
#include "TempDir.h"
#include "TestPrvSensor.h"
#include "connection/TxComException.h"
#include "connection/TxCrcException.h"
#include "connection/TxException.h"
#include "core/KsIntegerProperty.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using KestroCore::KsIntegerProperty;
using KestroCore::KsObject;
using KestroCore::KsProperty;
using KestroDevice::KsPrvSensor;
using KestroException::TxComException;
using KestroException::TxCrcException;
using KestroException::TxException;
using KestroTest::IntelHexRecord;
using KestroTest::TestPrvSensor;
using Access = KestroTest::TestPrvSensor::Access;

namespace {

// Builds a record of type 0, a data record at aAddress.
std::string Data(uint16_t aAddress, const std::vector<uint8_t>& aData)
{
    return IntelHexRecord(aAddress, 0, aData);
}

// Type-1 end-of-file record with no data; a good image must end with it.
const std::string kEof = IntelHexRecord(0, 1, {});

// aEnd follows every line including the last, so the text always ends with a line end.
std::string Lines(const std::vector<std::string>& aLines, const std::string& aEnd = "\n")
{
    std::string text;
    for (const std::string& line : aLines) {
        text += line + aEnd;
    }
    return text;
}

// Expected access for one written record: true marks a write (verification reads use false),
// memory type 3 is used and the size is taken from the data.
Access Write(uint64_t aAddress, std::vector<uint8_t> aData, uint16_t aSegment, uint8_t aEndFlag)
{
    return Access{true, 3, aAddress, static_cast<uint32_t>(aData.size()), aSegment, aEndFlag, std::move(aData)};
}

// Starts at 0, so the tests see only the values the programming sets.
std::unique_ptr<KsIntegerProperty> Progress()
{
    auto progress = std::make_unique<KsIntegerProperty>(KsProperty::CAT_OTHER, KsProperty::F_EDITABLE, 0x7E1000, 0,
                                                        4, "Progress", false);
    progress->ForceValueLocked(0, 0);
    return progress;
}

// Every value the progress property took, in order.
class ProgressLog : public KsObject
{
public:
    // Connects in the constructor and disconnects in the destructor, so no callback reaches a
    // destroyed log while the property lives on.
    explicit ProgressLog(KsIntegerProperty& aProgress)
        : mProgress(aProgress)
    {
        aProgress.ConnectSignal(this, VALUE_CHANGED);
    }
    ~ProgressLog() override { mProgress.DisconnectSignal(this, VALUE_CHANGED); }

    void Callback(KsObject* /*aSender*/, SIGNALS aSignal, void* /*aExtraData*/) override
    {
        if (aSignal == VALUE_CHANGED) {
            // Reads the current value on each change, building the sequence the progress tests
            // compare.
            values.push_back(mProgress.ValueLocked(0));
        }
    }

    std::vector<int64_t> values;

private:
    KsIntegerProperty& mProgress;
};

struct ProgrammingCase
{
    const char* name;
    std::string stream;
    // Passed as the last argument of DumpIntelHexStream; it turns the closing end flag of a block
    // from 2 to 3.
    bool markLastBlocks;
    std::vector<Access> writes;
};

class IntelHexProgramming : public ::testing::TestWithParam<ProgrammingCase>
{
};

TEST_P(IntelHexProgramming, WritesEachRecordWithItsSegmentAndEndFlag)
{
    const ProgrammingCase& c = GetParam();
    TestPrvSensor sensor;
    auto progress = Progress();
    std::istringstream stream(c.stream);
    // Returns false for every good image, and progress ends at 100 even when nothing was written.
    EXPECT_FALSE(sensor.DumpIntelHexStream(stream, progress.get(), false, c.markLastBlocks));
    EXPECT_EQ(sensor.mAccesses, c.writes);
    EXPECT_EQ(progress->ValueLocked(0), 100);
}

// Two adjacent records, three bytes at 0x10 and two at 0x13, followed by end of file.
const std::string kTwoRecords = Lines({Data(0x0010, {1, 2, 3}), Data(0x0013, {4, 5}), kEof});

// A block's last write gets end flag 2 (3 with markLastBlocks) and other writes get 0. A block
// ends at end of file or when a segment record changes the segment. Linear address records put
// their value above the 16-bit record address, so 0x0001 with 0x1A2B gives 0x11A2B and 0x0100 with
// 0x0004 gives 0x1000004. Segment records only fill the segment field.
INSTANTIATE_TEST_SUITE_P(
    KsPrvSensorTest, IntelHexProgramming,
    ::testing::Values(
        ProgrammingCase{"EmptyStream", "", false, {}},
        ProgrammingCase{"OnlyEndOfFile", Lines({kEof}), false, {}},
        ProgrammingCase{"LastRecordOfTheBlockEnds",
                        kTwoRecords,
                        false,
                        {Write(0x10, {1, 2, 3}, 0, 0), Write(0x13, {4, 5}, 0, 2)}},
        ProgrammingCase{"MarkLastBlocks",
                        kTwoRecords,
                        true,
                        {Write(0x10, {1, 2, 3}, 0, 0), Write(0x13, {4, 5}, 0, 3)}},
        ProgrammingCase{"BlankLinesChangeNothing",
                        Lines({Data(0x0010, {1, 2, 3}), "", "", Data(0x0013, {4, 5}), "", kEof, ""}),
                        false,
                        {Write(0x10, {1, 2, 3}, 0, 0), Write(0x13, {4, 5}, 0, 2)}},
        ProgrammingCase{"CarriageReturnLineEnds",
                        Lines({Data(0x0010, {1, 2, 3}), "", Data(0x0013, {4, 5}), kEof}, "\r\n"),
                        false,
                        {Write(0x10, {1, 2, 3}, 0, 0), Write(0x13, {4, 5}, 0, 2)}},
        ProgrammingCase{"LastLineWithoutLineEnd",
                        Data(0x0010, {1, 2, 3}) + "\n" + kEof,
                        false,
                        {Write(0x10, {1, 2, 3}, 0, 2)}},
        // The segment value is read low byte first: 00 02 is 0x0200.
        ProgrammingCase{"NewSegmentEndsTheBlock",
                        Lines({Data(0x0000, {0xAA}), IntelHexRecord(0, 2, {0x00, 0x02}), Data(0x0001, {0xBB}),
                               Data(0x0002, {0xCC}), kEof}),
                        false,
                        {Write(0x0, {0xAA}, 0, 2), Write(0x1, {0xBB}, 0x0200, 0), Write(0x2, {0xCC}, 0x0200, 2)}},
        ProgrammingCase{"SameSegmentKeepsTheBlock",
                        Lines({IntelHexRecord(0, 2, {0x00, 0x02}), Data(0x0000, {0xAA}),
                               IntelHexRecord(0, 2, {0x00, 0x02}), Data(0x0001, {0xBB}), kEof}),
                        false,
                        {Write(0x0, {0xAA}, 0x0200, 0), Write(0x1, {0xBB}, 0x0200, 2)}},
        ProgrammingCase{"LinearAddressLowByteFirst",
                        Lines({IntelHexRecord(0, 4, {0x01, 0x00}), Data(0x1A2B, {7}),
                               IntelHexRecord(0, 4, {0x00, 0x01}), Data(0x0004, {8}), kEof}),
                        false,
                        {Write(0x11A2B, {7}, 0, 0), Write(0x1000004, {8}, 0, 2)}},
        ProgrammingCase{"OtherRecordTypesAreSkipped",
                        Lines({Data(0x0010, {1}), IntelHexRecord(0, 3, {0, 0, 0, 0}),
                               IntelHexRecord(0, 5, {0, 0, 0, 0}), IntelHexRecord(0, 7, {9}), Data(0x0011, {2}),
                               kEof}),
                        false,
                        {Write(0x10, {1}, 0, 0), Write(0x11, {2}, 0, 2)}},
        ProgrammingCase{"EndOfFileStopsTheImage",
                        Lines({Data(0x0010, {1}), kEof, Data(0x0020, {2}), kEof}),
                        false,
                        {Write(0x10, {1}, 0, 2)}},
        ProgrammingCase{"FullLengthRecord",
                        Lines({Data(0x0100, std::vector<uint8_t>(255, 0x5A)), kEof}),
                        false,
                        {Write(0x100, std::vector<uint8_t>(255, 0x5A), 0, 2)}}),
    [](const auto& aInfo) { return std::string(aInfo.param.name); });

// Failures: the exception type, its text (message, blank, context) and the
// writes that happened before it.
struct FailureCase
{
    const char* name;
    std::string stream;
    // Passed as the verify argument, in which case memory is read back and nothing is written.
    bool verify;
    std::string text;
    // Number of Writes() expected when the exception arrives.
    size_t writesBefore;
    // Whether the failure must arrive as a TxCrcException.
    bool crc;
};

class IntelHexFailure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(IntelHexFailure, ReportsTheFailureWithTheLastAddress)
{
    const FailureCase& c = GetParam();
    TestPrvSensor sensor;
    // Verification reads this memory: 0x11A2B holds 0x99 instead of 7.
    sensor.mMemory[0x11A2A] = 6;
    sensor.mMemory[0x11A2B] = 0x99;
    std::istringstream stream(c.stream);
    // The TxCrcException handler comes first so CRC cases reach it; each case's crc flag says
    // which handler must run.
    try {
        sensor.DumpIntelHexStream(stream, nullptr, c.verify, false);
        ADD_FAILURE() << "no exception";
    } catch (const TxCrcException& e) {
        EXPECT_TRUE(c.crc);
        EXPECT_EQ(e.GetErrorCode(), 0);
        EXPECT_EQ(std::string(e.what()), c.text);
    } catch (const TxException& e) {
        EXPECT_FALSE(c.crc);
        EXPECT_EQ(std::string(e.what()), c.text);
    }
    EXPECT_EQ(sensor.Writes().size(), c.writesBefore);
}

// Truncated data line, used wherever a bad line is needed.
const std::string kBadLine = ":0300100001020";

// The trailing context is the last address reached, 0x0 before any write. The cases expect a data
// record to be written only once the following line is read, so a bad line after records at 0x10
// and 0x20 leaves only 0x10 written and named. The final line is checked for end of file before
// any write, so a bad last line reports a missing end rather than a checksum error. A blank first
// line counts as a checksum error.
INSTANTIATE_TEST_SUITE_P(
    KsPrvSensorTest, IntelHexFailure,
    ::testing::Values(
        FailureCase{"BadFirstLine", Lines({kBadLine, kEof}), false, "Bad intel hex check sum. 0x0", 0, true},
        FailureCase{"EmptyFirstLine", Lines({"", Data(0x10, {1}), kEof}), false, "Bad intel hex check sum. 0x0", 0,
                    true},
        FailureCase{"WrongChecksumLater",
                    Lines({Data(0x10, {1}), Data(0x20, {2}), ":0100300003CB", kEof}),
                    false,
                    "Bad intel hex check sum. Line: :0100300003CB 0x10",
                    1,
                    true},
        // Without an end-of-file record the last data record would be lost
        // while the programming reports success: refused before any write.
        FailureCase{"MissingEndOfFile",
                    Lines({Data(0x10, {1}), Data(0x11, {2})}),
                    false,
                    "Intel hex end of file record missing. 0x0",
                    0,
                    true},
        FailureCase{"MissingEndOfFileAfterBlankLines",
                    Lines({Data(0x10, {1}), Data(0x11, {2}), "", ""}),
                    false,
                    "Intel hex end of file record missing. 0x0",
                    0,
                    true},
        FailureCase{"BadLastLine",
                    Lines({Data(0x10, {1}), kBadLine}),
                    false,
                    "Intel hex end of file record missing. 0x0",
                    0,
                    true},
        FailureCase{"VerificationDifference",
                    Lines({IntelHexRecord(0, 4, {0x01, 0x00}), Data(0x1A2A, {6}), Data(0x1A2B, {7}), kEof}),
                    true,
                    "Memory validation failed at address: 0x1a2b 0x11a2b",
                    0,
                    false}),
    [](const auto& aInfo) { return std::string(aInfo.param.name); });

TEST(KsPrvSensorTest, VerificationReadsWithoutSegmentOrEndFlag)
{
    TestPrvSensor sensor;
    // Memory already holds the record's bytes, so verification passes.
    sensor.mMemory[0x20000] = 1;
    sensor.mMemory[0x20001] = 2;
    std::istringstream stream(
        Lines({IntelHexRecord(0, 2, {0x10, 0x00}), IntelHexRecord(0, 4, {0x02, 0x00}), Data(0, {1, 2}), kEof}));
    // Even with markLastBlocks set, the read uses segment 0 and end flag 0. It covers both bytes
    // in one read at 0x20000, taken from the linear record, while the segment record's 0x0010 is
    // not used.
    sensor.DumpIntelHexStream(stream, nullptr, true, true);
    ASSERT_EQ(sensor.mAccesses.size(), 1u);
    EXPECT_EQ(sensor.mAccesses[0], (Access{false, 3, 0x20000, 2, 0, 0, {}}));
}

TEST(KsPrvSensorTest, ModelFailureGetsTheLastAddressAsContext)
{
    TestPrvSensor sensor;
    // Only the write at 0x20 fails, carrying its own context and error code 2.
    sensor.mFailOnAccess = [](const Access& aAccess) {
        if (aAccess.mAddress == 0x20) {
            TxComException error("Write refused by device.", 2, false);
            error.SetContext("device context");
            throw error;
        }
    };
    std::istringstream stream(Lines({Data(0x10, {1}), Data(0x20, {2}), Data(0x30, {3}), kEof}));
    try {
        sensor.DumpIntelHexStream(stream, nullptr, false, false);
        ADD_FAILURE() << "no exception";
    } catch (const TxComException& e) {
        // The device context is replaced by the address of the failed write, and the error code is
        // kept.
        EXPECT_EQ(std::string(e.what()), "Write refused by device. 0x20");
        EXPECT_EQ(e.GetErrorCode(), 2);
    }
    // Only the write at 0x10 is recorded, and 0x30 is never reached.
    EXPECT_EQ(sensor.mAccesses.size(), 1u);
}

TEST(KsPrvSensorTest, OtherModelExceptionsPassUnchanged)
{
    TestPrvSensor sensor;
    // Exceptions outside the Tx family reach the caller with their text unchanged.
    sensor.mFailOnAccess = [](const Access&) { throw std::runtime_error("plain failure"); };
    std::istringstream stream(Lines({Data(0x10, {1}), kEof}));
    try {
        sensor.DumpIntelHexStream(stream, nullptr, false, false);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "plain failure");
    }
}

TEST(KsPrvSensorTest, ProgressNeverExceedsHundredAndEndsThere)
{
    TestPrvSensor sensor;
    auto progress = Progress();
    ProgressLog log(*progress);
    // Seven lines, one blank.
    std::istringstream stream(
        Lines({Data(0x10, {1}), Data(0x11, {2}), "", Data(0x12, {3}), Data(0x13, {4}), Data(0x14, {5}), kEof}));
    sensor.DumpIntelHexStream(stream, progress.get(), false, false);
    // Progress must never exceed 100 and never go down.
    ASSERT_FALSE(log.values.empty());
    for (size_t i = 0; i < log.values.size(); ++i) {
        EXPECT_LE(log.values[i], 100);
        if (i > 0) {
            EXPECT_GE(log.values[i], log.values[i - 1]);
        }
    }
    // 2/7, 3/7, ... 7/7 truncated; the last intermediate value is already 100.
    EXPECT_EQ(log.values, (std::vector<int64_t>{28, 42, 57, 71, 85, 100}));
}

TEST(KsPrvSensorTest, EmptyStreamSetsOnlyTheFinalProgress)
{
    TestPrvSensor sensor;
    auto progress = Progress();
    ProgressLog log(*progress);
    std::istringstream stream("");
    sensor.DumpIntelHexStream(stream, progress.get(), false, false);
    // An empty stream leaves exactly one change, to 100, and no access.
    EXPECT_EQ(log.values, (std::vector<int64_t>{100}));
    EXPECT_TRUE(sensor.mAccesses.empty());
}

TEST(KsPrvSensorTest, StreamFailureKeepsTheProgressFileFailureShowsHundred)
{
    KestroTest::TempDir dir;
    const std::string path = dir.File("bad.hex").string();
    // ":zz" is the third of four lines.
    const std::string text = Lines({Data(0x10, {1}), Data(0x11, {2}), ":zz", kEof});
    std::ofstream(path) << text;

    TestPrvSensor streamSensor;
    auto streamProgress = Progress();
    std::istringstream stream(text);
    EXPECT_THROW(streamSensor.DumpIntelHexStream(stream, streamProgress.get(), false, false), TxCrcException);
    // The stream variant keeps progress at 50, two of four lines, when the bad line throws.
    EXPECT_EQ(streamProgress->ValueLocked(0), 50);

    TestPrvSensor fileSensor;
    auto fileProgress = Progress();
    EXPECT_THROW(fileSensor.DumpIntelHex(path, fileProgress.get(), false, false), TxCrcException);
    // The file variant shows 100 after the same failure, and both variants make the same writes
    // before it.
    EXPECT_EQ(fileProgress->ValueLocked(0), 100);
    EXPECT_EQ(fileSensor.mAccesses, streamSensor.mAccesses);
}

TEST(KsPrvSensorTest, FileIsProgrammedLikeItsStream)
{
    KestroTest::TempDir dir;
    const std::string path = dir.File("image.hex").string();
    std::ofstream(path) << kTwoRecords;
    TestPrvSensor sensor;
    // Same result as the stream with markLastBlocks set: false is returned and the closing flag is
    // 3.
    EXPECT_FALSE(sensor.DumpIntelHex(path, nullptr, false, true));
    EXPECT_EQ(sensor.mAccesses, (std::vector<Access>{Write(0x10, {1, 2, 3}, 0, 0), Write(0x13, {4, 5}, 0, 3)}));
}

TEST(KsPrvSensorTest, FileThatCannotBeOpened)
{
    KestroTest::TempDir dir;
    TestPrvSensor sensor;
    auto progress = Progress();
    // A missing file and a directory both fail to open; rfind at position 0 checks the message
    // only as a prefix, leaving the text after it unchecked.
    for (const std::string path : {dir.File("missing.hex").string(), dir.Path().string()}) {
        try {
            sensor.DumpIntelHex(path, progress.get(), false, false);
            ADD_FAILURE() << "no exception for " << path;
        } catch (const TxException& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("Fail to open " + path + " hex file: ", 0), 0u) << text;
        }
    }
    // No access is made when the file cannot be opened.
    EXPECT_TRUE(sensor.mAccesses.empty());
}

TEST(KsPrvSensorTest, ResultTracesByType)
{
    TestPrvSensor sensor;
    KsPrvSensor& prv = sensor;
    // Types 0 and 1 each have their own result traces, with the same pointer on every call; every
    // other type gives nullptr.
    ASSERT_NE(prv.GetResultTraces(0), nullptr);
    ASSERT_NE(prv.GetResultTraces(1), nullptr);
    EXPECT_NE(prv.GetResultTraces(0), prv.GetResultTraces(1));
    EXPECT_EQ(prv.GetResultTraces(0), prv.GetResultTraces(0));
    for (int type : {-1, 2, 3, 4, 100}) {
        EXPECT_EQ(prv.GetResultTraces(type), nullptr) << type;
    }
}

TEST(KsPrvSensorTest, DeviceDataMask)
{
    TestPrvSensor sensor;
    // Device bits per public bit: 1 gives 0x02, 2 gives 0x10, 8 gives 0x04, 16 gives 0x08 and 128
    // gives 0x200. Bits 4, 32, 64 and 256 map to nothing, so all bits set gives
    // 0x02|0x04|0x08|0x10|0x200 = 0x21E.
    const struct
    {
        uint32_t mask;
        uint32_t device;
    } cases[] = {{0, 0},          {1, 0x02},    {2, 0x10},       {8, 0x04},        {16, 0x08},
                 {128, 0x200},    {4, 0},       {32 | 64, 0},    {1 | 2 | 8 | 16, 0x1E},
                 {0xFFFFFFFF, 0x21E}, {256, 0}};
    for (const auto& c : cases) {
        // The qualified call runs KsPrvSensor's own conversion without virtual dispatch.
        EXPECT_EQ(sensor.KsPrvSensor::ToDeviceDataMask(c.mask), c.device) << c.mask;
        // Reached through the public sensor as well.
        EXPECT_EQ(static_cast<KestroDevice::KsSensor&>(sensor).ToDeviceDataMask(c.mask), c.device) << c.mask;
    }
}

TEST(KsPrvSensorTest, ReachedFromTheSensorByDynamicCast)
{
    std::unique_ptr<KestroDevice::KsSensor> sensor = std::make_unique<TestPrvSensor>();
    // The private interface is reached from a KsSensor pointer by dynamic_cast.
    auto* prv = dynamic_cast<KsPrvSensor*>(sensor.get());
    ASSERT_NE(prv, nullptr);
    // The calibration operations do nothing by default.
    prv->SetCalib();
    prv->WriteCalib();
    prv->RestoreCalib();
    // Without an override, GetTraces reads no frame and returns 0.
    EXPECT_EQ(prv->GetTraces(0), 0);
}

} // namespace

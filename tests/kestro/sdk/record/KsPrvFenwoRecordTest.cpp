// Fenwo records (device type 2, signature 0x16162727) replayed through the
// binary record reader onto the private Fenwo of the private factory.
#include "record/KsPrvTxlRecordReader.h"

#include "TempDir.h"
#include "TxlBytes.h"

#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsTextProperty.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensorFenwo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using KestroDevice::KsPrvSensorFenwo;
using KestroRecord::KsPrvTxlRecordReader;
using KestroTest::TxlBytes;

// Section and element ids as this record format numbers them; ID_TIMESTAMP is a 64-bit element
// read inside the states section of a frame.
constexpr uint32_t SIGNATURE_FENWO = 0x16162727;
constexpr uint32_t ID_HEADER = 0x1100;
constexpr uint32_t ID_FRAME = 0x15A0;
constexpr uint32_t ID_STATES = 0x1A00;
constexpr uint32_t ID_TIMESTAMP = 0x1A11;
// A persistence time in microseconds: seconds since the Unix epoch turned into milliseconds, less
// a fixed millisecond offset, then multiplied by 1000.
constexpr uint64_t T0 = (1767225600ULL * 1000 - 946702800000ULL) * 1000;

// The record header of a Fenwo as older recorders wrote it: property
// elements straight in the header, no properties section.
TxlBytes& AddPlainHeader(TxlBytes& aBytes)
{
    // The int32 3 * 65536 written for 0x12A is expected back as the float 3.0f, and 0x1020 and
    // 0x1021 give 4 x 2 = 8 channels, the trace capacity checked in the first test.
    return aBytes.Open(ID_HEADER)
        .Value<uint16_t>(0x1020, 4)
        .Value<uint16_t>(0x1021, 2)
        .Value<uint16_t>(KsPrvSensorFenwo::ID_NUMBER_SAMPLE_MAX, 16)
        .Value<uint16_t>(KsPrvSensorFenwo::ID_TRACE_LENGTH, 6)
        .Value<uint8_t>(0x1024, 3)
        .Value<int32_t>(0x12A, 3 * 65536)
        .Value<uint32_t>(0x7E7E7E, 1) // no such property: ignored
        .Open(0x4444)
        .Value<uint32_t>(0x1021, 9) // inside a section: skipped
        .Close()
        .Close();
}

} // namespace

TEST(KsPrvFenwoRecordTest, PlainPropertyElementsOfTheHeaderAreAllApplied)
{
    KestroTest::TempDir dir;
    TxlBytes bytes(SIGNATURE_FENWO);
    AddPlainHeader(bytes);
    // A record needs at least one frame after its header for CreateSensor to succeed; this final
    // frame carries only a states time stamp.
    bytes.Open(ID_FRAME).Open(ID_STATES).Value<uint64_t>(ID_TIMESTAMP, T0).Close().Close(true);
    const std::string path = dir.File("fenwo.txl").string();
    bytes.WriteTo(path);

    KsPrvTxlRecordReader reader(path);
    // The factory builds the model from the signature; a null cast means some other sensor type
    // was built.
    auto* fenwo = dynamic_cast<KsPrvSensorFenwo*>(reader.CreateSensor());
    ASSERT_NE(fenwo, nullptr);
    KestroCore::KsPropertiesContainer& c = *fenwo->GetProperties();
    EXPECT_EQ(c.GetIntegerProperty(0x1020)->ValueLocked(0), 4);
    EXPECT_EQ(c.GetIntegerProperty(0x1021)->ValueLocked(0), 2);
    EXPECT_EQ(c.GetIntegerProperty(KsPrvSensorFenwo::ID_NUMBER_SAMPLE_MAX)->ValueLocked(0), 16);
    EXPECT_EQ(c.GetIntegerProperty(KsPrvSensorFenwo::ID_TRACE_LENGTH)->ValueLocked(0), 6);
    EXPECT_EQ(c.GetIntegerProperty(0x1024)->ValueLocked(0), 3);
    EXPECT_FLOAT_EQ(c.GetFloatProperty(0x12A)->ValueLocked(0), 3.0f);
    // Values applied from the record are not flagged as modified.
    EXPECT_FALSE(c.GetFloatProperty(0x12A)->IsModified());
    // 8 channels of 6 samples, the filtered ones 4 bytes wide.
    for (int type : {0, 1}) {
        // Index 0 holds the raw traces and index 1 the filtered ones, as the sections replayed in
        // the next test show.
        KestroConnection::KsPrvResultTraces& traces = *fenwo->GetResultTraces(type);
        EXPECT_EQ(traces.GetBuffer(0)->mMaxTraceCount, 8u);
        EXPECT_EQ(traces.GetSampleSize(), type == 0 ? 2 : 4);
    }
}

TEST(KsPrvFenwoRecordTest, RawAndFilteredTracesReplay)
{
    KestroTest::TempDir dir;
    TxlBytes bytes(SIGNATURE_FENWO);
    AddPlainHeader(bytes);
    // Writes one frame: a states time stamp, then channel 5 with six 16-bit samples in section
    // 0x1780 and channel 7 with six 32-bit samples in section 0x1790; aBase replaces the first
    // sample of each, so the two frames can be told apart.
    const auto frame = [&bytes](uint64_t aTime, uint16_t aBase, bool aFinal) {
        bytes.Open(ID_FRAME).Open(ID_STATES).Value<uint64_t>(ID_TIMESTAMP, aTime).Close();
        bytes.Open(0x1780).Open(0x1700).Value<uint32_t>(0x1701, 5).Value<uint32_t>(0x1706, 6);
        bytes.Values<uint16_t>(0x1705, {aBase, 2, 3, 4, 5, 6}).Close().Close();
        bytes.Open(0x1790).Open(0x1700).Value<uint32_t>(0x1701, 7).Value<uint32_t>(0x1706, 6);
        bytes.Values<uint32_t>(0x1705, {0x10000u + aBase, 0x20002, 0x30003, 0x40004, 0x50005, 0x60006});
        bytes.Close().Close().Close(aFinal);
    };
    // CreateSensor consumes the first frame, so the single ReadNext below publishes the second,
    // whose first samples are 11 and 0x10000 + 11.
    frame(T0, 1, false);
    frame(T0 + 1000, 11, true);
    const std::string path = dir.File("fenwo-traces.txl").string();
    bytes.WriteTo(path);

    KsPrvTxlRecordReader reader(path);
    auto* fenwo = dynamic_cast<KsPrvSensorFenwo*>(reader.CreateSensor());
    ASSERT_NE(fenwo, nullptr);
    reader.ReadNext();
    const KestroConnection::TraceList& raw = *fenwo->GetResultTraces(0)->GetBuffer(1);
    const KestroConnection::TraceList& filtered = *fenwo->GetResultTraces(1)->GetBuffer(1);
    ASSERT_TRUE(raw.mTraces[5].mReceived);
    ASSERT_TRUE(filtered.mTraces[7].mReceived);
    // The published length 6 comes from the header's ID_TRACE_LENGTH and matches the 6 samples per
    // trace.
    EXPECT_EQ(raw.mTraceLength, 6u);
    EXPECT_EQ(std::vector<uint16_t>(raw.mTraces[5].mSamples.begin(), raw.mTraces[5].mSamples.begin() + 6),
              (std::vector<uint16_t>{11, 2, 3, 4, 5, 6}));
    std::vector<uint32_t> wide(6);
    // The filtered samples are 4 bytes wide, so 6 of them take 24 bytes; copied out they read back
    // as uint32, with 0x10000 + 11 = 0x1000B first.
    std::memcpy(wide.data(), filtered.mTraces[7].mSamples.data(), 24);
    EXPECT_EQ(wide, (std::vector<uint32_t>{0x1000B, 0x20002, 0x30003, 0x40004, 0x50005, 0x60006}));
}

/*
 * Builds KestroAuto records in memory, where the signature decides the model, replays them with
 * KsPrvTxlRecordReader and checks which result traces each trace section lands in. Record writes
 * one header of properties and a single final frame with one four-sample trace per (section,
 * channel) pair, the samples counting up from channel x 10. ExpectTrace checks that exactly this
 * trace was published in buffer 1 of a result traces object. Hadrel and Verot records differ only
 * in signature and sections, and each test also checks that one other result traces index stayed
 * empty.
 */
#include "record/KsPrvTxlRecordReader.h"

#include "TempDir.h"
#include "TxlBytes.h"
#include "device/KsSensorHadrel.h"
#include "device/KsSensorVerot.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensorKestroAuto.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using KestroDevice::KsPrvSensorKestroAuto;
using KestroRecord::KsPrvTxlRecordReader;
using KestroTest::TxlBytes;

namespace {

constexpr uint32_t ID_HEADER = 0x1100;
constexpr uint32_t ID_PROPERTIES = 0x1101;
constexpr uint32_t ID_FRAME = 0x15A0;
constexpr uint32_t ID_TRACE = 0x1700;

// A record of a KestroAuto model (4 x 2 channels, traces of up to 8
// samples) whose single frame carries one trace in each given section.
std::vector<uint8_t> Record(uint32_t aSignature, const std::vector<std::pair<uint32_t, uint32_t>>& aTraces)
{
    // 0x1020 and 0x1021 give 4 x 2 = 8 channels and 0x100E a trace length of 8, so the channels 2,
    // 3 and 5 used below and the 4 samples written all fit.
    TxlBytes bytes(aSignature);
    bytes.Open(ID_HEADER)
        .Open(ID_PROPERTIES)
        .Value<uint16_t>(0x1020, 4)
        .Value<uint16_t>(0x1021, 2)
        .Value<uint16_t>(0x1024, 1)
        .Value<uint32_t>(0x1002, 256)
        .Value<uint32_t>(0x1003, 100)
        .Value<uint32_t>(0x1017, 10)
        .Value<uint16_t>(0x100E, 8)
        .Close()
        .Close();
    bytes.Open(ID_FRAME);
    for (const auto& [section, channel] : aTraces) {
        // Channel 5 gives the samples 50, 51, 52 and 53; the casts keep the brace list in uint16_t
        // without narrowing errors.
        const uint16_t first = static_cast<uint16_t>(channel * 10);
        bytes.Open(section)
            .Open(ID_TRACE)
            .Value<uint32_t>(0x1701, channel)
            .Value<uint32_t>(0x1706, 4)
            .Values<uint16_t>(0x1705, {first, static_cast<uint16_t>(first + 1), static_cast<uint16_t>(first + 2),
                                       static_cast<uint16_t>(first + 3)})
            .Close()
            .Close();
    }
    // Close(true) marks the frame as the record's last section.
    bytes.Close(true);
    return bytes.Bytes();
}

void ExpectTrace(KestroConnection::KsPrvResultTraces* aTraces, uint32_t aChannel)
{
    // An ASSERT_ failure only returns from this helper; the calling test goes on.
    ASSERT_NE(aTraces, nullptr);
    const KestroConnection::TraceList& published = *aTraces->GetBuffer(1);
    // One trace per frame, so the published list counts exactly one, starting at that trace's
    // channel.
    ASSERT_EQ(published.mTraceCount, 1u);
    EXPECT_EQ(published.mFirstChannelIndex, aChannel);
    ASSERT_TRUE(published.mTraces[aChannel].mReceived);
    const uint16_t first = static_cast<uint16_t>(aChannel * 10);
    EXPECT_EQ(std::vector<uint16_t>(published.mTraces[aChannel].mSamples.begin(),
                                    published.mTraces[aChannel].mSamples.begin() + 4),
              (std::vector<uint16_t>{first, static_cast<uint16_t>(first + 1), static_cast<uint16_t>(first + 2),
                                     static_cast<uint16_t>(first + 3)}));
}

TEST(KsPrvKestroAutoRecordTest, HadrelRecordReplaysTheFurtherTraceKinds)
{
    KestroTest::TempDir dir;
    const std::string path = dir.File("hadrel.txl").string();
    TxlBytes::WriteBytes(path, Record(0x9C01ABCD, {{0x1781, 2}, {0x178F, 5}}));
    KsPrvTxlRecordReader reader(path);
    KestroDevice::KsSensor* sensor = reader.CreateSensor();
    ASSERT_NE(dynamic_cast<KestroDevice::KsSensorHadrel*>(sensor), nullptr);
    auto* prv = dynamic_cast<KsPrvSensorKestroAuto*>(sensor);
    ASSERT_NE(prv, nullptr);
    // In a Hadrel record section 0x1781 feeds result traces 2 and 0x178F feeds 3, the latter
    // signed; the raw index 0 receives nothing.
    ExpectTrace(prv->GetResultTraces(2), 2);
    ExpectTrace(prv->GetResultTraces(3), 5);
    EXPECT_TRUE(prv->GetResultTraces(3)->IsSigned());
    EXPECT_EQ(prv->GetResultTraces(0)->GetBuffer(1)->mTraceCount, 0u);
}

TEST(KsPrvKestroAutoRecordTest, VerotRecordReplaysRawTraces)
{
    KestroTest::TempDir dir;
    const std::string path = dir.File("verot.txl").string();
    // A Verot record carries only the raw section 0x1780, which feeds result traces 0 while index
    // 1 stays empty.
    TxlBytes::WriteBytes(path, Record(0x9C01ABCC, {{0x1780, 3}}));
    KsPrvTxlRecordReader reader(path);
    KestroDevice::KsSensor* sensor = reader.CreateSensor();
    ASSERT_NE(dynamic_cast<KestroDevice::KsSensorVerot*>(sensor), nullptr);
    auto* prv = dynamic_cast<KsPrvSensorKestroAuto*>(sensor);
    ASSERT_NE(prv, nullptr);
    ExpectTrace(prv->GetResultTraces(0), 3);
    EXPECT_EQ(prv->GetResultTraces(1)->GetBuffer(1)->mTraceCount, 0u);
}

} // namespace

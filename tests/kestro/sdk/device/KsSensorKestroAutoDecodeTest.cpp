/*
 * These tests check how KsSensorKestroAuto, through a KsSensorVerot subclass, decodes data-server
 * answers into echo frames and states. DecodingVerot puts a byte pipe in place of the data
 * connection: each Feed starts a request, queues the answer bytes, reads them and calls
 * ProcessDataAnswer. A counter object counts NEW_DATA signals from echoes and states separately.
 * Echo answers fill side 0 by timestamp and are published to side 1. The tests check which answers
 * publish, which are ignored, and which are refused whole with their message, leaving both sides
 * as they were.
 */
#include "device/KsSensorKestroAuto.h"

#include "BytePipe.h"
#include "PipeProtocol.h"
#include "TavrixMessage.h"
#include "connection/TxComException.h"
#include "core/KsIntegerProperty.h"
#include "core/KsObject.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "core/KsResultStates.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensorVerot.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using KestroCore::KsObject;
using KestroCore::KsPropertyIds;
using KestroDevice::KsSensorKestroAuto;
using KestroDevice::KsSensorVerot;
using KestroTest::BytePipe;
using KestroTest::PipeProtocol;
using KestroTest::TavrixMessage;

namespace {

// Data of elements that carry no value.
const uint8_t kNone[8] = {};

// A Verot without configuration connection whose data-server connection is
// a byte pipe: each answer is queued, read and decoded.
class DecodingVerot : public KsSensorVerot
{
public:
    // KsSensorKestroAuto is a virtual base, so this class constructs it directly.
    explicit DecodingVerot(uint32_t aRecords)
        : KsSensorKestroAuto(nullptr)
        , KsSensorVerot(nullptr, false)
    {
        auto protocol = std::make_unique<PipeProtocol>(nullptr, &mPipe, PipeProtocol::Mode::Packet);
        protocol->Connect();
        SetDataProtocol(std::move(protocol), true);
        KestroCore::KsPropertiesContainer& c = *GetProperties();
        // Geometry of 4 columns by 1 row with a distance scale of 65536, so a raw distance of
        // 65536 is one unit.
        c.GetIntegerProperty(KsPropertyIds::ID_HORIZONTAL_SEGMENTS)->ForceValueLocked(0, 4);
        c.GetIntegerProperty(KsPropertyIds::ID_VERTICAL_SEGMENTS)->ForceValueLocked(0, 1);
        c.GetIntegerProperty(KsPropertyIds::ID_DISTANCE_SCALE)->ForceValueLocked(0, 65536);
        // aRecords = 0 skips Init, which leaves no echo records;
        // EchoesBeforeTheConstantsHaveNoRecords relies on this.
        if (aRecords > 0) {
            // The third argument is the record count the error messages quote: "8 echo records"
            // when aRecords is 8.
            GetResultEchoes()->Init(65536, 256, aRecords);
            GetResultEchoes()->SetHChannelCount(4);
            GetResultEchoes()->SetVChannelCount(1);
            GetResultEchoes()->Swap();
        }
        // The counter hears NEW_DATA from both results; the destructor disconnects both before
        // dropping the protocol.
        GetResultEchoes()->ConnectSignal(&mCounter, KsObject::NEW_DATA);
        GetResultStates()->ConnectSignal(&mCounter, KsObject::NEW_DATA);
    }
    ~DecodingVerot() override
    {
        GetResultEchoes()->DisconnectSignal(&mCounter, KsObject::NEW_DATA);
        GetResultStates()->DisconnectSignal(&mCounter, KsObject::NEW_DATA);
        SetDataProtocol(nullptr, true);
    }

    using KsSensorKestroAuto::SetAnswerComplete;

    // Reads one answer to aCode and decodes it.
    bool Feed(uint16_t aCode, const std::vector<uint8_t>& aAnswer)
    {
        // The request has to be started before its answer is queued and read, matching a real
        // exchange.
        GetDataProtocol()->StartRequest(aCode);
        mPipe.Queue(aAnswer);
        GetDataProtocol()->ReadAnswer();
        // The returned bool is what the tests compare with each step's mResult: true when the
        // answer published or extended a frame, or published a state.
        return ProcessDataAnswer(aCode);
    }

    struct Counter : KsObject
    {
        void Callback(KsObject* aSender, SIGNALS aSignal, void*) override
        {
            // Signals from a KsResultStates count as states; any other sender counts as echoes.
            if (aSignal == NEW_DATA) {
                (dynamic_cast<KestroConnection::KsResultStates*>(aSender) != nullptr ? mStates : mEchoes)++;
            }
        }
        int mEchoes = 0;
        int mStates = 0;
    } mCounter;

private:
    BytePipe mPipe;
};

// Builds one answer to code 0x20. It holds timestamp 0x1050, range 0x2501 as first record and
// count, channels 0x2700 numbered from aFirst, distances 0x2703, and the last flag 0x0004 as 1 or
// 0.
std::vector<uint8_t> Echoes(uint32_t aTimestamp, uint32_t aFirst, const std::vector<int32_t>& aDistances, bool aLast)
{
    std::vector<uint16_t> channels;
    for (size_t i = 0; i < aDistances.size(); ++i) {
        channels.push_back(static_cast<uint16_t>(aFirst + i));
    }
    return TavrixMessage::Answer(0x20, 0, false)
        .Values<uint32_t>(0x1050, {aTimestamp})
        .Values<uint32_t>(0x2501, {aFirst, static_cast<uint32_t>(aDistances.size())})
        .Values<uint16_t>(0x2700, channels)
        .Values<int32_t>(0x2703, aDistances)
        .Values<uint8_t>(0x0004, {static_cast<uint8_t>(aLast ? 1 : 0)})
        .Bytes();
}

// Distances of the first Count() records of one side. Side 1 holds the published frame, side 0 the
// frame being received.
std::vector<int32_t> Distances(KsSensorKestroAuto& aSensor, int aSide)
{
    std::vector<int32_t> distances;
    KestroConnection::EchoBuffer& echoes = aSensor.GetResultEchoes()->GetEchoes(aSide);
    for (uint32_t i = 0; i < echoes.Count(); ++i) {
        distances.push_back(echoes.At(i).mDistance);
    }
    return distances;
}

// One fed answer with the return value and the answer-complete state it must produce.
struct Step
{
    std::vector<uint8_t> mAnswer;
    bool mResult;
    bool mComplete;
};

TEST(KsSensorKestroAutoDecodeTest, EchoAnswersMakeFramesByTimestamp)
{
    struct Row
    {
        const char* mName;
        std::vector<Step> mSteps;
        int mPublished;
        uint32_t mGetTimestamp;
        std::vector<int32_t> mGetDistances;
        uint32_t mSetTimestamp;
        std::vector<int32_t> mSetDistances;
    };
    // Traces: an older timestamp (150 after 200) is ignored, though its last flag still ends the
    // answer. 100 after 100000 is more than 0x7FFF back, so frame 100000 is dropped unpublished.
    // Frame 200 arriving publishes frame 100 whose last answer was lost. In the last row only the
    // first timestamp, two range values and one flag are read, and the int16 -5 is stored as
    // 0xFFFB = 65531.
    const Row rows[] = {
        {"a frame in two answers",
         {{Echoes(100, 0, {10, 11, 12}, false), true, false}, {Echoes(100, 3, {13, 14}, true), true, true}},
         1, 100, {10, 11, 12, 13, 14}, 0, {}},
        {"an older timestamp is ignored, its last flag still ends the answer",
         {{Echoes(100, 0, {1, 2}, true), true, true},
          {Echoes(200, 0, {5}, false), true, false},
          {Echoes(150, 0, {9}, true), false, true}},
         1, 100, {1, 2}, 200, {5}},
        {"a count more than 0x7FFF back starts a frame without publishing the old one",
         {{Echoes(100000, 0, {1, 2}, false), true, false}, {Echoes(100, 0, {7}, true), true, true}},
         1, 100, {7}, 0, {}},
        {"a lost last answer: the next frame publishes the frame before",
         {{Echoes(100, 0, {1, 2}, false), true, false}, {Echoes(200, 0, {3}, false), true, false}},
         1, 100, {1, 2}, 200, {3}},
        {"a frame already published is ignored",
         {{Echoes(100, 0, {1}, true), true, true}, {Echoes(100, 0, {2}, true), false, true}},
         1, 100, {1}, 0, {}},
        {"code 14: nothing new",
         {{TavrixMessage::Answer(0x20, 14, false).Bytes(), false, true}}, 0, 0, {}, 0, {}},
        {"an answer without element empties the frame",
         {{Echoes(100, 0, {1, 2}, false), true, false}, {TavrixMessage::Answer(0x20, 0, false).Bytes(), false, true}},
         0, 0, {}, 100, {}},
        {"extra values are not read",
         {{TavrixMessage::Answer(0x20, 0, false)
               .Values<uint32_t>(0x1050, {300, 999})
               .Values<uint32_t>(0x2501, {0, 1, 77})
               .Values<int16_t>(0x2703, {-5})
               .Values<uint8_t>(0x0004, {1, 0})
               .Bytes(),
           true, true}},
         1, 300, {-5 & 0xFFFF}, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        DecodingVerot sensor(8);
        for (size_t i = 0; i < row.mSteps.size(); ++i) {
            // Cleared before each answer so IsAnswerComplete reflects that answer alone.
            sensor.SetAnswerComplete(false);
            EXPECT_EQ(sensor.Feed(0x20, row.mSteps[i].mAnswer), row.mSteps[i].mResult) << "answer " << i;
            EXPECT_EQ(sensor.IsAnswerComplete(), row.mSteps[i].mComplete) << "answer " << i;
        }
        EXPECT_EQ(sensor.mCounter.mEchoes, row.mPublished);
        KestroConnection::KsResultEchoes& echoes = *sensor.GetResultEchoes();
        // Side 1 is published, side 0 is still being received.
        EXPECT_EQ(echoes.GetTimestamp(1), row.mGetTimestamp);
        EXPECT_EQ(Distances(sensor, 1), row.mGetDistances);
        EXPECT_EQ(echoes.GetTimestamp(0), row.mSetTimestamp);
        EXPECT_EQ(Distances(sensor, 0), row.mSetDistances);
    }
}

// Codes 9 and 12 are refused with a TxComException carrying the code, while code 14 in the other
// tests just means nothing new.
TEST(KsSensorKestroAutoDecodeTest, RefusedAnswerCodesNameTheirCode)
{
    DecodingVerot sensor(8);
    try {
        sensor.Feed(0x20, TavrixMessage::Answer(0x20, 9, false).Bytes());
        ADD_FAILURE();
    } catch (const KestroException::TxComException& e) {
        // The message names whether echoes or states were being processed.
        EXPECT_EQ(std::string(e.what()), "Error processing echoes - Answer code(9)");
        EXPECT_EQ(e.GetErrorCode(), 9);
    }
    try {
        sensor.Feed(0x02, TavrixMessage::Answer(0x02, 12, false).Bytes());
        ADD_FAILURE();
    } catch (const KestroException::TxComException& e) {
        EXPECT_EQ(std::string(e.what()), "Error processing states - Answer code(12)");
        EXPECT_EQ(e.GetErrorCode(), 12);
    }
}

// The rows run in order on one sensor. A state is published only when its first element is a
// timestamp that is non-zero and differs from the last one published.
TEST(KsSensorKestroAutoDecodeTest, StateAnswersPublishNewTimestampsOnly)
{
    DecodingVerot sensor(8);
    const auto state = [](uint32_t aTimestamp, uint32_t aTemperature) {
        return TavrixMessage::Answer(0x02, 0, false)
            .Values<uint32_t>(0x1050, {aTimestamp})
            .Values<uint32_t>(0x1011, {aTemperature})
            .Bytes();
    };
    struct Row
    {
        const char* mName;
        std::vector<uint8_t> mAnswer;
        bool mResult;
        uint32_t mTimestamp;
    };
    // "timestamp not first" carries 600 but is not published, since 0x1011 precedes 0x1050.
    const Row rows[] = {
        {"new", state(500, 7), true, 500},
        {"the same timestamp again", state(500, 8), false, 500},
        {"timestamp 0", state(0, 8), false, 500},
        {"timestamp not first",
         TavrixMessage::Answer(0x02, 0, false).Values<uint32_t>(0x1011, {1}).Values<uint32_t>(0x1050, {600}).Bytes(),
         false, 500},
        {"no element", TavrixMessage::Answer(0x02, 0, false).Bytes(), false, 500},
        {"code 14", TavrixMessage::Answer(0x02, 14, false).Bytes(), false, 500},
        {"another new one", state(501, 9), true, 501},
    };
    int published = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        sensor.SetAnswerComplete(false);
        EXPECT_EQ(sensor.Feed(0x02, row.mAnswer), row.mResult);
        // Every state answer, published or not, ends the answer.
        EXPECT_TRUE(sensor.IsAnswerComplete());
        published += row.mResult ? 1 : 0;
        EXPECT_EQ(sensor.mCounter.mStates, published);
        EXPECT_EQ(sensor.GetResultStates()->GetTimestamp(), row.mTimestamp);
    }
    // After the whole sequence, property 0x1A03 of the states holds a single value.
    EXPECT_EQ(sensor.GetResultStates()->GetProperties().GetProperty(0x1A03)->Count(), 1u);
}

// Answers that would write outside the echo records or read a value that is
// not there are refused before anything of them is written: the frame being
// received and the published one stay as they were.
TEST(KsSensorKestroAutoDecodeTest, AnswersOutsideTheRecordsAreRefusedWhole)
{
    // Returns the message rather than its bytes so each row can append elements after the
    // timestamp.
    const auto answer = [](uint32_t aTimestamp) {
        TavrixMessage message = TavrixMessage::Answer(0x20, 0, false);
        message.Values<uint32_t>(0x1050, {aTimestamp});
        return message;
    };
    struct Row
    {
        const char* mName;
        std::vector<uint8_t> mAnswer;
        std::string mError;
    };
    // Setup leaves a pending frame 200 of 2 records. The 32-bit end of 0xFFFFFFFF + 2 wraps and is
    // still refused. A count of 7 brings the frame to 2 + 7 = 9 records. 4 values from record 6
    // reach record 9. The new frame 300 would have published frame 200, but it is refused first,
    // so the echo count stays 1.
    const Row rows[] = {
        {"range past the records", Echoes(200, 6, {1, 2, 3}, false),
         "Echo answer element 0x2501: range 6 + 3 beyond the 8 echo records"},
        {"range whose end does not fit 32 bits",
         answer(200).Values<uint32_t>(0x2501, {0xFFFFFFFFu, 2}).Bytes(),
         "Echo answer element 0x2501: range 4294967295 + 2 beyond the 8 echo records"},
        {"echo count above the records", answer(200).Values<uint32_t>(0x2501, {0, 7}).Bytes(),
         "Echo answer element 0x2501: echo count 9 above the 8 echo records"},
        {"per-echo values past the records",
         answer(200).Values<uint32_t>(0x2501, {6, 2}).Values<uint32_t>(0x2702, {1, 2, 3, 4}).Bytes(),
         "Echo answer element 0x2702: 4 values from record 6 beyond the 8 echo records"},
        {"a new frame that does not fit publishes nothing",
         answer(300).Values<uint32_t>(0x2501, {7, 3}).Bytes(),
         "Echo answer element 0x2501: range 7 + 3 beyond the 8 echo records"},
        {"timestamp without value", TavrixMessage::Answer(0x20, 0, false).Element(0x1050, 0, 4, kNone).Bytes(),
         "Echo answer element 0x1050 holds 0 value(s), 1 needed"},
        {"last flag without value", answer(200).Element(0x0004, 0, 1, kNone).Bytes(),
         "Echo answer element 0x0004 holds 0 value(s), 1 needed"},
        {"range with one value", answer(200).Values<uint32_t>(0x2501, {0}).Bytes(),
         "Echo answer element 0x2501 holds 1 value(s), 2 needed"},
        {"0x1092 without value", answer(200).Element(0x1092, 0, 8, kNone).Bytes(),
         "Echo answer element 0x1092 holds 0 value(s), 1 needed"},
        {"0x2721 without value", answer(200).Element(0x2721, 0, 8, kNone).Bytes(),
         "Echo answer element 0x2721 holds 0 value(s), 1 needed"},
        {"0x2722 without value", answer(200).Element(0x2722, 0, 4, kNone).Bytes(),
         "Echo answer element 0x2722 holds 0 value(s), 1 needed"},
        {"0x1092 without its echo-result property", answer(200).Values<uint64_t>(0x1092, {5}).Bytes(),
         "Echo answer element 0x1092 has no echo-result property 0x1A1C"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        DecodingVerot sensor(8);
        // Frame 100 is published and frame 200 has two records pending before each bad answer.
        ASSERT_TRUE(sensor.Feed(0x20, Echoes(100, 0, {1, 2, 3}, true)));
        ASSERT_TRUE(sensor.Feed(0x20, Echoes(200, 0, {4, 5}, false)));
        try {
            sensor.Feed(0x20, row.mAnswer);
            ADD_FAILURE() << "not refused";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), row.mError);
        }
        KestroConnection::KsResultEchoes& echoes = *sensor.GetResultEchoes();
        EXPECT_EQ(sensor.mCounter.mEchoes, 1);
        EXPECT_EQ(echoes.GetTimestamp(1), 100u);
        EXPECT_EQ(Distances(sensor, 1), (std::vector<int32_t>{1, 2, 3}));
        EXPECT_EQ(echoes.GetTimestamp(0), 200u);
        EXPECT_EQ(Distances(sensor, 0), (std::vector<int32_t>{4, 5}));
        // Records beyond the pending two keep their zeroes: nothing of the refused answer was
        // written.
        EXPECT_EQ(echoes.GetEchoes(0).At(2).mDistance, 0);
        EXPECT_EQ(echoes.GetEchoes(0).At(7).mAmplitude, 0u);
    }
}

TEST(KsSensorKestroAutoDecodeTest, EchoesBeforeTheConstantsHaveNoRecords)
{
    // No records at all, so any element that needs a record is refused.
    DecodingVerot sensor(0);
    try {
        sensor.Feed(0x20, Echoes(100, 0, {1}, true));
        ADD_FAILURE() << "not refused";
    } catch (const std::runtime_error& e) {
        // The timestamp is already refused here, before any range is read.
        EXPECT_EQ(std::string(e.what()), "Echo answer element 0x1050: no echo records before the constants are read");
    }
    try {
        sensor.Feed(0x20, TavrixMessage::Answer(0x20, 0, false).Values<uint32_t>(0x2501, {0, 1}).Bytes());
        ADD_FAILURE() << "not refused";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Echo answer element 0x2501: range 0 + 1 beyond the 0 echo records");
    }
    EXPECT_EQ(sensor.mCounter.mEchoes, 0);
    // An empty answer fits.
    EXPECT_FALSE(sensor.Feed(0x20, TavrixMessage::Answer(0x20, 0, false).Bytes()));
}

TEST(KsSensorKestroAutoDecodeTest, StateTimestampWithoutValueIsRefused)
{
    // A timestamp element with no value is refused and publishes no state.
    DecodingVerot sensor(8);
    EXPECT_THROW(sensor.Feed(0x02, TavrixMessage::Answer(0x02, 0, false).Element(0x1050, 0, 4, kNone).Bytes()),
                 std::runtime_error);
    EXPECT_EQ(sensor.mCounter.mStates, 0);
}

TEST(KsSensorKestroAutoDecodeTest, PerEchoFieldsAndEchoResultTimestamp)
{
    DecodingVerot sensor(8);
    // The range starts at record 1, so the two values of each element fill records 1 and 2.
    const std::vector<uint8_t> answer = TavrixMessage::Answer(0x20, 0, false)
                                            .Values<uint32_t>(0x1050, {42})
                                            .Values<uint32_t>(0x2501, {1, 2})
                                            .Values<uint16_t>(0x2700, {3, 1})
                                            .Values<uint32_t>(0x2701, {0x11, 0x22})
                                            .Values<uint32_t>(0x2702, {700, 800})
                                            .Values<int32_t>(0x2703, {65536, 131072})
                                            .Values<uint64_t>(0x2704, {0x1122334455667788ull, 9})
                                            .Values<uint64_t>(0x2721, {1700000000000000ull})
                                            .Values<uint8_t>(0x0004, {1})
                                            .Bytes();
    ASSERT_TRUE(sensor.Feed(0x20, answer));
    KestroConnection::EchoBuffer& frame = sensor.GetResultEchoes()->GetEchoes(1);
    // Count is the number of echoes in the range, 2, not the index of the last record.
    ASSERT_EQ(frame.Count(), 2u);
    EXPECT_EQ(frame.At(1).mChannelIndex, 3);
    EXPECT_EQ(frame.At(2).mFlags, 0x22u);
    EXPECT_EQ(frame.At(1).mAmplitude, 700u);
    EXPECT_EQ(frame.At(2).mDistance, 131072);
    EXPECT_EQ(frame.At(1).mTimestamp, 0x1122334455667788ull);
    // Channel 3 at 65536, one unit at this scale, has coordinates filled by the time the frame is
    // published.
    EXPECT_NE(frame.At(1).mX, 0.0f);
    KestroCore::KsPropertiesContainer* properties = sensor.GetResultEchoes()->GetBuffer()->GetProperties(1);
    // The 0x2721 value appears in echo-result property 0x1A1A of side 1.
    EXPECT_EQ(properties->GetIntegerProperty(0x1A1A)->ValueTLocked<uint64_t>(0), 1700000000000000ull);
}

} // namespace

namespace {

// A frame starts from empty records: what an earlier frame left in the same
// list is gone once the frame is published, also in records of its range
// that none of its values fills.
TEST(KsSensorKestroAutoDecodeTest, NewFramesStartFromEmptyRecords)
{
    DecodingVerot sensor(8);
    // One full frame: eight records with channels 0 to 3 twice, every field set and distances
    // aBase to aBase + 7.
    const auto all = [](uint32_t aTimestamp, int32_t aBase) {
        std::vector<int32_t> distances;
        for (int32_t i = 0; i < 8; ++i) {
            distances.push_back(aBase + i);
        }
        return TavrixMessage::Answer(0x20, 0, false)
            .Values<uint32_t>(0x1050, {aTimestamp})
            .Values<uint32_t>(0x2501, {0, 8})
            .Values<uint16_t>(0x2700, {0, 1, 2, 3, 0, 1, 2, 3})
            .Values<uint32_t>(0x2701, {1, 1, 1, 1, 1, 1, 1, 1})
            .Values<uint32_t>(0x2702, {9, 9, 9, 9, 9, 9, 9, 9})
            .Values<int32_t>(0x2703, distances)
            .Values<uint64_t>(0x2704, {7, 7, 7, 7, 7, 7, 7, 7})
            .Values<uint8_t>(0x0004, {1})
            .Bytes();
    };
    // Both lists filled whole.
    ASSERT_TRUE(sensor.Feed(0x20, all(100, 1000)));
    // After two full frames, both sides hold eight filled records, the stale data the next frame
    // must not keep.
    ASSERT_TRUE(sensor.Feed(0x20, all(200, 2000)));
    // Five counted records, values for two of them, in two answers.
    ASSERT_TRUE(sensor.Feed(0x20, TavrixMessage::Answer(0x20, 0, false)
                                      .Values<uint32_t>(0x1050, {300})
                                      .Values<uint32_t>(0x2501, {0, 3})
                                      .Values<int32_t>(0x2703, {5})
                                      .Bytes()));
    // Ranges {0, 3} and {3, 2} count 5 records; only record 0 gets a distance and record 3 an
    // amplitude.
    ASSERT_TRUE(sensor.Feed(0x20, TavrixMessage::Answer(0x20, 0, false)
                                      .Values<uint32_t>(0x1050, {300})
                                      .Values<uint32_t>(0x2501, {3, 2})
                                      .Values<uint32_t>(0x2702, {6})
                                      .Values<uint8_t>(0x0004, {1})
                                      .Bytes()));
    KestroConnection::KsResultEchoes& echoes = *sensor.GetResultEchoes();
    ASSERT_EQ(echoes.GetTimestamp(1), 300u);
    const KestroConnection::EchoBuffer& frame = echoes.GetEchoes(1);
    // 3 + 2 echoes from the two ranges.
    ASSERT_EQ(frame.Count(), 5u);
    for (uint32_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const KestroConnection::KsEcho& record = frame.At(i);
        // Every other field of every record is 0, including records 5 to 7 outside the range.
        EXPECT_EQ(record.mDistance, i == 0 ? 5 : 0);
        EXPECT_EQ(record.mAmplitude, i == 3 ? 6u : 0u);
        EXPECT_EQ(record.mFlags, 0u);
        EXPECT_EQ(record.mTimestamp, 0u);
        EXPECT_EQ(record.mChannelIndex, 0);
    }
}

} // namespace

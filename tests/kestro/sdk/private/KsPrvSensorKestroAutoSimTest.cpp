/*
 * End-to-end tests of the KestroAuto private sensor twins (Verot, WyssaDiscrete and Hadrel)
 * against a simulated sensor reached through KestroAutoPeer, over both TCP and UDP data servers.
 * Connected builds the sensor the factory picks for the simulator's device type, connects it and
 * reads its constants. Recorded and ElementOf look up the requests the simulator logged, so tests
 * can check the bytes sent as well as the sensor's state. The cases cover trace publication and
 * trace faults, memory access and its header, the ready flag around Intel HEX dumps, calibration
 * exchanges, concurrent service exchanges and reads, constants and the factory.
 */
#include "private/KsPrvSensorKestroAuto.h"

#include "KestroAutoPeer.h"
#include "connection/KsProtocolTavrix.h"
#include "connection/TxComException.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsObject.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsSensor.h"
#include "device/KsSensorHadrel.h"
#include "device/KsSensorVerot.h"
#include "device/KsSensorWyssaDiscrete.h"
#include "private/KsMemoryAccessHeader.h"
#include "private/KsPrvDeviceFactory.h"
#include "private/KsPrvSensorHadrel.h"
#include "private/KsPrvSensorVerot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using KestroConnection::TraceList;
using KestroCore::KsObject;
using KestroCore::KsProperty;
using KestroDevice::KsPrvSensor;
using KestroDevice::KsPrvSensorHadrel;
using KestroDevice::KsPrvSensorKestroAuto;
using KestroDevice::KsSensor;
using KestroDevice::KsSensorKestroAuto;
using KestroException::TxComException;
using KestroSim::SimKestroAutoSensor;
using KestroTest::KestroAutoPeer;
using Model = SimKestroAutoSensor::Model;

namespace {

// Counts NEW_DATA signals without registering itself, so callers must connect and disconnect it
// and keep it at one address in between.
struct NewData : KsObject
{
    void Callback(KsObject*, SIGNALS aSignal, void*) override
    {
        if (aSignal == NEW_DATA) {
            ++mCount;
        }
    }
    int mCount = 0;
};

// The model's device type, used here only to label traces: 17 for Verot, 15 for WyssaDiscrete, 18
// otherwise. These are the same numbers FactoryBuildsTheTwins maps to each model.
uint16_t TypeOf(Model aModel)
{
    return aModel == Model::Verot ? 17 : aModel == Model::WyssaDiscrete ? 15 : 18;
}

// The caller owns the returned sensor. Constants are read before it is returned, so every test
// starts from a sensor whose constants are loaded.
std::unique_ptr<KsSensor> Connected(KestroAutoPeer& aPeer)
{
    std::unique_ptr<KsSensor> sensor(
        KestroDevice::KsPrvDeviceFactory::CreateSensorForConnection(aPeer.Sim().GetDeviceType(), aPeer.Connection()));
    sensor->Connect();
    sensor->GetConstants();
    return sensor;
}

// Copies the matching requests in the order the simulator recorded them, so the result does not
// change as later requests arrive.
std::vector<SimKestroAutoSensor::RecordedRequest> Recorded(KestroAutoPeer& aPeer, uint16_t aCode)
{
    std::vector<SimKestroAutoSensor::RecordedRequest> found;
    for (const auto& request : aPeer.Sim().GetRecordedRequests()) {
        if (request.mCode == aCode) {
            found.push_back(request);
        }
    }
    return found;
}

// Returns the payload of the first element with id aId, or null when there is none. The pointer is
// valid only while aRequest lives.
const std::vector<uint8_t>* ElementOf(const SimKestroAutoSensor::RecordedRequest& aRequest, uint16_t aId)
{
    for (const auto& element : aRequest.mElements) {
        if (element.first == aId) {
            return &element.second;
        }
    }
    return nullptr;
}

// Each twin from the factory over its personality, in both data-server
// modes: constants, every trace kind of the model published, memory written
// and read back, a calibration write.
TEST(KsPrvSensorKestroAutoSimTest, TwinsRunEndToEnd)
{
    for (const Model model : {Model::Verot, Model::WyssaDiscrete, Model::Hadrel}) {
        for (const bool tcp : {true, false}) {
            SCOPED_TRACE(std::to_string(TypeOf(model)) + (tcp ? " TCP" : " UDP"));
            KestroAutoPeer peer(model, tcp);
            // Short traces keep a frame's UDP pushes within the receive buffer.
            peer.SetValues(0x1037, {16});
            std::unique_ptr<KsSensor> sensor = Connected(peer);
            auto* prv = dynamic_cast<KsPrvSensorKestroAuto*>(sensor.get());
            ASSERT_NE(prv, nullptr);
            const bool hadrel = model == Model::Hadrel;
            // The Hadrel publishes four trace kinds and the other models two. Only the Hadrel mask
            // adds 0x60 and expects the peer's value 0x106E to be 0x18C.
            const std::vector<int> types = hadrel ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0, 1};
            // Sized once and never resized, because each element's address stays registered with a
            // trace result until the disconnect loop below.
            std::vector<NewData> counters(types.size());
            for (size_t i = 0; i < types.size(); ++i) {
                prv->GetResultTraces(types[i])->ConnectSignal(&counters[i], KsObject::NEW_DATA);
            }
            const uint32_t mask = 8 | 16 | (hadrel ? 0x60 : 0);
            sensor->SetDataMask(mask);
            EXPECT_EQ(peer.Value(0x106E), hadrel ? 0x18C : 0x0C);
            // Two frames: the first RTP stream of a connection may begin within a
            // message, the second frame is whole in every mode.
            for (int frame = 1; frame <= 2; ++frame) {
                peer.Sim().AdvanceFrame();
                // Up to 64 reads per frame, stopping once every counter has reached the frame
                // number. A frame that never completes leaves a count short and fails the check on
                // mCount.
                for (int read = 0; read < 64; ++read) {
                    bool all = true;
                    for (const NewData& counter : counters) {
                        all = all && counter.mCount >= frame;
                    }
                    if (all) {
                        break;
                    }
                    sensor->GetData();
                }
            }
            const uint32_t traces = peer.Sim().GetTraceCount();
            const uint32_t length = peer.Sim().GetTraceLength();
            const bool signedTraces = peer.Sim().HasSignedTraces();
            for (size_t i = 0; i < types.size(); ++i) {
                SCOPED_TRACE("type " + std::to_string(types[i]));
                EXPECT_EQ(counters[i].mCount, 2);
                KestroConnection::KsPrvResultTraces& result = *prv->GetResultTraces(types[i]);
                // The read lock keeps buffer 1 from changing while its traces are checked.
                auto lock = result.GetResultBuffer()->GetReadLock(false);
                const TraceList& list = *result.GetBuffer(1);
                ASSERT_EQ(list.mTraceCount, traces);
                ASSERT_EQ(list.mTraceLength, length);
                EXPECT_EQ(result.GetTimestamp(1), peer.Sim().GetFrameTimestamp());
                // Checks the first, middle and last trace on their last sample; with 16 traces
                // these are indices 0, 8 and 15.
                for (uint32_t t : {0u, traces / 2, traces - 1}) {
                    EXPECT_TRUE(list.mTraces[t].mReceived);
                    EXPECT_EQ(list.mTraces[t].mSamples[length - 1],
                              SimKestroAutoSensor::TraceSample(signedTraces, t, length - 1));
                }
                EXPECT_EQ(result.IsSigned(), signedTraces);
            }
            // Disconnected before the counters vector goes out of scope.
            for (size_t i = 0; i < types.size(); ++i) {
                prv->GetResultTraces(types[i])->DisconnectSignal(&counters[i], KsObject::NEW_DATA);
            }

            const std::vector<uint8_t> image = {1, 2, 3, 4, 5, 6, 7, 8, 9};
            // A 9-byte image is written to memory type 3 at 0x2000. The simulator's memory and a
            // read back must both match it.
            prv->WriteMemory(3, 0x2000, static_cast<uint32_t>(image.size()), image.data(), 0, 0);
            EXPECT_EQ(peer.Sim().GetMemory(3, 0x2000, image.size()), image);
            std::vector<uint8_t> back(image.size());
            prv->ReadMemory(3, 0x2000, static_cast<uint32_t>(back.size()), back.data(), 0, 0);
            EXPECT_EQ(back, image);

            // GetCalib first, so SetCalib writes values just read. Exactly one 0x7003 request
            // results, and the ready flag is set again afterwards.
            sensor->GetCalib();
            prv->SetCalib();
            EXPECT_EQ(Recorded(peer, 0x7003).size(), 1u);
            EXPECT_TRUE(prv->IsReady());
            sensor->Disconnect();
        }
    }
}

// The simulator's trace faults, over both data servers: what GetData makes
// of a spoiled set (a set is two answers of 8 traces), and that a later set
// is whole again.
TEST(KsPrvSensorKestroAutoSimTest, TraceFaultsOverBothDataServers)
{
    using Fault = SimKestroAutoSensor::TraceFault;
    using Kind = Fault::Kind;
    struct Mode
    {
        bool mError;
        // For example, 8 means only the first answer's traces were published.
        uint32_t mPublished; // traces of the set published, 0: none
    };
    struct Row
    {
        const char* mName;
        Fault mFault;
        Mode mTcp;
        Mode mUdp;
        // How many UDP reads the faulted frame gets; TCP always makes a single read.
        int mUdpAnswers;
        // This text must start the captured stderr. An empty prefix matches any output, since
        // rfind of an empty string at 0 returns 0.
        const char* mWarning;
    };
    const Row rows[] = {
        {"changed timestamp", {Kind::ChangedTimestamp, 0}, {false, 16}, {false, 16}, 2,
         "Warning: timestamp changed"},
        {"earlier timestamp", {Kind::EarlierTimestamp, 0}, {false, 16}, {false, 0}, 2, "Warning: "},
        {"lost first answer", {Kind::LoseAnswer, 0}, {false, 8}, {false, 8}, 1, ""},
        {"more traces than slots", {Kind::TooManyTraces, 0}, {true, 0}, {true, 0}, 3, ""},
        // Over UDP the answer after the refused one starts a set of its own.
        {"range beyond the slots", {Kind::RangeBeyondSlots, 0}, {true, 0}, {true, 8}, 2, ""},
        {"element shorter than its range", {Kind::ShortElement, 0}, {true, 0}, {true, 8}, 2, ""},
        {"answer code 14", {Kind::AnswerCode, 14}, {false, 0}, {false, 0}, 1, ""},
        {"another answer code", {Kind::AnswerCode, 9}, {true, 0}, {true, 0}, 1, ""},
    };
    for (const bool tcp : {true, false}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.mName) + (tcp ? " TCP" : " UDP"));
            KestroAutoPeer peer(Model::Verot, tcp, [](SimKestroAutoSensor::Settings& aSettings) {
                // Eight traces per answer, so a whole set of 16 traces takes two answers.
                aSettings.mTracesPerAnswer = 8;
            });
            std::unique_ptr<KsSensor> sensor = Connected(peer);
            auto* prv = dynamic_cast<KsPrvSensorKestroAuto*>(sensor.get());
            ASSERT_NE(prv, nullptr);
            KestroConnection::KsPrvResultTraces& raw = *prv->GetResultTraces(0);
            const auto publishedTraces = [&raw] {
                auto lock = raw.GetResultBuffer()->GetReadLock(false);
                return raw.GetBuffer(1)->mTraceCount;
            };
            NewData published;
            raw.ConnectSignal(&published, KsObject::NEW_DATA);
            sensor->SetDataMask(8);
            peer.Sim().ScriptTraceFaults({row.mFault});
            peer.Sim().AdvanceFrame();
            // Stderr is captured only around the reads of the faulted frame, so the warning check
            // sees just their output.
            testing::internal::CaptureStderr();
            bool failed = false;
            // A TCP read asks for the set and reads it; a UDP read takes one
            // answer.
            for (int read = 0; read < (tcp ? 1 : row.mUdpAnswers); ++read) {
                try {
                    sensor->GetData();
                } catch (const std::exception&) {
                    failed = true;
                }
            }
            const std::string warnings = testing::internal::GetCapturedStderr();
            const Mode& expected = tcp ? row.mTcp : row.mUdp;
            EXPECT_EQ(failed, expected.mError);
            // The faulted frame may publish at most once. When it does, mPublished gives the trace
            // count.
            EXPECT_EQ(published.mCount, expected.mPublished > 0 ? 1 : 0);
            EXPECT_EQ(warnings.rfind(row.mWarning, 0), 0u) << warnings;
            if (expected.mPublished > 0) {
                EXPECT_EQ(publishedTraces(), expected.mPublished);
            }

            // A later set arrives whole: over TCP once the answers that a
            // refusal left waiting are read; over UDP, after a skipped answer,
            // the set that follows is taken for the continuation of the
            // incomplete one and refused as an overflow, so the one after.
            bool whole = false;
            for (int frame = 0; frame < 2 && !whole; ++frame) {
                peer.Sim().AdvanceFrame();
                for (int read = 0; read < (tcp ? 3 : 2) && !whole; ++read) {
                    const int before = published.mCount;
                    try {
                        sensor->GetData();
                    } catch (const TxComException& error) {
                        // While recovering, only the overflow refusal is accepted. Any other
                        // message fails the check, and any other exception type escapes the test.
                        EXPECT_STREQ(error.what(), "Error processing traces - Buffer Overflow");
                    }
                    // Whole means this read produced a new publication holding all 16 traces.
                    whole = published.mCount > before && publishedTraces() == 16;
                }
            }
            EXPECT_EQ(publishedTraces(), 16u);
            raw.DisconnectSignal(&published, KsObject::NEW_DATA);
        }
    }
}

// Memory requests, their refusals and the ready flag.
TEST(KsPrvSensorKestroAutoSimTest, MemoryAccess)
{
    KestroAutoPeer peer;
    std::unique_ptr<KsSensor> sensor = Connected(peer);
    auto* prv = dynamic_cast<KsPrvSensorKestroAuto*>(sensor.get());
    ASSERT_NE(prv, nullptr);

    // The golden memory access header.
    uint8_t buffer[16] = {};
    peer.Sim().SetMemory(3, 0x1000, {0xA1, 0xA2, 0xA3, 0xA4});
    prv->ReadMemory(3, 0x1000, 4, buffer, 0, 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4}));
    const auto reads = Recorded(peer, 0x700E);
    ASSERT_EQ(reads.size(), 1u);
    const std::vector<uint8_t>* header = ElementOf(reads[0], 0x1035);
    ASSERT_NE(header, nullptr);
    // The 16-byte header, traced through both requests. It holds an 8-byte little-endian address,
    // a 4-byte size, one byte of memory type, one byte of end flag and a 2-byte segment. Here that
    // is 0x1000, 4, type 3, flag 0, segment 0.
    EXPECT_EQ(*header, (std::vector<uint8_t>{0x00, 0x10, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0x03, 0x00, 0x00, 0x00}));
    prv->WriteMemory(2, 0x0102030405060708ULL, 2, buffer, 0x0A0B, 3);
    const auto writes = Recorded(peer, 0x700F);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(*ElementOf(writes[0], 0x1035),
              (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1, 2, 0, 0, 0, 2, 3, 0x0B, 0x0A}));
    // The data element carries exactly the requested two bytes, the first two that the read above
    // filled in.
    EXPECT_EQ(*ElementOf(writes[0], 0x0003), (std::vector<uint8_t>{0xA1, 0xA2}));

    struct Row
    {
        const char* mName;
        uint16_t mAnswerCode;
        SimKestroAutoSensor::MemoryData mData;
        bool mWrite;
        std::string mText;
        int mErrorCode;
    };
    // 28686 and 28687 are 0x700E and 0x700F, the read and write request codes, written in decimal.
    // In these rows error code 1 marks a read and 2 a write.
    const Row rows[] = {
        {"refused read", 5, SimKestroAutoSensor::MemoryData::Whole, false,
         "Read memory error, request code: 28686 wrong answer code: 5", 1},
        {"refused write", 6, SimKestroAutoSensor::MemoryData::Whole, true,
         "Write memory error, request code: 28687 wrong answer code: 6", 2},
        {"short data element", 0, SimKestroAutoSensor::MemoryData::Short, false,
         "Read memory error, request code: 28686 received 2 bytes of 4 asked", 1},
        {"no data element", 0, SimKestroAutoSensor::MemoryData::Missing, false,
         "Read memory error, request code: 28686 received 0 bytes of 4 asked", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        // Both scripts are reset after the loop, so the sized read below gets whole answers.
        peer.Sim().ScriptMemoryAnswerCode(row.mAnswerCode);
        peer.Sim().ScriptMemoryData(row.mData);
        uint8_t target[4] = {0x55, 0x55, 0x55, 0x55};
        try {
            if (row.mWrite) {
                prv->WriteMemory(3, 0x1000, 4, target, 0, 0);
            } else {
                prv->ReadMemory(3, 0x1000, 4, target, 0, 0);
            }
            ADD_FAILURE() << "no error";
        } catch (const TxComException& error) {
            EXPECT_EQ(std::string(error.what()), row.mText);
            EXPECT_EQ(error.GetErrorCode(), row.mErrorCode);
        }
        // Nothing copied.
        EXPECT_EQ(std::vector<uint8_t>(target, target + 4), (std::vector<uint8_t>{0x55, 0x55, 0x55, 0x55}));
        // A refused or short answer still leaves the ready flag set.
        EXPECT_TRUE(prv->IsReady());
    }
    peer.Sim().ScriptMemoryAnswerCode(0);
    peer.Sim().ScriptMemoryData(SimKestroAutoSensor::MemoryData::Whole);

    // The sized read.
    const size_t before = Recorded(peer, 0x700E).size();
    uint32_t unit = 77;
    uint32_t count = 77;
    // A null buffer is refused with invalid_argument before any request goes out, as the unchanged
    // count of 0x700E requests shows.
    EXPECT_THROW(prv->ReadMemory(0, nullptr, 4, 0x1000, &unit, &count), std::invalid_argument);
    EXPECT_EQ(Recorded(peer, 0x700E).size(), before);
    uint8_t sized[8] = {};
    // The first argument travels as the header's segment (7 here) with memory type 3. Unit times
    // count gives the 4 bytes read.
    prv->ReadMemory(7, sized, 4, 0x1000, &unit, &count);
    EXPECT_EQ(unit * count, 4u);
    EXPECT_EQ(sized[0], 0xA1);
    const auto sizedRead = Recorded(peer, 0x700E).back();
    const auto decoded = KestroDevice::KsMemoryAccessHeader::Decode(ElementOf(sizedRead, 0x1035)->data(), 16);
    EXPECT_EQ(decoded.mMemoryType, 3);
    EXPECT_EQ(decoded.mSegment, 7);
    EXPECT_EQ(decoded.mSize, 4u);
}

// Stops an Intel HEX image at its second write and watches the ready flag.
class FailingWriteVerot : public KestroDevice::KsPrvSensorVerot
{
public:
    // KsSensorKestroAuto is initialised here as well as through KsPrvSensorVerot. The language
    // allows that only for a virtual base, which the most-derived class constructs.
    explicit FailingWriteVerot(KestroConnection::KsConnection* aConnection)
        : KsSensorKestroAuto(aConnection)
        , KsPrvSensorVerot(aConnection, false)
    {
    }
    // Records the ready flag before and after each real write, and throws once the second write
    // has finished, so a dump stops partway.
    void WriteMemory(uint8_t aType, uint64_t aAddress, uint32_t aSize, const uint8_t* aData, uint16_t aSegment,
                     uint8_t aEndFlag) override
    {
        mReadyDuringWrites.push_back(IsReady());
        KsPrvSensorVerot::WriteMemory(aType, aAddress, aSize, aData, aSegment, aEndFlag);
        mReadyDuringWrites.push_back(IsReady());
        if (++mWrites == 2) {
            throw std::runtime_error("stopped");
        }
    }
    std::vector<bool> mReadyDuringWrites;
    // Counts completed writes; the test sets it to a negative value to disable the throw.
    int mWrites = 0;
};

TEST(KsPrvSensorKestroAutoSimTest, IntelHexKeepsTheReadyFlagCleared)
{
    KestroAutoPeer peer;
    FailingWriteVerot sensor(peer.Connection());
    sensor.Connect();
    // Three 4-byte data records at addresses 0, 4 and 8, then the end record. The throw comes
    // after the second data record.
    const std::string image = ":0400000001020304F2\n:04000400A1A2A3A46E\n:04000800B1B2B3B42A\n:00000001FF\n";
    std::istringstream stream(image);
    EXPECT_THROW(sensor.DumpIntelHexStream(stream, nullptr, false, false), std::runtime_error);
    // Ready was false before and after each of the two writes. It is set again once the exception
    // has left the dump.
    EXPECT_EQ(sensor.mReadyDuringWrites, (std::vector<bool>{false, false, false, false}));
    EXPECT_TRUE(sensor.IsReady());

    // A whole image, then its verification against the sensor's memory.
    sensor.mWrites = -100;
    std::istringstream write(image);
    sensor.DumpIntelHexStream(write, nullptr, false, false);
    EXPECT_EQ(peer.Sim().GetMemory(3, 0, 12),
              (std::vector<uint8_t>{1, 2, 3, 4, 0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 0xB3, 0xB4}));
    std::istringstream verify(image);
    sensor.DumpIntelHexStream(verify, nullptr, true, false);
    // Byte 9, written as 0xB2 by the third record, is zeroed so that verify mode finds a mismatch
    // and throws.
    peer.Sim().SetMemory(3, 9, {0});
    std::istringstream mismatch(image);
    EXPECT_THROW(sensor.DumpIntelHexStream(mismatch, nullptr, true, false), std::exception);
    EXPECT_TRUE(sensor.IsReady());
    sensor.Disconnect();
}

TEST(KsPrvSensorKestroAutoSimTest, CalibrationAndServiceCommands)
{
    KestroAutoPeer peer;
    std::unique_ptr<KsSensor> sensor = Connected(peer);
    auto* prv = dynamic_cast<KsPrvSensorKestroAuto*>(sensor.get());
    ASSERT_NE(prv, nullptr);
    sensor->GetCalib();
    {
        auto* delays = sensor->GetProperties()->GetFloatProperty(0x132);
        auto lock = delays->Lock();
        // The limits are widened so the shifted value cannot be refused as out of range.
        delays->SetLimits(-1.0e6f, 1.0e6f);
        delays->SetValue(0, delays->Value(0) + 0.5f);
    }
    prv->SetCalib();
    // A successful SetCalib clears the property's modified flag.
    EXPECT_FALSE(sensor->GetProperties()->GetFloatProperty(0x132)->IsModifiedLocked());
    prv->WriteCalib();
    prv->RestoreCalib();
    prv->SetConstants();
    prv->SendCommand7010();
    // Each of the five calls above sent its own request code exactly once.
    for (const uint16_t code : {0x7003, 0x7004, 0x7005, 0x7001, 0x7010}) {
        EXPECT_EQ(Recorded(peer, code).size(), 1u) << code;
    }
    ASSERT_NE(ElementOf(Recorded(peer, 0x7003)[0], 0x1FB), nullptr);

    // The calibration write reads its answer again after a refusal, up to
    // five times (the answers wait in the socket: no time-out runs).
    peer.Sim().ScriptAnswerCode(0x7004, 3, 5, true);
    prv->WriteCalib();
    // With six refusals the write gives up. It throws error code 0, with the request code 0x7004
    // in decimal, 28676, in its text.
    peer.Sim().ScriptAnswerCode(0x7004, 3, 6, false);
    try {
        prv->WriteCalib();
        ADD_FAILURE() << "no error";
    } catch (const TxComException& error) {
        EXPECT_EQ(error.GetErrorCode(), 0);
        EXPECT_NE(std::string(error.what()).find("28676"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(prv->IsReady());
    // A refused restore is not read again.
    peer.Sim().ScriptAnswerCode(0x7005, 9);
    EXPECT_THROW(prv->RestoreCalib(), TxComException);
    peer.Sim().ScriptAnswerCode(0x7005, 0);
    prv->RestoreCalib();

    // Sent as request 0x0003 with element 0x2501 holding two little-endian uint32s, 5 then 7.
    // Property 0x9B is left unmodified afterwards.
    prv->SetDataRange(5, 7);
    auto* range = sensor->GetProperties()->GetIntegerProperty(0x9B);
    EXPECT_FALSE(range->IsModifiedLocked());
    const auto writes = Recorded(peer, 0x0003);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(*ElementOf(writes[0], 0x2501), (std::vector<uint8_t>{5, 0, 0, 0, 7, 0, 0, 0}));
}

// Raw storage bytes of float property 0x12A, the public-order copy of the timebase delays.
std::vector<uint8_t> StoredDelays(KsSensor& aSensor)
{
    return aSensor.GetProperties()->GetFloatProperty(0x12A)->GetStorage();
}

// The Hadrel sends its timebase delays in the sensor's order and keeps them
// in public order.
TEST(KsPrvSensorKestroAutoSimTest, HadrelCalibrationWriteInSensorOrder)
{
    KestroAutoPeer peer(Model::Hadrel);
    std::vector<uint8_t> sensorOrder;
    // The sensor-order bytes are read from the peer's own property with device id 0x1FA before the
    // sensor connects.
    peer.Ethernet().WithProperties([&](KestroCore::KsPropertiesContainer& aProperties) {
        sensorOrder = aProperties.FindPropertyByDeviceId(0x1FA)->GetStorage();
    });
    std::unique_ptr<KsSensor> sensor = Connected(peer);
    auto* prv = dynamic_cast<KsPrvSensorHadrel*>(sensor.get());
    ASSERT_NE(prv, nullptr);
    sensor->GetCalib();
    const std::vector<uint8_t> publicOrder = StoredDelays(*sensor);
    // The orders must differ, or the checks below could not tell which one was sent.
    ASSERT_NE(publicOrder, sensorOrder);

    prv->SetCalib();
    prv->SetCalib();
    const auto sets = Recorded(peer, 0x7003);
    ASSERT_EQ(sets.size(), 2u);
    ASSERT_NE(ElementOf(sets[0], 0x1FA), nullptr);
    EXPECT_EQ(*ElementOf(sets[0], 0x1FA), sensorOrder);
    // A second write without a read in between sends the same bytes.
    ASSERT_NE(ElementOf(sets[1], 0x1FA), nullptr);
    EXPECT_EQ(*ElementOf(sets[1], 0x1FA), sensorOrder);
    EXPECT_EQ(StoredDelays(*sensor), publicOrder);
    EXPECT_FALSE(sensor->GetProperties()->GetFloatProperty(0x12A)->IsModifiedLocked());

    // A refused write leaves the property in public order, as modified as
    // before.
    {
        auto* delays = sensor->GetProperties()->GetFloatProperty(0x12A);
        auto lock = delays->Lock();
        // Changing raw slot 3 marks the property modified and makes its bytes differ from those
        // last sent.
        delays->SetRawValue(3, 4321);
    }
    const std::vector<uint8_t> edited = StoredDelays(*sensor);
    peer.Sim().ScriptAnswerCode(0x7003, 4);
    EXPECT_THROW(prv->SetCalib(), TxComException);
    EXPECT_EQ(StoredDelays(*sensor), edited);
    EXPECT_TRUE(sensor->GetProperties()->GetFloatProperty(0x12A)->IsModifiedLocked());
    peer.Sim().ScriptAnswerCode(0x7003, 0);

    // A count other than L x V x H: refused before anything is sent.
    {
        auto* delays = sensor->GetProperties()->GetFloatProperty(0x12A);
        auto lock = delays->Lock();
        // One slot fewer: SetCalib refuses it with out_of_range.
        delays->SetCount(delays->Count() - 1);
    }
    const std::vector<uint8_t> shorter = StoredDelays(*sensor);
    const size_t sent = Recorded(peer, 0x7003).size();
    EXPECT_THROW(prv->SetCalib(), std::out_of_range);
    {
        auto* delays = sensor->GetProperties()->GetFloatProperty(0x12A);
        auto lock = delays->Lock();
        // Plus two gives one slot more than the original count, which SetCalib refuses with
        // invalid_argument.
        delays->SetCount(delays->Count() + 2);
    }
    EXPECT_THROW(prv->SetCalib(), std::invalid_argument);
    EXPECT_EQ(Recorded(peer, 0x7003).size(), sent);
    {
        auto* delays = sensor->GetProperties()->GetFloatProperty(0x12A);
        auto lock = delays->Lock();
        // Back to one slot fewer. The storage equals shorter, so neither refusal changed the
        // bytes, and no request was sent.
        delays->SetCount(delays->Count() - 2);
    }
    EXPECT_EQ(StoredDelays(*sensor), shorter);
}

// Runs each step 200 times on a thread of its own, both at once; false when
// they do not end (a deadlock: the threads are left to it).
bool RunTogether(const std::vector<std::function<void()>>& aSteps)
{
    std::vector<std::future<void>> ends;
    for (const std::function<void()>& step : aSteps) {
        // Each thread holds its own copy of the step and a shared promise, so a detached thread
        // still running after a deadlock keeps valid state.
        auto done = std::make_shared<std::promise<void>>();
        ends.push_back(done->get_future());
        std::thread([step, done] {
            try {
                for (int i = 0; i < 200; ++i) {
                    step();
                }
                done->set_value();
            } catch (...) {
                // The step's exception is stored here and rethrown by get below.
                done->set_exception(std::current_exception());
            }
        }).detach();
    }
    // One deadline, 90 seconds from now, shared by every thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool ended = true;
    for (std::future<void>& end : ends) {
        // wait_until is evaluated before ended, so every future is waited on, even after one has
        // already timed out.
        ended = end.wait_until(deadline) == std::future_status::ready && ended;
    }
    if (ended) {
        for (std::future<void>& end : ends) {
            // Rethrows any exception a step stored, which fails the test.
            end.get();
        }
    }
    return ended;
}

// The service exchanges of one thread and the reads of another share the
// configuration connection: each takes the exchange lock first (the
// calibration write before the timebase delays' lock), so neither waits for
// the other for ever nor reads the other's answer.
TEST(KsPrvSensorKestroAutoSimTest, ServiceExchangesBesideReads)
{
    KestroAutoPeer peer(Model::Hadrel);
    std::unique_ptr<KsSensor> sensor = Connected(peer);
    auto* prv = dynamic_cast<KsPrvSensorHadrel*>(sensor.get());
    ASSERT_NE(prv, nullptr);
    sensor->GetCalib();
    const std::vector<uint8_t> image{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const std::vector<std::pair<std::string, std::function<void()>>> cases{
        {"calibration write", [prv] { prv->SetCalib(); }},
        {"memory write and read back",
         [prv, &image] {
             prv->WriteMemory(3, 0x2000, static_cast<uint32_t>(image.size()), image.data(), 0, 0);
             std::vector<uint8_t> back(image.size());
             prv->ReadMemory(3, 0x2000, static_cast<uint32_t>(back.size()), back.data(), 0, 0);
             if (back != image) {
                 throw std::runtime_error("memory read back differs");
             }
         }},
    };
    for (const auto& [name, step] : cases) {
        SCOPED_TRACE(name);
        // The second thread reads the configuration on the same sensor while the first runs the
        // case's step.
        if (!RunTogether({step, [reader = sensor.get()] { reader->GetConfig(); }})) {
            // The threads wait on each other's lock: the sensor cannot be
            // destroyed.
            static_cast<void>(sensor.release());
            FAIL() << "exchanges deadlocked";
        }
    }
    // Every one of the 200 calibration writes of the first case sent its own request.
    EXPECT_EQ(Recorded(peer, 0x7003).size(), 200u);
    EXPECT_FALSE(sensor->GetProperties()->GetFloatProperty(0x12A)->IsModifiedLocked());
}

TEST(KsPrvSensorKestroAutoSimTest, HadrelConstants)
{
    KestroAutoPeer peer(Model::Hadrel);
    std::unique_ptr<KsSensor> sensor = Connected(peer);
    auto& c = *sensor->GetProperties();
    // The limits of this property are checked before and after a second constants read.
    auto* sensitivity = c.GetFloatProperty(0x610007);
    // The first reading gives the raw limits, the next divided by 0x1002.
    const float scale = static_cast<float>(c.GetIntegerProperty(0x1002)->ValueLocked(0));
    ASSERT_GT(scale, 1.0f);
    {
        auto lock = sensitivity->Lock();
        EXPECT_FLOAT_EQ(sensitivity->MinValueUnlocked(), -2560.0f);
        EXPECT_FLOAT_EQ(sensitivity->MaxValueUnlocked(), 5120.0f);
    }
    sensor->GetConstants();
    {
        auto lock = sensitivity->Lock();
        EXPECT_FLOAT_EQ(sensitivity->MinValueUnlocked(), -2560.0f / scale);
        EXPECT_FLOAT_EQ(sensitivity->MaxValueUnlocked(), 5120.0f / scale);
    }
    {
        auto* accumulation = c.GetEnumProperty(0xA0);
        auto lock = accumulation->Lock();
        EXPECT_EQ(accumulation->EnumSize(), 4u);
    }
    auto* prv = dynamic_cast<KsPrvSensorHadrel*>(sensor.get());
    // Result traces of type 3 are sized after a complete constants read.
    EXPECT_TRUE(prv->GetResultTraces(3)->IsInitialised());

    // 0x4A with one element: the index error, later steps not done.
    KestroAutoPeer onePeer(Model::Hadrel);
    onePeer.SetValues(0x2020, {5});
    std::unique_ptr<KsSensor> one(
        KestroDevice::KsPrvDeviceFactory::CreateSensorForConnection(18, onePeer.Connection()));
    one->Connect();
    EXPECT_THROW(one->GetConstants(), std::out_of_range);
    EXPECT_FALSE(dynamic_cast<KsPrvSensorHadrel*>(one.get())->GetResultTraces(2)->IsInitialised());
}

std::vector<std::pair<uint64_t, std::string>> PairsOf(KsSensor& aSensor, uint32_t aId)
{
    return aSensor.GetProperties()->GetEnumProperty(aId)->GetEnumPairs();
}

// What each model derives from its constants.
TEST(KsPrvSensorKestroAutoSimTest, ModelConstants)
{
    {
        SCOPED_TRACE("Verot");
        KestroAutoPeer peer(Model::Verot);
        std::unique_ptr<KsSensor> sensor = Connected(peer);
        auto& c = *sensor->GetProperties();
        // The value of 0x1002 is the expected scale of the float thresholds below.
        const auto amplitude = static_cast<uint32_t>(c.GetIntegerProperty(0x1002)->ValueLocked(0));
        ASSERT_GT(amplitude, 1u);
        // The float thresholds scaled, the integer ones raw.
        for (uint32_t id : {0x1153u, 0x1155u, 0x1158u, 0x1159u}) {
            // Each float threshold carries the value of 0x1002 as its scale.
            EXPECT_EQ(c.GetFloatProperty(id)->GetScale(), amplitude) << id;
        }
        for (uint32_t id : {0x1154u, 0x1156u, 0x1157u}) {
            // These thresholds are integer properties, so they take no scale.
            EXPECT_NE(dynamic_cast<KestroCore::KsIntegerProperty*>(c.GetProperty(id)), nullptr) << id;
        }
        EXPECT_EQ(c.GetFloatProperty(0xFFCD)->GetScale(), 0u);
    }
    {
        SCOPED_TRACE("WyssaDiscrete");
        KestroAutoPeer peer(Model::WyssaDiscrete);
        std::unique_ptr<KsSensor> sensor = Connected(peer);
        // This state property's scale comes from the peer's value 0x2711.
        EXPECT_EQ(sensor->GetResultStates()->GetProperties().GetFloatProperty(0x1A15)->GetScale(),
                  static_cast<uint32_t>(peer.Value(0x2711)));
    }
    {
        SCOPED_TRACE("Hadrel");
        KestroAutoPeer peer(Model::Hadrel);
        // No peak threshold limits.
        peer.SetValues(0x2571, {});
        std::unique_ptr<KsSensor> sensor = Connected(peer);
        EXPECT_EQ(PairsOf(*sensor, 0xA0), (std::vector<std::pair<uint64_t, std::string>>{
                                              {2, "4"}, {3, "8"}, {4, "16"}, {5, "32"}}));
        EXPECT_EQ(PairsOf(*sensor, 0xE5),
                  (std::vector<std::pair<uint64_t, std::string>>{{0, "Automatic"},
                                                                 {1, "Saturated"},
                                                                 {2, "Low range"},
                                                                 {3, "Mid range"},
                                                                 {4, "Long range"},
                                                                 {5, "Test"},
                                                                 {6, "Low range 64 base points"}}));
        auto& c = *sensor->GetProperties();
        auto* threshold = c.GetIntegerProperty(0x1163);
        // A Hadrel built without a connection supplies the limits of 0x1163 for comparison. With
        // 0x2571 empty, the connected sensor must keep the same ones.
        auto* fresh = KestroDevice::KsPrvDeviceFactory::CreateSensor(18, 6);
        std::unique_ptr<KsSensor> owned(fresh);
        auto* untouched = fresh->GetProperties()->GetIntegerProperty(0x1163);
        {
            auto lock = threshold->Lock();
            auto otherLock = untouched->Lock();
            EXPECT_EQ(threshold->MinValueT<uint64_t>(), untouched->MinValueT<uint64_t>());
            EXPECT_EQ(threshold->MaxValueT<uint64_t>(), untouched->MaxValueT<uint64_t>());
        }
        {
            auto lock = c.GetIntegerProperty(0xA2)->Lock();
            // The maximum of 0xA2 comes out as 512 after the constants read.
            EXPECT_EQ(c.GetIntegerProperty(0xA2)->MaxValue(), 512);
        }
        // The scale of 0x1165 comes from the peer's value 0x1004.
        EXPECT_EQ(c.GetFloatProperty(0x1165)->GetScale(), static_cast<uint32_t>(peer.Value(0x1004)));
    }
}

TEST(KsPrvSensorKestroAutoSimTest, FactoryBuildsTheTwins)
{
    // 15, 17 and 18 are the three twins, as TypeOf maps them.
    for (const uint32_t type : {15u, 17u, 18u}) {
        SCOPED_TRACE(type);
        std::unique_ptr<KsSensor> sensor(KestroDevice::KsPrvDeviceFactory::CreateSensor(type, 6));
        ASSERT_NE(sensor, nullptr);
        EXPECT_NE(dynamic_cast<KsPrvSensor*>(sensor.get()), nullptr);
        EXPECT_NE(dynamic_cast<KsSensorKestroAuto*>(sensor.get()), nullptr);
        EXPECT_NE(dynamic_cast<KsPrvSensorKestroAuto*>(sensor.get()), nullptr);
        const bool model = type == 15   ? dynamic_cast<KestroDevice::KsSensorWyssaDiscrete*>(sensor.get()) != nullptr
                           : type == 17 ? dynamic_cast<KestroDevice::KsSensorVerot*>(sensor.get()) != nullptr
                                        : dynamic_cast<KestroDevice::KsSensorHadrel*>(sensor.get()) != nullptr;
        EXPECT_TRUE(model);
        // A sensor built by CreateSensor has no editable configuration property.
        for (KsProperty* property : sensor->GetProperties()->FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
            EXPECT_EQ(property->GetFeatures() & KsProperty::F_EDITABLE, 0u) << property->GetId();
        }
        // Built for a connection, even a null one, property 0x9B is editable.
        std::unique_ptr<KsSensor> live(KestroDevice::KsPrvDeviceFactory::CreateSensorForConnection(type, nullptr));
        ASSERT_NE(dynamic_cast<KsPrvSensor*>(live.get()), nullptr);
        EXPECT_NE(live->GetProperties()->GetProperty(0x9B)->GetFeatures() & KsProperty::F_EDITABLE, 0u);
    }
}

} // namespace

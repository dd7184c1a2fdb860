/*
 * Table-driven tests of a Verot sensor, over a simulated configuration and data server reached
 * through a KestroAutoPeer. Most tests build a connected TestVerot from the peer and run
 * exchanges: category reads and writes, commands with retries, resets, firmware transfer and data
 * fetches. They then check what the simulator recorded or held against what the sensor reports.
 * Scripted faults and hooks on the simulator are set after Connect, so they act on the exchange
 * under test rather than on the connect sequence. Each row builds its own peer and sensor, so no
 * state passes from one row to the next.
 */
#include "device/KsSensorKestroAuto.h"

#include "CountingConnection.h"
#include "ExceptionText.h"
#include "ExchangeTimeouts.h"
#include "KestroAutoPeer.h"
#include "SimSensorProtocol.h"
#include "connection/KsChecksums.h"
#include "connection/KsProtocolTavrixEthernet.h"
#include "connection/KsProtocolTavrixEthernetUDP.h"
#include "connection/TxComException.h"
#include "connection/TxException.h"
#include "connection/TxNotConnectedException.h"
#include "core/KsBoolProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsObject.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "core/KsResultStates.h"
#include "device/KsSensorVerot.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using KestroConnection::KsConnection;
using KestroCore::KsObject;
using KestroCore::KsProperty;
using KestroDevice::KsSensorKestroAuto;
using KestroDevice::KsSensorVerot;
using KestroException::TxComException;
using KestroSim::SimEthernetSensor;
using KestroSim::SimKestroAutoSensor;
using KestroTest::KestroAutoPeer;
using KestroTest::MessageOf;

namespace {

using Messages = std::vector<std::vector<uint8_t>>;

// The Verot with its family base constructed here, as a subclass that adds
// an interface of its own does it.
class TestVerot : public KsSensorVerot
{
public:
    // Naming KsSensorKestroAuto here, though it is not a direct base, is only allowed because it
    // is a virtual base; the most-derived class constructs it, and whatever KsSensorVerot's
    // constructor passes to it is ignored.
    explicit TestVerot(KsConnection* aConnection)
        : KsSensorKestroAuto(aConnection)
        , KsSensorVerot(aConnection, false)
    {
    }
};

// Counts the new-data signals of a result provider.
class NewData : public KsObject
{
public:
    // The subscription lives as long as this object, so each counter must be declared after the
    // sender it watches and must not outlive it.
    explicit NewData(KsObject& aSender) { aSender.ConnectSignal(this, NEW_DATA); }
    // Other signals from the same sender are ignored, so mCount is the number of NEW_DATA
    // emissions since construction.
    void Callback(KsObject*, SIGNALS aSignal, void*) override
    {
        if (aSignal == NEW_DATA) {
            ++mCount;
        }
    }
    int mCount = 0;
};

// Records the values that a property takes.
class ValueRecorder : public KsObject
{
public:
    // Holds a reference to the property, so the property must outlive the recorder; RunFirmware
    // declares both as locals in that order.
    explicit ValueRecorder(KestroCore::KsIntegerProperty& aProperty)
        : mProperty(aProperty)
    {
        aProperty.ConnectSignal(this, VALUE_CHANGED);
    }
    void Callback(KsObject*, SIGNALS aSignal, void*) override
    {
        if (aSignal == VALUE_CHANGED) {
            // Reads index 0 at the moment of each change, so mValues lists the progress values in
            // the order they were set, with repeats kept.
            mValues.push_back(mProperty.ValueLocked(0));
        }
    }
    KestroCore::KsIntegerProperty& mProperty;
    std::vector<int64_t> mValues;
};

// Calls the sensor's own Connect, which opens the configuration connection and also the data
// server, so the returned sensor is ready for data tests.
std::unique_ptr<TestVerot> Connected(KestroAutoPeer& aPeer)
{
    auto sensor = std::make_unique<TestVerot>(aPeer.Connection());
    sensor->Connect();
    return sensor;
}

// Keeps the simulator's recorded order and drops requests with any other code, e.g. only the
// 0x0007 firmware requests.
std::vector<SimKestroAutoSensor::RecordedRequest> Recorded(KestroAutoPeer& aPeer, uint16_t aCode)
{
    std::vector<SimKestroAutoSensor::RecordedRequest> found;
    for (auto& request : aPeer.Sim().GetRecordedRequests()) {
        if (request.mCode == aCode) {
            found.push_back(request);
        }
    }
    return found;
}

// ---- Configuration exchanges -------------------------------------------------------

struct ExchangeRow
{
    const char* mName;
    // The first request code the call must send after the preceding GetConfig; the refusal
    // messages give it in decimal, e.g. 0x7000 is 28672.
    uint16_t mRequestCode;
    std::function<void(TestVerot&)> mCall;
    // The full text of the TxComException when the simulator answers with code 5.
    std::string mRefusal;
    // Expected GetErrorCode of the refusal: the table gives 1 for the reads, 2 for the writes and
    // 0 for the commands.
    int mErrorCode;
    // Whether the exchange clears the ready flag while it runs (checked
    // where the simulated sensor answers by its default handling).
    std::optional<bool> mReadyWhileRunning;
};

// One row per configuration exchange; each lambda calls the exchange as a client would, so the
// test body stays the same for all rows.
std::vector<ExchangeRow> ExchangeRows()
{
    return {
        {"GetConstants", 0x7000, [](TestVerot& s) { s.GetConstants(); },
         "Get category properties error, request code: 28672 wrong answer code: 5", 1, false},
        {"GetConfig", 0x7006, [](TestVerot& s) { s.GetConfig(); },
         "Get category properties error, request code: 28678 wrong answer code: 5", 1, false},
        {"GetCalib", 0x7002, [](TestVerot& s) { s.GetCalib(); },
         "Get category properties error, request code: 28674 wrong answer code: 5", 1, false},
        {"SetConfig", 0x7007, [](TestVerot& s) { s.SetConfig(); },
         "Get category properties, request code: 28679 wrong answer code: 5", 2, false},
        {"WriteConfig", 0x7008, [](TestVerot& s) { s.WriteConfig(); },
         "Send command, request code: 28680 wrong answer code: 5", 0, false},
        {"RestoreConfig", 0x7009, [](TestVerot& s) { s.RestoreConfig(); },
         "Send command, request code: 28681 wrong answer code: 5", 0, false},
        {"SendCommandIfReady", 0x0006, [](TestVerot& s) { s.SendCommandIfReady(); },
         "Send command, request code: 6 wrong answer code: 5", 0, false},
        {"RequestProperties", 0x0002,
         [](TestVerot& s) { s.RequestProperties(s.GetProperties(), {0x2502, 0x2503}); },
         "Request properties, request code: 2 wrong answer code: 5", 1, false},
        {"SetProperties", 0x0003, [](TestVerot& s) { s.SetProperties(s.GetProperties(), {0x2503}, 0); },
         "Set properties error, request code: 3 wrong answer code: 5", 2, std::nullopt},
        {"SetDataMask", 0x0003, [](TestVerot& s) { s.SetDataMask(3); },
         "Set data mask error, request code: 3 wrong answer code: 5", 2, std::nullopt},
        {"UpdateFirmware", 0x0007,
         [](TestVerot& s) {
             // Ten filler bytes suffice because only the first request, the transfer start, is
             // checked against the code and the refusal.
             KestroDevice::KsFirmwareData data;
             data.mData.assign(10, 0x5A);
             s.UpdateFirmware(0, data, nullptr, nullptr);
         },
         "Update firmware error, request code: 7 wrong answer code: 5", 2, std::nullopt},
    };
}

// Each row first runs its exchange successfully, then again against a refusal, checking that the
// sensor is ready again after both.
TEST(KsSensorKestroAutoTest, ConfigurationExchangesSendTheirCodeAndNameTheirRefusal)
{
    for (const ExchangeRow& row : ExchangeRows()) {
        SCOPED_TRACE(row.mName);
        KestroAutoPeer peer;
        auto sensor = Connected(peer);
        // Properties that the writes send.
        sensor->GetConfig();

        // Set only from the simulator's side, while the request is being handled, so it captures
        // IsReady during the exchange rather than after it.
        std::optional<bool> readyWhileRunning;
        if (row.mReadyWhileRunning) {
            TestVerot* observed = sensor.get();
            peer.Ethernet().SetRequestHook(row.mRequestCode,
                                           [&readyWhileRunning, observed](uint16_t, auto&, auto&) {
                                               readyWhileRunning = observed->IsReady();
                                           });
        }
        // Codes sent by Connect and GetConfig are already in the list, so the index of the first
        // code this call sends is the old size.
        const size_t before = peer.Ethernet().GetRequestCodes().size();
        EXPECT_EQ(MessageOf([&] { row.mCall(*sensor); }), "");
        const auto codes = peer.Ethernet().GetRequestCodes();
        ASSERT_GT(codes.size(), before);
        EXPECT_EQ(codes[before], row.mRequestCode);
        EXPECT_TRUE(sensor->IsReady());
        if (row.mReadyWhileRunning) {
            EXPECT_EQ(readyWhileRunning, row.mReadyWhileRunning);
        }

        // Only the next answer carries code 5, so the refusal comes from the first request of the
        // call.
        peer.Ethernet().ScriptAnswerFaults({{SimEthernetSensor::AnswerFault::Kind::AnswerCode, 5}});
        try {
            row.mCall(*sensor);
            ADD_FAILURE() << "no refusal";
        } catch (const TxComException& e) {
            EXPECT_EQ(std::string(e.what()), row.mRefusal);
            EXPECT_EQ(e.GetErrorCode(), row.mErrorCode);
            EXPECT_FALSE(e.IsFatal());
        }
        EXPECT_TRUE(sensor->IsReady());
    }
}

// A failed read must leave the property empty, and a failed write must leave the local value
// marked as not yet sent.
TEST(KsSensorKestroAutoTest, RefusedCategoryReadStoresNothingAndRefusedWriteStaysModified)
{
    KestroAutoPeer peer;
    auto sensor = Connected(peer);
    KestroCore::KsIntegerProperty* bufferSize = sensor->GetProperties()->GetIntegerProperty(0x1F02);

    // Nothing has been read before this, so a Count of 0 shows that the refused answer stored no
    // values.
    peer.Ethernet().ScriptAnswerFaults({{SimEthernetSensor::AnswerFault::Kind::AnswerCode, 5}});
    EXPECT_NE(MessageOf([&] { sensor->GetConfig(); }), "");
    EXPECT_EQ(bufferSize->Count(), 0u);

    // The simulator's default for 0x1F02 is 8192; changing it to 4096 makes the property modified
    // and gives SetConfig something to send.
    sensor->GetConfig();
    EXPECT_EQ(bufferSize->ValueLocked(0), 8192);
    bufferSize->SetValueLocked(0, 4096);
    peer.Ethernet().ScriptAnswerFaults({{SimEthernetSensor::AnswerFault::Kind::AnswerCode, 5}});
    EXPECT_NE(MessageOf([&] { sensor->SetConfig(); }), "");
    EXPECT_TRUE(bufferSize->IsModified());

    sensor->SetConfig();
    EXPECT_FALSE(bufferSize->IsModified());
    // The value written through 0x1F02 lands on the simulator at 0x5001.
    EXPECT_EQ(peer.Value(0x5001), 4096);
}

// SendCommand reads the answer again (without sending the request again)
// while it is refused and retries remain. The simulated sensor answers the
// command with the scripted answer codes, all at once.
TEST(KsSensorKestroAutoTest, SendCommandReadsAgainWhileRetriesRemain)
{
    struct Row
    {
        int mRetries;
        std::vector<uint16_t> mAnswers;
        bool mSucceeds;
        // An answer of this command is still waiting afterwards.
        bool mLeftOver;
    };
    // Worked case: with 1 retry and answers {5, 0} the first read gets 5, the retry reads the 0
    // and succeeds. With 0 retries the 5 fails at once and the 0 is left over. Five retries allow
    // six reads, so six 5s before the 0 fail.
    const Row rows[] = {
        {0, {0}, true, false},
        {0, {5, 0}, false, true},
        {1, {5, 0}, true, false},
        {5, {5, 5, 5, 5, 5, 0}, true, false},
        {5, {5, 5, 5, 5, 5, 5, 0}, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "retries " << row.mRetries << ", answers " << row.mAnswers.size());
        KestroAutoPeer peer;
        auto sensor = Connected(peer);
        // Answer index 0 for request 0x7008: all scripted answers are queued together as replies
        // to the one request.
        peer.Ethernet().SetExchangeHook(0, 0x7008, [&row](SimEthernetSensor::Exchange& aExchange) {
            Messages messages;
            for (uint16_t code : row.mAnswers) {
                aExchange.mProtocol.StartAnswer(0x7008);
                messages.push_back(aExchange.mProtocol.FinishAnswer(0x7008, code));
            }
            return std::optional<Messages>(messages);
        });
        // MessageOf returns the empty string when the call throws nothing, so emptiness stands for
        // success.
        const std::string failure = MessageOf([&] { sensor->SendCommand(0x7008, row.mRetries); });
        EXPECT_EQ(failure.empty(), row.mSucceeds) << failure;
        EXPECT_TRUE(sensor->IsReady());
        // The next exchange meets what was left of the answers.
        const std::string next = MessageOf([&] { sensor->GetConfig(); });
        if (row.mLeftOver) {
            EXPECT_EQ(next, "Received a different request code than the request, expected: 28678 received: 28680");
        } else {
            EXPECT_EQ(next, "");
        }
    }
}

// A connection closed in the middle of an answer must end SendCommand at once, with a fatal error,
// even with 5 retries left.
TEST(KsSensorKestroAutoTest, SendCommandPassesAFatalFailureAtOnce)
{
    KestroAutoPeer peer;
    auto sensor = Connected(peer);
    peer.Ethernet().ScriptAnswerFaults({{SimEthernetSensor::AnswerFault::Kind::CloseMidAnswer, 0}});
    try {
        sensor->SendCommand(0x7008, 5);
        ADD_FAILURE() << "no failure";
    } catch (const TxComException& e) {
        EXPECT_TRUE(e.IsFatal()) << e.what();
    }
    EXPECT_TRUE(sensor->IsReady());
}

// With 1 retry, each property may be refused once; if the count were shared across properties, the
// second write would run out of retries.
TEST(KsSensorKestroAutoTest, SetPropertiesCountsRetriesAfreshForEachProperty)
{
    KestroAutoPeer peer;
    auto sensor = Connected(peer);
    sensor->GetConfig();
    int requests = 0;
    // Each write is refused once, then accepted.
    peer.Ethernet().SetExchangeHook(0, 0x0003, [&requests](SimEthernetSensor::Exchange& aExchange) {
        // Counts only the write requests that reach the simulator; the unknown id 0x7777 must add
        // none.
        ++requests;
        aExchange.mProtocol.ReadElementsToProperties(&aExchange.mProperties);
        Messages messages;
        aExchange.mProtocol.StartAnswer(3);
        messages.push_back(aExchange.mProtocol.FinishAnswer(3, 5));
        messages.push_back(aExchange.mProtocol.FinishAnswer(3, 0));
        return std::optional<Messages>(messages);
    });
    // Local edits that SetProperties sends: 0x1F02 ends on the simulator at 0x5001 and 0x1F03 at
    // 0x5002.
    sensor->GetProperties()->GetIntegerProperty(0x1F02)->SetValueLocked(0, 2048);
    sensor->GetProperties()->GetIntegerProperty(0x1F03)->SetValueLocked(0, 1000);
    EXPECT_EQ(MessageOf([&] { sensor->SetProperties(sensor->GetProperties(), {0x5001, 0x7777, 0x5002}, 1); }), "");
    // Two requests for three ids: 0x5001 and 0x5002 are written, and 0x7777 produces no request.
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(peer.Value(0x5001), 2048);
    EXPECT_EQ(peer.Value(0x5002), 1000);
    // Written, yet not marked clean.
    EXPECT_TRUE(sensor->GetProperties()->GetIntegerProperty(0x1F02)->IsModified());
}

// ---- Reset and firmware types ------------------------------------------------------------

TEST(KsSensorKestroAutoTest, ResetSendsTheOptionElements)
{
    using Elements = std::vector<std::pair<uint16_t, std::vector<uint8_t>>>;
    struct Row
    {
        int mType;
        int mOptions;
        uint16_t mCode;
        Elements mElements;
    };
    // Option table: 0 and 2 give element 0x1048 with byte 1, 4 gives byte 3, 8 gives element
    // 0x10C5 with four zero bytes, and 12 gives both of the elements that 4 and 8 give. Option 1
    // sends no element. Type 1 behaves like type 0 here, and type 2 uses request 0x7011 with no
    // elements.
    const Row rows[] = {
        {0, 0, 0x0005, {{0x1048, {1}}}},
        {0, 2, 0x0005, {{0x1048, {1}}}},
        {0, 4, 0x0005, {{0x1048, {3}}}},
        {0, 8, 0x0005, {{0x10C5, {0, 0, 0, 0}}}},
        {0, 12, 0x0005, {{0x1048, {3}}, {0x10C5, {0, 0, 0, 0}}}},
        {0, 1, 0x0005, {}},
        {1, 2, 0x0005, {{0x1048, {1}}}},
        {2, 0, 0x7011, {}},
        {2, 4, 0x7011, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "Reset(" << row.mType << ", " << row.mOptions << ")");
        KestroAutoPeer peer;
        auto sensor = Connected(peer);
        // The last argument is 0 in every row; only type and options vary.
        sensor->Reset(row.mType, row.mOptions, 0);
        const auto recorded = peer.Sim().GetRecordedRequests();
        // The simulator's recordings start empty in each row, so a Reset must make exactly one
        // request.
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].mCode, row.mCode);
        EXPECT_EQ(recorded[0].mElements, row.mElements);
    }
}

// A type 0 reset ignores the answer code, but a type 2 reset goes through a command exchange that
// refuses code 5, with 28689 being 0x7011.
TEST(KsSensorKestroAutoTest, ResetDoesNotCheckTheAnswerCode)
{
    KestroAutoPeer peer;
    auto sensor = Connected(peer);
    peer.Ethernet().ScriptAnswerFaults({{SimEthernetSensor::AnswerFault::Kind::AnswerCode, 5}});
    EXPECT_EQ(MessageOf([&] { sensor->Reset(0, 2, 0); }), "");
    peer.Ethernet().ScriptAnswerFaults({{SimEthernetSensor::AnswerFault::Kind::AnswerCode, 5}});
    EXPECT_EQ(MessageOf([&] { sensor->Reset(2, 0, 0); }), "Send command, request code: 28689 wrong answer code: 5");
}

TEST(KsSensorKestroAutoTest, FirmwareSectionsMapToFirmwareTypes)
{
    // TxbTypeToFirmwareType needs no exchange, so a sensor without a connection suffices.
    TestVerot sensor(nullptr);
    // Only these three sections map to a firmware type; each other section, including 0, yields
    // 255.
    const std::pair<uint32_t, uint8_t> rows[] = {
        {0x10000A, 0}, {0x10000D, 1}, {0x10000E, 4}, {0x10000B, 255}, {0x10000C, 255}, {0, 255},
    };
    for (const auto& [section, type] : rows) {
        EXPECT_EQ(sensor.TxbTypeToFirmwareType(section), type) << std::hex << section;
    }
}

// ---- Firmware transfer -----------------------------------------------------------------------

struct FirmwareRun
{
    // The exception text, or empty when UpdateFirmware returned normally.
    std::string mFailure;
    bool mFatal = false;
    // Each value set on the progress property, in order.
    std::vector<int64_t> mProgress;
    // Per request 0x0007: the block size, or -1 for the start and -2 for the
    // end.
    std::vector<int64_t> mRequests;
    // The images the simulator kept; it keeps none when a transfer does not finish.
    std::vector<std::vector<uint8_t>> mImages;
};

// Over the peer's own connection, or over aConnection.
FirmwareRun RunFirmware(KestroAutoPeer& aPeer, int aType, const std::vector<uint8_t>& aImage, bool aCancel,
                        const std::vector<SimEthernetSensor::AnswerFault>& aFaults = {},
                        KsConnection* aConnection = nullptr)
{
    // Connects through the sensor, so a given connection is used for both the connect sequence and
    // the transfer.
    auto sensor = std::make_unique<TestVerot>(aConnection != nullptr ? aConnection : aPeer.Connection());
    sensor->Connect();
    // Scripted after Connect, so the first fault applies to the transfer's first answer.
    aPeer.Ethernet().ScriptAnswerFaults(aFaults);
    // Local properties passed as raw pointers; they must outlive the UpdateFirmware call, which
    // they do as locals of this function.
    KestroCore::KsIntegerProperty progress(KsProperty::CAT_INFO, 3, 1, 0, 1, "Progress", false);
    KestroCore::KsBoolProperty cancel(KsProperty::CAT_INFO, 3, 2, 0, "Cancel");
    // ForceValue sets the flag before the transfer starts, which lets a row cancel before any
    // block is sent.
    cancel.ForceValue(0, aCancel);
    ValueRecorder recorder(progress);
    KestroDevice::KsFirmwareData data;
    data.mData = aImage;
    FirmwareRun run;
    try {
        sensor->UpdateFirmware(aType, data, &progress, &cancel);
    } catch (const TxComException& e) {
        run.mFailure = e.what();
        run.mFatal = e.IsFatal();
    } catch (const std::exception& e) {
        run.mFailure = e.what();
    }
    EXPECT_TRUE(sensor->IsReady());
    run.mProgress = recorder.mValues;
    // Recorded requests 0x0007 only; they show which transfer steps the simulator received.
    for (const auto& request : Recorded(aPeer, 0x0007)) {
        // A request with none of the three elements keeps 0, so an unexpected request still
        // appears in mRequests.
        int64_t kind = 0;
        for (const auto& [id, bytes] : request.mElements) {
            if (id == 0x01A7) {
                kind = -1;
            } else if (id == 0x01A8) {
                kind = -2;
            } else if (id == 0x0003) {
                kind = static_cast<int64_t>(bytes.size());
            }
        }
        run.mRequests.push_back(kind);
    }
    run.mImages = aPeer.Sim().GetFirmwareImages();
    return run;
}

// Adding i / 256 shifts each 256-byte run, so no two 256-byte windows are equal and a block sent
// at the wrong offset would change the stored image.
std::vector<uint8_t> Image(size_t aSize)
{
    std::vector<uint8_t> image(aSize);
    for (size_t i = 0; i < aSize; ++i) {
        // Example: bytes 0 and 256 are 0 and 1 (256 * 7 truncates to 0 as uint8_t, plus 1).
        image[i] = static_cast<uint8_t>(i * 7 + i / 256);
    }
    return image;
}

TEST(KsSensorKestroAutoTest, FirmwareTransferTable)
{
    using Fault = SimEthernetSensor::AnswerFault;
    struct Row
    {
        const char* mName;
        int mType;
        size_t mSize;
        bool mCancel;
        std::optional<uint32_t> mBlockLength;
        std::vector<Fault> mFaults;
        std::string mFailure;
        bool mFatal;
        std::vector<int64_t> mRequests;
        std::vector<int64_t> mProgress;
        bool mImageKept;
    };
    const std::string refused7 = "Update firmware error, request code: 7 wrong answer code: ";
    // Worked case for "three blocks": 2500 bytes in blocks of 1024 leave 2500 - 2048 = 452 for the
    // last block. Progress starts at 0, then truncates 1024 * 100 / 2500 = 40 and 2048 * 100 /
    // 2500 = 81, then reaches 100. With blocks of 1000 the values are 40 and 80. Invalid block
    // lengths and the refusals leave no image; a refused start records no request.
    const Row rows[] = {
        {"three blocks", 0, 2500, false, std::nullopt, {}, "", false, {-1, 1024, 1024, 452, -2}, {0, 40, 81, 100},
         true},
        {"type 1, one block", 1, 100, false, std::nullopt, {}, "", false, {-1, 100, -2}, {0, 100}, true},
        {"type 4, blocks of 1000", 4, 2500, false, 1000u, {}, "", false, {-1, 1000, 1000, 500, -2}, {0, 40, 80, 100},
         true},
        {"type 2 refused", 2, 100, false, std::nullopt, {}, "Invalid firmware type: 2", false, {}, {}, false},
        {"cancel already set", 0, 2500, true, std::nullopt, {}, refused7 + "1", true, {-1, -2}, {100}, false},
        {"block length 0", 0, 2500, false, 0u, {}, "Transfert block length invalid(0).", false, {-1}, {}, false},
        {"block length 70000", 0, 100000, false, 70000u, {}, "Transfert block length invalid(70000).", false, {-1},
         {}, false},
        {"refused start", 0, 2500, false, std::nullopt, {{Fault::Kind::AnswerCode, 3}}, refused7 + "3", false, {},
         {}, false},
        {"refused end", 0, 100, false, std::nullopt, {{}, {}, {Fault::Kind::AnswerCode, 4}}, refused7 + "4", true,
         {-1, 100}, {0, 100}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        KestroAutoPeer peer;
        // Only some rows override the block length the simulator offers.
        if (row.mBlockLength) {
            peer.Sim().ScriptBlockLength(*row.mBlockLength);
        }
        const std::vector<uint8_t> image = Image(row.mSize);
        const FirmwareRun run = RunFirmware(peer, row.mType, image, row.mCancel, row.mFaults);
        EXPECT_EQ(run.mFailure, row.mFailure);
        EXPECT_EQ(run.mFatal, row.mFatal);
        EXPECT_EQ(run.mRequests, row.mRequests);
        EXPECT_EQ(run.mProgress, row.mProgress);
        if (row.mImageKept) {
            ASSERT_EQ(run.mImages.size(), 1u);
            EXPECT_EQ(run.mImages[0], image);
        } else {
            EXPECT_TRUE(run.mImages.empty());
        }
    }
}

// An answer of the simulator held back until released: the simulator's
// thread waits in Wait() until Release(), at the latest when the hold ends
// (declared after the peer, it ends before the peer stops).
class AnswerHold
{
public:
    // Releasing on destruction keeps the simulator's thread from waiting forever if the test ends
    // early; declared after the peer, the hold is destroyed first.
    ~AnswerHold() { Release(); }

    // The waiter holds its own shared_ptr to the state, so it stays valid on the simulator's
    // thread even after the hold object is gone.
    std::function<void()> Waiter() const
    {
        // The predicate makes a Release that happens before the wait count, so a wait after
        // Release returns at once.
        return [state = mState] {
            std::unique_lock<std::mutex> lock(state->mMutex);
            state->mCondition.wait(lock, [&state] { return state->mReleased; });
        };
    }

    void Release()
    {
        std::lock_guard<std::mutex> lock(mState->mMutex);
        mState->mReleased = true;
        mState->mCondition.notify_all();
    }

private:
    struct State
    {
        std::mutex mMutex;
        std::condition_variable mCondition;
        bool mReleased = false;
    };
    // Shared between the hold and every waiter it hands out.
    std::shared_ptr<State> mState = std::make_shared<State>();
};

// The end of the transfer is read again while the reads fail without being
// fatal: the answer to it is held back over two reads, which time out, and
// released just before the third, which takes it.
TEST(KsSensorKestroAutoTest, FirmwareEndIsReadAgainAfterTimeOuts)
{
    KestroAutoPeer peer;
    AnswerHold hold;
    // Replaces the default handling of request 0x0007 at answer index 0 and answers each request
    // with code 0.
    peer.Ethernet().SetExchangeHook(0, 0x0007, [wait = hold.Waiter()](SimEthernetSensor::Exchange& aExchange) {
        bool end = false;
        // All elements are read so the end element is found wherever it appears.
        while (aExchange.mProtocol.ReadElement()) {
            end = end || aExchange.mProtocol.GetElementId() == 0x01A8;
        }
        // Only the end request waits; the start and the single block are answered at once.
        if (end) {
            wait();
        }
        aExchange.mProtocol.StartAnswer(7);
        return std::optional<Messages>(Messages{aExchange.mProtocol.FinishAnswer(7, 0)});
    });
    // Built by hand rather than taken from the peer so the test can wrap it in a
    // CountingConnection.
    auto* info = new KestroConnection::KsConnectionInfoEthernet(
        KestroAutoPeer::ADDRESS, peer.Sim().GetConfigurationPort(), "KestroAuto", KestroConnection::CONNECTION_ETHERNET,
        KestroConnection::KsConnectionInfoEthernet::TRANSPORT_TCP, 0, KestroTest::ANSWERED_TIMEOUT_MS);
    info->SetDeviceType(peer.Sim().GetDeviceType());
    // Counts reads of request 0x0007; reads after the first ones use the short unanswered timeout.
    auto* connection = new CountingConnection(info, 0x0007, KestroTest::UNANSWERED_TIMEOUT_MS);
    connection->SetOwner(true);
    // The reads of request 0x0007: the start, the one block, then the end.
    connection->TimeReadsFrom(3);
    // Proof that the fifth read of the transfer request was reached and released the hold.
    bool released = false;
    // The callback runs just before the fifth read, so the answer is already there when that read
    // starts.
    connection->ReleaseBeforeRead(5, [&hold, &released] {
        hold.Release();
        released = true;
    });
    // The sensor owns the connection and ends with the run.
    const FirmwareRun run = RunFirmware(peer, 0, Image(10), false, {}, connection);
    EXPECT_EQ(run.mFailure, "");
    // The answer was held until the fifth read of the transfer request: the
    // start's, the block's, then two reads of the end that timed out.
    EXPECT_TRUE(released);
}

// ---- Data-server connection ---------------------------------------------------------------

TEST(KsSensorKestroAutoTest, ConnectServersFollowsTheDataServerProtocol)
{
    struct Row
    {
        int64_t mProtocol;
        bool mTcp;
    };
    // A data-server protocol of 1 gives TCP; both 0 and the unlisted value 7 give UDP.
    for (const Row& row : {Row{1, true}, Row{0, false}, Row{7, false}}) {
        SCOPED_TRACE(row.mProtocol);
        KestroAutoPeer peer;
        // The simulator's value at 0x2503 is read by the connect and chooses how the data server
        // is opened.
        peer.SetValues(0x2503, {row.mProtocol});
        auto sensor = Connected(peer);
        EXPECT_EQ(sensor->IsDataServerTcp(), row.mTcp);
        KestroConnection::KsProtocolTavrix* data = sensor->GetDataProtocol();
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(data->IsConnected());
        // The data protocol must use the version-1 element header on both transports.
        EXPECT_TRUE(data->IsElementHeaderV1Forced());
        if (row.mTcp) {
            EXPECT_NE(dynamic_cast<KestroConnection::KsProtocolTavrixEthernet*>(data), nullptr);
        } else {
            EXPECT_NE(dynamic_cast<KestroConnection::KsProtocolTavrixEthernetUDP*>(data), nullptr);
        }
        auto* info = dynamic_cast<KestroConnection::KsConnectionInfoEthernet*>(data->GetConnectionInfo());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->GetIpAddress(), KestroAutoPeer::ADDRESS);
        EXPECT_EQ(info->GetPort(), peer.Sim().GetDataPort());
    }
}

TEST(KsSensorKestroAutoTest, FailedDataConnectionLeavesTheConfigurationConnected)
{
    KestroAutoPeer peer;
    // A port with nothing listening, so opening the data server fails during Connect.
    peer.SetValues(0x2502, {KestroAutoPeer::FreePort(SOCK_STREAM)});
    auto sensor = std::make_unique<TestVerot>(peer.Connection());
    EXPECT_NE(MessageOf([&] { sensor->Connect(); }), "");
    // The configuration connection stays open after the data connect fails, so configuration
    // exchanges still work.
    EXPECT_TRUE(sensor->GetConnection()->IsConnected());
    EXPECT_EQ(MessageOf([&] { sensor->GetConfig(); }), "");
}

TEST(KsSensorKestroAutoTest, ReconnectingReplacesTheDataConnection)
{
    KestroAutoPeer peer;
    auto sensor = Connected(peer);
    sensor->GetConstants();
    // Disconnect also closes the data protocol, as the next check shows.
    sensor->Disconnect();
    EXPECT_FALSE(sensor->GetDataProtocol()->IsConnected());
    sensor->Connect();
    // Connect is followed by ConnectServers to open the data server again; GetData succeeding
    // shows that the data connection works.
    sensor->ConnectServers();
    EXPECT_TRUE(sensor->GetDataProtocol()->IsConnected());
    EXPECT_TRUE(sensor->GetData());
}

TEST(KsSensorKestroAutoTest, ExchangesWithoutTheirConnectionAreRefused)
{
    struct Row
    {
        const char* mName;
        std::function<void(TestVerot&)> mCall;
    };
    KestroDevice::KsFirmwareData data;
    data.mData.assign(4, 1);
    // Each exchange must refuse with TxNotConnectedException on a sensor with no connection, and
    // the ready flag must stay set.
    const Row rows[] = {
        {"Connect", [](TestVerot& s) { s.ConnectServers(); }},
        {"GetConfig", [](TestVerot& s) { s.GetConfig(); }},
        {"SetConfig", [](TestVerot& s) { s.SetConfig(); }},
        {"WriteConfig", [](TestVerot& s) { s.WriteConfig(); }},
        {"GetConstants", [](TestVerot& s) { s.GetConstants(); }},
        {"GetCalib", [](TestVerot& s) { s.GetCalib(); }},
        {"RequestProperties", [](TestVerot& s) { s.RequestProperties(s.GetProperties(), {0x2502}); }},
        {"SetProperties", [](TestVerot& s) { s.SetProperties(s.GetProperties(), {0x2502}, 0); }},
        {"SendCommand", [](TestVerot& s) { s.SendCommand(0x7008, 0); }},
        {"SetDataMask", [](TestVerot& s) { s.SetDataMask(3); }},
        {"Reset 0", [](TestVerot& s) { s.Reset(0, 0, 0); }},
        {"Reset 2", [](TestVerot& s) { s.Reset(2, 0, 0); }},
        {"UpdateFirmware", [&data](TestVerot& s) { s.UpdateFirmware(0, data, nullptr, nullptr); }},
        {"GetData", [](TestVerot& s) { s.GetData(); }},
    };
    KestroAutoPeer peer;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        // A replayed sensor (no connection), and one over a connection of
        // another kind.
        TestVerot replayed(nullptr);
        KestroTest::ExpectError<KestroException::TxNotConnectedException>([&] { row.mCall(replayed); },
                                                                          "Device not connected.");
        EXPECT_TRUE(replayed.IsReady());
    }
    // Connected configuration, data server not opened yet.
    TestVerot configurationOnly(peer.Connection());
    // Connects only the configuration connection, bypassing the sensor's Connect, so no data
    // server is opened and GetData must be refused.
    configurationOnly.GetConnection()->Connect();
    KestroTest::ExpectError<KestroException::TxNotConnectedException>([&] { configurationOnly.GetData(); },
                                                                      "Device not connected.");
}

// ---- Data through the simulated sensor ------------------------------------------------------

struct DataRun
{
    bool mPublished = false;
    std::string mFailure;
};

// Turns any std::exception into text, so a table row can compare failures, including
// non-communication ones.
DataRun Fetch(TestVerot& aSensor)
{
    DataRun run;
    try {
        run.mPublished = aSensor.GetData();
    } catch (const std::exception& e) {
        run.mFailure = e.what();
    }
    return run;
}

TEST(KsSensorKestroAutoTest, DataOverTcpRequestsEchoesThenStates)
{
    KestroAutoPeer peer;
    auto sensor = Connected(peer);
    sensor->GetConstants();
    // Counters subscribe after Connect and GetConstants, so only signals from the data fetches
    // below are counted.
    NewData echoes(*sensor->GetResultEchoes());
    NewData states(*sensor->GetResultStates());

    // A mask of 0 first becomes 3 (device form 0x12).
    EXPECT_TRUE(sensor->GetData());
    // A mask of 0 is raised to 3 before the fetch, and device element 0x106E is written with 0x12.
    EXPECT_EQ(sensor->GetDataMask(), 3u);
    EXPECT_EQ(peer.Value(0x106E), 0x12);
    // The version query of the connect, then echoes and states.
    EXPECT_EQ(peer.Sim().GetDataRequestCodes(), (std::vector<uint16_t>{0x0002, 0x0020, 0x0002}));
    // One signal per result for the first frame.
    EXPECT_EQ(echoes.mCount, 1);
    EXPECT_EQ(states.mCount, 1);
    KestroConnection::KsResultEchoes& result = *sensor->GetResultEchoes();
    // The first frame has 32 echo records at index 1.
    EXPECT_EQ(result.GetEchoCount(1), 32u);
    EXPECT_EQ(result.GetTimestamp(1), peer.Sim().GetFrameTimestamp());
    EXPECT_EQ(sensor->GetResultStates()->GetTimestamp(), peer.Sim().GetFrameTimestamp());
    // System temperature: raw 31 x 65536, scaled by the temperature scale.
    EXPECT_FLOAT_EQ(sensor->GetResultStates()->GetProperties().GetFloatProperty(0x1A03)->ValueLocked(0), 31.0f);

    // Nothing new: code 14 for both.
    EXPECT_FALSE(sensor->GetData());
    // The same frame twice publishes nothing; only AdvanceFrame makes the next GetData publish.
    EXPECT_EQ(echoes.mCount, 1);

    peer.Sim().AdvanceFrame();
    EXPECT_TRUE(sensor->GetData());
    EXPECT_EQ(echoes.mCount, 2);
    EXPECT_EQ(states.mCount, 2);
}

TEST(KsSensorKestroAutoTest, DataServerFaultsOverTcp)
{
    using Fault = SimKestroAutoSensor::DataFault;
    struct Row
    {
        const char* mName;
        std::vector<Fault> mFaults;
        std::string mFailure;
        int mEchoSignals;
    };
    // Each fault applies to the frame after the first published one; each must publish nothing and
    // keep the timestamp of the earlier frame.
    const Row rows[] = {
        {"answer code 9 for the echoes", {{Fault::Kind::AnswerCode, 9}}, "Error processing echoes - Answer code(9)",
         0},
        {"range beyond the records", {{Fault::Kind::RangeBeyondGeometry, 0}},
         "Echo answer element 0x2501: range 32 + 11 beyond the 32 echo records", 0},
        {"older timestamp", {{Fault::Kind::RepeatOlderTimestamp, 0}}, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        KestroAutoPeer peer;
        auto sensor = Connected(peer);
        sensor->GetConstants();
        // Mask 2 is set before the first fetch, so the faults below apply to the echo answers.
        sensor->SetDataMask(2);
        ASSERT_TRUE(sensor->GetData());
        NewData echoes(*sensor->GetResultEchoes());
        // The published timestamp before the fault, used to prove the faulted frame did not
        // replace it.
        const uint32_t published = sensor->GetResultEchoes()->GetTimestamp(1);
        peer.Sim().AdvanceFrame();
        // Scripted after AdvanceFrame and before the fetch, so the faults apply only to the fetch
        // of the advanced frame.
        peer.Sim().ScriptDataFaults(row.mFaults);
        const DataRun run = Fetch(*sensor);
        EXPECT_EQ(run.mFailure, row.mFailure);
        EXPECT_FALSE(run.mPublished);
        EXPECT_EQ(echoes.mCount, row.mEchoSignals);
        EXPECT_EQ(sensor->GetResultEchoes()->GetTimestamp(1), published);
    }
}

TEST(KsSensorKestroAutoTest, DataOverUdpReadsPushedAnswersWithoutRequests)
{
    // False makes the data server use UDP; the assertion below checks it.
    KestroAutoPeer peer(SimKestroAutoSensor::Model::Verot, false);
    auto sensor = Connected(peer);
    ASSERT_FALSE(sensor->IsDataServerTcp());
    sensor->GetConstants();
    sensor->SetDataMask(3);
    NewData echoes(*sensor->GetResultEchoes());
    NewData states(*sensor->GetResultStates());

    // Over UDP the simulator pushes the answers; one GetData reads one answer, so a frame takes
    // four calls.
    peer.Sim().AdvanceFrame();
    // Three echo answers and one state answer, one GetData each.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(sensor->GetData()) << i;
    }
    EXPECT_EQ(echoes.mCount, 1);
    EXPECT_EQ(states.mCount, 1);
    EXPECT_EQ(sensor->GetResultEchoes()->GetTimestamp(1), peer.Sim().GetFrameTimestamp());
    // No requests on the data server over UDP.
    EXPECT_TRUE(peer.Sim().GetDataRequestCodes().empty());

    // A frame whose last answer is lost is published by the next frame's
    // first answer.
    peer.Sim().ScriptDataFaults({{SimKestroAutoSensor::DataFault::Kind::DropLastAnswer, 0}});
    peer.Sim().AdvanceFrame();
    // Timestamp of the frame whose last answer is dropped.
    const uint32_t lost = peer.Sim().GetFrameTimestamp();
    peer.Sim().AdvanceFrame();
    // Three reads take the three answers that arrived of the lost frame; nothing is published yet.
    for (int i = 0; i < 3; ++i) {
        sensor->GetData();
    }
    EXPECT_EQ(echoes.mCount, 1);
    // The next frame's first answer completes nothing in the open frame, so the lost frame is
    // published as it stands.
    sensor->GetData();
    EXPECT_EQ(echoes.mCount, 2);
    EXPECT_EQ(sensor->GetResultEchoes()->GetTimestamp(1), lost);
    // The lost frame carries 22 of its 32 echoes: the dropped last answer held the other 10.
    EXPECT_EQ(sensor->GetResultEchoes()->GetEchoCount(1), 22u);
    for (int i = 0; i < 3; ++i) {
        sensor->GetData();
    }
    EXPECT_EQ(echoes.mCount, 3);
    EXPECT_EQ(sensor->GetResultEchoes()->GetTimestamp(1), peer.Sim().GetFrameTimestamp());

    // The count jumps back while a frame is incomplete: that frame is
    // dropped, the new one starts and is published.
    peer.Sim().ScriptDataFaults({{SimKestroAutoSensor::DataFault::Kind::DropLastAnswer, 0},
                                 {SimKestroAutoSensor::DataFault::Kind::JumpBack, 0}});
    peer.Sim().AdvanceFrame();
    peer.Sim().AdvanceFrame();
    // Seven reads cover the three answers that arrive of the dropped frame and the four of the new
    // frame.
    for (int i = 0; i < 7; ++i) {
        sensor->GetData();
    }
    // Only the new frame is published; the incomplete one is dropped when the count jumps back.
    EXPECT_EQ(echoes.mCount, 4);
    EXPECT_EQ(sensor->GetResultEchoes()->GetTimestamp(1), peer.Sim().GetFrameTimestamp());
    EXPECT_EQ(sensor->GetResultEchoes()->GetEchoCount(1), 32u);
    // States were published once in each of the five complete frames read.
    EXPECT_EQ(states.mCount, 5);
}

} // namespace

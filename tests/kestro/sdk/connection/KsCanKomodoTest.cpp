/*
 * Tests KsCanKomodo, the CAN interface over the library KsKomodoLibrary loads, against SimCanBus.
 * SimCanBus logs each library call with its arguments, keeps port state, queues frames to read and
 * injects faults. Connect must open, configure and enable the adapter, then drain waiting frames
 * with eleven reads, and any failure on the way must close it again. An interface built with a
 * master pointer works only through that master, which hands each frame it reads to the interface
 * it belongs to over NEW_DATA. The tests also cover Read, Write and WriteWithRetry, and
 * ScopedInstantWaits totals the waits so timing is checked exactly.
 */
#include "connection/KsCanFrame.h"
#include "connection/KsCanKomodo.h"
#include "connection/KsConnectionInfoCan.h"
#include "connection/KsKomodoLibrary.h"

#include "ExceptionText.h"
#include "KomodoFakes.h"
#include "ScopedInstantWaits.h"
#include "SimCanBus.h"
#include "SimCanResponder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace KestroConnection;
using KestroSim::SimCanBus;
using KestroSim::SimCanResponder;
using KestroTest::KomodoFakes;
using KestroTest::MessageOf;
using KestroTest::ScopedInstantWaits;

namespace {

// RX is the identifier the master writes to, and frames from BASE upward (BASE+1 to BASE+4 below)
// count as the master's. Info passes them in the order BASE, RX.
constexpr uint16_t RX = 0x740;
constexpr uint16_t BASE = 0x750;

// Turns a literal list into strings to compare with the bus's CallNames.
std::vector<std::string> Names(std::initializer_list<const char*> aNames)
{
    return std::vector<std::string>(aNames.begin(), aNames.end());
}

// Collects the frames an interface hands over.
class FrameSink : public KestroCore::KsObject
{
public:
    // Registers for NEW_DATA on construction; Callback copies the KsCanFrame that aExtraData
    // points to.
    explicit FrameSink(KsInterfaceCan& aInterface) { aInterface.ConnectSignal(this, NEW_DATA); }
    void Callback(KsObject*, SIGNALS, void* aExtraData) override
    {
        frames.push_back(*static_cast<KsCanFrame*>(aExtraData));
    }
    std::vector<KsCanFrame> frames;
};

// The Komodo interface over the complete stand-in library. A process keeps
// the first library it loads, so when another variant is loaded already the
// test is skipped (CTest runs every test in a process of its own).
class KsCanKomodoTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Points the loader at the "full" folder. Functions() loads the library if none is loaded
        // yet, and the message of any exception it throws is kept for the skip text.
        KsKomodoLibrary::SetSearchFolders({KomodoFakes::Folder("full")});
        const std::string error = MessageOf([] { KsKomodoLibrary::Functions(); });
        // A process keeps its first library, so a different loaded path means this variant cannot
        // be tested here.
        if (KsKomodoLibrary::LoadedPath() != KomodoFakes::Folder("full") + "/libkomodo.so") {
            GTEST_SKIP() << "another adapter library is loaded in this process: " << error;
        }
        bus = KomodoFakes::LoadedBus();
        ASSERT_NE(bus, nullptr);
        // The bus is not owned by the fixture, so state left by an earlier test in the same
        // process is cleared.
        bus->Reset();
    }

    // Restores the folders mFolders read when the fixture was constructed, before SetUp changed
    // them.
    void TearDown() override { KsKomodoLibrary::SetSearchFolders(mFolders); }

    // aBitRate is given in thousands: the default 1000 reaches the library as 1000000 and 500 as
    // 500000. aStandard 1 asks for standard frames and 0 for extended ones.
    std::unique_ptr<KsConnectionInfoCan> Info(uint8_t aChannel = 0, uint16_t aBitRate = 1000,
                                              uint8_t aStandard = 1, uint16_t aPort = 0)
    {
        return std::make_unique<KsConnectionInfoCan>(CONNECTION_CAN, "CAN", aPort, aChannel, aBitRate, BASE, RX,
                                                     aStandard);
    }

    const std::vector<std::string> mFolders = KsKomodoLibrary::GetSearchFolders();
    ScopedInstantWaits waits;
    SimCanBus* bus = nullptr;
};

TEST_F(KsCanKomodoTest, ConnectConfiguresTheChannelThenDrains)
{
    // Both channels are run, since the acquire mask and the channel argument of later calls depend
    // on it.
    for (const uint8_t channel : {0, 1}) {
        SCOPED_TRACE(int(channel));
        bus->Reset();
        auto info = Info(channel, 500);
        KsCanKomodo adapter(info.get(), nullptr);
        const uint64_t before = ScopedInstantWaits::ElapsedMicroseconds();
        adapter.Connect();
        EXPECT_TRUE(adapter.IsConnected());
        EXPECT_NE(adapter.GetHandle(), 0);

        std::vector<std::string> expected = Names({"c_km_open", "c_km_acquire", "c_km_can_bitrate", "c_km_timeout",
                                                   "c_km_can_target_power", "c_km_enable"});
        // With no frame waiting, the drain after enabling reads eleven times.
        expected.insert(expected.end(), 11, "c_km_can_read");
        EXPECT_EQ(bus->CallNames(), expected);
        const auto& log = bus->Log();
        const int64_t handle = adapter.GetHandle();
        EXPECT_EQ(log[0].mArguments, (std::vector<int64_t>{0}));
        // Open gets port 0 and every later call gets the handle it returned. The acquire mask
        // depends on the channel, bitrate gets 500 times 1000, the timeout gets 0, and target
        // power gets 1 to switch on.
        EXPECT_EQ(log[1].mArguments, (std::vector<int64_t>{handle, channel == 0 ? 0x38 : 0x1C0}));
        EXPECT_EQ(log[2].mArguments, (std::vector<int64_t>{handle, channel, 500000}));
        EXPECT_EQ(log[3].mArguments, (std::vector<int64_t>{handle, 0}));
        EXPECT_EQ(log[4].mArguments, (std::vector<int64_t>{handle, channel, 1}));
        // 750 ms settle, then 10 steps of 50 ms between the 11 drain reads.
        EXPECT_EQ(ScopedInstantWaits::ElapsedMicroseconds() - before, (750u + 500u) * 1000u);
        const SimCanBus::PortState& port = bus->Ports().front();
        EXPECT_TRUE(port.mEnabled);
        EXPECT_TRUE(port.mPower[channel]);
        EXPECT_EQ(port.mBitRate[channel], 500000u);
        EXPECT_EQ(port.mTimeoutMs, 0u);

        bus->ClearLog();
        adapter.Disconnect();
        // Disconnect disables, switches target power off (argument 0 is checked below) and closes;
        // afterwards the handle is 0.
        EXPECT_EQ(bus->CallNames(), Names({"c_km_disable", "c_km_can_target_power", "c_km_close"}));
        EXPECT_EQ(bus->Log()[1].mArguments, (std::vector<int64_t>{handle, channel, 0}));
        EXPECT_FALSE(adapter.IsConnected());
        EXPECT_EQ(adapter.GetHandle(), 0);
        bus->ClearLog();
        // A second Disconnect of a closed adapter makes no library calls.
        adapter.Disconnect();
        EXPECT_TRUE(bus->Log().empty());
    }
}

// The drain dispatches 0x7B3 to the other interface, whose base is 0x7B2. It then stops at BASE+1
// because that frame belongs to the master. That makes two reads and one frame per sink, with
// BASE+2 left queued.
TEST_F(KsCanKomodoTest, DrainStopsAtAFrameForTheMasterAndDispatchesOthers)
{
    auto masterInfo = Info();
    auto otherInfo = std::make_unique<KsConnectionInfoCan>(CONNECTION_CAN, "CAN", 0, 0, 1000, 0x7B2, 0x741, 1);
    KsCanKomodo master(masterInfo.get(), nullptr);
    // Passing &master makes this interface one that works through master.
    KsCanKomodo other(otherInfo.get(), &master);
    FrameSink masterSink(master);
    FrameSink otherSink(other);
    bus->QueueFrame(0x7B3, {1});
    bus->QueueFrame(BASE + 1, {2});
    bus->QueueFrame(BASE + 2, {3});
    master.Connect();
    EXPECT_EQ(bus->CountCalls("c_km_can_read"), 2u);
    EXPECT_EQ(otherSink.frames.size(), 1u);
    EXPECT_EQ(masterSink.frames.size(), 1u);
    EXPECT_EQ(bus->PendingFrames(), 1u);
}

// Each row holds a fault injected before Connect and the exception message Connect must raise.
struct ConnectFailure {
    const char* name;
    std::function<void(SimCanBus&)> fault;
    std::string error;
    bool opened; // the adapter was opened before the failure
};

class KsCanKomodoConnectFailure : public KsCanKomodoTest, public testing::WithParamInterface<ConnectFailure>
{
};

TEST_P(KsCanKomodoConnectFailure, LeavesTheAdapterClosed)
{
    const ConnectFailure& row = GetParam();
    row.fault(*bus);
    auto info = Info();
    KsCanKomodo adapter(info.get(), nullptr);
    EXPECT_EQ(MessageOf([&] { adapter.Connect(); }), row.error);
    EXPECT_EQ(adapter.GetHandle(), 0);
    EXPECT_FALSE(adapter.IsConnected());
    // Whatever step failed, the bus port ends closed, disabled and unpowered.
    EXPECT_EQ(bus->Ports().front().mHandle, 0);
    EXPECT_FALSE(bus->Ports().front().mEnabled);
    EXPECT_FALSE(bus->Ports().front().mPower[0]);
    const std::vector<std::string> names = bus->CallNames(false);
    // A failure after open must end with the disconnect sequence; a failed open makes no further
    // call.
    if (row.opened) {
        ASSERT_GE(names.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
                  Names({"c_km_disable", "c_km_can_target_power", "c_km_close"}));
    } else {
        EXPECT_EQ(names, Names({"c_km_open"}));
    }
    // The adapter can be connected once the fault is gone.
    bus->GetFaults() = SimCanBus::Faults();
    // Reads those frames off the bus directly, opening and enabling port 0 each time, so the next
    // Connect's drain finds no foreign frame.
    while (bus->PendingFrames() > 0) {
        km_can_read_record record{};
        uint8_t data[8];
        bus->Enable(bus->Open(0));
        bus->Read(bus->Ports().front().mHandle, &record, 8, data);
        bus->Close(bus->Ports().front().mHandle);
    }
    adapter.Connect();
    EXPECT_TRUE(adapter.IsConnected());
}

// The bit-rate row shows the message format, 1000000 requested against 500000 actual. Identifier
// 0x10751 is refused although its low bits equal BASE+1. Three event errors at the drain's start
// fail it, where two are tolerated.
INSTANTIATE_TEST_SUITE_P(
    Table, KsCanKomodoConnectFailure,
    testing::Values(
        ConnectFailure{"OpenFails", [](SimCanBus& aBus) { aBus.GetFaults().mOpenStatus = SimCanBus::STATUS_PORT_BUSY; },
                       "Unable to connect: port busy", false},
        ConnectFailure{"OpenFailsWithoutStatusText",
                       [](SimCanBus& aBus) {
                           // Without status text, the message falls back to the numeric status.
                           aBus.GetFaults().mOpenStatus = -42;
                           aBus.GetFaults().mNullStatusText = true;
                       },
                       "Unable to connect: -42", false},
        ConnectFailure{"AcquireGivesAnotherMask", [](SimCanBus& aBus) { aBus.GetFaults().mAcquireResult = 0x08; },
                       "Komodo configuration failed", true},
        ConnectFailure{"BitRateDiffers", [](SimCanBus& aBus) { aBus.GetFaults().mBitRateResult = 500000; },
                       "Cant set baudrate. Requested: 1000000actual: 500000", true},
        ConnectFailure{"TimeoutFails", [](SimCanBus& aBus) { aBus.GetFaults().mTimeoutStatus = -6; }, "Cant timeout",
                       true},
        ConnectFailure{"EnableFails", [](SimCanBus& aBus) { aBus.GetFaults().mEnableStatus = -6; },
                       "Cant enable komodo", true},
        // Failures of the drain close the adapter too.
        ConnectFailure{"ForeignFrameDuringDrain", [](SimCanBus& aBus) { aBus.QueueFrame(0x123, {1, 2}); },
                       "Unexpected id received: 0x123", true},
        ConnectFailure{"ExtendedFrameDuringDrain", [](SimCanBus& aBus) { aBus.QueueFrame(0x10751, {1, 2}); },
                       "Unexpected id received: 0x10751", true},
        ConnectFailure{"ReadFailsDuringDrain",
                       [](SimCanBus& aBus) {
                           aBus.GetFaults().mReadStatus = SimCanBus::STATUS_BUS_ERROR;
                           // Only the next read fails, with bus error as its status text.
                           aBus.GetFaults().mReadFailures = 1;
                       },
                       "Couldnt read answer: bus error", true},
        ConnectFailure{"FourthDrainStartNeeded", [](SimCanBus& aBus) { aBus.GetFaults().mEventReads = 3; },
                       "Event error", true}),
    [](const testing::TestParamInfo<ConnectFailure>& aInfo) { return std::string(aInfo.param.name); });

// A third event error fails Connect instead, as the FourthDrainStartNeeded row shows.
TEST_F(KsCanKomodoTest, DrainToleratesTwoEventErrors)
{
    auto info = Info();
    KsCanKomodo adapter(info.get(), nullptr);
    bus->GetFaults().mEventReads = 2;
    adapter.Connect();
    EXPECT_TRUE(adapter.IsConnected());
    // Two starts cut short by an event, then the full eleven reads.
    EXPECT_EQ(bus->CountCalls("c_km_can_read"), 13u);
}

// The refusals come before any library call, so the log stays empty and the master stays
// connected.
TEST_F(KsCanKomodoTest, MisuseIsRefused)
{
    auto masterInfo = Info();
    auto otherInfo = std::make_unique<KsConnectionInfoCan>(CONNECTION_CAN, "CAN", 0, 0, 1000, 0x7B2, 0x741, 1);
    KsCanKomodo master(masterInfo.get(), nullptr);
    KsCanKomodo other(otherInfo.get(), &master);
    master.Connect();
    bus->ClearLog();
    EXPECT_EQ(MessageOf([&] { master.Connect(); }), "Already connected");
    EXPECT_EQ(MessageOf([&] { other.Connect(); }), "Only the \"master\" sensor can connect");
    EXPECT_EQ(MessageOf([&] { other.Disconnect(); }), "Only the \"master\" sensor can disconnect");
    EXPECT_TRUE(bus->Log().empty());
    EXPECT_TRUE(master.IsConnected());
    EXPECT_FALSE(other.IsConnected());
}

// Destroying a connected master runs the same disable, power-off and close calls as Disconnect.
TEST_F(KsCanKomodoTest, OpenMasterDisconnectsWhenDestroyed)
{
    auto info = Info();
    auto adapter = std::make_unique<KsCanKomodo>(info.get(), nullptr);
    adapter->Connect();
    bus->ClearLog();
    adapter.reset();
    EXPECT_EQ(bus->CallNames(), Names({"c_km_disable", "c_km_can_target_power", "c_km_close"}));
    EXPECT_EQ(bus->Ports().front().mHandle, 0);
}

TEST_F(KsCanKomodoTest, ReadResults)
{
    auto info = Info();
    KsCanKomodo adapter(info.get(), nullptr);
    adapter.Connect();
    FrameSink sink(adapter);

    // Nothing waiting.
    EXPECT_FALSE(adapter.Read(&adapter));
    // A frame with identifier 0 is no frame.
    bus->QueueFrame(0, {1, 2});
    EXPECT_FALSE(adapter.Read(&adapter));
    EXPECT_TRUE(sink.frames.empty());
    // A frame for the master, read for another target.
    bus->QueueFrame(BASE + 1, {0x90});
    // A master frame read for another target still reaches the sink, but Read returns false.
    EXPECT_FALSE(adapter.Read(nullptr));
    EXPECT_EQ(sink.frames.size(), 1u);
    bus->QueueFrame(BASE + 1, {0x90});
    // Read returns true only when the frame belongs to the target it was given.
    EXPECT_TRUE(adapter.Read(&adapter));

    bus->GetFaults().mReadStatus = SimCanBus::STATUS_BUS_ERROR;
    bus->GetFaults().mReadFailures = 1;
    EXPECT_EQ(MessageOf([&] { adapter.Read(&adapter); }), "Couldnt read answer: bus error");
    bus->GetFaults().mReadStatus = -77;
    bus->GetFaults().mReadFailures = 1;
    bus->GetFaults().mNullStatusText = true;
    // A null status text falls back to the numeric status, as in Connect.
    EXPECT_EQ(MessageOf([&] { adapter.Read(&adapter); }), "Couldnt read answer: -77");
    bus->GetFaults().mNullStatusText = false;
    // An event reported by the read itself raises Event error, and so does a queued frame carrying
    // event bits 0x4.
    bus->GetFaults().mEventReads = 1;
    EXPECT_EQ(MessageOf([&] { adapter.Read(&adapter); }), "Event error");
    SimCanBus::Frame withEvents;
    withEvents.mId = BASE + 1;
    withEvents.mLength = 1;
    withEvents.mEvents = 0x4;
    bus->QueueFrame(withEvents);
    EXPECT_EQ(MessageOf([&] { adapter.Read(&adapter); }), "Event error");

    // A length beyond 8 keeps 8 bytes.
    SimCanBus::Frame longFrame;
    longFrame.mId = BASE + 3;
    longFrame.mLength = 15;
    for (uint8_t i = 0; i < 8; ++i) {
        longFrame.mData[i] = uint8_t(i + 1);
    }
    bus->QueueFrame(longFrame);
    sink.frames.clear();
    EXPECT_TRUE(adapter.Read(&adapter));
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(sink.frames[0].mData, sink.frames[0].mData + 8),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // A short frame is zero-filled.
    bus->QueueFrame(BASE + 3, {9, 9});
    EXPECT_TRUE(adapter.Read(&adapter));
    EXPECT_EQ(std::vector<uint8_t>(sink.frames[1].mData, sink.frames[1].mData + 8),
              (std::vector<uint8_t>{9, 9, 0, 0, 0, 0, 0, 0}));
}

TEST_F(KsCanKomodoTest, WriteSendsOneDataFrame)
{
    // Standard 1 must write a standard frame and 0 an extended one; channel 1 checks that the
    // channel is passed on.
    for (const uint8_t standard : {1, 0}) {
        SCOPED_TRACE(int(standard));
        bus->Reset();
        auto info = Info(1, 1000, standard);
        KsCanKomodo adapter(info.get(), nullptr);
        adapter.Connect();
        const std::vector<uint8_t> data = {1, 2, 3};
        adapter.Write(RX, data);
        ASSERT_EQ(bus->WrittenFrames().size(), 1u);
        const SimCanBus::Frame& frame = bus->WrittenFrames().front();
        EXPECT_EQ(frame.mId, RX);
        EXPECT_EQ(frame.mLength, 3);
        EXPECT_EQ(frame.mExtended, standard == 0);
        EXPECT_EQ(frame.mChannel, 1);
        const auto& call = bus->Log().back();
        // The write call gets the handle, the channel, an extended flag, the identifier and the
        // length.
        EXPECT_EQ(call.mArguments, (std::vector<int64_t>{adapter.GetHandle(), 1, standard == 0 ? 1 : 0, RX, 3}));

        const std::vector<uint8_t> tooLong(9, 0xAA);
        // Nine bytes exceed a frame and throw before anything reaches the bus.
        EXPECT_THROW(adapter.Write(RX, tooLong), std::invalid_argument);
        EXPECT_EQ(bus->WrittenFrames().size(), 1u);

        bus->GetFaults().mWriteStatus = SimCanBus::STATUS_BUS_ERROR;
        bus->GetFaults().mWriteFailures = 1;
        EXPECT_EQ(MessageOf([&] { adapter.Write(RX, data); }), "Cant write to sensor: bus error");
    }
}

// answerAfterReads counts the reads before the responder answers, and eventReads the reads that
// report an event. writes and reads are the expected library call counts.
struct RetryCase {
    const char* name;
    int answerAfterReads; // -1: no answer
    int eventReads;
    bool result;
    std::string error;
    size_t writes;
    size_t reads;
};

class KsCanKomodoRetry : public KsCanKomodoTest, public testing::WithParamInterface<RetryCase>
{
};

TEST_P(KsCanKomodoRetry, WritesThenWaitsForTheAnswer)
{
    const RetryCase& row = GetParam();
    auto info = Info();
    KsCanKomodo adapter(info.get(), nullptr);
    adapter.Connect();
    SimCanResponder responder(SimCanResponder::Variant::Zarn, RX, BASE);
    bus->Attach(&responder);
    // Without an answer set, the responder stays silent, as the NoAnswer row needs.
    if (row.answerAfterReads >= 0) {
        responder.SetAnswer(0x10, 1, {});
        responder.SetAnswerDelayReads(row.answerAfterReads);
    }
    bus->GetFaults().mEventReads = row.eventReads;
    bus->ClearLog();
    // The bytes not listed are zero.
    const uint8_t data[8] = {0x10, 1};
    bool result = false;
    EXPECT_EQ(MessageOf([&] { result = adapter.WriteWithRetry(RX, data); }), row.error);
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(bus->CountCalls("c_km_can_write"), row.writes);
    EXPECT_EQ(bus->CountCalls("c_km_can_read"), row.reads);
}

// Each write waits for up to 1001 reads. An answer after 1000 reads still succeeds, and no answer
// returns false without an exception. Each event error causes a new write, up to three writes, and
// an event on the third is raised.
INSTANTIATE_TEST_SUITE_P(
    Table, KsCanKomodoRetry,
    testing::Values(RetryCase{"AnswerAtOnce", 0, 0, true, "", 1, 1},
                    RetryCase{"AnswerAfter500Reads", 500, 0, true, "", 1, 501},
                    RetryCase{"AnswerOnLastRead", 1000, 0, true, "", 1, 1001},
                    RetryCase{"NoAnswer", -1, 0, false, "", 1, 1001},
                    RetryCase{"TwoEventErrors", 0, 2, true, "", 3, 3},
                    RetryCase{"ThirdEventErrorPasses", 0, 3, false, "Event error", 3, 3}),
    [](const testing::TestParamInfo<RetryCase>& aInfo) { return std::string(aInfo.param.name); });

TEST_F(KsCanKomodoTest, NoAnswerWaitsOneMillisecondPerRead)
{
    auto info = Info();
    KsCanKomodo adapter(info.get(), nullptr);
    adapter.Connect();
    const uint8_t data[2] = {0x10, 1};
    const uint64_t before = ScopedInstantWaits::ElapsedMicroseconds();
    EXPECT_FALSE(adapter.WriteWithRetry(RX, data));
    // 1001 reads at one millisecond each give 1001000 microseconds.
    EXPECT_EQ(ScopedInstantWaits::ElapsedMicroseconds() - before, 1001u * 1000u);
}

TEST_F(KsCanKomodoTest, SecondInterfaceGoesThroughTheMaster)
{
    auto masterInfo = Info();
    auto otherInfo = std::make_unique<KsConnectionInfoCan>(CONNECTION_CAN, "CAN", 0, 0, 1000, 0x7B2, 0x741, 1);
    KsCanKomodo master(masterInfo.get(), nullptr);
    KsCanKomodo other(otherInfo.get(), &master);
    master.Connect();
    SimCanResponder responder(SimCanResponder::Variant::Belunex, 0x741, 0x7B2);
    responder.SetAnswer(0x20, 0, {});
    bus->Attach(&responder);
    FrameSink masterSink(master);
    FrameSink otherSink(other);
    // A frame for the master arrives first; the answer for the other after.
    bus->QueueFrame(BASE + 4, {1});
    const uint8_t data[2] = {0x20, 0};
    // The write goes out through the master's adapter with identifier 0x741. While waiting, the
    // master's own frame goes to masterSink and the answer with identifier 0x7B2 goes to
    // otherSink.
    EXPECT_TRUE(other.WriteWithRetry(0x741, data));
    EXPECT_EQ(masterSink.frames.size(), 1u);
    ASSERT_EQ(otherSink.frames.size(), 1u);
    EXPECT_EQ(otherSink.frames[0].mId, 0x7B2);
    EXPECT_EQ(bus->WrittenFrames().back().mId, 0x741u);
}

} // namespace

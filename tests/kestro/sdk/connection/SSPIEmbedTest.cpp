/*
 * Drives SSPIEmbed, an interpreter of FPGA algorithm byte streams, against a SimFpgaTarget reached
 * through a BytePipe and a packet-mode PipeProtocol. Algorithms and data streams come from
 * FpgaAlgorithmBuilder. The fixture's Run holds SSPIEmbed's recursive mutex while it installs the
 * protocol and progress property, calls Init with both streams, runs with an expected device id
 * and uninstalls both again. Most tests are tables whose cases share one target, so they measure
 * its log or counters from a value taken before each case. ScopedInstantWaits makes waits instant
 * but counted, and two tests use SSPIEmbedDataStream directly.
 */
#include "connection/SSPIEmbed.h"

#include "BytePipe.h"
#include "FpgaAlgorithmBuilder.h"
#include "PipeProtocol.h"
#include "ScopedInstantWaits.h"
#include "SimFpgaTarget.h"
#include "connection/SSPIEmbedDataStream.h"
#include "connection/TxComException.h"
#include "core/KsIntegerProperty.h"
#include "core/KsObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using KestroConnection::SSPIEmbed;
using KestroConnection::SSPIEmbedDataStream;
using KestroCore::KsIntegerProperty;
using KestroCore::KsObject;
using KestroCore::KsProperty;
using KestroException::TxComException;
using KestroTest::BytePipe;
using KestroTest::FpgaAlgorithmBuilder;
using KestroTest::PipeProtocol;
using KestroTest::ScopedInstantWaits;
using KestroTest::SimFpgaTarget;

using Bytes = std::vector<uint8_t>;
using Body = FpgaAlgorithmBuilder&;

namespace {

// Id the simulated target is built with; its bytes 0A 1B 2C 3D are what the read-id comparisons
// expect.
constexpr uint32_t TARGET_ID = 0x0A1B2C3D;

// Every value the progress property takes, in order.
class ProgressRecorder : public KsObject
{
public:
    explicit ProgressRecorder(KsIntegerProperty& aProperty)
        : mProperty(aProperty)
    {
        // Connected for the recorder's lifetime; the destructor disconnects the same signal, so
        // nothing is recorded once the recorder's scope ends.
        aProperty.ConnectSignal(this, VALUE_CHANGED);
    }
    ~ProgressRecorder() override { mProperty.DisconnectSignal(this, VALUE_CHANGED); }
    void Callback(KsObject*, SIGNALS aSignal, void*) override
    {
        if (aSignal == VALUE_CHANGED) {
            // Records the value after each change, so values lists every step in order.
            values.push_back(mProperty.ValueLocked(0));
        }
    }
    std::vector<int64_t> values;

private:
    KsIntegerProperty& mProperty;
};

class SSPIEmbedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The target must be serving the pipe before Connect, which talks over it.
        mTarget.Serve(mPipe);
        mProtocol.Connect();
    }

    // The default data is a single 0 byte, which DataHeaderChecks accepts as a plain data stream;
    // the default id accepts any target.
    int Run(const Bytes& aAlgorithm, const std::optional<Bytes>& aData = Bytes{0},
            uint32_t aExpected = SSPIEmbed::ANY_DEVICE_ID)
    {
        // The lock covers install, Init, Run and uninstall, because the protocol and progress are
        // set through static calls that every caller shares.
        std::lock_guard<std::recursive_mutex> lock(SSPIEmbed::Mutex());
        SSPIEmbed::SetProtocol(&mProtocol);
        SSPIEmbed::SetProgress(&mProgress);
        // An empty data stream is still a stream: never a null pointer.
        static const uint8_t sNothing = 0;
        // nullopt gives a null pointer, meaning no data stream at all. An empty vector may return
        // a null data(), so it points at sNothing with length 0 instead. This makes the
        // empty-stream case fail with -2 while the no-stream case passes with 2.
        const uint8_t* data = !aData ? nullptr : aData->empty() ? &sNothing : aData->data();
        // Init must return 1 even for a broken header or a truncated stream; every check shows up
        // only in Run's result.
        EXPECT_EQ(SSPIEmbed::Init(aAlgorithm.data(), static_cast<uint32_t>(aAlgorithm.size()), data,
                                  aData ? static_cast<uint32_t>(aData->size()) : 0),
                  1);
        const int result = SSPIEmbed::Run(aExpected);
        // Cleared so that no pointer to fixture members stays installed after the case.
        SSPIEmbed::SetProtocol(nullptr);
        SSPIEmbed::SetProgress(nullptr);
        return result;
    }

    // A header, the body and the end of the algorithm.
    static Bytes Program(const std::function<void(Body)>& aBody)
    {
        FpgaAlgorithmBuilder builder;
        builder.Header();
        aBody(builder);
        builder.Exit();
        return builder.Bytes();
    }

    std::vector<Bytes> SentOut() const
    {
        // The log keeps growing across a table's cases, so callers slice it from a size taken
        // before each case.
        std::vector<Bytes> out;
        for (const auto& transaction : mTarget.GetLog()) {
            out.push_back(transaction.mOut);
        }
        return out;
    }

    ScopedInstantWaits mWaits;
    BytePipe mPipe;
    PipeProtocol mProtocol{nullptr, &mPipe, PipeProtocol::Mode::Packet};
    SimFpgaTarget mTarget{TARGET_ID, 3};
    KsIntegerProperty mProgress{KsProperty::CAT_OTHER, KsProperty::F_EDITABLE, 1, 0, 4, "progress", false};
};

Bytes Filled(size_t aCount, uint8_t aByte)
{
    return Bytes(aCount, aByte);
}

TEST_F(SSPIEmbedTest, HeaderChecks)
{
    using Spec = FpgaAlgorithmBuilder::HeaderSpec;
    // Starts from the default header spec and changes only the fields a case names.
    const auto spec = [](const std::function<void(Spec&)>& aChange) {
        Spec s;
        aChange(s);
        return s;
    };
    // By these cases, only version 4.0.0 passes. FF FF passes as a checksum, while any other wrong
    // one, even one with a high byte of FF, gives -4. A4 up to 200, A5 up to 3 and A6 up to 32
    // pass. The A9 marker also accepts A0.
    const struct
    {
        std::string name;
        Spec header;
        uint32_t expected;
        int result;
    } cases[] = {
        {"matching id", Spec{}, TARGET_ID, 2},
        {"any id", spec([](Spec& s) { s.mDeviceId = 0x12345678; }), SSPIEmbed::ANY_DEVICE_ID, 2},
        {"other id", spec([](Spec& s) { s.mDeviceId = 0x0A1B2C3E; }), TARGET_ID, -6},
        {"comments first", spec([](Spec& s) { s.mComments = {"algo", "v2"}; }), TARGET_ID, 2},
        {"version 4.0.0", spec([](Spec& s) { s.mVersion = {4, 0, 0}; }), TARGET_ID, 2},
        {"version 5.0.0", spec([](Spec& s) { s.mVersion = {5, 0, 0}; }), TARGET_ID, -3},
        {"version 4.1.0", spec([](Spec& s) { s.mVersion = {4, 1, 0}; }), TARGET_ID, -3},
        {"version 4.0.1", spec([](Spec& s) { s.mVersion = {4, 0, 1}; }), TARGET_ID, -3},
        {"checksum FF FF", spec([](Spec& s) { s.mChecksum = std::array<uint8_t, 2>{0xFF, 0xFF}; }), TARGET_ID, 2},
        {"checksum wrong", spec([](Spec& s) { s.mChecksum = std::array<uint8_t, 2>{0x00, 0x01}; }), TARGET_ID, -4},
        {"checksum high FF, low wrong", spec([](Spec& s) { s.mChecksum = std::array<uint8_t, 2>{0xFF, 0x00}; }),
         TARGET_ID, -4},
        {"A4 at 200", spec([](Spec& s) { s.mA4 = 200; }), TARGET_ID, 2},
        {"A4 above 200", spec([](Spec& s) { s.mA4 = 201; }), TARGET_ID, -6},
        {"A5 above 3", spec([](Spec& s) { s.mA5 = 4; }), TARGET_ID, -6},
        {"A6 above 32", spec([](Spec& s) { s.mA6 = 33; }), TARGET_ID, -6},
        {"A0 instead of A9", spec([](Spec& s) { s.mA9Marker = 0xA0; }), TARGET_ID, 2},
        {"wrong A9 marker", spec([](Spec& s) { s.mA9Marker = 0x55; }), TARGET_ID, -6},
        {"wrong id marker", spec([](Spec& s) { s.mPatch = std::pair<size_t, uint8_t>{0, 0xB2}; }), TARGET_ID, -6},
        {"wrong version marker", spec([](Spec& s) { s.mPatch = std::pair<size_t, uint8_t>{5, 0xA4}; }), TARGET_ID,
         -6},
        {"ends in the id", spec([](Spec& s) { s.mTruncate = 3; }), TARGET_ID, -6},
        {"ends before the checksum", spec([](Spec& s) { s.mTruncate = 19; }), TARGET_ID, -6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FpgaAlgorithmBuilder builder;
        builder.Header(c.header);
        // A truncated header is the whole stream.
        if (!c.header.mTruncate) {
            builder.Exit();
        }
        // Each case runs with the default one-byte plain data stream and its own expected id.
        EXPECT_EQ(Run(builder.Bytes(), Bytes{0}, c.expected), c.result);
    }
}

TEST_F(SSPIEmbedTest, DataHeaderChecks)
{
    // Builds a table of aRows one-byte datasets with ids 1 to aRows; 16 rows pass and 17 fail with
    // -2.
    const auto manyRows = [](size_t aRows) {
        std::vector<FpgaAlgorithmBuilder::Dataset> sets;
        for (size_t i = 0; i < aRows; ++i) {
            sets.push_back({static_cast<uint8_t>(i + 1), {0x01}, 1, 0});
        }
        return FpgaAlgorithmBuilder::DatasetTable(sets);
    };
    // Same shape as the row in the row-without-its-marker case, but with the AB marker and its
    // size of 1 written as a six-byte varint instead of a single byte. It fails with -6, not -2.
    Bytes longVarint{0xAA, 1, 0xAB, 4};
    const Bytes six = FpgaAlgorithmBuilder::LongVarint(1, 6);
    longVarint.insert(longVarint.end(), six.begin(), six.end());
    longVarint.insert(longVarint.end(), {0, 0, 0, 0, 20});
    Bytes wideVarint{0xAA, 1, 0xAB, 4};
    // In 7-bit groups this reads 1, then three zero groups, then 0x10 shifted left by 28, which is
    // bit 32.
    const Bytes fifth = {0x81, 0x80, 0x80, 0x80, 0x10}; // bit 32 set
    wideVarint.insert(wideVarint.end(), fifth.begin(), fifth.end());
    wideVarint.insert(wideVarint.end(), {0, 0, 0, 0, 20});

    // The table-ends-early row announces two rows but holds one. A data header that is unknown,
    // empty or left unfinished fails with -2.
    const struct
    {
        std::string name;
        std::optional<Bytes> data;
        int result;
    } cases[] = {
        {"no data stream", std::nullopt, 2},
        {"plain", Bytes{0}, 2},
        {"compressed", Bytes{1}, 2},
        {"comment, then plain", FpgaAlgorithmBuilder::SingleData(false, {}, true), 2},
        {"unknown byte", Bytes{2}, -2},
        {"empty stream", Bytes{}, -2},
        {"comment without end", Bytes{0xA0, 1, 2}, -2},
        {"16 rows", manyRows(16), 2},
        {"17 rows", manyRows(17), -2},
        {"row without its marker", Bytes{0xAA, 1, 0xAC, 4, 1, 0, 0, 0, 0, 20}, -2},
        {"table ends early", Bytes{0xAA, 2, 0xAB, 4, 1, 0, 0, 0, 0, 20}, -2},
        {"size varint of six bytes", longVarint, -6},
        {"size varint above 32 bits", wideVarint, -6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The body is empty, yet the data header's result still decides the outcome, so it is
        // checked even when no transfer asks for data.
        EXPECT_EQ(Run(Program([](Body) {}), c.data), c.result);
    }
}

TEST_F(SSPIEmbedTest, DataStreamDecoding)
{
    using B = FpgaAlgorithmBuilder;
    const auto table = [](const std::vector<B::Dataset>& aSets) { return B::DatasetTable(aSets); };
    // Each compressed transfer reads one frame led by a mode byte. In mode 1 an FF is followed by
    // a repeat count, in mode 2 a 00 is, and mode 0 copies bytes as they are. A run longer than
    // its transfer, such as nine FF for a 5-byte transfer, gives -2.
    const struct
    {
        // The 12-bit row: AB CD becomes FA BC, because the 12 bits ABC are sent right-aligned with
        // four one-bits in front.
        std::string name;
        // The frame-per-transfer row: the 8-bit transfer reads frame 01 AA, a single literal AA,
        // and the 16-bit transfer reads 01 FF 02, a run of two FF.
        Bytes data;
        std::function<void(Body)> body;
        // The switching row shows plain SendData reading dataset 0x27 (0x20 comes first) and each
        // dataset keeping its own position between switches: 20 10 21 11 22 12.
        int result;
        // A two-byte dataset asked three times wraps round: AA BB AA. A size of 0, or a transfer
        // that reads a dataset missing from the table, gives -2.
        std::vector<Bytes> sent;
    } cases[] = {
        {"plain bytes", B::SingleData(false, {0x12, 0x34, 0x56}),
         [](Body b) { b.SendData(24).EndBlock(); }, 2, {{0x12, 0x34, 0x56}}},
        {"12 bits start with one-bits", B::SingleData(false, {0xAB, 0xCD}),
         [](Body b) { b.SendData(12).EndBlock(); }, 2, {{0xFA, 0xBC}}},
        {"mode 1: FF 05 is five FF", B::SingleData(true, {0x01, 0xFF, 0x05}),
         [](Body b) { b.SendData(40).EndBlock(); }, 2, {Filled(5, 0xFF)}},
        {"mode 2: 00 03 is three 00", B::SingleData(true, {0x02, 0x00, 0x03, 0x7E}),
         [](Body b) { b.SendData(32).EndBlock(); }, 2, {{0x00, 0x00, 0x00, 0x7E}}},
        {"mode 0", B::SingleData(true, {0x00, 0xFF, 0x05}),
         [](Body b) { b.SendData(16).EndBlock(); }, 2, {{0xFF, 0x05}}},
        {"a frame per transfer", B::SingleData(true, {0x01, 0xAA, 0x01, 0xFF, 0x02}),
         [](Body b) { b.SendData(8).SendData(16).EndBlock(); }, 2, {{0xAA, 0xFF, 0xFF}}},
        {"unknown frame mode", B::SingleData(true, {0x03, 0x11}),
         [](Body b) { b.SendData(8).EndBlock(); }, -2, {}},
        {"a run past the frame", B::SingleData(true, {0x01, 0xFF, 0x09}),
         [](Body b) { b.SendData(40).EndBlock(); }, -2, {}},
        {"data ends early", B::SingleData(false, {0x01}),
         [](Body b) { b.SendData(16).EndBlock(); }, -2, {}},
        {"switches with a rewind and resumption",
         table({{4, {0x10, 0x11, 0x12}, 3, 0}, {0x27, {0x20, 0x21, 0x22}, 3, 0}}),
         [](Body b) { b.SendData(8).Data4().Data27().Data4().Data27().Data4().EndBlock(); }, 2,
         {{0x20, 0x10, 0x21, 0x11, 0x22, 0x12}}},
        {"compressed dataset", table({{0x27, {0x01, 0xFF, 0x03}, 3, 1}}),
         [](Body b) { b.SendData(24).EndBlock(); }, 2, {Filled(3, 0xFF)}},
        {"a request past the size starts over", table({{4, {0xAA, 0xBB}, 2, 0}}),
         [](Body b) { b.SendBytes(8, {0x01}).Data4().Data4().Data4().EndBlock(); }, 2,
         {{0x01, 0xAA, 0xBB, 0xAA}}},
        {"size 0", table({{4, {}, 0, 0}}), [](Body b) { b.SendBytes(8, {0x01}).Data4().EndBlock(); }, -2, {}},
        {"unknown dataset", table({{4, {0xAA}, 1, 0}}), [](Body b) { b.SendData(8).EndBlock(); }, -2, {}},
        {"reset reads the header again", B::SingleData(false, {0x31, 0x32}),
         [](Body b) {
             b.SendData(8).EndBlock();
             // After ResetData the next transfer starts again at the first data byte, so 31 is
             // sent twice.
             b.ResetData();
             b.SendData(16).EndBlock();
         },
         2, {{0x31}, {0x31, 0x32}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FpgaAlgorithmBuilder builder;
        builder.Header();
        c.body(builder);
        builder.Exit();
        // The target is shared by all cases; only transactions logged from here on belong to this
        // one.
        const size_t before = mTarget.GetLog().size();
        EXPECT_EQ(Run(builder.Bytes(), c.data), c.result);
        const auto sent = SentOut();
        EXPECT_EQ(std::vector<Bytes>(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()), c.sent);
    }
}

TEST(SSPIEmbedDataStreamTest, ACompressedFrameYieldsExactlyItsTransfer)
{
    // Two frames: a run of three 0xFF, then one plain byte.
    const Bytes stream = FpgaAlgorithmBuilder::SingleData(true, {0x01, 0xFF, 0x03, 0x00, 0x42});
    SSPIEmbedDataStream data;
    data.Load(stream.data(), stream.size());
    ASSERT_EQ(data.Reset(), SSPIEmbedDataStream::HeaderResult::Ok);
    uint8_t byte = 0;
    // A 24-bit transfer makes a 3-byte frame, which the mode-1 run FF 03 fills exactly.
    data.BeginTransfer(24);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(data.ReadByte(4, byte));
        EXPECT_EQ(byte, 0xFF);
    }
    // A further request in the same frame fails and reads nothing.
    EXPECT_FALSE(data.ReadByte(4, byte));
    data.BeginTransfer(8);
    ASSERT_TRUE(data.ReadByte(4, byte));
    EXPECT_EQ(byte, 0x42);
    // Both frames are consumed, so the byte count reaches the stream's full length.
    EXPECT_EQ(data.BytesRead(), stream.size());
}

TEST(SSPIEmbedDataStreamTest, AtMostFiveDatasetsArePartWay)
{
    std::vector<FpgaAlgorithmBuilder::Dataset> sets;
    for (uint8_t id = 1; id <= 6; ++id) {
        // Dataset id holds id*16 then id*16+1, so each value shows which dataset and which byte it
        // came from; id 3 gives 48, then 49.
        sets.push_back({id, {static_cast<uint8_t>(id * 16), static_cast<uint8_t>(id * 16 + 1)}, 2, 0});
    }
    const Bytes stream = FpgaAlgorithmBuilder::DatasetTable(sets);
    SSPIEmbedDataStream data;
    data.Load(stream.data(), stream.size());
    ASSERT_EQ(data.Reset(), SSPIEmbedDataStream::HeaderResult::Ok);
    uint8_t byte = 0;
    for (uint8_t id = 1; id <= 5; ++id) {
        // One byte out of a two-byte dataset leaves that dataset part-way.
        data.BeginTransfer(8);
        ASSERT_TRUE(data.ReadByte(id, byte));
        EXPECT_EQ(byte, id * 16);
    }
    // Five datasets are left part-way: a sixth one has no room.
    data.BeginTransfer(8);
    EXPECT_FALSE(data.ReadByte(6, byte));

    // Finishing one frees its place; every part-way one resumes where it stopped.
    ASSERT_EQ(data.Reset(), SSPIEmbedDataStream::HeaderResult::Ok);
    for (uint8_t id = 1; id <= 5; ++id) {
        data.BeginTransfer(8);
        ASSERT_TRUE(data.ReadByte(id, byte));
    }
    data.BeginTransfer(8);
    // Dataset 1 gives 17, its last byte, which frees a slot so dataset 6 can start at 96; dataset
    // 3 then carries on at its second byte, 49.
    ASSERT_TRUE(data.ReadByte(1, byte));
    EXPECT_EQ(byte, 17);
    data.BeginTransfer(8);
    ASSERT_TRUE(data.ReadByte(6, byte));
    EXPECT_EQ(byte, 96);
    data.BeginTransfer(8);
    ASSERT_TRUE(data.ReadByte(3, byte));
    EXPECT_EQ(byte, 49);
}

TEST_F(SSPIEmbedTest, TransactionBuffer)
{
    const Bytes id{0x0A, 0x1B, 0x2C, 0x3D};
    // By these cases, a transaction may send at most 59 bytes, and bytes sent plus bytes received
    // may total 60: 56 sent with 4 received passes, while 57 with 4 fails. Every -13 case sends no
    // transaction at all.
    const struct
    {
        std::string name;
        std::function<void(Body)> body;
        int result;
        // Size varints that set bit 32 or take six bytes give -11 in an algorithm, where the data
        // header gave -6 for the same shapes.
        size_t transactions;
    } cases[] = {
        {"59 bytes appended", [](Body b) { b.SendBytes(59 * 8, Filled(59, 0x01)).EndBlock(); }, 2, 1},
        {"60 bytes appended", [](Body b) { b.SendBytes(60 * 8, Filled(60, 0x01)).EndBlock(); }, -13, 0},
        {"59 then 1 more", [](Body b) { b.SendBytes(59 * 8, Filled(59, 0x01)).SendBytes(8, {0x02}).EndBlock(); }, -13,
         0},
        // The bound is checked before any inline byte is read: the stream ends right after the size.
        {"huge inline size", [](Body b) { b.Raw({0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x22}); }, -13, 0},
        {"huge data size", [](Body b) { b.Raw({0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x27}); }, -13, 0},
        {"receive 4 after 56",
         [](Body b) { b.SendBytes(56 * 8, Filled(56, 0x00)).Receive(32).Compare(Filled(4, 0)).EndBlock(); }, 2, 1},
        {"receive 4 after 57",
         [](Body b) { b.SendBytes(57 * 8, Filled(57, 0x00)).Receive(32).Compare(Filled(4, 0)).EndBlock(); }, -13, 0},
        {"receive 60 bits after none", [](Body b) { b.Receive(60 * 8).Compare(Filled(60, 0)).EndBlock(); }, 2, 1},
        {"varint above 32 bits", [](Body b) { b.Raw({0x13, 0x80, 0x80, 0x80, 0x80, 0x10}); }, -11, 0},
        {"varint of six bytes", [](Body b) { b.Raw({0x13, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00}); }, -11, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = mTarget.GetTransactionCount();
        EXPECT_EQ(Run(Program(c.body)), c.result);
        // Counts only the transactions this case added to the shared target.
        EXPECT_EQ(mTarget.GetTransactionCount() - before, c.transactions);
    }
}

TEST_F(SSPIEmbedTest, Comparisons)
{
    // Sends the target's read-id command, so the next receive gets 0A 1B 2C 3D.
    const auto readId = [](Body b) { b.SendBytes(8, {SimFpgaTarget::CMD_READ_ID}); };
    const struct
    {
        // With mask FF F0 00 FF, byte 1 compares 1B&F0=10 with 1F&F0=10 and passes, while 2B&F0=20
        // fails. Byte 2 is masked out, so 99 never matters.
        std::string name;
        // A 28-bit receive compares only the top four bits of the last byte: 3D and 30 share the
        // 3, while 3D and 20 do not.
        std::function<void(Body)> body;
        // A two-byte mask covers bytes 0 and 1 only, and bytes 2 and 3 compare in full, so 3C
        // against 3D fails. In the last case the zero comparison fails, yet SendBuffer still sends
        // the received id.
        int result;
    } cases[] = {
        {"unmasked equal", [&](Body b) { readId(b); b.Receive(32).Compare({0x0A, 0x1B, 0x2C, 0x3D}).EndBlock(); }, 2},
        {"unmasked different", [&](Body b) { readId(b); b.Receive(32).Compare({0x0A, 0x1B, 0x2C, 0x3E}).EndBlock(); },
         -20},
        {"masked equal",
         [&](Body b) { readId(b); b.Receive(32).Mask({0xFF, 0xF0, 0x00, 0xFF}).Compare({0x0A, 0x1F, 0x99, 0x3D}).EndBlock(); },
         2},
        {"masked different",
         [&](Body b) { readId(b); b.Receive(32).Mask({0xFF, 0xF0, 0x00, 0xFF}).Compare({0x0A, 0x2B, 0x99, 0x3D}).EndBlock(); },
         -20},
        {"partial byte keeps its top bits", [&](Body b) { readId(b); b.Receive(28).Compare({0x0A, 0x1B, 0x2C, 0x30}).EndBlock(); },
         2},
        {"partial byte differs in its top bits",
         [&](Body b) { readId(b); b.Receive(28).Compare({0x0A, 0x1B, 0x2C, 0x20}).EndBlock(); }, -20},
        {"bytes beyond the mask compare unmasked",
         [&](Body b) { readId(b); b.Receive(16).Mask({0xFF, 0x00}).Receive(32).Compare({0x0A, 0x99, 0x2C, 0x3D}).EndBlock(); },
         2},
        {"bytes beyond the mask that differ",
         [&](Body b) { readId(b); b.Receive(16).Mask({0xFF, 0x00}).Receive(32).Compare({0x0A, 0x99, 0x2C, 0x3C}).EndBlock(); },
         -20},
        {"mask after more than 32 bits", [&](Body b) { readId(b); b.Receive(40).Mask({1, 2, 3, 4, 5}).Compare(Filled(5, 0)).EndBlock(); },
         -11},
        {"received bytes are sent again",
         [&](Body b) { readId(b); b.Receive(32).Compare({0, 0, 0, 0}).SendBuffer().EndBlock(); }, -20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(Program(c.body)), c.result);
    }
    // The last case sent the received id back in a transaction of its own.
    const auto log = mTarget.GetLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().mOut, (Bytes{0x0A, 0x1B, 0x2C, 0x3D}));
}

TEST_F(SSPIEmbedTest, DataComparisonMismatchReportsWithoutEndingTheBlock)
{
    const Bytes data = FpgaAlgorithmBuilder::SingleData(false, {0x12, 0x34});
    // Read back 2 bytes of the empty memory (FF FF) against the data, then
    // one more transfer in the same block.
    const Bytes program = Program([](Body b) {
        b.SendBytes(8, {SimFpgaTarget::CMD_READ}).Receive(16).Data4().SendBytes(8, {0x55}).EndBlock();
    });
    // -20 reports the mismatch, yet the 0x55 transfer later in the block still goes out as the
    // second transaction.
    EXPECT_EQ(Run(program, data), -20);
    const auto sent = SentOut();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], Bytes{0x55});

    const Bytes matching = FpgaAlgorithmBuilder::SingleData(false, {0xFF, 0xFF});
    // With matching data FF FF the same program passes.
    EXPECT_EQ(Run(program, matching), 2);
}

TEST_F(SSPIEmbedTest, AnswerElementSizes)
{
    const Bytes program = Program([](Body b) {
        b.SendBytes(8, {SimFpgaTarget::CMD_READ_ID}).Receive(32).Compare({0x0A, 0x1B, 0x2C, 0x3D}).EndBlock();
    });
    // Longer than the transaction buffer: only its first 60 bytes count.
    mTarget.SetAnswerDataSize(200);
    EXPECT_EQ(Run(program), 2);
    // Shorter than the bytes asked for: a communication failure, not filler.
    mTarget.SetAnswerDataSize(4);
    EXPECT_THROW(Run(program), TxComException);
    // Clearing the size override and answering with no data at all fails the same way.
    mTarget.SetAnswerDataSize(std::nullopt);
    mTarget.SetAnswerWithoutData(true);
    EXPECT_THROW(Run(program), TxComException);
}

TEST_F(SSPIEmbedTest, Blocks)
{
    // Builds a body made only of Nops, so the 200-byte and 201-byte cases probe the body limit.
    const auto nops = [](size_t aCount) {
        return [aCount](Body b) {
            for (size_t i = 0; i < aCount; ++i) {
                b.Nop();
            }
        };
    };
    const struct
    {
        // Repeat 3 of Wait(7) adds 21 ms. In the nested case, each outer pass sends 11 twice and
        // then 22, so two passes give six transactions.
        std::string name;
        std::function<void(Body)> body;
        // Inside an open transfer block, repeated sends join one transaction, 01 02 02 02; a
        // repeat of 0 sends nothing and still passes.
        int result;
        std::vector<Bytes> sent;
        // Milliseconds; the check multiplies by 1000 to match the microseconds ScopedInstantWaits
        // reports.
        uint64_t waitedMs;
    } cases[] = {
        {"repeat 3 waits 3 times, then goes on",
         [](Body b) { b.Repeat(3, [](Body r) { r.Wait(7); }).SendBytes(8, {0x99}).EndBlock(); }, 2, {{0x99}}, 21},
        {"nested blocks keep their bodies",
         [](Body b) {
             b.Repeat(2, [](Body outer) {
                 outer.Repeat(2, [](Body inner) { inner.SendBytes(8, {0x11}).EndBlock(); });
                 outer.SendBytes(8, {0x22}).EndBlock();
             });
         },
         2, {{0x11}, {0x11}, {0x22}, {0x11}, {0x11}, {0x22}}, 0},
        {"comments inside a body are dropped",
         [](Body b) { b.Repeat(2, [](Body r) { r.Comment("x").SendBytes(8, {0x33}).EndBlock(); }); }, 2,
         {{0x33}, {0x33}}, 0},
        {"repeat inside a transfer block",
         [](Body b) { b.SendBytes(8, {0x01}).Repeat(3, [](Body r) { r.SendBytes(8, {0x02}); }).EndBlock(); }, 2,
         {{0x01, 0x02, 0x02, 0x02}}, 0},
        {"a body that ends a block without 0x1F",
         [](Body b) { b.Repeat(2, [](Body r) { r.SendBytes(8, {0x44 - 0x40}).Nop().EndTransaction(); }); }, 2,
         {{0x04}, {0x04}}, 0},
        {"200-byte body", [&](Body b) { b.Repeat(1, nops(200)); }, 2, {}, 0},
        {"201-byte body", [&](Body b) { b.Repeat(1, nops(201)); }, -11, {}, 0},
        {"unmatched closer", [](Body b) { b.Raw({0x41, 0x01, 0x14, 0x44}); }, -11, {}, 0},
        {"crossed pairs", [](Body b) { b.Raw({0x41, 0x01, 0x43, 0x01, 0x42, 0x44}); }, -11, {}, 0},
        {"stream ends inside a body", [](Body b) { b.Raw({0x41, 0x01, 0x14}); }, -11, {}, 0},
        {"stream ends inside a transfer block", [](Body b) { b.SendBytes(8, {0x01}); }, -11, {}, 0},
        {"unknown opcode", [](Body b) { b.Raw({0x15}); }, -11, {}, 0},
        {"unknown sub-opcode", [](Body b) { b.SendBytes(8, {0x01}).Nop(); }, -11, {}, 0},
        {"repeat 0 times", [](Body b) { b.Repeat(0, [](Body r) { r.SendBytes(8, {0x01}).EndBlock(); }); }, 2, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = mTarget.GetLog().size();
        const uint64_t waited = ScopedInstantWaits::ElapsedMicroseconds();
        FpgaAlgorithmBuilder builder;
        builder.Header();
        c.body(builder);
        // Streams that end early are the whole algorithm.
        if (c.result != -11) {
            builder.Exit();
        }
        EXPECT_EQ(Run(builder.Bytes()), c.result);
        const auto sent = SentOut();
        EXPECT_EQ(std::vector<Bytes>(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()), c.sent);
        EXPECT_EQ(ScopedInstantWaits::ElapsedMicroseconds() - waited, c.waitedMs * 1000);
    }
}

TEST_F(SSPIEmbedTest, RetriedBlocks)
{
    // Erase (busy for n polls), then poll the status until it is not busy.
    const auto program = [](uint64_t aTries) {
        return Program([aTries](Body b) {
            b.SendBytes(8, {SimFpgaTarget::CMD_ERASE}).EndBlock();
            b.Retry(aTries, [](Body r) {
                r.Wait(1).SendBytes(8, {SimFpgaTarget::CMD_STATUS}).Receive(8).Mask({0x01}).Compare({0x00}).EndBlock();
            });
        });
    };
    const struct
    {
        // The target answers busy for this many status polls, so the retry stops after
        // min(busyPolls + 1, tries) polls and passes only when busyPolls < tries. With 4 busy and
        // 5 tries, the fifth poll is free and the result is 2; with 10 busy and 3 tries, three
        // polls give -20.
        int busyPolls;
        uint64_t tries;
        int result;
        int polls;
    } cases[] = {
        {0, 5, 2, 1},
        {1, 5, 2, 2},
        {4, 5, 2, 5},
        {5, 5, -20, 5},
        {10, 3, -20, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.busyPolls) + " busy polls, " + std::to_string(c.tries) + " tries");
        mTarget.SetBusyPolls(c.busyPolls);
        const int pollsBefore = mTarget.GetStatusPolls();
        EXPECT_EQ(Run(program(c.tries)), c.result);
        // Counts only the polls of this case on the shared target.
        EXPECT_EQ(mTarget.GetStatusPolls() - pollsBefore, c.polls);
    }
}

// Read the id, erase while polling busy, program the image in 58-byte
// transfers from the data stream, read it back and compare with the data.
struct RealisticProgram
{
    Bytes algorithm;
    Bytes data;
};

RealisticProgram MakeRealisticProgram(const Bytes& aImage, bool aCompressed)
{
    constexpr size_t chunk = 58;
    // For the 1000-byte image, full is 17 chunks of 58 (986 bytes) and rest is 14. A program
    // transfer is one command byte plus 58 data bytes, 59 in all, the send limit found in
    // TransactionBuffer. A read-back sends one byte and receives 58, within the total of 60.
    const size_t full = aImage.size() / chunk;
    const size_t rest = aImage.size() % chunk;
    FpgaAlgorithmBuilder b;
    b.Header({.mComments = {"realistic"}});
    b.SendBytes(8, {SimFpgaTarget::CMD_READ_ID}).Receive(32).Compare({0x0A, 0x1B, 0x2C, 0x3D}).EndBlock();
    b.SendBytes(8, {SimFpgaTarget::CMD_ERASE}).EndBlock();
    b.Retry(20, [](Body r) {
        r.Wait(1).SendBytes(8, {SimFpgaTarget::CMD_STATUS}).Receive(8).Mask({0x01}).Compare({0x00}).EndBlock();
    });
    b.Repeat(full, [](Body r) { r.SendBytes(8, {SimFpgaTarget::CMD_PROGRAM}).SendData(chunk * 8).EndBlock(); });
    if (rest > 0) {
        b.SendBytes(8, {SimFpgaTarget::CMD_PROGRAM}).SendData(rest * 8).EndBlock();
    }
    // Rewinds the data stream so the read-back comparisons start again at the first image byte.
    b.ResetData();
    b.SendBytes(8, {SimFpgaTarget::CMD_RESET_ADDRESS}).EndBlock();
    b.Repeat(full, [](Body r) { r.SendBytes(8, {SimFpgaTarget::CMD_READ}).Receive(chunk * 8).Data4().EndBlock(); });
    if (rest > 0) {
        b.SendBytes(8, {SimFpgaTarget::CMD_READ}).Receive(rest * 8).Data4().EndBlock();
    }
    b.Exit();
    // Compressed data is framed in 58-byte pieces to match the transfer size, since each transfer
    // reads one frame.
    const Bytes stored = aCompressed ? FpgaAlgorithmBuilder::Frames(aImage, chunk) : aImage;
    return {b.Bytes(), FpgaAlgorithmBuilder::SingleData(aCompressed, stored)};
}

Bytes TestImage(size_t aSize)
{
    Bytes image(aSize);
    for (size_t i = 0; i < aSize; ++i) {
        // The first quarter is all FF, which gives the compressed pass long runs; the rest varies
        // byte by byte, for example i = 300 gives (2100 + 1) mod 256 = 53.
        image[i] = i < aSize / 4 ? 0xFF : static_cast<uint8_t>(i * 7 + (i >> 8));
    }
    return image;
}

TEST_F(SSPIEmbedTest, RealisticProgramProgramsAndVerifiesTheImage)
{
    const Bytes image = TestImage(1000);
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        // A fresh target, pipe and protocol for each pass, so the plain and compressed passes each
        // program empty memory.
        SimFpgaTarget target(TARGET_ID, 3);
        BytePipe pipe;
        PipeProtocol protocol(nullptr, &pipe, PipeProtocol::Mode::Packet);
        target.Serve(pipe);
        protocol.Connect();
        const RealisticProgram program = MakeRealisticProgram(image, compressed);
        ProgressRecorder recorder(mProgress);
        {
            std::lock_guard<std::recursive_mutex> lock(SSPIEmbed::Mutex());
            SSPIEmbed::SetProtocol(&protocol);
            SSPIEmbed::SetProgress(&mProgress);
            SSPIEmbed::Init(program.algorithm.data(), static_cast<uint32_t>(program.algorithm.size()),
                            program.data.data(), static_cast<uint32_t>(program.data.size()));
            EXPECT_EQ(SSPIEmbed::Run(TARGET_ID), 2);
        }
        EXPECT_EQ(target.GetMemory(), image);
        // One request per transaction, one answer per request.
        EXPECT_EQ(pipe.GetSent().size(), target.GetTransactionCount());
        EXPECT_EQ(pipe.PendingBytes(), 0u);
        // Progress: from 5, never down, ends at 100.
        ASSERT_FALSE(recorder.values.empty());
        EXPECT_EQ(recorder.values.front(), 5);
        EXPECT_EQ(recorder.values.back(), 100);
        EXPECT_TRUE(std::is_sorted(recorder.values.begin(), recorder.values.end()));
        EXPECT_GT(recorder.values.size(), 10u);

        // The same with one byte read back wrong.
        target.CorruptReadBack(500);
        // The protocol and progress are still installed from the first run and are cleared only
        // after this one; the lock holds until the loop body ends.
        std::lock_guard<std::recursive_mutex> lock(SSPIEmbed::Mutex());
        SSPIEmbed::Init(program.algorithm.data(), static_cast<uint32_t>(program.algorithm.size()),
                        program.data.data(), static_cast<uint32_t>(program.data.size()));
        // The programmed memory is unchanged, so only the corrupted read-back byte makes the
        // comparison fail.
        EXPECT_EQ(SSPIEmbed::Run(TARGET_ID), -20);
        SSPIEmbed::SetProtocol(nullptr);
        SSPIEmbed::SetProgress(nullptr);
    }
}

TEST_F(SSPIEmbedTest, ProgressStaysWithinBoundsAndEndsAt100)
{
    const Bytes data = FpgaAlgorithmBuilder::SingleData(false, Filled(40, 0x5A));
    // Reading the whole data stream many times over reads far more bytes than
    // the progress denominator counts.
    const Bytes rereading = Program([](Body b) {
        // Twenty passes over 40 bytes read 800 data bytes in all.
        b.Repeat(20, [](Body r) { r.SendData(40 * 8).EndBlock().ResetData(); });
    });
    const struct
    {
        std::string name;
        Bytes algorithm;
        int result;
    } cases[] = {
        {"data read again and again", rereading, 2},
        {"failure at the end", Program([](Body b) { b.SendData(8).EndBlock().Raw({0x15}); }), -11},
        {"header failure", FpgaAlgorithmBuilder().Header({.mVersion = {9, 0, 0}}).Exit().Bytes(), -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto lock = mProgress.Lock();
            // Set back to 0 under the property lock, so each case starts low and the first
            // recorded value is the 5 that SSPIEmbed sets.
            mProgress.ForceValue(0, 0);
        }
        ProgressRecorder recorder(mProgress);
        EXPECT_EQ(Run(c.algorithm, data), c.result);
        ASSERT_FALSE(recorder.values.empty());
        EXPECT_EQ(recorder.values.front(), 5);
        EXPECT_EQ(recorder.values.back(), 100);
        EXPECT_TRUE(std::is_sorted(recorder.values.begin(), recorder.values.end()));
        EXPECT_LE(*std::max_element(recorder.values.begin(), recorder.values.end()), 100);
    }
}

TEST_F(SSPIEmbedTest, ProtocolFailurePassesThroughRun)
{
    // The next receive on the pipe fails with this message and with the flag that IsFatal reports
    // later.
    mPipe.FailNextReceive("link lost", true);
    const Bytes program = Program([](Body b) { b.SendBytes(8, {0x01}).EndBlock(); });
    try {
        Run(program);
        FAIL() << "no exception";
    } catch (const TxComException& error) {
        // Run lets the exception out as it is: the message and the fatal flag arrive unchanged.
        EXPECT_EQ(std::string(error.what()), "link lost");
        EXPECT_TRUE(error.IsFatal());
    }
}

} // namespace

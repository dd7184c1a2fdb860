/*
 * Tests the CAN interface's connection table on a simulated bus. The first interface is the
 * master: every later one registers its Rx id and base Tx id with it. The master checks the
 * overlap rules, hands incoming frames to the interface whose Tx range holds the id, and passes
 * the table on when it is destroyed. Bus builds interfaces in order and returns each
 * registration's error text. FrameSink records the frames delivered to an interface through its
 * NEW_DATA signal.
 */
#include "connection/KsCanFrame.h"
#include "connection/KsConnectionInfoCan.h"
#include "connection/KsInterfaceCan.h"

#include "ExceptionText.h"
#include "SimCanBus.h"
#include "SimCanInterface.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace KestroConnection;
using KestroSim::SimCanBus;
using KestroTest::MessageOf;
using KestroTest::SimCanInterface;

namespace {

struct Ids {
    uint16_t rx;
    uint16_t tx;
};

std::unique_ptr<KsConnectionInfoCan> MakeInfo(Ids aIds)
{
    // Ids lists rx before tx, but the constructor takes the base Tx id first and then the Rx id.
    // Port and channel are 0, the bit rate is 1000 and the last value is 1 for standard frames.
    return std::make_unique<KsConnectionInfoCan>(CONNECTION_CAN, "CAN 0", 0, 0, 1000, aIds.tx, aIds.rx, 1);
}

// Interfaces on one simulated bus; the first is the master.
class Bus
{
public:
    // Registers an interface, or returns the registration's error text.
    std::string Add(Ids aIds)
    {
        auto info = MakeInfo(aIds);
        // The first interface gets no master and so becomes the master; every later one is given
        // the current front interface.
        KsInterfaceCan* master = interfaces.empty() ? nullptr : interfaces.front().get();
        return MessageOf([&] {
            // MessageOf returns "" when nothing is thrown. The info is kept only after
            // construction succeeds, so infos and interfaces stay the same length.
            interfaces.push_back(std::make_unique<SimCanInterface>(info.get(), master, bus));
            infos.push_back(std::move(info));
        });
    }

    // Members are destroyed in reverse order, so the interfaces go before the infos and the bus
    // they were given.
    SimCanBus bus;
    std::vector<std::unique_ptr<KsConnectionInfoCan>> infos;
    std::vector<std::unique_ptr<SimCanInterface>> interfaces;
};

// Collects the frames an interface hands over.
class FrameSink : public KestroCore::KsObject
{
public:
    explicit FrameSink(KsInterfaceCan& aInterface) { aInterface.ConnectSignal(this, NEW_DATA); }
    void Callback(KsObject*, SIGNALS, void* aExtraData) override
    {
        // aExtraData points at a frame only for the length of the call, so a copy is stored.
        frames.push_back(*static_cast<KsCanFrame*>(aExtraData));
    }
    std::vector<KsCanFrame> frames;
};

struct RegistrationCase {
    const char* name;
    std::vector<Ids> registered;
    Ids added;
    // Rules are checked in this order: the new entry's own Rx against its own Tx range, then each
    // table entry in turn. Within an entry: equal Rx, new Rx in the old range, old Rx in the new
    // range, then Tx range overlap.
    std::string error; // "" when the registration succeeds
};

class RegistrationTest : public testing::TestWithParam<RegistrationCase>
{
};

TEST_P(RegistrationTest, ChecksTheRulesInOrder)
{
    const RegistrationCase& row = GetParam();
    Bus bus;
    for (const Ids& ids : row.registered) {
        ASSERT_EQ(bus.Add(ids), "");
    }
    EXPECT_EQ(bus.Add(row.added), row.error);
    // A failed registration leaves the table size unchanged; a successful one adds one entry.
    const size_t expected = row.registered.size() + (row.error.empty() ? 1 : 0);
    // With an empty registered list and a refused first add, no interface exists to ask.
    if (!bus.interfaces.empty()) {
        EXPECT_EQ(bus.interfaces.front()->GetRegistrations().size(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegistrationTest,
    testing::Values(
        RegistrationCase{"TxRangesOverlap", {{0x740, 0x750}}, {0x741, 0x760},
                         "Connection Tx id overlap: [0x760;0x7c1] overlap [0x750;0x7b1]"},
        RegistrationCase{"NextFreeBase", {{0x740, 0x750}}, {0x741, 0x7B2}, ""},
        RegistrationCase{"OwnRxInsideOwnRange", {}, {0x750, 0x700}, "Connection ids rx and tx (may) overlap"},
        RegistrationCase{"OwnRxInsideOwnRangeBeforeTable", {{0x740, 0x750}}, {0x740, 0x700},
                         "Connection ids rx and tx (may) overlap"},
        // Rx ids equal; the Tx ranges overlap too: the Rx rule comes first.
        RegistrationCase{"SameRx", {{0x740, 0x750}}, {0x740, 0x760}, "Connection Rx id overlap: 0x740"},
        // New Rx inside the existing range; the existing Rx is inside the new
        // range too: Rx/Tx comes first.
        RegistrationCase{"RxInsideOtherRange", {{0x740, 0x750}}, {0x7A0, 0x6F0},
                         "Connection id Rx/Tx overlap: 0x7a0overlap 0x750 to 0x7b1"},
        RegistrationCase{"OtherRxInsideNewRange", {{0x740, 0x750}}, {0x600, 0x700},
                         "Connection id Tx/Rx overlap: 0x740overlap 0x700 to 0x761"},
        // Both entries break a rule: the first entry in table order is
        // reported, even with a rule that comes later in the list.
        RegistrationCase{"FirstEntryWins", {{0x802, 0x900}, {0x740, 0x750}}, {0x601, 0x7B0},
                         "Connection id Tx/Rx overlap: 0x802overlap 0x7b0 to 0x811"},
        // Ranges in 32 bits: a base near 0xFFFF does not wrap round to 0.
        RegistrationCase{"HighBaseDoesNotWrap", {{0x0010, 0x750}}, {0x741, 0xFFF0}, ""},
        RegistrationCase{"HighBasesOverlap", {{0x740, 0xFFC0}}, {0x741, 0xFFF0},
                         "Connection Tx id overlap: [0xfff0;0x10051] overlap [0xffc0;0x10021]"}),
    [](const testing::TestParamInfo<RegistrationCase>& aInfo) { return std::string(aInfo.param.name); });

struct DispatchCase {
    const char* name;
    uint32_t id;
    int receiver; // index of the interface, or -1
    std::string error;
};

class DispatchTest : public testing::TestWithParam<DispatchCase>
{
};

TEST_P(DispatchTest, HandsTheFrameToTheRangeThatHoldsIt)
{
    const DispatchCase& row = GetParam();
    Bus bus;
    // The ranges are [0x750;0x7b1], [0x7b2;0x813] and [0xffc0;0x10021]. Rx ids are not in the
    // dispatch table.
    ASSERT_EQ(bus.Add({0x740, 0x750}), "");
    ASSERT_EQ(bus.Add({0x741, 0x7B2}), "");
    ASSERT_EQ(bus.Add({0x742, 0xFFC0}), "");
    std::vector<std::unique_ptr<FrameSink>> sinks;
    for (auto& interface : bus.interfaces) {
        sinks.push_back(std::make_unique<FrameSink>(*interface));
    }
    const uint8_t data[3] = {0x90, 0x01, 0x02};
    KsInterfaceCan* receiver = nullptr;
    // DispatchFrame returns the interface that got the frame. On an error receiver stays null and
    // nothing reaches a sink.
    EXPECT_EQ(MessageOf([&] { receiver = bus.interfaces[0]->DispatchFrame(row.id, data, sizeof(data)); }), row.error);
    for (size_t i = 0; i < sinks.size(); ++i) {
        const bool expected = int(i) == row.receiver;
        ASSERT_EQ(sinks[i]->frames.size(), expected ? 1u : 0u) << "interface " << i;
        if (expected) {
            EXPECT_EQ(receiver, bus.interfaces[i].get());
            const KsCanFrame& frame = sinks[i]->frames.front();
            EXPECT_EQ(frame.mId, row.id);
            const std::vector<uint8_t> bytes(frame.mData, frame.mData + 8);
            // Three data bytes are copied and the rest of the eight-byte payload is zero.
            EXPECT_EQ(bytes, (std::vector<uint8_t>{0x90, 0x01, 0x02, 0, 0, 0, 0, 0}));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DispatchTest,
    testing::Values(DispatchCase{"FirstOfRange", 0x750, 0, ""}, DispatchCase{"LastOfRange", 0x7B1, 0, ""},
                    DispatchCase{"NextRange", 0x7B2, 1, ""}, DispatchCase{"EndOfNextRange", 0x813, 1, ""},
                    DispatchCase{"Foreign", 0x814, -1, "Unexpected id received: 0x814"},
                    DispatchCase{"RxIdIsNotReceived", 0x740, -1, "Unexpected id received: 0x740"},
                    DispatchCase{"HighBase", 0xFFFF, 2, ""},
                    // Beyond 16 bits: never cut down into a range.
                    DispatchCase{"ExtendedInsideHighRange", 0x10000, -1, "Unexpected id received: 0x10000"},
                    DispatchCase{"ExtendedLooksLikeRange", 0x10751, -1, "Unexpected id received: 0x10751"}),
    [](const testing::TestParamInfo<DispatchCase>& aInfo) { return std::string(aInfo.param.name); });

TEST(KsInterfaceCan, DispatchKeepsAtMostEightBytes)
{
    Bus bus;
    ASSERT_EQ(bus.Add({0x740, 0x750}), "");
    FrameSink sink(*bus.interfaces[0]);
    const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Twelve bytes are offered; only the first eight reach the frame.
    bus.interfaces[0]->DispatchFrame(0x751, data, sizeof(data));
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(sink.frames[0].mData, sink.frames[0].mData + 8),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(KsInterfaceCan, NonMasterRefusesTableWork)
{
    Bus bus;
    ASSERT_EQ(bus.Add({0x740, 0x750}), "");
    ASSERT_EQ(bus.Add({0x741, 0x7B2}), "");
    SimCanInterface& second = *bus.interfaces[1];
    EXPECT_FALSE(second.IsMaster());
    EXPECT_EQ(second.GetMaster(), bus.interfaces[0].get());
    // A non-master keeps no table of its own.
    EXPECT_TRUE(second.GetRegistrations().empty());
    EXPECT_EQ(MessageOf([&] { second.RegisterConnection(&second); }), "Only the master can register connection");
    EXPECT_EQ(MessageOf([&] { second.UnregisterConnection(&second); }), "Only the master can unregister connection");
    EXPECT_EQ(MessageOf([&] { second.DispatchFrame(0x751, nullptr, 0); }), "Only the master can forward data");
    // Built with a non-master as its master: refused by that non-master.
    auto info = MakeInfo({0x742, 0x820});
    // Construction itself throws, because it registers through the given master.
    EXPECT_EQ(MessageOf([&] { SimCanInterface third(info.get(), &second, bus.bus); }),
              "Only the master can register connection");
    // The refused third interface leaves the master's table at two entries.
    EXPECT_EQ(bus.interfaces[0]->GetRegistrations().size(), 2u);
}

TEST(KsInterfaceCan, DestroyedNonMasterLeavesTheTable)
{
    Bus bus;
    ASSERT_EQ(bus.Add({0x740, 0x750}), "");
    ASSERT_EQ(bus.Add({0x741, 0x7B2}), "");
    ASSERT_EQ(bus.Add({0x742, 0x820}), "");
    // Destroying a non-master removes its own entry and keeps the others in order.
    bus.interfaces.erase(bus.interfaces.begin() + 1);
    const auto& table = bus.interfaces[0]->GetRegistrations();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].mBaseTxId, 0x750);
    EXPECT_EQ(table[1].mBaseTxId, 0x820);
    EXPECT_EQ(MessageOf([&] { bus.interfaces[0]->DispatchFrame(0x7B2, nullptr, 0); }),
              "Unexpected id received: 0x7b2");
}

TEST(KsInterfaceCan, DestroyedMasterHandsTheTableToTheFirstRemaining)
{
    Bus bus;
    ASSERT_EQ(bus.Add({0x740, 0x750}), "");
    ASSERT_EQ(bus.Add({0x741, 0x7B2}), "");
    ASSERT_EQ(bus.Add({0x742, 0x820}), "");
    SimCanInterface& second = *bus.interfaces[1];
    SimCanInterface& third = *bus.interfaces[2];
    FrameSink secondSink(second);
    FrameSink thirdSink(third);

    // Destroying the master makes the next interface master. It gets the remaining entries in
    // order, and the later interfaces now point to it.
    bus.interfaces.erase(bus.interfaces.begin());

    EXPECT_TRUE(second.IsMaster());
    EXPECT_FALSE(third.IsMaster());
    EXPECT_EQ(third.GetMaster(), &second);
    const auto& table = second.GetRegistrations();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].mInterface, &second);
    EXPECT_EQ(table[1].mInterface, &third);
    EXPECT_EQ(second.DispatchFrame(0x7B3, nullptr, 0), &second);
    EXPECT_EQ(second.DispatchFrame(0x821, nullptr, 0), &third);
    // The sinks were connected before the handover and still get frames dispatched by the new
    // master.
    EXPECT_EQ(secondSink.frames.size(), 1u);
    EXPECT_EQ(thirdSink.frames.size(), 1u);
    EXPECT_EQ(MessageOf([&] { second.DispatchFrame(0x751, nullptr, 0); }), "Unexpected id received: 0x751");
    // The old master's range is free again.
    EXPECT_EQ(bus.Add({0x743, 0x750}), "");
    EXPECT_EQ(second.GetRegistrations().size(), 3u);
}

} // namespace

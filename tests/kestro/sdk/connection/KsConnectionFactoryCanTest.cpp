/*
 * Builds CAN connection stacks through the factory and checks what comes back. Each accepted
 * device type yields a protocol layer over a Komodo adapter layer, and both share one description.
 * Refused types and overlapping identifier ranges throw without leaving anything allocated. A
 * parameterised fixture loads the fake adapter library and puts two simulated sensors on one bus.
 * It checks that a second stack reuses the first stack's adapter, whether handed the top layer or
 * the interface, that streamed frames keep to their sensor, and that the adapter closes only with
 * its last user.
 */
#include "connection/KsCanKomodo.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoCan.h"
#include "connection/KsKomodoLibrary.h"
#include "connection/KsProtocolCan.h"

#include "ExceptionText.h"
#include "KomodoFakes.h"
#include "ScopedInstantWaits.h"
#include "SimCanBus.h"
#include "SimCanResponder.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using namespace KestroConnection;
using KestroSim::SimCanBus;
using KestroSim::SimCanResponder;
using KestroTest::KomodoFakes;
using KestroTest::MessageOf;
using KestroTest::ScopedInstantWaits;

namespace {

// Returns an owning raw pointer. The caller hands it to a stack through Own or wraps it itself
// when the factory throws.
KsConnectionInfoCan* NewInfo(uint16_t aBaseTxId = 0x750, uint16_t aRxId = 0x740)
{
    return new KsConnectionInfoCan(CONNECTION_CAN, "CAN 0", 0, 0, 1000, aBaseTxId, aRxId, 1);
}

// The stack's top layer, owning the interface and the description.
std::unique_ptr<KsConnection> Own(KsConnection* aTop)
{
    // Owner is set only on a non-null top, so a null top leaves the description with the caller.
    if (aTop != nullptr) {
        aTop->SetOwner(true);
    }
    return std::unique_ptr<KsConnection>(aTop);
}

TEST(KsConnectionFactoryCan, DeviceTypeChoosesTheVariant)
{
    for (const uint16_t deviceType : {7, 8, 9, 13, 14, 20}) {
        SCOPED_TRACE(deviceType);
        auto top = Own(KsConnectionFactory::CreateConnection(NewInfo(), nullptr, deviceType));
        auto* protocol = dynamic_cast<KsProtocolCan*>(top.get());
        ASSERT_NE(protocol, nullptr);
        // Among the accepted types, only 13 gives the non-Zarn variant.
        EXPECT_EQ(protocol->IsZarn(), deviceType != 13);
        // The device factory chooses the sensor model by it.
        EXPECT_EQ(protocol->GetDeviceType(), deviceType);
        auto* adapter = dynamic_cast<KsCanKomodo*>(protocol->GetLowerInterface());
        ASSERT_NE(adapter, nullptr);
        EXPECT_EQ(protocol->GetCanInterface(), adapter);
        // A stack built without an existing connection gets its own adapter, which is the master.
        EXPECT_TRUE(adapter->IsMaster());
        EXPECT_FALSE(protocol->IsConnected());
        EXPECT_EQ(adapter->GetConnectionInfo(), protocol->GetConnectionInfo());
    }
}

TEST(KsConnectionFactoryCan, RefusesBeforeAllocating)
{
    for (const uint16_t deviceType : {0, 10, 12, 21}) {
        SCOPED_TRACE(deviceType);
        // The factory throws here, so the description stays the caller's and this pointer frees
        // it.
        std::unique_ptr<KsConnectionInfoCan> info(NewInfo());
        // ASan reports a leak when anything was allocated.
        EXPECT_THROW(
            {
                try {
                    KsConnectionFactory::CreateConnection(info.get(), nullptr, deviceType);
                } catch (const std::invalid_argument& e) {
                    EXPECT_EQ(std::string(e.what()), "Unsupported device type for canbus protocol");
                    // Rethrows so EXPECT_THROW also sees the exception type after the text is
                    // checked.
                    throw;
                }
            },
            std::invalid_argument);
    }
    // This has the CAN type but is a plain description without CAN settings.
    KsConnectionInfo bare(CONNECTION_CAN, "bare");
    EXPECT_EQ(MessageOf([&] { KsConnectionFactory::CreateConnection(&bare, nullptr, 7); }), "Connection not valid.");
}

TEST(KsConnectionFactoryCan, OverlappingIdentifiersLeaveNothingBehind)
{
    auto first = Own(KsConnectionFactory::CreateConnection(NewInfo(), nullptr, 7));
    std::unique_ptr<KsConnectionInfoCan> info(NewInfo(0x760, 0x741));
    // Both ranges in the text run from the base to the base plus 0x61, so 0x760 falls inside the
    // first range, [0x750;0x7b1].
    EXPECT_EQ(MessageOf([&] { KsConnectionFactory::CreateConnection(info.get(), first.get(), 7); }),
              "Connection Tx id overlap: [0x760;0x7c1] overlap [0x750;0x7b1]");
    auto* master = dynamic_cast<KsInterfaceCan*>(first->GetLowerInterface());
    // The refused stack must not stay registered on the shared master.
    EXPECT_EQ(master->GetRegistrations().size(), 1u);
}

// Two sensors on one adapter, over the stand-in adapter library.
class KsConnectionFactoryCanShared : public testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // Search folders are process-wide, so TearDown restores them from the copy taken when the
        // fixture was built.
        KsKomodoLibrary::SetSearchFolders({KomodoFakes::Folder("full")});
        // Loading may throw. MessageOf absorbs the exception, and the loaded path decides below.
        MessageOf([] { KsKomodoLibrary::Functions(); });
        // The library stays loaded for the whole process, so an earlier test may already have
        // bound another one.
        if (KsKomodoLibrary::LoadedPath() != KomodoFakes::Folder("full") + "/libkomodo.so") {
            GTEST_SKIP() << "another adapter library is loaded in this process";
        }
        bus = KomodoFakes::LoadedBus();
        ASSERT_NE(bus, nullptr);
        bus->Reset();
    }
    void TearDown() override { KsKomodoLibrary::SetSearchFolders(mFolders); }

    const std::vector<std::string> mFolders = KsKomodoLibrary::GetSearchFolders();
    ScopedInstantWaits waits;
    SimCanBus* bus = nullptr;
};

TEST_P(KsConnectionFactoryCanShared, SecondSensorUsesTheFirstSensorsAdapter)
{
    const bool passTopLayer = GetParam();
    // These identifiers match the infos below. The second sensor's base, 0x7B2, is one past the
    // first range's end, 0x7b1, so the ranges do not overlap.
    SimCanResponder zarn(SimCanResponder::Variant::Zarn, 0x740, 0x750);
    SimCanResponder belunex(SimCanResponder::Variant::Belunex, 0x741, 0x7B2);
    bus->Attach(&zarn);
    bus->Attach(&belunex);
    zarn.SetAnswer(0x10, 1, {1, 1, 1, 1, 1, 1});
    belunex.SetAnswer(0x20, 2, {2, 2, 2, 2, 2, 2});

    auto first = Own(KsConnectionFactory::CreateConnection(NewInfo(), nullptr, 7));
    first->Connect();
    // The parameter picks which layer of the first stack is passed, and both must lead to the same
    // master.
    KsConnection* existing = passTopLayer ? first.get() : first->GetLowerInterface();
    auto second = Own(KsConnectionFactory::CreateConnection(NewInfo(0x7B2, 0x741), existing, 13));

    auto* firstProtocol = static_cast<KsProtocolCan*>(first.get());
    auto* secondProtocol = static_cast<KsProtocolCan*>(second.get());
    EXPECT_EQ(secondProtocol->GetCanInterface()->GetMaster(), firstProtocol->GetCanInterface());
    // Only one open happens for both stacks, because the second reuses the adapter.
    EXPECT_EQ(bus->CountCalls("c_km_open"), 1u);

    bus->ClearLog();
    EXPECT_EQ(secondProtocol->QueryCommand(0x20, 2).mData[2], 2);
    EXPECT_EQ(firstProtocol->QueryCommand(0x10, 1).mData[2], 1);
    EXPECT_EQ(bus->CountCalls("c_km_open"), 0u);
    // The second sensor's query frame sits second from the end of the log, ahead of the first
    // sensor's.
    EXPECT_EQ(bus->WrittenFrames().at(bus->WrittenFrames().size() - 2).mId, 0x741u);

    // Streamed frames reach their own sensor only.
    belunex.SendStreamedFrame(5, {0xB});
    zarn.SendStreamedFrame(5, {0xA});
    EXPECT_TRUE(secondProtocol->HasStreamedFrame());
    EXPECT_TRUE(firstProtocol->HasStreamedFrame());
    // A streamed frame's identifier is its sensor's base plus the frame number, 5 here.
    EXPECT_EQ(secondProtocol->PopStreamedFrame().mId, 0x7B2 + 5);
    EXPECT_EQ(firstProtocol->PopStreamedFrame().mId, 0x750 + 5);
    EXPECT_TRUE(secondProtocol->PopStreamedFrame().IsEmpty());
    EXPECT_TRUE(firstProtocol->PopStreamedFrame().IsEmpty());

    // The second sensor goes first; the adapter stays open for the first.
    second.reset();
    EXPECT_TRUE(first->IsConnected());
    first.reset();
    // A handle of 0 shows the port closed once the last stack was gone.
    EXPECT_EQ(bus->Ports().front().mHandle, 0);
}

INSTANTIATE_TEST_SUITE_P(Existing, KsConnectionFactoryCanShared, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& aInfo) {
                             // Names each instance after the layer passed as the existing
                             // connection.
                             return std::string(aInfo.param ? "TopLayer" : "Interface");
                         });

} // namespace

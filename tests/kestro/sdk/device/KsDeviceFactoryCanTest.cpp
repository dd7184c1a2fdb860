/*
 * Tests the device factory for CAN sensors in two ways. First, recording models are built from a
 * device type and protocol alone. Second, live models are built over a connection from the
 * connection factory, running on a fake adapter library whose simulated bus carries a sensor
 * personality. Device type 13 yields the Belunex model and every other tested type the Zarn model,
 * which IsModelFor checks. The live test streams 96 echoes and reads them back through the
 * sensor's result echoes.
 */
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoCan.h"
#include "connection/KsKomodoLibrary.h"
#include "connection/KsProtocolCan.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "device/KsDeviceFactory.h"
#include "device/KsSensorBelunexCan.h"
#include "device/KsSensorZarnCan.h"

#include "ExceptionText.h"
#include "KomodoFakes.h"
#include "ScopedInstantWaits.h"
#include "SimBelunexCanSensor.h"
#include "SimCanBus.h"
#include "SimZarnCanSensor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace KestroDevice;
using KestroConnection::KsConnection;
using KestroConnection::KsConnectionInfoCan;
using KestroConnection::KsKomodoLibrary;
using KestroCore::KsProperty;
using KestroTest::KomodoFakes;
using KestroTest::MessageOf;

namespace {

// Ids shared by the connection description and the simulated sensor, so the two address each other
// on the bus.
constexpr uint16_t RX = 0x740;
constexpr uint16_t BASE = 0x750;

bool IsModelFor(KsSensor* aSensor, uint32_t aDeviceType)
{
    if (aDeviceType == 13) {
        return dynamic_cast<KsSensorBelunexCan*>(aSensor) != nullptr;
    }
    return dynamic_cast<KsSensorZarnCan*>(aSensor) != nullptr;
}

TEST(KsDeviceFactoryCan, RecordingRowsBuildReadOnlyModels)
{
    for (const uint32_t deviceType : {7u, 8u, 9u, 14u, 20u, 13u}) {
        SCOPED_TRACE(deviceType);
        std::unique_ptr<KsSensor> sensor(KsDeviceFactory::CreateDevice(deviceType, uint32_t{PROTOCOL_CAN}));
        ASSERT_TRUE(IsModelFor(sensor.get(), deviceType));
        // Each model must have configuration properties, none of them editable, and no connection.
        const auto configuration = sensor->GetProperties()->FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION);
        ASSERT_FALSE(configuration.empty());
        for (KsProperty* property : configuration) {
            EXPECT_EQ(property->GetFeatures() & KsProperty::F_EDITABLE, 0u) << std::hex << property->GetId();
        }
        EXPECT_EQ(sensor->GetConnection(), nullptr);
    }
}

// The whole chain: a CAN description, the connection factory, the device
// factory connecting the master through the stand-in adapter library, and
// the simulated sensor on that library's bus.
class KsDeviceFactoryCanLive : public testing::TestWithParam<uint16_t>
{
protected:
    void SetUp() override
    {
        KsKomodoLibrary::SetSearchFolders({KomodoFakes::Folder("full")});
        // Forces the library to load from the fake folder; any error is swallowed because the path
        // check below decides what happens.
        MessageOf([] { KsKomodoLibrary::Functions(); });
        // If the loaded library is not the fake one, the bus fetched below would not be the one
        // the connection uses, so the test skips.
        if (KsKomodoLibrary::LoadedPath() != KomodoFakes::Folder("full") + "/libkomodo.so") {
            GTEST_SKIP() << "another adapter library is loaded in this process";
        }
        bus = KomodoFakes::LoadedBus();
        ASSERT_NE(bus, nullptr);
        bus->Reset();
    }
    void TearDown() override
    {
        // The sensor is destroyed before the bus is reset and the search folders restored.
        sensor.reset();
        if (bus != nullptr) {
            bus->Reset();
        }
        KsKomodoLibrary::SetSearchFolders(mFolders);
    }

    // Builds the sensor of aDeviceType over the library.
    void Build(uint16_t aDeviceType)
    {
        auto* info = new KsConnectionInfoCan(KestroConnection::CONNECTION_CAN, "CAN 0", 0, 0, 1000, BASE, RX, 1);
        KsConnection* top = KestroConnection::KsConnectionFactory::CreateConnection(info, nullptr, aDeviceType);
        top->SetOwner(true);
        // If CreateDevice throws, the connection is deleted here and the exception passed on;
        // otherwise sensor holds the result.
        try {
            sensor.reset(KsDeviceFactory::CreateDevice(top));
        } catch (...) {
            delete top;
            throw;
        }
    }

    const std::vector<std::string> mFolders = KsKomodoLibrary::GetSearchFolders();
    KestroTest::ScopedInstantWaits waits;
    KestroSim::SimCanBus* bus = nullptr;
    std::unique_ptr<KsSensor> sensor;
};

TEST_P(KsDeviceFactoryCanLive, BuildsItsModelAndRunsEndToEnd)
{
    const uint16_t deviceType = GetParam();
    std::vector<KestroSim::SimCanSensorPersonality::Echo> echoes;
    for (uint16_t i = 0; i < 96; ++i) {
        // Distance 500 + i and amplitude 40 + i make each echo distinct; the last, i = 95, has
        // distance 595, checked below.
        echoes.push_back({uint16_t(500 + i), uint16_t(40 + i), 0, uint16_t(i % 8)});
    }
    std::unique_ptr<KestroSim::SimCanSensorPersonality> peer;
    if (deviceType == 13) {
        auto belunex = std::make_unique<KestroSim::SimBelunexCanSensor>(RX, BASE);
        peer = std::move(belunex);
    } else {
        auto zarn = std::make_unique<KestroSim::SimZarnCanSensor>(RX, BASE);
        zarn->GetDescription().mDeviceType = deviceType;
        zarn->GetDescription().mOperationMode = 0; // two echoes per frame
        peer = std::move(zarn);
    }
    peer->FrameSets() = {{echoes, 28}};
    bus->Attach(peer.get());

    Build(deviceType);
    ASSERT_TRUE(IsModelFor(sensor.get(), deviceType));
    EXPECT_TRUE(sensor->GetConnection()->IsConnected());
    // The whole chain opens the adapter exactly once.
    EXPECT_EQ(bus->CountCalls("c_km_open"), 1u);
    // Streaming was switched off when the protocol connected.
    ASSERT_FALSE(peer->StreamingSwitches().empty());
    EXPECT_FALSE(peer->IsStreaming());

    sensor->GetConstants();
    EXPECT_EQ(sensor->GetConnection()->GetDeviceType(), deviceType);
    // Type 7 stops after the constants, since GetConfig refuses with the fetch-constants message.
    if (deviceType == 7) {
        // The plain Zarn has no acquisition group over CAN.
        EXPECT_EQ(MessageOf([&] { sensor->GetConfig(); }), "Please fetch constants before getting configuration.");
        return;
    }
    sensor->GetConfig();
    EXPECT_TRUE(sensor->GetData());
    // All 96 echoes are counted, and the 96th has distance 595.
    EXPECT_EQ(sensor->GetResultEchoes()->GetEchoCount(1), 96u);
    EXPECT_EQ(sensor->GetResultEchoes()->GetEchoes(1).At(95).mDistance, 595);
    EXPECT_TRUE(sensor->GetData());
    bus->Detach(peer.get());
}

INSTANTIATE_TEST_SUITE_P(Types, KsDeviceFactoryCanLive, testing::Values(7, 8, 9, 13, 14, 20));

} // namespace

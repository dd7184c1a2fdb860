// The Fenwo (2, 4, 5, 6, 16) and Belunex (13) rows of the private device
// factory.
#include "private/KsPrvDeviceFactory.h"

#include "FakeConnection.h"
#include "connection/KsConnectionInfo.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "device/KsSensor.h"
#include "private/KsPrvCarrierEnhancedModbus.h"
#include "private/KsPrvSensorBelunex.h"
#include "private/KsPrvSensorFenwo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using KestroCore::KsProperty;
using KestroDevice::KsPrvCarrierEnhancedModbus;
using KestroDevice::KsPrvSensor;
using KestroDevice::KsPrvSensorBelunex;
using KestroDevice::KsPrvSensorFenwo;
using KestroDevice::KsSensor;
using KestroTest::FakeConnection;
namespace Factory = KestroDevice::KsPrvDeviceFactory;

namespace {

// Returns true when no property in the configuration category carries the editable feature bit, so
// a sensor with no configuration properties at all also counts as true. A read-only replay sensor
// should pass this check, and a sensor built over a connection should fail it.
bool NoEditableConfiguration(KsSensor& aSensor)
{
    for (KsProperty* property : aSensor.GetProperties()->FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
        if ((property->GetFeatures() & KsProperty::F_EDITABLE) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

TEST(KsPrvDeviceFactoryTwinsTest, FenwoRows)
{
    // Each Fenwo row is built twice: first by CreateSensor with no connection (a replay, second
    // argument 6), then by CreateSensorForConnection over a fake Ethernet connection.
    for (const uint32_t type : {2u, 4u, 5u, 6u, 16u}) {
        SCOPED_TRACE(type);
        // SCOPED_TRACE above tags every failure in this iteration with its row, because the same
        // checks run for all five rows.
        std::unique_ptr<KsSensor> replay(Factory::CreateSensor(type, 6));
        auto* fenwo = dynamic_cast<KsPrvSensorFenwo*>(replay.get());
        // An ASSERT here returns from the whole test, so the later dereferences of fenwo never run
        // on a null pointer.
        ASSERT_NE(fenwo, nullptr);
        EXPECT_FALSE(fenwo->IsAuxiliaryDataServerMode());
        EXPECT_TRUE(NoEditableConfiguration(*replay));
        // The calibration keeps its editable bit.
        EXPECT_NE(replay->GetProperties()->GetProperty(0x12A)->GetFeatures() & KsProperty::F_EDITABLE, 0u);

        // For a connection: the twin over it, configuration editable.
        auto* connection = new FakeConnection(KestroConnection::CONNECTION_ETHERNET, static_cast<uint16_t>(type));
        std::unique_ptr<KsSensor> live(Factory::CreateSensorForConnection(type, connection));
        auto* liveFenwo = dynamic_cast<KsPrvSensorFenwo*>(live.get());
        ASSERT_NE(liveFenwo, nullptr);
        EXPECT_FALSE(liveFenwo->IsAuxiliaryDataServerMode());
        EXPECT_EQ(live->GetConnection(), connection);
        // The sensor built over a connection must expose at least one editable configuration
        // property, unlike the replay sensor above.
        EXPECT_FALSE(NoEditableConfiguration(*live));
    }
    // For row 5, a null connection still gives a Fenwo sensor. Row 13 instead gives null at the
    // end of BelunexRows.
    std::unique_ptr<KsSensor> none(Factory::CreateSensorForConnection(5, nullptr));
    EXPECT_NE(dynamic_cast<KsPrvSensorFenwo*>(none.get()), nullptr);
}

TEST(KsPrvDeviceFactoryTwinsTest, BelunexRows)
{
    {
        // With second argument 2, row 13 builds a Belunex whose carrier is an enhanced Modbus
        // carrier. With 3, in the block below, it builds one with no carrier.
        std::unique_ptr<KsSensor> sensor(Factory::CreateSensor(13, 2));
        auto* belunex = dynamic_cast<KsPrvSensorBelunex*>(sensor.get());
        ASSERT_NE(belunex, nullptr);
        EXPECT_NE(dynamic_cast<KsPrvCarrierEnhancedModbus*>(belunex->GetCarrier()), nullptr);
        EXPECT_TRUE(NoEditableConfiguration(*sensor));
        // The carrier's properties are the sensor's.
        EXPECT_NE(sensor->GetProperties()->FindProperty(KsPrvCarrierEnhancedModbus::ID_PART_NUMBER), nullptr);
    }
    {
        std::unique_ptr<KsSensor> sensor(Factory::CreateSensor(13, 3));
        auto* belunex = dynamic_cast<KsPrvSensorBelunex*>(sensor.get());
        ASSERT_NE(belunex, nullptr);
        EXPECT_EQ(belunex->GetCarrier(), nullptr);
        EXPECT_TRUE(NoEditableConfiguration(*sensor));
    }
    // (13, 1) is the public factory's.
    std::unique_ptr<KsSensor> modbus(Factory::CreateSensor(13, 1));
    // Row (13, 1) gives an object that is not a private sensor at all.
    EXPECT_EQ(dynamic_cast<KsPrvSensor*>(modbus.get()), nullptr);

    // Each case maps a connection type to whether the factory builds a Belunex and whether that
    // sensor gets an enhanced Modbus carrier. USB and Ethernet are refused.
    const struct
    {
        int connectionType;
        bool sensor;
        bool carrier;
    } cases[] = {
        {KestroConnection::CONNECTION_SPI, true, false},
        {KestroConnection::CONNECTION_MODBUS, true, true},
        {KestroConnection::CONNECTION_USB, false, false},
        {KestroConnection::CONNECTION_ETHERNET, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connectionType);
        auto* connection = new FakeConnection(c.connectionType, 13);
        std::unique_ptr<KsSensor> sensor(Factory::CreateSensorForConnection(13, connection));
        auto* belunex = dynamic_cast<KsPrvSensorBelunex*>(sensor.get());
        EXPECT_EQ(belunex != nullptr, c.sensor);
        // When the factory refuses a connection, it must not have taken ownership, so the test
        // frees the connection itself. Without the delete, every refused case would leak its
        // connection.
        if (belunex == nullptr) {
            EXPECT_FALSE(connection->IsOwner());
            delete connection;
            continue;
        }
        EXPECT_EQ(sensor->GetConnection(), connection);
        EXPECT_EQ(dynamic_cast<KsPrvCarrierEnhancedModbus*>(belunex->GetCarrier()) != nullptr, c.carrier);
        // Belunex sensors built over a connection have editable configuration, just as the Fenwo
        // ones do.
        EXPECT_FALSE(NoEditableConfiguration(*sensor));
    }
    // Row 13 with no connection gives null, so there is nothing to free.
    EXPECT_EQ(Factory::CreateSensorForConnection(13, nullptr), nullptr);
}

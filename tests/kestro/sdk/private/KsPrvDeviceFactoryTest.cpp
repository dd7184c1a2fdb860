/*
 * Drives the private device factory through its three entry points: by recording kind, for a given
 * connection, and from a connection it connects first. Outcome turns each call into a string,
 * either "sensor", "null", or the exception type and message, so each table row is a single
 * comparison. Further tests check that record-replay Zarn and Cirra twins differ from a directly
 * built twin only by losing F_EDITABLE on configuration. They also check that the Orvo Modbus twin
 * is built for any connection type.
 */
#include "private/KsPrvDeviceFactory.h"

#include "FakeConnection.h"
#include "connection/KsConnectionInfo.h"
#include "device/KsSensor.h"
#include "private/KsPrvSensorCirra.h"
#include "private/KsPrvSensorOrvoModbus.h"
#include "private/KsPrvSensorZarn.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

using KestroDevice::KsSensor;
using KestroTest::FakeConnection;
namespace Factory = KestroDevice::KsPrvDeviceFactory;

namespace {

// The unique_ptr deletes any sensor built. invalid_argument is caught before logic_error because
// it derives from it; in the other order every message would carry the logic_error prefix.
std::string Outcome(const std::function<KsSensor*()>& aCall)
{
    try {
        std::unique_ptr<KsSensor> sensor(aCall());
        return sensor ? "sensor" : "null";
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument: ") + e.what();
    } catch (const std::logic_error& e) {
        return std::string("logic_error: ") + e.what();
    }
}

std::string NotSupported(const std::string& aWhat)
{
    return "logic_error: Device type " + aWhat + " is not supported by this version.";
}

// Marks rows that pass no connection; the factory then receives nullptr.
constexpr int kNone = -1;

// Rows whose private class (and public class) this version does not contain
// yet; the engine rows 19 and 21 have their own tests.
TEST(KsPrvDeviceFactoryTest, RecordingTable)
{
    // Each row pairs a device type and recording kind with the expected outcome. Kind 0 and type 0
    // are refused with invalid_argument, while unknown pairs such as 99 with 6 give null.
    const struct
    {
        uint32_t deviceType;
        uint32_t kind;
        std::string outcome;
    } cases[] = {
        {0, 6, "invalid_argument: Invalid device type or protocol"},
        {2, 0, "invalid_argument: Invalid device type or protocol"},
        {13, 2, "sensor"},
        {13, 3, "sensor"},
        {15, 6, "sensor"},
        {17, 6, "sensor"},
        {18, 6, "sensor"},
        {2, 6, "sensor"},
        {16, 6, "sensor"},
        {7, 4, "sensor"},
        {9, 4, "sensor"},
        {14, 4, "sensor"},
        {20, 4, "sensor"},
        {8, 4, "sensor"},
        {10, 1, "sensor"},
        {11, 1, "sensor"},
        {0, 4, "invalid_argument: Invalid device type or protocol"},
        {7, 0, "invalid_argument: Invalid device type or protocol"},
        // No private row: the public factory's answer, unchanged.
        {13, 4, "null"},
        {13, 1, "sensor"},
        {7, 5, "sensor"},
        {8, 1, "sensor"},
        {18, 1, "sensor"},
        {15, 4, "null"},
        {19, 4, "null"},
        {2, 4, "null"},
        {99, 6, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.deviceType) + " / " + std::to_string(c.kind));
        // Captured by reference; the lambda runs inside Outcome, while the row is still alive.
        EXPECT_EQ(Outcome([&] { return Factory::CreateSensor(c.deviceType, c.kind); }), c.outcome);
    }
}

TEST(KsPrvDeviceFactoryTest, ConnectionTable)
{
    const struct
    {
        uint32_t deviceType;
        int connectionType;
        std::string outcome;
    } cases[] = {
        // 13 over SPI (0) and Modbus (2): KsPrvDeviceFactoryBelunexTest.
        {13, 5, "null"},
        {13, 6, "null"},
        {13, kNone, "null"},
        {15, kNone, "sensor"},
        {17, kNone, "sensor"},
        {18, kNone, "sensor"},
        // A USB description over something else than the USB protocol layer.
        {7, 5, "invalid_argument: The Zarn sensor needs a USB protocol connection"},
        {20, kNone, "sensor"},
        {8, kNone, "sensor"},
        {10, kNone, "sensor"},
        {9, 2, "null"},
        {8, 5, "invalid_argument: The Zarn sensor needs a USB protocol connection"},
        {8, 2, "null"},
        {14, 6, "null"},
        {4, kNone, "sensor"},
        {99, 4, "null"},
        {0, 4, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.deviceType) + " / " + std::to_string(c.connectionType));
        // The test keeps ownership through the unique_ptr. That holds because every row given a
        // real connection expects null or an exception, and every "sensor" row uses kNone, so no
        // built sensor takes a connection the test also deletes.
        std::unique_ptr<FakeConnection> connection;
        if (c.connectionType != kNone) {
            connection = std::make_unique<FakeConnection>(c.connectionType);
        }
        EXPECT_EQ(Outcome([&] { return Factory::CreateSensorForConnection(c.deviceType, connection.get()); }),
                  c.outcome);
        // A refused or null row leaves the connection with the caller.
        if (connection) {
            EXPECT_FALSE(connection->IsOwner());
        }
    }
}

TEST(KsPrvDeviceFactoryTest, FromConnectionConnectsFirst)
{
    // A null connection is refused with invalid_argument rather than returning null.
    EXPECT_EQ(Outcome([] { return Factory::CreateSensorFromConnection(nullptr); }),
              "invalid_argument: Connection not valid.");

    // The connection reports device type 8 only after connecting. A USB connection type is not the
    // USB protocol layer, so the Zarn row refuses it.
    FakeConnection connection(KestroConnection::CONNECTION_USB, 0);
    connection.mDeviceTypeAfterConnect = 8;
    EXPECT_EQ(Outcome([&] { return Factory::CreateSensorFromConnection(&connection); }),
              "invalid_argument: The Zarn sensor needs a USB protocol connection");
    EXPECT_EQ(connection.mConnectCalls, 1);
    // A second call on the same connection does not connect again: the count stays at 1.
    EXPECT_EQ(Outcome([&] { return Factory::CreateSensorFromConnection(&connection); }),
              "invalid_argument: The Zarn sensor needs a USB protocol connection");
    EXPECT_EQ(connection.mConnectCalls, 1);

    FakeConnection modbus(KestroConnection::CONNECTION_MODBUS, 0);
    modbus.mDeviceTypeAfterConnect = 8;
    // Over Modbus, type 8 gives null instead of the Zarn refusal.
    EXPECT_EQ(Outcome([&] { return Factory::CreateSensorFromConnection(&modbus); }), "null");
}

// Record replay of the Zarn family and the Cirra: the twin, with its
// configuration read-only and every other property as the twin has it.
TEST(KsPrvDeviceFactoryTest, ZarnTwinsForRecordsOnlyLoseConfigurationEditing)
{
    using KestroCore::KsProperty;
    // Kind 4 builds the Zarn twin for each type; only type 8 must also be the Cirra.
    for (const uint32_t type : {7u, 9u, 14u, 20u, 8u}) {
        SCOPED_TRACE(type);
        std::unique_ptr<KsSensor> sensor(Factory::CreateSensor(type, 4));
        ASSERT_NE(dynamic_cast<KestroDevice::KsPrvSensorZarn*>(sensor.get()), nullptr);
        EXPECT_EQ(dynamic_cast<KestroDevice::KsPrvSensorCirra*>(sensor.get()) != nullptr, type == 8);
        std::unique_ptr<KsSensor> reference;
        if (type == 8) {
            // A twin built directly with the same constructor arguments gives the baseline
            // features for comparison.
            reference = std::make_unique<KestroDevice::KsPrvSensorCirra>(nullptr, true);
        } else {
            reference = std::make_unique<KestroDevice::KsPrvSensorZarn>(nullptr, true);
        }
        int configuration = 0;
        // The all-ones mask selects every category, so every property is compared.
        for (KsProperty* property : sensor->GetProperties()->FindPropertiesByCategories(0xFFFFFFFF)) {
            const KsProperty* original = reference->GetProperties()->GetProperty(property->GetId());
            if (property->GetCategory() == KsProperty::CAT_CONFIGURATION) {
                ++configuration;
                // Configuration loses exactly F_EDITABLE. For example, baseline features of
                // F_EDITABLE plus one other bit must appear here as just that other bit.
                EXPECT_EQ(property->GetFeatures(), original->GetFeatures() & ~uint32_t{KsProperty::F_EDITABLE});
            } else {
                EXPECT_EQ(property->GetFeatures(), original->GetFeatures()) << property->GetId();
            }
        }
        // Requires at least one configuration property, so the stripping check was actually
        // exercised.
        EXPECT_GT(configuration, 0);
        // Property 0xDD keeps F_EDITABLE in the replay twin.
        EXPECT_EQ(sensor->GetProperties()->GetProperty(0xDD)->GetFeatures() & KsProperty::F_EDITABLE,
                  uint32_t{KsProperty::F_EDITABLE});
    }
}

// The Modbus twin takes any connection (its exchanges need a serial Modbus
// interface, see its own tests).
TEST(KsPrvDeviceFactoryTest, OrvoTwinOverAnyConnection)
{
    for (const int connectionType : {kNone, 2, 5, 6}) {
        for (const uint32_t type : {10u, 11u}) {
            SCOPED_TRACE(std::to_string(type) + " / " + std::to_string(connectionType));
            // The sensor owns the connection once built.
            FakeConnection* connection = connectionType == kNone ? nullptr : new FakeConnection(connectionType);
            std::unique_ptr<KsSensor> sensor(Factory::CreateSensorForConnection(type, connection));
            EXPECT_NE(dynamic_cast<KestroDevice::KsPrvSensorOrvoModbus*>(sensor.get()), nullptr);
        }
    }
    for (const uint32_t type : {10u, 11u}) {
        // Recording kind 1 builds the same Orvo Modbus twin for both types.
        std::unique_ptr<KsSensor> sensor(Factory::CreateSensor(type, 1));
        EXPECT_NE(dynamic_cast<KestroDevice::KsPrvSensorOrvoModbus*>(sensor.get()), nullptr);
    }
}

} // namespace

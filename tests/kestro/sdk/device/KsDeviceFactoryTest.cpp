/*
 * Checks which sensor, if any, KsDeviceFactory builds for each device type in three cases: over a
 * live connection, from a recorded kind, and from a connection it must connect itself. It also
 * checks that the read-only step strips editing only from configuration properties. Each call goes
 * through Outcome, which turns a sensor, a null result or a refusal into one comparable string, so
 * every table row is a single expected text. In the live table, any refused or null row must leave
 * the FakeConnection with its caller, who deletes it.
 */
#include "device/KsDeviceFactory.h"

#include "FakeConnection.h"
#include "TestPrvSensor.h"
#include "connection/KsConnectionInfo.h"
#include "connection/TxComException.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "device/KsSensor.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using KestroConnection::KsConnection;
using KestroCore::KsProperty;
using KestroDevice::KsDeviceFactory;
using KestroDevice::KsSensor;
using KestroTest::FakeConnection;
using KestroTest::TestPrvSensor;

namespace {

// What a factory call gave: "null", "sensor", or the exception kind and text.
std::string Outcome(const std::function<KsSensor*()>& aCall)
{
    try {
        // The unique_ptr deletes any sensor the call built, so a row that yields one leaks
        // nothing; only whether a sensor came back is reported.
        std::unique_ptr<KsSensor> sensor(aCall());
        return sensor ? "sensor" : "null";
    } catch (const std::invalid_argument& e) {
        // invalid_argument derives from logic_error, so it must be caught first; in the other
        // order every refusal would read as logic_error. Other exception types are not caught
        // here; a caller expecting one, such as the TxComException case below, catches it itself.
        return std::string("invalid_argument: ") + e.what();
    } catch (const std::logic_error& e) {
        return std::string("logic_error: ") + e.what();
    }
}

// Marks a table row that passes a null connection pointer; FakeConnection(-1), which means
// something else, is tested on its own in ConnectionWithoutDescriptionIsRefused.
constexpr int kNone = -1;

TEST(KsDeviceFactoryTest, LiveConnectionTable)
{
    const struct
    {
        // A uint16_t type makes the lambda call the live-connection overload of CreateDevice,
        // unlike the uint32_t pair in RecordingTable.
        uint16_t deviceType;
        int connectionType; // kNone: no connection
        std::string outcome;
    } cases[] = {
        {13, kNone, "null"},
        // A CAN connection that is not the CAN protocol stays the caller's.
        {13, 6, "invalid_argument: Connection not valid."},
        {13, 4, "null"},
        {13, 5, "null"},
        {7, kNone, "sensor"},
        // A USB connection that is not the USB protocol stays the caller's.
        {9, 5, "invalid_argument: Connection not valid."},
        {20, 6, "invalid_argument: Connection not valid."},
        {7, 4, "null"},
        {7, 0, "null"},
        {8, kNone, "sensor"},
        {8, 5, "invalid_argument: Connection not valid."},
        {8, 6, "invalid_argument: Connection not valid."},
        {8, 4, "null"},
        {18, kNone, "sensor"},
        {16, kNone, "sensor"},
        // Types the public factory does not serve (engine sensors come from
        // the private factory) and unknown types.
        {19, 4, "null"},
        {21, 4, "null"},
        {0, 4, "null"},
        {99, kNone, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.deviceType) + " / " + std::to_string(c.connectionType));
        // The caller keeps the connection after a refusal or a null result:
        // deleting it here must be the only deletion (ASan).
        std::unique_ptr<FakeConnection> connection;
        // Rows marked kNone leave the pointer empty, so connection.get() hands the factory
        // nullptr.
        if (c.connectionType != kNone) {
            connection = std::make_unique<FakeConnection>(c.connectionType);
        }
        EXPECT_EQ(Outcome([&] { return KsDeviceFactory::CreateDevice(c.deviceType, connection.get()); }), c.outcome);
        if (connection) {
            // No row that passes a connection yields a sensor, so each such row checks that the
            // factory did not take ownership of it.
            EXPECT_FALSE(connection->IsOwner());
        }
    }
}

TEST(KsDeviceFactoryTest, ConnectionWithoutDescriptionIsRefused)
{
    // FakeConnection(-1) is the connection without a description; even type 7, which builds a
    // sensor with no connection at all, is refused over it.
    FakeConnection connection(-1);
    EXPECT_EQ(Outcome([&] { return KsDeviceFactory::CreateDevice(uint16_t{7}, &connection); }),
              "invalid_argument: Connection not valid.");
}

TEST(KsDeviceFactoryTest, RecordingTable)
{
    const struct
    {
        // Both fields are uint32_t, so the lambda below calls the (type, kind) overload used for
        // recordings.
        uint32_t deviceType;
        uint32_t kind;
        std::string outcome;
    } cases[] = {
        {0, 4, "invalid_argument: Invalid device type or protocol"},
        {7, 0, "invalid_argument: Invalid device type or protocol"},
        {0, 0, "invalid_argument: Invalid device type or protocol"},
        {13, 2, "sensor"},
        {13, 3, "sensor"},
        {13, 1, "sensor"},
        {13, 5, "sensor"},
        {13, 4, "null"},
        {13, 6, "null"},
        {11, 4, "null"},
        {7, 4, "sensor"},
        {20, 5, "sensor"},
        {14, 6, "null"},
        {8, 4, "sensor"},
        {8, 5, "sensor"},
        {8, 2, "null"},
        {18, 1, "sensor"},
        {18, 6, "sensor"},
        {2, 6, "sensor"},
        {16, 6, "sensor"},
        {2, 4, "null"},
        {19, 6, "null"},
        {21, 6, "null"},
        {99, 6, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.deviceType) + " / " + std::to_string(c.kind));
        // Unlike the live table, some rows here yield a sensor, and Outcome deletes each one.
        EXPECT_EQ(Outcome([&] { return KsDeviceFactory::CreateDevice(c.deviceType, c.kind); }), c.outcome);
    }
}

TEST(KsDeviceFactoryTest, ConnectionOverloadConnectsFirst)
{
    // The cast selects the single-connection overload; a null connection is refused before
    // anything is connected.
    EXPECT_EQ(Outcome([] { return KsDeviceFactory::CreateDevice(static_cast<KsConnection*>(nullptr)); }),
              "invalid_argument: Connection not valid.");

    // Not connected: connected first, then the device type it reports then
    // decides.
    FakeConnection connection(KestroConnection::CONNECTION_CAN, 0);
    // The fake reports type 20 only after it has been connected, so this outcome shows the factory
    // reads the type after connecting.
    connection.mDeviceTypeAfterConnect = 20;
    EXPECT_EQ(Outcome([&] { return KsDeviceFactory::CreateDevice(&connection); }),
              "invalid_argument: Connection not valid.");
    EXPECT_EQ(connection.mConnectCalls, 1);

    // Already connected: not connected again.
    EXPECT_EQ(Outcome([&] { return KsDeviceFactory::CreateDevice(&connection); }),
              "invalid_argument: Connection not valid.");
    // The count stays at 1: a connection that is already connected is not connected again.
    EXPECT_EQ(connection.mConnectCalls, 1);

    // A failing connect passes through unchanged.
    FakeConnection failing(KestroConnection::CONNECTION_ETHERNET, 2);
    // The thrown TxComException is not a logic_error, so Outcome would let it escape; the try
    // below catches it and compares its code.
    failing.mConnectFailure = [] { throw KestroException::TxComException("connect failed", 10061, true); };
    try {
        KsDeviceFactory::CreateDevice(&failing);
        ADD_FAILURE() << "no exception";
    } catch (const KestroException::TxComException& e) {
        EXPECT_EQ(e.GetErrorCode(), 10061);
    }

    FakeConnection unknown(KestroConnection::CONNECTION_ETHERNET, 0);
    unknown.mDeviceTypeAfterConnect = 99;
    // An unknown reported type gives null rather than an exception, and still after exactly one
    // connect.
    EXPECT_EQ(Outcome([&] { return KsDeviceFactory::CreateDevice(&unknown); }), "null");
    EXPECT_EQ(unknown.mConnectCalls, 1);
}

TEST(KsDeviceFactoryTest, ReadOnlyStepClearsOnlyConfigurationEditBits)
{
    TestPrvSensor sensor;
    KestroCore::KsPropertiesContainer& properties = *sensor.GetProperties();
    KsProperty* configuration = properties.GetProperty(TestPrvSensor::sConfigurationId);
    KsProperty* calibration = properties.GetProperty(TestPrvSensor::sCalibrationId);
    // The configuration property must start editable, or the clearing checked below would prove
    // nothing.
    ASSERT_EQ(configuration->GetFeatures(), KsProperty::F_EDITABLE | KsProperty::F_DEVICE);

    KsDeviceFactory::MakeConfigurationReadOnly(sensor);
    // Only F_EDITABLE is cleared: F_DEVICE survives on the configuration property, and the
    // calibration property keeps both bits.
    EXPECT_EQ(configuration->GetFeatures(), static_cast<uint32_t>(KsProperty::F_DEVICE));
    EXPECT_EQ(calibration->GetFeatures(), KsProperty::F_EDITABLE | KsProperty::F_DEVICE);
    // Every property in the configuration category must end up non-editable, not just the one
    // looked up above.
    for (KsProperty* property : properties.FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
        EXPECT_EQ(property->GetFeatures() & KsProperty::F_EDITABLE, 0u) << property->GetId();
    }
}

} // namespace

#include "private/KsPrvDeviceFactory.h"

#include "FakeConnection.h"
#include "connection/KsConnectionInfo.h"
#include "device/KsSensor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

using KestroDevice::KsSensor;
using KestroTest::FakeConnection;
namespace Factory = KestroDevice::KsPrvDeviceFactory;

namespace {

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

constexpr int kNone = -1;

// Rows whose private class (and public class) this version does not contain
// yet; the engine rows 19 and 21 have their own tests.
TEST(KsPrvDeviceFactoryTest, RecordingTable)
{
    const struct
    {
        uint32_t deviceType;
        uint32_t kind;
        std::string outcome;
    } cases[] = {
        {0, 6, "invalid_argument: Invalid device type or protocol"},
        {2, 0, "invalid_argument: Invalid device type or protocol"},
        {13, 2, NotSupported("13 over protocol kind 2")},
        {13, 3, NotSupported("13 over protocol kind 3")},
        {15, 6, "sensor"},
        {17, 6, "sensor"},
        {18, 6, "sensor"},
        {2, 6, "sensor"},
        {16, 6, "sensor"},
        {7, 4, NotSupported("7 over protocol kind 4")},
        {8, 4, NotSupported("8 over protocol kind 4")},
        {10, 1, NotSupported("10 over protocol kind 1")},
        // No private row: the public factory's answer, unchanged.
        {13, 4, "null"},
        {13, 1, NotSupported("13 over protocol kind 1")},
        {7, 5, NotSupported("7 over protocol kind 5")},
        {8, 1, "sensor"},
        {18, 1, "sensor"},
        {15, 4, "null"},
        {19, 4, "null"},
        {2, 4, "null"},
        {99, 6, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.deviceType) + " / " + std::to_string(c.kind));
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
        {13, 0, NotSupported("13 over connection type 0")},
        {13, 2, NotSupported("13 over connection type 2")},
        {13, 5, "null"},
        {13, 6, "null"},
        {13, kNone, "null"},
        {15, kNone, "sensor"},
        {17, kNone, "sensor"},
        {18, kNone, "sensor"},
        {7, 5, NotSupported("7 over connection type 5")},
        {20, kNone, NotSupported("20 without a connection")},
        {9, 2, "null"},
        {8, 5, NotSupported("8 over connection type 5")},
        {8, 2, "null"},
        {10, 2, NotSupported("10 over connection type 2")},
        {11, 6, NotSupported("11 over connection type 6")},
        {4, kNone, "sensor"},
        {99, 4, "null"},
        {0, 4, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.deviceType) + " / " + std::to_string(c.connectionType));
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
    EXPECT_EQ(Outcome([] { return Factory::CreateSensorFromConnection(nullptr); }),
              "invalid_argument: Connection not valid.");

    FakeConnection connection(KestroConnection::CONNECTION_USB, 0);
    connection.mDeviceTypeAfterConnect = 8;
    EXPECT_EQ(Outcome([&] { return Factory::CreateSensorFromConnection(&connection); }),
              NotSupported("8 over connection type 5"));
    EXPECT_EQ(connection.mConnectCalls, 1);
    EXPECT_EQ(Outcome([&] { return Factory::CreateSensorFromConnection(&connection); }),
              NotSupported("8 over connection type 5"));
    EXPECT_EQ(connection.mConnectCalls, 1);

    FakeConnection modbus(KestroConnection::CONNECTION_MODBUS, 0);
    modbus.mDeviceTypeAfterConnect = 8;
    EXPECT_EQ(Outcome([&] { return Factory::CreateSensorFromConnection(&modbus); }), "null");
}

} // namespace

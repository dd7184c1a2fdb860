/*
 * Tests the device factory for Modbus sensors: which model each device type and connection
 * produces, and whether its configuration is editable. Two end-to-end runs go from a serial Modbus
 * description through the connection factory to a simulated slave. Models built on a connection
 * own it and, for the connections tested here, refuse every exchange. Models built from a kind
 * number are read-only and report connection type 1. The end-to-end fixture connects with device
 * type 0, then reads constants, configuration and queued echo frames.
 */
#include "device/KsDeviceFactory.h"

#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfo.h"
#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsLibModbusSerial.h"
#include "connection/TxNotConnectedException.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "core/KsTextProperty.h"
#include "device/KsPropertyIds.h"
#include "device/KsSensorOrvoModbus.h"
#include "device/KsSensorZarnModbus.h"

#include "EchoFrameRecorder.h"
#include "ExceptionText.h"
#include "FakeConnection.h"
#include "ScopedInstantWaits.h"
#include "SimModbusOrvoPersonality.h"
#include "SimModbusSlave.h"
#include "SimModbusZarnPersonality.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using KestroConnection::KsConnection;
using KestroConnection::KsConnectionFactory;
using KestroConnection::KsConnectionInfoModbus;
using KestroCore::KsProperty;
using KestroCore::KsPropertyIds;
using KestroDevice::KsDeviceFactory;
using KestroDevice::KsSensor;
using KestroDevice::KsSensorOrvoModbus;
using KestroDevice::KsSensorZarnModbus;
using KestroSim::SimModbusSlave;
using KestroTest::FakeConnection;

// Marks a row that builds the sensor with no connection at all.
constexpr int kNone = -1;

// Names a sensor's model class by dynamic_cast: "null" for no sensor, "other" for any class not
// checked here.
std::string ClassOf(const KsSensor* aSensor)
{
    if (aSensor == nullptr) {
        return "null";
    }
    if (dynamic_cast<const KsSensorOrvoModbus*>(aSensor) != nullptr) {
        return "OrvoModbus";
    }
    if (dynamic_cast<const KsSensorZarnModbus*>(aSensor) != nullptr) {
        return "ZarnModbus";
    }
    return "other";
}

// True as soon as one configuration property has the editable feature; false also when there is
// none.
bool ConfigurationEditable(KsSensor& aSensor)
{
    for (KsProperty* property : aSensor.GetProperties()->FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
        if ((property->GetFeatures() & KsProperty::F_EDITABLE) != 0) {
            return true;
        }
    }
    return false;
}

TEST(KsDeviceFactoryModbus, ModelsOfBothOverloads)
{
    const struct
    {
        uint16_t deviceType;
        int connectionType;
        const char* model;
    } live[] = {
        {10, kNone, "OrvoModbus"}, {11, KestroConnection::CONNECTION_ETHERNET, "OrvoModbus"},
        {10, KestroConnection::CONNECTION_MODBUS, "OrvoModbus"}, {7, KestroConnection::CONNECTION_MODBUS, "ZarnModbus"},
        {8, KestroConnection::CONNECTION_MODBUS, "ZarnModbus"}, {9, KestroConnection::CONNECTION_MODBUS, "ZarnModbus"},
        {14, KestroConnection::CONNECTION_MODBUS, "ZarnModbus"}, {20, KestroConnection::CONNECTION_MODBUS, "ZarnModbus"},
    };
    // Every row gives an editable model; types 10 and 11 give Orvo, the others Zarn.
    for (const auto& c : live) {
        SCOPED_TRACE(std::to_string(c.deviceType) + " / " + std::to_string(c.connectionType));
        // The sensor takes the connection (and its description).
        FakeConnection* connection = c.connectionType == kNone ? nullptr : new FakeConnection(c.connectionType);
        // CreateDevice takes the raw pointer; IsOwner below shows the sensor owns it, so the
        // unique_ptr frees only the sensor.
        std::unique_ptr<KsSensor> sensor(KsDeviceFactory::CreateDevice(c.deviceType, connection));
        EXPECT_EQ(ClassOf(sensor.get()), c.model);
        EXPECT_TRUE(ConfigurationEditable(*sensor));
        if (connection != nullptr) {
            EXPECT_TRUE(connection->IsOwner());
        }
        // A layer that is not the serial Modbus interface (none, Ethernet, a
        // stand-in): every exchange is refused before anything is sent.
        KestroTest::ExpectError<KestroException::TxNotConnectedException>([&] { sensor->GetConstants(); },
                                                                           "Modbus device not connected.");
    }

    const struct
    {
        uint32_t deviceType;
        uint32_t kind;
        const char* model;
    } recorded[] = {
        {10, 1, "OrvoModbus"}, {11, 1, "OrvoModbus"}, {7, 1, "ZarnModbus"},  {9, 1, "ZarnModbus"},
        {14, 1, "ZarnModbus"}, {20, 1, "ZarnModbus"}, {8, 1, "ZarnModbus"},  {11, 4, "null"},
    };
    for (const auto& c : recorded) {
        SCOPED_TRACE(std::to_string(c.deviceType) + " / kind " + std::to_string(c.kind));
        // Built from a kind number instead of a connection: kind 1 gives read-only models, and
        // kind 4 gives none for type 11.
        std::unique_ptr<KsSensor> sensor(KsDeviceFactory::CreateDevice(c.deviceType, c.kind));
        EXPECT_EQ(ClassOf(sensor.get()), c.model);
        if (sensor) {
            EXPECT_FALSE(ConfigurationEditable(*sensor));
            // The connection type property reads 1 for these kind-1 models.
            EXPECT_EQ(sensor->GetProperties()->GetIntegerProperty(KsPropertyIds::ID_CONNECTION_TYPE)->Value(0), 1);
        }
    }
}

// ---- End to end: description, connection factory, device factory ----------

class ModbusEndToEnd : public testing::Test
{
protected:
    std::unique_ptr<KsSensor> Connect()
    {
        // Device type 0: the slave's Report Slave ID tells it.
        auto* info = new KsConnectionInfoModbus(mSlave.GetPortName(), mSlave.GetPortName(), 115200, 0, 8, 1, 3);
        // The connection is built with device type 0 and info is parked in mInfo. If a sensor
        // results, both are released to it. Otherwise connection is deleted on return and mInfo
        // frees info with the fixture.
        std::unique_ptr<KsConnection> connection(KsConnectionFactory::CreateConnection(info, nullptr, 0));
        mInfo.reset(info);
        std::unique_ptr<KsSensor> sensor(KsDeviceFactory::CreateDevice(connection.get()));
        if (sensor) {
            connection.release();
            mInfo.release();
        }
        return sensor;
    }

    KestroTest::ScopedInstantWaits mWaits;
    SimModbusSlave mSlave;
    std::unique_ptr<KsConnectionInfoModbus> mInfo;
};

TEST_F(ModbusEndToEnd, ZarnOverModbus)
{
    KestroSim::SimModbusZarnPersonality::Description description;
    description.mDeviceType = 20;
    auto personality = std::make_shared<KestroSim::SimModbusZarnPersonality>(description);
    // Slave address 3 matches the description built in Connect.
    mSlave.SetPersonality(3, personality);
    std::unique_ptr<KsSensor> sensor = Connect();
    ASSERT_EQ(ClassOf(sensor.get()), "ZarnModbus");
    // The slave reported type 20, and the Zarn model was chosen.
    EXPECT_EQ(sensor->GetConnection()->GetDeviceType(), 20);

    sensor->GetConstants();
    sensor->GetConfig();
    EXPECT_EQ(sensor->GetProperties()->GetTextProperty(KsPropertyIds::ID_SERIAL_NUMBER)->GetStringValue(0),
              "ZMB-000123");
    EXPECT_EQ(sensor->GetProperties()->GetEnumProperty(KsPropertyIds::ID_LED_POWER)->GetStringValue(0), "50");

    // Two frames, the first with two echoes and the second with one. Raw distance 250 reads as
    // 0.25 and 3000 as 3.0, so distances come out divided by 1000.
    personality->QueueFrame({{{1500, 64, 0, 2}, {250, 128, 1, 9}}, 11, 65});
    personality->QueueFrame({{{3000, 64, 0, 4}}, 12, 80});
    KestroTest::EchoFrameRecorder recorder(*sensor->GetResultEchoes());
    EXPECT_TRUE(sensor->GetData());
    // Frames are checked through the recorder, which waits until they arrive.
    ASSERT_TRUE(recorder.WaitForFrames(1));
    EXPECT_EQ(recorder.Frames()[0].mEchoes.size(), 2u);
    EXPECT_FLOAT_EQ(sensor->GetResultEchoes()->GetEchoDistance(1), 0.25f);
    sensor->GetData();
    ASSERT_TRUE(recorder.WaitForFrames(2));
    EXPECT_FLOAT_EQ(sensor->GetResultEchoes()->GetEchoDistance(0), 3.0f);
    EXPECT_EQ(sensor->GetResultEchoes()->GetTimestamp(1), 12u);
}

TEST_F(ModbusEndToEnd, OrvoOverModbus)
{
    auto personality = std::make_shared<KestroSim::SimModbusOrvoPersonality>();
    mSlave.SetPersonality(3, personality);
    std::unique_ptr<KsSensor> sensor = Connect();
    ASSERT_EQ(ClassOf(sensor.get()), "OrvoModbus");
    // The Orvo personality reports device type 11, which picks the Orvo model.
    EXPECT_EQ(sensor->GetConnection()->GetDeviceType(), 11);

    sensor->GetConstants();
    sensor->GetCalib();
    sensor->GetConfig();
    auto& properties = *sensor->GetProperties();
    EXPECT_EQ(properties.GetTextProperty(KsPropertyIds::ID_SERIAL_NUMBER)->GetStringValue(0), "ORVO0000000SN016");
    // Compensation holds six elements after GetCalib.
    EXPECT_EQ(properties.GetProperty(KsSensorOrvoModbus::ID_COMPENSATION)->Count(), 6u);
    EXPECT_EQ(properties.GetEnumProperty(KsPropertyIds::ID_LED_POWER)->GetStringValue(0), "75");

    KestroSim::SimModbusOrvoPersonality::Measurement m;
    m.mTimestamp = 100;
    m.mCount = 3;
    // Distance 3500 reads as 3.5 and amplitude 512 as 2.0, dividing by 1000 and 256.
    m.mEchoes = {{{1000, 256}, {2000, 512}, {3500, 768}}};
    personality->QueueMeasurement(m);
    KestroTest::EchoFrameRecorder recorder(*sensor->GetResultEchoes());
    EXPECT_TRUE(sensor->GetData());
    ASSERT_TRUE(recorder.WaitForFrames(1));
    ASSERT_EQ(recorder.Frames()[0].mEchoes.size(), 3u);
    EXPECT_FLOAT_EQ(sensor->GetResultEchoes()->GetEchoDistance(2), 3.5f);
    EXPECT_FLOAT_EQ(sensor->GetResultEchoes()->GetEchoAmplitude(1), 2.0f);
}

} // namespace

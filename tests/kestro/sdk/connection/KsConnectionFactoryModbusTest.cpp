/*
 * Builds Modbus connections through the factory over a simulated serial slave and checks the layer
 * that comes back. A plain device gets the serial layer, already connected. A register device,
 * chosen by the type it reports or by the type passed in, gets the tunnel protocol. That protocol
 * sits over a serial layer that was connected, queried and closed again. Given an existing
 * connection, the new layer reuses its Modbus context instead of reopening the port, which the
 * tests confirm by counting open descriptors. Connect failures reach the caller unchanged and
 * leave no descriptor behind.
 */
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoModbus.h"
#include "connection/KsConnectionUniversalModbus.h"
#include "connection/KsLibModbusSerial.h"
#include "connection/TxConnectionFailed.h"

#include "ScopedInstantWaits.h"
#include "SimModbusGenericPersonality.h"
#include "SimModbusSlave.h"
#include "SimModbusTunnelPersonality.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using KestroConnection::KsConnection;
using KestroConnection::KsConnectionFactory;
using KestroConnection::KsConnectionInfo;
using KestroConnection::KsConnectionInfoModbus;
using KestroConnection::KsConnectionUniversalModbus;
using KestroConnection::KsLibModbusSerial;
using KestroSim::SimModbusGenericPersonality;
using KestroSim::SimModbusSlave;
using KestroSim::SimModbusTunnelPersonality;

// Counts this process's open descriptors by listing /proc/self/fd, so it works only on Linux. Only
// the difference between two counts is used.
size_t OpenDescriptors()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

class FactoryModbus : public testing::Test
{
protected:
    void SetUp() override
    {
        // Register 10 holds 0x1111 on slave address 1, and the first test reads it back through
        // the serial layer.
        mGeneric->SetHoldingRegisters(10, {0x1111});
        mSlave.SetPersonality(1, mGeneric);
    }

    std::unique_ptr<KsConnectionInfoModbus> Info(uint8_t aAddress = 1, const std::string& aPort = "")
    {
        // An empty port name means the simulator's own port.
        const std::string port = aPort.empty() ? mSlave.GetPortName() : aPort;
        return std::make_unique<KsConnectionInfoModbus>(port, port, 115200, 0, 8, 1, aAddress);
    }

    KestroTest::ScopedInstantWaits mWaits;
    SimModbusSlave mSlave;
    std::shared_ptr<SimModbusGenericPersonality> mGeneric = std::make_shared<SimModbusGenericPersonality>();
};

TEST_F(FactoryModbus, ASerialDeviceGivesTheConnectedSerialLayer)
{
    auto info = Info();
    std::unique_ptr<KsConnection> connection(KsConnectionFactory::CreateConnection(info.get(), nullptr, 0));
    auto* serial = dynamic_cast<KsLibModbusSerial*>(connection.get());
    ASSERT_NE(serial, nullptr);
    EXPECT_TRUE(serial->IsConnected());
    // Slave 1 reports 5 here, and the serial layer takes that as its device type.
    EXPECT_EQ(serial->GetDeviceType(), 5);
    EXPECT_EQ(serial->GetConnectionInfo(), info.get());
    uint16_t value = 0;
    serial->ReadRegisters(10, 1, &value);
    EXPECT_EQ(value, 0x1111);
}

// The register protocol through the carrier board, over the serial layer
// that step 1 connected and then closed again.
TEST_F(FactoryModbus, RegisterDevicesGetTheTunnelOverTheDisconnectedSerialLayer)
{
    struct Case
    {
        const char* name;
        uint16_t reported;
        uint16_t passed;
        uint16_t deviceType;
    };
    // A nonzero passed type wins over the reported one. With 0 passed, the reported 13 decides.
    // Every case gives the tunnel.
    const Case cases[] = {
        {"device reports 13", 13, 0, 0},
        {"device type passed", 5, 8, 8},
        {"both", 13, 14, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mGeneric->SetReportSlaveId(56, c.reported);
        auto info = Info();
        const size_t before = OpenDescriptors();
        // The lower interface outlives the connection on top of it, whatever
        // way the scope ends (the top disconnects through it).
        std::unique_ptr<KsConnection> lower;
        std::unique_ptr<KsConnection> top(KsConnectionFactory::CreateConnection(info.get(), nullptr, c.passed));
        auto* protocol = dynamic_cast<KsConnectionUniversalModbus*>(top.get());
        ASSERT_NE(protocol, nullptr);
        // The top layer does not own its lower layer here, so the test takes it. Lower is declared
        // first, so it is destroyed after top.
        lower.reset(protocol->GetLowerInterface());
        EXPECT_NE(dynamic_cast<KsLibModbusSerial*>(lower.get()), nullptr);
        EXPECT_EQ(protocol->GetModbus(), lower.get());
        EXPECT_FALSE(protocol->IsConnected());
        EXPECT_FALSE(lower->IsConnected());
        EXPECT_EQ(protocol->GetConnectionInfo(), info.get());
        EXPECT_EQ(protocol->GetDeviceType(), c.deviceType);
        // The serial port opened to read the device's report has been closed again.
        EXPECT_EQ(OpenDescriptors(), before);
        // The explicit reset destroys the top before lower, even though both end at the same
        // scope.
        top.reset();
    }
}

TEST_F(FactoryModbus, TheTunnelTakesTheDeviceTypeOfTheExistingConnection)
{
    auto tunnel = std::make_shared<SimModbusTunnelPersonality>();
    // Address 3 answers as a tunnel device, while address 1 keeps the generic personality.
    mSlave.SetPersonality(3, tunnel);
    auto firstInfo = Info(1);
    std::unique_ptr<KsConnection> first(KsConnectionFactory::CreateConnection(firstInfo.get(), nullptr, 0));
    ASSERT_EQ(first->GetDeviceType(), 5);
    auto secondInfo = Info(3);
    // The lower interface outlives the tunnel on top of it, also when a
    // failed step unwinds the test.
    std::unique_ptr<KsConnection> lower;
    std::unique_ptr<KsConnection> top(KsConnectionFactory::CreateConnection(secondInfo.get(), first.get(), 0));
    auto* protocol = dynamic_cast<KsConnectionUniversalModbus*>(top.get());
    ASSERT_NE(protocol, nullptr);
    lower.reset(protocol->GetLowerInterface());
    // Before Connect, the tunnel carries the device type of the existing connection.
    EXPECT_EQ(protocol->GetDeviceType(), 5);
    // The shared line stays open for the first device.
    EXPECT_TRUE(first->IsConnected());

    // Connected, the tunnel reads the device's own type.
    protocol->Connect();
    // After Connect, it holds the type the tunnel device reports, 13 here.
    EXPECT_EQ(protocol->GetDeviceType(), 13);
    EXPECT_EQ(dynamic_cast<KsLibModbusSerial*>(lower.get())->GetModbusContext(),
              dynamic_cast<KsLibModbusSerial*>(first.get())->GetModbusContext());
    top.reset();
}

TEST_F(FactoryModbus, ConnectFailuresPropagateUnchanged)
{
    auto info = Info(1, "/nonexistent/ttyUSB3");
    const size_t before = OpenDescriptors();
    try {
        // Deletes whatever comes back, so nothing leaks if no exception is thrown.
        delete KsConnectionFactory::CreateConnection(info.get(), nullptr, 0);
        ADD_FAILURE() << "no exception";
    } catch (const KestroException::TxConnectionFailed& error) {
        // Errno 2 is ENOENT, passed through in libmodbus's own text.
        EXPECT_EQ(std::string(error.what()), "Connection failed, libmodbus errno: (2),  msg: No such file or directory");
    }
    EXPECT_EQ(OpenDescriptors(), before);

    // A plain description of type 2 lacks the Modbus settings, so it is refused as an invalid
    // argument.
    KsConnectionInfo bare(2, "bare");
    EXPECT_THROW(KsConnectionFactory::CreateConnection(&bare, nullptr, 0), std::invalid_argument);
}

TEST_F(FactoryModbus, ASecondDeviceSharesTheExistingLine)
{
    auto carrier = std::make_shared<SimModbusGenericPersonality>();
    carrier->SetReportSlaveId(72, 20);
    mSlave.SetPersonality(2, carrier);

    auto firstInfo = Info(1);
    std::unique_ptr<KsConnection> first(KsConnectionFactory::CreateConnection(firstInfo.get(), nullptr, 0));
    auto secondInfo = Info(2);
    const size_t before = OpenDescriptors();
    std::unique_ptr<KsConnection> second(KsConnectionFactory::CreateConnection(secondInfo.get(), first.get(), 0));
    auto* serial = dynamic_cast<KsLibModbusSerial*>(second.get());
    ASSERT_NE(serial, nullptr);
    // The layer reuses the first connection's context rather than opening its own.
    EXPECT_TRUE(serial->IsShared());
    // The type comes from slave 2's report, 20, not from the first connection.
    EXPECT_EQ(serial->GetDeviceType(), 20);
    EXPECT_EQ(serial->GetModbusContext(), dynamic_cast<KsLibModbusSerial*>(first.get())->GetModbusContext());
    EXPECT_EQ(OpenDescriptors(), before); // no second opening of the port
}

} // namespace

// kestro-sim --personality fenwo: a private Fenwo from the private factory
// reads the constants, receives echoes, states and both kinds of traces, and
// runs the calibration commands against the program on a loopback address.
#include "ExchangeTimeouts.h"
#include "ScopedLoopbackNetwork.h"

#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoEthernet.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsObject.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultStates.h"
#include "private/KsPrvDeviceFactory.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensorFenwo.h"

#include "SimProgram.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>


namespace {

using KestroDevice::KsPrvSensor;
using KestroDevice::KsPrvSensorFenwo;

// The loopback address passed to --bind and used by the connection.
const std::string kAddress = "127.0.0.71";

// Binding to port 0 lets the kernel pick one, and getsockname reads it back in network order.
uint16_t FreeUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Counts NEW_DATA signals from one sender while it lives. The destructor disconnects from the
// sender, so a counter must not outlive it.
class NewDataCounter : public KestroCore::KsObject
{
public:
    explicit NewDataCounter(KestroCore::KsObject* aSender)
        : mSender(aSender)
    {
        mSender->ConnectSignal(this, NEW_DATA);
    }
    ~NewDataCounter() override { mSender->DisconnectSignal(this, NEW_DATA); }
    void Callback(KsObject*, SIGNALS aSignal, void*) override
    {
        if (aSignal == NEW_DATA) {
            ++mCount;
        }
    }
    int mCount = 0;

private:
    KestroCore::KsObject* mSender;
};

} // namespace

TEST(SimPrvFenwoProgramTest, PrivateFenwoOverTheProgram)
{
    KestroSim::ScopedLoopbackNetwork loopback(FreeUdpPort());
    SimProgram program({"--personality", "fenwo", "--bind", kAddress, "--device-type", "5"});
    const std::string line = program.ReadLine();
    // The program announces TCP port 48620, which the connection info below uses.
    ASSERT_NE(line.find("Fenwo sensor on " + kAddress + " TCP port 48620"), std::string::npos) << line;

    // The Fenwo ports are class-wide. The previous ones are kept here and restored after the
    // sensor's scope.
    const KestroDevice::KsSensorFenwo::Ports previous = KestroDevice::KsSensorFenwo::GetPorts();
    KestroDevice::KsSensorFenwo::Ports ports;
    ports.mIdentificationLocalPort = 0; // the request leaves from a free port
    ports.mIdentificationTimeoutMs = KestroTest::ANSWERED_TIMEOUT_MS;
    KestroDevice::KsSensorFenwo::SetPorts(ports);
    {
        auto* info = new KestroConnection::KsConnectionInfoEthernet(kAddress, 48620, "Fenwo",
                                                                    KestroConnection::CONNECTION_ETHERNET,
                                                                    KestroConnection::KsConnectionInfoEthernet::TRANSPORT_TCP,
                                                                    0, KestroTest::ANSWERED_TIMEOUT_MS);
        // The private factory picks the sensor class from the connection, and the cast checks that
        // it built a KsPrvSensorFenwo.
        std::unique_ptr<KestroDevice::KsSensor> sensor(KestroDevice::KsPrvDeviceFactory::CreateSensorFromConnection(
            KestroConnection::KsConnectionFactory::CreateConnection(info, nullptr, 0)));
        auto* fenwo = dynamic_cast<KsPrvSensorFenwo*>(sensor.get());
        ASSERT_NE(fenwo, nullptr);
        fenwo->Connect();
        fenwo->GetConstants();
        fenwo->GetCalib();
        EXPECT_EQ(fenwo->GetProperties()->GetIntegerProperty(KsPrvSensorFenwo::ID_TRACE_LENGTH)->ValueLocked(0), 64);

        fenwo->SetDataMask(KsPrvSensor::PRV_DATA_STATES | KsPrvSensor::PRV_DATA_ECHOES |
                           KsPrvSensor::PRV_DATA_RAW_TRACES | KsPrvSensor::PRV_DATA_FILTERED_TRACES);
        NewDataCounter raw(fenwo->GetResultTraces(0));
        NewDataCounter filtered(fenwo->GetResultTraces(1));
        NewDataCounter echoes(fenwo->GetResultEchoes());
        // Calls GetData until both kinds of trace have delivered at least twice, at most 400
        // times.
        for (int i = 0; i < 400 && (raw.mCount < 2 || filtered.mCount < 2); ++i) {
            fenwo->GetData();
        }
        ASSERT_GE(raw.mCount, 2);
        ASSERT_GE(filtered.mCount, 2);
        EXPECT_GE(echoes.mCount, 2);
        // The states' timestamp must be nonzero and equal to the timestamp at index 1 of both
        // traces.
        const uint32_t states = fenwo->GetResultStates()->GetTimestamp();
        EXPECT_NE(states, 0u);
        EXPECT_EQ(fenwo->GetResultTraces(0)->GetTimestamp(1), states);
        EXPECT_EQ(fenwo->GetResultTraces(1)->GetTimestamp(1), states);
        EXPECT_EQ(fenwo->GetResultTraces(0)->GetBuffer(1)->mTraceCount, 16u);

        // The three calibration commands.
        KestroCore::KsFloatProperty* delays = fenwo->GetProperties()->GetFloatProperty(0x12A);
        // A modified calibration value. SetCalib sends it and clears the modified flag.
        delays->SetValueLocked(0, 1.25f);
        fenwo->SetCalib();
        EXPECT_FALSE(delays->IsModified());
        fenwo->WriteCalib();
        fenwo->RestoreCalib();
        // After the three calibration commands the sensor is idle again.
        EXPECT_TRUE(fenwo->IsIdle());
        fenwo->Disconnect();
    }
    // Restores the ports saved before the sensor's scope, so later tests use them again.
    KestroDevice::KsSensorFenwo::SetPorts(previous);
    EXPECT_EQ(program.Stop(), 0);
}

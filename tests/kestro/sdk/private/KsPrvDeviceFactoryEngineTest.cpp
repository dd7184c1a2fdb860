// The engine rows (device types 19 and 21) of the private device factory:
// the private engine sensors with their private engine, for a recording and
// for a connection, and end to end against the simulated engine.
#include "private/KsPrvDeviceFactory.h"

#include "FakeConnection.h"
#include "ScopedInstantWaits.h"
#include "ScopedLoopbackNetwork.h"
#include "SimEngineSensor.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoEthernet.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "device/KsKestroEngine.h"
#include "device/KsSensorKestroEngineDemo.h"
#include "device/KsSensorTryvo.h"
#include "device/KsISensorTryvo.h"
#include "private/KsPrvISensorTryvo.h"
#include "private/KsPrvKestroEngine.h"
#include "private/KsPrvSensor.h"
#include "private/KsPrvSensorKestroEngineDemo.h"
#include "private/KsPrvSensorTryvo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

using KestroConnection::KsConnection;
using KestroConnection::KsConnectionFactory;
using KestroConnection::KsConnectionInfoEthernet;
using KestroConnection::KsKestroEngine;
using KestroCore::KsProperty;
using KestroDevice::KsSensor;
using KestroDevice::KsSensorKestroEngineDemo;
using KestroDevice::KsSensorTryvo;
using KestroTest::FakeConnection;
namespace Factory = KestroDevice::KsPrvDeviceFactory;

namespace {

// True only for the private twin that also answers to the three sensor interfaces, and whose
// concrete class matches the row. Type 19 must be the private Tryvo and not the engine demo. Any
// other type, 21 here, must be the private engine demo and not a Tryvo. The negative casts keep
// one row from building the other row's class.
bool IsModel(uint32_t aDeviceType, KsSensor* aSensor)
{
    // The private twin, reachable through every interface callers use.
    if (dynamic_cast<KestroDevice::KsPrvSensor*>(aSensor) == nullptr ||
        dynamic_cast<KestroDevice::KsPrvISensorTryvo*>(aSensor) == nullptr ||
        dynamic_cast<KestroDevice::KsISensorTryvo*>(aSensor) == nullptr) {
        return false;
    }
    if (aDeviceType == 19) {
        return dynamic_cast<KestroDevice::KsPrvSensorTryvo*>(aSensor) != nullptr &&
               dynamic_cast<KsSensorKestroEngineDemo*>(aSensor) == nullptr;
    }
    return dynamic_cast<KestroDevice::KsPrvSensorKestroEngineDemo*>(aSensor) != nullptr &&
           dynamic_cast<KsSensorTryvo*>(aSensor) == nullptr;
}

// Without a null check the engine demo cast assumes the sensor is one of the two classes, so
// callers assert IsModel first.
KsKestroEngine* EngineOf(KsSensor* aSensor)
{
    if (auto* tryvo = dynamic_cast<KsSensorTryvo*>(aSensor)) {
        return tryvo->GetEngine();
    }
    return dynamic_cast<KsSensorKestroEngineDemo*>(aSensor)->GetEngine();
}

// Snapshots each property's feature bits keyed by id, so two sensors of one type can be compared
// property by property.
std::map<uint32_t, uint32_t> Features(const KsSensor& aSensor)
{
    std::map<uint32_t, uint32_t> features;
    for (const auto& [id, property] : *aSensor.GetProperties()) {
        features[id] = property->GetFeatures();
    }
    return features;
}

TEST(KsPrvDeviceFactoryEngineTest, RecordingAndConnectionBuildTheEngineSensor)
{
    for (uint32_t type : {19u, 21u}) {
        SCOPED_TRACE(type);
        // Kind 6 builds from a recording, so the sensor has no connection.
        std::unique_ptr<KsSensor> recorded(Factory::CreateSensor(type, 6));
        ASSERT_TRUE(IsModel(type, recorded.get()));
        ASSERT_NE(dynamic_cast<KestroConnection::KsPrvKestroEngine*>(EngineOf(recorded.get())), nullptr);
        EXPECT_EQ(recorded->GetConnection(), nullptr);

        // Allocated with new because the sensor takes ownership; deleting it here as well would
        // free it twice.
        auto* connection = new FakeConnection(KestroConnection::CONNECTION_ETHERNET, static_cast<uint16_t>(type));
        std::unique_ptr<KsSensor> live(Factory::CreateSensorForConnection(type, connection));
        ASSERT_TRUE(IsModel(type, live.get()));
        ASSERT_NE(dynamic_cast<KestroConnection::KsPrvKestroEngine*>(EngineOf(live.get())), nullptr);
        // The sensor owns the connection now.
        EXPECT_EQ(live->GetConnection(), connection);
        EXPECT_TRUE(connection->IsOwner());

        // The recording's sensor has no editable configuration property and
        // keeps every other feature bit; the live one keeps them all.
        const std::map<uint32_t, uint32_t> recordedFeatures = Features(*recorded);
        const std::map<uint32_t, uint32_t> liveFeatures = Features(*live);
        // Equal sizes plus at() on each live id prove both sensors carry the same ids; a missing
        // id would throw.
        ASSERT_EQ(recordedFeatures.size(), liveFeatures.size());
        size_t editableConfiguration = 0;
        for (const auto& [id, property] : *live->GetProperties()) {
            // Only configuration properties lose F_EDITABLE in the recording. For example, a live
            // configuration property with F_EDITABLE plus one other bit must appear in the
            // recording with only that other bit.
            const uint32_t expected = property->GetCategory() == KsProperty::CAT_CONFIGURATION
                                          ? liveFeatures.at(id) & ~static_cast<uint32_t>(KsProperty::F_EDITABLE)
                                          : liveFeatures.at(id);
            EXPECT_EQ(recordedFeatures.at(id), expected) << std::hex << id;
            if (property->GetCategory() == KsProperty::CAT_CONFIGURATION &&
                (liveFeatures.at(id) & KsProperty::F_EDITABLE) != 0) {
                ++editableConfiguration;
            }
        }
        // Otherwise the comparison shows nothing.
        EXPECT_GT(editableConfiguration, 0u);
    }
}

// The engine ports and keep-alive period are static settings shared across tests. SetUp sets the
// ports to 0 and TearDown puts back the defaults, so later tests see the usual values.
class KsPrvDeviceFactoryEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KsKestroEngine::SetDetectionPort(0);
        // The waveform streams of the private engine too.
        KestroConnection::KsPrvKestroEngine::SetWaveformPorts(0, 0, 0);
        // Only the first status exchange runs during the test.
        KsKestroEngine::SetKeepAlivePeriod(std::chrono::hours(1));
    }

    void TearDown() override
    {
        // The loopback redirection goes first, then the simulator stops, the reverse of the order
        // the test creates them.
        mLoopback.reset();
        if (mSim) {
            mSim->Stop();
        }
        KsKestroEngine::SetDetectionPort(KsKestroEngine::sDefaultDetectionPort);
        KestroConnection::KsPrvKestroEngine::SetWaveformPorts(KestroConnection::KsPrvKestroEngine::sDefaultRawWaveformPort,
                                                             KestroConnection::KsPrvKestroEngine::sDefaultProcessedWaveformPort,
                                                             KestroConnection::KsPrvKestroEngine::sDefaultShortWaveformPort);
        // The keep-alive goes back to 1000 ms after the one-hour value set for the test.
        KsKestroEngine::SetKeepAlivePeriod(std::chrono::milliseconds(1000));
    }

    // Held by the fixture so TearDown cleans both up even when an assertion ends the test early.
    std::unique_ptr<KestroSim::SimEngineSensor> mSim;
    std::unique_ptr<KestroSim::ScopedLoopbackNetwork> mLoopback;
};

TEST_F(KsPrvDeviceFactoryEndToEndTest, ConnectionStackToTheSimulatedEngine)
{
    // The discovery that settles the protocol version waits on a virtual
    // clock.
    KestroTest::ScopedInstantWaits instantWaits;
    // The simulator listens on loopback with discovery port 0 and reports device type 21, the
    // engine demo row.
    KestroSim::SimEngineSensor::Settings settings;
    settings.mBindAddress = "127.0.0.1";
    settings.mDiscoveryPort = 0;
    settings.mDeviceType = 21;
    mSim = std::make_unique<KestroSim::SimEngineSensor>(settings);
    mSim->Start();
    // The redirection targets the discovery port the simulator actually got.
    mLoopback = std::make_unique<KestroSim::ScopedLoopbackNetwork>(mSim->GetEthernetSensor().GetDiscoveryPort());

    // The stack as the connection dialog builds it: not connected, device
    // type not known yet.
    auto info = std::make_unique<KsConnectionInfoEthernet>("127.0.0.1", mSim->GetTcpPort(), "engine",
                                                           KestroConnection::CONNECTION_ETHERNET,
                                                           KsConnectionInfoEthernet::TRANSPORT_TCP);
    // The info is released only after the stack is known to exist, so a failed CreateConnection
    // still frees it through the unique_ptr.
    std::unique_ptr<KsConnection> stack(KsConnectionFactory::CreateConnection(info.get(), nullptr, 0));
    ASSERT_NE(stack, nullptr);
    stack->SetOwner(true);
    info.release();
    ASSERT_FALSE(stack->IsConnected());

    // The factory connects the stack and reads its device type before choosing the row.
    std::unique_ptr<KsSensor> sensor(Factory::CreateSensorFromConnection(stack.get()));
    // Released only after the call, because the sensor now holds the connection. Had the call
    // thrown, the unique_ptr would still have freed it.
    KsConnection* connection = stack.release();
    ASSERT_NE(sensor, nullptr);
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_EQ(connection->GetDeviceType(), 21);
    ASSERT_TRUE(IsModel(21, sensor.get()));
    EXPECT_EQ(sensor->GetConnection(), connection);

    // The engine sensor's own connection sequence: status, constants,
    // configuration, calibration, configuration write (the detection
    // stream's address), configuration write (the waveform streams' ports).
    const std::vector<uint16_t> before = mSim->GetEthernetSensor().GetRequestCodes();
    sensor->Connect();
    const std::vector<uint16_t> after = mSim->GetEthernetSensor().GetRequestCodes();
    ASSERT_GE(after.size(), before.size());
    const std::vector<uint16_t> sequence(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end());
    EXPECT_EQ(sequence, (std::vector<uint16_t>{0x0008, 0x7000, 0x7006, 0x7002, 0x7007, 0x7007}));
    EXPECT_NE(EngineOf(sensor.get())->GetRtpConnection(), nullptr);
    // The sensor is destroyed here, while the simulator is still running, before TearDown stops
    // it.
    sensor.reset();
}

} // namespace

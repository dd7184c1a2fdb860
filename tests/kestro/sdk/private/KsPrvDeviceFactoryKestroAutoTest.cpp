/*
 * Checks that the private factory builds Verot (type 17) and WyssaDiscrete (type 15) sensors. From
 * a recording of kind 6 they get read-only configuration and keep editable calibration. From a
 * connection their configuration stays editable. A Verot then runs end to end through a
 * KestroAutoPeer-driven simulator over both TCP and UDP data servers. NewData counts NEW_DATA
 * signals, which tells the read loop when a frame has been published.
 */
#include "private/KsPrvDeviceFactory.h"

#include "KestroAutoPeer.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsObject.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "core/KsResultEchoes.h"
#include "core/KsResultStates.h"
#include "core/KsTextProperty.h"
#include "device/KsDeviceFactory.h"
#include "device/KsSensor.h"
#include "device/KsSensorVerot.h"
#include "device/KsSensorWyssaDiscrete.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using KestroCore::KsObject;
using KestroCore::KsProperty;
using KestroDevice::KsSensor;
using KestroDevice::KsSensorVerot;
using KestroDevice::KsSensorWyssaDiscrete;
using KestroSim::SimKestroAutoSensor;
using KestroTest::KestroAutoPeer;

namespace {

// Counts the properties in the given category mask that carry F_EDITABLE; a category with no
// properties gives 0.
size_t EditableOf(KsSensor& aSensor, uint32_t aCategory)
{
    size_t editable = 0;
    for (KsProperty* property : aSensor.GetProperties()->FindPropertiesByCategories(aCategory)) {
        if ((property->GetFeatures() & KsProperty::F_EDITABLE) != 0) {
            ++editable;
        }
    }
    return editable;
}

TEST(KsPrvDeviceFactoryKestroAutoTest, RecordingsBuildTheModelsWithReadOnlyConfiguration)
{
    std::unique_ptr<KsSensor> verot(KestroDevice::KsPrvDeviceFactory::CreateSensor(17, 6));
    ASSERT_NE(dynamic_cast<KsSensorVerot*>(verot.get()), nullptr);
    std::unique_ptr<KsSensor> wyssa(KestroDevice::KsPrvDeviceFactory::CreateSensor(15, 6));
    ASSERT_NE(dynamic_cast<KsSensorWyssaDiscrete*>(wyssa.get()), nullptr);
    for (KsSensor* sensor : {verot.get(), wyssa.get()}) {
        EXPECT_EQ(EditableOf(*sensor, KsProperty::CAT_CONFIGURATION), 0u);
    }
    // Calibration keeps its editable bit (the WyssaDiscrete's "PWM Laser"
    // too).
    EXPECT_EQ(EditableOf(*verot, KsProperty::CAT_CALIBRATION), 2u);
    EXPECT_EQ(EditableOf(*wyssa, KsProperty::CAT_CALIBRATION), 3u);
    // The public factory has no row for them.
    EXPECT_EQ(KestroDevice::KsDeviceFactory::CreateDevice(17u, 6u), nullptr);
    EXPECT_EQ(KestroDevice::KsDeviceFactory::CreateDevice(15u, 6u), nullptr);
}

TEST(KsPrvDeviceFactoryKestroAutoTest, ConnectionsBuildTheModelsWithEditableConfiguration)
{
    KestroAutoPeer peer(SimKestroAutoSensor::Model::WyssaDiscrete);
    std::unique_ptr<KsSensor> sensor(
        KestroDevice::KsPrvDeviceFactory::CreateSensorForConnection(15, peer.Connection()));
    auto* wyssa = dynamic_cast<KsSensorWyssaDiscrete*>(sensor.get());
    ASSERT_NE(wyssa, nullptr);
    EXPECT_NE(wyssa->GetConfigurationProtocol(), nullptr);
    // Over a connection, more than 20 configuration properties stay editable, and property 0x11A
    // is one of them.
    EXPECT_GT(EditableOf(*sensor, KsProperty::CAT_CONFIGURATION), 20u);
    EXPECT_EQ(sensor->GetProperties()->GetProperty(0x11A)->GetFeatures() & KsProperty::F_EDITABLE,
              uint32_t{KsProperty::F_EDITABLE});

    // From the connection: connected and asked for its device type.
    KestroAutoPeer verotPeer;
    std::unique_ptr<KsSensor> fromConnection(
        KestroDevice::KsPrvDeviceFactory::CreateSensorFromConnection(verotPeer.Connection()));
    EXPECT_NE(dynamic_cast<KsSensorVerot*>(fromConnection.get()), nullptr);
}

// Counts new-data signals.
class NewData : public KsObject
{
public:
    // Signals other than NEW_DATA are ignored, so the count reflects published results only.
    void Callback(KsObject*, SIGNALS aSignal, void*) override
    {
        if (aSignal == NEW_DATA) {
            ++mCount;
        }
    }
    int mCount = 0;
};

// A Verot from the factory over the simulated sensor: connect, constants,
// configuration, calibration, data mask and frames, over both data servers.
TEST(KsPrvDeviceFactoryKestroAutoTest, VerotRunsEndToEndOverBothDataServers)
{
    // The flag selects the data server the simulator uses: TCP or UDP.
    for (const bool tcp : {true, false}) {
        SCOPED_TRACE(tcp ? "TCP" : "UDP");
        KestroAutoPeer peer(SimKestroAutoSensor::Model::Verot, tcp);
        std::unique_ptr<KsSensor> sensor(KestroDevice::KsPrvDeviceFactory::CreateSensorForConnection(
            peer.Sim().GetDeviceType(), peer.Connection()));
        ASSERT_NE(sensor, nullptr);
        sensor->Connect();
        sensor->GetConstants();
        sensor->GetConfig();
        sensor->GetCalib();
        EXPECT_EQ(sensor->GetProperties()->GetTextProperty(0xF00)->GetStringValue(0), "VRT-SIM-0017");
        EXPECT_EQ(sensor->GetProperties()->GetIntegerProperty(0x98)->ValueLocked(0), peer.Sim().GetDataPort());
        EXPECT_EQ(sensor->GetProperties()->GetFloatProperty(0x132)->Count(), 16u);
        // The mask must reach the simulator as register 0x106E holding 0x12.
        sensor->SetDataMask(3);
        EXPECT_EQ(peer.Value(0x106E), 0x12);

        NewData echoes;
        NewData states;
        sensor->GetResultEchoes()->ConnectSignal(&echoes, KsObject::NEW_DATA);
        sensor->GetResultStates()->ConnectSignal(&states, KsObject::NEW_DATA);
        // Three frames, each followed by checks on result index 1.
        for (int frame = 0; frame < 3; ++frame) {
            peer.Sim().AdvanceFrame();
            const int before = echoes.mCount;
            // Reads until the frame is published (a TCP read fetches it whole,
            // a UDP read takes one datagram).
            for (int read = 0; read < 8 && echoes.mCount == before; ++read) {
                // At most 8 reads, so a frame that never arrives fails the assertion instead of
                // looping forever.
                sensor->GetData();
            }
            ASSERT_EQ(echoes.mCount, before + 1) << "frame " << frame;
            KestroConnection::KsResultEchoes& result = *sensor->GetResultEchoes();
            // The read lock is held while the timestamp, echo count and distance are read from the
            // buffer.
            auto lock = result.GetBuffer()->GetReadLock(false);
            EXPECT_EQ(result.GetTimestamp(1), peer.Sim().GetFrameTimestamp());
            EXPECT_EQ(result.GetEchoCount(1), 32u);
            EXPECT_NEAR(result.GetEchoDistance(1), 3.0f, 0.3f);
        }
        if (!tcp) {
            // The state answer of the last frame.
            sensor->GetData();
        }
        // One state signal per frame.
        EXPECT_EQ(states.mCount, 3);
        // The signal receivers are locals declared after the sensor, so they are destroyed before
        // it; disconnecting first keeps the sensor from signalling destroyed objects.
        sensor->GetResultEchoes()->DisconnectSignal(&echoes, KsObject::NEW_DATA);
        sensor->GetResultStates()->DisconnectSignal(&states, KsObject::NEW_DATA);
        sensor->Disconnect();
    }
}

} // namespace

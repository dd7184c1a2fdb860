/*
 * Checks the Zarn rows of KsDeviceFactory. Each of four device types must yield a KsSensorZarn
 * with no connection, over a USB connection stack, and from a recording whose configuration is
 * read-only. A second test runs the whole path on a fake USB bus. The listing finds the simulated
 * device, the connection factory builds a stack, and the device factory connects it and chooses
 * the sensor from the type the device reports. The sensor then reads its constants and decodes
 * frames that the simulator pushes.
 */
#include "device/KsDeviceFactory.h"

#include "FakeUsbBus.h"
#include "ScopedInstantWaits.h"
#include "ScopedUsbBackend.h"
#include "SimulatedUsbZarn.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoUsb.h"
#include "connection/KsLibUsb.h"
#include "connection/KsProtocolTavrixUSB.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "device/KsSensorZarn.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using KestroConnection::KsConnection;
using KestroConnection::KsConnectionFactory;
using KestroConnection::KsConnectionInfo;
using KestroConnection::KsConnectionInfoUsb;
using KestroConnection::KsLibUsb;
using KestroConnection::KsProtocolTavrixUSB;
using KestroCore::KsProperty;
using KestroDevice::KsDeviceFactory;
using KestroDevice::KsSensor;
using KestroDevice::KsSensorZarn;
using KestroTest::FakeUsbBus;
using KestroTest::ScopedInstantWaits;
using KestroTest::ScopedUsbBackend;
using KestroTest::SimulatedUsbZarn;

namespace {

// Builds a USB connection stack for the simulated device's vendor and product ids; the info object
// is created with new and passed straight to CreateConnection.
KsConnection* UsbStack()
{
    auto* info = new KsConnectionInfoUsb(KestroConnection::CONNECTION_USB, "zarn", SimulatedUsbZarn::VENDOR_ID,
                                         SimulatedUsbZarn::PRODUCT_ID, 1, 5, "ZRN-0001",
                                         KsConnectionInfoUsb::IdentificationRecord{}, 0);
    return KsConnectionFactory::CreateConnection(info, nullptr, 0);
}

TEST(KsDeviceFactoryZarnTest, ZarnRows)
{
    for (uint16_t type : {7, 9, 14, 20}) {
        SCOPED_TRACE(type);
        std::unique_ptr<KsSensor> none(KsDeviceFactory::CreateDevice(type, nullptr));
        EXPECT_NE(dynamic_cast<KsSensorZarn*>(none.get()), nullptr);

        KsConnection* stack = UsbStack();
        std::unique_ptr<KsSensor> overUsb(KsDeviceFactory::CreateDevice(type, stack));
        auto* zarn = dynamic_cast<KsSensorZarn*>(overUsb.get());
        ASSERT_NE(zarn, nullptr);
        EXPECT_EQ(zarn->GetCommandProtocol(), stack);
        // An accepted stack becomes the sensor's command protocol and is marked owned, unlike a
        // refused connection in KsDeviceFactoryTest; the test never deletes stack itself.
        EXPECT_TRUE(stack->IsOwner());

        // Kind 4 selects the recorded overload; every configuration property of the sensor it
        // builds must be non-editable.
        std::unique_ptr<KsSensor> recorded(KsDeviceFactory::CreateDevice(uint32_t{type}, uint32_t{4}));
        ASSERT_NE(dynamic_cast<KsSensorZarn*>(recorded.get()), nullptr);
        for (KsProperty* property :
             recorded->GetProperties()->FindPropertiesByCategories(KsProperty::CAT_CONFIGURATION)) {
            EXPECT_EQ(property->GetFeatures() & KsProperty::F_EDITABLE, 0u) << std::hex << property->GetId();
        }
    }
    // A live Zarn keeps its editable configuration.
    std::unique_ptr<KsSensor> live(KsDeviceFactory::CreateDevice(uint16_t{9}, nullptr));
    // The same property on a live sensor stays editable, which ties the read-only step to the
    // recorded path.
    EXPECT_NE(live->GetProperties()->GetProperty(0xA2)->GetFeatures() & KsProperty::F_EDITABLE, 0u);
}

TEST(KsDeviceFactoryZarnTest, FromTheListingToFrames)
{
    ScopedInstantWaits waits;
    FakeUsbBus bus;
    ScopedUsbBackend installed(bus);
    // An unrelated device on the bus, which the vendor and product filter of GetDeviceList must
    // skip so that exactly one entry is listed.
    bus.AddDevice(0x1D6B, 0x0002, 1, 1);
    // The simulator reports device type 14, which is checked once CreateDevice has connected the
    // stack.
    SimulatedUsbZarn simulated(bus, 2, 7, "ZRN-0042", 14);

    std::vector<KsConnectionInfo*> listed =
        KsLibUsb::GetDeviceList(SimulatedUsbZarn::VENDOR_ID, SimulatedUsbZarn::PRODUCT_ID, "");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->GetDisplayName(), "USB vendor ID: 0x2c47 product ID: 0x301 Serial Number: ZRN-0042");

    KsConnection* stack = KsConnectionFactory::CreateConnection(listed[0], nullptr, 0);
    // The stack is handed over unconnected; CreateDevice connects it and uses the type it then
    // reports.
    std::unique_ptr<KsSensor> sensor(KsDeviceFactory::CreateDevice(stack));
    auto* zarn = dynamic_cast<KsSensorZarn*>(sensor.get());
    ASSERT_NE(zarn, nullptr);
    EXPECT_TRUE(stack->IsConnected());
    EXPECT_EQ(stack->GetDeviceType(), 14);

    // Constants, configuration and calibration are read first, and only then is property 0xF00
    // expected to hold the serial given to the simulator.
    zarn->GetConstants();
    zarn->GetConfig();
    zarn->GetCalib();
    EXPECT_EQ(zarn->GetProperties()->GetProperty(0xF00)->GetStringValueLocked(0), "ZRN-0042");

    for (uint32_t frame = 1; frame <= 3; ++frame) {
        simulated.PushEchoes({{static_cast<int32_t>(1000 * frame), 10, 1, 3, 0}, {2500, 20, 1, 8, 0}});
        simulated.PushStates(frame * 100);
        int completed = 0;
        // Two GetData calls per pushed frame: exactly one must report a completed frame, so a
        // frame is not reported twice.
        for (int call = 0; call < 2; ++call) {
            completed += zarn->GetData() ? 1 : 0;
        }
        EXPECT_EQ(completed, 1);
        const auto& echoes = zarn->GetResultEchoes()->GetEchoes(1);
        ASSERT_EQ(echoes.Count(), 2u);
        EXPECT_EQ(echoes.At(0).mDistance, static_cast<int32_t>(1000 * frame));
        // A non-zero X shows that points were computed, not only distances copied.
        EXPECT_NE(echoes.At(0).mX, 0.0f);
    }
    // Nothing was pushed after the third frame, so GetData reports no frame.
    EXPECT_FALSE(zarn->GetData());
}

} // namespace

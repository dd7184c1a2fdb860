/*
 * Tests the USB protocol layer that the connection factory builds, run against a fake USB bus with
 * a simulated device attached. The fixture declares the bus first, then the backend and the device
 * built from it, so both exist before SetUp creates the connection and are destroyed after it.
 * SetUp only builds the protocol, so each test calls Connect itself when it needs a live device.
 * The tests cover state before and after Connect, the endpoints an exchange uses, refusal of a
 * mismatched answer code, and a second endpoint that shares the first one's device.
 */
#include "connection/KsProtocolTavrixUSB.h"

#include "ExceptionText.h"
#include "FakeUsbBus.h"
#include "ScopedUsbBackend.h"
#include "SimulatedUsbZarn.h"
#include "TavrixMessage.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoUsb.h"
#include "connection/KsLibUsb.h"
#include "connection/TxComException.h"
#include "connection/TxNotConnectedException.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using KestroConnection::KsConnection;
using KestroConnection::KsConnectionFactory;
using KestroConnection::KsConnectionInfoUsb;
using KestroConnection::KsLibUsb;
using KestroConnection::KsProtocolTavrixUSB;
using KestroException::TxComException;
using KestroException::TxNotConnectedException;
using KestroTest::FakeUsbBus;
using KestroTest::ScopedUsbBackend;
using KestroTest::SimulatedUsbZarn;
using KestroTest::TavrixMessage;

namespace {

class KsProtocolTavrixUSBTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The listing's copy of the record is empty, as for a device that was
        // in use when it was listed.
        mInfo = new KsConnectionInfoUsb(KestroConnection::CONNECTION_USB, "zarn", SimulatedUsbZarn::VENDOR_ID,
                                        SimulatedUsbZarn::PRODUCT_ID, 1, 5, "ZRN-0001",
                                        KsConnectionInfoUsb::IdentificationRecord{}, 1);
        // The factory returns the base type. The cast checks that a USB connection info produces
        // this protocol class.
        KsConnection* top = KsConnectionFactory::CreateConnection(mInfo, nullptr, 0);
        mProtocol.reset(dynamic_cast<KsProtocolTavrixUSB*>(top));
        // An ASSERT in SetUp stops the test before its body runs, so no test dereferences a null
        // protocol.
        ASSERT_NE(mProtocol, nullptr);
        mProtocol->SetOwner(true);
    }

    FakeUsbBus mBus;
    ScopedUsbBackend mInstalled{mBus};
    SimulatedUsbZarn mZarn{mBus};
    // Kept so that tests can read the identification record that Connect writes back into it.
    KsConnectionInfoUsb* mInfo = nullptr;
    std::unique_ptr<KsProtocolTavrixUSB> mProtocol;
};

// Before Connect the device type is 0 and the endpoint is the 1 passed in the info, with a libusb
// layer already below.
TEST_F(KsProtocolTavrixUSBTest, FactoryBuildsTheStackNotConnected)
{
    EXPECT_FALSE(mProtocol->IsConnected());
    EXPECT_NE(dynamic_cast<KsLibUsb*>(mProtocol->GetLowerInterface()), nullptr);
    EXPECT_EQ(mProtocol->GetDeviceType(), 0);
    EXPECT_EQ(mProtocol->GetEndpoint(), 1);
}

// The listing's record started empty. After Connect it holds the type 9 at byte 16 and the serial
// as a NUL-terminated string at offset 104.
TEST_F(KsProtocolTavrixUSBTest, ConnectIdentifiesTheDeviceAndKeepsTheRecord)
{
    mProtocol->Connect();
    EXPECT_EQ(mProtocol->GetDeviceType(), 9);
    EXPECT_EQ(mProtocol->GetIdentifiedDeviceType(), 9);
    EXPECT_EQ(mProtocol->GetIdentificationText(), "Zarn USB");
    EXPECT_EQ(mProtocol->GetIdentifiedSerialNumber(), "ZRN-0001");
    const auto record = mInfo->GetIdentificationRecord();
    EXPECT_EQ(record[16], 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 104)), "ZRN-0001");
}

TEST_F(KsProtocolTavrixUSBTest, ExchangeUsesEndpointOneBothWays)
{
    mProtocol->Connect();
    // Drops the transfers Connect made, so the counts below cover only this one exchange.
    mBus.ClearTransfers(mZarn.GetDeviceIndex());
    mProtocol->StartRequest(0x0002);
    const uint16_t id = 0x1004;
    // Adds one element whose 2-byte payload is the id 0x1004. The simulated device answers that id
    // with the 32-bit value 100.
    mProtocol->AddElement(0x70, 1, 2, &id, 2);
    mProtocol->SendRequest();
    mProtocol->ReadAnswer();
    ASSERT_TRUE(mProtocol->ReadElement());
    EXPECT_EQ(mProtocol->GetElementId(), 0x1004);
    EXPECT_EQ(TavrixMessage::Get32(mProtocol->GetElementData()), 100u);

    const auto out = mBus.GetOutTransfers(mZarn.GetDeviceIndex());
    ASSERT_EQ(out.size(), 1u);
    // USB endpoint addresses carry the direction in the high bit: 0x01 is OUT endpoint 1 and 0x81
    // is IN endpoint 1.
    EXPECT_EQ(out[0].mEndpoint, 0x01);
    const auto in = mBus.GetInTransfers(mZarn.GetDeviceIndex());
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].mEndpoint, 0x81);
    // The read asks for 16384 bytes, whatever the answer's real length.
    EXPECT_EQ(in[0].mAsked, 16384);
}

TEST_F(KsProtocolTavrixUSBTest, WrongEchoedCodeIsRefused)
{
    mProtocol->Connect();
    // Replaces the device's reply: any OUT transfer queues an answer carrying 0x7006 instead of
    // the request's 0x7002.
    mBus.SetOutHandler(mZarn.GetDeviceIndex(), [this](uint8_t, const std::vector<uint8_t>&) {
        mBus.QueueIn(mZarn.GetDeviceIndex(), 0x81, TavrixMessage::Answer(0x7006, 0, false).Bytes());
    });
    mProtocol->StartRequest(0x7002);
    mProtocol->SendRequest();
    // The message prints both codes in decimal: 0x7002 is 28674 and 0x7006 is 28678.
    KestroTest::ExpectError<TxComException>(
        [&] { mProtocol->ReadAnswer(); },
        "Received a different request code than the request, expected: 28674 received: 28678");
}

TEST_F(KsProtocolTavrixUSBTest, SecondEndpointSharesTheDevice)
{
    mProtocol->Connect();
    // Built on endpoint 2 with the connected protocol as its parent, it takes the device type,
    // connected state and USB interface from that parent.
    KsProtocolTavrixUSB data(mInfo, mProtocol.get(), 2);
    EXPECT_EQ(data.GetDeviceType(), 9);
    EXPECT_TRUE(data.IsConnected());
    EXPECT_EQ(data.GetUsbInterface(), mProtocol->GetUsbInterface());

    // Queues unsolicited data for the second channel. ReadRequest then reads it from IN endpoint
    // 0x82.
    mZarn.PushStates(77);
    mBus.ClearTransfers(mZarn.GetDeviceIndex());
    data.ReadRequest();
    EXPECT_EQ(data.GetRequestCode(), 2);
    ASSERT_TRUE(data.ReadElement());
    EXPECT_EQ(data.GetElementId(), 0x1050);
    const auto in = mBus.GetInTransfers(mZarn.GetDeviceIndex());
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].mEndpoint, 0x82);

    // Closing the device closes the second channel too.
    mProtocol->Disconnect();
    EXPECT_FALSE(data.IsConnected());
    // After the parent disconnects, this throws TxNotConnectedException. A channel that was never
    // connected throws TxComException with a different text, as the next test shows.
    KestroTest::ExpectError<TxNotConnectedException>([&] { data.ReadRequest(); }, "USB device not connected.");
}

TEST_F(KsProtocolTavrixUSBTest, SecondEndpointBeforeConnectStartsDisconnected)
{
    KsProtocolTavrixUSB data(mInfo, mProtocol.get(), 2);
    EXPECT_FALSE(data.IsConnected());
    EXPECT_EQ(data.GetDeviceType(), 0);
    KestroTest::ExpectError<TxComException>([&] { data.ReadRequest(); }, "Device not connected.");
}

} // namespace

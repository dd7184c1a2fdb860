/*
 * Tests the Tavrix Ethernet protocol over TCP against a simulated sensor. The fixture writes a
 * property definition and starts the sensor with discovery replies off and protocol version 2.
 * Stack then wires the description, the Ethernet interface and the protocol. A request is built
 * with StartRequest and AddElement and sent with SendRequest, and ReadElement then walks the
 * answer that ReadAnswer read. Scripted faults cover split sends, a wrong echoed code, an answer
 * code, a missing answer and a close mid-answer. The last test uses real discovery waits, and
 * there the version comes from the discovery reply.
 */
#include "EthernetTestSupport.h"
#include "ScopedInstantWaits.h"
#include "ScopedLoopbackNetwork.h"
#include "SimEthernetSensor.h"
#include "TempDir.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"
#include "connection/KsProtocolTavrixEthernet.h"
#include "connection/TxComException.h"
#include "connection/TxTimeoutException.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace KestroConnection;
using namespace EthernetTest;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroException::TxComException;
using KestroException::TxTimeoutException;
using KestroSim::ScopedLoopbackNetwork;
using KestroSim::SimEthernetSensor;
using Fault = SimEthernetSensor::AnswerFault;

namespace {

// The client stack: description, Ethernet interface, protocol over TCP.
struct Stack
{
    // Members are destroyed in reverse order. The protocol goes first, then the interface, then
    // the description that both of them were given.
    std::unique_ptr<KsConnectionInfoEthernet> mInfo;
    std::unique_ptr<KsEthernet> mEthernet;
    std::unique_ptr<KsProtocolTavrixEthernet> mProtocol;

    // The device type is set on the description before the protocol is built on top of it.
    Stack(const SimEthernetSensor& aSensor, uint32_t aTimeoutMs, uint16_t aDeviceType = 0)
        : mInfo(NewInfo(aSensor.GetAddress(), aSensor.GetTcpPort(), aTimeoutMs))
    {
        mInfo->SetDeviceType(aDeviceType);
        mEthernet = std::make_unique<KsEthernet>(mInfo.get());
        mProtocol = std::make_unique<KsProtocolTavrixEthernet>(mInfo.get(), mEthernet.get());
    }
};

// Parses the property's string value as a number; std::stoll throws when the text is not one.
int64_t Value(KsProperty* aProperty, size_t aIndex = 0)
{
    return static_cast<int64_t>(std::stoll(aProperty->GetStringValueLocked(aIndex)));
}

// Sensor without discovery replies: the client learns the version from an
// empty read request. Waits are instant, so the short discovery of Connect
// costs nothing.
class KsProtocolTavrixEthernetTest : public testing::Test
{
protected:
    // The definition file is written before the sensor is created. The sensor is held in an
    // optional so it can be built here, after that file exists.
    void SetUp() override
    {
        mDefinition = WriteDefinition(mDir);
        SimEthernetSensor::Settings settings = SensorSettings(mDefinition);
        settings.mDiscovery = false;
        settings.mProtocolVersion = 2;
        mSensor.emplace(settings);
        mSensor->Start();
    }

    // Device type 19 matches the type learned from the sensor in
    // ConnectLearnsVersionAndDeviceType, so Connect keeps it.
    Stack Connected(uint16_t aDeviceType = 19, uint32_t aTimeoutMs = 1000)
    {
        Stack stack(*mSensor, aTimeoutMs, aDeviceType);
        stack.mProtocol->Connect();
        return stack;
    }

    // Sends request 0x0002 with one element 0x70 that lists the ids as 2-byte values. The answer
    // is then read, ready for ReadElement.
    static void RequestIds(KsProtocolTavrixEthernet& aProtocol, const std::vector<uint16_t>& aIds)
    {
        aProtocol.StartRequest(0x0002);
        aProtocol.AddElement(0x70, static_cast<uint32_t>(aIds.size()), 2, aIds.data(), 2);
        aProtocol.SendRequest();
        aProtocol.ReadAnswer();
    }

    KestroTest::TempDir mDir;
    std::string mDefinition;
    KestroTest::ScopedInstantWaits mWaits;
    ScopedLoopbackNetwork mLoopback{FreeUdpPort()};
    std::optional<SimEthernetSensor> mSensor;
};

} // namespace

TEST_F(KsProtocolTavrixEthernetTest, ConnectLearnsVersionAndDeviceType)
{
    struct Case
    {
        uint16_t mDeviceType;
        bool mForceV1;
        std::vector<uint16_t> mExpectedRequests;
        uint16_t mExpectedDeviceType;
    };
    // Types 0x100 and 0 cause two 0x0002 requests and are replaced by 19. Type 9 needs one request
    // and is kept. Forcing V1 also needs one request and keeps 0x100. Each case still settles on
    // version 2 with 8-byte element headers.
    const std::vector<Case> cases = {{0x100, false, {0x0002, 0x0002}, 19},
                                     {0, false, {0x0002, 0x0002}, 19},
                                     {9, false, {0x0002}, 9},
                                     {0x100, true, {0x0002}, 0x100}};
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mDeviceType);
        Stack stack(*mSensor, 1000, c.mDeviceType);
        stack.mProtocol->ForceElementHeaderV1(c.mForceV1);
        stack.mProtocol->Connect();
        EXPECT_TRUE(stack.mProtocol->IsConnected());
        EXPECT_TRUE(stack.mProtocol->IsVersionSettled());
        EXPECT_EQ(stack.mProtocol->GetProtocolVersion(), 2);
        EXPECT_EQ(stack.mProtocol->GetElementHeaderSize(), 8u);
        EXPECT_EQ(stack.mProtocol->GetDeviceType(), c.mExpectedDeviceType);
        const std::vector<uint16_t> codes = mSensor->GetRequestCodes();
        // seen skips the requests logged by earlier cases, so each case is checked against only
        // its own requests.
        EXPECT_EQ(std::vector<uint16_t>(codes.begin() + static_cast<std::ptrdiff_t>(seen), codes.end()),
                  c.mExpectedRequests);
        seen = codes.size();

        // A second connection keeps the version.
        stack.mProtocol->Disconnect();
        EXPECT_FALSE(stack.mProtocol->IsConnected());
        stack.mProtocol->Connect();
        // The reconnect's requests are skipped as well, so the next case starts counting after
        // them.
        seen = mSensor->GetRequestCodes().size();
    }
}

TEST_F(KsProtocolTavrixEthernetTest, ReadsAndWritesProperties)
{
    Stack stack = Connected();
    KsProtocolTavrixEthernet& protocol = *stack.mProtocol;

    RequestIds(protocol, {0x300, 0x303, 0x999});
    EXPECT_EQ(protocol.GetAnswerCode(), 0);
    ASSERT_TRUE(protocol.ReadElement());
    EXPECT_EQ(protocol.GetElementId(), 0x300);
    EXPECT_EQ(protocol.GetElementCount(), 1u);
    EXPECT_EQ(protocol.GetElementSize(), 2u);
    uint16_t rate = 0;
    // Copies one 2-byte value into rate.
    protocol.PushElementDataToBuffer(&rate, 1, 2, 2);
    EXPECT_EQ(rate, 25);
    ASSERT_TRUE(protocol.ReadElement());
    EXPECT_EQ(protocol.GetElementId(), 0x303);
    int16_t thresholds[4] = {};
    protocol.PushElementDataToBuffer(thresholds, 4, 2, 2);
    EXPECT_EQ(thresholds[0], -10);
    EXPECT_EQ(thresholds[3], 40);
    // 0x999 produces no element, so the answer ends after two.
    EXPECT_FALSE(protocol.ReadElement()); // 0x999 is unknown to the sensor

    // Request 0x0003 writes 77 into property 0x300, and the sensor's own copy is checked.
    protocol.StartRequest(0x0003);
    const uint16_t newRate = 77;
    protocol.AddElement(0x300, 1, 2, &newRate, 2);
    protocol.SendRequest();
    protocol.ReadAnswer();
    EXPECT_EQ(protocol.GetAnswerCode(), 0);
    mSensor->WithProperties([](KsPropertiesContainer& aProperties) {
        EXPECT_EQ(Value(aProperties.GetProperty(0x300)), 77);
    });

    KsPropertiesContainer mine;
    mine.LoadPropertiesFromJson(mDefinition, false);
    // Request 0x7006 sent without elements returns the configuration. ReadElementsToProperties
    // then copies it into the client's container, which now shows 77.
    protocol.StartRequest(0x7006);
    protocol.SendRequest();
    protocol.ReadAnswer();
    protocol.ReadElementsToProperties(&mine);
    EXPECT_EQ(Value(mine.GetProperty(0x300)), 77);

    // The option byte lands in the sensor's property 0x1002.
    protocol.SendOptionByte(5);
    mSensor->WithProperties([](KsPropertiesContainer& aProperties) {
        EXPECT_EQ(Value(aProperties.GetProperty(0x1002)), 5);
    });
}

TEST_F(KsProtocolTavrixEthernetTest, AnswersSentInPiecesAreReassembled)
{
    Stack stack = Connected();
    // The answer arrives through several TCP sends. All four threshold values are still read as
    // one element.
    mSensor->ScriptAnswerFaults({{Fault::Kind::SplitSend, 3}});
    RequestIds(*stack.mProtocol, {0x303});
    ASSERT_TRUE(stack.mProtocol->ReadElement());
    EXPECT_EQ(stack.mProtocol->GetElementCount(), 4u);
}

TEST_F(KsProtocolTavrixEthernetTest, WrongEchoedCodeLeavesTheStreamClean)
{
    Stack stack = Connected();
    mSensor->ScriptAnswerFaults({{Fault::Kind::WrongEchoedCode, 0}});
    try {
        RequestIds(*stack.mProtocol, {0x303});
        FAIL() << "wrong echoed code accepted";
    } catch (const TxComException& error) {
        // The error is non-fatal, and the next exchange reads its own answer correctly. So the
        // faulty answer was consumed up to its end.
        EXPECT_STREQ(error.what(), "Received a different request code than the request, expected: 2 received: 3");
        EXPECT_FALSE(error.IsFatal());
    }
    // The next exchange starts at the next answer's header.
    RequestIds(*stack.mProtocol, {0x300});
    ASSERT_TRUE(stack.mProtocol->ReadElement());
    EXPECT_EQ(stack.mProtocol->GetElementId(), 0x300);
    EXPECT_FALSE(stack.mProtocol->ReadElement());
}

TEST_F(KsProtocolTavrixEthernetTest, FaultyAnswers)
{
    // A 100 ms time-out keeps the NoAnswer case short.
    Stack stack = Connected(19, 100);
    mSensor->ScriptAnswerFaults({{Fault::Kind::AnswerCode, 5}, {Fault::Kind::NoAnswer, 0}});
    RequestIds(*stack.mProtocol, {0x300});
    // A nonzero answer code is returned, not thrown, and the answer has no elements.
    EXPECT_EQ(stack.mProtocol->GetAnswerCode(), 5);
    EXPECT_FALSE(stack.mProtocol->ReadElement());

    try {
        RequestIds(*stack.mProtocol, {0x300});
        FAIL() << "no time-out";
    } catch (const TxTimeoutException& error) {
        EXPECT_STREQ(error.what(), "Error in recv() : Timeout on select");
        EXPECT_FALSE(error.IsFatal());
    }

    Stack closing = Connected();
    mSensor->ScriptAnswerFaults({{Fault::Kind::CloseMidAnswer, 0}});
    try {
        RequestIds(*closing.mProtocol, {0x303});
        FAIL() << "half an answer accepted";
    } catch (const TxComException& error) {
        EXPECT_STREQ(error.what(), "Error in Receive ( connection close ).");
        // A connection closed in the middle of an answer is fatal, unlike a time-out.
        EXPECT_TRUE(error.IsFatal());
    }
}

TEST_F(KsProtocolTavrixEthernetTest, FailedConnectClosesTheStream)
{
    mSensor->ScriptAnswerFaults({{Fault::Kind::NoAnswer, 0}});
    Stack stack(*mSensor, 50, 19);
    // Connect's request gets no answer, so it times out after 50 ms.
    EXPECT_THROW(stack.mProtocol->Connect(), TxTimeoutException);
    EXPECT_FALSE(stack.mProtocol->IsConnected());
    EXPECT_FALSE(stack.mEthernet->IsConnected());
    // A failed Connect leaves the protocol and the interface disconnected and the version not
    // settled.
    EXPECT_FALSE(stack.mProtocol->IsVersionSettled());

    // A protocol built without an interface throws on Connect and on StartRequest.
    KsProtocolTavrixEthernet alone(stack.mInfo.get(), nullptr);
    EXPECT_THROW(alone.Connect(), TxComException);
    EXPECT_THROW(alone.StartRequest(2), TxComException);
}

// With a sensor that answers discovery in layout A, the version comes from
// its reply (this test waits the real 500 ms of the connect discovery).
TEST(KsProtocolTavrixEthernetDiscoveryTest, VersionFromTheDiscoveryReply)
{
    SimEthernetSensor::Settings settings = SensorSettings("");
    settings.mProtocolVersion = 3;
    settings.mDeviceType = 21;
    SimEthernetSensor sensor(settings);
    sensor.Start();
    ScopedLoopbackNetwork loopback(sensor.GetDiscoveryPort());

    Stack stack(sensor, 1000, 0);
    stack.mProtocol->Connect();
    // Version 3 from the discovery reply means 10-byte element headers. No TCP request was needed,
    // and two discovery requests were seen.
    EXPECT_EQ(stack.mProtocol->GetProtocolVersion(), 3);
    EXPECT_EQ(stack.mProtocol->GetElementHeaderSize(), 10u);
    EXPECT_EQ(stack.mProtocol->GetDeviceType(), 21);
    EXPECT_TRUE(sensor.GetRequestCodes().empty());
    EXPECT_EQ(sensor.GetDiscoveryRequestCount(), 2u);

    // Requests now carry 10-byte element headers, which the sensor reads.
    stack.mProtocol->StartRequest(0x0002);
    const uint16_t id = 0xE0;
    stack.mProtocol->AddElement(0x70, 1, 2, &id, 2);
    // 8 bytes of request header, one 10-byte element header and 2 bytes of data.
    EXPECT_EQ(stack.mProtocol->GetRequestSize(), 8u + 10u + 2u);
    stack.mProtocol->SendRequest();
    stack.mProtocol->ReadAnswer();
    ASSERT_TRUE(stack.mProtocol->ReadElement());
    // The first data byte of the answer element equals the device type 21 set in the sensor's
    // settings.
    EXPECT_EQ(stack.mProtocol->GetElementData()[0], 21);
}

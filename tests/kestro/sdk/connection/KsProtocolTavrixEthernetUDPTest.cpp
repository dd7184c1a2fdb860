/*
 * Runs KsProtocolTavrixEthernetUDP against a fixture that gives it a connected protocol, a
 * simulated sensor and a foreign sender aimed at the same port. Each datagram is read as one whole
 * answer. Datagrams from any other sender are counted and dropped, and datagrams of the sensor
 * that are too short, or whose elements overrun them, raise TxComException. Construction checks
 * the layers it is given, and Connect refuses a missing lower layer or an address it cannot
 * resolve.
 */
#include "EthernetTestSupport.h"
#include "SimEthernetSensor.h"
#include "TempDir.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"
#include "connection/KsProtocolTavrixEthernetUDP.h"
#include "connection/TxComException.h"
#include "core/KsProperty.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using namespace KestroConnection;
using namespace EthernetTest;
using KestroCore::KsProperty;
using KestroException::TxComException;
using KestroSim::SimEthernetSensor;

namespace {

using KsProtocolTavrixEthernetUDPTest = UdpProtocolTest<KsProtocolTavrixEthernetUDP>;

} // namespace

TEST_F(KsProtocolTavrixEthernetUDPTest, OneAnswerPerDatagram)
{
    EXPECT_TRUE(mProtocol->IsConnected());
    // The sensor answers request code 0x7006 in a single datagram, and the two elements read below
    // come from that same datagram.
    mSensor->SendUdpAnswer(sSensorAddress, mPort, 0x7006, KsProperty::CAT_CONFIGURATION);
    mProtocol->ReadAnswer();
    EXPECT_EQ(mProtocol->GetRequestCode(), 0x7006);
    EXPECT_EQ(mProtocol->GetAnswerCode(), 0);
    ASSERT_TRUE(mProtocol->ReadElement());
    EXPECT_EQ(mProtocol->GetElementId(), 0x300);
    ASSERT_TRUE(mProtocol->ReadElement());
    EXPECT_EQ(mProtocol->GetElementId(), 0x303);
    EXPECT_FALSE(mProtocol->ReadElement());

    // Writing is not part of a receive-only stream.
    mProtocol->StartRequest(0x0003);
    EXPECT_NO_THROW(mProtocol->SendRequest());

    mProtocol->Disconnect();
    EXPECT_FALSE(mProtocol->IsConnected());
    // Once disconnected, reading an answer raises TxComException.
    EXPECT_THROW(mProtocol->ReadAnswer(), TxComException);
}

TEST_F(KsProtocolTavrixEthernetUDPTest, DatagramsOfOtherSendersAreDropped)
{
    // Two datagrams from the foreign sender arrive first, one a full answer and one empty; both
    // are skipped and counted, so the sensor's answer is the one that is read.
    mForeign->SendUdpAnswer(sSensorAddress, mPort, 0x7000, KsProperty::CAT_CONSTANT, 9);
    mForeign->SendUdpDatagram(sSensorAddress, mPort, {});
    mSensor->SendUdpAnswer(sSensorAddress, mPort, 0x7006, KsProperty::CAT_CONFIGURATION);
    mProtocol->ReadAnswer();
    EXPECT_EQ(mProtocol->GetRequestCode(), 0x7006);
    EXPECT_EQ(mProtocol->GetAnswerCode(), 0);
    EXPECT_EQ(mProtocol->GetDroppedDatagramCount(), 2u);
}

TEST_F(KsProtocolTavrixEthernetUDPTest, MalformedDatagramsOfTheSensor)
{
    // Five bytes are too short for an answer header.
    mSensor->SendUdpDatagram(sSensorAddress, mPort, {2, 0, 0, 0, 16});
    EXPECT_THROW(mProtocol->ReadAnswer(), TxComException);

    // An element that claims more than the datagram holds.
    std::vector<uint8_t> answer = mSensor->BuildAnswer(0x7006, 0, KsProperty::CAT_CONFIGURATION);
    // Cutting three bytes leaves the last element claiming data the datagram no longer holds, so
    // the first element still reads and the second throws.
    answer.resize(answer.size() - 3);
    mSensor->SendUdpDatagram(sSensorAddress, mPort, answer);
    mProtocol->ReadAnswer();
    ASSERT_TRUE(mProtocol->ReadElement());
    EXPECT_THROW(mProtocol->ReadElement(), TxComException);
}

TEST(KsProtocolTavrixEthernetUDPConstructionTest, NeedsEthernetLayers)
{
    KsConnectionInfoEthernet info(sSensorAddress, 1, "");
    KsEthernet ethernet(&info);
    // A null connection info is refused at construction, and so is another protocol given as the
    // lower layer.
    EXPECT_THROW(KsProtocolTavrixEthernetUDP(nullptr, &ethernet), std::invalid_argument);
    KsProtocolTavrixEthernetUDP protocol(&info, &ethernet);
    EXPECT_THROW(KsProtocolTavrixEthernetUDP(&info, &protocol), std::invalid_argument);
    // A null lower layer is accepted by the constructor but makes Connect fail.
    KsProtocolTavrixEthernetUDP alone(&info, nullptr);
    EXPECT_THROW(alone.Connect(), TxComException);

    // An empty address constructs, but Connect cannot resolve it.
    KsConnectionInfoEthernet nowhere("", 1, "");
    KsProtocolTavrixEthernetUDP unresolvable(&nowhere, &ethernet);
    EXPECT_THROW(unresolvable.Connect(), TxComException);
}

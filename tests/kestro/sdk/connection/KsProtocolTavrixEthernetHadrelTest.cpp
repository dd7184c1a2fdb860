/*
 * Tests the Hadrel protocol, which reads answer messages carried in RTP packets over UDP from a
 * simulated sensor. The fixture base supplies the protocol, the sensor, a foreign sender and the
 * port. A short sync message is sent first so the reader can find a frame start. Then a data
 * answer is split into RTP packets of a chosen chunk size. ReadAnswer is polled until the request
 * code shows the data answer, and the elements are read after that. The cases cover the sequence
 * wrap, a lost packet, packets from another sender, and refused packets and messages.
 */
#include "EthernetTestSupport.h"
#include "SimEthernetSensor.h"
#include "SimRtpPacketizer.h"
#include "TempDir.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEthernet.h"
#include "connection/KsProtocolTavrixEthernetHadrel.h"
#include "connection/TxComException.h"
#include "core/KsProperty.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace KestroConnection;
using namespace EthernetTest;
using KestroCore::KsProperty;
using KestroException::TxComException;
using KestroSim::SimEthernetSensor;
using KestroSim::SimRtpPacketizer;

namespace {

// Request code of the short sync answer.
constexpr uint16_t sSyncCode = 0x0001;
// Request code of the data answer, built with the configuration category.
constexpr uint16_t sDataCode = 0x7006;

class KsProtocolTavrixEthernetHadrelTest : public UdpProtocolTest<KsProtocolTavrixEthernetHadrel>
{
protected:
    // A short message whose marker lets the receiver find the start of the
    // next frame.
    void SendSync(const SimEthernetSensor::RtpOptions& aOptions = {})
    {
        mSensor->SendRtpMessage(sSensorAddress, mPort, mSensor->BuildAnswer(sSyncCode, 0, 0), aOptions);
    }

    // Sends the data answer with the given options, for example its chunk size, lost packets,
    // payload type or extension bit.
    void SendData(const SimEthernetSensor::RtpOptions& aOptions)
    {
        mSensor->SendRtpMessage(sSensorAddress, mPort,
                                mSensor->BuildAnswer(sDataCode, 0, KsProperty::CAT_CONFIGURATION), aOptions);
    }

    // Options holding only a chunk size. A smaller chunk splits one message into more RTP packets.
    static SimEthernetSensor::RtpOptions Chunks(size_t aSize)
    {
        SimEthernetSensor::RtpOptions options;
        options.mChunkSize = aSize;
        return options;
    }

    // Reads until the data message is there (the datagrams are on their
    // way through the loopback interface).
    bool ReadData()
    {
        // Eventually repeats the read while the packets travel, because ReadAnswer returns without
        // an answer while nothing complete is waiting. The result is false if the data answer
        // never arrives.
        return Eventually([this] {
            mProtocol->ReadAnswer();
            return mProtocol->GetRequestCode() == sDataCode;
        });
    }

    // The configuration answer carries answer code 0 and exactly two elements, 0x300 then 0x303.
    void ExpectConfiguration()
    {
        EXPECT_EQ(mProtocol->GetAnswerCode(), 0);
        ASSERT_TRUE(mProtocol->ReadElement());
        EXPECT_EQ(mProtocol->GetElementId(), 0x300);
        ASSERT_TRUE(mProtocol->ReadElement());
        EXPECT_EQ(mProtocol->GetElementId(), 0x303);
        EXPECT_FALSE(mProtocol->ReadElement());
    }
};

} // namespace

TEST_F(KsProtocolTavrixEthernetHadrelTest, MessageFromSeveralPackets)
{
    mProtocol->ReadAnswer(); // nothing waiting: no element, no error
    EXPECT_EQ(mProtocol->GetRequestCode(), 0);
    EXPECT_FALSE(mProtocol->ReadElement());

    SendSync();
    SendData(Chunks(7));
    ASSERT_TRUE(ReadData());
    ExpectConfiguration();
}

TEST_F(KsProtocolTavrixEthernetHadrelTest, SequenceWrap)
{
    // The next packet gets sequence 65533, so the packets of the data answer number from 0 after
    // the wrap.
    mSensor->SetRtpSequence(65533);
    SendSync(Chunks(8)); // 65533 .. 65535
    SendData(Chunks(7)); // 0 .. n
    ASSERT_TRUE(ReadData());
    ExpectConfiguration();
    // The last sequence seen is the one just before the sensor's next number. That shows the
    // assembler followed the wrap instead of restarting.
    EXPECT_EQ(mProtocol->GetAssembler().GetLastSequence(), mSensor->GetRtpSequence() - 1);
}

TEST_F(KsProtocolTavrixEthernetHadrelTest, LostPacketMissesAFrame)
{
    SendSync();
    SendData(Chunks(7));
    ASSERT_TRUE(ReadData());

    // Drops the packet at index 1, so this data answer can never be completed.
    SimEthernetSensor::RtpOptions lossy = Chunks(7);
    lossy.mLostPackets = {1};
    SendData(lossy);
    SendSync();
    SendData(Chunks(7));
    bool missed = false;
    ASSERT_TRUE(Eventually([&] {
        try {
            mProtocol->ReadAnswer();
        } catch (const TxComException& error) {
            EXPECT_STREQ(error.what(), "Missed a frame");
            EXPECT_EQ(error.GetErrorCode(), 1);
            EXPECT_FALSE(error.IsFatal());
            missed = true;
        }
        // Polling goes on until both the non-fatal "Missed a frame" error has been seen and the
        // following sync and data answer have been read.
        return missed && mProtocol->GetRequestCode() == sDataCode;
    }));
    ExpectConfiguration();
}

TEST_F(KsProtocolTavrixEthernetHadrelTest, PacketsOfOtherSendersAreDropped)
{
    SendSync();
    // The sensor's packets and a stranger's interleaved: the stranger's
    // would break the sequence if they were used.
    const std::vector<uint8_t> message = mSensor->BuildAnswer(sDataCode, 0, KsProperty::CAT_CONFIGURATION);
    const uint16_t first = mSensor->GetRtpSequence();
    SimRtpPacketizer::Options options;
    options.mChunkSize = 9;
    const auto packets = SimRtpPacketizer::Split(message, first, 0x51000000, options);
    // The stranger sends the same message with sequences 40 higher and a different SSRC. Had those
    // packets been used, the sequence would break.
    const auto strangers = SimRtpPacketizer::Split(message, static_cast<uint16_t>(first + 40), 0x52000000, options);
    for (size_t i = 0; i < packets.size(); ++i) {
        // Stranger and sensor packets alternate, one of each per index.
        mForeign->SendUdpDatagram(sSensorAddress, mPort, strangers[i]);
        mSensor->SendUdpDatagram(sSensorAddress, mPort, packets[i]);
    }
    ASSERT_TRUE(ReadData());
    ExpectConfiguration();
    // Every stranger packet is counted as dropped, and none of the sensor's are.
    EXPECT_EQ(mProtocol->GetDroppedDatagramCount(), packets.size());
}

TEST_F(KsProtocolTavrixEthernetHadrelTest, RefusedPacketsAndMessages)
{
    // The first refusal that a read reports, on a fresh stream.
    const auto firstError = [this](const std::function<void()>& aSend) {
        mProtocol->Disconnect();
        mProtocol->Connect();
        SendSync();
        aSend();
        std::string text;
        Eventually([&] {
            try {
                mProtocol->ReadAnswer();
            } catch (const std::exception& error) {
                text = error.what();
            }
            return !text.empty();
        });
        return text;
    };

    SimEthernetSensor::RtpOptions wrongType;
    wrongType.mPayloadType = 0x41;
    EXPECT_EQ(firstError([&] { SendData(wrongType); }), "Wrong payload type.");

    SimEthernetSensor::RtpOptions extended;
    extended.mExtension = true;
    EXPECT_EQ(firstError([&] { SendData(extended); }), "Extended RTP paquet not supported.");

    EXPECT_EQ(firstError([&] { mSensor->SendRtpMessage(sSensorAddress, mPort, std::vector<uint8_t>(10, 0), {}); }),
              "RTP message shorter than its header: 10 bytes");

    std::vector<uint8_t> message = mSensor->BuildAnswer(sDataCode, 0, KsProperty::CAT_CONFIGURATION);
    // Writes size + 1 into byte 4, which the expected message treats as the declared total size,
    // one byte more than is sent.
    message[4] = static_cast<uint8_t>(message.size() + 1);
    EXPECT_EQ(firstError([&] { mSensor->SendRtpMessage(sSensorAddress, mPort, message, {}); }),
              "RTP message shorter than its total size: " + std::to_string(message.size() + 1) +
                  " bytes declared, " + std::to_string(message.size()) + " received");
    // No element is left over from the refused message.
    EXPECT_FALSE(mProtocol->ReadElement());

    // A datagram too short to be an RTP packet.
    EXPECT_EQ(firstError([&] { mSensor->SendUdpDatagram(sSensorAddress, mPort, {0x80, 0x40, 0, 9}); }),
              "RTP header: Payload is empty");
}

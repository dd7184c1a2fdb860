/*
 * Tests the RTP packet view that reads the header of a received datagram or allocates storage for
 * a packet being built. Sizes, the padding flag and the CSRC count are available straight after
 * construction. The sequence number and other fields read zero until DecodeHeader parses them.
 * DecodeHeader throws runtime_error with an "RTP header:" prefix, checking the version before the
 * payload. Borrowed buffers report no writable data, while the size constructor owns zeroed
 * storage.
 */
#include "connection/KsRtpPacketReceiver.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace KestroConnection;

namespace {

// Zero-filled, with only the first two bytes set. The size checks let the short and empty cases be
// built with the same helper.
std::vector<uint8_t> Packet(size_t aSize, uint8_t aByte0, uint8_t aByte1)
{
    std::vector<uint8_t> bytes(aSize, 0);
    if (aSize > 0) {
        bytes[0] = aByte0;
    }
    if (aSize > 1) {
        bytes[1] = aByte1;
    }
    return bytes;
}

// An empty string means DecodeHeader accepted the packet.
std::string DecodeError(const std::vector<uint8_t>& aBytes)
{
    KsRtpPacketReceiver packet(aBytes.data(), aBytes.size());
    try {
        packet.DecodeHeader();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return {};
}

} // namespace

TEST(KsRtpPacketReceiverTest, HeaderFieldsInNetworkByteOrder)
{
    std::vector<uint8_t> bytes = Packet(20, 0x80, 0xC0);
    // 0x80 gives version 2 in the top two bits. 0xC0 sets the marker bit plus payload type 0x40.
    // The next fields are big-endian: sequence 0x1234, timestamp, then SSRC.
    const uint8_t header[] = {0x80, 0xC0, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
    std::copy(std::begin(header), std::end(header), bytes.begin());
    KsRtpPacketReceiver packet(bytes.data(), bytes.size());
    EXPECT_EQ(packet.GetSequenceNumber(), 0); // not decoded yet
    packet.DecodeHeader();
    EXPECT_EQ(packet.GetVersion(), 2);
    EXPECT_EQ(KsRtpPacketReceiver::GetSupportedVersion(), 2);
    EXPECT_TRUE(packet.GetMarker());
    EXPECT_EQ(packet.GetPayloadType(), 0x40);
    EXPECT_EQ(packet.GetSequenceNumber(), 0x1234);
    EXPECT_EQ(packet.GetTimestamp(), 0xDEADBEEFu);
    EXPECT_EQ(packet.GetSsrc(), 0x01020304u);
    EXPECT_EQ(packet.GetHeaderSize(), 12u);
    // The 20-byte datagram minus the 12-byte fixed header leaves 8 payload bytes.
    EXPECT_EQ(packet.GetPayloadSize(), 8u);
    EXPECT_EQ(packet.GetPacketSize(), 20u);
    EXPECT_EQ(packet.GetPayload(), bytes.data() + 12);
    // Null because this view borrows the caller's bytes rather than owning them.
    EXPECT_EQ(packet.GetWritableData(), nullptr);
}

TEST(KsRtpPacketReceiverTest, CsrcListAndPadding)
{
    // The first byte sets version 2, the padding bit and a CSRC count of 2, so the header is 12 +
    // 2 × 4 = 20 bytes. The last byte, 4, is the padding length, so the payload is 100 − 20 − 4 =
    // 76.
    std::vector<uint8_t> bytes = Packet(100, 0x80 | 0x20 | 2, 0x40);
    bytes.back() = 4;
    KsRtpPacketReceiver packet(bytes.data(), bytes.size());
    EXPECT_EQ(packet.GetHeaderSize(), 20u);
    EXPECT_EQ(packet.GetPayloadSize(), 76u);
    EXPECT_TRUE(packet.HasPadding());
    EXPECT_EQ(packet.GetCsrcCount(), 2);
}

TEST(KsRtpPacketReceiverTest, ShortDatagramsHaveNoPayload)
{
    struct Case
    {
        std::vector<uint8_t> mBytes;
        const char* mWhy;
    };
    std::vector<Case> cases;
    // Each case clamps the payload to 0. A 12-byte header only has nothing after it. A 5-byte
    // datagram is under 12. 0x8F claims 15 CSRCs, so the header is 12 + 60 = 72 bytes, more than
    // the datagram's 60. In the padded cases, 8 padding bytes exactly fill the 20 − 12 = 8 payload
    // bytes, and 255 exceeds the datagram.
    cases.push_back({Packet(12, 0x80, 0x40), "header only"});
    cases.push_back({Packet(5, 0x80, 0x40), "shorter than the fixed header"});
    cases.push_back({Packet(60, 0x8F, 0x40), "CSRC list past the end"});
    std::vector<uint8_t> padded = Packet(20, 0xA0, 0x40);
    padded.back() = 8;
    cases.push_back({padded, "padding equal to the payload"});
    padded.back() = 255;
    cases.push_back({padded, "padding longer than the datagram"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mWhy);
        KsRtpPacketReceiver packet(c.mBytes.data(), c.mBytes.size());
        EXPECT_EQ(packet.GetPayloadSize(), 0u);
        // Even when clamped, the payload pointer never points past the end of the datagram.
        EXPECT_LE(packet.GetPayload(), c.mBytes.data() + c.mBytes.size());
        EXPECT_EQ(DecodeError(c.mBytes), "RTP header: Payload is empty");
    }
}

TEST(KsRtpPacketReceiverTest, OtherVersionsAreRefused)
{
    // 0x40 puts version 1 in the top two bits. An empty buffer reads as version 0 and fails the
    // version check before the empty-payload check.
    EXPECT_EQ(DecodeError(Packet(30, 0x40, 0x40)),
              "RTP header: Unexpected protocol version. Expected version: 2 Received packet version: 1");
    const std::vector<uint8_t> empty;
    EXPECT_EQ(DecodeError(empty),
              "RTP header: Unexpected protocol version. Expected version: 2 Received packet version: 0");
    // A null buffer is treated as empty whatever size is passed.
    KsRtpPacketReceiver nothing(nullptr, 10);
    EXPECT_EQ(nothing.GetPacketSize(), 0u);
    EXPECT_FALSE(nothing.GetMarker());
}

TEST(KsRtpPacketReceiverTest, OwnedStorageForBuiltPackets)
{
    // Owned storage of header plus payload, 12 + 30 = 42 bytes, with the header zeroed.
    KsRtpPacketReceiver packet(12, 30);
    ASSERT_NE(packet.GetWritableData(), nullptr);
    EXPECT_EQ(packet.GetData(), packet.GetWritableData());
    EXPECT_EQ(packet.GetPacketSize(), 42u);
    EXPECT_EQ(packet.GetHeaderSize(), 12u);
    EXPECT_EQ(packet.GetPayloadSize(), 30u);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(packet.GetData()[i], 0);
    }
}

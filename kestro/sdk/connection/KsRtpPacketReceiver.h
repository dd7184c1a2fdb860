#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace KestroConnection {

// A view of one RTP packet (RFC 3550 fixed header, network byte order):
//
//   byte 0: version (bits 7-6, must be 2), padding flag (bit 5: the last
//           byte of the datagram counts the padding bytes), extension flag
//           (bit 4), CSRC count (bits 3-0)
//   byte 1: marker (bit 7, last packet of a frame), payload type (bits 6-0)
//   bytes 2-3 sequence number, 4-7 timestamp, 8-11 SSRC,
//   then 4 bytes per CSRC entry, then the payload.
//
// Built over a received datagram (not owned) or with storage of its own for
// a packet being built. A datagram too short for its fixed header, its CSRC
// list and its padding has no payload (payload size 0); header bits are only
// read from bytes that the datagram holds.
class KsRtpPacketReceiver
{
public:
    static constexpr size_t FIXED_HEADER_SIZE = 12;
    static constexpr uint8_t SUPPORTED_VERSION = 2;

    // A view of aSize bytes at aData (not owned, must outlive the view).
    // Sequence number, timestamp and SSRC stay 0 until DecodeHeader.
    KsRtpPacketReceiver(const uint8_t* aData, size_t aSize);
    // aHeaderSize + aPayloadSize bytes of its own, all zero.
    KsRtpPacketReceiver(size_t aHeaderSize, size_t aPayloadSize);
    ~KsRtpPacketReceiver();

    KsRtpPacketReceiver(const KsRtpPacketReceiver&) = delete;
    KsRtpPacketReceiver& operator=(const KsRtpPacketReceiver&) = delete;

    // Checks the version and the payload and reads sequence number,
    // timestamp and SSRC. std::runtime_error "RTP header: Unexpected protocol
    // version. Expected version: 2 Received packet version: <v>" or "RTP
    // header: Payload is empty".
    void DecodeHeader();

    // Top two bits of byte 0 (0 for an empty datagram).
    uint8_t GetVersion() const;
    static uint8_t GetSupportedVersion();
    uint8_t GetPayloadType() const;
    bool GetMarker() const;
    bool HasExtension() const;
    bool HasPadding() const;
    uint8_t GetCsrcCount() const;

    uint16_t GetSequenceNumber() const;
    uint32_t GetTimestamp() const;
    uint32_t GetSsrc() const;

    // The whole datagram, RTP header first.
    const uint8_t* GetData() const;
    // The storage of a packet built with its own storage; null for a view.
    uint8_t* GetWritableData();
    const uint8_t* GetPayload() const;
    size_t GetPayloadSize() const;
    size_t GetPacketSize() const;
    size_t GetHeaderSize() const;

private:
    const uint8_t* mData;
    uint16_t mSequenceNumber = 0;
    uint32_t mTimestamp = 0;
    size_t mPayloadSize = 0;
    size_t mPacketSize = 0;
    uint32_t mSsrc = 0;
    size_t mHeaderSize = FIXED_HEADER_SIZE;
    std::unique_ptr<uint8_t[]> mOwnedData;
};

} // namespace KestroConnection

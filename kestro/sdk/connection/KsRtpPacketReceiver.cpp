/*
 * Reads an RTP packet's header fields straight from the datagram bytes. The constructor works out
 * the header and payload sizes from byte 0 and the padding byte alone. DecodeHeader checks the
 * version and the payload and only then loads the sequence number, timestamp and SSRC. The flag
 * getters read their bits on demand, each guarded by the packet size. The owning constructor gives
 * a zeroed buffer whose sizes are fixed at construction, so its header bits read as 0 until bytes
 * are written through GetWritableData.
 */
#include "connection/KsRtpPacketReceiver.h"

#include <stdexcept>
#include <string>

namespace KestroConnection {

namespace {

// Big-endian (network order) 16-bit read: bytes 0x12 0x34 give 0x1234.
uint16_t Load16(const uint8_t* aBytes)
{
    return static_cast<uint16_t>((aBytes[0] << 8) | aBytes[1]);
}

// Big-endian 32-bit read; each byte is widened to uint32_t before shifting, so the top bit of byte
// 0 lands in bit 31 without passing through a signed int.
uint32_t Load32(const uint8_t* aBytes)
{
    return (static_cast<uint32_t>(aBytes[0]) << 24) | (static_cast<uint32_t>(aBytes[1]) << 16) |
           (static_cast<uint32_t>(aBytes[2]) << 8) | static_cast<uint32_t>(aBytes[3]);
}

} // namespace

KsRtpPacketReceiver::KsRtpPacketReceiver(const uint8_t* aData, size_t aSize)
    : mData(aData)
    , mPacketSize(aData != nullptr ? aSize : 0)
{
    // With no bytes the sizes keep their defaults: header 12, payload 0.
    if (mPacketSize == 0) {
        return;
    }
    // 12 fixed bytes plus 4 per CSRC entry, so a CSRC count of 2 gives 20. It is computed even
    // when the datagram is shorter; the payload size below then comes out 0.
    mHeaderSize = FIXED_HEADER_SIZE + 4u * (mData[0] & 0x0F);
    size_t end = mPacketSize;
    if ((mData[0] & 0x20) != 0) {
        // The last byte counts the padding; a count larger than the datagram leaves no payload.
        // Example: 30 bytes, CSRC count 1, last byte 4 gives end 26, header 16, payload 10.
        const size_t padding = mData[mPacketSize - 1];
        end = padding <= end ? end - padding : 0;
    }
    mPayloadSize = end > mHeaderSize ? end - mHeaderSize : 0;
}

KsRtpPacketReceiver::KsRtpPacketReceiver(size_t aHeaderSize, size_t aPayloadSize)
    : mData(nullptr)
    , mPayloadSize(aPayloadSize)
    , mPacketSize(aHeaderSize + aPayloadSize)
    , mHeaderSize(aHeaderSize)
    , mOwnedData(new uint8_t[aHeaderSize + aPayloadSize]())
{
    // The view pointer points into the owned buffer, so every getter works the same way for both
    // kinds of packet.
    mData = mOwnedData.get();
}

KsRtpPacketReceiver::~KsRtpPacketReceiver() = default;

void KsRtpPacketReceiver::DecodeHeader()
{
    // The version is checked first, so a wrong-version datagram fails with the version message
    // even when it also has no payload; on either failure the three fields stay 0.
    if (GetVersion() != SUPPORTED_VERSION) {
        throw std::runtime_error("RTP header: Unexpected protocol version. Expected version: " +
                                 std::to_string(SUPPORTED_VERSION) +
                                 " Received packet version: " + std::to_string(GetVersion()));
    }
    if (mPayloadSize == 0) {
        throw std::runtime_error("RTP header: Payload is empty");
    }
    // A payload means that the fixed header and the CSRC list are there.
    mSequenceNumber = Load16(mData + 2);
    mTimestamp = Load32(mData + 4);
    mSsrc = Load32(mData + 8);
}

uint8_t KsRtpPacketReceiver::GetVersion() const
{
    return mPacketSize > 0 ? static_cast<uint8_t>(mData[0] >> 6) : 0;
}

uint8_t KsRtpPacketReceiver::GetSupportedVersion()
{
    return SUPPORTED_VERSION;
}

uint8_t KsRtpPacketReceiver::GetPayloadType() const
{
    // Payload type and marker share byte 1, so both need at least two bytes: the marker is bit 7
    // and the type is the low seven bits.
    return mPacketSize > 1 ? static_cast<uint8_t>(mData[1] & 0x7F) : 0;
}

bool KsRtpPacketReceiver::GetMarker() const
{
    return mPacketSize > 1 && (mData[1] & 0x80) != 0;
}

bool KsRtpPacketReceiver::HasExtension() const
{
    return mPacketSize > 0 && (mData[0] & 0x10) != 0;
}

bool KsRtpPacketReceiver::HasPadding() const
{
    return mPacketSize > 0 && (mData[0] & 0x20) != 0;
}

uint8_t KsRtpPacketReceiver::GetCsrcCount() const
{
    return mPacketSize > 0 ? static_cast<uint8_t>(mData[0] & 0x0F) : 0;
}

uint16_t KsRtpPacketReceiver::GetSequenceNumber() const
{
    return mSequenceNumber;
}

uint32_t KsRtpPacketReceiver::GetTimestamp() const
{
    return mTimestamp;
}

uint32_t KsRtpPacketReceiver::GetSsrc() const
{
    return mSsrc;
}

const uint8_t* KsRtpPacketReceiver::GetData() const
{
    return mData;
}

uint8_t* KsRtpPacketReceiver::GetWritableData()
{
    return mOwnedData.get();
}

const uint8_t* KsRtpPacketReceiver::GetPayload() const
{
    if (mData == nullptr) {
        return nullptr;
    }
    // The offset is clamped to the packet size, so a datagram shorter than its header yields a
    // pointer to its end, together with payload size 0.
    return mData + (mHeaderSize < mPacketSize ? mHeaderSize : mPacketSize);
}

size_t KsRtpPacketReceiver::GetPayloadSize() const
{
    return mPayloadSize;
}

size_t KsRtpPacketReceiver::GetPacketSize() const
{
    return mPacketSize;
}

size_t KsRtpPacketReceiver::GetHeaderSize() const
{
    return mHeaderSize;
}

} // namespace KestroConnection

/*
 * Builds and sends the simulated engine detection stream over UDP. BuildFrame lays the Layout's
 * tiles out as blocks of at most mDetectionsPerBlock synthetic detections and groups the blocks
 * into packets through BuildPacket, BuildRtpHeader and BuildBlock. Building a frame advances the
 * shared sequence number, frame id and engine clock. SendFrame then reorders or drops the built
 * packets and hands each one to SendDatagram, which sends from the socket bound in the constructor
 * to the current target. SetTarget and SetLayout check their input before storing it, so a
 * rejected call leaves the previous value in place; their values apply from the next frame or
 * datagram.
 */
#include "SimRtpDetectionSender.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KestroSim {

namespace {

// Little-endian append: the low byte goes first, so 0x1234 gives 34 12.
void Put16(std::vector<uint8_t>& aBytes, uint16_t aValue)
{
    aBytes.push_back(static_cast<uint8_t>(aValue));
    aBytes.push_back(static_cast<uint8_t>(aValue >> 8));
}

// Little-endian 32-bit append; Put32BigEndian below appends the same four bytes in reverse order,
// for the block timestamp and the RTP fields.
void Put32(std::vector<uint8_t>& aBytes, uint32_t aValue)
{
    for (int i = 0; i < 4; ++i) {
        aBytes.push_back(static_cast<uint8_t>(aValue >> (8 * i)));
    }
}

void Put32BigEndian(std::vector<uint8_t>& aBytes, uint32_t aValue)
{
    for (int i = 3; i >= 0; --i) {
        aBytes.push_back(static_cast<uint8_t>(aValue >> (8 * i)));
    }
}

// Parses dotted IPv4 text into a socket address with the port in network byte order; throws
// std::runtime_error on anything inet_pton rejects, such as a host name or an IPv6 address.
sockaddr_in Address(const std::string& aText, uint16_t aPort)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(aPort);
    if (inet_pton(AF_INET, aText.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("Simulated detection stream: not an IPv4 address: " + aText);
    }
    return address;
}

} // namespace

SimRtpDetectionSender::SimRtpDetectionSender(const std::string& aSourceAddress)
{
    // Port 0 lets the kernel pick a free port on the source address; the address is parsed before
    // the socket exists, so a bad address throws with nothing to close.
    const sockaddr_in local = Address(aSourceAddress, 0);
    mSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (mSocket < 0) {
        throw std::runtime_error(std::string("Simulated detection stream: socket: ") + std::strerror(errno));
    }
    if (::bind(mSocket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        // errno is saved before close can overwrite it; the socket is closed here because the
        // destructor does not run when a constructor throws.
        const int error = errno;
        ::close(mSocket);
        throw std::runtime_error("Simulated detection stream: cannot bind to " + aSourceAddress + ": " +
                                 std::strerror(error));
    }
}

SimRtpDetectionSender::~SimRtpDetectionSender()
{
    ::close(mSocket);
}

void SimRtpDetectionSender::SetTarget(const std::string& aAddress, uint16_t aPort)
{
    // Parsing before assigning means an invalid address throws and leaves the previous target
    // unchanged; the stored text is parsed again on every send.
    Address(aAddress, aPort); // checks the text
    mTargetAddress = aAddress;
    mTargetPort = aPort;
}

void SimRtpDetectionSender::SetLayout(const Layout& aLayout)
{
    // The detection count in a block header is masked to 12 bits, hence the limit of 4095; zero
    // detections per block or zero blocks per packet would stop BuildFrame's loops from advancing.
    if (aLayout.mDetectionsPerBlock == 0 || aLayout.mDetectionsPerBlock > MAX_DETECTIONS_PER_BLOCK ||
        aLayout.mBlocksPerPacket == 0) {
        throw std::invalid_argument("Simulated detection stream: invalid block or packet size");
    }
    // Segment offset and tile segment count each fill 15 bits of the block header and the tile
    // index fills 7, so larger values would be masked off.
    for (uint16_t segments : aLayout.mTileSegments) {
        if (segments > 0x7FFF) {
            throw std::invalid_argument("Simulated detection stream: a tile has more than 32767 segments");
        }
    }
    if (aLayout.mTileSegments.size() > 128) {
        throw std::invalid_argument("Simulated detection stream: more than 128 optical tiles");
    }
    mLayout = aLayout;
}

const SimRtpDetectionSender::Layout& SimRtpDetectionSender::GetLayout() const
{
    return mLayout;
}

void SimRtpDetectionSender::SetSequence(uint16_t aSequence)
{
    mSequence = aSequence;
}

uint16_t SimRtpDetectionSender::GetSequence() const
{
    return mSequence;
}

uint32_t SimRtpDetectionSender::GetFrameId() const
{
    return mFrameId;
}

SimRtpDetectionSender::Detection SimRtpDetectionSender::SyntheticDetection(uint32_t aSegment, uint32_t aFrameId)
{
    Detection detection;
    // Example: segment 3 of frame 12 gives distance 1000 + 30 + 2 = 1032, amplitude 103 and noise
    // 3, so every field can be checked against its segment and frame.
    detection.mDistance = static_cast<int32_t>(1000 + 10 * aSegment + aFrameId % 10);
    detection.mAmplitude = 100 + aSegment;
    detection.mNoise = static_cast<uint16_t>(aSegment % 256);
    detection.mFlags = 1;
    return detection;
}

std::vector<uint8_t> SimRtpDetectionSender::BuildBlock(const Block& aBlock)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(BLOCK_HEADER_SIZE + TIME_EXTENSION_SIZE + DETECTION_SIZE * aBlock.mDetections.size());
    // Bit 2 flags the time extension, bits 5-11 hold the tile and bits 12-31 the frame id; tile 2
    // of frame 5 with the extension gives 0x00005044.
    const uint32_t word0 = (aBlock.mTimeExtension ? 1u << 2 : 0u) | ((aBlock.mOpticalTile & 0x7Fu) << 5) |
                           ((aBlock.mFrameId & 0xFFFFFu) << 12);
    Put32(bytes, word0);
    // The frame config byte is widened to a 16-bit field, followed by the 12-bit detection count;
    // the next word packs the segment offset into bits 0-14 and the tile's segment count into bits
    // 15-29.
    Put16(bytes, aBlock.mFrameConfig);
    Put16(bytes, static_cast<uint16_t>(aBlock.mDetections.size() & 0x0FFF));
    Put32(bytes, (aBlock.mSegmentOffset & 0x7FFFu) | ((aBlock.mTileSegments & 0x7FFFu) << 15));
    // In the block header, only the timestamp is big-endian.
    Put32BigEndian(bytes, aBlock.mTimestamp);
    if (aBlock.mTimeExtension) {
        const std::vector<uint8_t> extension = BuildTimeExtension(aBlock.mSeconds, aBlock.mNanoseconds);
        bytes.insert(bytes.end(), extension.begin(), extension.end());
    }
    // Each record is 16 bytes: amplitude, distance as its two's-complement bit pattern, 16-bit
    // noise, two zero bytes, then flags.
    for (const Detection& detection : aBlock.mDetections) {
        Put32(bytes, detection.mAmplitude);
        Put32(bytes, static_cast<uint32_t>(detection.mDistance));
        Put16(bytes, detection.mNoise);
        Put16(bytes, 0);
        Put32(bytes, detection.mFlags);
    }
    return bytes;
}

std::vector<uint8_t> SimRtpDetectionSender::BuildTimeExtension(uint32_t aSeconds, uint32_t aNanoseconds,
                                                               uint8_t aVersion)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(TIME_EXTENSION_SIZE);
    // Only bits 0-1 of the version are kept, shifted into bits 4-5; the fourth word is always
    // zero.
    Put32(bytes, static_cast<uint32_t>(aVersion & 0x3u) << 4);
    Put32(bytes, aSeconds);
    Put32(bytes, aNanoseconds);
    Put32(bytes, 0);
    return bytes;
}

std::vector<uint8_t> SimRtpDetectionSender::BuildRtpHeader(uint16_t aSequence, uint32_t aTimestamp, bool aMarker,
                                                           uint8_t aPayloadType, uint32_t aSsrc)
{
    // 0x80 is RTP version 2 with no padding, extension or CSRC. The second byte holds the marker
    // in bit 7 and a 7-bit payload type. Sequence, timestamp and SSRC follow big-endian, for 12
    // bytes in all.
    std::vector<uint8_t> header = {0x80, static_cast<uint8_t>((aMarker ? 0x80 : 0) | (aPayloadType & 0x7F))};
    header.push_back(static_cast<uint8_t>(aSequence >> 8));
    header.push_back(static_cast<uint8_t>(aSequence));
    Put32BigEndian(header, aTimestamp);
    Put32BigEndian(header, aSsrc);
    return header;
}

std::vector<uint8_t> SimRtpDetectionSender::BuildPacket(uint16_t aSequence, uint32_t aTimestamp, bool aMarker,
                                                        const std::vector<Block>& aBlocks)
{
    // Blocks are concatenated with nothing between them; each block's length follows from its own
    // time-extension bit and detection count.
    std::vector<uint8_t> packet = BuildRtpHeader(aSequence, aTimestamp, aMarker);
    for (const Block& block : aBlocks) {
        const std::vector<uint8_t> bytes = BuildBlock(block);
        packet.insert(packet.end(), bytes.begin(), bytes.end());
    }
    return packet;
}

std::vector<std::vector<uint8_t>> SimRtpDetectionSender::BuildFrame()
{
    // The frame id is masked to the 20-bit header field; every block and packet of the frame
    // shares it and this clock value.
    const uint32_t frameId = mFrameId & 0xFFFFFu;
    const uint32_t timestamp = mClock;

    std::vector<Block> blocks;
    // Segments are numbered across the whole frame, so the synthetic values of a tile continue
    // after the previous tile's last segment.
    uint32_t frameSegment = 0;
    for (size_t tile = 0; tile < mLayout.mTileSegments.size(); ++tile) {
        const uint16_t segments = mLayout.mTileSegments[tile];
        // A tile with zero segments adds no block. Example: tiles {100, 30} with 64 per block and
        // 2 blocks per packet give blocks of 64 and 36 detections for tile 0 and one block of 30
        // (segments 100-129) for tile 1, sent as two packets with the marker on the second.
        for (uint32_t offset = 0; offset < segments; offset += mLayout.mDetectionsPerBlock) {
            Block block;
            block.mFrameId = frameId;
            block.mOpticalTile = static_cast<uint8_t>(tile);
            block.mFrameConfig = mLayout.mFrameConfig;
            block.mSegmentOffset = static_cast<uint16_t>(offset);
            block.mTileSegments = segments;
            block.mTimestamp = timestamp;
            // Only the frame's first block gets the time extension, and that is the first block of
            // the first tile that has segments.
            block.mTimeExtension = blocks.empty();
            block.mSeconds = mLayout.mSeconds;
            block.mNanoseconds = mLayout.mNanoseconds;
            const uint32_t count = std::min<uint32_t>(mLayout.mDetectionsPerBlock, segments - offset);
            for (uint32_t i = 0; i < count; ++i) {
                block.mDetections.push_back(SyntheticDetection(frameSegment + offset + i, frameId));
            }
            blocks.push_back(std::move(block));
        }
        frameSegment += segments;
    }

    std::vector<std::vector<uint8_t>> packets;
    for (size_t first = 0; first < blocks.size(); first += mLayout.mBlocksPerPacket) {
        const size_t last = std::min(blocks.size(), first + mLayout.mBlocksPerPacket);
        const std::vector<Block> group(blocks.begin() + static_cast<std::ptrdiff_t>(first),
                                       blocks.begin() + static_cast<std::ptrdiff_t>(last));
        // Every packet takes the next sequence number whether or not SendFrame later sends it, so
        // a dropped packet leaves a gap in the sequence.
        packets.push_back(BuildPacket(mSequence, timestamp, last == blocks.size(), group));
        mSequence = static_cast<uint16_t>(mSequence + 1);
    }
    // With no blocks, from an empty tile list or all-empty tiles, no packets are built, yet the
    // frame id and clock still advance; the frame id wraps after 0xFFFFF.
    mFrameId = (mFrameId + 1) & 0xFFFFFu;
    mClock += mLayout.mFramePeriod;
    return packets;
}

size_t SimRtpDetectionSender::SendFrame(const Faults& aFaults)
{
    std::vector<std::vector<uint8_t>> packets = BuildFrame();
    // order holds packet indices in send order; lost packets are matched by packet index, not by
    // their position in order.
    std::vector<size_t> order(packets.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Swaps are applied in ascending index order to the order already changed by earlier swaps, so
    // they chain: {0, 1} on three packets sends 1, 2, 0. An index with no successor is ignored.
    for (size_t i : aFaults.mSwapWithNext) {
        if (i + 1 < order.size()) {
            std::swap(order[i], order[i + 1]);
        }
    }
    size_t sent = 0;
    for (size_t index : order) {
        if (aFaults.mLostPackets.count(index) == 0) {
            SendDatagram(packets[index]);
            ++sent;
        }
    }
    return sent;
}

size_t SimRtpDetectionSender::SendBurst(size_t aFrames)
{
    size_t sent = 0;
    for (size_t i = 0; i < aFrames; ++i) {
        // Frames go out without a pause and without faults; each frame still advances the clock by
        // one frame period.
        sent += SendFrame();
    }
    return sent;
}

void SimRtpDetectionSender::SendDatagram(const std::vector<uint8_t>& aBytes)
{
    // The target text is parsed on every send, so SetTarget takes effect from the next datagram.
    const sockaddr_in target = Address(mTargetAddress, mTargetPort);
    ssize_t result;
    // Retries while a signal interrupts sendto; any other error, or a short send, throws
    // std::runtime_error with errno's text.
    do {
        result = ::sendto(mSocket, aBytes.data(), aBytes.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                          sizeof(target));
    } while (result < 0 && errno == EINTR);
    if (result != static_cast<ssize_t>(aBytes.size())) {
        throw std::runtime_error(std::string("Simulated detection stream: send failed: ") + std::strerror(errno));
    }
}

} // namespace KestroSim

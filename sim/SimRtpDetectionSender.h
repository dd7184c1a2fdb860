#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace KestroSim {

// The detection stream of a simulated engine sensor: RTP version 2, payload
// type 96, to the host's UDP port 5004 by default, sent from the sensor's
// address.
//
// A frame is cut into blocks (a 16-byte detection payload header, a 16-byte
// time extension on the frame's first block, then one 16-byte detection
// record per segment) and the blocks into packets; the last packet of a
// frame carries the marker. Multi-byte fields are little-endian except the
// block timestamp (big-endian) and the RTP header. Every segment of every
// optical tile gets one detection whose values tell where it belongs:
// distance = 1000 + 10 x segment + frame id % 10 (raw, millimetres),
// amplitude = 100 + segment, noise level = segment % 256, flags = 1.
//
// Faults on demand, per frame: packets left out (their sequence numbers are
// used all the same), packets sent after their successor, and a burst of
// frames sent back to back without pause. The byte builders are public so
// that tests can also send single malformed pieces.
//
// Not locked: one thread sends at a time.
class SimRtpDetectionSender
{
public:
    static constexpr uint8_t PAYLOAD_TYPE = 96;
    static constexpr uint16_t DEFAULT_PORT = 5004;
    static constexpr size_t BLOCK_HEADER_SIZE = 16;
    static constexpr size_t TIME_EXTENSION_SIZE = 16;
    static constexpr size_t DETECTION_SIZE = 16;
    static constexpr uint32_t MAX_DETECTIONS_PER_BLOCK = 4095;

    struct Detection
    {
        uint32_t mAmplitude = 0;
        int32_t mDistance = 0;
        uint16_t mNoise = 0;
        uint32_t mFlags = 0;
    };

    struct Block
    {
        uint32_t mFrameId = 0;         // 20 bits
        uint8_t mOpticalTile = 0;      // 7 bits
        uint8_t mFrameConfig = 0;
        uint16_t mSegmentOffset = 0;   // 15 bits
        uint16_t mTileSegments = 0;    // 15 bits
        uint32_t mTimestamp = 0;       // microseconds on the engine clock
        bool mTimeExtension = false;
        uint32_t mSeconds = 0;         // time of engine clock 0
        uint32_t mNanoseconds = 0;
        std::vector<Detection> mDetections;
    };

    // Geometry of the frames to send: the segment count of each optical tile
    // (tile index = position) of one frame configuration.
    struct Layout
    {
        uint8_t mFrameConfig = 0;
        std::vector<uint16_t> mTileSegments = {64};
        // Detections per block (1 .. 4095) and blocks per packet (>= 1).
        uint32_t mDetectionsPerBlock = 64;
        uint32_t mBlocksPerPacket = 1;
        // Engine clock advance per frame, microseconds.
        uint32_t mFramePeriod = 50000;
        // Time of engine clock 0 carried by the time extensions.
        uint32_t mSeconds = 1600000000;
        uint32_t mNanoseconds = 0;
    };

    struct Faults
    {
        // Indices of the frame's packets that are not sent.
        std::set<size_t> mLostPackets;
        // Packet i goes out after packet i + 1.
        std::set<size_t> mSwapWithNext;
    };

    // Binds a UDP socket to aSourceAddress (the sensor's address, normally
    // a loopback address) on a free port. std::runtime_error on failure.
    explicit SimRtpDetectionSender(const std::string& aSourceAddress);
    ~SimRtpDetectionSender();

    SimRtpDetectionSender(const SimRtpDetectionSender&) = delete;
    SimRtpDetectionSender& operator=(const SimRtpDetectionSender&) = delete;

    void SetTarget(const std::string& aAddress, uint16_t aPort = DEFAULT_PORT);
    void SetLayout(const Layout& aLayout);
    const Layout& GetLayout() const;

    // Sequence number of the next packet (wraps at 65536).
    void SetSequence(uint16_t aSequence);
    uint16_t GetSequence() const;
    uint32_t GetFrameId() const;
    // Engine clock (microseconds) of the next frame.
    uint32_t GetClock() const { return mClock; }

    // The packets of the next frame (takes their sequence numbers, advances
    // the frame id and the engine clock); sends nothing.
    std::vector<std::vector<uint8_t>> BuildFrame();
    // Builds the next frame and sends it with the faults; returns the number
    // of datagrams sent.
    size_t SendFrame(const Faults& aFaults = Faults());
    // aFrames frames back to back; returns the datagrams sent.
    size_t SendBurst(size_t aFrames);
    // One datagram as it is.
    void SendDatagram(const std::vector<uint8_t>& aBytes);

    // ---- Byte builders ---------------------------------------------------

    static std::vector<uint8_t> BuildBlock(const Block& aBlock);
    // The 16-byte time extension of the engine's streams: version in bits
    // 4-5 of the first little-endian word, then the seconds and nanoseconds
    // of engine-clock 0 and a word that is not read.
    static std::vector<uint8_t> BuildTimeExtension(uint32_t aSeconds, uint32_t aNanoseconds, uint8_t aVersion = 0);
    static std::vector<uint8_t> BuildRtpHeader(uint16_t aSequence, uint32_t aTimestamp, bool aMarker,
                                               uint8_t aPayloadType = PAYLOAD_TYPE, uint32_t aSsrc = 0x4B454E47);
    // Header followed by the blocks.
    static std::vector<uint8_t> BuildPacket(uint16_t aSequence, uint32_t aTimestamp, bool aMarker,
                                            const std::vector<Block>& aBlocks);
    // The synthetic detection of a segment in a frame.
    static Detection SyntheticDetection(uint32_t aSegment, uint32_t aFrameId);

private:
    int mSocket = -1;
    std::string mTargetAddress = "127.0.0.1";
    uint16_t mTargetPort = DEFAULT_PORT;
    Layout mLayout;
    uint16_t mSequence = 1;
    uint32_t mFrameId = 0;
    uint32_t mClock = 0;
};

} // namespace KestroSim

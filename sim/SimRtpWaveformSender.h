#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace KestroSim {

class SimRtpDetectionSender;

// The waveform streams of a simulated engine sensor: raw waveforms (RTP
// payload type 97, host port 5005), processed waveforms (98, 5006) and short
// waveforms (99, 5007), RTP version 2 sent from the sensor's address. The RTP
// header and the time extension are those of the detection stream
// (SimRtpDetectionSender's byte builders), and so is the socket.
//
// Payload: a 16-byte header of four little-endian words
//   word 0: bits 0-1 header version, bit 2 time-extension flag, bits 4-11
//           waveform count;
//   word 1: bits 0-7 frame configuration, bits 19-31 waveform size in bytes;
//   word 2: bits 0-14 waveform offset (ROI index of the first waveform),
//           bits 15-29 segment quantity, bits 30-31 sample size code
//           (bytes per sample minus 1);
//   word 3: optical tile;
// then the 16-byte time extension when the flag is set, then the waveforms:
// for the raw and processed streams waveform length 16-bit samples each: the
// layout's waveform of ROI index j when it has waveforms (a simulated
// sensor's pulses, PulseWaveform), else sample i of ROI index j being
// SyntheticSample(j, i) = j x 1000 + i (modulo 65536); for the short stream
// one 320-byte record per waveform (BuildRecord).
//
// A frame covers the segment quantity of the layout's ROI in packets of
// waveforms-per-packet waveforms, with one RTP timestamp (the engine clock,
// advanced by the frame period after each frame); the last packet carries the
// marker. Faults on demand, per frame: packets left out (their sequence
// numbers are used all the same), packets sent after their successor, and
// per packet an overridden header field, payload type, extension bit,
// time-extension version or a payload cut short. The byte builders are
// public so that tests also build single pieces.
//
// Not locked: one thread sends at a time.
class SimRtpWaveformSender
{
public:
    static constexpr uint8_t RAW_PAYLOAD_TYPE = 97;
    static constexpr uint8_t PROCESSED_PAYLOAD_TYPE = 98;
    static constexpr uint8_t SHORT_PAYLOAD_TYPE = 99;
    static constexpr uint16_t RAW_PORT = 5005;
    static constexpr uint16_t PROCESSED_PORT = 5006;
    static constexpr uint16_t SHORT_PORT = 5007;
    static constexpr size_t HEADER_SIZE = 16;
    static constexpr size_t TIME_EXTENSION_SIZE = 16;
    static constexpr size_t RECORD_SIZE = 320;
    static constexpr size_t ECHO_ENTRY_SIZE = 60;
    static constexpr size_t SNIPPET_SAMPLES = 11;
    static constexpr size_t MAX_ECHOES = 5;
    // PulseWaveform: the pulse's standard deviation in samples.
    static constexpr double PULSE_WIDTH = 0.8;

    enum class TimeExtension {
        FIRST_PACKET, // on the first packet of each frame
        EVERY_PACKET,
        NONE
    };

    struct Header
    {
        uint8_t mVersion = 0;          // 2 bits
        bool mTimeExtension = false;
        uint8_t mWaveformCount = 0;
        uint8_t mFrameConfig = 0;
        uint16_t mWaveformSize = 0;    // bytes, 13 bits
        uint16_t mWaveformOffset = 0;  // 15 bits
        uint16_t mSegmentQuantity = 0; // 15 bits
        uint8_t mSampleSizeCode = 1;   // 2 bits
        uint32_t mOpticalTile = 0;
    };

    struct Echo
    {
        uint16_t mRawDistance = 0;
        uint32_t mAmplitude = 0;
        uint16_t mSnippetStart = 0;
        std::array<uint16_t, SNIPPET_SAMPLES> mSnippet{};
    };

    struct ShortRecord
    {
        // The 6-bit value of bits 8-13 of word 0.
        uint8_t mNoiseSlots = 0;
        uint32_t mTimestamp = 0;
        uint16_t mNoiseLevel = 0;
        // The first five are written.
        std::vector<Echo> mEchoes;
        // The 6-bit echo count of bits 26-31 of word 0; unset: the number of
        // echoes written.
        std::optional<uint8_t> mEchoCountField;
    };

    struct Layout
    {
        uint8_t mPayloadType = RAW_PAYLOAD_TYPE;
        uint8_t mFrameConfig = 0;
        uint32_t mOpticalTile = 0;
        // ROI segments of the frame (1 .. 32767).
        uint16_t mSegmentQuantity = 8;
        // Samples per waveform (raw and processed streams; for the short
        // stream it only bounds the synthetic snippets).
        uint16_t mWaveformLength = 64;
        // 1 .. 255.
        uint32_t mWaveformsPerPacket = 4;
        TimeExtension mTimeExtension = TimeExtension::FIRST_PACKET;
        // Engine clock advance per frame, microseconds.
        uint32_t mFramePeriod = 50000;
        // Time of engine clock 0 carried by the time extensions.
        uint32_t mSeconds = 1600000000;
        uint32_t mNanoseconds = 0;
        // Short stream: the record of ROI index j is mRecords[j % size];
        // empty: SyntheticRecord.
        std::vector<ShortRecord> mRecords;
        // Raw and processed streams: the samples of ROI index j are
        // mWaveforms[j % size], cut or padded with zeros to the waveform
        // length; empty: SyntheticSample.
        std::vector<std::vector<uint16_t>> mWaveforms;
    };

    // Header fields put in place of the frame's own.
    struct HeaderOverride
    {
        std::optional<uint8_t> mVersion;
        std::optional<uint8_t> mWaveformCount;
        std::optional<uint16_t> mWaveformOffset;
        std::optional<uint16_t> mSegmentQuantity;
        std::optional<uint8_t> mSampleSizeCode;
        std::optional<uint16_t> mWaveformSize;
        std::optional<uint8_t> mFrameConfig;
        std::optional<uint32_t> mOpticalTile;
    };

    struct PacketFault
    {
        HeaderOverride mHeader;
        std::optional<uint8_t> mPayloadType;
        bool mExtensionBit = false;
        std::optional<uint8_t> mTimeExtensionVersion;
        // The payload (after the RTP header) cut to this many bytes.
        std::optional<size_t> mPayloadSize;
    };

    struct Faults
    {
        // Indices of the frame's packets that are not sent.
        std::set<size_t> mLostPackets;
        // The marker packet (the last) is not sent.
        bool mLoseMarker = false;
        // Packet i goes out after packet i + 1.
        std::set<size_t> mSwapWithNext;
        // Packet index -> its fault (applied to the bytes by BuildFrame).
        std::map<size_t, PacketFault> mPackets;
    };

    // Byte builders only: Send* throw std::logic_error.
    SimRtpWaveformSender();
    // Binds a UDP socket to aSourceAddress (the sensor's address, normally a
    // loopback address) on a free port. std::runtime_error on failure.
    explicit SimRtpWaveformSender(const std::string& aSourceAddress);
    ~SimRtpWaveformSender();

    SimRtpWaveformSender(const SimRtpWaveformSender&) = delete;
    SimRtpWaveformSender& operator=(const SimRtpWaveformSender&) = delete;
    SimRtpWaveformSender(SimRtpWaveformSender&& aOther) noexcept;
    SimRtpWaveformSender& operator=(SimRtpWaveformSender&& aOther) noexcept;

    void SetTarget(const std::string& aAddress, uint16_t aPort);
    // std::invalid_argument for sizes outside the header's fields.
    void SetLayout(const Layout& aLayout);
    const Layout& GetLayout() const;

    // Sequence number of the next packet (wraps at 65536).
    void SetSequence(uint16_t aSequence);
    uint16_t GetSequence() const;
    // Engine clock (microseconds) of the next frame.
    void SetClock(uint32_t aClock);
    uint32_t GetClock() const;

    // The packets of the next frame with the byte faults of aFaults applied
    // (takes their sequence numbers, advances the engine clock); sends
    // nothing, loses and reorders nothing.
    std::vector<std::vector<uint8_t>> BuildFrame(const Faults& aFaults);
    std::vector<std::vector<uint8_t>> BuildFrame();
    // Builds the next frame and sends it with the faults; returns the number
    // of datagrams sent.
    size_t SendFrame(const Faults& aFaults);
    size_t SendFrame();
    // One datagram as it is.
    void SendDatagram(const std::vector<uint8_t>& aBytes);

    // ---- Byte builders ---------------------------------------------------

    static std::vector<uint8_t> BuildHeader(const Header& aHeader);
    static uint16_t SyntheticSample(uint32_t aRoiIndex, uint32_t aSample);
    // aLength synthetic samples of ROI index aRoiIndex, little-endian.
    static std::vector<uint8_t> BuildWaveform(uint32_t aRoiIndex, uint32_t aLength);
    // The samples, cut or padded with zeros to aLength, little-endian.
    static std::vector<uint8_t> BuildWaveform(const std::vector<uint16_t>& aSamples, uint32_t aLength);
    // What a range sensor's receiver gives for one echo: aLength samples of
    // a noise floor (0 to aNoiseFloor, pseudo-random, the same for the same
    // aSeed) with a pulse of height aHeight centred at sample aCentre
    // (Gaussian, PULSE_WIDTH samples of standard deviation); the larger of
    // the two in each sample.
    static std::vector<uint16_t> PulseWaveform(uint32_t aLength, double aCentre, uint16_t aHeight,
                                               uint16_t aNoiseFloor, uint32_t aSeed);
    // One 320-byte short-waveform record.
    static std::vector<uint8_t> BuildRecord(const ShortRecord& aRecord);
    // The record of ROI index j: j % 3 echoes (raw distance 64 x (j + 1) +
    // e, amplitude 100 + j, snippets at 20 x e + 10 or the last 11 samples
    // of aWaveformLength, snippet sample i = 1000 x e + 100 + i), noise level
    // j, noise slots 5.
    static ShortRecord SyntheticRecord(uint32_t aRoiIndex, uint32_t aTimestamp, uint32_t aWaveformLength);
    // RTP header, payload header, the time extension when the header's flag
    // is set (with the given time and version), then aBody.
    static std::vector<uint8_t> BuildPacket(uint16_t aSequence, uint32_t aTimestamp, bool aMarker,
                                            uint8_t aPayloadType, const Header& aHeader,
                                            const std::vector<uint8_t>& aBody, uint32_t aSeconds = 0,
                                            uint32_t aNanoseconds = 0, uint8_t aExtensionVersion = 0);

private:
    std::unique_ptr<SimRtpDetectionSender> mTransport;
    Layout mLayout;
    uint16_t mSequence = 1;
    uint32_t mClock = 0;
};

} // namespace KestroSim

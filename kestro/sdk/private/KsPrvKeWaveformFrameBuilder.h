#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace KestroConnection {

class KsFrameConfig;
class KsPrvResultTraces;
class KsProtocolKestroEngineRTP;
class KsRtpPacketReceiver;

// Turns one RTP waveform stream of an engine sensor (raw waveforms, payload
// type 97, or processed waveforms, 98) into trace frames of a trace result
// provider: one trace per ROI segment of the frame's frame configuration and
// optical tile, trace j carrying segment list[j].
//
// Payload (after the RTP header): a 16-byte header of four little-endian
// words
//   word 0: bits 0-1 header version (0), bit 2 time-extension flag, bits
//           4-11 waveform count;
//   word 1: bits 0-7 frame configuration, bits 19-31 waveform size (bytes);
//   word 2: bits 0-14 waveform offset (ROI index of the first waveform),
//           bits 15-29 segment quantity, bits 30-31 sample size code (1);
//   word 3: optical tile;
// the 16-byte time extension when the flag is set (version in bits 4-5 of
// its first word, then the seconds and nanoseconds of RTP timestamp 0), then
// waveform count x waveform length little-endian 16-bit samples.
//
// The stream is waited for until a packet carries a time extension; from
// then on every packet is checked and its waveforms copied into the set side
// of the provider. A frame ends at the marker bit, or when a packet of
// another RTP timestamp or another geometry arrives (then it is published as
// incomplete); publishing sets the packet statistics and whether the frame
// was complete, then swaps the provider's buffer.
//
// Every byte comes from the network: a malformed packet is refused with
// std::runtime_error before anything of it is written, and no copy goes past
// the storage of the trace it writes.
//
// Threads: the packet and error handlers run on the connection's receive
// thread; ConnectStream and StopReceive change the handler only while that
// thread is stopped. The builder has no lock of its own.
class KsPrvKeWaveformFrameBuilder
{
public:
    static constexpr uint32_t sPacketLossId = 0x1792;
    static constexpr uint32_t sPacketReceivedId = 0x1793;
    static constexpr uint32_t sFrameCompleteId = 0x1795;
    static constexpr uint32_t sTimestampUsId = 0x700101;
    static constexpr size_t sPayloadHeaderSize = 16;
    static constexpr size_t sTimeExtensionSize = 16;
    // The payload header gives a waveform's size in bytes in 13 bits: no
    // waveform of 2-byte samples is longer than this.
    static constexpr uint32_t sMaxWaveformLength = 0x1FFF / 2;

    // Neither the provider nor (beyond the shared pointer) the frame
    // configuration is owned. A null provider or frame configuration:
    // std::invalid_argument.
    KsPrvKeWaveformFrameBuilder(KsPrvResultTraces* aTraces, std::shared_ptr<KsFrameConfig> aFrameConfig,
                                uint8_t aPayloadType);
    // Destroys the connection first (its receive thread ends), then the rest.
    virtual ~KsPrvKeWaveformFrameBuilder();

    KsPrvKeWaveformFrameBuilder(const KsPrvKeWaveformFrameBuilder&) = delete;
    KsPrvKeWaveformFrameBuilder& operator=(const KsPrvKeWaveformFrameBuilder&) = delete;

    virtual void StartReceive();
    // Returns when the receive thread has ended; the next start waits for a
    // stream start again.
    virtual void StopReceive();
    // Packet handlers (receive thread).
    virtual void ProcessFirstPacket(const KsRtpPacketReceiver& aPacket);
    virtual void ProcessPacket(const KsRtpPacketReceiver& aPacket);

    // Takes the stream's connection; a previous one is destroyed.
    void SetConnection(std::unique_ptr<KsProtocolKestroEngineRTP> aConnection);
    KsProtocolKestroEngineRTP* GetConnection() const;
    // Installs the handlers (the first-packet handler) and connects.
    void ConnectStream();
    void Disconnect();
    void ResetRtpStatistics();
    // Adds "Waveform packet loss" (0x1792), "Waveform packet received"
    // (0x1793), "Waveform partial or complete" (0x1795) and "Timestamp in
    // usec since 1970/01/01" (0x700101, value 0) to the provider.
    void AddResultProperties();
    // Emits the error as the provider's exception signal (receive time-outs
    // are dropped).
    void OnReceiveError(std::exception_ptr aError) const;

protected:
    struct PayloadHeader
    {
        uint32_t mVersion = 0;
        bool mTimeExtension = false;
        uint32_t mWaveformCount = 0;
        uint32_t mFrameConfig = 0;
        uint32_t mWaveformSize = 0;
        uint32_t mWaveformOffset = 0;
        uint32_t mSegmentQuantity = 0;
        uint32_t mSampleSizeCode = 0;
        uint32_t mOpticalTile = 0;
        // Bytes of header and time extension.
        size_t mDataOffset = 0;
    };

    // Payload type, RTP version and extension bit.
    void CheckRtpPacket(const KsRtpPacketReceiver& aPacket) const;
    // Reads the payload header; a payload shorter than its header (and time
    // extension) is refused before any field is read.
    static PayloadHeader ReadPayloadHeader(const KsRtpPacketReceiver& aPacket);
    // The header checks, in order.
    static void CheckPayloadHeader(const PayloadHeader& aHeader, size_t aPayloadSize);
    // Version check of the time extension after the header; gives the time
    // of RTP timestamp 0 (seconds and nanoseconds since 1970).
    static void ReadTimeExtension(const KsRtpPacketReceiver& aPacket, uint32_t& aSeconds, uint32_t& aNanoseconds);
    // Statistics, completeness, swap.
    void PublishFrame();
    // Frame configuration, tile and segment list from the header, and with
    // aWithLength the waveform length (acquisition oversampling x base
    // points of acquisition tile 0).
    void UpdateGeometry(const PayloadHeader& aHeader, bool aWithLength);
    bool GeometryDiffers(const PayloadHeader& aHeader) const;
    void InstallFirstPacketHandler();
    void InstallPacketHandler();
    // Element 0 of a per-frame property of the set side.
    void SetFrameValue(uint32_t aId, uint64_t aValue);
    void SetFrameFlag(uint32_t aId, bool aValue);

    std::unique_ptr<KsProtocolKestroEngineRTP> mConnection;
    KsPrvResultTraces* mTraces;
    uint32_t mFrameTimestamp = 0;
    uint16_t mFrameConfig = 0;
    uint32_t mOpticalTile = 0;
    uint32_t mWaveformLength = 0;
    std::vector<int32_t> mSegmentList;
    std::shared_ptr<KsFrameConfig> mFrameConfigManager;
    uint8_t mPayloadType;
    uint32_t mReceivedWaveforms = 0;
};

} // namespace KestroConnection

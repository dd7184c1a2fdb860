/*
 * Turns the packets of one RTP waveform connection into trace frames of a result provider. After
 * SetConnection and ConnectStream, the connection's receive thread calls ProcessFirstPacket; it
 * only notes timestamp and geometry until a packet carries a time extension, then switches the
 * handler to ProcessPacket and hands that packet on. ProcessPacket checks each packet in full (RTP
 * fields, payload header, sizes, geometry), copies its waveforms into the set side of the provider
 * and calls PublishFrame at a frame's end. The handlers share mReceivedWaveforms, mFrameTimestamp
 * and the geometry fields; StopReceive puts the first-packet handler back so that a restart waits
 * for a time extension again.
 */
#include "private/KsPrvKeWaveformFrameBuilder.h"

#include "connection/KsProtocolKestroEngineRTP.h"
#include "connection/KsRtpPacketReceiver.h"
#include "core/KsBoolProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "device/EmitReceiveError.h"
#include "device/KsFrameConfig.h"
#include "private/KsPrvResultTraces.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace KestroConnection {

using KestroCore::KsBoolProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsProperty;

namespace {

// Builds the word byte by byte, so the result is the same on any host byte order; the caller must
// make sure four bytes are readable. Example: bytes 34 12 00 00 give 0x1234.
uint32_t ReadLe32(const uint8_t* aBytes)
{
    return static_cast<uint32_t>(aBytes[0]) | (static_cast<uint32_t>(aBytes[1]) << 8) |
           (static_cast<uint32_t>(aBytes[2]) << 16) | (static_cast<uint32_t>(aBytes[3]) << 24);
}

} // namespace

KsPrvKeWaveformFrameBuilder::KsPrvKeWaveformFrameBuilder(KsPrvResultTraces* aTraces,
                                                         std::shared_ptr<KsFrameConfig> aFrameConfig,
                                                         uint8_t aPayloadType)
    : mTraces(aTraces)
    , mFrameConfigManager(std::move(aFrameConfig))
    , mPayloadType(aPayloadType)
{
    // A throw here leaves no constructed object, so the destructor (and its connection reset) does
    // not run.
    if (mTraces == nullptr) {
        throw std::invalid_argument("Waveform frame builder: trace results not valid.");
    }
    if (!mFrameConfigManager) {
        throw std::invalid_argument("Waveform frame builder: frame configuration not valid.");
    }
}

KsPrvKeWaveformFrameBuilder::~KsPrvKeWaveformFrameBuilder()
{
    // The receive thread runs the handlers on this object: it ends before
    // anything that they use goes.
    mConnection.reset();
}

void KsPrvKeWaveformFrameBuilder::SetConnection(std::unique_ptr<KsProtocolKestroEngineRTP> aConnection)
{
    // The old connection (and its thread) goes before the new one arrives.
    mConnection.reset();
    mConnection = std::move(aConnection);
}

KsProtocolKestroEngineRTP* KsPrvKeWaveformFrameBuilder::GetConnection() const
{
    return mConnection.get();
}

void KsPrvKeWaveformFrameBuilder::InstallFirstPacketHandler()
{
    // The lambda holds a raw this; it is the destructor resetting mConnection first that keeps it
    // from running on a destroyed builder.
    mConnection->SetPacketCallback([this](const KsRtpPacketReceiver& aPacket) { ProcessFirstPacket(aPacket); });
}

void KsPrvKeWaveformFrameBuilder::InstallPacketHandler()
{
    mConnection->SetPacketCallback([this](const KsRtpPacketReceiver& aPacket) { ProcessPacket(aPacket); });
}

void KsPrvKeWaveformFrameBuilder::ConnectStream()
{
    if (!mConnection) {
        throw std::logic_error("Waveform frame builder: no connection.");
    }
    // Both handlers are set before Connect, so the stream always begins in the waiting state of
    // ProcessFirstPacket.
    InstallFirstPacketHandler();
    mConnection->SetErrorCallback([this](std::exception_ptr aError) { OnReceiveError(aError); });
    mConnection->Connect();
}

void KsPrvKeWaveformFrameBuilder::StartReceive()
{
    if (!mConnection) {
        throw std::logic_error("Waveform frame builder: no connection.");
    }
    mConnection->StartReceiveThread();
}

void KsPrvKeWaveformFrameBuilder::StopReceive()
{
    if (!mConnection) {
        return;
    }
    mConnection->StopReceiveThread();
    // Set only after the thread has stopped, so the handler is not swapped while a packet is being
    // handled.
    InstallFirstPacketHandler();
}

void KsPrvKeWaveformFrameBuilder::Disconnect()
{
    if (mConnection) {
        mConnection->Disconnect();
    }
}

void KsPrvKeWaveformFrameBuilder::ResetRtpStatistics()
{
    if (mConnection) {
        mConnection->RequestSequenceReset();
    }
}

void KsPrvKeWaveformFrameBuilder::AddResultProperties()
{
    const uint32_t info = KsProperty::CAT_INFO;
    const uint32_t readOnly = KsProperty::F_DEVICE;
    auto add = [this](std::unique_ptr<KsProperty> aProperty) {
        mTraces->AddProperty(aProperty.get());
        // release runs only after AddProperty has returned, so the provider takes ownership; if
        // AddProperty throws, the unique_ptr still frees the property.
        aProperty.release();
    };
    add(std::make_unique<KsIntegerProperty>(info, readOnly, sPacketLossId, 0, 4, "Waveform packet loss", false));
    add(std::make_unique<KsIntegerProperty>(info, readOnly, sPacketReceivedId, 0, 8, "Waveform packet received",
                                            false));
    add(std::make_unique<KsBoolProperty>(info, readOnly, sFrameCompleteId, 0, "Waveform partial or complete"));
    auto timestamp = std::make_unique<KsIntegerProperty>(info, KsProperty::F_DEVICE | KsProperty::F_IGNORE_MODIFIED,
                                                         sTimestampUsId, 0, 8, "Timestamp in usec since 1970/01/01",
                                                         false);
    // The timestamp starts at 0 until the first packet with a time extension writes it.
    timestamp->ForceValueLocked(0, 0);
    add(std::move(timestamp));
}

void KsPrvKeWaveformFrameBuilder::OnReceiveError(std::exception_ptr aError) const
{
    EmitReceiveError(aError, mTraces);
}

void KsPrvKeWaveformFrameBuilder::CheckRtpPacket(const KsRtpPacketReceiver& aPacket) const
{
    if (aPacket.GetPayloadType() != mPayloadType) {
        throw std::runtime_error("Waveform RTP packet: Unexpected payload type");
    }
    if (aPacket.GetVersion() != 2) {
        throw std::runtime_error(
            "Waveform RTP packet: Unexpected protocol version. Expected version: 2 Received packet version: " +
            std::to_string(aPacket.GetVersion()));
    }
    if (aPacket.HasExtension()) {
        throw std::runtime_error("Waveform RTP packet: Extension bit is set but no extension is defined");
    }
}

KsPrvKeWaveformFrameBuilder::PayloadHeader KsPrvKeWaveformFrameBuilder::ReadPayloadHeader(
    const KsRtpPacketReceiver& aPacket)
{
    const size_t size = aPacket.GetPayloadSize();
    const uint8_t* payload = aPacket.GetPayload();
    // First check: the 16 fixed bytes must be there before word 0 can be read to learn whether an
    // extension follows.
    if (size < sPayloadHeaderSize || payload == nullptr) {
        throw std::runtime_error("Waveform payload too short: " + std::to_string(size));
    }
    PayloadHeader header;
    const uint32_t word0 = ReadLe32(payload);
    header.mTimeExtension = (word0 & 0x4u) != 0;
    header.mDataOffset = sPayloadHeaderSize + (header.mTimeExtension ? sTimeExtensionSize : 0);
    // Second check, once the flag is known. Example: a 20-byte payload with the flag set needs 32
    // bytes and is refused.
    if (size < header.mDataOffset) {
        throw std::runtime_error("Waveform payload too short: " + std::to_string(size));
    }
    const uint32_t word1 = ReadLe32(payload + 4);
    const uint32_t word2 = ReadLe32(payload + 8);
    header.mVersion = word0 & 0x3u;
    header.mWaveformCount = (word0 >> 4) & 0xFFu;
    // The low byte of word 1; the waveform size takes its top 13 bits, so it is at most 0x1FFF
    // bytes.
    header.mFrameConfig = payload[4];
    header.mWaveformSize = word1 >> 19;
    header.mWaveformOffset = word2 & 0x7FFFu;
    header.mSegmentQuantity = (word2 >> 15) & 0x7FFFu;
    header.mSampleSizeCode = word2 >> 30;
    header.mOpticalTile = ReadLe32(payload + 12);
    return header;
}

void KsPrvKeWaveformFrameBuilder::CheckPayloadHeader(const PayloadHeader& aHeader, size_t aPayloadSize)
{
    if (aHeader.mVersion != 0) {
        throw std::runtime_error(
            "Waveform payload header: Unexpected header version. Expected version: 0 Received packet version: " +
            std::to_string(aHeader.mVersion));
    }
    // Checked before the modulo below, which would otherwise divide by zero.
    if (aHeader.mWaveformCount == 0) {
        throw std::runtime_error("No waveforms received");
    }
    // Example: offset 10 and count 4 with a segment quantity of 12 reach index 14 and are refused.
    if (aHeader.mWaveformOffset + aHeader.mWaveformCount > aHeader.mSegmentQuantity) {
        throw std::runtime_error("Too much waveforms received for ROI size. Offset: " +
                                 std::to_string(aHeader.mWaveformOffset) +
                                 " Waveform qty: " + std::to_string(aHeader.mWaveformCount) +
                                 " Seqment qty: " + std::to_string(aHeader.mSegmentQuantity));
    }
    // Code 1 stands for 2-byte samples, the only size the copy loop handles.
    if (aHeader.mSampleSizeCode != 1) {
        throw std::runtime_error("Unsupported sample size : " + std::to_string(aHeader.mSampleSizeCode + 1) +
                                 " bytes");
    }
    if (aHeader.mWaveformSize % 2 != 0) {
        throw std::runtime_error("Invalid waveform size or sample size : Waveform size: " +
                                 std::to_string(aHeader.mWaveformSize) +
                                 " Sample size: " + std::to_string(aHeader.mSampleSizeCode));
    }
    // ReadPayloadHeader made sure the header and extension are there.
    const size_t dataSize = aPayloadSize - aHeader.mDataOffset;
    if (dataSize % aHeader.mWaveformCount != 0) {
        throw std::runtime_error("Invalid payload size or waveform qty");
    }
}

void KsPrvKeWaveformFrameBuilder::ReadTimeExtension(const KsRtpPacketReceiver& aPacket, uint32_t& aSeconds,
                                                    uint32_t& aNanoseconds)
{
    // Only called when the header's flag is set, and ReadPayloadHeader has then made sure all 32
    // bytes are present.
    const uint8_t* extension = aPacket.GetPayload() + sPayloadHeaderSize;
    if (((ReadLe32(extension) >> 4) & 0x3u) != 0) {
        throw std::runtime_error("Invalid time extension version");
    }
    aSeconds = ReadLe32(extension + 4);
    aNanoseconds = ReadLe32(extension + 8);
}

bool KsPrvKeWaveformFrameBuilder::GeometryDiffers(const PayloadHeader& aHeader) const
{
    // Only frame configuration and optical tile count as geometry; a change in segment quantity is
    // caught by ProcessPacket's check against the segment list.
    return aHeader.mFrameConfig != mFrameConfig || aHeader.mOpticalTile != mOpticalTile;
}

void KsPrvKeWaveformFrameBuilder::UpdateGeometry(const PayloadHeader& aHeader, bool aWithLength)
{
    // Everything is looked up before anything is stored: a geometry that
    // the frame configuration does not describe leaves the previous one
    // whole.
    const uint16_t frameConfig = static_cast<uint16_t>(aHeader.mFrameConfig);
    const std::vector<uint32_t> segments = mFrameConfigManager->GetSegmentIndex(frameConfig, aHeader.mOpticalTile);
    // Example: an oversampling of 4 and 256 base points give a waveform length of 1024 samples.
    // Without aWithLength the current length is kept.
    const uint32_t length = aWithLength ? mFrameConfigManager->GetAcquisitionOversampling(
                                              frameConfig, aHeader.mOpticalTile, 0) *
                                              mFrameConfigManager->GetAcquisitionBasePoint(frameConfig,
                                                                                           aHeader.mOpticalTile, 0)
                                        : mWaveformLength;
    mSegmentList.assign(segments.begin(), segments.end());
    mFrameConfig = frameConfig;
    mOpticalTile = aHeader.mOpticalTile;
    mWaveformLength = length;
}

void KsPrvKeWaveformFrameBuilder::SetFrameValue(uint32_t aId, uint64_t aValue)
{
    // Written on the set side, so the value reaches readers only when PublishFrame swaps the
    // buffer.
    mTraces->GetResultBuffer()
        ->GetProperties(KsBuffer<TraceList>::sSetSide)
        ->GetIntegerProperty(aId)
        ->ForceValueUnsignedLocked(0, aValue);
}

void KsPrvKeWaveformFrameBuilder::SetFrameFlag(uint32_t aId, bool aValue)
{
    mTraces->GetResultBuffer()->GetProperties(KsBuffer<TraceList>::sSetSide)->GetBoolProperty(aId)->ForceValueLocked(
        0, aValue);
}

void KsPrvKeWaveformFrameBuilder::ProcessFirstPacket(const KsRtpPacketReceiver& aPacket)
{
    CheckRtpPacket(aPacket);
    // Noted even for packets that are otherwise dropped, so the geometry and timestamp follow the
    // stream while it is waited for.
    mFrameTimestamp = aPacket.GetTimestamp();
    mReceivedWaveforms = 0;
    const PayloadHeader header = ReadPayloadHeader(aPacket);
    UpdateGeometry(header, true);
    if (!header.mTimeExtension) {
        return;
    }
    // The handler is switched and probation started with this packet's sequence number before it
    // is processed, so it counts as the first packet of the sequence.
    InstallPacketHandler();
    mConnection->StartProbation(aPacket.GetSequenceNumber());
    ProcessPacket(aPacket);
}

void KsPrvKeWaveformFrameBuilder::ProcessPacket(const KsRtpPacketReceiver& aPacket)
{
    CheckRtpPacket(aPacket);
    // Packets that the sequence tracking rejects are dropped without an error.
    if (!mConnection->UpdateSequence(aPacket.GetSequenceNumber())) {
        return;
    }
    const uint32_t timestamp = aPacket.GetTimestamp();
    // Runs before this packet's header is checked: a new timestamp ends the previous frame, as
    // incomplete, even if the new packet is refused afterwards.
    if (timestamp != mFrameTimestamp && mReceivedWaveforms != 0) {
        // The previous frame ended without its marker packet.
        PublishFrame();
        mReceivedWaveforms = 0;
    }

    const PayloadHeader header = ReadPayloadHeader(aPacket);
    const size_t payloadSize = aPacket.GetPayloadSize();
    CheckPayloadHeader(header, payloadSize);
    // The data must hold every announced waveform. Example: 3 waveforms of 2048 bytes need at
    // least 6144 bytes after the header.
    if (payloadSize - header.mDataOffset < size_t{header.mWaveformCount} * header.mWaveformSize) {
        throw std::runtime_error("Invalid payload size or waveform qty");
    }

    if (GeometryDiffers(header)) {
        if (mReceivedWaveforms != 0) {
            // Another geometry within a frame: the frame being assembled
            // ends here, incomplete, and this packet starts the next one
            // with storage sized for its own waveforms.
            PublishFrame();
            mReceivedWaveforms = 0;
        }
        UpdateGeometry(header, true);
    }

    if (header.mSegmentQuantity != mSegmentList.size()) {
        throw std::runtime_error("Unexpected ROI segment quantity. Expected: " + std::to_string(mSegmentList.size()) +
                                 " Received: " + std::to_string(header.mSegmentQuantity));
    }
    // At most 0x1FFF / 2 = 4095 samples, since the size field has 13 bits.
    const uint32_t samples = header.mWaveformSize / (header.mSampleSizeCode + 1);
    if (samples != mWaveformLength) {
        throw std::runtime_error("Waveform payload header: Unexpected waveform length. Expected: " +
                                 std::to_string(mWaveformLength) + "Received: " + std::to_string(samples));
    }

    TraceList& traces = *mTraces->GetBuffer(KsBuffer<TraceList>::sSetSide);
    // Together with the offset check in CheckPayloadHeader and the segment-quantity check above,
    // this keeps the index mWaveformOffset + k within traces.mTraces.
    if (mSegmentList.size() > traces.mTraces.size()) {
        throw std::runtime_error("The segment quantity is higher than the maximum resolution supported");
    }

    if (mReceivedWaveforms == 0) {
        // The RTP timestamp is divided by 1000 for StartFrame; mFrameTimestamp then marks which
        // packets belong to this frame.
        mTraces->StartFrame(mSegmentList, timestamp / 1000, mWaveformLength, true);
        mFrameTimestamp = timestamp;
    }

    if (header.mTimeExtension) {
        uint32_t seconds = 0;
        uint32_t nanoseconds = 0;
        ReadTimeExtension(aPacket, seconds, nanoseconds);
        // The absolute time in microseconds: the extension's time of RTP timestamp 0 plus this
        // packet's timestamp. Example: 100 s, 5000 ns and timestamp 250 give 100000255.
        SetFrameValue(sTimestampUsId, uint64_t{seconds} * 1000000 + nanoseconds / 1000 + timestamp);
    }

    mReceivedWaveforms += header.mWaveformCount;
    // A running total past the segment quantity, for example a repeated packet, is refused before
    // any of its waveforms are copied.
    if (mReceivedWaveforms > header.mSegmentQuantity) {
        throw std::runtime_error("Invalid Waveform count: " + std::to_string(mReceivedWaveforms));
    }

    const uint8_t* data = aPacket.GetPayload() + header.mDataOffset;
    const size_t waveformBytes = size_t{mWaveformLength} * 2;
    for (uint32_t k = 0; k < header.mWaveformCount; ++k, data += waveformBytes) {
        Trace& trace = traces.mTraces[header.mWaveformOffset + k];
        // The copy never exceeds the trace's own sample storage, even if it is shorter than the
        // stream's waveform length.
        const size_t bytes = std::min(waveformBytes, trace.mSamples.size() * sizeof(uint16_t));
        std::memcpy(trace.mSamples.data(), data, bytes);
        trace.mReceived = true;
    }

    // The marker packet ends the frame; the count is reset so the next packet starts a new frame.
    if (aPacket.GetMarker()) {
        PublishFrame();
        mReceivedWaveforms = 0;
    }
}

void KsPrvKeWaveformFrameBuilder::PublishFrame()
{
    SetFrameValue(sPacketLossId, mConnection->GetLostPacketCount());
    SetFrameValue(sPacketReceivedId, mConnection->GetReceivedPacketCount());
    // Complete only when the waveforms received equal the set side's trace count; the frame is
    // published either way.
    SetFrameFlag(sFrameCompleteId,
                 mReceivedWaveforms == mTraces->GetBuffer(KsBuffer<TraceList>::sSetSide)->mTraceCount);
    // The swap is the last step, so readers see statistics, flag and samples together.
    mTraces->GetResultBuffer()->Swap();
}

} // namespace KestroConnection

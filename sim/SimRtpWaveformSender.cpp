/*
 * Builds and sends a simulated waveform stream. Each frame's segments, indexed as ROIs, are split
 * into packets of up to mWaveformsPerPacket pieces. Each piece is either raw 16-bit samples or a
 * fixed-size short record of echoes, chosen by payload type. BuildFrame produces the packets,
 * applies the per-packet header overrides and truncations from Faults, and advances the shared
 * sequence number and clock; SendFrame reorders and drops packets before SendDatagram sends them.
 * Packet framing reuses SimRtpDetectionSender's RTP header and time-extension builders, and an
 * owned SimRtpDetectionSender, present only when a source address was given, supplies the socket
 * and target.
 */
#include "SimRtpWaveformSender.h"

#include "SimRtpDetectionSender.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace KestroSim {

namespace {

// Unlike the appending helpers of the detection sender, these write little-endian values in place
// into a buffer already sized for them.
void Put16(std::vector<uint8_t>& aBytes, size_t aOffset, uint16_t aValue)
{
    aBytes[aOffset] = static_cast<uint8_t>(aValue);
    aBytes[aOffset + 1] = static_cast<uint8_t>(aValue >> 8);
}

void Put32(std::vector<uint8_t>& aBytes, size_t aOffset, uint32_t aValue)
{
    for (size_t i = 0; i < 4; ++i) {
        aBytes[aOffset + i] = static_cast<uint8_t>(aValue >> (8 * i));
    }
}

// Copies an override into its field only when the override is set, so unset fault fields keep the
// built value.
template <typename T>
void Apply(const std::optional<T>& aOverride, T& aField)
{
    if (aOverride) {
        aField = *aOverride;
    }
}

} // namespace

// Without a transport every builder still works, but SetTarget and SendDatagram throw
// std::logic_error.
SimRtpWaveformSender::SimRtpWaveformSender() = default;

SimRtpWaveformSender::SimRtpWaveformSender(const std::string& aSourceAddress)
    : mTransport(std::make_unique<SimRtpDetectionSender>(aSourceAddress))
{
}

SimRtpWaveformSender::~SimRtpWaveformSender() = default;
SimRtpWaveformSender::SimRtpWaveformSender(SimRtpWaveformSender&& aOther) noexcept = default;
SimRtpWaveformSender& SimRtpWaveformSender::operator=(SimRtpWaveformSender&& aOther) noexcept = default;

void SimRtpWaveformSender::SetTarget(const std::string& aAddress, uint16_t aPort)
{
    if (!mTransport) {
        throw std::logic_error("Simulated waveform stream: no socket");
    }
    mTransport->SetTarget(aAddress, aPort);
}

void SimRtpWaveformSender::SetLayout(const Layout& aLayout)
{
    // The limits follow the field widths: a 15-bit segment quantity, a count cast to 8 bits in
    // BuildFrame, and a 13-bit waveform size in bytes, which allows at most 4095 samples. Zero
    // values would stop BuildFrame's loop from advancing. The checks run before the layout is
    // stored.
    if (aLayout.mSegmentQuantity == 0 || aLayout.mSegmentQuantity > 0x7FFF) {
        throw std::invalid_argument("Simulated waveform stream: segment quantity outside 1 .. 32767");
    }
    if (aLayout.mWaveformsPerPacket == 0 || aLayout.mWaveformsPerPacket > 255) {
        throw std::invalid_argument("Simulated waveform stream: waveforms per packet outside 1 .. 255");
    }
    if (uint32_t{aLayout.mWaveformLength} * 2 > 0x1FFF) {
        throw std::invalid_argument("Simulated waveform stream: waveform size above 8191 bytes");
    }
    mLayout = aLayout;
}

const SimRtpWaveformSender::Layout& SimRtpWaveformSender::GetLayout() const
{
    return mLayout;
}

void SimRtpWaveformSender::SetSequence(uint16_t aSequence)
{
    mSequence = aSequence;
}

uint16_t SimRtpWaveformSender::GetSequence() const
{
    return mSequence;
}

void SimRtpWaveformSender::SetClock(uint32_t aClock)
{
    mClock = aClock;
}

uint32_t SimRtpWaveformSender::GetClock() const
{
    return mClock;
}

std::vector<uint8_t> SimRtpWaveformSender::BuildHeader(const Header& aHeader)
{
    std::vector<uint8_t> bytes(HEADER_SIZE, 0);
    // Word 0 holds the version in bits 0-1, the time-extension flag in bit 2 and the waveform
    // count from bit 4.
    Put32(bytes, 0,
          (aHeader.mVersion & 0x3u) | (aHeader.mTimeExtension ? 0x4u : 0u) |
              (static_cast<uint32_t>(aHeader.mWaveformCount) << 4));
    // Word 1 holds the frame config in its low bits and the waveform size in bytes in bits 19-31.
    // Word 2 holds the offset in bits 0-14, the segment quantity in bits 15-29 and the sample size
    // code in bits 30-31. Word 3 is the optical tile alone.
    Put32(bytes, 4, aHeader.mFrameConfig | ((aHeader.mWaveformSize & 0x1FFFu) << 19));
    Put32(bytes, 8,
          (aHeader.mWaveformOffset & 0x7FFFu) | ((aHeader.mSegmentQuantity & 0x7FFFu) << 15) |
              ((aHeader.mSampleSizeCode & 0x3u) << 30));
    Put32(bytes, 12, aHeader.mOpticalTile);
    return bytes;
}

uint16_t SimRtpWaveformSender::SyntheticSample(uint32_t aRoiIndex, uint32_t aSample)
{
    // Truncated to 16 bits: ROI 2, sample 7 gives 2007, and large ROI indices wrap.
    return static_cast<uint16_t>(aRoiIndex * 1000 + aSample);
}

std::vector<uint8_t> SimRtpWaveformSender::BuildWaveform(uint32_t aRoiIndex, uint32_t aLength)
{
    std::vector<uint8_t> bytes(size_t{aLength} * 2);
    for (uint32_t i = 0; i < aLength; ++i) {
        Put16(bytes, size_t{i} * 2, SyntheticSample(aRoiIndex, i));
    }
    return bytes;
}

std::vector<uint8_t> SimRtpWaveformSender::BuildWaveform(const std::vector<uint16_t>& aSamples, uint32_t aLength)
{
    // Missing samples stay zero and extra ones are dropped, so the piece is always aLength * 2
    // bytes.
    std::vector<uint8_t> bytes(size_t{aLength} * 2, 0);
    const size_t count = std::min<size_t>(aSamples.size(), aLength);
    for (size_t i = 0; i < count; ++i) {
        Put16(bytes, i * 2, aSamples[i]);
    }
    return bytes;
}

std::vector<uint16_t> SimRtpWaveformSender::PulseWaveform(uint32_t aLength, double aCentre, uint16_t aHeight,
                                                          uint16_t aNoiseFloor, uint32_t aSeed)
{
    std::vector<uint16_t> samples(aLength, 0);
    // A linear congruential sequence: the same floor for the same seed.
    uint32_t state = aSeed * 2654435761u + 1u;
    for (uint32_t i = 0; i < aLength; ++i) {
        // Each step advances the linear congruential state. The noise comes from the upper 16 bits
        // modulo the floor plus one, so a floor of 0 gives no noise.
        state = state * 1664525u + 1013904223u;
        const auto noise = static_cast<uint16_t>((state >> 16) % (uint32_t{aNoiseFloor} + 1u));
        // Gaussian pulse of width PULSE_WIDTH: at i == aCentre it equals aHeight, and one width
        // away it is about 0.61 times aHeight; each sample is the larger of pulse and noise.
        const double offset = (static_cast<double>(i) - aCentre) / PULSE_WIDTH;
        const double pulse = static_cast<double>(aHeight) * std::exp(-0.5 * offset * offset);
        samples[i] = std::max(noise, static_cast<uint16_t>(std::lround(pulse)));
    }
    return samples;
}

std::vector<uint8_t> SimRtpWaveformSender::BuildRecord(const ShortRecord& aRecord)
{
    std::vector<uint8_t> bytes(RECORD_SIZE, 0);
    // Echoes beyond MAX_ECHOES are not written. mEchoCountField, when set, is written as the count
    // even where it disagrees with the echoes present.
    const size_t written = std::min(aRecord.mEchoes.size(), MAX_ECHOES);
    const uint32_t count = aRecord.mEchoCountField ? *aRecord.mEchoCountField : static_cast<uint32_t>(written);
    // Word 0 holds the noise slots in bits 8-13 and the echo count in bits 26-31; bytes not
    // written, including unused echo entries, stay zero.
    Put32(bytes, 0, ((aRecord.mNoiseSlots & 0x3Fu) << 8) | ((count & 0x3Fu) << 26));
    Put32(bytes, 8, aRecord.mTimestamp);
    Put16(bytes, 16, aRecord.mNoiseLevel);
    for (size_t e = 0; e < written; ++e) {
        const Echo& echo = aRecord.mEchoes[e];
        // Echo entries start at byte 20, ECHO_ENTRY_SIZE apart: raw distance at +0, amplitude at
        // +8, snippet start at +14 and snippet samples from +16.
        const size_t entry = 20 + ECHO_ENTRY_SIZE * e;
        Put16(bytes, entry, echo.mRawDistance);
        Put32(bytes, entry + 8, echo.mAmplitude);
        Put16(bytes, entry + 14, echo.mSnippetStart);
        for (size_t i = 0; i < SNIPPET_SAMPLES; ++i) {
            Put16(bytes, entry + 16 + 2 * i, echo.mSnippet[i]);
        }
    }
    return bytes;
}

SimRtpWaveformSender::ShortRecord SimRtpWaveformSender::SyntheticRecord(uint32_t aRoiIndex, uint32_t aTimestamp,
                                                                        uint32_t aWaveformLength)
{
    ShortRecord record;
    record.mNoiseSlots = 5;
    record.mTimestamp = aTimestamp;
    record.mNoiseLevel = static_cast<uint16_t>(aRoiIndex);
    // The snippet start is capped so the snippet fits inside the waveform; a waveform shorter than
    // a snippet puts it at 0.
    const uint32_t lastStart = aWaveformLength >= SNIPPET_SAMPLES ? aWaveformLength - SNIPPET_SAMPLES : 0;
    // ROI index modulo 3 gives 0, 1 or 2 echoes. Example: ROI 4 gets one echo with distance 320,
    // amplitude 104, snippet start 10 for a long enough waveform, and samples 100, 101, and so on.
    for (uint32_t e = 0; e < aRoiIndex % 3; ++e) {
        Echo echo;
        echo.mRawDistance = static_cast<uint16_t>(64 * (aRoiIndex + 1) + e);
        echo.mAmplitude = 100 + aRoiIndex;
        echo.mSnippetStart = static_cast<uint16_t>(std::min(20 * e + 10, lastStart));
        for (size_t i = 0; i < SNIPPET_SAMPLES; ++i) {
            echo.mSnippet[i] = static_cast<uint16_t>(1000 * e + 100 + i);
        }
        record.mEchoes.push_back(echo);
    }
    return record;
}

std::vector<uint8_t> SimRtpWaveformSender::BuildPacket(uint16_t aSequence, uint32_t aTimestamp, bool aMarker,
                                                       uint8_t aPayloadType, const Header& aHeader,
                                                       const std::vector<uint8_t>& aBody, uint32_t aSeconds,
                                                       uint32_t aNanoseconds, uint8_t aExtensionVersion)
{
    // Order: RTP header, waveform header, the time extension only when the header flag is set,
    // then the body; because overrides never touch that flag, the flag and the extension bytes
    // always agree.
    std::vector<uint8_t> packet = SimRtpDetectionSender::BuildRtpHeader(aSequence, aTimestamp, aMarker, aPayloadType);
    const std::vector<uint8_t> header = BuildHeader(aHeader);
    packet.insert(packet.end(), header.begin(), header.end());
    if (aHeader.mTimeExtension) {
        const std::vector<uint8_t> extension =
            SimRtpDetectionSender::BuildTimeExtension(aSeconds, aNanoseconds, aExtensionVersion);
        packet.insert(packet.end(), extension.begin(), extension.end());
    }
    packet.insert(packet.end(), aBody.begin(), aBody.end());
    return packet;
}

std::vector<std::vector<uint8_t>> SimRtpWaveformSender::BuildFrame(const Faults& aFaults)
{
    // Payload type picks the piece format for the whole frame: short records of RECORD_SIZE bytes,
    // or raw waveforms of mWaveformLength 16-bit samples.
    const bool isShort = mLayout.mPayloadType == SHORT_PAYLOAD_TYPE;
    const uint32_t timestamp = mClock;
    std::vector<std::vector<uint8_t>> packets;
    // Example: 10 segments at 4 per packet give offsets 0, 4 and 8 with 4, 4 and 2 waveforms; only
    // the third packet carries the marker.
    for (uint32_t offset = 0; offset < mLayout.mSegmentQuantity; offset += mLayout.mWaveformsPerPacket) {
        const uint32_t count = std::min<uint32_t>(mLayout.mWaveformsPerPacket, mLayout.mSegmentQuantity - offset);
        const size_t index = packets.size();
        const bool last = offset + count >= mLayout.mSegmentQuantity;

        Header header;
        // The time-extension policy decides per packet: every packet, only index 0, or otherwise
        // none.
        header.mTimeExtension = mLayout.mTimeExtension == TimeExtension::EVERY_PACKET ||
                                (mLayout.mTimeExtension == TimeExtension::FIRST_PACKET && index == 0);
        header.mWaveformCount = static_cast<uint8_t>(count);
        header.mFrameConfig = mLayout.mFrameConfig;
        header.mWaveformSize = static_cast<uint16_t>(isShort ? RECORD_SIZE : size_t{mLayout.mWaveformLength} * 2);
        header.mWaveformOffset = static_cast<uint16_t>(offset);
        header.mSegmentQuantity = mLayout.mSegmentQuantity;
        header.mSampleSizeCode = 1;
        header.mOpticalTile = mLayout.mOpticalTile;

        std::vector<uint8_t> body;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t roi = offset + k;
            std::vector<uint8_t> piece;
            if (isShort) {
                // Supplied records or waveforms are reused in turn by ROI index; when none are
                // supplied, synthetic ones are built.
                const ShortRecord record = mLayout.mRecords.empty()
                                               ? SyntheticRecord(roi, timestamp, mLayout.mWaveformLength)
                                               : mLayout.mRecords[roi % mLayout.mRecords.size()];
                piece = BuildRecord(record);
            } else if (!mLayout.mWaveforms.empty()) {
                piece = BuildWaveform(mLayout.mWaveforms[roi % mLayout.mWaveforms.size()], mLayout.mWaveformLength);
            } else {
                piece = BuildWaveform(roi, mLayout.mWaveformLength);
            }
            body.insert(body.end(), piece.begin(), piece.end());
        }

        uint8_t payloadType = mLayout.mPayloadType;
        uint8_t extensionVersion = 0;
        // Overrides are applied after the body is built, so they change only header fields and the
        // payload still follows the real layout.
        const auto fault = aFaults.mPackets.find(index);
        if (fault != aFaults.mPackets.end()) {
            const HeaderOverride& o = fault->second.mHeader;
            Apply(o.mVersion, header.mVersion);
            Apply(o.mWaveformCount, header.mWaveformCount);
            Apply(o.mWaveformOffset, header.mWaveformOffset);
            Apply(o.mSegmentQuantity, header.mSegmentQuantity);
            Apply(o.mSampleSizeCode, header.mSampleSizeCode);
            Apply(o.mWaveformSize, header.mWaveformSize);
            Apply(o.mFrameConfig, header.mFrameConfig);
            Apply(o.mOpticalTile, header.mOpticalTile);
            Apply(fault->second.mPayloadType, payloadType);
            Apply(fault->second.mTimeExtensionVersion, extensionVersion);
        }

        std::vector<uint8_t> packet = BuildPacket(mSequence, timestamp, last, payloadType, header, body,
                                                  mLayout.mSeconds, mLayout.mNanoseconds, extensionVersion);
        // The extension bit is set on the finished bytes, so no extension header follows it. The
        // payload size counts bytes after the 12-byte RTP header and can only shorten the packet.
        if (fault != aFaults.mPackets.end()) {
            if (fault->second.mExtensionBit) {
                packet[0] |= 0x10;
            }
            if (fault->second.mPayloadSize && *fault->second.mPayloadSize + 12 < packet.size()) {
                packet.resize(*fault->second.mPayloadSize + 12);
            }
        }
        packets.push_back(std::move(packet));
        // Every built packet takes a sequence number, including packets SendFrame later drops.
        mSequence = static_cast<uint16_t>(mSequence + 1);
    }
    // The clock advances once per frame by mFramePeriod and wraps at 2^32.
    mClock += mLayout.mFramePeriod;
    return packets;
}

std::vector<std::vector<uint8_t>> SimRtpWaveformSender::BuildFrame()
{
    return BuildFrame(Faults());
}

size_t SimRtpWaveformSender::SendFrame()
{
    return SendFrame(Faults());
}

size_t SimRtpWaveformSender::SendFrame(const Faults& aFaults)
{
    std::vector<std::vector<uint8_t>> packets = BuildFrame(aFaults);
    std::vector<size_t> order(packets.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    for (size_t i : aFaults.mSwapWithNext) {
        if (i + 1 < order.size()) {
            std::swap(order[i], order[i + 1]);
        }
    }
    size_t sent = 0;
    for (size_t index : order) {
        // mLoseMarker drops the frame's last packet, the one built with the marker, in addition to
        // any listed indices. Swaps chain, so {0, 1} on three packets sends 1, 2, 0.
        const bool lost = aFaults.mLostPackets.count(index) != 0 || (aFaults.mLoseMarker && index + 1 == packets.size());
        if (!lost) {
            SendDatagram(packets[index]);
            ++sent;
        }
    }
    return sent;
}

void SimRtpWaveformSender::SendDatagram(const std::vector<uint8_t>& aBytes)
{
    // Needs the transport from the address constructor; the datagram goes to the transport's
    // current target.
    if (!mTransport) {
        throw std::logic_error("Simulated waveform stream: no socket");
    }
    mTransport->SendDatagram(aBytes);
}

} // namespace KestroSim

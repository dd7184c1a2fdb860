/*
 * Assembles short-waveform frames from the engine's RTP stream into the sensor's engine waveform
 * traces and echo results, and can capture each frame's raw record bytes to file.
 * ProcessFirstPacket installs the packet handler and then passes every packet through
 * ProcessPacket. ProcessPacket filters stale and out-of-sequence packets, starts a frame at its
 * first waveforms, and validates a packet in CheckRecords before DecodeRecords writes samples and
 * stages echoes. A marker packet ends the frame: PublishShortFrame swaps the traces, PublishEchoes
 * copies staged echoes under the engine's echo writer mutex, and the recorder writes the capture.
 * DropFrame resets the assembly state after every frame.
 */
#include "private/KsPrvKeShortWaveformFrameBuilder.h"

#include "connection/KsProtocolKestroEngineRTP.h"
#include "connection/KsRtpPacketReceiver.h"
#include "core/EchoBuffer.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "core/KsScopeExit.h"
#include "device/KsKestroEngine.h"
#include "device/KsSensor.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensor.h"
#include "private/KsPrvShortWaveformRecorder.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

namespace KestroConnection {

namespace {

// The little-endian reads assemble values byte by byte, so records need no alignment.
uint32_t ReadLe32(const uint8_t* aBytes)
{
    return static_cast<uint32_t>(aBytes[0]) | (static_cast<uint32_t>(aBytes[1]) << 8) |
           (static_cast<uint32_t>(aBytes[2]) << 16) | (static_cast<uint32_t>(aBytes[3]) << 24);
}

uint16_t ReadLe16(const uint8_t* aBytes)
{
    return static_cast<uint16_t>(aBytes[0] | (aBytes[1] << 8));
}

// The type-4 trace provider of a sensor, checked before the builder creates
// anything.
KsPrvResultTraces* EngineWaveformTraces(KestroDevice::KsSensor* aSensor, KsKestroEngine* aEngine)
{
    // These checks run inside the base-class initializer, so a bad sensor or engine throws before
    // the builder creates its recorder or reads any property.
    if (aSensor == nullptr) {
        throw std::invalid_argument("Short waveform frame builder: sensor not valid.");
    }
    if (aEngine == nullptr) {
        throw std::invalid_argument("Short waveform frame builder: engine not valid.");
    }
    auto* sensor = dynamic_cast<KestroDevice::KsPrvSensor*>(aSensor);
    if (sensor == nullptr) {
        throw std::invalid_argument("Short waveform frame builder: the sensor has no private interface.");
    }
    KsPrvResultTraces* traces = sensor->GetResultTraces(KsPrvKeShortWaveformFrameBuilder::sTraceType);
    if (traces == nullptr) {
        throw std::invalid_argument("Short waveform frame builder: the sensor has no engine waveform traces.");
    }
    return traces;
}

// The top 6 bits of a record's first word hold its echo count, capped at sMaxEchoesPerRecord. A
// first word of 0x0C000000 gives 3.
uint32_t EchoCountOf(const uint8_t* aRecord)
{
    return std::min(ReadLe32(aRecord) >> 26, KsPrvKeShortWaveformFrameBuilder::sMaxEchoesPerRecord);
}

// This is out of line and marked cold; the per-echo checks call it only on failure. aRecord is the
// waveform index named in the message.
[[noreturn]] [[gnu::cold]] [[gnu::noinline]] void ThrowDistanceOutOfRange(uint16_t aRawDistance,
                                                                         float aBasePointDistance, size_t aRecord)
{
    throw std::runtime_error("Short waveform record " + std::to_string(aRecord) +
                             ": echo distance out of range: raw distance " + std::to_string(aRawDistance) +
                             ", base-point distance " + std::to_string(aBasePointDistance));
}

// The echo distance before its conversion to an integer (thousandths of a
// metre): raw / 64 base-point distances, in single precision, multiplied in
// this order.
inline float ScaledDistance(uint16_t aRawDistance, float aBasePointDistance)
{
    // Raw 128 with a base-point distance of 0.5 gives 128 × 0.015625 = 2, then × 1000 = 2000, then
    // × 0.5 = 1000.
    return static_cast<float>(aRawDistance) * 0.015625f * 1000.0f * aBasePointDistance;
}

// Both bounds are exact in single precision; NaN fails them too.
inline bool FitsInt32(float aValue)
{
    // 2^31 itself is excluded, so the cast to int32_t that follows is defined for every value that
    // passes.
    return aValue >= -2147483648.0f && aValue < 2147483648.0f;
}

// Echo entries start 20 bytes into a record and lie sEchoEntrySize bytes apart.
const uint8_t* EchoEntry(const uint8_t* aRecord, uint32_t aEcho)
{
    return aRecord + 20 + KsPrvKeShortWaveformFrameBuilder::sEchoEntrySize * aEcho;
}

} // namespace

KsPrvKeShortWaveformFrameBuilder::KsPrvKeShortWaveformFrameBuilder(KestroDevice::KsSensor* aSensor,
                                                                   KsKestroEngine* aEngine,
                                                                   std::shared_ptr<KsFrameConfig> aFrameConfig,
                                                                   uint8_t aPayloadType)
    : KsPrvKeWaveformFrameBuilder(EngineWaveformTraces(aSensor, aEngine), std::move(aFrameConfig), aPayloadType)
    , mEchoes(aSensor->GetResultEchoes())
    , mSensor(aSensor)
    , mRecorder(std::make_unique<KsPrvShortWaveformRecorder>())
    , mEngine(aEngine)
{
    // The waveform length is read once here. Every trace start, snippet bound and zero fill of
    // this builder uses that value.
    mWaveformLength =
        mSensor->GetProperties()->GetIntegerProperty(sShortWaveformLengthId)->ValueTLocked<uint16_t>(0);
}

// The body runs before any member is destroyed, so the connection goes before the recorder and the
// echo storage whatever the declaration order.
KsPrvKeShortWaveformFrameBuilder::~KsPrvKeShortWaveformFrameBuilder()
{
    // The receive thread uses the recorder and the echo storage.
    mConnection.reset();
}

// The path goes to the recorder before recording is enabled. ProcessPacket reads the flag once per
// frame, at the frame's first waveforms.
void KsPrvKeShortWaveformFrameBuilder::SetRecordPath(const std::string& aPath)
{
    mRecorder->SetPath(aPath);
    mRecordingEnabled.store(true);
}

// Start goes straight to the recorder; frames are captured only once a record path has been set.
void KsPrvKeShortWaveformFrameBuilder::StartRecording()
{
    mRecorder->Start();
}

void KsPrvKeShortWaveformFrameBuilder::StopRecording()
{
    mRecorder->Stop();
}

float KsPrvKeShortWaveformFrameBuilder::BasePointDistance() const
{
    return mSensor->GetProperties()->GetFloatProperty(sBasePointDistanceId)->ValueLocked(0);
}

// This overload uses the current base-point distance and names record 0 in an out-of-range error.
int32_t KsPrvKeShortWaveformFrameBuilder::ConvertDistance(uint16_t aRawDistance) const
{
    return ConvertDistance(aRawDistance, BasePointDistance(), 0);
}

int32_t KsPrvKeShortWaveformFrameBuilder::ConvertDistance(uint16_t aRawDistance, float aBasePointDistance,
                                                          size_t aRecord)
{
    const float distance = ScaledDistance(aRawDistance, aBasePointDistance);
    if (!FitsInt32(distance)) [[unlikely]] {
        ThrowDistanceOutOfRange(aRawDistance, aBasePointDistance, aRecord);
    }
    // The cast truncates toward zero: 999.9 becomes 999.
    return static_cast<int32_t>(distance);
}

// Only counters and flags are reset. The staged echoes stay and are overwritten from index 0 by
// the next frame.
void KsPrvKeShortWaveformFrameBuilder::DropFrame()
{
    mCaptureOffset = 0;
    mReceivedWaveforms = 0;
    mEchoCount = 0;
    mHasFrameTimeUs = false;
}

void KsPrvKeShortWaveformFrameBuilder::ProcessFirstPacket(const KsRtpPacketReceiver& aPacket)
{
    CheckRtpPacket(aPacket);
    // Seeding the frame timestamp from this packet means ProcessPacket below sees no timestamp
    // change for it.
    mFrameTimestamp = aPacket.GetTimestamp();
    // Whatever a stopped stream left half assembled goes, its captured
    // bytes included.
    DropFrame();
    const PayloadHeader header = ReadPayloadHeader(aPacket);
    UpdateGeometry(header, false);
    InstallPacketHandler();
    // Sequence tracking starts from this packet's number before the packet itself goes through
    // ProcessPacket.
    mConnection->StartProbation(aPacket.GetSequenceNumber());
    ProcessPacket(aPacket);
}

void KsPrvKeShortWaveformFrameBuilder::ProcessPacket(const KsRtpPacketReceiver& aPacket)
{
    CheckRtpPacket(aPacket);
    const uint32_t timestamp = aPacket.GetTimestamp();
    // A packet the engine does not see as recent, or one UpdateSequence refuses, is ignored
    // without touching the frame in assembly.
    if (!mEngine->IsRecentFrame(timestamp)) {
        return;
    }
    if (!mConnection->UpdateSequence(aPacket.GetSequenceNumber())) {
        return;
    }
    // A timestamp change with nothing received yet is not a loss: the frame start below adopts the
    // new timestamp.
    if (timestamp != mFrameTimestamp && mReceivedWaveforms != 0) {
        // The frame in assembly lost its last packet.
        DropFrame();
    }

    const PayloadHeader header = ReadPayloadHeader(aPacket);
    CheckPayloadHeader(header, aPacket.GetPayloadSize());
    if (GeometryDiffers(header)) {
        if (mReceivedWaveforms != 0) {
            // Another geometry within a frame ends that frame, unpublished.
            DropFrame();
        }
        UpdateGeometry(header, false);
    }
    // Every packet must name exactly as many ROI segments as the current geometry holds.
    if (header.mSegmentQuantity != mSegmentList.size()) {
        throw std::runtime_error("Unexpected ROI segment quantity. Expected: " + std::to_string(mSegmentList.size()) +
                                 " Received: " + std::to_string(header.mSegmentQuantity));
    }

    // Samples are written to the set side of the trace buffer; the swap in PublishShortFrame
    // publishes them.
    TraceList& traces = *mTraces->GetBuffer(KsBuffer<TraceList>::sSetSide);
    if (mSegmentList.size() > traces.mTraces.size()) {
        throw std::runtime_error("The segment quantity is higher than the maximum resolution supported");
    }

    // A frame starts at the first packet carrying its waveforms. Trace and echo times take the RTP
    // timestamp divided by 1000, so 5000123 gives 5000.
    if (mReceivedWaveforms == 0) {
        mTraces->StartFrame(mSegmentList, timestamp / 1000, mWaveformLength, false);
        mFrameTimestamp = timestamp;
        // The echo results are written at publication only; until then the
        // frame's values wait here.
        mEchoFrameTimestamp = timestamp / 1000;
        mHasFrameTimeUs = false;
        // Without a record path no frame is ever written: its records are
        // not copied. A path set within a frame takes effect at the next.
        mCaptureFrame = mRecordingEnabled.load();
        // The capacity is read under the engine's echo writer mutex. The staged arrays are
        // reallocated only when it changes, and their size then bounds CheckRecords.
        size_t capacity = 0;
        {
            std::lock_guard<std::mutex> lock(mEngine->GetEchoWriterMutex());
            capacity = mEchoes->GetEchoes(KsBuffer<EchoBuffer>::sSetSide).Capacity();
        }
        if (mFrameEchoes.size() != capacity) {
            mFrameEchoes.assign(capacity, KsEcho());
            mFrameNoiseLevels.assign(capacity, 0);
        }
    }

    const uint8_t* section = aPacket.GetPayload() + sPayloadHeaderSize;
    size_t length = aPacket.GetPayloadSize() - sPayloadHeaderSize;
    // With a time extension, the frame gets a microsecond time from this packet's time reference
    // and RTP timestamp, and the records start sTimeExtensionSize bytes later.
    if (header.mTimeExtension) {
        uint32_t seconds = 0;
        uint32_t nanoseconds = 0;
        ReadTimeExtension(aPacket, seconds, nanoseconds);
        mTimeReference.Set(seconds, nanoseconds, 0);
        mFrameTimeUs = static_cast<uint64_t>(mTimeReference.ToMicroseconds(timestamp));
        mHasFrameTimeUs = true;
        SetFrameValue(sTimestampUsId, mFrameTimeUs);
        section += sTimeExtensionSize;
        length -= sTimeExtensionSize;
    }

    // A frame that already holds more waveforms than its ROI can never be
    // written: its further bytes are not kept.
    if (mCaptureFrame && mReceivedWaveforms <= header.mSegmentQuantity) {
        // Each section is written at the running offset, so the captured frame holds its packets'
        // record bytes in arrival order.
        mRecorder->Append(mCaptureOffset, section, length);
        mCaptureOffset += length;
    }
    // The count is added before the check, so the error shows the total that passed the ROI: 3
    // received plus 2 more in a 4-segment ROI reports 5.
    mReceivedWaveforms += header.mWaveformCount;
    if (mReceivedWaveforms > header.mSegmentQuantity) {
        throw std::runtime_error("Invalid waveform count: " + std::to_string(mReceivedWaveforms));
    }
    // The remaining bytes must form a non-empty whole number of records.
    if (length == 0 || length % sRecordSize != 0) {
        throw std::runtime_error("Invalid short waveform payload size");
    }

    // Reading the distance once per packet means the distances DecodeRecords casts are exactly
    // those CheckRecords found in range.
    const float distance = BasePointDistance();
    // The whole packet is validated first, so a bad record throws before any trace sample or
    // staged echo changes.
    CheckRecords(section, length, header, distance);
    DecodeRecords(section, header, traces, distance);

    // The marker ends the frame whether or not every waveform arrived.
    if (aPacket.GetMarker()) {
        PublishShortFrame();
    }
}

void KsPrvKeShortWaveformFrameBuilder::CheckRecords(const uint8_t* aSection, size_t aLength,
                                                    const PayloadHeader& aHeader, float aDistance) const
{
    // A section too short for the announced count names its first missing record. With offset 10,
    // two records present and three announced, that is record 12.
    if (aLength < aHeader.mWaveformCount * sRecordSize) {
        throw std::runtime_error("Short waveform record " + std::to_string(aHeader.mWaveformOffset + aLength / sRecordSize) +
                                 " missing: a records section of " + std::to_string(aLength) + " bytes for " +
                                 std::to_string(aHeader.mWaveformCount) + " records");
    }
    // Echoes are summed in 64 bits and compared with the staged capacity before any echo is
    // stored.
    uint64_t echoes = 0;
    for (uint32_t k = 0; k < aHeader.mWaveformCount; ++k) {
        const uint8_t* record = aSection + sRecordSize * k;
        const size_t index = aHeader.mWaveformOffset + k;
        const uint32_t count = EchoCountOf(record);
        for (uint32_t e = 0; e < count; ++e) {
            const uint8_t* entry = EchoEntry(record, e);
            const uint32_t start = ReadLe16(entry + 14);
            // A snippet of sSnippetSamples samples must end within the waveform length read at
            // construction.
            if (start + sSnippetSamples > mWaveformLength) {
                throw std::runtime_error("Short waveform record " + std::to_string(index) + ": snippet start " +
                                         std::to_string(start) + " + 11 passes the waveform length " +
                                         std::to_string(mWaveformLength));
            }
            const uint16_t raw = ReadLe16(entry);
            if (!FitsInt32(ScaledDistance(raw, aDistance))) [[unlikely]] {
                ThrowDistanceOutOfRange(raw, aDistance, index);
            }
        }
        echoes += count;
    }
    if (mEchoCount + echoes > mFrameEchoes.size()) {
        throw std::runtime_error("Short waveform echoes exceed the echo list: " + std::to_string(mEchoCount + echoes) +
                                 " echoes for " + std::to_string(mFrameEchoes.size()) + " records");
    }
}

void KsPrvKeShortWaveformFrameBuilder::DecodeRecords(const uint8_t* aSection, const PayloadHeader& aHeader,
                                                     TraceList& aTraces, float aDistance)
{
    // A record's time is the time reference's base plus the record's 32-bit offset at byte 8.
    const uint64_t base = static_cast<uint64_t>(mTimeReference.GetBase());
    for (uint32_t k = 0; k < aHeader.mWaveformCount; ++k) {
        const uint8_t* record = aSection + sRecordSize * k;
        const size_t index = aHeader.mWaveformOffset + k;
        Trace& trace = aTraces.mTraces[index];
        // Zero fill and snippet copy stop at the shorter of the waveform length and the trace's
        // sample count. A snippet beyond that is skipped, while its echo is still staged.
        const size_t limit = std::min<size_t>(mWaveformLength, trace.mSamples.size());
        std::fill(trace.mSamples.begin(), trace.mSamples.begin() + static_cast<std::ptrdiff_t>(limit), 0);

        const uint32_t count = EchoCountOf(record);
        const uint64_t recordTime = base + ReadLe32(record + 8);
        const uint16_t noise = ReadLe16(record + 16);
        // An echo's channel is the ROI segment entry at its record's waveform index.
        const uint16_t channel = static_cast<uint16_t>(mSegmentList[index]);
        for (uint32_t e = 0; e < count; ++e) {
            const uint8_t* entry = EchoEntry(record, e);
            const uint32_t start = ReadLe16(entry + 14);
            if (start + sSnippetSamples <= limit) {
                for (uint32_t i = 0; i < sSnippetSamples; ++i) {
                    trace.mSamples[start + i] = ReadLe16(entry + 16 + 2 * i);
                }
            }
            // mEchoCount indexes the staged arrays across all packets of the frame, and
            // CheckRecords has already bounded it by their size.
            KsEcho& echo = mFrameEchoes[mEchoCount];
            echo = KsEcho();
            // In range: CheckRecords saw every distance of the packet.
            echo.mDistance = static_cast<int32_t>(ScaledDistance(ReadLe16(entry), aDistance));
            echo.mAmplitude = ReadLe32(entry + 8);
            echo.mBase = 0;
            echo.mChannelIndex = channel;
            echo.mFlags = 1;
            echo.mTimestamp = recordTime;
            // The noise level comes once per record, at byte 16, and is repeated for each of the
            // record's echoes.
            mFrameNoiseLevels[mEchoCount] = noise;
            mEchoCount += 1;
        }
        // A record without echoes still marks its trace as received, with zeroed samples.
        trace.mReceived = true;
    }
}

void KsPrvKeShortWaveformFrameBuilder::PublishShortFrame()
{
    // Published or not, the next frame starts from nothing; a failure of a
    // step below reaches the observers after that.
    KestroCore::KsScopeExit reset([this] { DropFrame(); });
    // A frame whose received waveforms do not match the ROI's segment count is dropped without
    // publishing anything.
    if (mReceivedWaveforms != mSegmentList.size()) {
        return;
    }
    SetFrameValue(sPacketLossId, mConnection->GetLostPacketCount());
    SetFrameValue(sPacketReceivedId, mConnection->GetReceivedPacketCount());
    SetFrameFlag(sFrameCompleteId, true);
    // The traces are swapped before the echoes are published. The capture is written last, only
    // after both steps succeeded.
    mTraces->GetResultBuffer()->Swap();

    PublishEchoes();

    if (mCaptureFrame) {
        mRecorder->WriteFrame();
    }
}

void KsPrvKeShortWaveformFrameBuilder::PublishEchoes()
{
    // The whole publication runs under the echo writer mutex also taken at frame start, including
    // the engine's Cartesian and field-of-view updates.
    std::lock_guard<std::mutex> lock(mEngine->GetEchoWriterMutex());
    if (mEngine->IsDetectionFrameInAssembly()) {
        // The detections own the echo results now.
        mSkippedEchoFrames.fetch_add(1);
        return;
    }
    EchoBuffer& echoes = mEchoes->GetEchoes(KsBuffer<EchoBuffer>::sSetSide);
    // At publication the capacity is checked against the current echo list, not against the staged
    // size.
    if (mEchoCount > echoes.Capacity()) {
        throw std::runtime_error("Short waveform echoes exceed the echo list: " + std::to_string(mEchoCount) +
                                 " echoes for " + std::to_string(echoes.Capacity()) + " records");
    }
    std::copy(mFrameEchoes.begin(), mFrameEchoes.begin() + mEchoCount, echoes.Records().begin());
    // The noise levels are stored raw as mEchoCount two-byte values, one for each copied echo.
    mEchoes->GetBuffer()->SetPropertyRawStorage(sNoiseLevelId,
                                                reinterpret_cast<const uint8_t*>(mFrameNoiseLevels.data()),
                                                mEchoCount, sizeof(uint16_t));
    echoes.SetCount(mEchoCount);
    mEchoes->SetTimestamp(mEchoFrameTimestamp);
    // The microsecond time is set only when a packet of this frame carried a time extension,
    // because DropFrame clears the flag.
    if (mHasFrameTimeUs) {
        mEchoes->SetPropertyValue(sTimestampUsId, 0, boost::any(mFrameTimeUs));
    }
    mEngine->ComputeCartesianEchoes();
    mEngine->UpdateFieldOfView();
    mEchoes->SetPropertyValue(sPacketLossId, 0, boost::any(mConnection->GetLostPacketCount()));
    mEchoes->SetPropertyValue(sPacketReceivedId, 0,
                              boost::any(static_cast<uint64_t>(mConnection->GetReceivedPacketCount())));
    mEchoes->SetPropertyValue(sFrameCompleteId, 0, boost::any(true));
    // The swap makes this frame's echo results visible.
    mEchoes->Swap();
}

} // namespace KestroConnection

#pragma once

#include "core/EchoBuffer.h"
#include "core/KsBuffer.h"
#include "core/KsResultProvider.h"

#include <boost/any.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace KestroConnection {

// The echo results of a sensor: echo frames in a double buffer (or a buffer
// streamer, SetBuffer), the scales that turn raw distances and amplitudes
// into metres and amplitude units, and the geometry that places channels.
//
// Producer (one thread): fill GetEchoes(0) (records, then SetEchoCount),
// set the per-frame properties (SetTimestamp, SetPropertyValue,
// SetPropertyCount), then Swap, which publishes the frame and emits NEW_DATA
// from this object in the producer's thread.
// Readers: hold GetBuffer()->GetReadLock(false) while reading side 1.
//
// Init re-sizes the records under the buffer's exclusive lock, so a reader
// holding a read guard keeps its records until it leaves; the producer must
// not be filling a frame meanwhile. SetBuffer takes no buffer lock: it runs
// while nobody produces or reads.
class KsResultEchoes : public KsResultProvider
{
public:
    // Most echo records a side may hold (2^20, twenty times a 256 x 64 x 3
    // engine frame): a larger count from a sensor's constants or a file is
    // refused before anything is allocated.
    static constexpr uint64_t sMaxEchoRecords = uint64_t{1} << 20;

    KsResultEchoes();
    ~KsResultEchoes() override;
    KsResultEchoes(const KsResultEchoes&) = delete;
    KsResultEchoes& operator=(const KsResultEchoes&) = delete;

    // First call: adds the per-frame "Timestamp" (0x1A01, unsigned 32-bit,
    // features F_DEVICE | F_IGNORE_MODIFIED) to every side. Every call: sizes
    // every side's records to aMaxDetections (under the buffer's exclusive
    // lock) and stores the scales. Above sMaxEchoRecords: std::length_error
    // and nothing changes.
    void Init(uint32_t aDistanceScale, uint32_t aAmplitudeScale, uint32_t aMaxDetections);
    bool IsInitialized() const;

    // Publishes the set side (see KsDoubleBuffer::Swap) and emits NEW_DATA.
    void Swap();

    // The echoes of a side (1: get side; 0: set side). No locking.
    EchoBuffer& GetEchoes(int aSide);
    uint32_t GetEchoCount(int aSide) const;
    // The checked way to set the frame's echo count on the set side:
    // std::out_of_range above the number of records (GetMaxDetections).
    void SetEchoCount(uint32_t aCount);
    // Number of records per side.
    size_t GetMaxDetections() const;

    // Record aIndex of the get side divided by its scale. The index is not
    // checked against the echo count; one past the records throws
    // std::out_of_range.
    float GetEchoDistance(size_t aIndex) const;
    float GetEchoAmplitude(size_t aIndex) const;
    float GetEchoBase(size_t aIndex) const;

    // Element 0 of the side's "Timestamp", under the property's mutex.
    uint32_t GetTimestamp(int aSide) const;
    // "Timestamp" of the set side.
    void SetTimestamp(uint32_t aTimestamp);

    // The buffer's operations of the same names (set side).
    void SetPropertyValue(uint32_t aId, size_t aIndex, const boost::any& aValue);
    // Makes a single-element integer property of the set side hold aValue,
    // given as an element of aUnitSize bytes (1, 2, 4 or 8), without a heap
    // allocation (forced, then clean). std::invalid_argument for another
    // size, std::out_of_range when aValue does not fit it; the property's
    // own size refusals apply as for raw storage.
    void SetPropertyUnsigned(uint32_t aId, uint64_t aValue, uint32_t aUnitSize);
    void SetPropertyCount(uint32_t aId, uint32_t aCount);
    // A per-frame property (ownership passes): every side gets its own copy.
    void AddProperty(KestroCore::KsProperty* aProperty);

    // Replaces the buffer (for example by a buffer streamer; ownership
    // passes, null is refused with std::invalid_argument). The per-frame
    // properties of the old get side are cloned into the new buffer in id
    // order; the records of the new buffer are sized like the old ones.
    void SetBuffer(std::unique_ptr<KsBuffer<EchoBuffer>> aBuffer);
    KsBuffer<EchoBuffer>* GetBuffer() const;

    uint32_t GetDistanceScale() const;
    uint32_t GetAmplitudeScale() const;
    // Replace one scale alone (no lock, no signal, records untouched).
    void SetDistanceScale(uint32_t aScale);
    void SetAmplitudeScale(uint32_t aScale);

    // Field of view in degrees and channel counts, copied by sensors from
    // their constants.
    double GetHorizontalFov() const;
    double GetVerticalFov() const;
    void SetHorizontalFov(double aFov);
    void SetVerticalFov(double aFov);
    uint16_t GetHChannelCount() const;
    uint16_t GetVChannelCount() const;
    void SetHChannelCount(uint16_t aCount);
    void SetVChannelCount(uint16_t aCount);

private:
    const KsEcho& GetRecord(size_t aIndex) const;

    bool mInitialized = false;
    // Read by reader threads while a sensor may replace them.
    std::atomic<uint32_t> mDistanceScale{0};
    std::atomic<uint32_t> mAmplitudeScale{0};
    std::atomic<double> mHorizontalFov{0.0};
    std::atomic<double> mVerticalFov{0.0};
    std::atomic<uint16_t> mHChannelCount{0};
    std::atomic<uint16_t> mVChannelCount{0};
    std::unique_ptr<KsBuffer<EchoBuffer>> mBuffer;
};

} // namespace KestroConnection

#pragma once

#include "core/KsBuffer.h"
#include "core/KsResultProvider.h"
#include "private/TraceList.h"

#include <boost/any.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace KestroCore {
class KsProperty;
}

namespace KestroConnection {

// The waveform traces of a sensor, frame by frame: a result provider over a
// buffer of TraceList sides (a KsDoubleBuffer, or a KsBufferStreamer put in
// its place with SetBuffer).
//
// Writer protocol (one thread), per frame: GetBuffer(0); ClearReceivedFlags(0);
// channel indices where they differ from trace i = channel i;
// SetFirstChannelIndex; SetTraceCount and SetTraceLength; SetTimestamp; copy
// the samples of each trace and set its received flag; further per-frame
// values with SetPropertyValue; then GetResultBuffer()->Swap(), after which
// this provider emits NEW_DATA (in the writer's thread for a double buffer,
// in the streamer's worker for a streamer).
//
// Readers: hold GetResultBuffer()->GetReadLock(false) while reading side 1
// (GetConstBuffer(1) and GetProperties(1)). Never read more than traceCount
// traces of traceLength samples: those always lie within the storage.
//
// Init re-sizes every side while holding the buffer's lock exclusively, so it
// waits for the readers of the published side; it must still not run while a
// frame is being written. SetSampleSize, SetSigned and SetBuffer take no lock:
// they are for set-up, before frames flow.
class KsPrvResultTraces : public KsResultProvider
{
public:
    // Storage cap of one side, in 16-bit units (128 MiB): Init and the forced
    // setters refuse to allocate more with std::length_error.
    static constexpr uint64_t sMaxUnitsPerSide = uint64_t{64} * 1024 * 1024;
    // Traces of one side: a trace names its channel by a 16-bit index.
    static constexpr uint64_t sMaxTracesPerSide = 0x10000;

    KsPrvResultTraces();
    ~KsPrvResultTraces() override;
    KsPrvResultTraces(const KsPrvResultTraces&) = delete;
    KsPrvResultTraces& operator=(const KsPrvResultTraces&) = delete;

    // First call: adds the per-frame "Timestamp" (0x1A01, unsigned 32-bit,
    // value 0) to every side. Every call: gives every side aMaxTraceCount
    // traces of aMaxTraceLength zero samples with channel indices 0, 1, ...
    // and received flags clear; traceCount and traceLength keep their values
    // but are lowered to the new maxima. Storage above sMaxUnitsPerSide, or
    // more than sMaxTracesPerSide traces: std::length_error "Trace buffer too
    // large: ..." and nothing changes.
    void Init(uint32_t aMaxTraceCount, uint32_t aMaxTraceLength);
    bool IsInitialised() const;

    // Bytes per sample, 2 at creation. std::runtime_error "Cannot change data
    // size after initialisation." once initialised; std::invalid_argument
    // "Invalid sample size." for 0 or an odd size (storage is counted in
    // 16-bit units).
    void SetSampleSize(uint8_t aSize);
    uint8_t GetSampleSize() const;
    bool IsSigned() const;
    void SetSigned(bool aSigned);

    // The traces of a side (1: get side; anything else: set side). No lock.
    TraceList* GetBuffer(int aSide);
    // Clears the received flag of every entry of that side.
    void ClearReceivedFlags(int aSide);
    void SetFirstChannelIndex(uint32_t aIndex, int aSide);
    // Opens a frame on the set side: received flags cleared, trace j given
    // channel aChannels[j], first channel 0, trace count aChannels.size(),
    // the timestamp and the trace length (aForceLength as SetTraceLength).
    // The caller has checked that the set side holds that many traces.
    void StartFrame(const std::vector<int32_t>& aChannels, uint32_t aTimestamp, uint32_t aTraceLength,
                    bool aForceLength);

    // Current trace count and length of the set side. Without force they
    // move within the storage: a value above the maximum, or (for the
    // length) above what the shortest trace holds, throws std::length_error
    // "Buffer is smaller than requested size." and changes nothing. With
    // force the storage follows the request (within sMaxUnitsPerSide).
    void SetTraceCount(uint32_t aCount, bool aForce = false);
    void SetTraceLength(uint32_t aLength, bool aForce = false);

    // Element 0 of the side's "Timestamp", under the property's mutex;
    // the container's not-found error before the first Init.
    uint32_t GetTimestamp(int aSide);
    // "Timestamp" of the set side.
    void SetTimestamp(uint32_t aTimestamp);
    // The buffer's operations of the same names (set side).
    void SetPropertyValue(uint32_t aId, size_t aIndex, const boost::any& aValue);
    // A per-frame property (ownership passes): every side gets its own copy.
    void AddProperty(KestroCore::KsProperty* aProperty);

    // Puts aBuffer in place of the current buffer (null: std::invalid_argument
    // "Trace buffer not valid."). The per-frame properties of the old get side
    // are cloned into it in id order; its traces keep the sizes they have
    // (call Init to size them).
    void SetBuffer(std::unique_ptr<KsBuffer<TraceList>> aBuffer);
    KsBuffer<TraceList>* GetResultBuffer() const;

private:
    // 16-bit units of storage for aSamples samples.
    size_t Units(uint32_t aSamples) const;
    // std::length_error when aTraces traces of aSamples samples exceed the
    // cap of one side.
    void CheckStorage(uint64_t aTraces, uint64_t aSamples) const;

    bool mInitialised = false;
    bool mSigned = false;
    uint8_t mSampleSize = 2;
    std::unique_ptr<KsBuffer<TraceList>> mBuffer;
};

} // namespace KestroConnection

/*
 * Holds a sensor's waveform traces in a buffer of TraceList sides and sizes, resizes and stamps
 * them for a single writer. Init gives every side the same number of zero-filled traces under the
 * buffer's exclusive lock. The count and length setters work on the set side only, either within
 * the existing storage or, when forced, making the storage follow the request. CheckStorage bounds
 * every allocation against the per-side caps before anything is touched. Each installed buffer
 * gets a swap callback that calls EmitNewData, and the timestamp is a per-frame integer property
 * read back per side.
 */
#include "private/KsPrvResultTraces.h"

#include "core/KsDoubleBuffer.h"
#include "core/KsIntegerProperty.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace KestroConnection {

using KestroCore::KsIntegerProperty;
using KestroCore::KsProperty;

namespace {

// Shared by every refusal of the non-forced setters.
constexpr const char* sSmallerText = "Buffer is smaller than requested size.";

// Holds a buffer's lock exclusively for its lifetime: no reader is inside
// the published side meanwhile, and new readers wait.
class ExclusiveBufferLock
{
public:
    // Takes the exclusive lock in the constructor, so no reader can be inside the published side
    // when the guarded code starts.
    explicit ExclusiveBufferLock(KsBuffer<TraceList>& aBuffer)
        : mLock(aBuffer.GetLock())
    {
        mLock.LockExclusive();
    }
    // Releasing in the destructor also unlocks when Init's loop throws part way.
    ~ExclusiveBufferLock() { mLock.UnlockExclusive(); }
    // Copying is deleted because a copy would release the same lock a second time.
    ExclusiveBufferLock(const ExclusiveBufferLock&) = delete;
    ExclusiveBufferLock& operator=(const ExclusiveBufferLock&) = delete;

private:
    // A reference, so the buffer must outlive the guard, as it does inside Init.
    KsBufferLock& mLock;
};

} // namespace

KsPrvResultTraces::KsPrvResultTraces()
    : mBuffer(std::make_unique<KsDoubleBuffer<TraceList>>())
{
    // The callback captures this, which is sound because the buffer is owned by this object and
    // dies with it.
    mBuffer->SetSwapCallback([this] { EmitNewData(); });
}

KsPrvResultTraces::~KsPrvResultTraces()
{
    // Releases the buffer, and with it the callback that captures this, while the object is still
    // whole.
    mBuffer.reset();
}

size_t KsPrvResultTraces::Units(uint32_t aSamples) const
{
    // Storage counts 16-bit units, so one sample takes mSampleSize / 2 of them: 100 samples of 4
    // bytes give 200 units.
    return static_cast<size_t>(aSamples) * (mSampleSize / 2);
}

void KsPrvResultTraces::CheckStorage(uint64_t aTraces, uint64_t aSamples) const
{
    // Every trace is an entry of its own, whatever its length.
    if (aTraces > sMaxTracesPerSide) {
        // Checked before the product below, so the count factor stays at most 0x10000.
        throw std::length_error("Trace buffer too large: " + std::to_string(aTraces) + " traces are more than the " +
                                std::to_string(sMaxTracesPerSide) + " a 16-bit channel index can address.");
    }
    // Both factors are below 2^32 and the unit factor is below 2^7: no
    // overflow in 64 bits.
    const uint64_t units = aTraces * aSamples * (mSampleSize / 2);
    // The cap is 64 Mi units: 1024 traces of 65536 two-byte samples give exactly 67108864 units
    // and pass, while one more sample per trace fails.
    if (units > sMaxUnitsPerSide) {
        throw std::length_error("Trace buffer too large: " + std::to_string(aTraces) + " traces of " +
                                std::to_string(aSamples) + " samples of " + std::to_string(mSampleSize) +
                                " bytes exceed " + std::to_string(sMaxUnitsPerSide * 2) + " bytes per side.");
    }
}

void KsPrvResultTraces::Init(uint32_t aMaxTraceCount, uint32_t aMaxTraceLength)
{
    // Runs before any change, so a refused size leaves properties and traces as they were.
    CheckStorage(aMaxTraceCount, aMaxTraceLength);

    if (!mInitialised) {
        // The timestamp property is created on the first call only, so later calls keep the value
        // it holds.
        auto timestamp = std::make_unique<KsIntegerProperty>(
            KsProperty::CAT_INFO, KsProperty::F_DEVICE | KsProperty::F_IGNORE_MODIFIED, sTimestampId, 0, 4,
            "Timestamp", false);
        timestamp->ForceValueLocked(0, 0);
        // AddProperty takes ownership; release only follows a successful call, so a throwing
        // AddProperty still lets the unique_ptr free the property.
        mBuffer->AddProperty(timestamp.get());
        timestamp.release();
        mInitialised = true;
    }

    Trace prototype;
    // One zero-filled prototype of the full maximum length is copied into every entry below.
    prototype.mSamples.assign(Units(aMaxTraceLength), 0);

    // Held across every side, so readers never see one side resized and another not.
    ExclusiveBufferLock lock(*mBuffer);
    for (TraceList* list : mBuffer->GetBuffers()) {
        // Built beside the old traces and moved in, so that an allocation
        // failure leaves the side as it was.
        std::vector<Trace> traces(aMaxTraceCount, prototype);
        // The cast cannot truncate: CheckStorage caps the count at 0x10000, so the highest index
        // is 0xFFFF.
        for (uint32_t i = 0; i < aMaxTraceCount; ++i) {
            traces[i].mChannelIndex = static_cast<uint16_t>(i);
        }
        list->mTraces = std::move(traces);
        list->mMaxTraceLength = aMaxTraceLength;
        list->mMaxTraceCount = aMaxTraceCount;
        // Lowered but never raised: a count of 10 with a new maximum of 4 becomes 4, while a count
        // of 2 stays 2.
        list->mTraceCount = std::min(list->mTraceCount, aMaxTraceCount);
        list->mTraceLength = std::min(list->mTraceLength, aMaxTraceLength);
    }
}

bool KsPrvResultTraces::IsInitialised() const
{
    return mInitialised;
}

void KsPrvResultTraces::SetSampleSize(uint8_t aSize)
{
    // Refused once initialised, because the storage was sized in units derived from the old size.
    if (mInitialised) {
        throw std::runtime_error("Cannot change data size after initialisation.");
    }
    // An odd size would not split into whole units: 3 bytes would give one unit per sample.
    if (aSize == 0 || aSize % 2 != 0) {
        throw std::invalid_argument("Invalid sample size.");
    }
    mSampleSize = aSize;
}

uint8_t KsPrvResultTraces::GetSampleSize() const
{
    return mSampleSize;
}

bool KsPrvResultTraces::IsSigned() const
{
    return mSigned;
}

void KsPrvResultTraces::SetSigned(bool aSigned)
{
    mSigned = aSigned;
}

TraceList* KsPrvResultTraces::GetBuffer(int aSide)
{
    return &mBuffer->GetBuffer(aSide)->Data();
}

void KsPrvResultTraces::ClearReceivedFlags(int aSide)
{
    // Walks every entry, including those beyond the current trace count.
    for (Trace& trace : GetBuffer(aSide)->mTraces) {
        trace.mReceived = false;
    }
}

void KsPrvResultTraces::SetFirstChannelIndex(uint32_t aIndex, int aSide)
{
    GetBuffer(aSide)->mFirstChannelIndex = aIndex;
}

void KsPrvResultTraces::StartFrame(const std::vector<int32_t>& aChannels, uint32_t aTimestamp,
                                   uint32_t aTraceLength, bool aForceLength)
{
    // The whole frame is opened on the set side; side 1 stays with the readers.
    const int side = KsBuffer<TraceList>::sSetSide;
    ClearReceivedFlags(side);
    TraceList& traces = *GetBuffer(side);
    for (size_t j = 0; j < aChannels.size(); ++j) {
        // Indexes without a check, so aChannels.size() must not exceed the entries of the set
        // side; channel values are cut to 16 bits.
        traces.mTraces[j].mChannelIndex = static_cast<uint16_t>(aChannels[j]);
    }
    SetFirstChannelIndex(0, side);
    // The non-forced count throws when aChannels.size() exceeds the maximum; the timestamp and
    // length are then left untouched.
    SetTraceCount(static_cast<uint32_t>(aChannels.size()), false);
    SetTimestamp(aTimestamp);
    SetTraceLength(aTraceLength, aForceLength);
}

void KsPrvResultTraces::SetTraceCount(uint32_t aCount, bool aForce)
{
    TraceList& list = *GetBuffer(KsBuffer<TraceList>::sSetSide);
    if (!aForce) {
        // An unchanged count returns before the maximum is checked.
        if (aCount == list.mTraceCount) {
            return;
        }
        if (aCount > list.mMaxTraceCount) {
            throw std::length_error(sSmallerText);
        }
        // Every entry holds at least traceLength samples.
        list.mTraceCount = aCount;
        return;
    }
    // Forcing exactly the maximum only moves the count; storage is left alone.
    if (aCount == list.mMaxTraceCount) {
        list.mTraceCount = aCount;
        return;
    }
    // Storage is only checked when entries are added, against the larger of the maximum and
    // current length.
    if (aCount > list.mTraces.size()) {
        CheckStorage(aCount, std::max(list.mMaxTraceLength, list.mTraceLength));
    }
    // Starting from the current count rather than the entry count also tops up existing entries
    // that were outside the frame: with 8 entries, a count of 3 and a forced 5, entries 3 and 4
    // are brought to the current length.
    const size_t oldCount = list.mTraceCount;
    // May also shrink, dropping the entries at aCount and beyond.
    list.mTraces.resize(aCount);
    // Entries that join the frame hold at least the current length: the new
    // ones and any that a shorter frame left outside it.
    for (size_t i = oldCount; i < aCount; ++i) {
        std::vector<uint16_t>& samples = list.mTraces[i].mSamples;
        if (samples.size() < Units(list.mTraceLength)) {
            samples.resize(Units(list.mTraceLength), 0);
        }
    }
    // The maximum follows the forced count, so later non-forced counts are bounded by it.
    list.mMaxTraceCount = aCount;
    list.mTraceCount = aCount;
}

void KsPrvResultTraces::SetTraceLength(uint32_t aLength, bool aForce)
{
    TraceList& list = *GetBuffer(KsBuffer<TraceList>::sSetSide);
    if (!aForce) {
        if (aLength == list.mTraceLength) {
            return;
        }
        if (aLength > list.mMaxTraceLength) {
            throw std::length_error(sSmallerText);
        }
        // Growing within the maximum checks every entry, including those outside the frame.
        if (aLength > list.mTraceLength) {
            // Traces added by a forced count growth may be shorter than the
            // maximum.
            const size_t units = Units(aLength);
            // Example: a forced count growth at length 100 left entries of 100 samples, so raising
            // the length to 150 under a maximum of 200 throws here.
            for (const Trace& trace : list.mTraces) {
                if (trace.mSamples.size() < units) {
                    throw std::length_error(sSmallerText);
                }
            }
        }
        list.mTraceLength = aLength;
        return;
    }
    // Forcing the maximum only grows short entries and never shrinks longer ones.
    if (aLength == list.mMaxTraceLength) {
        // Storage of at least the maximum is only guaranteed when no forced
        // count growth added shorter traces; make sure of it.
        const size_t units = Units(aLength);
        for (Trace& trace : list.mTraces) {
            if (trace.mSamples.size() < units) {
                trace.mSamples.resize(units, 0);
            }
        }
        list.mTraceLength = aLength;
        return;
    }
    // Any other forced length resizes every entry up or down, so 4 traces forced to 50 two-byte
    // samples hold 50 units each and the maximum becomes 50.
    CheckStorage(list.mTraces.size(), aLength);
    const size_t units = Units(aLength);
    for (Trace& trace : list.mTraces) {
        trace.mSamples.resize(units, 0);
    }
    list.mMaxTraceLength = aLength;
    list.mTraceLength = aLength;
}

uint32_t KsPrvResultTraces::GetTimestamp(int aSide)
{
    // The property is looked up by id on the requested side, so each side carries its own
    // timestamp.
    const KsIntegerProperty* timestamp = mBuffer->GetProperties(aSide)->GetIntegerProperty(sTimestampId);
    return timestamp->ValueTLocked<uint32_t>(0);
}

void KsPrvResultTraces::SetTimestamp(uint32_t aTimestamp)
{
    // What SetPropertyValue with a uint32_t does, without the heap holder of
    // a boost::any: writers call this once a frame.
    KsIntegerProperty* timestamp =
        mBuffer->GetProperties(KsBuffer<TraceList>::sSetSide)->GetIntegerProperty(sTimestampId);
    timestamp->ForceValueUnsignedLocked(0, aTimestamp);
}

void KsPrvResultTraces::SetPropertyValue(uint32_t aId, size_t aIndex, const boost::any& aValue)
{
    mBuffer->SetPropertyValue(aId, aIndex, aValue);
}

void KsPrvResultTraces::AddProperty(KsProperty* aProperty)
{
    mBuffer->AddProperty(aProperty);
}

void KsPrvResultTraces::SetBuffer(std::unique_ptr<KsBuffer<TraceList>> aBuffer)
{
    // A null buffer is refused before the current one is touched.
    if (!aBuffer) {
        throw std::invalid_argument("Trace buffer not valid.");
    }
    if (mBuffer) {
        // Properties are cloned from the get side, the one last published.
        for (const auto& [id, property] : *mBuffer->GetProperties(KsBuffer<TraceList>::sGetSide)) {
            std::unique_ptr<KsProperty> copy(property->CloneLocked());
            // Each clone is released only after AddProperty has taken it, so a throwing
            // AddProperty frees the clone.
            aBuffer->AddProperty(copy.get());
            copy.release();
        }
    }
    // The callback is set before the move, so the new buffer reports swaps as soon as it is
    // installed.
    aBuffer->SetSwapCallback([this] { EmitNewData(); });
    // The move assignment destroys the old buffer together with its callback.
    mBuffer = std::move(aBuffer);
}

KsBuffer<TraceList>* KsPrvResultTraces::GetResultBuffer() const
{
    // The pointer stays valid until SetBuffer replaces the buffer or this object is destroyed.
    return mBuffer.get();
}

} // namespace KestroConnection

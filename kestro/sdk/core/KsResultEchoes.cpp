/*
 * Holds a sensor's echo frames in a replaceable double buffer, along with the scales and geometry
 * that readers need to interpret them. Init adds the per-frame timestamp property once and sizes
 * every side's records under the buffer's exclusive lock. The producer fills the set side and
 * calls Swap, whose callback emits NEW_DATA. Readers take records from the get side and divide the
 * raw integers by the atomic scales. SetBuffer moves the per-frame properties and the record
 * capacity into a new buffer and registers the callback again, so a replaced buffer still
 * publishes through this object.
 */
#include "core/KsResultEchoes.h"

#include "core/KsDoubleBuffer.h"
#include "core/KsIntegerProperty.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace KestroConnection {

using KestroCore::KsIntegerProperty;
using KestroCore::KsProperty;

KsResultEchoes::KsResultEchoes()
    : mBuffer(std::make_unique<KsDoubleBuffer<EchoBuffer>>())
{
    // The callback keeps this, but it lives in mBuffer, which this object owns, so it cannot run
    // after the object is gone.
    mBuffer->SetSwapCallback([this] { EmitNewData(); });
}

KsResultEchoes::~KsResultEchoes() = default;

void KsResultEchoes::Init(uint32_t aDistanceScale, uint32_t aAmplitudeScale, uint32_t aMaxDetections)
{
    // Checked before anything changes, so a refused count leaves the timestamp, the records and
    // the scales as they were.
    if (aMaxDetections > sMaxEchoRecords) {
        throw std::length_error("Echo records per frame above the limit: " + std::to_string(aMaxDetections) +
                                " (at most " + std::to_string(sMaxEchoRecords) + ")");
    }
    if (!mInitialized) {
        auto timestamp = std::make_unique<KsIntegerProperty>(
            KsProperty::CAT_INFO, KsProperty::F_DEVICE | KsProperty::F_IGNORE_MODIFIED, sTimestampId, 0, 4,
            "Timestamp", false);
        // Forced because the features lack F_EDITABLE and a plain setter would be refused; the
        // property then holds one initialized element before the first frame.
        timestamp->ForceValueLocked(0, 0);
        mBuffer->AddProperty(timestamp.get());
        // The buffer now owns the property; had AddProperty thrown, the unique_ptr would still
        // have deleted it.
        timestamp.release();
        mInitialized = true;
    }
    {
        // Readers of the published side keep their records until they leave.
        KsBufferLock& lock = mBuffer->GetLock();
        lock.LockExclusive();
        try {
            for (EchoBuffer* echoes : mBuffer->GetBuffers()) {
                echoes->Resize(aMaxDetections);
            }
        } catch (...) {
            lock.UnlockExclusive();
            throw;
        }
        lock.UnlockExclusive();
    }
    // The scales are stored only after every side was resized.
    mDistanceScale = aDistanceScale;
    mAmplitudeScale = aAmplitudeScale;
}

bool KsResultEchoes::IsInitialized() const
{
    return mInitialized;
}

void KsResultEchoes::Swap()
{
    mBuffer->Swap();
}

EchoBuffer& KsResultEchoes::GetEchoes(int aSide)
{
    return mBuffer->GetBuffer(aSide)->Data();
}

uint32_t KsResultEchoes::GetEchoCount(int aSide) const
{
    return mBuffer->GetBuffer(aSide)->Data().Count();
}

void KsResultEchoes::SetEchoCount(uint32_t aCount)
{
    GetEchoes(KsBuffer<EchoBuffer>::sSetSide).SetCount(aCount);
}

size_t KsResultEchoes::GetMaxDetections() const
{
    return mBuffer->GetBuffer(KsBuffer<EchoBuffer>::sSetSide)->Data().Capacity();
}

const KsEcho& KsResultEchoes::GetRecord(size_t aIndex) const
{
    return mBuffer->GetBuffer(KsBuffer<EchoBuffer>::sGetSide)->Data().At(aIndex);
}

float KsResultEchoes::GetEchoDistance(size_t aIndex) const
{
    // Example: a raw distance of 2560 with a distance scale of 256 reads as 10.0.
    return static_cast<float>(GetRecord(aIndex).mDistance) / static_cast<float>(mDistanceScale.load());
}

float KsResultEchoes::GetEchoAmplitude(size_t aIndex) const
{
    return static_cast<float>(GetRecord(aIndex).mAmplitude) / static_cast<float>(mAmplitudeScale.load());
}

float KsResultEchoes::GetEchoBase(size_t aIndex) const
{
    return static_cast<float>(GetRecord(aIndex).mBase) / static_cast<float>(mAmplitudeScale.load());
}

uint32_t KsResultEchoes::GetTimestamp(int aSide) const
{
    const KsIntegerProperty* timestamp = mBuffer->GetProperties(aSide)->GetIntegerProperty(sTimestampId);
    return timestamp->ValueTLocked<uint32_t>(0);
}

void KsResultEchoes::SetTimestamp(uint32_t aTimestamp)
{
    // The typed bytes go straight into the element: a boost::any would cost
    // a heap allocation on every frame.
    mBuffer->SetPropertyRawStorage(sTimestampId, reinterpret_cast<const uint8_t*>(&aTimestamp), 1,
                                   sizeof aTimestamp);
}

void KsResultEchoes::SetPropertyUnsigned(uint32_t aId, uint64_t aValue, uint32_t aUnitSize)
{
    if (aUnitSize == 0 || aUnitSize > sizeof aValue || (aUnitSize & (aUnitSize - 1)) != 0) {
        throw std::invalid_argument("Invalid element size");
    }
    // For units under eight bytes, any bit above the unit's width is refused: with aUnitSize 2,
    // 0x10000 >> 16 is 1 and throws, while 0xFFFF passes. Eight-byte units skip the test, which
    // would need a 64-bit shift, undefined for a 64-bit value.
    if (aUnitSize < sizeof aValue && (aValue >> (8 * aUnitSize)) != 0) {
        throw std::out_of_range("Value does not fit its element size");
    }
    // Each case copies the value through an integer of the unit's width, so the first aUnitSize
    // bytes hold it in the machine's byte order.
    uint8_t bytes[sizeof aValue];
    switch (aUnitSize) {
    case 1: {
        const auto v = static_cast<uint8_t>(aValue);
        std::memcpy(bytes, &v, sizeof v);
        break;
    }
    case 2: {
        const auto v = static_cast<uint16_t>(aValue);
        std::memcpy(bytes, &v, sizeof v);
        break;
    }
    case 4: {
        const auto v = static_cast<uint32_t>(aValue);
        std::memcpy(bytes, &v, sizeof v);
        break;
    }
    default:
        std::memcpy(bytes, &aValue, sizeof aValue);
        break;
    }
    // One element of aUnitSize bytes from a stack array, so no heap allocation is made here.
    mBuffer->SetPropertyRawStorage(aId, bytes, 1, aUnitSize);
}

void KsResultEchoes::SetPropertyValue(uint32_t aId, size_t aIndex, const boost::any& aValue)
{
    mBuffer->SetPropertyValue(aId, aIndex, aValue);
}

void KsResultEchoes::SetPropertyCount(uint32_t aId, uint32_t aCount)
{
    mBuffer->SetPropertyCount(aId, aCount);
}

void KsResultEchoes::AddProperty(KsProperty* aProperty)
{
    mBuffer->AddProperty(aProperty);
}

void KsResultEchoes::SetBuffer(std::unique_ptr<KsBuffer<EchoBuffer>> aBuffer)
{
    if (!aBuffer) {
        throw std::invalid_argument("Echo buffer not valid.");
    }
    // With no current buffer, the new records are sized to zero and no properties are carried
    // over.
    size_t capacity = 0;
    if (mBuffer) {
        capacity = GetMaxDetections();
        for (const auto& [id, property] : *mBuffer->GetProperties(KsBuffer<EchoBuffer>::sGetSide)) {
            // Each clone is held by a unique_ptr until the new buffer takes it, so a throwing
            // AddProperty frees it.
            std::unique_ptr<KsProperty> copy(property->CloneLocked());
            aBuffer->AddProperty(copy.get());
            copy.release();
        }
    }
    for (EchoBuffer* echoes : aBuffer->GetBuffers()) {
        echoes->Resize(capacity);
    }
    // The new buffer must call back into this object so that its swaps emit NEW_DATA from here.
    aBuffer->SetSwapCallback([this] { EmitNewData(); });
    // Assigned last, so the old buffer's properties and records stay alive while they are copied;
    // the old buffer is destroyed here.
    mBuffer = std::move(aBuffer);
}

KsBuffer<EchoBuffer>* KsResultEchoes::GetBuffer() const
{
    return mBuffer.get();
}

uint32_t KsResultEchoes::GetDistanceScale() const
{
    return mDistanceScale;
}

uint32_t KsResultEchoes::GetAmplitudeScale() const
{
    return mAmplitudeScale;
}

void KsResultEchoes::SetDistanceScale(uint32_t aScale)
{
    mDistanceScale = aScale;
}

void KsResultEchoes::SetAmplitudeScale(uint32_t aScale)
{
    mAmplitudeScale = aScale;
}

double KsResultEchoes::GetHorizontalFov() const
{
    return mHorizontalFov;
}

double KsResultEchoes::GetVerticalFov() const
{
    return mVerticalFov;
}

void KsResultEchoes::SetHorizontalFov(double aFov)
{
    mHorizontalFov = aFov;
}

void KsResultEchoes::SetVerticalFov(double aFov)
{
    mVerticalFov = aFov;
}

uint16_t KsResultEchoes::GetHChannelCount() const
{
    return mHChannelCount;
}

uint16_t KsResultEchoes::GetVChannelCount() const
{
    return mVChannelCount;
}

void KsResultEchoes::SetHChannelCount(uint16_t aCount)
{
    mHChannelCount = aCount;
}

void KsResultEchoes::SetVChannelCount(uint16_t aCount)
{
    mVChannelCount = aCount;
}

} // namespace KestroConnection

#pragma once

#include "core/KsBuffer.h"

#include <memory>
#include <utility>

namespace KestroConnection {

// The ordinary result buffer: two sides, swapped in the producer's thread.
//
// Producer: fill GetBuffer(0) (frame data and, through SetProperty*, the
// per-frame properties), then Swap. Swap waits until the readers of the get
// side have left (readers that arrive meanwhile wait for the swap), exchanges
// the two sides (no data is copied) and then calls the swap callback outside
// the lock. After a swap the set side holds the previous frame, which the
// producer overwrites completely before the next swap.
//
// Readers: KsReadLock lock = buffer.GetReadLock(false); then GetBuffer(1),
// GetConstBuffer(1) or GetProperties(1) while the guard lives. A thread must
// release its read lock before it calls Swap.
template <typename T>
class KsDoubleBuffer : public KsBuffer<T>
{
public:
    KsDoubleBuffer()
        : mLock(std::make_unique<KsBufferLock>())
        , mGetSide(std::make_unique<KsBufferSide<T>>())
        , mSetSide(std::make_unique<KsBufferSide<T>>())
    {
    }

    ~KsDoubleBuffer() override
    {
        mSetSide.reset();
        mGetSide.reset();
        mLock.reset();
    }

    std::vector<T*> GetBuffers() override { return {mGetSide->DataPointer(), mSetSide->DataPointer()}; }

    void Swap() override
    {
        mLock->LockExclusive();
        std::swap(mGetSide, mSetSide);
        mLock->UnlockExclusive();
        this->CallSwapCallback();
    }

    KsReadLock GetReadLock(bool aDoNotLock) override
    {
        if (aDoNotLock) {
            return KsReadLock(*mLock, std::defer_lock);
        }
        return KsReadLock(*mLock);
    }

    KsBufferSide<T>* GetBuffer(int aSide) override { return Side(aSide); }

    const KsBufferSide<T>* GetConstBuffer(int aSide) const override
    {
        return aSide == KsBuffer<T>::sGetSide ? mGetSide.get() : mSetSide.get();
    }

    void SetPropertyCount(uint32_t aId, size_t aCount) override
    {
        mSetSide->Properties().GetProperty(aId)->SetCountLocked(aCount);
    }

    void SetPropertyValue(uint32_t aId, size_t aIndex, const boost::any& aValue) override
    {
        mSetSide->Properties().GetProperty(aId)->ForceAnyValue(aIndex, aValue);
    }

    void SetPropertyRawStorage(uint32_t aId, const uint8_t* aData, size_t aCount, uint32_t aUnitSize) override
    {
        KestroCore::KsProperty* property = mSetSide->Properties().GetProperty(aId);
        auto lock = property->Lock();
        property->ForceRawStorage(aData, aCount, aUnitSize);
        property->SetClean();
    }

    KestroCore::KsPropertiesContainer* GetProperties(int aSide) override { return &Side(aSide)->Properties(); }

    // Once the get side has taken the property it belongs to the buffer,
    // also when the copy for the set side fails.
    void AddProperty(KestroCore::KsProperty* aProperty) override
    {
        mGetSide->Properties().AddProperty(aProperty, false);
        aProperty->SetSignalsEnabled(false);
        std::unique_ptr<KestroCore::KsProperty> copy(aProperty->CloneLocked());
        copy->SetSignalsEnabled(false);
        mSetSide->Properties().AddProperty(copy.get(), false);
        copy.release();
    }

    // The lock that read guards refer to.
    KsBufferLock& GetLock() override { return *mLock; }

private:
    KsBufferSide<T>* Side(int aSide) { return aSide == KsBuffer<T>::sGetSide ? mGetSide.get() : mSetSide.get(); }

    std::unique_ptr<KsBufferLock> mLock;
    std::unique_ptr<KsBufferSide<T>> mGetSide;
    std::unique_ptr<KsBufferSide<T>> mSetSide;
};

} // namespace KestroConnection

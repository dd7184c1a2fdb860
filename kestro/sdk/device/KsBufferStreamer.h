#pragma once

#include "core/KsBuffer.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace KestroConnection {

// A result buffer for producers that must never wait: the receive threads of
// the engine's RTP streams.
//
// Three sides circulate between four places: the get side (published, what
// readers see), the set side (being written by the one producer), the queued
// side (filled, waiting for the worker) and the free pool. Each side is in
// exactly one place, so the pool always has a side when the producer needs
// one.
//
// Producer (one thread): GetBuffer(0) takes a side from the pool (it still
// holds the frame it last carried); fill it and set its per-frame properties
// with SetPropertyCount / SetPropertyValue / SetPropertyRawStorage; Swap
// queues it. Swap never waits for readers or for the worker: when a frame is
// already queued, the older one goes back to the pool unpublished (newest
// wins).
//
// Worker (own thread, from construction to destruction): takes the buffer
// lock exclusively (waits for the readers of the get side to leave), makes
// the queued side the get side, returns the previous get side to the pool,
// releases the lock and calls the swap callback without any of the
// streamer's locks held. The new-data signal of the owning result provider is
// therefore emitted in the worker's thread.
//
// Readers: hold GetReadLock(false) while they use GetBuffer(1),
// GetConstBuffer(1) or GetProperties(1).
//
// Lock order: buffer lock (exclusive) -> swap mutex -> pool mutex in the
// worker; swap mutex -> pool mutex, or swap mutex -> worker mutex in Swap;
// pool mutex alone when the producer takes a side.
template <typename T>
class KsBufferStreamer : public KsBuffer<T>
{
public:
    static constexpr size_t sSideCount = 3;

    // Starts the worker last; std::system_error when it cannot be started.
    KsBufferStreamer()
    {
        mSides.reserve(sSideCount);
        for (size_t i = 0; i < sSideCount; ++i) {
            mSides.push_back(std::make_unique<KsBufferSide<T>>());
        }
        // The pool never holds more than every side: reserving them all means
        // that returning a side never allocates.
        mFreePool.reserve(sSideCount);
        mFreePool.push_back(mSides[0].get());
        mFreePool.push_back(mSides[1].get());
        mGetSide.store(mSides[2].get());
        mWorker = std::thread([this] { WorkerLoop(); });
    }

    // Stops the worker; a queued frame is not published.
    ~KsBufferStreamer() override
    {
        {
            std::lock_guard<std::mutex> lock(mWorkerMutex);
            mStop = true;
        }
        mWorkerCondition.notify_one();
        if (mWorker.joinable()) {
            mWorker.join();
        }
    }

    KsBufferStreamer(const KsBufferStreamer&) = delete;
    KsBufferStreamer& operator=(const KsBufferStreamer&) = delete;

    // The frame data of the three sides in creation order.
    std::vector<T*> GetBuffers() override
    {
        std::vector<T*> result;
        result.reserve(sSideCount);
        for (const auto& side : mSides) {
            result.push_back(side->DataPointer());
        }
        return result;
    }

    // Producer: queues the set side for the worker. Without a set side (no
    // GetBuffer(0) since the last Swap) there is nothing to hand over and
    // nothing happens.
    void Swap() override
    {
        KsBufferSide<T>* filled = mSetSide.load(std::memory_order_relaxed);
        if (filled == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> swapLock(mSwapMutex);
        if (mQueuedSide != nullptr) {
            // The worker has not published the previous frame yet and is
            // still pending: the newer frame replaces it.
            {
                std::lock_guard<std::mutex> poolLock(mPoolMutex);
                mFreePool.push_back(mQueuedSide);
            }
            mQueuedSide = filled;
        } else {
            mQueuedSide = filled;
            {
                std::lock_guard<std::mutex> workerLock(mWorkerMutex);
                mPending = true;
            }
            mWorkerCondition.notify_one();
        }
        mSetSide.store(nullptr, std::memory_order_relaxed);
    }

    KsReadLock GetReadLock(bool aDoNotLock) override
    {
        if (aDoNotLock) {
            return KsReadLock(mLock, std::defer_lock);
        }
        return KsReadLock(mLock);
    }

    // Side 1: the published side (readers hold the read lock). Any other
    // side: the producer's set side, taken from the pool when it has none.
    KsBufferSide<T>* GetBuffer(int aSide) override
    {
        if (aSide == KsBuffer<T>::sGetSide) {
            return mGetSide.load(std::memory_order_acquire);
        }
        return SetSide();
    }

    // Side 1: the published side; otherwise the current set side, null while
    // the producer has none.
    const KsBufferSide<T>* GetConstBuffer(int aSide) const override
    {
        if (aSide == KsBuffer<T>::sGetSide) {
            return mGetSide.load(std::memory_order_acquire);
        }
        return mSetSide.load(std::memory_order_acquire);
    }

    // The per-frame property operations act on the set side, which they take
    // from the pool when the producer has not done so yet.
    void SetPropertyCount(uint32_t aId, size_t aCount) override
    {
        SetSide()->Properties().GetProperty(aId)->SetCountLocked(aCount);
    }

    void SetPropertyValue(uint32_t aId, size_t aIndex, const boost::any& aValue) override
    {
        SetSide()->Properties().GetProperty(aId)->ForceAnyValue(aIndex, aValue);
    }

    void SetPropertyRawStorage(uint32_t aId, const uint8_t* aData, size_t aCount, uint32_t aUnitSize) override
    {
        KestroCore::KsProperty* property = SetSide()->Properties().GetProperty(aId);
        auto lock = property->Lock();
        property->ForceRawStorage(aData, aCount, aUnitSize);
        property->SetClean();
    }

    KestroCore::KsPropertiesContainer* GetProperties(int aSide) override { return &GetBuffer(aSide)->Properties(); }

    // The property goes to side 0, a clone (taken under the property's mutex)
    // to each further side; none of them emits signals. Once side 0 has
    // taken the property it belongs to the streamer, also when a clone is
    // refused. Called by the owner before frames flow.
    void AddProperty(KestroCore::KsProperty* aProperty) override
    {
        mSides[0]->Properties().AddProperty(aProperty, false);
        aProperty->SetSignalsEnabled(false);
        for (size_t i = 1; i < sSideCount; ++i) {
            std::unique_ptr<KestroCore::KsProperty> copy(aProperty->CloneLocked());
            copy->SetSignalsEnabled(false);
            mSides[i]->Properties().AddProperty(copy.get(), false);
            copy.release();
        }
    }

    // The lock that read guards refer to.
    KsBufferLock& GetLock() { return mLock; }

private:
    KsBufferSide<T>* SetSide()
    {
        KsBufferSide<T>* side = mSetSide.load(std::memory_order_acquire);
        if (side != nullptr) {
            return side;
        }
        std::lock_guard<std::mutex> poolLock(mPoolMutex);
        side = mSetSide.load(std::memory_order_acquire);
        if (side == nullptr) {
            if (mFreePool.empty()) {
                // Cannot happen while every side is in one place only.
                throw std::logic_error("Buffer streamer: no free side.");
            }
            side = mFreePool.back();
            mFreePool.pop_back();
            mSetSide.store(side, std::memory_order_release);
        }
        return side;
    }

    void WorkerLoop()
    {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mWorkerMutex);
                mWorkerCondition.wait(lock, [this] { return mPending || mStop; });
                if (mStop) {
                    return;
                }
                mPending = false;
            }

            bool published = false;
            mLock.LockExclusive();
            {
                std::lock_guard<std::mutex> swapLock(mSwapMutex);
                if (mQueuedSide != nullptr) {
                    KsBufferSide<T>* previous = mGetSide.load(std::memory_order_relaxed);
                    if (previous != nullptr) {
                        std::lock_guard<std::mutex> poolLock(mPoolMutex);
                        mFreePool.push_back(previous);
                    }
                    mGetSide.store(mQueuedSide, std::memory_order_release);
                    mQueuedSide = nullptr;
                    published = true;
                }
            }
            mLock.UnlockExclusive();

            // An observer's failure must not end the worker (an exception
            // leaving a thread ends the process); without a callback there
            // is nobody to tell.
            if (published && this->mSwapCallback) {
                try {
                    this->CallSwapCallback();
                } catch (...) {
                }
            }
        }
    }

    std::vector<std::unique_ptr<KsBufferSide<T>>> mSides;
    std::vector<KsBufferSide<T>*> mFreePool;
    std::mutex mPoolMutex;
    std::mutex mSwapMutex;
    KsBufferLock mLock;
    // Written by the worker under the exclusive lock; atomic so that the
    // producer or a reader that looks at it without the read lock sees a
    // whole pointer.
    std::atomic<KsBufferSide<T>*> mGetSide{nullptr};
    // Written by the producer (taken under the pool mutex, so that a side
    // is never taken twice); atomic so that another thread asking for the
    // set side, such as one reading the record capacity, sees a whole
    // pointer.
    std::atomic<KsBufferSide<T>*> mSetSide{nullptr};
    // Guarded by mSwapMutex.
    KsBufferSide<T>* mQueuedSide = nullptr;

    std::mutex mWorkerMutex;
    std::condition_variable mWorkerCondition;
    bool mPending = false;
    bool mStop = false;
    std::thread mWorker;
};

} // namespace KestroConnection

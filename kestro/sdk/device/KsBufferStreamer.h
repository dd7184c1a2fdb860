#pragma once

#include "core/KsBuffer.h"

#include <atomic>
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
// Three sides circulate between three places: the get side (published, what
// readers see), the hand-over slot (a filled frame waiting for the worker,
// or a free side) and the producer (its set side, or its spare side). Each
// side is in exactly one place, so the producer always has a side when it
// needs one. The hand-over slot is one atomic word: a side's index and a
// "filled" mark. Handing a side over is one atomic exchange; no step of the
// producer takes a lock that the worker holds.
//
// Producer (one thread): GetBuffer(0) takes a side (the free side of the
// hand-over slot when there is one, that is the side most recently
// released by the worker, else its spare side; either still holds the frame
// it last carried); fill it and set its per-frame properties with
// SetPropertyCount / SetPropertyValue / SetPropertyRawStorage; Swap puts it
// into the hand-over slot and keeps what was there as its spare side. Swap
// never waits for readers or for the worker: when a frame is already
// waiting, the older one becomes the spare side unpublished (newest wins).
// Swap wakes the worker only when the slot held no filled frame.
//
// Worker (own thread, from construction to destruction): sleeps until the
// slot holds a filled frame, takes the buffer lock exclusively (waits for
// the readers of the get side to leave), exchanges the previous get side
// for the filled frame in the slot, releases the lock and calls the swap
// callback without any of the streamer's locks held. The new-data signal
// of the owning result provider is therefore emitted in the worker's
// thread.
//
// Readers: hold GetReadLock(false) while they use GetBuffer(1),
// GetConstBuffer(1) or GetProperties(1).
//
// Locks: the worker holds only the buffer lock (exclusive) while it
// exchanges; the producer takes the take mutex alone (when it takes a side,
// so that another thread asking for the set side never takes a second one).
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
        // Side 1 is the producer's first side, side 0 its spare, side 2 the
        // published one.
        mSlot.store(1, std::memory_order_relaxed);
        mSpare.store(0, std::memory_order_relaxed);
        mGetIndex = 2;
        mGetSide.store(mSides[2].get());
        mWorker = std::thread([this] { WorkerLoop(); });
    }

    // Stops the worker; a queued frame is not published.
    ~KsBufferStreamer() override
    {
        mStop.store(true, std::memory_order_release);
        mWake.fetch_add(1, std::memory_order_release);
        mWake.notify_one();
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
        const uint32_t previous = mSlot.exchange(IndexOf(filled) | sFilled, std::memory_order_acq_rel);
        // A filled frame found in the slot was never published: newer wins.
        mSpare.store(previous & sIndexMask, std::memory_order_release);
        mSetSide.store(nullptr, std::memory_order_release);
        if ((previous & sFilled) == 0) {
            // The worker has published everything before: it sleeps or is
            // about to, so it must be woken for this frame.
            mWake.fetch_add(1, std::memory_order_release);
            mWake.notify_one();
        }
    }

    KsReadLock GetReadLock(bool aDoNotLock) override
    {
        if (aDoNotLock) {
            return KsReadLock(mLock, std::defer_lock);
        }
        return KsReadLock(mLock);
    }

    // Side 1: the published side (readers hold the read lock). Any other
    // side: the producer's set side, taken (see the class comment) when it
    // has none.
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
    // when the producer has not taken one yet.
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
    KsBufferLock& GetLock() override { return mLock; }

private:
    static constexpr uint32_t sFilled = 0x100;
    static constexpr uint32_t sIndexMask = 0xFF;
    static constexpr uint32_t sNoSide = sIndexMask;

    uint32_t IndexOf(const KsBufferSide<T>* aSide) const
    {
        for (uint32_t i = 0; i < sSideCount; ++i) {
            if (mSides[i].get() == aSide) {
                return i;
            }
        }
        throw std::logic_error("Buffer streamer: unknown side.");
    }

    KsBufferSide<T>* SetSide()
    {
        KsBufferSide<T>* side = mSetSide.load(std::memory_order_acquire);
        if (side != nullptr) {
            return side;
        }
        std::lock_guard<std::mutex> takeLock(mTakeMutex);
        side = mSetSide.load(std::memory_order_acquire);
        if (side != nullptr) {
            return side;
        }
        const uint32_t spare = mSpare.exchange(sNoSide, std::memory_order_acq_rel);
        if (spare == sNoSide) {
            // Cannot happen while every side is in one place only.
            throw std::logic_error("Buffer streamer: no free side.");
        }
        // Prefer the side the worker released last (free in the slot): the
        // spare side takes its place there.
        uint32_t slot = mSlot.load(std::memory_order_acquire);
        uint32_t taken = spare;
        if ((slot & sFilled) == 0 && mSlot.compare_exchange_strong(slot, spare, std::memory_order_acq_rel)) {
            taken = slot;
        }
        side = mSides[taken].get();
        mSetSide.store(side, std::memory_order_release);
        return side;
    }

    void WorkerLoop()
    {
        for (;;) {
            const uint32_t seen = mWake.load(std::memory_order_acquire);
            if (mStop.load(std::memory_order_acquire)) {
                return;
            }
            if ((mSlot.load(std::memory_order_acquire) & sFilled) == 0) {
                // Returns at once when a Swap counted since "seen".
                mWake.wait(seen, std::memory_order_acquire);
                continue;
            }

            // Only the producer changes the slot besides the worker, and it
            // always leaves a filled frame there: the exchange takes one.
            mLock.LockExclusive();
            const uint32_t published = mSlot.exchange(mGetIndex, std::memory_order_acq_rel) & sIndexMask;
            mGetIndex = published;
            mGetSide.store(mSides[published].get(), std::memory_order_release);
            mLock.UnlockExclusive();

            // An observer's failure must not end the worker (an exception
            // leaving a thread ends the process); without a callback there
            // is nobody to tell.
            if (this->mSwapCallback) {
                try {
                    this->CallSwapCallback();
                } catch (...) {
                }
            }
        }
    }

    std::vector<std::unique_ptr<KsBufferSide<T>>> mSides;
    // The hand-over slot: a side index, with sFilled when it holds a frame
    // for the worker.
    std::atomic<uint32_t> mSlot{0};
    // The producer's spare side (sNoSide while it is its set side).
    std::atomic<uint32_t> mSpare{sNoSide};
    // Taken by the producer only, when it takes a side.
    std::mutex mTakeMutex;
    KsBufferLock mLock;
    // The worker's own copy of the published side's index.
    uint32_t mGetIndex = 0;
    // Written by the worker under the exclusive lock; atomic so that the
    // producer or a reader that looks at it without the read lock sees a
    // whole pointer.
    std::atomic<KsBufferSide<T>*> mGetSide{nullptr};
    // Written by the producer (taken under the take mutex, so that a side
    // is never taken twice); atomic so that another thread asking for the
    // set side, such as one reading the record capacity, sees a whole
    // pointer.
    std::atomic<KsBufferSide<T>*> mSetSide{nullptr};

    // Counts the wake-ups of the worker (Swap, destruction).
    std::atomic<uint32_t> mWake{0};
    std::atomic<bool> mStop{false};
    std::thread mWorker;
};

} // namespace KestroConnection

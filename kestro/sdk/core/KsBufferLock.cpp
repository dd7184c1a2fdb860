/*
 * Implements the buffer lock with one mutex that guards the reader count and the swapping flag,
 * and two condition variables. Readers wait on one of them while a swap runs; a swap waits on the
 * other while another swap runs, and on the readers' one for the count to reach zero.
 */
#include "core/KsBufferLock.h"

namespace KestroConnection {

KsBufferLock::KsBufferLock() = default;

KsBufferLock::~KsBufferLock() = default;

void KsBufferLock::lock_shared()
{
    std::unique_lock<std::mutex> lock(mMutex);
    // Readers are held back only once a swap has set mSwapping; a swap still waiting for another
    // swap does not block them.
    mReaderCondition.wait(lock, [this] { return !mSwapping; });
    ++mReaderCount;
}

bool KsBufferLock::try_lock_shared()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mSwapping) {
        return false;
    }
    ++mReaderCount;
    return true;
}

void KsBufferLock::unlock_shared()
{
    std::lock_guard<std::mutex> lock(mMutex);
    // The decrement is guarded, so an unmatched unlock_shared leaves the count at 0 instead of
    // wrapping.
    if (mReaderCount > 0) {
        --mReaderCount;
    }
    mReaderCondition.notify_all();
}

void KsBufferLock::LockExclusive()
{
    std::unique_lock<std::mutex> lock(mMutex);
    mWriterCondition.wait(lock, [this] { return !mSwapping; });
    // The flag is set before waiting on the readers, so no new reader enters and the count can
    // only fall to zero.
    mSwapping = true;
    mReaderCondition.wait(lock, [this] { return mReaderCount == 0; });
}

void KsBufferLock::UnlockExclusive()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mSwapping = false;
    // Only one swap may run at a time, so waking one waiting swap is enough.
    mWriterCondition.notify_one();
    // Every reader that arrived during the swap may enter now.
    mReaderCondition.notify_all();
}

uint64_t KsBufferLock::ReaderCount() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    // The count may change as soon as the mutex is released.
    return mReaderCount;
}

} // namespace KestroConnection

#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace KestroConnection {

// The reader/writer lock of a result buffer: readers of the get side enter
// and leave as shared owners, a swap takes it exclusively.
//
// A swap first waits for a running swap to end, then marks itself running
// (from then on arriving readers wait) and waits until every reader that
// entered before it has left. Ending the swap clears the mark and wakes the
// waiting readers and the next waiting swap. No wait has a time-out.
//
// The shared operations follow the standard SharedLockable names, so that a
// std::shared_lock over this object is the reader guard (KsReadLock).
class KsBufferLock
{
public:
    KsBufferLock();
    ~KsBufferLock();
    KsBufferLock(const KsBufferLock&) = delete;
    KsBufferLock& operator=(const KsBufferLock&) = delete;

    // Reader entry: waits while a swap runs, then counts one more reader.
    void lock_shared();
    // Enters only when no swap runs; never waits for one.
    bool try_lock_shared();
    // Reader exit: counts one reader less and wakes every waiter on the
    // readers' condition (a swap waits there for the last reader).
    void unlock_shared();

    // Swap side. A thread that holds a read lock must release it before it
    // locks exclusively, or it waits for itself.
    void LockExclusive();
    void UnlockExclusive();

    // Readers inside at this moment.
    uint64_t ReaderCount() const;

private:
    mutable std::mutex mMutex;
    // A swap waits here while another swap runs.
    std::condition_variable mWriterCondition;
    // Readers wait here while a swap runs; a swap waits here for the last
    // reader.
    std::condition_variable mReaderCondition;
    uint64_t mReaderCount = 0;
    bool mSwapping = false;
};

// The guard a reader of a result buffer holds while it reads the get side.
using KsReadLock = std::shared_lock<KsBufferLock>;

} // namespace KestroConnection
